/*
 * Checks the angle and quaternion types against fixed values, against each other and against
 * scipy. The angle tests cover wrapping, matching and interpolation across the seam at π. The
 * conversion tests go from angles to quaternion and back, and compare matrices where the angles
 * themselves are ambiguous. The scipy tests send operands as text to a Python script and read one
 * line of reference numbers per case in the same order. Rotations are compared with SameRotation
 * or AngleDistance where a sign or a whole turn may differ.
 */
#include "Math/Rotation.h"

#include <cmath>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "FailureRecorder.h"
#include "Math/Matrix.h"
#include "MathTestSupport.h"

using namespace Quenstrel::Common;

namespace
{

// The float nearest to π, slightly above it. The exact comparisons below rely on this very value,
// for instance when WrapAngle(kPi) must equal -kPi.
const float kPi = 3.14159274f;

// The difference of two angles on the circle, in [-π, π].
double AngleDistance(double a, double b)
{
    // fmod keeps the sign of a - b and stays within one turn, so a single correction either way is
    // enough. With a = 3 and b = -3 the difference 6 becomes 6 - 2π = -0.283, and 0.283 is
    // returned.
    double d = std::fmod(a - b, 2 * M_PI);
    if (d > M_PI)
        d -= 2 * M_PI;
    if (d < -M_PI)
        d += 2 * M_PI;
    return std::fabs(d);
}

}  // namespace

TEST(cRotation, WrappingAndMatching)
{
    // Arguments are yaw, pitch, roll. Only the yaw lies outside the range; the other two must come
    // back bit for bit.
    const cRotation wrapped = cRotation(3 * kPi / 2, 2, -kPi).Normalized();
    EXPECT_NEAR(wrapped.yaw, -kPi / 2, 1e-6);
    EXPECT_EQ(wrapped.pitch, 2);
    EXPECT_EQ(wrapped.roll, -kPi);
    // The wrapped range is half-open: π itself maps to -π, so each direction has one
    // representation.
    EXPECT_EQ(cRotation::WrapAngle(kPi), -kPi);
    EXPECT_EQ(cRotation::WrapAngle(-kPi), -kPi);
    EXPECT_EQ(cRotation::WrapAngle(0), 0);
    EXPECT_NEAR(cRotation::WrapAngle(7 * kPi), -kPi, 2e-6);
    EXPECT_NEAR(cRotation::WrapAngle(-0.5f - 4 * kPi), -0.5f, 2e-6);

    // Two angles about 2e-6 apart across the seam: neighbours on the circle, yet nearly 2π apart
    // as plain numbers.
    const cRotation a(kPi - 1e-6f, 0, 0), b(-kPi + 1e-6f, 0, 0);
    EXPECT_TRUE(a.CircNearTo(b));
    EXPECT_FALSE(a.NearTo(b));
    EXPECT_TRUE(cRotation(2 * kPi, -2 * kPi, 4 * kPi).CircNearNull());
    EXPECT_FALSE(cRotation(2 * kPi, 0, 0).NearNull());
    // Half a turn is as far from null as the circle allows, so forgiving whole turns must not
    // forgive this.
    EXPECT_FALSE(cRotation(0, kPi, 0).CircNearNull());

    EXPECT_NEAR(cRotation(0.1f, 0, 0).MatchNormalized(cRotation(2 * kPi, 0, 0)).yaw, 0.1f + 2 * kPi, 1e-6);
    // Each angle moves by whole turns to lie within half a turn of the argument's. Here -3 becomes
    // 3.283 to approach 3, 7 becomes 0.717 to approach 0, and 0.2 becomes -6.083 to approach -6.
    const cRotation matched = cRotation(-3, 7, 0.2f).MatchNormalized(cRotation(3, 0, -6));
    EXPECT_NEAR(matched.yaw, -3 + 2 * kPi, 1e-5);
    EXPECT_NEAR(matched.pitch, 7 - 2 * kPi, 1e-5);
    EXPECT_NEAR(matched.roll, 0.2f - 2 * kPi, 1e-5);

    // From 0.1 to 2π - 0.1 the short way passes through 0, not π. The midpoint may be reported
    // near 0 or near 2π, so the distance on the circle is what counts.
    const cRotation lerped = cRotation(0.1f, 1, 0).CircLerp(cRotation(2 * kPi - 0.1f, 2, 0), 0.5f);
    EXPECT_LT(AngleDistance(lerped.yaw, 0), 1e-6);
    EXPECT_GE(lerped.yaw, 0);
    EXPECT_EQ(lerped.pitch, 1.5f);
    EXPECT_EQ(cRotation(0, 0, 0).Lerp(cRotation(2, 4, 6), 0.5f), cRotation(1, 2, 3));
    EXPECT_EQ(cRotation(1, 2, 3) / 2, cRotation(0.5f, 1, 1.5f));
}

