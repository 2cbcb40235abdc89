#include "Platform/Clock.h"

#include <atomic>

#include "Platform/ClockSystem.h"

namespace Quenstrel
{
namespace Platform
{

namespace
{

// Both constant-initialised: the clock is read during static initialisation too.
std::atomic<ClockSource*> sSource{nullptr};
// Calls inside an installed source, so that installing can wait until the replaced source is
// no longer used and its owner may destroy it. Only the path with a source pays for it.
std::atomic<int> sInSource{0};

int64_t SourceCounter()
{
    sInSource.fetch_add(1);
    ClockSource* source = sSource.load();
    const int64_t counter = source != nullptr ? source->Counter() : SystemClockCounter();
    sInSource.fetch_sub(1, std::memory_order_release);
    return counter;
}

void SourceSleep(uint32_t ms)
{
    sInSource.fetch_add(1);
    if (ClockSource* source = sSource.load())
        source->Sleep(ms);
    else
        SystemSleep(ms);
    sInSource.fetch_sub(1, std::memory_order_release);
}

}  // namespace

ClockSource::~ClockSource() = default;

ClockSource* InstallClockSource(ClockSource* source)
{
    ClockSource* previous = sSource.exchange(source);
    // A reader that saw the previous source has announced itself before looking (both in the
    // single total order), so once the count is 0 nobody still uses it.
    while (sInSource.load(std::memory_order_acquire) != 0)
        SystemSleep(0);
    return previous;
}

int64_t ClockCounter()
{
    // The system path is one plain load (acquire costs nothing more on x86-64) and the read.
    if (sSource.load(std::memory_order_acquire) == nullptr)
        return SystemClockCounter();
    return SourceCounter();
}

int64_t ClockFrequency()
{
    return kClockNanosecondsPerSecond;
}

void Sleep(uint32_t ms)
{
    if (sSource.load(std::memory_order_acquire) == nullptr)
        SystemSleep(ms);
    else
        SourceSleep(ms);
}

}  // namespace Platform
}  // namespace Quenstrel
