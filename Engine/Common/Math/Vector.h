// cVector2, cVector3 and cVector4: the library's small float vectors (positions, directions,
// sizes, colour-space coordinates, ranges), used by every other math class. Plain values: no
// base, no virtuals, bitwise copies, components contiguous in the order x, y, z, w; the default
// constructor leaves them uninitialised. Near-comparisons are strict and per component within
// cMath::Epsilon; == is exact. Arithmetic is single precision and follows IEEE (a division by
// 0 gives infinities), except that normalising a null vector gives the null vector; a vector whose
// squared length overflows or underflows float normalises as any other. An instance
// is not thread-safe; copies may cross threads. The random members draw from the system's
// generator, which may be used from any thread.
#pragma once

#include <cmath>

#include "Base/Debug.h"
#include "Math/D3DMath.h"
#include "Math/Math.h"

namespace Quenstrel::Common
{

// Helpers of the math classes' inline members; not for other callers.
namespace MathDetail
{

// Clamps an index that failed its check to the nearest valid one, so that going on after the
// failure reads a component instead of memory beyond it.
inline int ClampIndex(int index, int count)
{
    return index < 0 ? 0 : index >= count ? count - 1 : index;
}

// Four floats in one register where the machine has one (the compiler's generic vectors; plain
// scalar code where it has none).
typedef float V4 __attribute__((vector_size(16)));

}  // namespace MathDetail

class QUENSTREL_COMMON_API cVector2
{
public:
    float x, y;

    static const cVector2 Null, One, UnitX, UnitY, Minimal, Maximal;

    cVector2() = default;
    explicit cVector2(float v) : x(v), y(v) {}
    constexpr cVector2(float px, float py) : x(px), y(py) {}
    explicit cVector2(const float* p) : x(p[0]), y(p[1]) {}
    cVector2(const D2D_POINT_2F& p) : x(p.x), y(p.y) {}
    cVector2(const D2D_SIZE_F& s) : x(s.width), y(s.height) {}

    operator float*() { return &x; }
    operator const float*() const { return &x; }
    operator D2D_POINT_2F() const { return {x, y}; }
    operator D2D_SIZE_F() const { return {x, y}; }

    float& operator[](int pIndex)
    {
        QASSERT(0 <= pIndex && pIndex < 2);
        return (&x)[MathDetail::ClampIndex(pIndex, 2)];
    }
    const float& operator[](int pIndex) const
    {
        QASSERT(0 <= pIndex && pIndex < 2);
        return (&x)[MathDetail::ClampIndex(pIndex, 2)];
    }

    cVector2& operator+=(const cVector2& v) { x += v.x; y += v.y; return *this; }
    cVector2& operator-=(const cVector2& v) { x -= v.x; y -= v.y; return *this; }
    cVector2& operator*=(float s) { x *= s; y *= s; return *this; }
    cVector2& operator/=(float s) { float r = 1.0f / s; x *= r; y *= r; return *this; }
    cVector2& operator*=(const cVector2& v) { x *= v.x; y *= v.y; return *this; }
    cVector2& operator/=(const cVector2& v) { x /= v.x; y /= v.y; return *this; }
    cVector2 operator+(const cVector2& v) const { return {x + v.x, y + v.y}; }
    cVector2 operator-(const cVector2& v) const { return {x - v.x, y - v.y}; }
    cVector2 operator+() const { return *this; }
    cVector2 operator-() const { return {-x, -y}; }
    cVector2 operator*(float s) const { return {x * s, y * s}; }
    cVector2 operator/(float s) const { float r = 1.0f / s; return {x * r, y * r}; }
    cVector2 operator*(const cVector2& v) const { return {x * v.x, y * v.y}; }
    cVector2 operator/(const cVector2& v) const { return {x / v.x, y / v.y}; }
    bool operator==(const cVector2& v) const { return x == v.x && y == v.y; }
    bool operator!=(const cVector2& v) const { return !(*this == v); }

    int IndexOf(float v) const { return x == v ? 0 : y == v ? 1 : -1; }
    bool NearNull() const { return std::fabs(x) < cMath::Epsilon && std::fabs(y) < cMath::Epsilon; }
    bool NearTo(const cVector2& v) const { return (v - *this).NearNull(); }
    bool RelNearTo(const cVector2& v) const;
    bool IsFinite() const { return std::isfinite(x) && std::isfinite(y); }

