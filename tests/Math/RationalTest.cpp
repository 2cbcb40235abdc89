/*
 * Checks cRational along two routes: tables with written-out results, and seeded random operands
 * judged by an independent implementation. The table tests compare numerator and denominator
 * through Is. The two Python tests turn each result into a line of text, count the lines and pass
 * both to Judge, which runs kJudge in a child process and looks for its FAIL lines and its final
 * count. Gcd is held against std::gcd in the same spirit. Tests that provoke a failed check keep a
 * FailureRecorder in scope and then read from it what was reported.
 */
#include "Math/Rational.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "FailureRecorder.h"

using Quenstrel::Common::cRational;

namespace
{

struct Expect
{
    int numerator, denominator;
};

::testing::AssertionResult Is(const cRational& pValue, Expect pExpected)
{
    // Compares the two fields, not the value, so an unreduced 2/4 does not pass for 1/2 and a sign
    // left on the denominator shows up.
    if (pValue.Numerator() == pExpected.numerator && pValue.Denominator() == pExpected.denominator)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << pValue.Numerator() << "/" << pValue.Denominator() << ", expected "
                                         << pExpected.numerator << "/" << pExpected.denominator;
}

// python3's fractions module as the judge: each line states a result of ours and how it came
// about; the script prints "FAIL ..." for each wrong one and "checked N" at the end.
//   op OP an ad bn bd rn rd   the exact result when it fits in 32 bits; otherwise reduced, within
//                             2^31 - 1, and no limit_denominator candidate (of x or of 1/x) closer
//   near V MAX rn rd          V a hex float: for |V| <= 1 limit_denominator(MAX) itself,
//                             else as close as the closest p/q with p, q <= MAX (brute force)
const char* const kJudge = R"(
import sys
from fractions import Fraction
from math import gcd
M = 2**31 - 1
def fits(f):
    return -2**31 <= f.numerator <= M and f.denominator <= M
def candidates(x, bound):
    out = []
    c = x.limit_denominator(bound)
    if abs(c.numerator) <= bound: out.append(c)
    if x != 0:
        y = (1 / x).limit_denominator(bound)
        if y != 0 and abs(y.numerator) <= bound: out.append(1 / y)
    if abs(x) > bound: out.append(Fraction(bound if x > 0 else -bound))
    return out
def valid(n, d, bound):
    return 0 < d <= bound and abs(n) <= bound and gcd(n, d) == 1
n = 0
for line in sys.stdin:
    w = line.split()
    if not w: continue
    n += 1
    rn, rd = int(w[-2]), int(w[-1])
    if w[0] == 'op':
        a = Fraction(int(w[2]), int(w[3])); b = Fraction(int(w[4]), int(w[5]))
        x = {'+': lambda: a + b, '-': lambda: a - b, '*': lambda: a * b, '/': lambda: a / b}[w[1]]()
        if fits(x):
            if (rn, rd) != (x.numerator, x.denominator): print('FAIL', line.strip(), 'exact', x)
            continue
        bound = M
    else:
        x = Fraction(float.fromhex(w[1])); bound = int(w[2])
        if abs(x) <= 1:
            e = x.limit_denominator(bound)
            if (rn, rd) != (e.numerator, e.denominator): print('FAIL', line.strip(), 'expected', e)
            continue
        s = 1 if x > 0 else -1
        best = min(abs(x - Fraction(s * p, q)) for q in range(1, bound + 1)
                   for p in {min(bound, int(abs(x) * q)), min(bound, int(abs(x) * q) + 1)})
        if not valid(rn, rd, bound) or abs(Fraction(rn, rd) - x) != best:
            print('FAIL', line.strip(), 'best distance', best)
        continue
    if not valid(rn, rd, bound):
        print('FAIL', line.strip(), 'invalid result')
        continue
    ours = abs(Fraction(rn, rd) - x)
    for c in candidates(x, bound):
        if abs(c - x) < ours: print('FAIL', line.strip(), 'closer', c)
print('checked', n)
)";

// Feeds the lines to kJudge and turns its output into test failures. pCount must be the number of
// lines in pLines, since the script's own tally is matched against it. A failed ASSERT here
// returns from Judge alone, so callers make it their last statement.
void Judge(const std::string& pLines, size_t pCount)
{
    TestSupport::ChildProcess python("/usr/bin/python3", {"-c", kJudge});
    ASSERT_TRUE(python.Started());
    python.WriteStdin(pLines);
    // The script loops until its input ends; without this it would keep waiting for another line
    // and never print its tally.
    python.CloseStdin();
    const TestSupport::ChildResult result = python.Wait(std::chrono::seconds(240));
    // An exception in the script, such as a malformed line, ends it with a nonzero code, and its
    // traceback on stderr becomes the message.
    ASSERT_TRUE(result.exited && result.exitCode == 0) << python.StdErr();
    const std::string out = python.StdOut();
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out.substr(0, 4000);
    // Absence of FAIL proves nothing if lines were lost, so the tally must match too. The newline
    // keeps a count of 12 from being found inside "checked 123".
    EXPECT_NE(out.find("checked " + std::to_string(pCount) + "\n"), std::string::npos) << out.substr(0, 4000);
}

