#include "Base/TextEncoding.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "Hex.h"
#include "ReferenceProcess.h"

using namespace Quenstrel::Common;

namespace
{

eTextEncoding Detect(const std::string& bytes, const sTextEncodingOptions& options = {})
{
    return DetectTextEncoding(options, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += char(v);
    return out;
}

sTextEncodingOptions NullsAllowed()
{
    sTextEncodingOptions options;
    options.mNullSuggestsBinary = false;
    return options;
}

struct sCase
{
    const char* name;
    std::string bytes;
    eTextEncoding expected;
    sTextEncodingOptions options;
};

}  // namespace

TEST(DetectTextEncoding, DefaultsAreTheReadersOptions)
{
    const sTextEncodingOptions options;
    EXPECT_TRUE(options.mNullSuggestsBinary);
    EXPECT_EQ(options.mExpectedNullPercent, 70);
    EXPECT_EQ(options.mUnexpectedNullPercent, 10);
    EXPECT_EQ(int(encNone), 0);
    EXPECT_EQ(int(encUtf16Be), 8);
}

TEST(DetectTextEncoding, DecidesEachRuleInOrder)
{
    const std::vector<sCase> cases = {
        // Marks win over everything behind them.
        {"utf8 mark", Bytes({0xEF, 0xBB, 0xBF}), encUtf8Bom, {}},
        {"utf8 mark before binary", Bytes({0xEF, 0xBB, 0xBF, 0, 0xFF}), encUtf8Bom, {}},
        {"utf16le mark alone", Bytes({0xFF, 0xFE}), encUtf16LeBom, {}},
        {"utf16be mark alone", Bytes({0xFE, 0xFF}), encUtf16BeBom, {}},
        {"utf32le starts like utf16le", Bytes({0xFF, 0xFE, 0, 0}), encUtf16LeBom, {}},
        {"cut utf8 mark is a cut sequence", Bytes({0xEF, 0xBB}), encAscii, {}},
        {"single FF", Bytes({0xFF}), encAnsi, {}},
        // The UTF-8 scan.
        {"empty", "", encAscii, {}},
        {"ascii", "hello", encAscii, {}},
        {"utf8", "h\xC3\xA9llo", encUtf8, {}},
        {"utf8 four bytes", "\xF0\x9F\x98\x80", encUtf8, {}},
        {"latin1 e acute", "h\xE9llo", encAnsi, {}},
        {"lone continuation", "a\x80z", encAnsi, {}},
        {"C0 and C1 leads", "\xC0\x80", encAnsi, {}},
        {"C1 lead", "\xC1\xBF", encAnsi, {}},
        {"F5 lead", "\xF5\x80\x80\x80", encAnsi, {}},
        {"two-byte lead then ascii", "\xC3" "a", encAnsi, {}},
        {"three-byte lead short of its second follower", "\xE2\x82z", encAnsi, {}},
        // The scan checks patterns only.
        {"overlong three bytes", "\xE0\x80\x80", encUtf8, {}},
        {"encoded surrogate", "\xED\xA0\x80", encUtf8, {}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", encUtf8, {}},
        // A sequence cut off by the end of the block is not a multi-byte sequence.
        {"ascii then a cut two-byte lead", "abc\xC3", encAscii, {}},
        {"ascii then a cut four-byte sequence", "abc\xF0\x9F\x98", encAscii, {}},
        {"complete sequence then a cut one", "\xC3\xA9\xE2\x82", encUtf8, {}},
        {"only a cut lead", "\xE2", encAscii, {}},
        // Zero bytes in otherwise 7-bit text.
        {"ascii with zeros, zeros allowed", Bytes({'a', 0, 'b', 'c', 0, 'd'}), encAscii, NullsAllowed()},
        {"utf8 with a zero, zeros allowed", std::string("\xC3\xA9\0x", 4), encUtf8, NullsAllowed()},
        {"zero in place of a continuation", std::string("\xC3\0abc", 5), encAnsi, NullsAllowed()},
        // Line ends beside zero bytes.
        {"le line ends", Bytes({'a', 0, '\r', 0, '\n', 0}), encUtf16Le, {}},
        {"be line ends", Bytes({0, 'a', 0, '\r', 0, '\n'}), encUtf16Be, {}},
        // Line ends win over shares that point the other way.
        {"le line end against be shares", Bytes({0, 'a', 0, 'b', 0, 'c', 0, 'd', '\n', 0}), encUtf16Le, {}},
        // Pairs start at even offsets: the LF-zero pair below straddles two pairs.
        {"line end across pairs", Bytes({'x', '\n', 0, 'y', 'z', 'w'}), encNone, {}},
        // Both kinds: the shares decide (here: neither parity is empty enough).
        {"both kinds", Bytes({'\n', 0, 0, '\n', 'a', 'b'}), encNone, {}},
        {"both kinds, be shares",
         Bytes({'\n', 0, 0, '\n', 0, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 'f', 0, 'g', 0, 'h', 0, 'i', 0, 'j'}),
         encUtf16Be, {}},
        // Shares.
        {"be shares", Bytes({0, 'a', 0, 'b'}), encUtf16Be, {}},
        {"le shares", Bytes({'a', 0, 'b', 0}), encUtf16Le, {}},
        // Without the zero-byte rule, UTF-16 of ASCII text passes the UTF-8 scan.
        {"le shares, zeros allowed", Bytes({'a', 0, 'b', 0}), encAscii, NullsAllowed()},
        // Not UTF-16, with zero bytes.
        {"binary", Bytes({0x89, 'P', 'N', 'G', 0, 0, 0, 0x1A}), encNone, {}},
        {"binary with a be line end", Bytes({0x89, 'P', 'N', 'G', 0, 0, 0, 0x0D}), encUtf16Be, {}},
        {"zero among 8-bit text, zeros allowed", Bytes({0xE9, 0, 'a', 'b'}), encAnsi, NullsAllowed()},
        // A single zero byte is not UTF-16 (the shares of one byte would be e = 2, o = 0).
        {"single zero", Bytes({0}), encNone, {}},
        {"single zero, zeros allowed", Bytes({0}), encAscii, NullsAllowed()},
        // An odd last byte takes part in the shares but forms no pair.
        {"odd size le", Bytes({'a', 0, 'b', 0, 'c'}), encUtf16Le, {}},
        {"odd size, last byte would be a be line end", Bytes({'a', 'b', 'c', 'd', 0}), encNone, {}},
    };
    for (const sCase& c : cases)
        EXPECT_EQ(Detect(c.bytes, c.options), c.expected) << c.name << ": " << TestSupport::Hex(c.bytes);
}

// The shares must strictly pass their bounds: with 20 bytes a parity share is 2N/20 = N/10.
TEST(DetectTextEncoding, SharesCompareStrictlyAtTheirBounds)
{
    // N zero bytes at odd offsets out of 10 pairs, and M at even ones; no CR or LF anywhere.
    auto block = [](int oddZeros, int evenZeros) {
        std::string b(20, 'a');
        for (int i = 0; i < oddZeros; ++i)
            b[size_t(2 * i + 1)] = 0;
        for (int i = 0; i < evenZeros; ++i)
            b[size_t(18 - 2 * i)] = 0;
        return b;
    };
    EXPECT_EQ(Detect(block(8, 0)), encUtf16Le);
    EXPECT_EQ(Detect(block(7, 0)), encNone);  // o = 0.7 does not exceed 70 %
    EXPECT_EQ(Detect(block(8, 1)), encNone);  // e = 0.1 is not below 10 %
    EXPECT_EQ(Detect(block(9, 0)), encUtf16Le);

    sTextEncodingOptions loose;
    loose.mExpectedNullPercent = 60;
    loose.mUnexpectedNullPercent = 11;
    EXPECT_EQ(Detect(block(7, 1), loose), encUtf16Le);
    loose.mExpectedNullPercent = 70;
    EXPECT_EQ(Detect(block(7, 1), loose), encNone);

    // Mirrored for big-endian: zero bytes at even offsets.
    std::string be = block(8, 0);
    be = be.substr(1) + "a";
    EXPECT_EQ(Detect(be), encUtf16Be);

    // Bounds that no share can meet, and bounds that every share meets.
    sTextEncodingOptions never;
    never.mUnexpectedNullPercent = 0;
    EXPECT_EQ(Detect(block(10, 0), never), encNone);
    sTextEncodingOptions always;
    always.mExpectedNullPercent = -1;
    always.mUnexpectedNullPercent = 1000;
    EXPECT_EQ(Detect(Bytes({0, 'a'}), always), encUtf16Le);  // the LE test comes first
}

// Random 8-bit data with zero bytes, without CR or LF beside them, is binary with the readers'
// options and 8-bit text without the zero-byte rule.
TEST(DetectTextEncoding, RandomBytesWithZerosAreBinary)
{
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 random(seed);
    for (int round = 0; round < 200; ++round)
    {
        std::string bytes(size_t(2 + random() % 2000), '\0');
        for (char& b : bytes)
        {
            int v;
            do
                v = int(random() % 256);
            while (v == '\r' || v == '\n');
            b = char(v);
        }
        bytes[random() % bytes.size()] = char(0xFF);  // never UTF-8, whatever the zeros
        bytes[random() % bytes.size()] = 0;
        EXPECT_EQ(Detect(bytes), encNone) << "seed " << seed << " round " << round;
        EXPECT_EQ(Detect(bytes, NullsAllowed()), encAnsi) << "seed " << seed << " round " << round;
    }
}

// Texts encoded by python3's codecs and by iconv, not by this library, come back as the
// encoding they were written in.
TEST(DetectTextEncoding, RecognisesTextEncodedByPythonAndIconv)
{
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 random(seed);
    // Words of ASCII and non-ASCII letters (Latin-1, Greek, CJK, emoji), lines ended by CR LF.
    const std::vector<std::u32string> pieces = {U"word", U"caf\u00E9 ", U"\u00FCber", U"\u03B1\u03B2\u03B3",
                                                U"\u6F22\u5B57", U"\U0001F600", U" ", U"\r\n", U"x\ty"};
    std::vector<std::string> texts;  // UTF-8, as hex
    for (int i = 0; i < 40; ++i)
    {
        std::u32string text;
        const int count = 1 + int(random() % 30);
        for (int j = 0; j < count; ++j)
            text += pieces[random() % pieces.size()];
        text += U"\r\n";
        std::string utf8;
        for (char32_t c : text)
        {
            if (c < 0x80)
                utf8 += char(c);
            else if (c < 0x800)
                utf8 += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
            else if (c < 0x10000)
                utf8 += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
            else
                utf8 += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
                         char(0x80 | (c & 0x3F))};
        }
        texts.push_back(TestSupport::Hex(utf8));
    }

    struct sCodec
    {
        const char* codec;
        eTextEncoding forNonAscii;
        eTextEncoding forAscii;
    };
    const std::vector<sCodec> codecs = {
        {"utf-8", encUtf8, encAscii},
        {"utf-8-sig", encUtf8Bom, encUtf8Bom},
        {"utf-16", encUtf16LeBom, encUtf16LeBom},  // python writes the mark, then little-endian
        {"utf-16-le", encUtf16Le, encUtf16Le},
        {"utf-16-be", encUtf16Be, encUtf16Be},
    };
    std::vector<std::string> requests;
    for (const sCodec& codec : codecs)
        for (const std::string& text : texts)
            requests.push_back(std::string(codec.codec) + " " + text);
    const std::vector<std::string> answers = StringTest::Python(
        "import sys\n"
        "for line in sys.stdin:\n"
        "    codec, data = line.split()\n"
        "    print(bytes.fromhex(data).decode('utf-8').encode(codec).hex())\n",
        requests);
    for (size_t i = 0; i < requests.size(); ++i)
    {
        const sCodec& codec = codecs[i / texts.size()];
        std::vector<unsigned char> utf8, encoded;
        ASSERT_TRUE(TestSupport::ParseHex(texts[i % texts.size()], utf8));
        ASSERT_TRUE(TestSupport::ParseHex(answers[i], encoded)) << answers[i];
        bool ascii = true;
        for (unsigned char b : utf8)
            ascii = ascii && b < 0x80;
        EXPECT_EQ(DetectTextEncoding({}, encoded.data(), encoded.size()), ascii ? codec.forAscii : codec.forNonAscii)
            << codec.codec << " of " << texts[i % texts.size()] << " (seed " << seed << ")";
    }

    // iconv, with the mark written as a character of the text where the encoding has none.
    const std::string sample = "caf\xC3\xA9 \xE6\xBC\xA2\r\nline \xF0\x9F\x98\x80\r\n";
    const std::string mark = "\xEF\xBB\xBF";
    EXPECT_EQ(Detect(StringTest::Iconv("UTF-16LE", sample)), encUtf16Le);
    EXPECT_EQ(Detect(StringTest::Iconv("UTF-16BE", sample)), encUtf16Be);
    EXPECT_EQ(Detect(StringTest::Iconv("UTF-16LE", mark + sample)), encUtf16LeBom);
    EXPECT_EQ(Detect(StringTest::Iconv("UTF-16BE", mark + sample)), encUtf16BeBom);
    EXPECT_EQ(Detect(StringTest::Iconv("UTF-8", mark + sample)), encUtf8Bom);
    EXPECT_EQ(Detect(StringTest::Iconv("ISO-8859-1", "caf\xC3\xA9 cr\xC3\xA8me\r\n")), encAnsi);
    EXPECT_EQ(Detect(StringTest::Iconv("WINDOWS-1252", "\xE2\x82\xAC 5\r\n")), encAnsi);
}

// Every block that python3 decodes as strict UTF-8 passes the scan: random bytes biased
// towards lead and continuation bytes, kept when python accepts them.
TEST(DetectTextEncoding, AcceptsEveryStrictUtf8Block)
{
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 random(seed);
    // Mostly sequences of a lead and the right number of followers, at the edges of their
    // ranges; now and then a stray byte.
    const std::vector<int> leads = {0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4};
    const std::vector<int> followers = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF};
    const std::vector<int> strays = {0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xF5, 0xFF};
    std::vector<std::string> requests;
    for (int i = 0; i < 3000; ++i)
    {
        std::string b;
        const int sequences = 1 + int(random() % 4);
        for (int s = 0; s < sequences; ++s)
        {
            const int kind = int(random() % 8);
            if (kind == 0)
                b += char(strays[random() % strays.size()]);
            else if (kind == 1)
                b += 'a';
            else
            {
                const int lead = leads[random() % leads.size()];
                b += char(lead);
                for (int f = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3; f > 0; --f)
                    b += char(followers[random() % followers.size()]);
            }
        }
        requests.push_back(TestSupport::Hex(b));
    }
    const std::vector<std::string> answers = StringTest::Python(
        "import sys\n"
        "for line in sys.stdin:\n"
        "    data = bytes.fromhex(line.strip())\n"
        "    try:\n"
        "        data.decode('utf-8')\n"
        "        print('ok' if max(data) >= 0x80 else 'ascii')\n"
        "    except UnicodeDecodeError:\n"
        "        print('bad')\n",
        requests);
    int valid = 0;
    for (size_t i = 0; i < requests.size(); ++i)
    {
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(TestSupport::ParseHex(requests[i], bytes));
        const eTextEncoding found = DetectTextEncoding({}, bytes.data(), bytes.size());
        if (answers[i] == "ok")
        {
            ++valid;
            EXPECT_EQ(found, encUtf8) << requests[i] << " (seed " << seed << ")";
        }
        else if (answers[i] == "ascii")
            EXPECT_EQ(found, encAscii) << requests[i];
        else
            EXPECT_EQ(answers[i], "bad");
    }
    EXPECT_GT(valid, 300) << "too few valid blocks drawn to say anything";
}