TEST(cRotation, DegreesAndDirections)
{
    EXPECT_EQ(cRotation::FromXYZDegrees(cVector3(90, 0, 0)), cRotation::Up);
    EXPECT_EQ(cRotation::Up.ToXYZDegrees(), cVector3(90, 0, 0));
    // ToDegrees keeps the order yaw, pitch, roll, unlike the XYZ vector form above, in which Up is
    // (90, 0, 0).
    EXPECT_EQ(cRotation(kPi, kPi / 2, -kPi).ToDegrees(), cRotation(180, 90, -180));
    const cVector3 xyz(10, -20, 30);
    EXPECT_TRUE(cRotation::FromXYZDegrees(xyz).ToXYZDegrees().NearTo(xyz));

    const struct
    {
        cRotation r;
        cVector3 dir;
    } cases[] = {
        {cRotation::Null, {0, 0, 1}}, {cRotation::Up, {0, 1, 0}},    {cRotation::Down, {0, -1, 0}},
        {cRotation::Left, {1, 0, 0}}, {cRotation::Right, {-1, 0, 0}}, {cRotation::Back, {0, 0, -1}},
    };
    for (const auto& c : cases)
    {
        // A rotation converts to the direction it looks in, with Null along +Z. Checking the
        // matrix as well ties the two conversions to one convention.
        EXPECT_TRUE(cVector3(c.r).NearTo(c.dir)) << c.r;
        // The rotation's matrix takes +Z to the same direction.
        EXPECT_TRUE(cMatrix4(c.r).TransformDir(cVector3::UnitZ).NearTo(c.dir)) << c.r;
    }
    EXPECT_EQ(cVector3(cRotation::Null), cVector3(0, 0, 1));
    // A direction fixes yaw and pitch but says nothing of roll, which is therefore passed
    // separately and must arrive unchanged.
    const cRotation looking(cVector3(1, 0, 0), 0.5f);
    EXPECT_EQ(looking, cRotation(kPi / 2, 0, 0.5f));
    MathTest::Random random;
    for (int i = 0; i < 200; ++i)
    {
        const cVector3 dir = random.Vector(5);
        // The rotation does not keep the length of dir, so what comes back is the unit vector.
        ASSERT_TRUE(cVector3(cRotation(dir, 0)).NearTo(dir.Normalized())) << dir;
    }
}

TEST(cQuaternion, ToRotationInvertsTheYawPitchRollQuaternion)
{
    EXPECT_EQ(cRotation(cQuaternion::Identity), cRotation::Null);
    MathTest::Random random;
    for (int i = 0; i < 2000; ++i)
    {
        // Yaw and roll stay inside ±π and pitch inside ±π/2, where a rotation has one set of
        // angles; outside it the round trip could return different numbers for the same rotation.
        const cRotation r(random.Uniform(-3.1f, 3.1f), random.Uniform(-1.5f, 1.5f), random.Uniform(-3.1f, 3.1f));
        const cRotation back = cRotation(cQuaternion(r));
        // Close to the poles a yaw or roll may come back a whole turn away, so that is accepted
        // for |pitch| above 1.4 and nowhere else.
        ASSERT_TRUE(back.NearTo(r) || (back.CircNearTo(r) && std::fabs(r.pitch) > 1.4f)) << r << " " << back;
        ASSERT_TRUE(MathTest::Near(cMatrix4(back), cMatrix4(r), 1e-5f)) << r << " " << back;
    }
    // At the pole yaw is 0 and the whole turn goes into roll.
    const cRotation pole(0.3f, kPi / 2, 0);
    // With pitch at ±π/2, yaw and roll turn about the same axis and their shares cannot be told
    // apart. The original 0.3 of yaw is not recovered, so the matrices decide whether the rotation
    // survived.
    const cRotation atPole = cRotation(cQuaternion(pole));
    EXPECT_EQ(atPole.yaw, 0);
    EXPECT_EQ(atPole.pitch, kPi / 2);
    EXPECT_TRUE(MathTest::Near(cMatrix4(atPole), cMatrix4(pole), 1e-5f)) << atPole;
    const cRotation southPole(0.3f, -kPi / 2, 0.1f);
    const cRotation atSouth = cRotation(cQuaternion(southPole));
    EXPECT_EQ(atSouth.yaw, 0);
    EXPECT_EQ(atSouth.pitch, -kPi / 2);
    EXPECT_TRUE(MathTest::Near(cMatrix4(atSouth), cMatrix4(southPole), 1e-5f)) << atSouth;
}

