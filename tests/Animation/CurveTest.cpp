/*
 * Checks keyed curves from key lookup through evaluation to resampling and ownership. The tests
 * fill a curve with keys through AddPoints or InsertKey, pick a behaviour code for the time before
 * the first key and one for the time from the last key on, and compare ValueAt with hand-worked
 * values or with numbers that a Python script prints. Times go to the script as text and come back
 * as a flat list, so the order in which a script prints must match the order in which the test
 * reads. Conversion tests replace the keys after the first with one array key of float samples and
 * compare the result with the original shape. Tests that expect failed checks create a
 * FailureRecorder before the call that fails.
 */
#include "Animation/Curve.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <type_traits>

#include <gtest/gtest.h>

#include "AnimationTestSupport.h"
#include "FailureRecorder.h"

using namespace Quenstrel::Common;
using namespace AnimationTest;

namespace
{

// One time per line, with 17 significant digits: enough for a double to survive the trip through
// text unchanged, so the script evaluates at exactly the time that ValueAt gets.
std::string Times(const std::vector<double>& times)
{
    std::ostringstream out;
    out.precision(17);
    for (double t : times)
        out << t << "\n";
    return out.str();
}

}  // namespace

TEST(tCurve, FindKeyGivesTheFirstKeyAtOrAfterTheTime)
{
    tCurve<double> empty;
    EXPECT_EQ(empty.FindKey(3), 0);
    tCurve<double> one, three;
    AddPoints(one, {{2, 0}});
    AddPoints(three, {{0, 0}, {5, 0}, {10, 0}});
    // An index equal to the key count means that no key lies at or after the time: 2.5 gives 1 on
    // the curve with one key, 11 gives 3 on the curve with three.
    const struct
    {
        tCurve<double>* curve;
        double t;
        int index;
    } cases[] = {
        {&one, 1, 0},    {&one, 2, 0},     {&one, 2.5, 1},  {&three, -1, 0}, {&three, 0, 0},
        {&three, 0.1, 1}, {&three, 5, 1},  {&three, 5.1, 2}, {&three, 10, 2}, {&three, 11, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.curve->FindKey(c.t), c.index) << c.t;

    // Many keys, inserted in random order, come out sorted and are found as lower_bound finds them.
    std::mt19937 random(TestSupport::TestSeed());
    std::vector<double> times;
    // Multiples of 0.5 are exact in binary, so the stored key times can be compared with == after
    // sorting.
    for (int i = 0; i < 300; ++i)
        times.push_back(i * 0.5);
    std::shuffle(times.begin(), times.end(), random);
    tCurve<double> many;
    for (double t : times)
        many.InsertKey(new LinearKey(t, 0, t, 0));
    std::sort(times.begin(), times.end());
    ASSERT_EQ(many.Keys().Count(), 300);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(many.Keys()[i]->mTime, times[i]);
    // Steps of 0.125 are exact too and cover times before the first key, on keys, between them and
    // past the last one at 149.5, where the index is 300.
    for (double t = -1; t < 152; t += 0.125)
        ASSERT_EQ(many.FindKey(t), std::lower_bound(times.begin(), times.end(), t) - times.begin()) << t;
}

TEST(tCurve, InsertingAtAnExistingTimeFailsAndGoesBefore)
{
    TestSupport::FailureRecorder failures;
    tCurve<double> curve;
    AddPoints(curve, {{0, 0}, {5, 1}, {10, 2}});
    EXPECT_EQ(failures.Count(), 0u);
    // Same time as the key at index 1 but another value. The check reports the clash, yet the key
    // still goes in: it takes index 1 and moves the old key to 2.
    LinearKey* twin = new LinearKey(5, 7, 5, 7);
    const tCurveKey<double>* old = curve.Keys()[1];
    EXPECT_EQ(curve.InsertKey(twin), 1);
    ASSERT_EQ(failures.Count(), 1u);
    EXPECT_TRUE(failures.Saw(u"i == mKeys.Count() || pKey->mTime != mKeys[i]->mTime"));
    EXPECT_NE(failures.Text(0).find(u"Key with the same time value already exists"), std::u16string::npos);
    EXPECT_EQ(curve.Keys()[1], twin);
    EXPECT_EQ(curve.Keys()[2], old);
    // The times are now 0, 5, 5 and 10, so 11 lands at index 4. A null key returns -1 and leaves
    // the count at 5.
    EXPECT_EQ(curve.InsertKey(new LinearKey(11, 0, 11, 0)), 4);
    EXPECT_EQ(curve.InsertKey(nullptr), -1);
    EXPECT_EQ(curve.Keys().Count(), 5);
}

TEST(tCurve, BehavioursOutsideTheKeys)
{
    // Keys at 0 and 10 with values 0 and 1, linear between.
    tCurve<double> curve;
    AddPoints(curve, {{0, 0}, {10, 1}});
    // Sets both codes before it evaluates, so no row of the table depends on the row before it.
    auto At = [&](int pre, int post, double t) {
        curve.mPreBehaviour = pre;
        curve.mPostBehaviour = post;
        return curve.ValueAt(t);
    };
    // With a period of 10 and a rise of 1, code 3 wraps 12 to 2 and gives 0.2, and wraps -2 to 8
    // for 0.8. Code 4 adds the rise per whole period: 35 is three periods plus 5, so 3 + 0.5. Code
    // 5 mirrors odd periods: 12 reads at 8, while 21 is in an even period and reads at 1. -12 is
    // in period -2, which is even, and reads at 8.
    const struct
    {
        int pre, post;
        double t, value;
    } cases[] = {
        {1, 1, -5, 0},     {1, 1, 15, 1},     {1, 1, 10, 1},     {1, 1, 4, 0.4},
        {0, 0, 10, 0},     {0, 0, -1, 0},     {0, 0, 0, 0},      // the last key's time is the post side
        {2, 2, -5, -0.5},  {2, 2, 12, 1.2},
        {3, 3, 12, 0.2},   {3, 3, -2, 0.8},   {3, 3, 20, 0},     {3, 3, 39.5, 0.95},
        {4, 4, 12, 1.2},   {4, 4, -2, -0.2},  {4, 4, 35, 3.5},
        {5, 5, 12, 0.8},   {5, 5, -2, 0.2},   {5, 5, 21, 0.1},   {5, 5, -12, 0.8},
        // Any other code repeats like 3.
        {-1, -1, 12, 0.2}, {9, 9, 12, 0.2},   {-1, 6, -2, 0.8},  {1000, INT32_MIN, 13, 0.3},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(At(c.pre, c.post, c.t), c.value, 1e-12) << "codes " << c.pre << "/" << c.post << " at " << c.t;

    // One key: its value, or 0 on a side whose code is 0.
    tCurve<double> one;
    AddPoints(one, {{3, 5}});
    for (int code : {0, 1, 2, 3, 4, 5, -1, 9})
    {
        one.mPreBehaviour = one.mPostBehaviour = code;
        // A lone key gives its value at its own time even under code 0, unlike the last of two
        // keys, whose time already counts as the post side and gives 0.
        EXPECT_EQ(one.ValueAt(3), 5);
        EXPECT_EQ(one.ValueAt(1), code == 0 ? 0 : 5) << code;
        EXPECT_EQ(one.ValueAt(4), code == 0 ? 0 : 5) << code;
    }
    tCurve<double> none;
    none.mDefaultValue = 2.5;
    EXPECT_EQ(none.ValueAt(1), 2.5);
}

// A piecewise-linear curve against numpy.interp: clamped for hold, with its period for repeat,
// unrolled with shifted copies for repeat with offset, over a mirrored key list for ping-pong;
// against scipy's interp1d extrapolation for the linear code.
TEST(tCurve, ValuesAgreeWithNumpyInterpolation)
{
    // Both ends have the value 2, so the repeated curve has no jump where periods meet and
    // rounding to either side of the seam gives the same result. The second list climbs from 0 to
    // 4, which makes the offset per period visible.
    const std::vector<std::pair<double, double>> equalEnds = {{1, 2}, {2.5, -1}, {4, 3}, {7, 0.5}, {9, 2}};
    const std::vector<std::pair<double, double>> rising = {{0, 0}, {2, 3}, {5, 1}, {6, 4}};
    // Prints five numbers per time in the order hold, linear, repeat, offset, ping-pong, which the
    // loop reads as r[0] to r[4]. The 81 shifted copies of span 6 reach from -240 to 246, well
    // past the drawn times. Each copy drops its last point because the next copy starts there: (6,
    // 4) is (0, 0) moved by one period. The mirrored list runs from 0 to 12 and starts and ends at
    // 0, so it repeats without a jump.
    const std::string script = R"(
import sys, numpy as np
from scipy.interpolate import interp1d
t = np.array([float(v) for v in sys.stdin.read().split()])
px, py = np.array([1, 2.5, 4, 7, 9.0]), np.array([2, -1, 3, 0.5, 2.0])
qx, qy = np.array([0, 2, 5, 6.0]), np.array([0, 3, 1, 4.0])
span = qx[-1] - qx[0]
hold = np.interp(t, px, py)
linear = interp1d(px, py, fill_value='extrapolate')(t)
repeat = np.interp(t, px, py, period=px[-1] - px[0])
ks = range(-40, 41)
ux = np.concatenate([qx[:-1] + k * span for k in ks])
uy = np.concatenate([qy[:-1] + k * (qy[-1] - qy[0]) for k in ks])
offset = np.interp(t, ux, uy)
mx = np.concatenate([qx, qx[-1] + (qx[-1] - qx[-2::-1])])
my = np.concatenate([qy, qy[-2::-1]])
pingpong = np.interp(t, mx, my, period=2 * span)
for row in zip(hold, linear, repeat, offset, pingpong):
    print(*(repr(float(v)) for v in row))
)";
    std::mt19937 random(TestSupport::TestSeed());
    std::uniform_real_distribution<double> spread(-30, 40);
    // The fixed times hit the seams that random draws would miss: -7, 1, 9 and 17 are period ends
    // of the first curve, 0 and 6 are those of the second.
    std::vector<double> times = {-7, 0, 1, 6, 9, 12.5, 17};
    for (int i = 0; i < 300; ++i)
        times.push_back(spread(random));
    const std::vector<double> ref = ReadNumbers(RunPython(script, Times(times)));
    // Stops the test if the script printed too little, since the loop takes pointers into ref by
    // position.
    ASSERT_EQ(ref.size(), 5 * times.size());

    tCurve<double> p, q;
    AddPoints(p, equalEnds);
    AddPoints(q, rising);
    for (size_t i = 0; i < times.size(); ++i)
    {
        const double t = times[i];
        const double* r = &ref[5 * i];
        SCOPED_TRACE(t);
        p.mPreBehaviour = p.mPostBehaviour = CurveBehaviour_Hold;
        EXPECT_NEAR(p.ValueAt(t), r[0], 1e-12);
        p.mPreBehaviour = p.mPostBehaviour = CurveBehaviour_Linear;
        // The bound grows with the value because extrapolation multiplies an error in the slope by
        // the distance from the keys.
        EXPECT_NEAR(p.ValueAt(t), r[1], 1e-8 * std::fmax(1, std::fabs(r[1])));
        p.mPreBehaviour = p.mPostBehaviour = CurveBehaviour_Repeat;
        EXPECT_NEAR(p.ValueAt(t), r[2], 1e-9);
        q.mPreBehaviour = q.mPostBehaviour = CurveBehaviour_RepeatOffset;
        EXPECT_NEAR(q.ValueAt(t), r[3], 1e-9);
        q.mPreBehaviour = q.mPostBehaviour = CurveBehaviour_PingPong;
        EXPECT_NEAR(q.ValueAt(t), r[4], 1e-9);
    }
}

// NaN gives the default; an infinite time the side's end value (0 under code 0); far times
// a value of the curve's period, with the offset of the whole periods under code 4.
TEST(tCurve, NonFiniteAndFarTimes)
{
    tCurve<double> q;
    AddPoints(q, {{0, 0}, {2, 3}, {5, 1}, {6, 4}});
    q.mDefaultValue = 42;
    // At 1e18 neighbouring doubles are 128 apart while the curve's span is 6, so the place within
    // the period is mere rounding. The repeating codes are therefore held to the curve's range,
    // not to an exact value.
    const double far[] = {1e300, -1e300, 1e18, -3e17, DBL_MAX, -DBL_MAX};
    for (int code : {0, 1, 2, 3, 4, 5, -1, 9})
    {
        SCOPED_TRACE(code);
        q.mPreBehaviour = q.mPostBehaviour = code;
        EXPECT_EQ(q.ValueAt(NAN), 42);
        EXPECT_EQ(q.ValueAt(-NAN), 42);
        // Linear extrapolation also gives the end value 4 here, not infinity. On the other side
        // the first key's value is 0, so the expected result is the same for code 0 and the rest.
        EXPECT_EQ(q.ValueAt(INFINITY), code == 0 ? 0 : 4);
        EXPECT_EQ(q.ValueAt(-INFINITY), 0);
        for (double t : far)
        {
            const double v = q.ValueAt(t);
            SCOPED_TRACE(t);
            switch (code)
            {
            case 0: EXPECT_EQ(v, 0); break;
            case 1: EXPECT_EQ(v, t < 0 ? 0 : 4); break;
            // The last slope is 3, so DBL_MAX may overflow to infinity, which is accepted; NaN is
            // not.
            case 2: EXPECT_FALSE(std::isnan(v)); break;
            // The whole periods contribute 4 each. What the position within a period adds is at
            // most 4, which vanishes beside values of 2e17 and more, so the ratio must be 1.
            case 4: EXPECT_NEAR(v / (4 * std::floor(t / 6)), 1, 1e-12); break;
            default: EXPECT_TRUE(v >= 0 && v <= 4) << v; break;
            }
        }
    }
    // Ping-pong parity of a period count beyond 32 bits: 2^40 + 1 periods are odd, 2^41 even.
    tCurve<double> ramp;
    AddPoints(ramp, {{0, 0}, {1, 1}});
    ramp.mPostBehaviour = CurveBehaviour_PingPong;
    // Both times are exact in a double. A quarter into an odd period is mirrored and reads 1 -
    // 0.25; a quarter into an even one reads 0.25.
    EXPECT_EQ(ramp.ValueAt(std::ldexp(1.0, 40) + 1.25), 0.75);
    EXPECT_EQ(ramp.ValueAt(std::ldexp(1.0, 41) + 0.25), 0.25);
}

// Keys that all share one time leave no period to repeat: the repeat codes hold.
TEST(tCurve, ZeroSpanHoldsUnderTheRepeatCodes)
{
    TestSupport::FailureRecorder failures;
    tCurve<double> curve;
    AddPoints(curve, {{3, 1}, {3, 2}});
    EXPECT_EQ(failures.Count(), 1u);
    // Read from the curve instead of written as numbers, because a key with an existing time goes
    // before the old one and the order can differ from the list above.
    const double first = curve.Keys()[0]->mValue, last = curve.Keys()[1]->mValue;
    for (int code : {3, 4, 5, -1, 9})
    {
        curve.mPreBehaviour = curve.mPostBehaviour = code;
        EXPECT_EQ(curve.ValueAt(1), first) << code;
        // The shared time counts as the post side, so the last key wins over the first.
        EXPECT_EQ(curve.ValueAt(3), last) << code;
        EXPECT_EQ(curve.ValueAt(1e300), last) << code;
    }
}

TEST(tCurveArrayKey, SamplesInterpolatedAndClampedAtTheEnds)
{
    tCurveArrayKey<double> key;
    EXPECT_EQ(key.mTime, 0);
    EXPECT_EQ(key.mValue, 0);
    EXPECT_EQ(key.mTimeOffset, 0);
    EXPECT_EQ(key.mSampleRate, 1);
    // Without samples the key gives 0 at a time away from its own as well.
    EXPECT_EQ(key.ValueAt(3), 0);
    key.mSamples.Append(0.0f);
    key.mSamples.Append(10.0f);
    // With rate 1 and offset 0 the time is the sample index, so 0.25 lies a quarter of the way
    // from 0 to 10. Times outside clamp to the nearer end sample, infinite ones included, and NaN
    // gives 0.
    const struct
    {
        double t, value;
    } cases[] = {{0.25, 2.5}, {-1, 0}, {7, 10}, {0, 0}, {1, 10}, {NAN, 0}, {INFINITY, 10}, {-INFINITY, 0}, {1e300, 10}, {-1e300, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(key.ValueAt(c.t), c.value) << c.t;

    // The input is the sample count, the samples, then the times. A time maps to the index (t +
    // mTimeOffset) * mSampleRate: with -2.5 and 4, time 3 reads sample 2.
    const std::string script = R"(
import sys, numpy as np
data = [float(v) for v in sys.stdin.read().split()]
n = int(data[0]); s = np.array(data[1:1 + n]); t = np.array(data[1 + n:])
print(*(repr(float(v)) for v in np.interp((t - 2.5) * 4, np.arange(n), s)))
)";
    std::mt19937 random(TestSupport::TestSeed());
    std::uniform_real_distribution<float> sample(-5, 5);
    // Twenty samples at rate 4 cover 2.5 to 7.25, so draws from 1 to 10 also test the clamping at
    // both ends.
    std::uniform_real_distribution<double> time(1, 10);
    tCurveArrayKey<double> table;
    table.mTimeOffset = -2.5;
    table.mSampleRate = 4;
    std::ostringstream input;
    input.precision(17);
    input << 20 << "\n";
    for (int i = 0; i < 20; ++i)
    {
        table.mSamples.Append(sample(random));
        // Sends the sample as the key stores it, so the script interpolates the same numbers.
        input << table.mSamples[i] << "\n";
    }
    std::vector<double> times;
    for (int i = 0; i < 100; ++i)
        times.push_back(time(random));
    input << Times(times);
    const std::vector<double> ref = ReadNumbers(RunPython(script, input.str()));
    ASSERT_EQ(ref.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(table.ValueAt(times[i]), ref[i], 2e-6) << times[i];
}

TEST(tCurve, ConvertToSingleArrayKeySamplesTheCurve)
{
    {
        tCurve<double> curve;
        curve.mPreBehaviour = curve.mPostBehaviour = CurveBehaviour_Hold;
        AddPoints(curve, {{0, 0}, {1, 1}});
        const tCurveKey<double>* first = curve.Keys()[0];
        // A span of 1 holds 3.33 periods of 0.3, which becomes 3 steps and 4 samples. The rate is
        // then 3, not 1 / 0.3, so that the last sample falls exactly on the last key.
        curve.ConvertToSingleArrayKey(0.3);
        ASSERT_EQ(curve.Keys().Count(), 2);
        EXPECT_EQ(curve.Keys()[0], first);
        const auto* key = dynamic_cast<const tCurveArrayKey<double>*>(curve.Keys()[1]);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->mSamples.Count(), 4);
        EXPECT_EQ(key->mSampleRate, 3);
        EXPECT_EQ(key->mTime, 1);
        EXPECT_EQ(key->mValue, 1);
        EXPECT_EQ(key->mTimeOffset, 0);
    }
    // Key times on the sampling grid: the converted curve is the original, which numpy's
    // interpolation gives, within float precision.
    const std::string script = R"(
import sys, numpy as np
t = np.array([float(v) for v in sys.stdin.read().split()])
print(*(repr(float(v)) for v in np.interp(t, [2, 2.5, 4, 5.5, 6], [1, -2, 0.5, 3, 2])))
)";
    tCurve<double> curve;
    curve.mPreBehaviour = curve.mPostBehaviour = CurveBehaviour_Hold;
    AddPoints(curve, {{2, 1}, {2.5, -2}, {4, 0.5}, {5.5, 3}, {6, 2}});
    // The key times lie on multiples of 0.125 counted from 2, so the 32 steps put a sample on each
    // corner. A corner between two samples would be cut off and the comparison with numpy would
    // fail.
    curve.ConvertToSingleArrayKey(0.125);
    ASSERT_EQ(curve.Keys().Count(), 2);
    std::mt19937 random(TestSupport::TestSeed());
    std::uniform_real_distribution<double> time(0, 8);
    std::vector<double> times = {2, 2.5, 4, 5.5, 6};
    for (int i = 0; i < 200; ++i)
        times.push_back(time(random));
    const std::vector<double> ref = ReadNumbers(RunPython(script, Times(times)));
    ASSERT_EQ(ref.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(curve.ValueAt(times[i]), ref[i], 1e-6) << times[i];
}

// The last sample is the last key's own value at t1, whatever the post behaviour makes of t1
// itself: the converted curve is the same curve on both sides of its keys.
TEST(tCurve, ConvertToSingleArrayKeyKeepsTheLastStepUnderEveryBehaviour)
{
    const int behaviours[] = {CurveBehaviour_Zero,         CurveBehaviour_Hold,     CurveBehaviour_Linear, CurveBehaviour_Repeat,
                              CurveBehaviour_RepeatOffset, CurveBehaviour_PingPong, 7};
    for (int behaviour : behaviours)
    {
        SCOPED_TRACE(behaviour);
        // Both curves get the same keys and codes and one stays unconverted, so it serves as the
        // expected result on both sides of the keys.
        tCurve<double> converted, reference;
        for (tCurve<double>* curve : {&converted, &reference})
        {
            curve->mPreBehaviour = curve->mPostBehaviour = behaviour;
            AddPoints(*curve, {{0, 0}, {10, 10}});
        }
        converted.ConvertToSingleArrayKey(1);
        ASSERT_EQ(converted.Keys().Count(), 2);
        const auto* key = dynamic_cast<const tCurveArrayKey<double>*>(converted.Keys()[1]);
        ASSERT_NE(key, nullptr);
        ASSERT_EQ(key->mSamples.Count(), 11);
        // Evaluating the curve at 10 would give 0 under the zero and repeat codes. With such a
        // last sample, 9.5 would read 4.5 halfway between 9 and 0.
        EXPECT_EQ(key->mSamples[10], 10);
        EXPECT_EQ(key->mValue, 10);
        EXPECT_NEAR(converted.ValueAt(9.5), 9.5, 1e-6);
        // Linear extrapolation reads the slope over 0.001 of float samples: its error of a few
        // 1e-4 grows with the distance from the keys.
        for (double t = -25; t <= 35; t += 0.125)
        {
            // Distance from the key range 0 to 10, for linear extrapolation alone: 25 at both t =
            // -25 and t = 35, which allows an error of about 0.025 there.
            const double outside = behaviour == CurveBehaviour_Linear ? std::fmax(0, std::fmax(-t, t - 10)) : 0;
            EXPECT_NEAR(converted.ValueAt(t), reference.ValueAt(t), 1e-5 + 1e-3 * outside) << t;
        }
    }
    // Sample times that accumulate past t1 before the last step still give the end value.
    tCurve<double> far;
    far.mPostBehaviour = CurveBehaviour_Zero;
    // Near 1e6 neighbouring doubles are about 1e-10 apart, so adding a step of 1e-7 millions of
    // times drifts noticeably. Under the zero code a sample taken past the last key would be 0
    // instead of nearly 1.
    AddPoints(far, {{1e6, 0}, {1e6 + 1, 1}});
    far.ConvertToSingleArrayKey(1e-7);
    const auto* key = dynamic_cast<const tCurveArrayKey<double>*>(far.Keys()[1]);
    ASSERT_NE(key, nullptr);
    const int count = key->mSamples.Count();
    // Also keeps the loop's start index from going below 0.
    ASSERT_GT(count, 1000);
    for (int i = count - 1000; i < count; ++i)
        ASSERT_GT(key->mSamples[i], 0.99f) << i;
}

// A period above twice the span still gives one step, so the end value stays; a period so
// short that the step count overflows an integer gives the cap of 2^24 steps.
TEST(tCurve, ConvertToSingleArrayKeyStepCountBounds)
{
    // The step count is the span over the period, rounded to the nearest and at least 1: 1 / 0.75
    // gives 1 step and 2 samples, 1 / 0.6 gives 2 steps and 3 samples.
    const struct
    {
        double period;
        int samples;
    } cases[] = {{5, 2}, {1e300, 2}, {0.75, 2}, {0.6, 3}, {1e-300, (1 << 24) + 1}, {DBL_MIN, (1 << 24) + 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.period);
        tCurve<double> curve;
        curve.mPreBehaviour = curve.mPostBehaviour = CurveBehaviour_Hold;
        AddPoints(curve, {{0, 3}, {1, 5}});
        curve.ConvertToSingleArrayKey(c.period);
        ASSERT_EQ(curve.Keys().Count(), 2);
        const auto* key = dynamic_cast<const tCurveArrayKey<double>*>(curve.Keys()[1]);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->mSamples.Count(), c.samples);
        EXPECT_EQ(key->mValue, 5);
        EXPECT_EQ(curve.ValueAt(1), 5);
        // Halfway between 3 and 5 is 4 for a straight line, however many steps it is cut into.
        EXPECT_NEAR(curve.ValueAt(0.5), 4, 1e-6);
        // The span is 1, so the rate equals the number of steps, one less than the number of
        // samples.
        EXPECT_EQ(key->mSampleRate, c.samples - 1);
    }
}

// A period that is not above 0 fails the check; it, and keys with no span, change nothing.
TEST(tCurve, ConvertToSingleArrayKeyLeavesUnusableInputAlone)
{
    TestSupport::FailureRecorder failures;
    const struct
    {
        double period;
        bool fails;
        std::vector<std::pair<double, double>> points;
    } cases[] = {
        {0, true, {{0, 0}, {1, 1}}},      {-1, true, {{0, 0}, {1, 1}}},      {NAN, true, {{0, 0}, {1, 1}}},
        {-INFINITY, true, {{0, 0}, {1, 1}}}, {0.1, false, {{0, 0}}},      {0.1, false, {}},
        {0.1, true, {{2, 0}, {2, 1}}},  // the duplicate time fails on insertion
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.period);
        // Must come before AddPoints, because the row with the duplicate time expects its one
        // failure from the insertion and none from the conversion.
        failures.Reset();
        tCurve<double> curve;
        AddPoints(curve, c.points);
        // Keeps the key pointers, so the test notices keys replaced by equal ones as well as
        // changed counts.
        std::vector<const tCurveKey<double>*> before;
        for (int i = 0; i < curve.Keys().Count(); ++i)
            before.push_back(curve.Keys()[i]);
        curve.ConvertToSingleArrayKey(c.period);
        EXPECT_EQ(failures.Count(), c.fails ? 1u : 0u);
        // NaN needs its own test because NaN <= 0 is false; the check on the period fails for it
        // since NaN > 0 is false too.
        if (c.period <= 0 || std::isnan(c.period))
        {
            EXPECT_TRUE(failures.Saw(u"pPeriod > 0.0f"));
        }
        ASSERT_EQ(curve.Keys().Count(), int(before.size()));
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(curve.Keys()[int(i)], before[i]);
    }
}

