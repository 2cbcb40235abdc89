/*
 * Checks a transformation that holds either a matrix or components (translation, rotation, scale)
 * as its primary side and derives the other when asked. The tests switch sides through the setters
 * and watch PrimaryIsMatrix, which also takes part in equality. Values kept on the primary side
 * are compared exactly, derived ones mostly with a tolerance. Written and ReadBack run the binary
 * form through memory streams, for round trips and for records cut short.
 */
#include "Math/Transformation.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "IO/MemoryStream.h"
#include "MathTestSupport.h"

using namespace Quenstrel::Common;

namespace
{

const float kPi = 3.14159274f;

// Returns a copy of the bytes, with the length given explicitly because the record contains zero
// bytes; the stream's own buffer ends with this call.
std::string Written(const cTransformation& t)
{
    cDynMemoryStream stream;
    cBinaryWriter writer(stream);
    t.Write(writer);
    return std::string(static_cast<const char*>(stream.Buffer()), stream.Size());
}

// t is the state the read starts from. It is taken by value, so a read that throws leaves the
// caller's object alone.
cTransformation ReadBack(const std::string& bytes, cTransformation t = cTransformation::Zero)
{
    cMemoryStream stream(bytes.data(), unsigned(bytes.size()));
    cBinaryReader reader(stream);
    t.Read(reader);
    return t;
}

}  // namespace

TEST(cTransformation, DerivesTheOtherSideOnDemand)
{
    const cTransformation identity;
    EXPECT_TRUE(identity.IsIdentity());
    EXPECT_FALSE(identity.PrimaryIsMatrix());
    EXPECT_EQ(identity.Matrix(), cMatrix4::Identity);
    EXPECT_EQ(identity, cTransformation::Identity);
    EXPECT_FALSE(cTransformation::Zero.IsIdentity());

    // A zero scale still composes an invertible matrix.
    cTransformation flat;
    flat.SetScale(cVector3::Null);
    EXPECT_EQ(flat.Matrix().m[0][0], 1e-5f);
    EXPECT_EQ(flat.Matrix().m[2][2], 1e-5f);
    EXPECT_TRUE(flat.Matrix().IsInvertable());
    EXPECT_FALSE(flat.NearIdentity());

    const cMatrix4 m = cMatrix4::Compose(cVector3(2, 3, 4), cRotation(0.5f, 0.25f, -0.5f), cVector3(1, 2, 3));
    // The flag says whether to convert to components: false keeps m as the primary side, true
    // decomposes it at once.
    cTransformation t(m, false);
    EXPECT_TRUE(t.PrimaryIsMatrix());
    // The translation stands in the matrix as it is and compares exactly; scale and rotation have
    // to be decomposed, which costs rounding.
    EXPECT_TRUE(t.Translation() == cVector3(1, 2, 3));
    EXPECT_TRUE(t.Scale().NearTo(cVector3(2, 3, 4)));
    EXPECT_TRUE(t.Rotation().NearTo(cRotation(0.5f, 0.25f, -0.5f)));
    EXPECT_EQ(t.Matrix(), m);  // the primary matrix is kept, not recomposed
    // Changing one component makes the components primary. Scale and rotation must be derived from
    // the old matrix first, or they would be lost; the recomposed matrix is then near the old one
    // apart from its translation.
    t.SetTranslation(cVector3(5, 6, 7));
    EXPECT_FALSE(t.PrimaryIsMatrix());
    EXPECT_EQ(t.Matrix().W(), cVector3(5, 6, 7));
    EXPECT_TRUE(MathTest::Near(t.Matrix(), m.WSet(cVector3(5, 6, 7)), 1e-5f));

    // The same matrix once primary and once derived: not equal.
    const cTransformation a(m, false), b(m, true);
    EXPECT_FALSE(b.PrimaryIsMatrix());
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a.Matrix().NearTo(b.Matrix()));
    cTransformation c = a;
    // Converting a copy of a reaches the same state as building with the flag set. Going back
    // recomposes the matrix, so the final comparison with m needs a tolerance.
    c.SetPrimaryIsMatrix(false);
    EXPECT_EQ(c, b);
    c.SetPrimaryIsMatrix(true);
    EXPECT_TRUE(c.PrimaryIsMatrix());
    EXPECT_TRUE(c.Matrix().NearTo(m));
}

