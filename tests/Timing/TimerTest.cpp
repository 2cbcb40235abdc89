#include "Timing/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <thread>

#include "Platform/Clock.h"

using namespace Quenstrel::Common;
namespace Platform = Quenstrel::Platform;

namespace
{

class cTestTimer : public cTimer
{
public:
    void Tick(double time)
    {
        ++mCurrentTickIndex;
        mCurrentTickID += 2;
        mCurrentTickDeltaTime = time - mCurrentTickTime;
        mCurrentTickTime = time;
        mTimeDisjoint = false;
    }
};

// Clock start and the activity time are process-wide and happen once; tests of their first
// state run in a fresh child process. The child reports a failed check through its exit code.
#define CHILD_CHECK(cond)                                              \
    do                                                                 \
    {                                                                  \
        if (!(cond))                                                   \
        {                                                              \
            std::fprintf(stderr, "child check failed: %s\n", #cond); \
            std::_Exit(1);                                             \
        }                                                              \
    } while (0)

class cTimerFresh : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

}  // namespace

TEST(Clock, CountsNanosecondsMonotonically)
{
    EXPECT_EQ(Platform::ClockFrequency(), 1000000000);
    const int64_t a = Platform::ClockCounter();
    const auto start = std::chrono::steady_clock::now();
    Platform::Sleep(20);
    const int64_t b = Platform::ClockCounter();
    EXPECT_GE(b - a, 20000000);
    EXPECT_GE(Seconds(start), 0.020);
    Platform::Sleep(0);  // yields and returns
    EXPECT_GE(Platform::ClockCounter(), b);
}

void ConcurrentStartChild()
{
    std::atomic<int> ready{0};
    double times[2] = {-1, -1};
    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
    {
        threads[i] = std::thread([&ready, &times, i] {
            ++ready;
            while (ready.load() < 2)
            {
            }
            times[i] = cTimer::CurrentTime();
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (double t : times)
        CHILD_CHECK(t >= 0.0 && t < 5.0);
    CHILD_CHECK(cTimer::SysFrequency() == 1000000000);
    std::_Exit(0);
}

TEST_F(cTimerFresh, ConcurrentFirstCallsStartTheClockOnce)
{
    EXPECT_EXIT(ConcurrentStartChild(), ::testing::ExitedWithCode(0), "");
}

TEST_F(cTimerFresh, ActivityTimeFollowsSuspendAndResume)
{
    EXPECT_EXIT(
        {
            CHILD_CHECK(cTimer::LastActivityTime() == 0.0);
            cTimer::SuspendCheckActivity();
            const double before = cTimer::CurrentTime();
            const double followed = cTimer::LastActivityTime();
            CHILD_CHECK(followed >= before);
            cTimer::ResumeCheckActivity();
            const double resumed = cTimer::LastActivityTime();
            CHILD_CHECK(resumed >= followed);
            cTimer::WaitFor(cTimer::CurrentTime() + 0.002);
            CHILD_CHECK(cTimer::LastActivityTime() == resumed);
            cTimer::NotifyActivity();
            CHILD_CHECK(cTimer::LastActivityTime() > resumed);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(cTimer, CounterConversionsMeetAtTheStart)
{
    const unsigned long long start = cTimer::TimeToPerfCounter(0.0);
    EXPECT_EQ(cTimer::PerfCounterToTime(start), 0.0);
    EXPECT_EQ(cTimer::TimeToPerfCounter(1.5) - start, 1500000000ull);
    EXPECT_DOUBLE_EQ(cTimer::PerfCounterToTime(start + 250000000), 0.25);

    // A reading in 100 ns units of the same counter lands on the same clock time.
    const double now = cTimer::CurrentTime();
    const double from100ns = cTimer::PerfCounter100nsToTime((unsigned long long)Platform::ClockCounter() / 100);
    EXPECT_NEAR(from100ns, now, 0.5);
    EXPECT_GE(from100ns, now - 1e-6);
}

TEST(cTimer, SleepWaitForNearStopsShortOfTheTarget)
{
    auto start = std::chrono::steady_clock::now();
    cTimer::SleepWaitForNear(cTimer::CurrentTime() + 0.002, 3);  // 2 ms less 3 ms: no sleep
    EXPECT_LT(Seconds(start), 1.0);

    const double target = cTimer::CurrentTime() + 0.05;
    cTimer::SleepWaitForNear(target, 3);
    // About 47 ms: whole milliseconds less the margin, so it wakes at most 5 ms early.
    const double after = cTimer::CurrentTime();
    EXPECT_GE(after, target - 0.005);
    EXPECT_LT(after, target + 5.0);

    cTimer::SleepWaitForNear(cTimer::CurrentTime() - 10.0, 0);  // in the past: returns
}

TEST(cTimer, BusyWaitsReachTheirTime)
{
    const double past = cTimer::CurrentTime() - 1.0;
    cTimer::WaitFor(past);

    const double target = cTimer::CurrentTime() + 0.005;
    cTimer::WaitFor(target);
    EXPECT_GE(cTimer::CurrentTime(), target);

    const int64_t before = Platform::ClockCounter();
    cTimer::Wait(2000);
    EXPECT_GE(Platform::ClockCounter() - before, 2000000);

    auto start = std::chrono::steady_clock::now();
    cTimer::Wait(0);
    cTimer::Wait(-1000000);  // 0 or less returns at once
    EXPECT_LT(Seconds(start), 1.0);
}

TEST(cTimer, TickStateStartsDisjointAndCopies)
{
    cTestTimer timer;
    EXPECT_EQ(timer.CurrentTickIndex(), 1u);
    EXPECT_EQ(timer.CurrentTickID(), 1u);
    EXPECT_EQ(timer.CurrentTickTime(), 0.0);
    EXPECT_DOUBLE_EQ(timer.CurrentTickDeltaTime(), 1.0 / 30.0);
    EXPECT_TRUE(timer.IsTimeDisjoint());

    timer.Tick(0.5);
    cTestTimer copy(timer);
    cTestTimer assigned;
    assigned = timer;
    cTestTimer state;
    state.CopyStateFrom(timer);
    for (const cTimer* t : {static_cast<cTimer*>(&copy), static_cast<cTimer*>(&assigned), static_cast<cTimer*>(&state)})
    {
        EXPECT_EQ(t->CurrentTickIndex(), 2u);
        EXPECT_EQ(t->CurrentTickID(), 3u);
        EXPECT_EQ(t->CurrentTickTime(), 0.5);
        EXPECT_EQ(t->CurrentTickDeltaTime(), 0.5);
        EXPECT_FALSE(t->IsTimeDisjoint());
    }
}
