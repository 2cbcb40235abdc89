#include "Networking/TcpServer.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <future>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "FailureRecorder.h"
#include "Platform/Socket.h"
#include "TcpTestSupport.h"
#include "ChildLimits.h"

namespace QC = Quenstrel::Common;
namespace QP = Quenstrel::Platform;
using QC::cTcpClient;
using QC::cTcpServer;
using QC::cTcpServerClient;
using QC::tcpConnected;
using QC::tcpDisconnected;
using TcpTest::cLogRecorder;
using TcpTest::cPeer;
using TcpTest::cRecorder;
using TcpTest::kSoon;
using TcpTest::Wide;

namespace
{

std::vector<std::string> ClientNames(cTcpServer& server)
{
    std::vector<std::string> names;
    server.Lock();
    for (auto* item = server.Clients().First(); item; item = item->mNext)
    {
        const QC::cString& name = item->mValue->Name();
        names.emplace_back(name.View().begin(), name.View().end());
    }
    server.Unlock();
    return names;
}

// A running server on a free port of 127.0.0.1 with its recorder; terminated at the end.
class cTcpServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TcpTest::EnsureNetworking(); }

    void SetUp() override
    {
        static int counter = 0;
        mName = "Srv" + std::to_string(++counter);
        mServer = new cTcpServer(QC::cString(Wide(mName)));
        mRecorder.WatchServer(mServer);
        ASSERT_TRUE(mServer->Start(u"127.0.0.1", 0));
        mPort = mServer->ListenPort();
    }

    void TearDown() override
    {
        if (mServer && TcpTest::TerminateWithin(mServer))
            delete mServer;
        TcpTest::CollectThreads();
    }

    size_t Logged(const std::string& text) const { return cLogRecorder::Instance().Matching(text).size(); }

    std::string mName;
    cTcpServer* mServer = nullptr;
    cRecorder mRecorder;
    int mPort = 0;
};

// Echoes every block to every client of the server, from the client's thread with its lock held.
class cEchoToAll : public QC::cObject
{
public:
    void OnConnected(cTcpServer*, cTcpServerClient* client)
    {
        client->mDataReceivedDelegates.Add(this, &cEchoToAll::OnData);
    }
    void OnData(QC::cTcpClientBase* client, QC::tArray<unsigned char>* data)
    {
        static_cast<cTcpServerClient*>(client)->Server()->SendDataToAll(&(*data)[0], unsigned(data->Count()));
        mBlocks.fetch_add(1);
    }
    std::atomic<int> mBlocks{0};
};

}  // namespace

TEST_F(cTcpServerTest, NamesClientsInOrderAndAgainFromOneAfterARestart)
{
    EXPECT_EQ(Logged(mName + " listening on 127.0.0.1:" + std::to_string(mPort)), 1u);
    cPeer peer;
    for (int i = 0; i < 3; ++i)
        peer.Do("connect " + std::to_string(mPort), "connected");
    ASSERT_TRUE(mRecorder.WaitForConnected(3));
    const std::vector<std::string> expected = {mName + "/Client0001", mName + "/Client0002", mName + "/Client0003"};
    EXPECT_EQ(mRecorder.Connected(), expected);
    EXPECT_TRUE(mRecorder.WaitForState(tcpConnected, 3));
    EXPECT_EQ(ClientNames(*mServer), expected);

    mServer->Stop();
    EXPECT_EQ(mRecorder.Removed(), expected);
    EXPECT_TRUE(ClientNames(*mServer).empty());
    EXPECT_TRUE(cLogRecorder::Instance().WaitFor(mName + " stopped"));
    // Each client logged its end before the server logged its own.
    const std::vector<TcpTest::sLine> lines = cLogRecorder::Instance().Lines();
    size_t disconnected = 0;
    for (const TcpTest::sLine& line : lines)
    {
        if (line.mText.find(mName + "/Client") == 0 && line.mText.find(" disconnected") != std::string::npos)
            ++disconnected;
        if (line.mText == mName + " stopped")
        {
            EXPECT_EQ(disconnected, 3u);
        }
    }
    EXPECT_FALSE(mServer->IsRunning());
    EXPECT_EQ(mServer->ListenPort(), 0);

    // A stopped server stops no more.
    const size_t stops = Logged(mName + " stopped");
    mServer->Stop();
    EXPECT_EQ(Logged(mName + " stopped"), stops);

    ASSERT_TRUE(mServer->Start(u"127.0.0.1", 0));
    peer.Do("connect " + std::to_string(mServer->ListenPort()), "connected");
    ASSERT_TRUE(mRecorder.WaitForConnected(4));
    EXPECT_EQ(mRecorder.Connected().back(), mName + "/Client0001");
}

