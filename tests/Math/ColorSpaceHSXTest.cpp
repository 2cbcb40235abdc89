#include "Math/ColorSpaceHSX.h"

#include <cmath>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "MathTestSupport.h"

using namespace Quenstrel::Common;
using H = cColorSpaceHSX;

namespace
{

std::vector<double> ReadNumbers(const std::string& text)
{
    std::istringstream in(text);
    std::vector<double> numbers;
    double v;
    while (in >> v)
        numbers.push_back(v);
    return numbers;
}

std::string Str(const cColor4& c)
{
    std::ostringstream out;
    out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
    return out.str();
}

::testing::AssertionResult Near3(const cVector3& ours, double x, double y, double z, double tol)
{
    if (std::fabs(ours.x - x) <= tol && std::fabs(ours.y - y) <= tol && std::fabs(ours.z - z) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ours << " against (" << x << ", " << y << ", " << z << ")";
}

::testing::AssertionResult NearColor(const cColor4& ours, const cColor4& ref, float tol)
{
    if (std::fabs(ours.r - ref.r) <= tol && std::fabs(ours.g - ref.g) <= tol && std::fabs(ours.b - ref.b) <= tol &&
        std::fabs(ours.a - ref.a) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Str(ours) << " against " << Str(ref);
}

cVector3 Rgb(const cColor4& c) { return {c.r, c.g, c.b}; }
cColor4 Apply(const cMatrix4& m, const cColor4& c)
{
    const cVector3 v = m.Transform(Rgb(c));
    return {v.x, v.y, v.z, c.a};
}

// Seeded colours in 0..1 after the primaries, the greys and the corners of the cube.
std::vector<cColor4> SampleColours(int random)
{
    std::vector<cColor4> colours;
    for (int i = 0; i < 8; ++i)
        colours.push_back({float(i & 1), float(i >> 1 & 1), float(i >> 2 & 1), 1});
    colours.push_back({0.5f, 0.5f, 0.5f, 1});
    colours.push_back({0.25f, 0.75f, 0.5f, 1});
    MathTest::Random r;
    for (int i = 0; i < random; ++i)
        colours.push_back({r.Uniform(0, 1), r.Uniform(0, 1), r.Uniform(0, 1), 1});
    return colours;
}

std::string AsInput(const std::vector<cColor4>& colours)
{
    std::ostringstream input;
    input.precision(9);
    for (const cColor4& c : colours)
        input << c.r << " " << c.g << " " << c.b << "\n";
    return input.str();
}

}  // namespace

// The luminance weights and the hue matrices come from the BT.709 table whatever order the
// library's files are initialised in.
TEST(cColorSpaceHSX, LuminanceWeightsAreTheBT709Row)
{
    const cMatrix4& m = cColorSpace::ToXYZ[RGBSpace_BT709];
    EXPECT_EQ(H::To_Y, cVector3(m.m[0][1], m.m[1][1], m.m[2][1]));
    EXPECT_TRUE(Near3(H::To_Y, 0.212639, 0.715169, 0.072192, 1e-6));
    EXPECT_NEAR(H::Brightness(cColor4(1, 1, 1, 1)), 1.0f, 1e-6f);
    const cColor4 gray = H::ToGray(cColor4(1, 0, 0, 0.25f));
    EXPECT_TRUE(NearColor(gray, cColor4(0.212639f, 0.212639f, 0.212639f, 0.25f), 1e-6f));
    // A hue matrix built from zero weights would not be finite.
    EXPECT_TRUE(H::HueTransform(0.5f).IsFinite());
}

// HSV and HSL against python's colorsys, both ways.
TEST(cColorSpaceHSX, HSVAndHSLAgreeWithColorsys)
{
    const std::string script = R"(
import sys, colorsys
for line in sys.stdin:
    r, g, b = (float(v) for v in line.split())
    hsv = colorsys.rgb_to_hsv(r, g, b)
    hls = colorsys.rgb_to_hls(r, g, b)
    print(*hsv, hls[0], hls[2], hls[1], *colorsys.hsv_to_rgb(r, g, b), *colorsys.hls_to_rgb(r, b, g))
)";
    const std::vector<cColor4> colours = SampleColours(200);
    const std::vector<double> ref = ReadNumbers(MathTest::RunPython(script, AsInput(colours)));
    ASSERT_EQ(ref.size(), 12 * colours.size());
    for (size_t i = 0; i < colours.size(); ++i)
    {
        const cColor4& c = colours[i];
        const double* r = &ref[12 * i];
        SCOPED_TRACE(Str(c));
        const cVector3 hsv = H::ToHSV(c), hsl = H::ToHSL(c);
        // Hue is circular: 1 and 0 are one hue.
        EXPECT_NEAR(std::fmod(hsv.x - r[0] + 1.5, 1.0) - 0.5, 0.0, 1e-5);
        EXPECT_TRUE(Near3({0, hsv.y, hsv.z}, 0, r[1], r[2], 1e-5));
        EXPECT_NEAR(std::fmod(hsl.x - r[3] + 1.5, 1.0) - 0.5, 0.0, 1e-5);
        EXPECT_TRUE(Near3({0, hsl.y, hsl.z}, 0, r[4], r[5], 1e-5));
        // The components read as (h, s, v) and (h, s, l).
        EXPECT_TRUE(NearColor(H::FromHSV(Rgb(c), 0.5f), cColor4(float(r[6]), float(r[7]), float(r[8]), 0.5f), 1e-5f));
        EXPECT_TRUE(NearColor(H::FromHSL(Rgb(c), 0.5f), cColor4(float(r[9]), float(r[10]), float(r[11]), 0.5f), 1e-5f));
        EXPECT_TRUE(NearColor(H::FromHSV(hsv, 1), c, 1e-5f));
        EXPECT_TRUE(NearColor(H::FromHSL(hsl, 1), c, 1e-5f));
    }
}

TEST(cColorSpaceHSX, CylindricalModelsAtTheirEdges)
{
    EXPECT_EQ(H::ToHSV(cColor4(1, 0, 0, 1)), cVector3(0, 1, 1));
    EXPECT_TRUE(Near3(H::ToHSV(cColor4(0, 0, 1, 1)), 2.0 / 3, 1, 1, 1e-7));
    EXPECT_EQ(H::ToHSV(cColor4(0.5f, 0.5f, 0.5f, 1)), cVector3(0, 0, 0.5f));
    EXPECT_EQ(H::ToHSV(cColor4(2, -1, 0, 1)), H::ToHSV(cColor4(1, 0, 0, 1)));
    EXPECT_EQ(H::ToHSL(cColor4(1, 1, 1, 1)), cVector3(0, 0, 1));
    EXPECT_EQ(H::FromHSL(cVector3(0, 1, 0.5f), 1), cColor4(1, 0, 0, 1));
    // The hue wraps, negative hues too.
    for (float h : {0.25f, 1.25f, -0.75f, 5.25f})
        EXPECT_TRUE(NearColor(H::FromHSV(cVector3(h, 1, 1), 1), cColor4(0.5f, 1, 0, 1), 1e-6f)) << h;

    EXPECT_EQ(H::FromHSI(cVector3(0, 0, 1), 1), cColor4(1, 1, 1, 1));
    EXPECT_TRUE(Near3(H::ToHSI(cColor4(1, 0, 0, 1)), 0, 1, 1.0 / 3, 1e-7));
    // HSI keeps r + g + b = 3i and round-trips at multiples of 30°.
    for (int k = 0; k < 12; ++k)
        for (float s : {0.0f, 0.3f, 1.0f})
            for (float i : {0.2f, 0.5f, 0.9f})
            {
                const cVector3 hsi(k / 12.0f, s, i);
                const cColor4 c = H::FromHSI(hsi, 1);
                SCOPED_TRACE(::testing::Message() << hsi << " gives " << Str(c));
                EXPECT_NEAR(c.r + c.g + c.b, 3 * i, 2e-6f);
                if (s > 0 && c.r <= 1 && c.g <= 1 && c.b <= 1)
                {
                    EXPECT_TRUE(Near3(H::ToHSI(c), k / 12.0, s, i, 2e-5));
                }
            }

    // Rounding of m = l - C/2 must not push the low channels below 0.
    const cColor4 dark = H::FromHSL(cVector3(0, 1, 0.05952691f), 1);
    EXPECT_GE(dark.g, 0.0f);
    EXPECT_GE(dark.b, 0.0f);

    // White in HSL: l rounds to 1 while d is not 0; s stays at most 1.
    const cVector3 nearWhite = H::ToHSL(cColor4(1, 0.99999994f, 0.99999994f, 1));
    EXPECT_LE(nearWhite.y, 1.0f);
    EXPECT_EQ(nearWhite.z, 1.0f);
}

TEST(cColorSpaceHSX, SubtractiveModels)
{
    EXPECT_EQ(H::ToCMYK(cColor4(0, 0, 0, 1)), cVector4(0, 0, 0, 1));
    EXPECT_EQ(H::ToCMYK(cColor4(1, 1, 1, 1)), cVector4(0, 0, 0, 0));
    for (const cColor4& c : SampleColours(50))
    {
        SCOPED_TRACE(Str(c));
        EXPECT_TRUE(NearColor(H::FromCMY(H::ToCMY(c), 0.5f), cColor4(c, 0.5f), 1e-6f));
        EXPECT_TRUE(NearColor(H::FromCMYK(H::ToCMYK(c), 0.5f), cColor4(c, 0.5f), 1e-6f));
        const cVector4 cmyk = H::ToCMYK(c);
        EXPECT_EQ(cmyk.MinComp() < 0 ? 1 : 0, 0);
        EXPECT_NEAR(std::fmin(cmyk.x, std::fmin(cmyk.y, cmyk.z)), 0.0f, 1e-6f);
    }
}

// Lab, Luv and LCH against skimage and colormath, in the normalised form.
TEST(cColorSpaceHSX, LabLuvLCHAgreeWithSkimageAndColormath)
{
    const std::string script = R"(
import sys, warnings, numpy as np
warnings.simplefilter('ignore')
from skimage import color
from colormath.color_objects import sRGBColor, LabColor, LuvColor
from colormath.color_conversions import convert_color
rgb = np.array([[float(v) for v in line.split()] for line in sys.stdin])
lab = color.rgb2lab(rgb.reshape(1, -1, 3)).reshape(-1, 3)
luv = color.rgb2luv(rgb.reshape(1, -1, 3)).reshape(-1, 3)
lch = color.lab2lch(lab.reshape(1, -1, 3)).reshape(-1, 3)
for c, a, u, h in zip(rgb, lab, luv, lch):
    cm_lab = convert_color(sRGBColor(*c), LabColor, target_illuminant='d65').get_value_tuple()
    cm_luv = convert_color(sRGBColor(*c), LuvColor, target_illuminant='d65').get_value_tuple()
    print(*a, *u, h[0], h[1], np.degrees(h[2]), *cm_lab, *cm_luv)
)";
    const std::vector<cColor4> colours = SampleColours(150);
    const std::vector<double> ref = ReadNumbers(MathTest::RunPython(script, AsInput(colours)));
    ASSERT_EQ(ref.size(), 15 * colours.size());
    auto norm = [](const double* v, const cVector3& range) {
        return std::vector<double>{std::fmax(v[0] / range.x, 0.0), std::fmax(0.5 + 0.5 * v[1] / range.y, 0.0),
                                   std::fmax(0.5 + 0.5 * v[2] / range.z, 0.0)};
    };
    for (size_t i = 0; i < colours.size(); ++i)
    {
        const cColor4& c = colours[i];
        const double* r = &ref[15 * i];
        SCOPED_TRACE(Str(c));
        const cVector3 lab = H::ToLab(c), luv = H::ToLuv(c), lch = H::ToLCH(c);
        const struct
        {
            cVector3 ours;
            const double* ref;
            bool luv;
        } models[] = {{lab, r, false}, {luv, r + 3, true}, {lab, r + 9, false}, {luv, r + 12, true}};
        for (const auto& m : models)
        {
            // Black has no Luv chroma here; the references give 0.
            if (m.luv && c.r == 0 && c.g == 0 && c.b == 0)
                continue;
            const std::vector<double> n = norm(m.ref, m.luv ? H::LuvRange : H::LabRange);
            EXPECT_TRUE(Near3(m.ours, n[0], n[1], n[2], 1e-3)) << (m.luv ? "Luv" : "Lab");
        }
        const std::vector<double> n = norm(r + 6, H::LCHRange);
        EXPECT_NEAR(lch.x, n[0], 1e-3);
        EXPECT_NEAR(lch.y, n[1], 1e-3);
        // The hue of a grey is arbitrary.
        if (r[7] > 0.5)
        {
            EXPECT_NEAR(std::fmod(lch.z - n[2] + 1.5, 1.0) - 0.5, 0.0, 1e-3);
        }

        EXPECT_TRUE(NearColor(H::FromLab(lab, 1), c, 2e-4f));
        EXPECT_TRUE(NearColor(H::FromLCH(lch, 1), c, 2e-4f));
        if (c.r + c.g + c.b > 0)
        {
            EXPECT_TRUE(NearColor(H::FromLuv(luv, 1), c, 2e-4f));
        }
    }
}

