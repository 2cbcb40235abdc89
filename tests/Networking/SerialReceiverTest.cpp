#include "Networking/SerialReceiver.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FailureRecorder.h"
#include "HeapInUse.h"
#include "Platform/Serial.h"
#include "SerialPair.h"
#include "UdpTestSupport.h"

namespace QC = Quenstrel::Common;
using QC::cSerialReceiver;
using QC::cString;
using TcpTest::cLogRecorder;
using TestSupport::SerialPeer;
using std::chrono::milliseconds;
using TcpTest::Wide;

namespace
{

constexpr int kPort = 7;

std::string Hex(const std::string& bytes)
{
    return TcpTest::Hex(bytes);
}

// Records the blocks a receiver delivers; optionally suspends reading after each, as a
// request-and-reply protocol does.
class cBlockRecorder : public QC::cObject
{
public:
    void OnData(cSerialReceiver* receiver, QC::tArray<unsigned char>* data)
    {
        if (mSuspendAfterEach)
            receiver->SuspendReadUntilNextWrite();
        std::string bytes(reinterpret_cast<const char*>(data->Count() ? &(*data)[0] : nullptr), size_t(data->Count()));
        std::lock_guard<std::mutex> lock(mMutex);
        mBlocks.push_back(bytes);
        mChanged.notify_all();
    }
    std::vector<std::string> Blocks() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mBlocks;
    }
    std::string All() const
    {
        std::string all;
        for (const std::string& b : Blocks())
            all += b;
        return all;
    }
    bool WaitBytes(size_t bytes, milliseconds timeout = TcpTest::kSoon) const
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] {
            size_t n = 0;
            for (const std::string& b : mBlocks)
                n += b.size();
            return n >= bytes;
        });
    }
    bool mSuspendAfterEach = false;

private:
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<std::string> mBlocks;
};

// A receiver on end A of a socat pair (port kPort), the python peer on end B.
class cSerialReceiverTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { UdpTest::EnsureNetworking(); }

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: the peer looks at end A past its exclusive open";
        ASSERT_TRUE(mPair.Ready()) << mPair.Failure();
        Quenstrel::Platform::SetSerialPortPath(kPort, mPair.A());
        mPeer.reset(new SerialPeer(mPair));
        static int counter = 0;
        mName = "Serial" + std::to_string(++counter);
        mReceiver = new cSerialReceiver(cString(Wide(mName)));
        mReceiver->mDataReceivedDelegates.Add(&mBlocks, &cBlockRecorder::OnData);
    }

    void TearDown() override
    {
        if (mReceiver && TcpTest::TerminateWithin(mReceiver))
            delete mReceiver;
        TcpTest::CollectThreads();
        Quenstrel::Platform::SetSerialPortPath(kPort, "");
    }

    bool Start(bool write = true, bool async = true) { return mReceiver->Start(kPort, 115200, 0, 8, 0, write, async); }
    size_t Lines(const std::string& key) const { return cLogRecorder::Instance().Matching(key + "|" + mName).size(); }

    TestSupport::SerialPair mPair;
    std::unique_ptr<SerialPeer> mPeer;
    std::string mName;
    cSerialReceiver* mReceiver = nullptr;
    cBlockRecorder mBlocks;
};

}  // namespace

