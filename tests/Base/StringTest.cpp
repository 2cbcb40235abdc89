/*
 * Checks the two string classes by fixed examples. Equality of data pointers shows whether strings
 * share a buffer, Size() shows the capacity rule, and Equals shows the exact text. Most rules
 * stand in tables whose rows hold a lambda or arguments plus the expected result, and one loop
 * runs them and names the failing row. Misuse is run while a FailureRecorder exists, which lets
 * the test go on after a failed assertion and ask which one it was; the death test runs without
 * one. The thread test hands out strings through atomic counters, whose order its slots depend on.
 */
#include "Base/String.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "StringTestSupport.h"

using namespace Quenstrel::Common;
using StringTest::FailureRecorder;
using StringTest::U8;

namespace
{

// Turns a string into its raw pointer, so that comparing two results compares buffers and not
// texts.
const char16_t* Data(const cString& s) { return s; }
const char* Data(const cAString& s) { return s; }

}  // namespace

// ---- Sharing and copy-on-write ----------------------------------------------------------------

TEST(cString, CopySharesBufferAndWriteTakesPrivateCopyOfSameSize)
{
    cString a(16);
    // Three characters fit the 16 reserved, so the assignment keeps that size.
    a = u"abc";
    cString b = a;
    EXPECT_EQ(Data(a), Data(b));
    b.SetChar(0, u'x');
    EXPECT_NE(Data(a), Data(b));
    EXPECT_TRUE(a.Equals(u"abc"));
    EXPECT_TRUE(b.Equals(u"xbc"));
    // The private copy takes the capacity of the shared buffer, 16, not the 4 that the text needs.
    EXPECT_EQ(b.Size(), 16);
    // a holds its buffer alone again: writing it keeps the buffer.
    const char16_t* before = Data(a);
    a.SetChar(1, u'y');
    EXPECT_EQ(Data(a), before);
}

TEST(cString, EqualLengthReplaceOnSharedBufferChangesOnlyItsString)
{
    cString a(u"abcabc");
    cString b = a;
    // A replacement of equal length needs no room and could be written in place, so this is where
    // a missing unshare would show up as a changed b.
    EXPECT_EQ(a.Replace(u"b", u"X", 0, true), 1);
    EXPECT_TRUE(a.Equals(u"aXcabc"));
    EXPECT_TRUE(b.Equals(u"abcabc"));

    cAString c("abcabc");
    cAString d = c;
    // The search starts at index 3, so the c at index 2 stays and the one at 5 is replaced.
    EXPECT_EQ(c.Replace("c", "Y", 3, true), 5);
    EXPECT_TRUE(c.Equals("abcabY"));
    EXPECT_TRUE(d.Equals("abcabc"));
}

TEST(cString, EveryWriterLeavesACopyUnchanged)
{
    // Each entry is one way to change a string. A new writing method belongs in this list, since a
    // writer that skips unsharing damages other strings and not its own.
    const std::vector<std::pair<const char*, std::function<void(cString&)>>> writers = {
        {"SetChar", [](cString& s) { s.SetChar(0, u'#'); }},
        {"GetWritable", [](cString& s) { s.GetWritable()[1] = u'#'; }},
        {"Clear", [](cString& s) { s.Clear(); }},
        {"SetLength shorter", [](cString& s) { s.SetLength(2); }},
        {"Set", [](cString& s) { s.Set(u"zz"); }},
        {"Append in place", [](cString& s) { s.Append(u"!"); }},
        {"Insert", [](cString& s) { s.Insert(u"<", 1); }},
        {"Remove", [](cString& s) { s.Remove(1, 2); }},
        {"RemoveFromEnd", [](cString& s) { s.RemoveFromEnd(1); }},
        {"Replace longer", [](cString& s) { s.Replace(u"b", u"BBB"); }},
        {"Replace shorter", [](cString& s) { s.Replace(u"bc", u"-"); }},
        {"ReplaceAll", [](cString& s) { s.ReplaceAll(u" ", u"_"); }},
        {"Fill", [](cString& s) { s.Fill(u'='); }},
        {"Trim", [](cString& s) { s.Trim(); }},
        {"ToUpper", [](cString& s) { s.ToUpper(); }},
        {"ToLower", [](cString& s) { s.ToLower(); }},
        {"SubStr in place", [](cString& s) { s.SubStr(s, 1, 3); }},
        {"prepend", [](cString& s) { s -= u"^"; }},
    };
    for (const auto& writer : writers)
    {
        // The texts fit into 64 with room to spare, so no writer has to grow the buffer. A new
        // pointer therefore comes from unsharing.
        cString s(64);
        s = u" abc DEF ";
        // The copy must exist before the writer runs; without it the string would own its buffer
        // alone and could rightly keep it.
        cString copy = s;
        writer.second(s);
        EXPECT_TRUE(copy.Equals(u" abc DEF ")) << writer.first;
        EXPECT_NE(Data(copy), Data(s)) << writer.first;
        // The copy is left with the original buffer, so its capacity is unchanged too.
        EXPECT_EQ(copy.Size(), 64) << writer.first;
    }
}

// ---- Capacity rules -----------------------------------------------------------------------------

