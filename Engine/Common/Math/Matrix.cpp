/*
 * Builds, converts, combines and takes apart 4x4 transforms for row vectors: rows 0 to 2 hold the
 * images of the axes, row 3 the translation, and in a product the left factor acts first. Much of
 * the trigonometry, projection, inversion and decomposition is handed to D3DX, which fills a local
 * matrix that is then returned. The Compose functions and Slerp share one path, scale times
 * rotation with the translation written in afterwards. The T conversions read and write packed
 * float arrays in transposed order, so that each run of floats is one column here.
 */
#include "Math/Matrix.h"

#include <cfloat>
#include <utility>

namespace Quenstrel::Common
{

const cMatrix4 cMatrix4::Identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
const cMatrix4 cMatrix4::Zero(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);

cMatrix4::cMatrix4(const cRotation& r)
{
    D3DXMatrixRotationYawPitchRoll(this, r.yaw, r.pitch, r.roll);
}

cMatrix4::cMatrix4(const cQuaternion& q)
{
    *this = Identity;
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float n = x * x + y * y + z * z + w * w;
    // n is the squared length, so a quaternion shorter than about 0.003 leaves the identity set
    // above. Otherwise dividing by n makes a unit quaternion unnecessary: z = w = 1 gives n = 2,
    // m[0][1] = 1 and m[0][0] = 0, a quarter turn that takes x to y.
    if (std::fabs(n) < cMath::Epsilon)
        return;
    const float i = 1.0f / n;
    m[0][0] = (x * x - y * y - z * z + w * w) * i;
    m[1][1] = (y * y - x * x - z * z + w * w) * i;
    m[2][2] = (z * z + w * w - x * x - y * y) * i;
    m[0][1] = 2.0f * (x * y + w * z) * i;
    m[1][0] = 2.0f * (x * y - w * z) * i;
    m[0][2] = 2.0f * (x * z - w * y) * i;
    m[2][0] = 2.0f * (x * z + w * y) * i;
    m[1][2] = 2.0f * (y * z + w * x) * i;
    m[2][1] = 2.0f * (y * z - w * x) * i;
}

cMatrix4::cMatrix4(const D2D1::Matrix3x2F& d)
    : cMatrix4(d._11, d._12, 0, 0, d._21, d._22, 0, 0, 0, 0, 1, 0, d._31, d._32, 0, 1)
{
}

cMatrix4::operator cRotation() const
{
    cVector3 scale, translation;
    cRotation rotation;
    Decompose(scale, rotation, translation);
    return rotation;
}

cMatrix4::operator D2D1::Matrix3x2F() const
{
    // Only the x and y parts of rows 0, 1 and 3 survive; anything the matrix does with z, and its
    // fourth column, is dropped.
    return {m[0][0], m[0][1], m[1][0], m[1][1], m[3][0], m[3][1]};
}

cMatrix4 cMatrix4::From4x3T(const float* p)
{
    cMatrix4 r = Identity;
    // p holds three runs of four floats, each a column of the matrix, so the translation comes
    // from p[3], p[7] and p[11]. The fourth column stays 0, 0, 0, 1 from Identity, and To4x3T does
    // not store it, so only affine matrices survive the round trip.
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 4; ++row)
            r.m[row][c] = p[4 * c + row];
    return r;
}

void cMatrix4::To4x3T(float* p) const
{
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 4; ++row)
            p[4 * c + row] = m[row][c];
}

cMatrix4 cMatrix4::From3x3T(const float* p)
{
    cMatrix4 r = Identity;
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            r.m[row][c] = p[3 * c + row];
    return r;
}

void cMatrix4::To3x3T(float* p) const
{
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            p[3 * c + row] = m[row][c];
}

namespace
{

// The rows and columns of the 2D homogeneous matrix inside a 4×4 one.
const int k2D[3] = {0, 1, 3};

}  // namespace

cMatrix4 cMatrix4::From3x3T_2D(const float* p)
{
    cMatrix4 r = Identity;
    // k2D skips the z row and column, which stay those of the identity. p[2], for example, is c =
    // 0 and row = 2 and lands in m[3][0], the x translation.
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            r.m[k2D[row]][k2D[c]] = p[3 * c + row];
    return r;
}

