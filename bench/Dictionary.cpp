// tDictionary against std::unordered_map with a case-insensitive hash and equality: inserting N
// string keys into an empty map (and destroying it), and finding each of N keys, at 100, 1,000
// and 10,000 keys. The fixed 255 buckets make chains grow with N; the peer rehashes.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Base/Dictionary.h"
#include "Base/String.h"

using namespace Quenstrel::Common;

namespace
{

// Compares two hash maps that ignore case on the same key texts. Keys makes the texts and CKeys
// turns them into cString in the same order, while Fold lowers A to Z for the peer's hash and
// equality, so 'K' (75) becomes 'k' (107) and other characters stay as they are. The keys are
// built before the timed loops. The insert benchmarks make, fill and destroy a map in each
// iteration; the find benchmarks fill one map up front and look up keys that are all present.
char16_t Fold(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

// Xoring before multiplying makes the result depend on the order of the characters. The product
// wraps around, which is well defined for unsigned types. Hashing folded characters is required:
// keys that sFoldEqual calls equal must hash alike, or the map would look in the wrong bucket.
struct sFoldHash
{
    size_t operator()(const std::u16string& s) const
    {
        size_t h = 1469598103934665603ull;
        for (char16_t c : s)
            h = (h ^ Fold(c)) * 1099511628211ull;
        return h;
    }
};

struct sFoldEqual
{
    bool operator()(const std::u16string& a, const std::u16string& b) const
    {
        // Comparing the sizes first lets the loop index both strings by the length of a.
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (Fold(a[i]) != Fold(b[i]))
                return false;
        return true;
    }
};

using tPeer = std::unordered_map<std::u16string, int, sFoldHash, sFoldEqual>;

std::vector<std::u16string> Keys(int n)
{
    std::vector<std::u16string> keys;
    for (int i = 0; i < n; ++i)
    {
        // Different i give different keys, such as Texts_Key15838 for 2, so no insert meets a
        // duplicate. The largest product, 9999 * 7919 = 79,182,081, fits an int.
        const std::string k = "Texts_Key" + std::to_string(i * 7919);
        keys.emplace_back(k.begin(), k.end());
    }
    return keys;
}

std::vector<cString> CKeys(const std::vector<std::u16string>& keys)
{
    std::vector<cString> result;
    for (const std::u16string& k : keys)
        result.emplace_back(k.c_str(), int(k.size()));
    return result;
}

void BM_tDictionaryInsert(benchmark::State& state)
{
    const std::vector<cString> keys = CKeys(Keys(int(state.range(0))));
    for (auto _ : state)
    {
        tDictionary<cString, int> d;
        for (size_t i = 0; i < keys.size(); ++i)
            d.Add(keys[i], int(i));
        benchmark::DoNotOptimize(d.Count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_unordered_mapInsert(benchmark::State& state)
{
    const std::vector<std::u16string> keys = Keys(int(state.range(0)));
    for (auto _ : state)
    {
        tPeer d;
        for (size_t i = 0; i < keys.size(); ++i)
            d.emplace(keys[i], int(i));
        benchmark::DoNotOptimize(d.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_tDictionaryFind(benchmark::State& state)
{
    const std::vector<cString> keys = CKeys(Keys(int(state.range(0))));
    tDictionary<cString, int> d;
    for (size_t i = 0; i < keys.size(); ++i)
        d.Add(keys[i], int(i));
    for (auto _ : state)
    {
        long long sum = 0;
        // The result is dereferenced without a test, which holds because each of these keys was
        // added above. Summing the values keeps the lookups from being optimised away.
        for (const cString& key : keys)
            sum += d.Find(key)->mValue;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_unordered_mapFind(benchmark::State& state)
{
    const std::vector<std::u16string> keys = Keys(int(state.range(0)));
    tPeer d;
    for (size_t i = 0; i < keys.size(); ++i)
        d.emplace(keys[i], int(i));
    for (auto _ : state)
    {
        long long sum = 0;
        for (const std::u16string& key : keys)
            sum += d.find(key)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_tDictionaryInsert)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_unordered_mapInsert)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_tDictionaryFind)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_unordered_mapFind)->Arg(100)->Arg(1000)->Arg(10000);

BENCHMARK_MAIN();
