// The serial receiver's data delegate calling back into its receiver, as the header allows:
// every call ends or goes on as it should, with no hang, no spinning thread and no assertion,
// on a real pseudo-terminal pair with a python3 peer at the far end.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FailureRecorder.h"
#include "Networking/SerialReceiver.h"
#include "Platform/Serial.h"
#include "SerialPair.h"
#include "UdpTestSupport.h"

namespace QC = Quenstrel::Common;
using QC::cSerialReceiver;
using QC::cString;
using TcpTest::cLogRecorder;
using TcpTest::CpuWhile;
using TcpTest::kIdleCpu;
using TcpTest::kQuiet;
using TcpTest::kSoon;
using TestSupport::SerialPeer;
using TcpTest::Wide;

namespace
{

constexpr int kPort = 9;

enum eCall
{
    callStop,
    callRestart,        // Stop, then Start with the same settings
    callGetters,        // IsRunning, Port and State
    callSendData,       // a reply to the far end
    callWaitedSize,     // SetWaitedSize(4)
    callMaxUnsent,      // SetMaxUnsentBytes(1), then a SendData past it
    callTimeouts,       // SetTimeouts with a total of 50 ms
    callSuspend,        // SuspendReadUntilNextWrite
};

enum eWrite
{
    writeNone,    // opened for reading only
    writeQueued,
    writeDirect,
};

struct sRow
{
    eCall mCall;
    eWrite mWrite;
};

std::string RowName(const sRow& row)
{
    static const char* const calls[] = {"Stop", "Stop+Start", "getters", "SendData", "SetWaitedSize",
                                        "SetMaxUnsentBytes+SendData", "SetTimeouts", "SuspendReadUntilNextWrite"};
    static const char* const writes[] = {"reading only", "queued writes", "direct writes"};
    return std::string(calls[row.mCall]) + " with " + writes[row.mWrite];
}

bool Start(cSerialReceiver* receiver, eWrite write)
{
    return receiver->Start(kPort, 115200, 0, 8, 0, write != writeNone, write == writeQueued);
}

// Makes one call the first time the data delegate runs, and records every block.
class cCaller : public TcpTest::cOnceCaller
{
public:
    cCaller(eCall call, eWrite write) : mCall(call), mWrite(write) {}

    void OnData(cSerialReceiver* receiver, QC::tArray<unsigned char>* data)
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mBlocks.emplace_back(reinterpret_cast<const char*>(data->Count() ? &(*data)[0] : nullptr), size_t(data->Count()));
        }
        mChanged.notify_all();
        if (!FirstTurn())
            return;
        Call(receiver);
        CallDone();
    }

    bool WaitBytes(size_t bytes, std::chrono::milliseconds timeout = kSoon)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] { return AllLocked().size() >= bytes; });
    }
    std::vector<std::string> Blocks()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mBlocks;
    }
    std::string All()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return AllLocked();
    }

    // What the call saw, read once it is done.
    bool mStarted = false;
    bool mRunning = false;
    int mPort = -1;
    uint32_t mBaudRate = 0;
    int mByteSize = 0;
    int mSent = -2;

private:
    void Call(cSerialReceiver* receiver)
    {
        switch (mCall)
        {
        case callStop:
            receiver->Stop();
            mRunning = receiver->IsRunning();
            break;
        case callRestart:
            receiver->Stop();
            mStarted = Start(receiver, mWrite);
            mRunning = receiver->IsRunning();
            break;
        case callGetters:
            mRunning = receiver->IsRunning();
            mPort = receiver->Port();
            mBaudRate = receiver->State().BaudRate;
            mByteSize = receiver->State().ByteSize;
            break;
        case callSendData:
            mSent = receiver->SendData("back", 4);
            break;
        case callWaitedSize:
            receiver->SetWaitedSize(4);
            break;
        case callMaxUnsent:
            receiver->SetMaxUnsentBytes(1);
            mSent = receiver->SendData("no", 2);
            break;
        case callTimeouts:
            receiver->SetTimeouts(0, 0, 50);
            mRunning = receiver->IsRunning();
            break;
        case callSuspend:
            receiver->SuspendReadUntilNextWrite();
            break;
        }
    }

    std::string AllLocked() const
    {
        std::string all;
        for (const std::string& block : mBlocks)
            all += block;
        return all;
    }

    const eCall mCall;
    const eWrite mWrite;
    std::vector<std::string> mBlocks;
};

class cSerialDelegateCallsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { UdpTest::EnsureNetworking(); }

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: the peer looks at end A past its exclusive open";
    }

    void TearDown() override
    {
        TcpTest::CollectThreads();
        Quenstrel::Platform::SetSerialPortPath(kPort, "");
    }

    static std::string NextName()
    {
        static int counter = 0;
        return "SerDc" + std::to_string(++counter);
    }
};

size_t Lines(const std::string& key, const std::string& name)
{
    return cLogRecorder::Instance().Matching(key + "|" + name).size();
}

}  // namespace

// Every call from the data delegate, in each write mode it concerns. A stopped receiver
// delivers nothing more and its device opens again; a restarted one delivers the next bytes; a
// reply reaches the far end; the setters take effect from the next read on; a send past the
// cap stops the receiver with its line. Afterwards the receiver's thread and the sender's
// thread wait without using the processor, and no check failed.
TEST_F(cSerialDelegateCallsTest, DataDelegateCallsBackWithoutHangSpinOrAssertion)
{
    const sRow rows[] = {
        {callStop, writeNone},          {callStop, writeQueued},        {callStop, writeDirect},
        {callRestart, writeNone},       {callRestart, writeQueued},     {callRestart, writeDirect},
        {callGetters, writeNone},       {callSendData, writeQueued},    {callSendData, writeDirect},
        {callWaitedSize, writeNone},    {callMaxUnsent, writeQueued},   {callTimeouts, writeNone},
        {callSuspend, writeQueued},     {callSuspend, writeDirect},
    };
    // One line for all rows: each leaves it empty both ways.
    TestSupport::SerialPair pair;
    ASSERT_TRUE(pair.Ready()) << pair.Failure();
    Quenstrel::Platform::SetSerialPortPath(kPort, pair.A());
    SerialPeer peer(pair);
    for (const sRow& row : rows)
    {
        SCOPED_TRACE(RowName(row));
        TestSupport::FailureRecorder failures;
        const std::string name = NextName();
        cSerialReceiver* receiver = new cSerialReceiver(cString(Wide(name)));
        // On the heap: a receiver that hangs is left alone, and so is what its delegate uses.
        cCaller* caller = new cCaller(row.mCall, row.mWrite);
        receiver->mDataReceivedDelegates.Add(caller, &cCaller::OnData);
        ASSERT_TRUE(Start(receiver, row.mWrite));
        const size_t stopped = Lines("SerialStopped", name);
        ASSERT_EQ(peer.Do("write 01", "wrote"), "wrote");
        if (!caller->WaitCallDone())
        {
            ADD_FAILURE() << "the call from the delegate does not return";
            continue;
        }
        // The bytes delivered so far, and what the far end sends next to see the receiver go on.
        std::string expected = "\x01";
        std::string next = "\x04";
        switch (row.mCall)
        {
        case callStop:
        case callMaxUnsent:
        {
            if (row.mCall == callMaxUnsent)
            {
                EXPECT_EQ(caller->mSent, 0);
                EXPECT_TRUE(cLogRecorder::Instance().WaitFor("SerialSendQueueFull|" + name + "|9|1"));
                EXPECT_TRUE(TcpTest::Eventually([&] { return !receiver->IsRunning(); }));
                EXPECT_EQ(peer.Do("read 2 300", "read"), "read -") << "bytes past the cap were written";
            }
            else
            {
                EXPECT_FALSE(caller->mRunning);
                EXPECT_FALSE(receiver->IsRunning());
            }
            EXPECT_TRUE(cLogRecorder::Instance().WaitFor("SerialStopped|" + name, stopped + 1));
            EXPECT_EQ(receiver->Port(), 0);
            // Nothing more is delivered, while the threads wait.
            ASSERT_EQ(peer.Do("write 02", "wrote"), "wrote");
            const double cpu = CpuWhile(name, [&] { EXPECT_FALSE(caller->WaitBytes(2, kQuiet / 2)); });
            EXPECT_LT(cpu, kIdleCpu / 2) << "the stopped receiver's thread spins";
            // The device is free: it opens again. The byte that waited on the line may come first.
            const bool opened = Start(receiver, row.mWrite);
            EXPECT_TRUE(opened) << "the device is still held";
            if (!opened)
                break;
            ASSERT_EQ(peer.Do("write 03", "wrote"), "wrote");
            EXPECT_TRUE(TcpTest::Eventually([&] {
                const std::string all = caller->All();
                return !all.empty() && all.back() == '\x03';
            }));
            expected = caller->All();
            EXPECT_TRUE(expected == std::string("\x01\x03") || expected == std::string("\x01\x02\x03")) << TcpTest::Hex(expected);
            break;
        }
        case callRestart:
            EXPECT_TRUE(caller->mStarted) << "the device is still held";
            EXPECT_TRUE(caller->mRunning);
            EXPECT_TRUE(cLogRecorder::Instance().WaitFor("SerialStopped|" + name, stopped + 1));
            break;
        case callGetters:
            EXPECT_TRUE(caller->mRunning);
            EXPECT_EQ(caller->mPort, kPort);
            EXPECT_EQ(caller->mBaudRate, 115200u);
            EXPECT_EQ(caller->mByteSize, 8);
            break;
        case callSendData:
            EXPECT_EQ(caller->mSent, row.mWrite == writeQueued ? 0 : 4);
            EXPECT_EQ(peer.Do("read 4 5000", "read"), "read " + TcpTest::Hex("back"));
            break;
        case callWaitedSize:
            next = "\x04\x05\x06\x07\x08\x09\x0a\x0b";
            break;
        case callTimeouts:
            EXPECT_TRUE(caller->mRunning);
            break;
        case callSuspend:
        {
            // The next bytes wait on the line until a write goes out.
            ASSERT_EQ(peer.Do("write 05", "wrote"), "wrote");
            EXPECT_TRUE(peer.WaitInq(1));
            const double cpu = CpuWhile(name, [&] { EXPECT_FALSE(caller->WaitBytes(2, kQuiet / 2)); });
            EXPECT_LT(cpu, kIdleCpu / 2) << "the suspended receiver's thread spins";
            EXPECT_EQ(receiver->SendData("ask", 3), row.mWrite == writeQueued ? 0 : 3);
            EXPECT_EQ(peer.Do("read 3 5000", "read"), "read " + TcpTest::Hex("ask"));
            EXPECT_TRUE(caller->WaitBytes(2));
            expected += "\x05";
            break;
        }
        }
        // A receiver left running goes on: the next bytes arrive.
        const bool running = receiver->IsRunning();
        EXPECT_TRUE(running);
        if (running)
        {
            ASSERT_EQ(peer.Do("write " + TcpTest::Hex(next), "wrote"), "wrote");
            EXPECT_TRUE(caller->WaitBytes(expected.size() + next.size()));
            EXPECT_EQ(TcpTest::Hex(caller->All()), TcpTest::Hex(expected + next));
            if (row.mCall == callWaitedSize)
            {
                EXPECT_EQ(caller->Blocks(), (std::vector<std::string>{"\x01", next.substr(0, 4), next.substr(4)}));
            }
        }
        // Then both threads wait.
        double senderCpu = 0;
        const double receiverCpu = CpuWhile(name, [&] {
            senderCpu = CpuWhile(name + "/Sender", [&] {
                EXPECT_FALSE(caller->WaitBytes(expected.size() + next.size() + 1, kQuiet / 2));
            });
        });
        EXPECT_LT(receiverCpu, kIdleCpu / 2) << "the receiver's thread spins";
        EXPECT_LT(senderCpu, kIdleCpu / 2) << "the sender's thread spins";
        EXPECT_EQ(failures.Count(), 0u) << failures.Last();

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
