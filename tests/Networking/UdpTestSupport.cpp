/*
 * Gives the UDP and serial tests a real counterpart on the network and a way to wait for what
 * arrives. Log texts are registered once per process, so that tests can match log lines by short
 * keys. Datagrams come from or go to a Python child process that runs the script embedded here and
 * answers each command with a line. What a watched receiver reports is copied into a recorder
 * under its mutex, and a test blocks on the recorder's condition variable until enough packets are
 * there.
 */
#include "UdpTestSupport.h"

#include <mutex>

#include "Base/TextManager.h"
#include "Platform/Socket.h"

using namespace Quenstrel::Common;

namespace UdpTest
{

namespace
{

// Failures inside a command are answered with an "error" line, so the test sees a wrong answer
// instead of waiting for none. The 32 MiB receive buffer (1 << 25) lets bursts queue while the
// script is busy. In recvcount, order is judged against 0, 1, 2... for what came: indexes 0, 1, 3
// give "count 3 ordered 0", while a lost tail still gives "ordered 1" with a lower count, so check
// both numbers. Datagrams under 4 bytes count as -1 and break the order.
const char* kPeerScript = R"PY(
import select, socket, struct, sys, time
sock = None
held = []
def out(text):
    sys.stdout.write(text + "\n"); sys.stdout.flush()
out("ready")
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    cmd = words[0]
    try:
        if cmd == "bind":
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                sock.setsockopt(socket.SOL_SOCKET, 33, 1 << 25)  # SO_RCVBUFFORCE, past rmem_max as root
            except OSError:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 25)
            sock.bind((words[1], 0)); out("port %d" % sock.getsockname()[1])
        elif cmd == "hold":
            h = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            if words[2] == "1":
                h.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            h.bind((words[1], 0)); held.append(h); out("port %d" % h.getsockname()[1])
        elif cmd == "send":
            data = b"" if words[3] == "-" else bytes.fromhex(words[3])
            sock.sendto(data, (words[1], int(words[2]))); out("sent")
        elif cmd == "sendsize":
            n = int(words[3]); sock.sendto(bytes(i % 251 for i in range(n)), (words[1], int(words[2]))); out("sent")
        elif cmd == "flood":
            for i in range(int(words[3])):
                sock.sendto(struct.pack("<I", i) + bytes(60), (words[1], int(words[2])))
            out("sent")
        elif cmd == "recv":
            r, _, _ = select.select([sock], [], [], int(words[1]) / 1000.0)
            if not r:
                out("none")
            else:
                data, addr = sock.recvfrom(70000)
                out("got %s %d %s" % (addr[0], addr[1], data.hex() if data else "-"))
        elif cmd == "recvcount":
            want = int(words[1]); deadline = time.time() + int(words[2]) / 1000.0
            seen = []
            while len(seen) < want:
                left = deadline - time.time()
                r, _, _ = select.select([sock], [], [], max(left, 0))
                if not r:
                    break
                data, addr = sock.recvfrom(70000)
                seen.append(struct.unpack("<I", data[:4])[0] if len(data) >= 4 else -1)
            out("count %d ordered %d" % (len(seen), 1 if seen == list(range(len(seen))) else 0))
        else:
            out("unknown " + cmd)
    except Exception as e:
        out("error %s" % e)
)PY";

}  // namespace

