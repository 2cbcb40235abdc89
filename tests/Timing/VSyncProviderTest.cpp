#include "Timing/VSyncProvider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "FakeDisplay.h"
#include "Platform/Display.h"
#include "TestClock.h"
#include "Timing/FixedFpsTimer.h"
#include "Timing/SystemInfo.h"

using namespace Quenstrel::Common;
namespace Platform = Quenstrel::Platform;
using TestSupport::TestClock;

namespace
{

// The base as it stands, with its deletion seen.
class cPlainProvider : public cVSyncProvider
{
public:
    explicit cPlainProvider(std::atomic<int>* deletions) : mDeletions(deletions) {}

protected:
    ~cPlainProvider() override { ++*mDeletions; }

private:
    std::atomic<int>* mDeletions;
};

}  // namespace

TEST(cVSyncProvider, BaseCannotWait)
{
    std::atomic<int> deletions{0};
    cPlainProvider* provider = new cPlainProvider(&deletions);
    provider->AddRef();
    EXPECT_EQ(provider->Name().Length(), 0);
    EXPECT_DOUBLE_EQ(provider->Period(), 1.0 / 30.0);
    EXPECT_FALSE(provider->IsInterlaced());
    EXPECT_FALSE(provider->IsPrimary());
    EXPECT_FALSE(provider->Scheduled());
    EXPECT_FALSE(provider->CanWaitForVBlank());
    {
        TestClock clock(0);
        const int64_t before = clock.Peek();
        provider->WaitForVBlank();
        EXPECT_EQ(clock.Peek(), before) << "returns at once";

        // A timer on it paces by internal timing at its period.
        cFixedFpsTimer timer;
        timer.SetVSyncProvider(provider);
        const double start = timer.CurrentTickTime();
        clock.SetStep(1000);
        timer.WaitForNextTick();
        EXPECT_NEAR(timer.CurrentTickTime() - start, 1.0 / 30.0, 1e-9);
        EXPECT_GT(clock.SleptMs(), 0u);
    }
    EXPECT_EQ(provider->Release(), 0);
    EXPECT_EQ(deletions.load(), 1);
}

