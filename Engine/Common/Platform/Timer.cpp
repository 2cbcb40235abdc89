/*
 * Keeps bad arguments from the platform's Start and lets Stop run once per timer.
 */
#include "Platform/Timer.h"

#include "Platform/LastError.h"

namespace Quenstrel::Platform
{

PeriodicTimer::PeriodicTimer(Event* event, uint32_t periodMs)
{
    if (!event || periodMs == 0)
    {
        SetLastError(87);
        return;
    }
    mImpl = Start(event, periodMs);
}

PeriodicTimer::~PeriodicTimer()
{
    Kill();
}

void PeriodicTimer::Kill()
{
    // Held through Stop's join, so a concurrent Kill also returns only once the thread is gone.
    std::lock_guard<std::mutex> lock(mKillMutex);
    if (!mImpl)
        return;
    Stop(mImpl);
    mImpl = nullptr;
}

}  // namespace Quenstrel::Platform
