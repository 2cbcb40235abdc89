// The TCP client and server against a raw blocking-socket client and asio, all on loopback.
//
// One echo server (a thread per connection, plain blocking sockets, in this program) answers
// every client alike:
// - Throughput: 16 MiB in 64 KiB chunks sent and echoed back, in bytes per second. The raw and
//   asio clients send on one thread and read the echo on another; cTcpClient queues its chunks
//   (its sender thread writes them) and counts the echo in its data delegate.
// - Round trip: 64 bytes out and back, p50 and p99 in microseconds. cTcpClient asynchronously
//   (queued send, delivery on its thread, which wakes the benchmark thread) and synchronously
//   (SendData and ReceiveData on the benchmark thread, as the raw client does).
// - Churn: connections accepted and ended per second by cTcpServer (each a client thread and a
//   sender) and by an asio acceptor (accept and close on one thread), the same raw client
//   connecting and closing in a loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>

#include "Base/Object.h"
#include "Logging/Logger.h"
#include "Multithreading/Event.h"
#include "Multithreading/Multithreading.h"
#include "Networking/Networking.h"
#include "Networking/TcpClient.h"
#include "Networking/TcpServer.h"

using namespace Quenstrel::Common;

namespace
{

// Times a raw blocking socket, an asio socket and cTcpClient against one in-process echo server,
// then times two accepting servers against the same raw connecting loop. Echo starts the echo
// server on first use, and its port feeds RawConnect, the asio sockets and ConnectedClient. For
// the asynchronous client the data delegate hands each echo to a cCounter, on which the benchmark
// thread waits; Expect has to come before the send and Wait after it. ConnectedClient and Finish
// bracket the life of each cTcpClient. The churn cases open listeners of their own and share an
// atomic count of accepted connections with Churn.
constexpr size_t kChunk = 64 * 1024;
// Must stay a multiple of kChunk: the writers send whole chunks until they reach it, here 256 of
// 65536 bytes, and the readers wait for exactly this many bytes.
constexpr size_t kVolume = 16u << 20;
constexpr size_t kSmall = 64;

int Listener(int& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(fd, SOMAXCONN);
    // sin_port was left at 0, so bind lets the kernel pick a free port. getsockname reads that
    // port back for the caller.
    socklen_t length = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    port = ntohs(addr.sin_port);
    return fd;
}

int RawConnect(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    // Turns off Nagle's algorithm, which could otherwise hold back a small write until earlier
    // data is acknowledged and distort the round trips.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    return fd;
}

// recv may hand over fewer bytes than asked for, so this loops until size bytes are in. Returns
// false when the peer closes or recv fails first; a size of 0 returns true without a call.
bool ReadAll(int fd, char* data, size_t size)
{
    while (size)
    {
        const ssize_t n = recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The echo server every client talks to: a thread per connection.
class cEchoServer
{
public:
    cEchoServer()
    {
        // Listener fills mPort before the accept thread starts, so Port is valid as soon as the
        // constructor returns and the thread sees both members set.
        mListener = Listener(mPort);
        std::thread([this] {
            for (;;)
            {
                const int fd = accept(mListener, nullptr, nullptr);
                if (fd < 0)
                    return;
                const int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                // The thread takes its own copy of fd, since the accept loop moves on to the next
                // connection, and it alone closes that descriptor.
                std::thread([fd] {
                    std::vector<char> buffer(kChunk);
                    // Sends back each piece as it arrives, whatever its size. End of stream, a
                    // receive error or an incomplete send ends the connection; MSG_NOSIGNAL turns
                    // a write to a closed peer into an error return instead of a SIGPIPE that
                    // would end the program.
                    for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
                        if (send(fd, buffer.data(), size_t(n), MSG_NOSIGNAL) != n)
                            break;
                    close(fd);
                }).detach();
            }
        }).detach();
    }
    int Port() const { return mPort; }

private:
    int mListener = -1;
    int mPort = 0;
};

cEchoServer& Echo()
{
    // Never deleted: the detached accept thread uses the object through its captured pointer for
    // as long as the process runs.
    static cEchoServer* server = new cEchoServer;
    return *server;
}

void EnsureLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        cMultithreading::Create();
        cLogger::Create();
        cNetworking::Instance();
    });
}

