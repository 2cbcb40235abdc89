/*
 * One integer hash supplies the randomness here: Noise scales its 31 bits to a fraction,
 * InterpNoise joins four neighbouring Noise values with a cubic, and StartRandom turns a seed into
 * a start value. The division and power-of-two helpers assert their preconditions and then test
 * them again, returning 0, so that bad input does not reach the arithmetic. Circular interpolation
 * works in double and narrows to float only at the end.
 */
#include "Math/Math.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>

#include "Base/Debug.h"
#include "Platform/Random.h"

namespace Quenstrel::Common
{

const float cMath::Epsilon = 1e-5f;
const double cMath::DEpsilon = 1e-14;
const float cMath::Pi = 3.14159265358979323846f;
const float cMath::HalfPi = 1.57079632679489661923f;
const float cMath::TwoPi = 6.28318530717958647692f;
const double cMath::DPi = 3.14159265358979323846;
const double cMath::DHalfPi = 1.57079632679489661923;
const double cMath::DTwoPi = 6.28318530717958647692;

template <> short cMath::MaxValue<short>() { return SHRT_MAX; }
template <> unsigned short cMath::MaxValue<unsigned short>() { return USHRT_MAX; }
template <> int cMath::MaxValue<int>() { return INT_MAX; }
template <> unsigned int cMath::MaxValue<unsigned int>() { return UINT_MAX; }
template <> long long cMath::MaxValue<long long>() { return LLONG_MAX; }
template <> unsigned long long cMath::MaxValue<unsigned long long>() { return ULLONG_MAX; }
template <> float cMath::MaxValue<float>() { return FLT_MAX; }
template <> double cMath::MaxValue<double>() { return DBL_MAX; }
template <> float cMath::Eps<float>() { return Epsilon; }
template <> double cMath::Eps<double>() { return DEpsilon; }

namespace
{

// Steps 1 and 2 of the noise: wrapping 32-bit arithmetic, so every n is defined.
uint32_t NoiseBits(int n)
{
    uint32_t m = uint32_t(n);
    m = (m << 13) ^ m;
    uint32_t v = (m * m * 15731u + 789221u) * m - 771171059u;
    return v & 0x7FFFFFFFu;
}

}  // namespace

int cMath::PMod(int a, int b)
{
    QASSERT(b != 0);
    if (b == 0)
        return 0;
    if (b == -1)
        return 0;  // also keeps INT_MIN % -1, which traps, from being computed
    // The C remainder takes the sign of a: -7 % 3 is -1, and adding b gives 2.
    int r = a % b;
    return r < 0 ? r + b : r;
}

int cMath::DivCeil(int a, int b)
{
    QASSERT(b != 0);
    QASSERT(!(a == INT_MIN && b == -1));
    if (b == 0 || (a == INT_MIN && b == -1))
        return 0;
    int q = a / b;
    // q * b cannot overflow, since its magnitude is at most that of a. 7 / 2 gives 3 and then 4;
    // -7 / 2 gives -3 and then -2.
    return q * b == a ? q : q + 1;
}

bool cMath::IsPowerOf2(int x)
{
    // x & (x - 1) clears the lowest set bit, so 8 leaves 0 but 12 leaves 8. Testing x >= 1 first
    // rejects 0 and keeps INT_MIN - 1 from being computed.
    return x >= 1 && (x & (x - 1)) == 0;
}

int cMath::PowerOf2Ceil(int x)
{
    if (x < 2)
        return 1;
    QASSERT(x <= (1 << 30));
    if (x > (1 << 30))
        return 0;
    int p = 1;
    while (p < x)
        p <<= 1;
    return p;
}

double cMath::Noise(int n)
{
    return double(NoiseBits(n)) * (1.0 / 1073741824.0) * 0.5;
}

double cMath::InterpNoise(double x)
{
    if (!std::isfinite(x))
        return x;
    double f = std::floor(x);
    // The integer part wraps to 32 bits, as the noise does, instead of overflowing the int.
    uint32_t i = uint32_t(int64_t(std::fmod(f, 4294967296.0)));
    double t = x - f;
    double A = Noise(int(i - 1u)), B = Noise(int(i)), C = Noise(int(i + 1u)), D = Noise(int(i + 2u));
    // At t = 0 the cubic is B with slope C - A, at t = 1 it is C with slope D - B, so neighbouring
    // cells join without a kink. It can leave [0, 1): A and D near 0 with B and C near 1 give
    // about 1.25 at t = 0.5.
    double P = (D - C) - (A - B);
    double Q = (A - B) - P;
    double R = C - A;
    return ((P * t + Q) * t + R) * t + B;
}

int cMath::StartRandom(int seed)
{
    if (seed == 0)
        seed = int(Platform::RandomUInt32());
    return int(double(NoiseBits(seed)) * (1.0 / 2147483648.0) * 2147483647.0);
}

float cMath::CircLerp(float a, float b, float t, float period)
{
    double p = period;
    double d = std::fmod(double(b) - double(a), p);
    if (d < 0)
        d += p;
    // d now lies in [-p/2, p/2). From 350 to 10 with period 360, -340 becomes 20, and t = 0.75
    // gives 365, which wraps to 5.
    if (d >= p / 2)
        d -= p;
    double r = std::fmod(double(a) + d * double(t), p);
    if (r < 0)
        r += p;
    float result = float(r);
    // Just below the period in double precision may round up to it in single precision.
    if (period > 0 && result >= period)
        result = 0.0f;
    return result;
}

}  // namespace Quenstrel::Common
