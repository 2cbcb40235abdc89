/*
 * Builds collections in memory, writes them with cJsonWriter and checks the text that comes out.
 * Layout, value forms and escapes are compared with exact UTF-16 text, while round trips go
 * through cJsonReader or through python3 as an independent JSON parser. Failure tests expect a
 * cStreamException and, in most cases, check its text, which comes from the process-wide text
 * manager; a test that replaces such a text puts it back before it ends. Random tests print their
 * seed on failure, and the last tests watch how the writer behaves beside another thread and how
 * large its single writes are.
 */
#include "Data/JsonWriter.h"

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Base/TextManager.h"
#include "JsonTestSupport.h"

using namespace Quenstrel::Common;
using namespace JsonTest;
using TestSupport::TempDir;

namespace
{

// The writer's bytes are taken as little-endian UTF-16 and joined in pairs, so expected texts can
// be plain u"" literals.
std::u16string Text(const cCollection* collection, bool compact, bool quoteKeys)
{
    return FromUtf16Le(Write(collection, compact, quoteKeys));
}

// A document of the one member "v" holding value, written compact with quoted keys; the value's
// text alone is returned.
std::u16string ValueText(const cVariant& value, bool compact = true)
{
    Held collection;
    collection->Insert(u"v", value, false);
    std::u16string text = Text(collection.get(), compact, true);
    // The frame around the value is fixed, so cutting it off by length leaves the value. Compact
    // {"v":null} has 10 units: 5 of head, 1 of tail, and the 4 of null between them.
    const std::u16string head = compact ? u"{\"v\":" : u"{\r\n\t\"v\": ";
    const std::u16string tail = compact ? u"}" : u"\r\n}";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    return text.substr(head.size(), text.size() - head.size() - tail.size());
}

// Shows each UTF-16 unit as four hex digits with spaces between, so control characters and lone
// surrogates stay readable in failure messages. The pair for U+1F600 gives "d83d de00". The Python
// script further down prints its units in the same form, and the two are compared as text.
std::string Hex(const std::u16string& units)
{
    std::string out;
    char hex[8];
    for (char16_t c : units)
    {
        std::snprintf(hex, sizeof hex, "%04x", unsigned(c));
        out += out.empty() ? hex : std::string(" ") + hex;
    }
    return out;
}

// A view of bytes that takes at most its size: every write beyond it comes up short.
struct FixedBuffer
{
    // bytes is declared before stream and so is built first, which the pointer handed to stream
    // relies on. A size of 0 still allocates one byte, so that data() points at real storage,
    // while the stream is told 0.
    explicit FixedBuffer(unsigned size) : bytes(size ? size : 1), stream(bytes.data(), size, false) {}
    std::vector<char> bytes;
    cMemoryStream stream;
};

// Keeps the size of every write it is given.
class RecordingStream : public cDynMemoryStream
{
public:
    std::vector<unsigned> mWrites;

protected:
    unsigned __Write(const void* pSrc, unsigned pSize) override
    {
        // Records the size asked for before the base class stores the bytes, so the stream's
        // content can still be compared with a normal write.
        mWrites.push_back(pSize);
        return cDynMemoryStream::__Write(pSrc, pSize);
    }
};

}  // namespace

