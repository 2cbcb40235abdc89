/*
 * Checks the static functions of cStringUtils in three ways: against tables of inputs with their
 * expected results, against python3's html and urllib modules run as a reference, and by round
 * trips over random text. The escape, file name and scrambler tests pair each writing function
 * with its reader, so a change to one side usually has to be matched on the other. RandomText
 * feeds the random tests and is told which units to leave out where a form or the reference cannot
 * carry them. The searches for items and lines are compared with a plain split of the same text.
 * Random tests put their seed in the failure message.
 */
#include "Base/StringUtils.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "FailureRecorder.h"
#include "Hex.h"
#include "ReferenceProcess.h"
#include "StringTestSupport.h"
#include "Platform/CodePage.h"

using namespace Quenstrel::Common;
using StringTest::U8;

namespace
{

std::u16string Std(const cString& text) { return std::u16string(text.View()); }
cString Str(const std::u16string& text) { return cString(std::u16string_view(text)); }

// Texts as hexadecimal UTF-16 units, readable in failure output whatever they hold.
std::string Units(const std::u16string& text)
{
    // Each unit is written high byte first, so U+00E9 becomes the bytes 00 and E9. Unlike U8, this
    // shows lone surrogates, NULs and controls unambiguously.
    std::string out;
    for (char16_t c : text)
        out += (out.empty() ? "" : " ") + TestSupport::Hex(std::string{char(c >> 8), char(c & 0xFF)});
    return out;
}

// Random UTF-16 text drawn from a mix that reaches every branch of the escaping functions:
// ASCII with its specials, controls, Latin-1, BMP characters, surrogate pairs and, unless
// excluded, lone surrogates and NULs.
std::u16string RandomText(std::mt19937& random, int maxLength, bool lone, bool nul)
{
    // The length is counted in UTF-16 units, but a surrogate pair adds two at once, so the result
    // can be one unit longer than the length drawn: with maxLength 40 it may hold 41.
    std::u16string text;
    const int length = int(random() % uint32_t(maxLength + 1));
    while (int(text.size()) < length)
    {
        // Three of the eight kinds are printable ASCII, 32 to 126, which leaves runs of ordinary
        // text between the special characters. The modulo 18 on the list of specials is its length
        // without the closing NUL; it must change with the list.
        const uint32_t kind = random() % 8;
        if (kind <= 2)
            text += char16_t(32 + random() % 95);
        else if (kind == 3)
            text += char16_t(u"\\\"'&<>;%#/?:*|.\t\r\n"[random() % 18]);
        else if (kind == 4)
        {
            // Where NUL is excluded, 127 takes its place, so the draw still gives a control
            // character and the loop still advances.
            char16_t c = char16_t(random() % 32);
            if (c == 0 && !nul)
                c = 127;
            text += c;
        }
        else if (kind == 5)
            text += char16_t(0x80 + random() % 0x180);
        else if (kind == 6)
        {
            // The range is 0x100 to 0xFEFF, which includes the surrogates. Without lone surrogates
            // a euro sign replaces them, so text drawn that way is well-formed UTF-16.
            char16_t c = char16_t(0x100 + random() % 0xFE00);
            if (c >= 0xD800 && c <= 0xDFFF)
                c = lone ? c : char16_t(0x20AC);
            text += c;
        }
        else
        {
            // v covers 0x10000 to 0x10FFFF. For v = 0x1F600 the offset is 0xF600: its upper ten
            // bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
            const uint32_t v = 0x10000 + random() % 0x100000;
            text += char16_t(0xD800 + ((v - 0x10000) >> 10));
            text += char16_t(0xDC00 + ((v - 0x10000) & 0x3FF));
        }
    }
    return text;
}

// Texts travel to and from python in hexadecimal because the exchange is line by line: a raw CR,
// LF, blank or NUL in a text would break up the request.
std::string HexUtf8(const std::u16string& text) { return TestSupport::Hex(U8(text)); }

std::u16string FromHexUtf8(const std::string& hex)
{
    // A malformed answer is recorded as a failure but does not stop the function, which goes on to
    // convert whatever bytes it has; the caller's comparison then fails as well.
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(TestSupport::ParseHex(hex, bytes)) << hex;
    return Quenstrel::Platform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The members are strings, not pointers, so that a row can hold a NUL. The output is the expected
// result, and the file name test also uses it as input for the way back.
struct sTextCase
{
    std::u16string in;
    std::u16string out;
};

}  // namespace

// ---- Tables ---------------------------------------------------------------------------------

// python3's html.entities holds the 252 entities of HTML 4.01; the table holds all but "ang",
// with the same characters, in the order of the Latin-1, symbol and special lists.
TEST(cStringUtils, EntityTableIsHtml401WithoutAng)
{
    // The script prints one "name code" line per entity, such as "eacute 233". The size is
    // asserted before the lines are taken apart, because std::stoi throws on a line that holds no
    // number.
    const std::vector<std::string> answers = StringTest::ReferenceLines(
        "/usr/bin/python3",
        {"-c", "import html.entities as e\nfor n, c in e.name2codepoint.items(): print(n, c)\n"}, "");
    ASSERT_EQ(answers.size(), 252u);
    std::set<std::pair<std::string, int>> reference;
    for (const std::string& line : answers)
        reference.insert({line.substr(0, line.find(' ')), std::stoi(line.substr(line.find(' ') + 1))});

    // The set holds pairs of name and character, so only a fully repeated row makes it smaller. A
    // name repeated with a wrong character is caught by the erase below, which finds no such pair
    // in the reference.
    std::set<std::pair<std::string, int>> table;
    for (int i = 0; i < cStringUtils::kEntityCount; ++i)
    {
        ASSERT_NE(cStringUtils::sEntities[i].mName, nullptr) << i;
        table.insert({U8(cStringUtils::sEntities[i].mName), cStringUtils::sEntities[i].mCharacter});
    }
    // One row follows the counted ones and ends the table: it has a null name and the character
    // '?', which is also what UnescapeHTML is expected to give for an unknown name.
    EXPECT_EQ(cStringUtils::sEntities[cStringUtils::kEntityCount].mName, nullptr);
    EXPECT_EQ(cStringUtils::sEntities[cStringUtils::kEntityCount].mCharacter, u'?');
    EXPECT_EQ(table.size(), 251u) << "a name appears twice";

    // Each table row strikes its twin from a copy of the reference, so what remains is what the
    // table lacks. That must be "ang" alone, code 8736 or 0x2220, which EscapeHTML therefore
    // writes as a number.
    std::set<std::pair<std::string, int>> missing = reference;
    for (const auto& row : table)
        EXPECT_EQ(missing.erase(row), 1u) << row.first << " " << row.second << " is not an HTML 4.01 entity";
    EXPECT_EQ(missing, (std::set<std::pair<std::string, int>>{{"ang", 8736}}));

    // The three lists in order: Latin-1 by code, then the symbols from fnof to diams, then the
    // specials from quot to euro.
    for (int i = 0; i < 96; ++i)
        EXPECT_EQ(cStringUtils::sEntities[i].mCharacter, char16_t(160 + i)) << i;
    // The bounds add up: 96 Latin-1 rows at 0 to 95, 123 symbols at 96 to 218 and 32 specials at
    // 219 to 250 make 251. A row inserted or moved shifts these indexes.
    EXPECT_EQ(U8(cStringUtils::sEntities[96].mName), "fnof");
    EXPECT_EQ(U8(cStringUtils::sEntities[218].mName), "diams");
    EXPECT_EQ(U8(cStringUtils::sEntities[219].mName), "quot");
    EXPECT_EQ(U8(cStringUtils::sEntities[250].mName), "euro");
}

// The lookup ignores case, compares whole names and lets the first matching row win. It gives 0
// for an unknown, empty or null name, the same number that the row closing the table carries.
TEST(cStringUtils, CodePageTableAndLookup)
{
    EXPECT_EQ(cStringUtils::sCodePages[0].mCodePage, 37u);
    EXPECT_EQ(U8(cStringUtils::sCodePages[0].mName), "IBM037");
    EXPECT_EQ(cStringUtils::sCodePages[cStringUtils::kCodePageCount - 1].mCodePage, 65001u);
    EXPECT_EQ(cStringUtils::sCodePages[cStringUtils::kCodePageCount].mCodePage, 0u);
    EXPECT_EQ(cStringUtils::sCodePages[cStringUtils::kCodePageCount].mName, nullptr);

    // The last two rows show that a name is neither trimmed nor matched by its beginning: "utf-8 "
    // and "utf" both find nothing.
    const std::vector<std::pair<const char16_t*, unsigned>> cases = {
        {u"UTF-8", 65001},       {u"utf-8", 65001},      {u"euc-jp", 20932},  // the first of two rows
        {u"EUC-JP", 20932},      {u"iso-2022-jp", 50220}, {u"csISO2022JP", 50221},
        {u"windows-1252", 1252}, {u"ISO-8859-1", 28591}, {u"KOI8-R", 20866},
        {u"x-iscii-pa", 57011},  {u"IBM037", 37},        {u"us-ascii", 20127},
        {u"nonsense", 0},        {u"", 0},               {nullptr, 0},
        {u"utf-8 ", 0},          {u"utf", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cStringUtils::GetCodePage(c.first), c.second) << (c.first ? U8(c.first) : "null");

    // Each name finds its own row unless an earlier row has the same name.
    std::set<std::string> seen;
    // Names are folded to lower case first, since the lookup ignores case. A name met for the
    // second time must give a number other than its own row's, so this also requires that rows
    // sharing a name have different code pages.
    for (int i = 0; i < cStringUtils::kCodePageCount; ++i)
    {
        const cStringUtils::sCodePageName& row = cStringUtils::sCodePages[i];
        std::string folded = U8(row.mName);
        // The cast matters: std::tolower is undefined for negative values, which a plain char can
        // hold.
        for (char& ch : folded)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (seen.insert(folded).second)
            EXPECT_EQ(cStringUtils::GetCodePage(row.mName), row.mCodePage) << folded;
        else
            EXPECT_NE(cStringUtils::GetCodePage(row.mName), row.mCodePage) << folded << " found a later row";
    }
    EXPECT_EQ(seen.size(), 138u);  // iso-2022-jp and euc-jp come twice
}

// ---- Backslash escapes ----------------------------------------------------------------------

TEST(cStringUtils, EscapeWritesTableLettersAndUnicodeEscapes)
{
    // With false as the second argument, characters from 0x80 up pass through, while controls and
    // 0x7F are still escaped. Both quote marks and the backslash get a backslash; '/' and '?' are
    // written as they are, although Unescape also reads "\/" and "\?".
    const std::vector<sTextCase> plain = {
        {u"\t\"/", u"\\t\\\"/"},
        {u"a\a\b\f\n\r\t\vz", u"a\\a\\b\\f\\n\\r\\t\\vz"},
        {u"\\'?", u"\\\\\\'?"},
        {u"\x01", u"\\u0001"},
        {std::u16string(1, u'\0'), u"\\u0000"},
        {u"\x1F\x7F", u"\\u001F\\u007F"},
        {u"\u00E9\u20AC", u"\u00E9\u20AC"},
        {u"", u""},
    };
    for (const sTextCase& c : plain)
        EXPECT_EQ(Std(cStringUtils::Escape(Str(c.in), false)), c.out) << Units(c.in);

    // With true, units from 0x80 up become four upper-case digits. An emoji gives two escapes and
    // not one "\U" form, and Unescape rebuilds it simply by putting the two units side by side.
    // Letters such as "\t" still come before the numeric form.
    const std::vector<sTextCase> nonAscii = {
        {u"\u00E9", u"\\u00E9"},
        {u"\u0080\uFFFF", u"\\u0080\\uFFFF"},
        {u"\U0001F600", u"\\uD83D\\uDE00"},  // each unit on its own
        {u"\t\u00E9", u"\\t\\u00E9"},
    };
    for (const sTextCase& c : nonAscii)
        EXPECT_EQ(Std(cStringUtils::Escape(Str(c.in), true)), c.out) << Units(c.in);
}

TEST(cStringUtils, UnescapeReadsEveryEscapeForm)
{
    const std::vector<sTextCase> cases = {
        {u"\\101", u"A"},
        {u"\\1012", u"A2"},             // at most three octal digits
        {u"\\0", std::u16string(1, u'\0')},
        {u"\\08", std::u16string(u"\0" "8", 2)},
        {u"\\777", u"\u01FF"},
        {u"\\8", u"?"},                 // not octal, and no row
        {u"\\x41g", u"Ag"},
        {u"\\x", u"?"},
        {u"\\xg", u"?g"},               // the character behind the x is read again
        {u"\\x\\n", u"?\n"},
        {u"\\x1234567", u"\x4567"},     // low 16 bits
        {u"\\x123456789", u"\x5678" "9"},  // at most eight digits
        {u"\\xFFFFFFFF", u"\xFFFF"},
        {u"\\u00e9", u"\u00E9"},
        {u"\\u00E9x", u"\u00E9x"},
        {u"\\u12g", u"?g"},             // the digits read are dropped
        {u"\\u12", u"?"},
        {u"\\u", u"?"},
        {u"\\u\\t", u"?\t"},
        {u"\\uD83D\\uDE00", u"\U0001F600"},
        {u"\\U0001F600", u"\U0001F600"},
        {u"\\U0010FFFF", u"\U0010FFFF"},
        {u"\\U00010000", u"\U00010000"},
        {u"\\U0000FFFF", u"\xFFFF"},
        {u"\\U00000041", u"A"},
        {u"\\U00110000", u"?"},         // past the last code point
        {u"\\UFFFFFFFF", u"?"},
        {u"\\U0001F60", u"?"},
        {u"\\U0001F60z", u"?z"},
        {u"\\a\\b\\f\\n\\r\\t\\v", u"\a\b\f\n\r\t\v"},
        {u"\\\\\\/\\'\\\"\\?", u"\\/'\"?"},
        {u"\\q", u"?"},
        {u"\\e", u"?"},
        {u"\\\u00E9", u"?"},
        {u"ab\\", u"ab?"},
        {u"\\", u"?"},
        {u"", u""},
        {u"no escapes \u00E9", u"no escapes \u00E9"},
    };
    for (const sTextCase& c : cases)
        EXPECT_EQ(Std(cStringUtils::Unescape(Str(c.in))), c.out) << U8(c.in);
}

TEST(cStringUtils, UnescapeInvertsEscape)
{
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 random(seed);
    for (int round = 0; round < 2000; ++round)
    {
        const std::u16string text = RandomText(random, 40, true, true);
        for (bool nonAscii : {false, true})
        {
            const cString escaped = cStringUtils::Escape(Str(text), nonAscii);
            EXPECT_EQ(Std(cStringUtils::Unescape(escaped)), text) << Units(text) << " seed " << seed;
            if (nonAscii)
            {
                // With nonAscii set, the escaped text must be printable ASCII throughout. The
                // assertion is fatal, so a bad result ends the test at its first wrong unit and
                // does not report every one.
                for (char16_t c : escaped.View())
                    ASSERT_TRUE(c >= 32 && c < 127) << Units(text);
            }
        }
    }
}

// ---- URLs -----------------------------------------------------------------------------------

TEST(cStringUtils, EscapeURLKeepsOnlyLettersDigitsDotAndUnderscore)
{
    struct sCase
    {
        std::u16string in;
        bool keepSlash;
        unsigned codePage;
        std::u16string out;
    };
    // The text is turned into bytes of the code page first, and each byte is then judged alone.
    // U+00E9 is the two bytes C3 A9 in UTF-8 but the single byte E9 in 1252, where the euro sign
    // is 80. Setting keepSlash exempts only the '/'.
    const std::vector<sCase> cases = {
        {u"a b/c", false, 65001, u"a%20b%2Fc"},
        {u"a b/c", true, 65001, u"a%20b/c"},
        {u"\u00E9", false, 65001, u"%C3%A9"},
        {u"\u00E9", false, 0, u"%C3%A9"},  // the ANSI page is UTF-8
        {u"\u00E9\u20AC", false, 1252, u"%E9%80"},
        {u"\u00E9", false, 28591, u"%E9"},
        {u"-~+*%", false, 65001, u"%2D%7E%2B%2A%25"},
        {u"Az09._", false, 65001, u"Az09._"},
        {std::u16string(u"a\0b", 3), false, 65001, u"a%00b"},
        {u"", false, 65001, u""},
        {u"\U0001F600", false, 65001, u"%F0%9F%98%80"},
    };
    for (const sCase& c : cases)
        EXPECT_EQ(Std(cStringUtils::EscapeURL(Str(c.in), c.keepSlash, c.codePage)), c.out) << U8(c.in);
}

TEST(cStringUtils, UnescapeURLReadsOnlyTwoHexDigits)
{
    struct sCase
    {
        std::u16string in;
        std::u16string out;
    };
    // A '%' without two hexadecimal digits behind it gives '?' and consumes only itself, so in
    // "%%41" the second '%' starts a valid escape and the result is "?A". Bytes are gathered
    // before decoding, which is why "%c3%A9" is one character. A '+' stays a plus sign and does
    // not become a blank.
    const std::vector<sCase> cases = {
        {u"100%", u"100?"},
        {u"100%4", u"100?4"},
        {u"%", u"?"},
        {u"%41%42", u"AB"},
        {u"%c3%A9", u"\u00E9"},
        {u"a+b", u"a+b"},
        {u"%zz", u"?zz"},      // not hexadecimal: a '?' and the bytes as they are
        {u"%4g", u"?4g"},
        {u"%g4", u"?g4"},
        {u"% 4x", u"? 4x"},    // no blanks or signs before the digits
        {u"%+4x", u"?+4x"},
        {u"%-1x", u"?-1x"},
        {u"%0x41", u"?0x41"},
        {u"%%41", u"?A"},
        {u"%00", std::u16string(1, u'\0')},
        {u"", u""},
    };
    for (const sCase& c : cases)
        EXPECT_EQ(Std(cStringUtils::UnescapeURL(Str(c.in), 65001)), c.out) << U8(c.in);
    // Digits outside ASCII do not count, in any page.
    EXPECT_EQ(Std(cStringUtils::UnescapeURL(u"%\uFF14\uFF11", 65001)), u"?\uFF14\uFF11");
    // The byte alone does not name a character; the page does. A URL must be unescaped with the
    // page it was escaped with: 80 is the euro sign in 1252, but no complete character in UTF-8.
    EXPECT_EQ(Std(cStringUtils::UnescapeURL(u"%E9", 1252)), u"\u00E9");
    EXPECT_EQ(Std(cStringUtils::UnescapeURL(u"%80", 1252)), u"\u20AC");
}

// python3's urllib.parse as the reference: quote (with '-' and '~' escaped too, which it always
// keeps) gives the escapes, and unquote_to_bytes reads them back to the text's bytes.
TEST(cStringUtils, URLEscapesAgreeWithUrllib)
{
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 random(seed);
    std::vector<std::u16string> texts;
    std::vector<std::string> requests;
    for (int i = 0; i < 400; ++i)
    {
        // Lone surrogates are left out because they have no valid UTF-8 form to hand to python.
        // NUL is kept, since it is escaped as "%00" and comes back.
        texts.push_back(RandomText(random, 30, false, true));
        // Odd entries keep the slash. The call to EscapeURL below works out the same i % 2 again,
        // so the two must change together.
        const bool keepSlash = i % 2;
        // The "x" keeps the second field present when the text is empty. Without it split() would
        // give one field and the script would stop at the unpacking; it drops the mark again with
        // data[1:].
        requests.push_back(std::string(keepSlash ? "1 " : "0 ") + "x" + HexUtf8(texts.back()));
    }
    const std::vector<std::string> answers = StringTest::Python(
        "import sys, urllib.parse as u\n"
        "for line in sys.stdin:\n"
        "    keep, data = line.split()\n"
        "    raw = bytes.fromhex(data[1:])\n"
        "    q = u.quote(raw, safe='._/' if keep == '1' else '._').replace('-', '%2D').replace('~', '%7E')\n"
        "    print(q)\n",
        requests);
    std::vector<std::string> escapedHex;
    for (size_t i = 0; i < texts.size(); ++i)
    {
        const cString escaped = cStringUtils::EscapeURL(Str(texts[i]), i % 2, 65001);
        EXPECT_EQ(U8(Std(escaped)), answers[i]) << Units(texts[i]) << " seed " << seed;
        // The same round trip serves both settings of keepSlash, because a '/' left as it is needs
        // no unescaping.
        EXPECT_EQ(Std(cStringUtils::UnescapeURL(escaped, 65001)), texts[i]) << Units(texts[i]);
        escapedHex.push_back("x" + HexUtf8(Std(escaped)));
    }

    // Back through unquote_to_bytes; and UnescapeURL of texts with stray '%' signs, whose
    // reading python gets once each stray sign is made a '?'.
    std::vector<std::string> strays;
    // Joining pieces at random makes sequences that no single piece holds: "%4" before "a" becomes
    // the valid escape "%4a", while "%4" before "%41" stays stray and gives "?4A".
    const std::vector<std::string> pieces = {"%41", "%e9", "%C3%A9", "%", "%4", "%zz", "%%", "+", "a", "%00", "%7e", " "};
    for (int i = 0; i < 300; ++i)
    {
        std::string s;
        for (int k = int(random() % 8); k > 0; --k)
            s += pieces[random() % pieces.size()];
        strays.push_back("x" + TestSupport::Hex(s));
    }
    // The order fixes the indexes used below: the answers to the escaped texts come first, so the
    // answer to stray i stands at texts.size() + i.
    std::vector<std::string> all = escapedHex;
    all.insert(all.end(), strays.begin(), strays.end());
    // The lookahead in the pattern replaces a stray '%' without consuming what follows, so "%%41"
    // becomes "?%41" and the remaining escape is still read, just as UnescapeURL is expected to
    // do.
    const std::vector<std::string> bytes = StringTest::Python(
        "import sys, re, urllib.parse as u\n"
        "for line in sys.stdin:\n"
        "    s = bytes.fromhex(line.strip()[1:]).decode('latin-1')\n"
        "    s = re.sub(r'%(?![0-9A-Fa-f]{2})', '?', s)\n"
        "    print('x' + u.unquote_to_bytes(s).hex())\n",
        all);
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(bytes[i], "x" + HexUtf8(texts[i])) << Units(texts[i]);
    for (size_t i = 0; i < strays.size(); ++i)
    {
        std::vector<unsigned char> in;
        ASSERT_TRUE(TestSupport::ParseHex(strays[i].substr(1), in));
        // Latin-1 keeps every byte as the character of its value.
        std::u16string text(in.begin(), in.end());
        // The strays decode to bytes such as a single E9, which is not valid UTF-8. Page 28591
        // maps every byte to one character of the same value, so narrowing each unit to char below
        // gives back the exact bytes to compare with python's.
        const cString unescaped = cStringUtils::UnescapeURL(Str(text), 28591);
        std::string got;
        for (char16_t c : unescaped.View())
            got += char(c);
        EXPECT_EQ("x" + TestSupport::Hex(got), bytes[texts.size() + i]) << U8(text);
    }
}

// ---- HTML entities --------------------------------------------------------------------------

TEST(cStringUtils, EscapeHTMLNamesAndNumbers)
{
    // With false only '&', '<', '>', the double quote and the controls are replaced. The
    // apostrophe stays, as HTML 4.01 has no name for it. Numbers are upper-case hexadecimal
    // without leading zeros, and 0x7F counts as a control.
    const std::vector<sTextCase> plain = {
        {u"<a & b>", u"&lt;a &amp; b&gt;"},
        {u"\"'", u"&quot;'"},
        {u"\u00E9\u20AC\U0001F600", u"\u00E9\u20AC\U0001F600"},
        {u"\x01", u"&#x1;"},
        {u"\t\x7F", u"&#x9;&#x7F;"},
        {std::u16string(1, u'\0'), u"&#x0;"},
        {u"", u""},
    };
    for (const sTextCase& c : plain)
        EXPECT_EQ(Std(cStringUtils::EscapeHTML(Str(c.in), false)), c.out) << Units(c.in);

    // With true a name from the table is preferred and a number is the fallback. A valid pair is
    // joined into one code point first, so D83D DE00 becomes 1F600; two surrogates in the wrong
    // order are written one by one.
    const std::vector<sTextCase> nonAscii = {
        {u"\u00E9", u"&eacute;"},
        {u"\u00A0\u20AC\u2666\u0152", u"&nbsp;&euro;&diams;&OElig;"},
        {u"\u2220", u"&#x2220;"},           // ang is not in the table
        {u"\u0100\uFFFF", u"&#x100;&#xFFFF;"},
        {u"\U0001F600", u"&#x1F600;"},      // one reference for a pair
        {u"\U0010FFFF", u"&#x10FFFF;"},
        {u"\xD83D", u"&#xD83D;"},           // lone surrogates stay units
        {u"\xDE00\xD83D", u"&#xDE00;&#xD83D;"},
        {u"\xD83Dx", u"&#xD83D;x"},
        {u"<\u00E9>", u"&lt;&eacute;&gt;"},
    };
    for (const sTextCase& c : nonAscii)
        EXPECT_EQ(Std(cStringUtils::EscapeHTML(Str(c.in), true)), c.out) << Units(c.in);
}

// A '&' takes everything up to the first ';' as its name, if that lies within 18 characters, and
// the whole stretch becomes one character or '?'. Without such a ';' only the '&' turns into '?'
// and the rest is kept. So "AT&T" gives "AT?T", but "&&lt;" is one unknown name, "&lt", and gives
// a single '?'.
TEST(cStringUtils, UnescapeHTMLResolvesEntitiesAndReferences)
{
    // The two numbers past 32 bits are both 2^32 + 65. A reader that let the value wrap would give
    // 'A' for them, so they show that overflow has to be noticed. In the rows of zeros, '#', 15
    // zeros and "65" make exactly 18 characters and are read; one more zero is too many.
    const std::vector<sTextCase> cases = {
        {u"&lt;&#65;&#x42;&euro;", u"<AB\u20AC"},
        {u"AT&T", u"AT?T"},
        {u"&foo;", u"?"},
        {u"&#0;", u"?"},
        {u"&#;", u"?"},
        {u"&#x;", u"?"},
        {u"&;", u"?"},
        {u"&LT;", u"?"},                      // names are case-sensitive
        {u"&Eacute;&eacute;", u"\u00C9\u00E9"},
        {u"&#X41;&#x41;", u"AA"},
        {u"&#x1F600;", u"\U0001F600"},
        {u"&#128512;", u"\U0001F600"},
        {u"&#65536;", u"\U00010000"},
        {u"&#x10FFFF;", u"\U0010FFFF"},
        {u"&#xFFFF;", u"\xFFFF"},
        {u"&#x110000;", u"?"},                // past the last code point
        {u"&#x100000041;", u"?"},             // past 32 bits as well
        {u"&#4294967361;", u"?"},
        {u"&#-1;", u"?"},
        {u"&ang;", u"?"},
        {u"&amp;lt;", u"&lt;"},               // resolved once
        {u"&", u"?"},
        {u"&amp", u"?amp"},
        {u"a&b;c", u"a?c"},
        // A name of 18 characters still ends at its ';'; with 19 the '&' stands alone.
        {u"&" + std::u16string(18, u'a') + u";", u"?"},
        {u"&" + std::u16string(19, u'a') + u";x", u"?" + std::u16string(19, u'a') + u";x"},
        {u"&#" + std::u16string(15, u'0') + u"65;", u"A"},
        {u"&#" + std::u16string(16, u'0') + u"65;", u"?#" + std::u16string(16, u'0') + u"65;"},
        {u"&&lt;", u"?"},                    // the name runs to the first ';'
        {u"& &lt;", u"?"},
        {u"&lt;&", u"<?"},
        {u"", u""},
    };
    for (const sTextCase& c : cases)
        EXPECT_EQ(Std(cStringUtils::UnescapeHTML(Str(c.in))), c.out) << U8(c.in);
}

// Every named entity and every reference EscapeHTML writes means to python3's html.unescape
// what it means here; and UnescapeHTML gives back what EscapeHTML took.
TEST(cStringUtils, HTMLEntitiesAgreeWithPython)
{
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 random(seed);
    std::vector<std::u16string> texts;
    // HTML5, which html.unescape follows, moved lang and rang to other characters.
    for (int i = 0; i < cStringUtils::kEntityCount; ++i)
        if (cStringUtils::sEntities[i].mCharacter != 0x2329 && cStringUtils::sEntities[i].mCharacter != 0x232A)
            texts.push_back(std::u16string(1, cStringUtils::sEntities[i].mCharacter));
    for (int i = 0; i < 300; ++i)
    {
        // html.unescape maps references to controls and 0x80-0x9F by HTML5 rules: left out.
        std::u16string text;
        // Dropping single units cannot split a surrogate pair, because the filter rejects nothing
        // in the surrogate range. The text can end up empty, which the "x" in front of each
        // request allows for.
        for (char16_t c : RandomText(random, 30, false, false))
            if (c >= 32 && (c < 0x7F || c > 0x9F) && c != 0x2329 && c != 0x232A)
                text += c;
        texts.push_back(text);
    }
    std::vector<std::string> requests;
    std::vector<cString> escaped;
    for (size_t i = 0; i < texts.size(); ++i)
    {
        // Mixing the flag over the texts has python read both kinds of output: one with characters
        // such as U+00E9 left as they are, and one with names and numbers in their place.
        escaped.push_back(cStringUtils::EscapeHTML(Str(texts[i]), i % 3 != 0));
        requests.push_back("x" + HexUtf8(Std(escaped.back())));
    }
    const std::vector<std::string> answers = StringTest::Python(
        "import sys, html\n"
        "for line in sys.stdin:\n"
        "    print('x' + html.unescape(bytes.fromhex(line.strip()[1:]).decode('utf-8')).encode('utf-8').hex())\n",
        requests);
    for (size_t i = 0; i < texts.size(); ++i)
    {
        // The first check shows that another reader understands the escapes, the second that
        // UnescapeHTML does. A mistake shared by both of our functions would pass the second
        // alone.
        EXPECT_EQ(FromHexUtf8(answers[i].substr(1)), texts[i]) << U8(Std(escaped[i])) << " seed " << seed;
        EXPECT_EQ(Std(cStringUtils::UnescapeHTML(escaped[i])), texts[i]) << U8(Std(escaped[i]));
    }

    // Controls, NUL excepted, and lone surrogates round-trip here too.
    for (int round = 0; round < 1000; ++round)
    {
        // NUL is excluded because EscapeHTML writes it as "&#x0;", which UnescapeHTML reads as
        // '?'. Lone surrogates can stay: each has its own reference, and two that happen to form a
        // pair come back as the same two units.
        const std::u16string text = RandomText(random, 30, true, false);
        for (bool nonAscii : {false, true})
            EXPECT_EQ(Std(cStringUtils::UnescapeHTML(cStringUtils::EscapeHTML(Str(text), nonAscii))), text)
                << Units(text) << " seed " << seed;
    }
}

// ---- File names -----------------------------------------------------------------------------

TEST(cStringUtils, QuoteFileNameQuotesTheSetAndSpecialNames)
{
    // A forbidden character becomes '&' and two lower-case hexadecimal digits, so ':' (0x3A) gives
    // "&3a". The '&' is quoted too, which keeps the way back clear: "a&00" turns into "a&2600" and
    // cannot be taken for a marked name. Reserved names get "&00" at the end, but only when the
    // whole name matches, so "com10" and "con.txt" stay as they are.
    const std::vector<sTextCase> cases = {
        {u"a:b", u"a&3ab"},
        {u"con", u"con&00"},
        {u"CON", u"CON&00"},
        {u"x&y", u"x&26y"},
        {u"nul", u"nul&00"},
        {u"Aux", u"Aux&00"},
        {u"prn", u"prn&00"},
        {u"com1", u"com1&00"},
        {u"LPT9", u"LPT9&00"},
        {u"com", u"com"},
        {u"com10", u"com10"},
        {u"coma", u"coma"},
        {u"con.txt", u"con.txt"},
        {u"", u"&00"},                        // no name, the folder, its parent
        {u".", u".&00"},
        {u"..", u"..&00"},
        {u"...", u"..."},
        {u"../x", u"..&2fx"},
        {u"\"*/:<>?\\|", u"&22&2a&2f&3a&3c&3e&3f&5c&7c"},
        {u"\x01\x1F\x7F", u"&01&1f&7f"},
        {u"caf\u00E9 \u20AC", u"caf\u00E9 \u20AC"},
        {u"a&00", u"a&2600"},
    };
    for (const sTextCase& c : cases)
    {
        EXPECT_EQ(Std(cStringUtils::QuoteFileName(Str(c.in))), c.out) << Units(c.in);
        EXPECT_EQ(Std(cStringUtils::UnquoteFileName(Str(c.out))), c.in) << U8(c.out);
    }
    // NUL quotes as the mark "&00" does, so it is the one character that does not come back.
    EXPECT_EQ(Std(cStringUtils::QuoteFileName(Str(std::u16string(u"a\0b", 3)))), u"a&00b");
    EXPECT_EQ(Std(cStringUtils::UnquoteFileName(u"a&00b")), u"a&00b");
}

TEST(cStringUtils, UnquoteFileNameReturnsNamesItDidNotMake)
{
    // A name counts as quoted only if quoting its decoded text gives it again. "a&41" decodes to
    // "aA", which quotes to "aA", so the name is returned unchanged. "x&00" is returned too,
    // because "x" is not reserved and would not get the mark.
    const std::vector<std::u16string> names = {
        u"a&zz", u"a&", u"a&3", u"&g0", u"plain", u"",
        u"a&41",      // quoting "aA" does not give it
        u"con&01",    // neither does quoting "con\x01"... it gives "con&01": so this one is made
        u"com1&00x", u"x&00", u"&00&00", u"a&3A&",
    };
    const std::vector<std::u16string> made = {u"con&01"};
    for (const std::u16string& name : names)
    {
        const std::u16string back = Std(cStringUtils::UnquoteFileName(Str(name)));
        const bool isMade = std::find(made.begin(), made.end(), name) != made.end();
        // For a name that quoting does make, the test does not spell out the decoded text; it
        // checks that quoting the result leads back to the name.
        if (isMade)
            EXPECT_EQ(Std(cStringUtils::QuoteFileName(Str(back))), name);
        else
            EXPECT_EQ(back, name) << U8(name);
    }
    // Upper-case digits are read, as the comparison ignores case.
    EXPECT_EQ(Std(cStringUtils::UnquoteFileName(u"a&3Ab")), u"a:b");
}

// Every text quotes into one file of a real folder: a name the folder holds as it is, never the
// folder itself or its parent, and one that unquotes to the text.
TEST(cStringUtils, QuotedNamesStayInTheirFolder)
{
    namespace fs = std::filesystem;
    TestSupport::TempDir dir;
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 random(seed);
    // The fixed texts are those most likely to leave the folder or to collide: the empty name, the
    // folder and its parent, separators, and texts that already look like marked names.
    std::vector<std::u16string> texts = {u"", u".", u"..", u"...", u"con", u"&00", u".&00", u"/", u"\\.."};
    // NUL is left out because it does not survive quoting, and lone surrogates because the name
    // goes to the file system as UTF-8. At most 13 units, each three bytes or fewer when quoted,
    // plus the mark stay within 42 bytes, far below usual name limits.
    for (int i = 0; i < 300; ++i)
        texts.push_back(RandomText(random, 12, false, false));
    std::set<std::u16string> quoted;
    for (const std::u16string& text : texts)
    {
        const std::u16string name = Std(cStringUtils::QuoteFileName(Str(text)));
        EXPECT_EQ(Std(cStringUtils::UnquoteFileName(Str(name))), text) << Units(text);
        // The round trip above has already passed or failed for this text, so two different texts
        // sharing one quoted name would show there as a failure; skipping the repeat hides
        // nothing.
        if (!quoted.insert(name).second)
            continue;  // the same text drawn twice
        // This is asserted before the path is built, so a name with a separator in it ends the
        // test before anything is written outside the folder.
        for (char16_t c : name)
            ASSERT_TRUE(c >= 32 && c != 127 && std::u16string_view(u"\"*/:<>?\\|").find(c) == std::u16string_view::npos)
                << Units(text);
        const fs::path path = fs::path(dir.Path()) / U8(name);
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before it is looked up.
        std::ofstream(path) << U8(text);
        ASSERT_TRUE(fs::is_regular_file(path)) << U8(name);
        // Both sides are made canonical because the temporary folder may itself be reached through
        // a symbolic link, and the plain paths would then differ.
        EXPECT_EQ(fs::canonical(path).parent_path(), fs::canonical(dir.Path())) << U8(name);
    }
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        files += entry.is_regular_file() ? 1 : 0;
    // The set counts distinct names and the folder distinct files. If the file system treated two
    // names as one, the second write would replace the first and the count would fall short.
    EXPECT_EQ(files, quoted.size());
}

// ---- Indexes, items and lines ---------------------------------------------------------------

TEST(cStringUtils, SeparateIndexSplitsATrailingNumber)
{
    struct sCase
    {
        std::u16string text;
        bool split;
        std::u16string base;
        int index;
    };
    // The trailing digits are the index, and the blanks and tabs before them are dropped from the
    // base. Digits alone are no index: "123" is not split, while " 5" is, with an empty base,
    // because something stands before the number.
    const std::vector<sCase> cases = {
        {u"Camera 12", true, u"Camera", 12},
        {u"Camera12", true, u"Camera", 12},
        {u"Camera \t 007", true, u"Camera", 7},
        {u"Cam 1 2", true, u"Cam 1", 2},
        {u" 5", true, u"", 5},
        {u"x99999999999", true, u"x", 2147483647},  // clamped as _wtoi clamps
        {u"Camera", false, u"Camera", 0},
        {u"123", false, u"123", 0},
        {u"", false, u"", 0},
        {u"Camera 12 ", false, u"Camera 12 ", 0},
        {u"x\u0663", false, u"x\u0663", 0},          // only ASCII digits
    };
    for (const sCase& c : cases)
    {
        // Both outputs start with values no case expects, which proves that they are also set when
        // nothing is split: the base then takes the whole text and the index 0.
        cString base = u"stale";
        int index = -1;
        EXPECT_EQ(cStringUtils::SeparateIndex(Str(c.text), base, index), c.split) << U8(c.text);
        EXPECT_EQ(Std(base), c.base) << U8(c.text);
        EXPECT_EQ(index, c.index) << U8(c.text);
    }
}

namespace
{

// Places are offsets in UTF-16 units from the start of the text. The end is that of the item
// before the one asked for, where its separator begins: item 2 of "a,b,c" starts at 4 and has the
// end 3.
struct sFound
{
    long start;
    long end;
    long next;
    int count;
};

// The start and the end come from two calls that differ in the fifth argument; the second also
// passes null for both results. The functions receive only a pointer, so the text must not contain
// a NUL, or the search would stop there.
sFound FindItem(const std::u16string& text, int item, const char16_t* separator, bool anyOf)
{
    const char16_t* next = nullptr;
    int count = -1;
    const char16_t* start = cStringUtils::FindSeparatedItem(text.c_str(), item, separator, anyOf, false, &next, &count);
    const char16_t* end = cStringUtils::FindSeparatedItem(text.c_str(), item, separator, anyOf, true, nullptr, nullptr);
    return {start - text.c_str(), end - text.c_str(), next - text.c_str(), count};
}

sFound FindLineOf(const std::u16string& text, int line)
{
    const char16_t* next = nullptr;
    int count = -1;
    const char16_t* start = cStringUtils::FindLine(text.c_str(), line, false, &next, &count);
    const char16_t* end = cStringUtils::FindLine(text.c_str(), line, true, nullptr, nullptr);
    return {start - text.c_str(), end - text.c_str(), next - text.c_str(), count};
}

// What splitting the text gives: the start and end of each item.
std::vector<std::pair<long, long>> SplitItems(const std::u16string& text, const std::u16string& separator, bool anyOf,
                                              bool lines)
{
    // There is always at least one item, even for an empty text, and a separator at the very end
    // adds an empty one: "a,b," gives 0-1, 2-3 and 4-4.
    std::vector<std::pair<long, long>> items;
    size_t from = 0;
    for (;;)
    {
        size_t at, length;
        if (lines)
        {
            // The test for npos must come first, as compare throws for a position past the end. A
            // CR as the last character is compared as one unit, differs from CR LF and so counts
            // as a line end of length 1.
            at = text.find_first_of(u"\r\n", from);
            length = at != std::u16string::npos && text.compare(at, 2, u"\r\n") == 0 ? 2 : 1;
        }
        else if (anyOf)
            at = text.find_first_of(separator, from), length = 1;
        else
            at = separator.empty() ? std::u16string::npos : text.find(separator, from), length = separator.size();
        // An empty separator always leads here on the first pass, so the loop cannot stand still:
        // in the other cases each pass moves on by at least one unit.
        if (at == std::u16string::npos)
        {
            items.push_back({long(from), long(text.size())});
            return items;
        }
        items.push_back({long(from), long(at)});
        from = at + length;
    }
}

// The item's place as a split of the text sees it.
sFound Expected(const std::vector<std::pair<long, long>>& items, long size, int item)
{
    // For "a,b,c" the split has n = 3 items and the size is 5. Item 2 starts at 4, its predecessor
    // ends at 3, and the count is 2. Item 3 is past the end: its start is the size, 5, the last
    // item ends there too, and the count stops at 3. Item 0 and negative ones give the start of
    // the text with a count of 1.
    if (item <= 0)
        return {0, 0, 0, 1};
    const long n = long(items.size());
    const long start = item < n ? items[size_t(item)].first : size;
    const long end = item - 1 < n ? items[size_t(item - 1)].second : size;
    const int count = int(std::min<long>(item, n));
    return {start, end, start, count};
}

}  // namespace

TEST(cStringUtils, FindSeparatedItemLocatesItems)
{
    struct sCase
    {
        std::u16string text;
        int item;
        const char16_t* separator;
        bool anyOf;
        sFound found;
    };
    // The expected values are start, end, next and count. The flag after the separator decides
    // whether its characters count singly or as one string: in "a,;b" the set gives an empty item
    // 1 and puts item 2 at 3, while the whole string leaves just two items.
    const std::vector<sCase> cases = {
        {u"a,b,c", 2, u",", false, {4, 3, 4, 2}},
        {u"a,b,c", 0, u",", false, {0, 0, 0, 1}},
        {u"a,b,c", -3, u",", false, {0, 0, 0, 1}},
        {u"a,b,c", 1, u",", false, {2, 1, 2, 1}},
        {u"a,b,c", 3, u",", false, {5, 5, 5, 3}},   // past the last item: the end
        {u"a,b,c", 9, u",", false, {5, 5, 5, 3}},
        {u"a,,c", 2, u",", false, {3, 2, 3, 2}},
        {u"a,b,", 2, u",", false, {4, 3, 4, 2}},    // an empty last item
        {u"a, b, c", 2, u", ", false, {6, 4, 6, 2}},
        {u"a;b,c", 2, u",;", true, {4, 3, 4, 2}},
        {u"a,;b", 2, u",;", true, {3, 2, 3, 2}},
        {u"a,;b", 2, u",;", false, {4, 4, 4, 2}},   // ",;" as a whole
        {u"a;,b", 1, u",;", false, {4, 4, 4, 1}},
        {u"", 1, u",", false, {0, 0, 0, 1}},
        // An empty separator separates nothing: the whole text is item 0.
        {u"abc", 1, u"", false, {3, 3, 3, 1}},
        {u"abc", 2, u"", true, {3, 3, 3, 1}},
        {u"abc", 1, nullptr, false, {3, 3, 3, 1}},
        {u"abc", 0, u"", false, {0, 0, 0, 1}},
    };
    for (const sCase& c : cases)
    {
        const sFound f = FindItem(c.text, c.item, c.separator, c.anyOf);
        const std::string where = U8(c.text) + " item " + std::to_string(c.item);
        EXPECT_EQ(f.start, c.found.start) << where;
        EXPECT_EQ(f.end, c.found.end) << where;
        EXPECT_EQ(f.next, c.found.next) << where;
        EXPECT_EQ(f.count, c.found.count) << where;
    }
    // Null result pointers are allowed, and a null text is no list.
    EXPECT_EQ(*cStringUtils::FindSeparatedItem(u"a,b", 1, u",", false, false, nullptr, nullptr), u'b');
    // Both results must be overwritten even when there is no text: the pointer becomes null and
    // the count 1, the same count as for item 0.
    const char16_t* next = u"stale";
    int count = 0;
    EXPECT_EQ(cStringUtils::FindSeparatedItem(nullptr, 2, u",", false, false, &next, &count), nullptr);
    EXPECT_EQ(next, nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(cStringUtils::FindLine(nullptr, 2, true, &next, &count), nullptr);
}

TEST(cStringUtils, FindLineTakesCrLfAsOneLineEnd)
{
    struct sCase
    {
        std::u16string text;
        int line;
        sFound found;
    };
    const std::vector<sCase> cases = {
        {u"a\r\nb\nc\rd", 1, {3, 1, 3, 1}},
        {u"a\r\nb\nc\rd", 2, {5, 4, 5, 2}},
        {u"a\r\nb\nc\rd", 3, {7, 6, 7, 3}},
        {u"a\r\nb\nc\rd", 4, {8, 8, 8, 4}},   // the pass that reached the end counts
        {u"a\r\nb\nc\rd", 5, {8, 8, 8, 4}},
        {u"a\n\rb", 2, {3, 2, 3, 2}},        // LF CR is two line ends
        {u"a\r\n", 1, {3, 1, 3, 1}},
        {u"a\r\n", 2, {3, 3, 3, 2}},
        {u"abc", 0, {0, 0, 0, 1}},
        {u"", 3, {0, 0, 0, 1}},
    };
    for (const sCase& c : cases)
    {
        const sFound f = FindLineOf(c.text, c.line);
        const std::string where = Units(c.text) + " line " + std::to_string(c.line);
        EXPECT_EQ(f.start, c.found.start) << where;
        EXPECT_EQ(f.end, c.found.end) << where;
        EXPECT_EQ(f.next, c.found.next) << where;
        EXPECT_EQ(f.count, c.found.count) << where;
    }
}

// Random lists over a small alphabet, item by item, against splitting the text.
TEST(cStringUtils, ItemsAndLinesAgreeWithASplit)
{
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 random(seed);
    struct sSeparator
    {
        const char16_t* text;
        bool anyOf;
    };
    // The list covers a single character, a repeated one that can overlap itself in a run such as
    // ",,,", the same two characters as a string and as a set, and the empty separator.
    const std::vector<sSeparator> separators = {{u",", false}, {u",,", false}, {u",;", false}, {u",;", true}, {u"", false}};
    for (int round = 0; round < 500; ++round)
    {
        std::u16string text;
        // Up to 11 characters from an alphabet of six make adjacent separators and split CR LF
        // pairs frequent, while texts of ordinary letters would seldom produce them.
        for (int k = int(random() % 12); k > 0; --k)
            text += u"ab,;\r\n"[random() % 6];
        for (const sSeparator& s : separators)
        {
            const auto items = SplitItems(text, s.text, s.anyOf, false);
            // The range starts below 0 and runs past the last item, so the clamping at both ends
            // is compared as well as the items themselves.
            for (int item = -1; item <= int(items.size()) + 1; ++item)
            {
                const sFound f = FindItem(text, item, s.text, s.anyOf);
                const sFound e = Expected(items, long(text.size()), item);
                const std::string where = Units(text) + " by " + U8(s.text) + " item " + std::to_string(item);
                EXPECT_EQ(f.start, e.start) << where;
                EXPECT_EQ(f.end, e.end) << where;
                EXPECT_EQ(f.next, e.next) << where;
                EXPECT_EQ(f.count, e.count) << where;
            }
        }
        const auto lines = SplitItems(text, u"", false, true);
        for (int line = -1; line <= int(lines.size()) + 1; ++line)
        {
            const sFound f = FindLineOf(text, line);
            const sFound e = Expected(lines, long(text.size()), line);
            const std::string where = Units(text) + " line " + std::to_string(line);
            EXPECT_EQ(f.start, e.start) << where;
            EXPECT_EQ(f.end, e.end) << where;
            EXPECT_EQ(f.count, e.count) << where;
        }
    }
}

// ---- Scrambler ------------------------------------------------------------------------------

TEST(cStringUtils, UntreatInvertsTreat)
{
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 random(seed);
    // 65535 units is the longest text the form can hold, as its length must fit in one 16-bit
    // unit; the next test shows 65536 being refused.
    std::vector<std::u16string> texts = {u"", u"a", std::u16string(1, u'\0'), std::u16string(65535, u'\xFFFF')};
    for (int i = 0; i < 300; ++i)
        texts.push_back(RandomText(random, 60, true, true));
    std::set<std::u16string> forms;
    for (const std::u16string& text : texts)
    {
        // The caller provides the buffer, which must hold the text's units and three more. Untreat
        // gets no size and relies on the length stored in the form, so it can also return a text
        // made of NULs.
        std::vector<char16_t> out(text.size() + 3, 0);
        int count = -1;
        cStringUtils::Treat(Str(text), out.data(), count);
        ASSERT_EQ(count, int(text.size()) + 3);
        EXPECT_EQ(Std(cStringUtils::Untreat(out.data())), text) << Units(text.substr(0, 20));
        forms.insert(std::u16string(out.begin(), out.end()));
    }
    // The keys differ from call to call, so the same text has different forms.
    for (int i = 0; i < 20; ++i)
    {
        std::vector<char16_t> out(6);
        int count = 0;
        cStringUtils::Treat(u"abc", out.data(), count);
        forms.insert(std::u16string(out.begin(), out.end()));
    }
    // There are texts.size() + 20 calls in all, so this tolerates a single chance repeat among the
    // forms.
    EXPECT_GE(forms.size(), texts.size() + 19);
    EXPECT_EQ(Std(cStringUtils::Untreat(nullptr)), u"");
}

TEST(cStringUtils, TreatRefusesTextsPastItsLengthField)
{
    const cString text(std::u16string(65536, u'x'));
    // The buffer is filled with a known pattern so that any write by the refused call can be seen.
    std::vector<char16_t> out(65536 + 3, u'\x5A5A');
    int count = -1;
    {
        // The recorder takes the failed checks of the two refused calls, so the test can go on and
        // count them. The count adds up, one failure for each call, and so reaches 2 after
        // TreatTC.
        StringTest::FailureRecorder failures;
        cStringUtils::Treat(text, out.data(), count);
        EXPECT_EQ(failures.Count(), 1u);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(out[0], u'\x5A5A');
        EXPECT_EQ(out[2], u'\x5A5A');

        EXPECT_EQ(Std(cStringUtils::TreatTC(text)), u"");
        EXPECT_EQ(failures.Count(), 2u);
    }
}

TEST(cStringUtils, TreatTCWritesACharacterArray)
{
    const std::u16string text = u"S\u00E9cret \U0001F600";
    const std::string source = U8(Std(cStringUtils::TreatTC(Str(text))));
    const std::string head = "static STRCHAR msg[] = { ";
    const std::string tail = " };\n";
    ASSERT_EQ(source.compare(0, head.size(), head), 0) << source;
    // The size is checked before the tail is compared, because the subtraction there is unsigned
    // and would wrap for a source shorter than the tail.
    ASSERT_GT(source.size(), head.size() + tail.size());
    ASSERT_EQ(source.compare(source.size() - tail.size(), tail.size(), tail), 0) << source;
    std::vector<char16_t> values;
    std::string list = source.substr(head.size(), source.size() - head.size() - tail.size());
    // The bound includes list.size(), so a ", " after the last number gives one more pass with an
    // empty number and fails. After a proper last number, the step of 2 goes past the bound and
    // ends the loop.
    for (size_t at = 0; at <= list.size();)
    {
        size_t comma = list.find(", ", at);
        if (comma == std::string::npos)
            comma = list.size();
        const std::string number = list.substr(at, comma - at);
        ASSERT_FALSE(number.empty()) << source;
        // The digits are checked before the conversion because std::stoul would also accept
        // leading blanks or a sign, and stop silently at the first other character.
        ASSERT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << source;
        const unsigned long v = std::stoul(number);
        ASSERT_LE(v, 0xFFFFul);
        values.push_back(char16_t(v));
        at = comma + 2;
    }
    // The text has nine units, as the emoji takes two, so twelve values are expected. They are fed
    // to Untreat as parsed, which shows that the printed source holds a complete form.
    ASSERT_EQ(values.size(), text.size() + 3);
    EXPECT_EQ(Std(cStringUtils::Untreat(values.data())), text);
}
