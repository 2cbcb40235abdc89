#include "Networking/SharedMemSender.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FailureRecorder.h"
#include "ChannelTestSupport.h"

using namespace Quenstrel::Common;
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

class SharedMemSenderTest : public ChannelFixture
{
protected:
    void SetUp() override
    {
        ChannelFixture::SetUp();
        NewSender();
    }
    void TearDown() override
    {
        mSender.reset();
        ChannelFixture::TearDown();
    }

    void NewSender()
    {
        mSender.reset();
        mRecorder = std::make_unique<cRecorder>();
        mSender = std::make_unique<cSharedMemSender>(u"Deck");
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

    // Connects through a stand-in on channel, then takes the receiver away: the stand-in is
    // killed and the slot it freed last is taken back, as if it had gone before freeing it.
    // Then sends packets asynchronously. False when the machine stalled so long (500 ms) that
    // a keep-alive may have started waiting before the packets were queued, which would make
    // the outcome ambiguous; the caller tries again.
    bool LoseReceiverThenSend(const std::string& channel, const std::vector<std::string>& packets,
                              Clock::time_point& queued)
    {
        auto engine = StartEngine(channel);
        EXPECT_TRUE(mSender->Start(cString(std::u16string(channel.begin(), channel.end()).c_str()), 100));
        const Clock::time_point start = Clock::now();
        Send("\x01");
        EXPECT_TRUE(engine->Expect("recv 1 01"));
        EXPECT_TRUE(mRecorder->WaitFor("connected"));
        engine->Kill();
        DrainEvent(channel + "DataProcessed");
        for (const std::string& packet : packets)
            Send(packet);
        queued = Clock::now();
        return Ms(start, queued) < 450;
    }

    std::unique_ptr<cRecorder> mRecorder;
    std::unique_ptr<cSharedMemSender> mSender;
};

}  // namespace

// Either side may come first; the first write reports the connection once, on the sender thread.
class SharedMemSenderOrder : public SharedMemSenderTest, public ::testing::WithParamInterface<bool>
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
    EXPECT_TRUE(engine->Expect("recv 100 " + Hex(full.data(), full.size())));
    ASSERT_TRUE(mRecorder->WaitFor("connected"));
    EXPECT_TRUE(mSender->IsConnected());

    // A keep-alive may have connected before the first packet (sender first); either way once.
    const auto calls = mRecorder->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].mWhat, "connected");
    EXPECT_EQ(calls[0].mThread, u"Deck/Sender");
    EXPECT_TRUE(engine->Lines("oversize").empty());
}

INSTANTIATE_TEST_SUITE_P(EitherSideFirst, SharedMemSenderOrder, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "EngineFirst" : "SenderFirst"; });

TEST_F(SharedMemSenderTest, WriteTimesOutAfterAbout400msWhenTheReceiverIsGoneAndReportsOnce)
{
    Clock::time_point queued;
    bool unambiguous = false;
    for (int attempt = 0; attempt < 3 && !unambiguous; ++attempt)
    {
        if (attempt)
            NewSender();
        unambiguous = LoseReceiverThenSend("Chan" + std::to_string(attempt), {"\x02"}, queued);
    }
    ASSERT_TRUE(unambiguous) << "the machine stalled for 500 ms three times";

    ASSERT_TRUE(mRecorder->WaitFor("disconnected"));
    const sCall report = mRecorder->Calls().back();
    EXPECT_EQ(report.mThread, u"Deck/Sender");
    EXPECT_GE(Ms(queued, report.mWhen), 390);
    EXPECT_LE(Ms(queued, report.mWhen), 400 + 3000);
    EXPECT_FALSE(mSender->IsConnected());

    // Later time-outs, of packets and keep-alives alike, report nothing more.
    Send("\x03");
    Send("\x04");
    EXPECT_FALSE(mRecorder->WaitForCalls(3, kQuiet));
    EXPECT_EQ(mRecorder->Whats(), (std::vector<std::string>{"connected", "disconnected"}));
}

