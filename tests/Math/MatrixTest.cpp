/*
 * Pins down the matrix conventions that callers rely on: vectors are rows, so a product applies
 * its left factor first and translation sits in row 3, and projected depth runs from 0 to 1.
 * Results that must be exact are compared with ==, those where two computations may round
 * differently with Near or NearTo. Compose is the common starting point: matrices built with it
 * are inverted, decomposed, interpolated and queried in several of the tests.
 */
#include "Math/Matrix.h"

#include <cfloat>
#include <cmath>

#include <gtest/gtest.h>

#include "MathTestSupport.h"

using namespace Quenstrel::Common;
using MathTest::Near;

namespace
{

cMatrix4 Diagonal(float a, float b, float c, float d)
{
    return cMatrix4(a, 0, 0, 0, 0, b, 0, 0, 0, 0, c, 0, 0, 0, 0, d);
}

}  // namespace

TEST(cMatrix4, ComposeScalesThenRotatesThenMoves)
{
    const cMatrix4 expected(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1);
    const cVector3 s(2, 2, 2), t(1, 2, 3);
    EXPECT_EQ(cMatrix4::Compose(s, cQuaternion::Identity, t), expected);
    EXPECT_EQ(cMatrix4::Compose(s, cQuaternion(0, 0, 0, 2), t), expected);  // length does not matter
    EXPECT_EQ(cMatrix4::Compose(s, cQuaternion::Zero, t), expected);
    EXPECT_EQ(cMatrix4::Compose(s, cRotation::Null, t), expected);

    const cRotation r(0.3f, -0.2f, 1.1f);
    const cMatrix4 m = cMatrix4::Compose(cVector3(1, 2, 3), r, t);
    EXPECT_TRUE(Near(m, cMatrix4::Scaling(1, 2, 3) * cMatrix4(r) * cMatrix4::Translation(t), 1e-6f));
    EXPECT_TRUE(m.Transform(cVector3(1, 0, 0)).NearTo(cMatrix4(r).TransformDir(cVector3(1, 0, 0)) + t));
    EXPECT_EQ(cMatrix4::Compose(cVector3(1, 2, 3), cQuaternion(r), t).W(), t);
    EXPECT_TRUE(Near(cMatrix4::Compose(cVector3(1, 2, 3), cQuaternion(r), t), m, 1e-6f));

    // Factors nearer to zero than 1e-5 are pushed out to 1e-5 and keep their sign, so -1e-7
    // becomes -1e-5; both zeros, -0.0 included, become +1e-5.
    EXPECT_EQ(cMatrix4::NonSingularScaling(0, -0.5f, 3), Diagonal(1e-5f, -0.5f, 3, 1));
    EXPECT_EQ(cMatrix4::NonSingularScaling(-0.0f), Diagonal(1e-5f, 1e-5f, 1e-5f, 1));
    EXPECT_EQ(cMatrix4::NonSingularScaling(cVector3(-1e-7f, 1e-7f, -2)), Diagonal(-1e-5f, 1e-5f, -2, 1));
    EXPECT_TRUE(cMatrix4::ComposeNonSing(cVector3::Null, r, t).IsInvertable());
    EXPECT_FALSE(cMatrix4::Compose(cVector3::Null, r, t).IsInvertable());
}

