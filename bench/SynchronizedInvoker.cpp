// One round trip through the synchronized invoker (Invoke on this side; WaitForInvoke and
// Finished on a partner thread), against a std::mutex and std::condition_variable ping-pong and,
// as the floor, a raw futex ping-pong on two words. Each iteration is two wake-ups. The floor
// needs the system call itself, so this file includes Linux headers.
#include <benchmark/benchmark.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <linux/futex.h>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "Multithreading/SynchronizedInvoker.h"

using namespace Quenstrel::Common;

static void BM_cSynchronizedInvoker_RoundTrip(benchmark::State& state)
{
    cSynchronizedInvoker invoker;
    std::atomic<bool> stop{false};
    std::thread executor([&] {
        for (;;)
        {
            invoker.WaitForInvoke();
            const bool last = stop.load();
            invoker.Finished();
            if (last)
                return;
        }
    });
    for (auto _ : state)
        invoker.Invoke();
    stop = true;
    invoker.Invoke();
    executor.join();
}
BENCHMARK(BM_cSynchronizedInvoker_RoundTrip)->UseRealTime();

static void BM_CondVar_RoundTrip(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable requested, finished;
    bool request = false, done = false, stop = false;
    std::thread executor([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            requested.wait(lock, [&] { return request; });
            request = false;
            done = true;
            finished.notify_one();
            if (stop)
                return;
        }
    });
    auto invoke = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        request = true;
        requested.notify_one();
        finished.wait(lock, [&] { return done; });
        done = false;
    };
    for (auto _ : state)
        invoke();
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    invoke();
    executor.join();
}
BENCHMARK(BM_CondVar_RoundTrip)->UseRealTime();

namespace
{

// A binary auto-reset flag on a futex word: Set makes it 1 and wakes one waiter; Wait sleeps
// until it is 1 and takes it back to 0.
struct FutexFlag
{
    std::atomic<int> mWord{0};
    void Set()
    {
        mWord.store(1, std::memory_order_release);
        syscall(SYS_futex, reinterpret_cast<int*>(&mWord), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
    void Wait()
    {
        while (mWord.exchange(0, std::memory_order_acquire) != 1)
            syscall(SYS_futex, reinterpret_cast<int*>(&mWord), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    }
};

}  // namespace

static void BM_Futex_RoundTrip(benchmark::State& state)
{
    FutexFlag requested, finished;
    std::atomic<bool> stop{false};
    std::thread executor([&] {
        for (;;)
        {
            requested.Wait();
            const bool last = stop.load();
            finished.Set();
            if (last)
                return;
        }
    });
    for (auto _ : state)
    {
        requested.Set();
        finished.Wait();
    }
    stop = true;
    requested.Set();
    finished.Wait();
    executor.join();
}
BENCHMARK(BM_Futex_RoundTrip)->UseRealTime();

BENCHMARK_MAIN();
