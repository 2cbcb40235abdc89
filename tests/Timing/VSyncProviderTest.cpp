#include "Timing/VSyncProvider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Platform/Display.h"
#include "TestClock.h"
#include "Timing/FixedFpsTimer.h"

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
// and the provider stops claiming it can wait once a wait has failed, so a timer on it paces
// by internal timing instead of ticking as fast as it is called.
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
