// The Direct3D functions against glm and Eigen. glm stores a matrix by columns for column
// vectors, so its memory equals our row-major matrix for row vectors and its products run the
// other way round (our A·B is glm's B * A); Eigen's row-major map reads our memory as it is.
#include "Math/D3DMath.h"

#include <cfloat>
#include <cstring>
#include <immintrin.h>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "MathTestSupport.h"

using namespace Quenstrel::Common;
using MathTest::Near;

namespace
{

using RowMajor4f = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;
using RowMajor4d = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>;

glm::mat4 ToGlm(const cMatrix4& m)
{
    return glm::make_mat4(static_cast<const float*>(m));
}

cMatrix4 FromGlm(const glm::mat4& g)
{
    return cMatrix4(glm::value_ptr(g));
}

cMatrix4 FromEigen(const RowMajor4f& e)
{
    return cMatrix4(e.data());
}

glm::quat ToGlm(const cQuaternion& q)
{
    return glm::quat(q.w, q.x, q.y, q.z);
}

cQuaternion FromGlm(const glm::quat& q)
{
    return cQuaternion(q.x, q.y, q.z, q.w);
}

}  // namespace

TEST(D3DMath, MatrixProductAndTransposeMatchGlmAndEigen)
{
    MathTest::Random random;
    for (int i = 0; i < 2000; ++i)
    {
        const cMatrix4 a = random.Matrix(10), b = random.Matrix(10);
        cMatrix4 ours;
        D3DXMatrixMultiply(&ours, &a, &b);
        ASSERT_TRUE(Near(ours, FromGlm(ToGlm(b) * ToGlm(a)), 1e-5f)) << a << " " << b;
        RowMajor4f product = Eigen::Map<const RowMajor4f>(a) * Eigen::Map<const RowMajor4f>(b);
        ASSERT_TRUE(Near(ours, FromEigen(product), 1e-5f));

        // The output may be either input.
        cMatrix4 inPlace = a;
        D3DXMatrixMultiply(&inPlace, &inPlace, &b);
        ASSERT_EQ(inPlace, ours);
        inPlace = b;
        D3DXMatrixMultiply(&inPlace, &a, &inPlace);
        ASSERT_EQ(inPlace, ours);

        cMatrix4 transposed = a;
        D3DXMatrixTranspose(&transposed, &transposed);
        ASSERT_EQ(transposed, FromGlm(glm::transpose(ToGlm(a))));
    }
}

TEST(D3DMath, VectorTransformsMatchGlm)
{
    MathTest::Random random;
    std::vector<cVector3> points(257), batch(257);
    for (int i = 0; i < 200; ++i)
    {
        const cMatrix4 m = random.Matrix(4);
        const glm::mat4 g = ToGlm(m);
        for (cVector3& p : points)
            p = random.Vector(10);
        D3DXVec3TransformCoordArray(batch.data(), points.data(), int(points.size()), &m);
        for (size_t k = 0; k < points.size(); ++k)
        {
            const cVector3& v = points[k];
            glm::vec4 h = g * glm::vec4(v.x, v.y, v.z, 1.0f);
            cVector4 full;
            D3DXVec3Transform(&full, &v, &m);
            ASSERT_TRUE(Near(full, glm::value_ptr(h), 4, 1e-5f));

            cVector3 coord;
            D3DXVec3TransformCoord(&coord, &v, &m);
            glm::vec3 divided = glm::vec3(h) / h.w;
            if (std::fabs(h.w) > 0.1f)
            {
                ASSERT_TRUE(Near(coord, glm::value_ptr(divided), 3, 1e-3f));
            }
            ASSERT_EQ(batch[k], coord);

            cVector3 normal;
            D3DXVec3TransformNormal(&normal, &v, &m);
            glm::vec3 n = glm::mat3(g) * glm::vec3(v.x, v.y, v.z);
            ASSERT_TRUE(Near(normal, glm::value_ptr(n), 3, 1e-5f));

            const cVector4 v4(v, random.Uniform(-2, 2));
            cVector4 t4;
            D3DXVec4Transform(&t4, &v4, &m);
            glm::vec4 r4 = g * glm::vec4(v4.x, v4.y, v4.z, v4.w);
            ASSERT_TRUE(Near(t4, glm::value_ptr(r4), 4, 1e-5f));
        }
    }
    // The batch may work in place.
    const cMatrix4 m = cMatrix4::Translation(1, 2, 3);
    cVector3 p[2] = {{0, 0, 0}, {1, 1, 1}};
    D3DXVec3TransformCoordArray(p, p, 2, &m);
    EXPECT_EQ(p[0], cVector3(1, 2, 3));
    EXPECT_EQ(p[1], cVector3(2, 3, 4));
}

