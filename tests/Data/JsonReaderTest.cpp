#include "Data/JsonReader.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Growth.h"
#include "JsonTestSupport.h"

using namespace Quenstrel::Common;
using namespace JsonTest;
using TestSupport::TempDir;

namespace
{

std::string ReadText(const std::string& text, bool directives = true)
{
    Held collection;
    Read(text, collection.get(), directives);
    return Describe(collection.get());
}

// The key of the failure reading text gives, or "" when it reads.
std::string FailureOf(const std::string& text, bool directives = true, int maxDepth = cJsonReader::kDefaultMaxDepth)
{
    Held collection;
    cMemoryStream stream(text.data(), unsigned(text.size()));
    cJsonReader reader(stream);
    reader.SetDirectives(directives);
    reader.SetMaxDepth(maxDepth);
    try
    {
        reader.ReadAllToCollection(collection.get());
    }
    catch (const cTokenException& e)
    {
        return Utf8(e.Text());
    }
    return "";
}

std::string Nested(const std::string& open, const std::string& inner, const std::string& close, int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < levels; ++i)
        text += close;
    return text;
}

}  // namespace

TEST(cJsonReader, ReadsValuesIntoCollections)
{
    for (const ReadCase& c : ReadCases())
    {
        try
        {
            EXPECT_EQ(ReadText(c.text), c.expected) << c.text;
        }
        catch (const cException& e)
        {
            ADD_FAILURE() << c.text << ": " << Utf8(e.Message());
        }
    }
}

TEST(cJsonReader, FailuresNameTheirKey)
{
    for (const FailureCase& c : FailureCases())
        EXPECT_EQ(FailureOf(c.text), c.key) << c.text;

    cMemoryStream stream(u8"{\n  \"a\": 1,\n  \"b\" 2\n}", 22);
    cJsonReader reader(stream);
    Held collection;
    try
    {
        reader.ReadAllToCollection(collection.get());
        ADD_FAILURE() << "read";
    }
    catch (const cTokenException& e)
    {
        EXPECT_EQ(e.Line(), 3);
        EXPECT_EQ(e.Column(), 7);
    }
}

TEST(cJsonReader, NestingDeeperThanTheLimitFails)
{
    const int limit = cJsonReader::kDefaultMaxDepth;
    // An array at the top counts as the second level: it is written back inside an object.
    EXPECT_EQ(FailureOf(Nested("[", "1", "]", limit - 1)), "");
    EXPECT_EQ(FailureOf(Nested("[", "1", "]", limit)), "cJsonReader_NestingTooDeep");
    EXPECT_EQ(FailureOf(Nested("{\"a\":", "{}", "}", limit - 1)), "");
    EXPECT_EQ(FailureOf(Nested("{\"a\":", "{}", "}", limit)), "cJsonReader_NestingTooDeep");
    EXPECT_EQ(FailureOf(Nested("{\"a\":[", "1", "]}", limit / 2)), "");
    EXPECT_EQ(FailureOf(Nested("{\"a\":[", "[]", "]}", limit / 2)), "cJsonReader_NestingTooDeep");
    EXPECT_EQ(FailureOf(Nested("[{\"a\":", "1", "}]", limit / 2)), "cJsonReader_NestingTooDeep");
    EXPECT_EQ(FailureOf(Nested("[{\"a\":", "[]", "}]", limit / 2 - 1)), "");
    // Far deeper input fails at the limit, long before the stack would.
    EXPECT_EQ(FailureOf(std::string(200000, '[')), "cJsonReader_NestingTooDeep");

    EXPECT_EQ(FailureOf("[1]", true, 2), "");
    EXPECT_EQ(FailureOf("[[1]]", true, 2), "cJsonReader_NestingTooDeep");
    EXPECT_EQ(FailureOf("[1]", true, 1), "cJsonReader_NestingTooDeep");
    EXPECT_EQ(FailureOf(R"({"a": {"b": 1}})", true, 2), "");
    EXPECT_EQ(FailureOf(R"({"a": {"b": {}}})", true, 2), "cJsonReader_NestingTooDeep");
    EXPECT_EQ(FailureOf("5", true, 0), "");
    EXPECT_EQ(FailureOf("{}", true, 0), "cJsonReader_NestingTooDeep");

    // What the reader takes at the limit itself, the writer writes back.
    for (const std::string& text : {Nested("[", "1", "]", limit - 1), Nested("{\"a\":", "{}", "}", limit - 1),
                                    Nested("{\"a\":[", "1", "]}", limit / 2)})
    {
        Held deep;
        Read(text, deep.get());
        Held again;
        std::string written;
        ASSERT_NO_THROW(written = Write(deep.get(), false, true)) << text.substr(0, 8);
        Read(written, again.get());
        EXPECT_EQ(Difference(deep.get(), again.get(), false, ""), "");
    }
}

