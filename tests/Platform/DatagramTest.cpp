#include "Platform/Datagram.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/LastError.h"
#include "Platform/Thread.h"
#include "ThreadAsleep.h"

namespace QP = Quenstrel::Platform;

namespace
{

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// A bound loopback socket of the layer and a plain one of the system as its peer.
class Datagram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QP::StartNetworking();
        mSocket = QP::CreateUdpSocket();
        ASSERT_NE(mSocket, nullptr);
        ASSERT_TRUE(QP::Bind(mSocket, kLoopback, 0));
        uint32_t ip = 0;
        ASSERT_TRUE(QP::LocalAddress(mSocket, ip, mPort));
        EXPECT_EQ(ip, kLoopback);
        mPeer = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = kLoopback;
        ASSERT_EQ(bind(mPeer, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        socklen_t length = sizeof(addr);
        getsockname(mPeer, reinterpret_cast<sockaddr*>(&addr), &length);
        mPeerPort = ntohs(addr.sin_port);
    }
    void TearDown() override
    {
        if (mSocket)
            QP::CloseSocket(mSocket);
        close(mPeer);
    }

    void PeerSend(const std::string& data)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(mPort));
        to.sin_addr.s_addr = kLoopback;
        ASSERT_EQ(sendto(mPeer, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), ssize_t(data.size()));
    }

    QP::Socket mSocket = nullptr;
    int mPort = 0;
    int mPeer = -1;
    int mPeerPort = 0;
};

}  // namespace

// Lengths as they come, the empty datagram included; a longer one than the buffer is cut.
TEST_F(Datagram, ReceivesDatagramsWithTheirSource)
{
    const std::string sent[] = {"", "one", std::string(65507, 'x'), "0123456789"};
    for (const std::string& d : sent)
        PeerSend(d);
    const size_t sizes[] = {65536, 65536, 65536, 4};
    const std::string expected[] = {"", "one", std::string(65507, 'x'), "0123"};
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        std::vector<char> buffer(sizes[i]);
        uint32_t ip = 0;
        int port = 0;
        const int n = QP::ReceiveFrom(mSocket, buffer.data(), uint32_t(buffer.size()), ip, port);
        ASSERT_GE(n, 0);
        EXPECT_EQ(std::string(buffer.data(), size_t(n)), expected[i]);
        EXPECT_EQ(ip, kLoopback);
        EXPECT_EQ(port, mPeerPort);
    }
}

