#include "Math/Rational.h"

#include <climits>
#include <cmath>

#include "Base/Debug.h"

namespace Quenstrel::Common
{

namespace
{

typedef unsigned __int128 uint128;

const uint64_t kIntMax = uint64_t(INT_MAX);

// The closest fraction p/q to a/d (reduced, d > 0) with p and q at most pMax: the continued
// fraction of a/d until a convergent leaves the bound, then the last convergent or the
// semiconvergent that still fits, whichever is strictly closer. Every term stays below a or d
// (at most 2^85), and the products are taken in 128 bits, so nothing overflows. T is the
// narrowest type that holds a and d, for the divisions.
template <typename T>
void Approximate(T a, T d, uint64_t pMax, uint64_t& pP, uint64_t& pQ)
{
    if (a <= pMax && d <= pMax)
    {
        pP = uint64_t(a);
        pQ = uint64_t(d);
        return;
    }
    uint128 p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    for (;;)
    {
        const T k = a / d;
        const T r = a - k * d;
        const uint128 p2 = k * p1 + p0;
        const uint128 q2 = k * q1 + q0;
        if (p2 > pMax || q2 > pMax)
        {
            // p1 is 0 only after a first quotient of 0 (a value below 1); q1 is then 1.
            uint128 step = p1 == 0 ? (pMax - q0) / q1 : (pMax - p0) / p1;
            if (p1 != 0 && q1 != 0 && (pMax - q0) / q1 < step)
                step = (pMax - q0) / q1;
            if (uint128(d) * (2 * step * q1 + q0) > uint128(a) * q1)
            {
                pP = uint64_t(step * p1 + p0);
                pQ = uint64_t(step * q1 + q0);
            }
            else
            {
                pP = uint64_t(p1);
                pQ = uint64_t(q1);
            }
            return;
        }
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        a = d;
        d = r;
        if (r == 0)
        {
            pP = uint64_t(p1);
            pQ = uint64_t(q1);
            return;
        }
    }
}

}  // namespace

const cRational cRational::Zero(0, 1, cRational::tRaw());
const cRational cRational::One(1, 1, cRational::tRaw());

uint64_t cRational::Gcd(uint64_t pA, uint64_t pB)
{
    if (pA == 0)
        return pB;
    if (pB == 0)
        return pA;
    const int shift = __builtin_ctzll(pA | pB);
    pA >>= __builtin_ctzll(pA);
    int zeros = __builtin_ctzll(pB);
    // pA stays odd; the difference of two odd numbers is even, and |b - a| has the trailing zeros
    // of b - a, so its shift is found while the pair is ordered.
    for (;;)
    {
        pB >>= zeros;
        const uint64_t difference = pB - pA;
        if (difference == 0)
            break;
        zeros = __builtin_ctzll(difference);
        const bool below = pB < pA;
        const uint64_t low = below ? pB : pA;
        pB = below ? pA - pB : difference;
        pA = low;
    }
    return pA << shift;
}

cRational cRational::FromExact(bool pNegative, uint64_t pMagnitude, uint64_t pDenominator)
{
    const uint64_t g = pMagnitude == 0 ? pDenominator : Gcd(pMagnitude, pDenominator);
    uint64_t p = pMagnitude / g;
    uint64_t q = pDenominator / g;
    // INT_MIN is the one magnitude above INT_MAX that fits.
    const bool fits = q <= kIntMax && (p <= kIntMax || (pNegative && p == kIntMax + 1));
    if (!fits)
        Approximate<uint64_t>(p, q, kIntMax, p, q);
    const int64_t n = pNegative ? -int64_t(p) : int64_t(p);
    return cRational(int(n), int(q), tRaw());
}

namespace
{

// The magnitude of a value that is known to lie within +-2^64.
uint64_t Magnitude(__int128 pValue) { return uint64_t(pValue < 0 ? -pValue : pValue); }

}  // namespace

cRational::cRational(int pNumerator, int pDenominator, bool pReduce) : numerator(0), denominator(1)
{
    if (pDenominator == 0)
    {
        QASSERT(pDenominator != 0);
        return;
    }
    int64_t n = pNumerator;
    int64_t d = pDenominator;
    if (d < 0)
    {
        n = -n;
        d = -d;
    }
    if (!pReduce && n >= INT_MIN && n <= INT_MAX && d <= INT_MAX)
    {
        numerator = int(n);
        denominator = int(d);
        return;
    }
    // Reducing, or a negated INT_MIN that only fits once reduced or approximated.
    *this = FromExact(n < 0, Magnitude(n), uint64_t(d));
}

cRational::cRational(double pValue, int pMax) : numerator(0), denominator(1)
{
    QASSERT(pMax >= 1);
    const uint64_t bound = pMax < 1 ? 1 : uint64_t(pMax);
    if (std::isnan(pValue) || pValue == 0)
        return;
    const double kLimit = 4611686018427387904.0;  // 2^62
    if (!(std::fabs(pValue) < kLimit))
    {
        numerator = pValue < 0 ? -int(bound) : int(bound);
        return;
    }
    // The value's exact binary fraction m / 2^shift, m below 2^53. Below 2^-33 it is closer to
    // 0 than to 1/pMax for any pMax.
    int exponent = 0;
    const double mantissa = std::frexp(std::fabs(pValue), &exponent);
    if (exponent < -32)
        return;
    uint64_t m = uint64_t(std::ldexp(mantissa, 53));
    uint64_t p = 0, q = 1;
    if (exponent >= 53)
        Approximate<uint64_t>(m << (exponent - 53), 1, bound, p, q);
    else
    {
        const int common = __builtin_ctzll(m) < 53 - exponent ? __builtin_ctzll(m) : 53 - exponent;
        m >>= common;
        const int shift = 53 - exponent - common;
        if (shift < 64)
            Approximate<uint64_t>(m, uint64_t(1) << shift, bound, p, q);
        else
            Approximate<uint128>(m, uint128(1) << shift, bound, p, q);
    }
    numerator = pValue < 0 ? -int(p) : int(p);
    denominator = int(q);
}

cRational cRational::FromWide(__int128 pNumerator, __int128 pDenominator)
{
    if (pDenominator < 0)
    {
        pNumerator = -pNumerator;
        pDenominator = -pDenominator;
    }
    if (pDenominator == 0)
        return cRational(0, 0, true);  // the constructor's assertion failure, then 0/1
    return FromExact(pNumerator < 0, Magnitude(pNumerator), uint64_t(pDenominator));
}

cRational cRational::operator+(const cRational& pOther) const
{
    return FromWide(__int128(numerator) * pOther.denominator + __int128(pOther.numerator) * denominator,
                    __int128(denominator) * pOther.denominator);
}

cRational cRational::operator-(const cRational& pOther) const
{
    return FromWide(__int128(numerator) * pOther.denominator - __int128(pOther.numerator) * denominator,
                    __int128(denominator) * pOther.denominator);
}

cRational cRational::operator*(const cRational& pOther) const
{
    return FromWide(__int128(numerator) * pOther.numerator, __int128(denominator) * pOther.denominator);
}

cRational cRational::operator/(const cRational& pOther) const
{
    return FromWide(__int128(numerator) * pOther.denominator, __int128(denominator) * pOther.numerator);
}

cRational cRational::operator==(const cRational& pOther) const
{
    return numerator == pOther.numerator && denominator == pOther.denominator ? One : Zero;
}

cRational cRational::operator!=(const cRational& pOther) const
{
    return numerator != pOther.numerator || denominator != pOther.denominator ? One : Zero;
}

cRational cRational::operator<(const cRational& pOther) const { return double(*this) < double(pOther) ? One : Zero; }
cRational cRational::operator<=(const cRational& pOther) const { return double(*this) <= double(pOther) ? One : Zero; }
cRational cRational::operator>(const cRational& pOther) const { return double(*this) > double(pOther) ? One : Zero; }
cRational cRational::operator>=(const cRational& pOther) const { return double(*this) >= double(pOther) ? One : Zero; }

}  // namespace Quenstrel::Common
