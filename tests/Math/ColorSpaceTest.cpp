/*
 * Checks the conversion matrices, the sRGB transfer functions and the preset logic of cColorSpace
 * against independent references. Several references come from Python scripts whose printed
 * numbers ReadNumbers turns into one flat list; the tests index it with fixed strides, so a
 * script's print order and the C++ offsets must change together. The library's matrices act on row
 * vectors while the references are in column form, and Block3Near accounts for that. Index 0 of
 * the matrix tables means "unspecified" and holds zero matrices, which is why completed
 * descriptions must have indices of at least 1.
 */
#include "Math/ColorSpace.h"

#include <cmath>
#include <sstream>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/color_space.hpp>
#include <gtest/gtest.h>

#include "FailureRecorder.h"
#include "MathTestSupport.h"

using namespace Quenstrel::Common;

namespace
{

// Stops at the first token that is not a number. Broken script output therefore gives a list of
// the wrong length, which the callers' size check catches before they index it.
std::vector<double> ReadNumbers(const std::string& text)
{
    std::istringstream in(text);
    std::vector<double> numbers;
    double v;
    while (in >> v)
        numbers.push_back(v);
    return numbers;
}

// The upper 3×3 block of a row-vector matrix against a column-vector matrix, given row by row.
::testing::AssertionResult Block3Near(const cMatrix4& m, const double* columnForm, double tol)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            // Swaps the indices to transpose: m[0][1] is compared with element 3, which is row 1,
            // column 0 of the column form.
            const double ref = columnForm[3 * c + r];
            // The tolerance is absolute for references up to 1 in size and relative above that.
            const double scale = std::fabs(ref) > 1.0 ? std::fabs(ref) : 1.0;
            // Written as a negated "<=" so that a NaN in the matrix counts as a failure; a plain
            // ">" would let it pass.
            if (!(std::fabs(m.m[r][c] - ref) <= tol * scale))
                return ::testing::AssertionFailure() << "m[" << r << "][" << c << "] = " << m.m[r][c] << " against " << ref;
        }
    return ::testing::AssertionSuccess();
}

// Applies the linear part and then adds the offset row. The YUV matrices need both, because their
// black level and chroma centre are offsets.
cVector3 Affine(const cMatrix4& m, const cVector3& v) { return m.TransformDir(v) + m.W(); }

}  // namespace