TEST_F(cTcpServerTest, ClientWhosePeerClosesLeavesTheList)
{
    TestSupport::ChildProcess socat("/usr/bin/env", {"socat", "-u", "STDIN", "TCP:127.0.0.1:" + std::to_string(mPort)});
    ASSERT_TRUE(mRecorder.WaitForConnected(1)) << socat.StdErr();
    socat.WriteStdin("hello\n");
    ASSERT_TRUE(mRecorder.WaitForData(6));
    socat.CloseStdin();
    ASSERT_TRUE(mRecorder.WaitForRemoved(1));
    EXPECT_EQ(mRecorder.AllData(), "hello\n");
    EXPECT_EQ(mRecorder.States(), (std::vector<int>{tcpConnected, tcpDisconnected}));
    EXPECT_TRUE(ClientNames(*mServer).empty());
    EXPECT_TRUE(cLogRecorder::Instance().WaitFor(mName + "/Client0001 disconnected"));
    EXPECT_TRUE(socat.Wait(kSoon).exited);
}

TEST_F(cTcpServerTest, StartFailsWithoutALogOnAPortInUse)
{
    cTcpServer* other = new cTcpServer(u"SrvOther");
    const size_t listening = Logged("listening on 127.0.0.1:" + std::to_string(mPort));
    EXPECT_FALSE(other->Start(u"127.0.0.1", mPort));
    EXPECT_FALSE(other->Start(u"no-such-host.invalid", 0));
    // Ports outside 0..65535 fail, where they were cut to the one in use or to a free one.
    EXPECT_FALSE(other->Start(u"127.0.0.1", mPort + 65536));
    EXPECT_FALSE(other->Start(u"127.0.0.1", 65536));
    EXPECT_FALSE(other->IsRunning());
    EXPECT_EQ(Logged("SrvOther "), 0u);
    EXPECT_EQ(Logged("listening on 127.0.0.1:" + std::to_string(mPort)), listening);
    other->SendDataToAll("x", 1);  // no clients: nothing to do
    ASSERT_TRUE(TcpTest::TerminateWithin(other));
    delete other;
}

TEST_F(cTcpServerTest, SendDataToAllReachesEveryClient)
{
    cPeer a, b;
    a.Do("connect " + std::to_string(mPort), "connected");
    b.Do("connect " + std::to_string(mPort), "connected");
    ASSERT_TRUE(mRecorder.WaitForState(tcpConnected, 2));
    mServer->SendDataToAll("news", 4);
    EXPECT_EQ(a.Do("read 4", "read "), "read " + TcpTest::Hex("news"));
    EXPECT_EQ(b.Do("read 4", "read "), "read " + TcpTest::Hex("news"));
}

