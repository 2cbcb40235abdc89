// Delegates of the TCP client and server calling back into their own objects, as the headers
// allow: every call ends or goes on as it should, with no hang, no spinning thread and no
// assertion, against real python3 peers.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FailureRecorder.h"
#include "Networking/TcpClient.h"
#include "Networking/TcpServer.h"
#include "TcpTestSupport.h"

namespace QC = Quenstrel::Common;
using QC::cTcpClient;
using QC::cTcpClientBase;
using QC::cTcpServer;
using QC::cTcpServerClient;
using QC::eTcpState;
using QC::tcpConnected;
using QC::tcpConnecting;
using QC::tcpDisconnected;
using QC::tcpResolving;
using TcpTest::cPeer;
using TcpTest::kSoon;
using TcpTest::Wide;

namespace
{

using TcpTest::CpuWhile;
using TcpTest::kIdleCpu;
using TcpTest::kQuiet;

enum eCall
{
    callDisconnect,
    callConnect,
    callSendData,
    callGetters,
    callSetOptions,
    callConnectAndWait,  // Disconnect when needed, then a synchronous Connect
};

const char* CallName(eCall call)
{
    switch (call)
    {
    case callDisconnect: return "Disconnect";
    case callConnect: return "Connect";
    case callSendData: return "SendData";
    case callGetters: return "getters";
    case callSetOptions: return "SetOptions";
    case callConnectAndWait: return "Connect and wait";
    }
    return "?";
}

constexpr int kDataDelegate = -1;

// Makes one call from one delegate of a client, the first time that delegate runs.
class cCaller : public QC::cObject
{
public:
    cCaller(int on, eCall call, int port) : mOn(on), mCall(call), mPort(port) {}

    void Watch(cTcpClientBase* client)
    {
        client->mStateChangedDelegates.Add(this, &cCaller::OnState);
        client->mDataReceivedDelegates.Add(this, &cCaller::OnData);
    }

    void OnState(cTcpClientBase* client, eTcpState state)
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStates.push_back(int(state));
        }
        mChanged.notify_all();
        if (int(state) == mOn && !mCalled.exchange(true))
            Call(client);
    }

    void OnData(cTcpClientBase* client, QC::tArray<unsigned char>* data)
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mBytes += size_t(data->Count());
        }
        mChanged.notify_all();
        if (mOn == kDataDelegate && !mCalled.exchange(true))
            Call(client);
    }

    void Call(cTcpClientBase* client)
    {
        switch (mCall)
        {
        case callDisconnect:
            client->Disconnect();
            break;
        case callConnect:
            static_cast<cTcpClient*>(client)->Connect(u"127.0.0.1", mPort, true);
            break;
        case callSendData:
            client->SendData("back", 4);
            break;
        case callGetters:
            mGetterSum = client->PeerIP() + unsigned(client->PeerPort()) + client->LocalIP() + unsigned(client->LocalPort());
            break;
        case callSetOptions:
        {
            QC::sTcpOptions options;
            options.mNoDelay = true;
            client->SetOptions(options);
            break;
        }
        case callConnectAndWait:
            if (client->State() != tcpDisconnected)
                client->Disconnect();
            mConnectResult = static_cast<cTcpClient*>(client)->Connect(u"127.0.0.1", mPort, false) ? 1 : 0;
            break;
        }
        mCallDone = true;
    }

    size_t Count(int state) const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        size_t n = 0;
        for (int s : mStates)
            n += s == state;
        return n;
    }

    bool WaitForState(int state, size_t count, std::chrono::milliseconds timeout = kSoon) const
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] {
            size_t n = 0;
            for (int s : mStates)
                n += s == state;
            return n >= count;
        });
    }

    std::vector<int> States() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mStates;
    }

    std::atomic<bool> mCallDone{false};
    std::atomic<unsigned> mGetterSum{0};
    std::atomic<int> mConnectResult{-1};

