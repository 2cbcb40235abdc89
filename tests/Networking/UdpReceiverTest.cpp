#include "Networking/UdpReceiver.h"

#include <arpa/inet.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ChildRole.h"
#include "FailureRecorder.h"
#include "Networking/Networking.h"
#include "Networking/UdpSender.h"
#include "Platform/Datagram.h"
#include "Timing/Timer.h"
#include "UdpTestSupport.h"

namespace QC = Quenstrel::Common;
using QC::cString;
using QC::cUdpReceiver;
using TcpTest::cLogRecorder;
using UdpTest::cPacketRecorder;
using UdpTest::cPeer;
using UdpTest::IP;
using UdpTest::kSoon;
using TcpTest::Wide;

namespace
{

// A receiver under test with its recorder; terminated and collected at the end.
class cUdpReceiverTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { UdpTest::EnsureNetworking(); }

    void SetUp() override
    {
        static int counter = 0;
        mName = "UdpReceiver" + std::to_string(++counter);
        mReceiver = new cUdpReceiver(cString(Wide(mName)));
        mPackets.Watch(mReceiver);
    }

    void TearDown() override
    {
        if (mReceiver && TcpTest::TerminateWithin(mReceiver))
            delete mReceiver;
        TcpTest::CollectThreads();
    }

    size_t Lines(const std::string& prefix) const { return cLogRecorder::Instance().Matching(prefix + "|" + mName).size(); }

    std::string mName;
    cUdpReceiver* mReceiver = nullptr;
    cPacketRecorder mPackets;
};

}  // namespace

// The sender's address is what inet_aton makes of its dotted form, its port and the clock time
// come with it, and the largest datagram IPv4 carries arrives whole.
TEST_F(cUdpReceiverTest, DeliversSourceTimeAndWholeDatagrams)
{
    ASSERT_TRUE(mReceiver->Start(u"", 0, u"", false, true));
    EXPECT_EQ(mReceiver->ListenIP(), 0u);
    const int port = UdpTest::PortOf(*mReceiver);
    ASSERT_GT(port, 0);
    EXPECT_TRUE(cLogRecorder::Instance().WaitFor("UdpListening|" + mName + "|0.0.0.0||"));

    cPeer peer;
    const int peerPort = peer.Bind("127.0.0.5");
    ASSERT_GT(peerPort, 0);
    const double before = QC::cTimer::CurrentTime();
    ASSERT_EQ(peer.Do("send 127.0.0.1 " + std::to_string(port) + " 68656c6c6f", "sent"), "sent");
    ASSERT_EQ(peer.Do("sendsize 127.0.0.1 " + std::to_string(port) + " 65507", "sent"), "sent");
    ASSERT_TRUE(mPackets.WaitFor(2));
    const double after = QC::cTimer::CurrentTime();

    in_addr expected;
    ASSERT_NE(inet_aton("127.0.0.5", &expected), 0);
    const std::vector<UdpTest::sPacket> packets = mPackets.Packets();
    for (const UdpTest::sPacket& p : packets)
    {
        EXPECT_EQ(p.mIP, expected.s_addr);
        EXPECT_EQ(p.mPort, peerPort);
        EXPECT_GE(p.mTime, before);
        EXPECT_LE(p.mTime, after);
    }
    EXPECT_EQ(packets[0].mData, "hello");
    ASSERT_EQ(packets[1].mData.size(), 65507u);
    bool same = true;
    for (size_t i = 0; i < packets[1].mData.size(); ++i)
        same = same && static_cast<unsigned char>(packets[1].mData[i]) == i % 251;
    EXPECT_TRUE(same);
}

