/*
 * Derives the RGB to XYZ and RGB to YUV matrices from small tables, completes partial colour
 * descriptions from presets and computes the sRGB curves. The two Build functions turn table
 * entries into one matrix, and the macros call them for every index to fill the matrix arrays and
 * their inverses while the library loads. Index 0 stands for unspecified throughout and yields a
 * zero matrix. AutoComplete relies on FindBestMatch to choose the preset it copies from; the sRGB
 * functions use no table.
 */
#include "Math/ColorSpace.h"

#include <cmath>

namespace Quenstrel::Common
{

// Every constant here is initialised at compile time, so the tables below, and code in other
// files that builds from them while the library loads, never see them zero.
const cColorSpace::sChromaticities cColorSpace::Chromaticities[RGBSpace_Count] = {
    {{0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}},
    {{0.64f, 0.33f}, {0.30f, 0.60f}, {0.15f, 0.06f}, {0.3127f, 0.329f}},
    {{0.708f, 0.292f}, {0.17f, 0.797f}, {0.131f, 0.046f}, {0.3127f, 0.329f}},
    {{0.64f, 0.33f}, {0.29f, 0.60f}, {0.15f, 0.06f}, {0.3127f, 0.329f}},
    {{0.63f, 0.34f}, {0.31f, 0.595f}, {0.155f, 0.07f}, {0.3127f, 0.329f}},
    {{0.776f, 0.275f}, {0.225f, 0.80f}, {0.089f, -0.087f}, {0.3127f, 0.329f}},
    {{0.73f, 0.28f}, {0.14f, 0.855f}, {0.10f, -0.05f}, {0.3127f, 0.329f}},
    {{0.73f, 0.28f}, {0.165f, 0.84f}, {0.10f, -0.03f}, {0.3127f, 0.329f}},
    {{0.780308f, 0.304253f}, {0.121595f, 1.493994f}, {0.095612f, -0.084589f}, {0.3127f, 0.329f}},
    {{0.68f, 0.32f}, {0.265f, 0.69f}, {0.15f, 0.06f}, {0.314f, 0.351f}},
    {{0.68f, 0.32f}, {0.265f, 0.69f}, {0.15f, 0.06f}, {0.3127f, 0.329f}},
    {{0.64f, 0.33f}, {0.21f, 0.71f}, {0.15f, 0.06f}, {0.3127f, 0.329f}},
    {{0.7347f, 0.2653f}, {0.1596f, 0.8404f}, {0.0366f, 0.0001f}, {0.3457f, 0.3585f}},
};

// The green weight is what remains: for the second entry 1 - 0.2126 - 0.0722 = 0.7152.
const cVector2 cColorSpace::LumaWeights[YUVSpace_Count] = {
    {0.0f, 0.0f}, {0.2126f, 0.0722f}, {0.2627f, 0.0593f}, {0.299f, 0.114f}};

// The limits and offsets below scale by 4 and 16 from 8 to 10 and 12 bits (16, 64, 256), but the
// largest code does not (255, 1023, 4095). Normalised matrices therefore differ slightly between
// depths: 16/255 is not 64/1023.
const int cColorSpace::CodeMax[4] = {0, 255, 1023, 4095};
const int cColorSpace::LimitedLow[4] = {0, 16, 64, 256};
const int cColorSpace::LimitedLumaHigh[4] = {0, 235, 940, 3760};
const int cColorSpace::LimitedChromaHigh[4] = {0, 240, 960, 3840};
const int cColorSpace::ChromaOffset[4] = {0, 128, 512, 2048};

namespace
{

// These casts are constexpr so that the preset table written with them stays a compile-time
// constant.
constexpr eRGBSpace G(int v) { return static_cast<eRGBSpace>(v); }
constexpr eRGBGamma Gm(int v) { return static_cast<eRGBGamma>(v); }
constexpr eYUVSpace Y(int v) { return static_cast<eYUVSpace>(v); }
constexpr eYUVRange R(int v) { return static_cast<eYUVRange>(v); }

}  // namespace

// Columns are RGB space, gamma, YUV space and range. A row's position is its eColorSpace value,
// and FindBestMatch prefers earlier rows among equals, so reordering changes results. No preset
// has linear gamma, which AutoComplete depends on when it replaces a linear one.
const cColorSpace cColorSpace::ColorSpaces[ColorSpace_Count] = {
    cColorSpace(G(0), Gm(0), Y(0), R(0)),   cColorSpace(G(1), Gm(2), Y(1), R(1)),
    cColorSpace(G(1), Gm(3), Y(1), R(1)),   cColorSpace(G(2), Gm(3), Y(2), R(1)),
    cColorSpace(G(2), Gm(4), Y(2), R(1)),   cColorSpace(G(2), Gm(5), Y(2), R(1)),
    cColorSpace(G(3), Gm(3), Y(3), R(1)),   cColorSpace(G(4), Gm(3), Y(3), R(1)),
    cColorSpace(G(1), Gm(2), Y(3), R(2)),   cColorSpace(G(5), Gm(6), Y(1), R(1)),
    cColorSpace(G(6), Gm(6), Y(1), R(1)),   cColorSpace(G(7), Gm(7), Y(1), R(1)),
    cColorSpace(G(8), Gm(8), Y(1), R(1)),   cColorSpace(G(9), Gm(9), Y(1), R(1)),
    cColorSpace(G(10), Gm(9), Y(1), R(1)),  cColorSpace(G(11), Gm(10), Y(1), R(1)),
    cColorSpace(G(12), Gm(11), Y(1), R(1)),
};

cMatrix4 cColorSpace::BuildToXYZ(int gamut)
{
    // Entry 0 has y = 0, by which the conversion below would divide.
    if (gamut < 1 || gamut >= RGBSpace_Count)
        return cMatrix4::Zero;
    const sChromaticities& c = Chromaticities[gamut];
    // Turns xy into XYZ at Y = 1: the white (0.3127, 0.329) becomes about (0.9505, 1, 1.0891).
    auto row = [](const cVector2& xy) { return cVector3(xy.x / xy.y, 1.0f, (1.0f - xy.x - xy.y) / xy.y); };
    // Identity supplies the fourth row and column, without which the 4x4 matrix could not be
    // inverted.
    cMatrix4 m = cMatrix4::Identity;
    m.X() = row(c.red);
    m.Y() = row(c.green);
    m.Z() = row(c.blue);
    // The primaries' weights that add up to the white.
    const cVector3 s = m.Inverse().TransformDir(row(c.white));
    // After scaling, the three rows add up to the white, so RGB (1, 1, 1) maps to it with Y = 1.
    m.X() *= s.x;
    m.Y() *= s.y;
    m.Z() *= s.z;
    return m;
}

cMatrix4 cColorSpace::BuildToYUV(int space, int range, int depth)
{
    if (space < 1 || space >= YUVSpace_Count || range < 1 || range >= YUVRange_Count || depth < 1 || depth > 3)
        return cMatrix4::Zero;
    const float kr = LumaWeights[space].x, kb = LumaWeights[space].y, kg = 1.0f - kr - kb, h = 0.5f;
    // Rows are r, g and b; columns are Y', Cb and Cr. Cb is (b - Y') * 0.5 / (1 - kb) and Cr is (r
    // - Y') * 0.5 / (1 - kr), so both span -0.5..0.5 and each chroma column sums to zero: a grey
    // has no chroma.
    const cMatrix4 k(kr, -kr * h / (1.0f - kb), h, 0.0f,                     //
                     kg, -kg * h / (1.0f - kb), -kg * h / (1.0f - kr), 0.0f,  //
                     kb, h, -kb * h / (1.0f - kr), 0.0f,                      //
                     0.0f, 0.0f, 0.0f, 0.0f);
    const float top = float(CodeMax[depth]);
    float ylo = 0.0f, ys = 1.0f, cs = 1.0f;
    if (range == YUVRange_Limited)
    {
        // For 8 bits ylo = 16/255, ys = 219/255 and cs = 224/255. Chroma shares the luma's low
        // code, so ylo serves for both.
        ylo = float(LimitedLow[depth]) / top;
        ys = float(LimitedLumaHigh[depth]) / top - ylo;
        cs = float(LimitedChromaHigh[depth]) / top - ylo;
    }
    // Moves zero chroma to the middle code. In limited 8-bit range the largest Cb is 0.5 * 224/255
    // + 128/255 = 240/255, the chroma high.
    const float coff = float(ChromaOffset[depth]) / top;
    cMatrix4 m = k * cMatrix4::Scaling(ys, cs, cs);
    for (int i = 0; i < 3; ++i)
        m.m[i][3] = 0.0f;
    // With row vectors the offsets belong in the last row. Limited 8-bit white then gets 219/255 +
    // 16/255 = 235/255.
    m.m[3][0] = ylo;
    m.m[3][1] = coff;
    m.m[3][2] = coff;
    // The product leaves 0 here, as k has a zero corner; 1 lets the offsets apply to points and
    // makes the matrix invertible.
    m.m[3][3] = 1.0f;
    return m;
}

namespace
{

// A zero matrix has no inverse, so the entries for unspecified indices stay zero in the inverse
// tables as well.
cMatrix4 InverseOrZero(const cMatrix4& m)
{
    return m == cMatrix4::Zero ? m : m.Inverse();
}

}  // namespace

// Lists each index by hand, so it must grow with RGBSpace_Count; the compiler accepts a list that
// is too short.
#define QUENSTREL_XYZ(f) \
    { f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7), f(8), f(9), f(10), f(11), f(12) }
