// cUtils::FmtStr of a typical log line against snprintf into a stack buffer (the peer). The
// wide and the 8-bit forms both take a ring slot under the ring lock, as every caller does.
#include <cstdio>

#include <benchmark/benchmark.h>

#include "Base/Utils.h"

using Quenstrel::Common::cUtils;

namespace
{

void FmtStrWide(benchmark::State& state)
{
    int code = 12;
    double ms = 3.14159;
    for (auto _ : state)
    {
        const char16_t* text = cUtils::FmtStr(u"%s [%s] %s: connection to %s:%u closed (code %d) after %.3f ms",
                                              u"2026-12-15 17:45:01.123", u"Info", u"ChannelReceiver",
                                              u"127.0.0.1", 28196u, code, ms);
        benchmark::DoNotOptimize(text);
        ++code;
    }
}
BENCHMARK(FmtStrWide);

void FmtStrNarrow(benchmark::State& state)
{
    int code = 12;
    double ms = 3.14159;
    for (auto _ : state)
    {
        const char* text = cUtils::FmtStrA("%s [%s] %s: connection to %s:%u closed (code %d) after %.3f ms",
                                           "2026-12-15 17:45:01.123", "Info", "ChannelReceiver", "127.0.0.1",
                                           28196u, code, ms);
        benchmark::DoNotOptimize(text);
        ++code;
    }
}
BENCHMARK(FmtStrNarrow);

void SnprintfPeer(benchmark::State& state)
{
    int code = 12;
    double ms = 3.14159;
    for (auto _ : state)
    {
        char buffer[1024];
        std::snprintf(buffer, sizeof(buffer), "%s [%s] %s: connection to %s:%u closed (code %d) after %.3f ms",
                      "2026-12-15 17:45:01.123", "Info", "ChannelReceiver", "127.0.0.1", 28196u, code, ms);
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
        ++code;
    }
}
BENCHMARK(SnprintfPeer);

}  // namespace

BENCHMARK_MAIN();