TEST(cJsonReader, DirectivesAreOnUnlessSwitchedOff)
{
    TempDir dir;
    SaveFile(dir.File("part.json"), R"({"x": [1, 2]})");
    const std::string define = "#define V 5\n{\"a\": V}";
    const std::string include = "{\"a\": #include \"" + dir.File("part.json") + "\"\n}";

    EXPECT_EQ(ReadText(define), "{a:i5}");
    EXPECT_EQ(ReadText(include), "{a:{x:[i1,i2]}}");
    {
        cMemoryStream stream(define.data(), unsigned(define.size()));
        cJsonReader reader(stream);
        EXPECT_TRUE(reader.Directives());
        reader.SetDirectives(false);
        EXPECT_FALSE(reader.Directives());
    }
    // Off, "#" is a symbol where a value belongs, and nothing is opened.
    EXPECT_EQ(FailureOf(define, false), "cJsonReader_InvalidValue");
    EXPECT_EQ(FailureOf(include, false), "cJsonReader_InvalidValue");
    EXPECT_EQ(FailureOf("{\"a\": 1, #include \"" + dir.File("part.json") + "\"\n}", false),
              "cJsonReader_IdentifierExpected");
    EXPECT_EQ(FailureOf("{\"a\": #include \"" + dir.File("missing.json") + "\"\n}"), "cTokenReader_CannotFindIncludeFile");
}

// Python writes one document in every encoding the reader detects, with and without a mark,
// compact and indented; each reads to the same collection.
TEST(cJsonReader, ReadsEveryEncodingPythonWrites)
{
    TempDir dir;
    const std::string script = R"(
document = {"name": "Zo\u00eb \u20ac", "emoji": "\U0001F600", "list": [1, -2.5, True, None, "x\ny", 1e300],
            "nested": {"k": "v", "deeper": {"n": 12345678901}}, "empty": {}, "none": []}
forms = {'compact': dict(separators=(',', ':')), 'indented': dict(indent=2)}
encodings = {'utf8': ('utf-8', b''), 'utf8bom': ('utf-8', b'\xef\xbb\xbf'),
             'le': ('utf-16-le', b''), 'lebom': ('utf-16-le', b'\xff\xfe'),
             'be': ('utf-16-be', b''), 'bebom': ('utf-16-be', b'\xfe\xff')}
for form, options in forms.items():
    for name, (codec, mark) in encodings.items():
        for ascii in (True, False):
            text = json.dumps(document, ensure_ascii=ascii, **options)
            path = '%s/%s-%s-%d.json' % (sys.argv[1], form, name, ascii)
            open(path, 'wb').write(mark + text.encode(codec))
            print(path)
)";
    std::istringstream paths(Python(script, dir.Path()));
    const std::string expected = "{name:\"Zo\u00eb \u20ac\",emoji:\"\U0001F600\",list:[i1,d-2.5,true,null,\"x\ny\",d" +
                                 Number(1e300) + "],nested:{k:\"v\",deeper:{n:d12345678901}},empty:{},none:[]}";
    int files = 0;
    for (std::string path; std::getline(paths, path); ++files)
    {
        Held collection;
        ReadFile(path, collection.get());
        EXPECT_EQ(Describe(collection.get()), expected) << path;
    }
    EXPECT_EQ(files, 24);
}

