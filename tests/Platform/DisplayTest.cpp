#include "Platform/Display.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "FakeDisplay.h"

using namespace Quenstrel::Platform;

namespace
{

// Every query of the back-end in use, none of which may find anything.
void ExpectNothing(DisplayBackend& backend)
{
    DisplayAdapterHandle adapter = DisplayAdapterHandle(7);
    EXPECT_FALSE(backend.Adapter(0, adapter));
    DisplayAdapterDesc adesc;
    EXPECT_FALSE(backend.DescribeAdapter(DisplayAdapterHandle(0x100), adesc));
    DisplayOutputHandle output = DisplayOutputHandle::None;
    EXPECT_FALSE(backend.Output(DisplayAdapterHandle(0x100), 0, output));
    DisplayOutputDesc odesc;
    EXPECT_FALSE(backend.DescribeOutput(DisplayOutputHandle(0x10000), odesc));
    DisplayDeviceDesc device;
    EXPECT_FALSE(backend.DisplayDevice(0, device));
    EXPECT_FALSE(backend.Monitor(u"\\\\.\\DISPLAY1", 0, device));
    EXPECT_FALSE(WaitForVerticalBlank(DisplayOutputHandle(0x10000)));
}

// A back-end whose first vertical-blank wait blocks until the test opens it, and notes where
// in the sequence it left.
class GateBackend final : public DisplayBackend
{
public:
    bool Adapter(uint32_t, DisplayAdapterHandle&) override { return false; }
    bool DescribeAdapter(DisplayAdapterHandle, DisplayAdapterDesc&) override { return false; }
    bool Output(DisplayAdapterHandle, uint32_t, DisplayOutputHandle&) override { return false; }
    bool DescribeOutput(DisplayOutputHandle, DisplayOutputDesc&) override { return false; }
    bool DisplayDevice(uint32_t, DisplayDeviceDesc&) override { return false; }
    bool Monitor(const std::u16string&, uint32_t, DisplayDeviceDesc&) override { return false; }
    bool WaitForVerticalBlank(DisplayOutputHandle) override
    {
        if (mWaits.fetch_add(1) == 0)
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mEntered = true;
            mChanged.notify_all();
            mChanged.wait(lock, [this] { return mOpen; });
            mLeft = mSequence->fetch_add(1);
        }
        return true;
    }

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
    std::atomic<int> mWaits{0};
    int mLeft = -1;

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mEntered = false;
    bool mOpen = false;
};

}  // namespace

// A thread waits for a vertical blank inside a back-end while another replaces it: the
// replacement returns only after the wait has left, so the owner may then destroy it.
TEST(Display, RemovalWaitsForAWaitInside)
{
    std::atomic<int> sequence{0};
    GateBackend gate;
    gate.mSequence = &sequence;
    DisplayBackend* previous = InstallDisplayBackend(&gate);
    std::thread waiter([] { WaitForVerticalBlank(DisplayOutputHandle(1)); });
    ASSERT_TRUE(gate.WaitEntered());

    std::atomic<int> removed{-1};
    std::thread remover([&] {
        InstallDisplayBackend(previous);
        removed = sequence.fetch_add(1);
    });
    // Once the gate is no longer installed, the remover has swapped it out and is waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (&CurrentDisplayBackend() == &gate && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    gate.Open();
    remover.join();
    waiter.join();
    EXPECT_GE(gate.mLeft, 0);
    EXPECT_GT(removed.load(), gate.mLeft) << "the removal returned while a wait was inside the back-end";
}

TEST(Display, DefaultBackendReportsNothingAndCannotWait)
{
    ExpectNothing(CurrentDisplayBackend());
}

TEST(Display, InstalledBackendAnswersUntilTheOneBeforeComesBack)
{
    DisplayBackend& original = CurrentDisplayBackend();
    {
        TestSupport::FakeDisplay outer;
        EXPECT_EQ(&outer, &CurrentDisplayBackend());
        const DisplayAdapterHandle adapter = outer.AddAdapter(u"Outer", DisplayLuid{1, 0});
        TestSupport::FakeDisplay::OutputScript script;
        script.deviceName = u"\\\\.\\DISPLAY1";
        const DisplayOutputHandle output = outer.AddOutput(adapter, script);
        {
            TestSupport::FakeDisplay inner;
            EXPECT_EQ(&inner, &CurrentDisplayBackend());
            ExpectNothing(inner);
            EXPECT_EQ(0, outer.WaitCount(output));
        }
        EXPECT_EQ(&outer, &CurrentDisplayBackend());
        EXPECT_TRUE(WaitForVerticalBlank(output));
        EXPECT_EQ(1, outer.WaitCount(output));

        // Installing by hand hands back the one replaced; null is the default again.
        EXPECT_EQ(&outer, InstallDisplayBackend(nullptr));
        EXPECT_EQ(&original, &CurrentDisplayBackend());
        EXPECT_FALSE(WaitForVerticalBlank(output));
        EXPECT_EQ(nullptr, InstallDisplayBackend(&outer));
    }
    EXPECT_EQ(&original, &CurrentDisplayBackend());
}