// Each key is deleted exactly once, by whichever curve holds it last.
TEST(tCurve, MovesHandTheKeysOver)
{
    // A curve deletes its keys, so a copy sharing them would delete them twice; copying must not
    // compile.
    static_assert(!std::is_copy_constructible_v<tCurve<double>>);
    static_assert(!std::is_copy_assignable_v<tCurve<double>>);
    // Declared outside the block because the keys write their numbers into it when the curves are
    // destroyed at the block's end.
    std::vector<int> deleted;
    {
        tCurve<double> source;
        source.AddRef();
        source.AddRef();
        source.mPostBehaviour = CurveBehaviour_PingPong;
        source.mDefaultValue = 7;
        for (int i = 0; i < 3; ++i)
            source.InsertKey(new LoggingKey(&deleted, i, i));
        // Keys, behaviour and default value move over, but the reference count belongs to the
        // object: the new curve starts at 0 and the source keeps its 2.
        tCurve<double> moved(std::move(source));
        EXPECT_EQ(source.Keys().Count(), 0);
        EXPECT_EQ(moved.Keys().Count(), 3);
        EXPECT_EQ(moved.RefCount(), 0);
        EXPECT_EQ(source.RefCount(), 2);
        EXPECT_EQ(moved.mPostBehaviour, CurveBehaviour_PingPong);
        EXPECT_EQ(moved.mDefaultValue, 7);

        tCurve<double> target;
        target.InsertKey(new LoggingKey(&deleted, 10, 0));
        // The target deletes its own key, number 10, during the assignment; the three keys it
        // takes over stay alive.
        target = std::move(moved);
        EXPECT_EQ(deleted, std::vector<int>({10}));
        EXPECT_EQ(target.Keys().Count(), 3);
        EXPECT_EQ(moved.Keys().Count(), 0);
        tCurve<double>& same = target;
        // Moving a curve onto itself must not delete the keys it is about to keep.
        target = std::move(same);
        EXPECT_EQ(target.Keys().Count(), 3);
    }
    // Sorted because the order of deletion is not part of the check; a key deleted twice or never
    // would change the list.
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, std::vector<int>({0, 1, 2, 10}));
}
