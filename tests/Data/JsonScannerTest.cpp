// The JSON reader with directives off reads through its own scanner; here every input is read
// once through the scanner and once through the token reader's path, and both must give the
// same collection (also the part read before an error) and the same error: type, file, line,
// column and text.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Data/JsonReader.h"
#include "JsonTestSupport.h"

namespace Quenstrel::Common
{

// Switches a reader to the token reader's path, which directives off would not take.
struct cJsonReaderTestHook
{
    // Sets the flag directly. ReadThrough calls it after the reader's options are set and before
    // the first read, so one path handles the whole document.
    static void UseTokenPath(cJsonReader& pReader) { pReader.mTokenPath = true; }
};

}  // namespace Quenstrel::Common

using namespace Quenstrel::Common;
using namespace JsonTest;

namespace
{

// A typed description that tells every value apart: doubles by their bits, texts by their code
// units.
std::string Exact(const cCollection* collection, bool asArray);

// Recurses with the overload below: a nested array or collection is handed to it, and it calls
// back here for the value of each item.
std::string Exact(const cVariant& value)
{
    switch (value.Type())
    {
    case vtNone: return "null";
    case vtBool: return value.AsBool() ? "true" : "false";
    // The prefix keeps the type visible: integer 1 gives "i1" while double 1.0 gives
    // "d3ff0000000000000", so a number stored as the wrong type shows up as a difference.
    case vtInteger: return "i" + std::to_string(value.AsInteger());
    case vtDouble:
    {
        // Comparing bits separates values that == would merge: 0.0 and -0.0 differ in the top bit,
        // so -0.0 prints as "d8000000000000000". The buffer needs 18 characters: the letter, 16
        // digits and the terminator.
        const double d = value.AsDouble();
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        char text[24];
        std::snprintf(text, sizeof text, "d%016llx", static_cast<unsigned long long>(bits));
        return text;
    }
    case vtString: return Quoted(value.AsString());
    case vtArray: return Exact(value.AsArray().Collection(), true);
    case vtCollection: return Exact(value.AsCollection(), false);
    // A type with no case above still gets a text carrying its number, so two different unexpected
    // types do not compare as equal.
    default: return "<type " + std::to_string(int(value.Type())) + ">";
    }
}

// Follows the ordered links, so members stored in a different order count as a difference. An
// array leaves out its keys and keeps its positions. The comma after the last item stays, as in
// "[i1,i2,]", which does no harm because both sides are described by the same code.
std::string Exact(const cCollection* collection, bool asArray)
{
    std::string text = asArray ? "[" : "{";
    for (const auto* item = collection->Items().FirstItem(); item; item = item->mOrdNext)
    {
        if (!asArray)
            text += Quoted(item->mKey) + ":";
        text += Exact(item->mValue) + ",";
    }
    return text + (asArray ? "]" : "}");
}

// What one read left behind. Compare checks both fields, so two reads that fail alike must also
// agree on what they had stored before failing.
struct Outcome
{
    std::string collection;
    std::string error;  // "" when the read succeeds
};

// The collection is created outside the try block, so whatever was stored before an exception is
// still there to describe afterwards.
Outcome ReadThrough(const std::string& bytes, bool tokenPath, int maxDepth)
{
    Held collection;
    Outcome outcome;
    try
    {
        cMemoryStream stream(bytes.data(), unsigned(bytes.size()));
        cJsonReader reader(stream);
        // This choice is what makes the reader use its scanner, so both runs need it. The token
        // path run then differs from the other in the hook alone.
        reader.SetDirectives(false);
        reader.SetMaxDepth(maxDepth);
        if (tokenPath)
            cJsonReaderTestHook::UseTokenPath(reader);
        reader.ReadAllToCollection(collection.get());
    }
    catch (const cTokenException& e)
    {
        // The leading words make the exception's type part of the compared text: the same message
        // thrown as another type is still a difference.
        outcome.error = "token exception " + Utf8(e.Message());
    }
    catch (const cException& e)
    {
        outcome.error = "other exception " + Utf8(e.Message());
    }
    // Reached after success and after a caught failure alike, which is how the partly filled
    // collection gets compared.
    outcome.collection = Exact(collection.get(), false);
    return outcome;
}

// Shows at most the first 400 bytes. A backslash is itself written as "\x5c", so an escape in the
// output cannot be mistaken for input text.
std::string Printable(const std::string& bytes)
{
    std::string text;
    // The bytes must be unsigned here: a negative char would be widened and printed with more than
    // the two digits the buffer is meant for.
    for (unsigned char c : bytes.substr(0, 400))
    {
        if (c >= 0x20 && c < 0x7F && c != '\\')
            text += char(c);
        else
        {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        }
    }
    return bytes.size() > 400 ? text + "... (" + std::to_string(bytes.size()) + " bytes)" : text;
}

// Reads through both paths; a difference fails the test with the input and pWhat.
void Compare(const std::string& bytes, const std::string& what, int maxDepth = cJsonReader::kDefaultMaxDepth)
{
    // The same bytes and depth go through both paths. This proves agreement only; whether the
    // shared result is right is checked by the expected values in the reader's own tests.
    const Outcome scanned = ReadThrough(bytes, false, maxDepth);
    const Outcome tokens = ReadThrough(bytes, true, maxDepth);
    EXPECT_EQ(scanned.error, tokens.error) << what << ", depth " << maxDepth << ": " << Printable(bytes);
    if (scanned.collection != tokens.collection)
    {
        // Only the neighbourhood of the first difference: the whole may be long.
        const auto first = std::mismatch(scanned.collection.begin(), scanned.collection.end(), tokens.collection.begin(),
                                         tokens.collection.end());
        // When one text is a prefix of the other, this is the shorter one's length, so both substr
        // calls below start within range. A difference at 500 shows characters 420 to 619, and one
        // at 30 starts from 0.
        const size_t at = size_t(first.first - scanned.collection.begin());
        const size_t from = at > 80 ? at - 80 : 0;
        ADD_FAILURE() << what << ", depth " << maxDepth << ": collections differ at " << at << "\n scanner: "
                      << scanned.collection.substr(from, 200) << "\n tokens:  " << tokens.collection.substr(from, 200)
                      << "\n input: " << Printable(bytes);
    }
}

std::string Utf8Of(const std::u16string& text) { return Quenstrel::Platform::Utf16ToUtf8(text); }

// Works unit by unit without pairing surrogates, so a lone surrogate passes through unchanged.
// U+20AC becomes 20 AC in big-endian order and AC 20 in little-endian order.
std::string Utf16Of(const std::u16string& text, bool bigEndian)
{
    std::string bytes;
    for (char16_t c : text)
    {
        if (bigEndian)
            bytes += {char(c >> 8), char(c & 0xFF)};
        else
            bytes += {char(c & 0xFF), char(c >> 8)};
    }
    return bytes;
}

// The text in each encoding the reader takes: UTF-8 with and without a mark, UTF-16 of both
// byte orders with and without one.
std::vector<std::pair<std::string, std::string>> Encodings(const std::u16string& text)
{
    // The window test selects entries by index modulo 6, so adding or removing an encoding means
    // changing that selection too.
    return {{"utf8", Utf8Of(text)},
            {"utf8 mark", "\xEF\xBB\xBF" + Utf8Of(text)},
            {"utf16le", Utf16Of(text, false)},
            {"utf16le mark", "\xFF\xFE" + Utf16Of(text, false)},
            {"utf16be", Utf16Of(text, true)},
            {"utf16be mark", "\xFE\xFF" + Utf16Of(text, true)}};
}

// Random documents in the forms the reader takes, relaxed ones included, written as text.
class Documents
{
public:
    // The sequence of draws depends on the seed alone, so adding or removing one draw in any
    // method below changes what follows it for a given seed.
    explicit Documents(uint32_t seed) : mRandom(seed) {}