// A singular matrix has no inverse: the copy comes back unchanged and Invert leaves it alone.
TEST(cMatrix4, InverseOfASingularMatrixKeepsTheMatrix)
{
    cMatrix4 flat = cMatrix4::Compose(cVector3(1, 0, 2), cRotation(0.2f, 0.3f, 0.4f), cVector3(5, 6, 7));
    // Four ways to be singular: all zero, a y scale of 0, a determinant of 1e-40 whose reciprocal
    // overflows float, and a NaN determinant.
    const cMatrix4 singular[] = {cMatrix4::Zero, flat, Diagonal(1e-40f, 1, 1, 1), Diagonal(NAN, 1, 1, 1)};
    for (const cMatrix4& m : singular)
    {
        EXPECT_FALSE(m.IsInvertable()) << m;
        EXPECT_EQ(m.Inverse(), m) << m;
        cMatrix4 inPlace = m;
        EXPECT_EQ(inPlace.Invert(), m) << m;
        EXPECT_EQ(m.InverseIfExists(), cMatrix4::Identity) << m;
    }
    const cMatrix4 m = cMatrix4::Compose(cVector3(1, 3, 2), cRotation(0.2f, 0.3f, 0.4f), cVector3(5, 6, 7));
    EXPECT_TRUE(m.IsInvertable());
    EXPECT_TRUE((m * m.Inverse()).NearIdentity());
    cMatrix4 inverted = m;
    inverted.Invert();
    EXPECT_EQ(inverted, m.Inverse());
    EXPECT_EQ(m.InverseIfExists(), inverted);
    EXPECT_NEAR(m.Determinant(), 6, 1e-5);
}

TEST(cMatrix4, DesingularizeAndReflection)
{
    EXPECT_EQ(cMatrix4::Zero.Desingularized(), Diagonal(1e-5f, 1e-5f, 1e-5f, 1));
    cMatrix4 m = cMatrix4::Identity;
    m.m[1][1] = -1e-6f;
    m.m[3][3] = 0;
    m.m[3][0] = 1;  // row 3 is not all but zero
    cMatrix4 expected = m;
    // Row 1 holds nothing but -1e-6, so its diagonal element grows to -1e-5; row 3 has the 1 in it
    // and keeps its zero diagonal.
    expected.m[1][1] = -1e-5f;
    EXPECT_EQ(m.Desingularize(), expected);
    EXPECT_TRUE(cMatrix4::Zero.Desingularized().IsInvertable());

    EXPECT_EQ(cMatrix4::Reflection(cVector4(0, 0, 0, 5)), cMatrix4::Identity);
    // The plane is 2y - 2 = 0, that is y = 1, so y = 4 lands at -2; the normal has length 2, so it
    // need not be a unit vector.
    EXPECT_TRUE(cMatrix4::Reflection(cVector4(0, 2, 0, -2)).Transform(cVector3(3, 4, 5)).NearTo(cVector3(3, -2, 5)));
    MathTest::Random random;
    for (int i = 0; i < 200; ++i)
    {
        const cVector4 plane(random.Vector(3), random.Uniform(-5, 5));
        const cMatrix4 r = cMatrix4::Reflection(plane);
        ASSERT_TRUE(Near(r * r, cMatrix4::Identity, 1e-4f)) << r;
        ASSERT_TRUE(r.IsReversing());
        // A point of the plane stays where it is.
        const cVector3 n(plane.x, plane.y, plane.z);
        // The point of the plane nearest the origin: putting p = -w·n/|n|² into n·p + w gives 0.
        const cVector3 onPlane = n * (-plane.w / n.LengthSq());
        ASSERT_TRUE(Near(r.Transform(onPlane), onPlane, 3, 1e-4f));
    }
}

