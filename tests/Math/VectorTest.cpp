/*
 * Checks the vector classes against literal expected values, exact where the arithmetic is exact
 * and within a tolerance where rounding or random draws come in. Where a call breaks a
 * precondition, a FailureRecorder is in scope first, so the failed check is recorded and the
 * fallback result can be tested too. Input that could make RandomOrth loop forever runs in a child
 * process: one test starts it with a role, and cVector3Child.Entry does the work there and is
 * skipped in other runs.
 */
#include "Math/Vector.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "ChildRole.h"
#include "FailureRecorder.h"
#include "MathTestSupport.h"

using namespace Quenstrel::Common;

// Each byte stands for (byte - 128) / 127, with x in bits 16 to 23, y in 8 to 15, z in 0 to 7 and
// w on top. So 0xFF gives 1, 0x80 gives 0 and 0x00 gives -128/127, slightly below -1.
TEST(cVector3, PackedFormClampsBeforeConverting)
{
    const float low = -128.0f / 127.0f;
    EXPECT_EQ(cVector3(0x00FF8000u), cVector3(1, 0, low));
    EXPECT_EQ(cVector4(0x7FFF8000u), cVector4(1, 0, low, -1.0f / 127.0f));
    // Packing clamps, scales by 127, adds 128 and truncates: 0.999 gives 254.873 and so 0xFE. The
    // lower limit is -128/127, which is why -2 packs to 0x00 while -1 packs to 0x01. NaN of either
    // sign ends as 0x00.
    const struct
    {
        cVector3 v;
        unsigned packed;
    } cases[] = {
        {{1, 0, -1}, 0x00FF8001u},
        {{2, -2, 0}, 0x00FF0080u},
        {{low, -1.0f / 127.0f, 0.999f}, 0x00007FFEu},
        // NaN and values whose conversion to an integer would be undefined.
        {{NAN, 1e30f, -1e30f}, 0x0000FF00u},
        {{INFINITY, -INFINITY, -NAN}, 0x00FF0000u},
        {{FLT_MAX, -FLT_MAX, 0}, 0x00FF0080u},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(unsigned(c.v), c.packed) << c.v;
        // w repeats x here, so the expected top byte is the x byte moved up by eight bits.
        EXPECT_EQ(unsigned(cVector4(c.v, c.v.x)), c.packed | (c.packed & 0xFF0000u) << 8) << c.v;
    }
}

// Dropping w divides by it, also when it is negative: 1 / -0.5 is -2. A zero w gives Null instead
// of infinities, and cVector3 to cVector2 drops z without dividing.
TEST(cVector4, DividesOutWOnlyWhenItIsNotZero)
{
    EXPECT_EQ(cVector3(cVector4(1, 2, 3, 0)), cVector3::Null);
    EXPECT_EQ(cVector3(cVector4(1, 2, 3, 2)), cVector3(0.5f, 1, 1.5f));
    EXPECT_EQ(cVector2(cVector4(1, 2, 3, 0)), cVector2::Null);
    EXPECT_EQ(cVector2(cVector4(1, 2, 3, -0.5f)), cVector2(-2, -4));
    EXPECT_EQ(cVector2(cVector3(7, 8, 9)), cVector2(7, 8));
}

TEST(cVector3, Constants)
{
    EXPECT_EQ(cVector3::Minimal, cVector3(-3.40282347e38f));
    EXPECT_EQ(cVector4::Maximal, cVector4(FLT_MAX));
    EXPECT_EQ(cVector4::UnitW, cVector4(0, 0, 0, 1));
    EXPECT_EQ(cVector2::UnitY, cVector2(0, 1));
    EXPECT_EQ(cVector3::One * 2.0f, cVector3(2.0f));
}

