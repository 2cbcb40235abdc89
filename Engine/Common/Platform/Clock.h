// The process's monotonic clock and sleeping, for cTimer and everything that measures or waits
// for short times. The counter counts nanoseconds on CLOCK_MONOTONIC, so its frequency is always
// 1,000,000,000 and it never goes back. Every function may be called from any thread.
//
// A test may replace the clock: while a ClockSource is installed, ClockCounter() and Sleep() go
// to it instead of the system (ClockFrequency() stays 1,000,000,000, so a source counts
// nanoseconds too). cTimer takes its time 0 from the counter at its first use, from whichever
// source is installed then, and keeps it for the life of the process; so a source must go on
// from the counter it replaces and never go back below it (start at ClockCounter() read just
// before installing). Then a source installed before the timer's first use and one installed
// later both give times that only move forward. Removing a source that ran ahead of the system
// clock steps the counter back to the system's: only a test that owns the process does either.
#pragma once

#include <cstdint>

#include "Platform/Platform.h"

namespace Quenstrel
{
namespace Platform
{

// A replacement clock. It is called from every thread that reads the clock while it is
// installed, so its members must be thread-safe; it must not install a source itself.
class QUENSTREL_COMMON_API ClockSource
{
public:
    virtual ~ClockSource();
    // Nanoseconds; never less than a value returned before.
    virtual int64_t Counter() = 0;
    virtual void Sleep(uint32_t ms) = 0;
};

// Installs a source (null: the system clock again) and returns the one it replaces, null for
// the system clock. A thread that reads the clock at the same moment gets one source or the
// other. It returns once no thread is still inside the replaced source, which may then be
// destroyed at once; so it waits for a Sleep in progress in that source.
QUENSTREL_COMMON_API ClockSource* InstallClockSource(ClockSource* source);

// The counter's value in counts of 1 / ClockFrequency() seconds.
QUENSTREL_COMMON_API int64_t ClockCounter();

// Counts per second: 1,000,000,000.
QUENSTREL_COMMON_API int64_t ClockFrequency();

// Sleeps at least ms milliseconds against an absolute deadline, restarting after signals.
// 0 gives the rest of the time slice to another thread.
QUENSTREL_COMMON_API void Sleep(uint32_t ms);

}  // namespace Platform
}  // namespace Quenstrel