TEST(cString, CapacityRules)
{
    // size is the expected capacity including the terminator, so a string sized exactly to its
    // text has length + 1.
    struct Case
    {
        const char* name;
        std::function<cString()> make;
        const char16_t* text;
        int size;
    };
    // A string made from "abc" has size 4. Appending "de" needs 6 places and gets exactly 6, while
    // a reserve of 16 takes "abc" and stays 16. SetSize(2) leaves one character and the
    // terminator. Set with count 99 from "hello" stops at its 5 characters, giving size 6. Shorter
    // texts do not shrink a buffer.
    const Case cases[] = {
        {"default", [] { return cString(); }, u"", 1},
        {"from text", [] { return cString(u"abc"); }, u"abc", 4},
        {"from text, length -1", [] { return cString(u"abc", -1); }, u"abc", 4},
        {"from text, length 2", [] { return cString(u"abc", 2); }, u"ab", 3},
        {"null text, length 10", [] { return cString(nullptr, 10); }, u"", 11},
        {"null text, length -1", [] { return cString(nullptr, -1); }, u"", 1},
        {"null text", [] { return cString(static_cast<const char16_t*>(nullptr)); }, u"", 1},
        {"repeated char", [] { return cString(u'x', 3); }, u"xxx", 4},
        {"reserved", [] { return cString(16); }, u"", 16},
        {"Clear keeps the buffer", [] { cString s(u"abc"); s.Clear(); return s; }, u"", 4},
        {"Reset takes the empty buffer", [] { cString s(u"abc"); s.Reset(); return s; }, u"", 1},
        {"Append at size - 1 grows exactly", [] { cString s(u"abc"); s.Append(u"de"); return s; }, u"abcde", 6},
        {"Append into reserve", [] { cString s(16); s.Append(u"abc"); return s; }, u"abc", 16},
        {"Append to empty", [] { cString s; s += u'a'; return s; }, u"a", 2},
        {"assign char", [] { cString s; s = u'c'; return s; }, u"c", 2},
        {"shorter text keeps spare", [] { cString s(u"abcdef"); s = u"ab"; return s; }, u"ab", 7},
        {"longer text grows exactly", [] { cString s(u"ab"); s = u"abcdef"; return s; }, u"abcdef", 7},
        {"SetLength pads with blanks", [] { cString s(u"ab"); s.SetLength(5); return s; }, u"ab   ", 6},
        {"SetLength shorter", [] { cString s(u"abc"); s.SetLength(1); return s; }, u"a", 4},
        {"SetSize cuts", [] { cString s(u"abc"); s.SetSize(2); return s; }, u"a", 2},
        {"SetSize grows", [] { cString s(u"abc"); s.SetSize(10); return s; }, u"abc", 10},
        {"Insert grows exactly", [] { cString s(u"ac"); s.Insert(u"b", 1); return s; }, u"abc", 4},
        {"Remove keeps the buffer", [] { cString s(u"abcdef"); s.Remove(1, 3); return s; }, u"aef", 7},
        {"concatenation is exact", [] { return cString(u"ab") + u"cde"; }, u"abcde", 6},
        {"text + string", [] { return u"ab" + cString(u"c"); }, u"abc", 4},
        {"null + string", [] { return static_cast<const char16_t*>(nullptr) + cString(u"c"); }, u"c", 2},
        {"SubStr is exact", [] { return cString(u"abcdef").SubStr(1, 2); }, u"bc", 3},
        {"conversion does not count the terminator", [] { return cString(0, "abc", -1, 65001); }, u"abc", 4},
        {"Set(count) of a char", [] { cString s; s.Set(u'z', 4); return s; }, u"zzzz", 5},
        {"Set(src, count)", [] { cString s; s.Set(cString(u"hello"), 2); return s; }, u"he", 3},
        {"Set(src, too many)", [] { cString s; s.Set(cString(u"hello"), 99); return s; }, u"hello", 6},
    };
    for (const Case& c : cases)
    {
        // The string leaves the lambda by value, so its capacity must also survive being returned.
        cString s = c.make();
        EXPECT_TRUE(s.Equals(c.text)) << c.name << ": " << U8(s);
        EXPECT_EQ(s.Length(), int(std::char_traits<char16_t>::length(c.text))) << c.name;
        EXPECT_EQ(s.Size(), c.size) << c.name;
        EXPECT_EQ(Data(s)[s.Length()], 0) << c.name;
    }
}

TEST(cString, EmptyStringsShareTheEmptyBuffer)
{
    cString a, b;
    cString c(u"abc");
    c.Reset();
    // Default strings and a reset one point to the buffer of Empty(), so they need none of their
    // own.
    EXPECT_EQ(Data(a), Data(cString::Empty()));
    EXPECT_EQ(Data(b), Data(cString::Empty()));
    EXPECT_EQ(Data(c), Data(cString::Empty()));
    // Position 6 lies behind the three characters, and the empty result takes the shared buffer as
    // well.
    EXPECT_EQ(Data(cString(u"abc").SubStr(6, 1)), Data(cString::Empty()));
    // Writing an empty string never touches the shared buffer.
    a.GetWritable();
    // The pointer handed out for writing must be private; a write through the shared one would
    // change the other empty strings.
    EXPECT_NE(Data(a), Data(cString::Empty()));
    EXPECT_EQ(cString::Empty().Length(), 0);
    // The narrow class has its own empty buffer with the same rule.
    EXPECT_EQ(Data(cAString()), Data(cAString::Empty()));
}

TEST(cString, NewBuffersAreZeroFilledAndCopiesTakeTheWholeCapacity)
{
    cString s(16);
    const char16_t* data = s.GetWritable();
    // Reads the whole capacity, not just the terminator, because callers of GetWritable may look
    // at all of it.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(data[i], 0) << i;
    s = u"ab";
    s.GetWritable()[10] = u'x';  // behind the text, inside the capacity
    cString copy = s;
    // This write forces the private copy. If it took just the text and terminator, the character
    // at index 10 would be lost.
    copy.SetChar(0, u'A');
    EXPECT_EQ(copy.GetWritable()[10], u'x');
    cString grown(u"abc");
    grown.SetSize(12);
    // Index 3 is the terminator of "abc"; from there on the enlarged buffer must hold zeros.
    for (int i = 3; i < 12; ++i)
        EXPECT_EQ(static_cast<const char16_t*>(grown)[i], 0) << i;
}

TEST(cString, SetSizeReallocatesEvenWhenEqual)
{
    cString s(u"abc");
    const char16_t* before = Data(s);
    cString keep = s;  // keeps the old block alive so a new one cannot reuse its address
    // "abc" already has size 4, so the request changes nothing about the capacity and still has to
    // yield a new block.
    s.SetSize(4);
    EXPECT_NE(Data(s), before);
    EXPECT_TRUE(s.Equals(u"abc"));
}

// ---- Own text as the source ---------------------------------------------------------------------

