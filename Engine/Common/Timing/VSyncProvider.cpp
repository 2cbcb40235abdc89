#include "Timing/VSyncProvider.h"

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
    return !mWaitFailed.load(std::memory_order_relaxed);
}

void cDisplayVSyncProvider::WaitForVBlank()
{
    if (!Platform::WaitForVerticalBlank(mOutput))
        mWaitFailed.store(true, std::memory_order_relaxed);
}

}  // namespace Quenstrel::Common