// A peer that resets before the server has set up its connection: the socket is dropped with a
// line in the log, no client appears, and the next peer is served.
TEST_F(cTcpServerTest, ResetBeforeSetUpDropsTheConnection)
{
    TestSupport::FailureRecorder failures;
    cPeer peer;
    const size_t lost = Logged(mName + " lost a connection");
    // Holding the server's lock keeps the accepted connection waiting until the reset is in.
    mServer->Lock();
    peer.Do("connect " + std::to_string(mPort), "connected");
    peer.Do("reset", "reset");
    mServer->Unlock();
    EXPECT_TRUE(cLogRecorder::Instance().WaitFor(mName + " lost a connection", lost + 1));
    EXPECT_EQ(failures.Count(), 0u) << failures.Last();

    peer.Do("connect " + std::to_string(mPort), "connected");
    ASSERT_TRUE(mRecorder.WaitForConnected(1));
    EXPECT_EQ(mRecorder.Connected().size(), 1u);
}

// A peer that resets a connection the server serves: the client ends and leaves, the others
// stay.
TEST_F(cTcpServerTest, ResetOfALiveConnectionEndsOnlyThatClient)
{
    cPeer peer;
    peer.Do("connect " + std::to_string(mPort), "connected");
    peer.Do("connect " + std::to_string(mPort), "connected");
    ASSERT_TRUE(mRecorder.WaitForState(tcpConnected, 2));
    peer.Do("reset", "reset");
    ASSERT_TRUE(mRecorder.WaitForRemoved(1));
    EXPECT_EQ(mRecorder.Removed(), std::vector<std::string>{mName + "/Client0002"});
    mServer->SendDataToAll("up", 2);
    EXPECT_EQ(peer.Do("read 2", "read "), "read " + TcpTest::Hex("up"));
}

TEST_F(cTcpServerTest, FiveHundredConnectionsDroppedAtOnce)
{
    cPeer peer;
    ASSERT_EQ(peer.Do("many 500 " + std::to_string(mPort), "opened", std::chrono::seconds(60)), "opened");
    ASSERT_TRUE(mRecorder.WaitForState(tcpConnected, 500, std::chrono::seconds(60)));
    ASSERT_EQ(peer.Do("dropall", "dropped"), "dropped");
    ASSERT_TRUE(mRecorder.WaitForRemoved(500, std::chrono::seconds(60)));
    EXPECT_TRUE(ClientNames(*mServer).empty());
    // The server goes on serving.
    peer.Do("connect " + std::to_string(mPort), "connected");
    EXPECT_TRUE(mRecorder.WaitForConnected(501));
    TcpTest::CollectThreads();
}

TEST_F(cTcpServerTest, StopAndTerminationDoNotWaitForAPeerThatNeverReads)
{
    cPeer peer;
    peer.Do("connect " + std::to_string(mPort), "connected");
    ASSERT_TRUE(mRecorder.WaitForState(tcpConnected));
    const std::string block(32u << 20, 'z');
    mServer->SendDataToAll(block.data(), unsigned(block.size()));
    peer.Do("peek 65536", "peeked");
    std::thread stopper([this] { mServer->Stop(); });
    EXPECT_TRUE(mRecorder.WaitForRemoved(1));
    stopper.join();
    EXPECT_TRUE(cLogRecorder::Instance().WaitFor(mName + " stopped"));
}

// A client's data delegate (client lock held) that calls SendDataToAll while Stop runs: Stop
// must not wait for the client's lock while holding the server's. The removed-delegate, which
// runs under the server's lock, lets the data delegate go on exactly then.
class cCrossing : public QC::cObject
{
public:
    void OnConnected(cTcpServer*, cTcpServerClient* client)
    {
        client->mDataReceivedDelegates.Add(this, &cCrossing::OnData);
    }
    void OnData(QC::cTcpClientBase* client, QC::tArray<unsigned char>*)
    {
        mInDelegate.set_value();
        mGo.get_future().wait();
        static_cast<cTcpServerClient*>(client)->Server()->SendDataToAll("x", 1);
    }
    void OnRemoved(cTcpServer*, cTcpServerClient*) { mGo.set_value(); }

    std::promise<void> mInDelegate, mGo;
};

