// cTransformation: an object's transformation, held either as a free 4×4 matrix or as the three
// components an editor shows (translation, cRotation, scale). Whichever was set last is primary;
// the other side is derived on demand and cached (components by decomposing the matrix, the
// matrix by composing scale, rotation and translation with every scale factor kept Epsilon away
// from 0, so a derived matrix always has an inverse). Variants, collections and the token
// reader hold transformations, and the class writes and reads its own binary form: a kind byte
// (0 components, 1 matrix) and then the primary side's floats, little-endian, 37 or 65 bytes.
// Plain value: copies take the caches with them. Even the const members may fill the cache, so
// an instance is used by one thread at a time, const or not; copies may cross threads.
#pragma once

#include "IO/BinaryReader.h"
#include "IO/BinaryWriter.h"
#include "Math/Matrix.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cTransformation
{
public:
    // Components primary: no translation, no rotation, scale 1; and all nine 0.
    static const cTransformation Identity, Zero;

    // constexpr, so that the constants are ready before any other file's statics use them.
    constexpr cTransformation() : cTransformation(cVector3(0, 0, 0), cRotation(0, 0, 0), cVector3(1, 1, 1)) {}
    constexpr cTransformation(const cVector3& translation, const cRotation& rotation, const cVector3& scale)
        : mPrimaryIsMatrix(false), mComponentsValid(true), mTranslation(translation), mRotation(rotation),
          mScale(scale), mMatrixValid(false), mMatrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)
    {
    }
    // Matrix primary; with toComponents the components are derived at once and become primary.
    cTransformation(const cMatrix4& m, bool toComponents);

    bool PrimaryIsMatrix() const { return mPrimaryIsMatrix; }
    // Makes the other side primary, deriving it first when needed.
    void SetPrimaryIsMatrix(bool primaryIsMatrix);

    void SetComponents(const cVector3& translation, const cRotation& rotation, const cVector3& scale);
    // Each replaces one component and makes the components primary.
    void SetTranslation(const cVector3& translation);
    void SetRotation(const cRotation& rotation);
    void SetScale(const cVector3& scale);
    // Makes m primary; with toComponents its decomposition becomes primary instead, and with
    // matchRotation the new angles are moved by whole turns to within π of the old ones, so that
    // successive frames do not jump by 2π.
    void SetMatrix(const cMatrix4& m, bool toComponents, bool matchRotation);
    // With toComponents the components become primary (rotation converted from q); otherwise the
    // plain composition of S, q and T (which may be singular) becomes the primary matrix.
    void SetComponentsQuat(const cVector3& translation, const cQuaternion& q, const cVector3& scale, bool toComponents);
    // From whichever side is primary, without filling the cache.
    void GetComponentsQuat(cVector3& translation, cQuaternion& q, cVector3& scale) const;
    cQuaternion GetQuaternion() const;

    const cVector3& Translation() const { ValidateComponents(); return mTranslation; }
    const cRotation& Rotation() const { ValidateComponents(); return mRotation; }
    const cVector3& Scale() const { ValidateComponents(); return mScale; }
    const cMatrix4& Matrix() const { ValidateMatrix(); return mMatrix; }

    // Exact: the matrix bytes equal Identity's, or translation and rotation 0 and scale 1.
    bool IsIdentity() const;
    // Within Epsilon on the primary side, angles compared linearly.
    bool NearIdentity() const;
    // Through the matrix, so that whole turns count as no rotation.
    bool CircNearIdentity() const;
    bool IsFinite() const;
    // Primary kinds must agree; matrices compare bytes, components exactly.
    bool operator==(const cTransformation& o) const;
    bool operator!=(const cTransformation& o) const { return !(*this == o); }
    // Translation and scale linear, pitch linear, yaw and roll along the shorter arc into
    // [0, 2π); the result has its components primary.
    cTransformation Lerp(const cTransformation& o, float t) const;

    void Write(cBinaryWriter& writer) const;
    // A short read throws cStreamException and leaves this transformation as it was.
    void Read(cBinaryReader& reader);

private:
    void ValidateComponents() const;
    void ValidateMatrix() const;

    bool mPrimaryIsMatrix;
    mutable bool mComponentsValid;
    mutable cVector3 mTranslation;
    mutable cRotation mRotation;
    mutable cVector3 mScale;
    mutable bool mMatrixValid;
    mutable cMatrix4 mMatrix;
};

}  // namespace Quenstrel::Common
