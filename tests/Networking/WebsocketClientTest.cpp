#include "Networking/WebsocketClient.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "../support/websocket/WebSocketPeer.h"
#include "FailureRecorder.h"
#include "Base/Object.h"
#include "Base/TextManager.h"
#include "Platform/LastError.h"
#include "Platform/Utf8.h"
#include "Platform/WebSocket.h"
#include "TcpTestSupport.h"
#include "Timing/Timer.h"
#include "ChildLimits.h"
#include "Sanitizers.h"

using namespace Quenstrel::Common;
using TcpTest::cLogRecorder;
using TestSupport::WebSocketPeer;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace
{

void EnsureWebsocket()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TcpTest::EnsureNetworking();
        cTextManager* texts = cTextManager::Instance();
        texts->AddText(u"cWebsocketClient_ConnectingTo", u"Connecting to %s");
        texts->AddText(u"cWebsocketClient_TryingToReconnectTo", u"Trying to reconnect to %s");
        texts->AddText(u"cWebsocketClient_ConnectedTo", u"Connected to %s");
        texts->AddText(u"cWebsocketClient_Disconnected", u"%s disconnected");
        texts->AddText(u"cWebsocketClient_ConnectionLost", u"%s lost its connection: %s");
        texts->AddText(u"cWebsocketClient_FailedToConnect", u"%s failed to connect: %s");
    });
}

std::string Narrow(const cString& text)
{
    std::string out;
    Quenstrel::Platform::Utf16ToUtf8(std::u16string(static_cast<const char16_t*>(text), size_t(text.Length())),
                                     Quenstrel::Platform::Utf8Policy::Replace, out);
    return out;
}

// Records a client's states with their times and its messages.
class cRecorder : public cObject
{
public:
    struct sState
    {
        eWebsocketState mState;
        double mTime;
    };

    explicit cRecorder(cWebsocketClient* client)
    {
        client->mStateChangedDelegates.Add(this, static_cast<sDelegateNode<cWebsocketClient, eWebsocketState>::tFunction>(&cRecorder::OnState));
        client->mMessageDelegates.Add(this, static_cast<sDelegateNode<cWebsocketClient, const cString*>::tFunction>(&cRecorder::OnMessage));
    }

    void OnState(cWebsocketClient*, eWebsocketState state)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStates.push_back({state, cTimer::CurrentTime()});
        mChanged.notify_all();
    }

    void OnMessage(cWebsocketClient* client, const cString* text)
    {
        const std::string message = Narrow(*text);
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mMessages.push_back(message);
            mChanged.notify_all();
        }
        if (mOnMessage)
            mOnMessage(client, message);
    }

    std::vector<sState> States() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mStates;
    }
    std::vector<std::string> Messages() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mMessages;
    }
    // Waits until state was reported count times in all; its time then, or -1.
    double WaitForState(eWebsocketState state, size_t count = 1, milliseconds timeout = seconds(20)) const
    {
        std::unique_lock<std::mutex> lock(mMutex);
        double time = -1;
        mChanged.wait_for(lock, timeout, [&] {
            size_t seen = 0;
            for (const sState& s : mStates)
                if (s.mState == state && ++seen == count)
                {
                    time = s.mTime;
                    return true;
                }
            return false;
        });
        return time;
    }
    // Waits for a message that starts with prefix; the message, or "" after the timeout.
    std::string WaitForMessage(const std::string& prefix, milliseconds timeout = seconds(20)) const
    {
        std::unique_lock<std::mutex> lock(mMutex);
        std::string found;
        mChanged.wait_for(lock, timeout, [&] {
            for (const std::string& m : mMessages)
                if (m.compare(0, prefix.size(), prefix) == 0)
                {
                    found = m;
                    return true;
                }
            return false;
        });
        return found;
    }

    // Called on the client's thread after each message is recorded.
    std::function<void(cWebsocketClient*, const std::string&)> mOnMessage;

private:
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<sState> mStates;
    std::vector<std::string> mMessages;
};

// A client and its recorder, terminated at the end within a deadline and then deleted: having
// waited for it, the test owns it. One that did not end is left alone.
struct sClient
{
    explicit sClient(const char16_t* name) : mClient(new cWebsocketClient(name)), mRecorder(mClient) {}
    ~sClient()
    {
        if (!mTerminated)
        {
            mTerminated = TcpTest::TerminateWithin(mClient, seconds(10));
            EXPECT_TRUE(mTerminated);
        }
        if (mTerminated)
            delete mClient;
        TcpTest::CollectThreads();
    }
    cWebsocketClient* operator->() { return mClient; }

    cWebsocketClient* mClient;
    cRecorder mRecorder;
    bool mTerminated = false;
};

cString Url(int port, const char* rest = "/")
{
    const std::string text = "http://127.0.0.1:" + std::to_string(port) + rest;
    return cString(std::u16string(text.begin(), text.end()));
}

}  // namespace

