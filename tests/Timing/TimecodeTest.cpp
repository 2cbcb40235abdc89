/*
 * Checks the conversions between frame rates, base codes, packed timecodes, frame indices, seconds
 * and RP 188 values. A base is the whole number that selects a counting mode: 29 stands for
 * 30000/1001 with drop frame, 30 for a true 30. Some tests use fixed tables, while others compare
 * with an independent source: Python's Fraction and number formatting for the rational and display
 * forms, libavutil for the frame counting. The functions under test are static and take their
 * state as arguments, so the tests can run in any order. Only the RP 188 steps depend on sequence,
 * because each call reads and updates the previous value.
 */
#include "Timing/Timecode.h"

#include <climits>
#include <cstdio>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/timecode.h>
}

#include "ChildProcess.h"

using Quenstrel::Common::cRational;
using Quenstrel::Common::cString;
using Quenstrel::Common::cTimecode;

namespace
{

// The texts here are ASCII.
std::string Text(const cString& pText)
{
    const std::u16string_view view = pText.View();
    // The iterator pair narrows each 16-bit unit to one char, which keeps the text intact only for
    // codes below 128.
    return std::string(view.begin(), view.end());
}

// Runs python3 on pScript with pInput on its standard input and returns what it printed.
std::string Python(const char* pScript, const std::string& pInput)
{
    TestSupport::ChildProcess python("/usr/bin/python3", {"-c", pScript});
    // The checks here are EXPECT because gtest's ASSERT macros return without a value and so
    // cannot be used in a function that returns a string.
    EXPECT_TRUE(python.Started());
    python.WriteStdin(pInput);
    // Closing the pipe gives the script its end of file. Without it a loop over sys.stdin would
    // keep waiting for lines and Wait would run into its time limit.
    python.CloseStdin();
    const TestSupport::ChildResult result = python.Wait(std::chrono::seconds(120));
    // A failed run is recorded together with Python's error text, and whatever was printed is
    // still returned for the caller to compare.
    EXPECT_TRUE(result.exited && result.exitCode == 0) << python.StdErr();
    return python.StdOut();
}

}  // namespace

TEST(cTimecode, FrameRateCodes)
{
    // Rates within about 0.01 of a 1000/1001 rate get its odd base: 59.94 gives 59, but 59.93 is
    // just too far from 59.94006 and rounds to 60. Rates above 240.5 are halved until they fit, so
    // 1000 goes through 500 and 250 to 125, and 959.04 through 479.52 to 239.76, hence 239. Zero,
    // negative and non-finite rates fall back to 30, and tiny ones do not go below 1.
    struct Case
    {
        double rate;
        unsigned base;
    } cases[] = {
        {59.94, 59},      {59.93, 60},    {60000.0 / 1001, 59}, {480, 240},   {479.52, 239},  {0, 30},
        {-5, 30},         {NAN, 30},      {INFINITY, 30},       {0.3, 1},     {0.5, 1},       {1.5, 2},
        {23.976, 23},     {23.967, 23},   {23.99, 24},          {29.97, 29},  {47.95, 47},    {119.88, 119},
        {239.76, 239},    {240.5, 241},   {240.51, 120},        {25, 25},     {1000, 125},    {959.04, 239},
        {24.5, 25},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cTimecode::FrameRateToBase(c.rate), c.base) << c.rate;

    EXPECT_EQ(cTimecode::GetSpecialBase(479.52), 0u);  // no halving
    // The distance to 30000/1001 is 0.00997 for 29.98 and 0.01097 for 29.981, so these two rates
    // lie on either side of the tolerance.
    EXPECT_EQ(cTimecode::GetSpecialBase(29.98), 29u);
    EXPECT_EQ(cTimecode::GetSpecialBase(29.981), 0u);

    // Bases 23 and 47 are 1000/1001 rates without drop frame, so the drop flag cannot be derived
    // from the fractional rate alone. Base 0 stays 0 here; the fallback to 30 belongs to the
    // functions that divide by the base.
    struct Base
    {
        unsigned base, nominal;
        double rate;
        bool drop;
    } bases[] = {
        {23, 24, 24000.0 / 1001, false},  {29, 30, 30000.0 / 1001, true},   {47, 48, 48000.0 / 1001, false},
        {59, 60, 60000.0 / 1001, true},   {119, 120, 120000.0 / 1001, true}, {239, 240, 240000.0 / 1001, true},
        {24, 24, 24, false},              {30, 30, 30, false},               {60, 60, 60, false},
        {0, 0, 0, false},                 {1000, 1000, 1000, false},
    };
    for (const Base& b : bases)
    {
        EXPECT_EQ(cTimecode::BaseToNominal(b.base), b.nominal) << b.base;
        // The comparison is exact, so the function has to produce the same double as the quotient
        // written in the table.
        EXPECT_EQ(cTimecode::BaseToFrameRate(b.base), b.rate) << b.base;
        EXPECT_EQ(cTimecode::BaseIsDropFrame(b.base), b.drop) << b.base;
    }

    EXPECT_EQ(cTimecode::RoundFrameRate(59.95), 60000.0 / 1001);
    EXPECT_EQ(cTimecode::RoundFrameRate(49.7), 50.0);
    EXPECT_EQ(cTimecode::RoundFrameRate(0), 30.0);
    EXPECT_EQ(cTimecode::RoundFrameRate(-1), 30.0);
    EXPECT_EQ(cTimecode::RoundSpecialFrameRate(23.98), 24000.0 / 1001);
    // 23.99 is outside the tolerance and comes back unchanged, whereas RoundFrameRate would go on
    // to a whole number, as it does with 49.7.
    EXPECT_EQ(cTimecode::RoundSpecialFrameRate(23.99), 23.99);
}

