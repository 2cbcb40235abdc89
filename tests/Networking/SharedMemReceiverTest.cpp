#include "Networking/SharedMemReceiver.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FailureRecorder.h"
#include "FileTamperer.h"
#include "Hex.h"
#include "ChannelTestSupport.h"

namespace QC = Quenstrel::Common;
using QC::sSharedMemTimings;
using QC::sReceivedData;
using QC::cObject;
using QC::cThread;
using namespace ChannelTest;

namespace
{

long long Ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration_cast<milliseconds>(b - a).count();
}

class cSharedMemReceiver : public ChannelFixture
{
protected:
    void SetUp() override
    {
        ChannelFixture::SetUp();
        NewReceiver(sSharedMemTimings());
    }
    // Replaces the receiver, which must not have been started yet.
    void NewReceiver(const sSharedMemTimings& timings)
    {
        if (mReceiver)
        {
            mReceiver->TerminateAndWait();
            delete mReceiver;
        }
        mReceiver = new QC::cSharedMemReceiver(u"EngineLink", timings);
        mReceiver->mConnectionChangedDelegates.Add(&mRecorder, &cRecorder::OnReceiverConnection);
        mReceiver->mDataReceivedDelegates.Add(&mRecorder, &cRecorder::OnData);
    }
    void TearDown() override
    {
        mReceiver->TerminateAndWait();
        delete mReceiver;
        ChannelFixture::TearDown();
    }

    std::unique_ptr<cEngine> StartEngine(const std::string& max = "100")
    {
        auto engine = std::make_unique<cEngine>(std::vector<std::string>{"--send", "Chan", max});
        EXPECT_TRUE(engine->Ready());
        return engine;
    }

    // Has the stand-in send, and waits until it reports the write.
    void EngineSends(cEngine& engine, const std::string& command, const std::string& length)
    {
        engine.Command(command);
        EXPECT_TRUE(engine.Expect("sent " + length)) << command;
    }

    cRecorder mRecorder;
    QC::cSharedMemReceiver* mReceiver = nullptr;
};

}  // namespace

class SharedMemReceiverOrder : public cSharedMemReceiver, public ::testing::WithParamInterface<bool>
{
};

// Either side may come first. The receiver frees the slot when it starts, so the first write of
// a sender that came first or later succeeds at once, and again after every packet.
TEST_P(SharedMemReceiverOrder, PacketsAreDeliveredOnTheReceiverThreadAfterOneConnectedReport)
{
    const bool engineFirst = GetParam();
    std::unique_ptr<cEngine> engine;
    if (engineFirst)
        engine = StartEngine();
    ASSERT_TRUE(mReceiver->Start(u"Chan", 100));
    EXPECT_TRUE(mReceiver->IsRunning());
    EXPECT_EQ(std::u16string(mReceiver->ChannelName()), u"Chan");
    if (!engineFirst)
        engine = StartEngine();

    EngineSends(*engine, "send 0A0B", "2");
    EngineSends(*engine, "send 0C", "1");
    EngineSends(*engine, "send 0D0E0F", "3");
    ASSERT_TRUE(mRecorder.WaitForCalls(4));
    EXPECT_TRUE(engine->Lines("timeout").empty());
    EXPECT_EQ(mRecorder.Whats(), (std::vector<std::string>{"connected", "data 0A0B", "data 0C", "data 0D0E0F"}));
    for (const sCall& call : mRecorder.Calls())
        EXPECT_EQ(call.mThread, u"EngineLink") << call.mWhat;
    EXPECT_TRUE(mReceiver->IsConnected());
}

INSTANTIATE_TEST_SUITE_P(cSharedMemReceiver, SharedMemReceiverOrder, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "EngineFirst" : "ReceiverFirst"; });