TEST(cTransformation, SetMatrixKeepsAnglesWithinATurnOfThePreviousOnes)
{
    cTransformation t(cVector3::Null, cRotation(6.2f, 0, 0), cVector3::One);
    const cMatrix4 m(cRotation(6.2f - 2 * kPi, 0, 0));
    // The flags ask for components and for angles matched to the previous ones. The matrix alone
    // yields a yaw of 6.2 - 2π = -0.083; matching adds the turn back to give 6.2, so that angles
    // do not jump between updates.
    t.SetMatrix(m, true, true);
    EXPECT_FALSE(t.PrimaryIsMatrix());
    EXPECT_NEAR(t.Rotation().yaw, 6.2f, 1e-5);
    cTransformation unmatched(cVector3::Null, cRotation(6.2f, 0, 0), cVector3::One);
    unmatched.SetMatrix(m, true, false);
    EXPECT_NEAR(unmatched.Rotation().yaw, 6.2f - 2 * kPi, 1e-5);
    cTransformation primary(cVector3::Null, cRotation(6.2f, 0, 0), cVector3::One);
    // With the matrix kept as primary, asking for matched angles must not alter it.
    primary.SetMatrix(m, false, true);
    EXPECT_TRUE(primary.PrimaryIsMatrix());
    EXPECT_EQ(primary.Matrix(), m);

    // The plain compose of a quaternion may be singular; the components side is not.
    cTransformation q;
    // With the last argument false the zero scale goes into the matrix as it is, without the 1e-5
    // that replaces it when a matrix is derived from components.
    q.SetComponentsQuat(cVector3(1, 2, 3), cQuaternion::Identity, cVector3::Null, false);
    EXPECT_TRUE(q.PrimaryIsMatrix());
    EXPECT_FALSE(q.Matrix().IsInvertable());
    q.SetComponentsQuat(cVector3(1, 2, 3), cQuaternion(cRotation(0.3f, 0.2f, 0.1f)), cVector3(2, 2, 2), true);
    EXPECT_FALSE(q.PrimaryIsMatrix());
    EXPECT_TRUE(q.Rotation().NearTo(cRotation(0.3f, 0.2f, 0.1f)));
    cVector3 tr, sc;
    cQuaternion quat;
    q.GetComponentsQuat(tr, quat, sc);
    EXPECT_TRUE(MathTest::SameRotation(quat, cQuaternion(cRotation(0.3f, 0.2f, 0.1f)), 1e-6f));
    EXPECT_EQ(sc, cVector3(2, 2, 2));
    // The matrix includes the scale of 2, which must be divided out before the quaternion can be
    // read from it.
    const cTransformation fromMatrix(q.Matrix(), false);
    EXPECT_TRUE(MathTest::SameRotation(fromMatrix.GetQuaternion(), quat, 1e-5f));
}

TEST(cTransformation, IdentityTestsAndLerp)
{
    // A full turn is the identity as a rotation, but NearIdentity compares the angles as numbers.
    const cTransformation turned(cVector3::Null, cRotation(2 * kPi, 0, 0), cVector3::One);
    EXPECT_FALSE(turned.NearIdentity());
    EXPECT_TRUE(turned.CircNearIdentity());
    EXPECT_TRUE(cTransformation(cMatrix4::Identity, false).IsIdentity());
    // -0.0f == 0.0f holds for floats, yet the exact test tells them apart; the tolerant one does
    // not.
    cMatrix4 negativeZero = cMatrix4::Identity;
    negativeZero.m[0][1] = -0.0f;
    EXPECT_FALSE(cTransformation(negativeZero, false).IsIdentity());
    EXPECT_TRUE(cTransformation(negativeZero, false).NearIdentity());
    EXPECT_FALSE(cTransformation(cVector3(NAN, 0, 0), cRotation::Null, cVector3::One).IsFinite());
    EXPECT_TRUE(cTransformation(cMatrix4::Identity, false).IsFinite());

    const cTransformation a(cVector3(0, 0, 0), cRotation(0.1f, 0.2f, 0), cVector3(1, 1, 1));
    // Compose takes scale first where the constructor above takes translation first, so b has
    // scale 3 and translation (2, 4, 6). Its primary side is the matrix, which makes Lerp derive
    // the components before it can mix them.
    const cTransformation b(cMatrix4::Compose(cVector3(3, 3, 3), cRotation(2 * kPi - 0.1f, 0.4f, 0), cVector3(2, 4, 6)), false);
    const cTransformation mid = a.Lerp(b, 0.5f);
    EXPECT_FALSE(mid.PrimaryIsMatrix());
    const float yaw = mid.Rotation().yaw;
    // The short way between the yaws passes through 0, and rounding or an added turn can put the
    // midpoint on either side of the seam.
    EXPECT_TRUE(yaw < 1e-5f || yaw > 2 * kPi - 1e-5f) << yaw;
    EXPECT_NEAR(mid.Rotation().pitch, 0.3f, 1e-5);
    EXPECT_TRUE(mid.Translation().NearTo(cVector3(1, 2, 3)));
    EXPECT_TRUE(mid.Scale().NearTo(cVector3(2, 2, 2)));
}

