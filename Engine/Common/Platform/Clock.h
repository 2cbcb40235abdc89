// The process's monotonic clock and sleeping, for cTimer and everything that measures or waits
// for short times. The counter counts nanoseconds on CLOCK_MONOTONIC, so its frequency is always
// 1,000,000,000 and it never goes back. Every function may be called from any thread.
#pragma once

#include <cstdint>

#include "Platform/Platform.h"

namespace Quenstrel
{
namespace Platform
{

// The counter's value in counts of 1 / ClockFrequency() seconds.
QUENSTREL_COMMON_API int64_t ClockCounter();

// Counts per second: 1,000,000,000.
QUENSTREL_COMMON_API int64_t ClockFrequency();

// Sleeps at least ms milliseconds against an absolute deadline, restarting after signals.
// 0 gives the rest of the time slice to another thread.
QUENSTREL_COMMON_API void Sleep(uint32_t ms);

}  // namespace Platform
}  // namespace Quenstrel