    // Gives 0 to n - 1. Zero is answered without a draw, which avoids a division by zero.
    unsigned Below(unsigned n) { return n ? mRandom() % n : 0; }

    std::u16string Document()
    {
        std::u16string text = Blanks();
        Value(text, 0);
        // One document in four has something after its value, so both paths must also agree on how
        // they treat what follows a complete value.
        if (Below(4) == 0)
            text += Pick({u" trailing", u"]", u"{\"x\":", u" // c"});
        return text;
    }

    void Value(std::u16string& text, int depth)
    {
        // From depth 5 on only the six scalar cases can be drawn, which ends the recursion. Above
        // that, three of the nine cases open an object or array.
        switch (Below(depth < 5 ? 9 : 6))
        {
        case 0: text += Literal(); break;
        case 1:
        case 2: text += Number(); break;
        case 3:
        case 4:
        case 5: text += String(); break;
        case 6:
        case 7:
        {
            text += u"{";
            const int n = int(Below(5));
            for (int i = 0; i < n; ++i)
            {
                text += Blanks() + Name() + Blanks() + u":" + Blanks();
                Value(text, depth + 1);
                // No comma follows the last member. With n at 0 the loop is skipped and the object
                // is exactly "{}", while an empty array may still hold blanks.
                text += Blanks() + (i + 1 < n ? u"," : u"") + Blanks();
            }
            text += u"}";
            break;
        }
        default:
        {
            text += u"[";
            const int n = int(Below(6));
            for (int i = 0; i < n; ++i)
            {
                text += Blanks();
                Value(text, depth + 1);
                text += Blanks() + (i + 1 < n ? u"," : u"");
            }
            text += Blanks() + u"]";
        }
        }
    }

