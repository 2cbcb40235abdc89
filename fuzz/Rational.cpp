// cRational from any double and bound, and its arithmetic on any terms: every result is
// reduced, within its bound, and no farther from the value than the nearest whole number that
// fits; the exact results that fit in 32 bits come out unchanged. Failed checks (a bound below
// 1, a zero divisor) are recorded, not fatal, as the library carries on after them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "Base/Debug.h"
#include "Math/Rational.h"

using Quenstrel::Common::cDebug;
using Quenstrel::Common::cRational;

namespace
{

void Check(bool pCondition)
{
    if (!pCondition)
        std::abort();
}

void CheckReduced(const cRational& pValue, int64_t pBound)
{
    Check(pValue.denominator >= 1 && pValue.denominator <= pBound);
    Check(int64_t(pValue.numerator) <= pBound && int64_t(pValue.numerator) >= -pBound - (pBound == INT32_MAX ? 1 : 0));
    Check(std::gcd(int64_t(pValue.numerator), int64_t(pValue.denominator)) == 1);
}

// The exact value, when it fits, is the result itself.
void CheckExact(const cRational& pResult, __int128 pNumerator, __int128 pDenominator)
{
    if (pDenominator < 0)
    {
        pNumerator = -pNumerator;
        pDenominator = -pDenominator;
    }
    __int128 a = pNumerator < 0 ? -pNumerator : pNumerator, b = pDenominator;
    while (b != 0)
    {
        const __int128 t = a % b;
        a = b;
        b = t;
    }
    pNumerator /= a;
    pDenominator /= a;
    if (pNumerator >= INT32_MIN && pNumerator <= INT32_MAX && pDenominator <= INT32_MAX)
        Check(pResult.numerator == pNumerator && pResult.denominator == pDenominator);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize)
{
    static const bool kInstalled = (cDebug::SetFailureHandler([](const char16_t*) {}), true);
    (void)kInstalled;
    if (pSize < 12)
        return 0;
    double value;
    int32_t max;
    std::memcpy(&value, pData, 8);
    std::memcpy(&max, pData + 8, 4);
    const cRational r(value, max);
    const int64_t bound = max < 1 ? 1 : max;
    CheckReduced(r, bound);
    if (std::isfinite(value))
    {
        const long double v = value;
        const long double nearest = std::fmin(std::fmax(std::nearbyint(v), -(long double)bound), (long double)bound);
        const long double ours = (long double)r.numerator / r.denominator;
        Check(std::fabs(ours - v) <= std::fabs(nearest - v) * (1 + 1e-15L));
    }

    if (pSize < 28)
        return 0;
    int32_t terms[4];
    std::memcpy(terms, pData + 12, 16);
    const cRational a(terms[0], terms[1] ? terms[1] : 1, terms[2] & 1);
    const cRational b(terms[2], terms[3] ? terms[3] : 1, true);
    const __int128 an = a.numerator, ad = a.denominator, bn = b.numerator, bd = b.denominator;
    const cRational results[] = {a + b, a - b, a * b, a / b};
    const __int128 exact[4][2] = {{an * bd + bn * ad, ad * bd}, {an * bd - bn * ad, ad * bd}, {an * bn, ad * bd}, {an * bd, ad * bn}};
    for (int i = 0; i < 4; ++i)
    {
        CheckReduced(results[i], INT32_MAX);
        if (exact[i][1] != 0)
            CheckExact(results[i], exact[i][0], exact[i][1]);
        else
            Check(results[i].numerator == 0 && results[i].denominator == 1);
    }
    return 0;
}
