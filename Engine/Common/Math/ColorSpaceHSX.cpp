#include "Math/ColorSpaceHSX.h"

#include <cmath>

namespace Quenstrel::Common
{

const cVector3 cColorSpaceHSX::RGBRange(255.0f, 255.0f, 255.0f);
const cVector3 cColorSpaceHSX::CMYRange(100.0f, 100.0f, 100.0f);
const cVector4 cColorSpaceHSX::CMYKRange(100.0f, 100.0f, 100.0f, 100.0f);
const cVector3 cColorSpaceHSX::HSXRange(360.0f, 100.0f, 100.0f);
const cVector3 cColorSpaceHSX::LabRange(100.0f, 128.0f, 128.0f);
const cVector3 cColorSpaceHSX::LuvRange(100.0f, 224.0f, 140.0f);
const cVector3 cColorSpaceHSX::LCHRange(100.0f, 100.0f, 360.0f);
const cVector3 cColorSpaceHSX::YUVRange(255.0f, 128.0f, 128.0f);
const cVector3 cColorSpaceHSX::XYZRange(100.0f, 100.0f, 100.0f);
const float cColorSpaceHSX::AlphaRange = 255.0f;

namespace
{

// Built from the chromaticities, which are compile-time constants, rather than read from
// cColorSpace::ToXYZ, whose dynamic initialisation in another file may not have run yet.
cVector3 LuminanceWeights()
{
    const cMatrix4 m = cColorSpace::BuildToXYZ(RGBSpace_BT709);
    return {m.m[0][1], m.m[1][1], m.m[2][1]};
}

cMatrix4 AxisTurn()
{
    cMatrix4 x, y;
    D3DXMatrixRotationX(&x, 0.7853982f);
    D3DXMatrixRotationY(&y, -0.6108653f);
    return x * y;
}

}  // namespace

// In this order, in this file: the hue pair is built from To_Y.
const cVector3 cColorSpaceHSX::To_Y = LuminanceWeights();

namespace
{

// The turn, then a shear that maps the turned luminance axis onto Z, so that a turn about Z
// keeps luminance.
cMatrix4 BuildHueToAxis()
{
    const cMatrix4 turn = AxisTurn();
    const cVector3 p = turn.Transform(cColorSpaceHSX::To_Y);
    cMatrix4 shear = cMatrix4::Identity;
    shear.m[0][2] = p.x / p.z;
    shear.m[1][2] = p.y / p.z;
    return turn * shear;
}

// v as a point through an affine matrix (column 3 is (0, 0, 0, 1)): no division by w, so an
// infinite channel stays infinite.
// Written out rather than through the matrix's transform, so that a frame's loop costs a call
// per pixel and no more.
inline cVector3 Affine(const cMatrix4& m, const cVector3& v)
{
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + m.m[3][0],
            v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + m.m[3][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + m.m[3][2]};
}

inline float Clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }
inline float ClampLow(float v) { return v > 0.0f ? v : 0.0f; }

// The lightness function of Lab and Luv.
inline float LabF(float t) { return t > 0.008856f ? std::pow(t, 0.33333334f) : 7.787f * t + 0.13793103f; }
inline float LabFInv(float f)
{
    const float f3 = f * f * f;
    return f3 > 0.008856f ? f3 : (f - 0.13793103f) / 7.787f;
}

// The fractional part of a hue in [0, 1), computed in double; a hue that is not finite counts as 0.
inline double HueFraction(float h)
{
    if (!std::isfinite(h))
        return 0.0;
    double f = std::fmod(double(h), 1.0);
    if (f < 0.0)
        f += 1.0;
    return f;
}

// Largest, smallest and hue (0..1) of the clamped channels.
struct sHue
{
    float r, g, b, mx, mn, d, h;
};

sHue HueOf(const cColor4& c)
{
    sHue s;
    s.r = Clamp01(c.r);
    s.g = Clamp01(c.g);
    s.b = Clamp01(c.b);
    s.mx = std::fmax(s.r, std::fmax(s.g, s.b));
    s.mn = std::fmin(s.r, std::fmin(s.g, s.b));
    s.d = s.mx - s.mn;
    float h;
    if (s.d == 0.0f)
        h = 0.0f;
    else if (s.mx == s.r)
    {
        h = (s.g - s.b) / s.d;
        if (s.b > s.g)
            h += 6.0f;
    }
    else if (s.mx == s.g)
        h = (s.b - s.r) / s.d + 2.0f;
    else
        h = (s.r - s.g) / s.d + 4.0f;
    s.h = h / 6.0f;
    return s;
}

// The hexcone colour of chroma C at hue h, lifted by m.
cColor4 FromHueChroma(float hue, float chroma, float m, float a)
{
    const double h = HueFraction(hue) * 6.0;
    const float x = chroma * (1.0f - std::fabs(float(std::fmod(h, 2.0)) - 1.0f));
    float r, g, b;
    switch (int(h))
    {
    case 0: r = chroma; g = x; b = 0.0f; break;
    case 1: r = x; g = chroma; b = 0.0f; break;
    case 2: r = 0.0f; g = chroma; b = x; break;
    case 3: r = 0.0f; g = x; b = chroma; break;
    case 4: r = x; g = 0.0f; b = chroma; break;
    default: r = chroma; g = 0.0f; b = x; break;
    }
    // In exact arithmetic every channel lies in 0..1; rounding of m can leave one just outside.
    return {Clamp01(r + m), Clamp01(g + m), Clamp01(b + m), a};
}

}  // namespace