TEST_F(SharedMemSenderTest, TenPacketsQueuedWhileTheReceiverIsGoneFirstFailsNineDropped)
{
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back(std::string(1, char(0x10 + i)));
    Clock::time_point queued;
    bool unambiguous = false;
    int attempt = 0;
    for (; attempt < 3 && !unambiguous; ++attempt)
    {
        if (attempt)
            NewSender();
        unambiguous = LoseReceiverThenSend("Chan" + std::to_string(attempt), ten, queued);
    }
    ASSERT_TRUE(unambiguous) << "the machine stalled for 500 ms three times";

    // The report comes from the first of the ten; the nine behind it are dropped at once.
    ASSERT_TRUE(mRecorder->WaitFor("disconnected"));
    EXPECT_GE(Ms(queued, mRecorder->Calls().back().mWhen), 390);

    // The receiver returns: the next send succeeds, and none of the ten ever arrives.
    auto engine = StartEngine("Chan" + std::to_string(attempt - 1));
    EXPECT_TRUE(Send("\x2A"));
    EXPECT_TRUE(engine->Expect("recv 1 2A"));
    EXPECT_TRUE(mRecorder->WaitFor("connected", 2));
    for (const std::string& line : engine->Lines("recv 1 1"))
        ADD_FAILURE() << "a dropped packet was written: " << line;
    EXPECT_EQ(mRecorder->Whats(), (std::vector<std::string>{"connected", "disconnected", "connected"}));
}

TEST_F(SharedMemSenderTest, IdleSenderWritesAKeepAliveAbout500msApart)
{
    auto engine = StartEngine();
    ASSERT_TRUE(mSender->Start(u"Chan", 100));
    std::vector<int64_t> times;
    for (int i = 0; i < 4; ++i)
    {
        int64_t when = 0;
        ASSERT_TRUE(engine->Expect("recv 4 FFFFFFFF", kSoon, &when));
        times.push_back(when);
    }
    for (size_t i = 1; i < times.size(); ++i)
    {
        EXPECT_GE(times[i] - times[i - 1], 350) << i;
        EXPECT_LE(times[i] - times[i - 1], 500 + 2500) << i;
    }
    // The keep-alive is a write like any other: it connects, on the sender thread.
    const auto calls = mRecorder->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].mWhat, "connected");
    EXPECT_EQ(calls[0].mThread, u"Deck/Sender");
}

TEST_F(SharedMemSenderTest, SynchronousSendWaitsAbout400msAndReportsOnTheCallersThread)
{
    ASSERT_TRUE(mSender->Start(u"Chan", 100));
    const Clock::time_point before = Clock::now();
    EXPECT_FALSE(Send("\x01", false)) << "no receiver has ever freed the slot";
    const long long waited = Ms(before, Clock::now());
    EXPECT_GE(waited, 395);
    EXPECT_LE(waited, 400 + 1500);
    EXPECT_TRUE(mRecorder->Calls().empty()) << "never connected, so nothing changed";

    auto engine = StartEngine();
    EXPECT_TRUE(Send("\x05", false));
    EXPECT_TRUE(engine->Expect("recv 1 05"));
    const auto calls = mRecorder->Calls();
    ASSERT_GE(calls.size(), 1u);
    EXPECT_EQ(calls[0].mWhat, "connected");
    // Unless a keep-alive of the sender thread came first, the caller's thread reported it.
    if (calls[0].mThread != u"Deck/Sender")
    {
        EXPECT_EQ(calls[0].mThread, std::u16string(cThread::CurrentName()));
    }
}

TEST_F(SharedMemSenderTest, StopWhileConnectedReportsDisconnectedOnceOnTheStoppingThread)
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
TEST_F(SharedMemSenderTest, MisuseIsAnAssertionFailure)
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
