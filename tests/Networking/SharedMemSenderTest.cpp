#include "Networking/SharedMemSender.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FailureRecorder.h"
#include "FileTamperer.h"
#include "Hex.h"
#include "ChannelTestSupport.h"
#include "Networking/LatencyProbe.h"
#include "TestClock.h"

namespace QC = Quenstrel::Common;
using QC::sSharedMemTimings;
using QC::cThread;
using QC::cSharedMemReceiver;
using namespace ChannelTest;

namespace
{

std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (int v : values)
        bytes += char(v);
    return bytes;
}

// Milliseconds from a to b.
long long Ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration_cast<milliseconds>(b - a).count();
}

// Short timings, so that a time-out costs little; the keep-alive is off unless a test wants it,
// so no keep-alive can stand between a test's packets.
sSharedMemTimings Short(unsigned keepAliveMs = cThread::kInfinite)
{
    sSharedMemTimings timings;
    timings.mSlotWaitMs = 100;
    timings.mKeepAliveIdleMs = keepAliveMs;
    return timings;
}

class cSharedMemSender : public ChannelFixture
{
protected:
    void SetUp() override
    {
        ChannelFixture::SetUp();
        NewSender(Short());
    }
    void TearDown() override
    {
        mSender.reset();
        ChannelFixture::TearDown();
    }

    void NewSender(const sSharedMemTimings& timings)
    {
        mSender.reset();
        mRecorder = std::make_unique<cRecorder>();
        mSender = std::make_unique<QC::cSharedMemSender>(u"Deck", timings);
        mSender->mConnectionChangedDelegates.Add(mRecorder.get(), &cRecorder::OnSenderConnection);
    }

    std::unique_ptr<cEngine> StartEngine(const std::string& channel = "Chan")
    {
        auto engine = std::make_unique<cEngine>(std::vector<std::string>{"--receive", channel, "100"});
        EXPECT_TRUE(engine->Ready());
        return engine;
    }

    bool Send(const std::string& bytes, bool async = true)
    {
        return mSender->SendData(bytes.data(), unsigned(bytes.size()), async);
    }

    // Connects through a stand-in, then takes the receiver away: the stand-in is killed and the
    // slot it freed last is taken back, as if it had gone before freeing it. Then sends packets
    // asynchronously.
    void LoseReceiverThenSend(const std::vector<std::string>& packets)
    {
        auto engine = StartEngine();
        EXPECT_TRUE(mSender->Start(u"Chan", 100));
        Send("\x01");
        EXPECT_TRUE(engine->Expect("recv 1 01"));
        EXPECT_TRUE(mRecorder->WaitFor("connected"));
        engine->Kill();
        DrainEvent("ChanDataProcessed");
        for (const std::string& packet : packets)
            Send(packet);
    }

    std::unique_ptr<cRecorder> mRecorder;
    std::unique_ptr<QC::cSharedMemSender> mSender;
};

}  // namespace

// Either side may come first; the first write reports the connection once, on the sender thread.
class SharedMemSenderOrder : public cSharedMemSender, public ::testing::WithParamInterface<bool>
{
};

TEST_P(SharedMemSenderOrder, FirstQueuedSendConnectsOnceAndWritesLengthAndPayload)
{
    const bool engineFirst = GetParam();
    std::unique_ptr<cEngine> engine;
    if (engineFirst)
        engine = StartEngine();
    ASSERT_TRUE(mSender->Start(u"Chan", 100));
    EXPECT_TRUE(mSender->IsRunning());
    EXPECT_FALSE(mSender->IsConnected());
    if (!engineFirst)
        engine = StartEngine();

    EXPECT_TRUE(Send(Bytes({1, 2, 3})));
    EXPECT_TRUE(Send(""));
    EXPECT_TRUE(Send(std::string(100, '\x7E')));  // exactly the maximum
    EXPECT_TRUE(engine->Expect("recv 3 010203"));
    EXPECT_TRUE(engine->Expect("recv 0 "));
    const std::string full(100, '\x7E');
    EXPECT_TRUE(engine->Expect("recv 100 " + TestSupport::Hex(full.data(), full.size(), TestSupport::HexCase::Upper)));
    ASSERT_TRUE(mRecorder->WaitFor("connected"));
    EXPECT_TRUE(mSender->IsConnected());

    // A keep-alive may have connected before the first packet (sender first); either way once.
    const auto calls = mRecorder->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].mWhat, "connected");
    EXPECT_EQ(calls[0].mThread, u"Deck/Sender");
    EXPECT_TRUE(engine->Lines("oversize").empty());
}

