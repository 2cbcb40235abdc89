#include "Timing/Timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <thread>

#include "Platform/Clock.h"
#include "TestClock.h"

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

namespace
{

constexpr int kRacers = 4;
// Set on each racing thread to its number; -1 elsewhere.
thread_local int tRacer = -1;
thread_local bool tRacerHasRead = false;

// A clock that makes the first calls of kRacers threads meet inside the clock's start: the first
// read of each racer (taken inside the start, before anything is kept) waits until every racer
// has taken one, then they leave in turn, each once the one before has noted the start it saw.
// A start that any first call may replace is then replaced under the earlier racers' eyes. Each
// racer's first read returns its own value, every other read one later value.
class StartGate : public Platform::ClockSource
{
public:
    static int64_t FirstReading(int racer) { return int64_t(racer + 1) * 1000000000000; }
    static constexpr int64_t kLaterReading = 1000000000000000;

    int64_t Counter() override
    {
        if (tRacer < 0 || tRacerHasRead)
            return kLaterReading;
        tRacerHasRead = true;
        std::unique_lock<std::mutex> lock(mMutex);
        ++mArrived;
        mChanged.notify_all();
        const int racer = tRacer;
        mChanged.wait(lock, [this, racer] { return mTurn == racer; });
        return FirstReading(racer);
    }
    void Sleep(uint32_t) override {}

    // Waits until every racer is inside the start, then opens the way for racer 0.
    bool WaitForAllAndOpen()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        if (!mChanged.wait_for(lock, std::chrono::seconds(60), [this] { return mArrived == kRacers; }))
            return false;
        mTurn = 0;
        mChanged.notify_all();
        return true;
    }
    // Called by a racer once it has noted what it saw: the next one may go.
    void Done()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mTurn;
        mChanged.notify_all();
    }
    bool WaitForAllDone()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(60), [this] { return mTurn == kRacers; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mArrived = 0;
    int mTurn = -1;
};

}  // namespace

void ConcurrentStartChild()
{
    StartGate gate;
    Platform::InstallClockSource(&gate);
    double times[kRacers];
    unsigned long long seen[kRacers];
    std::thread threads[kRacers];
    for (int i = 0; i < kRacers; ++i)
    {
        threads[i] = std::thread([&, i] {
            tRacer = i;
            times[i] = cTimer::CurrentTime();
            seen[i] = cTimer::TimeToPerfCounter(0.0);
            gate.Done();
        });
    }
    // A racer stuck in the start is ended with the child.
    CHILD_CHECK(gate.WaitForAllAndOpen());
    CHILD_CHECK(gate.WaitForAllDone());
    for (std::thread& t : threads)
        t.join();
    const unsigned long long kept = cTimer::TimeToPerfCounter(0.0);
    bool offered = false;
    for (int i = 0; i < kRacers; ++i)
        offered = offered || kept == (unsigned long long)StartGate::FirstReading(i);
    CHILD_CHECK(offered);
    for (int i = 0; i < kRacers; ++i)
    {
        if (seen[i] != kept)
            std::fprintf(stderr, "racer %d saw the start at %llu, the clock keeps %llu\n", i, seen[i], kept);
        CHILD_CHECK(seen[i] == kept);
        CHILD_CHECK(times[i] == cTimer::PerfCounterToTime(StartGate::kLaterReading));
    }
    CHILD_CHECK(cTimer::PerfCounter100nsToTime(StartGate::kLaterReading / 100) ==
                cTimer::PerfCounterToTime(StartGate::kLaterReading));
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

// On the test clock, which moves only by the sleeps asked for: the sleep is the whole
// milliseconds to the target less the margin, and none when that leaves less than one.
TEST(cTimer, SleepWaitForNearStopsShortOfTheTarget)
{
    struct sCase
    {
        const char* name;
        double aheadMs;
        unsigned int marginMs;
        uint64_t sleptMs;
    };
    const sCase cases[] = {
        {"whole milliseconds less the margin", 50.5, 3, 47},
        {"no margin: every whole millisecond", 50.5, 0, 50},
        {"one millisecond left after the margin", 4.5, 3, 1},
        {"nothing left after the margin", 3.5, 3, 0},
        {"a margin beyond the target", 2.5, 3, 0},
        {"less than a millisecond ahead", 0.5, 0, 0},
        {"in the past", -10000.0, 0, 0},
    };
    TestSupport::TestClock clock(0);
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const uint64_t before = clock.SleptMs();
        cTimer::SleepWaitForNear(cTimer::CurrentTime() + c.aheadMs / 1000.0, c.marginMs);
        EXPECT_EQ(clock.SleptMs() - before, c.sleptMs);
    }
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
