// The XML reader reads its markup through its own scanner; here every input is read once
// through the scanner and once through the token reader's path, and both must give the same
// transcript: every name, attribute, text and collection, the position after every step and
// the same error (type, file, line, column and text).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "Data/Collection.h"
#include "Data/Variant.h"
#include "Data/XmlReader.h"
#include "IO/MemoryStream.h"
#include "Platform/CodePage.h"

namespace Quenstrel::Common
{

// Switches a reader to the token reader's path.
struct cXmlReaderTestHook
{
    static void UseTokenPath(cXmlReader& pReader) { pReader.mScanning = false; }
};

}  // namespace Quenstrel::Common

using namespace Quenstrel::Common;

namespace
{

std::string Utf8(const cString& text) { return Quenstrel::Platform::Utf16ToUtf8(std::u16string(text.View())); }

// Code units as they are, so that texts differing in any unit differ here.
std::string Units(const cString& text)
{
    std::string out = "\"";
    for (char16_t c : text.View())
    {
        if (c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\')
            out += char(c);
        else
        {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", unsigned(c));
            out += hex;
        }
    }
    return out + "\"";
}

std::string Exact(const cCollection* collection);

std::string Exact(const cVariant& value)
{
    switch (value.Type())
    {
    case vtString: return "s" + Units(value.AsString());
    case vtArray: return "a" + Exact(value.AsArray().Collection());
    case vtCollection: return Exact(value.AsCollection());
    case vtDouble:
    {
        const double d = value.AsDouble();
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return "d" + std::to_string(bits);
    }
    default: return "t" + std::to_string(int(value.Type())) + Units(value.ToString(false, false));
    }
}

std::string Exact(const cCollection* collection)
{
    std::string text = "{";
    for (const auto* item = collection->Items().FirstItem(); item; item = item->mOrdNext)
        text += Units(item->mKey) + ":" + Exact(item->mValue) + ",";
    return text + "}";
}

// Holds one reference for the scope.
struct Held
{
    Held() : c(new cCollection) { c->AddRef(); }
    ~Held() { c->Release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    cCollection* c;
};

void Position(cXmlReader& reader, std::string& transcript)
{
    try
    {
        reader.Fail(u"here");
    }
    catch (const cTokenException& e)
    {
        transcript += " @" + std::to_string(e.Line()) + "," + std::to_string(e.Column()) + "\n";
    }
}

// A walk of the document by calls chosen from pSeed (the same for both paths), then the rest
// loaded into a collection; pForm chooses that load's form.
std::string Walk(cXmlReader& reader, uint32_t seed, unsigned form, std::string& transcript)
{
    std::minstd_rand order(seed | 1);
    int depth = 0;
    cString name, value;
    for (int step = 0; step < 400; ++step)
    {
        const unsigned pick = order() % 100;
        if (pick < 30)
        {
            const bool in = reader.Descend(name);
            transcript += in ? "descend " + Units(name) : "no child";
            depth += in;
            if (!in && depth == 0)
                break;
        }
        else if (pick < 42)
        {
            if (depth)
            {
                reader.Ascend();
                --depth;
                transcript += "ascend";
            }
        }
        else if (pick < 47)
        {
            const bool in = reader.DescendSpec(u"b");
            transcript += in ? "found b" : "no b";
            depth += in;
        }
        else if (pick < 70)
        {
            const bool read = reader.ReadAttribute(name, value);
            transcript += read ? "attribute " + Units(name) + "=" + Units(value) : "no attribute";
        }
        else if (pick < 90)
        {
            value = u"kept";
            const bool read = reader.ReadContent(value);
            transcript += std::string(read ? "content " : "no content ") + Units(value);
        }
        else
        {
            const bool read = reader.ReadSpecAttribute(u"key", value);
            transcript += read ? "key " + Units(value) : "no key";
        }
        Position(reader, transcript);
    }
    Held rest;
    reader.ReadAllToCollection(rest.c, form == 2, form == 1);
    transcript += "rest " + Exact(rest.c);
    Position(reader, transcript);
    return transcript;
}

// The transcript of one read through one path, its error last.
std::string ReadThrough(const std::string& bytes, bool tokenPath, uint32_t seed, unsigned form, bool walk)
{
    std::string transcript;
    Held whole;
    try
    {
        cMemoryStream stream(bytes.data(), unsigned(bytes.size()));
        cXmlReader reader(stream);
        if (tokenPath)
            cXmlReaderTestHook::UseTokenPath(reader);
        if (form == 3)
            reader.SetMaxDepth(2);
        if (walk)
            Walk(reader, seed, form % 3, transcript);
        else
        {
            reader.ReadAllToCollection(whole.c, form == 2, form == 1);
            Position(reader, transcript);
        }
    }
    catch (const cTokenException& e)
    {
        transcript += "token exception " + Utf8(e.Message());
    }
    catch (const cException& e)
    {
        transcript += "other exception " + Utf8(e.Message());
    }
    return transcript + "\ncollection " + Exact(whole.c);
}

std::string Printable(const std::string& bytes)
{
    std::string text;
    for (unsigned char c : bytes.substr(0, 600))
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
    return bytes.size() > 600 ? text + "... (" + std::to_string(bytes.size()) + " bytes)" : text;
}

// Reads through both paths, loaded whole in each form (or the element form only) and walked; a
// difference fails the test with the input and pWhat.
void Compare(const std::string& bytes, const std::string& what, uint32_t seed, bool everyForm = true)
{
    for (int read = 0; read < 5; ++read)
    {
        if (!everyForm && read > 0 && read < 4)
            continue;  // the forms differ in what they build, not in how the markup is read
        const bool walk = read == 4;
        const unsigned form = walk ? seed % 4 : unsigned(read);
        const std::string scanned = ReadThrough(bytes, false, seed, form, walk);
        const std::string tokens = ReadThrough(bytes, true, seed, form, walk);
        if (scanned == tokens)
            continue;
        const auto first = std::mismatch(scanned.begin(), scanned.end(), tokens.begin(), tokens.end());
        const size_t at = size_t(first.first - scanned.begin());
        const size_t from = at > 160 ? at - 160 : 0;
        ADD_FAILURE() << what << (walk ? ", walked" : ", loaded") << " in form " << form << ": they differ at " << at
                      << "\n scanner: " << scanned.substr(from, 320) << "\n tokens:  " << tokens.substr(from, 320)
                      << "\n input: " << Printable(bytes);
        return;
    }
}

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
    const std::string utf8 = Quenstrel::Platform::Utf16ToUtf8(text);
    return {{"utf8", utf8},
            {"utf8 mark", "\xEF\xBB\xBF" + utf8},
            {"utf16le", Utf16Of(text, false)},
            {"utf16le mark", "\xFF\xFE" + Utf16Of(text, false)},
            {"utf16be", Utf16Of(text, true)},
            {"utf16be mark", "\xFE\xFF" + Utf16Of(text, true)}};
}

// Random documents of the dialect and around it: names with and without a prefix, in other
// cases and malformed, attributes in both quotes, text with entities, references and line
// breaks, CDATA, comments and processing instructions, blanks of every kind between tokens.
class Documents
{
public:
    explicit Documents(uint32_t seed) : mRandom(seed) {}

    unsigned Below(unsigned n) { return n ? mRandom() % n : 0; }

    std::u16string Pick(std::initializer_list<const char16_t*> choices)
    {
        return *(choices.begin() + Below(unsigned(choices.size())));
    }

    std::u16string Document()
    {
        std::u16string text;
        if (Below(2))
            text += Pick({u"<?xml version=\"1.0\" encoding=\"utf-8\"?>", u"<?xml version='1.0'?>", u"<?pi x?>"});
        text += Blanks();
        if (Below(4) == 0)
            text += u"<!-- a comment -- here -->" + Blanks();
        Element(text, 0);
        text += Blanks();
        if (Below(5) == 0)
            text += Pick({u"<after/>", u"trailing", u"</x>", u"<", u"<!-- end -->"});
        return text;
    }

    void Element(std::u16string& text, int depth)
    {
        const std::u16string name = Name();
        text += u"<" + name;
        for (unsigned n = Below(4); n > 0; --n)
            text += Blanks(true) + Name() + Blanks() + Pick({u"=", u"=", u"=", u""}) + Blanks() + Value();
        text += Blanks();
        if (Below(4) == 0)
        {
            text += Pick({u"/>", u"/>", u"/ >", u"/"});
            return;
        }
        text += Pick({u">", u">", u">", u">="});
        const unsigned kind = Below(depth < 4 ? 4 : 2);
        if (kind == 0)
            text += Text();
        else if (kind == 1)
        {
            for (unsigned n = 1 + Below(3); n > 0; --n)
                text += Below(3) ? Text() : Cdata();
        }
        else
        {
            if (Below(3) == 0)
                text += Text();
            for (unsigned n = 1 + Below(4); n > 0; --n)
            {
                text += Blanks();
                if (Below(8) == 0)
                    text += Pick({u"<!-- c -->", u"<?p q?>", u"<![CDATA[x]]>"}) + Blanks();
                Element(text, depth + 1);
            }
            text += Blanks();
        }
        if (Below(12) == 0)
        {
            const unsigned wrong = Below(4);
            text += wrong == 0 ? u"</wrong>" : wrong == 1 ? u"</" : wrong == 2 ? u"</" + name + u" x>" : u"";
        }
        else
        {
            std::u16string closing = name;
            if (Below(6) == 0)
                std::transform(closing.begin(), closing.end(), closing.begin(),
                               [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; });
            text += u"</" + closing + Blanks() + u">";
        }
    }

    std::u16string Name()
    {
        switch (Below(12))
        {
        case 0: return u"p:" + Pick({u"q", u"item", u"B2"});
        case 1: return Pick({u"1a", u"-x", u"\u00e9t\u00e9", u"a-b", u"\"q\"", u"'q", u"x#", u"a.b", u"0x1F", u"", u"p:"});
        case 2: return std::u16string(size_t(1 + Below(40)), u'n') + u"_9";
        case 3: return u"quenstrel:array";
        case 4: return u"item";
        default: return Pick({u"a", u"b", u"B", u"key", u"type", u"value", u"_c", u"d9", u"version", u"profile"});
        }
    }

    std::u16string Value()
    {
        const char16_t quote = Below(2) ? u'"' : u'\'';
        std::u16string text(1, quote);
        for (unsigned n = Below(6); n > 0; --n)
            text += Piece(true);
        if (Below(20) == 0)
            text += quote == u'"' ? u"'" : u"\"";
        if (Below(25) != 0)
            text += quote;
        return text;
    }

    std::u16string Text()
    {
        std::u16string text;
        for (unsigned n = Below(7); n > 0; --n)
            text += Piece(false);
        return text;
    }

    std::u16string Cdata()
    {
        std::u16string text = Pick({u"<![CDATA[", u"<![CDATA[", u"<![ CDATA [", u"<![cdata[", u"<![X["});
        for (unsigned n = Below(4); n > 0; --n)
            text += Pick({u"a<b>&amp;", u"]]", u"]", u" \r\n ", u"\n", u"\u4e2d", u"x"});
        return text + Pick({u"]]>", u"]]>", u"]]>", u"]>"});
    }

    std::u16string Piece(bool inValue)
    {
        switch (Below(14))
        {
        case 0: return Pick({u"&amp;", u"&lt;", u"&gt;", u"&quot;", u"&apos;", u"&nbsp;", u"&eacute;", u"&AMP;"});
        case 1: return Pick({u"&#65;", u"&#x4E2D;", u"&#x1F600;", u"&#0;", u"&#x110000;", u"&#xZZ;", u"&#;", u"&#X41;"});
        case 2: return Pick({u"&", u"& ", u"&bogus;", u"&am\np;", u"&a\r\nmp;", u"&toolongforanentityname;", u";"});
        case 3: return Pick({u"\n", u"\r\n", u"\r", u"\r\r\n", u"\n\r", u"\t"});
        case 4: return Pick({u"  ", u" ", u"\t \t"});
        case 5: return Pick({u"\u00e9", u"\u4e2d", u"\U0001F600", u"\u00a0", u"\uFFFF", u"\x01"});
        case 6: return Pick({u"12", u"-3.5", u"true", u"1e5", u"0x10"});
        case 7: return inValue ? Pick({u"<", u">", u"a=b", u"\u2028"}) : Pick({u">", u"]]>", u"=", u"'\""});
        case 8: return std::u16string(size_t(1 + Below(60)), u'w');
        default: return Pick({u"abc", u"Scene ", u"x y", u"_", u"fade"});
        }
    }

    std::u16string Blanks(bool atLeastOne = false)
    {
        std::u16string text = atLeastOne ? u" " : u"";
        for (unsigned n = Below(3); n > 0; --n)
            text += Pick({u" ", u"\t", u"\n", u"\r\n", u"\r", u"  "});
        return text;
    }

    std::string Mutated(std::string bytes)
    {
        static const char kInserts[] = "<>/=\"'&;#!?[]-\n\r \t\x80\xC3\xFF\x00";
        const int changes = 1 + int(Below(3));
        for (int k = 0; k < changes && !bytes.empty(); ++k)
        {
            const size_t at = Below(unsigned(bytes.size()));
            switch (Below(4))
            {
            case 0: bytes.resize(at); break;
            case 1: bytes[at] = char(bytes[at] ^ (1 << Below(8))); break;
            case 2: bytes.insert(at, 1, kInserts[Below(sizeof kInserts - 1)]); break;
            default: bytes.erase(at, 1 + Below(3)); break;
            }
        }
        return bytes;
    }

private:
    std::mt19937 mRandom;
};

std::string LoadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(cXmlScanner, RandomDocumentsReadAsTheTokenReaderReadsThem)
{
    const uint32_t seed = TestSupport::TestSeed();
    Documents documents(seed);
    for (int i = 0; i < 800; ++i)
    {
        const std::u16string text = documents.Document();
        for (const auto& [name, bytes] : Encodings(text))
        {
            const std::string what = "document " + std::to_string(i) + " " + name + ", seed " + std::to_string(seed);
            Compare(bytes, what, seed + uint32_t(i));
            for (int m = 0; m < 2; ++m)
                Compare(documents.Mutated(bytes), what + " mutated", seed + uint32_t(i));
        }
        if (::testing::Test::HasFailure())
            break;
    }
}

// Documents past the window's size, shifted so that names, attribute values, texts, blanks,
// line breaks and CR LF pairs meet the point where the window is refilled.
TEST(cXmlScanner, MarkupAcrossTheWindowReadsAsTheTokenReaderReadsIt)
{
    const uint32_t seed = TestSupport::TestSeed();
    Documents documents(seed + 1);
    std::u16string body;
    while (body.size() < 12000)
    {
        documents.Element(body, 2);
        body += documents.Blanks();
    }
    const std::u16string longName(6000, u'n');
    const std::u16string longValue = std::u16string(5200, u'v') + u"&amp;" + std::u16string(3000, u'\u00e9');
    const std::u16string longText = std::u16string(5100, u't') + u"\r\n&lt;" + std::u16string(5000, u'\u4e2d');
    for (int shift = 0; shift < 160; ++shift)
    {
        const std::u16string pad(size_t(shift), shift % 3 ? u' ' : u'\n');
        const std::u16string crlf = shift % 2 ? u"\r\n" : u"\r";
        // The first refill comes 100 characters before the end of the first block's characters:
        // about 4900 in UTF-8, 2400 in UTF-16.
        const auto breaks = [&](size_t blanks) {
            return u"<r" + pad + std::u16string(blanks, u' ') + crlf + u"a='x'" + crlf + u">t" + crlf + u"u</r>";
        };
        const std::vector<std::u16string> texts = {
            u"<root>" + pad + body + u"</root>",
            u"<" + longName + pad + u" a=\"" + longValue + u"\">" + longText + u"</" + longName + u">",
            breaks(4800),
            breaks(2300),
        };
        for (size_t t = 0; t < texts.size(); ++t)
        {
            const auto encodings = Encodings(texts[t]);
            for (size_t e = 0; e < encodings.size(); ++e)
            {
                // Two encodings a shift, in turn.
                if (e != size_t(shift) % 6 && e != size_t(shift + 3) % 6)
                    continue;
                const auto& [name, bytes] = encodings[e];
                const std::string what = "shift " + std::to_string(shift) + " text " + std::to_string(t) + " " + name;
                Compare(bytes, what, seed + uint32_t(shift), false);
                if (shift % 16 == 0)
                    Compare(documents.Mutated(bytes), what + " mutated, seed " + std::to_string(seed), seed);
            }
        }
        if (::testing::Test::HasFailure())
            break;
    }
}

TEST(cXmlScanner, FuzzCorpusReadsAsTheTokenReaderReadsIt)
{
    const uint32_t seed = TestSupport::TestSeed();
    Documents documents(seed + 2);
    const std::string folder = std::string(QUENSTREL_SOURCE_DIR) + "/fuzz/corpus/XmlReader";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file())
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names)
    {
        const std::string bytes = LoadFile(folder + "/" + name);
        // As it is, and as the fuzz target reads it, past the byte of its choices.
        for (const std::string& input : {bytes, bytes.empty() ? bytes : bytes.substr(1)})
        {
            Compare(input, name, seed);
            for (int m = 0; m < 30; ++m)
                Compare(documents.Mutated(input), name + " mutated, seed " + std::to_string(seed), seed + uint32_t(m));
        }
    }
}

