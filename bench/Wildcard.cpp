// cPath::WildcardMatch on a hostile pattern against glibc's fnmatch, and against the matching
// rule run literally (a recursion that tries every placement of every star).
#include <fnmatch.h>

#include <string>

#include <benchmark/benchmark.h>

#include "IO/Path.h"

using Quenstrel::Common::cPath;

namespace
{

// No name of 'a's can end in 'b', so every run is a failing match that exhausts the star
// placements. Keep both spellings identical.
const char kPattern[] = "*a*a*a*a*a*b";
const char16_t kPattern16[] = u"*a*a*a*a*a*b";

void BM_WildcardMatch(benchmark::State& state)
{
    const std::u16string name(size_t(state.range(0)), u'a');
    for (auto _ : state)
        benchmark::DoNotOptimize(cPath::WildcardMatch(name.c_str(), kPattern16));
}
BENCHMARK(BM_WildcardMatch)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_Fnmatch(benchmark::State& state)
{
    const std::string name(size_t(state.range(0)), 'a');
    for (auto _ : state)
        benchmark::DoNotOptimize(fnmatch(kPattern, name.c_str(), 0));
}
BENCHMARK(BM_Fnmatch)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Arg(10000)->Unit(benchmark::kMicrosecond);

bool LiteralRule(const char16_t* name, const char16_t* pattern)
{
    // An empty pattern accepts any rest of the name, so a final star succeeds at its first
    // placement.
    if (!*pattern)
        return true;
    size_t i = 0;
    while (name[i])
    {
        if (pattern[i] == u'*')
        {
            // One index serves both strings until a star; from there each recursion restarts at
            // zero on the two remainders.
            for (size_t k = i; name[k]; ++k)
                if (LiteralRule(name + k, pattern + i + 1))
                    return true;
            return false;
        }
        if (pattern[i] != u'?' && pattern[i] != name[i])
            return false;
        ++i;
        if (!pattern[i])
            break;
    }
    // Leftovers on either side fail, even a lone star: "a*" does not match "a".
    return !name[i] && !pattern[i];
}

void BM_LiteralRule(benchmark::State& state)
{
    const std::u16string name(size_t(state.range(0)), u'a');
    for (auto _ : state)
        benchmark::DoNotOptimize(LiteralRule(name.c_str(), kPattern16));
}
// Stops at 64 because six stars take strictly increasing positions: 8008 placements for 16
// characters, about 75 million for 64.
BENCHMARK(BM_LiteralRule)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
