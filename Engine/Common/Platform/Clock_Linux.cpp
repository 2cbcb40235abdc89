#include "Platform/ClockSystem.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

namespace Quenstrel
{
namespace Platform
{

int64_t SystemClockCounter()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * kClockNanosecondsPerSecond + now.tv_nsec;
}

void SystemSleep(uint32_t ms)
{
    if (ms == 0)
    {
        sched_yield();
        return;
    }
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += long(ms % 1000) * 1000000;
    if (deadline.tv_nsec >= kClockNanosecondsPerSecond)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= kClockNanosecondsPerSecond;
    }
    // An absolute deadline, so a signal that interrupts the sleep does not lengthen it.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR)
    {
    }
}

}  // namespace Platform
}  // namespace Quenstrel