INSTANTIATE_TEST_SUITE_P(cSharedMemSender, SharedMemSenderOrder, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "EngineFirst" : "SenderFirst"; });

TEST_F(cSharedMemSender, WriteTimesOutAfterTheSlotWaitWhenTheReceiverIsGoneAndReportsOnce)
{
    LoseReceiverThenSend({"\x02"});
    const Clock::time_point queued = Clock::now();

    ASSERT_TRUE(mRecorder->WaitFor("disconnected"));
    const sCall report = mRecorder->Calls().back();
    EXPECT_EQ(report.mThread, u"Deck/Sender");
    EXPECT_FALSE(mSender->IsConnected());

    // Later time-outs report nothing more: the next report is the reconnection, and the packets
    // that timed out never arrive. (Written on this thread, so each has timed out on return.)
    EXPECT_FALSE(Send("\x03", false));
    EXPECT_FALSE(Send("\x04", false));
    auto engine = StartEngine();
    EXPECT_TRUE(Send("\x05"));
    EXPECT_TRUE(engine->Expect("recv 1 05"));
    ASSERT_TRUE(mRecorder->WaitFor("connected", 2));
    EXPECT_EQ(mRecorder->Whats(), (std::vector<std::string>{"connected", "disconnected", "connected"}));
    EXPECT_EQ(engine->Lines("recv").size(), 1u) << "only the packet sent after the receiver came back";
    EXPECT_LE(Ms(queued, report.mWhen), 100 + 3000) << "the slot wait, not forever";
}

// Any process may shrink the channel's file, emptied at worst, as by an engine that re-creates
// it with O_TRUNC before growing it: each write still goes through, growing the file under it
// again, and the engine receives it.
TEST_F(cSharedMemSender, AFileShrunkOrEmptiedByAnotherProcessStillTakesEachWrite)
{
    auto tamperer = TestSupport::StartFileTamperer();
    ASSERT_TRUE(tamperer->Ready());
    auto engine = StartEngine();
    ASSERT_TRUE(mSender->Start(u"Chan", 100));
    const std::string file = ObjectFile("Chan_SharedMemory");

    const int sizes[] = {0, 2, 50, 0};
    int k = 0;
    for (int size : sizes)
    {
        SCOPED_TRACE("file of " + std::to_string(size) + " bytes");
        tamperer->Do("truncate " + file + " " + std::to_string(size), "truncated");
        const std::string packet = Bytes({0x10 + k++, 0x20, 0x30});
        EXPECT_TRUE(Send(packet, false));
        EXPECT_TRUE(engine->Expect("recv 3 " + TestSupport::Hex(packet.data(), packet.size(), TestSupport::HexCase::Upper)));
    }
    // Emptied and grown again, as the engine's re-creation ends: queued sends go on as before.
    tamperer->Do("truncate " + file + " 0", "truncated");
    tamperer->Do("truncate " + file + " 104", "truncated");
    EXPECT_TRUE(Send("\x7F"));
    EXPECT_TRUE(engine->Expect("recv 1 7F"));
    EXPECT_TRUE(engine->Lines("timeout").empty());
    EXPECT_EQ(mRecorder->Whats(), (std::vector<std::string>{"connected"}));
}