TEST(cJsonWriter, LaysOutIndentedAndCompactForms)
{
    struct Case
    {
        const char* name;
        std::function<void(cCollection*)> build;
        bool compact;
        bool quoteKeys;
        std::u16string expected;
    };
    // The builders fill a collection the test owns, so one builder serves several rows that differ
    // in compact and quoteKeys alone.
    const auto aAndS = [](cCollection* c) {
        c->Insert(u"a", cVariant(1), false);
        c->Insert(u"s", cVariant(u"x", false), false);
    };
    const auto nested = [](cCollection* c) { c->InsertSubcollection(u"c", false)->Insert(u"b", cVariant(true), false); };
    const auto array = [](cCollection* c) {
        cVariantArray items;
        items.Append(cVariant(1));
        items.Append(cVariant(u"x", false));
        c->Insert(u"a", cVariant(items), false);
    };
    // inner gets its member after it has been appended. The expected text still shows "b": null,
    // so the array must refer to the same collection and not to a snapshot of it.
    const auto arrayOfStructures = [](cCollection* c) {
        cVariantArray items;
        cCollection* inner = new cCollection;
        items.Append(cVariant(inner));
        inner->Insert(u"b", cVariant(), false);
        items.Append(cVariant(cVariantArray()));
        c->Insert(u"a", cVariant(items), false);
    };
    // In the indented form a member's object or array opens on a line of its own, after the colon
    // and its space, while an array item opens at the item's own indentation. An empty structure
    // still has a line end between its brackets, and line ends are CR LF.
    const Case cases[] = {
        {"empty indented", [](cCollection*) {}, false, true, u"{\r\n}"},
        {"empty compact", [](cCollection*) {}, true, true, u"{}"},
        {"members compact", aAndS, true, true, u"{\"a\":1,\"s\":\"x\"}"},
        {"members indented", aAndS, false, true, u"{\r\n\t\"a\": 1,\r\n\t\"s\": \"x\"\r\n}"},
        {"bare keys compact", aAndS, true, false, u"{a:1,s:\"x\"}"},
        {"bare keys indented", aAndS, false, false, u"{\r\n\ta: 1,\r\n\ts: \"x\"\r\n}"},
        {"member collection", nested, false, true, u"{\r\n\t\"c\": \r\n\t{\r\n\t\t\"b\": true\r\n\t}\r\n}"},
        {"member array", array, false, true, u"{\r\n\t\"a\": \r\n\t[\r\n\t\t1,\r\n\t\t\"x\"\r\n\t]\r\n}"},
        {"array items indented", arrayOfStructures, false, true,
         u"{\r\n\t\"a\": \r\n\t[\r\n\t\t{\r\n\t\t\t\"b\": null\r\n\t\t},\r\n\t\t[\r\n\t\t]\r\n\t]\r\n}"},
        {"array items compact", arrayOfStructures, true, true, u"{\"a\":[{\"b\":null},[]]}"},
    };
    for (const Case& c : cases)
    {
        Held collection;
        c.build(collection.get());
        EXPECT_EQ(Text(collection.get(), c.compact, c.quoteKeys), c.expected) << c.name;
    }
    // A null collection is written as an empty one, not refused.
    EXPECT_EQ(Text(nullptr, true, true), u"{}");
    EXPECT_EQ(Text(nullptr, false, true), u"{\r\n}");
}

TEST(cJsonWriter, WritesEachKindOfValue)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        cVariant value;
        std::u16string expected;
    };
    // "%g" keeps six significant digits. 123456789.0 would come out as 1.23457e+08 and 0.1 + 0.2
    // as 0.3, both different values when read back, so those rows expect longer forms. 1e6f stays
    // 1e+06 because nothing is lost. Infinities and NaN have no JSON form and become null, and
    // vectors and colours become quoted strings.
    const Case cases[] = {
        {cVariant(), u"null"},
        {cVariant(true), u"true"},
        {cVariant(false), u"false"},
        {cVariant(-5), u"-5"},
        {cVariant(INT_MIN), u"-2147483648"},
        // "%g" where it reads back as the same value.
        {cVariant(0.5f), u"0.5"},
        {cVariant(0.1f), u"0.1"},
        {cVariant(1e6f), u"1e+06"},
        {cVariant(2.5), u"2.5"},
        {cVariant(0.1), u"0.1"},
        {cVariant(1.5e-7), u"1.5e-07"},
        {cVariant(-0.0), u"0"},
        {cVariant(-0.0f), u"0"},
        // More digits where "%g" would lose the value.
        {cVariant(1.0 / 3.0), u"0.3333333333333333"},
        {cVariant(0.1 + 0.2), u"0.30000000000000004"},
        {cVariant(123456789.0), u"123456789"},
        {cVariant(16777216.0f), u"16777216"},
        {cVariant(inf), u"null"},
        {cVariant(-inf), u"null"},
        {cVariant(nan), u"null"},
        {cVariant(float(inf)), u"null"},
        {cVariant(float(nan)), u"null"},
        {cVariant(cVector2(1, 2.5f)), u"\"<1, 2.5>\""},
        {cVariant(cColor4(1, 0, 0.5f, 1)), u"\"<1, 0, 0.5, 1>\""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ValueText(c.value), c.expected) << Describe(c.value);
        // The indented form changes the space around a value, never the value's own text, so the
        // same expectation holds for both.
        EXPECT_EQ(ValueText(c.value, false), c.expected) << Describe(c.value);
    }
}

