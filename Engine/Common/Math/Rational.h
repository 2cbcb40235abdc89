// cRational: an exact fraction of two 32-bit integers, used for frame rates (cTimecode builds
// its rates with it). It reduces by a binary GCD and finds the best approximation of a double
// within a bound by continued fractions. The arithmetic is exact in wider integers; a result
// whose terms do not fit in 32 bits becomes the closest fraction whose terms are at most
// 2^31 - 1, so no operation overflows. A plain value: any thread may use its own copies.
#pragma once

#include <cstdint>

#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cRational
{
public:
    int numerator;
    int denominator;

    // Constant-initialised, so usable from any static constructor.
    static const cRational Zero;
    static const cRational One;

    constexpr cRational() : numerator(0), denominator(1) {}
    // A zero denominator is an assertion failure and gives 0/1. A negative one moves the sign to
    // the numerator; pReduce divides both by their GCD. A term that no longer fits in 32 bits
    // (INT_MIN negated) gives the closest fraction within 2^31 - 1.
    cRational(int pNumerator, int pDenominator, bool pReduce);
    // The closest fraction whose numerator and denominator are at most pMax in magnitude (ties
    // go to the smaller terms). NaN gives 0/1; infinities and magnitudes of 2^62 and above give
    // +-pMax/1. A pMax below 1 is an assertion failure and is taken as 1.
    cRational(double pValue, int pMax);

    int Numerator() const { return numerator; }
    int Denominator() const { return denominator; }
    operator double() const { return double(numerator) / double(denominator); }

    // Exact, then reduced; division by zero is the constructor's assertion failure and gives 0/1.
    cRational operator+(const cRational& pOther) const;
    cRational operator-(const cRational& pOther) const;
    cRational operator*(const cRational& pOther) const;
    cRational operator/(const cRational& pOther) const;

    // One for true, Zero for false. == and != compare the fields as they are (so 1/2 and 2/4
    // differ); the ordering compares the values as doubles.
    cRational operator==(const cRational& pOther) const;
    cRational operator!=(const cRational& pOther) const;
    cRational operator<(const cRational& pOther) const;
    cRational operator<=(const cRational& pOther) const;
    cRational operator>(const cRational& pOther) const;
    cRational operator>=(const cRational& pOther) const;

    // The binary GCD: gcd(a, 0) is a, gcd(0, 0) is 0.
    static uint64_t Gcd(uint64_t pA, uint64_t pB);

private:
    struct tRaw
    {
    };
    constexpr cRational(int pNumerator, int pDenominator, tRaw) : numerator(pNumerator), denominator(pDenominator) {}
    // sign * magnitude / pDenominator exactly when it fits, else the closest fraction within
    // 2^31 - 1; pDenominator > 0.
    static cRational FromExact(bool pNegative, uint64_t pMagnitude, uint64_t pDenominator);
    // The same for any signed pair of magnitudes up to 2^63 (the arithmetic's exact terms).
    static cRational FromWide(__int128 pNumerator, __int128 pDenominator);
};

}  // namespace Quenstrel::Common