// Texts met again come from the scanner's kept strings: texts that share a slot (same length,
// the same first, middle and last units, differing only in the units between) and texts that
// differ only in a reference must each still read as written, whatever came before them.
TEST(cXmlScanner, RepeatedTextsReadAsWrittenWhateverCameBefore)
{
    struct sCase
    {
        const char16_t* mWritten;
        const char16_t* mRead;  // null: a blank body, an empty collection
    };
    const sCase cases[] = {
        {u"a0x0b", u"a0x0b"},          {u"a1x0b", u"a1x0b"},     {u"a0x1b", u"a0x1b"},
        {u"a&amp;b", u"a&b"},          {u"a&lt;b", u"a<b"},      {u"a&gt;b", u"a>b"},
        {u"key", u"key"},              {u" key ", u"key"},       {u"key", u"key"},
        {u"k&#101;y", u"key"},         {u"k&#102;y", u"kfy"},    {u"\u4e2d\u00e9x", u"\u4e2d\u00e9x"},
        {u"\r\n\t\t", nullptr},        {u"\r\n\t\tz", u"z"},     {u"  ", nullptr},
        {u"\t", nullptr},              {u"\t\t", nullptr},       {u"\tq", u"q"},
        {u"x\r\ny", u"x y"},           {u"x\r\nz", u"x z"},      {u"x\ny", u"x y"},
        {u"abcdefgh1ijkl", u"abcdefgh1ijkl"}, {u"abcdefgh2ijkl", u"abcdefgh2ijkl"},
        {u"abcd&lt;efgh&amp;ijkl", u"abcd<efgh&ijkl"}, {u"abcd&gt;efgh&amp;ijkl", u"abcd>efgh&ijkl"},
        {u"abcd&gt;efgh&quot;ijkl", u"abcd>efgh\"ijkl"},
        // A kept text that a CDATA section extends must stay as it was for the next one.
        {u"key<![CDATA[ z]]>", u"key z"}, {u"key<![CDATA[]]>&amp;", u"key&"},
    };
    std::u16string text = u"<r>";
    std::vector<const sCase*> order;
    // Every case after every other, so that each slot is met both filled by another text and
    // by its own.
    for (const sCase& before : cases)
        for (const sCase& after : cases)
            for (const sCase* one : {&before, &after})
            {
                text += u"<t>" + std::u16string(one->mWritten) + u"</t>";
                order.push_back(one);
            }
    text += u"</r>";
    for (const auto& [name, bytes] : Encodings(text))
    {
        Compare(bytes, name, 1);
        cMemoryStream stream(bytes.data(), unsigned(bytes.size()));
        cXmlReader reader(stream);
        Held tree;
        reader.ReadAllToCollection(tree.c, false, false);
        const cCollection* root = tree.c->FindSubcollection(u"r");
        ASSERT_NE(root, nullptr) << name;
        const cVariant* items = nullptr;
        ASSERT_TRUE(root->Find(u"t", items, -1)) << name;
        const cCollection* array = items->AsArray().Collection();
        ASSERT_EQ(array->Count(), int(order.size())) << name;
        size_t at = 0;
        for (const auto* item = array->Items().FirstItem(); item; item = item->mOrdNext, ++at)
        {
            const sCase& expected = *order[at];
            const std::string where = name + " text " + std::to_string(at) + " " + Units(expected.mWritten);
            if (!expected.mRead)
            {
                ASSERT_EQ(item->mValue.Type(), vtCollection) << where;
                EXPECT_EQ(item->mValue.AsCollection()->Count(), 0) << where;
            }
            else
            {
                ASSERT_EQ(item->mValue.Type(), vtString) << where;
                EXPECT_EQ(Units(item->mValue.AsString()), Units(expected.mRead)) << where;
            }
        }
    }
}

