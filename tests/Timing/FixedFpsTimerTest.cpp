#include "Timing/FixedFpsTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Data/Collection.h"
#include "Logging/LogQueueHandler.h"
#include "Logging/Logger.h"
#include "Multithreading/Multithreading.h"
#include "TestClock.h"
#include "Timing/SystemInfo.h"
#include "Timing/VSyncProvider.h"

using namespace Quenstrel::Common;
using TestSupport::TestClock;

namespace
{

const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

int64_t Nanoseconds(double seconds)
{
    return int64_t(std::llround(seconds * 1e9));
}

std::string Narrow(const char16_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out += *text < 0x80 ? char(*text) : '?';
    return out;
}

// Aborts the test program when its scope has not ended within the limit, so a wait that never
// ends fails the run instead of hanging it.
class Watchdog
{
public:
    Watchdog(const char* what, std::chrono::seconds limit)
        : mThread([this, what, limit] {
              std::unique_lock<std::mutex> lock(mMutex);
              if (!mEnded.wait_for(lock, limit, [this] { return mDone; }))
              {
                  std::fprintf(stderr, "%s: still inside after %lld s\n", what, (long long)limit.count());
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mDone = true;
        }
        mEnded.notify_all();
        mThread.join();
    }

private:
    std::mutex mMutex;
    std::condition_variable mEnded;
    bool mDone = false;
    std::thread mThread;  // last: starts once the rest is built
};

// A provider with a given period; with a clock, its vertical blank is a wait that moves that
// clock on by a set interval. Counts its waits and its deletion.
class cTestProvider : public cVSyncProvider
{
public:
    cTestProvider(double period, bool interlaced, bool scheduled, TestClock* clock = nullptr, double waitSeconds = 0.0,
                  int* deletions = nullptr)
        : mScheduled(scheduled), mClock(clock), mWaitSeconds(waitSeconds), mDeletions(deletions)
    {
        mPeriod = period;
        mInterlaced = interlaced;
        AddRef();  // the test's own reference
    }

    bool Scheduled() const override { return mScheduled; }
    bool CanWaitForVBlank() override { return mClock != nullptr; }
    void WaitForVBlank() override
    {
        ++mWaits;
        mClock->Advance(Nanoseconds(mWaitSeconds));
    }

    int mWaits = 0;

protected:
    ~cTestProvider() override
    {
        if (mDeletions != nullptr)
            ++*mDeletions;
    }

private:
    bool mScheduled;
    TestClock* mClock;
    double mWaitSeconds;
    int* mDeletions;
};

// Drops the test's reference at the end of a scope.
struct ProviderRef
{
    void operator()(cTestProvider* provider) const { provider->Release(); }
};
using tProvider = std::unique_ptr<cTestProvider, ProviderRef>;

cCollection& Options()
{
    return cSystemInfo::Instance()->mOptions;
}

// Every timer test runs on a test clock, with the logger's items queued for inspection.
class cFixedFpsTimerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cMultithreading::Create();
        cLogger::Create();
        mLog = new cLogQueueHandler;  // owned by the logger
        Options().Delete(u"nowaitvblank");
    }
    void TearDown() override
    {
        Options().Delete(u"nowaitvblank");
        cLogger::Done();
        cMultithreading::Done();
    }

    void Elapse(double seconds) { mClock.Advance(Nanoseconds(seconds)); }

