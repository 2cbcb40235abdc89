#include "Math/D3DMath.h"

#include <atomic>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define QUENSTREL_HALF_F16C 1
#endif

#include "Math/Matrix.h"

namespace Quenstrel::Common
{

namespace
{

// Four-lane arithmetic: each lane computes what the scalar formula would, in the same order.
using MathDetail::V4;

V4 Load(const float* p)
{
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void Store(float* p, V4 v)
{
    std::memcpy(p, &v, sizeof v);
}

V4 Splat(float f)
{
    return V4{f, f, f, f};
}

// ((x·row0 + y·row1) + z·row2) + row3, the homogeneous point (x, y, z, 1) through rows.
V4 TransformPoint(float x, float y, float z, const V4* rows)
{
    return Splat(x) * rows[0] + Splat(y) * rows[1] + Splat(z) * rows[2] + rows[3];
}

// Written out rather than looped, so that the four rows stay in registers.
void LoadRows(const cMatrix4* m, V4* rows)
{
    rows[0] = Load(m->m[0]);
    rows[1] = Load(m->m[1]);
    rows[2] = Load(m->m[2]);
    rows[3] = Load(m->m[3]);
}

template <class V, int N>
V* NormalizeN(V* out, const V* v)
{
    const float* in = *v;
    float sq = 0.0f;
    for (int i = 0; i < N; ++i)
        sq += in[i] * in[i];
    float length = std::sqrt(sq);
    float* o = *out;
    if (length == 0.0f)
    {
        for (int i = 0; i < N; ++i)
            o[i] = 0.0f;
        return out;
    }
    float r = 1.0f / length;
    for (int i = 0; i < N; ++i)
        o[i] = in[i] * r;
    return out;
}

}  // namespace

cVector2* D3DXVec2Normalize(cVector2* out, const cVector2* v)
{
    return NormalizeN<cVector2, 2>(out, v);
}

cVector3* D3DXVec3Normalize(cVector3* out, const cVector3* v)
{
    return NormalizeN<cVector3, 3>(out, v);
}

cVector4* D3DXVec4Normalize(cVector4* out, const cVector4* v)
{
    return NormalizeN<cVector4, 4>(out, v);
}

cVector3* D3DXVec3TransformCoord(cVector3* out, const cVector3* v, const cMatrix4* m)
{
    V4 rows[4];
    LoadRows(m, rows);
    const V4 r = TransformPoint(v->x, v->y, v->z, rows);
    const V4 q = r * Splat(1.0f / r[3]);
    *out = cVector3(q[0], q[1], q[2]);
    return out;
}

cVector3* D3DXVec3TransformCoordArray(cVector3* out, const cVector3* v, int count, const cMatrix4* m)
{
    V4 rows[4];
    LoadRows(m, rows);
    for (int i = 0; i < count; ++i)
    {
        const V4 r = TransformPoint(v[i].x, v[i].y, v[i].z, rows);
        const V4 q = r * Splat(1.0f / r[3]);
        out[i] = cVector3(q[0], q[1], q[2]);
    }
    return out;
}

cVector4* D3DXVec3Transform(cVector4* out, const cVector3* v, const cMatrix4* m)
{
    const float x = v->x, y = v->y, z = v->z;
    const float(*a)[4] = m->m;
    float r[4];
    for (int c = 0; c < 4; ++c)
        r[c] = x * a[0][c] + y * a[1][c] + z * a[2][c] + a[3][c];
    *out = cVector4(r);
    return out;
}

cVector3* D3DXVec3TransformNormal(cVector3* out, const cVector3* v, const cMatrix4* m)
{
    const float x = v->x, y = v->y, z = v->z;
    const float(*a)[4] = m->m;
    float r[3];
    for (int c = 0; c < 3; ++c)
        r[c] = x * a[0][c] + y * a[1][c] + z * a[2][c];
    *out = cVector3(r);
    return out;
}

cVector4* D3DXVec4Transform(cVector4* out, const cVector4* v, const cMatrix4* m)
{
    const float x = v->x, y = v->y, z = v->z, w = v->w;
    const float(*a)[4] = m->m;
    float r[4];
    for (int c = 0; c < 4; ++c)
        r[c] = x * a[0][c] + y * a[1][c] + z * a[2][c] + w * a[3][c];
    *out = cVector4(r);
    return out;
}

cMatrix4* D3DXMatrixMultiply(cMatrix4* out, const cMatrix4* a, const cMatrix4* b)
{
    cMatrix4::Multiply(*out, *a, *b);
    return out;
}

cMatrix4* D3DXMatrixTranspose(cMatrix4* out, const cMatrix4* m)
{
    float r[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i][j] = m->m[j][i];
    std::memcpy(out->m, r, sizeof r);
    return out;
}

namespace
{

// The 2×2 minors of rows 0-1 (s0..s5) and of rows 2-3 (c0..c5), from which both the
// determinant and the cofactors follow (Laplace expansion along the first two rows):
// s0 = a00·a11 - a10·a01, s1 = a00·a12 - a10·a02, s2 = a00·a13 - a10·a03, s3 = a01·a12 - a11·a02,
// s4 = a01·a13 - a11·a03, s5 = a02·a13 - a12·a03, and the c alike on rows 2 and 3.
struct Minors
{
    V4 s, s45, c, c45;  // (s0, s1, s2, s3), (s4, s5, s4, s5), and the same of c

