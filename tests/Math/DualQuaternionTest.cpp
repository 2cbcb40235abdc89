// Dual quaternions against glm's dual quaternions (whose q * p is our p·q; its mat3x4_cast also
// divides by the squared length of the real part, and holds the rows of [R | t] for column
// vectors) and Eigen's isometries (column vectors: our matrices are their transposes).
#define GLM_ENABLE_EXPERIMENTAL
#include "Math/DualQuaternion.h"

#include <cfloat>
#include <cmath>
#include <type_traits>

#include <Eigen/Geometry>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/norm.hpp>
#include <glm/gtx/dual_quaternion.hpp>
#include <gtest/gtest.h>

#include "FailureRecorder.h"
#include "MathTestSupport.h"

using namespace Quenstrel::Common;

namespace
{

static_assert(sizeof(cDualQuaternion) == 32, "eight floats");
static_assert(std::is_standard_layout_v<cDualQuaternion> && std::is_trivially_copyable_v<cDualQuaternion>);
static_assert(std::is_trivially_default_constructible_v<cDualQuaternion>, "left uninitialised");

struct sRigid
{
    cVector3 axis;
    float angle;
    cVector3 t;
};

sRigid RandomRigid(MathTest::Random& random)
{
    cVector3 axis = random.Vector(1);
    while (axis.Length() < 0.1f)
        axis = random.Vector(1);
    return {axis, random.Uniform(-6.3f, 6.3f), random.Vector(50)};
}

glm::dualquat ToGlm(const cDualQuaternion& q)
{
    return glm::dualquat(glm::quat(q.real.w, q.real.x, q.real.y, q.real.z), glm::quat(q.dual.w, q.dual.x, q.dual.y, q.dual.z));
}

cDualQuaternion FromGlm(const glm::dualquat& q)
{
    return {q.real.x, q.real.y, q.real.z, q.real.w, q.dual.x, q.dual.y, q.dual.z, q.dual.w};
}

glm::dualquat GlmRigid(const sRigid& r)
{
    const glm::vec3 axis = glm::normalize(glm::vec3(r.axis.x, r.axis.y, r.axis.z));
    return glm::dualquat(glm::angleAxis(r.angle, axis), glm::vec3(r.t.x, r.t.y, r.t.z));
}

// glm's rows of [R | t] as our row-vector matrix.
cMatrix4 FromGlm(const glm::mat3x4& m)
{
    cMatrix4 r = cMatrix4::Identity;
    for (int row = 0; row < 3; ++row)
    {
        for (int col = 0; col < 3; ++col)
            r.m[col][row] = m[row][col];
        r.m[3][row] = m[row][3];
    }
    return r;
}

cMatrix4 FromEigen(const Eigen::Isometry3f& iso)
{
    cMatrix4 r = cMatrix4::Identity;
    const Eigen::Matrix4f& m = iso.matrix();
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col)
            r.m[col][row] = m(row, col);
    return r;
}

Eigen::Isometry3f EigenRigid(const sRigid& r)
{
    Eigen::Isometry3f iso = Eigen::Isometry3f::Identity();
    iso.translate(Eigen::Vector3f(r.t.x, r.t.y, r.t.z));
    iso.rotate(Eigen::AngleAxisf(r.angle, Eigen::Vector3f(r.axis.x, r.axis.y, r.axis.z).normalized()));
    return iso;
}

bool SameTransformation(const cDualQuaternion& a, const cDualQuaternion& b, float tol)
{
    // q and -q are one transformation.
    return MathTest::Near(a, b, 8, tol) || MathTest::Near(a, -b, 8, tol);
}

}  // namespace