TEST_F(cSharedMemSender, TenPacketsQueuedWhileTheReceiverIsGoneFirstFailsNineDropped)
{
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back(std::string(1, char(0x10 + i)));
    LoseReceiverThenSend(ten);

    // The report comes from the first of the ten; the nine behind it are dropped at once.
    ASSERT_TRUE(mRecorder->WaitFor("disconnected"));

    // The receiver returns: the next send succeeds, and none of the ten ever arrives.
    auto engine = StartEngine();
    EXPECT_TRUE(Send("\x2A"));
    EXPECT_TRUE(engine->Expect("recv 1 2A"));
    EXPECT_TRUE(mRecorder->WaitFor("connected", 2));
    for (const std::string& line : engine->Lines("recv 1 1"))
        ADD_FAILURE() << "a dropped packet was written: " << line;
    EXPECT_EQ(mRecorder->Whats(), (std::vector<std::string>{"connected", "disconnected", "connected"}));
}

// Records the packets the sender tells dropped; at the first it sends a packet of its own, as
// an owner making up for a drop would.
class cDropRecorder : public QC::cObject
{
public:
    explicit cDropRecorder(QC::cSharedMemSender& sender) : mSender(sender) {}

    void OnDropped(QC::cSharedMemSender*, const QC::sDroppedData* data)
    {
        bool first;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mDropped.push_back(TestSupport::Hex(data->mData, data->mSize, TestSupport::HexCase::Upper));
            mThreads.push_back(cThread::CurrentName() ? cThread::CurrentName() : u"");
            first = mDropped.size() == 1;
            mChanged.notify_all();
        }
        if (first)
            mSender.SendData("\x3F", 1, true);
    }

    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kSoon, [&] { return mDropped.size() >= n; });
    }
    std::vector<std::string> Dropped()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mDropped;
    }
    std::vector<std::u16string> Threads()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mThreads;
    }

private:
    QC::cSharedMemSender& mSender;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mDropped;
    std::vector<std::u16string> mThreads;
};

// Each packet a failed write drops is told, in the order of the sends, on the sender thread: the
// one that failed, then those queued behind it, and a send made while a drop is being told goes
// the same way. A failed synchronous send is not told: its result says so.
TEST_F(cSharedMemSender, DroppedPacketsAreToldInOrderWithASendMadeMeanwhile)
{
    cDropRecorder drops(*mSender);
    mSender->mDataDroppedDelegates.Add(&drops, &cDropRecorder::OnDropped);
    LoseReceiverThenSend({"\x10", "\x11", "\x12"});
    ASSERT_TRUE(drops.WaitFor(4));
    EXPECT_EQ(drops.Dropped(), (std::vector<std::string>{"10", "11", "12", "3F"}));
    for (const std::u16string& thread : drops.Threads())
        EXPECT_EQ(thread, u"Deck/Sender");
    EXPECT_FALSE(Send("\x20", false));

    auto engine = StartEngine();
    EXPECT_TRUE(Send("\x2A"));
    EXPECT_TRUE(engine->Expect("recv 1 2A"));
    EXPECT_EQ(engine->Lines("recv").size(), 1u) << "nothing told dropped arrives";
    EXPECT_EQ(drops.Dropped().size(), 4u);
}

TEST_F(cSharedMemSender, IdleSenderWritesAKeepAliveAfterEachIdlePeriod)
{
    NewSender(Short(20));
    auto engine = StartEngine();
    ASSERT_TRUE(mSender->Start(u"Chan", 100));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(engine->Expect("recv 4 FFFFFFFF"));
    // A queued send is written next, in its turn, and the keep-alives go on after it.
    Send("\x09");
    ASSERT_TRUE(engine->Expect("recv 1 09"));
    ASSERT_TRUE(engine->Expect("recv 4 FFFFFFFF"));
    // The keep-alive is a write like any other: it connects, on the sender thread.
    const auto calls = mRecorder->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].mWhat, "connected");
    EXPECT_EQ(calls[0].mThread, u"Deck/Sender");
}

