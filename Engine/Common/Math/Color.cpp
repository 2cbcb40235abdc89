/*
 * Holds the named colours and the out-of-line operations of cColor4. Both packed forms go through
 * the same two byte helpers and differ only in where red and blue sit, so a byte unpacked and
 * packed again keeps its value. The flagged operations return new colours and leave this one
 * unchanged, apart from Set. The later methods rescale a colour by its largest channel or its
 * alpha, each with its own way round a division by zero.
 */
#include "Math/Color.h"

#include "Math/Matrix.h"

namespace Quenstrel::Common
{

const cColor4 cColor4::BLACK(0.0f, 0.0f, 0.0f, 1.0f);
const cColor4 cColor4::WHITE(1.0f, 1.0f, 1.0f, 1.0f);
const cColor4 cColor4::GRAY(0.5f, 0.5f, 0.5f, 1.0f);
const cColor4 cColor4::DARKGRAY(0.25f, 0.25f, 0.25f, 1.0f);
const cColor4 cColor4::LIGHTGRAY(0.75f, 0.75f, 0.75f, 1.0f);
const cColor4 cColor4::RED(1.0f, 0.0f, 0.0f, 1.0f);
const cColor4 cColor4::GREEN(0.0f, 1.0f, 0.0f, 1.0f);
const cColor4 cColor4::BLUE(0.0f, 0.0f, 1.0f, 1.0f);
const cColor4 cColor4::CYAN(0.0f, 1.0f, 1.0f, 1.0f);
const cColor4 cColor4::MAGENTA(1.0f, 0.0f, 1.0f, 1.0f);
const cColor4 cColor4::YELLOW(1.0f, 1.0f, 0.0f, 1.0f);
const cColor4 cColor4::ORANGE(1.0f, 0.5f, 0.0f, 1.0f);
const cColor4 cColor4::LIGHTGREEN(0.0f, 1.0f, 0.5f, 1.0f);
const cColor4 cColor4::LIGHTBLUE(0.0f, 0.5f, 1.0f, 1.0f);
const cColor4 cColor4::PINK(1.0f, 0.5f, 0.5f, 1.0f);
// Alpha is 0 here too, whereas BLACK is opaque.
const cColor4 cColor4::Null(0.0f, 0.0f, 0.0f, 0.0f);

namespace
{

float ByteAt(unsigned int packed, int shift)
{
    return float((packed >> shift) & 0xFFu) / 255.0f;
}

// Compared before converting, so NaN and values far outside 0..255, whose conversion to an
// integer would be undefined, give 0 or 255.
unsigned int ToByte(float c)
{
    // Adding a half before the floor rounds to nearest: 0.25 gives 63.75 + 0.5 = 64.25, hence 64.
    float f = c * 255.0f + 0.5f;
    // Written as a negation because a comparison with NaN is false, which sends NaN into this
    // branch.
    if (!(f >= 1.0f))
        return 0;
    if (f >= 255.0f)
        return 255;
    return unsigned(std::floor(double(f)));
}

// When either value is NaN the comparison fails and x is returned, so the order of the arguments
// matters; MaxOf behaves alike.
float MinOf(float x, float y)
{
    return y < x ? y : x;
}

float MaxOf(float x, float y)
{
    return y > x ? y : x;
}

}  // namespace

// 0xFF0000FF unpacks to opaque red: the low byte is r and the high byte is a.
cColor4::cColor4(unsigned int rgba) : r(ByteAt(rgba, 0)), g(ByteAt(rgba, 8)), b(ByteAt(rgba, 16)), a(ByteAt(rgba, 24))
{
}

cColor4::cColor4(const D3DXFLOAT16* halves)
{
    float f[4];
    D3DXFloat16To32Array(f, halves, 4);
    r = f[0];
    g = f[1];
    b = f[2];
    a = f[3];
}

cColor4::operator unsigned int() const
{
    return ToByte(r) | (ToByte(g) << 8) | (ToByte(b) << 16) | (ToByte(a) << 24);
}

cColor4 cColor4::FromBGRA(unsigned int bgra)
{
    return {ByteAt(bgra, 16), ByteAt(bgra, 8), ByteAt(bgra, 0), ByteAt(bgra, 24)};
}

// Opaque red packs to 0xFFFF0000 here, but to 0xFF0000FF through the unsigned int conversion.
unsigned int cColor4::ToBGRA() const
{
    return ToByte(b) | (ToByte(g) << 8) | (ToByte(r) << 16) | (ToByte(a) << 24);
}

void cColor4::ToFloat16(D3DXFLOAT16* halves) const
{
    const float f[4] = {r, g, b, a};
    D3DXFloat32To16Array(halves, f, 4);
}

void cColor4::Set(const cColor4& c, bool withAlpha)
{
    r = c.r;
    g = c.g;
    b = c.b;
    if (withAlpha)
        a = c.a;
}

// The bounds are strict and a NaN difference fails them, so a colour with a NaN or infinite
// compared channel is not near even to itself.
bool cColor4::NearTo(const cColor4& c, bool withAlpha) const
{
    return std::fabs(c.r - r) < cMath::Epsilon && std::fabs(c.g - g) < cMath::Epsilon &&
           std::fabs(c.b - b) < cMath::Epsilon && (!withAlpha || std::fabs(c.a - a) < cMath::Epsilon);
}

cColor4 cColor4::Add(const cColor4& c, bool withAlpha) const
{
    return {r + c.r, g + c.g, b + c.b, withAlpha ? a + c.a : a};
}

cColor4 cColor4::Sub(const cColor4& c, bool withAlpha) const
{
    return {r - c.r, g - c.g, b - c.b, withAlpha ? a - c.a : a};
}

cColor4 cColor4::Mul(const cColor4& c, bool withAlpha) const
{
    return {r * c.r, g * c.g, b * c.b, withAlpha ? a * c.a : a};
}

cColor4 cColor4::Div(const cColor4& c, bool withAlpha) const
{
    return {r / c.r, g / c.g, b / c.b, withAlpha ? a / c.a : a};
}

cColor4 cColor4::Min(const cColor4& c, bool withAlpha) const
{
    return {MinOf(r, c.r), MinOf(g, c.g), MinOf(b, c.b), withAlpha ? MinOf(a, c.a) : a};
}

cColor4 cColor4::Max(const cColor4& c, bool withAlpha) const
{
    return {MaxOf(r, c.r), MaxOf(g, c.g), MaxOf(b, c.b), withAlpha ? MaxOf(a, c.a) : a};
}

cColor4 cColor4::Mul(float s, bool withAlpha) const
{
    return {r * s, g * s, b * s, withAlpha ? a * s : a};
}

cColor4 cColor4::Div(float s, bool withAlpha) const
{
    return {r / s, g / s, b / s, withAlpha ? a / s : a};
}

float cColor4::MinComp() const
{
    return MinOf(MinOf(r, g), b);
}

float cColor4::MaxComp() const
{
    return MaxOf(MaxOf(r, g), b);
}

cColor4 cColor4::Normalized() const
{
    float m = MaxComp();
    // (2, 1, 0.5) becomes (1, 0.5, 0.25) with its alpha kept; the BLACK fallback sets alpha to 1
    // instead.
    if (m > 0.0f)
        return {r / m, g / m, b / m, a};
    return BLACK;
}

cColor4 cColor4::Clamped() const
{
    // NaN fails both comparisons and passes through unchanged.
    auto clamp = [](float c) { return c < 0.0f ? 0.0f : c > 1.0f ? 1.0f : c; };
    return {clamp(r), clamp(g), clamp(b), clamp(a)};
}

cColor4 cColor4::Inverse(bool withAlpha) const
{
    return {1.0f - r, 1.0f - g, 1.0f - b, withAlpha ? 1.0f - a : a};
}

cColor4 cColor4::Unpremultiplied() const
{
    // The floor keeps the factor finite, at most about 1e6, when alpha is zero or negative. With
    // alpha 0.5 the factor is 2, which undoes Premultiplied.
    float f = 1.0f / MaxOf(a, 1e-6f);
    return {r * f, g * f, b * f, a};
}

void cColor4::SeparateHdrIntensity(float& intensity, cColor4& colour) const
{
    // From here on only the output is read, so colour may be this very object.
    colour = cColor4(MaxOf(r, 0.0f), MaxOf(g, 0.0f), MaxOf(b, 0.0f), a);
    float m = colour.MaxComp();
    if (m == 0.0f)
    {
        intensity = 0.0f;
        // White times intensity 0 is still black, so the product of the two outputs holds here as
        // well; alpha keeps its value.
        colour.Set(WHITE, false);
        return;
    }
    // (4, 2, -1) gives intensity 4 and (1, 0.5, 0). A colour already within 1, such as (0.5, 0.25,
    // 0), gets intensity 1 and is not brightened.
    intensity = MaxOf(m, 1.0f);
    colour.r /= intensity;
    colour.g /= intensity;
    colour.b /= intensity;
}

cColor4 cColor4::Transformed(const cMatrix4& m, const cVector2& alphaScaleOffset) const
{
    cVector3 p(r, g, b);
    // The transform divides by the resulting w, so a projective matrix works too; source and
    // destination may be the same vector.
    D3DXVec3TransformCoord(&p, &p, &m);
    return {p.x, p.y, p.z, a * alphaScaleOffset.x + alphaScaleOffset.y};
}

}  // namespace Quenstrel::Common
