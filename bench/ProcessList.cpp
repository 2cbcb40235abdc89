// Listing every process: cWinApiUtils::GetProcessesByName(u"") against a walk of /proc with
// std::filesystem that reads each process's executable link, as a plain C++ program would.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Base/WinApiUtils.h"

using namespace Quenstrel::Common;

namespace
{

// Both benchmarks build a full list of processes in every iteration and publish the length of the
// last one as the counter "processes", so a reader can tell whether the two timings cover about
// the same amount of work.
void BM_cWinApiUtilsGetProcessesByName(benchmark::State& state)
{
    tArray<uint32_t> ids;
    for (auto _ : state)
    {
        cWinApiUtils::GetProcessesByName(u"", ids);
        benchmark::DoNotOptimize(ids.Count());
    }
    state.counters["processes"] = double(ids.Count());
}

void BM_filesystemProc(benchmark::State& state)
{
    size_t count = 0;
    for (auto _ : state)
    {
        std::vector<std::pair<uint32_t, std::string>> processes;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error))
        {
            const std::string name = entry.path().filename().string();
            // Process directories have all-digit names; others, such as "self" or "meminfo", are
            // skipped here, so stoul below gets digits only.
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::error_code linkError;
            // Some links cannot be read, such as those of kernel threads; this overload then
            // returns an empty path instead of throwing, and the process still counts.
            const std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", linkError);
            processes.emplace_back(uint32_t(std::stoul(name)), exe.filename().string());
        }
        count = processes.size();
        benchmark::DoNotOptimize(processes.data());
    }
    state.counters["processes"] = double(count);
}

}  // namespace

BENCHMARK(BM_cWinApiUtilsGetProcessesByName);
BENCHMARK(BM_filesystemProc);

BENCHMARK_MAIN();