TEST_F(cTcpServerTest, DelegateSendingToAllDuringStopDoesNotDeadlock)
{
    cCrossing crossing;
    // The server runs already: its delegates change under its lock.
    mServer->Lock();
    mServer->mClientConnectedDelegates.Add(&crossing, &cCrossing::OnConnected);
    mServer->mClientRemovedDelegates.Add(&crossing, &cCrossing::OnRemoved);
    mServer->Unlock();
    cPeer peer;
    peer.Do("connect " + std::to_string(mPort), "connected");
    peer.Do("send 01", "sent");
    crossing.mInDelegate.get_future().wait();
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> stopped = done->get_future();
    std::thread([server = mServer, done] {
        server->Stop();
        done->set_value();
    }).detach();
    if (stopped.wait_for(kSoon) != std::future_status::ready)
    {
        mServer = nullptr;  // hung: left alone, the test has failed
        FAIL() << "Stop and the delegate wait for each other";
    }
    EXPECT_TRUE(cLogRecorder::Instance().WaitFor(mName + " stopped"));
}

// Clients coming and going while their delegates echo to all, and another thread alternating
// option changes with stops and starts: no deadlock, no race (ThreadSanitizer), and the ended
// clients are all deleted by the registry.
TEST_F(cTcpServerTest, StormOfClientsEchoesStopsAndOptionChanges)
{
    cEchoToAll echo;
    mServer->Lock();
    mServer->mClientConnectedDelegates.Add(&echo, &cEchoToAll::OnConnected);
    mServer->Unlock();
    std::atomic<bool> done{false};
    std::thread toggler([&] {
        for (int i = 0; i < 25 && !done.load(); ++i)
        {
            QC::sTcpOptions options;
            options.mNoDelay = i % 2 == 0;
            options.mKeepAlive = i % 3 == 0;
            mServer->SetOptions(options);
            if (i % 5 == 4)
            {
                mServer->Stop();
                for (int tries = 0; tries < 100 && !mServer->Start(u"127.0.0.1", mPort); ++tries)
                    std::this_thread::yield();
            }
        }
    });
    std::vector<std::thread> visitors;
    std::atomic<int> connections{0};
    for (int t = 0; t < 4; ++t)
    {
        visitors.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i)
            {
                cTcpClient* client = new cTcpClient(QC::cString(Wide("Visitor" + std::to_string(t))));
                cRecorder states;  // outlives the client's calls: the client ends below
                states.Watch(client);
                if (client->Connect(u"127.0.0.1", mPort, true) &&
                    states.WaitForState(tcpConnected, 1, std::chrono::milliseconds(2000)))
                {
                    connections.fetch_add(1);
                    client->SendData("ping", 4);
                    states.WaitForData(4, std::chrono::milliseconds(500));
                }
                client->Disconnect();
                if (TcpTest::TerminateWithin(client))
                    delete client;
                else
                    ADD_FAILURE() << "a visitor did not end";
            }
        });
    }
    for (std::thread& visitor : visitors)
        visitor.join();
    done = true;
    toggler.join();
    EXPECT_GT(connections.load(), 0);
    ASSERT_TRUE(TcpTest::TerminateWithin(mServer));
    delete mServer;
    mServer = nullptr;
    TcpTest::CollectThreads();
}

// Accept fails for want of descriptors: the server pauses and tries again instead of stopping.
// In a child process, whose descriptor table the test fills.
namespace
{

[[noreturn]] void AcceptWithAFullDescriptorTable()
{
    TcpTest::EnsureNetworking();
    cTcpServer* server = new cTcpServer(u"Limited");
    cRecorder recorder;
    recorder.mWatchServerClients = false;
    recorder.WatchServer(server);
    // Its thread has made what it needs before the table is full.
    if (!cLogRecorder::Instance().WaitForSource("Limited", "cThread_ThreadStarted"))
        _exit(15);
    QP::Socket socket = QP::CreateTcpSocket();

    // Linux reserves the descriptor of an accept before it blocks, so the table is filled while
    // the server's lock keeps its thread from calling accept at all.
    server->Lock();
    if (!server->Start(u"127.0.0.1", 0))
        _exit(10);
    std::vector<int> fillers = TestSupport::FillTheDescriptorTable();
    server->Unlock();

    if (!cLogRecorder::Instance().WaitFor("Limited cannot accept now, retrying", 1, kSoon))
        _exit(12);
    for (int fd : fillers)
        close(fd);
    if (!QP::Connect(socket, 0x0100007F, server->ListenPort()))
        _exit(11);
    if (!recorder.WaitForConnected(1, kSoon))
        _exit(13);
    _exit(cLogRecorder::Instance().Matching("Limited stopped").empty() ? 0 : 14);
}

}  // namespace