TEST(cDualQuaternion, ElementsConstantsAndExactCases)
{
    cDualQuaternion q(1, 2, 3, 4, 5, 6, 7, 8);
    const float* p = q;
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(q[i], float(i + 1));
        EXPECT_EQ(&q[i], p + i);
    }
    EXPECT_EQ(cDualQuaternion(p), q);
    EXPECT_EQ(cDualQuaternion(q.real, q.dual), q);

    EXPECT_EQ(cDualQuaternion::Epsilon * cDualQuaternion::Epsilon, cDualQuaternion::Zero);
    EXPECT_EQ(cDualQuaternion::Identity * q, q);
    EXPECT_EQ(q * cDualQuaternion::Identity, q);

    const cDualQuaternion moved(cRotation::Null, cVector3(1, 2, 3));
    EXPECT_EQ(moved, cDualQuaternion(0, 0, 0, 1, 0.5f, 1, 1.5f, 0));
    EXPECT_EQ(moved.Matrix(), cMatrix4::Translation(1, 2, 3));
    const cDualQuaternion both = cDualQuaternion(cRotation::Null, cVector3(1, 0, 0)) * cDualQuaternion(cRotation::Null, cVector3(0, 2, 0));
    EXPECT_EQ(both.Matrix(), cMatrix4::Translation(1, 2, 0));

    // A quarter turn about Y, then a move along X: the same as composing the matrix.
    const cDualQuaternion turned(cVector3(0, 1, 0), 1.57079637f, cVector3(1, 0, 0));
    EXPECT_TRUE(MathTest::Near(turned.Matrix(), cMatrix4::Compose({1, 1, 1}, cQuaternion(cVector3(0, 1, 0), 1.57079637f), {1, 0, 0}), 1e-6f));
    EXPECT_TRUE(MathTest::Near(cDualQuaternion(cMatrix4::YRotation(1.57079637f).WSet({1, 0, 0})), turned, 8, 1e-6f));
}

TEST(cDualQuaternion, ScalarsAreOneReciprocal)
{
    MathTest::Random random;
    for (int i = 0; i < 100; ++i)
    {
        cDualQuaternion q;
        for (int k = 0; k < 8; ++k)
            q[k] = random.Uniform(-100, 100);
        const float s = random.Uniform(-10, 10);
        EXPECT_EQ(q / s, q * (1.0f / s));
        cDualQuaternion r = q;
        r /= s;
        EXPECT_EQ(r, q * (1.0f / s));
        EXPECT_EQ(q + q, q * 2.0f);
        EXPECT_EQ(q - q, cDualQuaternion::Zero);
        EXPECT_EQ(-q + q, cDualQuaternion::Zero);
    }
    const cDualQuaternion divided = cDualQuaternion(1, -1, 0, 0, 0, 0, 0, 0) / 0.0f;
    EXPECT_EQ(divided[0], INFINITY);
    EXPECT_EQ(divided[1], -INFINITY);
    EXPECT_TRUE(std::isnan(divided[2]));
    EXPECT_FALSE(divided.IsFinite());
    EXPECT_TRUE(cDualQuaternion::Identity.IsFinite());
}

TEST(cDualQuaternion, IndexOutsideTheEightAssertsAndClamps)
{
    cDualQuaternion q(1, 2, 3, 4, 5, 6, 7, 8);
    const struct
    {
        int index;
        float element;
    } cases[] = {{-1, 1}, {INT_MIN, 1}, {8, 8}, {1000, 8}};
    for (const auto& c : cases)
    {
        TestSupport::FailureRecorder failures;
        EXPECT_EQ(q[c.index], c.element) << c.index;
        const cDualQuaternion& constant = q;
        EXPECT_EQ(constant[c.index], c.element) << c.index;
        EXPECT_EQ(failures.Count(), 2u);
        EXPECT_TRUE(failures.Saw(u"0 <= pIndex && pIndex < 8"));
    }
}

TEST(cDualQuaternion, RigidTransformsAgreeWithGlmAndEigen)
{
    MathTest::Random random;
    for (int i = 0; i < 500; ++i)
    {
        const sRigid ra = RandomRigid(random), rb = RandomRigid(random);
        const cDualQuaternion a(ra.axis, ra.angle, ra.t), b(rb.axis, rb.angle, rb.t);
        const glm::dualquat ga = GlmRigid(ra), gb = GlmRigid(rb);
        ASSERT_TRUE(MathTest::Near(a, FromGlm(ga), 8, 2e-5f)) << i;

        // Products: ours a·b is glm's b * a and Eigen's b * a.
        ASSERT_TRUE(MathTest::Near(a * b, FromGlm(gb * ga), 8, 5e-5f)) << i;
        const cMatrix4 product = (a * b).Matrix();
        ASSERT_TRUE(MathTest::Near(product, a.Matrix() * b.Matrix(), 2e-4f)) << i;
        ASSERT_TRUE(MathTest::Near(product, FromEigen(EigenRigid(rb) * EigenRigid(ra)), 2e-4f)) << i;

        ASSERT_TRUE(MathTest::Near(a.Matrix(), FromGlm(glm::mat3x4_cast(ga)), 2e-5f)) << i;
        ASSERT_TRUE(MathTest::Near(a.Matrix(), FromEigen(EigenRigid(ra)), 5e-5f)) << i;

        // Inverses, and the round trip through the matrix.
        ASSERT_TRUE(MathTest::Near(a.Inverse(), FromGlm(glm::inverse(ga)), 8, 5e-5f)) << i;
        ASSERT_TRUE(MathTest::Near(a * a.Inverse(), cDualQuaternion::Identity, 8, 5e-5f)) << i;
        ASSERT_TRUE(MathTest::Near(a.InverseUnitReal() * a, cDualQuaternion::Identity, 8, 5e-5f)) << i;
        cDualQuaternion inverted = a;
        inverted.Invert();
        EXPECT_EQ(inverted, a.Inverse());
        inverted = a;
        inverted.InvertUnitReal();
        EXPECT_EQ(inverted, a.InverseUnitReal());
        ASSERT_TRUE(SameTransformation(cDualQuaternion(a.Matrix()), a, 5e-5f)) << i;
    }
}