const cMatrix4 cColorSpaceHSX::HueToAxis = BuildHueToAxis();
const cMatrix4 cColorSpaceHSX::HueFromAxis = BuildHueToAxis().Inverse();

cVector4 cColorSpaceHSX::ToCMYK(const cColor4& c)
{
    const float k = std::fmin(1.0f - c.r, std::fmin(1.0f - c.g, 1.0f - c.b));
    const float w = 1.0f - k;
    if (w == 0.0f)
        return {0.0f, 0.0f, 0.0f, k};
    return {(1.0f - c.r - k) / w, (1.0f - c.g - k) / w, (1.0f - c.b - k) / w, k};
}

cColor4 cColorSpaceHSX::FromCMYK(const cVector4& v, float a)
{
    return {1.0f - (v.x * (1.0f - v.w) + v.w), 1.0f - (v.y * (1.0f - v.w) + v.w), 1.0f - (v.z * (1.0f - v.w) + v.w), a};
}

cVector3 cColorSpaceHSX::ToHSV(const cColor4& c)
{
    const sHue s = HueOf(c);
    return {s.h, s.mx == 0.0f ? 0.0f : s.d / s.mx, s.mx};
}

cColor4 cColorSpaceHSX::FromHSV(const cVector3& v, float a)
{
    const float s = Clamp01(v.y), val = Clamp01(v.z);
    const float chroma = val * s;
    return FromHueChroma(v.x, chroma, val - chroma, a);
}

cVector3 cColorSpaceHSX::ToHSL(const cColor4& c)
{
    const sHue s = HueOf(c);
    const float l = (s.mx + s.mn) / 2.0f;
    float sat = 0.0f;
    if (s.d != 0.0f)
    {
        // Near white or black l rounds to 1 or 0 and the divisor to 0.
        sat = s.d / (1.0f - std::fabs(2.0f * l - 1.0f));
        if (!(sat <= 1.0f))
            sat = 1.0f;
    }
    return {s.h, sat, l};
}

cColor4 cColorSpaceHSX::FromHSL(const cVector3& v, float a)
{
    const float s = Clamp01(v.y), l = Clamp01(v.z);
    const float chroma = (1.0f - std::fabs(2.0f * l - 1.0f)) * s;
    return FromHueChroma(v.x, chroma, l - chroma / 2.0f, a);
}

cVector3 cColorSpaceHSX::ToHSI(const cColor4& c)
{
    const sHue s = HueOf(c);
    const float i = (s.r + s.g + s.b) / 3.0f;
    // The sum of the tiniest channels underflows to i = 0, and rounding can put i a little
    // below mn.
    float sat = 0.0f;
    if (s.d != 0.0f)
        sat = i > 0.0f ? Clamp01(1.0f - s.mn / i) : 1.0f;
    return {s.h, sat, i};
}

