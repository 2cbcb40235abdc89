// The worker pool against a pool of std::threads on a std::mutex, a std::condition_variable and
// a std::priority_queue with the same ordering (priority, then first come): throughput of tiny
// jobs on 1 and 4 threads (a batch sent, then a wait until the pool is idle), and the latency
// from an idle pool to its first job running (the job sets a flag the sender spins on).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "Multithreading/Multithreading.h"
#include "Multithreading/WorkerThreads.h"

using namespace Quenstrel::Common;

namespace
{

constexpr int kBatch = 1000;

// A std-only pool of the same shape: one queue, one lock, one condition for work and one for idle.
class StdPool
{
public:
    using Job = void (*)(void*);

    explicit StdPool(int threads)
    {
        for (int i = 0; i < threads; ++i)
            mThreads.emplace_back([this] { Loop(); });
    }
    ~StdPool()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mWork.notify_all();
        for (auto& thread : mThreads)
            thread.join();
    }
    void Send(Job job, void* data, int priority)
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            const int64_t key = int64_t((uint64_t(uint32_t(priority)) << 32) | mCounter--);
            mQueue.push(Item{key, job, data});
        }
        mWork.notify_one();
    }
    void WaitIdle()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mIdle.wait(lock, [this] { return mQueue.empty() && mRunning == 0; });
    }

private:
    struct Item
    {
        int64_t mKey;
        Job mJob;
        void* mData;
        bool operator<(const Item& other) const { return mKey < other.mKey; }
    };
    void Loop()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;)
        {
            mWork.wait(lock, [this] { return mStop || !mQueue.empty(); });
            if (mStop)
                return;
            const Item item = mQueue.top();
            mQueue.pop();
            ++mRunning;
            lock.unlock();
            item.mJob(item.mData);
            lock.lock();
            if (--mRunning == 0 && mQueue.empty())
            {
                mCounter = 0xFFFFFFFFu;
                mIdle.notify_all();
            }
        }
    }

    std::mutex mMutex;
    std::condition_variable mWork, mIdle;
    std::priority_queue<Item> mQueue;
    uint32_t mCounter = 0xFFFFFFFFu;
    int mRunning = 0;
    bool mStop = false;
    std::vector<std::thread> mThreads;
};

std::atomic<long> gTinyRuns{0};
std::atomic<bool> gRan{false};

void TinyJob(void*)
{
    gTinyRuns.fetch_add(1, std::memory_order_relaxed);
}
void FlagJob(void*)
{
    gRan.store(true, std::memory_order_release);
}

class TinyPacket : public cWorkerPacket
{
public:
    void Execute(void* data) override { TinyJob(data); }
};
class FlagPacket : public cWorkerPacket
{
public:
    void Execute(void* data) override { FlagJob(data); }
};

void SpinUntilRan()
{
    while (!gRan.load(std::memory_order_acquire))
    {
    }
    gRan.store(false, std::memory_order_relaxed);
}

// Lets the pool's threads go back to sleep, outside the measured time.
void LetThreadsSleep(benchmark::State& state)
{
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    state.ResumeTiming();
}

}  // namespace

static void BM_cWorkerThreads_TinyJobs(benchmark::State& state)
{
    cWorkerThreads pool(u"Bench", int(state.range(0)));
    TinyPacket packet;
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            pool.SendPacket(&packet, nullptr, i & 3, false);
        pool.FinishedEvent().WaitFor(cEvent::kInfinite);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_cWorkerThreads_TinyJobs)->Arg(1)->Arg(4)->UseRealTime();

static void BM_StdPool_TinyJobs(benchmark::State& state)
{
    StdPool pool(int(state.range(0)));
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            pool.Send(&TinyJob, nullptr, i & 3);
        pool.WaitIdle();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_StdPool_TinyJobs)->Arg(1)->Arg(4)->UseRealTime();

static void BM_cWorkerThreads_IdleToFirstJob(benchmark::State& state)
{
    cWorkerThreads pool(u"Bench", 1);
    FlagPacket packet;
    for (auto _ : state)
    {
        LetThreadsSleep(state);
        pool.SendPacket(&packet, nullptr, 0, false);
        SpinUntilRan();
    }
    pool.FinishedEvent().WaitFor(cEvent::kInfinite);
}
BENCHMARK(BM_cWorkerThreads_IdleToFirstJob)->UseRealTime();

static void BM_StdPool_IdleToFirstJob(benchmark::State& state)
{
    StdPool pool(1);
    for (auto _ : state)
    {
        LetThreadsSleep(state);
        pool.Send(&FlagJob, nullptr, 0);
        SpinUntilRan();
    }
    pool.WaitIdle();
}
BENCHMARK(BM_StdPool_IdleToFirstJob)->UseRealTime();

int main(int argc, char** argv)
{
    cMultithreading::Create();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Process-wide objects are never torn down (the threads are gone by now).
    return 0;
}