    float operator^(const cVector2& v) const { return x * v.x + y * v.y; }
    float Dot(const cVector2& v) const { return x * v.x + y * v.y; }
    cVector2 Abs() const { return {std::fabs(x), std::fabs(y)}; }
    float MinComp() const { return x < y ? x : y; }
    float MaxComp() const { return x > y ? x : y; }
    cVector2 Min(const cVector2& v) const { return {v.x < x ? v.x : x, v.y < y ? v.y : y}; }
    cVector2 Max(const cVector2& v) const { return {v.x > x ? v.x : x, v.y > y ? v.y : y}; }
    float LengthSq() const { return x * x + y * y; }
    float Length() const { return std::sqrt(LengthSq()); }
    cVector2 Normalized() const;
    cVector2& Normalize() { return *this = Normalized(); }
    cVector2 LengthSet(float l) const { return *this * (l / Length()); }
    cVector2& SetLength(float l) { return *this = LengthSet(l); }
    cVector2 Lerp(const cVector2& v, float t) const { return (v - *this) * t + *this; }
    bool NearParallel(const cVector2& v) const { return std::fabs(Normalized().Dot(v.Normalized())) > 0.9999f; }

    // True when the point lies inside or on the convex polygon of count points, listed clockwise
    // with y up. Fewer than 3 points is an assertion failure; then no points gives true.
    bool IsInsidePoly(const cVector2* points, int pCount) const;
    // A random direction: a point of the unit disc (rarely just outside it), or a unit vector.
    static cVector2 RandomDir(bool normalized);
};

class QUENSTREL_COMMON_API cVector3
{
public:
    float x, y, z;

    static const cVector3 Null, One, UnitX, UnitY, UnitZ, Minimal, Maximal;

    cVector3() = default;
    explicit cVector3(float v) : x(v), y(v), z(v) {}
    constexpr cVector3(float px, float py, float pz) : x(px), y(py), z(pz) {}
    explicit cVector3(const float* p) : x(p[0]), y(p[1]), z(p[2]) {}
    cVector3(const cVector2& v, float pz) : x(v.x), y(v.y), z(pz) {}
    // The packed form: bits 16-23 x, 8-15 y, 0-7 z, each byte b giving (b - 128) / 127.
    explicit cVector3(unsigned int packed);

    operator float*() { return &x; }
    operator const float*() const { return &x; }
    operator cVector2() const { return {x, y}; }
    // Each component c to the byte clamp(trunc(c * 127 + 128), 0, 255); NaN gives 0.
    explicit operator unsigned int() const;

    float& operator[](int pIndex)
    {
        QASSERT(0 <= pIndex && pIndex < 3);
        return (&x)[MathDetail::ClampIndex(pIndex, 3)];
    }
    const float& operator[](int pIndex) const
    {
        QASSERT(0 <= pIndex && pIndex < 3);
        return (&x)[MathDetail::ClampIndex(pIndex, 3)];
    }

    cVector3& operator+=(const cVector3& v) { x += v.x; y += v.y; z += v.z; return *this; }
    cVector3& operator-=(const cVector3& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
    cVector3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    cVector3& operator/=(float s) { float r = 1.0f / s; x *= r; y *= r; z *= r; return *this; }
    cVector3& operator*=(const cVector3& v) { x *= v.x; y *= v.y; z *= v.z; return *this; }
    cVector3& operator/=(const cVector3& v) { x /= v.x; y /= v.y; z /= v.z; return *this; }
    cVector3 operator+(const cVector3& v) const { return {x + v.x, y + v.y, z + v.z}; }
    cVector3 operator-(const cVector3& v) const { return {x - v.x, y - v.y, z - v.z}; }
    cVector3 operator+() const { return *this; }
    cVector3 operator-() const { return {-x, -y, -z}; }
    cVector3 operator*(float s) const { return {x * s, y * s, z * s}; }
    cVector3 operator/(float s) const { float r = 1.0f / s; return {x * r, y * r, z * r}; }
    cVector3 operator*(const cVector3& v) const { return {x * v.x, y * v.y, z * v.z}; }
    cVector3 operator/(const cVector3& v) const { return {x / v.x, y / v.y, z / v.z}; }
    bool operator==(const cVector3& v) const { return x == v.x && y == v.y && z == v.z; }
    bool operator!=(const cVector3& v) const { return !(*this == v); }

    int IndexOf(float v) const { return x == v ? 0 : y == v ? 1 : z == v ? 2 : -1; }
    bool NearNull() const
    {
        return std::fabs(x) < cMath::Epsilon && std::fabs(y) < cMath::Epsilon && std::fabs(z) < cMath::Epsilon;
    }
    bool NearTo(const cVector3& v) const { return (v - *this).NearNull(); }
    bool RelNearTo(const cVector3& v) const;
    bool IsFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

    float operator^(const cVector3& v) const { return x * v.x + y * v.y + z * v.z; }
    float Dot(const cVector3& v) const { return x * v.x + y * v.y + z * v.z; }
    cVector3 operator|(const cVector3& v) const { return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x}; }
    cVector3 Cross(const cVector3& v) const { return *this | v; }
    cVector3 Abs() const { return {std::fabs(x), std::fabs(y), std::fabs(z)}; }
    float MinComp() const { float m = x < y ? x : y; return z < m ? z : m; }
    float MaxComp() const { float m = x > y ? x : y; return z > m ? z : m; }
    cVector3 Min(const cVector3& v) const { return {v.x < x ? v.x : x, v.y < y ? v.y : y, v.z < z ? v.z : z}; }
    cVector3 Max(const cVector3& v) const { return {v.x > x ? v.x : x, v.y > y ? v.y : y, v.z > z ? v.z : z}; }
    float LengthSq() const { return x * x + y * y + z * z; }
    float Length() const { return std::sqrt(LengthSq()); }
    cVector3 Normalized() const;
    cVector3& Normalize() { return *this = Normalized(); }
    cVector3 LengthSet(float l) const { return *this * (l / Length()); }
    cVector3& SetLength(float l) { return *this = LengthSet(l); }
    cVector3 Lerp(const cVector3& v, float t) const { return (v - *this) * t + *this; }
    bool NearParallel(const cVector3& v) const { return std::fabs(Normalized().Dot(v.Normalized())) > 0.9999f; }