// The clock counts from the machine's start, and machines that run a Stream Deck stay up for
// months: past 2^63 / 1000 nanoseconds (106.75 days) the keep-alive goes on as before. In a
// process of its own, since the test clock runs ahead of the system's.
TEST_F(cSharedMemSender, KeepAlivesGoOnPastAHundredAndSevenDaysOfUptime)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            constexpr int64_t kDayNs = int64_t(24) * 3600 * 1000000000;
            // Every read moves the clock past the idle time, so each idle wake-up is due.
            TestSupport::TestClock clock(25 * TestSupport::TestClock::kNanosecondsPerMs);
            clock.Advance(std::max<int64_t>(0, 107 * kDayNs - clock.Peek()));
            NewSender(Short(20));
            auto engine = StartEngine();
            if (!mSender->Start(u"Chan", 100))
                _exit(10);
            for (int i = 0; i < 3; ++i)
                if (!engine->Expect("recv 4 FFFFFFFF"))
                    _exit(11);
            mSender.reset();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(cSharedMemSender, SynchronousSendWaitsTheSlotWaitAndReportsOnTheCallersThread)
{
    ASSERT_TRUE(mSender->Start(u"Chan", 100));
    EXPECT_FALSE(Send("\x01", false)) << "no receiver has ever freed the slot";
    EXPECT_TRUE(mRecorder->Calls().empty()) << "never connected, so nothing changed";

    auto engine = StartEngine();
    EXPECT_TRUE(Send("\x05", false));
    EXPECT_TRUE(engine->Expect("recv 1 05"));
    EXPECT_TRUE(engine->Lines("recv 1 01").empty()) << "the timed-out packet was dropped";
    const auto calls = mRecorder->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].mWhat, "connected");
    EXPECT_EQ(calls[0].mThread, std::u16string(cThread::CurrentName()));
}

TEST_F(cSharedMemSender, StopWhileConnectedReportsDisconnectedOnceOnTheStoppingThread)
{
    auto engine = StartEngine();
    ASSERT_TRUE(mSender->Start(u"Chan", 100));
    Send("\x01");
    ASSERT_TRUE(engine->Expect("recv 1 01"));
    ASSERT_TRUE(mRecorder->WaitFor("connected"));

    mSender->Stop();
    EXPECT_FALSE(mSender->IsRunning());
    EXPECT_FALSE(mSender->IsConnected());
    EXPECT_EQ(mSender->ChannelName().Length(), 0);
    const auto calls = mRecorder->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].mWhat, "disconnected");
    EXPECT_EQ(calls[1].mThread, std::u16string(cThread::CurrentName()));

    // Started again on the same channel, it connects anew.
    ASSERT_TRUE(mSender->Start(u"Chan", 100));
    Send("\x02");
    EXPECT_TRUE(engine->Expect("recv 1 02"));
    EXPECT_TRUE(mRecorder->WaitFor("connected", 2));
}