// scipy's intrinsic Y-X-Z Euler rotation is ours: yaw about Y, then pitch about X, then roll
// about Z in the rotating frame, which for row vectors means roll first.
TEST(cQuaternion, YawPitchRollMatchesScipy)
{
    MathTest::Random random;
    std::vector<cRotation> rotations;
    std::ostringstream input;
    // Nine significant digits bring a float back unchanged, so scipy works on the same operands.
    input.precision(9);
    for (int i = 0; i < 300; ++i)
    {
        // Angles beyond a full turn check that the quaternion does not depend on normalised input.
        rotations.emplace_back(random.Uniform(-7, 7), random.Uniform(-7, 7), random.Uniform(-7, 7));
        input << rotations.back().yaw << " " << rotations.back().pitch << " " << rotations.back().roll << "\n";
    }
    const std::string output = MathTest::RunPython(
        "import sys\n"
        "from scipy.spatial.transform import Rotation\n"
        "for line in sys.stdin:\n"
        "    r = Rotation.from_euler('YXZ', [float(v) for v in line.split()])\n"
        "    print(*r.as_quat(), *r.as_euler('YXZ'))\n",
        input.str());
    std::istringstream lines(output);
    for (const cRotation& r : rotations)
    {
        double q[4], e[3];
        ASSERT_TRUE(lines >> q[0] >> q[1] >> q[2] >> q[3] >> e[0] >> e[1] >> e[2]);
        const cQuaternion ours(r);
        const cQuaternion ref{float(q[0]), float(q[1]), float(q[2]), float(q[3])};
        // q and -q are the same rotation, so the components may differ in sign throughout.
        ASSERT_TRUE(MathTest::SameRotation(ours, ref, 1e-5f)) << r << ours << ref;
        if (std::fabs(e[1]) > 1.5)
            continue;  // near the pole the split between yaw and roll is ill-conditioned
        // Compared with scipy's angles and not with r, which may lie outside the principal range:
        // a pitch of 2 comes back as π - 2 = 1.142 with yaw and roll each turned by π.
        const cRotation back = cRotation(ours);
        ASSERT_LT(AngleDistance(back.yaw, e[0]), 1e-4) << r << back;
        ASSERT_LT(AngleDistance(back.pitch, e[1]), 1e-4) << r << back;
        ASSERT_LT(AngleDistance(back.roll, e[2]), 1e-4) << r << back;
    }
}

