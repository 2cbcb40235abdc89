// cAllocator against malloc/free: allocate a batch of 1 or 32 64-byte items and free them again,
// newest first, on one thread and on four threads sharing the allocator (as containers on
// several threads do).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "Base/Allocator.h"

using namespace Quenstrel::Common;

namespace
{

constexpr unsigned kItemSize = 64;
constexpr int kMaxBatch = 32;

void BM_cAllocator(benchmark::State& state)
{
    cAllocator* allocator = cAllocatorManager::Instance()->GetAllocator(kItemSize);
    const int batch = int(state.range(0));
    void* items[kMaxBatch];
    for (auto _ : state)
    {
        for (int i = 0; i < batch; ++i)
            items[i] = allocator->Allocate();
        benchmark::DoNotOptimize(items);
        for (int i = batch - 1; i >= 0; --i)
            allocator->Free(items[i]);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void BM_malloc(benchmark::State& state)
{
    const int batch = int(state.range(0));
    void* items[kMaxBatch];
    for (auto _ : state)
    {
        for (int i = 0; i < batch; ++i)
            items[i] = std::malloc(kItemSize);
        benchmark::DoNotOptimize(items);
        for (int i = batch - 1; i >= 0; --i)
            std::free(items[i]);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

}  // namespace

BENCHMARK(BM_cAllocator)->Arg(1)->Arg(kMaxBatch)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_malloc)->Arg(1)->Arg(kMaxBatch)->Threads(1)->Threads(4)->UseRealTime();

BENCHMARK_MAIN();
