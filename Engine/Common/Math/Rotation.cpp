/*
 * Converts between Euler angles, view directions, quaternions and matrices, and wraps, compares
 * and interpolates angles. Positive pitch looks down, so both direction conversions negate the Y
 * term. The circular operations go through WrapAngle, MatchAngle or cMath::CircLerp, while the
 * linear comparisons, Min and Max treat the three angles as plain numbers.
 */
#include "Math/Rotation.h"

#include "Math/Matrix.h"

namespace Quenstrel::Common
{

const cRotation cRotation::Null(0.0f, 0.0f, 0.0f);
const cRotation cRotation::Up(0.0f, -1.57079637f, 0.0f);
const cRotation cRotation::Down(0.0f, 1.57079637f, 0.0f);
const cRotation cRotation::Left(1.57079637f, 0.0f, 0.0f);
const cRotation cRotation::Right(-1.57079637f, 0.0f, 0.0f);
// -π rather than π, because the wrapped range is [-π, π) and WrapAngle leaves this value as it is.
const cRotation cRotation::Back(-3.14159274f, 0.0f, 0.0f);

const cQuaternion cQuaternion::Identity(0.0f, 0.0f, 0.0f, 1.0f);
const cQuaternion cQuaternion::Zero(0.0f, 0.0f, 0.0f, 0.0f);

namespace
{

constexpr float kPi = 3.14159274f;
constexpr float kTwoPi = 6.28318548f;

// Moves a by whole turns into the turn centred on ref: a = -3 with ref = 3 gives lo = -0.1416 and
// d = -2.8584, raised by span to 3.4248, so the result is 3.2832.
float MatchAngle(float a, float ref)
{
    float lo = ref - kPi;
    float span = (ref + kPi) - lo;
    float d = float(std::fmod(double(a - lo), double(span)));
    if (d < 0.0f)
        d += span;
    return d + lo;
}

}  // namespace

float cRotation::WrapAngle(float a)
{
    // The float sum in double: an exact period keeps the result stable for angles near ±π.
    float d = float(std::fmod(double(a + kPi), double(kTwoPi)));
    // fmod keeps the sign of its dividend, so angles below -π need one more turn.
    if (d < 0.0f)
        d += kTwoPi;
    return d - kPi;
}

// Only asin needs the unit vector; atan2 depends on the ratio of x and z alone.
cRotation::cRotation(const cVector3& dir, float pRoll)
    : yaw(std::atan2(dir.x, dir.z)), pitch(-std::asin(dir.Normalized().y)), roll(pRoll)
{
}

cRotation::operator cVector3() const
{
    float cp = std::cos(pitch);
    return {std::sin(yaw) * cp, -std::sin(pitch), std::cos(yaw) * cp};
}

bool cRotation::NearNull() const
{
    return std::fabs(yaw) < cMath::Epsilon && std::fabs(pitch) < cMath::Epsilon && std::fabs(roll) < cMath::Epsilon;
}

bool cRotation::RelNearTo(const cRotation& r) const
{
    return cVector3(yaw, pitch, roll).RelNearTo(cVector3(r.yaw, r.pitch, r.roll));
}

bool cRotation::CircNearNull() const
{
    // Whole turns count as null here, unlike in NearNull.
    return std::fabs(WrapAngle(yaw)) < cMath::Epsilon && std::fabs(WrapAngle(pitch)) < cMath::Epsilon &&
           std::fabs(WrapAngle(roll)) < cMath::Epsilon;
}

cRotation cRotation::Min(const cRotation& r) const
{
    cVector3 v = cVector3(yaw, pitch, roll).Min(cVector3(r.yaw, r.pitch, r.roll));
    return {v.x, v.y, v.z};
}

cRotation cRotation::Max(const cRotation& r) const
{
    cVector3 v = cVector3(yaw, pitch, roll).Max(cVector3(r.yaw, r.pitch, r.roll));
    return {v.x, v.y, v.z};
}

cRotation cRotation::CircLerp(const cRotation& r, float t) const
{
    return {cMath::CircLerp(yaw, r.yaw, t, kTwoPi), pitch + (r.pitch - pitch) * t,
            cMath::CircLerp(roll, r.roll, t, kTwoPi)};
}

cRotation cRotation::Normalized() const
{
    return {WrapAngle(yaw), pitch, WrapAngle(roll)};
}

cRotation cRotation::MatchNormalized(const cRotation& ref) const
{
    return {MatchAngle(yaw, ref.yaw), MatchAngle(pitch, ref.pitch), MatchAngle(roll, ref.roll)};
}

cRotation cRotation::ToDegrees() const
{
    return {yaw / kPi * 180.0f, pitch / kPi * 180.0f, roll / kPi * 180.0f};
}

cRotation cRotation::ToRadians() const
{
    return {yaw * kPi / 180.0f, pitch * kPi / 180.0f, roll * kPi / 180.0f};
}

cVector3 cRotation::ToXYZDegrees() const
{
    cRotation d = ToDegrees();
    return {-d.pitch, -d.yaw, -d.roll};
}

cRotation cRotation::FromXYZDegrees(const cVector3& v)
{
    // Undoes the swap and the signs of ToXYZDegrees: v.y goes to yaw and v.x to pitch.
    return cRotation(-v.y, -v.x, -v.z).ToRadians();
}

cQuaternion::operator cMatrix4() const
{
    cMatrix4 m;
    D3DXMatrixRotationQuaternion(&m, this);
    return m;
}

cQuaternion::operator cRotation() const
{
    // The sine of the pitch for a unit quaternion. Near ±1 yaw and roll turn about the same axis
    // and cannot be told apart; the two early returns also keep asin's argument within its domain.
    const float s = 2.0f * (x * w - y * z);
    const float halfPi = 1.57079637f;
    if (s > 0.9999987f)
        return {0.0f, halfPi, std::atan2(2.0f * (x * z - w * y), 1.0f - 2.0f * (y * y + z * z))};
    // At this pole the atan2 term yields the negated roll, hence the minus sign.
    if (s < -0.9999987f)
        return {0.0f, -halfPi, -std::atan2(2.0f * (x * z - w * y), 1.0f - 2.0f * (y * y + z * z))};
    return {std::atan2(2.0f * (w * y + x * z), 1.0f - 2.0f * (x * x + y * y)), std::asin(s),
            std::atan2(2.0f * (x * y + z * w), 1.0f - 2.0f * (x * x + z * z))};
}

}  // namespace Quenstrel::Common
