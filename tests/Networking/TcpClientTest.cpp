#include "Networking/TcpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "FailureRecorder.h"
#include "HeapInUse.h"
#include "TcpTestSupport.h"

namespace QC = Quenstrel::Common;
using QC::cTcpClient;
using QC::eTcpState;
using QC::tcpConnected;
using QC::tcpConnecting;
using QC::tcpDisconnected;
using QC::tcpResolving;
using TcpTest::cLogRecorder;
using TcpTest::cPeer;
using TcpTest::cRecorder;
using TcpTest::kSoon;
using TcpTest::Wide;

namespace
{

int PortOf(const std::string& acceptedLine)
{
    return std::stoi(acceptedLine.substr(acceptedLine.find(' ') + 1));
}

// A client under test, with its recorder; terminated and collected at the end whatever happens.
class cTcpClientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TcpTest::EnsureNetworking(); }

    void SetUp() override
    {
        static int counter = 0;
        mName = "TcpClient" + std::to_string(++counter);
        mClient = new cTcpClient(QC::cString(Wide(mName)));
        mRecorder.Watch(mClient);
    }

    void TearDown() override
    {
        if (mClient)
            Finish(mClient);
        TcpTest::CollectThreads();
    }

    // TerminateAndWait within the deadline; false (leaving the object) when it hangs.
    static bool Finish(cTcpClient*& client)
    {
        const bool ended = TcpTest::TerminateWithin(client);
        if (ended)
            delete client;
        client = nullptr;
        return ended;
    }

    std::vector<TcpTest::sLine> MyLines(const std::string& needle) const
    {
        std::vector<TcpTest::sLine> mine;
        for (const TcpTest::sLine& line : cLogRecorder::Instance().Matching(needle))
            if (line.mSource == mName || line.mText.find(mName + " ") != std::string::npos)
                mine.push_back(line);
        return mine;
    }

    std::string mName;
    cTcpClient* mClient = nullptr;
    cRecorder mRecorder;
};

}  // namespace

TEST_F(cTcpClientTest, ConnectReportsEachStepAndBothAddresses)
{
    cPeer peer;
    const int port = peer.Listen();
    ASSERT_TRUE(mClient->Connect(u"localhost", port, true));
    const std::string accepted = peer.Do("accept", "accepted");
    ASSERT_TRUE(mRecorder.WaitForState(tcpConnected)) << accepted;
    EXPECT_EQ(mRecorder.States(), (std::vector<int>{tcpResolving, tcpConnecting, tcpConnected}));
    EXPECT_EQ(mClient->PeerName(), u"localhost");
    EXPECT_EQ(mClient->PeerIP(), 0x0100007Fu);
    EXPECT_EQ(mClient->PeerPort(), port);
    EXPECT_EQ(mClient->LocalIP(), 0x0100007Fu);
    EXPECT_EQ(mClient->LocalPort(), PortOf(accepted));
    EXPECT_EQ(MyLines("Connected to 127.0.0.1:" + std::to_string(port)).size(), 1u);

    mClient->Disconnect();
    EXPECT_EQ(mRecorder.States().back(), tcpDisconnected);
    EXPECT_EQ(peer.Do("wait_end", "end"), "end");
    EXPECT_EQ(mClient->PeerIP(), 0u);
    EXPECT_EQ(mClient->LocalPort(), 0);

    // A second Disconnect neither logs nor reports.
    const size_t lines = MyLines("disconnected").size();
    const size_t states = mRecorder.States().size();
    mClient->Disconnect();
    EXPECT_EQ(MyLines("disconnected").size(), lines);
    EXPECT_EQ(mRecorder.States().size(), states);
}

