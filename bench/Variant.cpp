// cVariant's text parsing and printing against std::from_chars and std::to_chars: parsing
// integer and float texts of at most 9 characters (the variant's parse rule, through the C
// library's conversions, with the case-insensitive word check first), and ToString of integers
// and floats ("%d" and "%g" through the library's formatter into a new cString) against
// to_chars (decimal, and general format with 6 digits, which is "%g") into a std::string. Each
// iteration handles one of 256 prepared values; the peers read and write 8-bit text.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "Base/String.h"
#include "Base/Utils.h"
#include "Data/Variant.h"

using Quenstrel::Common::cString;
using Quenstrel::Common::cUtils;
using Quenstrel::Common::cVariant;

namespace
{

constexpr int kValues = 256;

std::vector<int> Integers()
{
    std::mt19937 random(1);
    std::vector<int> values;
    for (int i = 0; i < kValues; ++i)
        values.push_back(int(random() % 200000000) - 100000000);  // up to 9 characters
    return values;
}

// Floats from 1e-4 to 1e5 in size whose "%g" text has at most 9 characters, so that it parses
// as a number.
std::vector<float> Floats()
{
    std::mt19937 random(2);
    std::uniform_real_distribution<float> mantissa(-10.0f, 10.0f);
    std::vector<float> values;
    while (int(values.size()) < kValues)
    {
        const float v = mantissa(random) * float(std::pow(10.0, int(random() % 9) - 4));
        if (std::string(cUtils::FmtStrA("%g", v)).size() <= 9)
            values.push_back(v);
    }
    return values;
}

template <typename T>
std::vector<std::string> Texts(const std::vector<T>& values, const char* format)
{
    std::vector<std::string> texts;
    for (T v : values)
        texts.emplace_back(cUtils::FmtStrA(format, v));
    return texts;
}

std::vector<cString> Wide(const std::vector<std::string>& texts)
{
    std::vector<cString> wide;
    for (const std::string& text : texts)
        wide.emplace_back(std::u16string(text.begin(), text.end()));
    return wide;
}

void BM_ParseInteger_Variant(benchmark::State& state)
{
    const std::vector<cString> texts = Wide(Texts(Integers(), "%d"));
    size_t i = 0;
    for (auto _ : state)
    {
        const cVariant v(texts[i++ % kValues], true);
        benchmark::DoNotOptimize(v.AsInteger());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ParseInteger_FromChars(benchmark::State& state)
{
    const std::vector<std::string> texts = Texts(Integers(), "%d");
    size_t i = 0;
    for (auto _ : state)
    {
        const std::string& text = texts[i++ % kValues];
        int value = 0;
        benchmark::DoNotOptimize(std::from_chars(text.data(), text.data() + text.size(), value).ec);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ParseFloat_Variant(benchmark::State& state)
{
    const std::vector<cString> texts = Wide(Texts(Floats(), "%g"));
    size_t i = 0;
    for (auto _ : state)
    {
        const cVariant v(texts[i++ % kValues], true);
        benchmark::DoNotOptimize(v.ToDouble());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ParseFloat_FromChars(benchmark::State& state)
{
    const std::vector<std::string> texts = Texts(Floats(), "%g");
    size_t i = 0;
    for (auto _ : state)
    {
        const std::string& text = texts[i++ % kValues];
        double value = 0;
        benchmark::DoNotOptimize(std::from_chars(text.data(), text.data() + text.size(), value).ec);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ToStringInteger_Variant(benchmark::State& state)
{
    std::vector<cVariant> values;
    for (int v : Integers())
        values.emplace_back(v);
    size_t i = 0;
    for (auto _ : state)
    {
        const cString text = values[i++ % kValues].ToString(false, false);
        benchmark::DoNotOptimize(text.Length());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ToStringInteger_ToChars(benchmark::State& state)
{
    const std::vector<int> values = Integers();
    size_t i = 0;
    for (auto _ : state)
    {
        char buffer[16];
        const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, values[i++ % kValues]);
        const std::string text(buffer, r.ptr);
        benchmark::DoNotOptimize(text.size());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ToStringFloat_Variant(benchmark::State& state)
{
    std::vector<cVariant> values;
    for (float v : Floats())
        values.emplace_back(v);
    size_t i = 0;
    for (auto _ : state)
    {
        const cString text = values[i++ % kValues].ToString(false, false);
        benchmark::DoNotOptimize(text.Length());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ToStringFloat_ToChars(benchmark::State& state)
{
    const std::vector<float> values = Floats();
    size_t i = 0;
    for (auto _ : state)
    {
        char buffer[32];
        const std::to_chars_result r =
            std::to_chars(buffer, buffer + sizeof buffer, double(values[i++ % kValues]), std::chars_format::general, 6);
        const std::string text(buffer, r.ptr);
        benchmark::DoNotOptimize(text.size());
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_ParseInteger_Variant);
BENCHMARK(BM_ParseInteger_FromChars);
BENCHMARK(BM_ParseFloat_Variant);
BENCHMARK(BM_ParseFloat_FromChars);
BENCHMARK(BM_ToStringInteger_Variant);
BENCHMARK(BM_ToStringInteger_ToChars);
BENCHMARK(BM_ToStringFloat_Variant);
BENCHMARK(BM_ToStringFloat_ToChars);

BENCHMARK_MAIN();
