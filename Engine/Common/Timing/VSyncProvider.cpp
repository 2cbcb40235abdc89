/*
 * Implements a base provider that never waits and a provider that waits on one display output. The
 * latter's two methods share one atomic, the counter value of the last failed wait: WaitForVBlank
 * writes it and CanWaitForVBlank turns it into a one-second pause.
 */
#include "Timing/VSyncProvider.h"

#include "Platform/Clock.h"
#include "Timing/SystemInfo.h"

namespace Quenstrel::Common
{

cVSyncProvider::~cVSyncProvider() = default;

bool cVSyncProvider::Scheduled() const
{
    return false;
}

bool cVSyncProvider::CanWaitForVBlank()
{
    return false;
}

void cVSyncProvider::WaitForVBlank()
{
}

cDisplayVSyncProvider::cDisplayVSyncProvider(const cString& pName, Platform::DisplayOutputHandle pOutput,
                                             bool pPrimary)
    : mOutput(pOutput)
{
    mName = pName;
    mPrimary = pPrimary;
    mPeriod = 1.0 / cSystemInfo::MeasureDisplayDeviceFrequency(pOutput);
}

cDisplayVSyncProvider::~cDisplayVSyncProvider() = default;

bool cDisplayVSyncProvider::CanWaitForVBlank()
{
    // Loaded once, so that the test and the subtraction see the same value: another thread may
    // store kNoFailure in between, and subtracting that would overflow.
    const int64_t failedAt = mFailedAt.load(std::memory_order_relaxed);
    if (failedAt == kNoFailure)
        return true;
    // An output may come back (a monitor woken, a back-end installed): try it again now and then.
    return Platform::ClockCounter() - failedAt >= Platform::ClockFrequency();
}

void cDisplayVSyncProvider::WaitForVBlank()
{
    if (Platform::WaitForVerticalBlank(mOutput))
        mFailedAt.store(kNoFailure, std::memory_order_relaxed);
    else
        mFailedAt.store(Platform::ClockCounter(), std::memory_order_relaxed);
}

}  // namespace Quenstrel::Common
