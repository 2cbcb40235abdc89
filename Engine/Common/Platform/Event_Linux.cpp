#include "Platform/Event.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Futex_Linux.h"
#include "Platform/LastError_Linux.h"
#include "Platform/NamedObject.h"
#include "Platform/ThreadSuspension.h"

// A named event is a FIFO, readable while signalled, since another process must see it. An
// unnamed one is a word of this process: Set and a wait that finds it signalled cost no system
// call, a wait on unnamed events alone sleeps on the words as futexes, and it holds no descriptor.
//
// A wait that must poll (unnamed events together with named ones, or several unnamed events on a
// kernel without the vector futex wait) sleeps on a doorbell that is its alone while it waits, an
// eventfd, and enters itself in each unnamed event's list of pollers; a Set rings the doorbell of
// every poller in the list. No waiter can drain another's wake-up, no wait uses a doorbell closed
// at its thread's end or shared with another process after a fork, and Reset touches only the
// word. Whoever holds a list defers the suspension of its thread, so that a parked thread never
// holds one.
//
// Once a wait has returned, its waiter may destroy the event, while the Set that released it may
// still be on its way out, its thread preempted or parked there: every Set is counted while it
// runs, and a destructor that finds one under way leaves the state to be freed by a later
// construction or destruction once none is. No destructor waits for another thread, and no Set
// frees memory (it may run in a signal handler).

