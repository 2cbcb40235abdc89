// Recording one marker without text: cProfiler::AddMarker on 1 and 8 threads (a lock-free ring
// per thread, drained under the profiler's lock when full) against pushing the same record onto
// one std::vector under a std::mutex. Both read the platform clock for the marker's time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "Base/Profiler.h"
#include "Platform/Clock.h"

using namespace Quenstrel::Common;

static void BM_cProfiler_AddMarker(benchmark::State& state)
{
    cProfiler* profiler = cProfiler::Instance();
    profiler->RegisterCurrentThread(u"bench");
    const cString none;
    for (auto _ : state)
        profiler->AddMarker(u"marker", cProfiler::eMarkerType(1), none);
    profiler->UnregisterCurrentThread();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_cProfiler_AddMarker)->Threads(1)->Threads(8)->UseRealTime();

namespace
{

struct Marker
{
    const char16_t* mName;
    int mType;
    int64_t mStart;
    int64_t mEnd;
};

std::mutex gMutex;
std::vector<Marker> gMarkers;

}  // namespace

static void BM_MutexVector_Push(benchmark::State& state)
{
    for (auto _ : state)
    {
        const int64_t now = Quenstrel::Platform::ClockCounter();
        std::lock_guard<std::mutex> lock(gMutex);
        // Bounded like the profiler's history, without giving the buffer back.
        if (gMarkers.size() == (1u << 20))
            gMarkers.clear();
        gMarkers.push_back(Marker{u"marker", 1, now, 0});
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexVector_Push)->Threads(1)->Threads(8)->UseRealTime();

int main(int argc, char** argv)
{
    cProfiler::Create();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
