// cUniqueID against libuuid: CreateNew against uuid_generate_random, ToString against
// uuid_unparse_upper (into a 37-byte buffer) and Set against uuid_parse, on the same texts.
#include <benchmark/benchmark.h>

#include <string>
#include <uuid/uuid.h>
#include <vector>

#include "Base/UniqueID.h"

using namespace Quenstrel::Common;

namespace
{

constexpr int kTexts = 64;

// Builds the texts through libuuid, so the input for cUniqueID::Set does not depend on the code
// being measured.
std::vector<std::string> Texts()
{
    std::vector<std::string> texts;
    for (int i = 0; i < kTexts; ++i)
    {
        uuid_t id;
        uuid_generate_random(id);
        // 36 characters, hyphens included, and the terminating zero.
        char text[37];
        uuid_unparse_upper(id, text);
        texts.push_back(text);
    }
    return texts;
}

void BM_cUniqueIDCreateNew(benchmark::State& state)
{
    cUniqueID id;
    for (auto _ : state)
    {
        id.CreateNew();
        // Makes the result count as used, so the compiler cannot drop the work being timed.
        benchmark::DoNotOptimize(id.mBytes);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_uuid_generate_random(benchmark::State& state)
{
    uuid_t id;
    for (auto _ : state)
    {
        uuid_generate_random(id);
        benchmark::DoNotOptimize(id);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_cUniqueIDToString(benchmark::State& state)
{
    cUniqueID id;
    // One identifier serves all iterations, so only the formatting is timed, not the generation.
    id.CreateNew();
    for (auto _ : state)
        benchmark::DoNotOptimize(id.ToString());
    state.SetItemsProcessed(state.iterations());
}

void BM_uuid_unparse_upper(benchmark::State& state)
{
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    for (auto _ : state)
    {
        uuid_unparse_upper(id, text);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_cUniqueIDSet(benchmark::State& state)
{
    std::vector<std::u16string> texts;
    // Widened before the timed loop. Copying character by character is enough because the texts
    // hold only hexadecimal digits and hyphens.
    for (const std::string& t : Texts())
        texts.emplace_back(t.begin(), t.end());
    cUniqueID id;
    size_t i = 0;
    for (auto _ : state)
    {
        // The index runs through the 64 texts and wraps: i = 64 uses text 0 again.
        id.Set(texts[i++ % kTexts].c_str());
        benchmark::DoNotOptimize(id.mBytes);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_uuid_parse(benchmark::State& state)
{
    const std::vector<std::string> texts = Texts();
    uuid_t id;
    size_t i = 0;
    for (auto _ : state)
    {
        // The return code is kept as well as the identifier, so that neither the parsing nor its
        // check for errors can be optimized away.
        benchmark::DoNotOptimize(uuid_parse(texts[i++ % kTexts].c_str(), id));
        benchmark::DoNotOptimize(id);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_cUniqueIDCreateNew);
BENCHMARK(BM_uuid_generate_random);
BENCHMARK(BM_cUniqueIDToString);
BENCHMARK(BM_uuid_unparse_upper);
BENCHMARK(BM_cUniqueIDSet);
BENCHMARK(BM_uuid_parse);

BENCHMARK_MAIN();