cColor4 cColorSpaceHSX::FromHSI(const cVector3& v, float a)
{
    float h = float(HueFraction(v.x)) * cMath::TwoPi;
    const float s = Clamp01(v.y), i = Clamp01(v.z);
    // Within each third of the turn: the lowest channel, the one the cosine term raises, and the
    // remainder that keeps the sum at 3.
    auto third = [&](float angle, float& low, float& raised, float& rest) {
        const float q = std::cos(angle) / std::cos(1.0471966f - angle);
        low = 1.0f - s;
        raised = 1.0f + s * q;
        rest = 1.0f + s * (1.0f - q);
    };
    float r, g, b;
    if (h < 2.09439f)
        third(h, b, r, g);
    else if (h < 4.188787f)
        third(h - 2.09439f, r, g, b);
    else
        third(h - 4.188787f, g, b, r);
    return {i * r, i * g, i * b, a};
}

cVector3 cColorSpaceHSX::ToXYZ(const cColor4& c)
{
    const cColor4 l = cColorSpace::GammaFromSRGB(c);
    return Affine(cColorSpace::ToXYZ[RGBSpace_BT709], cVector3(l.r, l.g, l.b));
}

cColor4 cColorSpaceHSX::FromXYZ(const cVector3& v, float a)
{
    const cVector3 l = Affine(cColorSpace::FromXYZ[RGBSpace_BT709], v);
    return cColorSpace::GammaToSRGB(cColor4(l.x, l.y, l.z, a));
}

cVector3 cColorSpaceHSX::ToYUV(const cColor4& c)
{
    return Affine(cColorSpace::ToYUV[YUVSpace_BT709][YUVRange_Limited][1], cVector3(c.r, c.g, c.b));
}

cColor4 cColorSpaceHSX::FromYUV(const cVector3& v, float a)
{
    const cVector3 c = Affine(cColorSpace::FromYUV[YUVSpace_BT709][YUVRange_Limited][1], v);
    return {c.x, c.y, c.z, a};
}

cVector3 cColorSpaceHSX::ToLab(const cColor4& c) { return XYZtoLab(ToXYZ(c)); }
cVector3 cColorSpaceHSX::ToLabHunter(const cColor4& c) { return XYZtoLabHunter(ToXYZ(c)); }
cVector3 cColorSpaceHSX::ToLuv(const cColor4& c) { return XYZtoLuv(ToXYZ(c)); }
cVector3 cColorSpaceHSX::ToLCH(const cColor4& c) { return LabToLCH(XYZtoLab(ToXYZ(c))); }
cColor4 cColorSpaceHSX::FromLab(const cVector3& v, float a) { return FromXYZ(LabToXYZ(v), a); }
cColor4 cColorSpaceHSX::FromLabHunter(const cVector3& v, float a) { return FromXYZ(LabHunterToXYZ(v), a); }
cColor4 cColorSpaceHSX::FromLuv(const cVector3& v, float a) { return FromXYZ(LuvToXYZ(v), a); }
cColor4 cColorSpaceHSX::FromLCH(const cVector3& v, float a) { return FromXYZ(LabToXYZ(LCHtoLab(v)), a); }

cVector3 cColorSpaceHSX::SignedRangeToNorm(const cVector3& v, const cVector3& range)
{
    return {ClampLow(v.x / range.x), ClampLow(0.5f + 0.5f * v.y / range.y), ClampLow(0.5f + 0.5f * v.z / range.z)};
}

cVector3 cColorSpaceHSX::NormToSignedRange(const cVector3& v, const cVector3& range)
{
    return {v.x * range.x, 2.0f * (v.y - 0.5f) * range.y, 2.0f * (v.z - 0.5f) * range.z};
}

cVector3 cColorSpaceHSX::XYZtoLab(const cVector3& v)
{
    const cVector3 xyz = v * XYZRange;
    const float fx = LabF(xyz.x / 95.047f), fy = LabF(xyz.y / 100.0f), fz = LabF(xyz.z / 108.883f);
    return SignedRangeToNorm({116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)}, LabRange);
}

cVector3 cColorSpaceHSX::LabToXYZ(const cVector3& v)
{
    const cVector3 lab = NormToSignedRange(v, LabRange);
    const float fy = (lab.x + 16.0f) / 116.0f, fx = fy + lab.y / 500.0f, fz = fy - lab.z / 200.0f;
    return {ClampLow(95.047f * LabFInv(fx) / 100.0f), ClampLow(100.0f * LabFInv(fy) / 100.0f),
            ClampLow(108.883f * LabFInv(fz) / 100.0f)};
}

