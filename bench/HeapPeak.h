// The peak of heap bytes in use while one parse runs, for the benchmarks' BM_PeakHeap_ runs:
// this program's malloc, calloc, realloc, free and aligned allocations count each block at the
// size malloc_usable_size gives, only while counting is on, so timed runs pay one branch per
// call. Each parse runs in the program started afresh for it (PeakHeap), so that no pool an
// earlier run left serves it. Included by one benchmark program's only source file.
#pragma once

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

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

constexpr const char* kPeakChild = "--peak-child=";

// In the program started afresh: runs pParse with the heap counted, writes the peak and the
// blocks to pFd, and returns the exit code.
template <class Parse>
int CountHeapWhile(int pFd, Parse pParse)
{
    gLive = 0;
    gPeak = 0;
    gBlocks = 0;
    gCounting = true;
    pParse();
    gCounting = false;
    const long long figures[2] = {gPeak.load(), gBlocks.load()};
    return write(pFd, figures, sizeof figures) == ssize_t(sizeof figures) ? 0 : 1;
}

// Runs one parse in this program started afresh (fork and exec), so that nothing an earlier run
// left in this process (the library's pools of freed items above all) serves the parse, and
// reports that process's peak of heap bytes in use above its start, and the blocks it took.
inline void PeakHeap(benchmark::State& state, const char* pProgram, const char* pWhich, size_t pTextBytes)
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
            execl("/proc/self/exe", pProgram, which.c_str(), fd.c_str(), static_cast<char*>(nullptr));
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
        state.counters["peak_per_text_byte"] = double(figures[0]) / double(pTextBytes);
    }
}

}  // namespace