TEST(cJsonWriter, EscapesStringsByJsonRules)
{
    struct Case
    {
        std::u16string text;
        std::u16string compact;
        std::u16string indented;
    };
    const std::u16string high(1, char16_t(0xD83D));
    const std::u16string low(1, char16_t(0xDE00));
    // The compact form escapes everything outside printable ASCII. The indented form keeps
    // characters such as U+20AC raw but still escapes control characters, U+007F, the units 0A00
    // and 0D00, and lone surrogates. A slash is left alone in both.
    const Case cases[] = {
        {u"a\"b\\c/d", u"\"a\\\"b\\\\c/d\"", u"\"a\\\"b\\\\c/d\""},
        {u"\b\f\n\r\t", u"\"\\b\\f\\n\\r\\t\"", u"\"\\b\\f\\n\\r\\t\""},
        // JSON has no "\'", "\a" or "\v".
        {u"'\a\v", u"\"'\\u0007\\u000b\"", u"\"'\\u0007\\u000b\""},
        {u"\x01\x1f\x7f", u"\"\\u0001\\u001f\\u007f\"", u"\"\\u0001\\u001f\\u007f\""},
        {u"\u00e9\u20ac", u"\"\\u00e9\\u20ac\"", u"\"\u00e9\u20ac\""},
        {high + low, u"\"\\ud83d\\ude00\"", u"\"" + high + low + u"\""},
        // Raw, these two would be the bytes of a big-endian line end.
        {u"\u0a00\u0d00\u0a0d", u"\"\\u0a00\\u0d00\\u0a0d\"", u"\"\\u0a00\\u0d00\u0a0d\""},
        // Half a pair alone would make the text ill-formed UTF-16: escaped in both forms.
        {high + u"x" + low, u"\"\\ud83dx\\ude00\"", u"\"\\ud83dx\\ude00\""},
    };
    for (const Case& c : cases)
    {
        const cVariant value(cString(c.text), false);
        EXPECT_EQ(ValueText(value, true), c.compact) << Hex(c.text);
        EXPECT_EQ(ValueText(value, false), c.indented) << Hex(c.text);
    }
}

// Python's json module reads every string back as the code units written, and every key as one
// member: a key cannot end its quotes early and add members of its own.
TEST(cJsonWriter, StringsAndKeysReadBackByPython)
{
    const std::u16string high(1, char16_t(0xD83D));
    const std::u16string low(1, char16_t(0xDE00));
    const std::u16string texts[] = {
        u"", u"plain", u"a\"b\\c/d", u"\b\f\n\r\t", u"'\a\v\x01\x1f\x7f", u"\u00e9\u20ac\uffff",
        high + low, high, low + u"x", u"{\"x\": 1}", u"\",\"injected\":\"1",
    };
    // The collection keeps insertion order, and so does a Python dict, so the output can be
    // compared line by line. The texts must stay distinct, since each is also a key.
    Held collection;
    std::string expected;
    for (size_t i = 0; i < std::size(texts); ++i)
    {
        // The same text as a key and as the value of that key.
        collection->Insert(cString(texts[i]), cVariant(cString(texts[i]), false), false);
        expected += Hex(texts[i]) + "|" + Hex(texts[i]) + "\n";
    }
    TempDir dir;
    SaveFile(dir.File("compact.json"), Write(collection.get(), true, true));
    SaveFile(dir.File("indented.json"), Write(collection.get(), false, true));
    // Decoding here is strict, so a lone surrogate left raw in the file would raise an error and
    // fail the run. Once parsed, a lone surrogate from an escape needs surrogatepass to be encoded
    // again. The bytes are swapped to b[i + 1], b[i] to give the high byte first, as Hex does.
    const std::string script = R"(
def units(s):
    b = s.encode('utf-16-le', 'surrogatepass')
    return ' '.join('%02x%02x' % (b[i + 1], b[i]) for i in range(0, len(b), 2))
for name in ('compact.json', 'indented.json'):
    raw = open(sys.argv[1] + '/' + name, 'rb').read()
    document = json.loads(raw.decode('utf-16-le'))
    for key, value in document.items():
        print(units(key) + '|' + units(value))
)";
    // The script prints all members of the compact file and then of the indented one, hence the
    // expected lines twice.
    EXPECT_EQ(Python(script, dir.Path()), expected + expected);
}

