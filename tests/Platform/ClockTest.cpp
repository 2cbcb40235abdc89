#include "Platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "TestClock.h"
#include "Timing/Timer.h"

using Quenstrel::Common::cTimer;
using TestSupport::TestClock;
namespace Platform = Quenstrel::Platform;

namespace
{

constexpr int64_t kMs = 1000000;

// The clock's start is process-wide and happens once: a check of a clock installed before it
// runs in a fresh process and reports a failure through the exit code.
#define CHILD_CHECK(cond)                                              \
    do                                                                 \
    {                                                                  \
        if (!(cond))                                                   \
        {                                                              \
            std::fprintf(stderr, "child check failed: %s\n", #cond); \
            std::_Exit(1);                                             \
        }                                                              \
    } while (0)

double RealSeconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

}  // namespace

TEST(TestClock, DrivesTheCounterAndSleep)
{
    const int64_t before = Platform::ClockCounter();
    const auto realStart = std::chrono::steady_clock::now();
    {
        TestClock clock(250);
        const int64_t first = Platform::ClockCounter();
        EXPECT_GE(first, before) << "goes on from the clock it replaces";
        EXPECT_EQ(Platform::ClockCounter(), first + 250);
        EXPECT_EQ(Platform::ClockCounter(), first + 500);

        clock.SetStep(0);
        Platform::Sleep(60000);
        EXPECT_EQ(Platform::ClockCounter(), first + 750 + 60000 * kMs);
        Platform::Sleep(0);
        clock.Advance(3 * kMs);
        EXPECT_EQ(Platform::ClockCounter(), first + 750 + 60003 * kMs);
        EXPECT_EQ(clock.SleptMs(), 60000u);
        EXPECT_EQ(Platform::ClockFrequency(), 1000000000);
    }
    EXPECT_LT(RealSeconds(realStart), 10.0) << "a minute's sleep on the test clock takes no real time";

    // The system clock is back: a real sleep passes real time again.
    const auto sleepStart = std::chrono::steady_clock::now();
    const int64_t a = Platform::ClockCounter();
    Platform::Sleep(5);
    EXPECT_GE(Platform::ClockCounter() - a, 5 * kMs);
    EXPECT_GE(RealSeconds(sleepStart), 0.005);
}

TEST(TestClock, NestedClocksRestoreInReverseOrder)
{
    EXPECT_EQ(Platform::InstallClockSource(nullptr), nullptr) << "no source outside a test clock";
    TestClock outer(0);
    {
        TestClock inner(0);
        inner.Advance(kMs);
        const int64_t innerNow = Platform::ClockCounter();
        EXPECT_EQ(innerNow, inner.Peek());
        EXPECT_EQ(outer.Peek() + kMs, innerNow);
    }
    outer.Advance(7);
    EXPECT_EQ(Platform::ClockCounter(), outer.Peek()) << "the outer clock is installed again";
    Platform::ClockSource* mine = Platform::InstallClockSource(nullptr);
    EXPECT_EQ(mine, &outer);
    Platform::InstallClockSource(mine);
}

// A timer whose clock started on the system clock goes on from where it was and then moves
// exactly as the test clock does.
TEST(TestClock, DrivesATimerThatStartedBefore)
{
    const double started = cTimer::CurrentTime();
    TestClock clock(0);
    const double t0 = cTimer::CurrentTime();
    EXPECT_GE(t0, started);
    EXPECT_LT(t0, started + 60.0);
    clock.Advance(2500 * kMs);
    EXPECT_NEAR(cTimer::CurrentTime() - t0, 2.5, 1e-9);

    cTimer::SleepWaitForNear(cTimer::CurrentTime() + 0.0505, 3);
    EXPECT_EQ(clock.SleptMs(), 47u);

    clock.SetStep(1000);
    const double target = cTimer::CurrentTime() + 0.010;
    cTimer::WaitFor(target);  // ends on the test clock's steps alone
    EXPECT_GE(cTimer::CurrentTime(), target);
}

TEST(TestClock, DrivesATimerFromItsStart)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TestClock clock(0);
            CHILD_CHECK(cTimer::CurrentTime() == 0.0);
            clock.Advance(1500 * kMs);
            CHILD_CHECK(cTimer::CurrentTime() == 1.5);
            CHILD_CHECK(cTimer::PerfCounterToTime(cTimer::TimeToPerfCounter(1.5)) == 1.5);
            cTimer::SleepWaitForNear(2.0, 3);
            CHILD_CHECK(clock.SleptMs() == 497);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace
{

// Its first read blocks until the gate opens; later reads return at once and are counted.
class GateSource : public Platform::ClockSource
{
public:
    int64_t Counter() override
    {
        if (mReads.fetch_add(1) == 0)
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mEntered = true;
            mChanged.notify_all();
            mChanged.wait(lock, [this] { return mOpen; });
            mLeft = mSequence->fetch_add(1);
        }
        return 0;
    }
    void Sleep(uint32_t) override {}

    bool WaitEntered()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(30), [this] { return mEntered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }

    std::atomic<int>* mSequence = nullptr;
    std::atomic<int> mReads{0};
    int mLeft = -1;

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mEntered = false;
    bool mOpen = false;
};

}  // namespace

// Removing a source returns only once a read inside it has left, so the source may be
// destroyed right after.
TEST(TestClock, RemovalWaitsForAReadInside)
{
    std::atomic<int> sequence{0};
    GateSource gate;
    gate.mSequence = &sequence;
    Platform::ClockSource* previous = Platform::InstallClockSource(&gate);
    std::thread reader([] { Platform::ClockCounter(); });
    ASSERT_TRUE(gate.WaitEntered());

    std::atomic<int> removed{-1};
    std::thread remover([&] {
        Platform::InstallClockSource(previous);
        removed = sequence.fetch_add(1);
    });
    // Once reads no longer reach the gate, the remover has swapped it out and is waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;)
    {
        const int before = gate.mReads.load();
        Platform::ClockCounter();
        if (gate.mReads.load() == before || std::chrono::steady_clock::now() > deadline)
            break;
    }
    gate.Open();
    remover.join();
    reader.join();
    EXPECT_GE(gate.mLeft, 0);
    EXPECT_GT(removed.load(), gate.mLeft) << "the removal returned while a read was inside the source";
}

// Readers on other threads while test clocks come and go: installing waits until nobody is
// inside the replaced clock, so destroying it right after is safe (ASan and TSan watch).
TEST(TestClock, ComesAndGoesWhileOtherThreadsRead)
{
    std::atomic<bool> stop{false};
    std::atomic<int64_t> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
    {
        readers.emplace_back([&] {
            while (!stop.load())
            {
                Platform::ClockCounter();
                Platform::Sleep(0);
                reads.fetch_add(1);
            }
        });
    }
    for (int round = 0; round < 200; ++round)
    {
        TestClock clock(1);
        const int64_t seen = reads.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (reads.load() < seen + 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_GT(reads.load(), 0);
}