// The rational form against python3's Fraction, the display text against its '%g%c'.
TEST(cTimecode, RationalAndDisplayMatchPython)
{
    // The list mixes special rates with values that strain the limit of 1,000,000: 3e6 has to
    // become 1000000/1, and 1e-9 has to become 0/1 because zero is nearer than 1/1000000.
    const double rates[] = {29.97, 30000.0 / 1001, 25, 24000.0 / 1001, 239.76, 119.88, 47.952, 59.94,
                            12.5,  0.75,           1e-9, 61.123456789, 144.0, 1234567.8, 999999.5, 3e6,
                            0.1,   29.96,          7.0 / 3, 1.0 / 3};
    std::ostringstream input;
    for (double rate : rates)
    {
        const cRational r = cTimecode::FrameRateToRational(rate);
        char hex[64];
        // The hexadecimal form carries the double to Python without rounding, so both sides work
        // on the same value.
        std::snprintf(hex, sizeof hex, "%a", rate);
        // The order and number of fields must match the six names the script unpacks from each
        // line. The display texts contain no spaces, or the split would break. %g keeps six
        // significant digits, so 1234567.8 is expected as 1.23457e+06p.
        input << hex << ' ' << cTimecode::GetSpecialBase(rate) << ' ' << r.numerator << ' ' << r.denominator << ' '
              << Text(cTimecode::FrameRateToDisplayString(rate, false)) << ' '
              << Text(cTimecode::FrameRateToDisplayString(rate, true)) << '\n';
    }
    // A special rate is its exact 1000/1001 fraction; any other the closest within 1,000,000 in
    // both terms (no limit_denominator candidate of the rate or of its inverse is closer).
    const char* script = R"(
import sys, math
from fractions import Fraction
M = 10**6
for line in sys.stdin:
    h, special, n, d, p, i = line.split()
    v = float.fromhex(h); x = Fraction(v); ours = Fraction(int(n), int(d))
    shown = math.floor(v * 1000) / 1000
    if p != '%g%c' % (shown, 'p') or i != '%g%c' % (shown, 'i'): print('FAIL display', line.strip())
    if int(special):
        if ours != Fraction((int(special) + 1) * 1000, 1001): print('FAIL special', line.strip())
        continue
    if not (0 < int(d) <= M and abs(int(n)) <= M and math.gcd(int(n), int(d)) == 1): print('FAIL bounds', line.strip())
    inverse = (1 / x).limit_denominator(M)
    cands = [x.limit_denominator(M), Fraction(M)] + ([1 / inverse] if inverse else [])
    for c in cands:
        if c.numerator <= M and c.denominator <= M and abs(c - x) < abs(ours - x): print('FAIL closer', c, line.strip())
print('done')
)";
    const std::string out = Python(script, input.str());
    // Each mismatch prints a FAIL line before the last one, and a script that stops early never
    // prints done, so equality means every rate was checked and passed.
    EXPECT_EQ(out, "done\n");

    EXPECT_EQ(Text(cTimecode::FrameRateToDisplayString(30000.0 / 1001, true)), "29.97i");
    EXPECT_EQ(Text(cTimecode::FrameRateToDisplayString(25, false)), "25p");
    // The display value is cut to thousandths, not rounded; rounding would show 60.
    EXPECT_EQ(cTimecode::FrameRateToDisplay(59.9999), 59.999);
    const cRational ntsc = cTimecode::FrameRateToRational(29.97);
    EXPECT_EQ(ntsc.numerator, 30000);
    EXPECT_EQ(ntsc.denominator, 1001);
}