private:
    const int mOn;
    const eCall mCall;
    const int mPort;
    std::atomic<bool> mCalled{false};
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<int> mStates;
    size_t mBytes = 0;
};

class cTcpDelegateCallsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TcpTest::EnsureNetworking(); }
    void TearDown() override { TcpTest::CollectThreads(); }

    static std::string NextName(const char* prefix)
    {
        static int counter = 0;
        return prefix + std::to_string(++counter);
    }
};

}  // namespace

// Disconnect from each state delegate and from the data delegate: the client ends disconnected,
// its thread idles (no work event left set), and it connects again afterwards.
TEST_F(cTcpDelegateCallsTest, ClientDisconnectFromEachDelegateLeavesItIdleAndReusable)
{
    const int cases[] = {tcpResolving, tcpConnecting, tcpConnected, kDataDelegate};
    for (int on : cases)
    {
        SCOPED_TRACE("Disconnect from the delegate of " + std::to_string(on));
        cPeer peer;
        const int port = peer.Listen(10);
        const std::string name = NextName("TcpDc");
        cTcpClient* client = new cTcpClient(QC::cString(Wide(name)));
        cCaller caller(on, callDisconnect, port);
        caller.Watch(client);
        client->Connect(u"127.0.0.1", port, true);
        if (on == tcpConnected || on == kDataDelegate)
            peer.Do("accept", "accepted");
        if (on == kDataDelegate)
            peer.Do("send 41", "sent");
        ASSERT_TRUE(caller.WaitForState(tcpDisconnected, 1));
        EXPECT_EQ(client->State(), tcpDisconnected);
        const double cpu = CpuWhile(name, [&] { caller.WaitForState(tcpResolving, 2, kQuiet); });
        EXPECT_LT(cpu, kIdleCpu) << "the client's thread spins";
        // Not wedged: a new connection runs its whole course.
        client->Connect(u"127.0.0.1", port, true);
        peer.Do("accept", "accepted");
        EXPECT_TRUE(caller.WaitForState(tcpConnected, on == tcpConnected || on == kDataDelegate ? 2 : 1));
        ASSERT_TRUE(TcpTest::TerminateWithin(client));
        delete client;
    }
}

// Connect from the disconnect report, after each kind of end: the new attempt runs and
// connects, and the client is not left in tcpResolving refusing every later Connect.
TEST_F(cTcpDelegateCallsTest, ClientConnectFromTheDisconnectReportReconnects)
{
    enum eEnd
    {
        endPeerCloses,
        endRefused,
        endOwnerDisconnects,
    };
    for (eEnd end : {endPeerCloses, endRefused, endOwnerDisconnects})
    {
        SCOPED_TRACE("end " + std::to_string(int(end)));
        cPeer peer;
        const int port = peer.Listen(10);
        int firstPort = port;
        if (end == endRefused)
        {
            cPeer closed;
            firstPort = closed.Listen(1);
        }  // that peer is gone: its port refuses
        const std::string name = NextName("TcpRc");
        cTcpClient* client = new cTcpClient(QC::cString(Wide(name)));
        cCaller caller(tcpDisconnected, callConnect, port);
        caller.Watch(client);
        client->Connect(u"127.0.0.1", firstPort, true);
        if (end != endRefused)
        {
            peer.Do("accept", "accepted");
            ASSERT_TRUE(caller.WaitForState(tcpConnected, 1));
            if (end == endPeerCloses)
                peer.Do("close", "closed");
            else
                client->Disconnect();
        }
        peer.Do("accept", "accepted");
        EXPECT_TRUE(caller.WaitForState(tcpConnected, end == endRefused ? 1 : 2));
        EXPECT_EQ(client->State(), tcpConnected);
        ASSERT_TRUE(TcpTest::TerminateWithin(client));
        delete client;
    }
}