TEST(cString, SourceInsideOwnBufferIsReadBeforeTheBufferMoves)
{
    cString s(u"abc");
    // The buffer has size 4 and the result needs 7, so the source lies in the very buffer that is
    // replaced. Releasing it before the copy would read freed memory.
    s.Append(s);
    EXPECT_TRUE(s.Equals(u"abcabc"));
    // Index 4 of "abcabc" starts the tail "bc", so the source is a pointer into the buffer and not
    // the string object.
    s.Append(Data(s) + 4);
    EXPECT_TRUE(s.Equals(u"abcabcbc"));
    // The text is split behind its first character: "a", then all of "abcabcbc", then the rest
    // "bcabcbc".
    s.Insert(s, 1);
    EXPECT_TRUE(s.Equals(u"aabcabcbcbcabcbc"));
    cString t(u"xyz");
    // Takes two characters from index 1, "yz", and puts them at the front.
    t.Insert(Data(t) + 1, 2, 0);
    EXPECT_TRUE(t.Equals(u"yzxyz"));
    // Source and target overlap in one buffer: the tail "xyz" moves two places to the left.
    t.Set(Data(t) + 2);
    EXPECT_TRUE(t.Equals(u"xyz"));
    const cString& itself = t;
    t -= itself;
    EXPECT_TRUE(t.Equals(u"xyzxyz"));
    cString r(u"ab");
    // The replacement is the string itself, so "ab" becomes "a" + "ab". Its old text has to be
    // used, not the half-changed one.
    EXPECT_EQ(r.Replace(u"b", r), 1);
    EXPECT_TRUE(r.Equals(u"aab"));
    // The needle is the whole string, and it must stay readable until the replacement is done.
    EXPECT_EQ(r.ReplaceAll(r, u"<" + r + u">"), 1);
    EXPECT_TRUE(r.Equals(u"<aab>"));
    cString sub(u"hello");
    sub.SubStr(sub, 1, 3);
    EXPECT_TRUE(sub.Equals(u"ell"));

    cAString a("abc");
    a.Append(a);
    // After the append the text is "abcabc"; the three characters from index 3 are inserted at the
    // front.
    a.Insert(Data(a) + 3, 3, 0);
    EXPECT_TRUE(a.Equals("abcabcabc"));
}

// ---- Assertions ---------------------------------------------------------------------------------

TEST(cString, MisuseIsAnAssertionFailureWithItsText)
{
    // expression is the text of the failed condition, compared as written, so rewording or
    // respacing an assertion in the string classes means changing it here.
    struct Case
    {
        const char16_t* expression;
        std::function<void()> misuse;
    };
    // Besides the message, most rows check what is left afterwards: a rejected length or size
    // keeps the text, and a bad index reads as 0. Index 2 of "ab" is the place of the terminator
    // and already counts as outside. The reserving constructor refuses sizes below 8.
    const Case cases[] = {
        {u"pSize > 0", [] { cString s(u'x', -1); EXPECT_EQ(s.Length(), 0); }},
        {u"pSize >= 8", [] { cString s(4); EXPECT_GE(s.Size(), 1); }},
        {u"pNewLength >= 0", [] { cString s(u"ab"); s.SetLength(-1); EXPECT_TRUE(s.Equals(u"ab")); }},
        {u"pNewSize > 0", [] { cString s(u"ab"); s.SetSize(0); EXPECT_TRUE(s.Equals(u"ab")); }},
        {u"pIdx>=0 && pIdx<mLength", [] { cString s(u"ab"); EXPECT_EQ(s[2], 0); }},
        {u"pIdx>=0 && pIdx<mLength", [] { cString s(u"ab"); s.SetChar(-1, u'x'); EXPECT_TRUE(s.Equals(u"ab")); }},
        {u"pIdx>=0 && pIdx<mLength", [] { cAString s("ab"); EXPECT_EQ(s[5], 0); }},
        {u"pSize >= 8", [] { cAString s(7); }},
    };
    for (const Case& c : cases)
    {
        // Must be created before the misuse, because the failure happens inside the call.
        FailureRecorder recorder;
        c.misuse();
        EXPECT_TRUE(recorder.Saw(c.expression)) << U8(c.expression);
    }
}

TEST(cString, LengthOverflowIsAnAssertionFailureAndChangesNothing)
{
    FailureRecorder recorder;
    // Three characters plus 0x7FFFFFFF goes far beyond int. The insert below uses 0x7FFFFFFD,
    // which with 3 makes 0x80000000, just one more than the largest int, so the limit itself is
    // tested too.
    cString s(u"abc");
    const char16_t big[1] = {u'x'};
    // The length is checked before anything is read or allocated.
    s.Append(big, 0x7FFFFFFF);
    EXPECT_EQ(recorder.Count(), 1u);
    EXPECT_TRUE(s.Equals(u"abc"));
    s.Insert(big, 0x7FFFFFFD, 0);
    EXPECT_EQ(recorder.Count(), 2u);
    EXPECT_TRUE(s.Equals(u"abc"));
}

TEST(cStringDeathTest, IndexOutsideTheTextEndsTheProcess)
{
    // In this style the child process starts the test program again and runs this test in it,
    // instead of going on from a bare fork, which matters in a program that also starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    cString s(u"ab");
    // With no recorder active, the failed assertion prints its expression and ends the process
    // with code 3.
    EXPECT_EXIT((void)s[2], ::testing::ExitedWithCode(3), "pIdx>=0 && pIdx<mLength");
}

// ---- Access, comparison and search --------------------------------------------------------------

