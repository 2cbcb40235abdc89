// Set to wake-up of a waiting thread: a ping-pong between two threads over two auto-reset events,
// the library's cEvent against a raw eventfd and poll pair. Each iteration is two wake-ups.
// The peer needs the system calls themselves, so this file includes Linux headers.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <poll.h>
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

BENCHMARK_MAIN();