// Without time stamps the time is 0; the listen address and name are what Start was given
// until Stop, which keeps only the port.
TEST_F(cUdpReceiverTest, ListenFieldsWithoutTimeStamps)
{
    ASSERT_TRUE(mReceiver->Start(u"127.0.0.1", 0, u"", false, false));
    EXPECT_EQ(mReceiver->ListenIP(), IP(127, 0, 0, 1));
    EXPECT_EQ(mReceiver->ListenName(), cString(u"127.0.0.1"));
    const int port = UdpTest::PortOf(*mReceiver);
    cPeer peer;
    peer.Bind("127.0.0.1");
    peer.Do("send 127.0.0.1 " + std::to_string(port) + " 01", "sent");
    ASSERT_TRUE(mPackets.WaitFor(1));
    EXPECT_EQ(mPackets.Packets()[0].mTime, 0.0);
    mReceiver->Stop();
    EXPECT_FALSE(mReceiver->IsRunning());
    EXPECT_EQ(mReceiver->ListenIP(), 0u);
    EXPECT_EQ(mReceiver->ListenName().Length(), 0);
    EXPECT_EQ(mReceiver->ListenPort(), 0);  // the port Start was given
    EXPECT_FALSE(mReceiver->Start(u"no-such-host.invalid", 0, u"", false, false));
    EXPECT_FALSE(mReceiver->IsRunning());
}

// Any host can send an empty datagram: it must not silence the receiver.
TEST_F(cUdpReceiverTest, EmptyDatagramIsIgnoredAndTheNextDelivered)
{
    ASSERT_TRUE(mReceiver->Start(u"127.0.0.1", 0, u"", false, false));
    const std::string port = std::to_string(UdpTest::PortOf(*mReceiver));
    cPeer peer;
    peer.Bind("127.0.0.1");
    ASSERT_EQ(peer.Do("send 127.0.0.1 " + port + " -", "sent"), "sent");
    ASSERT_EQ(peer.Do("send 127.0.0.1 " + port + " -", "sent"), "sent");
    ASSERT_EQ(peer.Do("send 127.0.0.1 " + port + " 2a", "sent"), "sent");
    ASSERT_TRUE(mPackets.WaitFor(1));
    EXPECT_EQ(mPackets.Packets()[0].mData, "*");
    EXPECT_EQ(mPackets.Count(), 1u);
    EXPECT_TRUE(mReceiver->IsRunning());
    EXPECT_EQ(Lines("UdpStopped"), 0u);
}