TEST(cString, ComparisonIgnoresCaseByTheAsciiFold)
{
    // The operators fold case while Equals is exact, so two strings can be == and still not
    // Equals.
    EXPECT_TRUE(cString(u"ABC") == u"abc");
    EXPECT_TRUE(cString(u"ABC") == cString(u"abc"));
    EXPECT_FALSE(cString(u"ABC").Equals(u"abc"));
    EXPECT_FALSE(cString(u"ABC").Equals(cString(u"abc")));
    // CompareCS is pinned to -1, 0 and 1, so callers may rely on the values and not just on the
    // sign. A prefix sorts before the longer text.
    EXPECT_EQ(cString(u"a").CompareCS(u"b"), -1);
    EXPECT_EQ(cString(u"b").CompareCS(cString(u"a")), 1);
    EXPECT_EQ(cString(u"ab").CompareCS(u"ab"), 0);
    EXPECT_EQ(cString(u"ab").CompareCS(cString(u"abc")), -1);
    // Code units compare unsigned: U+00E9 sorts after 'z'.
    EXPECT_EQ(cString(u"\u00e9").CompareCS(u"z"), 1);
    EXPECT_EQ(cAString("\xe9").CompareCS("z"), 1);
    EXPECT_EQ(cAString("\xe9").CompareCS(cAString("z")), 1);
    // Lower-case fold: "_" sorts before both "a" and "A".
    EXPECT_TRUE(cString(u"_") < u"a");
    EXPECT_TRUE(cString(u"_") < u"A");
    EXPECT_TRUE(cString(u"b") > u"A");
    EXPECT_TRUE(cString(u"abc") <= u"ABC");
    EXPECT_TRUE(cString(u"abd") >= cString(u"ABC"));
    EXPECT_TRUE(cString(u"x") != u"y");
    // Only ASCII letters fold.
    EXPECT_FALSE(cString(u"\u00e9") == u"\u00c9");
    // A null right side is the empty string.
    EXPECT_TRUE(cString() == static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(cString(u"a").Compare(nullptr), 1);
    EXPECT_TRUE(cString().Equals(static_cast<const char16_t*>(nullptr)));
    EXPECT_TRUE(cAString("KEY") == "key");
    // The ! operator asks whether the string is empty.
    EXPECT_TRUE(!cString());
    EXPECT_FALSE(!cString(u"a"));
}

TEST(cString, PrefixPostfixAndSearchRules)
{
    const cString s(u"Hello World");
    // An empty or null prefix matches, whereas the search functions further down treat an empty
    // needle as not found.
    EXPECT_TRUE(s.CheckPrefix(u""));
    EXPECT_TRUE(s.CheckPrefix(nullptr));
    EXPECT_TRUE(s.CheckPrefix(u"Hello", true));
    EXPECT_FALSE(s.CheckPrefix(u"hello", true));
    // The second argument selects the case-sensitive check, while StartsWith and EndsWith take
    // none and ignore case.
    EXPECT_TRUE(s.CheckPrefix(u"hello", false));
    EXPECT_FALSE(s.CheckPrefix(u"Hello World and more", false));
    EXPECT_TRUE(s.CheckPostfix(u"World", true));
    EXPECT_FALSE(s.CheckPostfix(u"world", true));
    EXPECT_TRUE(s.CheckPostfix(u"WORLD", false));
    EXPECT_TRUE(s.StartsWith(u"HELLO"));
    EXPECT_TRUE(s.EndsWith(u"world"));
    EXPECT_TRUE(s.EndsWith(u""));
    // The ending is one character longer than the text; it has to be refused before any position
    // is computed from the difference.
    EXPECT_FALSE(s.EndsWith(u"xHello World"));

    EXPECT_FALSE(s.Contains(u""));
    EXPECT_FALSE(s.Contains(nullptr));
    EXPECT_FALSE(cString().Contains(u"a"));
    EXPECT_TRUE(s.Contains(u"WORLD"));
    EXPECT_FALSE(s.ContainsCS(u"WORLD"));
    EXPECT_TRUE(s.ContainsCS(u"World"));
    EXPECT_EQ(s.Find(u"WORLD"), 6);
    // The letter o stands at 4 and 7. Starting at 5 finds the second one, and a negative start
    // counts as 0. "World" from 7 would need 12 characters, but there are 11.
    EXPECT_EQ(s.Find(u"o", 5), 7);
    EXPECT_EQ(s.Find(u"o", -5), 4);
    EXPECT_EQ(s.Find(u"d", 100), -1);
    EXPECT_EQ(s.Find(u"World", 7), -1);  // cannot fit behind from
    EXPECT_EQ(s.FindCS(u"world"), -1);
    EXPECT_EQ(s.FindCS(u"World"), 6);
    EXPECT_EQ(s.CharIdx(u'o'), 4);
    EXPECT_EQ(s.CharIdx(u'o', 5), 7);
    EXPECT_EQ(s.CharIdx(u'o', -3), 4);
    // 11 is the length, so the search starts behind the last character.
    EXPECT_EQ(s.CharIdx(u'o', 11), -1);
    // The terminator is not part of the text, so looking for character 0 finds nothing.
    EXPECT_EQ(s.CharIdx(0), -1);
    EXPECT_EQ(s.CharLastIdx(u'o'), 7);
    EXPECT_EQ(s.CharLastIdx(u'q'), -1);
    EXPECT_EQ(cString().CharLastIdx(u'a'), -1);
    EXPECT_EQ(s[4], u'o');

    const cAString a("Hello World");
    EXPECT_EQ(a.Find("WORLD"), 6);
    EXPECT_EQ(a.FindCS("WORLD"), -1);
    EXPECT_EQ(a.CharLastIdx('l'), 9);
    EXPECT_TRUE(a.StartsWith("hEL"));
}

// ---- Modification ---------------------------------------------------------------------------------

TEST(cString, ModificationRules)
{
    // op changes the string built from start. Return values are checked inside the lambda, the
    // text in the loop.
    struct Case
    {
        const char* name;
        const char16_t* start;
        std::function<void(cString&)> op;
        const char16_t* expected;
    };
    // Remove(-1, 3) loses one of its count before the front and deletes two characters.
    // Insert("bcX", 2, 1) takes two characters and puts them at index 1. ReplaceAll scans from
    // left to right without overlap, so "aaaa" holds "aa" twice. Replace of "ab" from index 3 of
    // "abab" gives -1, as two characters no longer fit.
    const Case cases[] = {
        {"SetLength pads", u"ab", [](cString& s) { s.SetLength(5); }, u"ab   "},
        {"Remove(-1, 3)", u"abcdef", [](cString& s) { s.Remove(-1, 3); }, u"cdef"},
        {"Remove past the end", u"abcdef", [](cString& s) { s.Remove(4, 10); }, u"abcd"},
        {"Remove at the end", u"abcdef", [](cString& s) { s.Remove(6, 1); }, u"abcdef"},
        {"Remove nothing", u"abcdef", [](cString& s) { s.Remove(2, 0); }, u"abcdef"},
        {"RemoveFromEnd", u"abcdef", [](cString& s) { s.RemoveFromEnd(2); }, u"abcd"},
        {"RemoveFromEnd all", u"abcdef", [](cString& s) { s.RemoveFromEnd(9); }, u""},
        {"Insert at front", u"bc", [](cString& s) { s.Insert(u"a", -4); }, u"abc"},
        {"Insert behind the end", u"ab", [](cString& s) { s.Insert(u"c", 7); }, u"abc"},
        {"Insert length", u"ad", [](cString& s) { s.Insert(u"bcX", 2, 1); }, u"abcd"},
        {"Insert nothing", u"ab", [](cString& s) { s.Insert(u"xyz", 0, 1); }, u"ab"},
        {"Append null", u"ab", [](cString& s) { s.Append(nullptr); }, u"ab"},
        {"Append length", u"ab", [](cString& s) { s.Append(u"cdef", 2); }, u"abcd"},
        {"append char 0", u"ab", [](cString& s) { s += char16_t(0); }, u"ab"},
        {"stream append", u"a", [](cString& s) { s << u"b" << cString(u"c"); }, u"abc"},
        {"prepend char", u"bc", [](cString& s) { s -= u'a'; }, u"abc"},
        {"prepend string", u"c", [](cString& s) { s -= cString(u"ab"); }, u"abc"},
        {"Replace longer", u"abc", [](cString& s) { EXPECT_EQ(s.Replace(u"b", u"xyz", 0, true), 1); }, u"axyzc"},
        {"Replace shorter", u"axyzc", [](cString& s) { EXPECT_EQ(s.Replace(u"XYZ", u"b", 0, false), 1); }, u"abc"},
        {"Replace with null", u"abc", [](cString& s) { EXPECT_EQ(s.Replace(u"b", nullptr), 1); }, u"ac"},
        {"Replace from", u"abab", [](cString& s) { EXPECT_EQ(s.Replace(u"a", u"c", 1), 2); }, u"abcb"},
        {"Replace no match", u"abab", [](cString& s) { EXPECT_EQ(s.Replace(u"A", u"c", 0, true), -1); }, u"abab"},
        {"Replace from too far", u"abab", [](cString& s) { EXPECT_EQ(s.Replace(u"ab", u"c", 3), -1); }, u"abab"},
        {"ReplaceAll no re-search", u"aAa", [](cString& s) { EXPECT_EQ(s.ReplaceAll(u"a", u"aa", 0, false), 3); },
         u"aaaaaa"},
        {"ReplaceAll case-sensitive", u"aAa", [](cString& s) { EXPECT_EQ(s.ReplaceAll(u"a", u"b", 0, true), 2); },
         u"bAb"},
        {"ReplaceAll none", u"abc", [](cString& s) { EXPECT_EQ(s.ReplaceAll(u"", u"b"), 0); }, u"abc"},
        {"ReplaceAll remove", u"a--b--c", [](cString& s) { EXPECT_EQ(s.ReplaceAll(u"--", u""), 2); }, u"abc"},
        {"ReplaceAll overlapping", u"aaaa", [](cString& s) { EXPECT_EQ(s.ReplaceAll(u"aa", u"b"), 2); }, u"bb"},
        {"Fill", u"abc", [](cString& s) { s.Fill(u'-'); }, u"---"},
        {"Trim", u" \t\v\f x y \r\n\u3000", [](cString& s) { s.Trim(); }, u"x y"},
        {"TrimLeft", u"  x ", [](cString& s) { s.TrimLeft(); }, u"x "},
        {"TrimRight", u"  x ", [](cString& s) { s.TrimRight(); }, u"  x"},
        {"Trim white only", u" \t ", [](cString& s) { s.Trim(); }, u""},
        {"ToUpper ASCII only", u"ab\u00e9z", [](cString& s) { s.ToUpper(); }, u"AB\u00e9Z"},
        {"ToLower", u"AbC_", [](cString& s) { s.ToLower(); }, u"abc_"},
        {"SubStr in place", u"", [](cString& s) { s.SubStr(cString(u"hello"), 0, 3); }, u"hel"},
        {"SubStr in place empty", u"abc", [](cString& s) { s.SubStr(cString(u"hello"), 5, 3); }, u""},
        {"Left in place", u"", [](cString& s) { s.Left(cString(u"hello"), 2); }, u"he"},
        {"Right in place", u"", [](cString& s) { s.Right(cString(u"hello"), 2); }, u"lo"},
        {"Right in place, too many", u"", [](cString& s) { s.Right(cString(u"hello"), 9); }, u"hello"},
        {"Set null keeps text empty", u"abc", [](cString& s) { s.Set(nullptr); }, u""},
        {"Set length", u"", [](cString& s) { s.Set(u"abcdef", 3); }, u"abc"},
    };
    for (const Case& c : cases)
    {
        // Each row starts with a new string, so the rows do not depend on their order.
        cString s(c.start);
        c.op(s);
        EXPECT_TRUE(s.Equals(c.expected)) << c.name << ": " << U8(s);
        // Operations that shorten the text must write the terminator anew, otherwise the old tail
        // would show through the pointer.
        EXPECT_EQ(Data(s)[s.Length()], 0) << c.name;
        EXPECT_LT(s.Length(), s.Size()) << c.name;
    }
}

TEST(cAString, DifferencesFromTheWideClass)
{
    // The narrow trim removes blank, tab, carriage return and line feed but stops at vertical tab
    // and form feed, which the wide trim removes as well.
    cAString a(" \v x \f\t\r\n");
    a.Trim();
    EXPECT_TRUE(a.Equals("\v x \f"));
    cString w(u" \v x \f");
    w.Trim();
    EXPECT_TRUE(w.Equals(u"x"));
    cAString r("aAa");
    EXPECT_EQ(r.ReplaceAll("a", "aa"), 2);  // always case-sensitive
    // The capital A stays and both small letters double: "aa" + "A" + "aa".
    EXPECT_TRUE(r.Equals("aaAaa"));
    // The byte 0xE9 is not an ASCII letter and passes through the case change untouched.
    cAString u("ab\xe9");
    u.ToUpper();
    EXPECT_TRUE(u.Equals("AB\xe9"));
    // Strings and plain texts can be mixed in one chain, since each + yields a string again.
    EXPECT_TRUE((cAString("ab") + "c" + cAString("d")).Equals("abcd"));
    EXPECT_TRUE(("x" + cAString("y")).Equals("xy"));
}

// ---- Substrings -----------------------------------------------------------------------------------

TEST(cString, SubStrClampsLikeTheRules)
{
    struct Case
    {
        int pos, count;
        const char16_t* expected;
    };
    // A negative position eats into the count: -2 with 5 leaves three characters, -10 with 12
    // leaves two, -10 with 5 none. Position 1 with count 0x7FFFFFFF would overflow int if the two
    // were added, so the count has to be limited first. The last row does the same with the
    // smallest int as position.
    const Case cases[] = {{-2, 5, u"abc"}, {4, 10, u"ef"}, {6, 1, u""}, {0, 0, u""}, {2, -1, u""},
                          {-10, 5, u""},   {-10, 12, u"ab"}, {0, 6, u"abcdef"}, {1, 0x7FFFFFFF, u"bcdef"},
                          {-0x7FFFFFFF - 1, 0x7FFFFFFF, u""}};
    const cString s(u"abcdef");
    for (const Case& c : cases)
    {
        EXPECT_TRUE(s.SubStr(c.pos, c.count).Equals(c.expected)) << c.pos << "," << c.count;
        // The call operator is a short form of SubStr and must clamp in the same way.
        EXPECT_TRUE(s(c.pos, c.count).Equals(c.expected)) << c.pos << "," << c.count;
    }
    EXPECT_TRUE(s.Left(2).Equals(u"ab"));
    EXPECT_TRUE(s.Left(20).Equals(u"abcdef"));
    EXPECT_TRUE(s.Left(0).Equals(u""));
    EXPECT_TRUE(s.Right(2).Equals(u"ef"));
    // Asking for more than the length gives the whole text.
    EXPECT_TRUE(s.Right(20).Equals(u"abcdef"));
    // The smallest int has no positive counterpart, so an implementation must not negate the count
    // before testing it.
    EXPECT_TRUE(s.Right(-0x7FFFFFFF - 1).Equals(u""));
    EXPECT_TRUE(cString().Left(3).Equals(u""));
}

// The piece starts behind the first delimiter found at or after from and runs to the next one or
// to the end of the text. Delimiters are matched without regard to case.
TEST(cString, SubStrBetweenDelimiters)
{
    // end is the expected index behind the closing delimiter, or the length of the text if there
    // is none.
    struct Case
    {
        const char16_t* text;
        const char16_t* delimiter;
        int from;
        const char16_t* expected;
        int end;
    };
    // In "x|y|z" from 0 the delimiters stand at 1 and 3, so the piece is "y" and end is 4. From 2
    // the opening one is at 3, the piece "z" runs to the end and end is 5. With no delimiter
    // found, an empty or null one, or a start past the end, the piece is empty and end is the
    // length.
    const Case cases[] = {
        {u"x|y|z", u"|", 0, u"y", 4},        {u"x|y|z", u"|", 2, u"z", 5},  {u"x|y|z", u"|", 4, u"", 5},
        {u"aXbxc", u"x", 0, u"b", 4},        {u"a<>b<>c", u"<>", -3, u"b", 6}, {u"abc", u"", 0, u"", 3},
        {u"abc", nullptr, 0, u"", 3},        {u"abc", u"c", 0, u"", 3},     {u"a||b", u"|", 0, u"", 3},
        {u"abc", u"a", 5, u"", 3},
    };
    for (const Case& c : cases)
    {
        // -99 is not a possible result, so it shows whether end is also written when nothing is
        // found.
        int end = -99;
        cString piece = cString(c.text).SubStr(c.delimiter, c.from, &end);
        EXPECT_TRUE(piece.Equals(c.expected)) << U8(c.text) << " from " << c.from << ": " << U8(piece);
        EXPECT_EQ(end, c.end) << U8(c.text) << " from " << c.from;
    }
    EXPECT_TRUE(cString(u"x|y|z").SubStr(u"|").Equals(u"y"));
}

// ---- Split and Join -------------------------------------------------------------------------------

TEST(cString, SplitRules)
{
    // separators is a set of single characters, not one delimiter string. max limits the number of
    // items, and the last one allowed takes the rest of the text unsplit.
    struct Case
    {
        const char16_t* text;
        const char16_t* separators;
        bool skipEmpty, trim;
        int max;
        std::vector<std::u16string> items;
    };
    // "a, b,,c" with max 2 gives "a" and "b,,c". An empty text is one empty item unless empty
    // items are skipped, and a separator at the end adds an empty item behind it. Without
    // separators, or with max 0, there are no items at all.
    const Case cases[] = {
        {u"a, b,,c", u",", false, true, 0x7FFFFFFF, {u"a", u"b", u"", u"c"}},
        {u"a, b,,c", u",", false, true, 2, {u"a", u"b,,c"}},
        {u"a, b,,c", u",", true, false, 0x7FFFFFFF, {u"a", u" b", u"c"}},
        {u"a,,b", u",", false, false, 0x7FFFFFFF, {u"a", u"", u"b"}},
        {u"a,", u",", false, false, 0x7FFFFFFF, {u"a", u""}},
        {u"", u",", false, false, 0x7FFFFFFF, {u""}},
        {u"", u",", true, false, 0x7FFFFFFF, {}},
        {u" ,a", u",", true, true, 0x7FFFFFFF, {u"", u"a"}},  // emptiness is checked before trimming
        {u"a;b,c", u",;", false, false, 0x7FFFFFFF, {u"a", u"b", u"c"}},
        {u"a,b,c", u",", false, false, 1, {u"a,b,c"}},
        {u",,a,b", u",", true, false, 2, {u"a", u"b"}},  // skipped items do not count
        {u"abc", u",", false, false, 0x7FFFFFFF, {u"abc"}},
        {u"abc", u"", false, false, 0x7FFFFFFF, {}},
        {u"abc", nullptr, false, false, 0x7FFFFFFF, {}},
        {u"abc", u",", false, false, 0, {}},
    };
    for (const Case& c : cases)
    {
        cStringArray out;
        // The old item must be gone afterwards: Split replaces the contents of the array and does
        // not add to them.
        out.Append(cString(u"old"));
        int n = cString(c.text).Split(out, c.separators, c.skipEmpty, c.trim, c.max);
        // Fatal on purpose of the loop below, which uses n as the index limit for both the array
        // and the expected items.
        ASSERT_EQ(n, int(c.items.size())) << U8(c.text) << " max " << c.max;
        ASSERT_EQ(out.Count(), n);
        for (int i = 0; i < n; ++i)
            EXPECT_TRUE(out[i].Equals(c.items[i].c_str())) << U8(c.text) << " item " << i << ": " << U8(out[i]);
    }
}

TEST(cString, SplitIntoAnArrayHoldingTheStringItself)
{
    cStringArray out;
    out.Append(cString(u"a,b"));
    // The source is an element of the array that receives the items. Split must hold on to the
    // text before it empties the array, or it would read a destroyed string.
    EXPECT_EQ(out[0].Split(out, u","), 2);
    EXPECT_TRUE(out[0].Equals(u"a"));
    EXPECT_TRUE(out[1].Equals(u"b"));
}

TEST(cString, JoinReplacesTheOldText)
{
    cStringArray items;
    items.Append(cString(u"a"));
    items.Append(cString());
    items.Append(cString(u"bc"));
    cString s(u"old text");
    // The empty middle item still gets its separators, so two of them stand between "a" and "bc".
    // The old text of s does not take part.
    EXPECT_TRUE(s.Join(items, u", ").Equals(u"a, , bc"));
    // A null separator joins the items directly. Join returns the string, so the result can be
    // checked in the same expression.
    EXPECT_TRUE(s.Join(items, nullptr).Equals(u"abc"));
    EXPECT_EQ(s.Size(), 9);  // the buffer of "old text" was big enough and is kept
    cStringArray none;
    // Joining no items still clears the previous text.
    EXPECT_TRUE(s.Join(none, u",").Equals(u""));
    // A string joining an array that holds it keeps its text for that item.
    cStringArray self;
    self.Append(cString(u"x"));
    self.Append(cString(u"y"));
    self[0].Join(self, u"+");
    EXPECT_TRUE(self[0].Equals(u"x+y"));
}

// ---- Conversions ----------------------------------------------------------------------------------

TEST(cString, ConversionsThroughCodePages)
{
    // 65001 is the code page number of UTF-8 and -1 means up to the terminator. The two bytes C3
    // A9 become one character, so the six bytes give length 5 and size 6.
    cString u(0, "h\xc3\xa9llo", -1, 65001);
    EXPECT_TRUE(u.Equals(u"h\u00e9llo"));
    EXPECT_EQ(u.Size(), 6);
    // The length counts source bytes, so 2 takes "ab". A null source gives an empty text whatever
    // the length says.
    EXPECT_TRUE(cString(0, "abc", 2, 65001).Equals(u"ab"));
    EXPECT_TRUE(cString(0, nullptr, 3, 65001).Equals(u""));
    EXPECT_TRUE(cString(0, "abc", 0, 65001).Equals(u""));
    // In code page 1252 the byte 0x80 is the euro sign. 0x81 has no character there and comes
    // through as the control code of the same value.
    EXPECT_TRUE(cString(0, "\x80\x81", -1, 1252).Equals(u"\u20ac\u0081"));
    EXPECT_TRUE(cString(0, "abc", -1, 1).Equals(u""));  // no such code page
    EXPECT_TRUE(cString(0, "abc", -1, 0).Equals(u"abc"));

    cString s(u"keep");
    // Code page 28591 is ISO 8859-1, one byte per character. The three characters fit the size 5
    // left by "keep", so the size stays.
    s.Set(0, "\xe9t\xe9", -1, 28591);
    EXPECT_TRUE(s.Equals(u"\u00e9t\u00e9"));
    EXPECT_EQ(s.Size(), 5);  // in place, the capacity rule
    // A null source empties the string; it does not leave the old text in place.
    s.Set(0, nullptr, -1, 65001);
    EXPECT_EQ(s.Length(), 0);

    // The length includes the terminator: h, l, l and o take one byte each, the accented letter
    // two, and one more ends the text, which makes 7.
    EXPECT_EQ(u.AnsiLength(65001), 7);
    EXPECT_TRUE(u.AsAnsi(65001).Equals("h\xc3\xa9llo"));
    EXPECT_TRUE(u.AsAnsi(1252).Equals("h\xe9llo"));
    // A character that the target code page lacks becomes a question mark.
    EXPECT_TRUE(cString(u"\u4e2d").AsAnsi(1252).Equals("?"));
    EXPECT_TRUE(cString().AsAnsi(65001).Equals(""));

    cAString a(0, u"\u00e9", -1, 1252);
    EXPECT_TRUE(a.Equals("\xe9"));
    EXPECT_EQ(a.Size(), 2);
    // Counted in characters with the terminator: two letters plus one, although the source has
    // three bytes.
    EXPECT_EQ(cAString("h\xc3\xa9").WideCharLength(65001), 3);
    EXPECT_TRUE(cAString("h\xc3\xa9").AsWideChar(65001).Equals(u"h\u00e9"));
}

TEST(cString, ConversionIntoTooSmallABufferGivesTheEmptyText)
{
    const cString u(u"h\u00e9llo");  // 7 bytes in UTF-8 with the terminator
    char buffer[16];
    // Filled with 'Z' before each call, so that a zero at the front proves that the call wrote it.
    std::memset(buffer, 'Z', sizeof buffer);
    // One byte short: the result must be an empty text and not a cut one, which could end in the
    // middle of a UTF-8 sequence. The caller's buffer is returned in this case too.
    EXPECT_EQ(u.AsAnsi(buffer, 6, 65001), buffer);
    EXPECT_EQ(buffer[0], 0);
    std::memset(buffer, 'Z', sizeof buffer);
    u.AsAnsi(buffer, 7, 65001);
    EXPECT_STREQ(buffer, "h\xc3\xa9llo");
    std::memset(buffer, 'Z', sizeof buffer);
    // With -1 no size limit applies, so the caller must provide a buffer that is large enough.
    u.AsAnsi(buffer, -1, 65001);
    EXPECT_STREQ(buffer, "h\xc3\xa9llo");
    buffer[0] = 'Z';
    // Size 0 leaves no place even for a terminator, so the buffer must not be touched.
    u.AsAnsi(buffer, 0, 65001);
    EXPECT_EQ(buffer[0], 'Z');

    const cAString a("abc");
    char16_t wide[8];
    std::fill(std::begin(wide), std::end(wide), u'Z');
    // The size counts characters, not bytes: "abc" and its terminator need 4, so 3 gives the empty
    // text.
    a.AsWideChar(wide, 3, 65001);
    EXPECT_EQ(wide[0], 0);
    a.AsWideChar(wide, 4, 65001);
    EXPECT_TRUE(cString(wide).Equals(u"abc"));
}

// ---- Threads --------------------------------------------------------------------------------------

TEST(cString, ThreadsShareAndWriteCopiesOfOneString)
{
    // 32 characters. No thread writes this object; the workers just copy it, which still changes
    // the ownership of its buffer from several threads at once.
    cString shared(u"0123456789abcdefghijklmnopqrstuv");
    const int threads = 8, rounds = 400;
    // Each round the main thread hands every worker a copy of a fresh string and drops its own,
    // so the workers' writes race to unshare (and the last one frees) the same buffer.
    std::vector<cString> slots(threads);
    // round starts at -1, so the workers wait until the slots of round 0 are filled. done counts
    // finished worker rounds over the whole test.
    std::atomic<int> round{-1}, done{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r)
            {
                // The acquire load pairs with the release store of round in the main thread, which
                // makes the slot contents visible here before they are used.
                while (round.load(std::memory_order_acquire) < r)
                    std::this_thread::yield();
                // Each worker uses just the slot of its own number, so the slots need no lock.
                cString mine = std::move(slots[t]);
                cString copy = shared;
                cString other = copy;
                // Other threads hold the same buffer at this moment. The write must go to a
                // private copy, so that each worker reads back its own letter.
                mine.SetChar(0, char16_t(u'A' + t));
                copy.Append(u"!");
                // Drops the reference that other held on the buffer of shared and takes one on
                // that of mine.
                other = mine;
                // Any write that reached a buffer still in use elsewhere shows up here: shared
                // must read as before, copy must have 32 + 1 characters, and mine keeps 32 with
                // the worker's letter in front.
                if (!shared.Equals(u"0123456789abcdefghijklmnopqrstuv") || mine[0] != char16_t(u'A' + t) ||
                    !other.Equals(mine) || copy.Length() != 33 || mine.Length() != 32)
                    failed = true;
                // Counted last in the round, because it tells the main thread that the slot may be
                // filled again.
                done.fetch_add(1, std::memory_order_acq_rel);
            }
        });
    for (int r = 0; r < rounds; ++r)
    {
        // Before round r all 8 workers must have finished the r rounds before it, 8 * r in total.
        // Otherwise the assignments below would race with a worker still reading its slot.
        while (done.load(std::memory_order_acquire) < r * threads)
            std::this_thread::yield();
        cString fresh(shared.SubStr(0, 32));
        for (int t = 0; t < threads; ++t)
            slots[t] = fresh;
        // Published after all slots are filled. fresh is destroyed right after this at the end of
        // the loop body, so the main thread gives up its reference while the workers are already
        // writing.
        round.store(r, std::memory_order_release);
    }
    // Nothing waits for the last round except these joins, so they must come before failed and
    // shared are examined.
    for (auto& w : workers)
        w.join();
    EXPECT_FALSE(failed.load());
    // Every copy is gone: the shared string holds its buffer alone, so writing keeps it.
    const char16_t* before = Data(shared);
    // A reference lost in the count would make the buffer look shared and force a copy, and the
    // pointer would change.
    EXPECT_EQ(shared.GetWritable(), before);
}