// Stop, or the termination of the server, from another thread while a connected-delegate
// waits: the removal of that client is reported only after its arrival report has returned,
// and every client reported as arrived is reported removed exactly once. A second connection
// waits in the backlog, so Stop also meets a client accepted right after the delegate.
TEST(cTcpServer, StopDuringAConnectedDelegateReportsTheRemovalAfterIt)
{
    TcpTest::EnsureNetworking();
    struct cOrder : QC::cObject
    {
        void OnConnected(cTcpServer*, cTcpServerClient* client)
        {
            {
                std::lock_guard<std::mutex> lock(mMutex);
                mEvents.push_back("begin " + Name(client));
            }
            if (!mEntered.exchange(true))
            {
                mInDelegate.set_value();
                if (mRelease.wait_for(kSoon) != std::future_status::ready)
                    mReleaseLate = true;
            }
            std::lock_guard<std::mutex> lock(mMutex);
            mEvents.push_back("end " + Name(client));
        }
        void OnRemoved(cTcpServer*, cTcpServerClient* client)
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mEvents.push_back("removed " + Name(client));
        }
        static std::string Name(cTcpServerClient* client)
        {
            const QC::cString& name = client->Name();
            return std::string(name.View().begin(), name.View().end());
        }
        std::vector<std::string> Events()
        {
            std::lock_guard<std::mutex> lock(mMutex);
            return mEvents;
        }
        std::mutex mMutex;
        std::vector<std::string> mEvents;
        std::atomic<bool> mEntered{false};
        std::atomic<bool> mReleaseLate{false};
        std::promise<void> mInDelegate;
        std::shared_future<void> mRelease;
    };
    for (bool terminate : {false, true})
    {
        SCOPED_TRACE(terminate ? "TerminateAndWait" : "Stop");
        static int counter = 0;
        cTcpServer* server = new cTcpServer(QC::cString(Wide("SrvStopIn" + std::to_string(++counter))));
        cOrder order;
        std::promise<void> release;
        order.mRelease = release.get_future().share();
        server->mClientConnectedDelegates.Add(&order, &cOrder::OnConnected);
        server->mClientRemovedDelegates.Add(&order, &cOrder::OnRemoved);
        ASSERT_TRUE(server->Start(u"127.0.0.1", 0));
        const int port = server->ListenPort();
        cPeer peer;
        peer.Do("connect " + std::to_string(port), "connected");
        peer.Do("connect " + std::to_string(port), "connected");
        ASSERT_EQ(order.mInDelegate.get_future().wait_for(kSoon), std::future_status::ready);

        auto stopperTid = std::make_shared<std::atomic<pid_t>>(0);
        auto stopped = std::make_shared<std::promise<void>>();
        std::future<void> stoppedFuture = stopped->get_future();
        std::thread([server, terminate, stopperTid, stopped] {
            stopperTid->store(pid_t(syscall(SYS_gettid)));
            if (terminate)
                server->TerminateAndWait();
            else
                server->Stop();
            stopped->set_value();
        }).detach();
        // The stopping thread has landed once it waits in the kernel, for the server's lock.
        EXPECT_TRUE(TcpTest::Eventually([&] { return stopperTid->load() && TcpTest::ThreadIsWaiting(stopperTid->load()); }));
        release.set_value();
        if (stoppedFuture.wait_for(kSoon) != std::future_status::ready)
        {
            ADD_FAILURE() << "the stop does not end";
            continue;  // left alone: a hung thread must not take the program with it
        }
        EXPECT_FALSE(order.mReleaseLate.load());
        // The second client may still be on its way in when Stop returns: removed once it came.
        ASSERT_TRUE(TcpTest::Eventually([&] {
            const std::vector<std::string> events = order.Events();
            size_t begun = 0, removed = 0;
            for (const std::string& event : events)
            {
                begun += event.rfind("begin ", 0) == 0;
                removed += event.rfind("removed ", 0) == 0;
            }
            return begun == removed;
        }));
        const std::vector<std::string> events = order.Events();
        std::string all;
        for (const std::string& event : events)
            all += event + "; ";
        SCOPED_TRACE(all);
        for (size_t i = 0; i < events.size(); ++i)
        {
            if (events[i].rfind("begin ", 0) != 0)
                continue;
            const std::string client = events[i].substr(6);
            const auto end = std::find(events.begin(), events.end(), "end " + client);
            const auto removedAt = std::find(events.begin(), events.end(), "removed " + client);
            ASSERT_NE(end, events.end());
            ASSERT_NE(removedAt, events.end());
            EXPECT_LT(end, removedAt) << client << " was reported removed before its arrival report returned";
            EXPECT_EQ(std::count(events.begin(), events.end(), "removed " + client), 1) << client;
        }
        EXPECT_EQ(events.front(), "begin " + std::string("SrvStopIn") + std::to_string(counter) + "/Client0001");
        if (!terminate && !TcpTest::TerminateWithin(server))
        {
            ADD_FAILURE() << "the server does not end";
            continue;
        }
        delete server;
        TcpTest::CollectThreads();
    }
}