// The normalised primary matrix of each gamut, derived in double from the published
// chromaticities, and the matrices that colormath ships for sRGB and Adobe RGB.
TEST(cColorSpace, ToXYZMatchesTheDerivationFromChromaticities)
{
    // The gamuts are listed in the order of the table indices 1 to 12. For each, the script scales
    // the three primaries so that their sum is the white point, then prints nine matrix elements
    // row by row and the three components of white. The two matrices from colormath follow, nine
    // numbers each.
    const std::string script = R"(
import numpy as np
gamuts = [
 ((0.64,0.33),(0.30,0.60),(0.15,0.06),(0.3127,0.329)),
 ((0.708,0.292),(0.17,0.797),(0.131,0.046),(0.3127,0.329)),
 ((0.64,0.33),(0.29,0.60),(0.15,0.06),(0.3127,0.329)),
 ((0.63,0.34),(0.31,0.595),(0.155,0.07),(0.3127,0.329)),
 ((0.776,0.275),(0.225,0.80),(0.089,-0.087),(0.3127,0.329)),
 ((0.73,0.28),(0.14,0.855),(0.10,-0.05),(0.3127,0.329)),
 ((0.73,0.28),(0.165,0.84),(0.10,-0.03),(0.3127,0.329)),
 ((0.780308,0.304253),(0.121595,1.493994),(0.095612,-0.084589),(0.3127,0.329)),
 ((0.68,0.32),(0.265,0.69),(0.15,0.06),(0.314,0.351)),
 ((0.68,0.32),(0.265,0.69),(0.15,0.06),(0.3127,0.329)),
 ((0.64,0.33),(0.21,0.71),(0.15,0.06),(0.3127,0.329)),
 ((0.7347,0.2653),(0.1596,0.8404),(0.0366,0.0001),(0.3457,0.3585)),
]
def xyz(c): return np.array([c[0]/c[1], 1.0, (1-c[0]-c[1])/c[1]])
for r, g, b, w in gamuts:
    p = np.column_stack([xyz(r), xyz(g), xyz(b)])
    npm = p @ np.diag(np.linalg.solve(p, xyz(w)))
    print(' '.join(repr(v) for v in npm.flatten()), ' '.join(repr(v) for v in xyz(w)))
from colormath.color_objects import sRGBColor, AdobeRGBColor
for c in (sRGBColor, AdobeRGBColor):
    print(' '.join(repr(float(v)) for v in c.conversion_matrices['rgb_to_xyz'].flatten()))
)";
    const std::vector<double> ref = ReadNumbers(MathTest::RunPython(script, ""));
    // 12 gamuts of 12 numbers and 2 matrices of 9 make 162.
    ASSERT_EQ(ref.size(), 12u * 12 + 2 * 9);

    EXPECT_EQ(cColorSpace::ToXYZ[0], cMatrix4::Zero);
    EXPECT_EQ(cColorSpace::FromXYZ[0], cMatrix4::Zero);
    for (int g = 1; g <= 12; ++g)
    {
        SCOPED_TRACE(g);
        // The table starts at 1 and the reference at 0, so gamut 3 begins at element 24.
        const double* npm = &ref[12 * (g - 1)];
        const cMatrix4& to = cColorSpace::ToXYZ[g];
        EXPECT_TRUE(Block3Near(to, npm, 1e-5));
        // RGB (1, 1, 1) must land on the white point, stored in elements 9 to 11. Its Y is 1 by
        // construction, so element 10 is not needed.
        const cVector3 white = to.Transform(cVector3(1, 1, 1));
        EXPECT_NEAR(white.x, npm[9], 1e-5);
        EXPECT_NEAR(white.y, 1.0, 1e-5);
        EXPECT_NEAR(white.z, npm[11], 1e-5);
        EXPECT_TRUE(MathTest::Near(cColorSpace::FromXYZ[g] * to, cMatrix4::Identity, 1e-5f));
        EXPECT_TRUE(MathTest::Near(to * cColorSpace::FromXYZ[g], cMatrix4::Identity, 1e-5f));
    }
    // The gamut blocks end at 12 · 12 = 144, where the sRGB matrix starts; the Adobe RGB one
    // follows at 153.
    EXPECT_TRUE(Block3Near(cColorSpace::ToXYZ[RGBSpace_BT709], &ref[144], 1e-4));
    EXPECT_TRUE(Block3Near(cColorSpace::ToXYZ[RGBSpace_AdobeRGB], &ref[153], 1e-4));
    // From the chromaticities (0.3127, 0.329): X = 0.3127 / 0.329 = 0.950456 and Z = (1 - 0.3127 -
    // 0.329) / 0.329 = 1.089058.
    const cVector3 d65 = cColorSpace::ToXYZ[RGBSpace_BT709].Transform(cVector3(1, 1, 1));
    EXPECT_NEAR(d65.x, 0.950456f, 2e-6f);
    EXPECT_NEAR(d65.z, 1.089058f, 2e-6f);
}