    // Magnitudes limited to at most m (AbsMin) or raised to at least m (AbsMax), signs kept.
    cVector3 AbsMin(float m) const;
    cVector3 AbsMax(float m) const;
    // The face of the axis-aligned cube the direction points at: 0 +X, 1 -X, 2 +Y, 3 -Y, 4 +Z,
    // 5 -Z; ties prefer X, then Y; the null vector gives 0.
    int CubeSide() const;
    // True when the point lies in the prism over the convex polygon of count points, either
    // winding. Fewer than 3 points is an assertion failure, and then false: no normal exists.
    bool IsInsidePoly(const cVector3* points, int pCount) const;

    // A random direction: a point of the unit ball, or a unit vector. With a seed the draws come
    // from cMath::Noise(*seed + 0, 1, 2), *seed growing by 3 per attempt, so a seed always gives
    // the same direction.
    static cVector3 RandomDir(bool normalized, int* seed = nullptr);
    // A random point of the box spanned by this and v.
    cVector3 Random(const cVector3& v) const;
    // A random unit vector perpendicular to this. Every direction is perpendicular to a null
    // vector, which gets a random unit vector; a non-finite vector gets NaN components.
    cVector3 RandomOrth() const;
    // This direction tilted by atan(amount) in a random direction, its length kept; a vector
    // shorter than Epsilon is returned unchanged.
    cVector3 RandomDisperse(float amount) const;
    // Swaps x and y, then if need be y and z, so that this is no longer nearly parallel to v.
    void MakeUnparallel(const cVector3& v);
    cVector3 ParallelComponent(const cVector3& d) const;
    cVector3 NormalComponent(const cVector3& d) const;
    // b becomes the part of b normal to a, a and b are normalised, and c = b × a.
    static void MakeOrthoSystem(cVector3& a, cVector3& b, cVector3& c);
};

class QUENSTREL_COMMON_API cVector4
{
public:
    float x, y, z, w;

    static const cVector4 Null, One, UnitX, UnitY, UnitZ, UnitW, Minimal, Maximal;

    cVector4() = default;
    explicit cVector4(float v) : x(v), y(v), z(v), w(v) {}
    constexpr cVector4(float px, float py, float pz, float pw) : x(px), y(py), z(pz), w(pw) {}
    explicit cVector4(const float* p) : x(p[0]), y(p[1]), z(p[2]), w(p[3]) {}
    cVector4(const cVector3& v, float pw) : x(v.x), y(v.y), z(v.z), w(pw) {}
    cVector4(const cVector2& xy, const cVector2& zw) : x(xy.x), y(xy.y), z(zw.x), w(zw.y) {}
    cVector4(const cVector2& v, float pz, float pw) : x(v.x), y(v.y), z(pz), w(pw) {}
    // The packed form: bits 24-31 w, 16-23 x, 8-15 y, 0-7 z, each byte b giving (b - 128) / 127.
    explicit cVector4(unsigned int packed);

