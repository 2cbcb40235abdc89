#include "Timing/Timer.h"

#include <climits>

#include "Base/Profiler.h"
#include "Platform/Clock.h"

namespace Quenstrel
{
namespace Common
{

std::atomic<long long> cTimer::sSysFrequency{0};
std::atomic<long long> cTimer::sStartTime{cTimer::kNoStart};
std::atomic<long long> cTimer::sStartTime100ns{0};
std::atomic<double> cTimer::sLastActivityTime{0.0};
std::atomic<bool> cTimer::sCheckActivitySuspended{false};

namespace
{

// The profiler sits below this area: it takes its times in seconds through this conversion,
// installed when the library is loaded.
const bool sProfilerTimeInstalled = (cProfiler::SetTimeConverter(&cTimer::TimeToPerfCounter), true);

}  // namespace

cTimer::~cTimer() = default;

void cTimer::StartClock()
{
    // Without a lock: the message of a failed check starts the clock while it keeps the other
    // threads parked wherever they are, perhaps in here. Each thread that comes here offers its
    // own reading, the first one offered stands, and each derives the same values from it.
    const long long frequency = Platform::ClockFrequency();
    long long start = kNoStart;
    const long long reading = Platform::ClockCounter();
    if (sStartTime.compare_exchange_strong(start, reading, std::memory_order_acq_rel))
        start = reading;
    // Split so that the product with 10,000,000 cannot overflow 64 bits.
    sStartTime100ns.store((start / frequency) * 10000000 + (start % frequency) * 10000000 / frequency,
                          std::memory_order_relaxed);
    sSysFrequency.store(frequency, std::memory_order_release);
}

long long cTimer::SysFrequency()
{
    long long frequency = sSysFrequency.load(std::memory_order_acquire);
    if (frequency == 0)
    {
        StartClock();
        frequency = sSysFrequency.load(std::memory_order_acquire);
    }
    return frequency;
}

double cTimer::CurrentTime()
{
    const long long frequency = SysFrequency();
    const long long start = sStartTime.load(std::memory_order_relaxed);
    return double(Platform::ClockCounter() - start) / double(frequency);
}

unsigned long long cTimer::TimeToPerfCounter(double time)
{
    const long long frequency = SysFrequency();
    const auto start = (unsigned long long)sStartTime.load(std::memory_order_relaxed);
    return (unsigned long long)(long long)(double(frequency) * time) + start;
}

double cTimer::PerfCounterToTime(unsigned long long counter)
{
    const long long frequency = SysFrequency();
    const auto start = (unsigned long long)sStartTime.load(std::memory_order_relaxed);
    return double((long long)(counter - start)) / double(frequency);
}

double cTimer::PerfCounter100nsToTime(unsigned long long value)
{
    const auto start100ns = (unsigned long long)sStartTime100ns.load(std::memory_order_relaxed);
    return double((long long)(value - start100ns)) / 10000000.0;
}

void cTimer::NotifyActivity()
{
    sLastActivityTime.store(CurrentTime(), std::memory_order_relaxed);
}

double cTimer::LastActivityTime()
{
    if (sCheckActivitySuspended.load(std::memory_order_relaxed))
        return CurrentTime();
    return sLastActivityTime.load(std::memory_order_relaxed);
}

void cTimer::SuspendCheckActivity()
{
    sCheckActivitySuspended.store(true, std::memory_order_relaxed);
}

void cTimer::ResumeCheckActivity()
{
    sCheckActivitySuspended.store(false, std::memory_order_relaxed);
    sLastActivityTime.store(CurrentTime(), std::memory_order_relaxed);
}

void cTimer::SleepWaitForNear(double target, unsigned int marginMs)
{
    const double remaining = (target - CurrentTime()) * 1000.0;
    if (!(remaining >= 1.0))
        return;
    // Truncated toward zero as a signed 32-bit count; far targets are clamped, not wrapped.
    const long long wholeMs = remaining >= double(INT_MAX) ? INT_MAX : (long long)remaining;
    const long long sleepMs = wholeMs - (long long)marginMs;
    if (sleepMs >= 1)
        Platform::Sleep(uint32_t(sleepMs));
}

void cTimer::WaitFor(double target)
{
    while (CurrentTime() < target)
    {
    }
}

void cTimer::Wait(int microseconds)
{
    if (microseconds <= 0)
        return;
    const long long start = Platform::ClockCounter();
    const long long frequency = SysFrequency();
    // The first count at which elapsed × 1,000,000 / (frequency × n) is not 0.
    const long long needed = (frequency * microseconds + 999999) / 1000000;
    while (Platform::ClockCounter() - start < needed)
    {
    }
}

}  // namespace Common
}  // namespace Quenstrel
