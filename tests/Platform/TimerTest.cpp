#include "Platform/Timer.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "Platform/Event.h"
#include "Platform/LastError.h"

using namespace Quenstrel::Platform;
using Clock = std::chrono::steady_clock;

TEST(PeriodicTimer, SetsItsEventEveryPeriod)
{
    Event event(false, false);
    const auto start = Clock::now();
    PeriodicTimer timer(&event, 50);
    ASSERT_TRUE(timer.Valid());
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(event.Wait(5000)) << i;
    // Five ticks of 50 ms cannot come sooner than 250 ms after the start.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(245));
}

TEST(PeriodicTimer, RefusesANullEventAndAZeroPeriod)
{
    Event event(false, false);
    for (auto* e : {static_cast<Event*>(nullptr), &event})
    {
        SetLastError(0);
        PeriodicTimer timer(e, e ? 0 : 10);
        EXPECT_FALSE(timer.Valid());
        EXPECT_EQ(LastError(), 87u);
        timer.Kill();
    }
}

// Killed timers stay silent, also when the event is destroyed right after Kill, while ticks come
// every millisecond and other threads kill the same timer at the same time.
TEST(PeriodicTimer, IsSilentOnceKilled)
{
    for (int round = 0; round < 50; ++round)
    {
        auto event = std::make_unique<Event>(true, false);
        PeriodicTimer timer(event.get(), 1);
        ASSERT_TRUE(event->Wait(5000));
        std::thread other([&] { timer.Kill(); });
        timer.Kill();
        other.join();
        event->Reset();
        EXPECT_FALSE(event->Wait(30)) << round;
        event.reset();
    }
}