TEST(cTcpServer, AcceptRetriesWhenTheDescriptorTableIsFull)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(AcceptWithAFullDescriptorTable(), ::testing::ExitedWithCode(0), "");
}

// The accepted connection takes the table's last descriptor: its client needs none more (its
// events and threads hold none), so it is served with no check failing, and so is the next one
// once descriptors are free.
namespace
{

[[noreturn]] void AcceptWithOneDescriptorLeft()
{
    TcpTest::EnsureNetworking();
    cTcpServer* server = new cTcpServer(u"Crowded");
    cRecorder recorder;
    recorder.mWatchServerClients = false;
    recorder.WatchServer(server);
    if (!cLogRecorder::Instance().WaitForSource("Crowded", "cThread_ThreadStarted"))
        _exit(15);
    QP::Socket warmUp = QP::CreateTcpSocket();
    QP::Socket first = QP::CreateTcpSocket();
    if (!server->Start(u"127.0.0.1", 0))
        _exit(10);
    // One client served first: the same calls then need nothing more of the table under the
    // sanitizers, whose checks of an object's type open a pipe the first time.
    if (!QP::Connect(warmUp, 0x0100007F, server->ListenPort()) || !recorder.WaitForConnected(1, kSoon))
        _exit(18);
    server->Lock();
    std::vector<int> fillers = TestSupport::FillTheDescriptorTable();
    // One free descriptor besides the one the waiting accept holds.
    close(fillers.back());
    fillers.pop_back();
    server->Unlock();
    if (!QP::Connect(first, 0x0100007F, server->ListenPort()))
        _exit(11);
    if (!recorder.WaitForConnected(2, kSoon))
        _exit(12);
    for (int fd : fillers)
        close(fd);
    QP::Socket second = QP::CreateTcpSocket();
    if (!QP::Connect(second, 0x0100007F, server->ListenPort()))
        _exit(17);
    if (!recorder.WaitForConnected(3, kSoon))
        _exit(13);
    _exit(cLogRecorder::Instance().Matching("Crowded stopped").empty() ? 0 : 14);
}

}  // namespace

TEST(cTcpServer, ConnectionTakingTheLastDescriptorIsServed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(AcceptWithOneDescriptorLeft(), ::testing::ExitedWithCode(0), "");
}