TEST(cWebsocketClient, ReadOpenPacketTakesBothSettingsAsStringsOrIdentifiers)
{
    struct Case
    {
        const char16_t* text;
        double interval;
        double timeout;
    } cases[] = {
        {u"0{\"sid\":\"a\",\"upgrades\":[],\"pingInterval\":25000,\"pingTimeout\":20000,\"maxPayload\":1000000}", 25000, 20000},
        {u"0{\"sid\":\"a\"}", 1, 2},
        {u"0{pinginterval: 300, PINGTIMEOUT: 400.5}", 300, 400.5},
        {u"0{\"pingInterval\":\"300\",\"pingTimeout\":-5}", 1, 2},
        {u"0{\"pingTimeout\":7, \"pingInterval\":\"unterminated", 1, 7},
        {u"0{\"pingInterval\" 300, \"x\":\"pingTimeout\", \"pingTimeout\":9}", 1, 9},
        {u"0{\"pingInterval\":1e300}", 1, 2},
        {u"", 1, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.text));
        double interval = 1, timeout = 2;
        cWebsocketClient::ReadOpenPacket(c.text, interval, timeout);
        EXPECT_EQ(interval, c.interval);
        EXPECT_EQ(timeout, c.timeout);
    }
}

TEST(cWebsocketClient, TalksToAPlainServerAndDisconnects)
{
    EnsureWebsocket();
    auto peer = WebSocketPeer::Python({"echo"});
    ASSERT_GT(peer->Port(), 0);
    sClient client(u"WsPlain");
    client->SendData(u"dropped while disconnected");
    client->Connect(Url(peer->Port(), "/chat?x=1"), u"X-Token: abc\r\nX-Other: 2\r\n", false);
    EXPECT_EQ(client->State(), webConnecting);
    ASSERT_GT(client.mRecorder.WaitForState(webConnected), 0);
    EXPECT_TRUE(peer->WaitFor("REQUEST /chat?x=1"));
    EXPECT_TRUE(peer->WaitFor("HEADER X-Token: abc"));
    EXPECT_TRUE(peer->WaitFor("HEADER X-Other: 2"));
    const std::string big(50000, 'q');
    client->SendData(u"h\u00e9llo");
    client->SendData(cString(std::u16string(big.begin(), big.end())));
    EXPECT_EQ(client.mRecorder.WaitForMessage("h"), "h\xC3\xA9llo");
    EXPECT_EQ(client.mRecorder.WaitForMessage("qq"), big);
    client->Disconnect();
    EXPECT_EQ(client->State(), webDisconnected);
    EXPECT_TRUE(peer->WaitFor("CLOSE 1000"));
    EXPECT_EQ(client->URL().Length(), 0);
    const std::vector<std::string> expected = {"h\xC3\xA9llo", big};
    EXPECT_EQ(client.mRecorder.Messages(), expected);
    EXPECT_TRUE(cLogRecorder::Instance().WaitFor("WsPlain disconnected"));
}

// Disconnect while the server holds back its answer to the upgrade ends the attempt at once, so
// the client's thread is free for the next Connect.
TEST(cWebsocketClient, DisconnectCancelsAConnect)
{
    EnsureWebsocket();
    auto silent = WebSocketPeer::Python({"silent"});
    auto echo = WebSocketPeer::Python({"echo"});
    ASSERT_GT(silent->Port(), 0);
    ASSERT_GT(echo->Port(), 0);
    sClient client(u"WsCancel");
    client->Connect(Url(silent->Port()), u"", false);
    ASSERT_TRUE(silent->Process().WaitForStdOut("REQUEST", seconds(10)));
    client->Disconnect();
    EXPECT_EQ(client->State(), webDisconnected);
    client->Connect(Url(echo->Port()), u"", false);
    EXPECT_GT(client.mRecorder.WaitForState(webConnected, 1, seconds(10)), 0);
}

