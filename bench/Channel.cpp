// The shared-memory channels between two processes against a Unix socket pair.
//
// Round trip: a 12-byte packet goes out on one channel and the peer process answers it on the
// other (both ends run the library's sender and receiver); the socket pair peer echoes the same
// 12 bytes. Reported as p50 and p99 in microseconds. The channel rows: from the benchmark
// thread, sending synchronously (one write on that thread) or asynchronously (as the plugin does:
// written on that thread when the slot is free at once, else handed to the sender thread), the
// answer arriving on the receiver thread, which wakes the benchmark thread; and from the receiver
// thread itself, which sends the next ping as each answer arrives, so that no third thread is
// involved, as in the socket pair's ping-pong. The asynchronous row also reports the share of
// round trips whose ping went through the sender thread and the p50 of both kinds apart, since
// the hand-off costs a thread wake that a direct write does not.
//
// Allocations: a steady stream of queued sends, one at a time and in bursts of 8, counting every
// malloc, calloc and realloc of this process through the interposed allocation functions below.
// After a warm-up the goal is 0 per packet.
//
// The channel peer is this program run again with "--echo IN OUT"; the socket pair peer is a
// forked child that only reads and writes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Base/Object.h"
#include "ChildProcess.h"
#include "Logging/Logger.h"
#include "Multithreading/Event.h"
#include "Multithreading/Multithreading.h"
#include "Networking/LatencyProbe.h"
#include "Networking/SharedMemReceiver.h"
#include "Networking/SharedMemSender.h"

using namespace Quenstrel::Common;

// --- allocation counting ---------------------------------------------------------------------

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace
{
std::atomic<long long> gAllocations{0};
}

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

extern "C" void* realloc(void* block, size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}

extern "C" void free(void* block)
{
    __libc_free(block);
}

namespace
{

using Clock = std::chrono::steady_clock;
constexpr unsigned kPacket = 12;
constexpr unsigned kMax = 100;

// Packets this process queued for a sender thread, counted through the latency probe.
std::atomic<long long> gHandOffs{0};

void CountHandOff(LatencyProbe::eHop hop)
{
    if (hop == LatencyProbe::hopPacketQueued)
        gHandOffs.fetch_add(1, std::memory_order_relaxed);
}

void EnsureThreads()
{
    static bool made = false;
    if (!made)
    {
        cMultithreading::Create();
        cLogger::Create();
        made = true;
    }
}

// --- the channel peer ------------------------------------------------------------------------

class cEcho : public cObject
{
public:
    cSharedMemSender* mOut = nullptr;
    void OnData(cSharedMemReceiver*, const sReceivedData* data) { mOut->SendData(data->mData, data->mSize, false); }
};

int RunEcho(const char* in, const char* out)
{
    EnsureThreads();
    const std::u16string inName(in, in + strlen(in)), outName(out, out + strlen(out));
    cEcho echo;
    cSharedMemSender sender(u"Echo");
    echo.mOut = &sender;
    cSharedMemReceiver* receiver = new cSharedMemReceiver(u"EchoIn");
    receiver->mDataReceivedDelegates.Add(&echo, &cEcho::OnData);
    if (!sender.Start(outName.c_str(), kMax) || !receiver->Start(inName.c_str(), kMax))
        return 2;
    printf("ready\n");
    fflush(stdout);
    char byte;
    while (read(0, &byte, 1) > 0)
    {
    }
    _exit(0);  // the parent is gone; nothing here needs tidying
}

// This process's end of a channel pair: pings go out on one channel, pongs come back on the
// other and wake the waiting thread.
class cChannelPair : public cObject
{
public:
    cChannelPair()
        : mPeer(new TestSupport::ChildProcess("/proc/self/exe", {"--echo", "BenchPing", "BenchPong"},
                                              {{"QUENSTREL_IPC_DIR", mDir.Path()}}))
    {
        TestSupport::SetEnv("QUENSTREL_IPC_DIR", mDir.Path());
        EnsureThreads();
        mReceiver = new cSharedMemReceiver(u"BenchPong");
        mReceiver->mDataReceivedDelegates.Add(this, &cChannelPair::OnPong);
        mOk = mSender.Start(u"BenchPing", kMax) && mReceiver->Start(u"BenchPong", kMax) &&
              mPeer->WaitForStdOut("ready\n", std::chrono::milliseconds(10000));
    }
    ~cChannelPair()
    {
        mPeer->CloseStdin();
        mPeer->Wait(std::chrono::milliseconds(5000));
        mReceiver->TerminateAndWait();
        delete mReceiver;
        mSender.Stop();
        cMultithreading::Instance()->Update();
    }

