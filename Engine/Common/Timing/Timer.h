// cTimer: the process clock and the tick state of a frame timer.
//
// The static functions are the library's clock: double seconds since the clock started (at
// the first call that needs it, from any thread), conversions between seconds and raw counter
// values (nanoseconds, frequency 1,000,000,000), the activity time stamp of logging, a sleep
// that stops short of a target and two busy waits. The clock takes no lock, not even to start,
// so a failed check's message can read it while other threads are parked anywhere; the activity
// values may be read and written from any thread, the last writer wins.
//
// A cTimer object is only the base of cFixedFpsTimer, which advances its tick state; it has no
// lock and belongs to the thread that ticks it.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

#include "Platform/Platform.h"

namespace Quenstrel
{
namespace Common
{

class QUENSTREL_COMMON_API cTimer
{
public:
    cTimer(const cTimer& other) = default;
    cTimer& operator=(const cTimer& other) = default;
    virtual ~cTimer();

    // Counts per second; starts the clock on the first call.
    static long long SysFrequency();
    // Seconds since the clock's start; the first call in a process returns a value near 0.
    static double CurrentTime();
    // The counter value at the given clock time (truncated toward zero), and back.
    static unsigned long long TimeToPerfCounter(double time);
    static double PerfCounterToTime(unsigned long long counter);
    // Clock time of a counter reading in 100 ns units. Does not start the clock: the caller must
    // have used it before.
    static double PerfCounter100nsToTime(unsigned long long value);

    static void NotifyActivity();
    // The current time while activity checking is suspended, otherwise the last activity time
    // (0.0 before any).
    static double LastActivityTime();
    static void SuspendCheckActivity();
    static void ResumeCheckActivity();

    // Sleeps the whole milliseconds until target less marginMs, when that is at least 1;
    // never spins.
    static void SleepWaitForNear(double target, unsigned int marginMs);
    // Spins until CurrentTime() reaches target.
    static void WaitFor(double target);
    // Spins until at least microseconds have passed; returns at once for 0 or less.
    static void Wait(int microseconds);

    void CopyStateFrom(const cTimer& other) { *this = other; }

    unsigned int CurrentTickIndex() const { return mCurrentTickIndex; }
    unsigned int CurrentTickID() const { return mCurrentTickID; }
    double CurrentTickTime() const { return mCurrentTickTime; }
    double CurrentTickDeltaTime() const { return mCurrentTickDeltaTime; }
    bool IsTimeDisjoint() const { return mTimeDisjoint; }

protected:
    cTimer() = default;

    uint32_t mCurrentTickIndex = 1;
    uint32_t mCurrentTickID = 1;
    double mCurrentTickTime = 0.0;
    double mCurrentTickDeltaTime = 1.0 / 30.0;
    bool mTimeDisjoint = true;

private:
    static void StartClock();

    // sStartTime before the clock's start.
    static constexpr long long kNoStart = LLONG_MIN;
    // Set by the first StartClock to offer a reading; the other two are stored by every
    // StartClock, each the same value, sSysFrequency last, with release, so that whoever sees it
    // non-zero also sees the start values.
    static std::atomic<long long> sSysFrequency;
    static std::atomic<long long> sStartTime;
    static std::atomic<long long> sStartTime100ns;
    static std::atomic<double> sLastActivityTime;
    static std::atomic<bool> sCheckActivitySuspended;
};

}  // namespace Common
}  // namespace Quenstrel
