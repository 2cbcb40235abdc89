// wcsptime against glibc's strptime (C locale) on the same ASCII texts, numbers and names, each
// read with its format. The fields are checked to agree once before timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Base/TimeParsing.h"

namespace
{

// Parses a small table of date and time texts with wcsptime and with strptime and reports texts
// per second for each. WideSamples makes the UTF-16 copies that wcsptime reads, while strptime
// takes the narrow originals. The wcsptime benchmark first compares the two results and ends the
// program on a mismatch, so no timings follow a disagreement.
struct Sample
{
    const char* format;
    const char* text;
    bool monthAndDay;  // glibc derives them from the day of the year: compared only when named
};

const Sample kSamples[] = {
    {"%Y-%m-%d %H:%M:%S", "2024-03-15 14:03:05", true},
    {"%a %b %d %H:%M:%S %Y", "Fri Mar 15 14:03:05 2024", true},
    {"%A, %B %d, %Y", "Wednesday, September 18, 2024", true},
    {"%D %T", "12/31/99 23:59:59", true},
    {"%I:%M:%S %p", "11:45:10 PM", false},
    {"%j %C%y", "075 2024", false},
};

struct Wide
{
    std::u16string format, text;
};

const std::vector<Wide>& WideSamples()
{
    // Built on first use and kept for the life of the process. The entries keep the order of
    // kSamples, which the check relies on when it pairs both by index. Widening char by char is
    // enough because the texts are ASCII.
    static const auto* samples = [] {
        auto* w = new std::vector<Wide>;
        for (const Sample& s : kSamples)
            w->push_back({std::u16string(s.format, s.format + std::strlen(s.format)),
                          std::u16string(s.text, s.text + std::strlen(s.text))});
        return w;
    }();
    return *samples;
}

void BM_TimeParsing_Quenstrel(benchmark::State& state)
{
    const auto& samples = WideSamples();
    for (size_t i = 0; i < samples.size(); ++i)
    {
        // Zeroed so that a field neither parser writes compares equal, such as the year for
        // "%I:%M:%S %p".
        struct tm ours = {}, theirs = {};
        const bool ok = wcsptime(samples[i].text.c_str(), samples[i].format.c_str(), &ours) &&
                        strptime(kSamples[i].text, kSamples[i].format, &theirs);
        // Seconds and weekday are not compared.
        if (!ok || ours.tm_year != theirs.tm_year || ours.tm_hour != theirs.tm_hour ||
            ours.tm_min != theirs.tm_min ||
            (kSamples[i].monthAndDay && (ours.tm_mon != theirs.tm_mon || ours.tm_mday != theirs.tm_mday)))
        {
            std::fprintf(stderr, "results differ: %s\n", kSamples[i].text);
            std::exit(1);
        }
    }
    for (auto _ : state)
        for (const Wide& s : samples)
        {
            struct tm tm;
            benchmark::DoNotOptimize(wcsptime(s.text.c_str(), s.format.c_str(), &tm));
        }
    // One iteration parses the whole table, so it counts as six items.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(samples.size()));
}

void BM_TimeParsing_strptime(benchmark::State& state)
{
    for (auto _ : state)
        for (const Sample& s : kSamples)
        {
            struct tm tm;
            benchmark::DoNotOptimize(strptime(s.text, s.format, &tm));
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(sizeof kSamples / sizeof kSamples[0]));
}

}  // namespace

BENCHMARK(BM_TimeParsing_Quenstrel);
BENCHMARK(BM_TimeParsing_strptime);

BENCHMARK_MAIN();