TEST(cTimecode, PackingAndText)
{
    // Each component takes one byte with a decimal digit in each half, so the hexadecimal constant
    // reads like the timecode. For 119 frames the upper half holds 11, which gives B9.
    EXPECT_EQ(cTimecode::FromComps(1, 2, 3, 4), 0x01020304u);
    EXPECT_EQ(cTimecode::FromComps(23, 59, 59, 119), 0x235959B9u);  // frames tens digit 11
    EXPECT_EQ(cTimecode::FromComps(10, 20, 30, 500), 0x102030B9u);   // frames limited to 119
    unsigned h, m, s, f;
    // Hours are unpacked as they stand, without a limit at 24.
    cTimecode::ToComps(0x995958B9u, &h, &m, &s, &f);
    EXPECT_EQ(h, 99u);
    EXPECT_EQ(m, 59u);
    EXPECT_EQ(s, 58u);
    EXPECT_EQ(f, 119u);
    EXPECT_EQ(Text(cTimecode::ToString(0x01020304u, false)), "01:02:03:04");
    EXPECT_EQ(Text(cTimecode::ToString(0x01020304u, true)), "01:02:03;04");
    EXPECT_EQ(Text(cTimecode::ToString(0x000000B9u, false)), "00:00:00:119");
}

TEST(cTimecode, FromStringShapes)
{
    // The accepted texts have two-digit fields, with a third digit allowed for the frames, and
    // either a colon or a semicolon before the frames. A rejected text yields 0, which is also a
    // valid timecode, so only the error flag tells them apart.
    struct Case
    {
        const char16_t* text;
        uint32_t value;
        bool error;
    } cases[] = {
        {u"10:20:30;40", 0x10203040u, false},
        {u"10:20:30:40", 0x10203040u, false},
        {u"00:00:00:119", 0x000000B9u, false},
        {u"00:00:00:999", 0x000000B9u, false},
        {u"1:2:3:4", 0, true},
        {u"10:20:30.40", 0, true},
        {u"10-20:30:40", 0, true},
        {u"10:20-30:40", 0, true},
        {u"10:20:30:4000", 0, true},
        {u"", 0, true},
        {u"xx:yy:zz:ww", 0, false},  // the shape fits; _wtoi reads no number as 0
        {u" 1:02:03:04", 0x01020304u, false},
        // A negative field fits the shape but has no digits to pack.
        {u"-1:-2:-3:-4", 0, true},
        {u"01:02:03:-4", 0, true},
        {u"-1:02:03:04", 0, true},
    };
    for (const Case& c : cases)
    {
        // Starting from the opposite of the expected flag proves that the function writes it on
        // success as well as on failure.
        bool error = !c.error;
        EXPECT_EQ(cTimecode::FromString(cString(c.text), &error), c.value) << Text(c.text);
        EXPECT_EQ(error, c.error) << Text(c.text);
        // The error pointer is optional, and leaving it out must not change the value.
        EXPECT_EQ(cTimecode::FromString(cString(c.text), nullptr), c.value) << Text(c.text);
    }
}