// Bad URLs and headers fail before anything is sent, with their error text, and are retried
// 5 to 5.5 seconds later; Connect while lost starts at once; Disconnect stops the retries.
TEST(cWebsocketClient, FailedAttemptsAreRetriedAfterFiveSeconds)
{
    EnsureWebsocket();
    auto peer = WebSocketPeer::Python({"echo"});
    ASSERT_GT(peer->Port(), 0);
    struct Case
    {
        const char16_t* name;
        cString url;
        const char16_t* headers;
        const char* error;
    } cases[] = {
        {u"WsScheme", cString(u"ws://127.0.0.1:1/"), u"", "recognized protocol"},
        {u"WsInject", Url(peer->Port()), u"X-A: 1\nX-Evil: 2", "header is invalid"},  // 12153
        {u"WsNoColon", Url(peer->Port()), u"X-A 1", "header is invalid"},
    };
    std::vector<std::unique_ptr<sClient>> clients;
    for (const Case& c : cases)
    {
        clients.emplace_back(new sClient(c.name));
        (*clients.back())->Connect(c.url, c.headers, false);
    }
    for (size_t i = 0; i < clients.size(); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(Narrow(c.name));
        cRecorder& recorder = clients[i]->mRecorder;
        const double lost = recorder.WaitForState(webConnectionLost);
        ASSERT_GT(lost, 0);
        EXPECT_TRUE(cLogRecorder::Instance().WaitFor(Narrow(c.name) + " failed to connect"));
        const auto lines = cLogRecorder::Instance().Matching(Narrow(c.name) + " failed to connect");
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].mText.find(c.error), std::string::npos) << lines[0].mText;
        const double retry = recorder.WaitForState(webReconnecting);
        ASSERT_GT(retry, 0);
        EXPECT_GE(retry - lost, 4.99);
        EXPECT_LT(retry - lost, 6.5);
        EXPECT_GT(recorder.WaitForState(webConnectionLost, 2), retry);
    }
    EXPECT_EQ(peer->Output().find("REQUEST"), std::string::npos);
    // From the lost state: a new Connect starts at once, Disconnect ends the retries.
    sClient& again = *clients[0];
    again->Connect(Url(peer->Port()), u"", false);
    EXPECT_EQ(again.mRecorder.States().back().mState, webConnecting);
    ASSERT_GT(again.mRecorder.WaitForState(webConnected), 0);
    clients[1]->mClient->Disconnect();
    EXPECT_EQ(clients[1]->mClient->State(), webDisconnected);
}

// Each bad peer ends the connection as lost with a log line that says why, delivers nothing in
// part and is retried; a binary message is skipped and a ping answered by the transport.
TEST(cWebsocketClient, BadPeersLoseTheConnectionAndAreRetried)
{
    EnsureWebsocket();
    struct Case
    {
        const char* mode;
        const char16_t* name;
        std::vector<std::string> messages;
        bool lost;
    } cases[] = {
        {"huge", u"WsHuge", {}, true},
        {"cut", u"WsCut", {}, true},
        {"masked", u"WsMasked", {}, true},
        {"badutf8", u"WsUtf8", {}, true},
        {"hangup", u"WsHangup", {"hello"}, true},
        {"status200", u"Ws200", {}, true},
        {"badaccept", u"WsAccept", {}, true},
        {"binary", u"WsBinary", {"after"}, false},
        {"ping", u"WsPing", {"after"}, false},
    };
    std::vector<std::unique_ptr<WebSocketPeer>> peers;
    std::vector<std::unique_ptr<sClient>> clients;
    for (const Case& c : cases)
    {
        peers.push_back(WebSocketPeer::Python({c.mode}));
        ASSERT_GT(peers.back()->Port(), 0);
        clients.emplace_back(new sClient(c.name));
        (*clients.back())->Connect(Url(peers.back()->Port()), u"", false);
    }
    for (size_t i = 0; i < clients.size(); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.mode);
        cRecorder& recorder = clients[i]->mRecorder;
        if (!c.lost)
        {
            ASSERT_NE(recorder.WaitForMessage(c.messages.back()), "");
            (*clients[i])->SendData(u"fine");
            EXPECT_EQ(recorder.WaitForMessage("fine"), "fine");
            EXPECT_EQ((*clients[i])->State(), webConnected);
            std::vector<std::string> expected = c.messages;
            expected.push_back("fine");
            EXPECT_EQ(recorder.Messages(), expected);
            continue;
        }
        const double lost = recorder.WaitForState(webConnectionLost);
        ASSERT_GT(lost, 0);
        const std::string name = Narrow(c.name);
        EXPECT_TRUE(TcpTest::Eventually([&] {
            return !cLogRecorder::Instance().Matching(name + " lost its connection").empty() ||
                   !cLogRecorder::Instance().Matching(name + " failed to connect").empty();
        }));
        // The retry 5 seconds later may have brought the same messages again by now.
        const std::vector<std::string> got = recorder.Messages();
        ASSERT_GE(got.size(), c.messages.size());
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + long(c.messages.size())), c.messages);
        EXPECT_GT(recorder.WaitForState(webReconnecting, 1, seconds(10)), lost);
    }
    for (auto& client : clients)
    {
        client->mTerminated = TcpTest::TerminateWithin(client->mClient, seconds(10));
        EXPECT_TRUE(client->mTerminated);
    }
}

