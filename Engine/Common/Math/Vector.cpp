/*
 * Does the vector work that is too long for inline members: normalising, packing into bytes,
 * polygon tests, random directions and splitting along a direction. The Normalized members share
 * one template that rescales extreme lengths before D3DX sees them, and the splitting and
 * orthogonal members build on it. Random directions come from drawing points in a square or cube
 * and rejecting unsuitable ones; a caller's seed, where given, replaces the system generator and
 * is advanced in place.
 */
#include "Math/Vector.h"

#include <cfloat>
#include <cmath>
#include <utility>

#include "Platform/Random.h"

namespace Quenstrel::Common
{

const cVector2 cVector2::Null(0.0f, 0.0f);
const cVector2 cVector2::One(1.0f, 1.0f);
const cVector2 cVector2::UnitX(1.0f, 0.0f);
const cVector2 cVector2::UnitY(0.0f, 1.0f);
const cVector2 cVector2::Minimal(-FLT_MAX, -FLT_MAX);
const cVector2 cVector2::Maximal(FLT_MAX, FLT_MAX);

const cVector3 cVector3::Null(0.0f, 0.0f, 0.0f);
const cVector3 cVector3::One(1.0f, 1.0f, 1.0f);
const cVector3 cVector3::UnitX(1.0f, 0.0f, 0.0f);
const cVector3 cVector3::UnitY(0.0f, 1.0f, 0.0f);
const cVector3 cVector3::UnitZ(0.0f, 0.0f, 1.0f);
const cVector3 cVector3::Minimal(-FLT_MAX, -FLT_MAX, -FLT_MAX);
const cVector3 cVector3::Maximal(FLT_MAX, FLT_MAX, FLT_MAX);

const cVector4 cVector4::Null(0.0f, 0.0f, 0.0f, 0.0f);
const cVector4 cVector4::One(1.0f, 1.0f, 1.0f, 1.0f);
const cVector4 cVector4::UnitX(1.0f, 0.0f, 0.0f, 0.0f);
const cVector4 cVector4::UnitY(0.0f, 1.0f, 0.0f, 0.0f);
const cVector4 cVector4::UnitZ(0.0f, 0.0f, 1.0f, 0.0f);
const cVector4 cVector4::UnitW(0.0f, 0.0f, 0.0f, 1.0f);
const cVector4 cVector4::Minimal(-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX);
const cVector4 cVector4::Maximal(FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX);

namespace
{

// The unit vector through D3DX. The squared length overflows to infinity for a length beyond
// about 1.8e19, and for one below about 1e-15 loses the bits of the smallest components, down to
// 0: such a vector, unless null or not finite, is first divided by its largest component, which
// brings its squared length between 1 and N. The others go to D3DX as they are, to the bit.
template <class V, int N>
V NormalizedOf(const V& pVector, V* (*pNormalize)(V*, const V*))
{
    const float* c = pVector;
    float squared = 0.0f, largest = 0.0f;
    for (int i = 0; i < N; ++i)
    {
        squared += c[i] * c[i];
        if (std::fabs(c[i]) > largest)
            largest = std::fabs(c[i]);
    }
    V result;
    // For (3e19, 4e19, 0) the squares overflow, so it is divided by 4e19 first: (0.75, 1, 0) has
    // squared length 1.5625 and normalises to (0.6, 0.8, 0).
    if ((squared >= 0x1p-100f && squared <= FLT_MAX) || largest == 0.0f || !std::isfinite(largest))
    {
        pNormalize(&result, &pVector);
        return result;
    }
    V scaled;
    float* s = scaled;
    for (int i = 0; i < N; ++i)
        s[i] = c[i] / largest;
    pNormalize(&result, &scaled);
    return result;
}

// The comparison is made before any conversion, so NaN and values far outside the range,
// whose conversion to int would be undefined, give 0 or 255.
unsigned int PackByte(float c)
{
    // Maps -1 to 1, 0 to 128 and 1 to 255. Truncation loses a little: 0.5 gives 191.5, stored as
    // 191, which UnpackByte reads back as 63/127, about 0.496.
    float f = c * 127.0f + 128.0f;
    if (!(f > 0.0f))
        return 0;
    if (f >= 255.0f)
        return 255;
    return unsigned(f);
}

float UnpackByte(unsigned int packed, int shift)
{
    return (float(int((packed >> shift) & 0xFFu)) - 128.0f) / 127.0f;
}

// u in [0, 1) from the system's generator.
double Uniform()
{
    return double(Platform::RandomUInt32()) * (1.0 / 4294967296.0);
}

float SignedDraw()
{
    // The largest draw, 1 - 2^-31 in double, rounds to 1.0f, so both ends of [-1, 1] can occur.
    return float(2.0 * Uniform() - 1.0);
}

bool RelNear(float mine, float other)
{
    // The tolerance grows with mine and not with other, so the test is not symmetric. The floor of
    // Epsilon keeps values around 0 comparable.
    float tolerance = std::fabs(mine * cMath::Epsilon);
    if (tolerance < cMath::Epsilon)
        tolerance = cMath::Epsilon;
    return std::fabs(other - mine) < tolerance;
}

}  // namespace

bool cVector2::RelNearTo(const cVector2& v) const
{
    return RelNear(x, v.x) && RelNear(y, v.y);
}

bool cVector2::IsInsidePoly(const cVector2* points, int pCount) const
{
    QASSERT(pCount >= 3);
    for (int i = 0; i < pCount; ++i)
    {
        const cVector2& a = points[i];
        const cVector2& b = points[(i + 1) % pCount];
        // Positive means left of the edge from a to b, which is outside for a clockwise outline;
        // 0, on the edge's line, passes. For the edge (0, 0) to (0, 1), the point (0.5, 0.5) gives
        // -0.5 and (-1, 0.5) gives 1.
        if ((b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y) > 0.0f)
            return false;
    }
    return true;
}

cVector2 cVector2::RandomDir(bool normalized)
{
    int budget = 10;
    for (;;)
    {
        cVector2 v;
        v.x = SignedDraw();
        v.y = SignedDraw();
        float length = v.Length();
        if (normalized && length < cMath::Epsilon)
            continue;
        // Corners of the square would favour the diagonals, so points outside the disc are
        // redrawn, but at most ten times; after that the length can reach √2. Draws too short to
        // normalise do not use up the budget.
        if (budget > 0 && length > 1.0f)
        {
            --budget;
            continue;
        }
        return normalized ? v / length : v;
    }
}

cVector3::cVector3(unsigned int packed)
    : x(UnpackByte(packed, 16)), y(UnpackByte(packed, 8)), z(UnpackByte(packed, 0))
{
}

cVector3::operator unsigned int() const
{
    return (PackByte(x) << 16) | (PackByte(y) << 8) | PackByte(z);
}

bool cVector3::RelNearTo(const cVector3& v) const
{
    return RelNear(x, v.x) && RelNear(y, v.y) && RelNear(z, v.z);
}

cVector3 cVector3::AbsMin(float m) const
{
    auto limit = [m](float c) { return c >= 0.0f ? (c < m ? c : m) : (c > -m ? c : -m); };
    return {limit(x), limit(y), limit(z)};
}

cVector3 cVector3::AbsMax(float m) const
{
    auto raise = [m](float c) { return c >= 0.0f ? (c > m ? c : m) : (c < -m ? c : -m); };
    return {raise(x), raise(y), raise(z)};
}

int cVector3::CubeSide() const
{
    int axis = 0;
    float chosen = x;
    if (std::fabs(y) > std::fabs(chosen))
    {
        axis = 1;
        chosen = y;
    }
    if (std::fabs(z) > std::fabs(chosen))
    {
        axis = 2;
        chosen = z;
    }
    // (1, -3, 2) picks axis 1 with a negative sign: 2 * 1 + 1 = 3, the -Y face.
    return 2 * axis + (chosen < 0.0f ? 1 : 0);
}

bool cVector3::IsInsidePoly(const cVector3* points, int pCount) const
{
    QASSERT(pCount >= 3);
    if (pCount < 3)
        return false;
    // The first three points alone give the normal, so they must not lie on one line. Reversing
    // the winding flips both the normal and the edges, so their cross product points inward either
    // way.
    cVector3 normal = (points[1] - points[0]) | (points[2] - points[1]);
    for (int i = 0; i < pCount; ++i)
    {
        const cVector3& a = points[i];
        const cVector3& b = points[(i + 1) % pCount];
        if ((normal | (b - a)).Dot(*this - a) < 0.0f)
            return false;
    }
    return true;
}

cVector3 cVector3::RandomDir(bool normalized, int* seed)
{
    for (;;)
    {
        cVector3 v;
        if (seed)
        {
            // The seed moves on after a rejected attempt too; with the same three values again the
            // loop would never end.
            for (int k = 0; k < 3; ++k)
                v[k] = float(2.0 * cMath::Noise(int(unsigned(*seed) + unsigned(k))) - 1.0);
            *seed = int(unsigned(*seed) + 3u);  // wraps instead of overflowing
        }
        else
        {
            v.x = SignedDraw();
            v.y = SignedDraw();
            v.z = SignedDraw();
        }
        float length = v.Length();
        if (length > 1.0f || (normalized && length < cMath::Epsilon))
            continue;
        return normalized ? v / length : v;
    }
}

cVector3 cVector3::Random(const cVector3& v) const
{
    cVector3 r;
    for (int k = 0; k < 3; ++k)
    {
        double a = (*this)[k];
        // Computed in double because the difference can exceed float: from Minimal to Maximal it
        // is about 6.8e38.
        r[k] = float(a + (double(v[k]) - a) * Uniform());
    }
    return r;
}

cVector3 cVector3::RandomOrth() const
{
    if (!IsFinite())
        return cVector3(NAN);
    // A short vector still has a direction, and the cross product with it would fall below the
    // acceptance limit for ever: work on its direction instead.
    cVector3 direction = *this;
    if (Length() < cMath::Epsilon)
    {
        direction = Normalized();
        if (direction == Null)
            return RandomDir(true);
    }
    for (;;)
    {
        cVector3 r(SignedDraw(), SignedDraw(), SignedDraw());
        float length = r.Length();
        if (length < cMath::Epsilon || length > 1.0f)
            continue;
        // The length of c is that of direction times the sine of the angle between the two, so a
        // nearly parallel draw comes out too short and is repeated.
        cVector3 c = direction | (r / length);
        float cl = c.Length();
        if (cl >= cMath::Epsilon)
            return c / cl;
    }
}

cVector3 cVector3::RandomDisperse(float amount) const
{
    float length = Length();
    if (std::fabs(length) < cMath::Epsilon)
        return *this;
    // The offset is perpendicular, so amount is the tangent of the tilt: length 2 and amount 1
    // give an offset of 2, a tilt of 45° and a length of 2.83, which the next line scales back to
    // 2.
    cVector3 w = *this + RandomOrth() * (length * amount);
    return w * (length / w.Length());
}

void cVector3::MakeUnparallel(const cVector3& v)
{
    if (NearParallel(v))
    {
        std::swap(x, y);
        if (NearParallel(v))
            std::swap(y, z);
    }
}

cVector3 cVector3::ParallelComponent(const cVector3& d) const
{
    cVector3 n = d.Normalized();
    return n * Dot(n);
}

cVector3 cVector3::NormalComponent(const cVector3& d) const
{
    cVector3 n = d.Normalized();
    // (3, 4, 0) against (2, 0, 0) leaves (0, 4, 0), and ParallelComponent gives the rest, (3, 0,
    // 0). A null d leaves the whole vector here.
    return *this - n * Dot(n);
}

void cVector3::MakeOrthoSystem(cVector3& a, cVector3& b, cVector3& c)
{
    // a may have any length, as NormalComponent normalises its own copy, but b must not be
    // parallel to it, or no direction remains for b.
    b = b.NormalComponent(a);
    a.Normalize();
    b.Normalize();
    // Two perpendicular unit vectors give a unit product, so c needs no normalising. The order
    // matters: UnitX and UnitY yield -UnitZ.
    c = b | a;
}

cVector4::cVector4(unsigned int packed)
    : x(UnpackByte(packed, 16)), y(UnpackByte(packed, 8)), z(UnpackByte(packed, 0)), w(UnpackByte(packed, 24))
{
}

cVector4::operator unsigned int() const
{
    // w takes the top byte although it is the last component in memory; the unpacking constructor
    // uses the same shifts.
    return (PackByte(w) << 24) | (PackByte(x) << 16) | (PackByte(y) << 8) | PackByte(z);
}

bool cVector4::RelNearTo(const cVector4& v) const
{
    return RelNear(x, v.x) && RelNear(y, v.y) && RelNear(z, v.z) && RelNear(w, v.w);
}

float cVector4::MinComp() const
{
    float a = x < y ? x : y, b = z < w ? z : w;
    return a < b ? a : b;
}

float cVector4::MaxComp() const
{
    float a = x > y ? x : y, b = z > w ? z : w;
    return a > b ? a : b;
}

cVector2 cVector2::Normalized() const
{
    return NormalizedOf<cVector2, 2>(*this, D3DXVec2Normalize);
}

cVector3 cVector3::Normalized() const
{
    return NormalizedOf<cVector3, 3>(*this, D3DXVec3Normalize);
}

cVector4 cVector4::Normalized() const
{
    return NormalizedOf<cVector4, 4>(*this, D3DXVec4Normalize);
}

}  // namespace Quenstrel::Common