// A weighted sum (a blend) or a scaled dual quaternion has |real| ≠ 1: its matrix still moves
// by the translation it stands for.
TEST(cDualQuaternion, MatrixOfABlendDividesByTheRealLength)
{
    MathTest::Random random;
    for (int i = 0; i < 300; ++i)
    {
        const sRigid ra = RandomRigid(random), rb = RandomRigid(random);
        const cDualQuaternion a(ra.axis, ra.angle, ra.t), b(rb.axis, rb.angle, rb.t);
        const float w = random.Uniform(0, 1);
        const cDualQuaternion blend = a * w + b * (1 - w);
        const glm::dualquat glmBlend = GlmRigid(ra) * w + GlmRigid(rb) * (1 - w);
        if (blend.real.x * blend.real.x + blend.real.y * blend.real.y + blend.real.z * blend.real.z + blend.real.w * blend.real.w < 0.01f)
            continue;
        ASSERT_TRUE(MathTest::Near(blend.Matrix(), FromGlm(glm::mat3x4_cast(glmBlend)), 1e-3f)) << i << " weight " << w;
        ASSERT_TRUE(MathTest::Near(blend.Matrix(), FromGlm(glm::mat3x4_cast(ToGlm(blend))), 2e-5f)) << i << " weight " << w;

        const float s = random.Uniform(0.1f, 10);
        ASSERT_TRUE(MathTest::Near((a * s).Matrix(), a.Matrix(), 1e-4f)) << i << " scale " << s;
    }
}

// However short the real part, a scaled dual quaternion stands for the same transformation:
// its matrix keeps the rotation and the translation, down to a real part of normal length.
TEST(cDualQuaternion, MatrixOfAShortRealPartKeepsTheTransformation)
{
    MathTest::Random random;
    const float scales[] = {0.5f, 0.003f, -0.003f, 1e-3f, 3e-4f, 1e-10f, 1e-19f, 1e-25f, 1e-30f, 1e-36f};
    for (int i = 0; i < 100; ++i)
    {
        const sRigid r = RandomRigid(random);
        const cDualQuaternion q(r.axis, r.angle, r.t);
        const cMatrix4 expected = q.Matrix();
        for (float s : scales)
            ASSERT_TRUE(MathTest::Near((q * s).Matrix(), expected, 1e-4f)) << i << " scale " << s;
    }
    // A pure translation scaled by 0.003 keeps it exactly enough to read.
    const cDualQuaternion moved(cRotation::Null, cVector3(1, 2, 3));
    EXPECT_TRUE(MathTest::Near((moved * 0.003f).Matrix(), cMatrix4::Translation(1, 2, 3), 1e-5f));
    // A half turn about X whose real part is 1e-30 long: the dual part 5 everywhere stands for a
    // translation of 1e31 on each axis, turned.
    const cMatrix4 far = cDualQuaternion(1e-30f, 0, 0, 0, 5, 5, 5, 5).Matrix();
    EXPECT_TRUE(far.IsFinite());
    EXPECT_NEAR(far.m[1][1], -1, 1e-6f);
    EXPECT_NEAR(far.m[2][2], -1, 1e-6f);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(std::fabs(far.m[3][k]) / 1e31f, 1, 1e-5f) << k;
}