TEST_F(cTcpClientTest, FailedSynchronousConnectsLogTheirCause)
{
    // A port that was free a moment ago: refused.
    int closedPort;
    {
        cPeer peer;
        closedPort = peer.Listen();
    }
    // A port outside 0..65535 fails, where it was cut to this listening one.
    cPeer listening;
    const int livePort = listening.Listen();
    struct sCase
    {
        std::u16string host;
        int port;
        std::string logged;
        std::vector<int> states;
    } cases[] = {
        {u"no-such-host.invalid", 80, "Cannot resolve no-such-host.invalid", {tcpResolving, tcpDisconnected}},
        {u"127.0.0.1", closedPort,
         "Cannot connect to 127.0.0.1:" + std::to_string(closedPort) + ": No connection could be made",
         {tcpResolving, tcpConnecting, tcpDisconnected}},
        {u"127.0.0.1", livePort + 65536,
         "Cannot connect to 127.0.0.1:" + std::to_string(livePort + 65536) + ": The requested address is not valid",
         {tcpResolving, tcpConnecting, tcpDisconnected}},
        {u"127.0.0.1", livePort - 65536,
         "Cannot connect to 127.0.0.1:" + std::to_string(unsigned(livePort - 65536)) + ": The requested address is not valid",
         {tcpResolving, tcpConnecting, tcpDisconnected}},
    };
    setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
    for (const sCase& c : cases)
    {
        cRecorder recorder;
        recorder.Watch(mClient);
        const size_t before = cLogRecorder::Instance().Matching(c.logged).size();
        EXPECT_FALSE(mClient->Connect(QC::cString(c.host), c.port, false));
        // Connect returns once the state is stored; the delegates may still be on their way.
        EXPECT_TRUE(recorder.WaitForState(tcpDisconnected));
        EXPECT_EQ(recorder.States(), c.states);
        EXPECT_EQ(cLogRecorder::Instance().Matching(c.logged).size(), before + 1) << c.logged;
        EXPECT_EQ(mClient->State(), tcpDisconnected);
        mClient->mStateChangedDelegates.RemoveAll(&recorder);
        mClient->mDataReceivedDelegates.RemoveAll(&recorder);
    }
}

// Deliveries by waited size and the way the peer writes: every block has the waited size, the
// blocks together are the bytes sent up to the last whole block, and nothing is delivered twice.
TEST_F(cTcpClientTest, GathersBlocksOfTheWaitedSizeWhateverThePeerWrites)
{
    const uint32_t seed = TestSupport::TestSeed();
    struct sCase
    {
        int waited;
        size_t size;
        std::string how;  // "send" at once, "parts" in random pieces, "drip" a byte per 100 ms
    } cases[] = {
        {0, 65536 + 1, "send"},  {0, 1, "send"},         {10, 25, "send"},       {10, 25, "parts"},
        {7, 30000, "parts"},     {65536, 65536 * 3 + 5, "parts"}, {1, 300, "parts"}, {3, 6, "drip"},
        {0, 4, "drip"},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE("waited " + std::to_string(c.waited) + ", " + std::to_string(c.size) + " bytes by " + c.how);
        cTcpClient* client = new cTcpClient(u"Gatherer");
        cRecorder recorder;
        recorder.Watch(client);
        client->SetWaitedSize(c.waited);
        cPeer peer;
        const int port = peer.Listen();
        client->Connect(u"127.0.0.1", port, true);
        peer.Do("accept", "accepted");
        ASSERT_TRUE(recorder.WaitForState(tcpConnected));

        const std::string bytes = TcpTest::Pattern(c.size, seed + unsigned(c.size));
        if (c.how == "send")
            peer.Do("send " + TcpTest::Hex(bytes), "sent");
        else if (c.how == "parts")
            peer.Do("sendparts " + std::to_string(seed) + " " + TcpTest::Hex(bytes), "sent");
        else
            peer.Do("drip " + TcpTest::Hex(bytes) + " 100", "sent");
        const size_t whole = c.waited ? c.size / c.waited * c.waited : c.size;
        EXPECT_TRUE(recorder.WaitForData(whole));
        // The remainder of a block arrives as the peer ends: it must not be delivered.
        peer.Do("close", "closed");
        EXPECT_TRUE(recorder.WaitForState(tcpDisconnected));
        const std::vector<std::string> blocks = recorder.Blocks();
        for (const std::string& block : blocks)
        {
            if (c.waited)
                EXPECT_EQ(block.size(), size_t(c.waited));
            else
                EXPECT_TRUE(block.size() >= 1 && block.size() <= 65536) << block.size();
        }
        EXPECT_EQ(recorder.AllData(), bytes.substr(0, whole));
        ASSERT_TRUE(Finish(client));
    }
}

