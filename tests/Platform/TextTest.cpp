/*
 * Checks the platform layer's text helpers, from comparison, search and bounded copy to character
 * classes and number parsing. Tables fix the edge results, and the parsers are then fed random
 * text beside strtoll and strtod, which must agree on value and stop position. Sign and Widen
 * adapt results and input for these comparisons. The last test switches the process to a locale
 * with a decimal comma and must put the C locale back, because the strtod reference in the other
 * tests reads that process-wide setting.
 */
#include "Platform/Text.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "CommaLocale.h"

using namespace Quenstrel::Platform;

namespace
{

// Reduces a comparison result to -1, 0 or 1, so the tables do not depend on its size: -32 gives 0
// - 1 = -1.
int Sign(int v) { return (v > 0) - (v < 0); }

// Converts char by char, which is right for ASCII only: where char is signed, a byte such as 0xE9
// would become 0xFFE9 instead of U+00E9.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

TEST(Text, CaseInsensitiveOrderUsesTheLowerCaseFoldOfAsciiOnly)
{
    struct Case
    {
        const char16_t* a;
        const char16_t* b;
        int sign;
    };
    // The '_' rows settle the direction of the fold: 0x5F lies between 'A' (0x41) and 'a' (0x61),
    // so folding to upper case would turn their -1 into 1.
    const Case cases[] = {
        {u"ABC", u"abc", 0},
        {u"_", u"a", -1},
        {u"_", u"A", -1},       // 'A' folds to 'a', which follows '_'
        {u"abc", u"ABD", -1},
        {u"ab", u"abc", -1},
        {u"", u"", 0},
        {u"\u00C9", u"\u00E9", -1},  // no folding outside ASCII
        {u"\uFFFF", u"a", 1},        // code units compare unsigned
        {u"[", u"a", -1},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Sign(StrICmp(c.a, c.b)), c.sign);
        EXPECT_EQ(Sign(StrICmp(c.b, c.a)), -c.sign);
    }
    EXPECT_EQ(StrNICmp(u"abcX", u"ABCy", 3), 0);
    EXPECT_LT(StrNICmp(u"abcX", u"ABCy", 4), 0);
    EXPECT_EQ(StrICmp("Hello", "hELLO"), 0);
    EXPECT_LT(StrICmp("_", "A"), 0);
    EXPECT_GT(StrICmp("\xE9", "a"), 0);  // bytes compare unsigned
    EXPECT_LT(StrCmp(u"A", u"a"), 0);
    EXPECT_GT(StrCmp(u"\uFFFF", u"a"), 0);
    EXPECT_EQ(StrNCmp(u"abX", u"abY", 2), 0);

    char16_t text[] = u"Mixed \u00E9 Case";
    StrUpper(text);
    EXPECT_EQ(std::u16string(text), u"MIXED \u00E9 CASE");
    StrLower(text);
    EXPECT_EQ(std::u16string(text), u"mixed \u00E9 case");
    char narrow[] = "AbC\xC9";
    StrLower(narrow);
    EXPECT_STREQ(narrow, "abc\xC9");
}

TEST(Text, SearchFunctions)
{
    const char16_t* hello = u"Hello World";
    EXPECT_EQ(StrIStr(hello, u"WORLD"), hello + 6);
    EXPECT_EQ(StrIStr(hello, u""), hello);
    EXPECT_EQ(StrIStr(u"", u"a"), nullptr);
    EXPECT_EQ(StrIStr(hello, u"worlds"), nullptr);
    const char16_t* repeated = u"aaab";
    // The try at index 0 fails on its third character, after two have matched; the search must go
    // on from index 1, not from where it failed.
    EXPECT_EQ(StrIStr(repeated, u"AAB"), repeated + 1);
    const char* narrow = "Hello World";
    EXPECT_EQ(StrIStr(narrow, "o w"), narrow + 4);
    EXPECT_EQ(StrStr(hello, u"World"), hello + 6);
    EXPECT_EQ(StrStr(hello, u"world"), nullptr);
    EXPECT_EQ(StrStr(hello, u""), hello);
    EXPECT_EQ(StrChr(hello, u'o'), hello + 4);
    EXPECT_EQ(StrRChr(hello, u'o'), hello + 7);
    EXPECT_EQ(StrChr(hello, u'\0'), hello + 11);
    EXPECT_EQ(StrChr(hello, u'z'), nullptr);
    EXPECT_EQ(StrCSpn(u"key=value", u"=:"), 3u);
    EXPECT_EQ(StrSpn(u"  \tx", u" \t"), 3u);
    EXPECT_EQ(StrLen(hello), 11u);
    EXPECT_EQ(StrNLen(hello, 4), 4u);

    char16_t small[4];
    // Four units hold three characters and the terminator, so "abcd" is cut to "abc" and the
    // result is false; the cut text is still terminated.
    EXPECT_FALSE(StrCopyBounded(small, 4, u"abcd"));
    EXPECT_EQ(std::u16string(small), u"abc");
    EXPECT_TRUE(StrCopyBounded(small, 4, u"ab"));
    EXPECT_EQ(std::u16string(small), u"ab");
}