// Every frame of two hours against libavutil's timecode text, and back through CompsToIndex.
TEST(cTimecode, FrameIndicesMatchLibavutil)
{
    struct Rate
    {
        unsigned base;
        AVRational rate;
        bool drop;
    } rates[] = {
        {29, {30000, 1001}, true},   {59, {60000, 1001}, true}, {119, {120000, 1001}, true},
        {239, {240000, 1001}, true}, {24, {24, 1}, false},      {25, {25, 1}, false},
        {30, {30, 1}, false},        {50, {50, 1}, false},      {23, {24000, 1001}, false},
    };
    int checked = 0;
    for (const Rate& r : rates)
    {
        AVTimecode tc;
        // Only the rates libavutil calls standard: it counts no drop frame at the others.
        if (av_timecode_check_frame_rate(r.rate) < 0 ||
            av_timecode_init(&tc, r.rate, r.drop ? AV_TIMECODE_FLAG_DROPFRAME : 0, 0, nullptr) < 0)
            continue;
        ++checked;
        // The product is formed before the division and still fits an int at the highest rate:
        // 7200 * 240000 is 1,728,000,000. At 30000/1001 the result is 215784, twice the 107892
        // frames of a drop-frame hour.
        const int frames = int(2 * 3600 * r.rate.num / r.rate.den);
        char expected[AV_TIMECODE_STR_SIZE];
        for (int i = 0; i < frames; ++i)
        {
            // libavutil prints three frame digits above 100 frames a second: compare the numbers.
            av_timecode_make_string(&tc, expected, i);
            unsigned h, m, s, f;
            char separator = 0;
            ASSERT_EQ(std::sscanf(expected, "%u:%u:%u%c%u", &h, &m, &s, &separator, &f), 5) << expected;
            ASSERT_EQ(separator, r.drop ? ';' : ':') << expected;
            unsigned oh, om, os, of;
            cTimecode::CompsFromIndex(i, r.base, &oh, &om, &os, &of);
            // Comparing the four components as vectors prints them together on failure. ASSERT
            // ends the test at the first mismatch instead of reporting hundreds of thousands.
            ASSERT_EQ(std::vector<unsigned>({oh, om, os, of}), std::vector<unsigned>({h, m, s, f}))
                << expected << " at base " << r.base << " index " << i;
            // The way back is checked before the limit on packed frames matters, so base 239 is
            // covered up to frame 239.
            ASSERT_EQ(cTimecode::CompsToIndex(h, m, s, f, r.base), i) << expected << " at base " << r.base;
            // Packed values hold at most 119 frames.
            if (f > 119)
                continue;
            const uint32_t value = cTimecode::FromIndex(i, r.base);
            char text[32];
            // The expected text is rebuilt from the parsed numbers with at least two frame digits,
            // since libavutil's own padding differs at high rates.
            std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", h, m, s, separator, f);
            ASSERT_EQ(Text(cTimecode::ToString(value, r.drop)), text) << "base " << r.base << " index " << i;
            ASSERT_EQ(cTimecode::ToIndex(value, r.base), i) << "base " << r.base;
        }
    }
    // Rates that libavutil refuses are skipped silently above, so this keeps the test from passing
    // with little compared: at most one of the nine may be missing.
    EXPECT_GE(checked, 8);
}

TEST(cTimecode, DropFrameCounting)
{
    // Drop frame skips numbers at the start of each minute except every tenth. At base 29 ten
    // minutes hold 10 * 1800 - 9 * 2 = 17982 frames, and an hour six times that, 107892. The skip
    // grows with the rate: 2 numbers at 30, 4 at 60, 8 at 120 and 16 at 240.
    struct Case
    {
        unsigned base;
        int index;
        uint32_t value;
    } cases[] = {
        {29, 1800, 0x00010002u},   {29, 1799, 0x00005929u},   {29, 17982, 0x00100000u},
        {29, 17981, 0x00095929u},  {29, 107892, 0x01000000u}, {29, 107891, 0x00595929u},
        // The first minute keeps all its frame numbers; the second starts at 2n/30.
        {59, 3600, 0x00010004u},   {59, 3599, 0x00005959u},   {119, 7200, 0x00010008u},
        {239, 14400, 0x00010016u}, {239, 14384, 0x000059B9u},  // frames 224 limited to 119 when packed
        {239, 14399, 0x000059B9u}, {239, 863136, 0x01000000u}, {119, 431568 + 7200 * 10 - 72, 0x01100000u},
        {25, 90000, 0x01000000u},  {30, 3 * 3600 * 30 * 100, 0x44000000u},  // 300 hours wrap at 256
    };
    for (const Case& c : cases)
        EXPECT_EQ(cTimecode::FromIndex(c.index, c.base), c.value) << "base " << c.base << " index " << c.index;

    // Unpacked, the components are not limited.
    unsigned h, m, s, f;
    cTimecode::CompsFromIndex(14399, 239, &h, &m, &s, &f);
    // One number covers three components: it is 59 only if hours and minutes are both 0.
    EXPECT_EQ(h * 10000 + m * 100 + s, 59u);
    EXPECT_EQ(f, 239u);
    EXPECT_EQ(cTimecode::CompsToIndex(0, 0, 59, 239, 239), 14399);
}