void cMatrix4::To3x3T_2D(float* p) const
{
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            p[3 * c + row] = m[k2D[row]][k2D[c]];
}

cMatrix4 cMatrix4::From3x2T_2D(const float* p)
{
    cMatrix4 r = Identity;
    // Six floats fill only the first two columns; the third column of the 2D matrix keeps 0, 0, 1.
    for (int c = 0; c < 2; ++c)
        for (int row = 0; row < 3; ++row)
            r.m[k2D[row]][k2D[c]] = p[3 * c + row];
    return r;
}

void cMatrix4::To3x2T_2D(float* p) const
{
    for (int c = 0; c < 2; ++c)
        for (int row = 0; row < 3; ++row)
            p[3 * c + row] = m[k2D[row]][k2D[c]];
}

cMatrix4 cMatrix4::XRotation(float a)
{
    cMatrix4 r;
    D3DXMatrixRotationX(&r, a);
    return r;
}

cMatrix4 cMatrix4::YRotation(float a)
{
    cMatrix4 r;
    D3DXMatrixRotationY(&r, a);
    return r;
}

cMatrix4 cMatrix4::ZRotation(float a)
{
    cMatrix4 r;
    D3DXMatrixRotationZ(&r, a);
    return r;
}

cMatrix4 cMatrix4::Rotation(const cVector3& axis, float a)
{
    cMatrix4 r;
    D3DXMatrixRotationAxis(&r, &axis, a);
    return r;
}

cMatrix4 cMatrix4::Scaling(float x, float y, float z)
{
    cMatrix4 r;
    D3DXMatrixScaling(&r, x, y, z);
    return r;
}

namespace
{

// Keeps the sign and raises a magnitude below Epsilon to Epsilon. A NaN fails both comparisons and
// becomes -Epsilon.
float AwayFromZero(float f)
{
    // -0 compares >= 0 and so becomes +Epsilon.
    if (f >= 0.0f)
        return f > cMath::Epsilon ? f : cMath::Epsilon;
    return f < -cMath::Epsilon ? f : -cMath::Epsilon;
}

}  // namespace

cMatrix4 cMatrix4::NonSingularScaling(float x, float y, float z)
{
    return Scaling(AwayFromZero(x), AwayFromZero(y), AwayFromZero(z));
}

cMatrix4 cMatrix4::Translation(float x, float y, float z)
{
    cMatrix4 r;
    D3DXMatrixTranslation(&r, x, y, z);
    return r;
}

namespace
{

// Overwrites row 3 instead of multiplying by a translation matrix. The result is the same only
// while m has no translation of its own and an affine fourth column, as a product of scale and
// rotation does.
cMatrix4 WithTranslation(cMatrix4 m, const cVector3& t)
{
    m.m[3][0] = t.x;
    m.m[3][1] = t.y;
    m.m[3][2] = t.z;
    return m;
}

}  // namespace

cMatrix4 cMatrix4::Compose(const cVector3& scale, const cQuaternion& rotation, const cVector3& translation)
{
    // Scale acts first, then rotation, then translation, so the translation is not scaled: scale 2
    // and translation (5, 0, 0) without rotation take (1, 0, 0) to (7, 0, 0).
    return WithTranslation(Scaling(scale) * cMatrix4(rotation), translation);
}

cMatrix4 cMatrix4::Compose(const cVector3& scale, const cRotation& rotation, const cVector3& translation)
{
    return WithTranslation(Scaling(scale) * cMatrix4(rotation), translation);
}

cMatrix4 cMatrix4::ComposeNonSing(const cVector3& scale, const cQuaternion& rotation, const cVector3& translation)
{
    return WithTranslation(NonSingularScaling(scale) * cMatrix4(rotation), translation);
}

cMatrix4 cMatrix4::ComposeNonSing(const cVector3& scale, const cRotation& rotation, const cVector3& translation)
{
    return WithTranslation(NonSingularScaling(scale) * cMatrix4(rotation), translation);
}

cMatrix4 cMatrix4::PerspectiveProj(float zNear, float zFar, float fovY, float aspect)
{
    // FLT_MAX is the marker for a far plane at infinity; the general formula would form zNear *
    // zFar and could overflow.
    if (zFar == FLT_MAX)
        return InfinitePerspectiveProj(zNear, fovY, aspect);
    cMatrix4 r;
    D3DXMatrixPerspectiveFovLH(&r, fovY, aspect, zNear, zFar);
    return r;
}