// Every matrix, range and depth against the textbook form: Y' = Kr·R + Kg·G + Kb·B,
// Cb = (B - Y') / (2(1 - Kb)), Cr = (R - Y') / (2(1 - Kr)) with the published divisors, then
// scaled into the code range and divided by the largest code.
TEST(cColorSpace, ToYUVMatchesThePublishedEquations)
{
    // Row 0 is a placeholder that keeps the rows aligned with the table index. As an example of
    // the divisors, Kr = 0.2126 gives 2 · (1 - 0.2126) = 1.5748.
    const struct
    {
        double kr, kb, cbDivisor, crDivisor;
    } spaces[] = {{0, 0, 0, 0}, {0.2126, 0.0722, 1.8556, 1.5748}, {0.2627, 0.0593, 1.8814, 1.4746}, {0.299, 0.114, 1.772, 1.402}};
    // Indexed by depth: 1, 2 and 3 are 8, 10 and 12 bits, and 0 is unspecified. The limited-range
    // codes grow by 4 with each step, as in 16, 64, 256, while the largest code is 255, 1023 and
    // 4095.
    const double codeMax[] = {0, 255, 1023, 4095}, ylo[] = {0, 16, 64, 256}, yhi[] = {0, 235, 940, 3760},
                 chi[] = {0, 240, 960, 3840}, coff[] = {0, 128, 512, 2048};
    MathTest::Random random;
    for (int s = 0; s < 4; ++s)
        for (int r = 0; r < 3; ++r)
            for (int d = 0; d < 4; ++d)
            {
                SCOPED_TRACE(::testing::Message() << "space " << s << " range " << r << " depth " << d);
                const cMatrix4& to = cColorSpace::ToYUV[s][r][d];
                // One unspecified index is enough to make the entry zero, in both directions.
                if (s == 0 || r == 0 || d == 0)
                {
                    EXPECT_EQ(to, cMatrix4::Zero);
                    EXPECT_EQ(cColorSpace::FromYUV[s][r][d], cMatrix4::Zero);
                    continue;
                }
                const bool limited = r == YUVRange_Limited;
                // For 8 bits, limited luma starts at 16 and spans 235 - 16 = 219 codes, and chroma
                // spans 240 - 16 = 224. Full range starts at 0 and spans 255 for both. The chroma
                // centre is the same in either range.
                const double lo = limited ? ylo[d] : 0, ys = limited ? yhi[d] - ylo[d] : codeMax[d],
                             cs = limited ? chi[d] - ylo[d] : codeMax[d];
                for (int i = 0; i < 20; ++i)
                {
                    const cVector3 rgb(random.Uniform(0, 1), random.Uniform(0, 1), random.Uniform(0, 1));
                    const double kr = spaces[s].kr, kb = spaces[s].kb, kg = 1 - kr - kb;
                    const double y = kr * rgb.x + kg * rgb.y + kb * rgb.z;
                    const double cb = (rgb.z - y) / spaces[s].cbDivisor, cr = (rgb.x - y) / spaces[s].crDivisor;
                    // The matrix yields codes divided by the largest code: limited 8-bit white has
                    // y = 1 and gives (16 + 219) / 255 = 235 / 255.
                    const cVector3 ours = Affine(to, rgb);
                    // The divisors are published to four decimals.
                    EXPECT_NEAR(ours.x, (lo + y * ys) / codeMax[d], 2e-6);
                    EXPECT_NEAR(ours.y, (coff[d] + cb * cs) / codeMax[d], 2e-5);
                    EXPECT_NEAR(ours.z, (coff[d] + cr * cs) / codeMax[d], 2e-5);
                }
                // Compares all of the product, so the inverse has to undo the offsets as well as
                // the linear part.
                EXPECT_TRUE(MathTest::Near(cColorSpace::FromYUV[s][r][d] * to, cMatrix4::Identity, 1e-5f));
            }

    // Known codes: 8-bit BT.709, white and black in both ranges and limited red.
    const cMatrix4& limited = cColorSpace::ToYUV[YUVSpace_BT709][YUVRange_Limited][1];
    const cMatrix4& full = cColorSpace::ToYUV[YUVSpace_BT709][YUVRange_Full][1];
    // Limited red worked out: Y = 16 + 219 · 0.2126 = 62.56, Cb = 128 - 224 · 0.2126 / 1.8556 =
    // 102.34, and Cr = 128 + 224 · 0.5 = 240, the top of the chroma range.
    const struct
    {
        const cMatrix4* m;
        cVector3 rgb, codes;
    } known[] = {
        {&full, {1, 1, 1}, {255, 128, 128}},   {&limited, {1, 1, 1}, {235, 128, 128}},
        {&limited, {0, 0, 0}, {16, 128, 128}}, {&limited, {1, 0, 0}, {62.56f, 102.34f, 240}},
    };
    for (const auto& k : known)
    {
        const cVector3 codes = Affine(*k.m, k.rgb) * 255.0f;
        EXPECT_NEAR(codes.x, k.codes.x, 0.005f) << k.rgb;
        EXPECT_NEAR(codes.y, k.codes.y, 0.005f) << k.rgb;
        EXPECT_NEAR(codes.z, k.codes.z, 0.005f) << k.rgb;
    }
}