TEST_F(cSerialReceiverTest, StartReportsThePortAndRefusesASecondOpen)
{
    ASSERT_TRUE(Start(false, false));
    EXPECT_TRUE(mReceiver->IsRunning());
    EXPECT_EQ(mReceiver->Port(), kPort);
    EXPECT_EQ(mReceiver->State().BaudRate, 115200u);
    EXPECT_TRUE(cLogRecorder::Instance().WaitFor("SerialListening|" + mName + "|7|115200"));
    {
        TestSupport::FailureRecorder failures;
        EXPECT_EQ(mReceiver->SendData("x", 1), -1);  // opened for reading only
        EXPECT_EQ(failures.Failures().size(), 1u);
    }
    cSerialReceiver* second = new cSerialReceiver(u"SerialSecond");
    EXPECT_FALSE(second->Start(kPort, 9600, 0, 8, 0, false, false));
    EXPECT_FALSE(second->IsRunning());
    EXPECT_TRUE(cLogRecorder::Instance().WaitFor("SerialOpen|SerialSecond|7|Access is denied."));
    ASSERT_TRUE(TcpTest::TerminateWithin(second));
    delete second;
    mReceiver->Stop();
    EXPECT_EQ(mReceiver->Port(), 0);
    EXPECT_EQ(mReceiver->State().BaudRate, 0u);
}

// Settings the line cannot take fail Start after their line and a stop.
TEST_F(cSerialReceiverTest, RefusedLineSettingsStopTheReceiver)
{
    struct sCase
    {
        int rate, parity, size, stop;
    };
    const sCase cases[] = {{9600, 0, 8, 1}, {0, 0, 8, 0}, {-1, 0, 8, 0}, {9600, 0, 9, 0}, {9600, 260, 8, 0}};
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " " << c.parity << " " << c.size << " " << c.stop);
        const size_t stopped = Lines("SerialStopped");
        const size_t refused = Lines("SerialSetState");
        EXPECT_FALSE(mReceiver->Start(kPort, c.rate, c.parity, c.size, c.stop, true, true));
        EXPECT_FALSE(mReceiver->IsRunning());
        EXPECT_TRUE(cLogRecorder::Instance().WaitFor("SerialSetState|" + mName, refused + 1));
        EXPECT_TRUE(cLogRecorder::Instance().WaitFor("SerialStopped|" + mName, stopped + 1));
    }
}

// Blocks of the waited size whatever the pieces: 5, 7 and 9 bytes make one block of 16 and
// leave 5 for the next.
TEST_F(cSerialReceiverTest, GathersBlocksOfTheWaitedSize)
{
    mReceiver->SetWaitedSize(16);
    ASSERT_TRUE(Start());
    const std::string input = TestSupport::TestPattern(1, 32);
    ASSERT_EQ(mPeer->Do("writes 30 " + Hex(input.substr(0, 5)) + " " + Hex(input.substr(5, 7)) + " " + Hex(input.substr(12, 9)), "wrote"), "wrote");
    ASSERT_TRUE(mBlocks.WaitBytes(16));
    EXPECT_EQ(mBlocks.Blocks(), std::vector<std::string>{input.substr(0, 16)});
    ASSERT_EQ(mPeer->Do("write " + Hex(input.substr(21)), "wrote"), "wrote");
    ASSERT_TRUE(mBlocks.WaitBytes(32));
    EXPECT_EQ(mBlocks.Blocks(), (std::vector<std::string>{input.substr(0, 16), input.substr(16)}));
}

// Chunks as they come: a mebibyte in one write, and a pattern in random pieces, arrive whole in
// order, no block larger than the buffer.
TEST_F(cSerialReceiverTest, DeliversEveryChunkWhole)
{
    ASSERT_TRUE(Start());
    const uint32_t seed = TestSupport::TestSeed();
    const size_t sizes[] = {1 << 20, 200000};
    size_t total = 0;
    std::string expected;
    for (size_t size : sizes)
    {
        ASSERT_EQ(mPeer->Do("writepattern " + std::to_string(seed) + " " + std::to_string(size), "wrote", std::chrono::seconds(60)), "wrote");
        expected += TestSupport::TestPattern(seed, size);
        total += size;
        ASSERT_TRUE(mBlocks.WaitBytes(total, std::chrono::seconds(60)));
    }
    EXPECT_TRUE(mBlocks.All() == expected);
    for (const std::string& block : mBlocks.Blocks())
        EXPECT_LE(block.size(), size_t(cSerialReceiver::BufferSize));
}