TEST(D3DMath, InverseAndDeterminantMatchEigenInDouble)
{
    MathTest::Random random;
    for (int i = 0; i < 2000; ++i)
    {
        const cMatrix4 m = random.Matrix(5);
        RowMajor4d d = Eigen::Map<const RowMajor4f>(m).cast<double>();
        const double det = d.determinant();
        float ourDet = 0;
        cMatrix4 inverse;
        ASSERT_NE(D3DXMatrixInverse(&inverse, &ourDet, &m), nullptr);
        ASSERT_NEAR(ourDet, det, 1e-4 * std::max(1.0, std::fabs(det)));
        ASSERT_EQ(D3DXMatrixDeterminant(&m), ourDet);
        if (std::fabs(det) < 1.0)
            continue;  // ill-conditioned: float cannot match double well
        RowMajor4d ref = d.inverse();
        cMatrix4 refF(ref.cast<float>().eval().data());
        ASSERT_TRUE(Near(inverse, refF, 2e-3f)) << m;
    }
}

// Singular is a determinant of exactly 0 or an inverse that is not finite: no inverse, and the
// output keeps what it held.
TEST(D3DMath, SingularMatrixGivesNullAndLeavesTheOutput)
{
    cMatrix4 rank3 = cMatrix4::Identity;
    rank3.m[2][0] = 1, rank3.m[2][1] = 0, rank3.m[2][2] = 0;  // row 2 repeats row 0
    const float denormal = 1e-40f;  // the determinant is not 0, but its reciprocal is infinite
    const struct
    {
        const char* name;
        cMatrix4 m;
    } cases[] = {
        {"zero", cMatrix4::Zero},
        {"rank 3", rank3},
        {"denormal scale", cMatrix4::Scaling(denormal, 1, 1)},
        {"NaN", cMatrix4::Scaling(NAN, 1, 1)},
        {"infinite", cMatrix4::Scaling(INFINITY, 1, 1)},
        {"huge inverse", cMatrix4::Scaling(1e-20f, 1e-20f, 1)},
    };
    const cMatrix4 sentinel = cMatrix4::Translation(7, 8, 9);
    for (const auto& c : cases)
    {
        cMatrix4 out = sentinel;
        EXPECT_EQ(D3DXMatrixInverse(&out, nullptr, &c.m), nullptr) << c.name;
        EXPECT_EQ(out, sentinel) << c.name;
    }
    // Small but invertible stays invertible.
    const cMatrix4 small = cMatrix4::Scaling(1e-5f, 1e-5f, 1e-5f);
    cMatrix4 out;
    ASSERT_NE(D3DXMatrixInverse(&out, nullptr, &small), nullptr);
    EXPECT_FLOAT_EQ(out.m[0][0], 1e5f);
}

TEST(D3DMath, RotationsMatchGlmAndEigen)
{
    MathTest::Random random;
    for (int i = 0; i < 500; ++i)
    {
        const float a = random.Uniform(-7, 7);
        const cVector3 axis = random.Vector(3);
        cMatrix4 ours;
        D3DXMatrixRotationX(&ours, a);
        ASSERT_TRUE(Near(ours, FromGlm(glm::rotate(glm::mat4(1), a, glm::vec3(1, 0, 0))), 1e-6f));
        D3DXMatrixRotationY(&ours, a);
        ASSERT_TRUE(Near(ours, FromGlm(glm::rotate(glm::mat4(1), a, glm::vec3(0, 1, 0))), 1e-6f));
        D3DXMatrixRotationZ(&ours, a);
        ASSERT_TRUE(Near(ours, FromGlm(glm::rotate(glm::mat4(1), a, glm::vec3(0, 0, 1))), 1e-6f));
        D3DXMatrixRotationAxis(&ours, &axis, a);
        ASSERT_TRUE(Near(ours, FromGlm(glm::rotate(glm::mat4(1), a, glm::vec3(axis.x, axis.y, axis.z))), 1e-5f));
        // Eigen's rotation is for column vectors: ours is its transpose.
        Eigen::Matrix3f e = Eigen::AngleAxisf(a, Eigen::Vector3f(axis.x, axis.y, axis.z).normalized()).toRotationMatrix();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(ours.m[r][c], e(c, r), 1e-5f);

        // Roll first, then pitch, then yaw.
        const float yaw = random.Uniform(-4, 4), pitch = random.Uniform(-4, 4), roll = random.Uniform(-4, 4);
        cMatrix4 ypr, rx, ry, rz;
        D3DXMatrixRotationYawPitchRoll(&ypr, yaw, pitch, roll);
        D3DXMatrixRotationX(&rx, pitch);
        D3DXMatrixRotationY(&ry, yaw);
        D3DXMatrixRotationZ(&rz, roll);
        glm::mat4 g = glm::rotate(glm::mat4(1), yaw, glm::vec3(0, 1, 0)) *
                      glm::rotate(glm::mat4(1), pitch, glm::vec3(1, 0, 0)) *
                      glm::rotate(glm::mat4(1), roll, glm::vec3(0, 0, 1));
        ASSERT_TRUE(Near(ypr, FromGlm(g), 1e-5f));
        ASSERT_TRUE(Near(ypr, rz * rx * ry, 1e-5f));
    }
}