TEST(cMatrix4, ProjectionsAndViews)
{
    const float fov = 1.2f, aspect = 1.5f;
    const cMatrix4 infinite = cMatrix4::PerspectiveProj(1, FLT_MAX, fov, aspect);
    EXPECT_EQ(infinite.m[2][2], 1);
    EXPECT_EQ(infinite.m[3][2], -1);
    EXPECT_EQ(infinite, cMatrix4::InfinitePerspectiveProj(1, fov, aspect));
    EXPECT_TRUE(Near(cMatrix4::PerspectiveProj(0.5f, 1e7f, fov, aspect), cMatrix4::InfinitePerspectiveProj(0.5f, fov, aspect), 1e-5f));

    const cMatrix4 ortho = cMatrix4::OrthographicProj(4, 2, 1, 11);
    // The box is 4 wide, 2 high and runs from z = 1 to 11, so its corner (2, 1, 11) maps to (1, 1,
    // 1) and the near plane to depth 0.
    EXPECT_TRUE(ortho.Transform(cVector3(2, 1, 11)).NearTo(cVector3(1, 1, 1)));
    EXPECT_TRUE(ortho.Transform(cVector3(-2, -1, 1)).NearTo(cVector3(-1, -1, 0)));

    // Up along the view direction would leave no frame: (1, 0, 0) is used instead.
    const cMatrix4 view = cMatrix4::View(cVector3::Null, cVector3(0, 5, 0), cVector3(0, 1, 0), 0);
    EXPECT_TRUE(view.IsFinite());
    EXPECT_TRUE(view.Transform(cVector3(0, 5, 0)).NearTo(cVector3(0, 0, 5)));
    cVector3 eye(0, 0, 0), at(0, 5, 0), up(1, 0, 0);
    cMatrix4 lookAt;
    D3DXMatrixLookAtLH(&lookAt, &eye, &at, &up);
    EXPECT_EQ(view, lookAt);

    const cVector3 e(1, 2, 3), a(4, -2, 8);
    const cMatrix4 rolled = cMatrix4::View(e, a, cVector3(0, 1, 0), 0.5f);
    EXPECT_TRUE(Near(rolled, cMatrix4::View(e, a, cVector3(0, 1, 0), 0) * cMatrix4::ZRotation(0.5f), 1e-6f));

    const cVector3 dir(1, 1, 0);
    const cMatrix4 toWorld = cMatrix4::Direction(dir, cVector3(0, 0, 1));
    EXPECT_TRUE(toWorld.TransformDir(cVector3::UnitZ).NearTo(dir.Normalized()));
    EXPECT_TRUE((toWorld * cMatrix4::InvDirection(dir, cVector3(0, 0, 1))).NearIdentity());

    // The first vector keeps its direction and the second gives way: (1, 0, 3) loses its x part
    // and becomes (0, 0, 1).
    const cMatrix4 frame = cMatrix4::OrthoNormal(cVector3(2, 0, 0), cVector3(1, 0, 3));
    EXPECT_EQ(frame, cMatrix4::Identity);
    // Here the arguments are points: X runs from the first to the second, (0, 2, 0), and Z from
    // the first towards the third, (0, 0, 4), both normalized. The flag decides whether the first
    // point becomes the translation.
    const cMatrix4 placed = cMatrix4::OrthoNormal(cVector3(1, 1, 1), cVector3(1, 3, 1), cVector3(1, 1, 5), true);
    EXPECT_EQ(placed.X(), cVector3(0, 1, 0));
    EXPECT_EQ(placed.Z(), cVector3(0, 0, 1));
    EXPECT_EQ(placed.Y(), cVector3(-1, 0, 0));  // Z × X
    EXPECT_EQ(placed.W(), cVector3(1, 1, 1));
    EXPECT_EQ(cMatrix4::OrthoNormal(cVector3(1, 1, 1), cVector3(1, 3, 1), cVector3(1, 1, 5), false).W(), cVector3::Null);
}

