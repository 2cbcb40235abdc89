// The UDP receiver and sender against plain socket loops, and the serial receiver against a raw
// poll loop, each with its peer in this program.
//
// Receive: a burst of 64-byte datagrams on loopback, sent from the benchmark thread, received by
// cUdpReceiver (its thread, delegates), by a thread looping on recvfrom, and by one looping on
// recvmmsg (64 at a time). Reported as datagrams per second; the goal is within 1.5x of recvfrom.
// The drop rows send a burst far past the buffer (1 MiB asked for, capped by the system) and
// report the share lost.
//
// Send: cUdpSender in asynchronous mode (queue, sender thread, sendto) against sendto on the
// benchmark thread, into a sink thread. The allocation row counts every malloc, calloc and
// realloc of the process during steady queued sends: the goal is 0 per datagram for the items
// (the list nodes come from the lists' pool).
//
// Serial: a 16-byte request and its 16-byte reply over a pseudo-terminal pair whose far end
// echoes, through cSerialReceiver (direct write, blocks of 16) and through a raw write and poll
// loop on the same line. The goal is within 2x.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/Object.h"
#include "Logging/Logger.h"
#include "Multithreading/Multithreading.h"
#include "Networking/Networking.h"
#include "Networking/SerialReceiver.h"
#include "Networking/UdpReceiver.h"
#include "Networking/UdpSender.h"
#include "Platform/Datagram.h"
#include "Platform/Serial.h"

using namespace Quenstrel::Common;

// --- allocation counting ---------------------------------------------------------------------

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace
{
// Counts calls from every thread in the process, including those the library starts. Relaxed order
// is enough, because only the total is read and no other data depends on it.
std::atomic<long long> gAllocations{0};
}