    explicit Minors(const V4* r)
    {
        s = __builtin_shufflevector(r[0], r[0], 0, 0, 0, 1) * __builtin_shufflevector(r[1], r[1], 1, 2, 3, 2) -
            __builtin_shufflevector(r[1], r[1], 0, 0, 0, 1) * __builtin_shufflevector(r[0], r[0], 1, 2, 3, 2);
        s45 = __builtin_shufflevector(r[0], r[0], 1, 2, 1, 2) * __builtin_shufflevector(r[1], r[1], 3, 3, 3, 3) -
              __builtin_shufflevector(r[1], r[1], 1, 2, 1, 2) * __builtin_shufflevector(r[0], r[0], 3, 3, 3, 3);
        c = __builtin_shufflevector(r[2], r[2], 0, 0, 0, 1) * __builtin_shufflevector(r[3], r[3], 1, 2, 3, 2) -
            __builtin_shufflevector(r[3], r[3], 0, 0, 0, 1) * __builtin_shufflevector(r[2], r[2], 1, 2, 3, 2);
        c45 = __builtin_shufflevector(r[2], r[2], 1, 2, 1, 2) * __builtin_shufflevector(r[3], r[3], 3, 3, 3, 3) -
              __builtin_shufflevector(r[3], r[3], 1, 2, 1, 2) * __builtin_shufflevector(r[2], r[2], 3, 3, 3, 3);
    }

    // s0·c5 - s1·c4 + s2·c3 + s3·c2 - s4·c1 + s5·c0
    float Determinant() const
    {
        return s[0] * c45[1] - s[1] * c45[0] + s[2] * c[3] + s[3] * c[2] - s45[0] * c[1] + s45[1] * c[0];
    }
};

}  // namespace

float D3DXMatrixDeterminant(const cMatrix4* m)
{
    V4 rows[4];
    LoadRows(m, rows);
    return Minors(rows).Determinant();
}

cMatrix4* D3DXMatrixInverse(cMatrix4* out, float* det, const cMatrix4* m)
{
    V4 r[4];
    LoadRows(m, r);
    const Minors n(r);
    const float d = n.Determinant();
    if (det)
        *det = d;
    if (d == 0.0f)
        return nullptr;
    const float i = 1.0f / d;
    // Column k of the matrix in the lane order (row 1, row 0, row 3, row 2).
    const V4 t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);  // a00 a10 a01 a11
    const V4 t1 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);  // a02 a12 a03 a13
    const V4 t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);  // a20 a30 a21 a31
    const V4 t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);  // a22 a32 a23 a33
    const V4 v0 = __builtin_shufflevector(t0, t2, 1, 0, 5, 4);
    const V4 v1 = __builtin_shufflevector(t0, t2, 3, 2, 7, 6);
    const V4 v2 = __builtin_shufflevector(t1, t3, 1, 0, 5, 4);
    const V4 v3 = __builtin_shufflevector(t1, t3, 3, 2, 7, 6);
    // (ck, ck, sk, sk): the first two result columns use the minors of rows 2-3, the last two
    // those of rows 0-1.
    const V4 k0 = __builtin_shufflevector(n.c, n.s, 0, 0, 4, 4);
    const V4 k1 = __builtin_shufflevector(n.c, n.s, 1, 1, 5, 5);
    const V4 k2 = __builtin_shufflevector(n.c, n.s, 2, 2, 6, 6);
    const V4 k3 = __builtin_shufflevector(n.c, n.s, 3, 3, 7, 7);
    const V4 k4 = __builtin_shufflevector(n.c45, n.s45, 0, 0, 4, 4);
    const V4 k5 = __builtin_shufflevector(n.c45, n.s45, 1, 1, 5, 5);
    // Alternating signs, folded into the reciprocal (both products are exact in sign).
    const V4 even = V4{i, -i, i, -i}, odd = V4{-i, i, -i, i};
    const V4 b0 = (v1 * k5 - v2 * k4 + v3 * k3) * even;
    const V4 b1 = (v0 * k5 - v2 * k2 + v3 * k1) * odd;
    const V4 b2 = (v0 * k4 - v1 * k2 + v3 * k0) * even;
    const V4 b3 = (v0 * k3 - v1 * k1 + v2 * k0) * odd;
    // A finite element times 0 is 0, an infinite or NaN one NaN: one sum tells whether all 16
    // are finite, without a branch per element.
    const V4 zero = Splat(0.0f);
    const V4 probe = (b0 * zero + b1 * zero) + (b2 * zero + b3 * zero);
    if ((probe[0] + probe[1]) + (probe[2] + probe[3]) != 0.0f)
        return nullptr;
    Store(out->m[0], b0);
    Store(out->m[1], b1);
    Store(out->m[2], b2);
    Store(out->m[3], b3);
    return out;
}

