/*
 * Checks both directions of the UTF-8 conversion against tables of whole and broken text. The
 * policy decides what happens to a broken part: Replace puts U+FFFD, Escape keeps a broken byte b
 * as the unit 0xDC00 + b, and Refuse fails. Escaped text is also encoded back and must give the
 * original bytes.
 */
#include "Platform/Utf8.h"

#include <string>

#include <gtest/gtest.h>

using namespace Quenstrel::Platform;

namespace
{

struct DecodeCase
{
    const char* name;
    std::string bytes;
    std::u16string replaced;
    std::u16string escaped;
};

}  // namespace

TEST(Utf8, DecodesEachBrokenSequenceByPolicy)
{
    // 0xE2 0x82 could begin a valid character, so Replace gives one U+FFFD for the two; 0xED
    // cannot be followed by 0xA0, so each of those three bytes is replaced alone.
    const DecodeCase cases[] = {
        {"ascii", "ab", u"ab", u"ab"},
        {"two bytes", "\xC3\xA9", u"\u00E9", u"\u00E9"},
        {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600", u"\U0001F600"},
        {"stray continuation", "a\x80z", u"a\uFFFDz", u"a\xDC80z"},
        {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD", u"\xDCC0\xDCAF"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", u"\xDCED\xDCA0\xDC80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", u"\xDCF4\xDC90\xDC80\xDC80"},
        // The maximal valid prefix is one replacement; escaping keeps every byte.
        {"cut three-byte sequence", "\xE2\x82z", u"\uFFFDz", u"\xDCE2\xDC82z"},
        {"cut at the end", "a\xF0\x9F\x98", u"a\uFFFD", u"a\xDCF0\xDC9F\xDC98"},
    };
    for (const DecodeCase& c : cases)
    {
        EXPECT_EQ(Utf8ToUtf16(c.bytes, Utf8Policy::Replace), c.replaced) << c.name;
        EXPECT_EQ(Utf8ToUtf16(c.bytes, Utf8Policy::Escape), c.escaped) << c.name;
        // An escaped decoding always encodes back to the very bytes.
        std::string back;
        ASSERT_TRUE(Utf16ToUtf8(c.escaped, Utf8Policy::Escape, back)) << c.name;
        EXPECT_EQ(back, c.bytes) << c.name;
    }
}

TEST(Utf8, LoneSurrogatesFollowThePolicy)
{
    struct Case
    {
        const char* name;
        std::u16string text;
        const char* replaced;
        bool escapes;
        const char* escaped;
    };
    // Only U+DC80 to U+DCFF stand for bytes, so U+DC7F fails under Escape. A high surrogate before
    // such a unit forms a pair first: D800 DC80 is U+10080.
    const Case cases[] = {
        {"pair", u"\U0001F600", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"lone high", u"a\xD800", "a\xEF\xBF\xBD", false, ""},
        {"lone low outside the escapes", u"\xDC7F", "\xEF\xBF\xBD", false, ""},
        {"escape of a byte", u"\xDC80\xDCFF", "\xEF\xBF\xBD\xEF\xBF\xBD", true, "\x80\xFF"},
        {"high then escape is a pair", u"\xD800\xDC80", "\xF0\x90\x82\x80", true, "\xF0\x90\x82\x80"},
    };
    for (const Case& c : cases)
    {
        std::string out;
        ASSERT_TRUE(Utf16ToUtf8(c.text, Utf8Policy::Replace, out)) << c.name;
        EXPECT_EQ(out, c.replaced) << c.name;
        // out still holds the Replace result; a text that cannot be escaped must leave it empty.
        EXPECT_EQ(Utf16ToUtf8(c.text, Utf8Policy::Escape, out), c.escapes) << c.name;
        EXPECT_EQ(out, c.escaped) << c.name;
        // No input holds U+FFFD itself, so its bytes in the replaced column mark a lone surrogate,
        // which Refuse must reject.
        const bool lone = std::string(c.replaced).find("\xEF\xBF\xBD") != std::string::npos;
        EXPECT_EQ(Utf16ToUtf8(c.text, Utf8Policy::Refuse, out), !lone) << c.name;
    }
}