    std::u16string Blanks()
    {
        std::u16string text;
        // Two calls in three return nothing, and the rest join up to three pieces. Neighbouring
        // pieces may combine, such as "\r" followed by "\n".
        const int n = Below(3) ? 0 : int(Below(4));
        for (int i = 0; i < n; ++i)
            text += Pick({u" ", u"\t", u"\n", u"\r\n", u"\r", u"  ", u"/* c */", u"// line\n", u"/*\n*/", u"/**/"});
        return text;
    }

    std::u16string Literal()
    {
        std::u16string word = Pick({u"true", u"false", u"null"});
        for (char16_t& c : word)
            if (Below(4) == 0)
                c = char16_t(c - 32);
        // The letters are lower-case ASCII, so subtracting 32 gives the capital, and mixed forms
        // such as "tRue" come out.
        return word;
    }

    std::u16string Number()
    {
        // Mixes well-formed numbers with doubtful ones, since both paths must accept or refuse the
        // same forms. Up to nine digits always fit a 32-bit integer, as 999999999 is below
        // 2147483647.
        switch (Below(12))
        {
        case 0: return Digits(1 + Below(9));
        case 1: return u"-" + Digits(1 + Below(9));
        case 2: return Digits(10 + Below(25));  // beyond 32 bits
        case 3: return u"-" + Digits(10 + Below(12));
        case 4: return Digits(1 + Below(4)) + u"." + Digits(1 + Below(20));
        case 5: return Digits(1 + Below(3)) + Pick({u"e", u"E"}) + Pick({u"", u"+", u"-"}) + Digits(1 + Below(3));
        case 6: return u"-" + Digits(1) + u"." + Digits(Below(5)) + u"e-" + Digits(1 + Below(3));
        // Fixed values at the edges: both ends of the 32-bit signed range and one step beyond,
        // powers too large or too small for a double, signed zeros, and numbers that break off
        // after a point or exponent letter.
        case 7: return Pick({u"-0", u"0", u"-0.0", u"0e0", u"1e400", u"-1e400", u"1e-400", u"2147483647", u"-2147483648",
                             u"2147483648", u"-2147483649", u"007", u"1.", u".5", u"1e", u"1e+", u"4294967296"});
        case 8: return u"+" + Digits(1 + Below(12));
        case 9: return u"0x" + Hex(1 + Below(12));
        case 10: return Digits(40 + Below(40)) + u"." + Digits(Below(40));
        // A comment directly after the digits makes the number end at a slash rather than at a
        // blank or comma.
        default: return Digits(1 + Below(5)) + Pick({u"/**/", u"//x\n"});
        }
    }

    std::u16string Digits(unsigned n)
    {
        std::u16string text;
        for (unsigned i = 0; i < n; ++i)
            text += char16_t(u'0' + Below(10));
        return text;
    }

