// The UDP receiver's packet delegate calling back into its receiver and into a sender paired
// with it, as the headers allow: every call ends or goes on as it should, with no hang, no
// spinning thread and no assertion, against a real python3 peer on loopback.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FailureRecorder.h"
#include "Networking/UdpReceiver.h"
#include "Networking/UdpSender.h"
#include "Platform/LastError.h"
#include "UdpTestSupport.h"

namespace QC = Quenstrel::Common;
using QC::cString;
using QC::cUdpReceiver;
using QC::cUdpSender;
using TcpTest::cLogRecorder;
using TcpTest::CpuWhile;
using TcpTest::kIdleCpu;
using TcpTest::kQuiet;
using UdpTest::cPeer;
using UdpTest::IP;
using UdpTest::kSoon;
using TcpTest::Wide;

namespace
{

enum eCall
{
    callStop,          // the receiver's Stop
    callRestart,       // its Stop, then Start on the same port
    callGetters,       // IsRunning, Socket and the listen fields
    callSend,          // the paired sender's SendData, a reply to the datagram's source
    callSenderStop,    // the paired sender's Stop
    callPair,          // the sender's Start with this receiver, then its SendData
    callStopThenSend,  // the receiver's Stop, then the paired sender's SendData
};

enum eSender
{
    senderNone,
    senderSync,
    senderAsync,
};

struct sRow
{
    eCall mCall;
    eSender mSender;
};

std::string RowName(const sRow& row)
{
    static const char* const calls[] = {"Stop", "Stop+Start", "getters", "sender SendData", "sender Stop",
                                        "sender Start+SendData", "Stop+sender SendData"};
    static const char* const senders[] = {"no sender", "synchronous sender", "queued sender"};
    return std::string(calls[row.mCall]) + " with " + senders[row.mSender];
}

// Makes one call the first time the packet delegate runs, and records every datagram.
class cCaller : public TcpTest::cOnceCaller
{
public:
    cCaller(eCall call, cUdpSender* sender) : mCall(call), mSender(sender) {}

    void OnPacket(cUdpReceiver* receiver, QC::sUdpPacket* packet)
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mPackets.emplace_back(reinterpret_cast<const char*>(packet->mData), packet->mSize);
        }
        mChanged.notify_all();
        if (!FirstTurn())
            return;
        Call(receiver, packet);
        CallDone();
    }

    bool WaitPackets(size_t count, std::chrono::milliseconds timeout = kSoon)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] { return mPackets.size() >= count; });
    }
    std::vector<std::string> Packets()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mPackets;
    }

    // What the call saw, read once it is done.
    bool mStarted = false;
    bool mRunning = false;
    int mSocketPort = -1;
    cString mListenName;
    unsigned mListenIP = 1;
    int mListenPort = -1;
    unsigned mGroup = 1;
    int mSent = -2;
    uint32_t mError = 0;

private:
    void Call(cUdpReceiver* receiver, QC::sUdpPacket* packet)
    {
        switch (mCall)
        {
        case callStop:
            receiver->Stop();
            mRunning = receiver->IsRunning();
            break;
        case callRestart:
        {
            const int port = receiver->ListenPort();
            receiver->Stop();
            mStarted = receiver->Start(u"127.0.0.1", port, u"", false, false);
            mRunning = receiver->IsRunning();
            break;
        }
        case callGetters:
            mRunning = receiver->IsRunning();
            mSocketPort = receiver->Socket() ? UdpTest::PortOf(*receiver) : -1;
            mListenName = receiver->ListenName();
            mListenIP = receiver->ListenIP();
            mListenPort = receiver->ListenPort();
            mGroup = receiver->MulticastGroup();
            break;
        case callSend:
            mSent = mSender->SendData("back", 4, packet->mIP, packet->mPort);
            break;
        case callSenderStop:
            mSender->Stop();
            mRunning = mSender->IsRunning();
            break;
        case callPair:
            mStarted = mSender->Start(receiver);
            mSent = mSender->SendData("back", 4, packet->mIP, packet->mPort);
            break;
        case callStopThenSend:
            receiver->Stop();
            Quenstrel::Platform::SetLastError(0);
            mSent = mSender->SendData("back", 4, packet->mIP, packet->mPort);
            mError = Quenstrel::Platform::LastError();
            break;
        }
    }

    const eCall mCall;
    cUdpSender* const mSender;
    std::vector<std::string> mPackets;
};

class cUdpDelegateCallsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { UdpTest::EnsureNetworking(); }
    void TearDown() override { TcpTest::CollectThreads(); }

    static std::string NextName()
    {
        static int counter = 0;
        return "UdpDc" + std::to_string(++counter);
    }
};

}  // namespace

// Every call from the packet delegate, with no sender, a synchronous and a queued one paired
// with the receiver. A stopped receiver delivers nothing more and its port is free for the next
// Start; a restarted one delivers the next datagram; a reply leaves from the receiver's port; a
// sender paired with a stopped receiver sends nothing. Afterwards the receiver's thread and the
// sender's thread wait without using the processor, and no check failed.
TEST_F(cUdpDelegateCallsTest, PacketDelegateCallsBackWithoutHangSpinOrAssertion)
{
    const sRow rows[] = {
        {callStop, senderNone},         {callStop, senderSync},        {callRestart, senderNone},
        {callRestart, senderAsync},     {callGetters, senderNone},     {callSend, senderSync},
        {callSend, senderAsync},        {callSenderStop, senderSync},  {callSenderStop, senderAsync},
        {callPair, senderSync},         {callPair, senderAsync},       {callStopThenSend, senderSync},
        {callStopThenSend, senderAsync},
    };
    // One peer for all rows: each leaves nothing for it to receive.
    cPeer peer;
    ASSERT_GT(peer.Bind("127.0.0.1"), 0);
    for (const sRow& row : rows)
    {
        SCOPED_TRACE(RowName(row));
        TestSupport::FailureRecorder failures;
        const std::string name = NextName();
        cUdpReceiver* receiver = new cUdpReceiver(cString(Wide(name)));
        cUdpSender* sender = row.mSender == senderNone ? nullptr : new cUdpSender(cString(Wide(name + "S")), row.mSender == senderAsync);
        // On the heap: a receiver that hangs is left alone, and so is what its delegate uses.
        cCaller* caller = new cCaller(row.mCall, sender);
        receiver->mPacketReceivedDelegates.Add(caller, &cCaller::OnPacket);
        // A port of its own, given to Start, so that the receiver reports it.
        ASSERT_TRUE(receiver->Start(u"127.0.0.1", 0, u"", false, false));
        const int port = UdpTest::PortOf(*receiver);
        receiver->Stop();
        ASSERT_TRUE(receiver->Start(u"127.0.0.1", port, u"", false, false));
        if (sender && row.mCall != callPair)
        {
            // Under the receiver's lock, which the delegate that uses the sender takes after.
            receiver->Lock();
            const bool paired = sender->Start(receiver);
            receiver->Unlock();
            ASSERT_TRUE(paired);
        }
        const std::string to = "send 127.0.0.1 " + std::to_string(port) + " ";
        const std::string reply = "got 127.0.0.1 " + std::to_string(port) + " " + TcpTest::Hex("back");

        const size_t stopped = cLogRecorder::Instance().Matching("UdpStopped|" + name).size();
        ASSERT_EQ(peer.Do(to + "01", "sent"), "sent");
        if (!caller->WaitCallDone())
        {
            ADD_FAILURE() << "the call from the delegate does not return";
            continue;
        }
        // Datagrams the receiver must have delivered by the end of the row.
        size_t delivered = 1;
        switch (row.mCall)
        {
        case callStop:
        case callStopThenSend:
        {
            EXPECT_FALSE(caller->mRunning);
            EXPECT_FALSE(receiver->IsRunning());
            EXPECT_EQ(cLogRecorder::Instance().Matching("UdpStopped|" + name).size(), stopped + 1);
            if (row.mCall == callStopThenSend)
            {
                if (row.mSender == senderSync)
                {
                    EXPECT_EQ(caller->mSent, -1);
                    EXPECT_EQ(caller->mError, 10038u);
                }
                else
                {
                    EXPECT_EQ(caller->mSent, 0);
                }
                EXPECT_EQ(peer.Do("recv 300", "none"), "none") << "a sender paired with a stopped receiver sent";
            }
            // Nothing more is delivered, while the threads wait.
            ASSERT_EQ(peer.Do(to + "02", "sent"), "sent");
            const double cpu = CpuWhile(name, [&] { EXPECT_FALSE(caller->WaitPackets(2, kQuiet / 2)); });
            EXPECT_LT(cpu, kIdleCpu / 2) << "the stopped receiver's thread spins";
            // The port is free: the receiver binds it again, without address reuse.
            const bool bound = receiver->Start(u"127.0.0.1", port, u"", false, false);
            EXPECT_TRUE(bound) << "the port is still taken";
            if (!bound)
                break;
            ASSERT_EQ(peer.Do(to + "03", "sent"), "sent");
            EXPECT_TRUE(caller->WaitPackets(2));
            delivered = 2;
            if (caller->Packets().size() >= 2)
            {
                EXPECT_EQ(caller->Packets()[1], "\x03");
            }
            break;
        }
        case callRestart:
            EXPECT_TRUE(caller->mStarted) << "the port is still taken";
            EXPECT_TRUE(caller->mRunning);
            EXPECT_EQ(cLogRecorder::Instance().Matching("UdpStopped|" + name).size(), stopped + 1);
            break;
        case callGetters:
            EXPECT_TRUE(caller->mRunning);
            EXPECT_EQ(caller->mSocketPort, port);
            EXPECT_EQ(caller->mListenName, cString(u"127.0.0.1"));
            EXPECT_EQ(caller->mListenIP, IP(127, 0, 0, 1));
            EXPECT_EQ(caller->mListenPort, port);
            EXPECT_EQ(caller->mGroup, 0u);
            break;
        case callSend:
            EXPECT_EQ(caller->mSent, row.mSender == senderSync ? 4 : 0);
            EXPECT_EQ(peer.Do("recv 5000", "got"), reply);
            break;
        case callSenderStop:
            EXPECT_FALSE(caller->mRunning);
            EXPECT_EQ(sender->PairedWith(), nullptr);
            break;
        case callPair:
            EXPECT_TRUE(caller->mStarted);
            EXPECT_EQ(sender->PairedWith(), receiver);
            EXPECT_EQ(caller->mSent, row.mSender == senderSync ? 4 : 0);
            EXPECT_EQ(peer.Do("recv 5000", "got"), reply);
            break;
        }
        // A receiver left running goes on: the next datagram arrives, on the same port.
        const bool running = receiver->IsRunning();
        EXPECT_TRUE(running);
        if (running)
        {
            ASSERT_EQ(peer.Do(to + "04", "sent"), "sent");
            EXPECT_TRUE(caller->WaitPackets(delivered + 1));
            if (caller->Packets().size() == delivered + 1)
            {
                EXPECT_EQ(caller->Packets().back(), "\x04");
            }
        }
        // Then both threads wait; no datagram is delivered twice.
        double senderCpu = 0;
        const double receiverCpu = CpuWhile(name, [&] {
            senderCpu = CpuWhile(name + "S/Sender", [&] { EXPECT_FALSE(caller->WaitPackets(delivered + 2, kQuiet / 2)); });
        });
        EXPECT_LT(receiverCpu, kIdleCpu / 2) << "the receiver's thread spins";
        EXPECT_LT(senderCpu, kIdleCpu / 2) << "the sender's thread spins";
        EXPECT_EQ(failures.Count(), 0u) << failures.Last();

        if (sender)
        {
            sender->Stop();
            delete sender;
        }
        if (!TcpTest::TerminateWithin(receiver))
        {
            ADD_FAILURE() << "the receiver does not end";
            continue;
        }
        delete receiver;
        delete caller;
        TcpTest::CollectThreads();
    }
}