TEST(cJsonWriter, BareKeyMustBeAnIdentifier)
{
    // A bare key has no quotes to contain it, so an empty name, a leading digit, a space,
    // punctuation or a non-ASCII letter must be refused in both forms.
    const std::u16string refused[] = {u"", u"1a", u"a b", u"a\"", u"a:b", u"\u00e9", u"a-b", u"a}"};
    for (const std::u16string& key : refused)
    {
        Held collection;
        collection->Insert(cString(key), cVariant(1), false);
        for (bool compact : {false, true})
        {
            try
            {
                Write(collection.get(), compact, false);
                // ADD_FAILURE records the failure without throwing, so the catch below does not
                // swallow it.
                ADD_FAILURE() << "bare key " << Hex(key) << " was written";
            }
            catch (const cStreamException& e)
            {
                EXPECT_TRUE(e.Text().StartsWith(u"cJsonWriter_InvalidName")) << Utf8(e.Text());
            }
        }
        // Quoted it is fine.
        EXPECT_NO_THROW(Write(collection.get(), true, true));
    }
    // true and null are values elsewhere but names in key position: {true:7} must read back as a
    // member called true.
    const char16_t* accepted[] = {u"a", u"_1", u"A_b9", u"true", u"null"};
    for (const char16_t* key : accepted)
    {
        Held collection, read;
        collection->Insert(key, cVariant(7), false);
        Read(Write(collection.get(), true, false), read.get());
        EXPECT_EQ(Describe(read.get()), "{" + Utf8(cString(key)) + ":i7}");
    }
}

TEST(cJsonWriter, InvalidNameTextNamesTheKey)
{
    // The text manager is shared by the whole process. The text is set back to its own key at the
    // end, because the bare key test expects messages that start with that key, whatever order the
    // tests run in.
    cTextManager::Instance()->AddText(u"cJsonWriter_InvalidName", u"Bad member name %s");
    Held collection;
    // A name of dashes is never an identifier, so the writer must refuse it and put all 3000 units
    // into the message.
    const cString longKey = cString(u'-', 3000);
    collection->Insert(longKey, cVariant(1), false);
    try
    {
        Write(collection.get(), true, false);
        ADD_FAILURE() << "written";
    }
    catch (const cStreamException& e)
    {
        // Formatted in full however long the name is.
        EXPECT_TRUE(e.Text().Equals(cString(u"Bad member name ") + longKey));
    }
    cTextManager::Instance()->AddText(u"cJsonWriter_InvalidName", u"cJsonWriter_InvalidName");
}