TEST_F(cTcpClientTest, PeerClosingMidBlockDeliversNothingOfIt)
{
    mClient->SetWaitedSize(10);
    cPeer peer;
    mClient->Connect(u"127.0.0.1", peer.Listen(), true);
    peer.Do("accept", "accepted");
    ASSERT_TRUE(mRecorder.WaitForState(tcpConnected));
    peer.Do("send 0102030405", "sent");
    peer.Do("close", "closed");
    ASSERT_TRUE(mRecorder.WaitForState(tcpDisconnected));
    EXPECT_TRUE(mRecorder.Blocks().empty());
    EXPECT_EQ(MyLines(mName + " disconnected").size(), 1u);
}

// A reset right after the handshake used to fail an assertion when the peer's address was read;
// now it is at most a failed connection, and the client is usable again.
TEST_F(cTcpClientTest, ResetAfterConnectNeverFailsACheck)
{
    TestSupport::FailureRecorder failures;
    cPeer peer;
    const int port = peer.Listen(50);
    for (int i = 0; i < 40; ++i)
    {
        cRecorder recorder;
        recorder.Watch(mClient);
        ASSERT_TRUE(mClient->Connect(u"127.0.0.1", port, true));
        peer.Do("accept", "accepted");
        peer.Do("reset", "reset");
        ASSERT_TRUE(recorder.WaitForState(tcpDisconnected)) << "round " << i;
        mClient->mStateChangedDelegates.RemoveAll(&recorder);
        mClient->mDataReceivedDelegates.RemoveAll(&recorder);
    }
    EXPECT_EQ(failures.Count(), 0u) << failures.Last();
}

// The same, made certain: the client's SYN waits behind a full backlog while the test holds the
// client's lock, so the reset is in before the client reads the peer's address.
TEST_F(cTcpClientTest, ResetBeforeTheAddressesAreReadIsAFailedConnection)
{
    TestSupport::FailureRecorder failures;
    cPeer peer;
    const int port = peer.Listen(0);
    peer.Do("connect " + std::to_string(port), "connected");  // fills the backlog of one
    ASSERT_TRUE(mClient->Connect(u"127.0.0.1", port, true));
    ASSERT_TRUE(cLogRecorder::Instance().WaitForSource(mName, "Connecting to 127.0.0.1:" + std::to_string(port)));
    mClient->Lock();  // taken once the client's thread is on its way into connect
    peer.Do("accept", "accepted");  // the filler; the client's next SYN gets through
    peer.Do("accept", "accepted");  // the client, whose thread now waits for its lock
    peer.Do("reset", "reset");
    mClient->Unlock();
    EXPECT_TRUE(mRecorder.WaitForState(tcpDisconnected));
    EXPECT_EQ(mRecorder.States(), (std::vector<int>{tcpResolving, tcpConnecting, tcpDisconnected}));
    EXPECT_EQ(MyLines("Cannot connect to 127.0.0.1:" + std::to_string(port)).size(), 1u);
    EXPECT_EQ(failures.Count(), 0u) << failures.Last();
}

// A peer that stops reading: the queue grows up to the cap, then the connection ends as failed;
// termination does not wait for the blocked sender either.
TEST_F(cTcpClientTest, PeerThatNeverReadsEndsTheConnectionAtTheCap)
{
    mClient->SetMaxUnsentBytes(4u << 20);
    cPeer peer;
    const int port = peer.Listen();
    mClient->Connect(u"127.0.0.1", port, true);
    peer.Do("accept", "accepted");
    ASSERT_TRUE(mRecorder.WaitForState(tcpConnected));
    const std::string chunk(65536, 'x');
    // Loopback buffers take a few MiB; the cap is reached long before this many.
    for (int i = 0; i < 4000 && mClient->State() == tcpConnected; ++i)
        mClient->SendData(chunk.data(), unsigned(chunk.size()));
    EXPECT_TRUE(mRecorder.WaitForState(tcpDisconnected));
    EXPECT_TRUE(cLogRecorder::Instance().WaitFor("stopped reading: more than 4194304 bytes unsent"));
    EXPECT_TRUE(Finish(mClient));
}

