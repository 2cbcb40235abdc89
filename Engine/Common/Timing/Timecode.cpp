/*
 * Converts between four forms of a video time: packed digits, separate components, a running frame
 * count and seconds. The frame count is the hub: Increment, FromTime and ToTime go through
 * CompsToIndex or CompsFromIndex, where the drop-frame arithmetic lives. Packed values are built
 * by FromComps and WithFrames, which keep the frame number within its two digits. A value and its
 * count agree only when the same base code is used in both directions. Nothing is kept between
 * calls; the RP 188 decoder's memory of the last frame belongs to the caller.
 */
#include "Timing/Timecode.h"

#include <climits>
#include <cmath>

#include "Base/Utils.h"
#include "Platform/Text.h"

namespace Quenstrel::Common
{

// Each code is one less than its nominal rate, which FrameRateToRational relies on. The drop-frame
// column steers both index conversions.
const cTimecode::sSpecialBase cTimecode::sSpecialBases[kSpecialBaseCount] = {
    {kBase23_976, 24, false}, {kBase29_97, 30, true},    {kBase47_952, 48, false},
    {kBase59_94, 60, true},   {kBase119_88, 120, true},  {kBase239_76, 240, true},
};

namespace
{

// Null means an ordinary whole rate. The loop must bind by reference, because the address of the
// table entry is returned.
const cTimecode::sSpecialBase* FindSpecial(unsigned pBase)
{
    for (const auto& special : cTimecode::sSpecialBases)
        if (special.base == pBase)
            return &special;
    return nullptr;
}

// The nominal rate and the rate as divisors: base 0 counts as 30.
int64_t NominalDivisor(unsigned pBase) { return pBase == 0 ? 30 : int64_t(cTimecode::BaseToNominal(pBase)); }
double RateDivisor(unsigned pBase) { return pBase == 0 ? 30.0 : cTimecode::BaseToFrameRate(pBase); }

// Narrowing happens only here, after the 64-bit arithmetic, so a huge hour count gives INT_MAX
// instead of wrapping to a negative index.
int Saturate(int64_t pValue) { return pValue > INT_MAX ? INT_MAX : pValue < INT_MIN ? INT_MIN : int(pValue); }

// RP 188 repeats each frame number over this many frames: the power of two that brings the
// base to 30 or less.
unsigned RP188Multiplier(unsigned pBase)
{
    uint64_t k = 1;
    // Base 60 gives 2, base 120 gives 4 and base 239 gives 8. The product is 64-bit because 30 * k
    // could wrap in 32 bits for very large bases and upset the comparison.
    while (uint64_t(pBase) > 30 * k)
        k *= 2;
    return unsigned(k);
}

unsigned Frames(uint32_t pTimecode) { return ((pTimecode >> 4) & 0xF) * 10 + (pTimecode & 0xF); }

uint32_t WithFrames(uint32_t pTimecode, unsigned pFrames)
{
    // The tens digit may go past nine: 119 is stored as 0xB9, and Frames reads it back as 11 * 10
    // + 9. The limit also keeps large frame numbers from spilling into the seconds.
    if (pFrames > 119)
        pFrames = 119;
    return (pTimecode & 0xFFFFFF00u) | ((pFrames / 10) << 4) | (pFrames % 10);
}

}  // namespace

// ---- Frame rates ------------------------------------------------------------------------------

unsigned cTimecode::FrameRateToBase(double pRate)
{
    // Written as a negation so that NaN is caught too. Infinity has to leave here, since halving
    // it below would never end.
    if (!(pRate > 0) || std::isinf(pRate))
        return 30;
    while (pRate > 240.5)
        pRate /= 2;
    // Must come before the rounding, which would turn 29.97 into 30 and lose the drop-frame
    // counting.
    if (const unsigned special = GetSpecialBase(pRate))
        return special;
    const double rounded = std::floor(pRate + 0.5);
    return rounded < 1 ? 1 : unsigned(rounded);
}

unsigned cTimecode::GetSpecialBase(double pRate)
{
    // The tolerance is narrower than the smallest gap between a nominal rate and its 1000/1001
    // rate, 24 - 23.976 = 0.024, so a whole rate such as 24 never matches.
    for (const auto& special : sSpecialBases)
        if (std::fabs(pRate - special.nominal * 1000.0 / 1001.0) <= 0.01)
            return special.base;
    return 0;
}

double cTimecode::BaseToFrameRate(unsigned pBase)
{
    const sSpecialBase* special = FindSpecial(pBase);
    return special ? special->nominal * 1000.0 / 1001.0 : double(pBase);
}

unsigned cTimecode::BaseToNominal(unsigned pBase)
{
    const sSpecialBase* special = FindSpecial(pBase);
    return special ? special->nominal : pBase;
}

bool cTimecode::BaseIsDropFrame(unsigned pBase)
{
    const sSpecialBase* special = FindSpecial(pBase);
    return special && special->dropFrame;
}

double cTimecode::RoundFrameRate(double pRate)
{
    // NaN passes this test but still ends as 30, through FrameRateToBase.
    return pRate <= 0 ? 30.0 : BaseToFrameRate(FrameRateToBase(pRate));
}

double cTimecode::RoundSpecialFrameRate(double pRate)
{
    const unsigned special = GetSpecialBase(pRate);
    return special ? BaseToFrameRate(special) : pRate;
}

cRational cTimecode::FrameRateToRational(double pRate)
{
    const unsigned special = GetSpecialBase(pRate);
    // The code plus one is the nominal rate: 29 gives 30000/1001.
    if (special)
        return cRational(int(special + 1) * 1000, 1001, true);
    return cRational(pRate, 1000000);
}

// Truncation shortens 59.94005994 to 59.94, which "%g" then prints without further digits.
double cTimecode::FrameRateToDisplay(double pRate) { return std::floor(pRate * 1000) / 1000; }

cString cTimecode::FrameRateToDisplayString(double pRate, bool pInterlaced)
{
    return cString(cUtils::FmtStr(u"%g%c", FrameRateToDisplay(pRate), pInterlaced ? u'i' : u'p'));
}

// ---- Values, components and text ----------------------------------------------------------------

uint32_t cTimecode::FromComps(unsigned pHours, unsigned pMinutes, unsigned pSeconds, unsigned pFrames)
{
    // Out-of-range components spill into the neighbouring digits, as the packing always has.
    const uint32_t upper = ((pHours / 10) << 28) | ((pHours % 10) << 24) | ((pMinutes / 10) << 20) |
                           ((pMinutes % 10) << 16) | ((pSeconds / 10) << 12) | ((pSeconds % 10) << 8);
    return WithFrames(upper, pFrames);
}

void cTimecode::ToComps(uint32_t pTimecode, unsigned* pHours, unsigned* pMinutes, unsigned* pSeconds, unsigned* pFrames)
{
    *pHours = (pTimecode >> 28) * 10 + ((pTimecode >> 24) & 0xF);
    *pMinutes = ((pTimecode >> 20) & 0xF) * 10 + ((pTimecode >> 16) & 0xF);
    *pSeconds = ((pTimecode >> 12) & 0xF) * 10 + ((pTimecode >> 8) & 0xF);
    *pFrames = Frames(pTimecode);
}

cString cTimecode::ToString(uint32_t pTimecode, bool pDropFrame)
{
    unsigned h, m, s, f;
    ToComps(pTimecode, &h, &m, &s, &f);
    return cString(cUtils::FmtStr(u"%02u:%02u:%02u%c%02u", h, m, s, pDropFrame ? u';' : u':', f));
}

uint32_t cTimecode::FromString(const cString& pText, bool* pError)
{
    // Set before any check, so that each early return reports the failure.
    if (pError)
        *pError = true;
    const int length = pText.Length();
    const char16_t* text = pText;
    // The length is tested first, which keeps the fixed positions inside the text. Twelve
    // characters allow for a three-digit frame number, as ToString writes for 100 to 119.
    if ((length != 11 && length != 12) || text[2] != u':' || text[5] != u':' || (text[8] != u':' && text[8] != u';'))
        return 0;
    const int h = Platform::ToInt(text);
    const int m = Platform::ToInt(text + 3);
    const int s = Platform::ToInt(text + 6);
    const int f = Platform::ToInt(text + 9);
    // A negative field would spill its bits over every digit.
    if (h < 0 || m < 0 || s < 0 || f < 0)
        return 0;
    if (pError)
        *pError = false;
    return FromComps(unsigned(h), unsigned(m), unsigned(s), unsigned(f));
}

// ---- Frame indices and seconds ----------------------------------------------------------------

int cTimecode::CompsToIndex(unsigned pHours, unsigned pMinutes, unsigned pSeconds, unsigned pFrames, unsigned pBase)
{
    const int64_t n = BaseToNominal(pBase);
    const int64_t h = pHours, m = pMinutes, s = pSeconds, f = pFrames;
    if (!BaseIsDropFrame(pBase))
        return Saturate(n * ((h * 60 + m) * 60 + s) + f);
    // d is the count of frame numbers skipped in a short minute: 2 at nominal 30, 4 at 60.
    // Charging every minute as short undercounts each completed ten minutes by d, which the (m /
    // 10) * d term restores. At 29.97, 00:01:00;02 gives 1798 + 2 = 1800 and 00:10:00;00 gives 2 +
    // 17980 = 17982.
    const int64_t d = 2 * n / 30;
    const int64_t perMinute = 60 * n - d;
    return Saturate((m / 10) * d + (d + 10 * perMinute) * 6 * h + perMinute * m + n * s + f);
}

void cTimecode::CompsFromIndex(int pIndex, unsigned pBase, unsigned* pHours, unsigned* pMinutes, unsigned* pSeconds,
                               unsigned* pFrames)
{
    const int64_t index = pIndex < 0 ? 0 : pIndex;
    const int64_t n = NominalDivisor(pBase);
    if (!BaseIsDropFrame(pBase))
    {
        const int64_t t = index / n;
        *pFrames = unsigned(index % n);
        *pSeconds = unsigned(t % 60);
        *pMinutes = unsigned((t / 60) % 60);
        *pHours = unsigned((t / 3600) % 256);
        return;
    }
    const int64_t d = 2 * n / 30;
    const int64_t perMinute = 60 * n - d;
    // Twelve half-cycles of five minutes, each with half of the d extra frames: (1 + 8990) * 12 =
    // 107892 at 29.97, the same hour length as in CompsToIndex.
    const int64_t perHour = (n / 30 + 5 * perMinute) * 12;
    const int64_t r = index % perHour;
    // Dividing as if all minutes were short leaves t * d surplus frames in q, one d for each
    // ten-minute block passed. At 29.97, index 1799 gives m = 1, q = 1, which is below 2, so it
    // moves back to 00:00:59;29; index 1800 stays at 00:01:00;02. The hour's last index, 107891,
    // first gives m = 60, q = 11 and is brought back to 59:59;29.
    int64_t m = r / perMinute;
    int64_t q = r % perMinute;
    const int64_t t = m / 10, u = m % 10;
    // q counts from the minute's first frame number kept; a q that falls among the numbers
    // dropped at its start belongs to the end of the minute before.
    if (q < t * d && u == 0)
    {
        m -= 1;
        q += 60 * n - t * d;
    }
    else if (q < d * (t + 1) && u != 0)
    {
        m -= 1;
        q += perMinute - t * d;
    }
    else
        q -= t * d;
    *pHours = unsigned(index / perHour);
    *pMinutes = unsigned(m);
    *pSeconds = unsigned(q / n);
    *pFrames = unsigned(q % n);
}

int cTimecode::ToIndex(uint32_t pTimecode, unsigned pBase)
{
    unsigned h, m, s, f;
    ToComps(pTimecode, &h, &m, &s, &f);
    return CompsToIndex(h, m, s, f, pBase);
}

uint32_t cTimecode::FromIndex(int pIndex, unsigned pBase)
{
    unsigned h, m, s, f;
    CompsFromIndex(pIndex, pBase, &h, &m, &s, &f);
    return FromComps(h, m, s, f);
}

uint32_t cTimecode::Increment(uint32_t pTimecode, unsigned pBase, int pCount)
{
    // Going through the index makes the skipped numbers disappear by themselves: at 29.97, one
    // frame after 00:00:59;29 is index 1800, or 00:01:00;02. The sum is 64-bit so that a large
    // pCount cannot overflow.
    return FromIndex(Saturate(int64_t(ToIndex(pTimecode, pBase)) + pCount), pBase);
}

int cTimecode::TimeToIndex(double pSeconds, unsigned pBase)
{
    const double frames = std::floor(BaseToFrameRate(pBase) * pSeconds + double(0.1f));
    // NaN fails both range comparisons below and would reach the cast, whose result is undefined
    // for values outside int.
    if (std::isnan(frames))
        return 0;
    if (frames >= 2147483647.0)
        return INT_MAX;
    if (frames <= -2147483648.0)
        return INT_MIN;
    return int(frames);
}

double cTimecode::IndexToTime(int pIndex, unsigned pBase) { return pIndex / RateDivisor(pBase); }

uint32_t cTimecode::FromTime(double pSeconds, unsigned pBase) { return FromIndex(TimeToIndex(pSeconds, pBase), pBase); }

double cTimecode::ToTime(uint32_t pTimecode, unsigned pBase) { return ToIndex(pTimecode, pBase) / RateDivisor(pBase); }

// ---- Fields and RP 188 ------------------------------------------------------------------------

uint32_t cTimecode::FromInterlaced(uint32_t pTimecode) { return WithFrames(pTimecode, Frames(pTimecode) / 2); }

uint32_t cTimecode::ToInterlaced(uint32_t pTimecode, int pField)
{
    // Any pField other than 2 counts as the first field: frame 14 becomes 28, or 29 for field 2.
    return WithFrames(pTimecode, Frames(pTimecode) * 2 + (pField == 2 ? 1 : 0));
}

uint32_t cTimecode::FromRP188(uint32_t pRP188, unsigned pBase, unsigned& pPrevious)
{
    unsigned h, m, s, f;
    ToComps(pRP188, &h, &m, &s, &f);
    return FromRP188Comps(h, m, s, f, pBase, pPrevious);
}

uint32_t cTimecode::FromRP188Comps(unsigned pHours, unsigned pMinutes, unsigned pSeconds, unsigned pFrames,
                                   unsigned pBase, unsigned& pPrevious)
{
    unsigned frames = pFrames;
    if (pBase > 30)
    {
        const unsigned k = RP188Multiplier(pBase);
        unsigned h, m, s, f;
        ToComps(pPrevious, &h, &m, &s, &f);
        // With base 60 and k = 2, a previous frame 10 and an incoming 5 give 11; another 5 stays
        // at 11, since a group's last frame is held rather than run into the next number; then 6
        // gives 12. A pPrevious of 0 reads as 00:00:00:00 already returned, not as "no previous
        // frame".
        if (h == pHours && m == pMinutes && s == pSeconds && f / k == pFrames)
            frames = f % k == k - 1 ? f : f + 1;
        else
            frames = pFrames * k;
    }
    pPrevious = FromComps(pHours, pMinutes, pSeconds, frames);
    return pPrevious;
}

void cTimecode::ToRP188Comps(uint32_t pTimecode, unsigned pBase, unsigned* pHours, unsigned* pMinutes,
                             unsigned* pSeconds, unsigned* pFrames, unsigned* pSubframe, bool& pDropFrame)
{
    unsigned f;
    ToComps(pTimecode, pHours, pMinutes, pSeconds, &f);
    if (pBase <= 30)
    {
        *pFrames = f;
        *pSubframe = 0;
        pDropFrame = pBase == kBase29_97;
        return;
    }
    // The inverse of the grouping in FromRP188Comps: frame 59 at base 60 becomes frame 29,
    // subframe 1.
    const unsigned k = RP188Multiplier(pBase);
    *pFrames = f / k;
    *pSubframe = f % k;
    pDropFrame = pBase == kBase59_94 || pBase == kBase119_88 || pBase == kBase239_76;
}

unsigned cTimecode::RP188Subframe(uint32_t pTimecode, unsigned pBase)
{
    // The same remainder ToRP188Comps reports: frame 7 at base 120 has k = 4 and subframe 3.
    return pBase <= 30 ? 0 : Frames(pTimecode) % RP188Multiplier(pBase);
}

}  // namespace Quenstrel::Common