#define QUENSTREL_TO_XYZ(g) BuildToXYZ(g)
#define QUENSTREL_FROM_XYZ(g) InverseOrZero(BuildToXYZ(g))
const cMatrix4 cColorSpace::ToXYZ[RGBSpace_Count] = QUENSTREL_XYZ(QUENSTREL_TO_XYZ);
const cMatrix4 cColorSpace::FromXYZ[RGBSpace_Count] = QUENSTREL_XYZ(QUENSTREL_FROM_XYZ);

// The nesting, space then range then depth, has to match the dimensions of ToYUV and FromYUV.
#define QUENSTREL_YUV_DEPTHS(f, s, r) { f(s, r, 0), f(s, r, 1), f(s, r, 2), f(s, r, 3) }
#define QUENSTREL_YUV_RANGES(f, s) \
    { QUENSTREL_YUV_DEPTHS(f, s, 0), QUENSTREL_YUV_DEPTHS(f, s, 1), QUENSTREL_YUV_DEPTHS(f, s, 2) }
#define QUENSTREL_YUV(f) \
    { QUENSTREL_YUV_RANGES(f, 0), QUENSTREL_YUV_RANGES(f, 1), QUENSTREL_YUV_RANGES(f, 2), QUENSTREL_YUV_RANGES(f, 3) }