// Timers on several threads copy and drop references to one provider: none is lost, and the
// last release deletes it once.
TEST(cVSyncProvider, SharedAcrossThreads)
{
    std::atomic<int> deletions{0};
    cPlainProvider* provider = new cPlainProvider(&deletions);
    {
        cFixedFpsTimer owner;
        owner.SetVSyncProvider(provider);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
        {
            threads.emplace_back([&] {
                ++ready;
                while (ready.load() < 4)
                    std::this_thread::yield();
                for (int i = 0; i < 2000; ++i)
                {
                    cFixedFpsTimer copy(owner);
                    cFixedFpsTimer assigned;
                    assigned = copy;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(provider->RefCount(), 1);
        EXPECT_EQ(deletions.load(), 0);
    }
    EXPECT_EQ(deletions.load(), 1);
}

// Without a display back-end nothing can be waited for: the measured rate falls back to 30 Hz
// and the provider stops claiming it can wait for a while once a wait has failed, so a timer
// on it paces by internal timing instead of ticking as fast as it is called.
TEST(cDisplayVSyncProvider, DefaultBackendCannotWait)
{
    ASSERT_EQ(Platform::InstallDisplayBackend(nullptr), nullptr);
    TestClock clock(1000);
    cDisplayVSyncProvider* provider = new cDisplayVSyncProvider(u"Main", Platform::DisplayOutputHandle::None, true);
    provider->AddRef();
    EXPECT_EQ(provider->Name(), cString(u"Main"));
    EXPECT_TRUE(provider->IsPrimary());
    EXPECT_FALSE(provider->IsInterlaced());
    EXPECT_FALSE(provider->Scheduled());
    EXPECT_DOUBLE_EQ(provider->Period(), 1.0 / 30.0);
    EXPECT_EQ(provider->DXOutput(), Platform::DisplayOutputHandle::None);

    cFixedFpsTimer timer;
    timer.SetVSyncProvider(provider);
    EXPECT_TRUE(provider->CanWaitForVBlank());
    timer.WaitForNextTick();  // the failed wait
    EXPECT_FALSE(provider->CanWaitForVBlank());
    const double tickTime = timer.CurrentTickTime();
    timer.WaitForNextTick();
    EXPECT_NEAR(timer.CurrentTickTime() - tickTime, 1.0 / 30.0, 1e-9);
    EXPECT_GE(cTimer::CurrentTime(), timer.CurrentTickTime());
    timer.SetVSyncProvider(nullptr);
    EXPECT_EQ(provider->Release(), 0);
}

// On a scripted display: the period is measured on the output's intervals (snapped to a frame
// rate), and a timer on the provider ticks when the output's vertical blank comes.
TEST(cDisplayVSyncProvider, MeasuresAndWaitsOnItsOutput)
{
    struct Case
    {
        int64_t intervalNs;
        double rate;
    };
    const Case cases[] = {
        {16683000, 60000.0 / 1001.0},
        {16700000, 60.0},
        {13370000, 75.0},
        {20000000, 50.0},
        {0, 30.0},  // a wait that returns at once
    };
    cSystemInfo::Instance();  // built before the fake stands, so it measures none of its outputs
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.intervalNs);
        TestClock clock(0);
        TestSupport::FakeDisplay display;
        display.SetClockAdvance([&clock](int64_t ns) { clock.Advance(ns); });
        const Platform::DisplayAdapterHandle adapter = display.AddAdapter(u"Adapter", {7, 0});
        TestSupport::FakeDisplay::OutputScript script;
        script.deviceName = u"DISPLAY1";
        script.intervals = {c.intervalNs};
        const Platform::DisplayOutputHandle output = display.AddOutput(adapter, script);

        cDisplayVSyncProvider* provider = new cDisplayVSyncProvider(u"Main", output, false);
        provider->AddRef();
        EXPECT_EQ(display.WaitCount(output), 11);
        EXPECT_NEAR(provider->Period(), 1.0 / c.rate, 1e-12);
        EXPECT_EQ(provider->DXOutput(), output);
        EXPECT_FALSE(provider->IsPrimary());

        cFixedFpsTimer timer;
        timer.SetVSyncProvider(provider);
        clock.SetStep(1000);
        const double previous = timer.CurrentTickTime();
        timer.WaitForNextTick();
        EXPECT_EQ(display.WaitCount(output), 12);
        EXPECT_TRUE(provider->CanWaitForVBlank());
        EXPECT_NEAR(timer.CurrentTickTime() - previous, c.intervalNs * 1e-9, 1e-5);
        timer.SetVSyncProvider(nullptr);
        EXPECT_EQ(provider->Release(), 0);
    }
}

// An output that cannot be waited for measures 30 Hz and then paces by internal timing.
TEST(cDisplayVSyncProvider, OutputThatCannotWait)
{
    cSystemInfo::Instance();
    TestClock clock(1000);
    TestSupport::FakeDisplay display;
    const Platform::DisplayAdapterHandle adapter = display.AddAdapter(u"Adapter", {7, 0});
    TestSupport::FakeDisplay::OutputScript script;
    script.deviceName = u"DISPLAY1";
    script.canWait = false;
    const Platform::DisplayOutputHandle output = display.AddOutput(adapter, script);
    cDisplayVSyncProvider* provider = new cDisplayVSyncProvider(u"Side", output, false);
    provider->AddRef();
    EXPECT_DOUBLE_EQ(provider->Period(), 1.0 / 30.0);
    cFixedFpsTimer timer;
    timer.SetVSyncProvider(provider);
    timer.WaitForNextTick();
    EXPECT_FALSE(provider->CanWaitForVBlank());
    const double tickTime = timer.CurrentTickTime();
    const uint64_t slept = clock.SleptMs();
    timer.WaitForNextTick();
    EXPECT_GT(clock.SleptMs(), slept);
    EXPECT_NEAR(timer.CurrentTickTime() - tickTime, 1.0 / 30.0, 1e-9);
    timer.SetVSyncProvider(nullptr);
    EXPECT_EQ(provider->Release(), 0);
}

// A failed wait pauses the output's vertical blank for a second of clock time, then the
// provider tries it again: paced by the output once it can wait, paused anew while it cannot.
TEST(cDisplayVSyncProvider, OutputThatComesBackIsWaitedForAgain)
{
    cSystemInfo::Instance();
    TestClock clock(1000);
    TestSupport::FakeDisplay display;
    display.SetClockAdvance([&clock](int64_t ns) { clock.Advance(ns); });
    const Platform::DisplayAdapterHandle adapter = display.AddAdapter(u"Adapter", {7, 0});
    TestSupport::FakeDisplay::OutputScript script;
    script.deviceName = u"DISPLAY1";
    script.intervals = {20000000};
    const Platform::DisplayOutputHandle output = display.AddOutput(adapter, script);
    cDisplayVSyncProvider* provider = new cDisplayVSyncProvider(u"Main", output, true);
    provider->AddRef();
    ASSERT_DOUBLE_EQ(provider->Period(), 0.02);
    cFixedFpsTimer timer;
    timer.SetVSyncProvider(provider);

    display.SetCanWait(output, false);
    timer.WaitForNextTick();  // the failed wait
    EXPECT_FALSE(provider->CanWaitForVBlank());
    clock.Advance(TestClock::kNanosecondsPerMs * 900);
    EXPECT_FALSE(provider->CanWaitForVBlank()) << "within the second";
    clock.Advance(TestClock::kNanosecondsPerMs * 100);
    EXPECT_TRUE(provider->CanWaitForVBlank()) << "a second on, tried again";
    timer.WaitForNextTick();  // fails again
    EXPECT_FALSE(provider->CanWaitForVBlank()) << "paused anew";

    display.SetCanWait(output, true);
    clock.Advance(TestClock::kNanosecondsPerMs * 1000);
    ASSERT_TRUE(provider->CanWaitForVBlank());
    const int waits = display.WaitCount(output);
    const double called = cTimer::CurrentTime();
    timer.WaitForNextTick();
    EXPECT_EQ(display.WaitCount(output), waits + 1);
    EXPECT_NEAR(timer.CurrentTickTime() - called, 0.02, 1e-5) << "ticks at the output's blank";
    EXPECT_TRUE(provider->CanWaitForVBlank());
    timer.WaitForNextTick();
    EXPECT_EQ(display.WaitCount(output), waits + 2) << "stays on the output";
    timer.SetVSyncProvider(nullptr);
    EXPECT_EQ(provider->Release(), 0);
}