bool D3DXMatrixDecompose(cVector3* scale, cQuaternion* rotation, cVector3* translation, const cMatrix4* m)
{
    cVector3 rows[3] = {m->X(), m->Y(), m->Z()};
    cVector3 s(rows[0].Length(), rows[1].Length(), rows[2].Length());
    *translation = m->W();
    if (s.x == 0.0f || s.y == 0.0f || s.z == 0.0f)
    {
        *scale = s;
        *rotation = cQuaternion::Identity;
        return false;
    }
    for (int i = 0; i < 3; ++i)
        rows[i] /= s[i];
    // A mirror has no rotation: take it into the x scale, so that the rows left are a proper
    // rotation and Scaling(s) · rotation gives m again.
    if (rows[0].Dot(rows[1] | rows[2]) < 0.0f)
    {
        s.x = -s.x;
        rows[0] = -rows[0];
    }
    cMatrix4 r = cMatrix4::Identity;
    r.X() = rows[0];
    r.Y() = rows[1];
    r.Z() = rows[2];
    *scale = s;
    D3DXQuaternionRotationMatrix(rotation, &r);
    return true;
}

cMatrix4* D3DXMatrixIdentity(cMatrix4* out)
{
    *out = cMatrix4::Identity;
    return out;
}

cMatrix4* D3DXMatrixScaling(cMatrix4* out, float x, float y, float z)
{
    *out = cMatrix4::Identity;
    out->m[0][0] = x;
    out->m[1][1] = y;
    out->m[2][2] = z;
    return out;
}

cMatrix4* D3DXMatrixTranslation(cMatrix4* out, float x, float y, float z)
{
    *out = cMatrix4::Identity;
    out->m[3][0] = x;
    out->m[3][1] = y;
    out->m[3][2] = z;
    return out;
}

cMatrix4* D3DXMatrixRotationX(cMatrix4* out, float angle)
{
    float s = std::sin(angle), c = std::cos(angle);
    *out = cMatrix4::Identity;
    out->m[1][1] = c;
    out->m[1][2] = s;
    out->m[2][1] = -s;
    out->m[2][2] = c;
    return out;
}

cMatrix4* D3DXMatrixRotationY(cMatrix4* out, float angle)
{
    float s = std::sin(angle), c = std::cos(angle);
    *out = cMatrix4::Identity;
    out->m[0][0] = c;
    out->m[0][2] = -s;
    out->m[2][0] = s;
    out->m[2][2] = c;
    return out;
}

cMatrix4* D3DXMatrixRotationZ(cMatrix4* out, float angle)
{
    float s = std::sin(angle), c = std::cos(angle);
    *out = cMatrix4::Identity;
    out->m[0][0] = c;
    out->m[0][1] = s;
    out->m[1][0] = -s;
    out->m[1][1] = c;
    return out;
}