#define QUENSTREL_TO_YUV(s, r, d) BuildToYUV(s, r, d)
#define QUENSTREL_FROM_YUV(s, r, d) InverseOrZero(BuildToYUV(s, r, d))
const cMatrix4 cColorSpace::ToYUV[YUVSpace_Count][YUVRange_Count][4] = QUENSTREL_YUV(QUENSTREL_TO_YUV);
const cMatrix4 cColorSpace::FromYUV[YUVSpace_Count][YUVRange_Count][4] = QUENSTREL_YUV(QUENSTREL_FROM_YUV);

#undef QUENSTREL_XYZ
#undef QUENSTREL_TO_XYZ
#undef QUENSTREL_FROM_XYZ
#undef QUENSTREL_YUV_DEPTHS
#undef QUENSTREL_YUV_RANGES
#undef QUENSTREL_YUV
#undef QUENSTREL_TO_YUV
#undef QUENSTREL_FROM_YUV

eColorSpace cColorSpace::FindBestMatch() const
{
    int best = 1, bestScore = 0;
    for (int i = 1; i < ColorSpace_Count; ++i)
    {
        const cColorSpace& p = ColorSpaces[i];
        // Each equal, specified field adds 1, up to 4; a value outside its enumeration equals no
        // preset's and adds nothing.
        const int score = (mRGBSpace && mRGBSpace == p.mRGBSpace) + (mRGBGamma && mRGBGamma == p.mRGBGamma) +
                          (mYUVSpace && mYUVSpace == p.mYUVSpace) + (mYUVRange && mYUVRange == p.mYUVRange);
        // Strictly greater keeps the first of equals. With only BT2020 and limited range set,
        // preset 1 scores 1 for the range, then preset 3 scores 2 and stays ahead of 4 and 5.
        if (score > bestScore)
        {
            best = i;
            bestScore = score;
        }
    }
    return static_cast<eColorSpace>(best);
}

void cColorSpace::AutoComplete(eGammaUsage usage)
{
    // Chosen before any field changes, so that filled-in values cannot influence the match.
    const cColorSpace& p = ColorSpaces[FindBestMatch()];
    // A value outside its enumeration (read from a file) would index the tables out of bounds.
    if (mRGBSpace < 1 || mRGBSpace >= RGBSpace_Count)
        mRGBSpace = p.mRGBSpace;
    if (mYUVSpace < 1 || mYUVSpace >= YUVSpace_Count)
        mYUVSpace = p.mYUVSpace;
    if (mYUVRange < 1 || mYUVRange >= YUVRange_Count)
        mYUVRange = p.mYUVRange;
    // Tested first because it overrides even a specified gamma.
    if (usage == GammaUsage_SetLinear)
        mRGBGamma = RGBGamma_Linear;
    else if (mRGBGamma == RGBGamma_Unknown || (mRGBGamma == RGBGamma_Linear && usage == GammaUsage_ReplaceLinear))
        mRGBGamma = p.mRGBGamma;
}

float cColorSpace::IntensityGammaToSRGB(float v)
{
    // Returned directly because the rounded power formula need not give exactly 1.
    if (v == 1.0f)
        return 1.0f;
    // The limits of the two directions correspond: 0.0031308 * 12.92 is about 0.04045. Above it
    // 0.5 maps to about 0.735. Negative values stay out of pow, which would give NaN for them.
    if (v > 0.0031308f)
        return 1.055f * std::pow(v, 0.41666666f) - 0.055f;
    return 12.92f * v;
}

float cColorSpace::IntensityGammaFromSRGB(float v)
{
    if (v == 1.0f)
        return 1.0f;
    // Undoes the power branch of IntensityGammaToSRGB, whose exponent is 1 / 2.4; 0.5 maps to
    // about 0.214.
    if (v > 0.04045f)
        return std::pow((v + 0.055f) / 1.055f, 2.4f);
    return v / 12.92f;
}

cColor4 cColorSpace::GammaToSRGB(const cColor4& c)
{
    return {IntensityGammaToSRGB(c.r), IntensityGammaToSRGB(c.g), IntensityGammaToSRGB(c.b), c.a};
}

cColor4 cColorSpace::GammaFromSRGB(const cColor4& c)
{
    return {IntensityGammaFromSRGB(c.r), IntensityGammaFromSRGB(c.g), IntensityGammaFromSRGB(c.b), c.a};
}

}  // namespace Quenstrel::Common
