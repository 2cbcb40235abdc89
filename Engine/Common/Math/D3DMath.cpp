#include "Math/D3DMath.h"

#include <cmath>
#include <cstring>

#include "Math/Matrix.h"

namespace Quenstrel::Common
{

namespace
{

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
    const float x = v->x, y = v->y, z = v->z;
    const float(*a)[4] = m->m;
    float rx = x * a[0][0] + y * a[1][0] + z * a[2][0] + a[3][0];
    float ry = x * a[0][1] + y * a[1][1] + z * a[2][1] + a[3][1];
    float rz = x * a[0][2] + y * a[1][2] + z * a[2][2] + a[3][2];
    float rw = x * a[0][3] + y * a[1][3] + z * a[2][3] + a[3][3];
    float r = 1.0f / rw;
    out->x = rx * r;
    out->y = ry * r;
    out->z = rz * r;
    return out;
}

cVector3* D3DXVec3TransformCoordArray(cVector3* out, const cVector3* v, int count, const cMatrix4* m)
{
    const cMatrix4 a = *m;  // a local copy lets the compiler keep it in registers
    for (int i = 0; i < count; ++i)
        D3DXVec3TransformCoord(out + i, v + i, &a);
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
    // Each result row is a sum of b's rows weighted by a's row: four independent lanes that the
    // compiler vectorises.
    float r[4][4];
    for (int i = 0; i < 4; ++i)
    {
        const float a0 = a->m[i][0], a1 = a->m[i][1], a2 = a->m[i][2], a3 = a->m[i][3];
        for (int c = 0; c < 4; ++c)
            r[i][c] = a0 * b->m[0][c] + a1 * b->m[1][c] + a2 * b->m[2][c] + a3 * b->m[3][c];
    }
    std::memcpy(out->m, r, sizeof r);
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

// The 2×2 minors of rows 0-1 (s) and rows 2-3 (c) from which both the determinant and the
// cofactors follow (Laplace expansion along the first two rows).
struct Minors
{
    float s0, s1, s2, s3, s4, s5, c0, c1, c2, c3, c4, c5;

    explicit Minors(const float (*a)[4])
    {
        s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
        s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
        s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
        s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
        s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
        s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
        c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
        c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
        c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
        c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
        c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
        c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
    }

    float Determinant() const { return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0; }
};

}  // namespace

float D3DXMatrixDeterminant(const cMatrix4* m)
{
    return Minors(m->m).Determinant();
}

cMatrix4* D3DXMatrixInverse(cMatrix4* out, float* det, const cMatrix4* m)
{
    const float(*a)[4] = m->m;
    const Minors n(a);
    const float d = n.Determinant();
    if (det)
        *det = d;
    if (d == 0.0f)
        return nullptr;
    const float i = 1.0f / d;
    float b[16] = {
        (a[1][1] * n.c5 - a[1][2] * n.c4 + a[1][3] * n.c3) * i,
        (-a[0][1] * n.c5 + a[0][2] * n.c4 - a[0][3] * n.c3) * i,
        (a[3][1] * n.s5 - a[3][2] * n.s4 + a[3][3] * n.s3) * i,
        (-a[2][1] * n.s5 + a[2][2] * n.s4 - a[2][3] * n.s3) * i,
        (-a[1][0] * n.c5 + a[1][2] * n.c2 - a[1][3] * n.c1) * i,
        (a[0][0] * n.c5 - a[0][2] * n.c2 + a[0][3] * n.c1) * i,
        (-a[3][0] * n.s5 + a[3][2] * n.s2 - a[3][3] * n.s1) * i,
        (a[2][0] * n.s5 - a[2][2] * n.s2 + a[2][3] * n.s1) * i,
        (a[1][0] * n.c4 - a[1][1] * n.c2 + a[1][3] * n.c0) * i,
        (-a[0][0] * n.c4 + a[0][1] * n.c2 - a[0][3] * n.c0) * i,
        (a[3][0] * n.s4 - a[3][1] * n.s2 + a[3][3] * n.s0) * i,
        (-a[2][0] * n.s4 + a[2][1] * n.s2 - a[2][3] * n.s0) * i,
        (-a[1][0] * n.c3 + a[1][1] * n.c1 - a[1][2] * n.c0) * i,
        (a[0][0] * n.c3 - a[0][1] * n.c1 + a[0][2] * n.c0) * i,
        (-a[3][0] * n.s3 + a[3][1] * n.s1 - a[3][2] * n.s0) * i,
        (a[2][0] * n.s3 - a[2][1] * n.s1 + a[2][2] * n.s0) * i,
    };
    // A finite element times 0 is 0, an infinite or NaN one NaN: one sum tells whether all 16
    // are finite, without a branch per element.
    float probe = 0.0f;
    for (float e : b)
        probe += e * 0.0f;
    if (probe != 0.0f)
        return nullptr;
    std::memcpy(out->m, b, sizeof b);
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
    // The Hamilton product b·a: a's rotation applies first.
    const float ax = a->x, ay = a->y, az = a->z, aw = a->w;
    const float bx = b->x, by = b->y, bz = b->z, bw = b->w;
    out->x = bw * ax + bx * aw + by * az - bz * ay;
    out->y = bw * ay - bx * az + by * aw + bz * ax;
    out->z = bw * az + bx * ay - by * ax + bz * aw;
    out->w = bw * aw - bx * ax - by * ay - bz * az;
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

}  // namespace

D3DXFLOAT16* D3DXFloat32To16Array(D3DXFLOAT16* out, const float* in, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        out[i].value = FloatToHalf(in[i]);
    return out;
}

float* D3DXFloat16To32Array(float* out, const D3DXFLOAT16* in, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        out[i] = HalfToFloat(in[i].value);
    return out;
}

}  // namespace Quenstrel::Common
