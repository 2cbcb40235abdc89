/*
 * Checks the scalar math helpers in three ways: against exact literals, against wider arithmetic
 * on random input, and by properties such as range and continuity. Random input comes from an
 * engine seeded with TestSupport::TestSeed() and created afresh in each test that needs it, so no
 * test depends on another's draws. Inputs that trip an assertion are kept apart in a death test,
 * as they end the process.
 */
#include "Math/Math.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "ChildProcess.h"

using namespace Quenstrel::Common;

TEST(cMath, Constants)
{
    EXPECT_EQ(cMath::Epsilon, 9.99999975e-6f);
    EXPECT_EQ(cMath::DEpsilon, 1e-14);
    EXPECT_EQ(cMath::Pi, 3.14159274f);
    EXPECT_EQ(cMath::HalfPi, 1.57079637f);
    EXPECT_EQ(cMath::TwoPi, 6.28318548f);
    EXPECT_EQ(cMath::DPi, 3.141592653589793);
    EXPECT_EQ(cMath::DHalfPi, 3.141592653589793 / 2);
    EXPECT_EQ(cMath::DTwoPi, 3.141592653589793 * 2);
    EXPECT_EQ(cMath::MaxValue<short>(), 32767);
    EXPECT_EQ(cMath::MaxValue<unsigned short>(), 65535);
    EXPECT_EQ(cMath::MaxValue<int>(), 2147483647);
    EXPECT_EQ(cMath::MaxValue<unsigned int>(), 4294967295u);
    EXPECT_EQ(cMath::MaxValue<long long>(), 9223372036854775807ll);
    EXPECT_EQ(cMath::MaxValue<unsigned long long>(), 18446744073709551615ull);
    EXPECT_EQ(cMath::MaxValue<float>(), 3.40282347e38f);
    EXPECT_EQ(cMath::MaxValue<double>(), 1.7976931348623157e308);
    EXPECT_EQ(cMath::Eps<float>(), cMath::Epsilon);
    EXPECT_EQ(cMath::Eps<double>(), cMath::DEpsilon);
}

TEST(cMath, IntegerHelpers)
{
    struct Case
    {
        int a, b, pmod, divCeil;
    };
    // DivCeil adds 1 to the truncated quotient when inexact, so it is the ceiling only for
    // non-negative quotients: (-1, 3) gives 1.
    const Case cases[] = {
        {-1, 3, 2, 1}, {5, 3, 2, 2}, {-3, 3, 0, -1}, {7, 2, 1, 4}, {6, 2, 0, 3}, {0, 5, 0, 0},
        {INT_MIN, 7, 5, -306783377}, {INT_MAX, 1, 0, INT_MAX}, {INT_MIN, -1, 0, 0},
    };
    // INT_MIN over 7 truncates to -306783378 with remainder -2: PMod lifts the remainder to 5, and
    // DivCeil adds 1 to give -306783377.
    for (const Case& c : cases)
    {
        EXPECT_EQ(cMath::PMod(c.a, c.b), c.pmod) << c.a << " " << c.b;
        // This quotient, 2147483648, does not fit an int, so the table's 0 for DivCeil is only a
        // filler; PMod must still return 0.
        if (!(c.a == INT_MIN && c.b == -1))
        {
            EXPECT_EQ(cMath::DivCeil(c.a, c.b), c.divCeil) << c.a << " " << c.b;
        }
    }
    std::mt19937 random(TestSupport::TestSeed());
    for (int i = 0; i < 100000; ++i)
    {
        int a = int(random()), b = int(random() % 1000) + 1;
        long long expected = ((long long)a % b + b) % b;
        ASSERT_EQ(cMath::PMod(a, b), expected);
        if (a >= 0)
        {
            // The sum needs long long: INT_MAX + 999 would overflow an int.
            ASSERT_EQ(cMath::DivCeil(a, b), ((long long)a + b - 1) / b);
        }
    }
    EXPECT_FALSE(cMath::IsPowerOf2(0));
    EXPECT_FALSE(cMath::IsPowerOf2(-8));
    // INT_MIN has a single bit set, so a bit test alone would take it for a power of two.
    EXPECT_FALSE(cMath::IsPowerOf2(INT_MIN));
    EXPECT_FALSE(cMath::IsPowerOf2(6));
    EXPECT_TRUE(cMath::IsPowerOf2(1));
    EXPECT_TRUE(cMath::IsPowerOf2(1 << 30));
    const int ceilings[][2] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {1024, 1024}, {1025, 2048}, {1 << 30, 1 << 30}};
    for (const auto& c : ceilings)
        EXPECT_EQ(cMath::PowerOf2Ceil(c[0]), c[1]) << c[0];
}

