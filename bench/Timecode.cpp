// cTimecode's FromIndex and ToString against libavutil's av_timecode_make_string, both turning
// frame indices of two hours into drop-frame text at 30000/1001. The texts are checked to agree
// once before timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/timecode.h>
}

#include "Timing/Timecode.h"

using Quenstrel::Common::cString;
using Quenstrel::Common::cTimecode;

namespace
{

// Formats frame indices as drop-frame text with cTimecode and with libavutil, one index per
// iteration. The cTimecode benchmark first compares the two and ends the program on a difference.
// An hour has 107892 frames: 30 * 3600 = 108000 numbers, less 2 skipped in 54 of the 60 minutes.
const int kFrames = 2 * 107892;

void BM_Timecode_Quenstrel(benchmark::State& state)
{
    AVTimecode tc;
    av_timecode_init(&tc, AVRational{30000, 1001}, AV_TIMECODE_FLAG_DROPFRAME, 0, nullptr);
    char theirs[AV_TIMECODE_STR_SIZE];
    // Samples 217 indices across the range; 997 shares no factor with 30, so the frame digits vary
    // too.
    for (int i = 0; i < kFrames; i += 997)
    {
        const cString ours = cTimecode::ToString(cTimecode::FromIndex(i, 29), true);
        av_timecode_make_string(&tc, theirs, i);
        // The text is ASCII, so widening it char by char makes it comparable.
        if (std::u16string(ours.View()) != std::u16string(theirs, theirs + std::char_traits<char>::length(theirs)))
        {
            std::fprintf(stderr, "results differ at %d: %s\n", i, theirs);
            std::exit(1);
        }
    }
    int i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(cTimecode::ToString(cTimecode::FromIndex(i, 29), true));
        // Wraps to 0 so that long runs stay within the two hours.
        if (++i == kFrames)
            i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_Timecode_libavutil(benchmark::State& state)
{
    AVTimecode tc;
    av_timecode_init(&tc, AVRational{30000, 1001}, AV_TIMECODE_FLAG_DROPFRAME, 0, nullptr);
    char text[AV_TIMECODE_STR_SIZE];
    int i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(av_timecode_make_string(&tc, text, i));
        if (++i == kFrames)
            i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

}  // namespace

BENCHMARK(BM_Timecode_Quenstrel);
BENCHMARK(BM_Timecode_libavutil);

BENCHMARK_MAIN();
