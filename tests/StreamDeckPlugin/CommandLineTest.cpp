/*
 * Checks ParsePortNumber against std::atoi, on chosen texts and then on random ones, wherever the
 * value fits int. Beyond int atoi has no defined result, so a second test holds fixed
 * expectations: the nearer end of the range.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <random>
#include <string>

#include "ChildProcess.h"

TEST(ParsePortNumber, ReadsLikeAtoiWithinTheIntRange)
{
    // The byte escapes and the "5" after them are separate literals, since a hex escape would
    // otherwise take the 5 as a further digit.
    const char* const fixed[] = {"4711", " 4711", "\t\n\v\f\r 80", "+8080", "-12", "007", "12abc", "12 34", "1.5e3",
                                 "0x1F", "", " ", "+", "-", "+-5", "- 5", "abc", "2147483647", "-2147483648",
                                 "  -2147483648xyz", "\xc2\xa0" "5", "\x85" "5", "000000000000000000000042"};
    for (const char* text : fixed)
        EXPECT_EQ(ParsePortNumber(text), std::atoi(text)) << "[" << text << "]";

    // Random texts of at most nine digits, so that every value stays within int.
    std::mt19937 random(TestSupport::TestSeed());
    const std::string alphabet = "0123456789 \t+-x.";
    for (int i = 0; i < 20000; ++i)
    {
        std::string text;
        int digits = 0;
        const int length = int(random() % 14);
        for (int k = 0; k < length; ++k)
        {
            char c = alphabet[random() % alphabet.size()];
            // Only digits raise the count. The tenth and later ones become spaces, so no number
            // exceeds 999999999, below INT_MAX.
            if (c >= '0' && c <= '9' && ++digits > 9)
                c = ' ';
            text += c;
        }
        ASSERT_EQ(ParsePortNumber(text.c_str()), std::atoi(text.c_str())) << "[" << text << "]";
    }
}

TEST(ParsePortNumber, SaturatesBeyondTheIntRange)
{
    const std::pair<const char*, int> cases[] = {
        {"2147483648", INT_MAX},
        {"4294967296", INT_MAX},      // would wrap to 0
        {"4294967377", INT_MAX},      // would wrap to 81
        {"-2147483649", INT_MIN},
        {"-4294967215", INT_MIN},     // would wrap to 81
        {"99999999999999999999999999999", INT_MAX},
        {" -99999999999999999999999999999x", INT_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParsePortNumber(c.first), c.second) << c.first;
}