// The cap counts what queued sends hold, not only their bytes. Each connection first holds the
// sender inside the send of a block the peer does not read, and the cap then leaves a mebibyte
// beyond the block (and beyond what the socket took of it at once, a few MiB at most). A million
// empty sends hold nothing and count nothing: all that was sent still arrives. 200,000
// one-byte sends, a fifth of that mebibyte as bytes but far more as memory, end the connection.
TEST_F(cTcpClientTest, QueuedSendsCountTheirMemoryAgainstTheCap)
{
    cPeer peer;
    const int port = peer.Listen();
    const std::string block(32u << 20, 'y');
    const uint64_t cap = block.size() + (1u << 20);
    const auto connectAndHoldTheSender = [&](size_t connection) {
        mClient->Connect(u"127.0.0.1", port, true);
        peer.Do("accept", "accepted");
        ASSERT_TRUE(mRecorder.WaitForState(tcpConnected, connection));
        mClient->SendData(block.data(), unsigned(block.size()));
        peer.Do("peek 65536", "peeked");
        mClient->SetMaxUnsentBytes(cap);
    };

    connectAndHoldTheSender(1);
    const size_t heapBefore = TestSupport::HeapInUse();
    for (int i = 0; i < 1000000; ++i)
        mClient->SendData(block.data(), 0);
    const size_t heapAfter = TestSupport::HeapInUse();
    // Queued, they would hold some 70 MB; counted, they would end the connection.
    EXPECT_LT(heapAfter, heapBefore + (8u << 20)) << "empty sends took " << heapAfter - heapBefore << " bytes";
    mClient->SendData("m", 1);
    const std::string all = std::to_string(block.size() + 1);
    EXPECT_EQ(peer.Do("discard " + all, "discarded"), "discarded " + all);
    mClient->Disconnect();

    connectAndHoldTheSender(2);
    for (int i = 0; i < 200000 && mClient->State() == tcpConnected; ++i)
        mClient->SendData("z", 1);
    EXPECT_TRUE(mRecorder.WaitForState(tcpDisconnected, 2));
    EXPECT_TRUE(cLogRecorder::Instance().WaitFor("stopped reading: more than " + std::to_string(cap) + " bytes unsent"));
    EXPECT_TRUE(Finish(mClient));
}

TEST_F(cTcpClientTest, TerminationDoesNotWaitForASenderBlockedOnAPeerThatNeverReads)
{
    cPeer peer;
    const int port = peer.Listen();
    mClient->Connect(u"127.0.0.1", port, true);
    peer.Do("accept", "accepted");
    ASSERT_TRUE(mRecorder.WaitForState(tcpConnected));
    // One buffer of more than the socket buffers hold: once bytes arrive, the sender is inside
    // the send that cannot finish.
    const std::string block(32u << 20, 'y');
    mClient->SendData(block.data(), unsigned(block.size()));
    peer.Do("peek 65536", "peeked");
    EXPECT_TRUE(Finish(mClient));
}

// A listener whose backlog is full drops the SYN: connect would block for minutes. Disconnect
// ends it, and the client's thread is free for the next connection at once.
TEST_F(cTcpClientTest, DisconnectEndsAConnectWhoseSynIsDropped)
{
    cPeer full;
    const int fullPort = full.Listen(0);
    std::vector<cTcpClient*> fillers;
    for (int i = 0; i < 3; ++i)
    {
        fillers.push_back(new cTcpClient(u"Filler"));
        fillers.back()->Connect(u"127.0.0.1", fullPort, true);
    }
    ASSERT_TRUE(mClient->Connect(u"127.0.0.1", fullPort, true));
    ASSERT_TRUE(mRecorder.WaitForState(tcpConnecting));
    ASSERT_TRUE(cLogRecorder::Instance().WaitFor("Connecting to 127.0.0.1:" + std::to_string(fullPort), 4));
    mClient->Disconnect();
    EXPECT_EQ(mClient->State(), tcpDisconnected);

    cPeer good;
    const int goodPort = good.Listen();
    ASSERT_TRUE(mClient->Connect(u"127.0.0.1", goodPort, true));
    good.Do("accept", "accepted");
    EXPECT_TRUE(mRecorder.WaitForState(tcpConnected));
    for (cTcpClient*& filler : fillers)
        EXPECT_TRUE(Finish(filler));
}

