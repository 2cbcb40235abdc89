#include "Networking/QueuedSender.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChannelTestSupport.h"

namespace QC = Quenstrel::Common;
using QC::cEvent;
using QC::cThread;
using ChannelTest::kSoon;

namespace
{

// A sender whose write records the bytes and the buffer they came in. A closed gate holds the
// thread inside its current write, so a test can queue behind it; writes may be made to fail.
class cRecordingSender : public QC::cQueuedSender
{
public:
    cRecordingSender() : QC::cQueuedSender(u"Recording/Sender") {}

    struct sWrite
    {
        std::string mBytes;
        const void* mBuffer;
    };

    void SetGate(bool open)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mGateOpen = open;
        mChanged.notify_all();
    }
    void FailWrites(int count)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mFailures = count;
    }
    bool WaitForStarted(size_t n)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kSoon, [&] { return mStarted >= n; });
    }
    // Waits until n writes are done and their buffers are back on the free list.
    bool WaitForWritten(size_t n)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kSoon, [&] { return mSettled >= n; });
    }
    std::vector<sWrite> Writes()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mWrites;
    }
    bool WaitForDrops(int n)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kSoon, [&] { return mDrops >= n; });
    }
    int QueueWakeups()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mQueueWakeups;
    }
    std::set<const void*> Buffers()
    {
        std::set<const void*> buffers;
        for (const sWrite& write : Writes())
            buffers.insert(write.mBuffer);
        return buffers;
    }

protected:
    void OnEvent(cEvent* event) override
    {
        if (!IsQueueEvent(event))
            return;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            ++mQueueWakeups;
        }
        const bool drained = Drain([this](const void* data, unsigned size) { return Write(data, size); });
        if (!drained)
            DropQueued();
        std::lock_guard<std::mutex> lock(mMutex);
        mDrops += !drained;
        mSettled = mWrites.size();
        mChanged.notify_all();
    }

private:
    bool Write(const void* data, unsigned size)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        ++mStarted;
        mChanged.notify_all();
        mChanged.wait(lock, [&] { return mGateOpen; });
        if (mFailures > 0)
        {
            --mFailures;
            return false;
        }
        mWrites.push_back({std::string(static_cast<const char*>(data), size), data});
        mChanged.notify_all();
        return true;
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mGateOpen = true;
    int mFailures = 0;
    size_t mStarted = 0;
    int mQueueWakeups = 0;
    int mDrops = 0;
    size_t mSettled = 0;  // writes whose drain has returned
    std::vector<sWrite> mWrites;
};

class cQueuedSender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ChannelTest::EnsureThreads();
        mSender = new cRecordingSender;
    }
    void TearDown() override
    {
        mSender->SetGate(true);
        mSender->TerminateAndWait();
        delete mSender;
    }

    void Send(const std::string& bytes) { mSender->Enqueue(bytes.data(), unsigned(bytes.size())); }

    // A send that may be written on this thread: recorded in written when tryWrite accepts it.
    // Returns whether it was written here.
    template <class TryWrite>
    bool SendNow(const std::string& bytes, TryWrite&& tryWrite)
    {
        return mSender->WriteOrEnqueue(bytes.data(), unsigned(bytes.size()), tryWrite);
    }

    cRecordingSender* mSender = nullptr;
};

}  // namespace

TEST_F(cQueuedSender, SendsQueuedBeforeTheThreadRunsAreWrittenInOrderAfterOneWakeUp)
{
    Send("first");
    Send("");  // an empty packet is queued and written as one
    Send("third");
    mSender->Resume();
    ASSERT_TRUE(mSender->WaitForWritten(3));
    const auto writes = mSender->Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].mBytes, "first");
    EXPECT_EQ(writes[1].mBytes, "");
    EXPECT_EQ(writes[2].mBytes, "third");
    EXPECT_EQ(mSender->QueueWakeups(), 1);
}

TEST_F(cQueuedSender, BuffersOfABurstAreReusedByLaterSends)
{
    const std::string packet(16, 'x');
    mSender->Resume();
    mSender->SetGate(false);
    for (int i = 0; i < 8; ++i)
        Send(packet);
    ASSERT_TRUE(mSender->WaitForStarted(1));
    mSender->SetGate(true);
    ASSERT_TRUE(mSender->WaitForWritten(8));
    const std::set<const void*> burst = mSender->Buffers();
    ASSERT_EQ(burst.size(), 8u) << "a burst needs a buffer per queued packet";

    // One at a time, then another burst: nothing beyond the eight.
    for (size_t i = 0; i < 8; ++i)
    {
        Send(packet);
        ASSERT_TRUE(mSender->WaitForWritten(9 + i));
    }
    mSender->SetGate(false);
    for (int i = 0; i < 8; ++i)
        Send(packet);
    mSender->SetGate(true);
    ASSERT_TRUE(mSender->WaitForWritten(24));
    EXPECT_EQ(mSender->Buffers(), burst);
}

