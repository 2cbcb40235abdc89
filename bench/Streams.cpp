// The streams against their plain peers:
// - cDynMemoryStream appending 16-byte records against std::vector<unsigned char>, up to 64 KiB,
//   1 MiB and 4 MiB: the stream grows by a fixed unit of 4096 bytes, so every unit reallocates
//   and copies everything so far, where the vector grows geometrically;
// - cBinaryWriter writing one scalar at a time (ints and doubles alternately) into a memory
//   stream that already has its capacity, against memcpy into a vector that keeps its capacity;
//   once in a process of one thread, where the stream's lock skips its atomic operations, and
//   once after a second thread has run, as in any real host;
// - ReadAllText of 1 MiB of UTF-8 (mixed scripts) against glibc's iconv to UTF-16LE.
#include <benchmark/benchmark.h>

#include <iconv.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "IO/BinaryWriter.h"
#include "IO/MemoryStream.h"

using namespace Quenstrel::Common;

namespace
{

constexpr unsigned kRecord = 16;

void BM_Append_cDynMemoryStream(benchmark::State& state)
{
    const unsigned total = unsigned(state.range(0));
    const unsigned char record[kRecord] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (auto _ : state)
    {
        cDynMemoryStream stream;
        for (unsigned done = 0; done < total; done += kRecord)
            stream.Write(record, kRecord);
        benchmark::DoNotOptimize(stream.Buffer());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * total);
}

void BM_Append_vector(benchmark::State& state)
{
    const unsigned total = unsigned(state.range(0));
    const unsigned char record[kRecord] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (auto _ : state)
    {
        std::vector<unsigned char> bytes;
        for (unsigned done = 0; done < total; done += kRecord)
            bytes.insert(bytes.end(), record, record + kRecord);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * total);
}

constexpr int kScalars = 4096;  // 2048 ints and 2048 doubles: 24 KiB

void BM_Scalars_cBinaryWriter(benchmark::State& state)
{
    cDynMemoryStream stream(kScalars * 8);
    for (auto _ : state)
    {
        stream.SetPosition(0);
        cBinaryWriter writer(stream);
        for (int i = 0; i < kScalars; i += 2)
            writer << i << double(i) * 0.5;
        benchmark::DoNotOptimize(stream.Buffer());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kScalars);
}

void BM_Scalars_memcpyVector(benchmark::State& state)
{
    std::vector<unsigned char> bytes;
    bytes.reserve(kScalars * 8);
    for (auto _ : state)
    {
        bytes.clear();
        for (int i = 0; i < kScalars; i += 2)
        {
            const double d = double(i) * 0.5;
            size_t at = bytes.size();
            bytes.resize(at + sizeof(int));
            std::memcpy(bytes.data() + at, &i, sizeof(int));
            at = bytes.size();
            bytes.resize(at + sizeof(double));
            std::memcpy(bytes.data() + at, &d, sizeof(double));
        }
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kScalars);
}

// Runs one thread to its end: from then on the process counts as threaded for good.
void BM_StartAThread(benchmark::State& state)
{
    for (auto _ : state)
        std::thread([] {}).join();
}

std::string MixedUtf8(size_t size)
{
    const std::string piece =
        "The quick brown fox \xC3\xA9\xC3\xA0\xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E "
        "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xF0\x9F\x98\x80\r\n";
    std::string text;
    while (text.size() + piece.size() <= size)
        text += piece;
    return text;
}

constexpr size_t kTextSize = 1 << 20;

void BM_Utf8_ReadAllText(benchmark::State& state)
{
    const std::string text = MixedUtf8(kTextSize);
    cMemoryStream stream(text.data(), unsigned(text.size()));
    for (auto _ : state)
    {
        stream.SetPosition(0);
        cString result = stream.ReadAllText(0);
        benchmark::DoNotOptimize(result.Length());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_Utf8_iconv(benchmark::State& state)
{
    const std::string text = MixedUtf8(kTextSize);
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    std::vector<char> out(text.size() * 2 + 16);
    for (auto _ : state)
    {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(text.data());
        size_t inLeft = text.size();
        char* o = out.data();
        size_t outLeft = out.size();
        iconv(cd, &in, &inLeft, &o, &outLeft);
        benchmark::DoNotOptimize(o);
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

}  // namespace

BENCHMARK(BM_Append_cDynMemoryStream)->Arg(64 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Append_vector)->Arg(64 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scalars_cBinaryWriter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scalars_memcpyVector)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Utf8_ReadAllText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Utf8_iconv)->Unit(benchmark::kMicrosecond);
// Everything below runs in a process that has had a second thread.
BENCHMARK(BM_StartAThread)->Iterations(1);
BENCHMARK(BM_Scalars_cBinaryWriter)->Name("BM_Scalars_cBinaryWriter/threaded")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Append_cDynMemoryStream)->Name("BM_Append_cDynMemoryStream/threaded")->Arg(64 << 10)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