// Linux gives a closed descriptor's number to the next socket at once: bytes queued on a client
// that was just disconnected must never reach the connection that now has that number.
TEST_F(cTcpClientTest, SendsAfterDisconnectNeverReachAnotherConnection)
{
    cPeer first;
    const int firstPort = first.Listen(100);
    cPeer other;
    const int otherPort = other.Listen(100);
    const std::string secret(1000, 's');
    for (int round = 0; round < 20; ++round)
    {
        cRecorder recorder;
        recorder.Watch(mClient);
        mClient->Connect(u"127.0.0.1", firstPort, true);
        first.Do("accept", "accepted");
        ASSERT_TRUE(recorder.WaitForState(tcpConnected));
        for (int i = 0; i < 50; ++i)
            mClient->SendData(secret.data(), unsigned(secret.size()));
        mClient->Disconnect();
        cTcpClient* bystander = new cTcpClient(u"Bystander");
        auto connected = std::async(std::launch::async, [&] { return bystander->Connect(u"127.0.0.1", otherPort, false); });
        other.Do("accept", "accepted");
        ASSERT_TRUE(connected.get());
        for (int i = 0; i < 20; ++i)
            mClient->SendData(secret.data(), unsigned(secret.size()));
        EXPECT_EQ(bystander->SendData("ok", 2), 2);
        EXPECT_EQ(other.Do("read 2", "read "), "read " + TcpTest::Hex("ok")) << "round " << round;
        ASSERT_TRUE(Finish(bystander));
        EXPECT_EQ(other.Do("read 1", "read "), "read ") << "round " << round;
        other.Do("close", "closed");
        first.Do("close", "closed");
        mClient->mStateChangedDelegates.RemoveAll(&recorder);
        mClient->mDataReceivedDelegates.RemoveAll(&recorder);
    }
}

TEST_F(cTcpClientTest, SynchronousModeSendsAndReceivesOnTheCallersThread)
{
    cPeer peer;
    const int port = peer.Listen();
    auto connected = std::async(std::launch::async, [&] { return mClient->Connect(u"127.0.0.1", port, false); });
    peer.Do("accept", "accepted");
    ASSERT_TRUE(connected.get());
    EXPECT_EQ(mClient->SendData("abc", 3), 3);
    EXPECT_EQ(peer.Do("read 3", "read "), "read " + TcpTest::Hex("abc"));
    peer.Do("send 78797a", "sent");
    char buffer[8] = {};
    int got = 0;
    while (got < 3)
    {
        const int n = mClient->ReceiveData(buffer + got, sizeof(buffer) - unsigned(got));
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_EQ(std::string(buffer, 3), "xyz");
    EXPECT_TRUE(mRecorder.Blocks().empty());
    peer.Do("close", "closed");
    EXPECT_EQ(mClient->ReceiveData(buffer, sizeof(buffer)), 0);
}

TEST(cTcpClientBase, ReceivedDataAsString)
{
    struct sCase
    {
        std::vector<unsigned char> bytes;
        std::u16string text;
    } cases[] = {
        {{'A', 0, 'b', 0, 0, 0}, u"Ab"},
        {{'A', 0, 'b', 0, 0, 1}, u""},        // the last byte is not 0
        {{'A', 0, 0, 0, 'c', 0, 0}, u"A"},    // ends at the first NUL; the odd byte is ignored
        {{'A', 0, 'b', 0, 0}, u"Ab"},         // odd count: the trailing byte is ignored
        {{0}, u""},
        {{0xAC, 0x20, 0, 0}, u"\u20AC"},
    };
    for (const sCase& c : cases)
    {
        QC::tArray<unsigned char> data;
        data.Append(c.bytes.data(), int(c.bytes.size()));
        EXPECT_EQ(QC::cTcpClientBase::ReceivedDataAsString(data), QC::cString(c.text)) << c.bytes.size();
    }
}

// Bytes queued for a peer that never read are dropped with its connection: the next peer gets
// only what was sent to it, never the rest of the old queue.
TEST_F(cTcpClientTest, QueuedBytesNeverReachTheNextConnection)
{
    cPeer first;
    const int firstPort = first.Listen(100);
    cPeer second;
    const int secondPort = second.Listen(100);
    cRecorder recorder;
    recorder.Watch(mClient);
    mClient->Connect(u"127.0.0.1", firstPort, true);
    first.Do("accept", "accepted");
    ASSERT_TRUE(recorder.WaitForState(tcpConnected));
    // Far more than the two sockets' buffers hold, so most of it is still queued.
    const std::string chunk(64, 's');
    for (int i = 0; i < 400000; ++i)
        mClient->SendData(chunk.data(), unsigned(chunk.size()));
    mClient->Disconnect();
    mClient->Connect(u"127.0.0.1", secondPort, true);
    second.Do("accept", "accepted");
    ASSERT_TRUE(recorder.WaitForState(tcpConnected, 2));
    mClient->SendData("ok", 2);
    EXPECT_EQ(second.Do("read 2", "read "), "read " + TcpTest::Hex("ok"));
    mClient->Disconnect();
    second.Do("close", "closed");
    first.Do("close", "closed");
    mClient->mStateChangedDelegates.RemoveAll(&recorder);
    mClient->mDataReceivedDelegates.RemoveAll(&recorder);
}

// A peer that ends its half of the stream right after its request still reads: the whole reply
// that SendData took reaches it before the orderly end, from an accepted client and from a
// client whose server half-closes, and the client reports only tcpConnected, then
// tcpDisconnected. The peer is a plain socket of the test, which can half-close.
namespace
{

// Connects (or accepts on listener) a plain socket, sends a request, half-closes, reads to the end.
std::string RequestAndReadToTheEnd(int fd)
{
    if (send(fd, "go", 2, MSG_NOSIGNAL) != 2 || shutdown(fd, SHUT_WR) != 0)
        return "";
    std::string got;
    char chunk[65536];
    for (ssize_t n; (n = recv(fd, chunk, sizeof(chunk), 0)) != 0;)
    {
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            got += "<error>";
            break;
        }
        got.append(chunk, size_t(n));
    }
    close(fd);
    return got;
}

// Answers the first block with the reply.
class cReplier : public QC::cObject
{
public:
    explicit cReplier(const std::string& reply) : mReply(reply) {}
    void OnData(QC::cTcpClientBase* client, QC::tArray<unsigned char>*)
    {
        if (!mReplied.exchange(true))
            client->SendData(mReply.data(), unsigned(mReply.size()));
    }
    void OnConnected(QC::cTcpServer*, QC::cTcpServerClient* client)
    {
        client->mDataReceivedDelegates.Add(this, &cReplier::OnData);
        mRecorder.Watch(client);
    }
    std::string mReply;
    std::atomic<bool> mReplied{false};
    cRecorder mRecorder;
};

}  // namespace

