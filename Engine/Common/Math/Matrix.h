// cMatrix4: the library's 4×4 float matrix for transformations, projections, views and colour
// conversions, in the Direct3D conventions: points are row vectors multiplied on the left
// (v·M), so A·B applies A first; translation lies in row 3; left-handed. Sixteen floats row by
// row, m[r][c]; no base, no virtuals, uninitialised by the default constructor. == compares the
// 64 bytes (0 and -0 differ, equal NaN patterns are equal); NearTo compares within
// cMath::Epsilon. A singular matrix (determinant exactly 0, or an inverse that is not finite)
// has no inverse: Inverse() then returns an unchanged copy and Invert() leaves the matrix as it
// is. An instance is not thread-safe; copies may cross threads.
#pragma once

#include <cstring>

#include "Math/Rotation.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cMatrix4
{
public:
    float m[4][4];

    static const cMatrix4 Identity, Zero;

    cMatrix4() = default;
    constexpr cMatrix4(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13,
                       float m20, float m21, float m22, float m23, float m30, float m31, float m32, float m33)
        : m{{m00, m01, m02, m03}, {m10, m11, m12, m13}, {m20, m21, m22, m23}, {m30, m31, m32, m33}}
    {
    }
    explicit cMatrix4(const float* p) { std::memcpy(m, p, sizeof m); }
    // D3DX's yaw-pitch-roll rotation.
    cMatrix4(const cRotation& r);
    // The rotation of q normalised first: any non-null length gives a pure rotation; a
    // quaternion whose squared length is below Epsilon gives the identity.
    cMatrix4(const cQuaternion& q);
    cMatrix4(const D2D1::Matrix3x2F& d);

    operator float*() { return &m[0][0]; }
    operator const float*() const { return &m[0][0]; }
    // Through decomposition, so a scaled matrix gives the rotation of its rows.
    operator cRotation() const;
    operator D2D1::Matrix3x2F() const;

    // The first three elements of row 0, 1, 2 or 3.
    cVector3& X() { return *reinterpret_cast<cVector3*>(m[0]); }
    cVector3& Y() { return *reinterpret_cast<cVector3*>(m[1]); }
    cVector3& Z() { return *reinterpret_cast<cVector3*>(m[2]); }
    cVector3& W() { return *reinterpret_cast<cVector3*>(m[3]); }
    const cVector3& X() const { return *reinterpret_cast<const cVector3*>(m[0]); }
    const cVector3& Y() const { return *reinterpret_cast<const cVector3*>(m[1]); }
    const cVector3& Z() const { return *reinterpret_cast<const cVector3*>(m[2]); }
    const cVector3& W() const { return *reinterpret_cast<const cVector3*>(m[3]); }

    // Transposed layouts: p[4c + r] = m[r][c] for columns 0..2 (12 floats); p[3c + r] for rows
    // and columns 0..2 (9 floats); the 2D homogeneous forms on rows and columns 0, 1 and 3 (9
    // floats: m00, m10, m30, m01, m11, m31, m03, m13, m33; 6 floats: the first six of those).
    // From starts from the identity; To writes only the listed floats.
    static cMatrix4 From4x3T(const float* p);
    void To4x3T(float* p) const;
    static cMatrix4 From3x3T(const float* p);
    void To3x3T(float* p) const;
    static cMatrix4 From3x3T_2D(const float* p);
    void To3x3T_2D(float* p) const;
    static cMatrix4 From3x2T_2D(const float* p);
    void To3x2T_2D(float* p) const;

    static cMatrix4 XRotation(float a);
    static cMatrix4 YRotation(float a);
    static cMatrix4 ZRotation(float a);
    static cMatrix4 Rotation(const cVector3& axis, float a);
    static cMatrix4 Scaling(float s) { return Scaling(s, s, s); }
    static cMatrix4 Scaling(float x, float y, float z);
    static cMatrix4 Scaling(const cVector3& s) { return Scaling(s.x, s.y, s.z); }
    // Every factor pushed at least Epsilon away from 0 (-0 counts as positive), so the result
    // always has an inverse.
    static cMatrix4 NonSingularScaling(float s) { return NonSingularScaling(s, s, s); }
    static cMatrix4 NonSingularScaling(float x, float y, float z);
    static cMatrix4 NonSingularScaling(const cVector3& s) { return NonSingularScaling(s.x, s.y, s.z); }
    static cMatrix4 Translation(float x, float y, float z);
    static cMatrix4 Translation(const cVector3& t) { return Translation(t.x, t.y, t.z); }
    // Scaling(scale) · rotation, with row 3 = translation: scale first, then rotate, then move.
    static cMatrix4 Compose(const cVector3& scale, const cQuaternion& rotation, const cVector3& translation);
    static cMatrix4 Compose(const cVector3& scale, const cRotation& rotation, const cVector3& translation);
    static cMatrix4 ComposeNonSing(const cVector3& scale, const cQuaternion& rotation, const cVector3& translation);
    static cMatrix4 ComposeNonSing(const cVector3& scale, const cRotation& rotation, const cVector3& translation);
    // Left-handed perspective; zFar == FLT_MAX gives InfinitePerspectiveProj.
    static cMatrix4 PerspectiveProj(float zNear, float zFar, float fovY, float aspect);
    static cMatrix4 InfinitePerspectiveProj(float zNear, float fovY, float aspect);
    static cMatrix4 OrthographicProj(float width, float height, float zNear, float zFar);
    // Left-handed view from eye towards at; an up nearly parallel to the view direction has
    // its components swapped until it is not. A non-zero roll turns the view about its Z axis.
    static cMatrix4 View(const cVector3& eye, const cVector3& at, cVector3 up, float roll);
    // World to a frame looking along dir, and back.
    static cMatrix4 InvDirection(const cVector3& dir, const cVector3& up);
    static cMatrix4 Direction(const cVector3& dir, const cVector3& up);
    // A rotation whose X follows a and whose Z follows b as closely as possible.
    static cMatrix4 OrthoNormal(const cVector3& a, const cVector3& b);
    static cMatrix4 OrthoNormal(const cVector3& origin, const cVector3& p1, const cVector3& p2, bool withTranslation);
    // Mirror in the plane a·x + b·y + c·z + d = 0 given as (a, b, c, d); a plane without a
    // normal gives the identity.
    static cMatrix4 Reflection(const cVector4& plane);

    // a·b into out, which may be a or b: D3DXMatrixMultiply, inline so that products in a
    // caller's loop cost no call.
    static void Multiply(cMatrix4& out, const cMatrix4& a, const cMatrix4& b)
    {
        using MathDetail::V4;
        V4 b0, b1, b2, b3;
        std::memcpy(&b0, b.m[0], 16);
        std::memcpy(&b1, b.m[1], 16);
        std::memcpy(&b2, b.m[2], 16);
        std::memcpy(&b3, b.m[3], 16);
        // Each result row is b's rows weighted by a's row; all four before any store.
        auto row = [&](const float* r) {
            return V4{r[0], r[0], r[0], r[0]} * b0 + V4{r[1], r[1], r[1], r[1]} * b1 +
                   V4{r[2], r[2], r[2], r[2]} * b2 + V4{r[3], r[3], r[3], r[3]} * b3;
        };
        const V4 r0 = row(a.m[0]), r1 = row(a.m[1]), r2 = row(a.m[2]), r3 = row(a.m[3]);
        std::memcpy(out.m[0], &r0, 16);
        std::memcpy(out.m[1], &r1, 16);
        std::memcpy(out.m[2], &r2, 16);
        std::memcpy(out.m[3], &r3, 16);
    }
    cMatrix4& operator*=(const cMatrix4& o) { Multiply(*this, *this, o); return *this; }
    cMatrix4 operator*(const cMatrix4& o) const { cMatrix4 r; Multiply(r, *this, o); return r; }
    cMatrix4& operator+=(const cMatrix4& o);
    cMatrix4& operator-=(const cMatrix4& o);
    cMatrix4& operator*=(float s);
    cMatrix4& operator/=(float s) { return *this *= 1.0f / s; }
    cMatrix4 operator+(const cMatrix4& o) const { cMatrix4 r(*this); return r += o; }
    cMatrix4 operator-(const cMatrix4& o) const { cMatrix4 r(*this); return r -= o; }
    cMatrix4 operator+() const { return *this; }
    cMatrix4 operator-() const { cMatrix4 r(*this); return r *= -1.0f; }
    cMatrix4 operator*(float s) const { cMatrix4 r(*this); return r *= s; }
    cMatrix4 operator/(float s) const { cMatrix4 r(*this); return r *= 1.0f / s; }
    bool operator==(const cMatrix4& o) const { return std::memcmp(m, o.m, sizeof m) == 0; }
    bool operator!=(const cMatrix4& o) const { return !(*this == o); }

    bool NearTo(const cMatrix4& o) const;
    bool NearIdentity() const { return NearTo(Identity); }
    bool IsFinite() const;

    // Copies with the first three elements of row 0, 1, 2 or 3 replaced by v.
    cMatrix4 XSet(const cVector3& v) const { cMatrix4 r(*this); r.X() = v; return r; }
    cMatrix4 YSet(const cVector3& v) const { cMatrix4 r(*this); r.Y() = v; return r; }
    cMatrix4 ZSet(const cVector3& v) const { cMatrix4 r(*this); r.Z() = v; return r; }
    cMatrix4 WSet(const cVector3& v) const { cMatrix4 r(*this); r.W() = v; return r; }

    cMatrix4 Transposed() const { cMatrix4 r; D3DXMatrixTranspose(&r, this); return r; }
    cMatrix4& Transpose() { D3DXMatrixTranspose(this, this); return *this; }
    bool IsInvertable() const { cMatrix4 r; return D3DXMatrixInverse(&r, nullptr, this) != nullptr; }
    cMatrix4 Inverse() const { cMatrix4 r(*this); D3DXMatrixInverse(&r, nullptr, this); return r; }
    cMatrix4& Invert() { D3DXMatrixInverse(this, nullptr, this); return *this; }
    cMatrix4 InverseIfExists() const;
    float Determinant() const { return D3DXMatrixDeterminant(this); }

    // Rows 0 to 2 (their first three elements) normalised; column 3 and row 3 untouched.
    cMatrix4 Descaled() const;
    cMatrix4& Descale() { return *this = Descaled(); }
    // The upper-left 3×3 block times s; column 3 and row 3 untouched.
    cMatrix4 Scaled(float s) const;
    cMatrix4& Scale(float s) { return *this = Scaled(s); }
    // The lengths of rows 0 to 2.
    cVector3 GetScaling() const { return {X().Length(), Y().Length(), Z().Length()}; }
    // The upper-left 3×3 block mirrors (its determinant is below 0).
    bool IsReversing() const;
    // Rows 0 to 2 that are all but zero get ±Epsilon on the diagonal, a row 3 that is all but
    // zero gets m33 = 1, so that the matrix has an inverse again.
    cMatrix4 Desingularized() const;
    cMatrix4& Desingularize() { return *this = Desingularized(); }

    // The point with its w divided out.
    cVector3 Transform(const cVector3& v) const { cVector3 r; D3DXVec3TransformCoord(&r, &v, this); return r; }
    // The same, with w receiving the fourth component; a w of exactly 0 gives the null vector.
    cVector3 Transform(const cVector3& v, float& w) const;
    // No translation.
    cVector3 TransformDir(const cVector3& v) const { cVector3 r; D3DXVec3TransformNormal(&r, &v, this); return r; }
    cVector4 Transform(const cVector4& v) const { cVector4 r; D3DXVec4Transform(&r, &v, this); return r; }

    // Scale, rotation and translation such that Compose gives this matrix back (for an affine
    // matrix without shear); a mirroring matrix gets a negative x scale. Always writes all three.
    void Decompose(cVector3& scale, cQuaternion& rotation, cVector3& translation) const;
    void Decompose(cVector3& scale, cRotation& rotation, cVector3& translation) const;
    cMatrix4 Lerp(const cMatrix4& o, float t) const { return *this + (o - *this) * t; }
    // Scale and translation linear, rotation by quaternion slerp between the decompositions.
    cMatrix4 Slerp(const cMatrix4& o, float t) const;
};

}  // namespace Quenstrel::Common
