// cColor4: the library's colour value, four floats red, green, blue and alpha, normally in 0..1
// but unbounded (above 1 is high dynamic range). It converts to and from the 8-bit packed forms
// RGBA and BGRA (bytes rounded to nearest and clamped; NaN gives 0) and IEEE half floats.
// Arithmetic tells colour from alpha: + and - and the products with a float leave alpha alone,
// the products with a colour include it, and the named operations take a flag. Plain value: no
// base, no virtuals, uninitialised by the default constructor, layout of _D3DCOLORVALUE. An
// instance is not thread-safe; copies may cross threads.
#pragma once

#include <cmath>

#include "Math/D3DMath.h"
#include "Math/Math.h"
#include "Math/Vector.h"

namespace Quenstrel::Common
{

class cMatrix4;

class QUENSTREL_COMMON_API cColor4
{
public:
    float r, g, b, a;

    static const cColor4 BLACK, WHITE, GRAY, DARKGRAY, LIGHTGRAY, RED, GREEN, BLUE, CYAN, MAGENTA, YELLOW, ORANGE,
        LIGHTGREEN, LIGHTBLUE, PINK, Null;

    cColor4() = default;
    constexpr cColor4(float pr, float pg, float pb, float pa) : r(pr), g(pg), b(pb), a(pa) {}
    explicit cColor4(const float* p) : r(p[0]), g(p[1]), b(p[2]), a(p[3]) {}
    cColor4(const _D3DCOLORVALUE& c) : r(c.r), g(c.g), b(c.b), a(c.a) {}
    // Grey (v, v, v) with alpha 1.
    explicit cColor4(float v) : r(v), g(v), b(v), a(1.0f) {}
    cColor4(const cColor4& c, float pa) : r(c.r), g(c.g), b(c.b), a(pa) {}
    // RGBA packed: r in bits 0-7, g 8-15, b 16-23, a 24-31.
    explicit cColor4(unsigned int rgba);
    // Four half floats r, g, b, a.
    explicit cColor4(const D3DXFLOAT16* halves);
    cColor4(const cColor4&) = default;
    cColor4& operator=(const cColor4&) = default;

    operator float*() { return &r; }
    operator const float*() const { return &r; }
    operator _D3DCOLORVALUE() const { return {r, g, b, a}; }
    explicit operator unsigned int() const;
    // BGRA packed: b in bits 0-7, g 8-15, r 16-23, a 24-31.
    static cColor4 FromBGRA(unsigned int bgra);
    unsigned int ToBGRA() const;
    void ToFloat16(D3DXFLOAT16* halves) const;

    cColor4& operator+=(const cColor4& c) { r += c.r; g += c.g; b += c.b; return *this; }
    cColor4& operator-=(const cColor4& c) { r -= c.r; g -= c.g; b -= c.b; return *this; }
    cColor4 operator+(const cColor4& c) const { return {r + c.r, g + c.g, b + c.b, a}; }
    cColor4 operator-(const cColor4& c) const { return {r - c.r, g - c.g, b - c.b, a}; }
    cColor4& operator*=(float s) { r *= s; g *= s; b *= s; return *this; }
    cColor4& operator/=(float s) { r /= s; g /= s; b /= s; return *this; }
    cColor4 operator*(float s) const { return {r * s, g * s, b * s, a}; }
    cColor4 operator/(float s) const { return {r / s, g / s, b / s, a}; }
    cColor4& operator*=(const cColor4& c) { r *= c.r; g *= c.g; b *= c.b; a *= c.a; return *this; }
    cColor4& operator/=(const cColor4& c) { r /= c.r; g /= c.g; b /= c.b; a /= c.a; return *this; }
    cColor4 operator*(const cColor4& c) const { return {r * c.r, g * c.g, b * c.b, a * c.a}; }
    cColor4 operator/(const cColor4& c) const { return {r / c.r, g / c.g, b / c.b, a / c.a}; }
    bool operator==(const cColor4& c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
    bool operator!=(const cColor4& c) const { return !(*this == c); }

    // Copies r, g and b, and a only when withAlpha.
    void Set(const cColor4& c, bool withAlpha);
    // r, g and b each below Epsilon (negative values count as black); alpha ignored.
    bool NearBlack() const { return r < cMath::Epsilon && g < cMath::Epsilon && b < cMath::Epsilon; }
    bool NearTo(const cColor4& c, bool withAlpha) const;

    // The operation on r, g and b, and on a only when withAlpha (otherwise a stays this one's).
    cColor4 Add(const cColor4& c, bool withAlpha) const;
    cColor4 Sub(const cColor4& c, bool withAlpha) const;
    cColor4 Mul(const cColor4& c, bool withAlpha) const;
    cColor4 Div(const cColor4& c, bool withAlpha) const;
    cColor4 Min(const cColor4& c, bool withAlpha) const;
    cColor4 Max(const cColor4& c, bool withAlpha) const;
    cColor4 Mul(float s, bool withAlpha) const;
    cColor4 Div(float s, bool withAlpha) const;

    // Smallest and largest of r, g and b.
    float MinComp() const;
    float MaxComp() const;
    // All four channels.
    cColor4 Lerp(const cColor4& c, float t) const
    {
        return {(c.r - r) * t + r, (c.g - g) * t + g, (c.b - b) * t + b, (c.a - a) * t + a};
    }
    // r, g and b over their largest; a colour without a positive channel gives BLACK.
    cColor4 Normalized() const;
    // Every channel, alpha included, clamped to 0..1.
    cColor4 Clamped() const;
    cColor4 Inverse(bool withAlpha) const;
    cColor4 Premultiplied() const { return {r * a, g * a, b * a, a}; }
    // r, g and b times 1 / max(a, 1e-6).
    cColor4 Unpremultiplied() const;
    // Splits a high-dynamic-range colour into an intensity of at least 1 and a colour whose
    // channels are at most 1 (negative channels become 0); a colour without light gives
    // intensity 0 and white.
    void SeparateHdrIntensity(float& intensity, cColor4& colour) const;
    // (r, g, b) as a point through m, alpha as a * alphaScaleOffset.x + alphaScaleOffset.y.
    cColor4 Transformed(const cMatrix4& m, const cVector2& alphaScaleOffset) const;
};

}  // namespace Quenstrel::Common