TEST(cColorSpace, ToYUVAgreesWithSkimage)
{
    const std::string script = R"(
import sys, numpy as np
from skimage.color import rgb2ycbcr
rgb = np.array([float(v) for v in sys.stdin.read().split()]).reshape(1, -1, 3)
print(' '.join(repr(float(v)) for v in rgb2ycbcr(rgb).flatten()))
)";
    MathTest::Random random;
    // Black, white and the pure primaries come first, as they reach the ends of the code ranges;
    // random colours fill the inside.
    std::vector<cVector3> colours = {{0, 0, 0}, {1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 40; ++i)
        colours.push_back({random.Uniform(0, 1), random.Uniform(0, 1), random.Uniform(0, 1)});
    std::ostringstream input;
    // Nine significant digits identify a float exactly, so Python computes from the same values as
    // the library.
    input.precision(9);
    for (const cVector3& c : colours)
        input << c.x << " " << c.y << " " << c.z << "\n";
    const std::vector<double> ref = ReadNumbers(MathTest::RunPython(script, input.str()));
    ASSERT_EQ(ref.size(), 3 * colours.size());
    for (size_t i = 0; i < colours.size(); ++i)
    {
        // rgb2ycbcr gives limited-range BT.601 codes on the 8-bit scale, hence depth index 1 and
        // the factor 255.
        const cVector3 ours = Affine(cColorSpace::ToYUV[YUVSpace_BT601][YUVRange_Limited][1], colours[i]) * 255.0f;
        // skimage rounds its coefficients to three decimals on the 0..255 scale.
        EXPECT_NEAR(ours.x, ref[3 * i], 2e-3) << colours[i];
        EXPECT_NEAR(ours.y, ref[3 * i + 1], 2e-3) << colours[i];
        EXPECT_NEAR(ours.z, ref[3 * i + 2], 2e-3) << colours[i];
    }
}

// The transfer functions against IEC 61966-2-1 evaluated in double and against glm's.
TEST(cColorSpace, SRGBTransferFunctions)
{
    // Each input line yields the encoded and then the decoded value, so value i has its references
    // at 2i and 2i + 1.
    const std::string script = R"(
import sys
for line in sys.stdin:
    v = float(line)
    enc = 1.055 * v ** (1 / 2.4) - 0.055 if v > 0.0031308 else 12.92 * v
    dec = ((v + 0.055) / 1.055) ** 2.4 if v > 0.04045 else v / 12.92
    print(repr(enc), repr(dec))
)";
    // Covers both branch limits, a value above 1 and a negative one. A negative value takes the
    // linear branch: -0.25 encodes to 12.92 · -0.25 = -3.23.
    std::vector<float> values = {0.0f, 0.0031308f, 0.04045f, 0.5f, 0.999f, 1.0f, 1.5f, -0.25f};
    for (int i = 1; i < 200; ++i)
        values.push_back(i / 199.0f);
    std::ostringstream input;
    input.precision(9);
    for (float v : values)
        input << v << "\n";
    const std::vector<double> ref = ReadNumbers(MathTest::RunPython(script, input.str()));
    ASSERT_EQ(ref.size(), 2 * values.size());
    for (size_t i = 0; i < values.size(); ++i)
    {
        const float v = values[i];
        const float enc = cColorSpace::IntensityGammaToSRGB(v), dec = cColorSpace::IntensityGammaFromSRGB(v);
        // The tolerance grows with the reference once that exceeds 1 in size, since float error
        // scales with the value.
        EXPECT_NEAR(enc, ref[2 * i], 2e-6 * std::fmax(1.0, std::fabs(ref[2 * i]))) << v;
        EXPECT_NEAR(dec, ref[2 * i + 1], 2e-6 * std::fmax(1.0, std::fabs(ref[2 * i + 1]))) << v;
        // glm clamps the linear value to 0..1 when it encodes, so 1.5 and -0.25 can be compared
        // only with the script.
        if (v >= 0 && v <= 1)
        {
            EXPECT_NEAR(enc, glm::convertLinearToSRGB(glm::vec3(v)).x, 1e-4f) << v;
            EXPECT_NEAR(dec, glm::convertSRGBToLinear(glm::vec3(v)).x, 1e-4f) << v;
        }
    }
    // 1 is exactly 1 both ways; the boundary of decoding belongs to the linear branch; NaN stays.
    EXPECT_EQ(cColorSpace::IntensityGammaToSRGB(1.0f), 1.0f);
    EXPECT_EQ(cColorSpace::IntensityGammaFromSRGB(1.0f), 1.0f);
    EXPECT_EQ(cColorSpace::IntensityGammaFromSRGB(0.04045f), 0.04045f / 12.92f);
    EXPECT_TRUE(std::isnan(cColorSpace::IntensityGammaToSRGB(NAN)));

    // Alpha is not gamma-encoded and has to come through unchanged. The middle channel is 1.055 ·
    // 0.5^(1/2.4) - 0.055 = 0.735357.
    const cColor4 enc = cColorSpace::GammaToSRGB(cColor4(1, 0.5f, 0, 0.3f));
    EXPECT_EQ(enc.r, 1.0f);
    EXPECT_NEAR(enc.g, 0.7353570f, 1e-7f);
    EXPECT_EQ(enc.b, 0.0f);
    EXPECT_EQ(enc.a, 0.3f);
    EXPECT_EQ(cColorSpace::GammaFromSRGB(cColor4(0.5f, 0.5f, 0.5f, 0.7f)).a, 0.7f);
    // The flag decides whether the colour is decoded from sRGB; without it the same values come
    // back exactly.
    EXPECT_EQ(cColorSpace::GetColor(cColor4(0.5f, 0.5f, 0.5f, 1), false), cColor4(0.5f, 0.5f, 0.5f, 1));
    EXPECT_EQ(cColorSpace::GetColor(cColor4(0.5f, 0.5f, 0.5f, 1), true),
              cColorSpace::GammaFromSRGB(cColor4(0.5f, 0.5f, 0.5f, 1)));
}