cMatrix4* D3DXMatrixRotationAxis(cMatrix4* out, const cVector3* axis, float angle)
{
    cVector3 n = axis->Normalized();
    float s = std::sin(angle), c = std::cos(angle), t = 1.0f - c;
    *out = cMatrix4(t * n.x * n.x + c, t * n.x * n.y + s * n.z, t * n.x * n.z - s * n.y, 0.0f,
                    t * n.x * n.y - s * n.z, t * n.y * n.y + c, t * n.y * n.z + s * n.x, 0.0f,
                    t * n.x * n.z + s * n.y, t * n.y * n.z - s * n.x, t * n.z * n.z + c, 0.0f,
                    0.0f, 0.0f, 0.0f, 1.0f);
    return out;
}

cMatrix4* D3DXMatrixRotationYawPitchRoll(cMatrix4* out, float yaw, float pitch, float roll)
{
    // Rz(roll) · Rx(pitch) · Ry(yaw), multiplied out.
    float sy = std::sin(yaw), cy = std::cos(yaw);
    float sp = std::sin(pitch), cp = std::cos(pitch);
    float sr = std::sin(roll), cr = std::cos(roll);
    *out = cMatrix4(cr * cy + sr * sp * sy, sr * cp, sr * sp * cy - cr * sy, 0.0f,
                    cr * sp * sy - sr * cy, cr * cp, sr * sy + cr * sp * cy, 0.0f,
                    cp * sy, -sp, cp * cy, 0.0f,
                    0.0f, 0.0f, 0.0f, 1.0f);
    return out;
}

cMatrix4* D3DXMatrixRotationQuaternion(cMatrix4* out, const cQuaternion* q)
{
    const float x = q->x, y = q->y, z = q->z, w = q->w;
    *out = cMatrix4(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w), 0.0f,
                    2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w), 0.0f,
                    2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y), 0.0f,
                    0.0f, 0.0f, 0.0f, 1.0f);
    return out;
}

cMatrix4* D3DXMatrixPerspectiveFovLH(cMatrix4* out, float fovY, float aspect, float zNear, float zFar)
{
    float yScale = 1.0f / std::tan(fovY / 2.0f);
    float xScale = yScale / aspect;
    float depth = zFar / (zFar - zNear);
    *out = cMatrix4(xScale, 0.0f, 0.0f, 0.0f, 0.0f, yScale, 0.0f, 0.0f, 0.0f, 0.0f, depth, 1.0f, 0.0f, 0.0f,
                    -zNear * depth, 0.0f);
    return out;
}

cMatrix4* D3DXMatrixOrthoLH(cMatrix4* out, float width, float height, float zNear, float zFar)
{
    *out = cMatrix4(2.0f / width, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f / height, 0.0f, 0.0f, 0.0f, 0.0f,
                    1.0f / (zFar - zNear), 0.0f, 0.0f, 0.0f, zNear / (zNear - zFar), 1.0f);
    return out;
}

cMatrix4* D3DXMatrixLookAtLH(cMatrix4* out, const cVector3* eye, const cVector3* at, const cVector3* up)
{
    cVector3 zAxis = (*at - *eye).Normalized();
    cVector3 xAxis = (*up | zAxis).Normalized();
    cVector3 yAxis = zAxis | xAxis;
    *out = cMatrix4(xAxis.x, yAxis.x, zAxis.x, 0.0f, xAxis.y, yAxis.y, zAxis.y, 0.0f, xAxis.z, yAxis.z, zAxis.z,
                    0.0f, -xAxis.Dot(*eye), -yAxis.Dot(*eye), -zAxis.Dot(*eye), 1.0f);
    return out;
}

cQuaternion* D3DXQuaternionRotationAxis(cQuaternion* out, const cVector3* axis, float angle)
{
    cVector3 n = axis->Normalized();
    float s = std::sin(angle / 2.0f);
    *out = cQuaternion(n.x * s, n.y * s, n.z * s, std::cos(angle / 2.0f));
    return out;
}

cQuaternion* D3DXQuaternionRotationYawPitchRoll(cQuaternion* out, float yaw, float pitch, float roll)
{
    float sy = std::sin(yaw / 2.0f), cy = std::cos(yaw / 2.0f);
    float sp = std::sin(pitch / 2.0f), cp = std::cos(pitch / 2.0f);
    float sr = std::sin(roll / 2.0f), cr = std::cos(roll / 2.0f);
    *out = cQuaternion(cy * sp * cr + sy * cp * sr, sy * cp * cr - cy * sp * sr, cy * cp * sr - sy * sp * cr,
                       cy * cp * cr + sy * sp * sr);
    return out;
}

