// cColorSpace: how the pixels of a video or image source are encoded (RGB primaries, transfer
// function, YUV matrix and YUV range), possibly in part, with the 16 built-in presets that
// complete a partial description. The class also holds the library's conversion tables: RGB to
// CIE XYZ for 12 gamuts, RGB to YUV for 3 matrices, 2 ranges and 3 bit depths, their inverses,
// and the sRGB transfer functions. Used by the perceptual colour models (Math/ColorSpaceHSX.h)
// and the colour curves. The tables are built while the library loads and only read afterwards,
// so every thread may read them without a lock; a cColorSpace is plain data, whose copies may
// cross threads.
#pragma once

#include <cstdint>

#include "Math/Color.h"
#include "Math/Matrix.h"

namespace Quenstrel::Common
{

// In every enumeration 0 means unspecified. Stored values (from a file) may lie outside the
// named ones; the operations treat those as unspecified.
enum eRGBSpace : int32_t
{
    RGBSpace_Unknown = 0,
    RGBSpace_BT709 = 1,
    RGBSpace_BT2020 = 2,
    RGBSpace_BT601_625 = 3,
    RGBSpace_BT601_525 = 4,
    RGBSpace_Wide5 = 5,
    RGBSpace_SGamut = 6,
    RGBSpace_VGamut = 7,
    RGBSpace_REDWideGamut = 8,
    RGBSpace_DCIP3 = 9,
    RGBSpace_P3D65 = 10,
    RGBSpace_AdobeRGB = 11,
    RGBSpace_ProPhotoRGB = 12,
    RGBSpace_Count = 13
};

// Transfer-function codes of the presets. Only 1 (linear) has a rule, in AutoComplete; the
// library computes none of them.
enum eRGBGamma : int32_t
{
    RGBGamma_Unknown = 0,
    RGBGamma_Linear = 1,
    RGBGamma_Count = 12
};

enum eYUVSpace : int32_t
{
    YUVSpace_Unknown = 0,
    YUVSpace_BT709 = 1,
    YUVSpace_BT2020 = 2,
    YUVSpace_BT601 = 3,
    YUVSpace_Count = 4
};

enum eYUVRange : int32_t
{
    YUVRange_Unknown = 0,
    YUVRange_Limited = 1,
    YUVRange_Full = 2,
    YUVRange_Count = 3
};

// Index into cColorSpace::ColorSpaces.
enum eColorSpace : int32_t
{
    ColorSpace_Unknown = 0,
    ColorSpace_Count = 17
};

// What AutoComplete does with the gamma: Keep fills only an unspecified one; ReplaceLinear also
// replaces a linear one by the preset's; SetLinear makes it linear whatever it was. Any other
// value acts as Keep.
enum eGammaUsage : int32_t
{
    GammaUsage_Keep = 0,
    GammaUsage_ReplaceLinear = 1,
    GammaUsage_SetLinear = 2
};

class QUENSTREL_COMMON_API cColorSpace
{
public:
    // CIE xy of a gamut's primaries and white.
    struct sChromaticities
    {
        cVector2 red, green, blue, white;
    };

    // Indexed by eRGBSpace; entry 0 is zero.
    static const sChromaticities Chromaticities[RGBSpace_Count];
    // (Kr, Kb) indexed by eYUVSpace; entry 0 is zero. Kg = 1 - Kr - Kb.
    static const cVector2 LumaWeights[YUVSpace_Count];
    // Code values per bit depth (index 1 = 8, 2 = 10, 3 = 12 bits; index 0 is zero): the largest
    // code, the limited range's luma low and high and chroma high (chroma low = luma low), and
    // the chroma offset of both ranges.
    static const int CodeMax[4];
    static const int LimitedLow[4];
    static const int LimitedLumaHigh[4];
    static const int LimitedChromaHigh[4];
    static const int ChromaOffset[4];
    static const cColorSpace ColorSpaces[ColorSpace_Count];

    // Row-vector matrices. ToXYZ[g] maps linear RGB of gamut g to XYZ with Y = 1 for its white;
    // ToYUV[space][range][depth] maps R'G'B' in 0..1 to (Y', Cb, Cr) as code / CodeMax. Every
    // entry with a 0 index is the zero matrix.
    static const cMatrix4 ToXYZ[RGBSpace_Count];
    static const cMatrix4 FromXYZ[RGBSpace_Count];
    static const cMatrix4 ToYUV[YUVSpace_Count][YUVRange_Count][4];
    static const cMatrix4 FromYUV[YUVSpace_Count][YUVRange_Count][4];

    // Kept for the layout of stored descriptions; every constructor sets it to false and no
    // operation reads it.
    bool mReserved;
    eRGBSpace mRGBSpace;
    eRGBGamma mRGBGamma;
    eYUVSpace mYUVSpace;
    eYUVRange mYUVRange;

    cColorSpace() = default;
    // All fields zero; the argument is ignored.
    constexpr explicit cColorSpace(int)
        : mReserved(false), mRGBSpace(RGBSpace_Unknown), mRGBGamma(RGBGamma_Unknown), mYUVSpace(YUVSpace_Unknown),
          mYUVRange(YUVRange_Unknown)
    {
    }
    constexpr cColorSpace(eRGBSpace space, eRGBGamma gamma, eYUVSpace yuv, eYUVRange range)
        : mReserved(false), mRGBSpace(space), mRGBGamma(gamma), mYUVSpace(yuv), mYUVRange(range)
    {
    }

    void Reset() { *this = cColorSpace(0); }
    bool HasAnyInfo() const { return mRGBSpace || mRGBGamma || mYUVSpace || mYUVRange; }
    bool HasFullInfo() const { return mRGBSpace && mRGBGamma && mYUVSpace && mYUVRange; }
    bool operator==(const cColorSpace& o) const
    {
        return mRGBSpace == o.mRGBSpace && mRGBGamma == o.mRGBGamma && mYUVSpace == o.mYUVSpace &&
               mYUVRange == o.mYUVRange;
    }
    bool operator!=(const cColorSpace& o) const { return !(*this == o); }

    // The preset (1..16) that shares the most specified fields, the first of equals; 1 when none
    // shares any.
    eColorSpace FindBestMatch() const;
    // Fills the unspecified fields (and those outside their enumeration) from the best preset,
    // and the gamma as usage says.
    void AutoComplete(eGammaUsage usage);

    // The sRGB transfer functions on r, g and b; alpha unchanged. Exactly 1 stays 1, negative
    // values take the linear branch, NaN stays NaN.
    static cColor4 GammaToSRGB(const cColor4& c);
    static cColor4 GammaFromSRGB(const cColor4& c);
    static float IntensityGammaToSRGB(float v);
    static float IntensityGammaFromSRGB(float v);
    // GammaFromSRGB(c) when linear, else c.
    static cColor4 GetColor(const cColor4& c, bool linear) { return linear ? GammaFromSRGB(c) : c; }

    // ToXYZ[g] computed afresh from the chromaticities, for code that runs while the library
    // loads and so cannot rely on the tables being built yet. A gamut outside 1..12 gives zero.
    static cMatrix4 BuildToXYZ(int gamut);
    // ToYUV[space][range][depth] computed afresh; an index outside the table gives zero.
    static cMatrix4 BuildToYUV(int space, int range, int depth);
};

}  // namespace Quenstrel::Common