TEST(cColorSpace, DescriptionsAndPresets)
{
    cColorSpace zero(0);
    EXPECT_FALSE(zero.HasAnyInfo());
    EXPECT_FALSE(zero.mReserved);
    // One specified field is enough for HasAnyInfo, whereas HasFullInfo is still false with two of
    // the four missing.
    const cColorSpace partial(RGBSpace_BT709, RGBGamma_Unknown, YUVSpace_BT601, YUVRange_Unknown);
    EXPECT_TRUE(partial.HasAnyInfo());
    EXPECT_FALSE(partial.HasFullInfo());
    EXPECT_TRUE(cColorSpace::ColorSpaces[5].HasFullInfo());
    cColorSpace reset = cColorSpace::ColorSpaces[5];
    reset.Reset();
    EXPECT_EQ(reset, zero);
    for (const cColorSpace& preset : cColorSpace::ColorSpaces)
        EXPECT_FALSE(preset.mReserved);

    // The last column is an index into ColorSpaces. The preset with the most equal fields wins,
    // the earliest one on a tie, and a description that matches nothing gets preset 1.
    const struct
    {
        int gamut, gamma, yuv, range, best;
    } matches[] = {
        {0, 0, 0, 0, 1},
        {1, 0, 3, 0, 8},     // two fields equal; preset 1 has only one
        {0, 0, 2, 0, 3},     // the first with YUV 2
        {2, 5, 0, 0, 5},
        {12, 0, 0, 0, 16},
        {10, 9, 1, 1, 14},
        {0, 9, 0, 0, 13},
        {-4, 77, 9, 3, 1},   // nothing matches values outside the enumerations
    };
    for (const auto& m : matches)
    {
        // The casts let values outside the enumerations through, as in the last row; these must
        // match no preset rather than upset the search.
        const cColorSpace cs(eRGBSpace(m.gamut), eRGBGamma(m.gamma), eYUVSpace(m.yuv), eYUVRange(m.range));
        EXPECT_EQ(cs.FindBestMatch(), m.best) << m.gamut << " " << m.gamma << " " << m.yuv << " " << m.range;
    }
}

