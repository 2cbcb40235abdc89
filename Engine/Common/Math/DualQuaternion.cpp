#include "Math/DualQuaternion.h"

#include <cfloat>
#include <cmath>

namespace Quenstrel::Common
{

const cDualQuaternion cDualQuaternion::Identity(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
const cDualQuaternion cDualQuaternion::Zero(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
const cDualQuaternion cDualQuaternion::Epsilon(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);

namespace
{

// Half the translation t turned by the rotation real: 0.5 · (real followed by t).
cQuaternion HalfTurnedTranslation(const cQuaternion& real, const cVector3& t)
{
    cQuaternion d;
    cQuaternion::Multiply(d, real, cQuaternion(t.x, t.y, t.z, 0.0f));
    return d * 0.5f;
}

// -(ri followed by dual followed by ri): the dual part of an inverse whose real part is ri.
cQuaternion InverseDual(const cQuaternion& ri, const cQuaternion& dual)
{
    cQuaternion d;
    cQuaternion::Multiply(d, ri, dual);
    cQuaternion::Multiply(d, d, ri);
    return -d;
}

}  // namespace

cDualQuaternion::cDualQuaternion(const cVector3& axis, float angle, const cVector3& t)
    : real(axis, angle), dual(HalfTurnedTranslation(real, t))
{
}

cDualQuaternion::cDualQuaternion(const cRotation& r, const cVector3& t) : real(r), dual(HalfTurnedTranslation(real, t))
{
}

cDualQuaternion::cDualQuaternion(const cMatrix4& m)
    : real(m), dual(HalfTurnedTranslation(real, cVector3(m.m[3][0], m.m[3][1], m.m[3][2])))
{
}

cMatrix4 cDualQuaternion::Matrix() const
{
    const float n = real.x * real.x + real.y * real.y + real.z * real.z + real.w * real.w;
    const bool isShort = n < cMath::Epsilon;
    // From a length of about 1.8e19 the square overflows to infinity, and well before that the
    // product with the dual part may: a long finite real part is brought down the same way.
    const bool isLong = n > 1.0f / cMath::Epsilon && real.IsFinite();
    if (isShort || isLong)
    {
        // The quaternion constructor reads so short a real part as no rotation, and its square
        // loses bits or underflows. Divided by its largest component, the dual quaternion stands
        // for the same transformation with a real part of length 1 to 2. Only a real part of
        // length 0, or below the normal floats, has no rotation to read: the identity, and the
        // translation goes with it.
        float largest = 0.0f;
        for (int i = 0; i < 4; ++i)
            largest = std::fmax(largest, std::fabs((&real.x)[i]));
        if (largest == 0.0f)
            return cMatrix4::Identity;
        if (isShort)
        {
            float squared = 0.0f;
            for (int i = 0; i < 4; ++i)
                squared += ((&real.x)[i] / largest) * ((&real.x)[i] / largest);
            if (!std::isnormal(largest * std::sqrt(squared)))
                return cMatrix4::Identity;
        }
        cDualQuaternion scaled;
        for (int i = 0; i < 8; ++i)
            scaled[i] = (*this)[i] / largest;
        return scaled.Matrix();
    }
    // A NaN or an infinity goes on into the result.
    cMatrix4 m(real);
    cQuaternion t;
    cQuaternion::Multiply(t, real.Conjugated(), dual);
    // A real part that is unit but for the rounding of its making (a few ulps off 1) is taken as
    // unit: dividing by its rounded length would move the translation by ulps for nothing.
    const float s = std::fabs(n - 1.0f) <= 4 * FLT_EPSILON ? 2.0f : 2.0f / n;
    m.m[3][0] = t.x * s;
    m.m[3][1] = t.y * s;
    m.m[3][2] = t.z * s;
    return m;
}

cDualQuaternion cDualQuaternion::Inverse() const
{
    // A real part whose squared length is 0 (or underflows to it) inverts to 0, and an
    // infinite dual part would turn 0·inf into NaN.
    const cQuaternion ri = real.Inverse();
    if (ri == cQuaternion::Zero)
        return Zero;
    return {ri, InverseDual(ri, dual)};
}

cDualQuaternion cDualQuaternion::InverseUnitReal() const
{
    const cQuaternion ri = real.Conjugated();
    return {ri, InverseDual(ri, dual)};
}

}  // namespace Quenstrel::Common