    operator float*() { return &x; }
    operator const float*() const { return &x; }
    // The point with w divided out; Null when w is exactly 0.
    operator cVector2() const { return w == 0.0f ? cVector2::Null : cVector2(x / w, y / w); }
    operator cVector3() const { return w == 0.0f ? cVector3::Null : cVector3(x / w, y / w, z / w); }
    explicit operator unsigned int() const;

    float& operator[](int pIndex)
    {
        QASSERT(0 <= pIndex && pIndex < 4);
        return (&x)[MathDetail::ClampIndex(pIndex, 4)];
    }
    const float& operator[](int pIndex) const
    {
        QASSERT(0 <= pIndex && pIndex < 4);
        return (&x)[MathDetail::ClampIndex(pIndex, 4)];
    }

    cVector4& operator+=(const cVector4& v) { x += v.x; y += v.y; z += v.z; w += v.w; return *this; }
    cVector4& operator-=(const cVector4& v) { x -= v.x; y -= v.y; z -= v.z; w -= v.w; return *this; }
    cVector4& operator*=(float s) { x *= s; y *= s; z *= s; w *= s; return *this; }
    cVector4& operator/=(float s) { float r = 1.0f / s; x *= r; y *= r; z *= r; w *= r; return *this; }
    cVector4& operator*=(const cVector4& v) { x *= v.x; y *= v.y; z *= v.z; w *= v.w; return *this; }
    cVector4& operator/=(const cVector4& v) { x /= v.x; y /= v.y; z /= v.z; w /= v.w; return *this; }
    cVector4 operator+(const cVector4& v) const { return {x + v.x, y + v.y, z + v.z, w + v.w}; }
    cVector4 operator-(const cVector4& v) const { return {x - v.x, y - v.y, z - v.z, w - v.w}; }
    cVector4 operator+() const { return *this; }
    cVector4 operator-() const { return {-x, -y, -z, -w}; }
    cVector4 operator*(float s) const { return {x * s, y * s, z * s, w * s}; }
    cVector4 operator/(float s) const { float r = 1.0f / s; return {x * r, y * r, z * r, w * r}; }
    cVector4 operator*(const cVector4& v) const { return {x * v.x, y * v.y, z * v.z, w * v.w}; }
    cVector4 operator/(const cVector4& v) const { return {x / v.x, y / v.y, z / v.z, w / v.w}; }
    bool operator==(const cVector4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
    bool operator!=(const cVector4& v) const { return !(*this == v); }

    int IndexOf(float v) const { return x == v ? 0 : y == v ? 1 : z == v ? 2 : w == v ? 3 : -1; }
    bool NearNull() const
    {
        return std::fabs(x) < cMath::Epsilon && std::fabs(y) < cMath::Epsilon && std::fabs(z) < cMath::Epsilon &&
               std::fabs(w) < cMath::Epsilon;
    }
    bool NearTo(const cVector4& v) const { return (v - *this).NearNull(); }
    bool RelNearTo(const cVector4& v) const;
    bool IsFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(w); }

    float operator^(const cVector4& v) const { return x * v.x + y * v.y + z * v.z + w * v.w; }
    float Dot(const cVector4& v) const { return x * v.x + y * v.y + z * v.z + w * v.w; }
    cVector4 Abs() const { return {std::fabs(x), std::fabs(y), std::fabs(z), std::fabs(w)}; }
    float MinComp() const;
    float MaxComp() const;
    cVector4 Min(const cVector4& v) const
    {
        return {v.x < x ? v.x : x, v.y < y ? v.y : y, v.z < z ? v.z : z, v.w < w ? v.w : w};
    }
    cVector4 Max(const cVector4& v) const
    {
        return {v.x > x ? v.x : x, v.y > y ? v.y : y, v.z > z ? v.z : z, v.w > w ? v.w : w};
    }
    float LengthSq() const { return x * x + y * y + z * z + w * w; }
    float Length() const { return std::sqrt(LengthSq()); }
    cVector4 Normalized() const;
    cVector4& Normalize() { return *this = Normalized(); }
    cVector4 LengthSet(float l) const { return *this * (l / Length()); }
    cVector4& SetLength(float l) { return *this = LengthSet(l); }
    cVector4 Lerp(const cVector4& v, float t) const { return (v - *this) * t + *this; }
    bool NearParallel(const cVector4& v) const { return std::fabs(Normalized().Dot(v.Normalized())) > 0.9999f; }
};

}  // namespace Quenstrel::Common
