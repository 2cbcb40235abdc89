// The byte ring against std::deque<unsigned char> and plain memcpy: each iteration writes one
// chunk and reads one back, in chunks of 64 bytes and 4 KiB, through a ring of 64 KiB that
// holds a few chunks queued, so the ring wraps as it goes. The memcpy peer copies the chunk
// in and out of a flat buffer: the floor of any byte queue.
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <vector>

#include "Base/CircularBuffer.h"

using namespace Quenstrel::Common;

namespace
{

constexpr int kRingSize = 65536;
constexpr int kQueued = 3;  // chunks that stay queued between a write and its read

void BM_cCircularBuffer(benchmark::State& state)
{
    const int chunk = int(state.range(0));
    std::vector<unsigned char> in(static_cast<size_t>(chunk), 0x5A), out(static_cast<size_t>(chunk));
    cCircularBuffer ring(kRingSize, false, false);
    for (int i = 0; i < kQueued; ++i)
        ring.Write(in.data(), chunk);
    for (auto _ : state)
    {
        ring.Write(in.data(), chunk);
        benchmark::DoNotOptimize(ring.Read(out.data(), chunk));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * chunk);
}

void BM_deque(benchmark::State& state)
{
    const size_t chunk = size_t(state.range(0));
    std::vector<unsigned char> in(chunk, 0x5A), out(chunk);
    std::deque<unsigned char> queue;
    for (int i = 0; i < kQueued; ++i)
        queue.insert(queue.end(), in.begin(), in.end());
    for (auto _ : state)
    {
        queue.insert(queue.end(), in.begin(), in.end());
        std::copy(queue.begin(), queue.begin() + std::ptrdiff_t(chunk), out.begin());
        queue.erase(queue.begin(), queue.begin() + std::ptrdiff_t(chunk));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(chunk));
}

void BM_memcpy(benchmark::State& state)
{
    const size_t chunk = size_t(state.range(0));
    std::vector<unsigned char> in(chunk, 0x5A), out(chunk), buffer(kRingSize);
    size_t pos = 0;
    for (auto _ : state)
    {
        std::memcpy(buffer.data() + pos, in.data(), chunk);
        std::memcpy(out.data(), buffer.data() + pos, chunk);
        pos = (pos + chunk) % (kRingSize - chunk);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(chunk));
}

}  // namespace

BENCHMARK(BM_cCircularBuffer)->Arg(64)->Arg(4096);
BENCHMARK(BM_deque)->Arg(64)->Arg(4096);
BENCHMARK(BM_memcpy)->Arg(64)->Arg(4096);

BENCHMARK_MAIN();
