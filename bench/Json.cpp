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

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include "Data/Collection.h"
#include "Data/JsonReader.h"
#include "IO/MemoryStream.h"
#include "Platform/CodePage.h"

using namespace Quenstrel::Common;

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace
{

std::atomic<bool> gCounting{false};
std::atomic<long long> gLive{0}, gPeak{0}, gBlocks{0};

void Counted(void* block)
{
    if (!block || !gCounting.load(std::memory_order_relaxed))
        return;
    const long long live = gLive.fetch_add(static_cast<long long>(malloc_usable_size(block)), std::memory_order_relaxed) +
                           static_cast<long long>(malloc_usable_size(block));
    gBlocks.fetch_add(1, std::memory_order_relaxed);
    long long peak = gPeak.load(std::memory_order_relaxed);
    while (live > peak && !gPeak.compare_exchange_weak(peak, live, std::memory_order_relaxed))
    {
    }
}

void Uncounted(void* block)
{
    if (block && gCounting.load(std::memory_order_relaxed))
        gLive.fetch_sub(static_cast<long long>(malloc_usable_size(block)), std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(size_t size)
{
    void* block = __libc_malloc(size);
    Counted(block);
    return block;
}
void* calloc(size_t count, size_t size)
{
    void* block = __libc_calloc(count, size);
    Counted(block);
    return block;
}
void* realloc(void* old, size_t size)
{
    Uncounted(old);
    void* block = __libc_realloc(old, size);
    // A failed realloc keeps the old block.
    Counted(block ? block : (size ? old : nullptr));
    return block;
}
void free(void* block)
{
    Uncounted(block);
    __libc_free(block);
}
void* memalign(size_t alignment, size_t size)
{
    void* block = __libc_memalign(alignment, size);
    Counted(block);
    return block;
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size)
{
    void* block = memalign(alignment, size);
    if (!block)
        return ENOMEM;
    *out = block;
    return 0;
}
}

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

constexpr const char* kPeakChild = "--peak-child=";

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
    gLive = 0;
    gPeak = 0;
    gBlocks = 0;
    gCounting = true;
    parse(*bytes);
    gCounting = false;
    const long long figures[2] = {gPeak.load(), gBlocks.load()};
    return write(pFd, figures, sizeof figures) == ssize_t(sizeof figures) ? 0 : 1;
}

// Runs one parse in this program started afresh (fork and exec), so that nothing an earlier run
// left in this process (the library's pools of freed items above all) serves the parse, and
// reports that process's peak of heap bytes in use above its start, and the blocks it took.
void PeakHeap(benchmark::State& state, const char* pWhich)
{
    for (auto _ : state)
    {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
        {
            state.SkipWithError("pipe failed");
            return;
        }
        const std::string which = std::string(kPeakChild) + pWhich;
        const std::string fd = std::to_string(pipeEnds[1]);
        const pid_t child = fork();
        if (child == 0)
        {
            close(pipeEnds[0]);
            execl("/proc/self/exe", "bench_Json", which.c_str(), fd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeEnds[1]);
        long long figures[2] = {0, 0};
        const bool read = child > 0 && ::read(pipeEnds[0], figures, sizeof figures) == ssize_t(sizeof figures);
        close(pipeEnds[0]);
        int status = 0;
        if (child > 0)
            waitpid(child, &status, 0);
        if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            state.SkipWithError("the measuring child failed");
            return;
        }
        state.counters["peak_MiB"] = double(figures[0]) / (1 << 20);
        state.counters["blocks"] = double(figures[1]);
        state.counters["peak_per_text_byte"] = double(figures[0]) / double(Document().size());
    }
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
