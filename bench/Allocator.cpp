// cAllocator against malloc/free: allocate a batch of 64-byte items and free them again, on one
// thread and on four threads sharing the allocator (as containers on several threads do).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "Base/Allocator.h"

using namespace Quenstrel::Common;

namespace
{

constexpr unsigned kItemSize = 64;
constexpr int kBatch = 32;

void BM_cAllocator(benchmark::State& state)
{
    cAllocator* allocator = cAllocatorManager::Instance()->GetAllocator(kItemSize);
    void* items[kBatch];
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            items[i] = allocator->Allocate();
        benchmark::DoNotOptimize(items);
        for (int i = kBatch - 1; i >= 0; --i)
            allocator->Free(items[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_malloc(benchmark::State& state)
{
    void* items[kBatch];
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            items[i] = std::malloc(kItemSize);
        benchmark::DoNotOptimize(items);
        for (int i = kBatch - 1; i >= 0; --i)
            std::free(items[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

BENCHMARK(BM_cAllocator)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_malloc)->Threads(1)->Threads(4)->UseRealTime();

BENCHMARK_MAIN();
