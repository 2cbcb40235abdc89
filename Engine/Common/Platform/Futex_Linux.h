// The layer-internal futex calls behind the recursive lock, the threads and the unnamed events: a
// wait on a word while it holds an expected value, a wait on several such words at once, and a
// wake of a word's waiters. Included only inside Engine/Common/Platform, never by the library's
// classes.
//
// Under ThreadSanitizer a signal that reaches a thread outside an intercepted blocking call is
// held back until the thread's next intercepted call or atomic operation, and a raw futex wait is
// neither: a thread asleep on a lock or a gate would not see a suspend signal until it woke for
// another reason. There every wait is cut into slices of kSanitizerSliceNs; callers wait in a loop
// that reads the word again with an atomic load, which runs the held-back handler. Without the
// sanitizer a wait is one system call, as the caller asked.
#pragma once

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Quenstrel::Platform
{

// The build defines QUENSTREL_THREAD_SANITIZER as 1 in a ThreadSanitizer build, else as 0.
constexpr bool kThreadSanitizer = QUENSTREL_THREAD_SANITIZER != 0;

constexpr int64_t kSanitizerSliceNs = 10000000;

static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex word must be a plain int");

// Sleeps while *word == expected, at most timeout (null: no limit). Returns early on a wake, a
// signal, a changed word or (under the sanitizer) the end of a slice: callers check and loop.
inline void FutexWait(std::atomic<int>* word, int expected, const timespec* timeout = nullptr) noexcept
{
    timespec slice;
    if (kThreadSanitizer &&
        (!timeout || timeout->tv_sec > 0 || timeout->tv_nsec > kSanitizerSliceNs))
    {
        slice = timespec{0, static_cast<long>(kSanitizerSliceNs)};
        timeout = &slice;
    }
    syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

// Sleeps while every one of count words (at most FUTEX_WAITV_MAX) holds its expected value, until
// the absolute CLOCK_MONOTONIC time deadline (null: no limit). Returns 0 after a wake, a signal, a
// word that had changed or (under the sanitizer) the end of a slice, all of which callers check
// and loop on; else the errno of a wait that cannot work at all (ENOSYS on a kernel without vector
// waits).
inline int FutexWaitAny(std::atomic<int>* const* words, const int* expected, int count,
                        const timespec* deadline) noexcept
{
    futex_waitv waiters[FUTEX_WAITV_MAX];
    for (int i = 0; i < count; ++i)
        waiters[i] = futex_waitv{static_cast<uint64_t>(static_cast<uint32_t>(expected[i])),
                                 reinterpret_cast<uintptr_t>(words[i]), FUTEX_32 | FUTEX_PRIVATE_FLAG, 0};
    timespec slice;
    if (kThreadSanitizer)
    {
        clock_gettime(CLOCK_MONOTONIC, &slice);
        slice.tv_nsec += static_cast<long>(kSanitizerSliceNs);
        if (slice.tv_nsec >= 1000000000)
        {
            slice.tv_nsec -= 1000000000;
            ++slice.tv_sec;
        }
        if (!deadline || slice.tv_sec < deadline->tv_sec ||
            (slice.tv_sec == deadline->tv_sec && slice.tv_nsec < deadline->tv_nsec))
            deadline = &slice;
    }
    if (syscall(SYS_futex_waitv, waiters, count, 0, deadline, CLOCK_MONOTONIC) >= 0)
        return 0;
    return errno == EAGAIN || errno == EINTR || errno == ETIMEDOUT ? 0 : errno;
}

// Wakes up to count waiters of word (INT_MAX: all).
inline void FutexWake(std::atomic<int>* word, int count = INT_MAX) noexcept
{
    syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace Quenstrel::Platform
