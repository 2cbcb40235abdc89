#include "Platform/Event.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/EventWait_Linux.h"
#include "Platform/Futex_Linux.h"
#include "Platform/LastError_Linux.h"
#include "Platform/NamedObject.h"

namespace Quenstrel::Platform
{

namespace
{

constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidParameter = 87;
// The pipe of a named event is kept at one page, so that one read of this size drains it.
constexpr int kPipeSize = 4096;
constexpr int kMaxWait = 64;

int64_t NowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Milliseconds to hand to poll: -1 without limit, else the rest of the deadline rounded up.
int PollTimeout(bool infinite, int64_t deadlineNs)
{
    if (infinite)
        return -1;
    const int64_t rest = deadlineNs - NowNs();
    if (rest <= 0)
        return 0;
    const int64_t ms = (rest + 999999) / 1000000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool WriteToken(int fd, bool named)
{
    for (;;)
    {
        ssize_t n;
        if (named)
        {
            const char byte = 1;
            n = write(fd, &byte, 1);
        }
        else
        {
            const uint64_t one = 1;
            n = write(fd, &one, sizeof(one));
        }
        if (n > 0)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        // A full pipe or counter: the event is set already.
        if (n < 0 && errno == EAGAIN)
            return true;
        SetLastErrorFromErrno(errno);
        return false;
    }
}

// Takes every pending token with one read. 1 when tokens were taken, 0 when there were none,
// -1 on failure.
int TakeTokens(int fd, bool named)
{
    char buffer[kPipeSize];
    for (;;)
    {
        const ssize_t n = named ? read(fd, buffer, sizeof(buffer)) : read(fd, buffer, sizeof(uint64_t));
        if (n > 0)
        {
            // A pipe the system would not shrink may hold more: drain the rest.
            if (named && n == static_cast<ssize_t>(sizeof(buffer)))
                while (read(fd, buffer, sizeof(buffer)) > 0)
                {
                }
            return 1;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return 0;
        SetLastErrorFromErrno(n < 0 ? errno : EIO);
        return -1;
    }
}

Event::State* MakeUnnamed(bool manualReset, bool initialState)
{
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
    {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    Event::State* state = new (std::nothrow) Event::State;
    if (!state)
    {
        close(fd);
        return nullptr;
    }
    state->descriptor = fd;
    state->manualReset = manualReset;
    state->signalled.store(initialState ? 1 : 0, std::memory_order_relaxed);
    return state;
}

// Takes an unnamed event's signal: true when it was signalled (and, auto-reset, is no longer).
bool TakeWord(Event::State* state)
{
    if (!state->signalled.load(std::memory_order_acquire))
        return false;
    if (state->manualReset)
        return true;
    int one = 1;
    return state->signalled.compare_exchange_strong(one, 0, std::memory_order_acq_rel, std::memory_order_relaxed);
}

timespec ToTimespec(int64_t ns)
{
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

}  // namespace

Event::Event(bool manualReset, bool initialState) : mState(MakeUnnamed(manualReset, initialState))
{
}

Event::Event(const char16_t* name, bool manualReset, bool initialState)
{
    if (!name)
    {
        mState = MakeUnnamed(manualReset, initialState);
        return;
    }
    std::string path;
    if (!NamedObjectPath(name, path))
        return;
    const bool created = mkfifo(path.c_str(), 0600) == 0;
    if (!created && errno != EEXIST)
    {
        SetLastErrorFromErrno(errno);
        return;
    }
    // Read-write, so that writes never fail for want of a reader and the open never blocks.
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        SetLastError(errno == ELOOP ? kErrorAccessDenied : ErrorCodeFromErrno(errno));
        return;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode) || info.st_uid != geteuid())
    {
        close(fd);
        SetLastError(kErrorAccessDenied);
        return;
    }
    fcntl(fd, F_SETPIPE_SZ, kPipeSize);
    mState = new (std::nothrow)
        State{fd, manualReset, true, static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    if (!mState)
    {
        close(fd);
        return;
    }
    if (created && initialState)
        Set();
}

Event::~Event()
{
    if (!mState)
        return;
    close(mState->descriptor);
    delete mState;
}

bool Event::ManualReset() const
{
    return mState && mState->manualReset;
}

bool Event::Set()
{
    if (!mState)
        return false;
    State* state = mState;
    if (state->named)
        return WriteToken(state->descriptor, true);
    // Only the change to signalled wakes anybody: a wait registers before it looks at the word
    // and the Set looks for waits after changing it, so one of the two sees the other.
    if (state->signalled.exchange(1, std::memory_order_seq_cst) != 0)
        return true;
    // Every sleeper wakes and all but the one that takes an auto-reset signal sleep again: a
    // sleeper may be watching other events as well and take one of those instead.
    if (state->sleepers.load(std::memory_order_seq_cst) > 0)
        FutexWake(&state->signalled);
    if (state->pollers.load(std::memory_order_seq_cst) > 0)
        return WriteToken(state->descriptor, false);
    return true;
}

bool Event::Reset()
{
    if (!mState)
        return false;
    if (!mState->named)
        mState->signalled.store(0, std::memory_order_release);
    return TakeTokens(mState->descriptor, mState->named) >= 0;
}

int EventDescriptor(const Event* event)
{
    return event && event->GetState() ? event->GetState()->descriptor : -1;
}

PolledEvent::PolledEvent(const Event* event)
{
    Watch(event);
}

PolledEvent::~PolledEvent()
{
    if (mState)
        mState->pollers.fetch_sub(1, std::memory_order_seq_cst);
}

void PolledEvent::Watch(const Event* event)
{
    Event::State* state = event->GetState();
    if (mState || state->named)
        return;
    mState = state;
    mState->pollers.fetch_add(1, std::memory_order_seq_cst);
}

bool ConsumeSignalled(const Event* event, bool readable)
{
    Event::State* state = event->GetState();
    if (!state->named)
    {
        // Drained before the word is read: a Set after this rings again.
        if (readable)
            TakeTokens(state->descriptor, false);
        return TakeWord(state);
    }
    if (!readable)
        return false;
    if (state->manualReset)
        return true;
    return TakeTokens(state->descriptor, true) > 0;
}

bool Event::SameObject(const Event* a, const Event* b)
{
    if (a == b)
        return true;
    // Every unnamed event is its own object; FIFOs are one object per file.
    const State* x = a->mState;
    const State* y = b->mState;
    return x->named && y->named && x->device == y->device && x->inode == y->inode;
}

namespace
{

// What SleepForAny returns when the kernel has no vector futex wait (before Linux 5.16).
constexpr int kNoVectorWait = -3;

// Waits on unnamed events only, asleep on their words. -1 once the deadline passed, -2 when the
// wait failed, kNoVectorWait when the system has no vector wait (nothing was taken then).
int SleepForAny(Event* const* events, int count, bool infinite, int64_t deadlineNs)
{
    std::atomic<int>* words[kMaxWait];
    for (int i = 0; i < count; ++i)
    {
        words[i] = &events[i]->GetState()->signalled;
        events[i]->GetState()->sleepers.fetch_add(1, std::memory_order_seq_cst);
    }
    const timespec deadline = ToTimespec(deadlineNs);
    int result = -1;
    for (;;)
    {
        int i = 0;
        while (i < count && !TakeWord(events[i]->GetState()))
            ++i;
        if (i < count)
        {
            result = i;
            break;
        }
        if (!infinite && NowNs() >= deadlineNs)
            break;
        if (const int error = FutexWaitAnyNonZero(words, count, infinite ? nullptr : &deadline))
        {
            if (error == ENOSYS)
            {
                result = kNoVectorWait;
                break;
            }
            SetLastErrorFromErrno(error);
            result = -2;
            break;
        }
    }
    for (int i = 0; i < count; ++i)
        events[i]->GetState()->sleepers.fetch_sub(1, std::memory_order_seq_cst);
    return result;
}

// One poll of count descriptors: 1 when it returned, 0 when a signal cut it short, -2 on failure
// (an invalid descriptor among them included).
int PollOnce(pollfd* fds, int count, int timeout)
{
    if (poll(fds, static_cast<nfds_t>(count), timeout) < 0)
    {
        if (errno == EINTR)
            return 0;
        SetLastErrorFromErrno(errno);
        return -2;
    }
    for (int i = 0; i < count; ++i)
    {
        if (fds[i].revents & (POLLERR | POLLNVAL))
        {
            SetLastError(kErrorInvalidParameter);
            return -2;
        }
    }
    return 1;
}

// Lowest index first; a waiter that lost a token to another tries the next one. -1 for none.
int TakeFirst(Event* const* events, const pollfd* fds, int count)
{
    for (int i = 0; i < count; ++i)
        if (ConsumeSignalled(events[i], (fds[i].revents & POLLIN) != 0))
            return i;
    return -1;
}

// Polls the events' descriptors; swept says that every named event was found unsignalled just
// before, so only the unnamed ones need a look before the first sleep.
int PollForAny(Event* const* events, int count, bool infinite, int64_t deadlineNs, bool swept)
{
    pollfd fds[kMaxWait];
    PolledEvent polled[kMaxWait];
    for (int i = 0; i < count; ++i)
    {
        fds[i] = pollfd{EventDescriptor(events[i]), POLLIN, 0};
        polled[i].Watch(events[i]);
    }
    if (swept)
    {
        for (int i = 0; i < count; ++i)
            if (!events[i]->GetState()->named && ConsumeSignalled(events[i], false))
                return i;
    }
    else
    {
        int polledOnce;
        while ((polledOnce = PollOnce(fds, count, 0)) == 0)
        {
        }
        if (polledOnce < 0)
            return -2;
        const int first = TakeFirst(events, fds, count);
        if (first >= 0)
            return first;
    }
    bool expired = false;
    for (;;)
    {
        const int timeout = expired ? 0 : PollTimeout(infinite, deadlineNs);
        if (timeout == 0)
            expired = true;
        const int polledOnce = PollOnce(fds, count, timeout);
        if (polledOnce < 0)
            return -2;
        if (polledOnce == 0)
            continue;
        const int first = TakeFirst(events, fds, count);
        if (first >= 0)
            return first;
        if (expired)
            return -1;
    }
}

// Whether the event is signalled now, without taking it; readable as for ConsumeSignalled.
bool IsSignalled(const Event* event, bool readable)
{
    const Event::State* state = event->GetState();
    return state->named ? readable : state->signalled.load(std::memory_order_acquire) != 0;
}

int PollForAll(Event* const* events, int count, bool infinite, int64_t deadlineNs)
{
    pollfd fds[kMaxWait];
    PolledEvent polled[kMaxWait];
    for (int i = 0; i < count; ++i)
    {
        fds[i] = pollfd{EventDescriptor(events[i]), POLLIN, 0};
        polled[i].Watch(events[i]);
    }
    bool expired = false;
    for (;;)
    {
        if (PollTimeout(infinite, deadlineNs) == 0)
            expired = true;
        const int ready = poll(fds, static_cast<nfds_t>(count), 0);
        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            SetLastErrorFromErrno(errno);
            return -2;
        }
        for (int i = 0; i < count; ++i)
        {
            if (fds[i].revents & (POLLERR | POLLNVAL))
            {
                SetLastError(kErrorInvalidParameter);
                return -2;
            }
        }
        bool missingAny = false;
        pollfd missing[kMaxWait];
        int missingCount = 0;
        for (int i = 0; i < count; ++i)
        {
            const bool readable = (fds[i].revents & POLLIN) != 0;
            // A rung doorbell is drained now; the word tells the state.
            if (readable && !events[i]->GetState()->named)
                TakeTokens(fds[i].fd, false);
            if (!IsSignalled(events[i], readable))
            {
                missingAny = true;
                missing[missingCount++] = pollfd{fds[i].fd, POLLIN, 0};
            }
        }
        if (!missingAny)
        {
            int taken = 0;
            while (taken < count && ConsumeSignalled(events[taken], true))
                ++taken;
            if (taken == count)
                return 0;
            // Another waiter took one of them: give back what was taken and wait again.
            for (int i = 0; i < taken; ++i)
                if (!events[i]->ManualReset())
                    events[i]->Set();
        }
        if (expired)
            return -1;
        // Sleep until one of the events that are still missing comes.
        if (missingCount > 0)
        {
            const int r = poll(missing, static_cast<nfds_t>(missingCount), PollTimeout(infinite, deadlineNs));
            if (r < 0 && errno != EINTR)
            {
                SetLastErrorFromErrno(errno);
                return -2;
            }
        }
    }
}

}  // namespace

int Event::WaitChecked(Event* const* events, int count, bool waitAll, uint32_t ms)
{
    const bool infinite = ms == kInfinite;
    const int64_t deadline = infinite ? 0 : NowNs() + static_cast<int64_t>(ms) * 1000000;
    if (waitAll)
        return PollForAll(events, count, infinite, deadline);

    // What is signalled now is taken without sleeping, lowest index first: an unnamed event by
    // its word, an auto-reset named one by reading its FIFO. A manual-reset named event cannot
    // be looked at without a poll, which then decides for it and for every event after it.
    bool allUnnamed = true;
    bool swept = true;
    for (int i = 0; i < count && swept; ++i)
    {
        State* state = events[i]->mState;
        if (!state->named)
        {
            if (TakeWord(state))
                return i;
            continue;
        }
        allUnnamed = false;
        if (state->manualReset)
        {
            swept = false;
            break;
        }
        const int taken = TakeTokens(state->descriptor, true);
        if (taken > 0)
            return i;
        if (taken < 0)
            return -2;
    }
    if (swept && ms == 0)
        return -1;
    if (allUnnamed)
    {
        const int result = SleepForAny(events, count, infinite, deadline);
        if (result != kNoVectorWait)
            return result;
        // An older kernel: the same wait through the events' descriptors, which a Set rings once
        // a poller is registered.
    }
    return PollForAny(events, count, infinite, deadline, swept);
}

}  // namespace Quenstrel::Platform