TEST(Text, CharacterClasses)
{
    for (char16_t c : {u' ', u'\t', u'\n', u'\v', u'\f', u'\r', u'\u00A0', u'\u2003', u'\u3000', u'\u2028'})
        EXPECT_TRUE(IsSpace(c)) << int(c);
    for (char16_t c : {u'a', u'\0', u'\u200B', u'\u00E9', u'_'})
        EXPECT_FALSE(IsSpace(c)) << int(c);
    EXPECT_TRUE(IsSpace('\v'));
    EXPECT_FALSE(IsSpace('\xA0'));
    EXPECT_TRUE(IsDigit(u'7'));
    EXPECT_FALSE(IsDigit(u'\u0661'));
    EXPECT_TRUE(IsAlpha(u'Q'));
    EXPECT_FALSE(IsAlpha(u'\u00E9'));
    EXPECT_EQ(HexDigitValue(u'F'), 15);
    EXPECT_EQ(HexDigitValue(u'g'), -1);
    EXPECT_EQ(ToUpper(u'\u00E9'), u'\u00E9');
    EXPECT_EQ(ToLower(u'Z'), u'z');
}

TEST(Text, IntegerParsingClampsToThirtyTwoBits)
{
    struct Case
    {
        const char16_t* text;
        int base;
        int32_t value;
        int consumed;
        bool overflow;
    };
    // "0x" without a hex digit after it counts as the number 0, so only one unit is consumed.
    // "019" with base 0 is octal and stops at the 9, giving 1 after two units. "zz" in base 36 is
    // 35 * 36 + 35 = 1295. Numbers out of range clamp, yet their digits are consumed to the end.
    // Bases 1 and 37 lie outside 2 to 36 and consume nothing.
    const Case cases[] = {
        {u"  -2147483648", 10, INT32_MIN, 13, false},
        {u"2147483647", 10, INT32_MAX, 10, false},
        {u"2147483648", 10, INT32_MAX, 10, true},
        {u"-2147483649", 10, INT32_MIN, 11, true},
        {u"99999999999999999999999999", 10, INT32_MAX, 26, true},
        {u"0x1F", 16, 31, 4, false},
        {u"0x1Fg", 0, 31, 4, false},
        {u"010", 0, 8, 3, false},
        {u"019", 0, 1, 2, false},
        {u"0x", 16, 0, 1, false},
        {u"0xg", 0, 0, 1, false},
        {u"zz", 36, 1295, 2, false},
        {u"+", 10, 0, 0, false},
        {u"-x", 10, 0, 0, false},
        {u"", 10, 0, 0, false},
        {u"12abc", 10, 12, 2, false},
        {u"\u3000 42", 10, 42, 4, false},
        {u"101", 2, 5, 3, false},
        {u"7", 1, 0, 0, false},
        {u"7", 37, 0, 0, false},
        {u"\uFF11", 10, 0, 0, false},  // full-width digits are not digits
    };
    for (const Case& c : cases)
    {
        const char16_t* end = nullptr;
        // Starts as the opposite of the expected flag, so the parser has to write it on success as
        // well as on overflow.
        bool overflow = !c.overflow;
        EXPECT_EQ(StrToInt32(c.text, &end, c.base, &overflow), c.value) << std::string(c.text, c.text + StrLen(c.text));
        EXPECT_EQ(end - c.text, c.consumed);
        EXPECT_EQ(overflow, c.overflow);
    }
    bool overflow = true;
    // A minus sign on an unsigned parse negates modulo 2^32, as strtoul does in its own width, and
    // is no overflow. 4294967296 clamps to the same value, so only the flag tells the two apart.
    EXPECT_EQ(StrToUInt32(u"-1", nullptr, 10, &overflow), 4294967295u);
    EXPECT_FALSE(overflow);
    EXPECT_EQ(StrToUInt32(u"4294967296", nullptr, 10, &overflow), 4294967295u);
    EXPECT_TRUE(overflow);
    EXPECT_EQ(StrToInt64(u"9223372036854775808", nullptr, 10, &overflow), INT64_MAX);
    EXPECT_TRUE(overflow);
    EXPECT_EQ(StrToInt64(u"-9223372036854775808", nullptr, 10, &overflow), INT64_MIN);
    EXPECT_FALSE(overflow);
    EXPECT_EQ(StrToUInt64(u"0xFFFFFFFFFFFFFFFF", nullptr, 0), UINT64_MAX);
    EXPECT_EQ(ToInt(u"  123xyz"), 123);
    EXPECT_EQ(ToInt(u"-99999999999"), INT32_MIN);
    EXPECT_EQ(ToInt("77"), 77);
    EXPECT_EQ(ToInt64(u"-99999999999"), -99999999999ll);
}