TEST(D3DMath, QuaternionsMatchGlm)
{
    MathTest::Random random;
    for (int i = 0; i < 1000; ++i)
    {
        const cQuaternion a = random.UnitQuaternion(), b = random.UnitQuaternion();
        const glm::quat ga = ToGlm(a), gb = ToGlm(b);

        cQuaternion product;
        D3DXQuaternionMultiply(&product, &a, &b);
        ASSERT_TRUE(Near(product, FromGlm(gb * ga), 4, 1e-6f));
        // Multiplying quaternions composes their matrices in the same order.
        cMatrix4 ma, mb, mp;
        D3DXMatrixRotationQuaternion(&ma, &a);
        D3DXMatrixRotationQuaternion(&mb, &b);
        D3DXMatrixRotationQuaternion(&mp, &product);
        ASSERT_TRUE(Near(mp, ma * mb, 1e-5f));
        ASSERT_TRUE(Near(ma, FromGlm(glm::mat4_cast(ga)), 1e-6f));

        cQuaternion back;
        D3DXQuaternionRotationMatrix(&back, &ma);
        ASSERT_TRUE(MathTest::SameRotation(back, a, 1e-5f)) << a << " " << back;

        const cVector3 axis = random.Vector(2);
        const float angle = random.Uniform(-6, 6);
        cQuaternion q;
        D3DXQuaternionRotationAxis(&q, &axis, angle);
        ASSERT_TRUE(Near(q, FromGlm(glm::angleAxis(angle, glm::normalize(glm::vec3(axis.x, axis.y, axis.z)))), 4, 1e-6f));
        cMatrix4 axisMatrix;
        D3DXMatrixRotationAxis(&axisMatrix, &axis, angle);
        D3DXMatrixRotationQuaternion(&ma, &q);
        ASSERT_TRUE(Near(ma, axisMatrix, 1e-5f));

        const float yaw = random.Uniform(-4, 4), pitch = random.Uniform(-4, 4), roll = random.Uniform(-4, 4);
        D3DXQuaternionRotationYawPitchRoll(&q, yaw, pitch, roll);
        cMatrix4 ypr;
        D3DXMatrixRotationYawPitchRoll(&ypr, yaw, pitch, roll);
        D3DXMatrixRotationQuaternion(&ma, &q);
        ASSERT_TRUE(Near(ma, ypr, 1e-5f));

        cQuaternion inverse;
        D3DXQuaternionInverse(&inverse, &a);
        ASSERT_TRUE(Near(inverse, FromGlm(glm::inverse(ga)), 4, 1e-6f));

        cVector3 ourAxis;
        float ourAngle;
        D3DXQuaternionToAxisAngle(&a, &ourAxis, &ourAngle);
        // glm's angle of a quaternion with w < 0 is the other way round the circle; the axis
        // is the same, and the quaternion rebuilt from ours must be a again.
        const glm::vec3 gAxis = glm::axis(ga);
        const float gAngle = glm::angle(ga);
        if (std::fabs(ourAngle - gAngle) > 1e-3f)
        {
            ASSERT_NEAR(ourAngle, 2 * 3.14159265f - gAngle, 1e-3f);
        }
        ASSERT_TRUE(Near(ourAxis.Normalized(), glm::value_ptr(gAxis), 3, 1e-3f));
        cQuaternion rebuilt;
        D3DXQuaternionRotationAxis(&rebuilt, &ourAxis, ourAngle);
        ASSERT_TRUE(MathTest::SameRotation(rebuilt, a, 1e-4f));
    }
}