    std::u16string Hex(unsigned n)
    {
        static const char16_t kHex[] = u"0123456789abcdefABCDEF";
        std::u16string text;
        // 22 is the count of digits in the table, which leaves out its terminator.
        for (unsigned i = 0; i < n; ++i)
            text += kHex[Below(22)];
        return text;
    }

    std::u16string String()
    {
        const char16_t quote = Below(5) ? u'"' : u'\'';
        std::u16string text(1, quote);
        // One string in eight may have up to 199 pieces; the others have at most 11.
        const int n = Below(8) ? int(Below(12)) : int(Below(200));
        for (int i = 0; i < n; ++i)
            text += Piece(quote);
        return text + quote;
    }

    std::u16string Piece(char16_t quote)
    {
        switch (Below(10))
        {
        case 0:
            return Pick({u"\\n", u"\\t", u"\\r", u"\\b", u"\\f", u"\\/", u"\\\\", u"\\\"", u"\\'", u"\\u00e9",
                         u"\\ud83d\\ude00", u"\\ud800", u"\\udc00", u"\\uD83D", u"\\u12", u"\\q", u"\\x41", u"\\101",
                         u"\\0", u"\\U0001F600", u"\\a", u"\\v", u"\\?", u"\\"});
        case 1:
        {
            // A character literal cannot name a surrogate, so these are spelled as numbers. The
            // zero ends the text, which Pick reads as a terminated string.
            static const char16_t kLone[][2] = {{0xD800, 0}, {0xDFFF, 0}};
            return Pick({u"\u00e9", u"\u20ac", u"\U0001F600", u"\u4e2d", u"\uffff", u"\ufffd", kLone[0], kLone[1]});
        }
        case 2: return Pick({u"\n", u"\r\n", u"\r", u"\t", u"//", u"/*", u"{", u"]", u",", u":", u"#"});
        // The other kind of quote, unescaped, which must not end the string.
        case 3: return quote == u'"' ? u"'" : u"\"";
        default: return std::u16string(1, char16_t(u'a' + Below(26)));
        }
    }

    std::u16string Name()
    {
        // One name in three is bare, including words that are also literals. Half of the quoted
        // ones come from a short list, so repeated names within one object are likely and their
        // handling is compared too.
        if (Below(3) == 0)
            return Pick({u"a", u"b", u"_c", u"d2", u"Value", u"true", u"null", u"x_y", u"A"});
        return Below(2) ? String() : Pick({u"\"a\"", u"\"b\"", u"\"k1\"", u"\"\""});
    }

    std::u16string Pick(std::initializer_list<const char16_t*> pieces)
    {
        // The list must not be empty: Below would return 0 and the end would be read.
        return *(pieces.begin() + Below(unsigned(pieces.size())));
    }

    // The bytes with one random change: cut, a byte flipped, bytes inserted or removed.
    std::string Mutated(std::string bytes)
    {
        static const char kInserts[] = "\"'\\/*\n\r{}[],:#+-.e0x \t\x80\xC3\xFF";
        // Makes up to three changes and stops early once a cut or removal has emptied the bytes,
        // since there is then no position left to pick. In UTF-16 an odd number of bytes added or
        // removed misaligns the units after it.
        const int changes = 1 + int(Below(3));
        for (int k = 0; k < changes && !bytes.empty(); ++k)
        {
            const size_t at = Below(unsigned(bytes.size()));
            switch (Below(4))
            {
            case 0: bytes.resize(at); break;
            case 1: bytes[at] = char(bytes[at] ^ (1 << Below(8))); break;
            // The subtraction keeps the table's terminator from being inserted.
            case 2: bytes.insert(at, 1, kInserts[Below(sizeof kInserts - 1)]); break;
            default: bytes.erase(at, 1 + Below(3)); break;
            }
        }
        return bytes;
    }

private:
    std::mt19937 mRandom;
};

}  // namespace