// Each piece of markup placed so that it meets the window's first refill point at every
// offset around it: 100 characters before the end of the first block, about 4900 in UTF-8 and
// 2400 in UTF-16. A name, a value or a tag whose last step arrives at a CR LF pair that reaches
// the refill point must read as it was written, not as what the refill puts in its place: the
// text after the piece is long enough for the refill to write over it.
TEST(cXmlScanner, PiecesAtTheRefillPointReadAsTheTokenReaderReadsThem)
{
    const uint32_t seed = TestSupport::TestSeed();
    const std::u16string pieces[] = {
        u"<abc\r\n/>",
        u"<abc\r/>",
        u"<abc\n/>",
        u"<abc\r\n>text</abc\r\n>",
        u"<abc>text</abc>",
        u"<abc>text</abc\r\n>",
        u"<abc>text</Abc>",
        u"<abc>text</abd>",
        u"<abc d='v'\r\n e=\"w&amp;x\"\r\n/>",
        u"<abc d='v' e=\"w\">t</abc>",
        u"<abc d\r\n='v'/>",
        u"<abc d=\r\n'v'/>",
        u"<abc d='v\r\nw'/>",
        u"<abc p:d='v'/>",
        u"<p:abc>t</p:abc>",
        u"<abc>\r\n\t<de f='g'>h &lt; i</de>\r\n</abc>",
        u"<abc><!-- c --><?p q?><![CDATA[x]]></abc>",
        u"<abc>\r\n\r\n   \t\r\n</abc>",
        u"<abc/  >",
        u"<abc d='v'/ >",
    };
    std::u16string after = u"\r\n";
    while (after.size() < 6000)
        after += u"<zz>yy</zz>\r\n";
    for (const auto& [encoding, refill, bigEndian] :
         {std::tuple<const char*, int, bool>{"utf8", 4900, false}, {"utf16le", 2400, false}})
    {
        for (size_t p = 0; p < std::size(pieces); ++p)
        {
            const std::u16string& piece = pieces[p];
            for (int at = refill - int(piece.size()) - 4; at <= refill + 4; ++at)
            {
                // "<r>", blanks and line breaks up to the piece, the piece at character at.
                std::u16string text = u"<r>";
                while (int(text.size()) < at)
                    text += (text.size() % 7 == 3) ? u'\n' : u' ';
                text.resize(size_t(at), u' ');
                text += piece + after + u"</r>";
                const std::string bytes =
                    std::string(encoding) == "utf8" ? Quenstrel::Platform::Utf16ToUtf8(text) : Utf16Of(text, bigEndian);
                Compare(bytes, std::string(encoding) + " piece " + std::to_string(p) + " at " + std::to_string(at),
                        seed + uint32_t(at), false);
            }
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// A document with every kind of piece, cut at every length, and with a line break of every
// kind put in at every place: each must read, or fail, as the token reader reads it.
TEST(cXmlScanner, CutDocumentsAndLineBreaksEverywhereReadAsTheTokenReaderReadsThem)
{
    const uint32_t seed = TestSupport::TestSeed();
    const std::u16string document =
        u"<?xml version=\"1.0\"?>\r\n<profile name=\"main\" version='3'>\r\n"
        u"\t<button key=\"7\" title=\"Scene \u00e9 1\" color=\"FF8000\">\r\n"
        u"\t\t<action type=\"switch\" target='cam1'>Switch &amp; fade</action>\r\n"
        u"\t\t<pos>&lt;1.5, 2&gt;</pos><tag>key</tag>\r\n\t\t<tag>deck \u4e2d</tag>\r\n"
        u"\t\t<empty/><e2 a='b'/><p:q x:y='z'>w</p:q><!-- c --><c><![CDATA[d]]></c>\r\n"
        u"\t</button>\r\n</profile>\r\n";
    for (const auto& [name, bytes] : Encodings(document))
    {
        if (name != "utf8" && name != "utf16le")
            continue;
        const size_t unit = name == "utf8" ? 1 : 2;
        for (size_t length = 0; length <= bytes.size(); length += unit)
            Compare(bytes.substr(0, length), name + " cut at " + std::to_string(length), seed + uint32_t(length), false);
        if (::testing::Test::HasFailure())
            return;
    }
    for (const char16_t* lineBreak : {u"\r", u"\n", u"\r\n"})
    {
        for (size_t at = 0; at <= document.size(); ++at)
        {
            std::u16string text = document;
            text.insert(at, lineBreak);
            Compare(Quenstrel::Platform::Utf16ToUtf8(text),
                    "line break " + Units(lineBreak) + " put in at " + std::to_string(at), seed + uint32_t(at), false);
        }
        if (::testing::Test::HasFailure())
            return;
    }
}