// glm's slerp takes the shorter arc, as ours must: pairs with a negative dot product are the
// ones where the longer arc would differ.
TEST(D3DMath, SlerpTakesTheShorterArcAsGlm)
{
    MathTest::Random random;
    int negative = 0;
    for (int i = 0; i < 2000; ++i)
    {
        const cQuaternion a = random.UnitQuaternion(), b = random.UnitQuaternion();
        const float t = random.Uniform(0, 1);
        cQuaternion ours;
        D3DXQuaternionSlerp(&ours, &a, &b, t);
        glm::quat ref = glm::slerp(ToGlm(a), ToGlm(b), t);
        ASSERT_TRUE(Near(ours, FromGlm(ref), 4, 1e-4f)) << a << " " << b << " " << t;
        cQuaternion start;
        D3DXQuaternionSlerp(&start, &a, &b, 0.0f);
        ASSERT_EQ(start, a);
        negative += a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0;
    }
    EXPECT_GT(negative, 500);

    // A quarter turn and its negated form: the midpoint is the eighth turn either way.
    const cVector3 z(0, 0, 1);
    cQuaternion quarter, eighth;
    D3DXQuaternionRotationAxis(&quarter, &z, 1.5707964f);
    D3DXQuaternionRotationAxis(&eighth, &z, 0.7853982f);
    const cQuaternion negated = -quarter;
    cQuaternion mid;
    D3DXQuaternionSlerp(&mid, &cQuaternion::Identity, &negated, 0.5f);
    EXPECT_TRUE(MathTest::SameRotation(mid, eighth, 1e-6f)) << mid;
}

TEST(D3DMath, ProjectionsAndViewMatchGlm)
{
    MathTest::Random random;
    for (int i = 0; i < 300; ++i)
    {
        const float fov = random.Uniform(0.2f, 2.5f), aspect = random.Uniform(0.5f, 2.5f);
        const float zNear = random.Uniform(0.01f, 2), zFar = zNear + random.Uniform(1, 1000);
        cMatrix4 ours;
        D3DXMatrixPerspectiveFovLH(&ours, fov, aspect, zNear, zFar);
        ASSERT_TRUE(Near(ours, FromGlm(glm::perspectiveLH_ZO(fov, aspect, zNear, zFar)), 1e-5f));

        const float w = random.Uniform(0.5f, 100), h = random.Uniform(0.5f, 100);
        D3DXMatrixOrthoLH(&ours, w, h, zNear, zFar);
        ASSERT_TRUE(Near(ours, FromGlm(glm::orthoLH_ZO(-w / 2, w / 2, -h / 2, h / 2, zNear, zFar)), 1e-5f));

        const cVector3 eye = random.Vector(10), at = random.Vector(10), up = random.Vector(1);
        D3DXMatrixLookAtLH(&ours, &eye, &at, &up);
        glm::mat4 view = glm::lookAtLH(glm::vec3(eye.x, eye.y, eye.z), glm::vec3(at.x, at.y, at.z), glm::vec3(up.x, up.y, up.z));
        ASSERT_TRUE(Near(ours, FromGlm(view), 1e-4f)) << eye << " " << at << " " << up;
    }
}

TEST(D3DMath, DecomposeGivesBackTheMatrixAndWritesEveryOutput)
{
    MathTest::Random random;
    for (int i = 0; i < 2000; ++i)
    {
        cVector3 s(random.Uniform(0.1f, 5), random.Uniform(0.1f, 5), random.Uniform(0.1f, 5));
        // Every sign pattern of the scale, mirrors included.
        for (int k = 0; k < 3; ++k)
            if (i & (1 << k))
                s[k] = -s[k];
        const cQuaternion q = random.UnitQuaternion();
        const cVector3 t = random.Vector(100);
        const cMatrix4 m = cMatrix4::Compose(s, q, t);
        cVector3 scale, translation;
        cQuaternion rotation;
        D3DXMatrixDecompose(&scale, &rotation, &translation, &m);
        ASSERT_EQ(translation, t);
        ASSERT_TRUE(Near(scale.Abs(), s.Abs(), 3, 1e-5f));
        ASSERT_TRUE(Near(cMatrix4::Compose(scale, rotation, translation), m, 1e-5f)) << s << " " << q;
        ASSERT_NEAR(cVector4(rotation).Length(), 1.0f, 1e-5f);
    }

    // A zero scale cannot tell the rotation: the identity, and every output written.
    cMatrix4 flat = cMatrix4::Compose(cVector3(2, 0, 3), cQuaternion(cVector3(1, 1, 0), 0.5f), cVector3(4, 5, 6));
    cVector3 scale(NAN), translation(NAN);
    cQuaternion rotation(NAN, NAN, NAN, NAN);
    EXPECT_FALSE(D3DXMatrixDecompose(&scale, &rotation, &translation, &flat));
    EXPECT_EQ(rotation, cQuaternion::Identity);
    EXPECT_EQ(translation, cVector3(4, 5, 6));
    EXPECT_NEAR(scale.x, 2, 1e-6);
    EXPECT_EQ(scale.y, 0);
    EXPECT_NEAR(scale.z, 3, 1e-6);
    EXPECT_FALSE(D3DXMatrixDecompose(&scale, &rotation, &translation, &cMatrix4::Zero));
    EXPECT_EQ(rotation, cQuaternion::Identity);
    EXPECT_EQ(scale, cVector3::Null);
}