TEST(cWebsocketClient, MessagesOverTheCapCloseWith1009AndCountAsLost)
{
    EnsureWebsocket();
    auto fits = WebSocketPeer::Python({"big", "--size", "4096"});
    auto over = WebSocketPeer::Python({"big", "--size", "4097"});
    ASSERT_GT(fits->Port(), 0);
    ASSERT_GT(over->Port(), 0);
    sClient a(u"WsCapFits"), b(u"WsCapOver");
    a->SetMaxMessageBytes(4096);
    b->SetMaxMessageBytes(4096);
    a->Connect(Url(fits->Port()), u"", false);
    b->Connect(Url(over->Port()), u"", false);
    EXPECT_EQ(a.mRecorder.WaitForMessage("abc").size(), 4096u);
    ASSERT_GT(b.mRecorder.WaitForState(webConnectionLost), 0);
    EXPECT_TRUE(over->WaitFor("CLOSE 1009"));
    EXPECT_TRUE(cLogRecorder::Instance().WaitFor("close code 1009"));
    EXPECT_TRUE(b.mRecorder.Messages().empty());
}

// The client's own pings: "2" every 80 % of the open packet's interval; a ping without "3"
// within the time-out is a loss.
TEST(cWebsocketClient, ClientPingsNoticeASilentServer)
{
    EnsureWebsocket();
    auto peer = WebSocketPeer::Python({"engineio", "--size", "3"});
    ASSERT_GT(peer->Port(), 0);
    sClient client(u"WsClientPings");
    client->SetClientPings(true);
    client->Connect(Url(peer->Port(), "/ignored?path=1"), u"", true);
    ASSERT_GT(client.mRecorder.WaitForState(webConnected), 0);
    EXPECT_TRUE(peer->Process().WaitForStdOut("REQUEST /socket.io/?EIO=4&transport=websocket&t=", seconds(10)));
    EXPECT_TRUE(peer->WaitFor("PING 4"));
    const double lost = client.mRecorder.WaitForState(webConnectionLost);
    ASSERT_GT(lost, 0);
    EXPECT_TRUE(cLogRecorder::Instance().WaitFor("WsClientPings lost its connection: ping unanswered"));
    client->Disconnect();
    // The open packet and the three pongs reached the delegates before the loss.
    const std::vector<std::string> messages = client.mRecorder.Messages();
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[0][0], '0');
    EXPECT_EQ(std::vector<std::string>(messages.begin() + 1, messages.begin() + 4), std::vector<std::string>(3, "3"));
    if (messages.size() > 4)
    {
        EXPECT_EQ(messages[4][0], '0');  // the next connection's open packet
    }
}

// Socket.IO: the open packet and "40" reach the delegates, which join the namespace; events go
// both ways, a 50 KB one whole; the server's pings every 200 ms are answered, so neither side
// drops the link for 10 s. A stopped server is noticed in time and retried 5 to 5.5 s later; a
// restarted one is reconnected.
TEST(cWebsocketClient, KeepsASocketIoLinkAndReconnectsAfterALoss)
{
    EnsureWebsocket();
    auto server = WebSocketPeer::SocketIo({"--ping-interval", "200", "--ping-timeout", "300"});
    if (!server)
        GTEST_SKIP() << "the Socket.IO server's packages are missing: run scripts/setup (npm ci in tests/support/socketio)";
    ASSERT_GT(server->Port(), 0);
    const int port = server->Port();
    sClient client(u"WsSocketIo");
    client->SetConnectTimeout(2000);
    client.mRecorder.mOnMessage = [](cWebsocketClient* c, const std::string& message) {
        if (message[0] == '0')
            c->SendData(u"40");
    };
    client->Connect(Url(port), u"", true);
    ASSERT_GT(client.mRecorder.WaitForState(webConnected), 0);
    EXPECT_NE(client.mRecorder.WaitForMessage("0{"), "");
    EXPECT_NE(client.mRecorder.WaitForMessage("40"), "");
    ASSERT_TRUE(server->WaitFor("CONNECT"));
    client->SendData(u"42[\"echo\",\"hi\"]");
    EXPECT_EQ(client.mRecorder.WaitForMessage("42[\"echo\",\"hi"), "42[\"echo\",\"hi\"]");
    const std::string big(50 * 1024, 'b');
    client->SendData(cString(std::u16string(u"42[\"echo\",\"") + std::u16string(big.begin(), big.end()) + u"\"]"));
    EXPECT_TRUE(server->WaitFor("EVENT echo " + std::to_string(big.size())));
    EXPECT_EQ(client.mRecorder.WaitForMessage("42[\"echo\",\"bbb").size(), big.size() + 13);

    // Ten seconds of pings every 200 ms: both sides stay connected.
    EXPECT_FALSE(server->Process().WaitForStdOut("DISCONNECT", seconds(10))) << server->Output();
    EXPECT_EQ(client->State(), webConnected);
    const size_t pings = client.mRecorder.Messages().size();
    EXPECT_GE(pings, 30u);

    kill(server->Process().Pid(), SIGSTOP);
    const auto stopped = cTimer::CurrentTime();
    const double lost = client.mRecorder.WaitForState(webConnectionLost);
    ASSERT_GT(lost, 0);
    // Interval and time-out (0.5 s) and one tick, with room for a loaded machine.
    EXPECT_LT(lost - stopped, 3.0);
    const double retry = client.mRecorder.WaitForState(webReconnecting);
    ASSERT_GT(retry, 0);
    EXPECT_GE(retry - lost, 4.99);
    EXPECT_LT(retry - lost, 6.5);

    server->Process().Kill(SIGKILL);
    server->Process().Wait(seconds(10));
    auto restarted = WebSocketPeer::SocketIo({"--port", std::to_string(port), "--ping-interval", "200", "--ping-timeout", "300"});
    ASSERT_EQ(restarted->Port(), port);
    EXPECT_GT(client.mRecorder.WaitForState(webConnected, 2, seconds(30)), retry);
    EXPECT_TRUE(restarted->WaitFor("CONNECT", seconds(10)));
}