// Random texts against the C library's strtoll (64-bit, clamped here to 32) in the C locale.
TEST(Text, IntegerParsingAgreesWithStrtol)
{
    std::mt19937 random(TestSupport::TestSeed());
    const char pieces[] = " \t+-0123456789abcdefxXzZ";
    const int bases[] = {0, 2, 8, 10, 16, 36};
    for (int i = 0; i < 50000; ++i)
    {
        std::string text;
        int length = int(random() % 14);
        for (int k = 0; k < length; ++k)
            text += pieces[random() % (sizeof(pieces) - 1)];
        int base = bases[random() % 6];
        // strtoll sets errno on a range error but never clears it, so an earlier ERANGE would
        // otherwise count for this text.
        errno = 0;
        char* cEnd = nullptr;
        long long expected = std::strtoll(text.c_str(), &cEnd, base);
        // Taken before the clamping below, which would hide it. "zzzzzzz" in base 36 is
        // 78364164095: strtoll reports no error, but 32 bits cannot hold it.
        bool expectedOverflow = errno == ERANGE || expected > INT32_MAX || expected < INT32_MIN;
        if (expected > INT32_MAX)
            expected = INT32_MAX;
        if (expected < INT32_MIN)
            expected = INT32_MIN;
        std::u16string wide = Widen(text);
        const char16_t* end = nullptr;
        bool overflow = false;
        ASSERT_EQ(StrToInt32(wide.c_str(), &end, base, &overflow), expected) << text << " base " << base;
        // The two pointers belong to different strings, so offsets are compared; Widen makes one
        // unit of each byte, which keeps them equal.
        ASSERT_EQ(end - wide.c_str(), cEnd - text.c_str()) << text << " base " << base;
        ASSERT_EQ(overflow, expectedOverflow) << text << " base " << base;
    }
}

