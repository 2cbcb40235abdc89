// cDualQuaternion: a rigid transformation (a rotation followed by a translation) as a dual
// quaternion, the form in which skeletal transformations blend without the shrinking of matrix
// blends. real is the rotation, dual half the translation turned by it (0.5 · t∘real); a
// translation t is the quaternion (t.x, t.y, t.z, 0). Products follow cQuaternion's: a·b is a
// followed by b. A plain value of eight floats (real x, y, z, w, then dual x, y, z, w): no base,
// no virtuals, uninitialised by the default constructor, == exact. An instance is not
// thread-safe; copies may cross threads.
#pragma once

#include "Math/Matrix.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cDualQuaternion
{
public:
    cQuaternion real, dual;

    // Identity: no rotation, no translation. Epsilon: the pure dual unit, whose square is Zero.
    static const cDualQuaternion Identity, Zero, Epsilon;

    cDualQuaternion() = default;
    constexpr cDualQuaternion(float rx, float ry, float rz, float rw, float dx, float dy, float dz, float dw)
        : real(rx, ry, rz, rw), dual(dx, dy, dz, dw)
    {
    }
    explicit cDualQuaternion(const float* p) : real(p), dual(p + 4) {}
    constexpr cDualQuaternion(const cQuaternion& pReal, const cQuaternion& pDual) : real(pReal), dual(pDual) {}
    // The rotation about axis by angle, then the translation t.
    cDualQuaternion(const cVector3& axis, float angle, const cVector3& t);
    cDualQuaternion(const cRotation& r, const cVector3& t);
    // The rotation of the upper 3×3 block, then the translation of row 3. m must be rigid (an
    // orthonormal block): a scale or shear is not carried and spoils the rotation.
    cDualQuaternion(const cMatrix4& m);

    operator float*() { return &real.x; }
    operator const float*() const { return &real.x; }

    float& operator[](int pIndex)
    {
        QASSERT(0 <= pIndex && pIndex < 8);
        return (&real.x)[MathDetail::ClampIndex(pIndex, 8)];
    }
    const float& operator[](int pIndex) const
    {
        QASSERT(0 <= pIndex && pIndex < 8);
        return (&real.x)[MathDetail::ClampIndex(pIndex, 8)];
    }

    // The rotation of real (normalised) with the translation 2·(dual∘conj(real)) / |real|², so
    // that a weighted sum of transformations, or a scaled one, gives the translation it stands
    // for, however short or long the real part. A real part of length 0, or one below the normal floats,
    // gives the identity.
    cMatrix4 Matrix() const;

    cDualQuaternion& operator+=(const cDualQuaternion& q) { real += q.real; dual += q.dual; return *this; }
    cDualQuaternion& operator-=(const cDualQuaternion& q) { real -= q.real; dual -= q.dual; return *this; }
    cDualQuaternion& operator*=(float s) { real *= s; dual *= s; return *this; }
    // One reciprocal for all eight: a division by 0 gives IEEE's infinities and NaNs.
    cDualQuaternion& operator/=(float s) { return *this *= 1.0f / s; }
    cDualQuaternion operator+(const cDualQuaternion& q) const { return {real + q.real, dual + q.dual}; }
    cDualQuaternion operator-(const cDualQuaternion& q) const { return {real - q.real, dual - q.dual}; }
    cDualQuaternion operator+() const { return *this; }
    cDualQuaternion operator-() const { return {-real, -dual}; }
    cDualQuaternion operator*(float s) const { return {real * s, dual * s}; }
    cDualQuaternion operator/(float s) const { return *this * (1.0f / s); }

    // This transformation followed by b.
    static void Multiply(cDualQuaternion& out, const cDualQuaternion& a, const cDualQuaternion& b)
    {
        cQuaternion r, d1, d2;
        cQuaternion::Multiply(r, a.real, b.real);
        cQuaternion::Multiply(d1, a.dual, b.real);
        cQuaternion::Multiply(d2, a.real, b.dual);
        out.real = r;
        out.dual = d1 + d2;
    }
    cDualQuaternion& operator*=(const cDualQuaternion& b) { Multiply(*this, *this, b); return *this; }
    cDualQuaternion operator*(const cDualQuaternion& b) const { cDualQuaternion r; Multiply(r, *this, b); return r; }

    bool operator==(const cDualQuaternion& q) const { return real == q.real && dual == q.dual; }
    bool operator!=(const cDualQuaternion& q) const { return !(*this == q); }
    bool IsFinite() const { return real.IsFinite() && dual.IsFinite(); }

    // The transformation undoing this one: x·x.Inverse() is Identity. A zero real part has no
    // inverse and gives Zero.
    cDualQuaternion Inverse() const;
    cDualQuaternion& Invert() { return *this = Inverse(); }
    // The same with conj(real) for the inverse of real: exact only for a unit real part, and
    // without its division.
    cDualQuaternion InverseUnitReal() const;
    cDualQuaternion& InvertUnitReal() { return *this = InverseUnitReal(); }
};

}  // namespace Quenstrel::Common