// EXPECT_DEATH runs each statement in a child process and searches its error output for the
// pattern, so the assertions must be compiled in for this to pass.
TEST(cMathDeathTest, ZeroDivisorAndOversizedPowerAreAssertionFailures)
{
    EXPECT_DEATH(cMath::PMod(1, 0), "b != 0");
    EXPECT_DEATH(cMath::DivCeil(1, 0), "b != 0");
    EXPECT_DEATH(cMath::DivCeil(INT_MIN, -1), "INT_MIN");
    EXPECT_DEATH(cMath::PowerOf2Ceil((1 << 30) + 1), "1 << 30");
}

TEST(cMath, NoiseIsFixedAndInterpolated)
{
    // Reference values of the integer noise, computed independently with exact integers.
    const struct
    {
        int n;
        double value;
    } golden[] = {{0, 0.6408954919315875}, {1, 0.6131865256465971}, {-1, 0.04993685567751527},
                  {12345, 0.9464463242329657}, {INT_MAX, 0.04993685567751527}, {INT_MIN, 0.6408954919315875}};
    // -1 and INT_MAX share a value, as do 0 and INT_MIN: each pair differs only in the sign bit.
    for (const auto& g : golden)
        EXPECT_EQ(cMath::Noise(g.n), g.value) << g.n;
    std::mt19937 random(TestSupport::TestSeed());
    for (int i = 0; i < 10000; ++i)
    {
        int n = int(random());
        double v = cMath::Noise(n);
        ASSERT_GE(v, 0.0);
        ASSERT_LT(v, 1.0);
        ASSERT_EQ(cMath::InterpNoise(double(n)), v);
    }
    EXPECT_EQ(cMath::InterpNoise(3.0), cMath::Noise(3));
    EXPECT_EQ(cMath::InterpNoise(-3.0), cMath::Noise(-3));
    // Continuous across an integer.
    EXPECT_NEAR(cMath::InterpNoise(5.0 - 1e-9), cMath::Noise(5), 1e-6);
    EXPECT_NEAR(cMath::InterpNoise(5.0 + 1e-9), cMath::Noise(5), 1e-6);
    // Far outside the int range the integer part wraps instead of overflowing.
    EXPECT_TRUE(std::isfinite(cMath::InterpNoise(1e300)));
    // The integer part is INT_MAX, whose next neighbour is already outside int.
    EXPECT_TRUE(std::isfinite(cMath::InterpNoise(2147483647.5)));

    EXPECT_EQ(cMath::StartRandom(12345), int(0.9464463242329657 * 2147483647.0));
    for (int i = 0; i < 100; ++i)
        EXPECT_GE(cMath::StartRandom(0), 0);
}

TEST(cMath, CircLerpTakesTheShorterArc)
{
    const float twoPi = cMath::TwoPi;
    // The two angles lie 0.2 apart across zero, so the midpoint is 0, which rounding may leave
    // just above 0 or just below the period.
    float r = cMath::CircLerp(0.1f, twoPi - 0.1f, 0.5f, twoPi);
    EXPECT_TRUE(r < 1e-5f || r > twoPi - 1e-5f) << r;
    EXPECT_LT(r, twoPi);
    EXPECT_GE(r, 0.0f);
    EXPECT_FLOAT_EQ(cMath::CircLerp(0.0f, 1.0f, 0.5f, twoPi), 0.5f);
    EXPECT_FLOAT_EQ(cMath::CircLerp(1.0f, 0.0f, 0.25f, twoPi), 0.75f);
    // 350 to 10 is a step of +20; half of it reaches 360, which wraps to 0.
    EXPECT_FLOAT_EQ(cMath::CircLerp(350.0f, 10.0f, 0.5f, 360.0f), 0.0f);
    EXPECT_FLOAT_EQ(cMath::CircLerp(10.0f, 350.0f, 0.5f, 360.0f), 0.0f);
    // Exactly half a period goes backwards.
    EXPECT_FLOAT_EQ(cMath::CircLerp(0.0f, 180.0f, 0.5f, 360.0f), 270.0f);
    std::mt19937 random(TestSupport::TestSeed());
    std::uniform_real_distribution<float> angle(-20.0f, 20.0f), t(0.0f, 1.0f);
    for (int i = 0; i < 100000; ++i)
    {
        float v = cMath::CircLerp(angle(random), angle(random), t(random), twoPi);
        ASSERT_GE(v, 0.0f);
        // The strict bound matters because a tiny negative angle plus the period can round to the
        // period itself.
        ASSERT_LT(v, twoPi);
    }
}
