// Lets a test wait until another thread of its process is asleep inside a blocking system call,
// so that what the test does next (a Set, a close) meets a call that already waits instead of
// one that has not begun. Reads /proc/self/task/<tid>/syscall, which names the call only while
// the thread is blocked in it. The numbers are x86-64's. Any thread may call these.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>

namespace TestSupport
{

constexpr int kSyscallPoll = 7;
constexpr int kSyscallRecvfrom = 45;
constexpr int kSyscallFutex = 202;
constexpr int kSyscallPpoll = 271;
constexpr int kSyscallFutexWaitv = 449;

// Waits until the system thread tid is blocked in one of calls; false when it has ended or is not
// blocked so within a deadline far beyond any load.
inline bool WaitUntilAsleepIn(uint32_t tid, std::initializer_list<int> calls)
{
    const std::string file = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock<std::mutex> lock(mutex);
    while (std::chrono::steady_clock::now() < end)
    {
        std::ifstream in(file);
        if (!in)
            return false;  // the thread has ended
        std::string call;
        in >> call;  // "running" while it runs, "-1" while blocked outside a call
        for (int number : calls)
            if (call == std::to_string(number))
                return true;
        never.wait_for(lock, std::chrono::milliseconds(1));
    }
    return false;
}

// Waits until the system thread tid sleeps in a wait's system call (futex, futex_waitv, poll or
// ppoll), as a thread does once it is inside a wait that nothing releases yet.
inline bool WaitUntilAsleep(uint32_t tid)
{
    return WaitUntilAsleepIn(tid, {kSyscallFutex, kSyscallFutexWaitv, kSyscallPoll, kSyscallPpoll});
}

}  // namespace TestSupport