// ---- Standard views ---------------------------------------------------------------------------

TEST(cString, ViewsRoundTripWithEmbeddedNuls)
{
    // The explicit length is needed because a literal with a NUL inside would otherwise end at it,
    // after one character.
    const std::u16string wide(u"a\0b\u00e9", 4);
    cString s(wide);
    EXPECT_EQ(s.Length(), 4);
    // The view carries the length of the string, so the text behind the NUL survives the way back.
    EXPECT_EQ(std::u16string(s.View()), wide);

    const std::string narrow("x\0y\xff", 4);
    // The braces matter: with round brackets this line would declare a function with a parameter
    // called narrow.
    cAString a{std::string_view(narrow)};
    EXPECT_EQ(a.Length(), 4);
    EXPECT_EQ(std::string(a.View()), narrow);  // bytes pass unconverted

    // A view of a string sees its current text only, not the capacity behind it.
    cAString grown(64);
    grown = "abc";
    EXPECT_EQ(grown.View(), "abc");
    EXPECT_EQ(grown.View().size(), 3u);
}

TEST(cString, EmptyViewsGiveTheSharedEmptyString)
{
    // A default view has a null data pointer and must still give the shared empty string.
    EXPECT_EQ(Data(cString(std::u16string_view())), Data(cString::Empty()));
    EXPECT_EQ(Data(cAString(std::string_view("", 0))), Data(cAString::Empty()));
    EXPECT_TRUE(cString().View().empty());
    // An empty string's view points to real memory, so its data can be passed on to code that
    // rejects null.
    EXPECT_NE(cString().View().data(), nullptr);
}

TEST(cString, ViewLongerThanAStringIsAnAssertionFailure)
{
    // The first view claims 2^31 characters, one more than the largest int, while the array holds
    // one. Reading before checking would run out of the array.
    FailureRecorder recorder;
    const char16_t one[1] = {u'x'};
    // The length is checked before anything is read.
    cString s(std::u16string_view(one, size_t(1) << 31));
    EXPECT_EQ(recorder.Count(), 1u);
    EXPECT_EQ(s.Length(), 0);
    const char bytes[1] = {'x'};
    // 2^32 becomes 0 when cut to 32 bits, so the length has to be checked as size_t; after a
    // conversion to int this view would pass for an empty one.
    cAString a(std::string_view(bytes, size_t(1) << 32));
    EXPECT_EQ(recorder.Count(), 2u);
    EXPECT_EQ(a.Length(), 0);
}
