// GETs from nginx: cHttpClient against a bare curl easy handle that is reused between requests
// (so it keeps its connection, as the client does). Both store the whole body in memory. nginx
// runs as a child of this program, on 127.0.0.1, serving a 1 KiB file (requests per second)
// and a 100 MiB file (throughput). The client's rows include its thread hand-over: the request
// goes to the client's thread and the result comes back through a delegate, which costs at
// least one event round trip between two threads (its own row), on top of the platform layer's
// request (the row that runs it on the benchmark thread). The client's rows count, per request,
// how often the benchmark thread and the client's thread slept and were displaced.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Base/Object.h"
#include "ChildProcess.h"
#include "Logging/Logger.h"
#include "Multithreading/Event.h"
#include "Multithreading/Multithreading.h"
#include "Networking/HttpClient.h"
#include "Platform/Utf8.h"

using namespace Quenstrel::Common;

namespace
{

constexpr size_t kSmall = 1024;
constexpr size_t kLarge = size_t(100) << 20;

int FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length);
    close(s);
    return ntohs(addr.sin_port);
}

size_t Collect(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// nginx on a free port, serving /small and /large from a temporary folder.
class cNginx
{
public:
    cNginx()
    {
        const std::string root = mDir.Path();
        {
            std::ofstream(mDir.File("small")) << std::string(kSmall, 's');
            std::ofstream large(mDir.File("large"), std::ios::binary);
            const std::string block(1 << 20, 'l');
            for (size_t i = 0; i < kLarge / block.size(); ++i)
                large << block;
        }
        mPort = FreePort();
        std::ofstream(mDir.File("nginx.conf"))
            << "daemon off; master_process off; worker_processes 1; pid " << root << "/nginx.pid;\n"
            << "error_log " << root << "/error.log;\n"
            << "events { worker_connections 64; }\n"
            << "http { access_log off; keepalive_requests 1000000; sendfile on; default_type application/octet-stream;\n"
            << "  client_body_temp_path " << root << "/b; proxy_temp_path " << root << "/p; fastcgi_temp_path " << root
            << "/f; uwsgi_temp_path " << root << "/u; scgi_temp_path " << root << "/s;\n"
            << "  server { listen 127.0.0.1:" << mPort << "; root " << root << "; } }\n";
        mProcess.reset(new TestSupport::ChildProcess("/usr/sbin/nginx", {"-p", root, "-c", mDir.File("nginx.conf"), "-e",
                                                                         mDir.File("error.log")}));
        // Ready once it answers.
        CURL* easy = curl_easy_init();
        std::string body;
        curl_easy_setopt(easy, CURLOPT_URL, Url("/small").c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (curl_easy_perform(easy) != CURLE_OK && std::chrono::steady_clock::now() < deadline)
            mProcess->WaitForStdErr("never printed", std::chrono::milliseconds(50));
        curl_easy_cleanup(easy);
        mReady = body.size() == kSmall;
        if (!mReady)
            fprintf(stderr, "nginx did not start: %s\n", mProcess->StdErr().c_str());
    }

    std::string Url(const char* path) const { return "http://127.0.0.1:" + std::to_string(mPort) + path; }
    bool Ready() const { return mReady; }

private:
    TestSupport::TempDir mDir;
    int mPort = 0;
    std::unique_ptr<TestSupport::ChildProcess> mProcess;
    bool mReady = false;
};

// Started by the first benchmark that needs it, stopped (and its folder removed) by main.
std::unique_ptr<cNginx> gNginx;

cNginx& Nginx()
{
    if (!gNginx)
    {
        cMultithreading::Create();
        cLogger::Create();
        curl_global_init(CURL_GLOBAL_DEFAULT);
        gNginx.reset(new cNginx);
    }
    return *gNginx;
}

// Context switches of a thread of this process so far, voluntary (it slept: on an event, a
// lock, a socket) and not (it was displaced).
struct sSwitches
{
    long mVoluntary = 0;
    long mDisplaced = 0;
};

sSwitches ThreadSwitches(uint32_t tid)
{
    sSwitches s;
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            s.mVoluntary = std::stol(line.substr(24));
        else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            s.mDisplaced = std::stol(line.substr(27));
    }
    return s;
}

class cWaiter : public cObject
{
public:
    void OnResult(cHttpClient*, sHttpResponse* response)
    {
        mSize = response->mSize;
        mDone.Set();
    }
    void OnFailure(cHttpClient*, unsigned error)
    {
        mError = error;
        mDone.Set();
    }
    cEvent mDone;
    size_t mSize = 0;
    unsigned mError = 0;
};

void BM_HttpClient_Get(benchmark::State& state)
{
    cNginx& nginx = Nginx();
    if (!nginx.Ready())
    {
        state.SkipWithError("nginx did not start");
        return;
    }
    const size_t expected = state.range(0) ? kLarge : kSmall;
    const cString url(std::u16string_view(Quenstrel::Platform::Utf8ToUtf16(nginx.Url(state.range(0) ? "/large" : "/small"),
                                                                           Quenstrel::Platform::Utf8Policy::Replace)));
    cHttpClient* client = new cHttpClient(u"HttpBench");
    cWaiter waiter;
    client->mResultDelegates.Add(&waiter, &cWaiter::OnResult);
    client->mFailureDelegates.Add(&waiter, &cWaiter::OnFailure);
    // The client's thread has started once it has an ID.
    while (!client->ID())
        std::this_thread::yield();
    const uint32_t callerId = uint32_t(gettid());
    const sSwitches caller0 = ThreadSwitches(callerId), client0 = ThreadSwitches(client->ID());
    for (auto _ : state)
    {
        client->SendRequest(url, u"", u"GET", nullptr, 0);
        waiter.mDone.WaitFor(60000);
        if (waiter.mError || waiter.mSize != expected)
        {
            state.SkipWithError("request failed");
            break;
        }
    }
    // Where the hand-over goes: how often each thread slept or was displaced per request.
    const sSwitches caller1 = ThreadSwitches(callerId), client1 = ThreadSwitches(client->ID());
    const double n = double(state.iterations() ? state.iterations() : 1);
    state.counters["caller_sleeps"] = double(caller1.mVoluntary - caller0.mVoluntary) / n;
    state.counters["caller_displaced"] = double(caller1.mDisplaced - caller0.mDisplaced) / n;
    state.counters["client_sleeps"] = double(client1.mVoluntary - client0.mVoluntary) / n;
    state.counters["client_displaced"] = double(client1.mDisplaced - client0.mDisplaced) / n;
    state.SetBytesProcessed(int64_t(state.iterations() * expected));
    client->TerminateAndWait();
    delete client;
}
BENCHMARK(BM_HttpClient_Get)->Arg(0)->Arg(1)->ArgName("large")->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);

