/*
 * Checks the static address helpers and the shared adapter and remote-address state of cNetworking
 * against literal values and against what python3 and the `ip` tool report on the same machine.
 * The fixture brings networking up once, and its tests then work on the single instance, so state
 * added by one test stays for later ones. The last test starts this same program again inside a
 * new network namespace, where the Entry test builds its own interfaces and compares them. The
 * exit code of that child carries the result back.
 */
#include "Networking/Networking.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ChildRole.h"
#include "TcpTestSupport.h"

namespace QC = Quenstrel::Common;
using QC::cNetworking;
using QC::cString;

namespace
{

// An address from its dotted form, as the class stores it (first number in the first byte).
unsigned int IP(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return a | (b << 8) | (c << 16) | (d << 24);
}

// Converts unit by unit with no encoding step, so only ASCII text comes through unchanged.
std::string Narrow(const cString& text)
{
    return std::string(text.View().begin(), text.View().end());
}

// Runs a python3 program and gives its standard output.
std::string Python(const std::string& program, const std::string& input = "")
{
    // Standard input has to be closed before the wait: a program that reads sys.stdin to its end
    // would otherwise never finish.
    TestSupport::ChildProcess python(TestSupport::kPython3, {"-c", program});
    python.WriteStdin(input);
    python.CloseStdin();
    const TestSupport::ChildResult result = python.Wait(TestSupport::kPeerStartTimeout);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failure
    // the caller still gets whatever was printed, and its own comparisons run on that.
    EXPECT_TRUE(result.exited && result.exitCode == 0) << python.StdErr();
    return python.StdOut();
}

class cNetworkingTest : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite. The variable is set first so that it is
    // already in place when the resolver reads its options.
    static void SetUpTestSuite()
    {
        // The resolver gives up on an unanswered name within a second instead of half a minute.
        setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
        TcpTest::EnsureNetworking();
    }
    cNetworking* Net() { return cNetworking::Instance(); }
};

}  // namespace

// The dotted form and the broadcast address against python's ipaddress, on random addresses and
// every prefix length.
TEST_F(cNetworkingTest, AddressTextsAndBroadcastMatchPythonIpaddress)
{
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 rng(seed);
    std::ostringstream input;
    std::vector<std::pair<unsigned int, unsigned int>> cases;
    for (int i = 0; i < 400; ++i)
    {
        const uint32_t host = rng();  // host order: the dotted form's first number on top
        // Cycles through 0 to 32, so 400 rounds meet each prefix length at least twelve times.
        const int prefix = i % 33;
        // Prefix 24 gives 0xFFFFFF00. Prefix 0 is handled apart because shifting a 32-bit value by
        // 32 is undefined.
        const uint32_t hostMask = prefix ? ~0u << (32 - prefix) : 0;
        // The byte swap turns host order into the stored form, 0x0A000005 into 0x0500000A. Python
        // gets the unswapped number.
        cases.push_back({__builtin_bswap32(host), __builtin_bswap32(hostMask)});
        input << host << " " << prefix << "\n";
    }
    const std::string out = Python(
        "import ipaddress, sys\n"
        "for line in sys.stdin:\n"
        "    host, prefix = map(int, line.split())\n"
        "    net = ipaddress.IPv4Network((host, prefix), strict=False)\n"
        "    print(ipaddress.IPv4Address(host), net.broadcast_address)\n",
        input.str());
    std::istringstream lines(out);
    // Python prints one line per input line, so reading in step with the cases keeps each pair of
    // texts with its address.
    for (const auto& [ip, mask] : cases)
    {
        std::string dotted, broadcast;
        lines >> dotted >> broadcast;
        EXPECT_EQ(Narrow(cNetworking::IPAsString(ip)), dotted) << "seed " << seed;
        EXPECT_EQ(Narrow(cNetworking::IPAsString(cNetworking::BroadcastIP(ip, mask))), broadcast)
            << "seed " << seed << " address " << dotted;
    }
}