// A waited size lowered below what was gathered hands those bytes over as one block: the next
// read must not ask for a negative count past the buffer.
TEST_F(cSerialReceiverTest, LoweredWaitedSizeDeliversWhatWasGathered)
{
    mReceiver->SetWaitedSize(16);
    const std::string input = TestSupport::TestPattern(2, 18);
    // On end A whole before the receiver reads: socat relays a write in pieces as it likes, and
    // a piece still on its way would come after the lowered size took effect.
    ASSERT_EQ(mPeer->Do("write " + Hex(input.substr(0, 10)), "wrote"), "wrote");
    ASSERT_TRUE(mPeer->WaitInq(10));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(mPeer->WaitInq(0));  // taken by the receiver, gathered
    EXPECT_TRUE(mBlocks.Blocks().empty());
    mReceiver->SetWaitedSize(4);
    ASSERT_TRUE(mBlocks.WaitBytes(10));
    EXPECT_EQ(mBlocks.Blocks(), std::vector<std::string>{input.substr(0, 10)});
    ASSERT_EQ(mPeer->Do("write " + Hex(input.substr(10)), "wrote"), "wrote");
    ASSERT_TRUE(mBlocks.WaitBytes(18));
    EXPECT_EQ(mBlocks.Blocks(), (std::vector<std::string>{input.substr(0, 10), input.substr(10, 4), input.substr(14)}));
}

// After a reply the delegate pauses reading: the next bytes wait on the line until a request
// goes out, in either write mode, and the request reaches the far end.
TEST_F(cSerialReceiverTest, SuspendedReadResumesWithTheNextWrite)
{
    // An empty write resumes reading as well, though nothing is queued for it.
    for (const auto& [async, empty] : {std::pair{true, false}, {false, false}, {true, true}, {false, true}})
    {
        SCOPED_TRACE(std::string(async ? "queued writes" : "direct writes") + (empty ? ", empty" : ""));
        mBlocks.mSuspendAfterEach = true;
        ASSERT_TRUE(Start(true, async));
        // Counted before the write: on a loaded machine the reply may be delivered before the
        // write's answer is read.
        const size_t start = mBlocks.All().size();
        ASSERT_EQ(mPeer->Do("write 7265706c79", "wrote"), "wrote");  // "reply"
        ASSERT_TRUE(mBlocks.WaitBytes(start + 5));
        const size_t before = mBlocks.All().size();
        ASSERT_EQ(mPeer->Do("write 6e657874", "wrote"), "wrote");  // "next"
        ASSERT_TRUE(mPeer->WaitInq(4));
        EXPECT_EQ(mBlocks.All().size(), before);
        EXPECT_EQ(mReceiver->SendData("ask", empty ? 0 : 3), async || empty ? 0 : 3);
        if (!empty)
        {
            EXPECT_EQ(mPeer->Do("read 3 5000", "read"), "read 61736b");
        }
        ASSERT_TRUE(mBlocks.WaitBytes(before + 4));
        EXPECT_EQ(mBlocks.All().substr(before), "next");
        mReceiver->Stop();
    }
}