TEST(D3DMath, NormalisingANullVectorOrQuaternionGivesNull)
{
    const float tiny = 1e-30f;  // its square underflows: no length to divide by
    cVector2 v2(0, 0);
    D3DXVec2Normalize(&v2, &v2);
    EXPECT_EQ(v2, cVector2::Null);
    cVector3 v3(tiny, -tiny, 0);
    D3DXVec3Normalize(&v3, &v3);
    EXPECT_EQ(v3, cVector3::Null);
    cVector4 v4(0, 0, 0, 0);
    D3DXVec4Normalize(&v4, &v4);
    EXPECT_EQ(v4, cVector4::Null);
    cQuaternion q = cQuaternion::Zero;
    D3DXQuaternionNormalize(&q, &q);
    EXPECT_EQ(q, cQuaternion::Zero);
    D3DXQuaternionInverse(&q, &q);
    EXPECT_EQ(q, cQuaternion::Zero);

    cVector3 v(3, 0, -4);
    D3DXVec3Normalize(&v, &v);
    EXPECT_TRUE(v.NearTo(cVector3(0.6f, 0, -0.8f)));
    cQuaternion p(0, 0, 0, -2);
    D3DXQuaternionNormalize(&p, &p);
    EXPECT_EQ(p, cQuaternion(0, 0, 0, -1));
}

