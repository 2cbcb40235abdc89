// The JSON reader against nlohmann json and rapidjson: a document of about 10 MiB of UTF-8
// (an object holding an array of records of integers, doubles, strings with escapes and
// non-ASCII text, booleans, nulls, small arrays and a nested object), parsed whole into a
// collection, an nlohmann::json value and a rapidjson document. The same document in UTF-16LE,
// the writer's own encoding, is read by the reader as well. The reader runs with directives off
// (SetDirectives(false)), the form for text from outside, as the peers have none. Rates are
// bytes of the UTF-8 text per second for every run, so they compare directly.
//
// The BM_PeakHeap_ runs give the peak of heap bytes in use while one parse runs, above what was
// in use before it: the result and everything held on the way (buffers, pools, free lists). Each
// parse runs once in this program started afresh for it, so no reader starts with pools that an
// earlier run left. The bytes are counted by this program's malloc, calloc, realloc, free and aligned
// allocations (operator new and the library's allocators come through them), at the size
// malloc_usable_size gives (what the block may hold, without malloc's own header); counting is
// switched on only in those processes, so the timed runs pay one branch per call.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include "Data/Collection.h"
#include "Data/JsonReader.h"
#include "IO/MemoryStream.h"
#include "Platform/CodePage.h"

#include "HeapPeak.h"

using namespace Quenstrel::Common;

namespace
{

constexpr size_t kSize = 10u << 20;

std::string Record(int i)
{
    return "{\"id\": " + std::to_string(i) + ", \"title\": \"Scene " + std::to_string(i) +
                 " \xC3\xA9\xE4\xB8\xAD\", \"value\": -" + std::to_string(i % 977) + ".125, \"ratio\": " +
                 std::to_string(i % 1000) + ".5e-3, \"on\": " + (i % 2 ? "true" : "false") +
                 ", \"note\": \"say \\\"hi\\\"\\n\", \"none\": null, \"pos\": [1.5, " + std::to_string(i % 13) +
                 ", 0.001], \"meta\": {\"key\": " + std::to_string(i % 32) + ", \"tag\": \"cam" +
                 std::to_string(i % 7) + "\"}}";
}

// One array of every record, as an export or a log gives it.
const std::string& Document()
{
    static const std::string text = [] {
        std::string t = "{\n  \"name\": \"bench\",\n  \"records\": [\n";
        for (int i = 0; t.size() < kSize; ++i)
            t += "    " + Record(i) + ",\n";
        return t + "    {}\n  ]\n}\n";
    }();
    return text;
}

// The same records in groups of 100 under named members, so that no array or object is long.
const std::string& GroupedDocument()
{
    static const std::string text = [] {
        std::string t = "{\n  \"name\": \"bench\"";
        for (int i = 0; t.size() < kSize; ++i)
        {
            t += i % 100 ? ",\n    " : (i ? "\n  ],\n  \"group" : ",\n  \"group") + std::to_string(i / 100) + "\": [\n    ";
            t += Record(i);
        }
        return t + "\n  ]\n}\n";
    }();
    return text;
}

const std::string& DocumentUtf16()
{
    static const std::string bytes = [] {
        const std::u16string wide = Quenstrel::Platform::Utf8ToUtf16(Document());
        std::string b = "\xFF\xFE";
        for (char16_t c : wide)
            b += {char(c & 0xFF), char(c >> 8)};
        return b;
    }();
    return bytes;
}

void ParseCollection(const std::string& bytes)
{
    cCollection* collection = new cCollection;
    collection->AddRef();
    cMemoryStream stream(bytes.data(), unsigned(bytes.size()));
    cJsonReader reader(stream);
    reader.SetDirectives(false);
    reader.ReadAllToCollection(collection);
    benchmark::DoNotOptimize(collection->Count());
    collection->Release();
}

void ReadCollection(benchmark::State& state, const std::string& bytes, size_t utf8Size)
{
    for (auto _ : state)
        ParseCollection(bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(utf8Size));
}

void BM_JsonReader_Utf8(benchmark::State& state) { ReadCollection(state, Document(), Document().size()); }
void BM_JsonReader_Utf16(benchmark::State& state) { ReadCollection(state, DocumentUtf16(), Document().size()); }
void BM_JsonReader_Grouped(benchmark::State& state) { ReadCollection(state, GroupedDocument(), GroupedDocument().size()); }

void Nlohmann(benchmark::State& state, const std::string& text)
{
    for (auto _ : state)
    {
        nlohmann::json document = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(document.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_NlohmannJson(benchmark::State& state) { Nlohmann(state, Document()); }
void BM_NlohmannJson_Grouped(benchmark::State& state) { Nlohmann(state, GroupedDocument()); }

void BM_RapidJson(benchmark::State& state)
{
    const std::string& text = Document();
    for (auto _ : state)
    {
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(document.HasParseError());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void ParseNlohmann(const std::string& text)
{
    nlohmann::json document = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(document.size());
}

void ParseRapidJson(const std::string& text)
{
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    benchmark::DoNotOptimize(document.HasParseError());
}

// In the program started afresh for one measurement: builds the parse's input, then counts the
// heap while the parse runs and writes the peak and the blocks to pFd. Returns the exit code.
int MeasurePeak(const std::string& pWhich, int pFd)
{
    const std::string* bytes = &Document();
    void (*parse)(const std::string&) = ParseCollection;
    if (pWhich == "utf16")
        bytes = &DocumentUtf16();
    else if (pWhich == "nlohmann")
        parse = ParseNlohmann;
    else if (pWhich == "rapidjson")
        parse = ParseRapidJson;
    else if (pWhich != "utf8")
        return 2;
    return CountHeapWhile(pFd, [&] { parse(*bytes); });
}

void PeakHeap(benchmark::State& state, const char* pWhich)
{
    PeakHeap(state, "bench_Json", pWhich, Document().size());
}

void BM_PeakHeap_JsonReader_Utf8(benchmark::State& state) { PeakHeap(state, "utf8"); }
void BM_PeakHeap_JsonReader_Utf16(benchmark::State& state) { PeakHeap(state, "utf16"); }
void BM_PeakHeap_NlohmannJson(benchmark::State& state) { PeakHeap(state, "nlohmann"); }
void BM_PeakHeap_RapidJson(benchmark::State& state) { PeakHeap(state, "rapidjson"); }

}  // namespace

BENCHMARK(BM_JsonReader_Utf8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JsonReader_Utf16)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JsonReader_Grouped)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NlohmannJson)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NlohmannJson_Grouped)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RapidJson)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PeakHeap_JsonReader_Utf8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakHeap_JsonReader_Utf16)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakHeap_NlohmannJson)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakHeap_RapidJson)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (argc == 3 && std::strncmp(argv[1], kPeakChild, std::strlen(kPeakChild)) == 0)
        return MeasurePeak(argv[1] + std::strlen(kPeakChild), std::atoi(argv[2]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