// A waiting Connect to a closed port, retried from each disconnect report: every attempt is
// made and reported, and the stack stays as deep as it was, where nested retries overflowed it
// after some thousands. Measured by where a local of the delegate lies, attempt by attempt.
TEST_F(cTcpDelegateCallsTest, WaitingConnectRetriedFromTheDisconnectReportKeepsTheStackDepth)
{
    static constexpr int kRetries = 2000;
    int closedPort;
    {
        cPeer closed;
        closedPort = closed.Listen(1);
    }  // that peer is gone: its port refuses
    struct cRetrier : QC::cObject
    {
        void OnState(cTcpClientBase* client, eTcpState state)
        {
            if (state != tcpDisconnected || mDone.load())
                return;
            const char here = 0;
            const uintptr_t at = reinterpret_cast<uintptr_t>(&here);
            mLowest = std::min(mLowest, at);
            mHighest = std::max(mHighest, at);
            if (++mAttempts == kRetries)
            {
                mDone = true;
                return;
            }
            static_cast<cTcpClient*>(client)->Connect(u"127.0.0.1", mPort, false);
        }
        int mPort = 0;
        int mAttempts = 0;
        uintptr_t mLowest = UINTPTR_MAX;
        uintptr_t mHighest = 0;
        std::atomic<bool> mDone{false};
    };
    cRetrier retrier;
    retrier.mPort = closedPort;
    cTcpClient* client = new cTcpClient(QC::cString(Wide(NextName("TcpRetry"))));
    client->mStateChangedDelegates.Add(&retrier, &cRetrier::OnState);
    client->Connect(u"127.0.0.1", closedPort, true);
    EXPECT_TRUE(TcpTest::Eventually([&] { return retrier.mDone.load(); }, std::chrono::seconds(120)));
    client->Lock();
    const uintptr_t spread = retrier.mHighest - retrier.mLowest;
    const int attempts = retrier.mAttempts;
    client->Unlock();
    EXPECT_EQ(attempts, kRetries);
    // Two levels at most (the report of the thread's own attempt, and of one taken inline).
    EXPECT_LT(spread, 64u * 1024u) << "the stack grew by " << spread << " bytes over " << attempts << " attempts";
    ASSERT_TRUE(TcpTest::TerminateWithin(client));
    delete client;
}

// A waiting Connect from the connected report, to a listener whose full backlog drops the SYN:
// a Disconnect from another thread ends that connect at once instead of waiting for the SYN's
// time-out under the client's lock, and the delegate's Connect returns false.
TEST_F(cTcpDelegateCallsTest, DisconnectEndsAWaitingConnectOfADelegateWhoseSynIsDropped)
{
    cPeer full;
    const int fullPort = full.Listen(0);
    std::vector<cTcpClient*> fillers;
    for (int i = 0; i < 3; ++i)
    {
        fillers.push_back(new cTcpClient(u"DropFiller"));
        fillers.back()->Connect(u"127.0.0.1", fullPort, true);
    }
    ASSERT_TRUE(TcpTest::cLogRecorder::Instance().WaitFor("Connecting to 127.0.0.1:" + std::to_string(fullPort), 3));
    struct cReconnecter : QC::cObject
    {
        void OnState(cTcpClientBase* client, eTcpState state)
        {
            if (state != tcpConnected || mCalled.exchange(true))
                return;
            client->Disconnect();
            mResult = static_cast<cTcpClient*>(client)->Connect(u"127.0.0.1", mPort, false) ? 1 : 0;
        }
        int mPort = 0;
        std::atomic<bool> mCalled{false};
        std::atomic<int> mResult{-1};
    };
    cPeer good;
    const int goodPort = good.Listen();
    cReconnecter reconnecter;
    reconnecter.mPort = fullPort;
    cTcpClient* client = new cTcpClient(QC::cString(Wide(NextName("TcpDrop"))));
    client->mStateChangedDelegates.Add(&reconnecter, &cReconnecter::OnState);
    ASSERT_TRUE(client->Connect(u"127.0.0.1", goodPort, true));
    good.Do("accept", "accepted");
    ASSERT_TRUE(TcpTest::cLogRecorder::Instance().WaitFor("Connecting to 127.0.0.1:" + std::to_string(fullPort), 4));
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> disconnected = done->get_future();
    std::thread([client, done] {
        client->Disconnect();
        done->set_value();
    }).detach();
    if (disconnected.wait_for(kSoon) != std::future_status::ready)
    {
        ADD_FAILURE() << "Disconnect waits for the delegate's blocked connect";
        return;  // left alone: a hung thread must not take the program with it
    }
    EXPECT_TRUE(TcpTest::Eventually([&] { return reconnecter.mResult.load() == 0; }));
    EXPECT_EQ(client->State(), tcpDisconnected);
    ASSERT_TRUE(TcpTest::TerminateWithin(client));
    delete client;
    for (cTcpClient* filler : fillers)
    {
        ASSERT_TRUE(TcpTest::TerminateWithin(filler));
        delete filler;
    }
}