namespace
{

uint32_t Bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

float FromBits(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// The reference conversions: the compiler's own half type where it has one (g++), else the
// processor's conversion instructions (clang 14 has no _Float16 on x86), against which only the
// portable path is then checked independently.
#ifdef __FLT16_MAX__
uint16_t ReferenceHalf(float f)
{
    _Float16 h = _Float16(f);
    uint16_t b;
    std::memcpy(&b, &h, 2);
    return b;
}

float ReferenceFloat(uint16_t code)
{
    _Float16 h;
    std::memcpy(&h, &code, 2);
    return float(h);
}
#else
__attribute__((target("f16c"))) uint16_t ReferenceHalf(float f)
{
    return uint16_t(_cvtss_sh(f, _MM_FROUND_TO_NEAREST_INT));
}

__attribute__((target("f16c"))) float ReferenceFloat(uint16_t code)
{
    return _cvtsh_ss(code);
}
#endif

// The conversions run the processor's instructions where it has them, or the portable code:
// each test runs both.
const bool kHalfPaths[] = {true, false};

struct sHalfPath
{
    explicit sHalfPath(bool instructions) : mTrace(__FILE__, __LINE__, instructions ? "processor's instructions" : "portable code")
    {
        UseHalfFloatInstructions(instructions);
    }
    ~sHalfPath() { UseHalfFloatInstructions(true); }
    ::testing::ScopedTrace mTrace;
};

}  // namespace

TEST(D3DXFloat16, EveryHalfWidensAsFloat16)
{
    std::vector<D3DXFLOAT16> halves(65536);
    for (uint32_t i = 0; i < 65536; ++i)
        halves[i].value = uint16_t(i);
    for (const bool instructions : kHalfPaths)
    {
        const sHalfPath path(instructions);
        std::vector<float> ours(65536);
        D3DXFloat16To32Array(ours.data(), halves.data(), 65536);
        for (uint32_t i = 0; i < 65536; ++i)
        {
            const float h = ReferenceFloat(uint16_t(i));
            ASSERT_EQ(Bits(ours[i]), Bits(h)) << std::hex << i;
            // One at a time takes the path of an array's last few values.
            float single;
            D3DXFloat16To32Array(&single, &halves[i], 1);
            ASSERT_EQ(Bits(single), Bits(h)) << std::hex << i;
        }
    }
}

// Every half's own value, the ties halfway between neighbours (which round to the even one),
// one unit of the float either side of them, and random float patterns of every range.
TEST(D3DXFloat16, FloatsNarrowAsFloat16)
{
    std::vector<float> inputs;
    for (uint32_t i = 0; i < 65536; ++i)
    {
        const float f = ReferenceFloat(uint16_t(i));
        inputs.push_back(f);
        if ((i & 0x7C00u) == 0x7C00u)
            continue;
        const uint16_t nextCode = uint16_t(i + 1);
        const float n = (nextCode & 0x7C00u) == 0x7C00u && (nextCode & 0x3FF) ? f : ReferenceFloat(nextCode);
        const float tie = f + (n - f) / 2;
        inputs.push_back(tie);
        inputs.push_back(FromBits(Bits(tie) + 1));
        inputs.push_back(FromBits(Bits(tie) - 1));
    }
    MathTest::Random random;
    for (int i = 0; i < 1000000; ++i)
        inputs.push_back(FromBits(random.Bits()));
    const float specials[] = {65504.0f, 65519.996f, 65520.0f, 1e10f, -1e10f, FLT_MAX, 5.96e-8f, 2.98e-8f, 2.99e-8f,
                              1e-40f, -0.0f, FromBits(0x7F800001u), FromBits(0xFFC12345u)};
    inputs.insert(inputs.end(), std::begin(specials), std::end(specials));

    for (const bool instructions : kHalfPaths)
    {
        const sHalfPath path(instructions);
        std::vector<D3DXFLOAT16> ours(inputs.size());
        D3DXFloat32To16Array(ours.data(), inputs.data(), unsigned(inputs.size()));
        for (size_t i = 0; i < inputs.size(); ++i)
        {
            const uint16_t expected = ReferenceHalf(inputs[i]);
            ASSERT_EQ(ours[i].value, expected) << std::hexfloat << inputs[i] << " bits " << std::hex << Bits(inputs[i]);
            // One at a time takes the path of an array's last few values.
            D3DXFLOAT16 single;
            D3DXFloat32To16Array(&single, &inputs[i], 1);
            ASSERT_EQ(single.value, expected) << std::hexfloat << inputs[i] << " bits " << std::hex << Bits(inputs[i]);
        }
    }
}

// Every length up to a few registers, from every offset within one: each value converts as
// the reference does, whatever part of a register it falls in, and nothing beyond the n values
// is written.
TEST(D3DXFloat16, EveryLengthConvertsItsValuesAndNoMore)
{
    MathTest::Random random;
    std::vector<float> floats(64);
    for (float& f : floats)
        f = FromBits(random.Bits());
    floats[3] = FromBits(0x7F800001u);  // a signalling NaN comes out quiet
    floats[9] = 2.98e-8f;               // a tie below the smallest subnormal, to zero
    const uint16_t kHalfGuard = 0xABCD;
    const uint32_t kFloatGuard = 0x12345678u;
    for (const bool instructions : kHalfPaths)
    {
        const sHalfPath path(instructions);
        for (unsigned offset = 0; offset < 8; ++offset)
            for (unsigned n = 0; n + offset + 1 < floats.size(); ++n)
            {
                std::vector<D3DXFLOAT16> halves(floats.size(), D3DXFLOAT16{kHalfGuard});
                D3DXFloat32To16Array(halves.data() + offset, floats.data() + offset, n);
                std::vector<float> widened(floats.size(), FromBits(kFloatGuard));
                D3DXFloat16To32Array(widened.data() + offset, halves.data() + offset, n);
                for (unsigned i = 0; i < floats.size(); ++i)
                {
                    if (i >= offset && i < offset + n)
                    {
                        ASSERT_EQ(halves[i].value, ReferenceHalf(floats[i])) << "offset " << offset << " n " << n << " i " << i;
                        ASSERT_EQ(Bits(widened[i]), Bits(ReferenceFloat(halves[i].value))) << "offset " << offset << " n " << n << " i " << i;
                    }
                    else
                    {
                        ASSERT_EQ(halves[i].value, kHalfGuard) << "offset " << offset << " n " << n << " i " << i;
                        ASSERT_EQ(Bits(widened[i]), kFloatGuard) << "offset " << offset << " n " << n << " i " << i;
                    }
                }
            }
    }
}
