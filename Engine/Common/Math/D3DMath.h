// The Direct3D mathematics functions that the vector, rotation, matrix, transformation and
// colour classes build on, written here on those classes (their layouts are D3DX's), and the
// Direct2D and Direct3D structures the classes convert to. Conventions: row vectors (v·M), so
// A·B applies A first; left-handed; angles in radians; half floats are IEEE 754 binary16 with
// rounding to nearest even. Every function is pure and thread-safe; an output may be one of the
// inputs.
#pragma once

#include <cstdint>

#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class cVector2;
class cVector3;
class cVector4;
class cQuaternion;
class cMatrix4;

struct D2D_POINT_2F
{
    float x, y;
};

struct D2D_SIZE_F
{
    float width, height;
};

namespace D2D1
{
// A 2D affine matrix for row vectors: (x, y, 1) · [_11 _12; _21 _22; _31 _32].
struct Matrix3x2F
{
    float _11, _12, _21, _22, _31, _32;
};
}  // namespace D2D1

struct _D3DCOLORVALUE
{
    float r, g, b, a;
};

// One IEEE 754 binary16 value, as its bits.
struct D3DXFLOAT16
{
    uint16_t value;
};

// Unit vector of the same direction; a null vector (or one whose length underflows to 0) gives
// the null vector.
QUENSTREL_COMMON_API cVector2* D3DXVec2Normalize(cVector2* out, const cVector2* v);
QUENSTREL_COMMON_API cVector3* D3DXVec3Normalize(cVector3* out, const cVector3* v);
QUENSTREL_COMMON_API cVector4* D3DXVec4Normalize(cVector4* out, const cVector4* v);

// (v, 1)·M divided by the resulting w (a w of 0 divides by 0).
QUENSTREL_COMMON_API cVector3* D3DXVec3TransformCoord(cVector3* out, const cVector3* v, const cMatrix4* m);
// Many points at once: out[i] = D3DXVec3TransformCoord(v[i]); out may be v.
QUENSTREL_COMMON_API cVector3* D3DXVec3TransformCoordArray(cVector3* out, const cVector3* v, int count, const cMatrix4* m);
// (v, 1)·M, all four components.
QUENSTREL_COMMON_API cVector4* D3DXVec3Transform(cVector4* out, const cVector3* v, const cMatrix4* m);
// v times the upper 3×3 block: no translation.
QUENSTREL_COMMON_API cVector3* D3DXVec3TransformNormal(cVector3* out, const cVector3* v, const cMatrix4* m);
QUENSTREL_COMMON_API cVector4* D3DXVec4Transform(cVector4* out, const cVector4* v, const cMatrix4* m);

// a·b: a's transformation first.
QUENSTREL_COMMON_API cMatrix4* D3DXMatrixMultiply(cMatrix4* out, const cMatrix4* a, const cMatrix4* b);
QUENSTREL_COMMON_API cMatrix4* D3DXMatrixTranspose(cMatrix4* out, const cMatrix4* m);
QUENSTREL_COMMON_API float D3DXMatrixDeterminant(const cMatrix4* m);
// The inverse, and the determinant when det is not null. A singular matrix (determinant exactly
// 0, or an inverse that is not finite) gives nullptr and leaves out unchanged.
QUENSTREL_COMMON_API cMatrix4* D3DXMatrixInverse(cMatrix4* out, float* det, const cMatrix4* m);
// Scale, rotation and translation of an affine matrix, such that Scaling(scale) · rotation with
// row 3 = translation gives m back: scale holds the lengths of rows 0 to 2, and a mirroring
// matrix gets a negative x scale (row 0 negated) so that the rotation stays proper. Every
// output is always written; a row of length 0 gives the identity rotation and false.
QUENSTREL_COMMON_API bool D3DXMatrixDecompose(cVector3* scale, cQuaternion* rotation, cVector3* translation, const cMatrix4* m);