// The third argument is the port value that means "none". Port 65535 with -1 must still be
// printed, though the two are equal once cut to 16 bits.
TEST_F(cNetworkingTest, AddressAndPortTextLeavesOutTheNoPortValue)
{
    const unsigned int loopback = IP(127, 0, 0, 1);
    EXPECT_EQ(Narrow(cNetworking::IPAndPortAsString(loopback, 80, 0)), "127.0.0.1:80");
    EXPECT_EQ(Narrow(cNetworking::IPAndPortAsString(loopback, 0, 0)), "127.0.0.1");
    EXPECT_EQ(Narrow(cNetworking::IPAndPortAsString(loopback, 65535, -1)), "127.0.0.1:65535");
    EXPECT_EQ(Narrow(cNetworking::IPAndPortAsString(loopback, -1, -1)), "127.0.0.1");
}

TEST_F(cNetworkingTest, HostAndPortSplit)
{
    const unsigned int host = IP(10, 0, 0, 5);
    const unsigned int none = cNetworking::kNoIP;
    struct sCase
    {
        const char16_t* text;
        int defaultPort;
        bool ok;
        // The address and port are expected even where the call returns false: a bad port still
        // leaves the parsed address, and an unknown host still leaves the port.
        unsigned int ip;
        int port;
    } cases[] = {
        {u"10.0.0.5", 80, true, host, 80},
        {u"10.0.0.5:8080", 80, true, host, 8080},
        {u"  10.0.0.5 \t:  8080  ", 80, true, host, 8080},
        {u"10.0.0.5:8080:9", 80, true, host, 8080},
        {u"10.0.0.5:", 80, false, host, 0},
        {u"10.0.0.5:http", 80, false, host, 0},
        {u"10.0.0.5", 0, false, host, 0},
        {u"10.0.0.5:65535", 0, true, host, 65535},
        // Past 16 bits a port would wrap to another one.
        {u"10.0.0.5:65536", 0, false, host, 65536},
        {u"10.0.0.5:131152", 0, false, host, 131152},
        {u"10.0.0.5:99999999999", 0, false, host, 2147483647},
        {u"10.0.0.5:+81", 0, true, host, 81},
        {u"10.0.0.5:-81", 0, false, host, -81},
        {u"10.0.0.5:81abc", 0, true, host, 81},
        {u"10.0.0.5:8 1", 0, true, host, 8},
        {u"nothing.invalid:81", 0, false, none, 81},
        {u"", 7, true, cNetworking::GetIPByName(u""), 7},
        {u":7", 1, true, cNetworking::GetIPByName(u""), 7},
    };
    for (const sCase& c : cases)
    {
        unsigned int ip = 1;
        // No row expects port 1, so a call that left the port unwritten would fail.
        int port = 1;
        EXPECT_EQ(cNetworking::GetIPAndPortByName(c.text, ip, port, c.defaultPort), c.ok) << Narrow(c.text);
        EXPECT_EQ(ip, c.ip) << Narrow(c.text);
        EXPECT_EQ(port, c.port) << Narrow(c.text);
    }
}

TEST_F(cNetworkingTest, ResolvesNamesAndDottedForms)
{
    EXPECT_EQ(cNetworking::GetIPByName(u"localhost"), IP(127, 0, 0, 1));
    EXPECT_EQ(cNetworking::GetIPByName(u"10.0.0.5"), IP(10, 0, 0, 5));
    // In the short form the last number fills all the remaining bytes, hence 127.0.0.1.
    EXPECT_EQ(cNetworking::GetIPByName(u"127.1"), IP(127, 0, 0, 1));
    EXPECT_EQ(cNetworking::GetIPByName(u"0.0.0.0"), 0u);
    // The .invalid top-level domain is reserved and never resolves.
    EXPECT_EQ(cNetworking::GetIPByName(u"no-such-host.invalid"), cNetworking::kNoIP);

    // The empty name is this host, as python resolves the host name.
    const std::string own = Python("import socket; print(socket.gethostbyname(socket.gethostname()))");
    EXPECT_EQ(Narrow(cNetworking::IPAsString(cNetworking::GetIPByName(u""))) + "\n", own);
    const std::string name = Python("import socket; print(socket.gethostname())");
    EXPECT_EQ(Narrow(Net()->LocalName()) + "\n", name);
}

