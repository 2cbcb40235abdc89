// Frame pacing with cFixedFpsTimer against a std::this_thread::sleep_until loop on
// std::chrono::steady_clock, both at 60 ticks per second: lateness of each return against its
// grid point (p50, p99, max in microseconds) and the share of the thread's processor time in
// the wall time (the timer spins for the last 3 ms of every tick; goal: a p99 at most 0.2x the
// sleep loop's). Also a simulation tick against one steady_clock::now() (goal: within 2x), and
// the clock read (through the test-replaceable clock seam) against steady_clock::now().
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "Platform/Clock.h"
#include "Timing/FixedFpsTimer.h"
#include "Timing/Timer.h"

using namespace Quenstrel::Common;

namespace
{

constexpr int kTicks = 600;  // ten seconds at 60 per second
constexpr double kPeriod = 1.0 / 60.0;

void ReportLateness(benchmark::State& state, std::vector<double>& lateUs, std::clock_t cpuStart,
                    std::chrono::steady_clock::time_point wallStart)
{
    std::sort(lateUs.begin(), lateUs.end());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    state.counters["p50_us"] = lateUs[lateUs.size() / 2];
    state.counters["p90_us"] = lateUs[lateUs.size() * 90 / 100];
    state.counters["p99_us"] = lateUs[std::min(lateUs.size() - 1, lateUs.size() * 99 / 100)];
    state.counters["max_us"] = lateUs.back();
    state.counters["cpu_share"] = wall > 0 ? cpu / wall : 0.0;
}

}  // namespace

static void BM_cFixedFpsTimer_WaitForNextTick60(benchmark::State& state)
{
    cFixedFpsTimer timer;
    timer.SetTickPeriod(kPeriod, 1, false, false);
    std::vector<double> lateUs;
    lateUs.reserve(kTicks);
    const std::clock_t cpuStart = std::clock();
    const auto wallStart = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        timer.WaitForNextTick();
        lateUs.push_back((cTimer::CurrentTime() - timer.CurrentTickTime()) * 1e6);
    }
    ReportLateness(state, lateUs, cpuStart, wallStart);
}
BENCHMARK(BM_cFixedFpsTimer_WaitForNextTick60)->Iterations(kTicks)->UseRealTime()->Unit(benchmark::kMillisecond);

static void BM_SleepUntil_SteadyClock60(benchmark::State& state)
{
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(kPeriod));
    auto next = std::chrono::steady_clock::now();
    std::vector<double> lateUs;
    lateUs.reserve(kTicks);
    const std::clock_t cpuStart = std::clock();
    const auto wallStart = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        next += period;
        std::this_thread::sleep_until(next);
        lateUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - next).count());
    }
    ReportLateness(state, lateUs, cpuStart, wallStart);
}
BENCHMARK(BM_SleepUntil_SteadyClock60)->Iterations(kTicks)->UseRealTime()->Unit(benchmark::kMillisecond);

static void BM_cFixedFpsTimer_SimulationTick(benchmark::State& state)
{
    cFixedFpsTimer timer;
    timer.SetTickPeriod(kPeriod, 1, false, true);
    for (auto _ : state)
    {
        timer.WaitForNextTick();
        benchmark::DoNotOptimize(timer.CurrentTickTime());
    }
}
BENCHMARK(BM_cFixedFpsTimer_SimulationTick);

static void BM_SteadyClock_Now(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}
BENCHMARK(BM_SteadyClock_Now);

static void BM_Platform_ClockCounter(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Quenstrel::Platform::ClockCounter());
}
BENCHMARK(BM_Platform_ClockCounter);

BENCHMARK_MAIN();
