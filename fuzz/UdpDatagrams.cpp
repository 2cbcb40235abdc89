// Datagrams from anywhere into a running cUdpReceiver on loopback: empty ones, the largest IPv4
// carries, and anything between. Every non-empty datagram must reach the delegate whole and in
// order, and the receiver must still run after each input, which ends with a marker datagram
// that it must deliver. The input is a run of datagrams, each a two-byte little-endian length
// followed by that many bytes (cut to what is left).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "Base/Object.h"
#include "Logging/Logger.h"
#include "Multithreading/Multithreading.h"
#include "Networking/Networking.h"
#include "Networking/UdpReceiver.h"
#include "Platform/Socket.h"

namespace
{

namespace QC = Quenstrel::Common;

struct Harness : QC::cObject
{
    Harness()
    {
        if (!QC::cMultithreading::HasInstance())
            QC::cMultithreading::Create();
        QC::cNetworking::Instance();
        receiver = new QC::cUdpReceiver(u"FuzzReceiver");
        receiver->mPacketReceivedDelegates.Add(this, &Harness::OnPacket);
        if (!receiver->Start(u"127.0.0.1", 0, u"", false, false))
            abort();
        uint32_t ip = 0;
        Quenstrel::Platform::LocalAddress(receiver->Socket(), ip, port);
        sender = socket(AF_INET, SOCK_DGRAM, 0);
        if (sender < 0)
            abort();
    }

    void OnPacket(QC::cUdpReceiver*, QC::sUdpPacket* packet)
    {
        std::lock_guard<std::mutex> lock(mutex);
        got.emplace_back(reinterpret_cast<const char*>(packet->mData), packet->mSize);
        changed.notify_all();
    }

    void Send(const std::string& datagram)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) !=
            ssize_t(datagram.size()))
            abort();
    }

    QC::cUdpReceiver* receiver = nullptr;
    int port = 0;
    int sender = -1;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> got;
    unsigned serial = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness* harness = new Harness;  // never destroyed: its thread outlives the run
    std::vector<std::string> sent;
    size_t at = 0;
    while (at + 2 <= size && sent.size() < 64)
    {
        size_t length = data[at] | (size_t(data[at + 1]) << 8);
        at += 2;
        if (length > size - at)
            length = size - at;
        if (length > 65507)
            length = 65507;
        const std::string datagram(reinterpret_cast<const char*>(data + at), length);
        harness->Send(datagram);
        if (!datagram.empty())
            sent.push_back(datagram);
        at += length;
    }
    const std::string marker = "marker " + std::to_string(++harness->serial);
    harness->Send(marker);
    sent.push_back(marker);

    std::unique_lock<std::mutex> lock(harness->mutex);
    if (!harness->changed.wait_for(lock, std::chrono::seconds(10), [&] { return harness->got.size() >= sent.size(); }))
    {
        std::fprintf(stderr, "the receiver delivered %zu of %zu datagrams\n", harness->got.size(), sent.size());
        abort();
    }
    if (harness->got != sent || !harness->receiver->IsRunning())
        abort();
    harness->got.clear();
    return 0;
}