TEST_F(cNetworkingTest, SockAddrInIsFilledOnlyForAResolvedName)
{
    QC::sSockAddrIn addr;
    // With every byte 0xAB the port reads 0xABAB in either byte order, and leftover filler would
    // show up in the later byte comparison.
    std::memset(&addr, 0xAB, sizeof(addr));
    EXPECT_FALSE(cNetworking::ToSockAddrIn(u"nothing.invalid", 80, addr));
    EXPECT_EQ(addr.mPort, 0xABABu) << "untouched on failure";

    ASSERT_TRUE(cNetworking::ToSockAddrIn(u"10.0.0.5", 0x1234, addr));
    // Family 2 (AF_INET) in little-endian order, then port and address in network order, then
    // eight bytes that must have been zeroed.
    const unsigned char expected[16] = {2, 0, 0x12, 0x34, 10, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&addr, expected, sizeof(expected)), 0);
}

TEST_F(cNetworkingTest, LoopbackEntryAndLookups)
{
    const QC::tClassArray<cNetworking::sAdapterInfo> adapters = Net()->Adapters();
    ASSERT_GE(adapters.Count(), 1);
    const cNetworking::sAdapterInfo& loopback = adapters[0];
    EXPECT_EQ(Narrow(loopback.mName), "");
    EXPECT_EQ(Narrow(loopback.mDescription), "localhost");
    EXPECT_EQ(loopback.mMACAddress, 0u);
    ASSERT_EQ(loopback.mIPs.Count(), 1);
    EXPECT_EQ(loopback.mIPs[0], IP(127, 0, 0, 1));
    // The loopback entry carries a full 32-bit mask, not the /8 that systems usually give
    // 127.0.0.1.
    EXPECT_EQ(loopback.mMasks[0], 0xFFFFFFFFu);

    // The primary adapter is the first one after loopback, or loopback itself when there is no
    // other.
    EXPECT_EQ(Net()->PrimaryAdapter(), Net()->FindAdapter(adapters.Count() >= 2 ? adapters[1].mDescription : cString(u"localhost")));
    const cNetworking::sAdapterInfo* found = Net()->FindAdapter(u"LOCALHOST");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Narrow(found->mDescription), "localhost");

    // Starts at 7 so that both the found index 0 and the -1 for a miss must really be written.
    int index = 7;
    EXPECT_EQ(Net()->FindAdapter(IP(127, 0, 0, 1), index), found);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(Net()->FindAdapter(IP(203, 0, 113, 77), index), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(Net()->FindAdapter(u"no such adapter"), nullptr);
}

TEST_F(cNetworkingTest, RemoteIPsFormASetInOrderOfFirstAddition)
{
    // The instance is shared, so the test counts from what is already there. It relies on neither
    // documentation address below being in the set yet.
    QC::tArray<unsigned int> before;
    Net()->GetRemoteIPs(before);
    const unsigned int a = IP(198, 51, 100, 1), b = IP(198, 51, 100, 2);
    Net()->AddRemoteIP(b);
    Net()->AddRemoteIP(a);
    Net()->AddRemoteIP(b);
    QC::tArray<unsigned int> ips;
    // This value must be gone afterwards: were the array appended to instead of replaced, the
    // count would be one too high.
    ips.Append(12345u);
    Net()->GetRemoteIPs(ips);
    ASSERT_EQ(ips.Count(), before.Count() + 2);
    // Adding b again after a neither duplicates it nor moves it back.
    EXPECT_EQ(ips[before.Count()], b);
    EXPECT_EQ(ips[before.Count() + 1], a);
}