namespace Quenstrel::Platform
{

namespace
{

// One polling wait in an unnamed event's list: where to ring it.
struct Poller
{
    int doorbell = -1;
    Poller* next = nullptr;
    Poller* prev = nullptr;
};

}  // namespace

struct Event::State
{
    int descriptor = -1;  // the FIFO of a named event
    bool manualReset = false;
    bool named = false;
    // The FIFO's file, which tells two openings of one name apart from two names, and its path.
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string path;
    // Sets (and a wait-all's give-backs) under way.
    std::atomic<int> setting{0};
    // Unnamed events only. The word: bit 0 is the state, the bits above count its changes (every
    // Set that signals, every take, every Reset), so that a wait for all can give back what it
    // took only if nobody changed the event since. Sleeping waits watch it as a futex.
    std::atomic<int> word{0};
    std::atomic<int> sleepers{0};  // waits asleep, or going to sleep, on word
    std::atomic<int> pollers{0};   // entries in list
    // Who holds list: 0 for nobody, else the fork count of the holder's process plus one, so that
    // a forked child tells a hold made by a thread it does not have from one of its own.
    std::atomic<unsigned> listHolder{0};
    std::atomic<bool> ringPending{false};  // a Set found the list held: its holder rings
    Poller* list = nullptr;
    State* nextRetired = nullptr;
};

namespace
{

constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidParameter = 87;
// The pipe of a named event is kept at one page, so that one read of this size drains it.
constexpr int kPipeSize = 4096;
constexpr int kMaxWait = 64;

// The word's arithmetic, in unsigned so that the change count wraps. From an unsignalled word a
// Set adds 3 (one change, state 1); from a signalled one a take or a Reset adds 1 (one change,
// state 0); a Reset of an unsignalled word adds 2.
bool IsSet(int word)
{
    return (word & 1) != 0;
}

int Add(int word, unsigned n)
{
    return static_cast<int>(static_cast<unsigned>(word) + n);
}

int64_t NowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

timespec ToTimespec(int64_t ns)
{
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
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

// Rings every poller of an unnamed event; the caller holds the list.
void RingList(Event::State* state)
{
    for (Poller* poller = state->list; poller; poller = poller->next)
        WriteToken(poller->doorbell, false);
}

// Counts the forks this process came out of, as a child; counted from the library's load on.
std::atomic<unsigned> gForks{0};

void OnForkChild()
{
    gForks.fetch_add(1, std::memory_order_relaxed);
}

// Watched from the library's load, before any thread can hold a list.
[[maybe_unused]] const bool gWatchingForks = pthread_atfork(nullptr, nullptr, &OnForkChild) == 0;

// What a hold of this process stores in listHolder.
unsigned HoldMark()
{
    return gForks.load(std::memory_order_relaxed) + 1;
}

// Whether a thread of this process holds the list. A hold from before a fork is nobody's: its
// thread is not in the child and never lets go.
bool HeldHere(const Event::State* state)
{
    const unsigned holder = state->listHolder.load(std::memory_order_relaxed);
    return holder != 0 && holder == HoldMark();
}

bool TryTakeList(Event::State* state)
{
    const unsigned mine = HoldMark();
    unsigned holder = 0;
    if (state->listHolder.compare_exchange_strong(holder, mine, std::memory_order_acquire, std::memory_order_relaxed))
        return true;
    // A hold taken over may have been cut short in the middle of a change: what it leaves in the
    // list are entries of threads this process does not have, and ringing them wakes nobody here.
    return holder != mine &&
           state->listHolder.compare_exchange_strong(holder, mine, std::memory_order_acquire, std::memory_order_relaxed);
}

// Releases the list, and rings its pollers for every Set that found it held meanwhile.
void ReleaseList(Event::State* state)
{
    for (;;)
    {
        state->listHolder.store(0, std::memory_order_seq_cst);
        if (!state->ringPending.load(std::memory_order_seq_cst) || !TryTakeList(state))
            return;
        if (state->ringPending.exchange(false, std::memory_order_seq_cst))
            RingList(state);
    }
}

// Holds an unnamed event's list of pollers while a wait enters or leaves it: a few instructions.
class ListGuard
{
public:
    explicit ListGuard(Event::State* state) : mState(state)
    {
        while (!TryTakeList(mState))
            while (HeldHere(mState))
                sched_yield();
    }
    ~ListGuard() { ReleaseList(mState); }
    ListGuard(const ListGuard&) = delete;
    ListGuard& operator=(const ListGuard&) = delete;

private:
    Event::State* mState;
};

// Wakes whoever waits on an unnamed event that has just become signalled. The caller counts
// itself in setting around it.
void Ring(Event::State* state)
{
    // Only the change to signalled wakes anybody: a wait counts itself before it looks at the
    // word and the Set looks for waits after changing it, so one of the two sees the other.
    if (state->sleepers.load(std::memory_order_seq_cst) > 0)
        FutexWake(&state->word);
    if (state->pollers.load(std::memory_order_seq_cst) == 0)
        return;
    // A Set never waits for the list: one that finds it held leaves the ringing to the holder,
    // which rings once more as it lets go. So a Set from a signal handler cannot wait for the
    // thread it interrupted.
    const SuspensionDeferral hold;
    state->ringPending.store(true, std::memory_order_seq_cst);
    if (!TryTakeList(state))
        return;
    if (state->ringPending.exchange(false, std::memory_order_seq_cst))
        RingList(state);
    ReleaseList(state);
}

// Changes an unnamed event's word from expected to desired and, when that signals it, wakes its
// waits. False when the word was not expected.
bool Publish(Event::State* state, int expected, int desired)
{
    state->setting.fetch_add(1, std::memory_order_seq_cst);
    const bool changed =
        state->word.compare_exchange_strong(expected, desired, std::memory_order_seq_cst, std::memory_order_relaxed);
    if (changed && IsSet(desired))
        Ring(state);
    state->setting.fetch_sub(1, std::memory_order_release);
    return changed;
}

// Takes an unnamed event's signal: true when it was signalled (and, auto-reset, is no longer).
// A take lost to another waiter looks again, since the event may have been set once more.
bool TakeWord(Event::State* state)
{
    int word = state->word.load(std::memory_order_seq_cst);
    for (;;)
    {
        if (!IsSet(word))
            return false;
        if (state->manualReset)
            return true;
        if (state->word.compare_exchange_weak(word, Add(word, 1), std::memory_order_seq_cst))
            return true;
    }
}

void Drain(int doorbell)
{
    uint64_t count;
    while (read(doorbell, &count, sizeof(count)) < 0 && errno == EINTR)
    {
    }
}

// A polling wait's entries in the lists of its unnamed events, from its start to its end. After
// entering, the wait must look at every event once before it sleeps: a Set before the entry rang
// nobody.
class PollerEntries
{
public:
    PollerEntries(Event* const* events, int count, int doorbell)
    {
        if (doorbell < 0)
            return;  // no unnamed event among them
        const SuspensionDeferral hold;
        for (int i = 0; i < count; ++i)
        {
            Event::State* state = events[i]->GetState();
            if (state->named)
                continue;
            Poller& entry = mEntries[mCount];
            mStates[mCount++] = state;
            entry.doorbell = doorbell;
            const ListGuard guard(state);
            entry.next = state->list;
            if (state->list)
                state->list->prev = &entry;
            state->list = &entry;
            state->pollers.fetch_add(1, std::memory_order_seq_cst);
        }
    }
    ~PollerEntries()
    {
        if (mCount == 0)
            return;
        const SuspensionDeferral hold;
        for (int i = 0; i < mCount; ++i)
        {
            Event::State* state = mStates[i];
            Poller& entry = mEntries[i];
            const ListGuard guard(state);
            if (entry.prev)
                entry.prev->next = entry.next;
            else
                state->list = entry.next;
            if (entry.next)
                entry.next->prev = entry.prev;
            state->pollers.fetch_sub(1, std::memory_order_seq_cst);
        }
    }
    PollerEntries(const PollerEntries&) = delete;
    PollerEntries& operator=(const PollerEntries&) = delete;

private:
    Poller mEntries[kMaxWait];
    Event::State* mStates[kMaxWait];
    int mCount = 0;
};

// States whose event was destroyed while a Set was still under way in them.
std::mutex gRetiredLock;
Event::State* gRetired = nullptr;
std::atomic<int> gRetiredCount{0};

void Free(Event::State* state)
{
    if (state->named)
        close(state->descriptor);
    delete state;
}

// Frees the retired states that no Set is in any more.
void FreeRetired()
{
    if (gRetiredCount.load(std::memory_order_relaxed) == 0)
        return;
    const std::lock_guard<std::mutex> lock(gRetiredLock);
    for (Event::State** link = &gRetired; *link;)
    {
        Event::State* state = *link;
        if (state->setting.load(std::memory_order_acquire) != 0)
        {
            link = &state->nextRetired;
            continue;
        }
        *link = state->nextRetired;
        gRetiredCount.fetch_sub(1, std::memory_order_relaxed);
        Free(state);
    }
}

void Retire(Event::State* state)
{
    const std::lock_guard<std::mutex> lock(gRetiredLock);
    state->nextRetired = gRetired;
    gRetired = state;
    gRetiredCount.fetch_add(1, std::memory_order_relaxed);
}

// Whether the kernel has the vector futex wait; cleared at the first ENOSYS.
std::atomic<bool> gVectorWait{true};

Event::State* MakeUnnamed(bool manualReset, bool initialState)
{
    FreeRetired();
    Event::State* state = new (std::nothrow) Event::State;
    if (!state)
    {
        SetLastError(8);  // not enough memory
        return nullptr;
    }
    state->manualReset = manualReset;
    state->word.store(initialState ? 1 : 0, std::memory_order_relaxed);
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
    mState = new (std::nothrow) State;
    if (!mState)
    {
        close(fd);
        return;
    }
    mState->descriptor = fd;
    mState->manualReset = manualReset;
    mState->named = true;
    mState->device = static_cast<uint64_t>(info.st_dev);
    mState->inode = static_cast<uint64_t>(info.st_ino);
    mState->path = path;
    if (created && initialState)
        Set();
}

Event::~Event()
{
    if (!mState)
        return;
    FreeRetired();
    // A Set that released the wait before this may not have returned yet.
    if (mState->setting.load(std::memory_order_acquire) != 0)
        Retire(mState);
    else
        Free(mState);
}

bool Event::ManualReset() const
{
    return mState && mState->manualReset;
}

bool Event::Replaced() const
{
    if (!mState || !mState->named)
        return false;
    struct stat named;
    if (lstat(mState->path.c_str(), &named) != 0)
        return errno == ENOENT;
    return uint64_t(named.st_dev) != mState->device || uint64_t(named.st_ino) != mState->inode;
}

bool Event::Set()
{
    if (!mState)
        return false;
    State* state = mState;
    if (state->named)
    {
        state->setting.fetch_add(1, std::memory_order_seq_cst);
        const bool written = WriteToken(state->descriptor, true);
        state->setting.fetch_sub(1, std::memory_order_release);
        return written;
    }
    // Parked between its change of the word and its wake, a Set would keep the sleepers asleep.
    const SuspensionDeferral hold;
    state->setting.fetch_add(1, std::memory_order_seq_cst);
    int word = state->word.load(std::memory_order_relaxed);
    while (!IsSet(word))
    {
        if (state->word.compare_exchange_weak(word, Add(word, 3), std::memory_order_seq_cst, std::memory_order_relaxed))
        {
            Ring(state);
            break;
        }
    }
    state->setting.fetch_sub(1, std::memory_order_release);
    return true;
}

bool Event::Reset()
{
    if (!mState)
        return false;
    if (mState->named)
        return TakeTokens(mState->descriptor, true) >= 0;
    int word = mState->word.load(std::memory_order_relaxed);
    while (!mState->word.compare_exchange_weak(word, Add(word, IsSet(word) ? 1 : 2), std::memory_order_acq_rel,
                                               std::memory_order_relaxed))
    {
    }
    return true;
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

// Waits on one unnamed event, asleep on its word; works on every kernel.
int SleepForOne(Event::State* state, bool infinite, int64_t deadlineNs)
{
    state->sleepers.fetch_add(1, std::memory_order_seq_cst);
    int result = -1;
    for (;;)
    {
        if (TakeWord(state))
        {
            result = 0;
            break;
        }
        const int word = state->word.load(std::memory_order_seq_cst);
        if (IsSet(word))
            continue;
        if (infinite)
        {
            FutexWait(&state->word, word);
            continue;
        }
        const int64_t rest = deadlineNs - NowNs();
        if (rest <= 0)
            break;
        const timespec timeout = ToTimespec(rest);
        FutexWait(&state->word, word, &timeout);
    }
    state->sleepers.fetch_sub(1, std::memory_order_seq_cst);
    return result;
}

// Waits on unnamed events only, asleep on their words. -1 once the deadline passed, -2 when the
// wait failed, kNoVectorWait when the system has no vector wait (nothing was taken then).
int SleepForAny(Event* const* events, int count, bool infinite, int64_t deadlineNs)
{
    std::atomic<int>* words[kMaxWait];
    int seen[kMaxWait];
    for (int i = 0; i < count; ++i)
    {
        words[i] = &events[i]->GetState()->word;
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
        // Asleep only while every word is as seen unsignalled; a change since wakes at once.
        bool changed = false;
        for (int k = 0; k < count && !changed; ++k)
        {
            seen[k] = words[k]->load(std::memory_order_seq_cst);
            changed = IsSet(seen[k]);
        }
        if (changed)
            continue;
        if (const int error = FutexWaitAny(words, seen, count, infinite ? nullptr : &deadline))
        {
            if (error == ENOSYS)
            {
                gVectorWait.store(false, std::memory_order_relaxed);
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

// A polling wait's doorbell is lent to it by its thread, which keeps one between its waits, so that
// a wait makes no descriptor of its own. The thread's doorbell is closed by the last of its
// thread-local destructors made before its first polling wait; the waits after that (later
// destructors, pthread key destructors) and a wait inside another of the thread's waits (from a
// signal handler) make and close one each. A forked child's thread drops the doorbell it inherited
// (its parent's thread still sleeps on that eventfd) and makes its own. The plain thread-locals
// stay readable until the thread is gone, after the closer has run.
thread_local int tDoorbell = -1;
thread_local unsigned tDoorbellFork = 0;
thread_local bool tDoorbellLent = false;
thread_local bool tDoorbellClosed = false;

struct DoorbellCloser
{
    ~DoorbellCloser()
    {
        if (tDoorbell >= 0)
            close(tDoorbell);
        tDoorbell = -1;
        tDoorbellClosed = true;
    }
};

thread_local DoorbellCloser tDoorbellCloser;

// The doorbell of one wait: -1, with the last error set, when the system has no descriptor left;
// owned says that the wait closes it.
int LendDoorbell(bool& owned)
{
    owned = tDoorbellLent || tDoorbellClosed;
    if (owned)
    {
        const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0)
            SetLastErrorFromErrno(errno);
        return fd;
    }
    const unsigned forks = gForks.load(std::memory_order_relaxed);
    if (tDoorbell >= 0 && tDoorbellFork != forks)
    {
        close(tDoorbell);
        tDoorbell = -1;
    }
    if (tDoorbell < 0)
    {
        static_cast<void>(&tDoorbellCloser);  // its destructor closes what is made here
        tDoorbell = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (tDoorbell < 0)
        {
            SetLastErrorFromErrno(errno);
            return -1;
        }
        tDoorbellFork = forks;
    }
    tDoorbellLent = true;
    return tDoorbell;
}

void ReturnDoorbell(int fd, bool owned)
{
    if (owned)
        close(fd);
    else
        tDoorbellLent = false;
}

// What a polling wait polls: the FIFO of each named event and, when there are unnamed ones, the
// wait's doorbell last.
class PollSet
{
public:
    PollSet() = default;
    ~PollSet()
    {
        if (mDoorbell >= 0)
            ReturnDoorbell(mDoorbell, mOwned);
    }
    PollSet(const PollSet&) = delete;
    PollSet& operator=(const PollSet&) = delete;

    // False, with the last error set, when the system has no descriptor left for the doorbell.
    bool Build(Event* const* events, int count)
    {
        bool unnamed = false;
        for (int i = 0; i < count; ++i)
        {
            const Event::State* state = events[i]->GetState();
            mSlot[i] = -1;
            if (state->named)
            {
                mSlot[i] = mCount;
                mFds[mCount++] = pollfd{state->descriptor, POLLIN, 0};
            }
            else
                unnamed = true;
        }
        if (unnamed)
        {
            mDoorbell = LendDoorbell(mOwned);
            if (mDoorbell < 0)
                return false;
            mFds[mCount++] = pollfd{mDoorbell, POLLIN, 0};
        }
        return true;
    }
    int Doorbell() const { return mDoorbell; }
    pollfd* Fds() { return mFds; }
    int Count() const { return mCount; }
    // Whether poll found event i's FIFO readable; false for an unnamed event.
    bool Readable(int i) const { return mSlot[i] >= 0 && (mFds[mSlot[i]].revents & POLLIN) != 0; }
    // A rung doorbell is drained before the words are read: a Set after this rings again.
    void DrainIfRung()
    {
        if (mDoorbell >= 0 && (mFds[mCount - 1].revents & POLLIN))
            Drain(mDoorbell);
    }

private:
    pollfd mFds[kMaxWait + 1];
    int mSlot[kMaxWait];
    int mCount = 0;
    int mDoorbell = -1;
    bool mOwned = false;
};

// Takes the first event found signalled, lowest index first: an unnamed event by its word, a
// named one when poll found it readable. -1 for none.
int TakeFirst(Event* const* events, const PollSet& set, int count)
{
    for (int i = 0; i < count; ++i)
    {
        Event::State* state = events[i]->GetState();
        if (!state->named)
        {
            if (TakeWord(state))
                return i;
        }
        else if (set.Readable(i) && (state->manualReset || TakeTokens(state->descriptor, true) > 0))
            return i;
    }
    return -1;
}

// Polls the events' FIFOs and the wait's doorbell; swept says that every named event was found
// unsignalled just before, so only the unnamed ones need a look before the first sleep.
int PollForAny(Event* const* events, int count, bool infinite, int64_t deadlineNs, bool swept)
{
    PollSet set;
    if (!set.Build(events, count))
        return -2;
    const PollerEntries entries(events, count, set.Doorbell());
    if (swept)
    {
        // No FIFO is looked at here, so the table's revents stay clear.
        const int first = TakeFirst(events, set, count);
        if (first >= 0)
            return first;
    }
    else
    {
        int polledOnce;
        while ((polledOnce = PollOnce(set.Fds(), set.Count(), 0)) == 0)
        {
        }
        if (polledOnce < 0)
            return -2;
        set.DrainIfRung();
        const int first = TakeFirst(events, set, count);
        if (first >= 0)
            return first;
    }
    bool expired = false;
    for (;;)
    {
        const int timeout = expired ? 0 : PollTimeout(infinite, deadlineNs);
        if (timeout == 0)
            expired = true;
        const int polledOnce = PollOnce(set.Fds(), set.Count(), timeout);
        if (polledOnce < 0)
            return -2;
        if (polledOnce == 0)
            continue;
        set.DrainIfRung();
        const int first = TakeFirst(events, set, count);
        if (first >= 0)
            return first;
        if (expired)
            return -1;
    }
}

// Whether every named event of the wait has its FIFO readable now, looked at with one poll.
bool NamedAllReadable(Event* const* events, int count)
{
    pollfd fds[kMaxWait];
    int named = 0;
    for (int i = 0; i < count; ++i)
        if (events[i]->GetState()->named)
            fds[named++] = pollfd{events[i]->GetState()->descriptor, POLLIN, 0};
    if (named == 0)
        return true;
    while (poll(fds, static_cast<nfds_t>(named), 0) < 0)
        if (errno != EINTR)
            return false;
    for (int i = 0; i < named; ++i)
        if (!(fds[i].revents & POLLIN))
            return false;
    return true;
}

// Takes every event at once, or nothing. The moment they were all signalled together is the one
// after the unnamed auto-reset events were taken (each only from the word it was seen with), when
// every unnamed manual-reset word is still as seen and one poll finds every FIFO readable: a named
// manual-reset event reset since the wait's first look fails it there. The named auto-reset
// tokens are read last, so that a FIFO's token, which carries no count of its changes, is given
// back only when another reader took a later one first. An unnamed event is given back only if
// nobody changed it meanwhile, so that a Reset or a take in between stays as it was.
bool TakeAll(Event* const* events, int count, const int* seen)
{
    // Parked between its takes and its give-backs, the wait would hold events that others wait
    // for until it is resumed.
    const SuspensionDeferral hold;
    int taken = 0;
    bool whole = true;
    for (; taken < count; ++taken)
    {
        Event::State* state = events[taken]->GetState();
        if (state->manualReset || state->named)
            continue;
        int expected = seen[taken];
        if (!state->word.compare_exchange_strong(expected, Add(expected, 1), std::memory_order_acq_rel,
                                                 std::memory_order_relaxed))
        {
            whole = false;
            break;
        }
    }
    for (int i = 0; i < count && whole; ++i)
    {
        const Event::State* state = events[i]->GetState();
        if (state->manualReset && !state->named)
            whole = state->word.load(std::memory_order_seq_cst) == seen[i];
    }
    whole = whole && NamedAllReadable(events, count);
    int namedTaken = 0;
    for (; whole && namedTaken < count; ++namedTaken)
    {
        Event::State* state = events[namedTaken]->GetState();
        if (state->named && !state->manualReset && TakeTokens(state->descriptor, true) <= 0)
            whole = false;
    }
    if (whole)
        return true;
    for (int i = 0; i < taken; ++i)
    {
        Event::State* state = events[i]->GetState();
        if (!state->manualReset && !state->named)
            Publish(state, Add(seen[i], 1), seen[i]);
    }
    // The token that failed is not one of ours: namedTaken is one past it.
    for (int i = 0; i + 1 < namedTaken; ++i)
    {
        Event::State* state = events[i]->GetState();
        if (state->named && !state->manualReset)
            WriteToken(state->descriptor, true);
    }
    return false;
}

int WaitForAll(Event* const* events, int count, bool infinite, int64_t deadlineNs)
{
    bool anyNamed = false;
    for (int i = 0; i < count; ++i)
        anyNamed = anyNamed || events[i]->GetState()->named;
    // Unnamed events alone sleep on their words while the kernel can; otherwise the wait polls.
    const bool sleeps = !anyNamed && gVectorWait.load(std::memory_order_relaxed);
    PollSet set;
    if (!sleeps && !set.Build(events, count))
        return -2;
    const PollerEntries entries(events, sleeps ? 0 : count, set.Doorbell());
    if (sleeps)
        for (int i = 0; i < count; ++i)
            events[i]->GetState()->sleepers.fetch_add(1, std::memory_order_seq_cst);
    struct Leave
    {
        Event* const* events;
        int count;
        ~Leave()
        {
            for (int i = 0; i < count; ++i)
                events[i]->GetState()->sleepers.fetch_sub(1, std::memory_order_seq_cst);
        }
    } const leave{events, sleeps ? count : 0};

    const timespec deadline = ToTimespec(deadlineNs);
    int seen[kMaxWait];
    bool expired = false;
    for (;;)
    {
        if (PollTimeout(infinite, deadlineNs) == 0)
            expired = true;
        if (!sleeps)
        {
            const int polledOnce = PollOnce(set.Fds(), set.Count(), 0);
            if (polledOnce < 0)
                return -2;
            if (polledOnce == 0)
                continue;
            set.DrainIfRung();
        }
        bool missing = false;
        for (int i = 0; i < count; ++i)
        {
            const Event::State* state = events[i]->GetState();
            seen[i] = state->named ? 0 : state->word.load(std::memory_order_seq_cst);
            if (state->named ? !set.Readable(i) : !IsSet(seen[i]))
                missing = true;
        }
        if (!missing)
        {
            if (TakeAll(events, count, seen))
                return 0;
            continue;  // something changed meanwhile: look again
        }
        if (expired)
            return -1;
        if (sleeps)
        {
            // Asleep until a missing one changes; the others are watched too, so that their
            // Reset or take is seen before the missing one comes.
            std::atomic<int>* words[kMaxWait];
            for (int i = 0; i < count; ++i)
                words[i] = &events[i]->GetState()->word;
            const int error = FutexWaitAny(words, seen, count, infinite ? nullptr : &deadline);
            if (error == ENOSYS)
            {
                gVectorWait.store(false, std::memory_order_relaxed);
                return kNoVectorWait;
            }
            if (error)
            {
                SetLastErrorFromErrno(error);
                return -2;
            }
            continue;
        }
        // Asleep until a missing FIFO becomes readable or the doorbell rings.
        pollfd missingFds[kMaxWait + 1];
        int missingCount = 0;
        for (int i = 0; i < count; ++i)
            if (events[i]->GetState()->named && !set.Readable(i))
                missingFds[missingCount++] = pollfd{events[i]->GetState()->descriptor, POLLIN, 0};
        if (set.Doorbell() >= 0)
            missingFds[missingCount++] = pollfd{set.Doorbell(), POLLIN, 0};
        if (PollOnce(missingFds, missingCount, PollTimeout(infinite, deadlineNs)) < 0)
            return -2;
    }
}

}  // namespace

int Event::WaitChecked(Event* const* events, int count, bool waitAll, uint32_t ms)
{
    const bool infinite = ms == kInfinite;
    const int64_t deadline = infinite ? 0 : NowNs() + static_cast<int64_t>(ms) * 1000000;
    if (waitAll)
    {
        const int result = WaitForAll(events, count, infinite, deadline);
        // An older kernel: the same wait through a doorbell.
        return result == kNoVectorWait ? WaitForAll(events, count, infinite, deadline) : result;
    }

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
        if (count == 1)
            return SleepForOne(events[0]->mState, infinite, deadline);
        if (gVectorWait.load(std::memory_order_relaxed))
        {
            const int result = SleepForAny(events, count, infinite, deadline);
            if (result != kNoVectorWait)
                return result;
        }
        // An older kernel: the same wait through a doorbell.
    }
    return PollForAny(events, count, infinite, deadline, swept);
}

}  // namespace Quenstrel::Platform