TEST_F(cQueuedSender, AFailedWriteDropsTheQueueAndKeepsItsBuffers)
{
    mSender->Resume();
    mSender->SetGate(false);
    for (int i = 0; i < 5; ++i)
        Send("ok" + std::to_string(i));
    mSender->SetGate(true);
    ASSERT_TRUE(mSender->WaitForWritten(5));
    const std::set<const void*> buffers = mSender->Buffers();
    ASSERT_EQ(buffers.size(), 5u);

    mSender->SetGate(false);
    mSender->FailWrites(1);
    for (int i = 0; i < 5; ++i)
        Send("lost" + std::to_string(i));
    ASSERT_TRUE(mSender->WaitForStarted(6));
    mSender->SetGate(true);
    ASSERT_TRUE(mSender->WaitForDrops(1));

    // The four behind the failed one never reach the writer; the next sends get the old buffers.
    mSender->SetGate(false);
    for (int i = 0; i < 5; ++i)
        Send("next" + std::to_string(i));
    mSender->SetGate(true);
    ASSERT_TRUE(mSender->WaitForWritten(10));
    const auto writes = mSender->Writes();
    ASSERT_EQ(writes.size(), 10u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(writes[5 + i].mBytes, "next" + std::to_string(i));
    EXPECT_EQ(mSender->Buffers(), buffers);
}

TEST_F(cQueuedSender, TerminatingDropsWhatIsStillQueued)
{
    mSender->Resume();
    mSender->SetGate(false);
    for (int i = 0; i < 4; ++i)
        Send("packet" + std::to_string(i));
    ASSERT_TRUE(mSender->WaitForStarted(1));
    mSender->Terminate();
    mSender->SetGate(true);
    mSender->TerminateAndWait();
    const auto writes = mSender->Writes();
    ASSERT_EQ(writes.size(), 1u) << "only the write under way when terminating";
    EXPECT_EQ(writes[0].mBytes, "packet0");
}

TEST_F(cQueuedSender, ASenderThatNeverRanFreesItsQueueWhenDeleted)
{
    // No write happens; the sanitizer build checks that the queued buffers are freed.
    Send("never");
    Send("written");
    mSender->TerminateAndWait();
    EXPECT_TRUE(mSender->Writes().empty());
}

// A write on the caller's thread keeps the order of the calls: it happens only when nothing is
// queued or being written, and a declined one goes ahead of whatever was queued meanwhile.
TEST_F(cQueuedSender, WriteOnTheCallersThreadKeepsItsPlaceAmongQueuedPackets)
{
    mSender->Resume();
    std::vector<std::string> direct;
    auto accept = [&](const void* data, unsigned size) {
        direct.emplace_back(static_cast<const char*>(data), size);
        return true;
    };

    // Idle: written here, the thread never woken.
    EXPECT_TRUE(SendNow("idle", accept));
    EXPECT_EQ(direct, std::vector<std::string>{"idle"});
    EXPECT_EQ(mSender->QueueWakeups(), 0);

    // The thread holds a packet in its write: the next ones queue behind it, untried.
    mSender->SetGate(false);
    Send("held");
    ASSERT_TRUE(mSender->WaitForStarted(1));
    EXPECT_FALSE(SendNow("behind held", accept));
    Send("queued after");
    mSender->SetGate(true);
    ASSERT_TRUE(mSender->WaitForWritten(3));

    // Declined while another packet was queued: the declined one is written first.
    EXPECT_FALSE(SendNow("declined", [&](const void*, unsigned) {
        Send("queued meanwhile");
        return false;
    }));
    ASSERT_TRUE(mSender->WaitForWritten(5));
    // And the turn is free again afterwards.
    EXPECT_TRUE(SendNow("idle again", accept));

    EXPECT_EQ(direct, (std::vector<std::string>{"idle", "idle again"}));
    std::vector<std::string> queued;
    for (const auto& write : mSender->Writes())
        queued.push_back(write.mBytes);
    EXPECT_EQ(queued, (std::vector<std::string>{"held", "behind held", "queued after", "declined", "queued meanwhile"}));
}