// The far end goes away: the receiver keeps running and tries again, logging the first failure
// and then no more than a line a second; bytes that came before are delivered; Stop is prompt.
TEST_F(cSerialReceiverTest, VanishedDeviceIsRetriedWithPacedLogLines)
{
    ASSERT_TRUE(Start());
    ASSERT_EQ(mPeer->Do("write 6b657074", "wrote"), "wrote");
    ASSERT_TRUE(mBlocks.WaitBytes(4));
    mPair.Kill();
    const std::string key = "SerialReadError|" + mName + "|";
    ASSERT_TRUE(cLogRecorder::Instance().WaitFor(key, 1));
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(cLogRecorder::Instance().WaitFor(key, 2));
    const auto second = std::chrono::steady_clock::now();
    EXPECT_GE(std::chrono::duration_cast<milliseconds>(second - first).count(), 700);
    EXPECT_TRUE(mReceiver->IsRunning());
    EXPECT_EQ(mBlocks.All(), "kept");
    std::future<void> stop = std::async(std::launch::async, [this] { mReceiver->Stop(); });
    EXPECT_EQ(stop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LE(cLogRecorder::Instance().Matching(key).size(), 3u);
}

// A far end that does not read blocks the sender in a write with a mebibyte queued, and a
// direct write on the caller's thread: Stop ends both at once.
TEST_F(cSerialReceiverTest, StopDoesNotWaitForAFarEndThatDoesNotRead)
{
    for (bool async : {true, false})
    {
        SCOPED_TRACE(async ? "queued writes" : "direct writes");
        ASSERT_TRUE(Start(true, async));
        const std::string big(1 << 20, 'q');
        std::future<int> send = std::async(std::launch::async, [&] { return mReceiver->SendData(big.data(), unsigned(big.size())); });
        if (async)
        {
            EXPECT_EQ(send.get(), 0);
        }
        // Bytes waiting at end B: the write is under way, and a mebibyte does not fit.
        const auto end = std::chrono::steady_clock::now() + TcpTest::kSoon;
        while (mPeer->Do("inqb", "inqb") == "inqb 0" && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        ASSERT_NE(mPeer->Do("inqb", "inqb"), "inqb 0");
        if (!async)
        {
            EXPECT_EQ(send.wait_for(milliseconds(0)), std::future_status::timeout);
        }
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> stopped = done->get_future();
        std::thread([this, done] {
            mReceiver->Stop();
            done->set_value();
        }).detach();
        ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        if (!async)
        {
            ASSERT_EQ(send.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            EXPECT_EQ(send.get(), -1);
        }
        EXPECT_FALSE(mReceiver->IsRunning());
        // Drain what reached end B, so the next round starts with an empty line.
        while (mPeer->Do("read 65536 200", "read") != "read -")
        {
        }
    }
}

// The cap counts what queued sends hold, not only their bytes. The sender is held inside the
// write of a mebibyte the far end does not read, and the cap leaves 64 KiB beyond it. A million
// empty sends hold nothing and count nothing: all that was sent still arrives. Held again,
// 20,000 one-byte sends, a third of those 64 KiB as bytes but far more as memory, stop the
// receiver.
TEST_F(cSerialReceiverTest, QueuedSendsCountTheirMemoryAgainstTheCap)
{
    ASSERT_TRUE(Start(true, true));
    const std::string block(1 << 20, 'q');
    const uint64_t cap = block.size() + (64 << 10);
    mReceiver->SetMaxUnsentBytes(cap);
    const auto holdTheSender = [&] {
        EXPECT_EQ(mReceiver->SendData(block.data(), unsigned(block.size())), 0);
        // Bytes at end B: the write is under way, and a mebibyte does not fit.
        const auto end = std::chrono::steady_clock::now() + TcpTest::kSoon;
        while (mPeer->Do("inqb", "inqb") == "inqb 0" && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        ASSERT_NE(mPeer->Do("inqb", "inqb"), "inqb 0");
    };

    holdTheSender();
    const size_t heapBefore = TestSupport::HeapInUse();
    int refused = 0;
    for (int i = 0; i < 1000000; ++i)
        refused += mReceiver->SendData(block.data(), 0) != 0;
    const size_t heapAfter = TestSupport::HeapInUse();
    EXPECT_EQ(refused, 0);
    // Queued, they would hold some 70 MB; counted, they would stop the receiver.
    EXPECT_LT(heapAfter, heapBefore + (8u << 20)) << "empty sends took " << heapAfter - heapBefore << " bytes";
    EXPECT_EQ(mReceiver->SendData("m", 1), 0);
    const std::string got = mPeer->Do("read " + std::to_string(block.size() + 1) + " 20000", "read");
    EXPECT_TRUE(got == "read " + Hex(block + "m")) << got.size() << " characters: " << got.substr(0, 40);

    holdTheSender();
    for (int i = 0; i < 20000 && mReceiver->SendData("z", 1) == 0; ++i)
    {
    }
    EXPECT_TRUE(TcpTest::Eventually([&] { return !mReceiver->IsRunning(); }));
    EXPECT_TRUE(cLogRecorder::Instance().WaitFor("SerialSendQueueFull|" + mName + "|7|" + std::to_string(cap)));
}

// When Stop returns the device is closed, also by the reading thread: Start on the same port
// opens it every time, from the owner's thread and from a delegate.
TEST_F(cSerialReceiverTest, StopThenStartOpensThePortEveryTime)
{
    ASSERT_TRUE(Start());
    for (int i = 0; i < 150; ++i)
    {
        mReceiver->Stop();
        ASSERT_TRUE(Start(i % 2 == 0, true)) << "try " << i;
    }
    struct cRestarter : QC::cObject
    {
        void OnData(cSerialReceiver* receiver, QC::tArray<unsigned char>*)
        {
            if (mDone)
                return;
            receiver->Stop();
            mStarted = receiver->Start(kPort, 9600, 0, 8, 0, true, true);
            mDone = true;
        }
        std::atomic<bool> mStarted{false}, mDone{false};
    } restarter;
    mReceiver->Stop();
    mReceiver->mDataReceivedDelegates.Add(&restarter, &cRestarter::OnData);
    ASSERT_TRUE(Start());
    ASSERT_EQ(mPeer->Do("write 6b", "wrote"), "wrote");
    ASSERT_TRUE(TcpTest::Eventually([&] { return restarter.mDone.load(); }));
    EXPECT_TRUE(restarter.mStarted.load());
    mReceiver->Stop();
    mReceiver->mDataReceivedDelegates.RemoveAll(&restarter);
}

// A far end that never reads: past the cap of queued bytes the receiver stops with its line,
// instead of holding all that was given to it.
TEST_F(cSerialReceiverTest, QueuedBytesPastTheCapStopTheReceiver)
{
    ASSERT_TRUE(Start(true, true));
    mReceiver->SetMaxUnsentBytes(4 << 20);
    const std::string chunk(1 << 20, 'q');
    for (int i = 0; i < 64 && mReceiver->IsRunning(); ++i)
    {
        // -1 only once the receiver stopped itself, which may come between the check and this.
        const int sent = mReceiver->SendData(chunk.data(), unsigned(chunk.size()));
        EXPECT_TRUE(sent == 0 || (sent == -1 && !mReceiver->IsRunning())) << sent;
    }
    EXPECT_TRUE(TcpTest::Eventually([&] { return !mReceiver->IsRunning(); }));
    EXPECT_TRUE(cLogRecorder::Instance().WaitFor("SerialSendQueueFull|" + mName + "|"));
    EXPECT_TRUE(cLogRecorder::Instance().WaitFor("SerialStopped|" + mName));
    // The caller cannot know when that stop came: its next SendData fails, with no assertion and
    // no line of its own.
    {
        TestSupport::FailureRecorder failures;
        const size_t lines = cLogRecorder::Instance().Matching(mName).size();
        EXPECT_EQ(mReceiver->SendData(chunk.data(), 16), -1);
        EXPECT_EQ(failures.Count(), 0u) << failures.Last();
        EXPECT_EQ(cLogRecorder::Instance().Matching(mName).size(), lines);
    }
    // Stopped like any other: it starts again.
    EXPECT_TRUE(Start(true, true));
    // Stopped by its caller, a SendData is the caller's mistake again.
    mReceiver->Stop();
    TestSupport::FailureRecorder failures;
    EXPECT_EQ(mReceiver->SendData(chunk.data(), 16), -1);
    EXPECT_EQ(failures.Count(), 1u);
}