// Hunter Lab against Hunter's general formula with illuminant C's white, whose rounded
// coefficients the model uses.
TEST(cColorSpaceHSX, HunterLabAgreesWithTheGeneralFormula)
{
    const double xn = 98.074, yn = 100, zn = 118.232;
    const double ka = 175.0 / 198.04 * (xn + yn), kb = 70.0 / 218.11 * (yn + zn);
    for (const cColor4& c : SampleColours(100))
    {
        if (c.r + c.g + c.b == 0)
            continue;
        SCOPED_TRACE(Str(c));
        const cVector3 xyz = H::ToXYZ(c) * 100.0f;
        const double y = xyz.y / yn, sy = std::sqrt(y);
        const double l = 100 * sy, a = ka * (xyz.x / xn - y) / sy, b = kb * (y - xyz.z / zn) / sy;
        const cVector3 ours = H::ToLabHunter(c);
        EXPECT_TRUE(Near3(ours, l / 100, std::fmax(0.5 + 0.5 * a / 128, 0), std::fmax(0.5 + 0.5 * b / 128, 0), 1e-3));
        // Deep blues lie below the scale's -128 and clamp; the rest comes back.
        if (ours.y > 0 && ours.z > 0)
        {
            EXPECT_TRUE(NearColor(H::FromLabHunter(ours, 1), c, 2e-4f));
        }
    }
}

