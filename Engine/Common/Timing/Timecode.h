// cTimecode: video timecode, all static. Frame rates are named by a base code: a whole rate is
// its own code, and six codes stand for the 1000/1001 rates (23.976 ... 239.76), four of them
// counted in drop frame (the frame numbers 0 to 2n/30 - 1 skipped at every minute but the
// tenth). A timecode value packs hours, minutes, seconds and frames as eight BCD digits
// (0x01020304 is 01:02:03:04); frames are limited to 119 whenever a value is built, hours are
// neither wrapped nor limited. RP 188 carries at most 30 frames a second: at higher rates each
// of its frame numbers covers several frames. The system information snaps display rates with
// it and the fixed-rate timer takes its timecode base from it. No state: any thread may call it.
#pragma once

#include <cstdint>

#include "Base/String.h"
#include "Math/Rational.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cTimecode
{
public:
    // The 1000/1001 rates.
    static constexpr unsigned kBase23_976 = 23;
    static constexpr unsigned kBase29_97 = 29;
    static constexpr unsigned kBase47_952 = 47;
    static constexpr unsigned kBase59_94 = 59;
    static constexpr unsigned kBase119_88 = 119;
    static constexpr unsigned kBase239_76 = 239;

    struct sSpecialBase
    {
        unsigned base;
        unsigned nominal;  // the rate is nominal * 1000 / 1001
        bool dropFrame;
    };
    static constexpr int kSpecialBaseCount = 6;
    // In the order GetSpecialBase tries them.
    static const sSpecialBase sSpecialBases[kSpecialBaseCount];

    // ---- Frame rates -----------------------------------------------------------------------

    // 30 for a rate that is not a positive finite number; otherwise the rate halved while above
    // 240.5, then its special code, or else rounded to the nearest whole number, at least 1.
    static unsigned FrameRateToBase(double pRate);
    // The special code whose rate lies within 0.01 of pRate, or 0.
    static unsigned GetSpecialBase(double pRate);
    // A special code's 1000/1001 rate; any other code is its own rate and nominal rate.
    static double BaseToFrameRate(unsigned pBase);
    static unsigned BaseToNominal(unsigned pBase);
    static bool BaseIsDropFrame(unsigned pBase);
    // The rate of the rate's code; 30 for a rate of 0 or less.
    static double RoundFrameRate(double pRate);
    // The exact 1000/1001 rate near pRate, or pRate itself.
    static double RoundSpecialFrameRate(double pRate);
    // The exact 1000/1001 fraction for a special rate, else the closest fraction with terms up
    // to 1,000,000.
    static cRational FrameRateToRational(double pRate);
    // The rate truncated to three decimals, and that as "%g" followed by 'i' or 'p'.
    static double FrameRateToDisplay(double pRate);
    static cString FrameRateToDisplayString(double pRate, bool pInterlaced);

    // ---- Values, components and text -------------------------------------------------------

    static uint32_t FromComps(unsigned pHours, unsigned pMinutes, unsigned pSeconds, unsigned pFrames);
    static void ToComps(uint32_t pTimecode, unsigned* pHours, unsigned* pMinutes, unsigned* pSeconds, unsigned* pFrames);
    // "hh:mm:ss:ff", or "hh:mm:ss;ff" for drop frame.
    static cString ToString(uint32_t pTimecode, bool pDropFrame);
    // Text of 11 or 12 characters with ':' at 2 and 5 and ':' or ';' at 8; the fields are read
    // as _wtoi reads them. Another shape or a negative field gives 0 with *pError true (when
    // pError is given); frames above 119 become 119.
    static uint32_t FromString(const cString& pText, bool* pError);

    // ---- Frame indices and seconds ---------------------------------------------------------
    // Indices count frames from 00:00:00:00, in drop frame without the skipped numbers. They are
    // computed in 64 bits and saturate to int; a negative index counts as 0. Base 0 divides as
    // 30, the fallback of FrameRateToBase.

    static int CompsToIndex(unsigned pHours, unsigned pMinutes, unsigned pSeconds, unsigned pFrames, unsigned pBase);
    // Frames are not limited here; hours wrap at 256 without drop frame.
    static void CompsFromIndex(int pIndex, unsigned pBase, unsigned* pHours, unsigned* pMinutes, unsigned* pSeconds,
                               unsigned* pFrames);
    static int ToIndex(uint32_t pTimecode, unsigned pBase);
    static uint32_t FromIndex(int pIndex, unsigned pBase);
    // pCount frames later (earlier when negative), never before 00:00:00:00.
    static uint32_t Increment(uint32_t pTimecode, unsigned pBase, int pCount);
    // floor(rate * seconds + 0.1f): the single-precision 0.1 guards against a product just
    // below a whole frame. NaN gives 0; values beyond int saturate.
    static int TimeToIndex(double pSeconds, unsigned pBase);
    static double IndexToTime(int pIndex, unsigned pBase);
    static uint32_t FromTime(double pSeconds, unsigned pBase);
    static double ToTime(uint32_t pTimecode, unsigned pBase);

    // ---- Fields and RP 188 -----------------------------------------------------------------

    // Frames halved (field pairs to frames), and frames doubled plus 1 for field 2, at most 119.
    static uint32_t FromInterlaced(uint32_t pTimecode);
    static uint32_t ToInterlaced(uint32_t pTimecode, int pField);
    // The full-rate value of an RP 188 timecode. Above 30 frames a second, pPrevious (the last
    // value returned for the same stream, updated here) tells which of the frames that share
    // the RP 188 frame number this one is: the next one after it, or the first.
    static uint32_t FromRP188(uint32_t pRP188, unsigned pBase, unsigned& pPrevious);
    static uint32_t FromRP188Comps(unsigned pHours, unsigned pMinutes, unsigned pSeconds, unsigned pFrames,
                                   unsigned pBase, unsigned& pPrevious);
    // The RP 188 components of a full-rate value, its subframe (0 up to 30 frames a second) and
    // whether it counts in drop frame.
    static void ToRP188Comps(uint32_t pTimecode, unsigned pBase, unsigned* pHours, unsigned* pMinutes,
                             unsigned* pSeconds, unsigned* pFrames, unsigned* pSubframe, bool& pDropFrame);
    static unsigned RP188Subframe(uint32_t pTimecode, unsigned pBase);
};

}  // namespace Quenstrel::Common