TEST(Text, DoubleParsingAgreesWithStrtod)
{
    struct Case
    {
        const char16_t* text;
        double value;
        int consumed;
        bool overflow;
    };
    // The flag means out of range in either direction: 1e400 gives infinity and 1e-400 gives 0,
    // both with true, while a written infinity is an ordinary value. "1e" has no exponent digits,
    // so the parse ends after the 1. 0x1.8p3 is 1.5 * 8 = 12.
    const Case cases[] = {
        {u"  1.5e3xyz", 1500.0, 7, false},
        {u"-.5", -0.5, 3, false},
        {u"5.", 5.0, 2, false},
        {u"0x1.8p3", 12.0, 7, false},
        {u"1e", 1.0, 1, false},
        {u"-.e1", 0.0, 0, false},
        {u"1e400", HUGE_VAL, 5, true},
        {u"-1e400", -HUGE_VAL, 6, true},
        {u"1e-400", 0.0, 6, true},
        {u"InFiNiTy", HUGE_VAL, 8, false},
        {u"1,5", 1.0, 1, false},
        {u"1\u00B75", 1.0, 1, false},
        {u"", 0.0, 0, false},
    };
    for (const Case& c : cases)
    {
        const char16_t* end = nullptr;
        bool overflow = !c.overflow;
        EXPECT_EQ(StrToDouble(c.text, &end, &overflow), c.value) << std::string(c.text, c.text + StrLen(c.text));
        EXPECT_EQ(end - c.text, c.consumed);
        EXPECT_EQ(overflow, c.overflow);
    }
    const char16_t* end = nullptr;
    EXPECT_TRUE(std::isnan(StrToDouble(u"nan(123)", &end)));
    EXPECT_EQ(*end, u'\0');

    // Every finite double printed shortest and long, read back exactly, as strtod reads it.
    std::mt19937_64 random(TestSupport::TestSeed());
    for (int i = 0; i < 50000; ++i)
    {
        uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof(d));
        // Random bits reach tiny and huge exponents alike, but an exponent of all ones is infinity
        // or NaN, and those are left out.
        if (!std::isfinite(d))
            continue;
        char text[64];
        std::snprintf(text, sizeof(text), (i % 2) ? "%.17g" : "%.6e", d);
        // The reference is strtod's reading of the text, not d: the seven digits of %.6e seldom
        // give d back.
        double expected = std::strtod(text, nullptr);
        std::u16string wide = Widen(text);
        ASSERT_EQ(StrToDouble(wide.c_str(), nullptr), expected) << text;
        ASSERT_EQ(StrToDouble(text, nullptr), expected) << text;
    }
}

// Random texts made of the pieces of numbers and of what follows them in lists and records: the
// parser stops where strtod stops, and takes the same value.
TEST(Text, DoubleParsingStopsWhereStrtodStops)
{
    std::mt19937 random(TestSupport::TestSeed());
    const char* pieces[] = {"0", "1", "9", "0x", "a", "F", ".", "e", "E-", "p+", "-", "+", "nan", "NaN(", "inf", "inity",
                            "(", ")", "_", "z", ",", ";", " ", "\t", "#", "/", "\xC3\xA9"};
    for (int i = 0; i < 200000; ++i)
    {
        std::string text;
        for (size_t k = random() % 8; k > 0; --k)
            text += pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
        char* expectedEnd = nullptr;
        double expected = std::strtod(text.c_str(), &expectedEnd);
        const char* end = nullptr;
        double value = StrToDouble(text.c_str(), &end);
        ASSERT_EQ(end, expectedEnd) << text;
        if (std::isnan(expected))
            ASSERT_TRUE(std::isnan(value)) << text;
        else
            ASSERT_EQ(value, expected) << text;
    }
}

// The host may set a locale whose decimal point is a comma: numbers are still read in the C form,
// and the caller's errno survives a parse that overflows.
TEST(Text, ReadsNumbersInTheCFormWhateverTheProcessLocale)
{
    TestSupport::TempDir dir;
    if (const std::string why = SelectCommaLocale(dir); !why.empty())
        GTEST_SKIP() << why;
    EXPECT_EQ(std::strtod("1,5", nullptr), 1.5);  // the locale is really active

    struct Case
    {
        const char* text;
        double value;
        int consumed;
    };
    const Case cases[] = {
        {"1.5", 1.5, 3},
        {"1,5", 1.0, 1},
        {"-2.25e1x", -22.5, 7},
        {"0x1.8p1", 3.0, 7},
    };
    for (const Case& c : cases)
    {
        const char* end = nullptr;
        EXPECT_EQ(StrToDouble(c.text, &end), c.value) << c.text;
        EXPECT_EQ(end - c.text, c.consumed) << c.text;
        std::u16string wide = Widen(c.text);
        const char16_t* wideEnd = nullptr;
        EXPECT_EQ(StrToDouble(wide.c_str(), &wideEnd), c.value) << c.text;
        EXPECT_EQ(wideEnd - wide.c_str(), c.consumed) << c.text;
    }
    // EDOM is not what a range error sets, so finding it again afterwards shows that the overflow
    // left errno as the caller had it.
    errno = EDOM;
    bool overflow = false;
    EXPECT_EQ(StrToDouble(u"1e999", nullptr, &overflow), HUGE_VAL);
    EXPECT_TRUE(overflow);
    EXPECT_EQ(errno, EDOM);
    // The locale belongs to the whole process. The checks since the skip are EXPECTs, which do not
    // leave the test, so this line is reached even when one fails.
    std::setlocale(LC_ALL, "C");
}