// A Connect that waits for its outcome, from each state delegate and the data delegate (after a
// Disconnect where the client is not disconnected): it must not wait for the client's own
// thread or lock, and reports the attempt as from any other thread: 1, 2, then 3 and true, or
// 0 and false for a refused port. The outer Connect runs on a thread of its own, so that a hang
// there fails the test instead of the program.
TEST_F(cTcpDelegateCallsTest, ClientConnectAndWaitFromItsDelegatesReportsTheOutcome)
{
    struct sCase
    {
        int mOn;
        bool mFirstRefused;   // the first attempt goes to a closed port; else its peer closes it
        bool mTargetRefused;  // the delegate's Connect goes to a closed port
    };
    const sCase cases[] = {
        {tcpResolving, false, false},   {tcpConnecting, false, false}, {tcpConnected, false, false},
        {kDataDelegate, false, false},  {tcpDisconnected, true, false}, {tcpDisconnected, false, false},
        {tcpConnected, false, true},    {tcpDisconnected, true, true},
    };
    int closedPort;
    {
        cPeer closed;
        closedPort = closed.Listen(1);
    }  // that peer is gone: its port refuses
    for (const sCase& c : cases)
    {
        SCOPED_TRACE("from " + std::to_string(c.mOn) + (c.mFirstRefused ? ", first refused" : "") +
                     (c.mTargetRefused ? ", to a closed port" : ""));
        cPeer peer;
        const int port = peer.Listen(10);
        cTcpClient* client = new cTcpClient(QC::cString(Wide(NextName("TcpCw"))));
        auto caller = std::make_shared<cCaller>(c.mOn, callConnectAndWait, c.mTargetRefused ? closedPort : port);
        caller->Watch(client);
        const int firstPort = c.mFirstRefused ? closedPort : port;
        auto started = std::make_shared<std::promise<void>>();
        std::future<void> connectReturned = started->get_future();
        std::thread([client, firstPort, caller, started] {
            client->Connect(u"127.0.0.1", firstPort, true);
            started->set_value();
        }).detach();
        if (c.mOn == kDataDelegate)
        {
            peer.Do("accept", "accepted");
            peer.Do("send 41", "sent");
        }
        if (c.mOn == tcpDisconnected && !c.mFirstRefused)
        {
            // The peer ends the first connection: its end reaches the client's receiving loop.
            peer.Do("accept", "accepted");
            peer.Do("close", "closed");
        }
        if (!TcpTest::Eventually([&] { return caller->mCallDone.load(); }) ||
            connectReturned.wait_for(kSoon) != std::future_status::ready)
        {
            std::string seen;
            for (int state : caller->States())
                seen += std::to_string(state) + " ";
            ADD_FAILURE() << "the Connect from the delegate does not return; states seen: " << seen;
            continue;  // left alone: a hung thread must not take the program with it
        }
        const std::vector<int> states = caller->States();
        ASSERT_GE(states.size(), 3u);
        const std::vector<int> tail(states.end() - 3, states.end());
        if (c.mTargetRefused)
        {
            EXPECT_EQ(caller->mConnectResult.load(), 0);
            EXPECT_EQ(tail, (std::vector<int>{tcpResolving, tcpConnecting, tcpDisconnected}));
            EXPECT_EQ(client->State(), tcpDisconnected);
        }
        else
        {
            EXPECT_EQ(caller->mConnectResult.load(), 1);
            EXPECT_EQ(tail, (std::vector<int>{tcpResolving, tcpConnecting, tcpConnected}));
            EXPECT_EQ(client->State(), tcpConnected);
            // Waiting mode: the caller sends and receives itself.
            EXPECT_EQ(client->SendData("ok", 2), 2);
        }
        ASSERT_TRUE(TcpTest::TerminateWithin(client));
        delete client;
    }
}

