#include "Platform/CodePage.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "Hex.h"
#include "Platform/LastError.h"
#include "Platform/Utf8.h"

using namespace Quenstrel::Platform;

namespace
{

std::u16string Decode(uint32_t page, const std::string& bytes)
{
    int n = ToWide(page, bytes.data(), int(bytes.size()), nullptr, 0);
    std::u16string out(size_t(n), u'\0');
    if (n > 0)
    {
        EXPECT_EQ(ToWide(page, bytes.data(), int(bytes.size()), out.data(), n), n);
    }
    return out;
}

std::string Encode(uint32_t page, const std::u16string& text)
{
    int n = FromWide(page, text.data(), int(text.size()), nullptr, 0);
    std::string out(size_t(n), '\0');
    if (n > 0)
    {
        EXPECT_EQ(FromWide(page, text.data(), int(text.size()), out.data(), n), n);
    }
    return out;
}

using TestSupport::Hex;

std::string HexOf(const std::u16string& text)
{
    std::string bytes;
    for (char16_t c : text)
    {
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    return Hex(bytes);
}

std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Python's codecs as the independent reference. Each request is a line "E codec hex" (UTF-16LE
// text to encode) or "D codec hex" (bytes to decode); each answer a line of hex or "ERR".
class PythonCodecs
{
public:
    void Add(const std::string& request) { mRequests.push_back(request); }

    std::vector<std::string> Run()
    {
        static const char* script =
            "import sys\n"
            "for line in sys.stdin:\n"
            "    op, codec, data = (line.split() + [''])[:3]\n"
            "    raw = bytes.fromhex(data)\n"
            "    try:\n"
            "        if op == 'E':\n"
            "            out = raw.decode('utf-16-le').encode(codec)\n"
            "        else:\n"
            "            out = raw.decode(codec).encode('utf-16-le')\n"
            "        print(out.hex())\n"
            "    except Exception:\n"
            "        print('ERR')\n";
        TestSupport::ChildProcess python("/usr/bin/python3", {"-c", script});
        EXPECT_TRUE(python.Started());
        std::string input;
        for (const std::string& r : mRequests)
            input += r + "\n";
        python.WriteStdin(input);
        python.CloseStdin();
        TestSupport::ChildResult result = python.Wait(std::chrono::seconds(120));
        EXPECT_TRUE(result.exited && result.exitCode == 0) << python.StdErr();
        std::vector<std::string> answers;
        std::istringstream lines(python.StdOut());
        for (std::string line; std::getline(lines, line);)
            answers.push_back(line);
        EXPECT_EQ(answers.size(), mRequests.size());
        answers.resize(mRequests.size(), "ERR");
        return answers;
    }

private:
    std::vector<std::string> mRequests;
};

std::u16string RandomText(std::mt19937& random, int length)
{
    std::u16string text;
    for (int i = 0; i < length; ++i)
    {
        uint32_t kind = random() % 4;
        uint32_t c = kind == 0 ? random() % 0x80 : kind == 1 ? 0x80 + random() % 0x780 : kind == 2 ? 0x800 + random() % 0xF800 : 0x10000 + random() % 0x100000;
        if (c >= 0xD800 && c <= 0xDFFF)
            c = 0x20AC;  // valid input only: no lone surrogates
        if (c >= 0x10000)
        {
            c -= 0x10000;
            text += char16_t(0xD800 + (c >> 10));
            text += char16_t(0xDC00 + (c & 0x3FF));
        }
        else
            text += char16_t(c);
    }
    return text;
}

}  // namespace

TEST(CodePage, UnicodePagesAgreeWithPython)
{
    std::mt19937 random(TestSupport::TestSeed());
    struct Page
    {
        uint32_t number;
        const char* codec;
    };
    const Page pages[] = {{kCodePageUtf8, "utf-8"}, {kCodePageUtf16LE, "utf-16-le"}, {kCodePageUtf16BE, "utf-16-be"}};
    std::vector<std::u16string> texts;
    PythonCodecs python;
    for (int i = 0; i < 300; ++i)
    {
        texts.push_back(RandomText(random, 1 + int(random() % 40)));
        for (const Page& p : pages)
            python.Add(std::string("E ") + p.codec + " " + HexOf(texts.back()));
    }
    std::vector<std::string> answers = python.Run();
    size_t k = 0;
    for (const std::u16string& text : texts)
        for (const Page& p : pages)
        {
            const std::string& expected = answers[k++];
            ASSERT_NE(expected, "ERR");
            EXPECT_EQ(Hex(Encode(p.number, text)), expected) << p.codec;
            EXPECT_EQ(Decode(p.number, Unhex(expected)), text) << p.codec;
        }
}

// Every byte of the single-byte pages, built in and through iconv, decoded by both sides and
// encoded back. Bytes that Python's codec leaves undefined are left out here.
TEST(CodePage, SingleBytePagesAgreeWithPython)
{
    struct Page
    {
        uint32_t number;
        const char* codec;
    };
    const Page pages[] = {{kCodePageWindows1252, "cp1252"}, {kCodePageLatin1, "latin-1"}, {kCodePageAscii, "ascii"},
                          {1250, "cp1250"}, {1251, "cp1251"}, {28595, "iso8859-5"}, {20866, "koi8-r"}, {437, "cp437"}};
    PythonCodecs python;
    for (const Page& p : pages)
        for (int b = 0; b < 256; ++b)
            python.Add(std::string("D ") + p.codec + " " + Hex(std::string(1, char(b))));
    std::vector<std::string> answers = python.Run();
    size_t k = 0;
    for (const Page& p : pages)
    {
        int compared = 0;
        for (int b = 0; b < 256; ++b)
        {
            const std::string& expected = answers[k++];
            if (expected == "ERR")
                continue;
            std::string byte(1, char(b));
            std::u16string decoded = Decode(p.number, byte);
            EXPECT_EQ(HexOf(decoded), expected) << p.codec << " byte " << b;
            EXPECT_EQ(Encode(p.number, decoded), byte) << p.codec << " byte " << b;
            ++compared;
        }
        EXPECT_GE(compared, 128) << p.codec;
    }
}

TEST(CodePage, MultiBytePagesThroughIconvAgreeWithPython)
{
    struct Page
    {
        uint32_t number;
        const char* codec;
        std::u16string sample;
    };
    const Page pages[] = {
        {932, "cp932", u"abc \u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8 \uFF21"},
        {936, "gbk", u"abc \u4E2D\u6587\u6C49\u5B57 \u3001"},
        {949, "cp949", u"abc \uD55C\uAD6D\uC5B4 \uAC00"},
        {54936, "gb18030", u"Stra\u00DFe \u65E5\u672C \u4E2D\u6587 \uD55C\uAD6D \U0001F600"},
    };
    PythonCodecs python;
    for (const Page& p : pages)
        python.Add(std::string("E ") + p.codec + " " + HexOf(p.sample));
    std::vector<std::string> answers = python.Run();
    for (size_t i = 0; i < std::size(pages); ++i)
    {
        ASSERT_NE(answers[i], "ERR") << pages[i].codec;
        EXPECT_EQ(Hex(Encode(pages[i].number, pages[i].sample)), answers[i]) << pages[i].codec;
        EXPECT_EQ(Decode(pages[i].number, Unhex(answers[i])), pages[i].sample) << pages[i].codec;
    }
}

// The five bytes Windows leaves undefined in 1252 stand for the C1 controls of the same number
// and come back unchanged; Python's codec refuses them.
TEST(CodePage, Windows1252KeepsItsUndefinedBytes)
{
    const std::string bytes = "\x81\x8D\x8F\x90\x9D";
    const std::u16string expected = u"\u0081\u008D\u008F\u0090\u009D";
    EXPECT_EQ(Decode(kCodePageWindows1252, bytes), expected);
    EXPECT_EQ(Encode(kCodePageWindows1252, expected), bytes);
    PythonCodecs python;
    for (char b : bytes)
        python.Add("D cp1252 " + Hex(std::string(1, b)));
    for (const std::string& answer : python.Run())
        EXPECT_EQ(answer, "ERR");
    // Characters the page lacks become "?", one per code point; there is no best fit.
    EXPECT_EQ(Encode(kCodePageWindows1252, u"\u20AC\u0100\u03A9\U0001F600\u0080"), "\x80????");
}

TEST(CodePage, InvalidInputBecomesReplacementCharacters)
{
    struct Case
    {
        std::string bytes;
        std::u16string text;
    };
    // Each broken sequence is replaced by one U+FFFD per maximal prefix, as Python does.
    const Case cases[] = {
        {"\xE2\x82" "A", u"\uFFFDA"},
        {"\xF0\x9F\x98", u"\uFFFD"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"a\xFFz", u"a\uFFFDz"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decode(kCodePageUtf8, c.bytes), c.text) << Hex(c.bytes);
    EXPECT_EQ(Encode(kCodePageUtf8, std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(Encode(kCodePageUtf8, std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
    EXPECT_EQ(Encode(kCodePageAscii, u"a\u00E9"), "a?");
    EXPECT_EQ(Decode(kCodePageAscii, "a\xE9"), u"a\uFFFD");
    EXPECT_EQ(Decode(kCodePageUtf16LE, std::string("a\0b", 3)), u"a\uFFFD");  // an odd byte at the end
}

TEST(CodePage, CountsAndFailuresFollowTheWindowsRules)
{
    // Length -1: the terminator is converted and counted.
    EXPECT_EQ(ToWide(kCodePageUtf8, "ab\xC3\xA9", -1, nullptr, 0), 4);
    char16_t wide[8] = {u'x', u'x', u'x', u'x', u'x'};
    EXPECT_EQ(ToWide(kCodePageUtf8, "ab\xC3\xA9", -1, wide, 8), 4);
    EXPECT_EQ(std::u16string(wide), u"ab\u00E9");
    EXPECT_EQ(FromWide(kCodePageUtf8, u"\u00E9", -1, nullptr, 0), 3);
    EXPECT_EQ(FromWide(kCodePageUtf16BE, u"ab", -1, nullptr, 0), 6);
    EXPECT_EQ(ToWide(kCodePageUtf16LE, "a\0b\0\0\0", -1, nullptr, 0), 3);
    // An explicit length converts exactly that much, terminator or not.
    EXPECT_EQ(ToWide(kCodePageUtf8, "a\0b", 3, wide, 8), 3);
    EXPECT_EQ(wide[1], u'\0');

    SetLastError(0);
    EXPECT_EQ(ToWide(kCodePageUtf8, "abc", 3, wide, 2), 0);
    EXPECT_EQ(LastError(), 122u);
    EXPECT_EQ(FromWide(kCodePageUtf8, u"\u00E9", 1, reinterpret_cast<char*>(wide), 1), 0);
    EXPECT_EQ(LastError(), 122u);
    const int bad[] = {
        ToWide(kCodePageUtf8, "abc", 0, wide, 8),
        ToWide(kCodePageUtf8, nullptr, 3, wide, 8),
        ToWide(kCodePageUtf8, "abc", -2, wide, 8),
        ToWide(kCodePageUtf8, "abc", 3, nullptr, 8),
        ToWide(kCodePageUtf8, "abc", 3, wide, -1),
        FromWide(kCodePageUtf8, u"abc", 0, nullptr, 0),
    };
    for (int result : bad)
        EXPECT_EQ(result, 0);
    SetLastError(0);
    EXPECT_EQ(ToWide(12345, "abc", 3, nullptr, 0), 0);
    EXPECT_EQ(LastError(), 87u);
    EXPECT_FALSE(IsCodePageSupported(12345));
    EXPECT_TRUE(IsCodePageSupported(1251));
}

TEST(CodePage, PageZeroIsUtf8UntilChanged)
{
    EXPECT_EQ(AnsiCodePage(), kCodePageUtf8);
    EXPECT_EQ(Encode(kCodePageAnsi, u"\u00E9"), "\xC3\xA9");
    ASSERT_TRUE(SetAnsiCodePage(kCodePageWindows1252));
    EXPECT_EQ(Encode(kCodePageAnsi, u"\u00E9\u20AC"), "\xE9\x80");
    EXPECT_EQ(Decode(kCodePageAnsi, "\x80"), u"\u20AC");
    EXPECT_FALSE(SetAnsiCodePage(12345));
    EXPECT_FALSE(SetAnsiCodePage(kCodePageAnsi));
    EXPECT_EQ(AnsiCodePage(), kCodePageWindows1252);
    ASSERT_TRUE(SetAnsiCodePage(kCodePageUtf8));
}

TEST(CodePage, Utf8HelpersRoundTrip)
{
    std::mt19937 random(TestSupport::TestSeed());
    for (int i = 0; i < 1000; ++i)
    {
        std::u16string text = RandomText(random, int(random() % 30));
        EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
        EXPECT_EQ(Utf16ToUtf8(text), Encode(kCodePageUtf8, text));
    }
    EXPECT_EQ(Utf8ToUtf16(static_cast<const char*>(nullptr)), u"");
    EXPECT_EQ(Utf16ToUtf8(static_cast<const char16_t*>(nullptr)), "");
    EXPECT_EQ(Utf8ToUtf16(std::string_view("a\xFF", 2)), u"a\uFFFD");
}

namespace
{

// ToWide on UTF-8 gives what the codec gives for the whole text, counting, with exact room, and
// with too little room (which fails, writing nothing past the room given).
void ExpectDecodesAsTheCodec(const std::string& bytes, std::mt19937& random, uint32_t seed)
{
    std::u16string expected;
    DecodeUtf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), Utf8Policy::Replace,
               [&](char16_t unit) { expected += unit; });
    const int n = int(expected.size());
    EXPECT_EQ(ToWide(kCodePageUtf8, bytes.data(), int(bytes.size()), nullptr, 0), n) << Hex(bytes);
    std::u16string out(size_t(n) + 9, u'#');
    EXPECT_EQ(ToWide(kCodePageUtf8, bytes.data(), int(bytes.size()), out.data(), n), n) << Hex(bytes);
    EXPECT_EQ(out.substr(0, size_t(n)), expected) << Hex(bytes) << ", seed " << seed;
    EXPECT_EQ(out.substr(size_t(n)), std::u16string(9, u'#')) << Hex(bytes);
    const int shorter = n > 0 ? int(random() % unsigned(n)) : 0;
    if (shorter > 0)
    {
        std::u16string small(size_t(shorter) + 9, u'#');
        SetLastError(0);
        EXPECT_EQ(ToWide(kCodePageUtf8, bytes.data(), int(bytes.size()), small.data(), shorter), 0) << Hex(bytes);
        EXPECT_EQ(LastError(), 122u);
        EXPECT_EQ(small.substr(size_t(shorter)), std::u16string(9, u'#')) << Hex(bytes) << ", room " << shorter;
    }
}

const std::string kUtf8Pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2\x82", "\xF0\x9F",
                                   "\xF0\x9F\x98", "\x80", "\xBF\x80", "\xFF", "\xC0\xAF", "\xED\xA0\x80",
                                   "\xF4\x90\x80\x80", std::string(1, '\0'), "\x7F"};

}  // namespace

// UTF-8 decoding takes runs of ASCII many bytes at a time: whatever the bytes around the runs
// (sequences, broken prefixes, runs cut at any length) and however much room the output has, it
// gives what the codec gives for the whole, and a short output fails as before.
TEST(CodePage, Utf8RunsDecodeAsTheCodecDoes)
{
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 random(seed);
    for (int round = 0; round < 3000; ++round)
    {
        std::string bytes;
        const int parts = int(random() % 8);
        for (int k = 0; k < parts; ++k)
        {
            if (random() % 2)
                bytes += std::string(random() % (round % 2 ? 20 : 70), char('a' + random() % 26));
            else
                bytes += kUtf8Pieces[random() % std::size(kUtf8Pieces)];
        }
        if (!bytes.empty())
            ExpectDecodesAsTheCodec(bytes, random, seed);
    }
}

// Each sequence and broken prefix at every place of an ASCII run around one and two widths of
// the wide step, and the whole cut at every length, so that a sequence is cut by the text's
// end at every place too.
TEST(CodePage, Utf8SequencesAtEveryPlaceOfARunDecodeAsTheCodecDoes)
{
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 random(seed);
    for (const std::string& piece : kUtf8Pieces)
        for (size_t run : {15u, 16u, 17u, 31u, 32u, 33u, 40u})
            for (size_t at = 0; at <= run; ++at)
            {
                std::string text(run, 'k');
                text.insert(at, piece);
                text += piece;  // a second one, right after the run
                for (size_t cut = 1; cut <= text.size(); ++cut)
                    ExpectDecodesAsTheCodec(text.substr(0, cut), random, seed);
            }
}

TEST(CodePage, IncompleteTailCountsTheBytesOfACutCharacter)
{
    struct sCase
    {
        uint32_t mCodePage;
        std::string mBytes;
        int mTail;
    } cases[] = {
        {kCodePageUtf8, "", 0},
        {kCodePageUtf8, "a", 0},
        {kCodePageUtf8, "a\xC3", 1},
        {kCodePageUtf8, "\xC3\xA9", 0},
        {kCodePageUtf8, "\xE2\x82", 2},
        {kCodePageUtf8, "\xE2\x82\xAC", 0},
        {kCodePageUtf8, "\xF0\x9F\x98", 3},
        {kCodePageUtf8, "\xF0\x9F\x98\x80", 0},
        {kCodePageUtf8, "\x80\x80\x80", 0},  // no lead byte: nothing to wait for
        {kCodePageUtf8, "\xC0", 0},          // a byte that starts no valid sequence
        {kCodePageUtf8, "\xF8", 0},
        {kCodePageAnsi, "x\xE2\x82", 2},     // page 0 is UTF-8 here
        {kCodePageUtf16LE, "abc", 1},
        {kCodePageUtf16BE, "ab", 0},
        {kCodePageWindows1252, "\xE9\xC3", 0},
        {932, "a\x82", 1},  // Shift-JIS: the lead byte of a two-byte character
        {932, "a\x82\xA0", 0},
    };
    for (const sCase& c : cases)
        EXPECT_EQ(IncompleteTail(c.mCodePage, c.mBytes.data(), int(c.mBytes.size())), c.mTail)
            << c.mCodePage << " " << c.mBytes.size();
    EXPECT_EQ(IncompleteTail(kCodePageUtf8, nullptr, 3), 0);
}
