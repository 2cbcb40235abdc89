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
    const int fd = eventfd(initialState ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
    {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    Event::State* state = new (std::nothrow) Event::State{fd, manualReset, false, 0, 0};
    if (!state)
        close(fd);
    return state;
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
    return WriteToken(mState->descriptor, mState->named);
}

bool Event::Reset()
{
    if (!mState)
        return false;
    return TakeTokens(mState->descriptor, mState->named) >= 0;
}

int EventDescriptor(const Event* event)
{
    return event && event->GetState() ? event->GetState()->descriptor : -1;
}

bool ConsumeSignalled(const Event* event)
{
    const Event::State* state = event->GetState();
    if (state->manualReset)
        return true;
    return TakeTokens(state->descriptor, state->named) > 0;
}

bool Event::SameObject(const Event* a, const Event* b)
{
    if (a == b)
        return true;
    // Every eventfd is its own object; FIFOs are one object per file.
    const State* x = a->mState;
    const State* y = b->mState;
    return x->named && y->named && x->device == y->device && x->inode == y->inode;
}

int Event::WaitChecked(Event* const* events, int count, bool waitAll, uint32_t ms)
{
    pollfd fds[kMaxWait];
    for (int i = 0; i < count; ++i)
        fds[i] = pollfd{EventDescriptor(events[i]), POLLIN, 0};
    const bool infinite = ms == kInfinite;
    const int64_t deadline = infinite ? 0 : NowNs() + static_cast<int64_t>(ms) * 1000000;
    bool expired = false;
    for (;;)
    {
        const int timeout = expired ? 0 : PollTimeout(infinite, deadline);
        if (timeout == 0)
            expired = true;
        const int ready = poll(fds, static_cast<nfds_t>(count), waitAll ? 0 : timeout);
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
        if (!waitAll)
        {
            // Lowest index first; a waiter that lost a token to another tries the next one and
            // otherwise goes back to waiting.
            for (int i = 0; i < count; ++i)
                if ((fds[i].revents & POLLIN) && ConsumeSignalled(events[i]))
                    return i;
            if (expired)
                return -1;
            continue;
        }

        int signalled = 0;
        for (int i = 0; i < count; ++i)
            signalled += (fds[i].revents & POLLIN) ? 1 : 0;
        if (signalled == count)
        {
            int taken = 0;
            while (taken < count && ConsumeSignalled(events[taken]))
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
        pollfd missing[kMaxWait];
        int missingCount = 0;
        for (int i = 0; i < count; ++i)
            if (!(fds[i].revents & POLLIN))
                missing[missingCount++] = pollfd{fds[i].fd, POLLIN, 0};
        if (missingCount > 0)
        {
            const int r = poll(missing, static_cast<nfds_t>(missingCount), PollTimeout(infinite, deadline));
            if (r < 0 && errno != EINTR)
            {
                SetLastErrorFromErrno(errno);
                return -2;
            }
        }
    }
}

}  // namespace Quenstrel::Platform