TEST(cJsonScanner, RandomDocumentsReadAsTheTokenReaderReadsThem)
{
    const uint32_t seed = TestSupport::TestSeed();
    Documents documents(seed);
    for (int i = 0; i < 1500; ++i)
    {
        const std::u16string text = documents.Document();
        // One document in six gets a limit of 0 to 4, low enough for generated nesting to exceed
        // it at varying places.
        const int depth = documents.Below(6) == 0 ? int(documents.Below(5)) : cJsonReader::kDefaultMaxDepth;
        for (const auto& [name, bytes] : Encodings(text))
        {
            const std::string what = "document " + std::to_string(i) + " " + name + ", seed " + std::to_string(seed);
            Compare(bytes, what, depth);
            for (int m = 0; m < 3; ++m)
                Compare(documents.Mutated(bytes), what + " mutated", depth);
        }
        // Stops after the first document that fails, once all its encodings have run, so one fault
        // does not flood the output.
        if (::testing::Test::HasFailure())
            break;
    }
}

// Documents past the window's size, shifted so that every kind of token, a line break and a
// CR LF pair meet the point where the window is refilled.
TEST(cJsonScanner, TokensAcrossTheWindowReadAsTheTokenReaderReadsThem)
{
    const uint32_t seed = TestSupport::TestSeed();
    Documents documents(seed + 1);
    std::u16string body;
    while (body.size() < 7000)
    {
        // Starting at depth 3 leaves room for two more levels, so the body is made of many small
        // values instead of a few large ones.
        documents.Value(body, 3);
        body += documents.Pick({u",", u", ", u",\r\n", u",\n", u" ,"});
    }
    // The loop ends on a separator, so a last element is needed to keep the array well formed.
    body += u"0";
    // Much longer than the stretch between refills, so the string has to be put together across
    // several of them, in its plain part and in its part beyond ASCII.
    const std::u16string longString = u"\"" + std::u16string(12000, u'a') + u"\\n" + std::u16string(6000, u'\u00e9') + u"\"";
    const std::u16string longNumber = u"1" + std::u16string(9000, u'0') + u".5";
    for (int shift = 0; shift < 260; ++shift)
    {
        // Every third shift pads with line breaks instead of spaces, which moves the line numbers
        // as well as the columns.
        const std::u16string pad(size_t(shift), shift % 3 ? u' ' : u'\n');
        const std::u16string crlf = shift % 2 ? u"\r\n" : u"\r";
        // The first refill comes 100 characters before the end of the first block's characters:
        // about 4900 in UTF-8, 2400 in UTF-16.
        const auto lineEnds = [&](size_t blanks) {
            // The first line break falls at character 4801 to 5060 with 4800 blanks, and at 2301
            // to 2560 with 2300, so the shifts carry it across the refill point in both kinds of
            // encoding.
            return u"[" + pad + std::u16string(blanks, u' ') + crlf + u"\"x\"" + crlf + u"12345" + crlf + u"]";
        };
        const std::vector<std::u16string> texts = {
            u"[" + pad + body + u"]",
            u"{\"a\":" + pad + longString + u",\"b\":" + crlf + longNumber + u", c: 'x'}",
            lineEnds(4800),
            lineEnds(2300),
        };
        for (size_t t = 0; t < texts.size(); ++t)
        {
            const auto encodings = Encodings(texts[t]);
            // For the two long texts, shift 0 takes encodings 0 and 3, shift 1 takes 1 and 4, so
            // each encoding returns every third shift. The short texts run in all six.
            for (size_t e = 0; e < encodings.size(); ++e)
            {
                // The long texts in two encodings a shift, in turn.
                if (t < 2 && e != size_t(shift) % 6 && e != size_t(shift + 3) % 6)
                    continue;
                const auto& [name, bytes] = encodings[e];
                const std::string what = "shift " + std::to_string(shift) + " text " + std::to_string(t) + " " + name;
                Compare(bytes, what);
                if (shift % 16 == 0)
                    Compare(documents.Mutated(bytes), what + " mutated, seed " + std::to_string(seed));
            }
        }
        if (::testing::Test::HasFailure())
            break;
    }
}