// The process's peak resident size in KB since the last ResetPeakKb.
long PeakKb()
{
    // The line looks like "VmHWM:   1234 kB". Six characters are skipped, and stol passes over the
    // blanks and stops at the unit. Without such a line the result is -1, which callers must treat
    // as not measured.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

bool ResetPeakKb()
{
    // Writing 5 to clear_refs makes Linux reset the peak to the present resident size. The flush
    // forces the write to happen before the stream state is returned, so a file that cannot be
    // opened or a refused write gives false.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

// A text whose placeholder does not take the name gives the text as it stands, at the cost of
// one buffer of the name's size.
TEST(cJsonWriter, InvalidNameTextThatDoesNotFormat)
{
    const cString longKey = cString(u'-', 100000);
    Held collection;
    collection->Insert(longKey, cVariant(1), false);
    // A placeholder of the wrong type, one placeholder too many and an unknown one: each must give
    // the text back unformatted.
    for (const char16_t* text : {u"Bad member name %d", u"Bad member name %s %s", u"Bad member name %q"})
    {
        cTextManager::Instance()->AddText(u"cJsonWriter_InvalidName", text);
        // The reset has to come before the first reading, or an earlier, higher peak would hide
        // what this write uses.
        const bool measured = ResetPeakKb();
        const long before = PeakKb();
        try
        {
            Write(collection.get(), true, false);
            ADD_FAILURE() << "written";
        }
        catch (const cStreamException& e)
        {
            EXPECT_TRUE(e.Text().Equals(text)) << Utf8(e.Text()).substr(0, 80);
        }
        if (measured && before > 0)
        {
            // The limit is 64 MB, counted in KB, while the name itself takes about 200 KB. That
            // leaves ample room for ordinary allocation but not for a buffer that keeps growing.
            EXPECT_LT(PeakKb() - before, 64 * 1024) << Utf8(cString(text));
        }
    }
    cTextManager::Instance()->AddText(u"cJsonWriter_InvalidName", u"cJsonWriter_InvalidName");
}

TEST(cJsonWriter, ShortWriteThrows)
{
    // large comes to over 67,000 bytes even in compact form, so at pieces of at most 16,384 bytes
    // it takes at least five writes.
    Held small, large;
    small->Insert(u"a", cVariant(u"some text", false), false);
    // Larger than one piece, so a write before the last one comes up short.
    for (int i = 0; i < 2000; ++i)
        large->Insert(cString(cUtils::FmtStr(u"member%d", i)), cVariant(i), false);
    for (const cCollection* collection : {small.get(), large.get()})
    {
        for (bool compact : {false, true})
        {
            const std::string whole = Write(collection, compact, true);
            // Sizes 1 and 7 end in the middle of a two-byte unit, and the last size lacks a single
            // byte. The small compact text {"a":"some text"} has 34 bytes, which gives 0, 1, 7, 17
            // and 33.
            for (unsigned size : {0u, 1u, 7u, unsigned(whole.size() / 2), unsigned(whole.size() - 1)})
            {
                FixedBuffer buffer(size);
                cJsonWriter writer(buffer.stream, compact, true);
                try
                {
                    writer.WriteFromCollection(collection);
                    ADD_FAILURE() << "a stream of " << size << " bytes took " << whole.size();
                }
                catch (const cStreamException& e)
                {
                    EXPECT_TRUE(e.Text().Equals(u"cJsonWriter_FailedToWrite")) << Utf8(e.Text());
                }
            }
            // A stream of exactly the right size must do: the writer may not ask for a byte more
            // than the text needs.
            FixedBuffer exact(unsigned(whole.size()));
            cJsonWriter writer(exact.stream, compact, true);
            EXPECT_NO_THROW(writer.WriteFromCollection(collection));
            EXPECT_EQ(std::string(exact.bytes.data(), whole.size()), whole);
        }
    }
}

TEST(cJsonWriter, NestingBeyondTheLimitThrows)
{
    // depth levels of objects, the top one included.
    const auto chain = [](cCollection* top, int depth) {
        // Counting starts at 1 because top is a level itself: depth 3 adds two collections and
        // gives {"x":{"x":{}}}.
        cCollection* c = top;
        for (int i = 1; i < depth; ++i)
            c = c->InsertSubcollection(u"x", false);
    };
    for (bool compact : {false, true})
    {
        Held ok, deep;
        // One chain sits exactly on the limit and must be written and read back unchanged; the
        // other is one level deeper and must throw.
        chain(ok.get(), cJsonWriter::kDefaultMaxDepth);
        chain(deep.get(), cJsonWriter::kDefaultMaxDepth + 1);
        const std::string text = Write(ok.get(), compact, true);
        Held read;
        Read(text, read.get());
        EXPECT_EQ(Difference(ok.get(), read.get(), false, ""), "");
        EXPECT_THROW(Write(deep.get(), compact, true), cStreamException);

        // A collection that holds itself ends at the limit instead of the stack.
        Held cycle;
        cycle->Insert(u"self", cVariant(cycle.get()), false);
        try
        {
            Write(cycle.get(), compact, true);
            ADD_FAILURE() << "a cycle was written";
        }
        catch (const cStreamException& e)
        {
            EXPECT_TRUE(e.Text().Equals(u"cJsonWriter_NestingTooDeep"));
        }
        // Removes the member that points back, so the collection no longer holds itself when Held
        // gives up its reference.
        cycle->Delete(u"self");
    }
    Held three;
    chain(three.get(), 3);
    cDynMemoryStream stream;
    cJsonWriter writer(stream, true, true);
    writer.SetMaxDepth(2);
    EXPECT_THROW(writer.WriteFromCollection(three.get()), cStreamException);
    // The writer is whole again after a failure.
    writer.SetMaxDepth(3);
    // Drops anything the failed attempt left in the stream, so the comparison sees the second text
    // alone.
    stream.SetSize(0);
    writer.WriteFromCollection(three.get());
    EXPECT_EQ(FromUtf16Le(std::string(static_cast<const char*>(stream.Buffer()), stream.Size())), u"{\"x\":{\"x\":{}}}");
}

TEST(cJsonWriter, CopyWritesToTheSameStream)
{
    // The stream is declared first so that it outlives both writers. Each call must have its whole
    // text in the stream when it returns, which puts the two documents side by side in call order.
    cDynMemoryStream stream;
    cJsonWriter writer(stream, true, true);
    cJsonWriter copy(writer);
    writer.WriteFromCollection(nullptr);
    copy.WriteFromCollection(nullptr);
    EXPECT_EQ(FromUtf16Le(std::string(static_cast<const char*>(stream.Buffer()), stream.Size())), u"{}{}");
}

// Doubles and floats come back from Python's reader as the very values written: the bits of
// each, with the float read to a float.
TEST(cJsonWriter, NumbersReadBackExactlyByPython)
{
    const uint32_t seed = TestSupport::TestSeed();
    RandomCollections random(seed);
    Held collection;
    cVariantArray doubles, floats;
    std::string expected;
    for (int i = 0; i < 400; ++i)
    {
        const double d = random.Double();
        const float f = random.Float();
        doubles.Append(cVariant(d));
        floats.Append(cVariant(f));
        uint64_t dbits;
        uint32_t fbits;
        // Comparing bits instead of printed numbers catches a difference in the very last digit.
        // The line is 16 hex digits, a space and 8 hex digits, the same as Python's big-endian
        // pack prints.
        std::memcpy(&dbits, &d, 8);
        std::memcpy(&fbits, &f, 4);
        char line[64];
        std::snprintf(line, sizeof line, "%016llx %08x\n", static_cast<unsigned long long>(dbits), unsigned(fbits));
        expected += line;
    }
    collection->Insert(u"d", cVariant(doubles), false);
    collection->Insert(u"f", cVariant(floats), false);
    TempDir dir;
    SaveFile(dir.File("numbers.json"), Write(collection.get(), true, true));
    // float() is needed because Python reads a number without point or exponent as an int. Packing
    // with '>f' rounds the parsed double to a float, the same narrowing the float values are meant
    // to survive.
    const std::string script = R"(
document = json.loads(open(sys.argv[1] + '/numbers.json', 'rb').read().decode('utf-16-le'))
for d, f in zip(document['d'], document['f']):
    print(struct.pack('>d', float(d)).hex(), struct.pack('>f', float(f)).hex())
)";
    const std::string got = Python(script, dir.Path());
    // Zero is written as 0, so negative zero comes back positive.
    std::string wanted;
    std::istringstream lines(expected);
    for (std::string line; std::getline(lines, line);)
    {
        // Columns 0 to 15 hold the double and 17 to 24 the float; getline has removed the line
        // end. 8000000000000000 and 80000000 are the bits of negative zero.
        if (line.substr(0, 16) == "8000000000000000")
            line.replace(0, 16, "0000000000000000");
        if (line.substr(17) == "80000000")
            line.replace(17, 8, "00000000");
        wanted += line + "\n";
    }
    EXPECT_EQ(got, wanted) << "seed " << seed;
}

// Python reads every random document the writer gives and writes it back in its own form, which
// the reader takes to the same values.
TEST(cJsonWriter, RandomCollectionsThroughPython)
{
    const uint32_t seed = TestSupport::TestSeed();
    RandomCollections random(seed);
    TempDir dir;
    // Held can be neither copied nor moved into a vector, so these collections are counted by
    // hand: one reference taken on creation and released after the comparison below.
    std::vector<cCollection*> written;
    for (int i = 0; i < 60; ++i)
    {
        cCollection* collection = new cCollection;
        collection->AddRef();
        random.Fill(collection, 0);
        written.push_back(collection);
        // Odd documents are compact and even ones indented, 30 of each.
        const bool compact = i % 2;
        SaveFile(dir.File(std::to_string(i) + ".json"), Write(collection, compact, true));
    }
    // One Python process handles all files, so its range must match the 60 of the loop above. The
    // rewritten files are pure ASCII, which also makes the reader take escapes and an encoding
    // other than the writer's.
    const std::string script = R"(
import os
for i in range(60):
    path = sys.argv[1] + '/%d.json' % i
    document = json.loads(open(path, 'rb').read().decode('utf-16-le', 'surrogatepass'))
    open(path + '.py', 'w', encoding='ascii').write(json.dumps(document, ensure_ascii=True))
print('done')
)";
    EXPECT_EQ(Python(script, dir.Path()), "done\n");
    for (size_t i = 0; i < written.size(); ++i)
    {
        Held read;
        // If the file cannot be opened, the assertion inside ReadFile leaves that function alone;
        // this loop goes on with an empty collection and still releases every entry.
        ReadFile(dir.File(std::to_string(i) + ".json.py"), read.get());
        // The path starts with the document's number, so a failure reads like #12/"k3": wrote
        // d0.5, read i0.
        EXPECT_EQ(Difference(written[i], read.get(), false, "#" + std::to_string(i)), "") << "seed " << seed;
        written[i]->Release();
    }
}