TEST(cMatrix4, ComparisonsAndQueries)
{
    cMatrix4 a = cMatrix4::Identity, b = cMatrix4::Identity;
    a.m[1][2] = 0.0f;
    b.m[1][2] = -0.0f;
    // == compares bytes and NearTo compares values, so 0 and -0 differ for the first and agree for
    // the second; with NaN it is the reverse.
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a.NearTo(b));
    cMatrix4 nan = cMatrix4::Scaling(NAN, 1, 1);
    EXPECT_TRUE(nan == cMatrix4(nan));  // the same bytes
    EXPECT_FALSE(nan.IsFinite());
    EXPECT_FALSE(nan.NearTo(nan));

    float w = 5;
    cMatrix4 noW = cMatrix4::Identity;
    noW.m[3][3] = 0;
    // w comes out as 0 and cannot be divided by: the vector result is zero, and the 5 put in
    // beforehand shows that w is written.
    EXPECT_EQ(noW.Transform(cVector3(1, 2, 3), w), cVector3::Null);
    EXPECT_EQ(w, 0);
    const cMatrix4 p = cMatrix4::Scaling(2, 2, 2) * 0.5f;  // w = 0.5
    // The halved matrix leaves xyz as it is and makes w 0.5, so the division doubles the vector;
    // the cVector4 overload does not divide.
    EXPECT_EQ(p.Transform(cVector3(1, 2, 3), w), cVector3(2, 4, 6));
    EXPECT_EQ(w, 0.5f);
    EXPECT_EQ(p.Transform(cVector4(1, 2, 3, 1)), cVector4(1, 2, 3, 0.5f));

    const cMatrix4 m = cMatrix4::Compose(cVector3(2, -3, 4), cRotation(0.1f, 0.2f, 0.3f), cVector3(7, 8, 9));
    // GetScaling returns lengths, so the sign of -3 is lost; IsReversing is what still reveals the
    // mirror.
    EXPECT_TRUE(m.GetScaling().NearTo(cVector3(2, 3, 4)));
    EXPECT_TRUE(m.IsReversing());
    EXPECT_FALSE(cMatrix4::Identity.IsReversing());
    EXPECT_TRUE(m.Descaled().GetScaling().NearTo(cVector3::One));
    EXPECT_EQ(m.Descaled().W(), m.W());
    EXPECT_TRUE(m.Scaled(2).GetScaling().NearTo(cVector3(4, 6, 8)));
    EXPECT_EQ(m.Scaled(2).W(), m.W());
    EXPECT_EQ(m.WSet(cVector3(1, 1, 1)).W(), cVector3(1, 1, 1));
    EXPECT_EQ(m.XSet(cVector3(1, 1, 1)).m[0][3], m.m[0][3]);
    EXPECT_EQ((m + m - m), m);
    EXPECT_EQ(-m, m * -1.0f);
    EXPECT_EQ(m / 4.0f, m * 0.25f);
    EXPECT_TRUE(m.Lerp(cMatrix4::Identity, 1).NearIdentity());
    EXPECT_EQ(m.Lerp(cMatrix4::Identity, 0), m);
}

TEST(cMatrix4, DecomposeRoundTripsMirrorsAndSlerps)
{
    MathTest::Random random;
    for (int i = 0; i < 500; ++i)
    {
        cVector3 s(random.Uniform(0.2f, 3), random.Uniform(0.2f, 3), random.Uniform(0.2f, 3));
        if (i % 2)
            s.y = -s.y;  // a mirror
        const cRotation r(random.Uniform(-3, 3), random.Uniform(-1.5f, 1.5f), random.Uniform(-3, 3));
        const cVector3 t = random.Vector(10);
        const cMatrix4 m = cMatrix4::Compose(s, r, t);
        cVector3 scale, translation;
        cRotation rotation;
        m.Decompose(scale, rotation, translation);
        // A mirrored matrix has several decompositions (flipping y equals flipping x and a half
        // turn about z), so odd rounds compare only the recomposed matrix.
        ASSERT_TRUE(Near(cMatrix4::Compose(scale, rotation, translation), m, 1e-5f)) << s << r;
        if (i % 2 == 0)
        {
            ASSERT_TRUE(scale.NearTo(s));
            // Close to a pitch of ±π/2 yaw and roll turn about nearly the same axis and cannot be
            // told apart well, so beyond 1.4 the angles may differ.
            ASSERT_TRUE(rotation.CircNearTo(r) || std::fabs(r.pitch) > 1.4f) << r << rotation;
            ASSERT_TRUE(cRotation(cMatrix4(r)).CircNearTo(r) || std::fabs(r.pitch) > 1.4f);
        }
        ASSERT_TRUE(Near(m.Slerp(m, 0.3f), m, 1e-5f));
    }
    // Between two rotations about one axis, with scale and translation in step.
    const cMatrix4 a = cMatrix4::Compose(cVector3(1, 1, 1), cRotation(0.2f, 0, 0), cVector3(0, 0, 0));
    const cMatrix4 b = cMatrix4::Compose(cVector3(3, 3, 3), cRotation(1.0f, 0, 0), cVector3(2, 4, 6));
    const cMatrix4 mid = cMatrix4::Compose(cVector3(2, 2, 2), cRotation(0.6f, 0, 0), cVector3(1, 2, 3));
    EXPECT_TRUE(Near(a.Slerp(b, 0.5f), mid, 1e-5f));
}

