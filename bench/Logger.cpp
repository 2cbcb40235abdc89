// cLogger::Log with no handler (the plugin's case) and with the queue handler (drained as it
// goes), against the same work in plain C++: a mutex-guarded handler list with a clock stamp, and
// a mutex-guarded std::deque of items.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Logging/LogQueueHandler.h"
#include "Logging/Logger.h"
#include "Multithreading/Multithreading.h"

using namespace Quenstrel::Common;

namespace
{

// Measures the cost of one log call, first with nobody listening and then with a queue that is
// emptied every kDrainEvery calls. The library's side goes through the shared cLogger instance
// that Setup provides, while each peer run has its own PeerLogger on the stack. Draining happens
// inside the timed loop, so its cost is spread over the calls and the queue stays bounded.
constexpr int kDrainEvery = 1024;

// Several benchmarks call this, and the library may enter each of them more than once, so an
// instance is created only where there is none yet.
void Setup()
{
    if (!cMultithreading::HasInstance())
        cMultithreading::Create();
    if (!cLogger::HasInstance())
        cLogger::Create();
}

struct PeerItem
{
    int code;
    std::u16string source;
    int level;
    int indent;
    std::u16string message;
};

struct PeerLogger
{
    std::mutex mutex;
    std::atomic<int> threshold{0};
    std::atomic<int64_t> activity{0};
    // Borrowed pointers: the caller owns the queues and keeps them alive while Log may run. Log
    // reads this list under the mutex.
    std::vector<std::deque<PeerItem>*> queues;

    void Log(int code, int level, const std::u16string& message)
    {
        // Stamped before the level is checked, so even a message that is filtered out pays for the
        // clock.
        activity.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        if (level < threshold.load(std::memory_order_relaxed))
            return;
        std::lock_guard<std::mutex> lock(mutex);
        // Leaves before the item is built, so without a queue no string is copied.
        if (queues.empty())
            return;
        PeerItem item{code, u"Main", level, 0, message};
        for (auto* queue : queues)
            queue->push_back(item);
    }
};

}  // namespace

static void BM_cLogger_NoHandler(benchmark::State& state)
{
    Setup();
    const cString message(u"Connection to the engine established");
    for (auto _ : state)
        cLogger::Instance()->Log(0, llInfo, message);
}
BENCHMARK(BM_cLogger_NoHandler);

static void BM_Peer_NoHandler(benchmark::State& state)
{
    PeerLogger logger;
    const std::u16string message(u"Connection to the engine established");
    for (auto _ : state)
        logger.Log(0, 2, message);
}
BENCHMARK(BM_Peer_NoHandler);

static void BM_cLogger_QueueHandler(benchmark::State& state)
{
    Setup();
    auto* queue = new cLogQueueHandler;
    const cString message(u"Connection to the engine established");
    sLogItem item;
    int n = 0;
    for (auto _ : state)
    {
        cLogger::Instance()->Log(0, llInfo, message);
        if (++n == kDrainEvery)
        {
            n = 0;
            // Fetches until the handler has nothing more to give; item is reused for every fetch.
            while (queue->FetchItem(item))
            {
            }
        }
    }
    delete queue;
}
BENCHMARK(BM_cLogger_QueueHandler);

static void BM_Peer_Queue(benchmark::State& state)
{
    PeerLogger logger;
    std::deque<PeerItem> queue;
    logger.queues.push_back(&queue);
    const std::u16string message(u"Connection to the engine established");
    int n = 0;
    for (auto _ : state)
    {
        logger.Log(0, 2, message);
        // Entries past the last full batch stay queued at the end: 1,500 iterations drain once and
        // leave 476.
        if (++n == kDrainEvery)
        {
            n = 0;
            // One lock per item, as a reader on another thread would fetch them.
            for (;;)
            {
                std::lock_guard<std::mutex> lock(logger.mutex);
                if (queue.empty())
                    break;
                PeerItem item = queue.front();
                queue.pop_front();
                benchmark::DoNotOptimize(item);
            }
        }
    }
}
BENCHMARK(BM_Peer_Queue);

BENCHMARK_MAIN();