TEST_F(cSharedMemReceiver, KeepAliveConnectsButOnlyOtherPacketsAreDelivered)
{
    auto engine = StartEngine();
    ASSERT_TRUE(mReceiver->Start(u"Chan", 100));
    EngineSends(*engine, "send FFFFFFFF", "4");
    ASSERT_TRUE(mRecorder.WaitFor("connected"));

    // Only length 4 with all four bytes FF is a keep-alive.
    struct sCase
    {
        const char* hex;
        const char* length;
    };
    const sCase cases[] = {{"FFFFFFFE", "4"}, {"FEFFFFFF", "4"}, {"FFFFFF", "3"}, {"FFFFFFFFFF", "5"}, {"", "0"}};
    for (const sCase& c : cases)
        EngineSends(*engine, std::string("send ") + c.hex, c.length);
    EngineSends(*engine, "send FFFFFFFF", "4");
    EngineSends(*engine, "send 01", "1");
    ASSERT_TRUE(mRecorder.WaitFor("data 01"));
    EXPECT_EQ(mRecorder.Whats(), (std::vector<std::string>{"connected", "data FFFFFFFE", "data FEFFFFFF", "data FFFFFF",
                                                           "data FFFFFFFFFF", "data ", "data 01"}));
    EXPECT_TRUE(engine->Lines("timeout").empty()) << "a keep-alive frees the slot like any packet";
}

TEST_F(cSharedMemReceiver, AnIdlePeriodWithoutPacketsDisconnectsOnceAndTheNextPacketReconnectsFirst)
{
    sSharedMemTimings timings;
    timings.mReceiverIdleMs = 100;
    NewReceiver(timings);
    auto engine = StartEngine();
    ASSERT_TRUE(mReceiver->Start(u"Chan", 100));
    EngineSends(*engine, "send 01", "1");
    ASSERT_TRUE(mRecorder.WaitFor("data 01"));
    const Clock::time_point delivered = mRecorder.Calls().back().mWhen;

    ASSERT_TRUE(mRecorder.WaitFor("disconnected", 1, kSoon));
    const sCall report = mRecorder.Calls().back();
    EXPECT_LE(Ms(delivered, report.mWhen), 100 + 3000);
    EXPECT_EQ(report.mThread, u"EngineLink");
    EXPECT_FALSE(mReceiver->IsConnected());

    // Further idle periods (the stand-in lets three pass) report nothing: the next report is the
    // reconnection, before its data.
    engine->Command("wait 300");
    EngineSends(*engine, "send 02", "1");
    ASSERT_TRUE(mRecorder.WaitFor("data 02"));
    EXPECT_EQ(mRecorder.Whats(), (std::vector<std::string>{"connected", "data 01", "disconnected", "connected", "data 02"}));
}

TEST_F(cSharedMemReceiver, TerminatingAConnectedReceiverReportsDisconnectedOnceOnTheTerminatingThread)
{
    auto engine = StartEngine();
    ASSERT_TRUE(mReceiver->Start(u"Chan", 100));
    EngineSends(*engine, "send 01", "1");
    ASSERT_TRUE(mRecorder.WaitFor("data 01"));

    mReceiver->TerminateAndWait();
    EXPECT_FALSE(mReceiver->IsRunning());
    EXPECT_FALSE(mReceiver->IsConnected());
    const auto calls = mRecorder.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].mWhat, "disconnected");
    EXPECT_EQ(calls[2].mThread, std::u16string(cThread::CurrentName()));
}

// A terminated receiver's thread never runs again: starting it once more is refused and frees no
// slot, so the engine's next packet waits for a receiver that reads it, and a new one does.
TEST_F(cSharedMemReceiver, StartAfterTerminateIsRefusedAndTheNextReceiverGetsEveryPacket)
{
    auto engine = StartEngine();
    ASSERT_TRUE(mReceiver->Start(u"Chan", 100));
    EngineSends(*engine, "send 01", "1");
    ASSERT_TRUE(mRecorder.WaitFor("data 01"));
    mReceiver->TerminateAndWait();

    EXPECT_FALSE(mReceiver->Start(u"Chan", 100));
    EXPECT_FALSE(mReceiver->IsRunning());
    // Unread, the packet stays pending for the receiver that comes next.
    EngineSends(*engine, "send 02", "1");
    NewReceiver(sSharedMemTimings());
    ASSERT_TRUE(mReceiver->Start(u"Chan", 100));
    EngineSends(*engine, "send 03", "1");
    ASSERT_TRUE(mRecorder.WaitFor("data 03"));
    EXPECT_EQ(mRecorder.Count("data 02"), 1u);
    EXPECT_TRUE(engine->Lines("timeout").empty());
}