// Sides count +x, -x, +y, -y, +z, -z from 0 to 5, picked by the component of largest magnitude. A
// tie goes to the earlier axis, so {0, -1, -1} gives 3 and not 5, and the null vector gives 0.
TEST(cVector3, CubeSidePrefersXThenYOnTies)
{
    const struct
    {
        cVector3 v;
        int side;
    } cases[] = {
        {{1, 1, 0}, 0}, {{1, 0, 1}, 0}, {{0, 0, 0}, 0}, {{-1, 0.5f, 0}, 1}, {{0, 0, -2}, 5},
        {{0, -1, -1}, 3}, {{0.1f, 0.2f, 0.2f}, 2}, {{-1, -1, -1}, 1}, {{0, 0, 3}, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.v.CubeSide(), c.side) << c.v;
}

TEST(cVector3, NearComparisonsAreStrict)
{
    // A difference of 1e-5 is already too much for NearTo, whatever the size of the components.
    // RelNearTo scales the limit: 1000 * 1e-5 = 0.01 lets 0.005 pass and stops 0.02.
    EXPECT_FALSE(cVector2(0, 0).NearTo(cVector2(1e-5f, 0)));
    EXPECT_TRUE(cVector2(0, 0).NearTo(cVector2(9e-6f, -9e-6f)));
    EXPECT_TRUE(cVector2(1000, 0).RelNearTo(cVector2(1000.005f, 0)));
    EXPECT_FALSE(cVector2(1000, 0).NearTo(cVector2(1000.005f, 0)));
    // Relative to this vector's own component, never below Epsilon.
    EXPECT_FALSE(cVector3(1000, 0, 0).RelNearTo(cVector3(1000.02f, 0, 0)));
    EXPECT_TRUE(cVector3(0, 0, 0).RelNearTo(cVector3(9e-6f, 0, 0)));
    EXPECT_FALSE(cVector3(1, 1, 1).RelNearTo(cVector3(1, 1, 1 + 2e-5f)));
    EXPECT_TRUE(cVector4(0, 0, 0, 0).NearNull());
    EXPECT_FALSE(cVector4(0, 0, 0, 1e-5f).NearNull());

    const cVector3 nan(NAN, 0, 0);
    EXPECT_EQ(nan.IndexOf(NAN), -1);
    EXPECT_EQ(cVector3(1, 2, 2).IndexOf(2), 1);
    EXPECT_FALSE(nan == nan);
    EXPECT_TRUE(nan != nan);
    EXPECT_FALSE(nan.IsFinite());
    EXPECT_FALSE(cVector4(0, 0, 0, INFINITY).IsFinite());
    EXPECT_TRUE(cVector3(1, 0, 0).NearParallel(cVector3(-2, 0, 0)));
    EXPECT_FALSE(cVector3(1, 0, 0).NearParallel(cVector3(1, 0.1f, 0)));
}

TEST(cVector3, ArithmeticAndHelpers)
{
    const cVector3 a(1, -2, 3), b(4, 5, -6);
    // | is the cross product and ^ the dot product; both bind more loosely than + and ==, so mixed
    // expressions need parentheses. The first x is -2 * -6 - 3 * 5 = -3.
    EXPECT_EQ(a | b, cVector3(-3, 18, 13));
    EXPECT_EQ(a ^ b, -24);
    EXPECT_EQ(a * b, cVector3(4, -10, -18));
    EXPECT_EQ(-cVector3(0, 1, 0).x, -0.0f);
    // -0.0f == 0.0f holds, so only signbit shows that negating a vector flips the sign of a zero
    // too.
    EXPECT_TRUE(std::signbit((-cVector3(0, 1, 0)).x));
    EXPECT_EQ(a.Min(b), cVector3(1, -2, -6));
    EXPECT_EQ(a.Max(b), cVector3(4, 5, 3));
    EXPECT_EQ(a.MinComp(), -2);
    EXPECT_EQ(b.MaxComp(), 5);
    EXPECT_EQ(cVector4(3, -1, 7, 2).MinComp(), -1);
    EXPECT_EQ(cVector4(3, -1, 7, 9).MaxComp(), 9);
    EXPECT_EQ(a.Lerp(b, 0.5f), cVector3(2.5f, 1.5f, -1.5f));
    EXPECT_EQ(cVector3(3, 4, 0).LengthSet(10), cVector3(6, 8, 0));
    // AbsMin caps the magnitude and AbsMax raises it, both keeping the sign: -3 and -0.25 each
    // become -1. AbsMax treats zero as positive and turns it into 1.
    EXPECT_EQ(cVector3(0.5f, -3, 2).AbsMin(1), cVector3(0.5f, -1, 1));
    EXPECT_EQ(cVector3(0.5f, -0.25f, 2).AbsMax(1), cVector3(1, -1, 2));
    EXPECT_EQ(cVector3(0, 0, 0).AbsMax(1), cVector3(1, 1, 1));
    // d is not a unit vector, so the projection must divide by its squared length: the dot product
    // -4 over 4 is -1, and -1 times d gives (0, -2, 0). The normal component is what remains of a.
    const cVector3 d(0, 2, 0);
    EXPECT_EQ(a.ParallelComponent(d), cVector3(0, -2, 0));
    EXPECT_EQ(a.NormalComponent(d), cVector3(1, 0, 3));
    EXPECT_EQ(cVector3::Null.Normalized(), cVector3::Null);
    EXPECT_EQ(cVector2::Null.Normalized(), cVector2::Null);
    EXPECT_EQ(cVector4::Null.Normalized(), cVector4::Null);

    const D2D_SIZE_F size = cVector2(3, 4);
    EXPECT_EQ(size.width, 3);
    EXPECT_EQ(size.height, 4);
    EXPECT_EQ(cVector2(D2D_POINT_2F{5, 6}), cVector2(5, 6));
}

// Components so large that the squared length overflows float, or so small that it underflows,
// still give the unit vector of their direction; the reference is computed in double.
TEST(cVector3, NormalizesVectorsWhoseSquaredLengthLeavesTheFloatRange)
{
    // 1e20 squared is beyond FLT_MAX and 1e-25 squared is below the smallest float, yet double
    // holds both. The first component is nonzero in each row, so the reference length below is
    // never zero.
    const float cases[][4] = {
        {1e20f, 0, 0, 0},         {1e20f, -2e20f, 3e20f, 0},   {3e38f, 3e38f, -3e38f, 3e38f}, {1e-25f, 0, 0, 0},
        {-1e-25f, 2e-25f, 0, 5e-26f}, {1e-40f, 0, -1e-40f, 0}, {1.5e-45f, 0, 0, 0},          {4e-20f, 4e-20f, 0, 0},
        {1e19f, 1e-30f, 0, 0},    {3, 4, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c[0] << " " << c[1] << " " << c[2] << " " << c[3]);
        for (int n = 2; n <= 4; ++n)
        {
            double length = 0;
            for (int i = 0; i < n; ++i)
                length += double(c[i]) * double(c[i]);
            length = std::sqrt(length);
            float got[4];
            if (n == 2)
            {
                const cVector2 v = cVector2(c[0], c[1]).Normalized();
                got[0] = v.x, got[1] = v.y;
                cVector2 w(c[0], c[1]);
                EXPECT_EQ(w.Normalize(), v);
            }
            else if (n == 3)
            {
                const cVector3 v = cVector3(c[0], c[1], c[2]).Normalized();
                got[0] = v.x, got[1] = v.y, got[2] = v.z;
                cVector3 w(c[0], c[1], c[2]);
                EXPECT_EQ(w.Normalize(), v);
            }
            else
            {
                const cVector4 v = cVector4(c[0], c[1], c[2], c[3]).Normalized();
                got[0] = v.x, got[1] = v.y, got[2] = v.z, got[3] = v.w;
                cVector4 w(c[0], c[1], c[2], c[3]);
                EXPECT_EQ(w.Normalize(), v);
            }
            for (int i = 0; i < n; ++i)
                EXPECT_NEAR(got[i], c[i] / length, 3e-7) << "component " << i << " of " << n;
        }
    }
    // Ordinary vectors keep the D3DX result to the bit.
    const cVector3 plain(0.3f, -1.7f, 2.9f);
    cVector3 reference;
    D3DXVec3Normalize(&reference, &plain);
    EXPECT_EQ(plain.Normalized(), reference);
    // Infinities and NaN go on into the result as before.
    EXPECT_FALSE(cVector3(INFINITY, 1, 0).Normalized().IsFinite());
    EXPECT_FALSE(cVector3(NAN, 1e20f, 0).Normalized().IsFinite());
}

TEST(cVector3, MakeOrthoSystemAndMakeUnparallel)
{
    cVector3 a(2, 0, 0), b(1, 3, 0), c;
    // a is only normalized; b first loses its part along a, going from (1, 3, 0) to (0, 3, 0). c
    // comes out as b x a, hence -1 in z and not 1.
    cVector3::MakeOrthoSystem(a, b, c);
    EXPECT_EQ(a, cVector3(1, 0, 0));
    EXPECT_EQ(b, cVector3(0, 1, 0));
    EXPECT_EQ(c, cVector3(0, 0, -1));

    cVector3 v(2, 2, 0);
    v.MakeUnparallel(cVector3(1, 1, 0));  // swapping x and y does not help: y and z too
    EXPECT_EQ(v, cVector3(2, 0, 2));
    cVector3 w(0, 1, 0);
    w.MakeUnparallel(cVector3(0, 1, 0));
    EXPECT_EQ(w, cVector3(1, 0, 0));
}

TEST(cVector2, IsInsidePolyNeedsTheClockwiseWinding)
{
    // With y pointing up these corners run clockwise, and edges and corners count as inside. For
    // the same square reversed, no point of the table is inside, not even the centre.
    const cVector2 square[] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    const cVector2 reversed[] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
    const struct
    {
        cVector2 p;
        bool inside, insideReversed;
    } cases[] = {
        {{0.5f, 0.5f}, true, false},
        {{0, 0.5f}, true, false},  // on an edge
        {{1, 1}, true, false},     // a corner
        {{1.5f, 0.5f}, false, false},
        {{0.5f, -0.01f}, false, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.p.IsInsidePoly(square, 4), c.inside) << c.p.x << "," << c.p.y;
        EXPECT_EQ(c.p.IsInsidePoly(reversed, 4), c.insideReversed) << c.p.x << "," << c.p.y;
    }
    TestSupport::FailureRecorder failures;
    // With no points there is no edge to rule a point out: the check fails, but the answer is
    // still true, while the cVector3 version returns false.
    EXPECT_TRUE(cVector2(5, 5).IsInsidePoly(square, 0));
    EXPECT_TRUE(failures.Saw(u"pCount >= 3"));
}

TEST(cVector3, IsInsidePolyAcceptsEitherWindingAndThePrism)
{
    const cVector3 triangle[] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
    const cVector3 reversed[] = {{0, 2, 0}, {2, 0, 0}, {0, 0, 0}};
    // Height along the triangle's normal does not matter, so z of 7 and -3 pass. (1, 1, 0) lies on
    // the slanted edge x + y = 2 and counts as inside; (1.5, 1.5, 0) sums to 3 and does not.
    const struct
    {
        cVector3 p;
        bool inside;
    } cases[] = {
        {{0.5f, 0.5f, 0}, true}, {{0.5f, 0.5f, 7}, true}, {{0.5f, 0.5f, -3}, true}, {{1, 1, 0}, true},
        {{1.5f, 1.5f, 0}, false}, {{-0.1f, 0.5f, 0}, false}, {{0.5f, -0.1f, 4}, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.p.IsInsidePoly(triangle, 3), c.inside) << c.p;
        EXPECT_EQ(c.p.IsInsidePoly(reversed, 3), c.inside) << c.p;
    }
    // Fewer than three points have no normal: never inside.
    TestSupport::FailureRecorder failures;
    for (int count = 0; count < 3; ++count)
        EXPECT_FALSE(cVector3(0, 0, 0).IsInsidePoly(triangle, count)) << count;
    EXPECT_EQ(failures.Count(), 3u);
    EXPECT_TRUE(failures.Saw(u"pCount >= 3"));
}

TEST(cVector3, IndexOutsideTheRangeFailsAndReadsTheNearestComponent)
{
    TestSupport::FailureRecorder failures;
    cVector2 v2(1, 2);
    cVector3 v3(1, 2, 3);
    cVector4 v4(1, 2, 3, 4);
    EXPECT_EQ(v2[2], 2);
    EXPECT_TRUE(failures.Saw(u"0 <= pIndex && pIndex < 2"));
    EXPECT_EQ(v3[-1], 1);
    EXPECT_TRUE(failures.Saw(u"0 <= pIndex && pIndex < 3"));
    const cVector3& constant = v3;
    EXPECT_EQ(constant[3], 3);
    EXPECT_EQ(static_cast<const cVector2&>(v2)[-5], 1);
    EXPECT_EQ(static_cast<const cVector4&>(v4)[4], 4);
    EXPECT_EQ(failures.Count(), 5u);
    failures.Reset();
    // The clamp holds for writing too: index 7 yields a reference to w.
    v4[7] = 9;
    EXPECT_EQ(v4, cVector4(1, 2, 3, 9));
    EXPECT_TRUE(failures.Saw(u"0 <= pIndex && pIndex < 4"));
    EXPECT_EQ(failures.Count(), 1u);
    EXPECT_EQ(v3[2], 3);
    EXPECT_EQ(failures.Count(), 1u);
}

TEST(cVector3, RandomDirections)
{
    // The direction depends on the seed alone, and the seed moves on through the pointer: equal
    // starts give equal vectors and equal ends.
    int seed = 12345;
    int again = seed;
    const cVector3 first = cVector3::RandomDir(true, &seed);
    const int used = seed - 12345;
    EXPECT_EQ(cVector3::RandomDir(true, &again), first);
    EXPECT_EQ(again, seed);
    EXPECT_GT(used, 0);
    EXPECT_EQ(used % 3, 0);
    EXPECT_NEAR(first.Length(), 1, 1e-6);
    // A seed near the end of the int range wraps instead of overflowing.
    int high = 0x7FFFFFFE;
    EXPECT_NEAR(cVector3::RandomDir(true, &high).Length(), 1, 1e-6);

    for (int i = 0; i < 1000; ++i)
    {
        ASSERT_LE(cVector3::RandomDir(false).Length(), 1.0f);
        ASSERT_NEAR(cVector3::RandomDir(true).Length(), 1, 1e-6);
        ASSERT_NEAR(cVector2::RandomDir(true).Length(), 1, 1e-6);
        // The bound of 1.5 leaves room for the corners of the square from -1 to 1, about 1.414
        // long.
        ASSERT_LE(cVector2::RandomDir(false).Length(), 1.5f);
        // z runs backwards, from 5 to 4: Random takes its bounds in either order, component by
        // component.
        const cVector3 lo(-1, 2, 5), hi(3, 2.5f, 4);
        const cVector3 p = lo.Random(hi);
        ASSERT_TRUE(p.x >= -1 && p.x <= 3 && p.y >= 2 && p.y <= 2.5f && p.z <= 5 && p.z >= 4) << p;
    }
}

TEST(cVector3, RandomOrthIsPerpendicularAndEndsForEveryVector)
{
    MathTest::Random random;
    for (int i = 0; i < 500; ++i)
    {
        const cVector3 v = random.Vector(100);
        const cVector3 o = v.RandomOrth();
        ASSERT_NEAR(o.Length(), 1, 1e-5);
        ASSERT_NEAR(o.Dot(v.Normalized()), 0, 1e-5);
        // Dispersion keeps the length and tilts the vector by an angle whose tangent is the
        // argument: 0.5 gives about 0.464 radians.
        const cVector3 d = v.RandomDisperse(0.5f);
        ASSERT_NEAR(d.Length(), v.Length(), v.Length() * 1e-5f);
        ASSERT_NEAR(std::acos(d.Dot(v) / (d.Length() * v.Length())), std::atan(0.5f), 1e-3);
    }
    // Shorter than Epsilon: no candidate could pass the acceptance test on the vector itself,
    // so a loop that knows no way out never ends. A child process runs them, within a deadline.
    auto child = TestSupport::StartChildRole("cVector3Child.Entry", "short orth");
    const TestSupport::ChildResult result = child->Wait(std::chrono::seconds(60));
    EXPECT_FALSE(result.timedOut) << "RandomOrth of a short vector did not end";
    EXPECT_TRUE(result.exited && result.exitCode == 0) << child->StdOut() << child->StdErr();
    EXPECT_FALSE(cVector3(NAN, 0, 0).RandomOrth().IsFinite());
    EXPECT_FALSE(cVector3(INFINITY, 0, 0).RandomOrth().IsFinite());
    EXPECT_EQ(cVector3(1e-6f, 0, 0).RandomDisperse(1), cVector3(1e-6f, 0, 0));
}

TEST(cVector3Child, Entry)
{
    if (TestSupport::ChildRole() != "short orth")
        GTEST_SKIP() << "runs only as a child of the cVector3 tests";
    bool good = true;
    const cVector3 cases[] = {{0, 0, 0}, {1e-7f, 0, 0}, {0, -1e-38f, 0}, {1e-30f, 1e-30f, 0}};
    for (const cVector3& v : cases)
    {
        const cVector3 o = v.RandomOrth();
        const bool unit = std::fabs(o.Length() - 1) < 1e-5f;
        // The dot product needs the normalized v: with v itself, 1e-7 long, it would stay below
        // 1e-5 for every unit vector and prove nothing.
        const bool perpendicular = v == cVector3::Null || std::fabs(o.Dot(v.Normalized())) < 1e-5f;
        if (!unit || !perpendicular)
        {
            printf("RandomOrth of (%g, %g, %g) gave (%g, %g, %g)\n", v.x, v.y, v.z, o.x, o.y, o.z);
            good = false;
        }
    }
    // _Exit does not flush stdio buffers, so without this the parent could lose the printed
    // vectors. The exit code carries the verdict: the parent accepts only 0.
    fflush(stdout);
    _Exit(good ? 0 : 1);
}