// However long the real part, as long as every component is finite: from a length of about
// 1.8e19 its square overflows, and a long real part times the dual part overflows before that.
TEST(cDualQuaternion, MatrixOfALongRealPartKeepsTheTransformation)
{
    MathTest::Random random;
    const float scales[] = {2.0f, 1e3f, 1e5f, -1e8f, 1e15f, 1.8e19f, -1.9e19f, 1e20f, 1e25f, 1e30f, 1e35f, 1e37f};
    for (int i = 0; i < 100; ++i)
    {
        const sRigid r = RandomRigid(random);
        const cDualQuaternion q(r.axis, r.angle, r.t);
        const cMatrix4 expected = q.Matrix();
        float largest = 0.0f;
        for (int k = 0; k < 8; ++k)
            largest = std::fmax(largest, std::fabs(q[k]));
        for (float s : scales)
        {
            if (std::fabs(s) > FLT_MAX / largest)
                continue;
            ASSERT_TRUE((q * s).IsFinite()) << i << " scale " << s;
            ASSERT_TRUE(MathTest::Near((q * s).Matrix(), expected, 1e-4f)) << i << " scale " << s;
        }
        // The longest scale that keeps every component finite.
        const float top = FLT_MAX / largest * 0.9999f;
        ASSERT_TRUE(MathTest::Near((q * top).Matrix(), expected, 1e-4f)) << i << " scale " << top;
    }
    // A half turn about X whose real part is FLT_MAX long and whose dual part is as long: the
    // translation is 2 on each axis, turned.
    const cMatrix4 far = cDualQuaternion(FLT_MAX, 0, 0, 0, FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX).Matrix();
    EXPECT_TRUE(far.IsFinite());
    EXPECT_NEAR(far.m[1][1], -1, 1e-6f);
    EXPECT_NEAR(far.m[2][2], -1, 1e-6f);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(std::fabs(far.m[3][k]), 2, 1e-5f) << k;
}

TEST(cDualQuaternion, ZeroAndNonFiniteParts)
{
    // No rotation to read: the matrix is the identity and the inverse Zero, not NaN.
    const cDualQuaternion cases[] = {
        cDualQuaternion::Zero,
        cDualQuaternion::Epsilon,
        {0, 0, 0, 0, 1, 2, 3, 4},
        {0, 0, 0, 0, INFINITY, 0, -INFINITY, 0},
        {1e-40f, 0, 0, 0, 5, 5, 5, 5},
        {1e-45f, 0, -1e-45f, 0, 5, 5, 5, 5},
    };
    for (const cDualQuaternion& q : cases)
    {
        EXPECT_EQ(q.Matrix(), cMatrix4::Identity) << q.dual.x;
        EXPECT_EQ(q.Inverse(), cDualQuaternion::Zero) << q.dual.x;
    }
    // A short real part whose squared length underflows still inverts to Zero.
    EXPECT_EQ(cDualQuaternion(1e-30f, 0, 0, 0, 5, 5, 5, 5).Inverse(), cDualQuaternion::Zero);
    // A NaN goes on into the result instead of hiding as a valid transformation.
    const cDualQuaternion nan(NAN, 0, 0, 1, 0, 0, 0, 0);
    EXPECT_FALSE(nan.IsFinite());
    EXPECT_FALSE(nan.Matrix().IsFinite());
    EXPECT_FALSE(nan.Inverse().IsFinite());
    EXPECT_FALSE(cDualQuaternion(0, 0, 0, 1, 0, 0, NAN, 0).IsFinite());
    EXPECT_FALSE(cDualQuaternion(0, 0, 0, 1, 1, 0, NAN, 0).Matrix().IsFinite());
}

// For a unit real part the translation comes out as exactly as without the division.
TEST(cDualQuaternion, UnitRealKeepsTheTranslationWithinAnUlp)
{
    MathTest::Random random;
    for (int i = 0; i < 1000; ++i)
    {
        const sRigid r = RandomRigid(random);
        const cDualQuaternion q(r.axis, r.angle, r.t);
        cQuaternion t;
        cQuaternion::Multiply(t, q.real.Conjugated(), q.dual);
        const cMatrix4 m = q.Matrix();
        for (int k = 0; k < 3; ++k)
        {
            const float plain = 2 * t[k];
            EXPECT_LE(std::fabs(m.m[3][k] - plain), std::fabs(std::nextafter(plain, INFINITY) - plain) * 1.01f) << i << " " << k;
        }
    }
}