TEST(cWebsocketClient, SecureSocketIoNeedsTheCaFile)
{
    EnsureWebsocket();
    TestSupport::TestCertificates certificates;
    ASSERT_TRUE(certificates.Made());
    auto server = WebSocketPeer::SocketIo({"--tls", certificates.Cert("good"), certificates.Key("good")});
    if (!server)
        GTEST_SKIP() << "the Socket.IO server's packages are missing: run scripts/setup (npm ci in tests/support/socketio)";
    ASSERT_GT(server->Port(), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(server->Port());
    sClient trusted(u"WssTrusted"), unknown(u"WssUnknown");
    trusted->SetCaFile(certificates.CaFile());
    trusted->Connect(cString(std::u16string(url.begin(), url.end())), u"", true);
    unknown->Connect(cString(std::u16string(url.begin(), url.end())), u"", true);
    ASSERT_GT(trusted.mRecorder.WaitForState(webConnected), 0);
    EXPECT_NE(trusted.mRecorder.WaitForMessage("0{"), "");
    ASSERT_GT(unknown.mRecorder.WaitForState(webConnectionLost), 0);
    EXPECT_TRUE(cLogRecorder::Instance().WaitFor("WssUnknown failed to connect: The certificate authority"));
}

// Termination while the tick waits for the client's lock to reconnect: the tick gives up, so
// the termination ends instead of waiting for the sender for ever.
TEST(cWebsocketClient, TerminationDuringAReconnectingTickEnds)
{
    EnsureWebsocket();
    auto client = new cWebsocketClient(u"WsTerminate");
    cRecorder recorder(client);
    client->Connect(u"ws://127.0.0.1:1/", u"", false);
    const double lost = recorder.WaitForState(webConnectionLost);
    ASSERT_GT(lost, 0);
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread([client, lost, done] {
        client->Lock();
        // Held past the reconnection time and one more tick, so that the tick is waiting for the
        // lock: nothing reports that wait, so the clock stands in for it.
        const double until = lost + cWebsocketClient::kReconnectDelay + 0.8;
        std::this_thread::sleep_for(std::chrono::duration<double>(until - cTimer::CurrentTime()));
        client->Terminate();
        client->Unlock();
        client->WaitFor(cEvent::kInfinite);
        done->set_value();
    }).detach();
    ASSERT_EQ(ended.wait_for(seconds(20)), std::future_status::ready);
    EXPECT_EQ(client->State(), webDisconnected);
    TcpTest::CollectThreads();
}

// Sends from several threads while the connection is closed and opened again: the sender reads
// the state and the transport without the client's lock, and every send goes whole to one
// connection or is dropped.
TEST(cWebsocketClient, SendsRacingReconnectionsStayWholeOrDropped)
{
    EnsureWebsocket();
    auto peer = WebSocketPeer::Python({"echo"});
    ASSERT_GT(peer->Port(), 0);
    sClient client(u"WsRace");
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t)
        senders.emplace_back([&] {
            while (!stop.load())
                client->SendData(u"0123456789");
        });
    for (size_t round = 1; round <= 5; ++round)
    {
        client->Connect(Url(peer->Port()), u"", false);
        ASSERT_GT(client.mRecorder.WaitForState(webConnected, round), 0);
        ASSERT_NE(client.mRecorder.WaitForMessage("0123456789"), "");
        client->Disconnect();
    }
    stop.store(true);
    for (std::thread& t : senders)
        t.join();
    for (const std::string& message : client.mRecorder.Messages())
        EXPECT_EQ(message, "0123456789");
}

namespace
{

// Makes one call from the state delegate, the first time the client reports the state.
class cStateCaller : public cObject
{
public:
    cStateCaller(cWebsocketClient* client, eWebsocketState on, std::function<void(cWebsocketClient*)> call)
        : mOn(on), mCall(std::move(call))
    {
        client->mStateChangedDelegates.Add(this, static_cast<sDelegateNode<cWebsocketClient, eWebsocketState>::tFunction>(&cStateCaller::OnState));
    }
    void OnState(cWebsocketClient* client, eWebsocketState state)
    {
        if (state == mOn && !mCalled.exchange(true))
            mCall(client);
    }

private:
    const eWebsocketState mOn;
    std::function<void(cWebsocketClient*)> mCall;
    std::atomic<bool> mCalled{false};
};

}  // namespace

