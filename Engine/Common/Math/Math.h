// cMath: the scalar constants and the small integer, noise and angle helpers that the math
// classes and their callers share. Approximate comparisons of the math classes use Epsilon per
// component. Everything is static and thread-safe; only StartRandom(0) touches the system's
// random generator.
#pragma once

#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cMath
{
public:
    static const float Epsilon;   // 1e-5 in single precision (9.99999975e-6)
    static const double DEpsilon; // 1e-14
    static const float Pi;
    static const float HalfPi;
    static const float TwoPi;
    static const double DPi;
    static const double DHalfPi;
    static const double DTwoPi;

    // The largest value of T; defined for short, unsigned short, int, unsigned int, long long,
    // unsigned long long, float and double (the largest finite value).
    template <typename T>
    static T MaxValue();
    // Epsilon for float, DEpsilon for double.
    template <typename T>
    static T Eps();

    // a mod b with a result in [0, b) for b > 0 (the sign of the C remainder is corrected).
    // b == 0 is an assertion failure (result 0); PMod(INT32_MIN, -1) is 0.
    static int PMod(int a, int b);
    // a / b rounded toward zero, plus 1 when it was not exact: the ceiling for non-negative
    // quotients. b == 0 and the pair (INT32_MIN, -1), whose quotient has no int, are assertion
    // failures (result 0).
    static int DivCeil(int a, int b);
    static bool IsPowerOf2(int x);
    // 1 for x < 2, else the smallest power of two >= x. Above 2^30 none fits an int: an
    // assertion failure (result 0).
    static int PowerOf2Ceil(int x);

    // Integer noise in [0, 1), the same for the same n in every process.
    static double Noise(int n);
    // Cubic interpolation of Noise at the integers around x; equals Noise(i) at every integer i.
    static double InterpNoise(double x);
    // A non-negative start value for random sequences, derived from seed; seed 0 first draws a
    // seed from the system's random generator.
    static int StartRandom(int seed);
    // Interpolation on a circle of the given period, along the shorter arc (exactly half a
    // period goes backwards); the result lies in [0, period) for a positive period.
    static float CircLerp(float a, float b, float t, float period);
};

template <> QUENSTREL_COMMON_API short cMath::MaxValue<short>();
template <> QUENSTREL_COMMON_API unsigned short cMath::MaxValue<unsigned short>();
template <> QUENSTREL_COMMON_API int cMath::MaxValue<int>();
template <> QUENSTREL_COMMON_API unsigned int cMath::MaxValue<unsigned int>();
template <> QUENSTREL_COMMON_API long long cMath::MaxValue<long long>();
template <> QUENSTREL_COMMON_API unsigned long long cMath::MaxValue<unsigned long long>();
template <> QUENSTREL_COMMON_API float cMath::MaxValue<float>();
template <> QUENSTREL_COMMON_API double cMath::MaxValue<double>();
template <> QUENSTREL_COMMON_API float cMath::Eps<float>();
template <> QUENSTREL_COMMON_API double cMath::Eps<double>();

}  // namespace Quenstrel::Common