// Another thread formatting at the same time must not reach the writer's numbers.
TEST(cJsonWriter, NumbersUntouchedByFormattingOnAnotherThread)
{
    Held collection;
    cVariantArray numbers;
    // Integers, doubles and floats alternate, so each kind of number formatting runs many times
    // beside the other thread.
    for (int i = 0; i < 40000; ++i)
    {
        if (i % 3 == 0)
            numbers.Append(cVariant(i * 7919 - 123456));
        else if (i % 3 == 1)
            numbers.Append(cVariant(i * 0.37));
        else
            numbers.Append(cVariant(float(i) / 7.0f));
    }
    collection->Insert(u"n", cVariant(numbers), false);
    // The reference text is made before the second thread exists, so nothing else can have touched
    // it.
    const std::string alone = Write(collection.get(), true, true);

    std::atomic<bool> stop{false};
    std::atomic<int> formatted{0};
    std::thread other([&] {
        while (!stop.load())
        {
            cUtils::FmtStr(u"%d", 99999);
            // Counted after the call, so a count above zero proves that one formatting has
            // finished.
            formatted.fetch_add(1);
        }
    });
    // The other thread is formatting before the writer starts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The wait has a deadline so that a thread that never gets to run cannot hang the test.
    while (formatted.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    std::vector<std::string> together;
    for (int i = 0; i < 3; ++i)
        together.push_back(Write(collection.get(), true, true));
    stop = true;
    other.join();
    // A plain truth check keeps a failure from printing the whole of these large texts.
    for (const std::string& bytes : together)
        EXPECT_TRUE(bytes == alone);
}

// The text goes out in pieces of at most 16 KB whatever its shape: a flat array, one long
// string, many small members.
TEST(cJsonWriter, WritesInPiecesOfAtMost16KB)
{
    constexpr unsigned kPiece = 16384;
    Held flat, longString, wideString, members;
    cVariantArray numbers;
    for (int i = 0; i < 40000; ++i)
        numbers.Append(cVariant(i * 31));
    flat->Insert(u"n", cVariant(numbers), false);
    longString->Insert(u"s", cVariant(cString(u'x', 100000), false), false);
    wideString->Insert(u"s", cVariant(cString(u'\u00e9', 30000), false), false);
    for (int i = 0; i < 5000; ++i)
        members->Insert(cString(cUtils::FmtStr(u"m%d", i)), cVariant(i), false);
    for (const cCollection* collection : {flat.get(), longString.get(), wideString.get(), members.get()})
    {
        for (bool compact : {false, true})
        {
            const std::string whole = Write(collection, compact, true);
            RecordingStream stream;
            cJsonWriter writer(stream, compact, true);
            writer.WriteFromCollection(collection);
            // The pieces put together must equal the text of an ordinary write, so a small piece
            // size cannot come from dropped text.
            EXPECT_TRUE(std::string(static_cast<const char*>(stream.Buffer()), stream.Size()) == whole);
            unsigned largest = 0;
            for (unsigned size : stream.mWrites)
                largest = std::max(largest, size);
            EXPECT_LE(largest, kPiece) << whole.size() << " bytes, compact " << compact;
        }
    }
}