cQuaternion* D3DXQuaternionRotationMatrix(cQuaternion* out, const cMatrix4* matrix)
{
    // Shepperd's choice: divide by the largest of the four candidates, never by a small one.
    const float(*a)[4] = matrix->m;
    const float trace = a[0][0] + a[1][1] + a[2][2];
    if (trace > 0.0f)
    {
        float s = std::sqrt(trace + 1.0f) * 2.0f;
        *out = cQuaternion((a[1][2] - a[2][1]) / s, (a[2][0] - a[0][2]) / s, (a[0][1] - a[1][0]) / s, 0.25f * s);
    }
    else if (a[0][0] > a[1][1] && a[0][0] > a[2][2])
    {
        float s = std::sqrt(1.0f + a[0][0] - a[1][1] - a[2][2]) * 2.0f;
        *out = cQuaternion(0.25f * s, (a[0][1] + a[1][0]) / s, (a[0][2] + a[2][0]) / s, (a[1][2] - a[2][1]) / s);
    }
    else if (a[1][1] > a[2][2])
    {
        float s = std::sqrt(1.0f + a[1][1] - a[0][0] - a[2][2]) * 2.0f;
        *out = cQuaternion((a[0][1] + a[1][0]) / s, 0.25f * s, (a[1][2] + a[2][1]) / s, (a[2][0] - a[0][2]) / s);
    }
    else
    {
        float s = std::sqrt(1.0f + a[2][2] - a[0][0] - a[1][1]) * 2.0f;
        *out = cQuaternion((a[0][2] + a[2][0]) / s, (a[1][2] + a[2][1]) / s, 0.25f * s, (a[0][1] - a[1][0]) / s);
    }
    return out;
}

cQuaternion* D3DXQuaternionMultiply(cQuaternion* out, const cQuaternion* a, const cQuaternion* b)
{
    cQuaternion::Multiply(*out, *a, *b);
    return out;
}

cQuaternion* D3DXQuaternionNormalize(cQuaternion* out, const cQuaternion* q)
{
    cVector4 v(q->x, q->y, q->z, q->w);
    D3DXVec4Normalize(&v, &v);
    *out = cQuaternion(v.x, v.y, v.z, v.w);
    return out;
}

cQuaternion* D3DXQuaternionInverse(cQuaternion* out, const cQuaternion* q)
{
    float n = q->x * q->x + q->y * q->y + q->z * q->z + q->w * q->w;
    if (n == 0.0f)
    {
        *out = cQuaternion::Zero;
        return out;
    }
    float r = 1.0f / n;
    *out = cQuaternion(-q->x * r, -q->y * r, -q->z * r, q->w * r);
    return out;
}

cQuaternion* D3DXQuaternionSlerp(cQuaternion* out, const cQuaternion* a, const cQuaternion* b, float t)
{
    float d = a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
    // q and -q are the same rotation; the one on a's side of the sphere gives the shorter arc.
    float sign = 1.0f;
    if (d < 0.0f)
    {
        d = -d;
        sign = -1.0f;
    }
    float wa, wb;
    if (d < 0.9999f)
    {
        float theta = std::acos(d);
        float s = std::sin(theta);
        wa = std::sin((1.0f - t) * theta) / s;
        wb = std::sin(t * theta) / s;
    }
    else
    {
        // Nearly the same rotation: sin θ is too small to divide by.
        wa = 1.0f - t;
        wb = t;
    }
    wb *= sign;
    *out = cQuaternion(wa * a->x + wb * b->x, wa * a->y + wb * b->y, wa * a->z + wb * b->z, wa * a->w + wb * b->w);
    return out;
}

void D3DXQuaternionToAxisAngle(const cQuaternion* q, cVector3* axis, float* angle)
{
    float w = q->w < -1.0f ? -1.0f : q->w > 1.0f ? 1.0f : q->w;
    *axis = cVector3(q->x, q->y, q->z);
    *angle = 2.0f * std::acos(w);
}