// SendData, the address getters and SetOptions from the connected report and the data delegate.
TEST_F(cTcpDelegateCallsTest, ClientSendsReadsAndSetsOptionsFromItsDelegates)
{
    const eCall calls[] = {callSendData, callGetters, callSetOptions};
    for (int on : {int(tcpConnected), kDataDelegate})
        for (eCall call : calls)
        {
            SCOPED_TRACE(std::string(CallName(call)) + " from " + std::to_string(on));
            cPeer peer;
            const int port = peer.Listen(10);
            cTcpClient* client = new cTcpClient(QC::cString(Wide(NextName("TcpSg"))));
            cCaller caller(on, call, port);
            caller.Watch(client);
            client->Connect(u"127.0.0.1", port, true);
            peer.Do("accept", "accepted");
            peer.Do("send 41", "sent");
            EXPECT_TRUE(TcpTest::Eventually([&] { return caller.mCallDone.load(); }));
            if (call == callSendData)
            {
                EXPECT_EQ(peer.Do("read 4", "read "), "read " + TcpTest::Hex("back"));
            }
            if (call == callGetters)
            {
                EXPECT_NE(caller.mGetterSum.load(), 0u);
            }
            EXPECT_EQ(client->State(), tcpConnected);
            ASSERT_TRUE(TcpTest::TerminateWithin(client));
            delete client;
        }
}

namespace
{

// Makes one call from a delegate of a server, or of one of its clients, the first time it runs.
class cServerCaller : public QC::cObject
{
public:
    enum eWhere
    {
        inConnected,     // the server's connected-delegate
        inRemoved,       // the server's removed-delegate
        inClientState,   // the client's state delegate, on tcpConnected
        inClientData,    // the client's data delegate
    };
    enum eWhat
    {
        doDisconnect,
        doGetters,
        doSendData,
        doSendDataToAll,
        doStop,
        doSetOptions,
    };

    cServerCaller(eWhere where, eWhat what) : mWhere(where), mWhat(what) {}

    void OnConnected(cTcpServer*, cTcpServerClient* client)
    {
        client->mStateChangedDelegates.Add(this, &cServerCaller::OnClientState);
        client->mDataReceivedDelegates.Add(this, &cServerCaller::OnClientData);
        mConnected.fetch_add(1);
        if (mWhere == inConnected)
            Once(client);
    }
    void OnRemoved(cTcpServer*, cTcpServerClient* client)
    {
        mRemoved.fetch_add(1);
        if (mWhere == inRemoved)
            Once(client);
    }
    void OnClientState(cTcpClientBase* client, eTcpState state)
    {
        if (mWhere == inClientState && state == tcpConnected)
            Once(static_cast<cTcpServerClient*>(client));
    }
    void OnClientData(cTcpClientBase* client, QC::tArray<unsigned char>*)
    {
        if (mWhere == inClientData)
            Once(static_cast<cTcpServerClient*>(client));
    }

    void Once(cTcpServerClient* client)
    {
        if (mCalled.exchange(true))
            return;
        cTcpServer* server = client->Server();
        switch (mWhat)
        {
        case doDisconnect:
            client->Disconnect();
            break;
        case doGetters:
            mGetterSum = client->PeerIP() + unsigned(client->PeerPort()) + client->LocalIP() + unsigned(client->LocalPort());
            break;
        case doSendData:
            client->SendData("back", 4);
            break;
        case doSendDataToAll:
            server->SendDataToAll("back", 4);
            break;
        case doStop:
            server->Stop();
            break;
        case doSetOptions:
        {
            QC::sTcpOptions options;
            options.mKeepAlive = true;
            server->SetOptions(options);
            client->SetOptions(options);
            break;
        }
        }
        mCallDone = true;
    }