// Counts delivered bytes and wakes a waiter at a target.
class cCounter : public cObject
{
public:
    void OnData(cTcpClientBase*, tArray<unsigned char>* data)
    {
        // Runs on the delivering thread while the benchmark thread may be in Expect or Wait, so
        // the lock guards both numbers. Deliveries short of the target wake nobody.
        std::lock_guard<std::mutex> lock(mMutex);
        mBytes += size_t(data->Count());
        if (mBytes >= mTarget)
            mChanged.notify_all();
    }
    // Call this before sending. An echo that arrived before the reset would be wiped from the
    // count, and Wait would then never see its target.
    void Expect(size_t bytes)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mBytes = 0;
        mTarget = bytes;
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        // The condition is tested before sleeping, so an echo that is already complete lets Wait
        // return at once.
        mChanged.wait(lock, [&] { return mBytes >= mTarget; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    size_t mBytes = 0;
    size_t mTarget = 0;
};

cTcpClient* ConnectedClient(bool async, cCounter* counter)
{
    EnsureLibrary();
    cTcpClient* client = new cTcpClient(u"BenchClient");
    // Added before Connect, so that no delivery can come before the delegate is in place. The
    // counter has to outlive the client.
    if (counter)
        client->mDataReceivedDelegates.Add(counter, &cCounter::OnData);
    sTcpOptions options;
    options.mNoDelay = true;
    client->SetOptions(options);
    client->Connect(u"127.0.0.1", Echo().Port(), async);
    // Connect may return before the connection is up when async is set, so this yields until the
    // state says connected. The caller owns the returned client and gives it to Finish.
    while (client->State() != tcpConnected)
        std::this_thread::yield();
    return client;
}

void Finish(cTcpClient* client)
{
    // The client must have stopped before it is deleted. Callers run this while their cCounter is
    // still in scope, because the delegate points to it.
    client->TerminateAndWait();
    delete client;
    cMultithreading::Instance()->Update();
}

// Sorts the samples in place and picks by rank, so it needs at least one. With 1000 samples it
// takes indices 500 and 990; with one, index 0 for both.
void Percentiles(benchmark::State& state, std::vector<double>& samples)
{
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
}

// --- throughput ----------------------------------------------------------------------------------

void BM_Raw_Throughput(benchmark::State& state)
{
    const int fd = RawConnect(Echo().Port());
    const std::string chunk(kChunk, 'r');
    std::vector<char> buffer(kVolume);
    for (auto _ : state)
    {
        // Sending and reading have to overlap. If all 16 MiB were sent first, the unread echo
        // would fill the socket buffers, the server would block in send and stop receiving, and
        // this side would block as well.
        std::thread writer([&] {
            for (size_t sent = 0; sent < kVolume; sent += kChunk)
                send(fd, chunk.data(), kChunk, MSG_NOSIGNAL);
        });
        ReadAll(fd, buffer.data(), kVolume);
        writer.join();
    }
    // Counts the volume once per iteration although it travels both ways, so the rate is that of
    // echoed payload.
    state.SetBytesProcessed(int64_t(state.iterations() * kVolume));
    close(fd);
}
BENCHMARK(BM_Raw_Throughput)->UseRealTime()->MinTime(2.0);

void BM_Asio_Throughput(benchmark::State& state)
{
    // Only backs the socket: each operation here is synchronous, so run is not called.
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), uint16_t(Echo().Port())));
    // Set after connect, which is what opens the socket; a socket that is not open rejects
    // options.
    socket.set_option(asio::ip::tcp::no_delay(true));
    const std::string chunk(kChunk, 'a');
    std::vector<char> buffer(kVolume);
    for (auto _ : state)
    {
        std::thread writer([&] {
            for (size_t sent = 0; sent < kVolume; sent += kChunk)
                asio::write(socket, asio::buffer(chunk));
        });
        asio::read(socket, asio::buffer(buffer));
        writer.join();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kVolume));
}
BENCHMARK(BM_Asio_Throughput)->UseRealTime()->MinTime(2.0);

void BM_TcpClient_Throughput(benchmark::State& state)
{
    cCounter counter;
    cTcpClient* client = ConnectedClient(true, &counter);
    const std::string chunk(kChunk, 'q');
    for (auto _ : state)
    {
        counter.Expect(kVolume);
        // No writer thread is needed here: the chunks are queued, and the echo is consumed by the
        // delegate while this loop is still queuing.
        for (size_t sent = 0; sent < kVolume; sent += kChunk)
            client->SendData(chunk.data(), unsigned(kChunk));
        counter.Wait();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kVolume));
    Finish(client);
}
BENCHMARK(BM_TcpClient_Throughput)->UseRealTime()->MinTime(2.0);

// --- round trip ----------------------------------------------------------------------------------

void BM_Raw_RoundTrip(benchmark::State& state)
{
    const int fd = RawConnect(Echo().Port());
    char out[kSmall] = {1}, in[kSmall];
    std::vector<double> samples;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        send(fd, out, kSmall, MSG_NOSIGNAL);
        ReadAll(fd, in, kSmall);
        // The clock is read before push_back runs, so growing the vector is not part of the
        // sample, though it does count in the benchmark's overall time.
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    Percentiles(state, samples);
    close(fd);
}
BENCHMARK(BM_Raw_RoundTrip)->UseRealTime()->MinTime(2.0);