// A sender that ended after taking the free signal and before signalling its packet leaves the
// slot taken; once the channel has been idle, the receiver frees it again, so the next sender's
// packet goes through instead of timing out until the receiver restarts.
TEST_F(cSharedMemReceiver, ASlotLeftTakenByASenderThatDiedIsFreedAfterAnIdlePeriod)
{
    auto first = StartEngine();
    ASSERT_TRUE(mReceiver->Start(u"Chan", 100));
    EngineSends(*first, "send 01", "1");
    ASSERT_TRUE(mRecorder.WaitFor("data 01"));
    first->Kill();
    DrainEvent("ChanDataProcessed");  // its last act: it took the free signal

    // The next sender waits long enough for the receiver's idle period to pass.
    auto next = std::make_unique<cEngine>(std::vector<std::string>{"--send", "Chan", "100", "--write-timeout", "10000"});
    ASSERT_TRUE(next->Ready());
    EngineSends(*next, "send 02", "1");
    ASSERT_TRUE(mRecorder.WaitFor("data 02"));
    EXPECT_TRUE(next->Lines("timeout").empty());
}

// A length field above the receiver's maximum reaches no handler, whatever the mapping's size,
// and the slot is freed all the same.
TEST_F(cSharedMemReceiver, ALengthAboveTheMaximumIsDroppedAndTheSlotFreed)
{
    struct sCase
    {
        const char* engineMax;  // the stand-in may have made the mapping larger
        const char* command;
        const char* length;
    };
    const sCase cases[] = {
        {"100", "sendlen 101 01", "101"},
        {"100", "sendlen 4294967295 01", "4294967295"},
        {"200", "sendlen 150 01", "150"},
    };
    ASSERT_TRUE(mReceiver->Start(u"Chan", 100));
    for (const sCase& c : cases)
    {
        auto engine = StartEngine(c.engineMax);
        EngineSends(*engine, c.command, c.length);
        EngineSends(*engine, "send 05", "1");
        EXPECT_TRUE(engine->Lines("timeout").empty()) << c.command;
    }
    ASSERT_TRUE(mRecorder.WaitFor("data 05", 3));
    EXPECT_EQ(mRecorder.Whats(), (std::vector<std::string>{"connected", "data 05", "data 05", "data 05"}));

    // Exactly the maximum is delivered, all of it.
    auto engine = StartEngine();
    EngineSends(*engine, "sendlen 100 06", "100");
    ASSERT_TRUE(mRecorder.WaitForCalls(5));
    const std::string last = mRecorder.Whats().back();
    EXPECT_EQ(last.size(), std::string("data ").size() + 200);
    EXPECT_EQ(last.substr(0, 7), "data 06");
}

// Any process may shrink the channel's file (an engine that re-creates it with O_TRUNC before
// growing it does). A packet the file no longer holds whole is dropped, whatever its length field
// says, and the slot freed; one it still holds is delivered; the receiver lives on and reads the
// next packet once the file has grown again.
TEST_F(cSharedMemReceiver, APacketCutShortByAnotherProcessIsDroppedAndTheSlotFreed)
{
    sSharedMemTimings timings;
    timings.mReceiverIdleMs = cThread::kInfinite;  // only a read frees the slot
    NewReceiver(timings);
    ASSERT_TRUE(mReceiver->Start(u"Chan", 100));
    ASSERT_TRUE(WaitEvent("ChanDataProcessed")) << "the free signal of the start";
    auto tamperer = TestSupport::StartFileTamperer();
    ASSERT_TRUE(tamperer->Ready());
    const std::string file = ObjectFile("Chan_SharedMemory");

    struct sCase
    {
        int size;  // of the file once the packet (length 5, 9 bytes in all) is in it
        bool delivered;
    };
    const sCase cases[] = {{0, false}, {2, false}, {8, false}, {9, true}, {104, true}};
    for (const sCase& c : cases)
    {
        SCOPED_TRACE("file of " + std::to_string(c.size) + " bytes");
        tamperer->Do("put " + file + " 050000000102030405", "put");
        tamperer->Do("truncate " + file + " " + std::to_string(c.size), "truncated");
        const size_t before = mRecorder.Count("data 0102030405");
        SetEvent("ChanProcessData");  // as the writer of the packet would
        ASSERT_TRUE(WaitEvent("ChanDataProcessed")) << "the slot was freed after the packet";
        EXPECT_EQ(mRecorder.Count("data 0102030405"), before + (c.delivered ? 1 : 0));
        tamperer->Do("truncate " + file + " 104", "truncated");
    }
    EXPECT_EQ(mRecorder.Count("data 0102030405"), 2u);
    EXPECT_EQ(mRecorder.Whats().size(), 3u) << "nothing but the whole packets and one connected report";

    SetEvent("ChanDataProcessed");  // the last free signal, taken above, goes to a real sender
    auto engine = StartEngine();
    EngineSends(*engine, "send 0A", "1");
    ASSERT_TRUE(mRecorder.WaitFor("data 0A"));
    EXPECT_EQ(mRecorder.Whats(), (std::vector<std::string>{"connected", "data 0102030405", "data 0102030405", "data 0A"}));
}

