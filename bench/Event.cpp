// Set to wake-up of a waiting thread: a ping-pong between two threads over two auto-reset events,
// the library's cEvent against a raw eventfd and poll pair and against a bare futex word, the
// least a wake-up between two threads of one process can cost. Each iteration is two wake-ups.
// The peer needs the system calls themselves, so this file includes Linux headers.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <climits>
#include <linux/futex.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include "Multithreading/Event.h"

using Quenstrel::Common::cEvent;

static void BM_cEvent_SetToWake(benchmark::State& state)
{
    cEvent ping, pong;
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        while (ping.WaitFor(cEvent::kInfinite) && !stop)
            pong.Set();
    });
    for (auto _ : state)
    {
        ping.Set();
        pong.WaitFor(cEvent::kInfinite);
    }
    stop = true;
    ping.Set();
    partner.join();
}
BENCHMARK(BM_cEvent_SetToWake)->UseRealTime();

namespace
{

void RawSet(int fd)
{
    const uint64_t one = 1;
    (void)!write(fd, &one, sizeof(one));
}

void RawWait(int fd)
{
    pollfd p{fd, POLLIN, 0};
    for (;;)
    {
        if (poll(&p, 1, -1) == 1)
        {
            uint64_t value;
            if (read(fd, &value, sizeof(value)) == sizeof(value))
                return;
        }
    }
}

}  // namespace

static void BM_eventfd_poll_SetToWake(benchmark::State& state)
{
    const int ping = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int pong = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        for (;;)
        {
            RawWait(ping);
            if (stop)
                break;
            RawSet(pong);
        }
    });
    for (auto _ : state)
    {
        RawSet(ping);
        RawWait(pong);
    }
    stop = true;
    RawSet(ping);
    partner.join();
    close(ping);
    close(pong);
}
BENCHMARK(BM_eventfd_poll_SetToWake)->UseRealTime();

namespace
{

// An auto-reset flag: Set stores 1 and wakes a sleeper; a wait takes the 1 or sleeps while 0.
struct RawFutexEvent
{
    std::atomic<int> word{0};
    std::atomic<int> sleepers{0};

    void Set()
    {
        if (word.exchange(1) == 0 && sleepers.load() > 0)
            syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
    void Wait()
    {
        for (;;)
        {
            int one = 1;
            if (word.compare_exchange_strong(one, 0))
                return;
            sleepers.fetch_add(1);
            syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
            sleepers.fetch_sub(1);
        }
    }
};

}  // namespace

static void BM_futex_SetToWake(benchmark::State& state)
{
    RawFutexEvent ping, pong;
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        for (;;)
        {
            ping.Wait();
            if (stop)
                break;
            pong.Set();
        }
    });
    for (auto _ : state)
    {
        ping.Set();
        pong.Wait();
    }
    stop = true;
    ping.Set();
    partner.join();
}
BENCHMARK(BM_futex_SetToWake)->UseRealTime();

BENCHMARK_MAIN();