// Disconnect from the report of each state: the client ends disconnected, its thread idles, and
// it connects again afterwards.
TEST(cWebsocketClient, DisconnectFromEachStateReportLeavesTheClientIdle)
{
    EnsureWebsocket();
    auto peer = WebSocketPeer::Python({"hangup"});
    ASSERT_GT(peer->Port(), 0);
    for (eWebsocketState on : {webConnecting, webConnected, webConnectionLost})
    {
        SCOPED_TRACE("Disconnect from the report of " + std::to_string(int(on)));
        static int counter = 0;
        const std::string name = "WsDc" + std::to_string(++counter);
        sClient client(cString(std::u16string(name.begin(), name.end())));
        cStateCaller caller(client.mClient, on, [](cWebsocketClient* c) { c->Disconnect(); });
        client->Connect(Url(peer->Port()), u"", false);
        ASSERT_GT(client.mRecorder.WaitForState(webDisconnected), 0);
        const double cpu = TcpTest::CpuWhile(name, [&] { client.mRecorder.WaitForState(webConnecting, 2, TcpTest::kQuiet); });
        EXPECT_LT(cpu, TcpTest::kIdleCpu) << "the client's thread spins";
        EXPECT_EQ(client->State(), webDisconnected);
        client->Connect(Url(peer->Port()), u"", false);
        EXPECT_GT(client.mRecorder.WaitForState(webConnected, on == webConnecting ? 1 : 2), 0);
        // Ended before the caller goes: the termination reports a state too.
        client.mTerminated = TcpTest::TerminateWithin(client.mClient, seconds(10));
        EXPECT_TRUE(client.mTerminated);
    }
}

// Connect from the report of a lost connection, or of a disconnection: the new attempt starts
// at once and connects, instead of being left in webConnecting; nor does the tick's reconnect
// meet it, since the report already sees the retry time cleared by its own Connect.
TEST(cWebsocketClient, ConnectFromTheLostOrDisconnectedReportConnectsAgain)
{
    EnsureWebsocket();
    auto hangup = WebSocketPeer::Python({"hangup"});
    auto echo = WebSocketPeer::Python({"echo"});
    ASSERT_GT(hangup->Port(), 0);
    ASSERT_GT(echo->Port(), 0);
    for (eWebsocketState on : {webConnectionLost, webDisconnected})
    {
        SCOPED_TRACE("Connect from the report of " + std::to_string(int(on)));
        sClient client(u"WsRc");
        const int port = echo->Port();
        cStateCaller caller(client.mClient, on, [port](cWebsocketClient* c) { c->Connect(Url(port), u"", false); });
        client->Connect(Url(on == webConnectionLost ? hangup->Port() : port), u"", false);
        if (on == webDisconnected)
        {
            ASSERT_GT(client.mRecorder.WaitForState(webConnected), 0);
            client->Disconnect();
        }
        const double lost = client.mRecorder.WaitForState(on);
        ASSERT_GT(lost, 0);
        const double connected = client.mRecorder.WaitForState(webConnected, on == webConnectionLost ? 2 : 2);
        ASSERT_GT(connected, 0) << "the new attempt never ran";
        EXPECT_LT(connected - lost, cWebsocketClient::kReconnectDelay) << "it waited for the tick";
        client->SendData(u"again");
        EXPECT_EQ(client.mRecorder.WaitForMessage("again"), "again");
        EXPECT_EQ(client->State(), webConnected);
        client.mTerminated = TcpTest::TerminateWithin(client.mClient, seconds(10));
        EXPECT_TRUE(client.mTerminated);
    }
}

// An owner that saw the client lost and connects may find its own retry under way: the retry
// gives way, and the client connects where the owner said, without a failed check.
TEST(cWebsocketClient, ConnectDuringTheRetryOfALostClientConnectsThere)
{
    EnsureWebsocket();
    auto silent = WebSocketPeer::Python({"silent"});
    auto echo = WebSocketPeer::Python({"echo"});
    ASSERT_GT(silent->Port(), 0);
    ASSERT_GT(echo->Port(), 0);
    TestSupport::FailureRecorder failures;
    sClient client(u"WsRetryRace");
    client->SetConnectTimeout(300);
    client->Connect(Url(silent->Port()), u"", false);
    ASSERT_GT(client.mRecorder.WaitForState(webConnectionLost), 0);
    const size_t seen = silent->Output().size();
    // The retry, 5 s later, waits on the silent peer for as long as the test needs.
    client->SetConnectTimeout(60000);
    ASSERT_GT(client.mRecorder.WaitForState(webReconnecting, 1, seconds(20)), 0);
    ASSERT_TRUE(silent->Process().WaitForStdOutAfter(seen, "REQUEST", seconds(20))) << silent->Output();
    client->Connect(Url(echo->Port()), u"", false);
    EXPECT_EQ(failures.Count(), 0u) << failures.Last();
    ASSERT_GT(client.mRecorder.WaitForState(webConnected, 1, seconds(20)), 0);
    client->SendData(u"there");
    EXPECT_EQ(client.mRecorder.WaitForMessage("there"), "there");
    EXPECT_EQ(client->State(), webConnected);
}

