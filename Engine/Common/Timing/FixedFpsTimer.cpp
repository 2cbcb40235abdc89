#include "Timing/FixedFpsTimer.h"

#include <cmath>
#include <cstdint>

#include "Base/LogHook.h"
#include "Base/String.h"
#include "Base/Utils.h"
#include "Data/Collection.h"
#include "Timing/SystemInfo.h"
#include "Timing/Timecode.h"
#include "Timing/VSyncProvider.h"

namespace Quenstrel::Common
{

namespace
{

// Whole milliseconds the sleep stops short of a tick; the clock is spun on for the rest.
constexpr unsigned int kSpinMarginMs = 3;

// The option counts as set when it is true, or an array whose first element is true.
bool NoWaitVBlank(const cCollection& pOptions)
{
    const cVariant* value = nullptr;
    if (!pOptions.Find(cString(u"nowaitvblank"), value, -1) || value == nullptr)
        return false;
    if (value->Type() == vtBool)
        return value->AsBool();
    if (value->Type() == vtArray)
    {
        const cVariantArray& array = value->AsArray();
        return array.Count() > 0 && array[0].Type() == vtBool && array[0].AsBool();
    }
    return false;
}

// A denormal period passes the first two tests, but its reciprocal, and so any count of
// periods, is infinite.
bool Paceable(double pPeriod)
{
    return pPeriod > 0.0 && std::isfinite(pPeriod) && std::isfinite(1.0 / pPeriod);
}

}  // namespace

cFixedFpsTimer::cFixedFpsTimer() : mWaitForVBlank(!NoWaitVBlank(cSystemInfo::Instance()->mOptions))
{
}

cFixedFpsTimer::cFixedFpsTimer(const cFixedFpsTimer& other)
    : cTimer(other),
      mFieldPeriod(other.mFieldPeriod),
      mVSyncProvider(other.mVSyncProvider),
      mFromProvider(other.mFromProvider),
      mUnlimited(other.mUnlimited),
      mBaseTickPeriod(other.mBaseTickPeriod),
      mSubframes(other.mSubframes),
      mTickPeriod(other.mTickPeriod),
      mInterlaced(other.mInterlaced),
      mTimecodeBase(other.mTimecodeBase),
      mSimulation(other.mSimulation),
      mWaitForVBlank(other.mWaitForVBlank)
{
    if (mVSyncProvider != nullptr)
        mVSyncProvider->AddRef();
}

cFixedFpsTimer& cFixedFpsTimer::operator=(const cFixedFpsTimer& other)
{
    if (this == &other)
        return *this;
    // The new reference first: the old provider's release must not take the new one with it.
    if (other.mVSyncProvider != nullptr)
        other.mVSyncProvider->AddRef();
    if (mVSyncProvider != nullptr)
        mVSyncProvider->Release();
    cTimer::operator=(other);
    mFieldPeriod = other.mFieldPeriod;
    mVSyncProvider = other.mVSyncProvider;
    mFromProvider = other.mFromProvider;
    mUnlimited = other.mUnlimited;
    mBaseTickPeriod = other.mBaseTickPeriod;
    mSubframes = other.mSubframes;
    mTickPeriod = other.mTickPeriod;
    mInterlaced = other.mInterlaced;
    mTimecodeBase = other.mTimecodeBase;
    mSimulation = other.mSimulation;
    mWaitForVBlank = other.mWaitForVBlank;
    return *this;
}

cFixedFpsTimer::~cFixedFpsTimer()
{
    if (mVSyncProvider != nullptr)
        mVSyncProvider->Release();
}

void cFixedFpsTimer::SetTickPeriod(double pPeriod, int pSubframes, bool pInterlaced, bool pSimulation)
{
    mUnlimited = false;
    mFromProvider = mVSyncProvider != nullptr && !pSimulation;
    if (mFromProvider)
    {
        mBaseTickPeriod = mVSyncProvider->Period();
        mInterlaced = mVSyncProvider->IsInterlaced();
    }
    else
    {
        mBaseTickPeriod = pPeriod;
        mInterlaced = pInterlaced;
    }
    mSubframes = pSubframes;
    mTickPeriod = double(mSubframes) * mBaseTickPeriod;
    if (mInterlaced && !mFieldPeriod)
        mTickPeriod *= 2.0;
    const unsigned int base = cTimecode::FrameRateToBase(1.0 / mTickPeriod);
    mTimecodeBase = base < 1 ? 1 : base;
    mSimulation = pSimulation;
    mCurrentTickTime = CurrentTime();
    mTimeDisjoint = true;
}

void cFixedFpsTimer::SetUnlimited()
{
    SetTickPeriod(1.0 / 60.0, 1, false, false);
    if (mVSyncProvider == nullptr || !mVSyncProvider->Scheduled())
        mUnlimited = true;
}

void cFixedFpsTimer::SetVSyncProvider(cVSyncProvider* pProvider)
{
    if (pProvider != mVSyncProvider)
    {
        if (pProvider != nullptr)
            pProvider->AddRef();
        if (mVSyncProvider != nullptr)
            mVSyncProvider->Release();
        mVSyncProvider = pProvider;
    }
    if (mVSyncProvider != nullptr)
        SetTickPeriod(mBaseTickPeriod, mSubframes, mInterlaced, mSimulation);
    else
        mFromProvider = false;
}

void cFixedFpsTimer::WaitForNextTick(const char16_t*)
{
    const double previous = mCurrentTickTime;
    if (!Paceable(mTickPeriod))
    {
        // Nothing to pace by: tick now rather than spin on a grid that never advances.
        mCurrentTickTime = CurrentTime();
        mCurrentTickDeltaTime = mCurrentTickTime - previous;
    }
    else if (mSimulation)
    {
        mCurrentTickTime += mTickPeriod;
        mCurrentTickDeltaTime = mTickPeriod;
    }
    else if (mUnlimited)
    {
        mCurrentTickTime = CurrentTime();
        mCurrentTickDeltaTime = mCurrentTickTime - previous;
    }
    else if (mFromProvider && mWaitForVBlank && mVSyncProvider != nullptr && mVSyncProvider->CanWaitForVBlank())
    {
        mVSyncProvider->WaitForVBlank();
        mCurrentTickTime = CurrentTime();
        mCurrentTickDeltaTime = mCurrentTickTime - previous;
        if (mCurrentTickDeltaTime > 1.5 * mTickPeriod)
            cLogHook::Log(0, llInfo, cString(u"VBlank timing overslept"));
    }
    else
    {
        WaitInternal();
    }
    Finalize();
}

void cFixedFpsTimer::WaitInternal()
{
    // At least one period: a call at or before the tick time (after a ForceNextTick ahead) waits
    // for the next grid point instead of ticking twice at one instant or moving the time back.
    double periods = std::ceil((CurrentTime() - mCurrentTickTime) / mTickPeriod);
    if (!(periods >= 1.0))
        periods = 1.0;
    const double delta = periods * mTickPeriod;
    const double next = mCurrentTickTime + delta;
    if (!std::isfinite(next))
    {
        // A tiny period far behind: no grid point can be reached, so tick now.
        const double now = CurrentTime();
        mCurrentTickDeltaTime = now - mCurrentTickTime;
        mCurrentTickTime = now;
        return;
    }
    mCurrentTickDeltaTime = delta;
    mCurrentTickTime = next;
    SleepWaitForNear(mCurrentTickTime, kSpinMarginMs);
    const double now = CurrentTime();
    if (now > mCurrentTickTime)
        cLogHook::Log(0, llInfo,
                      cString(cUtils::FmtStr(u"Internal timing overslept by %.02lfms", (now - mCurrentTickTime) * 1000.0)));
    WaitFor(mCurrentTickTime);
}

void cFixedFpsTimer::ForceNextTick(double pTime)
{
    // An infinite time would leave no later tick to wait for.
    const double next = pTime > mCurrentTickTime && std::isfinite(pTime) ? pTime : mCurrentTickTime;
    mCurrentTickDeltaTime = next - mCurrentTickTime;
    mCurrentTickTime = next;
    Finalize();
}

void cFixedFpsTimer::Finalize()
{
    // Periods covered, rounded; converted with saturation, so a huge or undefined ratio is a
    // gap like any other rather than an undefined conversion.
    bool disjoint = true;
    int32_t periods = 0;
    if (Paceable(mTickPeriod))
    {
        const double rounded = std::floor(mCurrentTickDeltaTime / mTickPeriod + 0.5);
        if (rounded >= 2147483647.0)
            periods = INT32_MAX;
        else if (rounded <= -2147483648.0)
            periods = INT32_MIN;
        else if (rounded == rounded)
            periods = int32_t(rounded);
        else
            periods = INT32_MAX;
        // Taken as unsigned, a step below -0.5 periods is huge too.
        disjoint = uint32_t(periods) > 2;
    }
    mTimeDisjoint = disjoint;
    mCurrentTickID += disjoint ? 1 : uint32_t(periods < 1 ? 1 : periods);
    ++mCurrentTickIndex;
}

}  // namespace Quenstrel::Common