// The platform layer's request on the benchmark thread: the client's rows without the thread.
void BM_HttpLayer_Get(benchmark::State& state)
{
    cNginx& nginx = Nginx();
    if (!nginx.Ready())
    {
        state.SkipWithError("nginx did not start");
        return;
    }
    namespace QP = Quenstrel::Platform;
    const size_t expected = state.range(0) ? kLarge : kSmall;
    const std::u16string url = QP::Utf8ToUtf16(nginx.Url(state.range(0) ? "/large" : "/small"), QP::Utf8Policy::Replace);
    struct sSink : QP::HttpBodySink
    {
        bool AppendBody(const void* data, size_t size) override
        {
            mBody.append(static_cast<const char*>(data), size);
            return true;
        }
        std::string mBody;
    } sink;
    QP::HttpSession session = QP::OpenHttpSession(u"HttpBench");
    QP::HttpRequest request;
    request.url = url;
    const QP::HttpOptions options;
    for (auto _ : state)
    {
        sink.mBody.clear();
        QP::HttpResponse response;
        if (!QP::PerformHttpRequest(session, request, options, sink, response) || sink.mBody.size() != expected)
        {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * expected));
    QP::CloseHttpSession(session);
}
BENCHMARK(BM_HttpLayer_Get)->Arg(0)->Arg(1)->ArgName("large")->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);

void BM_CurlEasy_Get(benchmark::State& state)
{
    cNginx& nginx = Nginx();
    if (!nginx.Ready())
    {
        state.SkipWithError("nginx did not start");
        return;
    }
    const size_t expected = state.range(0) ? kLarge : kSmall;
    const std::string url = nginx.Url(state.range(0) ? "/large" : "/small");
    CURL* easy = curl_easy_init();
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    for (auto _ : state)
    {
        body.clear();
        if (curl_easy_perform(easy) != CURLE_OK || body.size() != expected)
        {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * expected));
    curl_easy_cleanup(easy);
}
BENCHMARK(BM_CurlEasy_Get)->Arg(0)->Arg(1)->ArgName("large")->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);

// What the client's thread adds to each request at least: the request goes to it through one
// event and the result comes back through another. With an argument the peer first sleeps that
// many microseconds, as the client's thread waits for the response, so both threads sleep as
// long as in a request: a processor left idle that long takes longer to wake. The row's time
// less the argument is the hand-over's own cost.
void BM_EventRoundTrip(benchmark::State& state)
{
    const auto idle = std::chrono::microseconds(state.range(0));
    cEvent there, back;
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        for (;;)
        {
            there.WaitFor(cEvent::kInfinite);
            if (stop.load())
                return;
            if (idle.count())
                std::this_thread::sleep_for(idle);
            back.Set();
        }
    });
    for (auto _ : state)
    {
        there.Set();
        back.WaitFor(cEvent::kInfinite);
    }
    stop.store(true);
    there.Set();
    peer.join();
}
BENCHMARK(BM_EventRoundTrip)->Arg(0)->Arg(60)->ArgName("idle_us")->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gNginx.reset();
    return 0;
}
