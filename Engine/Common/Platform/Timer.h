// Periodic timers of the platform layer, the ground of the multimedia timers that the library's
// senders tick with: a PeriodicTimer sets an event every period, from a thread of its own, so
// that the owner sleeps in its usual wait until the tick. Ticks that the owner has not taken yet
// merge, as the event is binary. Kill is synchronous: once it returns the timer never sets the
// event again, so the event may be destroyed right after.
//
// Threads: Kill may be called from any thread, also at the same time as another Kill or the
// destructor's; nothing else changes the object.
#pragma once

#include <cstdint>
#include <mutex>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

class Event;

class QUENSTREL_COMMON_API PeriodicTimer
{
public:
    struct Impl;

    // Starts setting event every periodMs, the first time periodMs from now. Valid() is false,
    // with the last error set, when the system could not make the timer, and with 87 (invalid
    // parameter) for a null event or a period of 0.
    PeriodicTimer(Event* event, uint32_t periodMs);
    // Kills the timer.
    ~PeriodicTimer();
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    bool Valid() const { return mImpl != nullptr; }
    // Stops the timer and waits for its thread; the event is not set after this returns.
    // Idempotent.
    void Kill();

private:
    static Impl* Start(Event* event, uint32_t periodMs);
    static void Stop(Impl* impl);

    Impl* mImpl = nullptr;
    // Serialises Kill with itself.
    std::mutex mKillMutex;
};

}  // namespace Quenstrel::Platform
