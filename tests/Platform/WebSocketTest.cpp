/*
 * Runs the WebSocket client against peer processes, each started in a mode that echoes, stays
 * silent or breaks the protocol, and checks messages, error numbers and close codes. A test starts
 * a peer, connects through ConnectTo, exchanges messages and often waits for a line of the peer's
 * output to know what reached it. Two numbers separate the endings of a connection: 12017 when the
 * program closed the socket itself, 12030 when it ended for another reason. The URL and header
 * splitters are checked first, without a network.
 */
#include "Platform/WebSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "../support/websocket/WebSocketPeer.h"
#include "Platform/LastError.h"

using namespace Quenstrel::Platform;
using TestSupport::WebSocketPeer;
using Clock = std::chrono::steady_clock;

namespace
{

// The first argument picks the peer's mode. The port check is an EXPECT, so the peer is returned
// even when it has no port, with its error output in the failure.
std::unique_ptr<WebSocketPeer> StartPeer(const std::vector<std::string>& args)
{
    auto peer = WebSocketPeer::Python(args);
    EXPECT_GT(peer->Port(), 0) << peer->Process().StdErr();
    return peer;
}

// Connects to the peer on 127.0.0.1; the error is 0 on success.
uint32_t ConnectTo(WebSocket& socket, int port, const std::vector<HeaderLine>& headers = {}, bool secure = false,
                   const std::u16string& host = u"127.0.0.1")
{
    // Cleared first, so that a number read after a failed Connect comes from this attempt.
    SetLastError(0);
    return socket.Connect(host, port, u"/chat?x=1", secure, headers, "QuenstrelTest") ? 0 : LastError();
}

// A port on which nothing listens.
int ClosedPort()
{
    // Binding to port 0 lets the system pick a free port, which getsockname reads back. The socket
    // never listens and is closed again, so a connect to that port is refused.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

// The fragment and the user information are dropped, a query without a path gets a "/" before it,
// and an empty port means the scheme's default, 80 or 443. A scheme other than http and https
// gives 12006, even ws and wss; a URL without scheme or host, with a port outside 1 to 65535, or
// with a space or line break gives 12005.
TEST(WebSocket, SplitUrlKeepsHostPortAndPathWithQuery)
{
    struct Case
    {
        const char16_t* url;
        bool ok;
        uint32_t error;
        bool secure;
        const char16_t* host;
        int port;
        const char16_t* path;
    } cases[] = {
        {u"http://example.com", true, 0, false, u"example.com", 80, u"/"},
        {u"HTTPS://example.com", true, 0, true, u"example.com", 443, u"/"},
        {u"http://127.0.0.1:3000/socket.io/?EIO=4#frag", true, 0, false, u"127.0.0.1", 3000, u"/socket.io/?EIO=4"},
        {u"https://user:pw@host:8443?q=1", true, 0, true, u"host", 8443, u"/?q=1"},
        {u"http://host:/p", true, 0, false, u"host", 80, u"/p"},
        {u"ws://host/", false, 12006, false, nullptr, 0, nullptr},
        {u"wss://host/", false, 12006, false, nullptr, 0, nullptr},
        {u"ftp://host/", false, 12006, false, nullptr, 0, nullptr},
        {u"host/path", false, 12005, false, nullptr, 0, nullptr},
        {u"http:///path", false, 12005, false, nullptr, 0, nullptr},
        {u"http://host:0/", false, 12005, false, nullptr, 0, nullptr},
        {u"http://host:65536/", false, 12005, false, nullptr, 0, nullptr},
        {u"http://host:12a/", false, 12005, false, nullptr, 0, nullptr},
        {u"http://ho st/", false, 12005, false, nullptr, 0, nullptr},
        {u"http://host/a\r\nX: y", false, 12005, false, nullptr, 0, nullptr},
    };
    for (const Case& c : cases)
    {
        const std::u16string url = c.url;
        SCOPED_TRACE(std::string(url.begin(), url.end()));
        UrlParts parts;
        SetLastError(0);
        ASSERT_EQ(SplitUrl(c.url, parts), c.ok);
        if (!c.ok)
        {
            EXPECT_EQ(LastError(), c.error);
            continue;
        }
        EXPECT_EQ(parts.mSecure, c.secure);
        EXPECT_EQ(parts.mHost, c.host);
        EXPECT_EQ(parts.mPort, c.port);
        EXPECT_EQ(parts.mPath, c.path);
    }
}

TEST(WebSocket, SplitUrlRefusesPartsOver2000Characters)
{
    UrlParts parts;
    // The slash counts as part of the path: "/" and 1999 characters make exactly 2000, while "/"
    // and 2000 make 2001 and are refused.
    EXPECT_TRUE(SplitUrl(u"http://" + std::u16string(2000, u'h') + u"/" + std::u16string(1999, u'p'), parts));
    EXPECT_FALSE(SplitUrl(u"http://" + std::u16string(2001, u'h') + u"/", parts));
    EXPECT_EQ(LastError(), 12005u);
    EXPECT_FALSE(SplitUrl(u"http://h/" + std::u16string(2000, u'p'), parts));
    EXPECT_EQ(LastError(), 12005u);
}

// Lines end in CR LF; an empty one is skipped, and spaces around a value are cut. Only the first
// colon splits, so "X-A: a:b" has the value "a:b". A lone CR or LF is refused, since a server
// might take it as the start of another header.
TEST(WebSocket, SplitHeadersRefusesInjectionAndLinesWithoutName)
{
    struct Case
    {
        const char* text;
        bool ok;
        std::vector<std::pair<std::string, std::string>> lines;
    } cases[] = {
        {"", true, {}},
        {"X-A: 1", true, {{"X-A", "1"}}},
        {"X-A:1\r\nX-B:  two words \r\n", true, {{"X-A", "1"}, {"X-B", "two words"}}},
        {"X-A: 1\r\n\r\nX-B: 2", true, {{"X-A", "1"}, {"X-B", "2"}}},
        {"X-A: a:b", true, {{"X-A", "a:b"}}},
        {"X-A: 1\nX-Evil: 2", false, {}},
        {"X-A: 1\rX-Evil: 2", false, {}},
        {"X-A: 1\r\nno colon", false, {}},
        {": empty name", false, {}},
        {"Bad Name: 1", false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Filled beforehand to show that SplitHeaders replaces what the vector held: for the empty
        // text it must end up with no lines.
        std::vector<HeaderLine> lines = {{"left", "over"}};
        SetLastError(0);
        ASSERT_EQ(SplitHeaders(c.text, lines), c.ok);
        if (!c.ok)
        {
            EXPECT_EQ(LastError(), 12153u);
            continue;
        }
        ASSERT_EQ(lines.size(), c.lines.size());
        for (size_t i = 0; i < lines.size(); ++i)
        {
            EXPECT_EQ(lines[i].mName, c.lines[i].first);
            EXPECT_EQ(lines[i].mValue, c.lines[i].second);
        }
    }
}

TEST(WebSocket, EchoesTextAndClosesWith1000)
{
    auto peer = StartPeer({"echo"});
    WebSocket socket;
    ASSERT_EQ(ConnectTo(socket, peer->Port(), {{"X-Token", "abc"}}), 0u);
    EXPECT_TRUE(peer->WaitFor("REQUEST /chat?x=1"));
    EXPECT_TRUE(peer->WaitFor("HEADER X-Token: abc"));
    // 51,200 bytes, well past the 125 that a frame's short length form can hold.
    const std::string big(50 * 1024, 'z');
    for (const std::string& text : {std::string("hello"), std::string("\xC3\xA9t\xC3\xA9"), big})
    {
        ASSERT_TRUE(socket.Send(text));
        std::string echoed;
        ASSERT_TRUE(socket.Receive(echoed));
        EXPECT_EQ(echoed, text);
    }
    EXPECT_EQ(socket.CloseCode(), 0);
    socket.Close(1000);
    EXPECT_TRUE(peer->WaitFor("CLOSE 1000"));
    std::string message;
    // The socket's own Close ends Receive with 12017, not with the 12030 of a connection lost
    // otherwise, and later sends fail.
    EXPECT_FALSE(socket.Receive(message));
    EXPECT_EQ(LastError(), 12017u);
    EXPECT_FALSE(socket.Send("late"));
}

// A message of several fragments arrives whole up to the cap; one byte more ends the connection
// with 1009, and nothing of it is delivered.
TEST(WebSocket, MessagesArriveWholeUpToTheCap)
{
    struct Case
    {
        // The cap is 1 << 20 = 1,048,576 bytes; the cases lie well below it, exactly on it and one
        // byte above.
        int size;
        bool whole;
    } cases[] = {{30000, true}, {1 << 20, true}, {(1 << 20) + 1, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        auto peer = StartPeer({"big", "--size", std::to_string(c.size)});
        WebSocket socket;
        ASSERT_EQ(ConnectTo(socket, peer->Port()), 0u);
        std::string message;
        if (c.whole)
        {
            ASSERT_TRUE(socket.Receive(message));
            ASSERT_EQ(message.size(), size_t(c.size));
            // The expected text runs through a to z by offset: for 30,000 bytes the last is at
            // 29,999, and 29,999 % 26 = 21 gives 'v'.
            EXPECT_EQ(message[c.size - 1], char('a' + (c.size - 1) % 26));
            continue;
        }
        EXPECT_FALSE(socket.Receive(message));
        EXPECT_EQ(LastError(), 12030u);
        EXPECT_EQ(socket.CloseCode(), 1009);
        EXPECT_TRUE(peer->WaitFor("CLOSE 1009"));
    }
}

// An answer that does not complete the upgrade gives 12152; a port where nothing listens gives
// 12029.
TEST(WebSocket, FailedOpeningsCarryTheirWinHttpNumber)
{
    struct Case
    {
        const char* mode;
        uint32_t error;
    } cases[] = {{"status200", 12152}, {"badaccept", 12152}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        auto peer = StartPeer({c.mode});
        WebSocket socket;
        EXPECT_EQ(ConnectTo(socket, peer->Port()), c.error);
    }
    WebSocket refused;
    EXPECT_EQ(ConnectTo(refused, ClosedPort()), 12029u);
}

TEST(WebSocket, SilentUpgradeTimesOut)
{
    auto peer = StartPeer({"silent"});
    WebSocketOptions options;
    options.mConnectTimeoutMs = 500;
    WebSocket socket(options);
    EXPECT_EQ(ConnectTo(socket, peer->Port()), 12002u);
}

// Each bad peer ends the connection with a failed Receive once what came whole before was taken;
// a ping and a binary message do not end it.
TEST(WebSocket, BadPeersEndTheConnectionWithNothingInPart)
{
    struct Case
    {
        const char* mode;
        std::vector<std::string> messages;
        // False where the connection must survive: the binary message is passed over and the ping
        // answered, so Receive goes on to the text after it.
        bool ends;
    } cases[] = {
        {"huge", {}, true},
        {"cut", {}, true},
        {"masked", {}, true},
        {"badutf8", {}, true},
        {"hangup", {"hello"}, true},
        {"binary", {"after"}, false},
        {"ping", {"after"}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        auto peer = StartPeer({c.mode});
        WebSocket socket;
        ASSERT_EQ(ConnectTo(socket, peer->Port()), 0u);
        for (const std::string& expected : c.messages)
        {
            std::string message;
            ASSERT_TRUE(socket.Receive(message));
            EXPECT_EQ(message, expected);
        }
        if (std::string(c.mode) == "ping")
        {
            // The pong must carry the ping's payload back.
            EXPECT_TRUE(peer->WaitFor("PONG hi"));
        }
        if (!c.ends)
        {
            ASSERT_TRUE(socket.Send("still open"));
            // 10 is the length of "still open".
            EXPECT_TRUE(peer->WaitFor("TEXT 10"));
            continue;
        }
        std::string message;
        EXPECT_FALSE(socket.Receive(message)) << message;
        EXPECT_EQ(LastError(), 12030u);
        EXPECT_NE(socket.CloseCode(), 0);
    }
}

// The default close time-out is about one second: measured beside a Close given three seconds
// under the same load, where the rest of the work is alike, it is at least that much shorter.
TEST(WebSocket, CloseGivesASilentPeerAboutOneSecond)
{
    // Opens a connection to a peer that does not answer a close, and returns how many milliseconds
    // Close took. The clock starts after the first message has come, so starting the peer and
    // connecting are not counted.
    const auto closeTime = [](const WebSocketOptions& pOptions) {
        auto peer = StartPeer({"noclose"});
        WebSocket socket(pOptions);
        EXPECT_EQ(ConnectTo(socket, peer->Port()), 0u);
        std::string message;
        EXPECT_TRUE(socket.Receive(message));
        const auto start = Clock::now();
        socket.Close(1000);
        const auto took = Clock::now() - start;
        EXPECT_TRUE(peer->WaitFor("CLOSE 1000"));
        return std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    };
    WebSocketOptions longer;
    longer.mCloseTimeoutMs = 3000;
    const auto took = closeTime(WebSocketOptions());
    const auto tookLonger = closeTime(longer);
    // The lower limits sit a little below 1000 and 3000 ms. The two times should differ by about
    // 2000 ms; asking for 1000 leaves room for load, yet fails if both used the same time-out.
    EXPECT_GE(took, 900);
    EXPECT_GE(tookLonger, 2900);
    EXPECT_LE(took, tookLonger - 1000);
}

// Close from another thread ends a Connect that the peer never answers and a Receive that waits
// on a quiet connection.
TEST(WebSocket, CloseEndsBlockedConnectAndReceive)
{
    auto silent = StartPeer({"silent"});
    auto echo = StartPeer({"echo"});
    {
        WebSocket socket;
        // A future from std::async waits in its destructor. Declared after the socket, it is
        // destroyed first, so the thread never uses a socket that is gone.
        auto connect = std::async(std::launch::async, [&] { return ConnectTo(socket, silent->Port()); });
        // Once the request has arrived, Connect is waiting for the answer, so Close meets it there
        // and not before it has begun.
        ASSERT_TRUE(silent->WaitFor("REQUEST /chat?x=1"));
        socket.Close(1000);
        ASSERT_EQ(connect.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(connect.get(), 12017u);
    }
    {
        WebSocket socket;
        ASSERT_EQ(ConnectTo(socket, echo->Port()), 0u);
        auto receive = std::async(std::launch::async, [&] {
            std::string message;
            return socket.Receive(message) ? 0u : LastError();
        });
        EXPECT_EQ(receive.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        socket.Close(1000);
        ASSERT_EQ(receive.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(receive.get(), 12017u);
    }
}

// Sends from several threads while the connection closes: each is whole or fails quietly.
TEST(WebSocket, SendsRacingCloseFailQuietly)
{
    auto peer = StartPeer({"echo"});
    WebSocket socket;
    ASSERT_EQ(ConnectTo(socket, peer->Port()), 0u);
    // Holds the senders back until all four are created, so that their sends can overlap the
    // Close.
    std::atomic<bool> go{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 200; ++i)
                socket.Send("0123456789");
        });
    go.store(true);
    socket.Close(1000);
    for (std::thread& t : senders)
        t.join();
    EXPECT_FALSE(socket.Send("late"));
}

TEST(WebSocket, TlsChecksTheAuthorityAndTheHostName)
{
    TestSupport::TestCertificates certificates;
    ASSERT_TRUE(certificates.Made());
    auto good = StartPeer({"echo", "--tls", certificates.Cert("good"), certificates.Key("good")});
    auto other = StartPeer({"echo", "--tls", certificates.Cert("other"), certificates.Key("other")});
    struct Case
    {
        const char* name;
        // Whether the client gets the test authority's file. Without it the good certificate fails
        // with 12045; with it the other one passes that check and fails on the host name with
        // 12038.
        bool caFile;
        int port;
        uint32_t error;
    } cases[] = {
        {"trusted", true, good->Port(), 0},
        {"unknown authority", false, good->Port(), 12045},
        {"wrong host", true, other->Port(), 12038},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WebSocketOptions options;
        if (c.caFile)
            options.mCaFile = certificates.CaFile();
        WebSocket socket(options);
        ASSERT_EQ(ConnectTo(socket, c.port, {}, true), c.error);
        if (c.error)
            continue;
        ASSERT_TRUE(socket.Send("secret"));
        std::string echoed;
        ASSERT_TRUE(socket.Receive(echoed));
        EXPECT_EQ(echoed, "secret");
    }
}

// Pongs are frames the client sends like any other: a peer that pings and reads nothing ends the
// connection at the cap of unsent bytes, while one that reads its pongs keeps it open under the
// same cap, however many pings it sends.
TEST(WebSocket, PongsCountAgainstTheCapOfUnsentBytes)
{
    WebSocketOptions options;
    options.mMaxUnsentBytes = 1 << 20;
    {
        // 300,000 pongs are 39 MB on the wire, far past the cap and what the sockets' buffers hold.
        auto peer = StartPeer({"pingflood", "--size", "300"});
        WebSocket socket(options);
        ASSERT_EQ(ConnectTo(socket, peer->Port()), 0u);
        // Receive runs beside the test until it fails; pings are not delivered as messages, so the
        // loop has nothing to handle.
        auto ended = std::async(std::launch::async, [&socket] {
            std::string message;
            while (socket.Receive(message))
            {
            }
            return LastError();
        });
        EXPECT_EQ(ended.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the pongs were queued past the cap";
        EXPECT_EQ(socket.CloseCode(), 1008);
        // Ends Receive in case the wait above ran out, as ended.get() would otherwise block. If
        // the cap worked, the connection is already over, so the error stays 12030 and does not
        // become 12017.
        socket.Close();
        EXPECT_EQ(ended.get(), 12030u);
    }
    {
        // Each burst of a thousand waits for the pongs of the one before: the queue holds one
        // burst's pongs at most, far below the cap, once written ones come off the count.
        auto peer = StartPeer({"pingwindow", "--size", "100"});
        WebSocket socket(options);
        ASSERT_EQ(ConnectTo(socket, peer->Port()), 0u);
        // No Receive is running here, so the pongs must go out without the caller's help. 100
        // bursts of 1000 make 100,000.
        EXPECT_TRUE(peer->WaitFor("PONGS 100000", std::chrono::seconds(120)));
        ASSERT_TRUE(socket.Send("still open"));
        std::string echoed;
        ASSERT_TRUE(socket.Receive(echoed));
        EXPECT_EQ(echoed, "still open");
        EXPECT_EQ(socket.CloseCode(), 0);
    }
}

// The connect time-out bounds the whole opening, whichever step the peer holds up, and ends it
// with 12002; a step slower than the transport's own defaults but within the limit succeeds.
TEST(WebSocket, TheConnectTimeOutBoundsTheWholeOpening)
{
    TestSupport::TestCertificates certificates;
    ASSERT_TRUE(certificates.Made());
    const std::vector<std::string> tls = {"--tls", certificates.Cert("good"), certificates.Key("good")};
    auto with = [&tls](std::vector<std::string> args) {
        args.insert(args.end(), tls.begin(), tls.end());
        return args;
    };
    struct Case
    {
        const char* name;
        std::vector<std::string> peer;
        bool secure;
        // Connect time-out in milliseconds. The last case allows 60 s for an answer that comes
        // after 6 s, so it must succeed.
        uint32_t limitMs;
        uint32_t error;
    } cases[] = {
        // Limits past 5 s: an opening that gives up at a fixed step limit ends too soon.
        {"TCP never accepted", {"full"}, false, 7000, 12002},
        {"TLS never answered", with({"mute"}), true, 7000, 12002},
        {"TLS answered after 6 s", with({"slowtls", "--size", "6000"}), true, 60000, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto peer = StartPeer(c.peer);
        WebSocketOptions options;
        options.mCaFile = certificates.CaFile();
        options.mConnectTimeoutMs = c.limitMs;
        WebSocket socket(options);
        const auto start = Clock::now();
        const uint32_t error = ConnectTo(socket, peer->Port(), {}, c.secure);
        const auto took = Clock::now() - start;
        EXPECT_EQ(error, c.error);
        if (c.error)
        {
            // The attempt must last the full limit: ending sooner would mean that some shorter
            // step limit cut it off.
            EXPECT_GE(took, std::chrono::milliseconds(c.limitMs));
        }
        // Tests the actual error, not the expected one, so after an opening that failed
        // unexpectedly nothing is sent.
        if (error)
            continue;
        ASSERT_TRUE(socket.Send("late but whole"));
        std::string echoed;
        ASSERT_TRUE(socket.Receive(echoed));
        EXPECT_EQ(echoed, "late but whole");
    }
}

// The user agent is a header line like the extra ones: one holding CR, LF or NUL fails the
// attempt with 12153 before anything is sent, instead of going out as lines of its own.
TEST(WebSocket, UserAgentsThatWouldSplitTheRequestAreRefused)
{
    auto peer = StartPeer({"echo"});
    // The length 14 is given because the last string holds a NUL: built from the pointer alone it
    // would be just "ua", a valid agent.
    for (const std::string& agent : {std::string("ua\r\nX-UA-Inj: 7"), std::string("ua\nX-UA-Inj: 7"),
                                     std::string("ua\rX-UA-Inj: 7"), std::string("ua\0X-UA-Inj: 7", 14)})
    {
        SCOPED_TRACE(agent);
        WebSocket socket;
        SetLastError(0);
        // The path /agent is used only for the refused attempts, so finding it in the peer's
        // output would show that something was sent.
        EXPECT_FALSE(socket.Connect(u"127.0.0.1", peer->Port(), u"/agent", false, {}, agent));
        EXPECT_EQ(LastError(), 12153u);
    }
    WebSocket socket;
    ASSERT_TRUE(socket.Connect(u"127.0.0.1", peer->Port(), u"/plain", false, {{"X-After", "1"}}, "Quenstrel/1.0 (test)"));
    // Once the peer has logged this later request, one sent by a refused attempt before it should
    // be in the output too, which gives the two searches below their meaning.
    ASSERT_TRUE(peer->WaitFor("HEADER X-After: 1"));
    EXPECT_EQ(peer->Output().find("REQUEST /agent"), std::string::npos) << peer->Output();
    EXPECT_EQ(peer->Output().find("X-UA-Inj"), std::string::npos) << peer->Output();
}