namespace
{

uint16_t FloatToHalf(float value)
{
    uint32_t f;
    std::memcpy(&f, &value, 4);
    const uint32_t sign = (f >> 16) & 0x8000u;
    const uint32_t exponent = (f >> 23) & 0xFFu;
    const uint32_t mantissa = f & 0x7FFFFFu;
    if (exponent == 0xFFu)
        return uint16_t(sign | (mantissa ? 0x7E00u | (mantissa >> 13) : 0x7C00u));
    const int he = int(exponent) - 127 + 15;
    if (he >= 31)
        return uint16_t(sign | 0x7C00u);
    if (he >= 1)
    {
        // A carry out of the mantissa raises the exponent, up to infinity: what rounding wants.
        uint32_t h = (uint32_t(he) << 10) | (mantissa >> 13);
        uint32_t rest = mantissa & 0x1FFFu;
        if (rest > 0x1000u || (rest == 0x1000u && (h & 1u)))
            ++h;
        return uint16_t(sign | h);
    }
    // Subnormal half, in units of 2^-24: (1.mantissa) · 2^e is (mantissa | 2^23) >> (14 - he).
    const int shift = 14 - he;
    if (exponent == 0 || shift > 24)
        return uint16_t(sign);
    const uint32_t full = mantissa | 0x800000u;
    uint32_t h = full >> shift;
    const uint32_t rest = full & ((1u << shift) - 1u);
    const uint32_t half = 1u << (shift - 1);
    if (rest > half || (rest == half && (h & 1u)))
        ++h;
    return uint16_t(sign | h);
}

float HalfToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1Fu;
    const uint32_t mantissa = h & 0x3FFu;
    uint32_t f;
    if (exponent == 0)
    {
        // Zero or subnormal: mantissa · 2^-24 is exact in single precision.
        float v = float(mantissa) * 5.9604644775390625e-8f;
        std::memcpy(&f, &v, 4);
        f |= sign;
    }
    else if (exponent == 31)
        f = sign | 0x7F800000u | (mantissa ? 0x400000u | (mantissa << 13) : 0u);
    else
        f = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    float result;
    std::memcpy(&result, &f, 4);
    return result;
}

// Four values at a time without a branch per value: mixed data (the usual case for colours
// and vertex streams) would mispredict every branch of the scalar forms. The lanes give
// exactly the scalar forms' results.
typedef uint32_t U4 __attribute__((vector_size(16)));
typedef float F4 __attribute__((vector_size(16)));
typedef uint16_t H4 __attribute__((vector_size(8)));

U4 Select(U4 mask, U4 a, U4 b)
{
    return (mask & a) | (~mask & b);
}

U4 FloatToHalf4(U4 f)
{
    const U4 sign = f & 0x80000000u;
    f ^= sign;
    // 65536 and above (and infinity and NaN): infinity, or a quiet NaN keeping its payload's top.
    const U4 big = Select(U4(f > 0x7F800000u), 0x7E00u | ((f >> 13) & 0x3FFu), U4{0x7C00u, 0x7C00u, 0x7C00u, 0x7C00u});
    // Below 2^-14 the half is subnormal: adding 0.5 lets the float unit round the mantissa at
    // the half's last place (to nearest even), and the bits of 0.5 come off again.
    F4 shifted;
    std::memcpy(&shifted, &f, 16);
    shifted += 0.5f;
    U4 small;
    std::memcpy(&small, &shifted, 16);
    small -= 0x3F000000u;
    // Normal: rebias the exponent and round at bit 13 (to nearest even: add 0xFFF and the last
    // kept bit); a carry moves into the exponent, up to infinity.
    const U4 normal = (f + 0xC8000FFFu + ((f >> 13) & 1u)) >> 13;
    const U4 result = Select(U4(f >= 0x47800000u), big, Select(U4(f < 0x38800000u), small, normal));
    return result | (sign >> 16);
}

U4 HalfToFloat4(U4 h)
{
    const U4 exponentMask = U4{0x7C00u, 0x7C00u, 0x7C00u, 0x7C00u} << 13;
    U4 o = (h & 0x7FFFu) << 13;
    const U4 exponent = o & exponentMask;
    o += (127u - 15u) << 23;
    // Infinity and NaN: the float's largest exponent, NaNs made quiet.
    const U4 special = (o + ((128u - 16u) << 23)) | Select(U4((h & 0x3FFu) != 0u), U4{0x400000u, 0x400000u, 0x400000u, 0x400000u}, U4{});
    // Zero and subnormal: one more exponent step, then the float unit subtracts the implicit
    // one it gained (2^-14), which normalises the mantissa exactly.
    F4 subnormal;
    const U4 raised = o + (1u << 23);
    std::memcpy(&subnormal, &raised, 16);
    subnormal -= 6.103515625e-05f;
    U4 low;
    std::memcpy(&low, &subnormal, 16);
    o = Select(U4(exponent == exponentMask), special, Select(U4(exponent == 0u), low, o));
    return o | ((h & 0x8000u) << 16);
}