TEST(cColorSpaceHSX, WhiteAndBlackInTheCIEModels)
{
    const cColor4 white(1, 1, 1, 1), black(0, 0, 0, 1);
    // The Lab white is the rounded D65, a little off the table's white.
    EXPECT_TRUE(Near3(H::ToLab(white), 1, 0.5, 0.5, 1e-4));
    EXPECT_EQ(H::ToLab(black), cVector3(0, 0.5f, 0.5f));
    EXPECT_TRUE(Near3(H::ToXYZ(white), 0.950456, 1, 1.089058, 2e-6));
    EXPECT_TRUE(NearColor(H::FromXYZ(H::ToXYZ(white), 0.5f), cColor4(1, 1, 1, 0.5f), 1e-6f));
    // Y = 0 has no Hunter or Luv chroma: the 0/0 goes to the bottom of the scale.
    EXPECT_EQ(H::ToLabHunter(black), cVector3(0, 0, 0));
    EXPECT_EQ(H::NormToSignedRange(H::ToLabHunter(black), H::LabRange), cVector3(0, -128, -128));
    EXPECT_EQ(H::ToLuv(black), cVector3(0, 0, 0));
    EXPECT_EQ(H::NormToSignedRange(H::ToLuv(black), H::LuvRange), cVector3(0, -224, -140));
    EXPECT_EQ(H::FromLuv(cVector3(0, 0.5f, 0.5f), 1), cColor4(0, 0, 0, 1));
    EXPECT_EQ(H::FromLuv(cVector3(0, 0.9f, 0.1f), 1), cColor4(0, 0, 0, 1));
    // Video YUV: BT.709, limited, 8 bits on the encoded values.
    EXPECT_TRUE(Near3(H::ToYUV(white), 235 / 255.0, 128 / 255.0, 128 / 255.0, 1e-6));
    EXPECT_TRUE(NearColor(H::FromYUV(H::ToYUV(cColor4(0.2f, 0.6f, 0.9f, 1)), 0.5f), cColor4(0.2f, 0.6f, 0.9f, 0.5f), 1e-5f));
}

