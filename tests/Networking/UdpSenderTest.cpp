#include "Networking/UdpSender.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FailureRecorder.h"
#include "Networking/Networking.h"
#include "Networking/UdpReceiver.h"
#include "Platform/Datagram.h"
#include "Platform/LastError.h"
#include "UdpTestSupport.h"
#include "ChildLimits.h"

namespace QC = Quenstrel::Common;
using QC::cNetworking;
using QC::cString;
using QC::cUdpReceiver;
using QC::cUdpSender;
using TcpTest::cLogRecorder;
using UdpTest::cPacketRecorder;
using UdpTest::cPeer;
using UdpTest::IP;

namespace
{

class cUdpSenderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // A name under .invalid fails within a second even where no resolver answers.
        setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
        UdpTest::EnsureNetworking();
    }
    void TearDown() override { TcpTest::CollectThreads(); }

    static std::string Got(const std::string& hex, int port) { return "got 127.0.0.1 " + std::to_string(port) + " " + hex; }
};

}  // namespace

// Without a peer a datagram without an address goes nowhere and reports 0; one with an address
// goes out. A started peer resolves at once in synchronous mode, and Stop forgets it.
TEST_F(cUdpSenderTest, SynchronousPeerAndNoPeer)
{
    cPeer peer;
    const int port = peer.Bind("127.0.0.1");
    cUdpSender sender(u"SyncSender", false);
    ASSERT_TRUE(sender.Start(u"", port));
    EXPECT_EQ(sender.PeerIP(), cNetworking::kNoIP);
    EXPECT_EQ(sender.SendData("x", 1, 0, 0), 0);
    EXPECT_EQ(sender.SendData("ab", 2, IP(127, 0, 0, 1), port), 2);
    const std::string first = peer.Do("recv 5000", "got");
    EXPECT_EQ(first.substr(first.rfind(' ') + 1), "6162");
    EXPECT_EQ(peer.Do("recv 200", "none"), "none");
    sender.Stop();
    EXPECT_FALSE(sender.IsRunning());

    ASSERT_TRUE(sender.Start(u"127.0.0.1", port));
    EXPECT_EQ(sender.PeerIP(), IP(127, 0, 0, 1));
    EXPECT_EQ(sender.PeerPort(), port);
    EXPECT_EQ(sender.SendData("cd", 2, 0, 0), 2);
    const std::string second = peer.Do("recv 5000", "got");
    EXPECT_EQ(second.substr(second.rfind(' ') + 1), "6364");
    sender.Stop();
    EXPECT_EQ(sender.PeerIP(), 0u);
    EXPECT_EQ(sender.PeerPort(), 0);
    EXPECT_EQ(sender.PeerName().Length(), 0);
}

// A queue of 10,000 datagrams reaches the peer complete and in order; after Stop the sender
// thread is gone, so a new Start sends synchronously and reports the bytes sent.
TEST_F(cUdpSenderTest, QueuedDatagramsArriveInOrderEachOnce)
{
    cPeer peer;
    const int port = peer.Bind("127.0.0.1");
    cUdpSender sender(u"AsyncSender", true);
    ASSERT_TRUE(sender.Start(u"127.0.0.1", port));
    constexpr int kCount = 10000;
    unsigned char data[64] = {};
    for (int i = 0; i < kCount; ++i)
    {
        for (int b = 0; b < 4; ++b)
            data[b] = static_cast<unsigned char>(i >> (8 * b));
        ASSERT_EQ(sender.SendData(data, sizeof(data), 0, 0), 0);
    }
    EXPECT_EQ(peer.Do("recvcount " + std::to_string(kCount) + " 20000", "count", std::chrono::seconds(30)),
              "count " + std::to_string(kCount) + " ordered 1");
    EXPECT_EQ(peer.Do("recv 200", "none"), "none");
    sender.Stop();
    ASSERT_TRUE(sender.Start(u"127.0.0.1", port));
    EXPECT_EQ(sender.SendData("z", 1, 0, 0), 1);
    EXPECT_EQ(peer.Do("recv 5000", "got").substr(0, 14), "got 127.0.0.1 ");
}