// Misuse is an assertion failure, after which nothing is written or opened.
TEST_F(cSharedMemSender, MisuseIsAnAssertionFailure)
{
    TestSupport::FailureRecorder failures;
    const auto recorded = [&](const std::string& expression) {
        for (const std::u16string& text : failures.Failures())
            if (std::string(text.begin(), text.end()).find(expression) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_FALSE(Send("\x01", false));
    EXPECT_TRUE(recorded("Expression: IsRunning()")) << failures.Last();

    EXPECT_FALSE(mSender->Start(u"Small", 3)) << "a keep-alive needs 4 bytes";
    EXPECT_NE(failures.Last().find("maxDataSize >= 4"), std::string::npos) << failures.Last();
    EXPECT_FALSE(mSender->IsRunning());

    ASSERT_TRUE(mSender->Start(u"Chan", 100));
    const size_t before = failures.Count();
    EXPECT_FALSE(mSender->Start(u"Chan", 100));
    EXPECT_NE(failures.Last().find("Expression: !IsRunning()"), std::string::npos) << failures.Last();

    // A receiver frees the slot, so a write would go through at once.
    auto engine = StartEngine();
    EXPECT_FALSE(Send(std::string(101, 'x'), false));
    EXPECT_FALSE(Send(std::string(101, 'x'), true));
    EXPECT_EQ(failures.Count(), before + 3);
    EXPECT_NE(failures.Last().find("Expression: pSize <= mMaxDataSize"), std::string::npos) << failures.Last();
    EXPECT_TRUE(mSender->IsRunning());
    EXPECT_TRUE(Send("\x01"));
    EXPECT_TRUE(engine->Expect("recv 1 01"));
    EXPECT_TRUE(engine->Lines("oversize").empty()) << "the refused packets were not written";
}

TEST(sSharedMemTimings, DefaultsAreTheChannelsOwn)
{
    ChannelTest::EnsureThreads();
    const sSharedMemTimings timings;
    EXPECT_EQ(timings.mSlotWaitMs, 400u);
    EXPECT_EQ(timings.mKeepAliveIdleMs, 500u);
    EXPECT_EQ(timings.mReceiverIdleMs, 1000u);
    const QC::cSharedMemSender sender(u"Deck");
    EXPECT_EQ(sender.Timings().mSlotWaitMs, 400u);
    EXPECT_EQ(sender.Timings().mKeepAliveIdleMs, 500u);
    auto* receiver = new cSharedMemReceiver(u"EngineLink");
    EXPECT_EQ(receiver->Timings().mReceiverIdleMs, 1000u);
    receiver->TerminateAndWait();
    delete receiver;
}

// Another thread reads the connection state all the while the sender thread changes it: the
// test frees the slot by hand, a keep-alive takes it and connects, the next keep-alive times out
// and disconnects. Run under ThreadSanitizer, which sees any unsynchronised access.
TEST_F(cSharedMemSender, ConnectionStateIsReadWhileTheSenderThreadChangesIt)
{
    sSharedMemTimings timings = Short(1);
    timings.mSlotWaitMs = 5;
    NewSender(timings);
    ASSERT_TRUE(mSender->Start(u"Chan", 100));
    std::atomic<bool> done{false};
    std::atomic<int> changesSeen{0};
    std::thread reader([&] {
        bool last = false;
        while (!done.load())
        {
            const bool now = mSender->IsConnected();
            changesSeen += now != last;
            last = now;
        }
    });
    constexpr size_t kRounds = 100;
    for (size_t i = 1; i <= kRounds; ++i)
    {
        SetEvent("ChanDataProcessed");
        ASSERT_TRUE(mRecorder->WaitFor("connected", i));
        ASSERT_TRUE(mRecorder->WaitFor("disconnected", i));
    }
    done = true;
    reader.join();
    EXPECT_EQ(mRecorder->Count("connected"), kRounds);
    EXPECT_EQ(mRecorder->Count("disconnected"), kRounds);
    EXPECT_FALSE(mSender->IsConnected());
    EXPECT_GT(changesSeen.load(), 0) << "the reader saw the state change at least once";
}

namespace
{

std::atomic<int> gQueued{0};
std::atomic<int> gWritten{0};

void CountHop(QC::LatencyProbe::eHop hop)
{
    if (hop == QC::LatencyProbe::hopPacketQueued)
        ++gQueued;
    else if (hop == QC::LatencyProbe::hopPacketWritten)
        ++gWritten;
}

// A key press or a slider value as the plugin sends them, numbered by i.
std::string MixedPacket(int i)
{
    auto word = [](uint32_t v) { return Bytes({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)}); };
    if (i % 3 == 2)
        return word(5) + word(uint32_t(i)) + word(0x3F000000u + uint32_t(i));
    return word(i % 3 == 0 ? 3 : 4) + word(uint32_t(i));
}

}  // namespace

// A burst of key presses and slider values, sent asynchronously while every core is kept busy,
// arrives complete and in the order sent, whether each packet was written on the caller's thread
// (slot free, nothing queued) or queued behind others for the sender thread.
TEST_F(cSharedMemSender, MixedBurstUnderLoadArrivesInOrderWrittenDirectlyOrQueued)
{
    auto engine = StartEngine();
    ASSERT_TRUE(mSender->Start(u"Chan", 100));
    ASSERT_TRUE(Send(MixedPacket(0)));
    ASSERT_TRUE(engine->Expect("recv 8 " + TestSupport::Hex(MixedPacket(0), TestSupport::HexCase::Upper)));
    ASSERT_TRUE(mRecorder->WaitFor("connected"));

    std::atomic<bool> done{false};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        load.emplace_back([&done] {
            volatile unsigned spin = 0;
            while (!done.load(std::memory_order_relaxed))
                spin = spin + 1;
        });
    gQueued = 0;
    gWritten = 0;
    QC::LatencyProbe::Install(&CountHop);
    // Rounds of bursts; before each, the last packet is seen arriving, so the first of the next
    // round finds the slot about to be free. Within a burst the packets are spaced by a few to
    // some tens of microseconds (pacing, not waiting for anything), so that the slot comes free
    // now and then while packets are still queued: a write that overtook them would show.
    constexpr int kRounds = 100;
    int sent = 1;
    for (int round = 0; round < kRounds; ++round)
    {
        const int burst = 1 + round % 8;
        for (int k = 0; k < burst; ++k)
        {
            ASSERT_TRUE(Send(MixedPacket(sent++)));
            const Clock::time_point paced = Clock::now() + std::chrono::microseconds((sent * 37) % 90);
            while (Clock::now() < paced)
            {
            }
        }
        const std::string last = MixedPacket(sent - 1);
        ASSERT_TRUE(engine->Expect("recv " + std::to_string(last.size()) + " " + TestSupport::Hex(last, TestSupport::HexCase::Upper)))
            << "packet " << sent - 1 << " did not arrive";
    }
    QC::LatencyProbe::Install(nullptr);
    done = true;
    for (auto& thread : load)
        thread.join();

    const std::vector<std::string> lines = engine->Lines("recv");
    ASSERT_EQ(lines.size(), size_t(sent)) << "none lost, none doubled";
    for (int i = 0; i < sent; ++i)
    {
        const std::string packet = MixedPacket(i);
        ASSERT_EQ(lines[size_t(i)], "recv " + std::to_string(packet.size()) + " " +
                                        TestSupport::Hex(packet, TestSupport::HexCase::Upper))
            << "packet " << i;
    }
    // Both ways were taken, or the test showed nothing about their order against each other.
    EXPECT_GT(gQueued.load(), 0);
    EXPECT_LT(gQueued.load(), gWritten.load());
    EXPECT_EQ(mRecorder->Count("disconnected"), 0u);
}

// Packets written on the caller's thread never wake the sender thread, yet they keep the channel
// alive: no keep-alive goes out while they come more often than the idle time, and one follows
// an idle time after the last of them.
TEST_F(cSharedMemSender, WritesOnTheCallersThreadPutOffTheKeepAlive)
{
    NewSender(Short(300));
    auto engine = StartEngine();
    ASSERT_TRUE(mSender->Start(u"Chan", 100));
    ASSERT_TRUE(Send(Bytes({1})));
    ASSERT_TRUE(engine->Expect("recv 1 01"));
    ASSERT_TRUE(mRecorder->WaitFor("connected"));
    // About four idle times of traffic, one packet every 20 ms: pacing, not waiting for anything.
    for (int i = 2; i < 60; ++i)
    {
        ASSERT_TRUE(Send(Bytes({i})));
        ASSERT_TRUE(engine->Expect("recv 1 " + TestSupport::Hex(Bytes({i}), TestSupport::HexCase::Upper)));
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_TRUE(engine->Lines("recv 4 FFFFFFFF").empty()) << "a keep-alive went out between packets";
    EXPECT_TRUE(engine->Expect("recv 4 FFFFFFFF"));
}