// Out-of-range, non-finite and huge input gives a defined result in every conversion: the
// cylindrical models stay in 0..1, the normalised signed forms never go below 0 or NaN.
TEST(cColorSpaceHSX, BadInputGivesDefinedResults)
{
    const float bad[] = {NAN, INFINITY, -INFINITY, 1e38f, -1e38f, -0.5f, 2.0f};
    auto inUnit = [](const cVector3& v) { return v.x >= 0 && v.x <= 1 && v.y >= 0 && v.y <= 1 && v.z >= 0 && v.z <= 1; };
    auto colourInUnit = [](const cColor4& c) { return c.r >= 0 && c.r <= 1 && c.g >= 0 && c.g <= 1 && c.b >= 0 && c.b <= 1; };
    auto notNegative = [](const cVector3& v) { return v.x >= 0 && v.y >= 0 && v.z >= 0; };
    for (float x : bad)
        for (int slot = 0; slot < 3; ++slot)
        {
            cColor4 c(0.25f, 0.5f, 0.75f, 1);
            c[slot] = x;
            cVector3 v(0.25f, 0.5f, 0.75f);
            v[slot] = x;
            SCOPED_TRACE(::testing::Message() << "value " << x << " in slot " << slot);
            EXPECT_TRUE(inUnit(H::ToHSV(c))) << H::ToHSV(c);
            EXPECT_TRUE(inUnit(H::ToHSL(c))) << H::ToHSL(c);
            EXPECT_TRUE(inUnit(H::ToHSI(c))) << H::ToHSI(c);
            EXPECT_TRUE(colourInUnit(H::FromHSV(v, 1))) << Str(H::FromHSV(v, 1));
            EXPECT_TRUE(colourInUnit(H::FromHSL(v, 1))) << Str(H::FromHSL(v, 1));
            for (const cVector3& n : {H::ToLab(c), H::ToLabHunter(c), H::ToLuv(c), H::ToLCH(c)})
                EXPECT_TRUE(notNegative(n)) << n;
            for (const cVector3& n : {H::SignedRangeToNorm(v, H::LabRange), H::SignedRangeToNorm(v, H::LuvRange)})
                EXPECT_TRUE(notNegative(n)) << n;
            // The other conversions only need to run clean under the sanitizers.
            (void)H::FromHSI(v, 1);
            (void)H::FromLab(v, 1);
            (void)H::FromLabHunter(v, 1);
            (void)H::FromLuv(v, 1);
            (void)H::FromLCH(v, 1);
            (void)H::FromXYZ(v, 1);
            (void)H::FromYUV(v, 1);
            (void)H::ToCMYK(c);
            (void)H::ToYUV(c);
        }
    // A hue that is not finite counts as 0, NaN channels as 0.
    for (float h : {NAN, INFINITY, -INFINITY})
    {
        EXPECT_EQ(H::FromHSV(cVector3(h, 1, 1), 1), cColor4(1, 0, 0, 1)) << h;
        EXPECT_EQ(H::FromHSL(cVector3(h, 1, 0.5f), 1), cColor4(1, 0, 0, 1)) << h;
        EXPECT_EQ(H::FromHSI(cVector3(h, 0.5f, 0.5f), 1), H::FromHSI(cVector3(0, 0.5f, 0.5f), 1)) << h;
    }
    EXPECT_EQ(H::ToHSV(cColor4(NAN, 1, 0, 1)), H::ToHSV(cColor4(0, 1, 0, 1)));
    // The intensity of the tiniest colour underflows to 0; its saturation is still full.
    EXPECT_EQ(H::ToHSI(cColor4(-2.4e30f, 0, 1.4e-45f, 1)), cVector3(2.0f / 3, 1, 0));
    // A huge hue is a whole number of turns.
    EXPECT_EQ(H::FromHSV(cVector3(1e38f, 1, 1), 1), cColor4(1, 0, 0, 1));
}