// Decimals around the limits of a conversion in one exact operation (15 digits, powers of ten
// up to 22 either way) and far beyond them read to the same bits.
TEST(cJsonScanner, NumbersConvertAsTheTokenReaderConvertsThem)
{
    const uint32_t seed = TestSupport::TestSeed();
    Documents documents(seed + 3);
    for (int chunk = 0; chunk < 40; ++chunk)
    {
        std::u16string text = u"[";
        for (int k = 0; k < 500; ++k)
        {
            std::u16string number = documents.Below(2) ? u"-" : u"";
            const unsigned digits = 1 + documents.Below(19);
            // A value equal to digits means no point. Otherwise the point goes after at least one
            // digit: three digits with 0 give "1.23", with 2 give "123.".
            const unsigned point = documents.Below(digits + 1);
            std::u16string mantissa = documents.Digits(digits);
            if (point < digits && documents.Below(3))
                mantissa.insert(point + 1, 1, u'.');
            number += mantissa;
            if (documents.Below(3))
            {
                // Runs from -30 to 30, which passes the power of 22 on both sides.
                const int exponent = int(documents.Below(61)) - 30;
                number += documents.Pick({u"e", u"E"});
                number += exponent < 0 ? u"-" : documents.Pick({u"", u"+"});
                // One exponent in three gets a leading zero, as in "e05".
                number += std::u16string(documents.Below(3) == 0 ? 1 : 0, u'0');
                for (char c : std::to_string(exponent < 0 ? -exponent : exponent))
                    number += char16_t(c);
            }
            text += (k ? u"," : u"") + number;
        }
        text += u"]";
        Compare(Utf8Of(text), "numbers " + std::to_string(chunk) + ", seed " + std::to_string(seed));
    }
}

TEST(cJsonScanner, ConformanceTablesReadAsTheTokenReaderReadsThem)
{
    for (const ReadCase& c : ReadCases())
        Compare(c.text, "read case");
    for (const FailureCase& c : FailureCases())
        Compare(c.text, "failure case");
    // Depth limits, and the directives' forms that are no more than wrong values here.
    for (int depth = 0; depth < 4; ++depth)
        for (const char* text : {"[1]", "[[1]]", "{\"a\": {\"b\": 1}}", "{\"a\": {\"b\": {}}}", "5", "{}", "[{\"a\":[]}]"})
            Compare(text, "depth", depth);
    // Puts "#" where a value, a member name, a comma or a colon would belong, as well as at the
    // very start.
    for (const char* text : {"#define V 5\n{\"a\": V}", "{\"a\": #include \"x\"\n}", "{\"a\": 1, #include \"x\"\n}", "#",
                             "{#}", "[1 #]", "{\"a\" #}"})
        Compare(text, "directive form");
}

TEST(cJsonScanner, FuzzCorpusReadsAsTheTokenReaderReadsIt)
{
    const uint32_t seed = TestSupport::TestSeed();
    Documents documents(seed + 2);
    const std::string folder = std::string(QUENSTREL_SOURCE_DIR) + "/fuzz/corpus/JsonReader";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file())
            names.push_back(entry.path().filename().string());
    // The order of a directory listing is unspecified. Sorting makes a seed apply the same
    // mutations to the same files on each run.
    std::sort(names.begin(), names.end());
    // Without this an empty folder would pass with nothing compared.
    ASSERT_FALSE(names.empty());
    const char* const marks[] = {"", "\xFF\xFE", "\xFE\xFF", "\xEF\xBB\xBF"};
    for (const std::string& name : names)
    {
        const std::string bytes = LoadFile(folder + "/" + name);
        // As it is, and as the fuzz target reads it: the first byte chooses a mark.
        std::vector<std::string> inputs = {bytes};
        // Bits 1 and 2 of the first byte select the mark, and the byte itself is dropped. "{" is
        // 0x7B, shifted right 0x3D, and its low two bits give 1, the little-endian mark.
        if (!bytes.empty())
            inputs.push_back(marks[(uint8_t(bytes[0]) >> 1) & 3] + bytes.substr(1));
        for (const std::string& input : inputs)
        {
            Compare(input, name);
            for (int m = 0; m < 50; ++m)
                Compare(documents.Mutated(input), name + " mutated, seed " + std::to_string(seed));
        }
    }
}
