/*
 * Checks WildcardMatch in three ways: a table of chosen names, a comparison on random texts with
 * LiteralMatch, the slow recursive matcher written here, and a long name that a matcher trying
 * every placement could not finish. The third argument is the fewest characters a star at the end
 * of the pattern must take; a star elsewhere may take none.
 */
#include "Platform/Wildcard.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "Platform/Text.h"

using namespace Quenstrel::Platform;

namespace
{

// Each UTF-16 unit is cut to one char, which is enough for failure messages; the lone surrogate
// 0xDC5C in the table prints as a backslash.
std::string Narrow(std::u16string_view text)
{
    return std::string(text.begin(), text.end());
}

// The rule taken literally, trying every placement of every star: the reference.
bool LiteralMatch(std::u16string_view name, std::u16string_view pattern, size_t finalStarMinimum)
{
    if (pattern.empty())
        return name.empty();
    if (pattern[0] == u'*')
    {
        const std::u16string_view rest = pattern.substr(1);
        // Only a star with nothing after it is bound by the minimum. With name "a", pattern "a*"
        // and minimum 1, the name left is empty, so the loop would start at 1, above size 0, and
        // the result is false.
        const size_t least = rest.empty() ? finalStarMinimum : 0;
        for (size_t k = least; k <= name.size(); ++k)
            if (LiteralMatch(name.substr(k), rest, finalStarMinimum))
                return true;
        return false;
    }
    // The empty check must come first, since name[0] is read after it.
    if (name.empty() || (pattern[0] != u'?' && ToLower(pattern[0]) != ToLower(name[0])))
        return false;
    return LiteralMatch(name.substr(1), pattern.substr(1), finalStarMinimum);
}

}  // namespace

TEST(Wildcard, TheFinalStarTakesItsMinimum)
{
    struct Case
    {
        const char16_t* name;
        const char16_t* pattern;
        bool withNone;  // a final '*' may be empty
        bool withOne;   // a final '*' needs one character
    } cases[] = {
        {u"", u"", true, true},
        {u"", u"*", true, false},
        {u"a", u"a*", true, false},
        {u"ab", u"a*", true, true},
        {u"ab", u"ab*", true, false},
        {u"ab", u"a**", true, true},
        {u"a", u"a**", true, false},
        {u".png", u"*.png", true, true},
        {u"IMG.PNG", u"*.png", true, true},
        {u"a.png.bak", u"*.png", false, false},
        {u"ac", u"a*c", true, true},
        {u"abcX", u"a*b*c", false, false},
        {u"abcc", u"a*b*c", true, true},
        {u"abc", u"?b?", true, true},
        {u"ab", u"?b?", false, false},
        {u"a\xdc5c" u"b", u"a?b", true, true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(WildcardMatch(c.name, c.pattern, 0), c.withNone) << Narrow(c.name) << " ~ " << Narrow(c.pattern);
        EXPECT_EQ(WildcardMatch(c.name, c.pattern, 1), c.withOne) << Narrow(c.name) << " ~ " << Narrow(c.pattern);
    }
}

TEST(Wildcard, AgreesWithTheLiteralRule)
{
    std::mt19937 random(TestSupport::TestSeed());
    const char16_t nameChars[] = u"abA.";
    const char16_t patternChars[] = u"ab?*.";
    for (int round = 0; round < 20000; ++round)
    {
        std::u16string name, pattern;
        // Lengths of 0 to 7 here and 0 to 6 below include empty texts and keep the exponential
        // reference quick.
        for (size_t n = random() % 8; n; --n)
            name += nameChars[random() % 4];
        for (size_t n = random() % 7; n; --n)
            pattern += patternChars[random() % 5];
        for (size_t minimum : {0u, 1u, 2u})
            ASSERT_EQ(WildcardMatch(name, pattern, minimum), LiteralMatch(name, pattern, minimum))
                << Narrow(name) << " ~ " << Narrow(pattern) << " with " << minimum;
    }
}

TEST(Wildcard, HasNoExponentialCase)
{
    const std::u16string run(20000, u'a');
    // The run holds no 'b', so every placement fails and a backtracking matcher would have to try
    // them all.
    EXPECT_FALSE(WildcardMatch(run, u"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b*", 0));
    EXPECT_TRUE(WildcardMatch(run + u"b", u"*a*a*a*a*a*b", 0));
}