TEST(cColorSpaceHSX, AdjustmentMatrices)
{
    const std::vector<cColor4> colours = SampleColours(40);
    EXPECT_TRUE(H::SaturationTransform(1).NearIdentity());
    EXPECT_TRUE(H::HueTransform(0).NearIdentity());
    EXPECT_TRUE(MathTest::Near(H::HueTransform(2), cMatrix4::Identity, 1e-5f));
    const cMatrix4 levels = H::LevelsTransform(0.2f, 0.2f);
    EXPECT_FLOAT_EQ(levels.m[0][0], 1e5f);
    for (const cColor4& c : colours)
    {
        SCOPED_TRACE(Str(c));
        const float y = H::Brightness(c);
        EXPECT_TRUE(NearColor(Apply(H::SaturationTransform(0), c), cColor4(y, y, y, 1), 1e-6f));
        // Saturation mixes the colour with its grey.
        EXPECT_TRUE(NearColor(Apply(H::SaturationTransform(0.25f), c), cColor4(y, y, y, 1).Lerp(c, 0.25f), 1e-6f));
        for (float h : {0.1f, 0.5f, 1.0f, 1.3f, -0.7f})
        {
            const cColor4 turned = Apply(H::HueTransform(h), c);
            EXPECT_NEAR(H::Brightness(turned), y, 2e-6f) << h;
        }
        // A sixth of a turn each way moves the hue of a saturated colour by that much.
        if (H::ToHSV(c).y > 0.5f)
        {
            const float h0 = H::ToHSV(c).x;
            const cColor4 once = Apply(H::HueTransform(2.0f / 3), c);
            const cColor4 back = Apply(H::HueTransform(-2.0f / 3), once);
            EXPECT_TRUE(NearColor(back, c, 1e-5f));
            EXPECT_GT(std::fabs(std::fmod(H::ToHSV(once.Clamped()).x - h0 + 1.5f, 1.0f) - 0.5f), 0.05f);
        }
        EXPECT_TRUE(NearColor(Apply(H::ContrastTransform(1.5f), c),
                              cColor4((c.r - 0.5f) * 1.5f + 0.5f, (c.g - 0.5f) * 1.5f + 0.5f, (c.b - 0.5f) * 1.5f + 0.5f, 1),
                              1e-6f));
        EXPECT_TRUE(NearColor(Apply(H::LevelsTransform(0.1f, 0.6f), c),
                              cColor4((c.r - 0.1f) / 0.5f, (c.g - 0.1f) / 0.5f, (c.b - 0.1f) / 0.5f, 1), 2e-6f));
        EXPECT_TRUE(NearColor(Apply(H::BrightnessTransform(0.5f), c), c * 0.5f, 1e-7f));
        EXPECT_TRUE(NearColor(Apply(H::RGBBalanceTransform(cColor4(1, 0.5f, 2, 1)), c),
                              cColor4(c.r, c.g * 0.5f, c.b * 2, 1), 1e-7f));
    }
    // Red turned by half a turn keeps its brightness.
    EXPECT_NEAR(H::Brightness(Apply(H::HueTransform(1), cColor4(1, 0, 0, 1))), 0.212639f, 1e-6f);
}
