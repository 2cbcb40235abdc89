#include "Platform/Format.h"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "CommaLocale.h"

using namespace Quenstrel::Platform;

namespace
{

template <typename... Args>
std::u16string W(const char16_t* format, const Args&... args)
{
    char16_t buffer[512];
    int n = Format(buffer, 512, format, args...);
    if (n < 0)
    {
        EXPECT_EQ(buffer[0], u'\0');
        return u"<error>";
    }
    EXPECT_EQ(size_t(n), std::char_traits<char16_t>::length(buffer));
    return buffer;
}

template <typename... Args>
std::string N(const char* format, const Args&... args)
{
    char buffer[512];
    int n = Format(buffer, 512, format, args...);
    if (n < 0)
    {
        EXPECT_EQ(buffer[0], '\0');
        return "<error>";
    }
    EXPECT_EQ(size_t(n), std::strlen(buffer));
    return buffer;
}

std::string Ascii(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

double DefaultNaN()
{
    uint64_t bits = 0xFFF8000000000000ull;  // what 0.0 / 0.0 gives on x86-64
    double d;
    std::memcpy(&d, &bits, sizeof(d));
    return d;
}

// Stands for a string class that converts to its text.
struct TextHolder
{
    const char16_t* text;
    operator const char16_t*() const { return text; }
};

}  // namespace

TEST(Format, TextWidthFollowsTheMicrosoftConventions)
{
    // Wide format: %s and %c are wide, %hs, %hc and %S 8-bit.
    EXPECT_EQ(W(u"[%s]", u"wide"), u"[wide]");
    EXPECT_EQ(W(u"[%ls|%ws]", u"l", u"w"), u"[l|w]");
    EXPECT_EQ(W(u"[%hs]", "narrow"), u"[narrow]");
    EXPECT_EQ(W(u"[%S]", "narrow"), u"[narrow]");
    EXPECT_EQ(W(u"[%c%hc%C]", u'W', 'n', 'C'), u"[WnC]");
    EXPECT_EQ(W(u"%hs", "gr\xC3\xBC\xC3\x9F"), u"gr\u00FC\u00DF");  // 8-bit text is UTF-8
    // 8-bit format: %s and %c are 8-bit, %ls, %ws, %S and %lc wide.
    EXPECT_EQ(N("[%s|%hs]", "a", "b"), "[a|b]");
    EXPECT_EQ(N("[%ls|%ws|%S]", u"l", u"w", u"S"), "[l|w|S]");
    EXPECT_EQ(N("[%c%lc%C]", 'a', u'\u00E9', u'b'), "[a\xC3\xA9" "b]");
    EXPECT_EQ(N("%S", u"\u20AC"), "\xE2\x82\xAC");
    // The wrong width of text for a specifier is an error, never a misread pointer.
    EXPECT_EQ(W(u"%s", "narrow"), u"<error>");
    EXPECT_EQ(W(u"%hs", u"wide"), u"<error>");
    EXPECT_EQ(W(u"%S", u"wide"), u"<error>");
    EXPECT_EQ(W(u"%hs", static_cast<const char16_t*>(nullptr)), u"<error>");
    EXPECT_EQ(N("%s", u"wide"), "<error>");
    EXPECT_EQ(N("%S", "narrow"), "<error>");
    // Null text, objects that convert to text, precision and width of text.
    EXPECT_EQ(W(u"%s|%hs", static_cast<const char16_t*>(nullptr), nullptr), u"(null)|(null)");
    EXPECT_EQ(W(u"<%s>", TextHolder{u"held"}), u"<held>");
    EXPECT_EQ(W(u"[%.3s|%6s|%-6s|%.*s]", u"abcdef", u"ab", u"ab", 2, u"xyz"), u"[abc|    ab|ab    |xy]");
    EXPECT_EQ(W(u"[%05s|%03c]", u"ab", u'x'), u"[000ab|00x]");  // '0' pads text, as the Microsoft runtime does
}

// In an 8-bit format the precision of wide text counts bytes, and a character whose bytes do not
// all fit is left out whole: the text never ends in a broken sequence.
TEST(Format, PrecisionOfWideTextNeverSplitsACharacter)
{
    struct Case
    {
        const char* format;
        const char16_t* text;
        const char* expected;
    };
    const Case cases[] = {
        {"[%.2ls]", u"a\u00E9", "[a]"},
        {"[%.3ls]", u"a\u00E9", "[a\xC3\xA9]"},
        {"[%.5S]", u"\u20AC\u20AC", "[\xE2\x82\xAC]"},
        {"[%.6S]", u"\u20AC\u20AC", "[\xE2\x82\xAC\xE2\x82\xAC]"},
        {"[%.3ls]", u"\U0001F600x", "[]"},
        {"[%.4ls]", u"\U0001F600x", "[\xF0\x9F\x98\x80]"},
        {"[%5.2ls]", u"a\u00E9", "[    a]"},
        {"[%-5.2ls]", u"a\u00E9", "[a    ]"},
        {"[%.0ls]", u"\u00E9", "[]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(N(c.format, c.text), c.expected) << c.format;
    // In a wide format the precision of 8-bit text counts the wide characters written.
    EXPECT_EQ(W(u"[%.2hs]", "a\xC3\xA9z"), u"[a\u00E9]");
}

TEST(Format, IntegerSpecifiersAndSizes)
{
    struct Case
    {
        std::u16string got;
        const char16_t* expected;
    };
    const Case cases[] = {
        {W(u"%I64u", 18446744073709551615ull), u"18446744073709551615"},
        {W(u"%I64d", std::numeric_limits<int64_t>::min()), u"-9223372036854775808"},
        {W(u"%I64x|%I64X", 0xDEADBEEFCAFEull, 0xDEADBEEFCAFEull), u"deadbeefcafe|DEADBEEFCAFE"},
        {W(u"%I32d|%I32u", -5, 4000000000u), u"-5|4000000000"},
        {W(u"%lld|%llu|%zu|%Iu", -7ll, 7ull, size_t(9), size_t(10)), u"-7|7|9|10"},
        {W(u"%I64d", 5), u"5"},  // a narrower integer widens safely
        {W(u"%08X", 0xBEEFu), u"0000BEEF"},
        {W(u"%-8x|", 0xabcu), u"abc     |"},
        {W(u"%#x|%#X|%#x|%#o|%#o", 255, 255, 0, 8, 0), u"0xff|0XFF|0|010|0"},
        {W(u"%.0d|%.0u|%5.3d|%-5.3d|", 0, 0u, 7, -7), u"||  007|-007 |"},
        {W(u"%+d|% d|%+u|% 05d|%+05d", 5, 5, 5u, 5, -5), u"+5| 5|5| 0005|-0005"},
        {W(u"%08.3d|%-08d|", 5, 5), u"     005|5       |"},
        {W(u"%hd|%hu|%hhd|%hhu", 65535, 65535, 255, 257), u"-1|65535|-1|1"},
        {W(u"%ld|%lu|%i", -1, 4294967295u, 42), u"-1|4294967295|42"},
        {W(u"%d|%u|%x", -1, -1, -1), u"-1|4294967295|ffffffff"},
        {W(u"%d|%d|%d|%u", std::numeric_limits<int32_t>::min(), true, 'A', u'A'), u"-2147483648|1|65|65"},
        {W(u"%0*u|%*d|%-*d|%*d", 6, 42u, -5, 3, 4, 1, 3, 12345), u"000042|3    |1   |12345"},
        {W(u"%o", 8u), u"10"},
        {W(u"%p|%p", reinterpret_cast<void*>(0x1234), nullptr), u"0000000000001234|0000000000000000"},
        {W(u"100%% %d%%", 5), u"100% 5%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(Format, FloatingPointMatchesTheRuntime)
{
    struct Case
    {
        std::u16string got;
        const char16_t* expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {W(u"%.3g", 3.14159), u"3.14"},
        {W(u"%e|%E", 12345.678, 12345.678), u"1.234568e+04|1.234568E+04"},
        {W(u"%g|%g|%G", 1e-5, 1e100, 1e-10), u"1e-05|1e+100|1E-10"},
        {W(u"%f|%.2f|%.0f|%#.0f", 1.5, 2.675, 2.5, 3.0), u"1.500000|2.67|2|3."},
        {W(u"%010.3f|%-10.2f|%+.1e", -3.14159, 2.5, 1.0), u"-00003.142|2.50      |+1.0e+00"},
        {W(u"%lf|%Lf|%f", 1.0, 1.0L, 1.0f), u"1.000000|1.000000|1.000000"},
        {W(u"%.*f|%*.*f", 2, 3.14159, 8, 1, 2.25), u"3.14|     2.2"},
        {W(u"%a|%A|%.1a|%.0a", 1.0, 1.0, 1.0, 1.5), u"0x1.0000000000000p+0|0X1.0000000000000P+0|0x1.0p+0|0x2p+0"},
        {W(u"%a|%a", -0.5, 0.0), u"-0x1.0000000000000p-1|0x0.0000000000000p+0"},
        {W(u"%a", 4.9406564584124654e-324), u"0x0.0000000000001p-1022"},
        {W(u"%f|%F|%e|%g", inf, -inf, inf, -inf), u"inf|-INF|inf|-inf"},
        {W(u"%f|%F|%f", std::nan(""), std::nan(""), DefaultNaN()), u"nan|NAN|-nan(ind)"},
        {W(u"%6f|%-6f|%+f", inf, inf, inf), u"   inf|inf   |+inf"},
        {W(u"%g|%g", -0.0, 0.0), u"-0|0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(Format, MismatchedOrMissingArgumentsAreErrors)
{
    int value = 0;
    EXPECT_EQ(W(u"%d"), u"<error>");
    EXPECT_EQ(W(u"%d %d", 1), u"<error>");
    EXPECT_EQ(W(u"%d", 1.0), u"<error>");
    EXPECT_EQ(W(u"%f", 1), u"<error>");
    EXPECT_EQ(W(u"%d", 1ll), u"<error>");          // 64-bit value without I64 / ll
    EXPECT_EQ(W(u"%u", size_t(1)), u"<error>");
    EXPECT_EQ(W(u"%x", &value), u"<error>");
    EXPECT_EQ(W(u"%s", 5), u"<error>");
    EXPECT_EQ(W(u"%p", 5), u"<error>");
    EXPECT_EQ(W(u"%c", 1ll), u"<error>");
    EXPECT_EQ(W(u"%*d", 2.0, 1), u"<error>");
    EXPECT_EQ(W(u"%.*f", 2), u"<error>");
    EXPECT_EQ(W(u"%n", &value), u"<error>");       // never writes through an argument
    EXPECT_EQ(value, 0);
    EXPECT_EQ(W(u"%q", 1), u"<error>");
    EXPECT_EQ(W(u"abc%"), u"<error>");
    EXPECT_EQ(W(u"%I64"), u"<error>");
    EXPECT_EQ(W(u"%1$d", 1), u"<error>");
    EXPECT_EQ(N("%d", "text"), "<error>");
    // Arguments left over are ignored, as by the runtime.
    EXPECT_EQ(W(u"%d", 1, 2), u"1");
    EXPECT_EQ(W(u"plain", 1), u"plain");
}

TEST(Format, FailsWhenTheResultDoesNotFit)
{
    char16_t w[6];
    EXPECT_EQ(Format(w, 6, u"%d", 12345), 5);
    EXPECT_EQ(std::u16string(w), u"12345");
    EXPECT_EQ(Format(w, 5, u"%d", 12345), -1);
    EXPECT_EQ(w[0], u'\0');
    EXPECT_EQ(Format(w, 1, u""), 0);
    EXPECT_EQ(Format(w, 0, u""), -1);

    char n[8];
    EXPECT_EQ(Format(n, 8, "%s", "1234567"), 7);
    EXPECT_EQ(Format(n, 8, "%s", "12345678"), -1);
    EXPECT_EQ(n[0], '\0');
    // Huge widths and precisions fail at once instead of running for ages or allocating.
    EXPECT_EQ(Format(n, 8, "%1000000000d", 1), -1);
    EXPECT_EQ(Format(n, 8, "%.1000000000f", 1.0), -1);
    EXPECT_EQ(Format(n, 8, "%99999999999999999999d", 1), -1);
    EXPECT_EQ(N("%.1000000000g", 0.5), "0.5");
}

// Integers and floating point against the C library in the C locale, over many values: the
// formats here mean the same to both engines.
TEST(Format, NumbersAgreeWithSnprintf)
{
    std::mt19937_64 random(TestSupport::TestSeed());
    const char* intFormats[] = {"%d", "%i", "%+08d", "% d", "%-12.5d", "%.0d", "%5d", "%x", "%X", "%#x", "%o", "%#o", "%u", "%012u", "%-#10X"};
    const char* longFormats[] = {"%lld", "%llu", "%llx", "%+25lld", "%-30.22llo"};
    const char* floatFormats[] = {"%e", "%.10e", "%E", "%f", "%.0f", "%.3f", "%g", "%.17g", "%#g", "%G", "%+.3e",
                                  "%12.4f", "%-+15.6g", "%010.2f", "% .8g", "%#.0e", "%.1g", "%#.3f", "%.30f", "%.0g", "%.0e", "%.149f", "%.160e"};
    char expected[512];
    char16_t wide[512];
    for (int i = 0; i < 20000; ++i)
    {
        uint64_t bits = random();
        int32_t i32 = int32_t(uint32_t(bits >> (bits & 31)));
        for (const char* f : intFormats)
        {
            std::snprintf(expected, sizeof(expected), f, i32);
            ASSERT_EQ(N(f, i32), expected) << f;
        }
        int64_t i64 = int64_t(bits >> (bits & 63));
        if (bits & 64)
            i64 = -i64;
        for (const char* f : longFormats)
        {
            std::snprintf(expected, sizeof(expected), f, (long long)i64);
            ASSERT_EQ(N(f, i64), expected) << f;
        }
        // Random bit patterns cover every exponent; scaled integers cover the usual values.
        double d;
        if (i % 2)
            std::memcpy(&d, &bits, sizeof(d));
        else
            d = double(int64_t(bits % 2000001) - 1000000) / double(1ull << (bits >> 58));
        if (!std::isfinite(d))
            continue;
        for (const char* f : floatFormats)
        {
            std::snprintf(expected, sizeof(expected), f, d);
            ASSERT_EQ(N(f, d), expected) << f << " " << d;
        }
        // The wide engine shares the conversions; check one format of each kind on it.
        std::snprintf(expected, sizeof(expected), "%.6e|%d|%llx", d, i32, (long long)i64);
        ASSERT_GE(Format(wide, 512, u"%.6e|%d|%I64x", d, i32, i64), 0);
        ASSERT_EQ(Ascii(wide), expected);
    }
}

// The host may set a locale whose decimal point is a comma: numbers keep the C form.
TEST(Format, IgnoresTheProcessLocale)
{
    TestSupport::TempDir dir;
    if (const std::string why = SelectCommaLocale(dir); !why.empty())
        GTEST_SKIP() << why;
    char check[32];
    std::snprintf(check, sizeof(check), "%.1f", 1.5);
    EXPECT_STREQ(check, "1,5");  // the locale is really active
    EXPECT_EQ(N("%.2f|%e|%g", 3.25, 1.5, 0.5), "3.25|1.500000e+00|0.5");
    // The forms the engine leaves to the C library ('#', long precisions) keep the C form too,
    // on both engines, and the thread is left in the host's locale afterwards.
    EXPECT_EQ(N("%#.3f|%#g|%#.0e", 3.25, 1.5, 2.0), "3.250|1.50000|2.e+00");
    EXPECT_EQ(W(u"%#.3f|%#g|%#.0e", 3.25, 1.5, 2.0), u"3.250|1.50000|2.e+00");
    std::string longForm = N("%.160f", 0.5);
    EXPECT_EQ(longForm.substr(0, 4), "0.50");
    EXPECT_EQ(longForm.size(), 162u);
    std::snprintf(check, sizeof(check), "%.1f", 1.5);
    EXPECT_STREQ(check, "1,5");
    std::setlocale(LC_ALL, "C");
}

// Random formats over mixed arguments and small buffers: every call either fails with an empty
// text or writes a terminated text inside the buffer (the sanitizer build checks the rest).
TEST(Format, RandomFormatsStayInsideTheBuffer)
{
    std::mt19937 random(TestSupport::TestSeed());
    const char alphabet[] = "%%%%-+ #0123456789.**hlLIwzjt64dcCsSuxXoeEfFgGaApnq";
    int value = 0;
    for (int i = 0; i < 200000; ++i)
    {
        char format[16];
        size_t length = random() % 15;
        for (size_t k = 0; k < length; ++k)
            format[k] = alphabet[random() % (sizeof(alphabet) - 1)];
        format[length] = 0;
        std::u16string wideFormat(format, format + length);
        size_t capacity = 1 + random() % 40;
        std::vector<char> narrow(capacity + 1, '#');
        std::vector<char16_t> wide(capacity + 1, u'#');
        int n = Format(narrow.data(), capacity, format, 7, -1ll, 2.5, "text", u"wide", &value, u'c');
        int w = Format(wide.data(), capacity, wideFormat.c_str(), 7, -1ll, 2.5, "text", u"wide", &value, u'c');
        ASSERT_EQ(narrow[capacity], '#') << format;
        ASSERT_EQ(wide[capacity], u'#') << format;
        ASSERT_TRUE(n < 0 ? narrow[0] == 0 : size_t(n) < capacity && narrow[size_t(n)] == 0) << format;
        ASSERT_TRUE(w < 0 ? wide[0] == 0 : size_t(w) < capacity && wide[size_t(w)] == 0) << format;
    }
    EXPECT_EQ(value, 0);
}
