/*
 * Keeps the matrix and component forms of a transformation consistent by deriving one from the
 * other on demand. A setter stores one side and marks the other stale; the accessors call
 * ValidateComponents or ValidateMatrix, which fill a stale side from the valid one. This rests on
 * the rule that the primary side is valid, so there is something to derive from. Tests, comparison
 * and the binary form look at the primary side, except CircNearIdentity, which goes through the
 * matrix.
 */
#include "Math/Transformation.h"

namespace Quenstrel::Common
{

const cTransformation cTransformation::Identity;
const cTransformation cTransformation::Zero(cVector3(0, 0, 0), cRotation(0, 0, 0), cVector3(0, 0, 0));

namespace
{

constexpr float kTwoPi = 6.28318548f;

}  // namespace

cTransformation::cTransformation(const cMatrix4& m, bool toComponents)
    : mPrimaryIsMatrix(true), mComponentsValid(false), mTranslation(cVector3::Null), mRotation(cRotation::Null),
      mScale(cVector3::One), mMatrixValid(true), mMatrix(m)
{
    if (toComponents)
    {
        // The matrix stays valid as the cache, so Matrix() still returns m itself and not a
        // recomposition of the derived components.
        ValidateComponents();
        mPrimaryIsMatrix = false;
    }
}

void cTransformation::SetPrimaryIsMatrix(bool primaryIsMatrix)
{
    if (primaryIsMatrix == mPrimaryIsMatrix)
        return;
    mPrimaryIsMatrix = primaryIsMatrix;
    if (primaryIsMatrix)
        ValidateMatrix();
    else
        ValidateComponents();
}

void cTransformation::SetComponents(const cVector3& translation, const cRotation& rotation, const cVector3& scale)
{
    *this = cTransformation(translation, rotation, scale);
}

void cTransformation::SetTranslation(const cVector3& translation)
{
    // Must come first: with a matrix primary, rotation and scale may exist only inside it, and
    // marking it stale before they are derived would lose them.
    ValidateComponents();
    mTranslation = translation;
    mMatrixValid = false;
    mPrimaryIsMatrix = false;
}

void cTransformation::SetRotation(const cRotation& rotation)
{
    ValidateComponents();
    mRotation = rotation;
    mMatrixValid = false;
    mPrimaryIsMatrix = false;
}

void cTransformation::SetScale(const cVector3& scale)
{
    ValidateComponents();
    mScale = scale;
    mMatrixValid = false;
    mPrimaryIsMatrix = false;
}

void cTransformation::SetMatrix(const cMatrix4& m, bool toComponents, bool matchRotation)
{
    cRotation previous = cRotation::Null;
    if (toComponents && matchRotation)
    {
        // The old angles have to be taken before m replaces the matrix they may still have to be
        // derived from.
        ValidateComponents();
        previous = mRotation;
    }
    mPrimaryIsMatrix = true;
    mMatrixValid = true;
    mMatrix = m;
    mComponentsValid = false;
    if (toComponents)
    {
        mPrimaryIsMatrix = false;
        ValidateComponents();
        // With an old yaw of 3.1 and a decomposed one of -3.1, the yaw becomes about 3.183, the
        // same direction one turn on. The matrix stays valid, since whole turns do not change it.
        if (matchRotation)
            mRotation.MatchNormalize(previous);
    }
}

void cTransformation::SetComponentsQuat(const cVector3& translation, const cQuaternion& q, const cVector3& scale,
                                        bool toComponents)
{
    if (toComponents)
    {
        *this = cTransformation(translation, cRotation(q), scale);
        return;
    }
    mPrimaryIsMatrix = true;
    mMatrixValid = true;
    mMatrix = cMatrix4::Compose(scale, q, translation);
    // The arguments are not cached: Translation(), Rotation() and Scale() will return what
    // decomposing the matrix gives, which can differ from what was passed in.
    mComponentsValid = false;
}

void cTransformation::GetComponentsQuat(cVector3& translation, cQuaternion& q, cVector3& scale) const
{
    if (mPrimaryIsMatrix)
    {
        D3DXMatrixDecompose(&scale, &q, &translation, &mMatrix);
        return;
    }
    translation = mTranslation;
    scale = mScale;
    D3DXQuaternionRotationYawPitchRoll(&q, mRotation.yaw, mRotation.pitch, mRotation.roll);
}

cQuaternion cTransformation::GetQuaternion() const
{
    cVector3 t, s;
    cQuaternion q;
    GetComponentsQuat(t, q, s);
    return q;
}

bool cTransformation::IsIdentity() const
{
    if (mPrimaryIsMatrix)
        return mMatrix == cMatrix4::Identity;
    return mTranslation == cVector3::Null && mRotation == cRotation::Null && mScale == cVector3::One;
}

bool cTransformation::NearIdentity() const
{
    if (mPrimaryIsMatrix)
        return mMatrix.NearIdentity();
    return mTranslation.NearNull() && mRotation.NearNull() && (mScale - cVector3::One).NearNull();
}

bool cTransformation::CircNearIdentity() const
{
    // A yaw of 2π passes here but fails NearIdentity when the components are primary. The call may
    // fill the matrix cache.
    return Matrix().NearIdentity();
}

bool cTransformation::IsFinite() const
{
    if (mPrimaryIsMatrix)
        return mMatrix.IsFinite();
    return mTranslation.IsFinite() && mRotation.IsFinite() && mScale.IsFinite();
}

bool cTransformation::operator==(const cTransformation& o) const
{
    // The same transformation held in different forms is unequal: a default-constructed one
    // differs from one made from cMatrix4::Identity with toComponents false.
    if (mPrimaryIsMatrix != o.mPrimaryIsMatrix)
        return false;
    if (mPrimaryIsMatrix)
        return mMatrix == o.mMatrix;
    return mTranslation == o.mTranslation && mRotation == o.mRotation && mScale == o.mScale;
}

cTransformation cTransformation::Lerp(const cTransformation& o, float t) const
{
    const cRotation& a = Rotation();
    const cRotation& b = o.Rotation();
    // Going from yaw 6.0 to 0.2 at t = 0.5 crosses the 2π boundary and gives about 6.24; a plain
    // lerp would turn back to 3.1.
    cRotation r(cMath::CircLerp(a.yaw, b.yaw, t, kTwoPi), a.pitch + (b.pitch - a.pitch) * t,
                cMath::CircLerp(a.roll, b.roll, t, kTwoPi));
    return cTransformation(Translation().Lerp(o.Translation(), t), r, Scale().Lerp(o.Scale(), t));
}

void cTransformation::Write(cBinaryWriter& writer) const
{
    writer << mPrimaryIsMatrix;
    if (mPrimaryIsMatrix)
    {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                writer << mMatrix.m[i][j];
        return;
    }
    writer << mTranslation.x << mTranslation.y << mTranslation.z;
    writer << mRotation.yaw << mRotation.pitch << mRotation.roll;
    writer << mScale.x << mScale.y << mScale.z;
}

void cTransformation::Read(cBinaryReader& reader)
{
    // Everything goes into a copy first: a short read throws before this object changes.
    cTransformation read(*this);
    reader >> read.mPrimaryIsMatrix;
    // Only the side about to be read is valid; the other still holds values copied from this
    // object and must be derived again.
    read.mMatrixValid = read.mPrimaryIsMatrix;
    read.mComponentsValid = !read.mPrimaryIsMatrix;
    if (read.mPrimaryIsMatrix)
    {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                reader >> read.mMatrix.m[i][j];
    }
    else
    {
        reader >> read.mTranslation.x >> read.mTranslation.y >> read.mTranslation.z;
        reader >> read.mRotation.yaw >> read.mRotation.pitch >> read.mRotation.roll;
        reader >> read.mScale.x >> read.mScale.y >> read.mScale.z;
    }
    *this = read;
}

void cTransformation::ValidateComponents() const
{
    if (mComponentsValid)
        return;
    QASSERT(mMatrixValid);
    if (!mMatrixValid)
        return;  // nothing to derive from: the components stay as they are
    // Fills the cache only: mPrimaryIsMatrix is left alone, so reading a component of a
    // matrix-primary transformation changes neither how it compares nor what Write stores.
    mMatrix.Decompose(mScale, mRotation, mTranslation);
    mComponentsValid = true;
}

void cTransformation::ValidateMatrix() const
{
    if (mMatrixValid)
        return;
    QASSERT(mComponentsValid);
    if (!mComponentsValid)
        return;
    mMatrix = cMatrix4::ComposeNonSing(mScale, mRotation, mTranslation);
    mMatrixValid = true;
}

}  // namespace Quenstrel::Common