std::string HexFloat(double pValue)
{
    char text[64];
    std::snprintf(text, sizeof text, "%a", pValue);
    return text;
}

}  // namespace

TEST(cRational, IntegerConstructorSignAndReduction)
{
    // The sign always ends up on the numerator, with or without reduction. In the INT_MIN / -3 row
    // the value is 2^31/3 = 715827882.67; the numerator 2^31 does not fit, and 1431655765/2 =
    // 715827882.5 misses by 1/6, while the nearest integer misses by 1/3.
    struct Case
    {
        int n, d;
        bool reduce;
        Expect expected;
    } cases[] = {
        {6, -4, true, {-3, 2}},
        {6, -4, false, {-6, 4}},
        {0, 7, true, {0, 1}},
        {0, -7, false, {0, 7}},
        {-12, 18, true, {-2, 3}},
        {INT_MIN, INT_MIN, true, {1, 1}},
        {INT_MIN, 2, true, {INT_MIN / 2, 1}},
        {INT_MIN, 1, true, {INT_MIN, 1}},
        {INT_MAX, INT_MAX, true, {1, 1}},
        {7, INT_MIN, true, {-4, 1227133513}},  // -7/2^31: closer than -7/(2^31 - 1)
        // Negating INT_MIN overflows 32 bits: reduced when it can be, else the closest fraction
        // within 2^31 - 1 (2^31 itself is out of reach).
        {INT_MIN, -2, true, {1 << 30, 1}},
        {INT_MIN, -1, true, {INT_MAX, 1}},
        {INT_MIN, -1, false, {INT_MAX, 1}},
        {INT_MIN, -3, false, {1431655765, 2}},
        {INT_MAX, INT_MIN, true, {-(INT_MAX - 1), INT_MAX}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Is(cRational(c.n, c.d, c.reduce), c.expected)) << c.n << "/" << c.d << " reduce " << c.reduce;
}

TEST(cRational, ZeroDenominatorFailsItsCheckAndGivesZero)
{
    // In place before the first bad construction so that it records each one. A failed check does
    // not stop the run: the three expressions report one failure apiece and still yield 0/1, the
    // division by Zero included.
    TestSupport::FailureRecorder failures;
    EXPECT_TRUE(Is(cRational(5, 0, true), {0, 1}));
    EXPECT_TRUE(Is(cRational(5, 0, false), {0, 1}));
    EXPECT_TRUE(Is(cRational(1, 2, true) / cRational::Zero, {0, 1}));
    EXPECT_EQ(failures.Count(), 3u);
    EXPECT_TRUE(failures.Saw(u"pDenominator != 0"));
}

TEST(cRational, ConstantsAreReadyBeforeStaticConstructors)
{
    // Constant initialisation: the values are in the image, not written by a constructor.
    static_assert(sizeof(cRational) == 2 * sizeof(int), "two ints, no base, no virtuals");
    EXPECT_TRUE(Is(cRational::Zero, {0, 1}));
    EXPECT_TRUE(Is(cRational::One, {1, 1}));
    // A default-constructed value is a valid fraction, 0/1, and not 0/0.
    EXPECT_TRUE(Is(cRational(), {0, 1}));
}

TEST(cRational, ApproximatesWithinTheBound)
{
    struct Case
    {
        double value;
        // Limits the numerator as well as the denominator: 1000000.5 within 1000000 becomes
        // 1000000/1, because 2000001/2 has too large a numerator. For π within 200 the steps after
        // 22/7 are (3 + 22k)/(1 + 7k); k = 8 gives 179/57, and k = 9 would give 201/64, whose
        // numerator is over the bound.
        int max;
        Expect expected;
    } cases[] = {
        {25.0, 1000000, {25, 1}},
        {0.5, 10, {1, 2}},
        {0.0, 1000000, {0, 1}},
        {-0.0, 1000000, {0, 1}},
        {-1.25, 100, {-5, 4}},
        {M_PI, 1000, {355, 113}},
        {M_PI, 100, {22, 7}},
        {M_PI, 200, {179, 57}},  // a semiconvergent
        {29.97, 1000000, {2997, 100}},
        {1000000.5, 1000000, {1000000, 1}},
        {-3e9, INT_MAX, {-INT_MAX, 1}},
        {2.5, 2, {2, 1}},  // 5/2 is out of bounds; 2/1 and 3/1 tie, the smaller terms win
        // Below 1 the first convergent is 0/1: the bound comes from the denominator alone.
        {0.04, 10, {0, 1}},
        {0.3, 1, {0, 1}},
        {0.06, 10, {1, 10}},
        {-0.7, 1, {-1, 1}},
        {1e-300, 1000, {0, 1}},
        {0.999999999, 1000, {1, 1}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Is(cRational(c.value, c.max), c.expected)) << c.value << " within " << c.max;
}

TEST(cRational, ApproximatesValuesOutsideItsRange)
{
    // NaN has no nearest fraction and becomes 0/1, while infinities and values beyond the bound
    // clamp to plus or minus max over 1. The two rows around 2^62 exercise large finite values on
    // both sides of that power.
    struct Case
    {
        double value;
        int max;
        Expect expected;
    } cases[] = {
        {NAN, 100, {0, 1}},
        {-NAN, 100, {0, 1}},
        {INFINITY, 100, {100, 1}},
        {-INFINITY, 100, {-100, 1}},
        {4611686018427387904.0, INT_MAX, {INT_MAX, 1}},  // 2^62
        {-1e300, 7, {-7, 1}},
        {4611686018427387904.0 * (1 - 0x1p-53), 5, {5, 1}},  // just below 2^62
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Is(cRational(c.value, c.max), c.expected)) << c.value << " within " << c.max;

    // Declared after the table so that the count covers just the two constructions below. A bound
    // under 1 fails the check and then acts as 1: 0.6 rounds to 1/1, and -7.2 clamps to -1/1.
    TestSupport::FailureRecorder failures;
    EXPECT_TRUE(Is(cRational(0.6, 0), {1, 1}));
    EXPECT_TRUE(Is(cRational(-7.2, -5), {-1, 1}));
    EXPECT_EQ(failures.Count(), 2u);
    EXPECT_TRUE(failures.Saw(u"pMax >= 1"));
}

TEST(cRational, ArithmeticAndComparisons)
{
    // The last operand has both signs negative and must come out as 3/4, or the product and the
    // quotient below would not match.
    const cRational third(1, 3, true), sixth(1, 6, true), half(1, 2, true), threeQuarters(-3, -4, true);
    EXPECT_TRUE(Is(third + sixth, {1, 2}));
    EXPECT_TRUE(Is(third - half, {-1, 6}));
    EXPECT_TRUE(Is(half * threeQuarters, {3, 8}));
    EXPECT_TRUE(Is(half / cRational(-3, 4, true), {-2, 3}));
    EXPECT_EQ(double(cRational(-3, 8, false)), -0.375);

    // Comparisons give One or Zero, the exact constants; == looks at the fields, not the value.
    struct Case
    {
        cRational result;
        bool expected;
    } cases[] = {
        {cRational(1, 2, true) == cRational(2, 4, false), false},
        {cRational(1, 2, true) != cRational(2, 4, false), true},
        {half == cRational(2, 4, true), true},
        {half != cRational(2, 4, true), false},
        {third < half, true},
        {half < third, false},
        {half <= cRational(2, 4, false), true},
        {third > half, false},
        {half > third, true},
        {third >= half, false},
        {half >= cRational(2, 4, false), true},
    };
    // Ordering goes by value where equality goes by fields: half <= 2/4 holds for the unreduced
    // 2/4 although half == 2/4 does not.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_TRUE(Is(cases[i].result, cases[i].expected ? Expect{1, 1} : Expect{0, 1})) << "case " << i;
}

TEST(cRational, GcdMatchesStdGcd)
{
    std::mt19937_64 random(TestSupport::TestSeed());
    // Fixed edge pairs come first: zeros, where gcd(0, n) is n and gcd(0, 0) is 0, high powers of
    // two, and neighbours at the top of the 64-bit range.
    std::vector<std::pair<uint64_t, uint64_t>> pairs = {
        {0, 0}, {0, 12}, {12, 0}, {1, 1}, {1ull << 63, 1ull << 62}, {~0ull, ~0ull - 1}, {~0ull, 3}, {48, 18}};
    for (int i = 0; i < 20000; ++i)
    {
        // Common factors of two and of small odd numbers, and plain random words.
        const uint64_t common = (random() % 7 + 1) << (random() % 20);
        // A random width from 1 to 64 bits makes short operands as frequent as long ones; unmasked
        // words would nearly all be close to 64 bits.
        const int bits = int(random() % 64) + 1;
        // Shifting a 64-bit value by 64 is undefined, so the full width gets its mask separately.
        const uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
        // Odd rounds multiply both operands by the common factor. The product may wrap modulo
        // 2^64, which does no harm: both gcd functions receive the same wrapped operands.
        pairs.push_back({(random() & mask) * (i % 2 ? common : 1), (random() & mask) * (i % 2 ? common : 1)});
    }
    for (const auto& pair : pairs)
        ASSERT_EQ(cRational::Gcd(pair.first, pair.second), std::gcd(pair.first, pair.second))
            << pair.first << " " << pair.second;
}

// Every operator on a seeded table of operand pairs, the extreme terms included, against the
// exact result.
TEST(cRational, ArithmeticMatchesPythonFractions)
{
    std::mt19937 random(TestSupport::TestSeed());
    // Limits of the int range, and values whose products cross it: 46341 squared is 2147488281,
    // just above 2^31 - 1.
    const int special[] = {INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1, 0, 1, -1, 2, -2, 46341, 65536};
    // Draws a quarter of the terms from the special table, a quarter from -1000 to 1000, and the
    // rest from the whole 32-bit range.
    auto term = [&](bool pDenominator) {
        const unsigned kind = random() % 4;
        int value = kind == 0 ? special[random() % (sizeof special / sizeof special[0])]
                  : kind == 1 ? int(random() % 2001) - 1000
                              : int(random());
        // Denominators must be positive. Negation does that except for 0, which stays 0, and
        // INT_MIN, whose negation overflows; both become INT_MAX.
        if (pDenominator && value <= 0)
            value = value == INT_MIN || value == 0 ? INT_MAX : -value;
        return value;
    };
    std::ostringstream lines;
    size_t count = 0;
    for (int i = 0; i < 3000; ++i)
    {
        const cRational a(term(false), term(true), true), b(term(false), term(true), true);
        // The four results are computed up front. With a zero b the quotient is a placeholder,
        // since dividing would fail the denominator check; the loop below then leaves it out of
        // both the lines and the count.
        const struct
        {
            char op;
            cRational result;
        } results[] = {{'+', a + b}, {'-', a - b}, {'*', a * b}, {'/', b.numerator ? a / b : cRational::Zero}};
        for (const auto& r : results)
        {
            if (r.op == '/' && b.numerator == 0)
                continue;
            // Writes the operands as a and b store them, after reduction, so the script starts
            // from the very values the operators saw.
            lines << "op " << r.op << ' ' << a.numerator << ' ' << a.denominator << ' ' << b.numerator << ' '
                  << b.denominator << ' ' << r.result.numerator << ' ' << r.result.denominator << '\n';
            ++count;
        }
    }
    Judge(lines.str(), count);
}

// The approximation: for |v| <= 1 limit_denominator itself over bounds up to 2^31 - 1, above 1
// the closest fraction within both bounds.
TEST(cRational, ApproximationMatchesPythonFractions)
{
    std::mt19937_64 random(TestSupport::TestSeed());
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::ostringstream lines;
    size_t count = 0;
    // Writes one line and counts it in the same place, which keeps the tally in step with the text
    // given to Judge.
    auto add = [&](double pValue, int pMax) {
        const cRational r(pValue, pMax);
        lines << "near " << HexFloat(pValue) << ' ' << pMax << ' ' << r.numerator << ' ' << r.denominator << '\n';
        ++count;
    };
    for (int i = 0; i < 4000; ++i)
    {
        // Bounds spread over every magnitude; values uniform, tiny, or near a small fraction.
        const int max = int(std::min<double>(INT_MAX, std::exp2(double(random() % 3100) / 100)));
        double value = unit(random);
        // Rounds 0 and 3 of every four keep the uniform value. Round 1 scales it down by up to
        // 2^79, where the answer is often 0/1 or 1/max.
        if (i % 4 == 1)
            value = std::ldexp(value, -int(random() % 80));
        else if (i % 4 == 2)
        {
            const int64_t d = int64_t(random() % 100) + 1;
            // Takes n/d with n from -d to d and moves it by at most 1e-9, so a simple fraction
            // lies very close but is not exact. The clamp matters when n/d is 1 or -1: past that
            // the script would judge by its other rule.
            value = std::clamp(double(int64_t(random() % uint64_t(2 * d + 1)) - d) / double(d) + unit(random) * 1e-9, -1.0, 1.0);
        }
        add(value, max < 1 ? 1 : max);
    }
    std::uniform_real_distribution<double> wide(1.0, 300.0);
    for (int i = 0; i < 1500; ++i)
    {
        const double magnitude = i % 3 ? wide(random) : std::exp2(double(random() % 2000) / 100);
        // Bounds stay at 100 or less because the script tries each denominator up to the bound for
        // values above 1. Magnitudes reach nearly 2^20, so many of them must clamp.
        add(random() % 2 ? magnitude : -magnitude, int(random() % 100) + 1);
    }
    Judge(lines.str(), count);
}