    // The queued lines as "level|message", oldest first.
    std::vector<std::string> TakeLog()
    {
        std::vector<std::string> lines;
        sLogItem item;
        while (mLog->FetchItem(item))
            lines.push_back(std::to_string(item.mLevel) + "|" + Narrow(item.mMessage));
        return lines;
    }
    std::vector<std::string> OversleptLines()
    {
        std::vector<std::string> lines;
        for (const std::string& line : TakeLog())
            if (line.find("overslept") != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    TestClock mClock{1000};
    cLogQueueHandler* mLog = nullptr;
};

}  // namespace

TEST_F(cFixedFpsTimerTest, NewTimerDefaults)
{
    cFixedFpsTimer timer;
    EXPECT_EQ(timer.CurrentTickIndex(), 1u);
    EXPECT_EQ(timer.CurrentTickID(), 1u);
    EXPECT_EQ(timer.CurrentTickTime(), 0.0);
    EXPECT_DOUBLE_EQ(timer.CurrentTickDeltaTime(), 1.0 / 30.0);
    EXPECT_TRUE(timer.IsTimeDisjoint());
    EXPECT_DOUBLE_EQ(timer.TickPeriod(), 1.0 / 30.0);
    EXPECT_DOUBLE_EQ(timer.BaseTickPeriod(), 1.0 / 30.0);
    EXPECT_EQ(timer.Subframes(), 1);
    EXPECT_EQ(timer.TimecodeBase(), 30u);
    EXPECT_FALSE(timer.IsUnlimited());
    EXPECT_FALSE(timer.IsInterlaced());
    EXPECT_FALSE(timer.Simulation());
    EXPECT_EQ(timer.VSyncProvider(), nullptr);
}

// One tick after setting up the pacing: how the period and base come out, and where the tick
// lands for a call made some time after the grid started.
TEST_F(cFixedFpsTimerTest, PacingAndOneTick)
{
    enum eSetup
    {
        kPeriod,              // SetTickPeriod(period, subframes, false, simulation)
        kInterlacedProvider,  // a provider of an interlaced period, then SetTickPeriod
        kUnlimited,           // SetUnlimited
        kScheduledUnlimited,  // a scheduled provider of the period, then SetUnlimited
    };
    enum eAction
    {
        kWait,   // WaitForNextTick
        kForce,  // ForceNextTick(grid start + at)
    };
    struct Case
    {
        const char* name;
        eSetup setup;
        double period;
        int subframes;
        bool simulation;
        bool fieldPeriod;
        double tickPeriod;  // NaN: not a number
        unsigned base;
        double forceFirst;  // a ForceNextTick to grid start + this before the tick; NaN for none
        double late;        // seconds from the grid start to the call
        eAction action;
        double at;          // kForce: the forced time after the grid start
        double advance;     // the new tick time less the grid start; NaN: the time of the call
        double delta;       // NaN: the time since the previous tick
        uint32_t idStep;
        bool disjoint;
        bool waits;         // the call waits until the tick time
    };
    const double p5994 = 1001.0 / 60000.0;
    const double huge = 0.02 * (4294967296.0 + 1.0);
    const Case cases[] = {
        {"50 per second", kPeriod, 0.02, 1, false, true, 0.02, 50, kNaN, 0.01, kWait, 0, 0.02, 0.02, 1, false, true},
        {"59.94 per second", kPeriod, p5994, 1, false, true, p5994, 59, kNaN, 0.0, kWait, 0, p5994, p5994, 1, false, true},
        {"two subframes", kPeriod, 0.04, 2, false, true, 0.08, 13, kNaN, 0.05, kWait, 0, 0.08, 0.08, 1, false, true},
        {"interlaced, per frame", kInterlacedProvider, 0.02, 1, false, false, 0.04, 25, kNaN, 0.01, kWait, 0, 0.04, 0.04, 1, false, true},
        {"interlaced, per field", kInterlacedProvider, 0.02, 1, false, true, 0.02, 50, kNaN, 0.01, kWait, 0, 0.02, 0.02, 1, false, true},
        {"480 per second", kPeriod, 1.0 / 480, 1, false, true, 1.0 / 480, 240, kNaN, 0.0, kWait, 0, 1.0 / 480, 1.0 / 480, 1, false, true},
        {"1.4 periods late", kPeriod, 0.02, 1, false, true, 0.02, 50, kNaN, 0.028, kWait, 0, 0.04, 0.04, 2, false, true},
        {"2.6 periods late", kPeriod, 0.02, 1, false, true, 0.02, 50, kNaN, 0.052, kWait, 0, 0.06, 0.06, 1, true, true},
        {"simulation", kPeriod, 0.02, 1, true, true, 0.02, 50, kNaN, 1.0, kWait, 0, 0.02, 0.02, 1, false, false},
        {"forced earlier", kPeriod, 0.02, 1, false, true, 0.02, 50, kNaN, 0.0, kForce, -0.01, 0.0, 0.0, 1, false, false},
        {"forced two periods on", kPeriod, 0.02, 1, false, true, 0.02, 50, kNaN, 0.0, kForce, 0.04, 0.04, 0.04, 2, false, false},
        {"unlimited", kUnlimited, 0, 1, false, true, 1.0 / 60, 60, kNaN, 0.05, kWait, 0, kNaN, kNaN, 1, true, false},
        {"unlimited, a scheduled provider", kScheduledUnlimited, 0.025, 1, false, true, 0.025, 40, kNaN, 0.01, kWait, 0, 0.025, 0.025, 1, false, true},
        // Periods that cannot pace tick at once, disjoint.
        {"period 0", kPeriod, 0.0, 1, false, true, 0.0, 30, kNaN, 0.01, kWait, 0, kNaN, kNaN, 1, true, false},
        {"no subframes", kPeriod, 0.02, 0, false, true, 0.0, 30, kNaN, 0.01, kWait, 0, kNaN, kNaN, 1, true, false},
        {"negative subframes", kPeriod, 0.02, -1, false, true, -0.02, 30, kNaN, 0.01, kWait, 0, kNaN, kNaN, 1, true, false},
        {"period not a number", kPeriod, kNaN, 1, false, true, kNaN, 30, kNaN, 0.01, kWait, 0, kNaN, kNaN, 1, true, false},
        {"simulation, period 0", kPeriod, 0.0, 1, true, true, 0.0, 30, kNaN, 0.01, kWait, 0, kNaN, kNaN, 1, true, false},
        // A call before the tick time waits for the next grid point.
        {"forced ahead, then waited", kPeriod, 0.02, 1, false, true, 0.02, 50, 0.1, 0.0, kWait, 0, 0.12, 0.02, 1, false, true},
        {"forced ahead by a fraction", kPeriod, 0.02, 1, false, true, 0.02, 50, 0.005, 0.0, kWait, 0, 0.025, 0.02, 1, false, true},
        // No tick time may become infinite: the wait for it would never end.
        {"denormal period", kPeriod, 5e-324, 1, false, true, 5e-324, 30, kNaN, 0.01, kWait, 0, kNaN, kNaN, 1, true, false},
        {"forced to infinity, then waited", kPeriod, 0.02, 1, false, true, 0.02, 50, kInf, 0.0, kWait, 0, 0.02, 0.02, 1, false, true},
        {"a tiny period two seconds behind", kPeriod, 1e-308, 1, false, true, 1e-308, 142, kNaN, 2.0, kWait, 0, kNaN, kNaN, 1, true, false},
        // A gap of more periods than a 32-bit count holds is a disjoint tick.
        {"forced a huge gap on", kPeriod, 0.02, 1, false, true, 0.02, 50, kNaN, 0.0, kForce, huge, huge, huge, 1, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        cFixedFpsTimer timer;
        timer.SetFieldPeriod(c.fieldPeriod);
        tProvider provider;
        switch (c.setup)
        {
        case kPeriod:
            timer.SetTickPeriod(c.period, c.subframes, false, c.simulation);
            break;
        case kInterlacedProvider:
            provider.reset(new cTestProvider(c.period, true, false));
            timer.SetVSyncProvider(provider.get());
            timer.SetTickPeriod(1.0, c.subframes, false, c.simulation);
            break;
        case kUnlimited:
            timer.SetUnlimited();
            break;
        case kScheduledUnlimited:
            provider.reset(new cTestProvider(c.period, false, true));
            timer.SetVSyncProvider(provider.get());
            timer.SetUnlimited();
            break;
        }
        if (std::isnan(c.tickPeriod))
            EXPECT_TRUE(std::isnan(timer.TickPeriod()));
        else
            EXPECT_DOUBLE_EQ(timer.TickPeriod(), c.tickPeriod);
        EXPECT_EQ(timer.TimecodeBase(), c.base);
        EXPECT_EQ(timer.IsUnlimited(), c.setup == kUnlimited);
        EXPECT_TRUE(timer.IsTimeDisjoint());
        const double start = timer.CurrentTickTime();
        EXPECT_NEAR(start, cTimer::CurrentTime(), 1e-5) << "the grid starts at the current time";

        if (!std::isnan(c.forceFirst))
            timer.ForceNextTick(start + c.forceFirst);
        Elapse(c.late);
        const unsigned index = timer.CurrentTickIndex();
        const unsigned id = timer.CurrentTickID();
        const double previous = timer.CurrentTickTime();
        const uint64_t slept = mClock.SleptMs();
        const double called = cTimer::CurrentTime();
        {
            Watchdog watchdog(c.name, std::chrono::seconds(30));
            if (c.action == kWait)
                timer.WaitForNextTick(u"frame");
            else
                timer.ForceNextTick(start + c.at);
        }
        const double returned = cTimer::CurrentTime();

        EXPECT_EQ(timer.CurrentTickIndex(), index + 1);
        EXPECT_EQ(timer.CurrentTickID() - id, c.idStep);
        EXPECT_EQ(timer.IsTimeDisjoint(), c.disjoint);
        ASSERT_TRUE(std::isfinite(timer.CurrentTickTime()));
        if (std::isnan(c.advance))
        {
            EXPECT_GE(timer.CurrentTickTime(), called);
            EXPECT_LE(timer.CurrentTickTime(), returned);
        }
        else
        {
            EXPECT_NEAR(timer.CurrentTickTime() - start, c.advance, 1e-9);
        }
        if (std::isnan(c.delta))
            EXPECT_DOUBLE_EQ(timer.CurrentTickDeltaTime(), timer.CurrentTickTime() - previous);
        else
            EXPECT_NEAR(timer.CurrentTickDeltaTime(), c.delta, 1e-9);
        if (c.waits)
        {
            EXPECT_GE(returned, timer.CurrentTickTime()) << "returns once the tick is due";
            EXPECT_LT(returned, timer.CurrentTickTime() + 0.001);
        }
        else
        {
            EXPECT_EQ(mClock.SleptMs(), slept) << "does not sleep";
        }
    }
    EXPECT_TRUE(OversleptLines().empty());
}

// A call exactly at the tick time waits a whole period rather than ticking twice at one instant.
TEST_F(cFixedFpsTimerTest, CallAtTheTickTimeWaitsAPeriod)
{
    cFixedFpsTimer timer;
    mClock.SetStep(0);
    timer.SetTickPeriod(0.02, 1, false, false);
    const double start = timer.CurrentTickTime();
    ASSERT_EQ(cTimer::CurrentTime(), start);
    mClock.SetStep(1000);  // the timer's first read still sees the tick time itself
    timer.WaitForNextTick();
    EXPECT_NEAR(timer.CurrentTickTime() - start, 0.02, 1e-9);
    EXPECT_NEAR(timer.CurrentTickDeltaTime(), 0.02, 1e-9);
    EXPECT_FALSE(timer.IsTimeDisjoint());
    EXPECT_GE(cTimer::CurrentTime(), timer.CurrentTickTime());
}

// Every tick of a run stays on the grid: a late caller skips what it missed, an early one waits.
TEST_F(cFixedFpsTimerTest, TicksStayOnTheGrid)
{
    cFixedFpsTimer timer;
    timer.SetTickPeriod(0.01, 1, false, false);
    const double start = timer.CurrentTickTime();
    const double lates[] = {0.0, 0.003, 0.0, 0.0149, 0.0, 0.031, 0.0};
    int periods = 0;
    for (double late : lates)
    {
        const double before = timer.CurrentTickTime();
        Elapse(late);
        timer.WaitForNextTick();
        const double covered = std::round((timer.CurrentTickTime() - start) / 0.01);
        EXPECT_NEAR(timer.CurrentTickTime() - start, covered * 0.01, 1e-9);
        EXPECT_GT(timer.CurrentTickTime(), before);
        periods = int(covered);
    }
    // 1 + 1 + 1 + 2 + 1 + 4 + 1
    EXPECT_EQ(periods, 11);
}

TEST_F(cFixedFpsTimerTest, InternalOversleepIsLogged)
{
    struct Case
    {
        int64_t overshootNs;
        double loggedMs;  // < 0: no line
    };
    // The sleep stops 3 ms, and up to 1 ms of truncation, short of the tick: here 4 ms.
    const Case cases[] = {{0, -1.0}, {3 * 1000000, -1.0}, {5 * 1000000, 1.0}, {8 * 1000000, 4.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.overshootNs);
        mClock.SetSleepOvershoot(c.overshootNs);
        cFixedFpsTimer timer;
        timer.SetTickPeriod(0.02, 1, false, false);
        TakeLog();
        timer.WaitForNextTick();
        const std::vector<std::string> lines = OversleptLines();
        if (c.loggedMs < 0)
        {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[0], match, std::regex(R"(2\|Internal timing overslept by (\d+\.\d\d)ms)")))
            << lines[0];
        const double ms = std::stod(match[1]);
        EXPECT_NEAR(ms, c.loggedMs, 0.05);
    }
}

// A provider that can wait: the tick comes when its vertical blank does.
TEST_F(cFixedFpsTimerTest, WaitsForTheProvidersVerticalBlank)
{
    struct Case
    {
        double waitPeriods;  // how long the provider's wait takes
        uint32_t idStep;
        bool disjoint;
        bool logged;
    };
    const Case cases[] = {
        {1.0, 1, false, false}, {0.3, 1, false, false}, {1.45, 1, false, false},
        {1.6, 2, false, true},  {2.0, 2, false, true},  {3.0, 1, true, true},
    };
    const double period = 1.0 / 60;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.waitPeriods);
        tProvider provider(new cTestProvider(period, false, false, &mClock, c.waitPeriods * period));
        cFixedFpsTimer timer;
        timer.SetVSyncProvider(provider.get());
        EXPECT_DOUBLE_EQ(timer.TickPeriod(), period);
        TakeLog();
        const double previous = timer.CurrentTickTime();
        const unsigned id = timer.CurrentTickID();
        const uint64_t slept = mClock.SleptMs();
        timer.WaitForNextTick();
        EXPECT_EQ(provider->mWaits, 1);
        EXPECT_EQ(mClock.SleptMs(), slept) << "the provider's wait is the only wait";
        EXPECT_NEAR(timer.CurrentTickDeltaTime(), c.waitPeriods * period, 1e-5);
        EXPECT_DOUBLE_EQ(timer.CurrentTickTime() - previous, timer.CurrentTickDeltaTime());
        EXPECT_EQ(timer.CurrentTickID() - id, c.idStep);
        EXPECT_EQ(timer.IsTimeDisjoint(), c.disjoint);
        const std::vector<std::string> lines = OversleptLines();
        if (c.logged)
            EXPECT_EQ(lines, std::vector<std::string>{"2|VBlank timing overslept"});
        else
            EXPECT_TRUE(lines.empty());
    }
}