    std::atomic<int> mConnected{0};
    std::atomic<int> mRemoved{0};
    std::atomic<bool> mCallDone{false};
    std::atomic<unsigned> mGetterSum{0};

private:
    const eWhere mWhere;
    const eWhat mWhat;
    std::atomic<bool> mCalled{false};
};

}  // namespace

// Every call from every delegate of the server and of its clients: the call completes, a
// disconnected or stopped client leaves the list, the server's thread and the client's thread
// stay idle, and the server still stops and terminates in time.
TEST_F(cTcpDelegateCallsTest, ServerAndClientDelegatesCallBackWithoutHangOrSpin)
{
    using W = cServerCaller;
    const W::eWhere wheres[] = {W::inConnected, W::inRemoved, W::inClientState, W::inClientData};
    const W::eWhat whats[] = {W::doDisconnect, W::doGetters, W::doSendData, W::doSendDataToAll, W::doStop, W::doSetOptions};
    for (W::eWhere where : wheres)
        for (W::eWhat what : whats)
        {
            SCOPED_TRACE("call " + std::to_string(int(what)) + " from delegate " + std::to_string(int(where)));
            const std::string name = NextName("SrvDc");
            cTcpServer* server = new cTcpServer(QC::cString(Wide(name)));
            cServerCaller caller(where, what);
            server->mClientConnectedDelegates.Add(&caller, &cServerCaller::OnConnected);
            server->mClientRemovedDelegates.Add(&caller, &cServerCaller::OnRemoved);
            ASSERT_TRUE(server->Start(u"127.0.0.1", 0));
            // Under the lock: a delegate's Stop clears it.
            server->Lock();
            const int port = server->ListenPort();
            server->Unlock();
            cPeer peer;
            peer.Do("connect " + std::to_string(port), "connected");
            ASSERT_TRUE(TcpTest::Eventually([&] { return caller.mConnected.load() == 1; }));
            peer.Do("send 41", "sent");
            if (where == W::inRemoved)
                peer.Do("close", "closed");
            EXPECT_TRUE(TcpTest::Eventually([&] { return caller.mCallDone.load(); }));
            if ((what == W::doSendData || what == W::doSendDataToAll) && where != W::inRemoved)
            {
                EXPECT_EQ(peer.Do("read 4", "read "), "read " + TcpTest::Hex("back"));
            }
            if (what == W::doDisconnect || what == W::doStop || where == W::inRemoved)
            {
                EXPECT_TRUE(TcpTest::Eventually([&] { return caller.mRemoved.load() == 1; }));
                server->Lock();
                const bool empty = server->Clients().First() == nullptr;
                server->Unlock();
                EXPECT_TRUE(empty);
            }
            // A client that the peer ended has forgotten its addresses before it leaves.
            if (what == W::doGetters && where != W::inRemoved)
            {
                EXPECT_NE(caller.mGetterSum.load(), 0u);
            }
            const double cpu = CpuWhile(name + "/Client0001", [] { std::this_thread::sleep_for(kQuiet / 2); });
            EXPECT_LT(cpu, kIdleCpu / 2) << "a client's thread spins";
            if (!TcpTest::TerminateWithin(server))
            {
                ADD_FAILURE() << "the server does not end";
                continue;  // left alone: a hung thread must not take the program with it
            }
            delete server;
            TcpTest::CollectThreads();
        }
}