// Defining malloc in the program replaces the C library's for the whole process, so calls made
// inside linked libraries are counted as well. The work goes to __libc_malloc, since calling
// malloc here would recurse.
extern "C" void* malloc(size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

// One call counts once, whether the block grows in place, moves or is new because block is null.
extern "C" void* realloc(void* block, size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}

// Blocks come from the __libc_ functions above, so they must go back to the same allocator. Frees
// are not counted: gAllocations holds the number of calls made, not of live blocks.
extern "C" void free(void* block)
{
    __libc_free(block);
}

namespace
{

constexpr int kDatagram = 64;

// Every benchmark here reaches this first, directly or through sReceiveRig. The static initializer
// runs its lambda once per process, however often the benchmarks are started, and cMultithreading
// is in place before cNetworking is asked for.
void EnsureLibrary()
{
    static bool once = [] {
        if (!cMultithreading::HasInstance())
            cMultithreading::Create();
        cNetworking::Instance();
        return true;
    }();
    (void)once;
}

// Takes the port in host order and converts port and address to network order. Port 0 lets the
// system choose a free one, which BoundSocket relies on.
sockaddr_in Loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A bound loopback socket with the receive buffer asked for (forced past the cap when root).
int BoundSocket(int& port, int buffer, bool force)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Without force only SO_RCVBUF is tried. With it, SO_RCVBUFFORCE comes first, and a process
    // that lacks the privilege falls back to the capped request.
    if (!force || setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof(buffer)) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    sockaddr_in addr = Loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    // The bind was to port 0, so the port actually given has to be read back before a sender can
    // be pointed at this socket.
    socklen_t length = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    port = ntohs(addr.sin_port);
    return fd;
}

// Waits until count reaches target or a quiet spell shows that the rest was dropped.
long long WaitCount(const std::atomic<long long>& count, long long target)
{
    // The quiet spell is measured from the last change, not from the call, so a slow but steady
    // receiver is never cut off. With before = 1000 and a burst of 256 the target is 1256; if the
    // count stops at 1200, this returns 1200 after 200 ms without change, and the caller books 200
    // received.
    auto last = std::chrono::steady_clock::now();
    long long seen = count.load();
    while (seen < target)
    {
        // Yielding instead of sleeping gives the receiving thread the processor without adding a
        // sleep's wake-up delay to the measured time.
        std::this_thread::yield();
        const long long now = count.load();
        if (now != seen)
        {
            seen = now;
            last = std::chrono::steady_clock::now();
        }
        else if (std::chrono::steady_clock::now() - last > std::chrono::milliseconds(200))
        {
            break;
        }
    }
    return seen;
}

void SendBurst(int fd, int port, int count)
{
    char data[kDatagram] = {};
    const sockaddr_in to = Loopback(port);
    for (int i = 0; i < count; ++i)
        sendto(fd, data, sizeof(data), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

// All kinds of receiver add to this one mCount, the library's through the delegate and the plain
// loops directly, so the benchmarks read the same field whatever the kind.
class cCounter : public cObject
{
public:
    void OnPacket(cUdpReceiver*, sUdpPacket*) { mCount.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<long long> mCount{0};
};

// The kinds of receiver: 0 cUdpReceiver, 1 recvfrom, 2 recvmmsg.
struct sReceiveRig
{
    // Kind 0 leaves socket and thread to cUdpReceiver; the other kinds own mFd and mThread. The
    // destructor makes the same split by testing mReceiver.
    explicit sReceiveRig(int kind) : mKind(kind)
    {
        EnsureLibrary();
        mSender = socket(AF_INET, SOCK_DGRAM, 0);
        if (kind == 0)
        {
            mReceiver = new cUdpReceiver(u"BenchReceiver");
            // Added before Start, so that no packet can be delivered while nothing is counting.
            mReceiver->mPacketReceivedDelegates.Add(&mCounter, &cCounter::OnPacket);
            mReceiver->Start(u"127.0.0.1", 0, u"", false, false);
            uint32_t ip;
            // Start was given port 0, so the real port is taken from the bound socket for
            // SendBurst to aim at.
            Quenstrel::Platform::LocalAddress(mReceiver->Socket(), ip, mPort);
            mGranted = Quenstrel::Platform::ReceiveBufferSize(mReceiver->Socket());
            return;
        }
        mFd = BoundSocket(mPort, cUdpReceiver::kSocketBufferSize, false);
        int granted = 0;
        socklen_t length = sizeof(granted);
        getsockopt(mFd, SOL_SOCKET, SO_RCVBUF, &granted, &length);
        // Linux doubles the requested size for its own bookkeeping and reports the doubled value:
        // a request for 212992 bytes reads back as 425984. Halving gives the size in the terms it
        // was asked for.
        mGranted = granted / 2;
        // Started last, when the socket is ready and all members, including those declared after
        // mThread, are initialized, because Loop uses them at once.
        mThread = std::thread([this] { Loop(); });
    }

    ~sReceiveRig()
    {
        if (mReceiver)
        {
            // The receiver must have stopped before it is deleted and before mCounter goes away,
            // since its delegate points there.
            mReceiver->TerminateAndWait();
            delete mReceiver;
        }
        else
        {
            // The order matters. The flag is set first, so that the loop sees it when shutdown
            // wakes the blocked receive call. The socket is closed only after the join, so the
            // thread never uses a descriptor number that may already belong to something else.
            mStop = true;
            shutdown(mFd, SHUT_RDWR);
            mThread.join();
            close(mFd);
        }
        close(mSender);
    }

    // Runs on mThread for kinds 1 and 2 only. A receive that returns 0 or fails, as after
    // shutdown, adds nothing and leads back to the test of mStop.
    void Loop()
    {
        std::vector<char> buffer(cUdpReceiver::BufferSize);
        constexpr int kBatch = 64;
        std::vector<mmsghdr> messages(kBatch);
        std::vector<iovec> vectors(kBatch);
        std::vector<std::vector<char>> buffers(kBatch, std::vector<char>(2048));
        std::vector<sockaddr_in> from(kBatch);
        while (!mStop)
        {
            if (mKind == 1)
            {
                sockaddr_in addr;
                // Both a parameter and a result of recvfrom, so it is set again for each call.
                socklen_t length = sizeof(addr);
                if (recvfrom(mFd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&addr), &length) > 0)
                    mCounter.mCount.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            for (int i = 0; i < kBatch; ++i)
            {
                vectors[i] = {buffers[i].data(), buffers[i].size()};
                // The headers are rebuilt before each call because recvmmsg writes its results
                // into them, among them msg_namelen, which must again hold the full address size.
                messages[i].msg_hdr = {};
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
                messages[i].msg_hdr.msg_name = &from[i];
                messages[i].msg_hdr.msg_namelen = sizeof(from[i]);
            }
            // MSG_WAITFORONE blocks for the first datagram only and then takes what is already
            // queued. With 10 waiting it returns 10 at once instead of holding out for 64; a burst
            // of 256 needs at least four calls.
            const int n = recvmmsg(mFd, messages.data(), kBatch, MSG_WAITFORONE, nullptr);
            if (n > 0)
                mCounter.mCount.fetch_add(n, std::memory_order_relaxed);
        }
    }

    int mKind;
    int mSender = -1;
    int mFd = -1;
    int mPort = 0;
    int mGranted = 0;
    std::atomic<bool> mStop{false};
    std::thread mThread;
    cUdpReceiver* mReceiver = nullptr;
    cCounter mCounter;
};

// Indexed by the benchmark argument, so the order must match the kinds of sReceiveRig.
const char* kReceiverNames[] = {"cUdpReceiver", "recvfrom", "recvmmsg"};

void BM_Udp_ReceiveBurst(benchmark::State& state)
{
    sReceiveRig rig(int(state.range(0)));
    state.SetLabel(kReceiverNames[state.range(0)]);
    constexpr int kBurst = 256;
    long long received = 0;
    for (auto _ : state)
    {
        const long long before = rig.mCounter.mCount.load();
        SendBurst(rig.mSender, rig.mPort, kBurst);
        // Only datagrams that arrived are added. If 250 of 256 come in, received grows by 250 and
        // the lost counter ends 6 higher.
        received += WaitCount(rig.mCounter.mCount, before + kBurst) - before;
    }
    state.SetItemsProcessed(received);
    state.counters["lost"] = double(state.iterations() * kBurst - received);
}
// Real time is needed because the receiving happens on another thread, whose work the benchmark
// thread's CPU time would not show.
BENCHMARK(BM_Udp_ReceiveBurst)->DenseRange(0, 2)->ArgName("kind")->UseRealTime()->MinTime(1.0);

void BM_Udp_DropsPastTheBuffer(benchmark::State& state)
{
    sReceiveRig rig(int(state.range(0)));
    state.SetLabel(kReceiverNames[state.range(0)]);
    // 40000 datagrams of 64 bytes are 2,560,000 bytes of payload, against the 1,048,576 asked for
    // as buffer.
    constexpr int kBurst = 40000;
    long long received = 0;
    for (auto _ : state)
    {
        const long long before = rig.mCounter.mCount.load();
        SendBurst(rig.mSender, rig.mPort, kBurst);
        received += WaitCount(rig.mCounter.mCount, before + kBurst) - before;
    }
    state.counters["granted_bytes"] = rig.mGranted;
    // Five iterations send 200000 datagrams; if 150000 are counted, the share is 1 - 0.75 = 0.25.
    state.counters["lost_share"] = 1.0 - double(received) / double(state.iterations() * kBurst);
}
BENCHMARK(BM_Udp_DropsPastTheBuffer)->DenseRange(0, 1)->ArgName("kind")->UseRealTime()->Iterations(5);

// A sink that counts what arrives, with a buffer large enough for every burst.
struct sSink
{
    sSink()
    {
        // Asks for 64 MiB, forced where allowed, so that losses at the sink do not blur the
        // figures of the sender.
        mFd = BoundSocket(mPort, 64 << 20, true);
        mThread = std::thread([this] {
            char buffer[2048];
            while (!mStop)
                if (recv(mFd, buffer, sizeof(buffer), 0) > 0)
                    mCount.fetch_add(1, std::memory_order_relaxed);
        });
    }
    ~sSink()
    {
        // The same order as in sReceiveRig: flag, wake-up, join, and only then close.
        mStop = true;
        shutdown(mFd, SHUT_RDWR);
        mThread.join();
        close(mFd);
    }
    int mFd = -1;
    int mPort = 0;
    std::atomic<bool> mStop{false};
    std::atomic<long long> mCount{0};
    std::thread mThread;
};

void BM_Udp_Send(benchmark::State& state)
{
    EnsureLibrary();
    const bool queued = state.range(0) == 1;
    state.SetLabel(queued ? "cUdpSender queued" : "sendto");
    // Declared before the sender, so it is destroyed after it and the sender's target exists for
    // as long as the sender does.
    sSink sink;
    cUdpSender sender(u"BenchSender", true);
    sender.Start(u"127.0.0.1", sink.mPort);
    const int direct = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = Loopback(sink.mPort);
    char data[kDatagram] = {};
    constexpr int kBurst = 256;
    long long arrived = 0;
    for (auto _ : state)
    {
        const long long before = sink.mCount.load();
        for (int i = 0; i < kBurst; ++i)
        {
            if (queued)
                sender.SendData(data, sizeof(data), 0, 0);
            else
                sendto(direct, data, sizeof(data), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        }
        // Waiting for the burst at the sink puts the queue and the sender thread inside the
        // measured time, and normally keeps at most one burst queued.
        arrived += WaitCount(sink.mCount, before + kBurst) - before;
    }
    state.SetItemsProcessed(arrived);
    close(direct);
}
BENCHMARK(BM_Udp_Send)->DenseRange(0, 1)->ArgName("queued")->UseRealTime()->MinTime(1.0);

void BM_Udp_QueuedSendAllocations(benchmark::State& state)
{
    EnsureLibrary();
    sSink sink;
    cUdpSender sender(u"BenchAllocSender", true);
    sender.Start(u"127.0.0.1", sink.mPort);
    char data[kDatagram] = {};
    const int burst = int(state.range(0));
    // Warm-up: the free list and the lists' pool reach their steady size.
    for (int round = 0; round < 200; ++round)
    {
        // Each round waits for its burst just as the timed loop does, so the warm-up reaches the
        // same number of items in flight.
        const long long before = sink.mCount.load();
        for (int i = 0; i < burst; ++i)
            sender.SendData(data, sizeof(data), 0, 0);
        WaitCount(sink.mCount, before + burst);
    }
    long long allocations = 0;
    long long sent = 0;
    for (auto _ : state)
    {
        const long long before = sink.mCount.load();
        const long long start = gAllocations.load();
        for (int i = 0; i < burst; ++i)
            sender.SendData(data, sizeof(data), 0, 0);
        WaitCount(sink.mCount, before + burst);
        // Read after the wait, so allocations made by the sender thread while it drains the queue
        // are included, not only those of SendData. Allocations of any other thread in that window
        // count too.
        allocations += gAllocations.load() - start;
        sent += burst;
    }
    // One single allocation during 1000 iterations with a burst of 8 gives 1 / 8000 = 0.000125.
    state.counters["allocs_per_datagram"] = double(allocations) / double(sent);
}
BENCHMARK(BM_Udp_QueuedSendAllocations)->Arg(1)->Arg(8)->ArgName("burst")->UseRealTime()->MinTime(1.0);

// --- serial ------------------------------------------------------------------------------------

// A pseudo-terminal whose master end echoes every byte; the slave end is port kSerialPort.
constexpr int kSerialPort = 90;

struct sEchoLine
{
    sEchoLine()
    {
        // The slave end can be opened only after grantpt and unlockpt. Its path is then registered
        // under kSerialPort, so that the library can open it by number. O_NOCTTY keeps the line
        // from becoming the controlling terminal.
        mMaster = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(mMaster);
        unlockpt(mMaster);
        Quenstrel::Platform::SetSerialPortPath(kSerialPort, ptsname(mMaster));
        if (pipe(mStopPipe) != 0)
            abort();
        mThread = std::thread([this] {
            char buffer[256];
            for (;;)
            {
                // The poll has no timeout, so the pipe is what wakes the thread for its end. The
                // pipe is tested first and a stop wins over pending data. A failed read just polls
                // again.
                pollfd entries[2] = {{mMaster, POLLIN, 0}, {mStopPipe[0], POLLIN, 0}};
                poll(entries, 2, -1);
                if (entries[1].revents)
                    return;
                const ssize_t n = read(mMaster, buffer, sizeof(buffer));
                if (n > 0 && write(mMaster, buffer, size_t(n)) != n)
                    return;
            }
        });
    }
    ~sEchoLine()
    {
        // The byte stays in the pipe until read, so the stop is noticed even if the thread is not
        // in poll at this moment. The descriptors are closed after the join, when nobody polls
        // them.
        if (write(mStopPipe[1], "x", 1) != 1)
            abort();
        mThread.join();
        close(mMaster);
        close(mStopPipe[0]);
        close(mStopPipe[1]);
    }
    int mMaster = -1;
    int mStopPipe[2] = {-1, -1};
    std::thread mThread;
};

// Keeps a running total of bytes, so it doesn't matter whether a reply comes in one piece or
// several, or before Wait is entered.
class cReplyWaiter : public cObject
{
public:
    void OnData(cSerialReceiver*, tArray<unsigned char>* data)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mBytes += data->Count();
        mChanged.notify_all();
    }
    // Takes the total since the start, not the size of one reply: 16 for the first, 32 for the
    // second. Returns false if the total is not reached in 5 seconds.
    bool Wait(long long bytes)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(5), [&] { return mBytes >= bytes; });
    }
    std::mutex mMutex;
    std::condition_variable mChanged;
    long long mBytes = 0;
};

void BM_Serial_RequestReply(benchmark::State& state)
{
    EnsureLibrary();
    sEchoLine line;
    const unsigned char request[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    if (state.range(0) == 0)
    {
        state.SetLabel("cSerialReceiver");
        cSerialReceiver* receiver = new cSerialReceiver(u"BenchSerial");
        cReplyWaiter waiter;
        receiver->mDataReceivedDelegates.Add(&waiter, &cReplyWaiter::OnData);
        receiver->SetWaitedSize(16);
        receiver->Start(kSerialPort, 115200, 0, 8, 0, true, false);
        long long expected = 0;
        for (auto _ : state)
        {
            receiver->SendData(request, sizeof(request));
            expected += 16;
            if (!waiter.Wait(expected))
            {
                state.SkipWithError("no reply");
                // SkipWithError does not leave the loop by itself; the break leads to the normal
                // shutdown below.
                break;
            }
        }
        // Ends the receiver before waiter, its delegate's target, goes out of scope.
        receiver->TerminateAndWait();
        delete receiver;
        return;
    }
    state.SetLabel("raw poll loop");
    Quenstrel::Platform::SerialPort port = Quenstrel::Platform::OpenSerialPort(kSerialPort, true);
    // The settings stay with the terminal while the master end is open. In the normal line mode,
    // request bytes such as 3, 4, 10 and 13 would be treated as control characters and input would
    // be held back until a line end.
    Quenstrel::Platform::CloseSerialPort(port);  // leaves the line raw
    const int fd = open(ptsname(line.mMaster), O_RDWR | O_NOCTTY | O_NONBLOCK);
    for (auto _ : state)
    {
        if (write(fd, request, sizeof(request)) != ssize_t(sizeof(request)))
            abort();
        unsigned char reply[16];
        // A read may return part of the reply, say 10 bytes and then 6, so the pieces are gathered
        // until all 16 are there.
        size_t got = 0;
        while (got < sizeof(reply))
        {
            pollfd entry{fd, POLLIN, 0};
            poll(&entry, 1, 5000);
            const ssize_t n = read(fd, reply + got, sizeof(reply) - got);
            if (n > 0)
                got += size_t(n);
        }
    }
    close(fd);
}
// Argument 0 is the library's receiver and 1 the raw loop.
BENCHMARK(BM_Serial_RequestReply)->DenseRange(0, 1)->ArgName("raw")->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
