#include "Platform/Thread.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "Platform/CodePage.h"
#include "Platform/Fatal.h"
#include "Platform/Futex_Linux.h"
#include "Platform/LastError.h"
#include "Platform/LastError_Linux.h"
#include "Platform/ThreadSuspension.h"

namespace Quenstrel::Platform
{

namespace
{

constexpr uint32_t kStillActive = 259;
// A suspender waits this long for the target to park before it gives up and returns; the target
// then parks whenever the signal reaches it.
constexpr int64_t kParkAckTimeoutNs = 2000000000;
constexpr size_t kMaxSystemName = 15;

int64_t NowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

uint32_t SystemThreadId()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

// The calling system thread's number, given out once per process: unlike the system's IDs, it
// never names a later thread, so a handle on an ended thread is never taken for the caller.
std::atomic<uint64_t> gNextSerial{1};
thread_local uint64_t tSerial = 0;

uint64_t CurrentSerial()
{
    if (tSerial == 0)
        tSerial = gNextSerial.fetch_add(1, std::memory_order_relaxed);
    return tSerial;
}

int SuspendSignal()
{
    return SIGRTMIN + 2;
}

// ThreadSanitizer sets up its signal bookkeeping of a thread lazily, in the thread's first
// blocking call, and a signal that arrives while it does so is dropped: its handler never runs
// and the reference it carries is never given back. A thread that may be suspended therefore
// makes that first call at once, with the suspend signal blocked; one sent meanwhile waits in
// the system and is handled when the mask is restored.
void PrepareForSuspendSignal()
{
    if (!kThreadSanitizer)
        return;
    sigset_t set, previous;
    sigemptyset(&set);
    sigaddset(&set, SuspendSignal());
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    poll(nullptr, 0, 0);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

SuspensionHold::SuspensionHold()
{
    sigset_t set, previous;
    sigemptyset(&set);
    sigaddset(&set, SuspendSignal());
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    mWasHeld = sigismember(&previous, SuspendSignal()) == 1;
}

SuspensionHold::~SuspensionHold()
{
    if (mWasHeld)
        return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SuspendSignal());
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

struct Thread::Control
{
    // References: every handle, the thread itself while it runs, and each suspend signal on its
    // way (its handler drops it).
    std::atomic<int> refs{1};
    // The suspend count and the futex word the gate and a parked thread wait on.
    std::atomic<int> count{0};
    // Bumped by the signal handler each time the thread parks, so a suspender sees it happen.
    std::atomic<int> parks{0};
    // 1 while the thread waits in the handler. A suspend that comes while it is still there (the
    // last resume has not let it go yet) gets no new handler call, since the signal is blocked
    // inside its own handler: the thread stays parked, and this says so.
    std::atomic<int> parked{0};
    // A suspend signal is on its way and its handler has not begun. A Suspend then sends none:
    // the handler reads the count only after clearing this, so it parks for that Suspend too.
    // Two signals of one number that wait together may be merged into one (ThreadSanitizer holds
    // back signals per number), and the reference of the lost one would never be given back.
    std::atomic<bool> signalPending{false};
    // Orders sending a suspend signal against the thread's end: a signal sent once the thread
    // has drained its pending ones would never be handled, and its reference never dropped. The
    // thread takes it only with the signal blocked, so it is never parked while holding it.
    std::mutex signalLock;
    std::atomic<bool> started{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> ended{false};
    std::atomic<uint32_t> id{0};
    // The serial of the system thread (0 until it has started).
    std::atomic<uint64_t> serial{0};
    std::atomic<uint32_t> exitCode{kStillActive};
    std::atomic<int> idealProcessor{-1};
    // Created by the layer; its system thread is detached.
    bool owned = false;
    pthread_t thread{};
    // The name the thread gives itself as it starts, cut to the system's 15 bytes.
    std::string systemName;
    Event endedEvent{true, false};
    ThreadFunction function = nullptr;
    void* argument = nullptr;

    // The body of every system thread the layer starts, from its gate to its end; a member, so
    // that it reaches the message queue of its thread.
    static void* Run(void* argument);
};

namespace
{

void AddRef(Thread::Control* control)
{
    control->refs.fetch_add(1, std::memory_order_relaxed);
}

void Release(Thread::Control* control)
{
    if (control->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    delete control;
}

// Wakes the thread waiting at its gate.
void WakeGate(Thread::Control* control)
{
    FutexWake(&control->count);
}

// Waits while the count is above 0: the start gate, and a parked thread.
void WaitWhileSuspended(Thread::Control* control)
{
    int n;
    while ((n = control->count.load()) > 0)
        FutexWait(&control->count, n);
}

// The SuspensionDeferral scopes the thread is in, and the suspension that came inside them. One
// at most: no suspend signal is sent while one is pending, and it stays pending until Park.
thread_local volatile sig_atomic_t tDeferrals = 0;
// Taken by one exchange: a scope that ends in a signal handler between a look and a clear would
// otherwise park for the same suspension again, or park for none.
thread_local std::atomic<Thread::Control*> tDeferredPark{nullptr};

// Parks the calling thread for the suspend signal that carried control, with that signal blocked.
void Park(Thread::Control* control)
{
    control->signalPending.store(false);
    control->parked.store(1, std::memory_order_release);
    control->parks.fetch_add(1, std::memory_order_release);
    FutexWake(&control->parks);
    WaitWhileSuspended(control);
    control->parked.store(0, std::memory_order_release);
    Release(control);
}

void OnSuspendSignal(int, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    auto* control = static_cast<Thread::Control*>(info->si_value.sival_ptr);
    if (control)
    {
        if (tDeferrals > 0)
            tDeferredPark.store(control, std::memory_order_relaxed);
        else
            Park(control);
    }
    errno = savedErrno;
}

void InstallSuspendHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action{};
        action.sa_sigaction = OnSuspendSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigaction(SuspendSignal(), &action, nullptr);
    });
}

// The system takes 15 bytes; a cut never splits a UTF-8 sequence.
std::string SystemName(const char16_t* name)
{
    std::string utf8 = Utf16ToUtf8(name);
    if (utf8.size() <= kMaxSystemName)
        return utf8;
    size_t cut = kMaxSystemName;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80)
        --cut;
    utf8.resize(cut);
    return utf8;
}

// The layer's threads are detached from the start: nothing joins them, and a handle may go
// before or after its thread.
const pthread_attr_t* DetachedAttributes()
{
    static pthread_attr_t* attributes = [] {
        auto* made = new pthread_attr_t;
        pthread_attr_init(made);
        pthread_attr_setdetachstate(made, PTHREAD_CREATE_DETACHED);
        return made;
    }();
    return attributes;
}

}  // namespace

SuspensionDeferral::SuspensionDeferral()
{
    tDeferrals = tDeferrals + 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

SuspensionDeferral::~SuspensionDeferral()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tDeferrals = tDeferrals - 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // The look spares the exchange when nothing is pending; the exchange decides.
    if (tDeferrals != 0 || !tDeferredPark.load(std::memory_order_relaxed))
        return;
    Thread::Control* const control = tDeferredPark.exchange(nullptr, std::memory_order_relaxed);
    if (!control)
        return;
    // Blocked as in the handler, so that a later suspension waits for this one to end.
    sigset_t set, previous;
    sigemptyset(&set);
    sigaddset(&set, SuspendSignal());
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    Park(control);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void* Thread::Control::Run(void* argument)
{
    auto* control = static_cast<Thread::Control*>(argument);
    PrepareForSuspendSignal();
    PrepareCrashStack();
    if (!control->systemName.empty())
        pthread_setname_np(pthread_self(), control->systemName.c_str());
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SuspendSignal());
    // The queue comes before the ID is known, so that a post to a known ID always finds it.
    Thread::OpenMessageQueue(control);
    control->serial.store(CurrentSerial(), std::memory_order_release);
    control->id.store(SystemThreadId(), std::memory_order_release);
    // Blocked since Create; a Suspend that came meanwhile parks the thread here.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    WaitWhileSuspended(control);
    if (!control->cancelled.load(std::memory_order_acquire))
        control->exitCode.store(control->function(control->argument), std::memory_order_release);
    else
        control->exitCode.store(0, std::memory_order_release);

    // A suspend signal that comes from here on must not reach a thread that is gone: block it
    // and settle those already pending, each of which holds a reference.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Before the end is seen, so that a post to an ended thread fails.
    Thread::CloseMessageQueue();
    {
        std::lock_guard<std::mutex> lock(control->signalLock);
        control->ended.store(true, std::memory_order_release);
    }
    control->endedEvent.Set();
    FutexWake(&control->parks);
    const timespec zero{0, 0};
    siginfo_t info;
    while (sigtimedwait(&set, &info, &zero) > 0)
        if (auto* pending = static_cast<Thread::Control*>(info.si_value.sival_ptr))
            Release(pending);
    Release(control);
    ReleaseCrashStack();
    return nullptr;
}

Thread* Thread::Create(ThreadFunction function, void* argument, const char16_t* name)
{
    InstallSuspendHandler();
    auto* control = new (std::nothrow) Control;
    if (!control)
    {
        SetLastError(8);  // not enough memory
        return nullptr;
    }
    if (!control->endedEvent.Valid())
    {
        delete control;
        return nullptr;
    }
    control->function = function;
    control->argument = argument;
    control->count.store(1, std::memory_order_relaxed);
    control->owned = true;
    control->refs.store(2, std::memory_order_relaxed);  // the handle and the thread
    if (name)
        control->systemName = SystemName(name);

    if (TakeInjectedFailure())
    {
        SetLastError(8);  // as when the system has no thread left
        delete control;
        return nullptr;
    }
    // The thread starts with the suspend signal blocked, inherited from here, until Run has set
    // it up: a Suspend that comes as soon as the gate opens must not park it inside the system's
    // or a sanitizer's start-up, or its own, which hold the allocator's locks that every other
    // thread needs.
    sigset_t suspendSignal, previousMask;
    sigemptyset(&suspendSignal);
    sigaddset(&suspendSignal, SuspendSignal());
    pthread_sigmask(SIG_BLOCK, &suspendSignal, &previousMask);
    const int error = pthread_create(&control->thread, DetachedAttributes(), &Control::Run, control);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    if (error != 0)
    {
        // Out of threads is what Windows reports as out of memory (8).
        if (error == EAGAIN)
            SetLastError(8);
        else
            SetLastErrorFromErrno(error);
        delete control;
        return nullptr;
    }
    return new Thread(control);
}

Thread* Thread::OpenCurrent()
{
    InstallSuspendHandler();
    PrepareForSuspendSignal();
    auto* control = new Control;
    control->thread = pthread_self();
    control->id.store(SystemThreadId(), std::memory_order_relaxed);
    control->serial.store(CurrentSerial(), std::memory_order_relaxed);
    control->started.store(true, std::memory_order_relaxed);
    OpenMessageQueue();
    return new Thread(control);
}

Thread::~Thread()
{
    // Nothing can resume a thread whose last handle goes: let it end without its function.
    CancelStart();
    Release(mControl);
}

bool Thread::CancelStart()
{
    if (!mControl->owned || mControl->started.load(std::memory_order_acquire))
        return false;
    mControl->cancelled.store(true, std::memory_order_release);
    ResumeFully();
    return true;
}

int Thread::Suspend()
{
    Control* c = mControl;
    if (c->ended.load(std::memory_order_acquire))
        return -1;
    const int parksBefore = c->parks.load(std::memory_order_acquire);
    const int previous = c->count.fetch_add(1);
    if (previous != 0 || !c->started.load(std::memory_order_acquire))
        return previous;  // already held, or still behind its gate
    if (IsCurrent())
    {
        WaitWhileSuspended(c);
        return previous;
    }
    {
        std::lock_guard<std::mutex> lock(c->signalLock);
        if (c->ended.load(std::memory_order_acquire))
            return previous;  // past its body: nothing is left to park
        if (!c->signalPending.exchange(true))
        {
            AddRef(c);  // for the handler
            sigval value;
            value.sival_ptr = c;
            if (pthread_sigqueue(c->thread, SuspendSignal(), value) != 0)
            {
                c->signalPending.store(false);
                Release(c);
                return previous;
            }
        }
    }
    // Returns once the thread is parked, has ended, or was resumed meanwhile.
    const int64_t deadline = NowNs() + kParkAckTimeoutNs;
    for (;;)
    {
        const int parks = c->parks.load(std::memory_order_acquire);
        if (parks != parksBefore || c->parked.load(std::memory_order_acquire) != 0 ||
            c->ended.load(std::memory_order_acquire) || c->count.load(std::memory_order_acquire) == 0)
            break;
        const int64_t rest = deadline - NowNs();
        if (rest <= 0)
            break;
        const timespec timeout{static_cast<time_t>(rest / 1000000000), static_cast<long>(rest % 1000000000)};
        FutexWait(&c->parks, parks, &timeout);
    }
    return previous;
}

int Thread::Resume()
{
    Control* c = mControl;
    int n = c->count.load(std::memory_order_acquire);
    do
    {
        if (n == 0)
            return 0;
    } while (!c->count.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel, std::memory_order_acquire));
    if (n == 1)
    {
        c->started.store(true, std::memory_order_release);
        WakeGate(c);
    }
    return n;
}