namespace
{

// Holds the receiver's thread in its first delivery until released.
class cBlockingTarget : public QC::cObject
{
public:
    void OnPacket(cUdpReceiver*, QC::sUdpPacket*)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mEntered = true;
        mChanged.notify_all();
        mChanged.wait_for(lock, kSoon, [this] { return mReleased; });
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kSoon, [this] { return mEntered; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mReleased = true;
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mEntered = false;
    bool mReleased = false;
};

}  // namespace

// A burst while a delegate holds the thread fills the socket's buffer: the rest is dropped by
// the system, and the receiver goes on with what comes next.
TEST_F(cUdpReceiverTest, FloodPastTheBufferDropsButGoesOn)
{
    cBlockingTarget blocker;
    mReceiver->mPacketReceivedDelegates.Add(&blocker, &cBlockingTarget::OnPacket);
    ASSERT_TRUE(mReceiver->Start(u"127.0.0.1", 0, u"", false, false));
    const std::string port = std::to_string(UdpTest::PortOf(*mReceiver));
    const int granted = Quenstrel::Platform::ReceiveBufferSize(mReceiver->Socket());
    cPeer peer;
    peer.Bind("127.0.0.1");
    peer.Do("send 127.0.0.1 " + port + " 00", "sent");
    ASSERT_TRUE(blocker.WaitEntered());
    constexpr int kFlood = 30000;
    ASSERT_EQ(peer.Do("flood 127.0.0.1 " + port + " " + std::to_string(kFlood), "sent", std::chrono::seconds(60)), "sent");
    blocker.Release();
    // The backlog drains first and may still fill the buffer: the marker goes again until one
    // copy comes through.
    size_t flooded = 0;
    bool marked = false;
    for (int attempt = 0; attempt < 100 && !marked; ++attempt)
    {
        ASSERT_EQ(peer.Do("send 127.0.0.1 " + port + " 6d61726b6572", "sent"), "sent");
        const size_t before = mPackets.Count();
        mPackets.WaitFor(before + 1, std::chrono::milliseconds(200));
        flooded = 0;
        for (const UdpTest::sPacket& p : mPackets.Packets())
        {
            marked = marked || p.mData == "marker";
            flooded += p.mData.size() == 64;
        }
    }
    ASSERT_TRUE(marked) << "delivered " << mPackets.Count();
    const size_t delivered = flooded;
    std::printf("receive buffer granted %d bytes; %zu of %d flooded datagrams delivered\n", granted, delivered, kFlood);
    EXPECT_LT(delivered, size_t(kFlood));
    EXPECT_TRUE(mReceiver->IsRunning());
}

// Two sockets share a port only when both ask for address reuse.
TEST_F(cUdpReceiverTest, BindConflictsFollowAddressReuse)
{
    struct sCase
    {
        bool holderReuse;
        bool receiverReuse;
        bool starts;
    };
    const sCase cases[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
    cPeer peer;
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "holder reuse " << c.holderReuse << ", receiver reuse " << c.receiverReuse);
        const std::string line = peer.Do(std::string("hold 127.0.0.1 ") + (c.holderReuse ? "1" : "0"), "port ");
        ASSERT_EQ(line.rfind("port ", 0), 0u) << line;
        const int port = std::stoi(line.substr(5));
        const size_t before = Lines("UdpBind");
        EXPECT_EQ(mReceiver->Start(u"127.0.0.1", port, u"", c.receiverReuse, false), c.starts);
        EXPECT_EQ(mReceiver->IsRunning(), c.starts);
        EXPECT_EQ(Lines("UdpBind") - before, c.starts ? 0u : 1u);
        if (!c.starts)
        {
            const std::string needle = "UdpBind|" + mName + "|127.0.0.1:" + std::to_string(port) + "|";
            EXPECT_FALSE(cLogRecorder::Instance().Matching(needle).empty());
        }
        mReceiver->Stop();
    }
}

// Stop from another thread ends the receive that blocks, logs once, delivers nothing after, and
// the receiver starts again on a new socket.
TEST_F(cUdpReceiverTest, StopFromAnotherThreadEndsABlockedReceive)
{
    ASSERT_TRUE(mReceiver->Start(u"127.0.0.1", 0, u"", false, false));
    const int port = UdpTest::PortOf(*mReceiver);
    cPeer peer;
    peer.Bind("127.0.0.1");
    peer.Do("send 127.0.0.1 " + std::to_string(port) + " 01", "sent");
    ASSERT_TRUE(mPackets.WaitFor(1));  // the thread is back in its receive
    std::thread stopper([this] { mReceiver->Stop(); });
    stopper.join();
    EXPECT_FALSE(mReceiver->IsRunning());
    mReceiver->Stop();
    EXPECT_EQ(Lines("UdpStopped"), 1u);
    peer.Do("send 127.0.0.1 " + std::to_string(port) + " 02", "sent");

    ASSERT_TRUE(mReceiver->Start(u"127.0.0.1", 0, u"", false, false));
    const int second = UdpTest::PortOf(*mReceiver);
    peer.Do("send 127.0.0.1 " + std::to_string(second) + " 03", "sent");
    ASSERT_TRUE(mPackets.WaitFor(2));
    const std::vector<UdpTest::sPacket> packets = mPackets.Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].mData, "\x03");
    // Terminating stops it through the same path, again with one line.
    ASSERT_TRUE(TcpTest::TerminateWithin(mReceiver));
    EXPECT_EQ(Lines("UdpStopped"), 2u);
}