// A paired sender's datagrams leave from the receiver's port. Once the receiver stops, the
// sender's sends fail on the closed handle instead of reaching a socket opened since.
TEST_F(cUdpSenderTest, PairedSenderUsesTheReceiversPortUntilItStops)
{
    cUdpReceiver* receiver = new cUdpReceiver(u"PairedReceiver");
    ASSERT_TRUE(receiver->Start(u"127.0.0.1", 0, u"", false, false));
    const int receiverPort = UdpTest::PortOf(*receiver);
    cPeer peer;
    const int port = peer.Bind("127.0.0.1");
    cUdpSender sender(u"PairedSender", false);
    ASSERT_TRUE(sender.Start(receiver));
    EXPECT_EQ(sender.PairedWith(), receiver);
    EXPECT_EQ(sender.PeerIP(), cNetworking::kNoIP);
    EXPECT_EQ(sender.SendData("p", 1, 0, 0), 0);
    EXPECT_EQ(sender.SendData("q", 1, IP(127, 0, 0, 1), port), 1);
    EXPECT_EQ(peer.Do("recv 5000", "got"), "got 127.0.0.1 " + std::to_string(receiverPort) + " 71");

    receiver->Stop();
    // Its thread has let go of the socket too once it ended: only the sender may hold it now.
    receiver->TerminateAndWait();
    // Sockets opened now may take the number the receiver's descriptor had.
    std::vector<Quenstrel::Platform::Socket> others;
    for (int i = 0; i < 4; ++i)
        others.push_back(Quenstrel::Platform::CreateUdpSocket());
    Quenstrel::Platform::SetLastError(0);
    EXPECT_EQ(sender.SendData("r", 1, IP(127, 0, 0, 1), port), -1);
    EXPECT_EQ(Quenstrel::Platform::LastError(), 10038u);
    EXPECT_EQ(peer.Do("recv 200", "none"), "none");
    for (Quenstrel::Platform::Socket s : others)
        Quenstrel::Platform::CloseSocket(s);
    sender.Stop();
    EXPECT_EQ(sender.PairedWith(), nullptr);
    delete receiver;
}

// A peer that does not resolve is reported once, by the sender thread, and leaves the sender
// without a peer: datagrams to it are dropped without another line.
TEST_F(cUdpSenderTest, UnresolvablePeerLogsOnceOnTheSenderThread)
{
    // The lines of earlier runs of this test in the same program come first.
    const size_t before = cLogRecorder::Instance().Matching("UdpResolving|nowhere.invalid").size();
    const size_t failedBefore = cLogRecorder::Instance().Matching("UdpCannotResolve|nowhere.invalid").size();
    cUdpSender sender(u"LostSender", true);
    ASSERT_TRUE(sender.Start(u"nowhere.invalid", 9));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sender.SendData("x", 1, 0, 0), 0);
    ASSERT_TRUE(cLogRecorder::Instance().WaitFor("UdpCannotResolve|nowhere.invalid", failedBefore + 1));
    EXPECT_TRUE(TcpTest::Eventually([&] { return sender.PeerIP() == cNetworking::kNoIP; }));
    sender.Stop();
    const std::vector<TcpTest::sLine> resolving = cLogRecorder::Instance().Matching("UdpResolving|nowhere.invalid");
    const std::vector<TcpTest::sLine> failed = cLogRecorder::Instance().Matching("UdpCannotResolve|nowhere.invalid");
    ASSERT_EQ(resolving.size(), before + 1);
    ASSERT_EQ(failed.size(), failedBefore + 1);
    EXPECT_EQ(resolving.back().mSource, "LostSender/Sender");
    EXPECT_EQ(failed.back().mSource, "LostSender/Sender");
    EXPECT_EQ(resolving.back().mLevel, 1);
    EXPECT_EQ(failed.back().mLevel, 6);
}

TEST_F(cUdpSenderTest, SendingWhileStoppedIsAnAssertionFailure)
{
    cUdpSender sender(u"StoppedSender", false);
    TestSupport::FailureRecorder failures;
    EXPECT_EQ(sender.SendData("x", 1, IP(127, 0, 0, 1), 9), -1);
    EXPECT_EQ(failures.Failures().size(), 1u);
}

// A receiver stopped while the descriptor table is full still gives up its port, although a
// paired sender holds the socket: a new receiver binds it at once. In a child process, which
// lowers its limit and fills its table.
namespace
{

[[noreturn]] void StopWithAFullTableUnderAPairedSender()
{
    UdpTest::EnsureNetworking();
    cUdpReceiver* receiver = new cUdpReceiver(u"FullTableReceiver");
    if (!receiver->Start(u"127.0.0.1", 0, u"", false, false))
        _exit(10);
    const int port = UdpTest::PortOf(*receiver);
    cUdpSender sender(u"FullTableSender", false);
    if (!sender.Start(receiver))
        _exit(11);
    std::vector<int> fillers = TestSupport::FillTheDescriptorTable();
    receiver->Stop();
    for (int fd : fillers)
        close(fd);
    cUdpReceiver* next = new cUdpReceiver(u"FullTableNext");
    _exit(next->Start(u"127.0.0.1", port, u"", false, false) ? 0 : 12);
}

}  // namespace

TEST(cUdpReceiver, StopWithAFullDescriptorTableFreesThePortUnderAPairedSender)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StopWithAFullTableUnderAPairedSender(), ::testing::ExitedWithCode(0), "");
}