// Python's shortest texts of random doubles read to the same bits.
TEST(cJsonReader, NumbersFromPythonReadExactly)
{
    const uint32_t seed = TestSupport::TestSeed();
    TempDir dir;
    const std::string script = R"(
import random, math
rng = random.Random(int(sys.argv[2]))
values = []
while len(values) < 2000:
    kind = rng.randrange(4)
    if kind == 0:
        v = struct.unpack('<d', rng.getrandbits(64).to_bytes(8, 'little'))[0]
    elif kind == 1:
        v = rng.uniform(-1e6, 1e6)
    elif kind == 2:
        v = math.ldexp(rng.random(), rng.randrange(-1074, 1000))
    else:
        v = float(rng.randrange(-2**53, 2**53))
    if math.isfinite(v):
        values.append(v)
open(sys.argv[1] + '/numbers.json', 'w').write(json.dumps(values))
for v in values:
    print(struct.pack('>d', v).hex())
)";
    TestSupport::ChildProcess child("/usr/bin/python3",
                                    {"-c", "import sys, json, struct\n" + script, dir.Path(), std::to_string(seed)});
    ASSERT_TRUE(child.Started());
    const TestSupport::ChildResult result = child.Wait(std::chrono::seconds(120));
    ASSERT_TRUE(result.exited && result.exitCode == 0) << child.StdErr();
    std::istringstream bits(child.StdOut());

    Held collection;
    ReadFile(dir.File("numbers.json"), collection.get());
    const cVariant* array = nullptr;
    ASSERT_TRUE(collection->Find(u"", array, -1));
    ASSERT_EQ(array->Type(), vtArray);
    int index = 0;
    for (std::string line; std::getline(bits, line); ++index)
    {
        const cVariant& value = array->AsArray()[index];
        ASSERT_EQ(value.Type(), vtDouble) << index;
        const double d = value.AsDouble();
        uint64_t got;
        std::memcpy(&got, &d, 8);
        char hex[20];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(got));
        EXPECT_EQ(hex, line) << "element " << index << ", seed " << seed;
    }
    EXPECT_EQ(index, array->AsArray().Count());
}

// Random collections written by the writer in every form read back to the same values.
TEST(cJsonReader, RandomCollectionsRoundTrip)
{
    const uint32_t seed = TestSupport::TestSeed();
    RandomCollections quotedKeys(seed), bareKeys(seed + 1, true);
    for (int i = 0; i < 300; ++i)
    {
        const bool bare = i % 3 == 2;
        const bool compact = i % 2;
        Held written, read;
        (bare ? bareKeys : quotedKeys).Fill(written.get(), 0);
        const std::string text = Write(written.get(), compact, !bare);
        try
        {
            Read(text, read.get(), i % 4 < 2);
        }
        catch (const cException& e)
        {
            ADD_FAILURE() << "#" << i << ": " << Utf8(e.Message()) << ", seed " << seed;
            continue;
        }
        EXPECT_EQ(Difference(written.get(), read.get(), false, "#" + std::to_string(i)), "") << "seed " << seed;
    }
}

// Long documents cross the token reader's window many times, and compact text that is mostly
// beyond ASCII is still told for UTF-16 by its escapes.
TEST(cJsonReader, LargeDocumentsRoundTrip)
{
    Held written;
    const std::u16string wide(300, u'\u4e2d');
    for (int i = 0; i < 3000; ++i)
    {
        const cString key = cUtils::FmtStr(u"member %d", i);
        if (i % 3 == 0)
            written->Insert(key, cVariant(cString(wide), false), false);
        else if (i % 3 == 1)
            written->Insert(key, cVariant(i * 0.1), false);
        else
            written->InsertSubcollection(key, false)->Insert(u"\u00e9", cVariant(cString(wide.substr(0, i % 50)), false), false);
    }
    for (bool compact : {false, true})
    {
        Held read;
        Read(Write(written.get(), compact, true), read.get());
        EXPECT_EQ(Difference(written.get(), read.get(), false, compact ? "compact" : "indented"), "");
    }
    // Text beyond ASCII that holds the characters whose bytes are a big-endian line end: the
    // indented form is still told for UTF-16LE by its own line ends.
    for (const char16_t lineEnd : {u'\u0a00', u'\u0d00'})
    {
        Held lineEnds, read;
        lineEnds->Insert(u"v", cVariant(cString(wide.substr(0, 40) + lineEnd + wide.substr(0, 40)), false), false);
        Read(Write(lineEnds.get(), false, true), read.get());
        EXPECT_EQ(Difference(lineEnds.get(), read.get(), false, ""), "");
    }
    // A short compact document of nothing but such text.
    Held shortDocument, read;
    shortDocument->Insert(u"v", cVariant(cString(wide.substr(0, 40)), false), false);
    Read(Write(shortDocument.get(), true, true), read.get());
    EXPECT_EQ(Difference(shortDocument.get(), read.get(), false, ""), "");
}

