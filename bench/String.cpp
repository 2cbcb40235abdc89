// cString against std::u16string: copy, assign and destroy of a 32-character string on 1 and 8
// threads (each thread with its own source, and all threads on one shared source), and
// appending one character at a time up to 100,000 characters, where cString's exact growth
// reallocates on every append.
#include <benchmark/benchmark.h>

#include <string>

#include "Base/String.h"

using Quenstrel::Common::cString;

namespace
{

const char16_t* const kText = u"0123456789abcdefghijklmnopqrstuv";  // 32 characters

template <class T>
void CopyAssignDestroy(benchmark::State& state, const T& source)
{
    for (auto _ : state)
    {
        T copy(source);
        T assigned;
        assigned = copy;
        benchmark::DoNotOptimize(copy);
        benchmark::DoNotOptimize(assigned);
    }
    state.SetItemsProcessed(state.iterations());
}

template <class T>
void BM_CopyOwnSource(benchmark::State& state)
{
    const T source(kText);
    CopyAssignDestroy(state, source);
}

// The same with 1024 characters: the copy of a shared buffer costs the same at any length.
template <class T>
void BM_CopyOwnLongSource(benchmark::State& state)
{
    T source(kText);
    for (int i = 0; i < 5; ++i)
        source += T(source);
    CopyAssignDestroy(state, source);
}

template <class T>
const T& SharedSource()
{
    static const T* source = new T(kText);  // never destroyed, as the library's own statics
    return *source;
}

template <class T>
void BM_CopySharedSource(benchmark::State& state)
{
    CopyAssignDestroy(state, SharedSource<T>());
}

void BM_AppendCharByChar_cString(benchmark::State& state)
{
    const int n = int(state.range(0));
    for (auto _ : state)
    {
        cString s;
        for (int i = 0; i < n; ++i)
            s += char16_t(u'a' + i % 26);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_AppendCharByChar_cStringReserved(benchmark::State& state)
{
    const int n = int(state.range(0));
    for (auto _ : state)
    {
        cString s(n + 1);
        for (int i = 0; i < n; ++i)
            s += char16_t(u'a' + i % 26);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_AppendCharByChar_u16string(benchmark::State& state)
{
    const int n = int(state.range(0));
    for (auto _ : state)
    {
        std::u16string s;
        for (int i = 0; i < n; ++i)
            s += char16_t(u'a' + i % 26);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_CopyOwnSource, cString)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_CopyOwnSource, std::u16string)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_CopyOwnLongSource, cString)->Threads(1)->UseRealTime();
BENCHMARK_TEMPLATE(BM_CopyOwnLongSource, std::u16string)->Threads(1)->UseRealTime();
BENCHMARK_TEMPLATE(BM_CopySharedSource, cString)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_CopySharedSource, std::u16string)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_AppendCharByChar_cString)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendCharByChar_cStringReserved)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendCharByChar_u16string)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