TEST(cTimecode, IndicesSaturateAndBaseZeroCountsAsThirty)
{
    EXPECT_EQ(cTimecode::FromIndex(-5, 25), 0u);
    EXPECT_EQ(cTimecode::Increment(0, 25, -1), 0u);
    EXPECT_EQ(cTimecode::Increment(0x00000024u, 25, 1), 0x00000100u);
    EXPECT_EQ(cTimecode::Increment(0x00595929u, 29, 1), 0x01000000u);
    // The sum passes the int range, so the index must stop at INT_MAX instead of wrapping to a
    // negative one.
    EXPECT_EQ(cTimecode::Increment(0x99595924u, 25, INT_MAX), cTimecode::FromIndex(INT_MAX, 25));
    EXPECT_EQ(cTimecode::CompsToIndex(99, 59, 59, 119, 4000000000u), INT_MAX);

    // Base 0, FrameRateToBase's fallback, divides as 30.
    EXPECT_EQ(cTimecode::FromIndex(3 * 30 + 7, 0), 0x00000307u);
    EXPECT_EQ(cTimecode::IndexToTime(45, 0), 1.5);
    EXPECT_EQ(cTimecode::ToTime(0x00000100u, 0), 0.0);  // its index multiplies by 0
    EXPECT_EQ(cTimecode::Increment(0, 0, 61), 0x00000201u);

    // The results fit adding 0.1 to seconds times rate and rounding down: -0.01 at 25 gives -0.25,
    // then -0.15, hence -1, while -0.001 gives 0.075, hence 0. The margin absorbs products that
    // land just under a whole frame. NaN becomes 0, and values beyond int stop at its limits.
    struct Case
    {
        double seconds;
        unsigned base;
        int index;
    } cases[] = {
        {1.0, 25, 25},
        {NAN, 25, 0},
        {1e300, 25, INT_MAX},
        {-1e300, 25, INT_MIN},
        {INFINITY, 25, INT_MAX},
        {-INFINITY, 59, INT_MIN},
        {-0.001, 25, 0},
        {-0.01, 25, -1},
        {-0.2, 25, -5},
        // The single-precision 0.1 lifts a product 0.1000000005 below 100 to 100; the double
        // 0.1 would not.
        {(100 - 0.1000000005) / 25, 25, 100},
        {1001.0 / 30000 * 3, 29, 3},
        {1.0, 0, 0},  // rate 0 multiplies
    };
    for (const Case& c : cases)
        EXPECT_EQ(cTimecode::TimeToIndex(c.seconds, c.base), c.index) << c.seconds << " at " << c.base;

    EXPECT_EQ(cTimecode::FromTime(3600.0, 25), 0x01000000u);
    EXPECT_EQ(cTimecode::FromTime(NAN, 25), 0u);
    // A drop-frame hour of 107892 frames lasts 3599.9964 seconds, so the label 01:00:00:00 is
    // close to the clock but not equal to it.
    EXPECT_DOUBLE_EQ(cTimecode::ToTime(0x01000000u, 29), 107892 * 1001.0 / 30000);
    EXPECT_DOUBLE_EQ(cTimecode::IndexToTime(30000, 29), 1001.0);
}

TEST(cTimecode, Interlaced)
{
    // The loop stops at 59 because 2 * 59 + 1 = 119 is the largest frame number a packed value can
    // hold.
    for (unsigned f = 0; f < 60; ++f)
    {
        const uint32_t tc = cTimecode::FromComps(12, 34, 56, 2 * f + 1);
        EXPECT_EQ(cTimecode::FromInterlaced(tc), cTimecode::FromComps(12, 34, 56, f));
        EXPECT_EQ(cTimecode::ToInterlaced(cTimecode::FromInterlaced(tc), 2), tc);
        // The first field has the even number 2f. Subtracting 1 from the packed value is valid
        // because the last digit of 2f + 1 is odd, so nothing is borrowed from the tens.
        EXPECT_EQ(cTimecode::ToInterlaced(cTimecode::FromInterlaced(tc), 1), tc - 1);
    }
    // Doubling can pass the packed limit: 60 would become 121 and 99 would become 198, and both
    // end at 119.
    EXPECT_EQ(cTimecode::ToInterlaced(cTimecode::FromComps(1, 0, 0, 60), 2), cTimecode::FromComps(1, 0, 0, 119));
    EXPECT_EQ(cTimecode::ToInterlaced(cTimecode::FromComps(1, 0, 0, 99), 1), cTimecode::FromComps(1, 0, 0, 119));
}