cVector3 cColorSpaceHSX::XYZtoLabHunter(const cVector3& v)
{
    const cVector3 xyz = v * XYZRange;
    const float sy = std::sqrt(xyz.y);
    // Y = 0 makes a and b 0/0; the lower clamp of the normalised form takes that NaN to 0.
    return SignedRangeToNorm(
        {10.0f * sy, 17.5f * (1.02f * xyz.x - xyz.y) / sy, 7.0f * (xyz.y - 0.847f * xyz.z) / sy}, LabRange);
}

cVector3 cColorSpaceHSX::LabHunterToXYZ(const cVector3& v)
{
    const cVector3 lab = NormToSignedRange(v, LabRange);
    const float l = lab.x / 10.0f;
    const float y = l * l;
    const float x = ((lab.y / 17.5f) * l + y) / 1.02f;
    const float z = -((lab.z / 7.0f) * l - y) / 0.847f;
    return {ClampLow(x / 100.0f), ClampLow(y / 100.0f), ClampLow(z / 100.0f)};
}

cVector3 cColorSpaceHSX::XYZtoLuv(const cVector3& v)
{
    const cVector3 xyz = v * XYZRange;
    const float d = xyz.x + 15.0f * xyz.y + 3.0f * xyz.z;
    const float up = 4.0f * xyz.x / d, vp = 9.0f * xyz.y / d;
    const float l = 116.0f * LabF(xyz.y / 100.0f) - 16.0f;
    return SignedRangeToNorm({l, 13.0f * l * (up - 0.19783981f), 13.0f * l * (vp - 0.46833628f)}, LuvRange);
}

cVector3 cColorSpaceHSX::LuvToXYZ(const cVector3& v)
{
    const cVector3 luv = NormToSignedRange(v, LuvRange);
    const float fy = (luv.x + 16.0f) / 116.0f;
    const float y = 100.0f * LabFInv(fy);
    const float up = luv.y / (13.0f * luv.x) + 0.19783981f, vp = luv.z / (13.0f * luv.x) + 0.46833628f;
    const float x = -9.0f * y * up / ((up - 4.0f) * vp - up * vp);
    const float z = (9.0f * y - 15.0f * vp * y - x * vp) / (3.0f * vp);
    return {ClampLow(x / 100.0f), ClampLow(y / 100.0f), ClampLow(z / 100.0f)};
}

cVector3 cColorSpaceHSX::LabToLCH(const cVector3& v)
{
    const cVector3 lab = NormToSignedRange(v, LabRange);
    float h = std::atan2(lab.z, lab.y) * 180.0f / 3.1415927f;
    if (h < 0.0f)
        h += 360.0f;
    const float c = std::sqrt(lab.y * lab.y + lab.z * lab.z);
    return SignedRangeToNorm({lab.x, c, h}, LCHRange);
}

cVector3 cColorSpaceHSX::LCHtoLab(const cVector3& v)
{
    const cVector3 lch = NormToSignedRange(v, LCHRange);
    const float h = lch.z * 3.1415927f / 180.0f;
    return SignedRangeToNorm({lch.x, lch.y * std::cos(h), lch.y * std::sin(h)}, LabRange);
}

cMatrix4 cColorSpaceHSX::ContrastTransform(float k)
{
    return cMatrix4::Translation(-0.5f, -0.5f, -0.5f) * cMatrix4::Scaling(k) * cMatrix4::Translation(0.5f, 0.5f, 0.5f);
}

cMatrix4 cColorSpaceHSX::SaturationTransform(float s)
{
    cMatrix4 m = cMatrix4::Identity;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m.m[i][j] = (1.0f - s) * To_Y[i] + (i == j ? s : 0.0f);
    return m;
}

cMatrix4 cColorSpaceHSX::HueTransform(float h)
{
    cMatrix4 turn;
    D3DXMatrixRotationZ(&turn, h * cMath::Pi);
    return HueToAxis * turn * HueFromAxis;
}

cMatrix4 cColorSpaceHSX::LevelsTransform(float lo, float hi)
{
    const float span = hi - lo;
    const float k = 1.0f / (span > 1e-5f ? span : 1e-5f);
    cMatrix4 m = cMatrix4::Scaling(k);
    m.m[3][0] = m.m[3][1] = m.m[3][2] = -k * lo;
    return m;
}

}  // namespace Quenstrel::Common