// A connected-delegate that stops the server removes the new client there and then: no report
// of that client follows its removal, neither tcpConnected nor tcpDisconnected, also once its
// thread has ended.
TEST_F(cTcpServerTest, ClientRemovedByAStopInItsConnectedDelegateIsNeverReported)
{
    struct cStopper : QC::cObject
    {
        void OnConnected(cTcpServer* server, cTcpServerClient* client)
        {
            mClient = std::string(client->Name().View().begin(), client->Name().View().end());
            server->Stop();
            mStopReturned = true;
        }
        std::string mClient;
        std::atomic<bool> mStopReturned{false};
    };
    cStopper stopper;
    // Under the lock the server's thread invokes its delegates with.
    mServer->Lock();
    mServer->mClientConnectedDelegates.Add(&stopper, &cStopper::OnConnected);
    mServer->Unlock();
    cPeer peer;
    peer.Do("connect " + std::to_string(mPort), "connected");
    ASSERT_TRUE(mRecorder.WaitForRemoved(1));
    ASSERT_TRUE(TcpTest::Eventually([&] { return stopper.mStopReturned.load(); }));
    EXPECT_TRUE(cLogRecorder::Instance().WaitForSource(stopper.mClient, "cThread_ThreadTerminated"));
    EXPECT_EQ(mRecorder.States(), std::vector<int>{}) << stopper.mClient;
    EXPECT_EQ(Logged(stopper.mClient + " disconnected"), 0u);
}

// A connect whose socket cannot be made (the table is full) is logged as a failure like any
// other, with its cause, and ends in tcpDisconnected. In a child process, as the accept cases.
namespace
{

[[noreturn]] void ConnectWithAFullDescriptorTable()
{
    TcpTest::EnsureNetworking();
    cTcpClient* client = new cTcpClient(u"Starved");
    cRecorder recorder;
    recorder.Watch(client);
    if (!cLogRecorder::Instance().WaitForSource("Starved", "cThread_ThreadStarted"))
        _exit(15);
    // A refused attempt first: the same calls then need nothing more of the table under the
    // sanitizers, whose checks of an object's type open a pipe the first time.
    if (client->Connect(u"127.0.0.1", 1, false) || !recorder.WaitForState(tcpDisconnected))
        _exit(18);
    std::vector<int> fillers = TestSupport::FillTheDescriptorTable();
    const bool connected = client->Connect(u"127.0.0.1", 1, false);
    for (int fd : fillers)
        close(fd);
    if (connected)
        _exit(10);
    if (!recorder.WaitForState(tcpDisconnected, 2))
        _exit(11);
    _exit(cLogRecorder::Instance().Matching("Cannot connect to 127.0.0.1:1: Too many open").empty() ? 12 : 0);
}

}  // namespace

TEST(cTcpClient, SocketThatCannotBeMadeIsALoggedFailure)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ConnectWithAFullDescriptorTable(), ::testing::ExitedWithCode(0), "");
}