    bool Ok() const { return mOk; }

    // Sends count packets and waits for as many answers; false on a lost one.
    bool RoundTrip(const void* data, bool async, int count = 1)
    {
        mWanted.store(count, std::memory_order_relaxed);
        for (int i = 0; i < count; ++i)
            mSender.SendData(data, kPacket, async);
        return mDone.WaitFor(2000);
    }

    // count round trips, each ping sent from the receiver thread as the previous answer arrives,
    // so no other thread of this process is involved; the latencies go to samples.
    bool DrivenRoundTrips(const void* data, int count, std::vector<double>& samples)
    {
        mDriven = data;
        mSamples = &samples;
        mWanted.store(count, std::memory_order_relaxed);
        mStart = Clock::now();
        mSender.SendData(data, kPacket, false);
        const bool done = mDone.WaitFor(10000);
        mDriven = nullptr;
        return done;
    }

private:
    void OnPong(cSharedMemReceiver*, const sReceivedData*)
    {
        if (mDriven && mSamples->size() < mSamples->capacity())
            mSamples->push_back(std::chrono::duration<double, std::micro>(Clock::now() - mStart).count());
        if (mWanted.fetch_sub(1, std::memory_order_relaxed) == 1)
            mDone.Set();
        else if (mDriven)
        {
            mStart = Clock::now();
            mSender.SendData(mDriven, kPacket, false);
        }
    }