int Thread::ResumeFully()
{
    Control* c = mControl;
    const int previous = c->count.exchange(0, std::memory_order_acq_rel);
    if (previous > 0)
    {
        c->started.store(true, std::memory_order_release);
        WakeGate(c);
    }
    return previous;
}

bool Thread::Started() const
{
    return mControl->started.load(std::memory_order_acquire);
}

bool Thread::Ended() const
{
    return mControl->ended.load(std::memory_order_acquire);
}

bool Thread::Wait(uint32_t ms) const
{
    // The event is manual-reset, so the wait reads nothing from it: the acquire of the flag is
    // what orders the thread's last writes before the waiter's next ones.
    return mControl->endedEvent.Wait(ms) && mControl->ended.load(std::memory_order_acquire);
}

Event* Thread::EndedEvent() const
{
    return &mControl->endedEvent;
}

uint32_t Thread::Id() const
{
    return mControl->id.load(std::memory_order_acquire);
}

uint32_t Thread::ExitCode() const
{
    return mControl->exitCode.load(std::memory_order_acquire);
}

void Thread::SetIdealProcessor(int processor)
{
    mControl->idealProcessor.store(processor, std::memory_order_relaxed);
}

int Thread::IdealProcessor() const
{
    return mControl->idealProcessor.load(std::memory_order_relaxed);
}

