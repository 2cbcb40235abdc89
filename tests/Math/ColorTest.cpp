/*
 * These tests pin down a four-float colour: its packed and half-float forms, which operations
 * touch alpha, and the handling of values outside 0 to 1. Expected results are mostly worked out
 * by hand and compared as whole colours, so a channel swap or a stray alpha change fails. Tables
 * of cases run through one loop and print the failing colour. The tests share no state and can run
 * in any order.
 */
#include "Math/Color.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "Math/Matrix.h"
#include "MathTestSupport.h"

using namespace Quenstrel::Common;

namespace Quenstrel::Common
{
// It sits in the colour's own namespace because gtest finds a printer by argument-dependent
// lookup; in the global namespace, failures would not use it.
inline std::ostream& operator<<(std::ostream& out, const cColor4& c)
{
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}
}  // namespace Quenstrel::Common

TEST(cColor4, PackedFormsRoundAndClamp)
{
    // Both forms keep alpha in the top byte. The byte at bits 16 to 23 is blue in the first and
    // red in the second, so one number gives two colours.
    EXPECT_EQ(cColor4(0x80FF0000u), cColor4(0, 0, 1, 128.0f / 255));
    EXPECT_EQ(cColor4::FromBGRA(0x80FF0000u), cColor4(1, 0, 0, 128.0f / 255));
    const struct
    {
        cColor4 c;
        unsigned rgba, bgra;
    } cases[] = {
        {{1, 0.5f, 0, 1}, 0xFF0080FFu, 0xFFFF8000u},
        {{-0.2f, 1.7f, 0.5f, 1}, 0xFF80FF00u, 0xFF00FF80u},
        {{0.5f / 255, 1.5f / 255, 254.49f / 255, 0}, 0x00FE0201u, 0x000102FEu},  // ties go up
        // NaN and values whose conversion to an integer would be undefined.
        {{NAN, 1e30f, -1e30f, INFINITY}, 0xFF00FF00u, 0xFF00FF00u},
        {{-INFINITY, -NAN, FLT_MAX, -FLT_MAX}, 0x00FF0000u, 0x000000FFu},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(unsigned(c.c), c.rgba) << c.c;
        EXPECT_EQ(c.c.ToBGRA(), c.bgra) << c.c;
    }
    // Every byte decodes and encodes back to itself, in both forms.
    for (unsigned b = 0; b < 256; ++b)
    {
        // Each channel is a different one-to-one function of b, so all four run through all 256
        // byte values and a swapped pair shows up.
        const unsigned packed = b | (255 - b) << 8 | (b ^ 0x5A) << 16 | (b * 7 & 0xFF) << 24;
        ASSERT_EQ(unsigned(cColor4(packed)), packed);
        ASSERT_EQ(cColor4::FromBGRA(packed).ToBGRA(), packed);
    }
}

TEST(cColor4, HalfFloatsPerChannel)
{
    const cColor4 c(0.5f, -2, 65504, 1.0f / 3);
    D3DXFLOAT16 h[4];
    c.ToFloat16(h);
    // 65504 is the largest finite half, hence 0x7BFF. One third has no exact half: 0x3555 is
    // 1365/4096, about 0.00008 too small, which is why the way back allows 1e-4.
    EXPECT_EQ(h[0].value, 0x3800);
    EXPECT_EQ(h[1].value, 0xC000);
    EXPECT_EQ(h[2].value, 0x7BFF);
    EXPECT_EQ(h[3].value, 0x3555);
    const cColor4 back(h);
    EXPECT_EQ(back.r, 0.5f);
    EXPECT_EQ(back.b, 65504);
    EXPECT_NEAR(back.a, 1.0f / 3, 1e-4);
}