TEST_F(cSharedMemReceiver, APacketLeftByAReceiverThatWentAwayIsReadBeforeTheSlotIsFreed)
{
    // The sender waits long, so its second packet is ready the moment the slot is freed.
    cEngine engine({"--send", "Chan", "100", "--write-timeout", "10000"});
    ASSERT_TRUE(engine.Ready());
    auto* gone = new QC::cSharedMemReceiver(u"Gone");
    ASSERT_TRUE(gone->Start(u"Chan", 100));  // frees the slot...
    gone->TerminateAndWait();                // ...and goes before anything comes
    delete gone;
    EngineSends(engine, "send 0A0A0A0A0A", "5");  // signalled, never read
    engine.Command("send 0B0B");                  // waits for the slot

    ASSERT_TRUE(mReceiver->Start(u"Chan", 100));
    ASSERT_TRUE(engine.Expect("sent 2"));
    ASSERT_TRUE(mRecorder.WaitFor("data 0B0B"));
    EXPECT_EQ(mRecorder.Whats(), (std::vector<std::string>{"connected", "data 0A0A0A0A0A", "data 0B0B"}));
}

TEST_F(cSharedMemReceiver, StartingTwiceIsAnAssertionFailure)
{
    ASSERT_TRUE(mReceiver->Start(u"Chan", 100));
    TestSupport::FailureRecorder failures;
    EXPECT_FALSE(mReceiver->Start(u"Chan", 100));
    EXPECT_NE(failures.Last().find("!IsRunning()"), std::string::npos) << failures.Last();
    EXPECT_TRUE(mReceiver->IsRunning());
}

namespace
{

// Checks the packets of a flood: each holds its number K as a repeated 32-bit word.
class cFloodChecker : public cObject
{
public:
    void OnData(QC::cSharedMemReceiver*, const sReceivedData* data)
    {
        const unsigned char* bytes = static_cast<const unsigned char*>(data->mData);
        uint32_t k = 0;
        bool whole = data->mSize == 100;
        for (unsigned i = 0; i < data->mSize; ++i)
        {
            if (i < 4)
                k |= uint32_t(bytes[i]) << (8 * i);
            else
                whole = whole && bytes[i] == bytes[i % 4];
        }
        std::lock_guard<std::mutex> lock(mMutex);
        if (!whole)
            ++mTorn;
        mReceived.push_back(k);
        mLastSeen = mLastSeen || k == mLast;
        mChanged.notify_all();
    }
    explicit cFloodChecker(uint32_t last) : mLast(last) {}

    // True once n packets came in all, or the last one.
    bool WaitForCount(size_t n)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kSoon, [&] { return mReceived.size() >= n || mLastSeen; });
    }
    bool WaitForPacket(uint32_t k)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kSoon, [&] { return !mReceived.empty() && mReceived.back() == k; });
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mReceived.size();
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<uint32_t> mReceived;
    size_t mTorn = 0;
    const uint32_t mLast;
    bool mLastSeen = false;
};

}  // namespace

