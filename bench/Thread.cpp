// Wake-up latency of a cThread: the time from setting one of its waited events to its OnEvent,
// measured as a ping-pong (the main side sets the thread's event, OnEvent sets a reply event the
// main side waits on), against a std::thread that waits on a std::condition_variable and replies
// through another one. Each iteration is two wake-ups.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Logging/Logger.h"
#include "Multithreading/Event.h"
#include "Multithreading/Multithreading.h"
#include "Multithreading/Thread.h"

using namespace Quenstrel::Common;

namespace
{

class PongThread : public cThread
{
public:
    PongThread() : cThread(u"Pong", -1) { SetWaitedEvents(&mPing, nullptr); }
    cEvent mPing, mPong;

protected:
    void OnEvent(cEvent*) override { mPong.Set(); }
};

}  // namespace

static void BM_cThread_WakeToOnEvent(benchmark::State& state)
{
    if (!cMultithreading::HasInstance())
        cMultithreading::Create();
    PongThread thread;
    thread.Resume();
    for (auto _ : state)
    {
        thread.mPing.Set();
        thread.mPong.WaitFor(cEvent::kInfinite);
    }
    thread.TerminateAndWait();
}
BENCHMARK(BM_cThread_WakeToOnEvent)->UseRealTime();

static void BM_StdThread_ConditionVariable(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable pingChanged, pongChanged;
    bool ping = false, pong = false, stop = false;
    std::thread partner([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            pingChanged.wait(lock, [&] { return ping || stop; });
            if (stop)
                return;
            ping = false;
            pong = true;
            pongChanged.notify_one();
        }
    });
    for (auto _ : state)
    {
        std::unique_lock<std::mutex> lock(mutex);
        ping = true;
        pingChanged.notify_one();
        pongChanged.wait(lock, [&] { return pong; });
        pong = false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    pingChanged.notify_one();
    partner.join();
}
BENCHMARK(BM_StdThread_ConditionVariable)->UseRealTime();

BENCHMARK_MAIN();
