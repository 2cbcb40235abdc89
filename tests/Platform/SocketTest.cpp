/*
 * Exercises TCP sockets over loopback, with listener, client and accepted server socket all living
 * in the test process. The helpers build a listener on a port the system picks, read that port
 * back and connect to it, so tests need no fixed port. Handles are reference counted: a test that
 * uses one after closing it, or from a second thread, first takes its own reference and releases
 * it at the end. Failures are checked through the return value and, where the reason matters,
 * through the last error, which is read straight after the failing call.
 */
#include "Platform/Socket.h"

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>


#include "Platform/Adapters.h"
#include "Platform/LastError.h"

namespace QP = Quenstrel::Platform;

namespace
{

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1, first byte first
constexpr auto kSoon = std::chrono::seconds(10);

int PortOf(QP::Socket s)
{
    uint32_t ip = 0;
    int port = 0;
    EXPECT_TRUE(QP::LocalAddress(s, ip, port));
    return port;
}

// A listener on a free loopback port.
QP::Socket Listen(int backlog = -1)
{
    QP::StartNetworking();
    QP::Socket s = QP::CreateTcpSocket();
    EXPECT_NE(s, nullptr);
    EXPECT_TRUE(QP::BindAndListen(s, kLoopback, 0, backlog));
    return s;
}

// Closes its three handles on destruction. A test that closes one itself must set that member to
// null, or it would be closed a second time.
struct sPair
{
    QP::Socket listener, client, server;
    ~sPair()
    {
        QP::CloseSocket(client);
        QP::CloseSocket(server);
        QP::CloseSocket(listener);
    }
};

sPair Connected()
{
    sPair pair{Listen(), QP::CreateTcpSocket(), nullptr};
    // Connecting before accepting works on one thread because the kernel completes the connection
    // from the listener's backlog.
    EXPECT_TRUE(QP::Connect(pair.client, kLoopback, PortOf(pair.listener)));
    pair.server = QP::Accept(pair.listener);
    EXPECT_NE(pair.server, nullptr);
    return pair;
}

}  // namespace

