#include "Platform/Lock.h"

#include "Platform/Clock.h"

namespace Quenstrel::Platform
{

bool RecursiveLock::TryEnterFor(uint32_t ms) noexcept
{
    if (TryEnter())
        return true;
    // Polled rather than waited for: the owner's leave wakes only sleepers of a plain Enter.
    const int64_t deadline = ClockCounter() + int64_t(ms) * ClockFrequency() / 1000;
    while (ClockCounter() < deadline)
    {
        Sleep(1);
        if (TryEnter())
            return true;
    }
    return false;
}

}  // namespace Quenstrel::Platform