// Reading stays linear in the count of elements and members: eight times the elements take
// about eight times as long, where work that grows with the square would take sixty-four.
TEST(cJsonReader, LongArraysAndObjectsReadInLinearTime)
{
    constexpr int kCount = 12500, kFactor = 8;
    const auto texts = [](int pCount) {
        std::string array = "[", object = "{";
        for (int i = 0; i < pCount; ++i)
        {
            const std::string number = std::to_string(i * 3 - 7);
            array += (i ? "," : "") + number;
            object += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + number;
        }
        return std::make_pair(array + "]", object + "}");
    };
    const auto small = texts(kCount), large = texts(kCount * kFactor);
    for (const bool isArray : {true, false})
    {
        const std::string& smallText = isArray ? small.first : small.second;
        const std::string& largeText = isArray ? large.first : large.second;
        const double ratio = TestSupport::GrowthRatio([&] { Held read; Read(smallText, read.get()); },
                                                      [&] { Held read; Read(largeText, read.get()); });
        EXPECT_LT(ratio, kFactor * kFactor / 2.0) << largeText.substr(0, 12);

        const int count = kCount * kFactor;
        Held read;
        Read(largeText, read.get());
        const cVariant* value = nullptr;
        if (isArray)
        {
            ASSERT_TRUE(read->Find(u"", value, -1));
            ASSERT_EQ(value->AsArray().Count(), count);
            EXPECT_EQ(value->AsArray()[count - 1].AsInteger(), (count - 1) * 3 - 7);
        }
        else
        {
            ASSERT_EQ(read->Count(), count);
            ASSERT_TRUE(read->Find(Wide("k" + std::to_string(count - 1)), value, -1));
            EXPECT_EQ(value->AsInteger(), (count - 1) * 3 - 7);
        }
    }
}

// 64-character names that differ only where the strings' sampled hash never looks: the
// collection still finds each member in a few probes, so the object reads in linear time (one
// shared chain took a minute, and grows with the square of the members).
TEST(cJsonReader, NamesAlikeInTheSampledHashReadInLinearTime)
{
    constexpr int kCount = 10000, kFactor = 8;
    const auto name = [](int i) {
        static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        std::string text(64, 'x');
        for (int pos : {1, 2, 4, 5})  // never sampled at this length
        {
            text[size_t(pos)] = kDigits[i % 36];
            i /= 36;
        }
        return text;
    };
    const auto objectOf = [&](int pCount) {
        std::string object = "{";
        for (int i = 0; i < pCount; ++i)
            object += (i ? ",\"" : "\"") + name(i) + "\":" + std::to_string(i);
        return object + "}";
    };
    const std::string small = objectOf(kCount), large = objectOf(kCount * kFactor);
    const double ratio = TestSupport::GrowthRatio([&] { Held read; Read(small, read.get()); },
                                                  [&] { Held read; Read(large, read.get()); });
    EXPECT_LT(ratio, kFactor * kFactor / 2.0);

    const int count = kCount * kFactor;
    Held read;
    Read(large, read.get());
    ASSERT_EQ(read->Count(), count);
    for (int i : {0, 1, count / 2, count - 1})
    {
        const cVariant* value = nullptr;
        ASSERT_TRUE(read->Find(Wide(name(i)), value, -1)) << i;
        EXPECT_EQ(value->AsInteger(), i);
    }
}

// The reader runs directives by default, so definitions that double per line meet the token
// reader's substitution budget here too; below it they read.
TEST(cJsonReader, DoublingDefinitionsStopAtTheSubstitutionBudget)
{
    const auto doubling = [](int pLines) {
        std::string text = "#define D0 1\n";
        for (int k = 1; k <= pLines; ++k)
            text += "#define D" + std::to_string(k) + " D" + std::to_string(k - 1) + ",D" + std::to_string(k - 1) + "\n";
        return text + "[D" + std::to_string(pLines) + "]";
    };
    EXPECT_EQ(FailureOf(doubling(30)), "cTokenReader_SubstitutionTooLarge");
    EXPECT_EQ(ReadText(doubling(2)), ReadText("[1,1,1,1]"));
}