// Receivers started one after another against a sender that writes without pause: a receiver
// may start while the sender holds the free signal its predecessor gave last. No packet may then
// be lost, torn or read twice, and the sender must never find a second free signal.
struct sFlood
{
    uint32_t mPackets;
    int mHoldUs;  // how long each write holds the free signal before it signals its packet
};

class SharedMemReceiverRestart : public cSharedMemReceiver, public ::testing::WithParamInterface<sFlood>
{
};

TEST_P(SharedMemReceiverRestart, ReceiversStartedAgainstAWritingSenderLoseAndTearNothing)
{
    const uint32_t kPackets = GetParam().mPackets;
    const int holdUs = GetParam().mHoldUs;
    // The sender waits long for a receiver, so that no packet is dropped between two of them.
    cEngine engine({"--send", "Chan", "100", "--write-timeout", "10000"});
    ASSERT_TRUE(engine.Ready());
    cFloodChecker checker(kPackets - 1);
    engine.Command("flood " + std::to_string(kPackets) + " " + std::to_string(holdUs));

    // The grace a starting receiver gives a sender that holds the free signal is the channel's
    // one timing assumption; a loaded machine can stall the stand-in between taking the signal
    // and signalling its packet for longer than the default 20 ms, so the test gives more.
    sSharedMemTimings timings;
    timings.mStartGraceMs = 500;
    int receivers = 0;
    for (; engine.Lines("flooded").empty(); ++receivers)
    {
        auto* receiver = new QC::cSharedMemReceiver(u"Restarted", timings);
        receiver->mDataReceivedDelegates.Add(&checker, &cFloodChecker::OnData);
        ASSERT_TRUE(receiver->Start(u"Chan", 100));
        const size_t before = checker.Count();
        checker.WaitForCount(before + 2);
        receiver->TerminateAndWait();
        delete receiver;
    }
    // The last flood packet is either left pending, and the fixture's receiver reads it, or it
    // went with the last restarted receiver, stopped just after taking its signal. A packet sent
    // now, numbered past the flood, marks the end in both cases.
    mReceiver->mDataReceivedDelegates.Add(&checker, &cFloodChecker::OnData);
    ASSERT_TRUE(mReceiver->Start(u"Chan", 100));
    std::string end(100, '\0');
    for (size_t i = 0; i < end.size(); ++i)
        end[i] = char(kPackets >> (8 * (i % 4)));
    engine.Command("send " + TestSupport::Hex(end));
    ASSERT_TRUE(checker.WaitForPacket(kPackets));

    std::vector<uint32_t> received;
    size_t torn;
    {
        std::lock_guard<std::mutex> lock(checker.mMutex);
        received = checker.mReceived;
        torn = checker.mTorn;
    }
    received.pop_back();  // the end mark
    std::vector<int> seen(kPackets, 0);
    size_t outOfRange = 0;
    for (uint32_t k : received)
        k < kPackets ? void(++seen[k]) : void(++outOfRange);
    size_t lost = 0, twice = 0;
    for (int n : seen)
    {
        lost += n == 0;
        twice += n > 1;
    }
    const std::string flooded = engine.Lines("flooded").back();
    std::printf("%d receivers, %zu packets read: %zu lost, %zu torn, %zu read twice; %s\n", receivers,
                received.size(), lost, torn, twice, flooded.c_str());
    EXPECT_EQ(flooded, "flooded " + std::to_string(kPackets) + " doubles 0") << "a second free signal";
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(outOfRange, 0u);
    EXPECT_EQ(twice, 0u);
    // A receiver terminated just after its wait took a packet's signal ends without reading it:
    // at most that one packet per receiver.
    EXPECT_LE(lost, size_t(receivers));
    EXPECT_TRUE(engine.Lines("dropped").empty());
}

INSTANTIATE_TEST_SUITE_P(cSharedMemReceiver, SharedMemReceiverRestart, ::testing::Values(sFlood{8000, 0}, sFlood{4000, 1000}),
                         [](const ::testing::TestParamInfo<sFlood>& info) { return info.param.mHoldUs ? "SlowWriter" : "FastWriter"; });