// Simulation and unlimited come before the provider's wait.
TEST_F(cFixedFpsTimerTest, SimulationAndUnlimitedDoNotWaitForTheProvider)
{
    tProvider provider(new cTestProvider(0.025, false, false, &mClock, 0.025));
    cFixedFpsTimer timer;
    timer.SetVSyncProvider(provider.get());
    timer.SetTickPeriod(0.01, 1, false, true);
    EXPECT_DOUBLE_EQ(timer.TickPeriod(), 0.01) << "a simulation keeps its own period";
    timer.WaitForNextTick();
    EXPECT_DOUBLE_EQ(timer.CurrentTickDeltaTime(), 0.01);
    timer.SetUnlimited();
    EXPECT_TRUE(timer.IsUnlimited()) << "the provider is not scheduled";
    timer.WaitForNextTick();
    EXPECT_EQ(provider->mWaits, 0);
}

// "nowaitvblank" keeps a timer with a waiting provider on internal timing at the provider's
// period; any value but true (or an array starting with true) leaves waiting allowed.
TEST_F(cFixedFpsTimerTest, NoWaitVBlankOption)
{
    enum eValue
    {
        kAbsent,
        kBoolTrue,
        kBoolFalse,
        kArrayTrue,
        kArrayFalseTrue,
        kEmptyArray,
        kText,
        kInteger,
    };
    struct Case
    {
        const char* name;
        eValue value;
        bool waits;
    };
    const Case cases[] = {
        {"absent", kAbsent, true},         {"true", kBoolTrue, false},
        {"false", kBoolFalse, true},       {"array [true, false]", kArrayTrue, false},
        {"array [false, true]", kArrayFalseTrue, true}, {"empty array", kEmptyArray, true},
        {"text \"true\"", kText, true},   {"integer 1", kInteger, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Options().Delete(u"nowaitvblank");
        cVariantArray array;
        switch (c.value)
        {
        case kAbsent:
            break;
        case kBoolTrue:
        case kBoolFalse:
            Options().Insert(u"nowaitvblank", cVariant(c.value == kBoolTrue), false);
            break;
        case kArrayTrue:
            array.Append(cVariant(true));
            array.Append(cVariant(false));
            Options().Insert(u"nowaitvblank", cVariant(array), false);
            break;
        case kArrayFalseTrue:
            array.Append(cVariant(false));
            array.Append(cVariant(true));
            Options().Insert(u"nowaitvblank", cVariant(array), false);
            break;
        case kEmptyArray:
            Options().Insert(u"nowaitvblank", cVariant(array), false);
            break;
        case kText:
            Options().Insert(u"nowaitvblank", cVariant(u"true", false), false);
            break;
        case kInteger:
            Options().Insert(u"nowaitvblank", cVariant(1), false);
            break;
        }
        tProvider provider(new cTestProvider(0.02, false, false, &mClock, 0.02));
        cFixedFpsTimer timer;
        Options().Delete(u"nowaitvblank");  // read at construction only
        timer.SetVSyncProvider(provider.get());
        const double start = timer.CurrentTickTime();
        const uint64_t slept = mClock.SleptMs();
        timer.WaitForNextTick();
        EXPECT_EQ(provider->mWaits, c.waits ? 1 : 0);
        if (!c.waits)
        {
            EXPECT_GT(mClock.SleptMs(), slept) << "internal timing";
            EXPECT_NEAR(timer.CurrentTickTime() - start, 0.02, 1e-9) << "on the provider's period";
        }
    }
}

// Clearing the provider keeps the period and the tick grid (no new SetTickPeriod) and goes on
// with internal timing; setting one, also the same again, restarts the grid on its period.
TEST_F(cFixedFpsTimerTest, SetVSyncProvider)
{
    tProvider provider(new cTestProvider(0.025, false, false, &mClock, 0.025));
    cFixedFpsTimer timer;
    timer.SetTickPeriod(0.01, 2, false, false);
    timer.SetVSyncProvider(provider.get());
    EXPECT_EQ(timer.VSyncProvider(), provider.get());
    EXPECT_EQ(provider->RefCount(), 2);
    EXPECT_DOUBLE_EQ(timer.BaseTickPeriod(), 0.025);
    EXPECT_EQ(timer.Subframes(), 2);
    EXPECT_DOUBLE_EQ(timer.TickPeriod(), 0.05);
    EXPECT_EQ(timer.TimecodeBase(), 20u);
    timer.WaitForNextTick();
    EXPECT_EQ(provider->mWaits, 1);
    EXPECT_FALSE(timer.IsTimeDisjoint());

    Elapse(0.5);
    timer.SetVSyncProvider(provider.get());
    EXPECT_EQ(provider->RefCount(), 2) << "the same provider is not taken twice";
    EXPECT_TRUE(timer.IsTimeDisjoint());
    EXPECT_NEAR(timer.CurrentTickTime(), cTimer::CurrentTime(), 1e-5);
    timer.WaitForNextTick();
    EXPECT_EQ(provider->mWaits, 2);

    const double tickTime = timer.CurrentTickTime();
    const unsigned id = timer.CurrentTickID();
    timer.SetVSyncProvider(nullptr);
    EXPECT_EQ(timer.VSyncProvider(), nullptr);
    EXPECT_EQ(provider->RefCount(), 1);
    EXPECT_EQ(timer.CurrentTickTime(), tickTime);
    EXPECT_FALSE(timer.IsTimeDisjoint());
    EXPECT_EQ(timer.CurrentTickID(), id);
    EXPECT_DOUBLE_EQ(timer.TickPeriod(), 0.05);

    const uint64_t slept = mClock.SleptMs();
    timer.WaitForNextTick();
    EXPECT_EQ(provider->mWaits, 2);
    EXPECT_GT(mClock.SleptMs(), slept);
    EXPECT_NEAR(timer.CurrentTickTime() - tickTime, 0.05, 1e-9);
    EXPECT_FALSE(timer.IsTimeDisjoint());
}

// Copies take their own reference; CopyStateFrom copies the tick state and nothing else.
TEST_F(cFixedFpsTimerTest, CopiesAndState)
{
    int deletions = 0;
    {
        tProvider provider(new cTestProvider(0.025, false, true, nullptr, 0.0, &deletions));
        auto source = std::make_unique<cFixedFpsTimer>();
        source->SetFieldPeriod(false);
        source->SetVSyncProvider(provider.get());
        source->SetUnlimited();
        source->WaitForNextTick();
        source->WaitForNextTick();

        cFixedFpsTimer copy(*source);
        EXPECT_EQ(provider->RefCount(), 3);
        cFixedFpsTimer assigned;
        assigned = *source;
        EXPECT_EQ(provider->RefCount(), 4);
        cFixedFpsTimer& self = assigned;
        assigned = self;
        EXPECT_EQ(provider->RefCount(), 4);
        source.reset();
        EXPECT_EQ(provider->RefCount(), 3);

        for (const cFixedFpsTimer* timer : {&copy, &assigned})
        {
            EXPECT_EQ(timer->VSyncProvider(), provider.get());
            EXPECT_DOUBLE_EQ(timer->TickPeriod(), 0.025);
            EXPECT_EQ(timer->TimecodeBase(), 40u);
            EXPECT_FALSE(timer->IsUnlimited());
            EXPECT_EQ(timer->CurrentTickIndex(), 3u);
        }
        // The field-period choice came along too: an interlaced period now ticks per frame.
        copy.SetVSyncProvider(nullptr);
        copy.SetTickPeriod(0.02, 1, true, false);
        EXPECT_DOUBLE_EQ(copy.TickPeriod(), 0.04);

        assigned = cFixedFpsTimer();
        EXPECT_EQ(provider->RefCount(), 1);
        EXPECT_EQ(deletions, 0);
    }
    EXPECT_EQ(deletions, 1);

    cFixedFpsTimer ticked;
    ticked.SetTickPeriod(0.02, 1, false, false);
    ticked.WaitForNextTick();
    ticked.WaitForNextTick();
    cFixedFpsTimer other;
    other.SetTickPeriod(0.05, 3, false, true);
    other.CopyStateFrom(ticked);
    EXPECT_EQ(other.CurrentTickIndex(), ticked.CurrentTickIndex());
    EXPECT_EQ(other.CurrentTickID(), ticked.CurrentTickID());
    EXPECT_EQ(other.CurrentTickTime(), ticked.CurrentTickTime());
    EXPECT_EQ(other.CurrentTickDeltaTime(), ticked.CurrentTickDeltaTime());
    EXPECT_EQ(other.IsTimeDisjoint(), ticked.IsTimeDisjoint());
    EXPECT_DOUBLE_EQ(other.TickPeriod(), 0.15);
    EXPECT_TRUE(other.Simulation());
}

// The real clock: 100 ticks at 100 per second take about a second. A loaded machine wakes the
// timer late and it skips the grid points it missed, so the bound is twice the time of a plain
// sleep_until loop on the same grid, run just before under the same load.
TEST(cFixedFpsTimer, RealClockHundredTicks)
{
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point pStart) { return std::chrono::duration<double>(Clock::now() - pStart).count(); };
    const auto period = std::chrono::milliseconds(10);
    const Clock::time_point controlStart = Clock::now();
    Clock::time_point next = controlStart;
    for (int i = 0; i < 100; ++i)
    {
        next += period;
        while (next < Clock::now())
            next += period;
        std::this_thread::sleep_until(next);
    }
    const double control = seconds(controlStart);

    cFixedFpsTimer timer;
    timer.SetTickPeriod(0.01, 1, false, false);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 100; ++i)
        timer.WaitForNextTick();
    const double taken = seconds(start);
    EXPECT_GE(taken, 0.8);
    EXPECT_LE(taken, 2.0 * control) << "a sleep_until loop took " << control << " s";
    EXPECT_EQ(timer.CurrentTickIndex(), 101u);
    EXPECT_GE(timer.CurrentTickID(), 101u);
    EXPECT_GE(cTimer::CurrentTime(), timer.CurrentTickTime());
}
