// cWebsocketClient against a bare websocketpp client, both talking to one websocketpp echo
// server in this program on loopback: 100-byte text messages out and back, one at a time, in
// messages per second with p50 and p99 of the round trip in microseconds. cWebsocketClient
// hands each message to its transport on the benchmark thread (its sender has nothing queued)
// and delivers the echo on its own thread, which the transport's thread wakes and which wakes
// the benchmark thread: one hop more than the bare client, which sends on the benchmark thread
// and gets the echo in its handler on the transport's thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>
#include <websocketpp/server.hpp>

#include "Base/Object.h"
#include "Logging/Logger.h"
#include "Multithreading/Multithreading.h"
#include "Networking/Networking.h"
#include "Networking/WebsocketClient.h"

using namespace Quenstrel::Common;

namespace
{

const std::string kMessage(100, 'm');

// Runs its own thread from construction on and has no way to stop. It must therefore live until
// the process ends, as Echo arranges: destroying a std::thread that is still joinable terminates
// the program.
class cEchoServer
{
public:
    typedef websocketpp::server<websocketpp::config::asio> Server;

    cEchoServer()
    {
        mServer.clear_access_channels(websocketpp::log::alevel::all);
        mServer.clear_error_channels(websocketpp::log::elevel::all);
        mServer.init_asio();
        mServer.set_reuse_addr(true);
        mServer.set_message_handler([this](websocketpp::connection_hdl handle, Server::message_ptr message) {
            std::error_code ec;
            // The overload with an error code reports a failed send through ec instead of throwing
            // on the server's thread.
            mServer.send(handle, message->get_payload(), message->get_opcode(), ec);
        });
        // Port 0 lets the system pick a free port, which is read back below for the clients'
        // addresses.
        mServer.listen(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        std::error_code ec;
        mPort = mServer.get_local_endpoint(ec).port();
        // Accepting is set up before run starts, because run returns as soon as there is no work
        // pending.
        mServer.start_accept();
        mThread = std::thread([this] { mServer.run(); });
    }
    int Port() const { return mPort; }

private:
    Server mServer;
    int mPort = 0;
    std::thread mThread;
};

cEchoServer& Echo()
{
    // Created on first use, shared by both benchmarks and deliberately never deleted.
    static cEchoServer* server = new cEchoServer;
    return *server;
}

// One awaited echo at a time.
class cWaiter : public cObject
{
public:
    void OnMessage(cWebsocketClient*, const cString*) { Arrived(); }
    // Only the connected state counts as an arrival; other state changes must not be taken for an
    // echo.
    void OnState(cWebsocketClient*, eWebsocketState state)
    {
        if (state == webConnected)
            Arrived();
    }
    void Arrived()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mCount;
        mChanged.notify_all();
    }
    // Waits for a total, not for the next event. The connection brings the count to 1 and the
    // first echo to 2, and an arrival before the call is not missed. There is no timeout.
    void WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [&] { return mCount >= count; });
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCount;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    size_t mCount = 0;
};

// Sorts the caller's samples in place and needs at least one. With 200 samples, p50 is the element
// at index 100 and p99 the one at 198.
void Percentiles(benchmark::State& state, std::vector<double>& samples)
{
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
    state.counters["msgs_per_s"] = benchmark::Counter(double(samples.size()), benchmark::Counter::kIsRate);
}

double Micros(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void BM_Websocketpp_Echo(benchmark::State& state)
{
    typedef websocketpp::client<websocketpp::config::asio_client> Client;
    Client client;
    client.clear_access_channels(websocketpp::log::alevel::all);
    client.clear_error_channels(websocketpp::log::elevel::all);
    client.init_asio();
    // The handlers hold references to this waiter, so it must outlive the io thread, which is
    // joined before the function returns.
    cWaiter waiter;
    client.set_open_handler([&](websocketpp::connection_hdl) { waiter.Arrived(); });
    client.set_message_handler([&](websocketpp::connection_hdl, Client::message_ptr) { waiter.Arrived(); });
    std::error_code ec;
    Client::connection_ptr connection = client.get_connection("ws://127.0.0.1:" + std::to_string(Echo().Port()) + "/", ec);
    client.connect(connection);
    std::thread io([&] { client.run(); });
    waiter.WaitFor(1);
    std::vector<double> samples;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        // Taken before the send, so an echo that arrives before WaitFor is entered still satisfies
        // it.
        const size_t next = waiter.Count() + 1;
        connection->send(kMessage, websocketpp::frame::opcode::text);
        waiter.WaitFor(next);
        samples.push_back(Micros(start));
    }
    // With the connection closed, run has no work left and returns, which lets the join finish.
    connection->close(1000, "", ec);
    io.join();
    Percentiles(state, samples);
}
BENCHMARK(BM_Websocketpp_Echo)->UseRealTime()->MinTime(2.0);

void BM_WebsocketClient_Echo(benchmark::State& state)
{
    // The benchmark library may call this function several times while it looks for the number of
    // iterations, but the singletons must be created only once.
    static std::once_flag once;
    std::call_once(once, [] {
        cMultithreading::Create();
        cLogger::Create();
        cNetworking::Instance();
    });
    cWebsocketClient* client = new cWebsocketClient(u"BenchWebsocket");
    cWaiter waiter;
    // The cast turns the cWaiter member pointer into the function type stored by the delegate
    // node. Both delegates are added before Connect, so that the connected state awaited below
    // cannot slip by.
    client->mMessageDelegates.Add(&waiter, static_cast<sDelegateNode<cWebsocketClient, const cString*>::tFunction>(&cWaiter::OnMessage));
    client->mStateChangedDelegates.Add(&waiter, static_cast<sDelegateNode<cWebsocketClient, eWebsocketState>::tFunction>(&cWaiter::OnState));
    const std::string url = "http://127.0.0.1:" + std::to_string(Echo().Port()) + "/";
    client->Connect(cString(std::u16string(url.begin(), url.end())), cString(), false);
    waiter.WaitFor(1);
    const cString message(std::u16string(kMessage.begin(), kMessage.end()));
    std::vector<double> samples;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const size_t next = waiter.Count() + 1;
        client->SendData(message);
        waiter.WaitFor(next);
        samples.push_back(Micros(start));
    }
    // The client's thread must have ended before the client is deleted and before waiter, which
    // its delegates call, goes out of scope.
    client->TerminateAndWait();
    delete client;
    cMultithreading::Instance()->Update();
    Percentiles(state, samples);
}
BENCHMARK(BM_WebsocketClient_Echo)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