// Two servers take connections while the table is nearly full: each either serves a connection
// or leaves it waiting until descriptors are free again, whatever the other one takes meanwhile;
// the process never fails a check. Once the table has room every connection is served. In a
// child process, as the other full-table cases.
namespace
{

[[noreturn]] void TwoServersAcceptingAtTheLimit()
{
    TcpTest::EnsureNetworking();
    constexpr int kConnections = 40;
    constexpr int kFree = 40;
    cTcpServer* servers[2] = {new cTcpServer(u"EdgeA"), new cTcpServer(u"EdgeB")};
    cRecorder recorders[2];
    std::unique_ptr<cPeer> peers[2];
    for (int i = 0; i < 2; ++i)
    {
        recorders[i].mWatchServerClients = false;
        recorders[i].WatchServer(servers[i]);
        if (!cLogRecorder::Instance().WaitForSource(i ? "EdgeB" : "EdgeA", "cThread_ThreadStarted"))
            _exit(15);
        if (!servers[i]->Start(u"127.0.0.1", 0))
            _exit(10);
        peers[i].reset(new cPeer);
        // One client served and one thread started first: the same calls then need nothing more
        // of the table under the sanitizers, whose checks of an object's type open a pipe the
        // first time.
        peers[i]->Do("connect " + std::to_string(servers[i]->ListenPort()), "connected");
        if (!recorders[i].WaitForConnected(1))
            _exit(17);
    }
    // Both at once: each peer opens its connections while the other's are accepted. The second
    // thread runs before the table fills, since the sanitizers' check of its start needs a pipe.
    std::promise<void> running, go;
    std::thread other([&] {
        running.set_value();
        go.get_future().wait();
        peers[1]->Do("many " + std::to_string(kConnections) + " " + std::to_string(servers[1]->ListenPort()), "opened");
    });
    running.get_future().wait();
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> fillers = TestSupport::FillTheDescriptorTable(kFree);
    go.set_value();
    peers[0]->Do("many " + std::to_string(kConnections) + " " + std::to_string(servers[0]->ListenPort()), "opened");
    other.join();
    // Some were served, the rest wait for descriptors.
    if (!TcpTest::Eventually([&] { return recorders[0].Connected().size() + recorders[1].Connected().size() >= 3; }))
        _exit(11);
    // Room for every connection: the fillers go and the table has its limit again.
    for (int fd : fillers)
        close(fd);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        _exit(16);
    for (int i = 0; i < 2; ++i)
        if (!recorders[i].WaitForConnected(kConnections + 1, std::chrono::seconds(60)))
            _exit(12 + i);
    _exit(cLogRecorder::Instance().Matching("EdgeA stopped").empty() && cLogRecorder::Instance().Matching("EdgeB stopped").empty() ? 0 : 14);
}

}  // namespace

TEST(cTcpServer, TwoServersAcceptingAtTheDescriptorLimitServeOrWait)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(TwoServersAcceptingAtTheLimit(), ::testing::ExitedWithCode(0), "");
}

// Stop while every peer drops its connection: clients taken off the list by the Stop end on
// their own threads at the same time, and the registry deletes them as they end; Stop uses none
// after that (AddressSanitizer sees it), and each is reported removed once.
TEST_F(cTcpServerTest, StopWhileEveryPeerDropsUsesNoEndedClient)
{
    constexpr int kClients = 40;
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0)
        {
            ASSERT_TRUE(mServer->Start(u"127.0.0.1", 0));
            mPort = mServer->ListenPort();
        }
        const size_t removedBefore = mRecorder.Removed().size();
        cPeer peer;
        ASSERT_EQ(peer.Do("many " + std::to_string(kClients) + " " + std::to_string(mPort), "opened"), "opened");
        ASSERT_TRUE(mRecorder.WaitForConnected(size_t(kClients) * size_t(round + 1)));
        // The registry deletes ended clients all the while, as a host's main loop would.
        std::atomic<bool> stopped{false};
        std::thread collector([&] {
            while (!stopped.load())
                TcpTest::CollectThreads();
        });
        std::thread dropper([&] { peer.Do("dropall", "dropped"); });
        mServer->Stop();
        dropper.join();
        stopped = true;
        collector.join();
        EXPECT_TRUE(mRecorder.WaitForRemoved(removedBefore + kClients));
        // Deletes the clients that ended meanwhile, while others may still end.
        TcpTest::CollectThreads();
        // Names start from Client0001 again with each Start: this round's only.
        std::vector<std::string> removed = mRecorder.Removed();
        removed.erase(removed.begin(), removed.begin() + std::ptrdiff_t(removedBefore));
        EXPECT_EQ(removed.size(), size_t(kClients));
        std::sort(removed.begin(), removed.end());
        EXPECT_EQ(std::adjacent_find(removed.begin(), removed.end()), removed.end()) << "a client removed twice";
    }
}