void EnsureNetworking()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TcpTest::EnsureNetworking();
        cTextManager* texts = cTextManager::Instance();
        // Each text's placeholders must fit the arguments logged under its key, in number, order
        // and type. Tests search for the resulting text, such as "UdpResolving|nowhere.invalid",
        // so a changed prefix breaks them.
        const char16_t* keys[][2] = {
            {u"cUdpReceiver_CannotSetSocketOptions", u"UdpOptions|%s|%s"},
            {u"cUdpReceiver_CannotBindTo", u"UdpBind|%s|%s|%s"},
            {u"cUdpReceiver_CannotJoinMulticastGroup", u"UdpJoin|%s|%s|%s"},
            {u"cUdpReceiver_CannotJoinMulticastGroupOn", u"UdpJoinOn|%s|%s|%s|%s"},
            {u"cUdpReceiver_ListeningOn", u"UdpListening|%s|%s|%s|%s"},
            {u"cUdpReceiver_ReceiveError", u"UdpReceiveError|%s|%s"},
            {u"cUdpReceiver_Stopped", u"UdpStopped|%s"},
            {u"cUdpSender_CannotSetSocketOptions", u"UdpSenderOptions|%s|%s"},
            {u"cUdpSender_ResolvingHostName", u"UdpResolving|%s"},
            {u"cUdpSender_CannotResolveHostName", u"UdpCannotResolve|%s"},
            {u"cSerialReceiver_CannotOpenCOM", u"SerialOpen|%s|%d|%s"},
            {u"cSerialReceiver_CannotGetStateOfCOM", u"SerialGetState|%s|%d|%s"},
            {u"cSerialReceiver_CannotSetStateOfCOM", u"SerialSetState|%s|%d|%s"},
            {u"cSerialReceiver_CannotSetupCOM", u"SerialSetup|%s|%d|%s"},
            {u"cSerialReceiver_CannotSetTimeoutsOfCOM", u"SerialTimeouts|%s|%d|%s"},
            {u"cSerialReceiver_ListeningOnCOM", u"SerialListening|%s|%d|%d"},
            {u"cSerialReceiver_ReadError", u"SerialReadError|%s|%s"},
            {u"cSerialReceiver_Stopped", u"SerialStopped|%s"},
            {u"cSerialReceiver_SendQueueFull", u"SerialSendQueueFull|%s|%d|%I64u"},
        };
        for (const auto& key : keys)
            texts->AddText(key[0], key[1]);
    });
}

unsigned int IP(unsigned a, unsigned b, unsigned c, unsigned d)
{
    // IP(127, 0, 0, 1) gives 0x0100007F. Nothing is masked, so a part above 255 would spill into
    // the next one.
    return a | (b << 8) | (c << 16) | (d << 24);
}

void cPacketRecorder::Watch(cUdpReceiver* receiver)
{
    receiver->mPacketReceivedDelegates.Add(this, &cPacketRecorder::OnPacket);
}

void cPacketRecorder::OnPacket(cUdpReceiver*, sUdpPacket* packet)
{
    // The explicit size keeps zero bytes in the payload and turns an empty datagram into an empty
    // string. Copying before the lock is taken keeps the locked section short.
    sPacket copy{packet->mTime, packet->mIP, packet->mPort,
                 std::string(reinterpret_cast<const char*>(packet->mData), packet->mSize)};
    std::lock_guard<std::mutex> lock(mMutex);
    mPackets.push_back(std::move(copy));
    // Waiters may want different counts, so all of them wake and test their own.
    mChanged.notify_all();
}

std::vector<sPacket> cPacketRecorder::Packets() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mPackets;
}

size_t cPacketRecorder::Count() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mPackets.size();
}

bool cPacketRecorder::WaitFor(size_t count, milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mMutex);
    // The count is the total since the recorder was made: to await two more after three, pass 5.
    // Packets that came before the call count too, and false means the time ran out first.
    return mChanged.wait_for(lock, timeout, [&] { return mPackets.size() >= count; });
}

// Passing the script with -c leaves standard input free for the commands.
cPeer::cPeer() : mPeer(TestSupport::StartPythonPeer("UDP peer", {"-c", kPeerScript}, "ready")) {}

int cPeer::Bind(const std::string& ip)
{
    return mPeer->DoPort("bind " + ip, "port ");
}

int PortOf(cUdpReceiver& receiver)
{
    uint32_t ip = 0;
    // Stays -1 if the lookup sets no port.
    int port = -1;
    Quenstrel::Platform::LocalAddress(receiver.Socket(), ip, port);
    return port;
}

}  // namespace UdpTest