TEST(cQuaternion, MembersFollowTheFunctions)
{
    EXPECT_EQ(cQuaternion(1, 2, 3, 4).Conjugated(), cQuaternion(-1, -2, -3, 4));
    const cQuaternion a(cVector3(0, 1, 0), 0.7f), b(cVector3(1, 0, 0), -0.4f);
    // a then b, as matrices multiply.
    EXPECT_TRUE(MathTest::Near(cMatrix4(a * b), cMatrix4(a) * cMatrix4(b), 1e-6f));
    // Scaling a quaternion leaves its rotation alone, so three times a must give the same matrix.
    EXPECT_TRUE(MathTest::Near(cMatrix4(a), cMatrix4(cQuaternion(a * 3.0f)), 1e-6f));
    cQuaternion c = a;
    // Multiplies on the right, giving a * b; the reverse order would be another rotation.
    c *= b;
    EXPECT_EQ(c, a * b);
    EXPECT_TRUE(MathTest::Near(a * a.Inverse(), cQuaternion::Identity, 4, 1e-6f));
    // Zero has no direction to keep and comes back as it is, instead of dividing by its length.
    EXPECT_EQ(cQuaternion::Zero.Normalized(), cQuaternion::Zero);
    EXPECT_TRUE(MathTest::SameRotation(cQuaternion(cMatrix4::YRotation(0.7f)), a, 1e-6f));
    const cMatrix4 unscaled = static_cast<cMatrix4>(cQuaternion(0, 0, 0, 2));  // no normalisation
    EXPECT_EQ(unscaled.m[0][0], 1);
    EXPECT_EQ(cMatrix4(cQuaternion(0, 0, 0, 2)), cMatrix4::Identity);

    // The shorter arc: a and -b are one rotation, so the path is the same.
    const cQuaternion s1 = a.Slerp(b, 0.3f), s2 = a.Slerp(-b, 0.3f);
    EXPECT_TRUE(MathTest::SameRotation(s1, s2, 1e-6f)) << s1 << s2;
    EXPECT_EQ(a.Slerp(b, 0), a);
    cVector3 axis;
    float angle;
    a.AsAxisAng(axis, angle);
    EXPECT_TRUE(axis.Normalized().NearTo(cVector3(0, 1, 0)));
    EXPECT_NEAR(angle, 0.7f, 1e-6);

    TestSupport::FailureRecorder failures;
    cQuaternion q(1, 2, 3, 4);
    // A bad index fails the check but still yields a component: past the end the last one, before
    // the start the first.
    EXPECT_EQ(q[4], 4);
    EXPECT_TRUE(failures.Saw(u"0 <= pIndex && pIndex < 4"));
    cRotation r(1, 2, 3);
    EXPECT_EQ(r[-2], 1);
    EXPECT_TRUE(failures.Saw(u"0 <= pIndex && pIndex < 3"));
}

// scipy interpolates on the rotations themselves, so its path is always the shorter arc: the
// quaternion pairs with a negative dot product are where a longer arc would show.
TEST(cQuaternion, SlerpMatchesScipyAlongTheShorterArc)
{
    MathTest::Random random;
    std::vector<cQuaternion> a, b;
    std::vector<float> t;
    std::ostringstream input;
    input.precision(9);
    for (int i = 0; i < 300; ++i)
    {
        a.push_back(random.UnitQuaternion());
        b.push_back(random.UnitQuaternion());
        t.push_back(random.Uniform(0, 1));
        // The script slices by position: four numbers of a, four of b, then t, with w last in each
        // quaternion.
        for (const cQuaternion& q : {a.back(), b.back()})
            input << q.x << " " << q.y << " " << q.z << " " << q.w << " ";
        input << t.back() << "\n";
    }
    const std::string output = MathTest::RunPython(
        "import sys\n"
        "from scipy.spatial.transform import Rotation, Slerp\n"
        "for line in sys.stdin:\n"
        "    v = [float(x) for x in line.split()]\n"
        "    s = Slerp([0, 1], Rotation.from_quat([v[0:4], v[4:8]]))\n"
        "    print(*s([v[8]]).as_quat()[0])\n",
        input.str());
    std::istringstream lines(output);
    int longer = 0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        double q[4];
        ASSERT_TRUE(lines >> q[0] >> q[1] >> q[2] >> q[3]);
        const cQuaternion ref{float(q[0]), float(q[1]), float(q[2]), float(q[3])};
        const cQuaternion ours = a[i].Slerp(b[i], t[i]);
        ASSERT_TRUE(MathTest::SameRotation(ours, ref, 2e-5f)) << a[i] << b[i] << t[i] << " " << ours << ref;
        // Counts the pairs on which plain interpolation would take the longer arc.
        longer += cVector4(a[i]).Dot(cVector4(b[i])) < 0;
    }
    // About half of random pairs have a negative dot product. Without this floor the test could
    // pass on pairs that never need the sign flip.
    EXPECT_GT(longer, 50);
}
