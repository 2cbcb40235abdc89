// Uncontended enter and leave of the library's recursive lock against std::recursive_mutex.
// Both skip their locked instructions while the process has a single thread, which the library
// never has in use: the "/Threaded" runs keep an idle second thread alive for the real figure.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "Multithreading/CriticalSection.h"

using Quenstrel::Common::cCriticalSection;

static void BM_cCriticalSection_EnterLeave(benchmark::State& state)
{
    cCriticalSection section;
    for (auto _ : state)
    {
        section.Enter();
        benchmark::ClobberMemory();
        section.Leave();
    }
}
BENCHMARK(BM_cCriticalSection_EnterLeave);

static void BM_recursive_mutex_LockUnlock(benchmark::State& state)
{
    std::recursive_mutex mutex;
    for (auto _ : state)
    {
        mutex.lock();
        benchmark::ClobberMemory();
        mutex.unlock();
    }
}
BENCHMARK(BM_recursive_mutex_LockUnlock);

// Entering again while held: the recursive path.
static void BM_cCriticalSection_Nested(benchmark::State& state)
{
    cCriticalSection section;
    section.Enter();
    for (auto _ : state)
    {
        section.Enter();
        benchmark::ClobberMemory();
        section.Leave();
    }
    section.Leave();
}
BENCHMARK(BM_cCriticalSection_Nested);

static void BM_recursive_mutex_Nested(benchmark::State& state)
{
    std::recursive_mutex mutex;
    mutex.lock();
    for (auto _ : state)
    {
        mutex.lock();
        benchmark::ClobberMemory();
        mutex.unlock();
    }
    mutex.unlock();
}
BENCHMARK(BM_recursive_mutex_Nested);

// Runs a benchmark body while an idle second thread exists.
template <void (*Body)(benchmark::State&)>
static void Threaded(benchmark::State& state)
{
    std::atomic<bool> stop{false};
    std::thread idle([&] {
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    Body(state);
    stop = true;
    idle.join();
}
BENCHMARK(Threaded<BM_cCriticalSection_EnterLeave>)->Name("BM_cCriticalSection_EnterLeave/Threaded");
BENCHMARK(Threaded<BM_recursive_mutex_LockUnlock>)->Name("BM_recursive_mutex_LockUnlock/Threaded");

BENCHMARK_MAIN();
