// cCollection against nlohmann::json holding the same document: a deep Clone of 10,000 entries
// (integers, doubles, bools, strings, float vectors, and one entry in ten a sub-collection of
// three values, one in ten an array of four integers) against copying the json object, and
// GetInteger of each integer key against find and get<int> on the json object.
// A collection of up to 12 entries finds its keys along its order chain; the top one, past that,
// builds a bucket table that grows with its count, as its clone does anew. The json object is a
// std::map of strings.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Data/Collection.h"

using namespace Quenstrel::Common;

namespace
{

constexpr int kItems = 10000;

std::string KeyText(int i) { return "key" + std::to_string(i); }

cString Key(int i)
{
    const std::string text = KeyText(i);
    const std::u16string wide(text.begin(), text.end());
    return cString(std::u16string_view(wide));
}

// The same document in both forms, held by one reference.
struct sDocument
{
    sDocument()
    {
        collection->AddRef();
        for (int i = 0; i < kItems; ++i)
        {
            const cString key = Key(i);
            const std::string jsonKey = KeyText(i);
            switch (i % 10)
            {
            case 4:
                collection->Insert(key, i * 0.5, false);
                json[jsonKey] = i * 0.5;
                break;
            case 5:
                collection->Insert(key, cVariant(cString(u"text value ") + key, false), false);
                json[jsonKey] = "text value " + jsonKey;
                break;
            case 6:
                collection->Insert(key, (i & 1) != 0, false);
                json[jsonKey] = (i & 1) != 0;
                break;
            case 7:
                collection->Insert(key, cVariant(cVector3(float(i), 1, 2)), false);
                json[jsonKey] = {float(i), 1.0f, 2.0f};
                break;
            case 8:
            {
                cCollection* sub = collection->InsertSubcollection(key, false);
                sub->Insert(u"id", i, false);
                sub->Insert(u"name", cVariant(key, false), false);
                sub->Insert(u"weight", 1.25, false);
                json[jsonKey] = {{"id", i}, {"name", jsonKey}, {"weight", 1.25}};
                break;
            }
            case 9:
            {
                cVariantArray array;
                nlohmann::json list = nlohmann::json::array();
                for (int k = 0; k < 4; ++k)
                {
                    array.Append(cVariant(i + k));
                    list.push_back(i + k);
                }
                collection->Insert(key, cVariant(array), false);
                json[jsonKey] = list;
                break;
            }
            default:
                collection->Insert(key, i, false);
                json[jsonKey] = i;
                intKeys.push_back(key);
                intJsonKeys.push_back(jsonKey);
                break;
            }
        }
    }
    ~sDocument() { collection->Release(); }

    cCollection* collection = new cCollection();
    nlohmann::json json = nlohmann::json::object();
    std::vector<cString> intKeys;
    std::vector<std::string> intJsonKeys;
};

const sDocument& Document()
{
    static const sDocument* document = new sDocument();
    return *document;
}

void BM_CloneDeep_cCollection(benchmark::State& state)
{
    const cCollection* source = Document().collection;
    for (auto _ : state)
    {
        cCollection* clone = source->Clone(true);
        clone->AddRef();
        benchmark::DoNotOptimize(clone);
        clone->Release();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_CloneDeep_nlohmannJson(benchmark::State& state)
{
    const nlohmann::json& source = Document().json;
    for (auto _ : state)
    {
        nlohmann::json copy(source);
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_GetInteger_cCollection(benchmark::State& state)
{
    const sDocument& document = Document();
    int64_t sum = 0;
    for (auto _ : state)
    {
        for (const cString& key : document.intKeys)
            sum += document.collection->GetInteger(key, 0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(document.intKeys.size()));
}

void BM_GetInteger_nlohmannJson(benchmark::State& state)
{
    const sDocument& document = Document();
    int64_t sum = 0;
    for (auto _ : state)
    {
        for (const std::string& key : document.intJsonKeys)
        {
            const auto it = document.json.find(key);
            sum += it != document.json.end() && it->is_number_integer() ? it->get<int>() : 0;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(document.intJsonKeys.size()));
}

}  // namespace

BENCHMARK(BM_CloneDeep_cCollection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloneDeep_nlohmannJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetInteger_cCollection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetInteger_nlohmannJson)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
