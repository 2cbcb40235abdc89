/*
 * Start arms a timerfd and starts a thread that polls it together with an eventfd. Each successful
 * read of the timerfd sets the caller's event. Stop writes to the eventfd, joins the thread and
 * only then deletes the Impl, so the descriptors stay open while the thread polls them.
 */
#include "Platform/Timer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "Platform/Event.h"
#include "Platform/LastError_Linux.h"

namespace Quenstrel::Platform
{

struct PeriodicTimer::Impl
{
    Event* mEvent = nullptr;
    int mTimer = -1;
    int mStop = -1;
    std::thread mThread;

    ~Impl()
    {
        if (mTimer >= 0)
            close(mTimer);
        if (mStop >= 0)
            close(mStop);
    }

    void Run()
    {
        pollfd fds[2] = {{mStop, POLLIN, 0}, {mTimer, POLLIN, 0}};
        for (;;)
        {
            if (poll(fds, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;
                return;
            }
            // The stop comes first: no tick is given once Kill has asked.
            if (fds[0].revents)
                return;
            if (fds[1].revents & POLLIN)
            {
                uint64_t expirations;
                // The read takes the whole expiration count and ends the readiness: three periods
                // missed give one Set, and without it poll would return at once forever.
                if (read(mTimer, &expirations, sizeof(expirations)) == sizeof(expirations))
                    mEvent->Set();
            }
        }
    }
};

PeriodicTimer::Impl* PeriodicTimer::Start(Event* event, uint32_t periodMs)
{
    Impl* impl = new Impl;
    impl->mEvent = event;
    impl->mTimer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    impl->mStop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    itimerspec period{};
    period.it_interval.tv_sec = periodMs / 1000;
    // 1500 ms becomes 1 s and 500000000 ns, as tv_nsec must stay below one second.
    period.it_interval.tv_nsec = long(periodMs % 1000) * 1000000;
    // A zero it_value would disarm the timer; the constructor's refusal of period 0 rules that
    // out.
    period.it_value = period.it_interval;
    if (impl->mTimer < 0 || impl->mStop < 0 || timerfd_settime(impl->mTimer, 0, &period, nullptr) != 0)
    {
        SetLastErrorFromErrno(errno);
        delete impl;
        return nullptr;
    }
    impl->mThread = std::thread([impl] { impl->Run(); });
    return impl;
}

void PeriodicTimer::Stop(Impl* impl)
{
    const uint64_t one = 1;
    while (write(impl->mStop, &one, sizeof(one)) < 0 && errno == EINTR)
    {
    }
    impl->mThread.join();
    delete impl;
}

}  // namespace Quenstrel::Platform