void BM_Asio_RoundTrip(benchmark::State& state)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), uint16_t(Echo().Port())));
    socket.set_option(asio::ip::tcp::no_delay(true));
    char out[kSmall] = {1}, in[kSmall];
    std::vector<double> samples;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        asio::write(socket, asio::buffer(out));
        asio::read(socket, asio::buffer(in));
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    Percentiles(state, samples);
}
BENCHMARK(BM_Asio_RoundTrip)->UseRealTime()->MinTime(2.0);

void BM_TcpClient_RoundTrip(benchmark::State& state)
{
    // Argument 0 runs the synchronous client, with no delegate and the counter unused; argument 1
    // runs the asynchronous one.
    const bool async = state.range(0) != 0;
    cCounter counter;
    cTcpClient* client = ConnectedClient(async, async ? &counter : nullptr);
    char out[kSmall] = {1}, in[kSmall];
    std::vector<double> samples;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        if (async)
        {
            counter.Expect(kSmall);
            client->SendData(out, kSmall);
            counter.Wait();
        }
        else
        {
            client->SendData(out, kSmall);
            // A call may deliver part of the echo, so the rest is asked for at the next offset. A
            // negative result counts as no progress: results of 40, -1 and 24 take got to 40, 40
            // and 64.
            for (int got = 0; got < int(kSmall);)
                got += std::max(0, client->ReceiveData(in + got, unsigned(kSmall) - unsigned(got)));
        }
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    Percentiles(state, samples);
    Finish(client);
}
BENCHMARK(BM_TcpClient_RoundTrip)->Arg(0)->Arg(1)->ArgName("async")->UseRealTime()->MinTime(2.0);

// --- churn ---------------------------------------------------------------------------------------

class cArrivals : public cObject
{
public:
    void OnConnected(cTcpServer*, cTcpServerClient*) { mCount.fetch_add(1); }
    std::atomic<long> mCount{0};
};

// collect: delete the ended client threads as a host's main loop does (each holds descriptors
// until then).
void Churn(benchmark::State& state, int port, const std::atomic<long>& accepted, bool collect)
{
    long connections = 0;
    for (auto _ : state)
    {
        // Collects before the 64th, 128th and each further 64th connection, which bounds the ended
        // threads held while spreading the cost of Update.
        if (collect && connections % 64 == 63)
            cMultithreading::Instance()->Update();
        // Read before connecting. Otherwise the accept could already be counted in it, and the
        // loop below would wait for a second one that never comes.
        const long before = accepted.load();
        const int fd = RawConnect(port);
        // connect succeeds once the kernel has queued the connection, so only the count shows that
        // the server has really accepted it.
        while (accepted.load() == before)
            std::this_thread::yield();
        close(fd);
        ++connections;
    }
    state.counters["connections_per_s"] = benchmark::Counter(double(connections), benchmark::Counter::kIsRate);
}

void BM_TcpServer_Churn(benchmark::State& state)
{
    EnsureLibrary();
    cTcpServer* server = new cTcpServer(u"BenchServer");
    cArrivals arrivals;
    server->mClientConnectedDelegates.Add(&arrivals, &cArrivals::OnConnected);
    server->Start(u"127.0.0.1", 0);
    Churn(state, server->ListenPort(), arrivals.mCount, true);
    // Stopped and deleted before arrivals leaves scope, since the server's delegate points to it.
    server->TerminateAndWait();
    delete server;
    cMultithreading::Instance()->Update();
}
BENCHMARK(BM_TcpServer_Churn)->UseRealTime()->MinTime(2.0);

void BM_Asio_Churn(benchmark::State& state)
{
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    std::atomic<long> accepted{0};
    std::atomic<bool> stop{false};
    std::thread acceptorThread([&] {
        while (!stop.load())
        {
            asio::error_code error;
            // Local to the loop body, so each accepted connection is closed at the end of its
            // pass, after it has been counted.
            asio::ip::tcp::socket socket = acceptor.accept(error);
            if (error)
                return;
            accepted.fetch_add(1);
        }
    });
    Churn(state, acceptor.local_endpoint().port(), accepted, false);
    // The thread is usually blocked in accept, where it cannot see the flag. Setting stop first
    // and then making one more connection wakes it, and the loop condition ends it.
    stop = true;
    close(RawConnect(acceptor.local_endpoint().port()));
    acceptorThread.join();
}
BENCHMARK(BM_Asio_Churn)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