// Adapters in a network namespace the test makes: one interface with two addresses, one
// without IPv4, compared with what `ip` reports.
TEST(cNetworkingChild, Entry)
{
    // An ordinary run has no role and skips here, so the interface commands below run only in the
    // child.
    const std::string role = TestSupport::ChildRole();
    if (role.empty())
        GTEST_SKIP() << "runs only as a child of the cNetworking tests";
    ASSERT_EQ(role, "adapters");
    // The && chain makes the result 0 only if every command worked. qa1 gets no address, so it
    // must be missing from both lists.
    ASSERT_EQ(std::system("ip link add qa0 type veth peer name qa1 && ip addr add 10.1.2.3/24 dev qa0 && "
                          "ip addr add 10.9.8.7/16 dev qa0"),
              0);
    TcpTest::EnsureNetworking();
    cNetworking* net = cNetworking::Instance();
    net->UpdateAdapters();

    // "name mac ip/prefix..." per interface that has IPv4, in the system's order.
    const std::string expected = Python(
        "import json, subprocess\n"
        "links = {l['ifname']: l.get('address', '') for l in json.loads(subprocess.check_output(['ip', '-j', 'link']))}\n"
        "for i in json.loads(subprocess.check_output(['ip', '-j', '-4', 'addr'])):\n"
        "    if i['ifname'] == 'lo' or not i.get('addr_info'): continue\n"
        "    print(i['ifname'], links[i['ifname']], *['%s/%d' % (a['local'], a['prefixlen']) for a in i['addr_info']])\n");
    std::ostringstream actual;
    const QC::tClassArray<cNetworking::sAdapterInfo> adapters = net->Adapters();
    // Starts at 1 because entry 0 is the loopback entry, which the python side leaves out as well.
    for (int i = 1; i < adapters.Count(); ++i)
    {
        const cNetworking::sAdapterInfo& a = adapters[i];
        EXPECT_EQ(a.mName, a.mDescription);
        actual << Narrow(a.mName) << " ";
        // Six pairs of digits, five colons and the terminating zero make 18. The first MAC octet
        // sits in the lowest byte.
        char mac[18];
        const uint64_t m = a.mMACAddress;
        std::snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", unsigned(m & 0xFF), unsigned((m >> 8) & 0xFF),
                      unsigned((m >> 16) & 0xFF), unsigned((m >> 24) & 0xFF), unsigned((m >> 32) & 0xFF),
                      unsigned((m >> 40) & 0xFF));
        actual << mac;
        for (int j = 0; j < a.mIPs.Count(); ++j)
            actual << " " << Narrow(cNetworking::IPAsString(a.mIPs[j])) << "/"
                   << __builtin_popcount(a.mMasks[j]);
        actual << "\n";
    }
    EXPECT_EQ(actual.str(), expected);
    // Guards against two lists that agree only because both lack the interface.
    EXPECT_NE(expected.find("qa0"), std::string::npos);
    EXPECT_EQ(expected.find("qa1"), std::string::npos);
    ASSERT_GE(adapters.Count(), 2);
    EXPECT_EQ(net->PrimaryAdapter()->mName, adapters[1].mName);
    int index = -1;
    const cNetworking::sAdapterInfo* second = net->FindAdapter(IP(10, 9, 8, 7), index);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Narrow(second->mName), "qa0");
    EXPECT_EQ(index, 1);
}

TEST_F(cNetworkingTest, AdaptersMatchIpInANetworkNamespace)
{
    // Making a namespace needs privileges, so a harmless command is tried first and a refusal
    // skips the test.
    if (std::system("unshare -n true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "cannot make a network namespace here (unshare -n failed)";
    // The filter limits the child to the Entry test, and the role in its environment keeps that
    // test from skipping.
    TestSupport::ChildProcess child("/usr/bin/env",
                                    {"unshare", "-n", TestSupport::SelfProgram(), "--gtest_filter=cNetworkingChild.Entry"},
                                    TestSupport::ChildRoleEnvironment("adapters"));
    const TestSupport::ChildResult result = child.Wait(std::chrono::seconds(60));
    if (result.exited && child.StdOut().find("Unknown device type") != std::string::npos)
        GTEST_SKIP() << "veth interfaces are not available here";
    EXPECT_TRUE(result.exited && result.exitCode == 0) << child.StdOut() << child.StdErr();
}