TEST(cColor4, AlphaTakesPartOnlyWhereSaid)
{
    const cColor4 a(0.2f, 0.4f, 0.6f, 0.5f), b(0.1f, 0.1f, 0.1f, 0.9f);
    // Sums and differences keep the left operand's alpha, while colour times colour multiplies it
    // too: 0.5 * 0.5 = 0.25. Scalar operators leave it alone.
    EXPECT_EQ((a + b).a, 0.5f);
    EXPECT_EQ((a - b).a, 0.5f);
    EXPECT_FLOAT_EQ(a.Add(b, true).a, 1.4f);
    EXPECT_EQ(a.Add(b, false).a, 0.5f);
    EXPECT_EQ((a * cColor4(1, 1, 1, 0.5f)).a, 0.25f);
    EXPECT_EQ((a * 2.0f).a, 0.5f);
    EXPECT_EQ((a / 2.0f), cColor4(0.1f, 0.2f, 0.3f, 0.5f));
    EXPECT_EQ(a.Mul(2.0f, true).a, 1.0f);
    EXPECT_EQ(a.Div(2.0f, false).a, 0.5f);
    EXPECT_EQ(a.Min(b, true), cColor4(0.1f, 0.1f, 0.1f, 0.5f));
    EXPECT_EQ(a.Max(b, false), cColor4(0.2f, 0.4f, 0.6f, 0.5f));
    EXPECT_EQ(a.Sub(b, true).a, 0.5f - 0.9f);
    EXPECT_EQ(a.Div(b, true).a, 0.5f / 0.9f);
    cColor4 s = a;
    s.Set(b, false);
    EXPECT_EQ(s, cColor4(b, 0.5f));
    s.Set(b, true);
    EXPECT_EQ(s, b);
    EXPECT_EQ(a.Inverse(false), cColor4(1 - 0.2f, 1 - 0.4f, 1 - 0.6f, 0.5f));
    EXPECT_EQ(a.Inverse(true).a, 0.5f);
    // The two colours differ in alpha alone, so the flag decides the answer.
    EXPECT_TRUE(a.NearTo(cColor4(a, 0), false));
    EXPECT_FALSE(a.NearTo(cColor4(a, 0), true));
    EXPECT_EQ(cColor4(0.5f), cColor4::GRAY);
    EXPECT_TRUE(a.Lerp(b, 1).NearTo(b, true));
    EXPECT_EQ(a.Lerp(b, 0), a);
}

TEST(cColor4, NormalisingAndHdr)
{
    EXPECT_EQ(cColor4(0, 0, 0, 0.3f).Normalized(), cColor4::BLACK);
    EXPECT_EQ(cColor4(2, 1, 0, 0.3f).Normalized(), cColor4(1, 0.5f, 0, 0.3f));
    EXPECT_EQ(cColor4(-1, -2, 0, 0.3f).Normalized(), cColor4::BLACK);
    // Zero alpha is divided as 1e-6, giving large finite channels instead of infinities.
    EXPECT_EQ(cColor4(0.5f, 0.5f, 0.5f, 0).Unpremultiplied(), cColor4(0.5f / 1e-6f, 0.5f / 1e-6f, 0.5f / 1e-6f, 0));
    EXPECT_EQ(cColor4(0.2f, 0.4f, 0.1f, 0.5f).Unpremultiplied(), cColor4(0.4f, 0.8f, 0.2f, 0.5f));
    EXPECT_EQ(cColor4(0.2f, 0.4f, 0.1f, 0.5f).Premultiplied(), cColor4(0.1f, 0.2f, 0.05f, 0.5f));
    EXPECT_EQ(cColor4(-1, 2, 0.5f, 1.5f).Clamped(), cColor4(0, 1, 0.5f, 1));
    EXPECT_TRUE(cColor4(-5, 0, 0, 1).NearBlack());
    EXPECT_FALSE(cColor4(0, 1e-5f, 0, 1).NearBlack());
    EXPECT_EQ(cColor4(3, -1, 2, 0).MinComp(), -1);
    EXPECT_EQ(cColor4(3, -1, 2, 9).MaxComp(), 3);

    const struct
    {
        cColor4 in;
        float intensity;
        cColor4 out;
    } cases[] = {
        {{4, 2, -1, 1}, 4, {1, 0.5f, 0, 1}},
        {{0.5f, 0.25f, 0, 1}, 1, {0.5f, 0.25f, 0, 1}},
        {{0, 0, -3, 0.7f}, 0, {1, 1, 1, 0.7f}},
    };
    for (const auto& c : cases)
    {
        float intensity = -1;
        cColor4 colour;
        c.in.SeparateHdrIntensity(intensity, colour);
        EXPECT_EQ(intensity, c.intensity) << c.in;
        EXPECT_EQ(colour, c.out) << c.in;
    }

    // Colour as a point: a matrix that swaps red and blue and adds green, alpha scaled.
    cMatrix4 m = cMatrix4::Zero;
    // Rows are inputs and columns outputs, so row 3 is the offset: green becomes 0.2 + 0.25 =
    // 0.45.
    m.m[0][2] = 1, m.m[2][0] = 1, m.m[1][1] = 1, m.m[3][1] = 0.25f, m.m[3][3] = 1;
    EXPECT_EQ(cColor4(0.1f, 0.2f, 0.3f, 0.5f).Transformed(m, cVector2(2, -0.5f)), cColor4(0.3f, 0.45f, 0.1f, 0.5f));
    _D3DCOLORVALUE raw = cColor4::ORANGE;
    EXPECT_EQ(cColor4(raw), cColor4(1, 0.5f, 0, 1));
}
