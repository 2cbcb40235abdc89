// cRotation, the editable orientation of three Euler angles in radians (yaw about Y, pitch about
// X, roll about Z; roll applies first, then pitch, then yaw, for row vectors), and cQuaternion
// (x, y, z, w with w the scalar part), the compact rotation for composition, interpolation and
// decomposition. Matrices convert to and from both, transformations keep a cRotation. Plain
// values: no base, no virtuals, uninitialised by the default constructor, == exact. An instance
// is not thread-safe; copies may cross threads.
#pragma once

#include <cstring>

#include "Math/Vector.h"

namespace Quenstrel::Common
{

class cMatrix4;

class QUENSTREL_COMMON_API cRotation
{
public:
    float yaw, pitch, roll;

    // Null looks along +Z; Up along +Y, Down -Y, Left +X, Right -X, Back -Z.
    static const cRotation Null, Up, Down, Left, Right, Back;

    cRotation() = default;
    constexpr cRotation(float pYaw, float pPitch, float pRoll) : yaw(pYaw), pitch(pPitch), roll(pRoll) {}
    explicit cRotation(const float* p) : yaw(p[0]), pitch(p[1]), roll(p[2]) {}
    // Looking along dir (which need not be unit) with the given roll.
    cRotation(const cVector3& dir, float pRoll);

    operator float*() { return &yaw; }
    operator const float*() const { return &yaw; }
    // The unit direction looked along; roll plays no part.
    operator cVector3() const;

    float& operator[](int pIndex)
    {
        QASSERT(0 <= pIndex && pIndex < 3);
        return (&yaw)[MathDetail::ClampIndex(pIndex, 3)];
    }
    const float& operator[](int pIndex) const
    {
        QASSERT(0 <= pIndex && pIndex < 3);
        return (&yaw)[MathDetail::ClampIndex(pIndex, 3)];
    }

    cRotation& operator+=(const cRotation& r) { yaw += r.yaw; pitch += r.pitch; roll += r.roll; return *this; }
    cRotation& operator-=(const cRotation& r) { yaw -= r.yaw; pitch -= r.pitch; roll -= r.roll; return *this; }
    cRotation& operator*=(float s) { yaw *= s; pitch *= s; roll *= s; return *this; }
    // A true division per angle, not a product with the reciprocal.
    cRotation& operator/=(float s) { yaw /= s; pitch /= s; roll /= s; return *this; }
    cRotation operator+(const cRotation& r) const { return {yaw + r.yaw, pitch + r.pitch, roll + r.roll}; }
    cRotation operator-(const cRotation& r) const { return {yaw - r.yaw, pitch - r.pitch, roll - r.roll}; }
    cRotation operator+() const { return *this; }
    cRotation operator-() const { return {-yaw, -pitch, -roll}; }
    cRotation operator*(float s) const { return {yaw * s, pitch * s, roll * s}; }
    cRotation operator/(float s) const { return {yaw / s, pitch / s, roll / s}; }
    bool operator==(const cRotation& r) const { return yaw == r.yaw && pitch == r.pitch && roll == r.roll; }
    bool operator!=(const cRotation& r) const { return !(*this == r); }

    // Linear comparisons, angle by angle, within cMath::Epsilon.
    bool NearNull() const;
    bool NearTo(const cRotation& r) const { return (r - *this).NearNull(); }
    bool RelNearTo(const cRotation& r) const;
    // The same with every angle (or difference) first wrapped into [-π, π).
    bool CircNearNull() const;
    bool CircNearTo(const cRotation& r) const { return (*this - r).CircNearNull(); }
    bool IsFinite() const { return std::isfinite(yaw) && std::isfinite(pitch) && std::isfinite(roll); }
    cRotation Min(const cRotation& r) const;
    cRotation Max(const cRotation& r) const;
    cRotation Lerp(const cRotation& r, float t) const { return (r - *this) * t + *this; }
    // Yaw and roll along the shorter arc, into [0, 2π); pitch linear.
    cRotation CircLerp(const cRotation& r, float t) const;

    // Yaw and roll wrapped into [-π, π) (π itself becomes -π); pitch unchanged.
    cRotation Normalized() const;
    cRotation& Normalize() { return *this = Normalized(); }
    // Each angle moved by whole turns into [ref - π, ref + π) of the same angle of ref.
    cRotation MatchNormalized(const cRotation& ref) const;
    cRotation& MatchNormalize(const cRotation& ref) { return *this = MatchNormalized(ref); }

    cRotation ToDegrees() const;
    cRotation ToRadians() const;
    // (-pitch, -yaw, -roll) in degrees, and back.
    cVector3 ToXYZDegrees() const;
    static cRotation FromXYZDegrees(const cVector3& v);

