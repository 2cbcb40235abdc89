#include "Animation/ColorCurve.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <type_traits>

#include <gtest/gtest.h>

#include "AnimationTestSupport.h"
#include "Math/ColorSpace.h"

using namespace Quenstrel::Common;
using namespace AnimationTest;

namespace
{

std::string Str(const cColor4& c)
{
    std::ostringstream out;
    out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
    return out.str();
}

::testing::AssertionResult NearColor(const cColor4& ours, const cColor4& ref, float tol)
{
    if (std::fabs(ours.r - ref.r) <= tol && std::fabs(ours.g - ref.g) <= tol && std::fabs(ours.b - ref.b) <= tol &&
        std::fabs(ours.a - ref.a) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Str(ours) << " against " << Str(ref);
}

// A key that gives one value everywhere (NaN, infinities and the like).
class ConstantKey : public tCurveKey<double>
{
public:
    ConstantKey(double time, double value)
    {
        mTime = time;
        mValue = value;
    }
    double ValueAt(double) const override { return mValue; }
};

// Three colours; the index runs from 0 at t = 0 to 2 at t = 10.
void Fill(cColorCurve& curve)
{
    curve.mColors.Append(cColor4(0, 0, 0, 1));
    curve.mColors.Append(cColor4(1, 0, 0, 0.5f));
    curve.mColors.Append(cColor4(1, 1, 1, 0));
    curve.InsertLerpKey(new LinearKey(0, 0, 0, 0));
    curve.InsertLerpKey(new LinearKey(0, 0, 10, 2));
}

}  // namespace

TEST(cColorCurve, EmptyCurves)
{
    cColorCurve curve;
    EXPECT_EQ(curve.PreBehaviour(), ColorCurveBehaviour_Hold);
    EXPECT_EQ(curve.PostBehaviour(), ColorCurveBehaviour_Hold);
    EXPECT_EQ(curve.ValueAt(3), cColor4::Null);
    EXPECT_EQ(curve.StartTime(), 0);
    EXPECT_EQ(curve.EndTime(), 0);
    // Without keys the index is 0: the first colour.
    curve.mColors.Append(cColor4(0.1f, 0.2f, 0.3f, 0.4f));
    curve.mColors.Append(cColor4(1, 1, 1, 1));
    EXPECT_EQ(curve.ValueAt(3), cColor4(0.1f, 0.2f, 0.3f, 0.4f));
}

// A segment flagged for linear light blends the decoded colours and encodes the result; alpha
// blends directly either way.
TEST(cColorCurve, SegmentsBlendDirectlyOrInLinearLight)
{
    cColorCurve curve;
    curve.mColors.Append(cColor4(0, 0, 0, 0));
    curve.mColors.Append(cColor4(1, 1, 1, 1));
    curve.InsertLerpKey(new LinearKey(0, 0, 0, 0));
    curve.InsertLerpKey(new LinearKey(0, 0, 1, 1));
    EXPECT_TRUE(NearColor(curve.ValueAt(0.5), cColor4(0.5f, 0.5f, 0.5f, 0.5f), 1e-7f));
    // Entry 0 means nothing; a short flag array leaves later segments direct.
    curve.mLinearBlend.Append(true);
    EXPECT_TRUE(NearColor(curve.ValueAt(0.5), cColor4(0.5f, 0.5f, 0.5f, 0.5f), 1e-7f));
    curve.mLinearBlend.Append(true);
    EXPECT_TRUE(NearColor(curve.ValueAt(0.5), cColor4(0.7353570f, 0.7353570f, 0.7353570f, 0.5f), 1e-6f));
    const cColor4 quarter = curve.ValueAt(0.25);
    EXPECT_NEAR(quarter.r, cColorSpace::IntensityGammaToSRGB(0.25f), 1e-6f);
    EXPECT_NEAR(quarter.a, 0.25f, 1e-7f);
}

// The stored behaviour maps to hold, repeat and ping-pong; any other stored value is kept and
// acts as hold.
TEST(cColorCurve, BehavioursMapToTheCurveCodes)
{
    const struct
    {
        int behaviour;
        double t;
        float red;  // colour 1's red rises from 0 at index 0 to 1 at index 1
    } cases[] = {
        {0, -5, 0}, {0, 15, 1},      {1, 12, 0.4f}, {1, -3, 1},   {2, 12, 1},
        {2, 17.5, 0.5f}, {2, -2.5, 0.5f}, {7, 15, 1},  {-1, -5, 0}, {INT32_MIN, 25, 1},
    };
    for (const auto& c : cases)
    {
        cColorCurve curve;
        Fill(curve);
        curve.SetPreBehaviour(eColorCurveBehaviour(c.behaviour));
        curve.SetPostBehaviour(eColorCurveBehaviour(c.behaviour));
        EXPECT_EQ(curve.PreBehaviour(), c.behaviour);
        EXPECT_EQ(curve.PostBehaviour(), c.behaviour);
        EXPECT_NEAR(curve.ValueAt(c.t).r, c.red, 1e-6f) << "behaviour " << c.behaviour << " at " << c.t;
    }
    // Hold past the end is the last colour, alpha included.
    cColorCurve curve;
    Fill(curve);
    curve.SetPostBehaviour(eColorCurveBehaviour(7));
    EXPECT_EQ(curve.ValueAt(100), cColor4(1, 1, 1, 0));
    EXPECT_TRUE(NearColor(curve.ValueAt(2.5), cColor4(0.5f, 0, 0, 0.75f), 1e-6f));
}

// The index is compared in double before it becomes an int: NaN gives colour 0, far or
// infinite indices the end colours.
TEST(cColorCurve, IndicesThatAreNotUsable)
{
    const struct
    {
        double index;
        int colour;
    } cases[] = {{NAN, 0}, {-NAN, 0}, {INFINITY, 2}, {-INFINITY, 0}, {1e300, 2}, {-1e300, 0}, {3e9, 2}, {-3e9, 0}, {2, 2}, {0, 0}};
    for (const auto& c : cases)
    {
        cColorCurve curve;
        curve.mColors.Append(cColor4(0, 0, 0, 1));
        curve.mColors.Append(cColor4(0.5f, 0.5f, 0.5f, 1));
        curve.mColors.Append(cColor4(1, 1, 1, 1));
        curve.InsertLerpKey(new ConstantKey(0, c.index));
        curve.InsertLerpKey(new ConstantKey(1, c.index));
        EXPECT_EQ(curve.ValueAt(0.5), curve.mColors[c.colour]) << c.index;
    }
    // The curve's own NaN (a NaN time) is its default index 0.
    cColorCurve curve;
    Fill(curve);
    EXPECT_EQ(curve.ValueAt(NAN), curve.mColors[0]);
}

TEST(cColorCurve, KeysTimesAndClear)
{
    std::vector<int> deleted;
    cColorCurve curve;
    curve.SetPreBehaviour(ColorCurveBehaviour_PingPong);
    for (int i : {2, 0, 1})
        curve.InsertLerpKey(new LoggingKey(&deleted, i, 1.5 * i));
    curve.mColors.Append(cColor4(1, 1, 1, 1));
    curve.mLinearBlend.Append(true);
    EXPECT_EQ(curve.LerpKeys().Count(), 3);
    EXPECT_EQ(curve.StartTime(), 0);
    EXPECT_EQ(curve.EndTime(), 3);
    curve.Clear();
    EXPECT_EQ(deleted, std::vector<int>({2, 1, 0}));
    EXPECT_EQ(curve.LerpKeys().Count(), 0);
    EXPECT_EQ(curve.mColors.Count(), 0);
    EXPECT_EQ(curve.mLinearBlend.Count(), 0);
    EXPECT_EQ(curve.PreBehaviour(), ColorCurveBehaviour_PingPong);

    // Converting keeps the colours the curve gives.
    cColorCurve converted, reference;
    Fill(converted);
    Fill(reference);
    converted.ConvertToSingleArrayKey(0.5);
    EXPECT_EQ(converted.LerpKeys().Count(), 2);
    for (double t = -1; t < 12; t += 0.25)
        EXPECT_TRUE(NearColor(converted.ValueAt(t), reference.ValueAt(t), 1e-6f)) << t;
}

// A repeating or mirrored gradient keeps its last step when converted: the table ends on the
// last colour, not on what the repetition gives at the end time.
TEST(cColorCurve, ConvertToSingleArrayKeyKeepsTheEndOfARepeatingCurve)
{
    for (eColorCurveBehaviour behaviour : {ColorCurveBehaviour_Repeat, ColorCurveBehaviour_PingPong})
    {
        SCOPED_TRACE(int(behaviour));
        cColorCurve converted, reference;
        for (cColorCurve* curve : {&converted, &reference})
        {
            curve->mColors.Append(cColor4(0, 0, 0, 1));
            curve->mColors.Append(cColor4(1, 1, 1, 1));
            curve->SetPreBehaviour(behaviour);
            curve->SetPostBehaviour(behaviour);
            curve->InsertLerpKey(new LinearKey(0, 0, 0, 0));
            curve->InsertLerpKey(new LinearKey(0, 0, 10, 1));
        }
        converted.ConvertToSingleArrayKey(1);
        EXPECT_TRUE(NearColor(converted.ValueAt(9.5), cColor4(0.95f, 0.95f, 0.95f, 1), 1e-6f));
        for (double t = -15; t < 25; t += 0.25)
            EXPECT_TRUE(NearColor(converted.ValueAt(t), reference.ValueAt(t), 1e-6f)) << t;
    }
}

// Each key is deleted exactly once; colours, flags and behaviours move with the keys.
TEST(cColorCurve, MovesHandEverythingOver)
{
    static_assert(!std::is_copy_constructible_v<cColorCurve>);
    static_assert(!std::is_copy_assignable_v<cColorCurve>);
    std::vector<int> deleted;
    {
        cColorCurve source;
        source.AddRef();
        source.SetPostBehaviour(ColorCurveBehaviour_Repeat);
        source.mColors.Append(cColor4(1, 0, 0, 1));
        source.mColors.Append(cColor4(0, 1, 0, 1));
        source.mLinearBlend.Append(false);
        source.mLinearBlend.Append(true);
        source.InsertLerpKey(new LoggingKey(&deleted, 0, 0));
        source.InsertLerpKey(new LoggingKey(&deleted, 1, 1));
        cColorCurve moved(std::move(source));
        EXPECT_EQ(source.LerpKeys().Count(), 0);
        EXPECT_EQ(source.mColors.Count(), 0);
        EXPECT_EQ(source.mLinearBlend.Count(), 0);
        EXPECT_EQ(source.RefCount(), 1);
        EXPECT_EQ(moved.RefCount(), 0);
        EXPECT_EQ(moved.LerpKeys().Count(), 2);
        EXPECT_EQ(moved.mColors.Count(), 2);
        EXPECT_EQ(moved.mLinearBlend.Count(), 2);
        EXPECT_EQ(moved.PostBehaviour(), ColorCurveBehaviour_Repeat);
        // Repeat moved with the behaviour: 1.5 is 0.5 of the next period.
        EXPECT_EQ(moved.ValueAt(1.5), moved.ValueAt(0.5));

        cColorCurve target;
        target.InsertLerpKey(new LoggingKey(&deleted, 5, 0));
        target = std::move(moved);
        EXPECT_EQ(deleted, std::vector<int>({5}));
        EXPECT_EQ(target.LerpKeys().Count(), 2);
        EXPECT_EQ(moved.LerpKeys().Count(), 0);
        EXPECT_EQ(target.mColors.Count(), 2);
    }
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, std::vector<int>({0, 1, 5}));
}