// When Stop returns the socket is closed, also the reference the receiving thread held: a new
// Start on the same port, without address reuse, binds every time; so does one made by a
// delegate that stops the receiver.
TEST_F(cUdpReceiverTest, StopThenStartOnTheSamePortBindsEveryTime)
{
    ASSERT_TRUE(mReceiver->Start(u"127.0.0.1", 0, u"", false, false));
    const int port = UdpTest::PortOf(*mReceiver);
    for (int i = 0; i < 150; ++i)
    {
        mReceiver->Stop();
        ASSERT_TRUE(mReceiver->Start(u"127.0.0.1", port, u"", false, false)) << "try " << i;
    }
    struct cRestarter : QC::cObject
    {
        void OnPacket(cUdpReceiver* receiver, QC::sUdpPacket*)
        {
            const int port = receiver->ListenPort();
            receiver->Stop();
            mStarted = receiver->Start(u"127.0.0.1", port, u"", false, false);
            mDone = true;
        }
        std::atomic<bool> mStarted{false}, mDone{false};
    } restarter;
    mReceiver->Lock();
    mReceiver->mPacketReceivedDelegates.Add(&restarter, &cRestarter::OnPacket);
    mReceiver->Unlock();
    cPeer peer;
    peer.Bind("127.0.0.1");
    peer.Do("send 127.0.0.1 " + std::to_string(port) + " 01", "sent");
    ASSERT_TRUE(TcpTest::Eventually([&] { return restarter.mDone.load(); }));
    EXPECT_TRUE(restarter.mStarted.load());
    mReceiver->Lock();
    mReceiver->mPacketReceivedDelegates.RemoveAll(&restarter);
    mReceiver->Unlock();
}

TEST_F(cUdpReceiverTest, StartWhileRunningIsAnAssertionFailure)
{
    ASSERT_TRUE(mReceiver->Start(u"127.0.0.1", 0, u"", false, false));
    TestSupport::FailureRecorder failures;
    EXPECT_FALSE(mReceiver->Start(u"127.0.0.1", 0, u"", false, false));
    EXPECT_EQ(failures.Failures().size(), 1u);
    EXPECT_TRUE(mReceiver->IsRunning());
}

// --- in a network namespace of the test's own -----------------------------------------------------