bool Thread::IsCurrent() const
{
    // Not by the system's ID, which a later thread may get.
    return mControl->serial.load(std::memory_order_acquire) == CurrentSerial();
}

bool Thread::PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) const
{
    // While this handle lives, its control block is the one object at this address: a queue
    // that names it is this thread's.
    return PostToQueue(Id(), mControl->owned ? mControl : nullptr, message, wParam, lParam);
}

uint32_t CurrentThreadId()
{
    return SystemThreadId();
}

ThreadLocalSlot::ThreadLocalSlot()
{
    pthread_key_t key;
    const int error = pthread_key_create(&key, nullptr);
    if (error != 0)
    {
        SetLastErrorFromErrno(error);
        return;
    }
    mKey = static_cast<unsigned>(key);
    mValid = true;
}

ThreadLocalSlot::~ThreadLocalSlot()
{
    if (mValid)
        pthread_key_delete(static_cast<pthread_key_t>(mKey));
}

void* ThreadLocalSlot::Get() const
{
    return mValid ? pthread_getspecific(static_cast<pthread_key_t>(mKey)) : nullptr;
}

bool ThreadLocalSlot::Set(void* value)
{
    if (!mValid)
        return false;
    const int error = pthread_setspecific(static_cast<pthread_key_t>(mKey), value);
    if (error != 0)
    {
        SetLastErrorFromErrno(error);
        return false;
    }
    return true;
}

}  // namespace Quenstrel::Platform