TEST(cTransformation, BinaryFormIsLittleEndianFieldByField)
{
    // One kind byte of 0, then three floats each of translation and rotation, make 25 zero bytes;
    // the scale follows as three times 1.0f, 37 bytes in total. The explicit length of 4 is needed
    // because the literal begins with zeros.
    std::string identity = std::string(25, '\0');
    for (int i = 0; i < 3; ++i)
        identity += std::string("\x00\x00\x80\x3F", 4);
    EXPECT_EQ(Written(cTransformation::Identity), identity);

    const cMatrix4 m = cMatrix4::Compose(cVector3(2, 3, 4), cRotation(0.5f, 0.25f, -0.5f), cVector3(1, 2, 3));
    const std::string matrix = Written(cTransformation(m, false));
    ASSERT_EQ(matrix.size(), 65u);
    EXPECT_EQ(matrix[0], 1);
    // After the kind byte come the 16 floats. Comparing them with the matrix in memory assumes
    // that the host is little-endian too.
    EXPECT_EQ(std::memcmp(matrix.data() + 1, &m, 64), 0);
    const cTransformation readMatrix = ReadBack(matrix);
    EXPECT_TRUE(readMatrix.PrimaryIsMatrix());
    EXPECT_EQ(readMatrix, cTransformation(m, false));
    EXPECT_TRUE(readMatrix.Rotation().NearTo(cRotation(0.5f, 0.25f, -0.5f)));

    const cTransformation components(cVector3(1, -2, 3), cRotation(0.1f, 0.2f, 0.3f), cVector3(4, 5, 6));
    const std::string bytes = Written(components);
    ASSERT_EQ(bytes.size(), 37u);
    // Starts from a transformation with a primary matrix, so the read has to change sides and
    // discard the matrix already there.
    const cTransformation readComponents = ReadBack(bytes, cTransformation(m, false));
    EXPECT_EQ(readComponents, components);
    EXPECT_TRUE(MathTest::Near(readComponents.Matrix(), components.Matrix(), 0));
    // Any kind byte but 0 means a matrix.
    std::string seven = matrix;
    seven[0] = 7;
    EXPECT_EQ(ReadBack(seven), cTransformation(m, false));
}

// A short record throws and leaves the transformation as it was, its caches too.
TEST(cTransformation, ShortReadLeavesTheTransformation)
{
    const cTransformation before(cVector3(1, 2, 3), cRotation(0.1f, 0.2f, 0.3f), cVector3(4, 5, 6));
    const std::string full = Written(cTransformation(cMatrix4::Scaling(2), false));
    // The full record is 65 bytes. These lengths stop it before the kind byte, right after it,
    // after one float, and one byte short of the end.
    for (size_t length : {size_t(0), size_t(1), size_t(5), size_t(64)})
    {
        cTransformation t = before;
        EXPECT_THROW(t = ReadBack(full.substr(0, length), t), cStreamException) << length;
        cMemoryStream stream(full.data(), unsigned(length));
        cBinaryReader reader(stream);
        // Reads straight into t, unlike the call above, which works on a copy. The record is of
        // the matrix kind, so storing the kind byte or a few floats before the failure would show
        // in the checks that follow.
        EXPECT_THROW(t.Read(reader), cStreamException) << length;
        EXPECT_EQ(t, before) << length;
        EXPECT_FALSE(t.PrimaryIsMatrix());
        EXPECT_TRUE(t.Translation() == cVector3(1, 2, 3));
        EXPECT_TRUE(MathTest::Near(t.Matrix(), before.Matrix(), 0));
    }
}