// Linux does not wake a call blocked on a descriptor that another thread closes: the handle's
// shutdown must end every kind of blocked call.
TEST(Socket, ShutdownEndsEachKindOfBlockedCall)
{
    struct sCase
    {
        const char* what;
        // Whatever the target puts in keep must stay open while the call blocks.
        std::function<QP::Socket(std::vector<QP::Socket>& keep)> target;  // the socket to block on
        std::function<bool(QP::Socket)> call;                              // true when it failed
    } cases[] = {
        {"receive",
         [](std::vector<QP::Socket>& keep) {
             QP::Socket listener = Listen(), client = QP::CreateTcpSocket();
             EXPECT_TRUE(QP::Connect(client, kLoopback, PortOf(listener)));
             // The accepted end is kept open and silent; if it closed, the receive would end by
             // itself and not because of the shutdown.
             keep = {listener, QP::Accept(listener)};
             return client;
         },
         [](QP::Socket s) {
             char byte;
             return QP::Receive(s, &byte, 1) <= 0;
         }},
        {"accept", [](std::vector<QP::Socket>&) { return Listen(); },
         [](QP::Socket s) {
             QP::Socket accepted = QP::Accept(s);
             QP::CloseSocket(accepted);
             return accepted == nullptr;
         }},
        {"send to a peer that never reads",
         [](std::vector<QP::Socket>& keep) {
             QP::Socket listener = Listen(), client = QP::CreateTcpSocket();
             EXPECT_TRUE(QP::Connect(client, kLoopback, PortOf(listener)));
             keep = {listener, QP::Accept(listener)};
             return client;
         },
         [](QP::Socket s) {
             // 64 MiB is meant to exceed what both ends' socket buffers take in, so the send has
             // to wait for a reader.
             const std::string block(64u << 20, 'q');
             return QP::Send(s, block.data(), uint32_t(block.size())) < 0;
         }},
        {"connect whose SYN is dropped",
         [](std::vector<QP::Socket>& keep) {
             // A backlog of 0 holds one connection, which the filler takes: later SYNs are
             // dropped.
             QP::Socket listener = Listen(0), filler = QP::CreateTcpSocket();
             EXPECT_TRUE(QP::Connect(filler, kLoopback, PortOf(listener)));
             // The listener goes first because the loop below takes the port from keep[0].
             keep = {listener, filler};
             return QP::CreateTcpSocket();
         },
         [](QP::Socket) { return true; }},
    };
    for (sCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<QP::Socket> keep;
        QP::Socket s = c.target(keep);
        QP::AddSocketRef(s);  // the blocked call's own reference
        std::promise<bool> failed;
        std::future<bool> result = failed.get_future();
        // The label also selects the behaviour: a name starting with "connect" runs Connect in
        // place of the case's own call, which would return at once and fail the check for
        // blocking.
        const bool isConnect = std::string(c.what).rfind("connect", 0) == 0;
        const int port = isConnect ? PortOf(keep[0]) : 0;
        // The handle is captured by value, the rest by reference, so the thread must be joined
        // before this iteration's locals go away.
        std::thread caller([&, s] {
            failed.set_value(isConnect ? !QP::Connect(s, kLoopback, port) : c.call(s));
            QP::ReleaseSocket(s);
        });
        // Not yet ended: it blocks (a dropped SYN is retried after a second at the earliest).
        EXPECT_EQ(result.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        QP::CloseSocket(s);
        ASSERT_EQ(result.wait_for(kSoon), std::future_status::ready);
        EXPECT_TRUE(result.get());
        caller.join();
        for (QP::Socket k : keep)
            QP::ShutdownSocket(k);
        for (QP::Socket k : keep)
            QP::ReleaseSocket(k);
    }
}

// A handle that was closed refuses calls with 10038 without touching its descriptor, which
// stays open for whoever still holds a reference, so a new socket never gets its number.
TEST(Socket, ClosedHandleFailsWithNotASocketWhileItsDescriptorStaysTaken)
{
    sPair first = Connected();
    QP::Socket stale = first.client;
    QP::AddSocketRef(stale);
    QP::CloseSocket(first.client);
    first.client = nullptr;
    // Made after the close on purpose: new descriptors take the lowest free number, so a number
    // freed too early would be reused here.
    sPair second = Connected();

    EXPECT_EQ(QP::Send(stale, "x", 1), -1);
    EXPECT_EQ(QP::LastError(), 10038u);
    char byte;
    EXPECT_EQ(QP::Receive(stale, &byte, 1), -1);
    EXPECT_EQ(QP::LastError(), 10038u);
    EXPECT_TRUE(QP::IsSocketShutDown(stale));
    QP::ReleaseSocket(stale);

    // The new connection saw none of it.
    EXPECT_EQ(QP::Send(second.client, "y", 1), 1);
    // Had the stale send reached this connection, 'x' would arrive before 'y'.
    EXPECT_EQ(QP::Receive(second.server, &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
}

TEST(Socket, FailuresUseTheWinsockNumbers)
{
    QP::StartNetworking();
    QP::Socket listener = Listen();
    const int port = PortOf(listener);

    QP::Socket other = QP::CreateTcpSocket();
    EXPECT_FALSE(QP::BindAndListen(other, kLoopback, port));
    EXPECT_EQ(QP::LastError(), 10048u) << "address in use";
    QP::CloseSocket(other);

    // With the listener gone, its port number is still known but nobody listens there, which makes
    // the connect below fail as refused.
    QP::CloseSocket(listener);
    QP::Socket client = QP::CreateTcpSocket();
    EXPECT_FALSE(QP::Connect(client, kLoopback, port));
    EXPECT_EQ(QP::LastError(), 10061u) << "refused";
    QP::CloseSocket(client);

    uint32_t ip = 0;
    EXPECT_FALSE(QP::ResolveIPv4("no-such-host.invalid", ip));
    // The .invalid domain is reserved and never resolves; the resolver may report that as host not
    // found (11001) or, without an answer from a name server, as a temporary failure (11002).
    EXPECT_TRUE(QP::LastError() == 11001u || QP::LastError() == 11002u) << QP::LastError();
}

TEST(Socket, BytesTravelWholeAndAnEndReadsAsZero)
{
    sPair pair = Connected();
    std::string block(1u << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = char(i * 7);
    // Sent from another thread, since a blocking send of 1 MiB could otherwise wait for the
    // reading loop that comes after it.
    auto sent = std::async(std::launch::async, [&] { return QP::Send(pair.client, block.data(), uint32_t(block.size())); });
    std::string got;
    char buffer[65536];
    while (got.size() < block.size())
    {
        // One receive may return any part of the block, so the pieces are joined until the full
        // size is reached.
        const int n = QP::Receive(pair.server, buffer, sizeof(buffer));
        ASSERT_GT(n, 0);
        got.append(buffer, size_t(n));
    }
    EXPECT_EQ(sent.get(), int(block.size()));
    EXPECT_EQ(got, block);
    QP::CloseSocket(pair.client);
    pair.client = nullptr;
    EXPECT_EQ(QP::Receive(pair.server, buffer, sizeof(buffer)), 0);
}