QUENSTREL_COMMON_API cMatrix4* D3DXMatrixIdentity(cMatrix4* out);
QUENSTREL_COMMON_API cMatrix4* D3DXMatrixScaling(cMatrix4* out, float x, float y, float z);
QUENSTREL_COMMON_API cMatrix4* D3DXMatrixTranslation(cMatrix4* out, float x, float y, float z);
QUENSTREL_COMMON_API cMatrix4* D3DXMatrixRotationX(cMatrix4* out, float angle);
QUENSTREL_COMMON_API cMatrix4* D3DXMatrixRotationY(cMatrix4* out, float angle);
QUENSTREL_COMMON_API cMatrix4* D3DXMatrixRotationZ(cMatrix4* out, float angle);
// Rotation about axis (normalised first) by angle, clockwise when looking along the axis.
QUENSTREL_COMMON_API cMatrix4* D3DXMatrixRotationAxis(cMatrix4* out, const cVector3* axis, float angle);
// Roll about Z, then pitch about X, then yaw about Y.
QUENSTREL_COMMON_API cMatrix4* D3DXMatrixRotationYawPitchRoll(cMatrix4* out, float yaw, float pitch, float roll);
// The rotation of a unit quaternion; no normalisation.
QUENSTREL_COMMON_API cMatrix4* D3DXMatrixRotationQuaternion(cMatrix4* out, const cQuaternion* q);
QUENSTREL_COMMON_API cMatrix4* D3DXMatrixPerspectiveFovLH(cMatrix4* out, float fovY, float aspect, float zNear, float zFar);
QUENSTREL_COMMON_API cMatrix4* D3DXMatrixOrthoLH(cMatrix4* out, float width, float height, float zNear, float zFar);
QUENSTREL_COMMON_API cMatrix4* D3DXMatrixLookAtLH(cMatrix4* out, const cVector3* eye, const cVector3* at, const cVector3* up);

QUENSTREL_COMMON_API cQuaternion* D3DXQuaternionRotationAxis(cQuaternion* out, const cVector3* axis, float angle);
QUENSTREL_COMMON_API cQuaternion* D3DXQuaternionRotationYawPitchRoll(cQuaternion* out, float yaw, float pitch, float roll);
// The rotation of the upper 3×3 block, which should be orthonormal.
QUENSTREL_COMMON_API cQuaternion* D3DXQuaternionRotationMatrix(cQuaternion* out, const cMatrix4* m);
// The rotation a followed by b.
QUENSTREL_COMMON_API cQuaternion* D3DXQuaternionMultiply(cQuaternion* out, const cQuaternion* a, const cQuaternion* b);
// Unit quaternion; the null quaternion gives the null quaternion.
QUENSTREL_COMMON_API cQuaternion* D3DXQuaternionNormalize(cQuaternion* out, const cQuaternion* q);
// Conjugate over the squared length; the null quaternion gives the null quaternion.
QUENSTREL_COMMON_API cQuaternion* D3DXQuaternionInverse(cQuaternion* out, const cQuaternion* q);
// Spherical interpolation along the shorter arc (b is negated when a·b < 0); t = 0 gives a.
QUENSTREL_COMMON_API cQuaternion* D3DXQuaternionSlerp(cQuaternion* out, const cQuaternion* a, const cQuaternion* b, float t);
// axis = (x, y, z) as stored (not normalised), angle = 2·acos(w), w clamped to [-1, 1].
QUENSTREL_COMMON_API void D3DXQuaternionToAxisAngle(const cQuaternion* q, cVector3* axis, float* angle);

// n values each way. Float to half rounds to nearest even, overflows to infinity and keeps the
// sign of zero; a NaN stays a quiet NaN with the top bits of its payload. out and in must not
// overlap.
QUENSTREL_COMMON_API D3DXFLOAT16* D3DXFloat32To16Array(D3DXFLOAT16* out, const float* in, unsigned n);
QUENSTREL_COMMON_API float* D3DXFloat16To32Array(float* out, const D3DXFLOAT16* in, unsigned n);

// Whether the two array conversions may use the processor's F16C instructions where it has
// them (the default); false makes them run the portable code. Both give the same results, so
// this is for tests that check one against the other. Safe to call from any thread.
QUENSTREL_COMMON_API void UseHalfFloatInstructions(bool use);

}  // namespace Quenstrel::Common