TEST(cTimecode, RP188)
{
    // At base 50 one RP 188 frame number covers two frames: seen again it is the second one,
    // and stays there.
    unsigned previous = 0;
    // The steps must run in this order, since each result is the previous value for the next call.
    // The multiplier is the power of two that brings the base down to 30 or less: 2 for 50, 4 for
    // 120, 8 for 239. Frame 7 at 120 therefore starts at 28 and repeats climb to 31.
    struct Step
    {
        uint32_t rp188;
        unsigned base;
        uint32_t expected;
    } steps[] = {
        {0x10000005u, 50, 0x10000010u}, {0x10000005u, 50, 0x10000011u}, {0x10000005u, 50, 0x10000011u},
        {0x10000006u, 50, 0x10000012u}, {0x10000106u, 50, 0x10000112u}, {0x10000106u, 50, 0x10000113u},
        // Base 120: four frames each, and a repeat beyond the fourth stays at the last.
        {0x00000007u, 120, 0x00000028u}, {0x00000007u, 120, 0x00000029u}, {0x00000007u, 120, 0x00000030u},
        {0x00000007u, 120, 0x00000031u}, {0x00000007u, 120, 0x00000031u},
        // Up to 30 the frames are taken as they are, whatever came before.
        {0x00000007u, 30, 0x00000007u}, {0x00000007u, 29, 0x00000007u},
        // 61 needs a multiplier of 4: 61 / 2 is still above 30.
        {0x00000003u, 61, 0x00000012u}, {0x00000003u, 61, 0x00000013u},
        // Frames limited to 119 when built.
        {0x00000029u, 239, 0x000000B9u},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i)
    {
        const uint32_t value = cTimecode::FromRP188(steps[i].rp188, steps[i].base, previous);
        EXPECT_EQ(value, steps[i].expected) << "step " << i;
        // The function stores its result through the reference, which is how the next call
        // recognises a repeated frame number.
        EXPECT_EQ(previous, value) << "step " << i;
    }
    previous = 0x10000010u;
    // Frame 5 at base 59 starts at 10, which is already the previous value, so the call moves on
    // to the second frame, 11.
    EXPECT_EQ(cTimecode::FromRP188Comps(10, 0, 0, 5, 59, previous), 0x10000011u);

    // The reverse direction divides by the same multiplier and returns the remainder as the
    // subframe: 99 at base 119 is 24 with 3 left, and 119 at base 239 is 14 with 7 left. At base
    // 25 nothing is divided, so even an out-of-range 49 passes through.
    struct Comps
    {
        uint32_t tc;
        unsigned base, h, m, s, f, subframe;
        bool drop;
    } comps[] = {
        {0x01020329u, 29, 1, 2, 3, 29, 0, true},  {0x01020329u, 30, 1, 2, 3, 29, 0, false},
        {0x01020349u, 50, 1, 2, 3, 24, 1, false}, {0x01020349u, 59, 1, 2, 3, 24, 1, true},
        {0x01020349u, 60, 1, 2, 3, 24, 1, false}, {0x01020399u, 119, 1, 2, 3, 24, 3, true},
        {0x010203B9u, 239, 1, 2, 3, 14, 7, true}, {0x010203B9u, 240, 1, 2, 3, 14, 7, false},
        {0x01020349u, 25, 1, 2, 3, 49, 0, false},
    };
    for (const Comps& c : comps)
    {
        unsigned h, m, s, f, sub;
        bool drop = !c.drop;
        cTimecode::ToRP188Comps(c.tc, c.base, &h, &m, &s, &f, &sub, drop);
        EXPECT_EQ(std::vector<unsigned>({h, m, s, f, sub}), std::vector<unsigned>({c.h, c.m, c.s, c.f, c.subframe}))
            << std::hex << c.tc << std::dec << " at " << c.base;
        EXPECT_EQ(drop, c.drop) << c.base;
        EXPECT_EQ(cTimecode::RP188Subframe(c.tc, c.base), c.subframe) << c.base;
    }
}