TEST(cTcpClientBase, HalfClosingPeerGetsTheWholeReplyBeforeTheEnd)
{
    TcpTest::EnsureNetworking();
    const std::string reply = TcpTest::Pattern(32u << 20, 7);
    for (bool accepted : {true, false})
    {
        SCOPED_TRACE(accepted ? "accepted client" : "connecting client");
        cReplier replier(reply);
        std::string got;
        if (accepted)
        {
            QC::cTcpServer* server = new QC::cTcpServer(u"HalfCloseServer");
            server->mClientConnectedDelegates.Add(&replier, &cReplier::OnConnected);
            ASSERT_TRUE(server->Start(u"127.0.0.1", 0));
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(uint16_t(server->ListenPort()));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
            got = RequestAndReadToTheEnd(fd);
            EXPECT_TRUE(replier.mRecorder.WaitForState(tcpDisconnected));
            ASSERT_TRUE(TcpTest::TerminateWithin(server));
            delete server;
        }
        else
        {
            const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof(addr);
            ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
            ASSERT_EQ(listen(listener, 1), 0);
            ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
            cTcpClient* client = new cTcpClient(u"HalfCloseClient");
            client->mDataReceivedDelegates.Add(&replier, &cReplier::OnData);
            replier.mRecorder.Watch(client);
            ASSERT_TRUE(client->Connect(u"127.0.0.1", ntohs(addr.sin_port), true));
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            close(listener);
            ASSERT_GE(fd, 0);
            got = RequestAndReadToTheEnd(fd);
            EXPECT_TRUE(replier.mRecorder.WaitForState(tcpDisconnected));
            ASSERT_TRUE(TcpTest::TerminateWithin(client));
            delete client;
        }
        EXPECT_EQ(got.size(), reply.size());
        EXPECT_TRUE(got == reply) << "the reply arrived cut or changed";
        std::vector<int> states = replier.mRecorder.States();
        if (!accepted)
            states.erase(states.begin(), states.begin() + std::min<size_t>(2, states.size()));  // resolving, connecting
        EXPECT_EQ(states, (std::vector<int>{tcpConnected, tcpDisconnected}));
        TcpTest::CollectThreads();
    }
}
