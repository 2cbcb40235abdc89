// Small writes to a file: cFileStream::Write of 16 bytes at a time against fwrite of the same
// 16 bytes into a stdio stream (which buffers in user space, where cFileStream hands every
// write to the system). Both write 1 MiB to a fresh file in the temporary folder per run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "IO/FileStream.h"
#include "Platform/FileSystem.h"

using namespace Quenstrel::Common;

namespace
{

constexpr int kWrites = 65536;
const char kRecord[16] = "0123456789abcde";

std::string NativePath()
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/quenstrel-bench-filestream.bin";
}

void BM_SmallWrites_FileStream(benchmark::State& state)
{
    const std::u16string path = Quenstrel::Platform::PathFromNative(NativePath());
    for (auto _ : state)
    {
        cFileStream stream;
        stream.Create(cString(std::u16string_view(path)), true);
        for (int i = 0; i < kWrites; ++i)
            stream.Write(kRecord, sizeof kRecord);
        stream.Close();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWrites * int64_t(sizeof kRecord));
    std::remove(NativePath().c_str());
}

void BM_SmallWrites_fwrite(benchmark::State& state)
{
    for (auto _ : state)
    {
        FILE* file = std::fopen(NativePath().c_str(), "wb");
        for (int i = 0; i < kWrites; ++i)
            std::fwrite(kRecord, 1, sizeof kRecord, file);
        std::fclose(file);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWrites * int64_t(sizeof kRecord));
    std::remove(NativePath().c_str());
}

}  // namespace

BENCHMARK(BM_SmallWrites_FileStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallWrites_fwrite)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