// Completion fills the unspecified fields from the best preset; a field outside its
// enumeration (a stored value) counts as unspecified, so that what comes out indexes the tables.
TEST(cColorSpace, AutoCompleteFillsFromTheBestPreset)
{
    // The usage can change a gamma that was given, not just fill a missing one: under usage 1,
    // gamma 1 becomes 2, while usage 0 leaves it at 1. Under usage 2 the first input ends with
    // gamma 1 instead of the preset's 3. Gamut 13 is one past the end and counts as missing, so
    // the gamma of 9 selects preset 13, which supplies gamut 9.
    const struct
    {
        cColorSpace in;
        int usage;
        cColorSpace out;
    } cases[] = {
        {{eRGBSpace(0), eRGBGamma(0), eYUVSpace(2), eYUVRange(0)}, 0, {eRGBSpace(2), eRGBGamma(3), eYUVSpace(2), eYUVRange(1)}},
        {{eRGBSpace(0), eRGBGamma(0), eYUVSpace(2), eYUVRange(0)}, 2, {eRGBSpace(2), eRGBGamma(1), eYUVSpace(2), eYUVRange(1)}},
        {{eRGBSpace(1), eRGBGamma(1), eYUVSpace(0), eYUVRange(0)}, 1, {eRGBSpace(1), eRGBGamma(2), eYUVSpace(1), eYUVRange(1)}},
        {{eRGBSpace(1), eRGBGamma(1), eYUVSpace(0), eYUVRange(0)}, 0, {eRGBSpace(1), eRGBGamma(1), eYUVSpace(1), eYUVRange(1)}},
        // Any other usage acts as 0; a gamma code that names no rule stays.
        {{eRGBSpace(1), eRGBGamma(1), eYUVSpace(0), eYUVRange(0)}, 7, {eRGBSpace(1), eRGBGamma(1), eYUVSpace(1), eYUVRange(1)}},
        {{eRGBSpace(1), eRGBGamma(-3), eYUVSpace(0), eYUVRange(0)}, 1, {eRGBSpace(1), eRGBGamma(-3), eYUVSpace(1), eYUVRange(1)}},
        // Gamut 12 (preset 16) and range 2 (preset 8) score alike: the earlier preset wins.
        {{eRGBSpace(12), eRGBGamma(0), eYUVSpace(0), eYUVRange(2)}, 0, {eRGBSpace(12), eRGBGamma(2), eYUVSpace(3), eYUVRange(2)}},
        // Outside the enumerations: negative, one past the end, far out.
        {{eRGBSpace(-1), eRGBGamma(0), eYUVSpace(4), eYUVRange(3)}, 0, {eRGBSpace(1), eRGBGamma(2), eYUVSpace(1), eYUVRange(1)}},
        {{eRGBSpace(13), eRGBGamma(9), eYUVSpace(-7), eYUVRange(-1)}, 0, {eRGBSpace(9), eRGBGamma(9), eYUVSpace(1), eYUVRange(1)}},
        {{eRGBSpace(INT32_MIN), eRGBGamma(3), eYUVSpace(INT32_MAX), eYUVRange(2)}, 0, {eRGBSpace(1), eRGBGamma(3), eYUVSpace(1), eYUVRange(2)}},
    };
    for (const auto& c : cases)
    {
        // AutoComplete works in place, so a copy is completed and the input stays available for
        // the failure message.
        cColorSpace cs = c.in;
        cs.AutoComplete(eGammaUsage(c.usage));
        EXPECT_EQ(cs, c.out) << "from (" << c.in.mRGBSpace << ", " << c.in.mRGBGamma << ", " << c.in.mYUVSpace << ", "
                             << c.in.mYUVRange << ") usage " << c.usage << ": (" << cs.mRGBSpace << ", " << cs.mRGBGamma
                             << ", " << cs.mYUVSpace << ", " << cs.mYUVRange << ")";
        EXPECT_TRUE(cs.HasFullInfo());
        // The lower bound is 1 because entry 0 of the tables is a zero matrix, which would turn
        // every colour into zero. Gamma has no such check: the case with -3 keeps its value.
        EXPECT_GE(cs.mRGBSpace, 1);
        EXPECT_LT(cs.mRGBSpace, RGBSpace_Count);
        EXPECT_GE(cs.mYUVSpace, 1);
        EXPECT_LT(cs.mYUVSpace, YUVSpace_Count);
        EXPECT_GE(cs.mYUVRange, 1);
        EXPECT_LT(cs.mYUVRange, YUVRange_Count);
    }
}