// Stop runs the removed-delegates while a client's data delegate waits to send to all: a
// removed-delegate that reads the client's addresses, sets its options and disconnects it
// must not wait for the client's lock, which the waiting delegate holds.
TEST_F(cTcpDelegateCallsTest, RemovedDelegateReadingTheClientDuringStopDoesNotDeadlock)
{
    struct cCrossing : QC::cObject
    {
        void OnConnected(cTcpServer*, cTcpServerClient* client)
        {
            client->mDataReceivedDelegates.Add(this, &cCrossing::OnData);
        }
        void OnData(cTcpClientBase* client, QC::tArray<unsigned char>*)
        {
            mInDelegate.set_value();
            mGo.get_future().wait();
            static_cast<cTcpServerClient*>(client)->Server()->SendDataToAll("x", 1);
        }
        void OnRemoved(cTcpServer*, cTcpServerClient* client)
        {
            // The data delegate is waiting for the server's lock by the time this runs.
            mGo.set_value();
            mPort = client->PeerPort();
            mPort += int(client->PeerIP() != 0) + int(client->LocalIP() != 0) + int(client->LocalPort() != 0);
            QC::sTcpOptions options;
            options.mNoDelay = true;
            client->SetOptions(options);
            client->Disconnect();
        }
        std::promise<void> mInDelegate, mGo;
        std::atomic<int> mPort{0};
    } crossing;
    const std::string name = NextName("SrvX");
    cTcpServer* server = new cTcpServer(QC::cString(Wide(name)));
    server->mClientConnectedDelegates.Add(&crossing, &cCrossing::OnConnected);
    server->mClientRemovedDelegates.Add(&crossing, &cCrossing::OnRemoved);
    ASSERT_TRUE(server->Start(u"127.0.0.1", 0));
    cPeer peer;
    peer.Do("connect " + std::to_string(server->ListenPort()), "connected");
    peer.Do("send 01", "sent");
    crossing.mInDelegate.get_future().wait();
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> stopped = done->get_future();
    std::thread([server, done] {
        server->Stop();
        done->set_value();
    }).detach();
    if (stopped.wait_for(kSoon) != std::future_status::ready)
        FAIL() << "Stop, the removed-delegate and the data delegate wait for each other";
    EXPECT_GT(crossing.mPort.load(), 3);
    ASSERT_TRUE(TcpTest::TerminateWithin(server));
    delete server;
}

// A data delegate may resize the array it is given; the next receive must not write into the
// storage the array had before (AddressSanitizer sees it), and the bytes still arrive intact.
TEST_F(cTcpDelegateCallsTest, DataDelegateThatGrowsTheBufferDoesNotBreakTheNextReceive)
{
    struct cGrower : QC::cObject
    {
        void OnData(cTcpClientBase*, QC::tArray<unsigned char>* data)
        {
            {
                std::lock_guard<std::mutex> lock(mMutex);
                mData.append(reinterpret_cast<const char*>(&(*data)[0]), size_t(data->Count()));
            }
            data->SetCount(4 << 20);
            data->SetCount(1);
            mChanged.notify_all();
        }
        bool WaitFor(size_t bytes)
        {
            std::unique_lock<std::mutex> lock(mMutex);
            return mChanged.wait_for(lock, kSoon, [&] { return mData.size() >= bytes; });
        }
        std::mutex mMutex;
        std::condition_variable mChanged;
        std::string mData;
    } grower;
    cPeer peer;
    const int port = peer.Listen(10);
    cTcpClient* client = new cTcpClient(QC::cString(Wide(NextName("TcpGrow"))));
    client->mDataReceivedDelegates.Add(&grower, &cGrower::OnData);
    client->SetWaitedSize(4);
    ASSERT_TRUE(client->Connect(u"127.0.0.1", port, true));
    peer.Do("accept", "accepted");
    const std::string pattern = TcpTest::Pattern(4000, 7);
    peer.Do("sendparts 3 " + TcpTest::Hex(pattern), "sent");
    ASSERT_TRUE(grower.WaitFor(pattern.size()));
    EXPECT_EQ(grower.mData, pattern);
    ASSERT_TRUE(TcpTest::TerminateWithin(client));
    delete client;
}
