// The system side of the clock, with no installed source in between: Clock.cpp hands to these
// when no source is installed, Clock_Linux.cpp implements them on CLOCK_MONOTONIC. Internal to
// the layer, not exported. Thread-safe.
#pragma once

#include <cstdint>

namespace Quenstrel
{
namespace Platform
{

constexpr int64_t kClockNanosecondsPerSecond = 1000000000;

int64_t SystemClockCounter();
void SystemSleep(uint32_t ms);

}  // namespace Platform
}  // namespace Quenstrel