    // An angle wrapped into [-π, π) as the rotations wrap it.
    static float WrapAngle(float a);
};

class QUENSTREL_COMMON_API cQuaternion
{
public:
    float x, y, z, w;

    static const cQuaternion Identity, Zero;

    cQuaternion() = default;
    constexpr cQuaternion(float px, float py, float pz, float pw) : x(px), y(py), z(pz), w(pw) {}
    explicit cQuaternion(const float* p) : x(p[0]), y(p[1]), z(p[2]), w(p[3]) {}
    cQuaternion(const cVector3& axis, float angle) { D3DXQuaternionRotationAxis(this, &axis, angle); }
    cQuaternion(const cRotation& r) { D3DXQuaternionRotationYawPitchRoll(this, r.yaw, r.pitch, r.roll); }
    cQuaternion(const cMatrix4& m) { D3DXQuaternionRotationMatrix(this, &m); }

    operator float*() { return &x; }
    operator const float*() const { return &x; }
    // The rotation matrix, without normalisation (the cMatrix4 constructor normalises; this one
    // is explicit, or `cMatrix4 m = q` could mean either).
    explicit operator cMatrix4() const;
    // Euler angles of this quaternion, not normalised first; at the poles (|2(xw - yz)| above
    // 0.9999987) yaw is 0 and the rest of the turn goes into roll.
    operator cRotation() const;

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

    cQuaternion& operator+=(const cQuaternion& q) { x += q.x; y += q.y; z += q.z; w += q.w; return *this; }
    cQuaternion& operator-=(const cQuaternion& q) { x -= q.x; y -= q.y; z -= q.z; w -= q.w; return *this; }
    cQuaternion& operator*=(float s) { x *= s; y *= s; z *= s; w *= s; return *this; }
    cQuaternion& operator/=(float s) { float r = 1.0f / s; x *= r; y *= r; z *= r; w *= r; return *this; }
    cQuaternion operator+(const cQuaternion& q) const { return {x + q.x, y + q.y, z + q.z, w + q.w}; }
    cQuaternion operator-(const cQuaternion& q) const { return {x - q.x, y - q.y, z - q.z, w - q.w}; }
    cQuaternion operator+() const { return *this; }
    cQuaternion operator-() const { return {-x, -y, -z, -w}; }
    cQuaternion operator*(float s) const { return {x * s, y * s, z * s, w * s}; }
    cQuaternion operator/(float s) const { float r = 1.0f / s; return {x * r, y * r, z * r, w * r}; }
    bool operator==(const cQuaternion& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }
    bool operator!=(const cQuaternion& q) const { return !(*this == q); }
    bool IsFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(w); }

    // The rotation a followed by b (the Hamilton product b·a) into out, which may be a or b:
    // D3DXQuaternionMultiply, inline so that products in a caller's loop cost no call.
    static void Multiply(cQuaternion& out, const cQuaternion& a, const cQuaternion& b)
    {
        using MathDetail::V4;
        V4 q;
        std::memcpy(&q, &a, 16);
        // Each lane sums the same four products in the same order as the scalar formula.
        const V4 r = V4{b.w, b.w, b.w, b.w} * q +
                     V4{b.x, b.x, b.x, b.x} * __builtin_shufflevector(q, q, 3, 2, 1, 0) * V4{1, -1, 1, -1} +
                     V4{b.y, b.y, b.y, b.y} * __builtin_shufflevector(q, q, 2, 3, 0, 1) * V4{1, 1, -1, -1} +
                     V4{b.z, b.z, b.z, b.z} * __builtin_shufflevector(q, q, 1, 0, 3, 2) * V4{-1, 1, 1, -1};
        std::memcpy(&out, &r, 16);
    }
    // This rotation followed by q.
    cQuaternion& operator*=(const cQuaternion& q) { Multiply(*this, *this, q); return *this; }
    cQuaternion operator*(const cQuaternion& q) const { cQuaternion r; Multiply(r, *this, q); return r; }

    cQuaternion Normalized() const { cQuaternion r; D3DXQuaternionNormalize(&r, this); return r; }
    cQuaternion& Normalize() { D3DXQuaternionNormalize(this, this); return *this; }
    cQuaternion Inverse() const { cQuaternion r; D3DXQuaternionInverse(&r, this); return r; }
    cQuaternion& Invert() { D3DXQuaternionInverse(this, this); return *this; }
    cQuaternion Conjugated() const { return {-x, -y, -z, w}; }
    cQuaternion& Conjugate() { return *this = Conjugated(); }
    // Along the shorter arc; t = 0 gives this.
    cQuaternion Slerp(const cQuaternion& q, float t) const { cQuaternion r; D3DXQuaternionSlerp(&r, this, &q, t); return r; }
    void AsAxisAng(cVector3& axis, float& angle) const { D3DXQuaternionToAxisAngle(this, &axis, &angle); }
};

}  // namespace Quenstrel::Common