namespace
{

// Runs this program's cUdpNamespaceChild.Entry with role in a new network namespace, where
// SetUpNamespace makes lo, a veth pair qa0/qa1 with 10.1.2.3/24 and 10.1.2.4/24 on qa0, and a
// default route through it.
void RunInNamespace(const std::string& role)
{
    if (std::system("unshare -n true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "cannot make a network namespace here (unshare -n failed)";
    TestSupport::ChildProcess child("/usr/bin/env",
                                    {"unshare", "-n", TestSupport::SelfProgram(), "--gtest_filter=cUdpNamespaceChild.Entry"},
                                    TestSupport::ChildRoleEnvironment(role));
    const TestSupport::ChildResult result = child.Wait(std::chrono::seconds(60));
    if (child.StdOut().find("no veth here") != std::string::npos)
        GTEST_SKIP() << "veth interfaces are not available here";
    EXPECT_TRUE(result.exited && result.exitCode == 0) << child.StdOut() << child.StdErr();
}

bool SetUpNamespace()
{
    return std::system("ip link set lo up && ip link add qa0 type veth peer name qa1 && ip link set qa1 up && "
                       "ip link set qa0 up && ip addr add 10.1.2.3/24 dev qa0 && ip addr add 10.1.2.4/24 dev qa0 && "
                       "ip route add default dev qa0") == 0;
}

// Whether /proc/net/igmp lists group on the interface.
bool JoinedOn(const std::string& interface, unsigned int group)
{
    FILE* f = std::fopen("/proc/net/igmp", "r");
    if (!f)
        return false;
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%08X", group);
    std::string current;
    bool found = false;
    char line[512];
    while (std::fgets(line, sizeof(line), f))
    {
        const std::string text(line);
        if (text[0] != '\t' && text[0] != ' ' && text.find(':') != std::string::npos && text.rfind("Idx", 0) != 0)
        {
            std::istringstream words(text);
            std::string index;
            words >> index >> current;
        }
        else if (current == interface && text.find(hex) != std::string::npos)
        {
            found = true;
        }
    }
    std::fclose(f);
    return found;
}

}  // namespace

TEST(cUdpNamespaceChild, Entry)
{
    const std::string role = TestSupport::ChildRole();
    if (role.empty())
        GTEST_SKIP() << "runs only as a child of the UDP namespace tests";
    if (!SetUpNamespace())
    {
        std::printf("no veth here\n");
        return;
    }
    UdpTest::EnsureNetworking();
    const unsigned int group = IP(239, 1, 2, 3);
    cUdpReceiver* receiver = new cUdpReceiver(u"NsReceiver");
    cPacketRecorder packets;
    packets.Watch(receiver);
    if (role == "multicast-all")
    {
        // Two addresses of one interface: the second join finds the group there already.
        ASSERT_TRUE(receiver->Start(u"", 0, u"239.1.2.3", false, false));
        EXPECT_EQ(receiver->MulticastGroup(), group);
        EXPECT_TRUE(JoinedOn("lo", group));
        EXPECT_TRUE(JoinedOn("qa0", group));
        EXPECT_TRUE(cLogRecorder::Instance().WaitFor("UdpListening|NsReceiver|0.0.0.0|+|239.1.2.3"));
        QC::cUdpSender sender(u"NsSender", false);
        ASSERT_TRUE(sender.Start(u"", 0));
        const char data[] = "group";
        EXPECT_EQ(sender.SendData(data, 5, group, UdpTest::PortOf(*receiver)), 5);
        ASSERT_TRUE(packets.WaitFor(1));
        EXPECT_EQ(packets.Packets()[0].mData, "group");
    }
    else if (role == "multicast-one")
    {
        ASSERT_TRUE(receiver->Start(u"10.1.2.4", 0, u"239.1.2.3", false, false));
        EXPECT_EQ(receiver->MulticastGroup(), group);
        EXPECT_TRUE(JoinedOn("qa0", group));
        EXPECT_FALSE(JoinedOn("lo", group));
        receiver->Stop();
        // A group that is no multicast address fails the join with its line.
        EXPECT_FALSE(receiver->Start(u"10.1.2.4", 0, u"10.1.2.9", false, false));
        EXPECT_TRUE(cLogRecorder::Instance().WaitFor("UdpJoin|NsReceiver|10.1.2.9|"));
        EXPECT_FALSE(receiver->IsRunning());
    }
    else if (role == "broadcast")
    {
        ASSERT_TRUE(receiver->Start(u"", 0, u"", false, false));
        const int port = UdpTest::PortOf(*receiver);
        QC::cUdpSender sender(u"NsSender", false);
        ASSERT_TRUE(sender.Start(u"", 0));
        const unsigned int subnet = QC::cNetworking::BroadcastIP(IP(10, 1, 2, 3), IP(255, 255, 255, 0));
        EXPECT_EQ(subnet, IP(10, 1, 2, 255));
        EXPECT_EQ(sender.SendData("all", 3, IP(255, 255, 255, 255), port), 3);
        ASSERT_TRUE(packets.WaitFor(1));
        EXPECT_EQ(sender.SendData("net", 3, subnet, port), 3);
        ASSERT_TRUE(packets.WaitFor(2));
        EXPECT_EQ(packets.Packets()[0].mData, "all");
        EXPECT_EQ(packets.Packets()[1].mData, "net");
    }
    else
    {
        FAIL() << "unknown role " << role;
    }
    receiver->TerminateAndWait();
    delete receiver;
}

TEST(cUdpReceiver, JoinsAGroupOnEveryInterface)
{
    RunInNamespace("multicast-all");
}

TEST(cUdpReceiver, JoinsAGroupOnTheListenAddress)
{
    RunInNamespace("multicast-one");
}

TEST(cUdpSender, BroadcastsReachAReceiver)
{
    RunInNamespace("broadcast");
}