// SendData from the connected report and from the message delegate goes out; Disconnect from
// the message delegate ends the connection without a hang.
TEST(cWebsocketClient, MessageAndStateDelegatesSendAndDisconnect)
{
    EnsureWebsocket();
    auto echo = WebSocketPeer::Python({"echo"});
    ASSERT_GT(echo->Port(), 0);
    sClient client(u"WsMd");
    cStateCaller caller(client.mClient, webConnected, [](cWebsocketClient* c) { c->SendData(u"first"); });
    std::atomic<int> seen{0};
    client.mRecorder.mOnMessage = [&](cWebsocketClient* c, const std::string& message) {
        ++seen;
        if (message == "first")
            c->SendData(u"second");
        else if (message == "second")
            c->Disconnect();
    };
    client->Connect(Url(echo->Port()), u"", false);
    EXPECT_EQ(client.mRecorder.WaitForMessage("second"), "second");
    EXPECT_GT(client.mRecorder.WaitForState(webDisconnected), 0);
    EXPECT_EQ(seen.load(), 2);
    client.mTerminated = TcpTest::TerminateWithin(client.mClient, seconds(10));
    EXPECT_TRUE(client.mTerminated);
}

// A server that sends faster than the delegates take its messages: the client stops reading
// once a bound is queued, so the server's sends block; they go on once the delegate does.
TEST(cWebsocketClient, ReceivedMessagesPileUpOnlyToABound)
{
    EnsureWebsocket();
    auto flood = WebSocketPeer::Python({"flood", "--size", "1000000"});
    ASSERT_GT(flood->Port(), 0);
    sClient client(u"WsFlood");
    client->SetMaxMessageBytes(2000000);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    client.mRecorder.mOnMessage = [released](cWebsocketClient*, const std::string&) { released.wait(); };
    client->Connect(Url(flood->Port()), u"", false);
    ASSERT_GT(client.mRecorder.WaitForState(webConnected), 0);
    ASSERT_TRUE(flood->WaitFor("SENT 1"));
    // 64 MB is far past the bound and the two sockets' buffers: the server cannot get there.
    EXPECT_FALSE(flood->WaitFor("SENT 64", seconds(5))) << "the client read on without bound";
    // Past the count that the pause held it below: reading went on. Each message goes through
    // the delegates' conversions, slow under the thread sanitizer on a loaded machine.
    release.set_value();
    EXPECT_TRUE(flood->WaitFor("SENT 64", seconds(180)));
    EXPECT_EQ(client->State(), webConnected);
}

// A server that never reads: past the cap of unsent bytes the connection ends as lost, instead
// of holding all that was sent.
TEST(cWebsocketClient, UnsentBytesEndTheConnectionAtTheCap)
{
    EnsureWebsocket();
    auto peer = WebSocketPeer::Python({"noread"});
    ASSERT_GT(peer->Port(), 0);
    sClient client(u"WsNoRead");
    client->SetMaxUnsentBytes(8 << 20);
    client->Connect(Url(peer->Port()), u"", false);
    ASSERT_GT(client.mRecorder.WaitForState(webConnected), 0);
    const cString chunk(std::u16string(1 << 20, u'n'));
    for (int i = 0; i < 200 && client->State() == webConnected; ++i)
        client->SendData(chunk);
    EXPECT_GT(client.mRecorder.WaitForState(webConnectionLost), 0);
    EXPECT_TRUE(cLogRecorder::Instance().WaitFor("close code 1008"));
}