TEST(cMatrix4, ConversionsAndLayouts)
{
    float p[16];
    for (int i = 0; i < 16; ++i)
        p[i] = float(i + 1);
    // Sixteen different values, so an element in the wrong place shows: m[2][1] is p[9], which is
    // 10.
    const cMatrix4 m(p);
    EXPECT_EQ(m.m[2][1], 10);
    float t[12] = {};
    m.To4x3T(t);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(t[4 * c + r], m.m[r][c]);
    // The 4x3 form drops the fourth column, so the way back fills in 0, 0, 0, 1.
    cMatrix4 expected = m;
    for (int r = 0; r < 4; ++r)
        expected.m[r][3] = r == 3 ? 1.0f : 0.0f;
    EXPECT_EQ(cMatrix4::From4x3T(t), expected);

    float nine[9];
    m.To3x3T(nine);
    EXPECT_EQ(nine[1], m.m[1][0]);
    EXPECT_EQ(nine[3], m.m[0][1]);
    const cMatrix4 from3 = cMatrix4::From3x3T(nine);
    EXPECT_EQ(from3.m[2][2], m.m[2][2]);
    EXPECT_EQ(from3.W(), cVector3::Null);
    EXPECT_EQ(from3.m[3][3], 1);

    float twoD[9];
    m.To3x3T_2D(twoD);
    // The 2D form leaves out row 2 and column 2, the z parts, and is stored transposed.
    const float wanted[9] = {m.m[0][0], m.m[1][0], m.m[3][0], m.m[0][1], m.m[1][1], m.m[3][1], m.m[0][3], m.m[1][3], m.m[3][3]};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(twoD[i], wanted[i]) << i;
    const cMatrix4 from2D = cMatrix4::From3x3T_2D(twoD);
    EXPECT_EQ(from2D.m[3][3], 16);
    EXPECT_EQ(from2D.m[2][2], 1);
    EXPECT_EQ(from2D.m[0][2], 0);
    float six[6] = {};
    // The seventh element is a guard: the 3x2 form must write six floats and no more.
    float untouched[7] = {9, 9, 9, 9, 9, 9, 9};
    m.To3x2T_2D(six);
    m.To3x2T_2D(untouched);
    EXPECT_EQ(untouched[6], 9);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(six[i], wanted[i]) << i;
    const cMatrix4 from32 = cMatrix4::From3x2T_2D(six);
    EXPECT_EQ(from32.m[3][1], m.m[3][1]);
    EXPECT_EQ(from32.m[0][3], 0);
    EXPECT_EQ(from32.m[3][3], 1);

    const D2D1::Matrix3x2F d{1, 2, 3, 4, 5, 6};
    const cMatrix4 fromD2D(d);
    // The third row of the 3x2 matrix, (5, 6), is its translation and goes to row 3; z gets the
    // identity.
    EXPECT_EQ(fromD2D, cMatrix4(1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 1, 0, 5, 6, 0, 1));
    const D2D1::Matrix3x2F back = static_cast<D2D1::Matrix3x2F>(fromD2D);
    EXPECT_EQ(std::memcmp(&back, &d, sizeof d), 0);
}