    TestSupport::TempDir mDir;
    std::unique_ptr<TestSupport::ChildProcess> mPeer;
    cSharedMemSender mSender{u"Bench"};
    cSharedMemReceiver* mReceiver = nullptr;
    cEvent mDone;
    std::atomic<int> mWanted{0};
    bool mOk = false;
    const void* mDriven = nullptr;
    std::vector<double>* mSamples = nullptr;
    Clock::time_point mStart;
};

void ReportPercentiles(benchmark::State& state, std::vector<double>& samples)
{
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

double Us(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::micro>(b - a).count();
}

double Median(std::vector<double>& samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void BM_Channel_RoundTrip(benchmark::State& state)
{
    const bool async = state.range(0) != 0;
    // Installed before the pair's threads start and removed after they ended; the synchronous
    // row never hands off and runs without it.
    if (async)
        LatencyProbe::Install(&CountHandOff);
    std::vector<double> samples, direct, handedOff;
    {
        cChannelPair pair;
        if (!pair.Ok())
        {
            state.SkipWithError("the channel peer did not start");
            LatencyProbe::Install(nullptr);
            return;
        }
        unsigned char packet[kPacket] = {3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        for (int i = 0; i < 100; ++i)
            pair.RoundTrip(packet, async);
        samples.reserve(1 << 20);
        if (async)
        {
            direct.reserve(1 << 20);
            handedOff.reserve(1 << 20);
        }
        for (auto _ : state)
        {
            const long long handOffs = gHandOffs.load(std::memory_order_relaxed);
            const Clock::time_point start = Clock::now();
            if (!pair.RoundTrip(packet, async))
            {
                state.SkipWithError("an answer was lost");
                break;
            }
            if (samples.size() < samples.capacity())
            {
                const double us = Us(start, Clock::now());
                samples.push_back(us);
                if (async)
                    (gHandOffs.load(std::memory_order_relaxed) != handOffs ? handedOff : direct).push_back(us);
            }
        }
    }
    LatencyProbe::Install(nullptr);
    if (async && !samples.empty())
    {
        state.counters["handoff_pct"] = 100.0 * double(handedOff.size()) / double(samples.size());
        if (!direct.empty())
            state.counters["direct_p50_us"] = Median(direct);
        if (!handedOff.empty())
            state.counters["handoff_p50_us"] = Median(handedOff);
    }
    ReportPercentiles(state, samples);
}
BENCHMARK(BM_Channel_RoundTrip)->Arg(0)->Arg(1)->ArgName("async")->UseRealTime()->MinTime(2.0);

void BM_Channel_RoundTripFromReceiver(benchmark::State& state)
{
    constexpr int kBatch = 1000;
    cChannelPair pair;
    if (!pair.Ok())
    {
        state.SkipWithError("the channel peer did not start");
        return;
    }
    unsigned char packet[kPacket] = {3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    std::vector<double> warmUp;
    warmUp.reserve(100);
    pair.DrivenRoundTrips(packet, 100, warmUp);
    std::vector<double> samples;
    samples.reserve(1 << 20);
    for (auto _ : state)
    {
        if (!pair.DrivenRoundTrips(packet, kBatch, samples))
        {
            state.SkipWithError("an answer was lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    ReportPercentiles(state, samples);
}
BENCHMARK(BM_Channel_RoundTripFromReceiver)->UseRealTime()->MinTime(2.0);

void BM_SocketPair_RoundTrip(benchmark::State& state)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    {
        state.SkipWithError("socketpair");
        return;
    }
    const pid_t child = fork();
    if (child == 0)
    {
        close(fds[0]);
        unsigned char buffer[kPacket];
        for (;;)
        {
            size_t got = 0;
            while (got < kPacket)
            {
                const ssize_t n = read(fds[1], buffer + got, kPacket - got);
                if (n <= 0)
                    _exit(0);
                got += size_t(n);
            }
            if (write(fds[1], buffer, kPacket) != ssize_t(kPacket))
                _exit(1);
        }
    }
    close(fds[1]);
    unsigned char packet[kPacket] = {3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    auto roundTrip = [&] {
        if (write(fds[0], packet, kPacket) != ssize_t(kPacket))
            return false;
        unsigned char answer[kPacket];
        size_t got = 0;
        while (got < kPacket)
        {
            const ssize_t n = read(fds[0], answer + got, kPacket - got);
            if (n <= 0)
                return false;
            got += size_t(n);
        }
        return true;
    };
    for (int i = 0; i < 100; ++i)
        roundTrip();
    std::vector<double> samples;
    samples.reserve(1 << 20);
    for (auto _ : state)
    {
        const Clock::time_point start = Clock::now();
        if (!roundTrip())
        {
            state.SkipWithError("the echo failed");
            break;
        }
        if (samples.size() < samples.capacity())
            samples.push_back(Us(start, Clock::now()));
    }
    close(fds[0]);
    waitpid(child, nullptr, 0);
    ReportPercentiles(state, samples);
}
BENCHMARK(BM_SocketPair_RoundTrip)->UseRealTime()->MinTime(2.0);

// Queued sends in a steady stream, burst packets at a time, each answered by the peer.
void BM_Channel_QueuedSendAllocations(benchmark::State& state)
{
    const int burst = int(state.range(0));
    cChannelPair pair;
    if (!pair.Ok())
    {
        state.SkipWithError("the channel peer did not start");
        return;
    }
    unsigned char packet[kPacket] = {3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    for (int i = 0; i < 200; ++i)
        pair.RoundTrip(packet, true, burst);
    const long long before = gAllocations.load();
    for (auto _ : state)
    {
        if (!pair.RoundTrip(packet, true, burst))
        {
            state.SkipWithError("an answer was lost");
            break;
        }
    }
    const long long allocations = gAllocations.load() - before;
    state.counters["allocs_per_packet"] = double(allocations) / double(state.iterations() * burst);
    state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_Channel_QueuedSendAllocations)->Arg(1)->Arg(8)->ArgName("burst")->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--echo")
        return RunEcho(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