std::atomic<bool> sHalfFloatInstructions{true};

#ifdef QUENSTREL_HALF_F16C

// F16C rounds to nearest even, overflows to infinity, keeps the sign of zero and quiets a NaN
// keeping the top of its payload: the portable forms' results, eight values an instruction.
// The eight-lane form needs the operating system to save the wide registers, which the
// processor check of "avx" includes.
bool HasF16C()
{
    // Read from the processor itself: not every compiler's feature test knows "f16c". Leaf 1:
    // ECX bit 27 OSXSAVE, 28 AVX, 29 F16C; the system saves the wide registers when XCR0 has
    // bits 1 and 2.
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d))
            return false;
        const unsigned needed = (1u << 27) | (1u << 28) | (1u << 29);
        if ((c & needed) != needed)
            return false;
        unsigned low = 0, high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        return (low & 6u) == 6u;
    }();
    return has;
}

bool TakeF16C()
{
    return sHalfFloatInstructions.load(std::memory_order_relaxed) && HasF16C();
}

__attribute__((target("avx,f16c"))) void FloatsToHalvesF16C(D3DXFLOAT16* out, const float* in, unsigned n)
{
    unsigned i = 0;
    for (; i + 16 <= n; i += 16)
    {
        const __m128i a = _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT);
        const __m128i b = _mm256_cvtps_ph(_mm256_loadu_ps(in + i + 8), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), b);
    }
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
    if (i < n)
    {
        // The last few through a full register, so no lane reads or writes past the arrays.
        float rest[8] = {};
        std::memcpy(rest, in + i, (n - i) * sizeof(float));
        uint16_t halves[8];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), _mm256_cvtps_ph(_mm256_loadu_ps(rest), _MM_FROUND_TO_NEAREST_INT));
        std::memcpy(out + i, halves, (n - i) * sizeof(uint16_t));
    }
}

__attribute__((target("avx,f16c"))) void HalvesToFloatsF16C(float* out, const D3DXFLOAT16* in, unsigned n)
{
    unsigned i = 0;
    for (; i + 16 <= n; i += 16)
    {
        const __m256 a = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
        const __m256 b = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8)));
        _mm256_storeu_ps(out + i, a);
        _mm256_storeu_ps(out + i + 8, b);
    }
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
    if (i < n)
    {
        uint16_t rest[8] = {};
        std::memcpy(rest, in + i, (n - i) * sizeof(uint16_t));
        float floats[8];
        _mm256_storeu_ps(floats, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rest))));
        std::memcpy(out + i, floats, (n - i) * sizeof(float));
    }
}

#endif

}  // namespace

void UseHalfFloatInstructions(bool use)
{
    sHalfFloatInstructions.store(use, std::memory_order_relaxed);
}

D3DXFLOAT16* D3DXFloat32To16Array(D3DXFLOAT16* out, const float* in, unsigned n)
{
#ifdef QUENSTREL_HALF_F16C
    if (TakeF16C())
    {
        FloatsToHalvesF16C(out, in, n);
        return out;
    }
#endif
    unsigned i = 0;
    for (; i + 4 <= n; i += 4)
    {
        U4 f;
        std::memcpy(&f, in + i, 16);
        const H4 h = __builtin_convertvector(FloatToHalf4(f), H4);
        std::memcpy(out + i, &h, 8);
    }
    for (; i < n; ++i)
        out[i].value = FloatToHalf(in[i]);
    return out;
}

float* D3DXFloat16To32Array(float* out, const D3DXFLOAT16* in, unsigned n)
{
#ifdef QUENSTREL_HALF_F16C
    if (TakeF16C())
    {
        HalvesToFloatsF16C(out, in, n);
        return out;
    }
#endif
    unsigned i = 0;
    for (; i + 4 <= n; i += 4)
    {
        H4 h;
        std::memcpy(&h, in + i, 8);
        const U4 f = HalfToFloat4(__builtin_convertvector(h, U4));
        std::memcpy(out + i, &f, 16);
    }
    for (; i < n; ++i)
        out[i] = HalfToFloat(in[i].value);
    return out;
}

}  // namespace Quenstrel::Common