// A close from another thread ends a receive that waits, with 10004, not with an empty datagram;
// every later call fails with 10038 while the caller still holds its reference. The receive is
// asleep in the system before the close: one that begins after it fails with 10004 too.
TEST_F(Datagram, CloseEndsABlockedReceive)
{
    QP::AddSocketRef(mSocket);  // the receiving thread's
    QP::Socket s = mSocket;
    std::atomic<uint32_t> receiverId{0};
    std::future<std::pair<int, uint32_t>> receive = std::async(std::launch::async, [s, &receiverId] {
        receiverId = QP::CurrentThreadId();
        char buffer[16];
        uint32_t ip;
        int port;
        const int n = QP::ReceiveFrom(s, buffer, sizeof(buffer), ip, port);
        return std::make_pair(n, QP::LastError());
    });
    while (receiverId.load() == 0)
        std::this_thread::yield();
    EXPECT_TRUE(TestSupport::WaitUntilAsleepIn(receiverId.load(), {TestSupport::kSyscallRecvfrom}))
        << "the receive never blocked";
    QP::CloseSocket(mSocket);
    mSocket = nullptr;
    if (receive.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    {
        // The receive blocks for good, and the future's end would wait for it.
        ADD_FAILURE() << "the close did not end the blocked receive";
        std::fflush(stdout);
        std::_Exit(1);
    }
    const auto result = receive.get();
    EXPECT_EQ(result.first, -1);
    EXPECT_EQ(result.second, 10004u);
    EXPECT_EQ(QP::SendTo(s, "x", 1, kLoopback, mPeerPort), -1);
    EXPECT_EQ(QP::LastError(), 10038u);
    EXPECT_FALSE(QP::SetBroadcast(s, 1));
    EXPECT_EQ(QP::LastError(), 10038u);
    QP::ReleaseSocket(s);
}

// Another holder's reference (a sender using a receiver's socket) does not keep the port bound
// past CloseDatagramSocket; its calls fail as on any closed handle.
TEST_F(Datagram, CloseDatagramSocketFreesThePortWhileAHolderRemains)
{
    QP::AddSocketRef(mSocket);  // the receiving thread's
    QP::AddSocketRef(mSocket);  // the holder's
    QP::Socket s = mSocket;
    std::future<std::pair<int, uint32_t>> receive = std::async(std::launch::async, [s] {
        char buffer[16];
        uint32_t ip;
        int port;
        const int n = QP::ReceiveFrom(s, buffer, sizeof(buffer), ip, port);
        const uint32_t error = QP::LastError();
        QP::ReleaseSocket(s);
        return std::make_pair(n, error);
    });
    QP::CloseDatagramSocket(mSocket);
    mSocket = nullptr;
    ASSERT_EQ(receive.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(receive.get(), std::make_pair(-1, 10004u));
    QP::Socket again = QP::CreateUdpSocket();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(QP::Bind(again, kLoopback, mPort)) << "the port is still taken";
    EXPECT_EQ(QP::SendTo(s, "x", 1, kLoopback, mPeerPort), -1);
    EXPECT_EQ(QP::LastError(), 10038u);
    QP::ReleaseSocket(s);
    QP::CloseSocket(again);
}

TEST_F(Datagram, SendFailuresAndOptions)
{
    struct sCase
    {
        const char* name;
        uint32_t size;
        uint32_t ip;
        uint32_t error;
    };
    const sCase cases[] = {
        {"too large", 65508, kLoopback, 10040},
        {"broadcast without the option", 4, 0xFFFFFFFFu, 10013},
    };
    std::vector<char> data(70000);
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QP::SendTo(mSocket, data.data(), c.size, c.ip, mPeerPort), -1);
        EXPECT_EQ(QP::LastError(), c.error);
    }
    EXPECT_TRUE(QP::SetBroadcast(mSocket, 1));
    EXPECT_EQ(QP::SendTo(mSocket, data.data(), 65507, kLoopback, mPeerPort), 65507);
    // The receive buffer is granted up to the system's cap, never refused.
    EXPECT_TRUE(QP::SetReceiveBufferSize(mSocket, 1 << 30));
    EXPECT_GT(QP::ReceiveBufferSize(mSocket), 0);
    EXPECT_TRUE(QP::SetReceiveBufferSize(mSocket, 4096));
    EXPECT_EQ(QP::ReceiveBufferSize(mSocket), 4096);
}

// A second bind of a port needs address reuse on both sockets.
TEST_F(Datagram, ReuseNeedsBothSockets)
{
    for (int first = 0; first < 2; ++first)
        for (int second = 0; second < 2; ++second)
        {
            SCOPED_TRACE(testing::Message() << first << second);
            QP::Socket a = QP::CreateUdpSocket();
            QP::Socket b = QP::CreateUdpSocket();
            ASSERT_TRUE(QP::SetReuseAddress(a, first));
            ASSERT_TRUE(QP::SetReuseAddress(b, second));
            ASSERT_TRUE(QP::Bind(a, kLoopback, 0));
            uint32_t ip;
            int port;
            ASSERT_TRUE(QP::LocalAddress(a, ip, port));
            const bool both = first && second;
            EXPECT_EQ(QP::Bind(b, kLoopback, port), both);
            if (!both)
            {
                EXPECT_EQ(QP::LastError(), 10048u);
            }
            QP::CloseSocket(a);
            QP::CloseSocket(b);
        }
}
