// What the UDP and serial tests share: the networking singleton with the log texts of their
// keys, a recorder of datagrams that a test waits on with a deadline, and a python3 peer driven
// line by line that sends and receives datagrams on loopback addresses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "PeerProcess.h"
#include "Networking/UdpReceiver.h"
#include "TcpTestSupport.h"

namespace UdpTest
{

using TcpTest::kSoon;
using std::chrono::milliseconds;

// TcpTest::EnsureNetworking plus the texts of the UDP and serial log keys (each shows its
// arguments separated by "|").
void EnsureNetworking();

// An address from its dotted form, as the classes keep it (first number in the first byte).
unsigned int IP(unsigned a, unsigned b, unsigned c, unsigned d);

struct sPacket
{
    double mTime;
    unsigned int mIP;
    int mPort;
    std::string mData;
};

class cPacketRecorder : public Quenstrel::Common::cObject
{
public:
    void Watch(Quenstrel::Common::cUdpReceiver* receiver);
    void OnPacket(Quenstrel::Common::cUdpReceiver* receiver, Quenstrel::Common::sUdpPacket* packet);
    std::vector<sPacket> Packets() const;
    size_t Count() const;
    bool WaitFor(size_t count, milliseconds timeout = kSoon) const;

private:
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<sPacket> mPackets;
};

// python3 that says "ready" once it reads commands from its standard input, one a line, and
// answers each with a line (TestSupport::PeerProcess: a late or wrong answer fails the test):
//   bind IP             -> "port N"     (a datagram socket on IP, a free port; replaces the last)
//   hold IP REUSE       -> "port N"     (another socket bound so, SO_REUSEADDR when REUSE is 1)
//   send IP PORT HEX    -> "sent"       (HEX "-" for an empty datagram)
//   sendsize IP PORT N  -> "sent"       (N bytes: byte i is i % 251)
//   flood IP PORT N     -> "sent"       (N datagrams of 64 bytes, the first 4 the index)
//   recv MS             -> "got IP PORT HEX" ("-" for empty), or "none" after MS
//   recvcount N MS      -> "count K ordered O" (up to N datagrams, each of which carries its
//                          index as flood does; O is 1 when they came in order, each once)
class cPeer
{
public:
    cPeer();
    // Sends a command and gives its answer line, which must start with expect.
    std::string Do(const std::string& command, const std::string& expect,
                   milliseconds timeout = TestSupport::kPeerAnswerTimeout)
    {
        return mPeer->Do(command, expect, timeout);
    }
    // The port of its socket on ip; -1 when it named none, and the test has failed.
    int Bind(const std::string& ip);

private:
    std::unique_ptr<TestSupport::PeerProcess> mPeer;
};

// The local port of a running receiver's socket.
int PortOf(Quenstrel::Common::cUdpReceiver& receiver);

}  // namespace UdpTest