cMatrix4 cMatrix4::InfinitePerspectiveProj(float zNear, float fovY, float aspect)
{
    cMatrix4 r;
    // The far plane of 2 * zNear is only a valid placeholder: the two entries that depend on it
    // are replaced below by their limits for an infinite far plane. Depth becomes (z - zNear) / z,
    // which is 0 at zNear, 0.5 at 2 * zNear, and approaches 1.
    D3DXMatrixPerspectiveFovLH(&r, fovY, aspect, zNear, 2.0f * zNear);
    r.m[2][2] = 1.0f;
    r.m[3][2] = -zNear;
    return r;
}

cMatrix4 cMatrix4::OrthographicProj(float width, float height, float zNear, float zFar)
{
    cMatrix4 r;
    D3DXMatrixOrthoLH(&r, width, height, zNear, zFar);
    return r;
}

cMatrix4 cMatrix4::View(const cVector3& eye, const cVector3& at, cVector3 up, float roll)
{
    // The look-at matrix is built from cross products with up, which vanish when up is parallel to
    // the view direction. up is passed by value, so the caller's vector is not changed.
    up.MakeUnparallel(at - eye);
    cMatrix4 r;
    D3DXMatrixLookAtLH(&r, &eye, &at, &up);
    // Multiplying on the right applies the roll after the view transform, about the view axis.
    if (roll != 0.0f)
        r *= ZRotation(roll);
    return r;
}

cMatrix4 cMatrix4::InvDirection(const cVector3& dir, const cVector3& up)
{
    return View(cVector3::Null, dir, up, 0.0f);
}

cMatrix4 cMatrix4::Direction(const cVector3& dir, const cVector3& up)
{
    // The transpose is the inverse only because InvDirection looks from the origin and so yields a
    // pure rotation. InvDirection turns dir onto +z; this turns +z onto dir.
    return InvDirection(dir, up).Transposed();
}

cMatrix4 cMatrix4::OrthoNormal(const cVector3& a, const cVector3& b)
{
    // a keeps its direction and b gives only its part perpendicular to a, so the two must not be
    // parallel. With a = (1, 0, 0) and b = (0, 0, 1) the result is the identity.
    cVector3 bn = b.NormalComponent(a).Normalized();
    cVector3 an = a.Normalized();
    cMatrix4 r = Identity;
    r.X() = an;
    r.Y() = bn | an;
    r.Z() = bn;
    return r;
}

cMatrix4 cMatrix4::OrthoNormal(const cVector3& origin, const cVector3& p1, const cVector3& p2, bool withTranslation)
{
    cMatrix4 r = OrthoNormal(p1 - origin, p2 - origin);
    if (withTranslation)
        r.W() = origin;
    return r;
}

cMatrix4 cMatrix4::Reflection(const cVector4& plane)
{
    if (std::fabs(plane.x) < cMath::Epsilon && std::fabs(plane.y) < cMath::Epsilon &&
        std::fabs(plane.z) < cMath::Epsilon)
        return Identity;
    const cVector3 normal(plane.x, plane.y, plane.z);
    const float length = normal.Length();
    const cVector3 n = normal / length;
    // The plane need not be normalized. p is its point nearest the origin: (0, 2, 0, -6) has
    // length 2 and gives p = (0, 3, 0).
    const cVector3 p = n * (-plane.w / length);
    cMatrix4 r(1.0f - 2.0f * n.x * n.x, -2.0f * n.x * n.y, -2.0f * n.x * n.z, 0.0f,
               -2.0f * n.x * n.y, 1.0f - 2.0f * n.y * n.y, -2.0f * n.y * n.z, 0.0f,
               -2.0f * n.x * n.z, -2.0f * n.y * n.z, 1.0f - 2.0f * n.z * n.z, 0.0f,
               p.x, p.y, p.z, 1.0f);
    // Moves p to the origin, mirrors, and moves back through row 3 of r. For the plane y = 3, a
    // point at y = 5 goes to 2, then -2, then 1.
    return Translation(-p) * r;
}