// An attempt while the descriptor table has a slot or a few left, too few for the transport's
// reactor or its socket: Connect fails (12004 without a reactor) instead of ending the process,
// and the next attempt, with descriptors again, connects. In a child process, whose table the test fills.
namespace
{

int ConnectWithFewDescriptorsLeft(WebSocketPeer& peer)
{
    namespace QP = Quenstrel::Platform;
    if (peer.Port() <= 0)
        return 10;
    // An attempt whose socket cannot be made ends by the connect time-out.
    QP::WebSocketOptions options;
    options.mConnectTimeoutMs = 3000;
    for (int free : {1, 2, 3})
    {
        // Made before the table fills: the attempt alone meets the shortage.
        QP::WebSocket socket(options);
        std::vector<int> fillers = TestSupport::FillTheDescriptorTable(free);
        const bool connected = socket.Connect(u"127.0.0.1", peer.Port(), u"/", false, {}, "WsFew");
        const uint32_t error = QP::LastError();
        for (int fd : fillers)
            close(fd);
        if (connected)
            return 20 + free;
        // One slot: the transport's reactor cannot be made. More: its socket cannot, which
        // fails like a connection that does not come.
        if (free == 1 && error != 12004)
            return 30 + free;
    }
    QP::WebSocket socket;
    if (!socket.Connect(u"127.0.0.1", peer.Port(), u"/", false, {}, "WsFew"))
        return 11;
    if (!socket.Send("again") || !peer.WaitFor("TEXT 5"))
        return 12;
    return 0;
}

[[noreturn]] void ConnectWithFewDescriptorsLeft()
{
    // The peer must not hold the death test's pipe, which would keep the test waiting for a
    // child that ended without stopping it.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        const int fd = std::stoi(entry.path().filename().string());
        if (fd > 2)
            fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    auto peer = WebSocketPeer::Python({"echo"});
    const int result = ConnectWithFewDescriptorsLeft(*peer);
    peer.reset();
    _exit(result);
}

}  // namespace

TEST(cWebsocketClient, AnAttemptWithoutDescriptorsForItsTransportFails)
{
#if TEST_ADDRESS_SANITIZER
    // The undefined-behaviour sanitizer built with it checks each new dynamic type through a
    // pipe, which a full table refuses: it then reports any object as invalid.
    GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ConnectWithFewDescriptorsLeft(), ::testing::ExitedWithCode(0), "");
}

// Each message counts its own memory against both bounds, whatever its payload: a flood of
// empty messages pauses the reading, and one-byte texts to a peer that reads nothing end the
// connection at the cap of unsent bytes.
TEST(cWebsocketClient, MessagesCountTheirMemoryAgainstBothBounds)
{
    namespace QP = Quenstrel::Platform;
    EnsureWebsocket();
    auto flood = WebSocketPeer::Python({"emptyflood"});
    auto noread = WebSocketPeer::Python({"noread"});
    ASSERT_GT(flood->Port(), 0);
    ASSERT_GT(noread->Port(), 0);
    QP::WebSocketOptions options;
    options.mMaxQueuedBytes = 1 << 20;
    options.mMaxUnsentBytes = 1 << 20;

    QP::WebSocket reader(options);
    ASSERT_TRUE(reader.Connect(u"127.0.0.1", flood->Port(), u"/", false, {}, "WsEmpty"));
    ASSERT_TRUE(flood->WaitFor("SENT 1"));
    // 8 million empty messages are 16 MB on the wire, far past what the sockets' buffers hold
    // once the reading paused; the queue would hold 256 MB of them.
    EXPECT_FALSE(flood->WaitFor("SENT 80", seconds(10))) << "the reading never paused";
    reader.Close();

    QP::WebSocket writer(options);
    ASSERT_TRUE(writer.Connect(u"127.0.0.1", noread->Port(), u"/", false, {}, "WsOneByte"));
    // A million one-byte texts: less than the cap as payload, far more as memory.
    int sent = 0;
    while (sent < 1000000 && writer.Send("x"))
        ++sent;
    EXPECT_LT(sent, 1000000) << "the texts were taken past the cap";
    auto ended = std::async(std::launch::async, [&writer] {
        std::string message;
        while (writer.Receive(message))
        {
        }
    });
    EXPECT_EQ(ended.wait_for(seconds(20)), std::future_status::ready);
    EXPECT_EQ(writer.CloseCode(), 1008);
    writer.Close();
}

// A peer's close code stands once its close frame came, whether the peer then ends the
// connection or keeps it open until the close time-out.
TEST(cWebsocketClient, APeersCloseCodeStandsWhenItKeepsTheConnectionOpen)
{
    namespace QP = Quenstrel::Platform;
    EnsureWebsocket();
    for (const char* ends : {"1", "0"})
    {
        SCOPED_TRACE(ends);
        auto peer = WebSocketPeer::Python({"close3000", "--size", ends});
        ASSERT_GT(peer->Port(), 0);
        QP::WebSocket socket;
        ASSERT_TRUE(socket.Connect(u"127.0.0.1", peer->Port(), u"/", false, {}, "WsClose"));
        auto ended = std::async(std::launch::async, [&socket] {
            std::string message;
            while (socket.Receive(message))
            {
            }
        });
        EXPECT_TRUE(peer->WaitFor("CLOSE 3000"));
        EXPECT_EQ(ended.wait_for(seconds(20)), std::future_status::ready);
        EXPECT_EQ(socket.CloseCode(), 3000);
        socket.Close();
    }
}
