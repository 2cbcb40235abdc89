// GetEnumValue against a std::unordered_map whose keys are folded to lower case, each query
// folded as it comes: 40 elements in one enumeration, looked up by names in mixed case.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Base/EnumManager.h"

using namespace Quenstrel::Common;

namespace
{

// Times looking up enumeration values by name without regard to case. Name gives the registered
// spellings and Queries the same names in capitals, in matching order, while Folded brings the
// peer's keys and queries to one lower-case form. Both benchmarks fill their table before the
// loop, then look up all the names in each iteration and add up the values.
constexpr int kElements = 40;

std::u16string Name(int i)
{
    const std::string text = "Element_" + std::to_string(i * 37) + "_Value";
    return std::u16string(text.begin(), text.end());
}

// The queries in another case than the names were registered in.
std::vector<std::u16string> Queries()
{
    std::vector<std::u16string> queries;
    for (int i = 0; i < kElements; ++i)
    {
        // Digits and underscores are left alone, so Element_74_Value becomes ELEMENT_74_VALUE.
        std::u16string q = Name(i);
        for (char16_t& c : q)
            if (c >= u'a' && c <= u'z')
                c = char16_t(c - 32);
        queries.push_back(q);
    }
    return queries;
}

// Works on a copy, so every lookup by the peer also pays for copying the query string.
std::u16string Folded(const std::u16string& s)
{
    std::u16string f = s;
    for (char16_t& c : f)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
    return f;
}

void BM_cEnumManagerGetEnumValue(benchmark::State& state)
{
    cEnumManager& enums = *cEnumManager::Instance();
    const cString enumName = u"BenchKinds";
    for (int i = 0; i < kElements; ++i)
    {
        sEnumElement element;
        element.mName = Name(i).c_str();
        element.mDisplayName = element.mName;
        element.mValue = i;
        enums.AddEnumElement(enumName, element);
    }
    std::vector<cString> queries;
    for (const std::u16string& q : Queries())
        queries.emplace_back(q.c_str());
    for (auto _ : state)
    {
        long long sum = 0;
        // A name that is not found would add -1, as in the peer; with all found, the sum is 0 + 1
        // + ... + 39 = 780.
        for (const cString& q : queries)
            sum += enums.GetEnumValue(enumName, q, -1);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kElements);
    // The benchmark library may call this function several times while it settles on an iteration
    // count, and each call registers the elements again, so each one also ends with Done.
    cEnumManager::Done();
}

void BM_unordered_mapFolded(benchmark::State& state)
{
    std::unordered_map<std::u16string, int> values;
    // The keys are folded once, outside the timing; only the folding of queries is measured.
    for (int i = 0; i < kElements; ++i)
        values.emplace(Folded(Name(i)), i);
    const std::vector<std::u16string> queries = Queries();
    for (auto _ : state)
    {
        long long sum = 0;
        for (const std::u16string& q : queries)
        {
            const auto it = values.find(Folded(q));
            sum += it == values.end() ? -1 : it->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}

}  // namespace

BENCHMARK(BM_cEnumManagerGetEnumValue);
BENCHMARK(BM_unordered_mapFolded);

BENCHMARK_MAIN();
