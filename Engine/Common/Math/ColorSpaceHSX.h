// cColorSpaceHSX: conversions between sRGB-encoded colours and the models a colour picker or a
// grading tool offers (HSV, HSL, HSI, CMY, CMYK, CIE XYZ, CIE L*a*b*, Hunter Lab, CIE L*u*v*,
// LCH, video YUV), and the colour-adjustment matrices (brightness, balance, contrast,
// saturation, hue, levels) that act on (r, g, b) as a row vector. Every model is carried
// normalised to about 0..1 per component; the range constants give each component's display
// scale. Static and stateless past its constants, which are ready before any other code of the
// library runs: every member may be called from any thread.
//
// Inputs are not checked. The cylindrical models clamp r, g and b, and s, v and l, to 0..1 (NaN
// to 0), take a hue that is not finite as 0, and give channels in 0..1; the normalised signed
// forms clamp below at 0, which sends NaN to 0; the other conversions carry NaN through.
#pragma once

#include "Math/ColorSpace.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cColorSpaceHSX
{
public:
    cColorSpaceHSX() = delete;

    static const cVector3 RGBRange, CMYRange, HSXRange, LabRange, LuvRange, LCHRange, YUVRange, XYZRange;
    static const cVector4 CMYKRange;
    static const float AlphaRange;
    // Luminance weights of BT.709 linear RGB: the Y column of cColorSpace::ToXYZ[1].
    static const cVector3 To_Y;

    // To_Y · (r, g, b) of the encoded values.
    static float Brightness(const cColor4& c) { return To_Y.x * c.r + To_Y.y * c.g + To_Y.z * c.b; }
    static cColor4 ToGray(const cColor4& c)
    {
        const float y = Brightness(c);
        return {y, y, y, c.a};
    }

    static cVector3 ToCMY(const cColor4& c) { return {1.0f - c.r, 1.0f - c.g, 1.0f - c.b}; }
    static cColor4 FromCMY(const cVector3& v, float a) { return {1.0f - v.x, 1.0f - v.y, 1.0f - v.z, a}; }
    // Black is (0, 0, 0, 1).
    static cVector4 ToCMYK(const cColor4& c);
    static cColor4 FromCMYK(const cVector4& v, float a);

    // Hue in 0..1 (a turn), the other two in 0..1; r, g and b are clamped to 0..1 first.
    static cVector3 ToHSV(const cColor4& c);
    static cColor4 FromHSV(const cVector3& v, float a);
    // s is capped at 1, where l rounds to 0 or 1.
    static cVector3 ToHSL(const cColor4& c);
    static cColor4 FromHSL(const cVector3& v, float a);
    // FromHSI keeps r + g + b = 3i; the pair round-trips exactly only at hues of multiples of 30°.
    static cVector3 ToHSI(const cColor4& c);
    static cColor4 FromHSI(const cVector3& v, float a);

    // XYZ with Y = 1 for white, from the linear (decoded) BT.709 values.
    static cVector3 ToXYZ(const cColor4& c);
    static cColor4 FromXYZ(const cVector3& v, float a);
    // BT.709, limited range, 8 bits, on the encoded values.
    static cVector3 ToYUV(const cColor4& c);
    static cColor4 FromYUV(const cVector3& v, float a);

    // Normalised with LabRange, LabRange, LuvRange and LCHRange (see SignedRangeToNorm). Black
    // has no Hunter or Luv chroma: it reads a = b = -128 and u = -224, v = -140.
    static cVector3 ToLab(const cColor4& c);
    static cVector3 ToLabHunter(const cColor4& c);
    static cVector3 ToLuv(const cColor4& c);
    static cVector3 ToLCH(const cColor4& c);
    static cColor4 FromLab(const cVector3& v, float a);
    static cColor4 FromLabHunter(const cVector3& v, float a);
    static cColor4 FromLuv(const cVector3& v, float a);
    static cColor4 FromLCH(const cVector3& v, float a);

    // (v.x / r.x, 0.5 + 0.5·v.y / r.y, 0.5 + 0.5·v.z / r.z), each clamped below at 0.
    static cVector3 SignedRangeToNorm(const cVector3& v, const cVector3& range);
    // The reverse, without a clamp.
    static cVector3 NormToSignedRange(const cVector3& v, const cVector3& range);

    static cMatrix4 BrightnessTransform(float f) { return cMatrix4::Scaling(f); }
    static cMatrix4 RGBBalanceTransform(const cColor4& c) { return cMatrix4::Scaling(c.r, c.g, c.b); }
    // (v - 0.5)·k + 0.5.
    static cMatrix4 ContrastTransform(float k);
    // A mix of the colour (weight s) and its luminance grey (weight 1 - s).
    static cMatrix4 SaturationTransform(float s);
    // Turns the hue by h half turns, keeping Brightness.
    static cMatrix4 HueTransform(float h);
    // (v - lo) / max(hi - lo, 1e-5).
    static cMatrix4 LevelsTransform(float lo, float hi);

private:
    static cVector3 XYZtoLab(const cVector3& v);
    static cVector3 LabToXYZ(const cVector3& v);
    static cVector3 XYZtoLabHunter(const cVector3& v);
    static cVector3 LabHunterToXYZ(const cVector3& v);
    static cVector3 XYZtoLuv(const cVector3& v);
    static cVector3 LuvToXYZ(const cVector3& v);
    static cVector3 LabToLCH(const cVector3& v);
    static cVector3 LCHtoLab(const cVector3& v);

    // Into and out of the space where a turn about Z changes hue and keeps luminance.
    static const cMatrix4 HueToAxis, HueFromAxis;
};

}  // namespace Quenstrel::Common