cMatrix4& cMatrix4::operator+=(const cMatrix4& o)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m[i][j] += o.m[i][j];
    return *this;
}

cMatrix4& cMatrix4::operator-=(const cMatrix4& o)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m[i][j] -= o.m[i][j];
    return *this;
}

cMatrix4& cMatrix4::operator*=(float s)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m[i][j] *= s;
    return *this;
}

bool cMatrix4::NearTo(const cMatrix4& o) const
{
    // The negated comparison makes a NaN difference count as not near, which also holds for two
    // equal infinities.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!(std::fabs(o.m[i][j] - m[i][j]) < cMath::Epsilon))
                return false;
    return true;
}

bool cMatrix4::IsFinite() const
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!std::isfinite(m[i][j]))
                return false;
    return true;
}

cMatrix4 cMatrix4::InverseIfExists() const
{
    cMatrix4 r;
    // D3DXMatrixInverse returns null for a matrix without an inverse; the determinant is not asked
    // for.
    if (!D3DXMatrixInverse(&r, nullptr, this))
        return Identity;
    return r;
}

cMatrix4 cMatrix4::Descaled() const
{
    cMatrix4 r(*this);
    r.X().Normalize();
    r.Y().Normalize();
    r.Z().Normalize();
    return r;
}

cMatrix4 cMatrix4::Scaled(float s) const
{
    cMatrix4 r(*this);
    r.X() *= s;
    r.Y() *= s;
    r.Z() *= s;
    return r;
}

bool cMatrix4::IsReversing() const
{
    // The triple product is the determinant of the upper 3x3 part, negative when an odd number of
    // axes is mirrored: Scaling(-1, 1, 1) gives -1, Scaling(-1, -1, 1) gives 1. A collapsed axis
    // gives 0 and counts as not reversing.
    return X().Dot(Y() | Z()) < 0.0f;
}

cMatrix4 cMatrix4::Desingularized() const
{
    cMatrix4 r(*this);
    auto allButZero = [&r](int row) {
        for (int c = 0; c < 4; ++c)
            if (!(std::fabs(r.m[row][c]) < cMath::Epsilon))
                return false;
        return true;
    };
    // Only a row whose four entries are all near zero is repaired, by a diagonal entry of Epsilon
    // with the sign it had. Rows that are parallel to each other are left as they are.
    for (int row = 0; row < 3; ++row)
        if (allButZero(row))
            r.m[row][row] = r.m[row][row] >= 0.0f ? cMath::Epsilon : -cMath::Epsilon;
    if (allButZero(3))
        r.m[3][3] = 1.0f;
    return r;
}

cVector3 cMatrix4::Transform(const cVector3& v, float& w) const
{
    cVector4 r;
    D3DXVec3Transform(&r, &v, this);
    w = r.w;
    // A w of 0 gives the zero vector instead of a division by zero; the caller can tell this case
    // by the returned w.
    const float f = r.w == 0.0f ? 0.0f : 1.0f / r.w;
    return {r.x * f, r.y * f, r.z * f};
}

void cMatrix4::Decompose(cVector3& scale, cQuaternion& rotation, cVector3& translation) const
{
    D3DXMatrixDecompose(&scale, &rotation, &translation, this);
}

void cMatrix4::Decompose(cVector3& scale, cRotation& rotation, cVector3& translation) const
{
    cQuaternion q;
    D3DXMatrixDecompose(&scale, &q, &translation, this);
    rotation = cRotation(q);
}

cMatrix4 cMatrix4::Slerp(const cMatrix4& o, float t) const
{
    cVector3 s1, t1, s2, t2;
    cQuaternion q1, q2;
    Decompose(s1, q1, t1);
    o.Decompose(s2, q2, t2);
    cQuaternion q;
    D3DXQuaternionSlerp(&q, &q1, &q2, t);
    // Scale, rotation and translation are blended separately, because averaging the entries would
    // shrink the axes: halfway between the identity and a quarter turn about z, the x axis would
    // be (0.5, 0.5, 0), of length 0.71.
    return WithTranslation(Scaling(s1 + (s2 - s1) * t) * cMatrix4(q), t1 + (t2 - t1) * t);
}

}  // namespace Quenstrel::Common
