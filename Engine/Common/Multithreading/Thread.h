// cThread: the base class of every thread the library and the plugin run (receivers, senders,
// timers, worker threads). An object owns one operating-system thread, created suspended, whose
// body is an event loop: it waits on a list of cEvent objects whose first entry is the thread's
// own wake event, with an optional idle period, and calls the virtual hooks below for each
// wake-up. A derived class adds its own waited events, overrides the hooks and calls Resume to
// start the loop. Every object registers with the thread registry cMultithreading, which must
// exist before the first cThread is made; it also knows which cThread runs on the calling thread.
//
// Threads: Resume, Suspend, Terminate and SetWaitedEvents may be called from any thread; they
// take the object's lock. PostMessageW, WaitFor and TerminateAndWait may be called from any
// thread. All hooks but HelpTerminate run on the object's own thread; HelpTerminate runs on the
// thread that calls Terminate, with the object's lock held, so it must not wait for the thread.
// The waited events are read by the loop without the lock: change them only before the thread
// is resumed or from the thread itself. The object's life is shared with the registry (see
// cMultithreading): its owner's waits and deletion and the registry's Update and
// TerminateAndWaitAllThreads may overlap in any order; the registry's destructor comes after.
#pragma once

#include <atomic>
#include <cstdint>

#include "Base/Array.h"
#include "Base/String.h"
#include "Multithreading/CriticalSection.h"
#include "Multithreading/Event.h"
#include "Platform/Platform.h"

namespace Quenstrel::Platform
{
class Thread;
}

namespace Quenstrel::Common
{

class cMultithreading;

enum eThreadState
{
    tsRunning = 0,
    tsSuspended = 1,
    tsTerminating = 2,
};

class QUENSTREL_COMMON_API cThread : public cThreadSafe
{
public:
    // A wait or idle period without limit.
    static constexpr unsigned kInfinite = cEvent::kInfinite;

    // Creates the thread suspended: nothing of it runs before Resume. idealProcessor below 0
    // means none. Registers the object with cMultithreading, which must exist, once the wake
    // event and the system thread are made; the registry leaves a thread that was never resumed
    // to its owner, since its derived parts may still be under construction. When the system
    // thread cannot be made (a failed check), the object counts as ended at once (tsTerminating,
    // nothing waits for it) and stays its owner's in the same way: the owner deletes it, or lets
    // it go with Terminate, after which Update deletes it as any ended thread.
    cThread(const cString& name, int idealProcessor);
    // Unregisters the object and frees what it owns. It neither stops nor waits for the thread:
    // delete an object only once its thread has ended, normally after TerminateAndWait. Waits
    // that other threads are still inside (WaitFor, the registry's TerminateAndWaitAllThreads)
    // are let return first; a thread never resumed ends at once, so such a wait returns.
    ~cThread() override;

    cThread(const cThread&) = delete;
    cThread& operator=(const cThread&) = delete;

    // Lowers the suspend count by one; the state becomes tsRunning when the count reaches 0.
    // No effect once the thread is terminating.
    void Resume();
    // Raises the suspend count; a running thread stops where it is until resumed. Not for the
    // calling thread's own object (an assertion failure). No effect once terminating.
    void Suspend();
    // Asks the loop to end at its next wake-up, which it causes at once, and lets a derived class
    // unblock its thread (HelpTerminate). Only the first call acts. A suspension is lifted so the
    // loop can see the request; a thread that was never resumed ends without running its loop.
    void Terminate();
    // Terminate, then waits without limit for the thread to end. The object is then its
    // owner's: cMultithreading::Update no longer deletes it, so the owner deletes it (or leaves
    // it to the registry's destructor). An owner that uses its object after the thread's end
    // ends it this way rather than by Terminate alone: an object ended by a Terminate of
    // another thread, and waited for by nobody, is Update's to delete. Called on the object's
    // own thread it only terminates: a thread cannot wait for its own end.
    void TerminateAndWait();
    // Waits up to ms for the thread to end; the outcome is not returned. Update does not delete
    // the object while the wait lasts.
    void WaitFor(unsigned ms);

    // The waited events become the wake event followed by the given null-terminated list, in
    // order. An event given twice, or the wake event itself, is an assertion failure
    // ("Duplicated waited event") and is not added again.
    void SetWaitedEvents(cEvent* first, ...);
    // The wake event followed by all of events; no duplicate test.
    void SetWaitedEvents(const tArray<cEvent*>& events);
    // Time-out of each wait in milliseconds (kInfinite: none); takes effect at the next wait.
    // After each idle period without an event, OnEvent(nullptr) is called.
    void SetIdlePeriodic(unsigned ms) { mIdlePeriod.store(ms, std::memory_order_relaxed); }

    // Posts (message, wParam, lParam) to the thread's message queue: 1 when posted, 0 with the
    // last error set when the thread has not started or has ended (1444), also once the system
    // has given its ID to another thread, or its queue is full (1816). The post does not wake the loop; the thread takes its messages with
    // Platform::TakeThreadMessage when it looks.
    int PostMessageW(unsigned message, uintptr_t wParam, intptr_t lParam);

    bool IsMain() const { return mMain; }
    const cString& Name() const { return mName; }
    Platform::Thread* Handle() const { return mHandle; }
    // The system's thread ID; 0 until the thread has started.
    uint32_t ID() const { return mID.load(std::memory_order_acquire); }
    eThreadState State() const { return mState.load(std::memory_order_acquire); }

    // The calling thread's object, or null for a thread that no cThread runs, and on a thread
    // whose loop is over (its thread_local values are destroyed after the owner may have deleted
    // the object).
    static cThread* Current();
    // The calling thread's name, or "Sys" where Current() is null.
    static const char16_t* CurrentName();

protected:
    // Entry 0 of the waited events; null for the main-thread object.
    cEvent* WakeEvent() const { return mWakeEvent; }

    // Makes the loop's blocking calls return; called by Terminate (see above).
    virtual void HelpTerminate() {}
    // The event loop: OnStart, the "started" log line, then wait and dispatch until terminating,
    // then OnTerminate and the "terminated" log line.
    virtual void MainLoop();
    virtual void OnStart() {}
    virtual void OnTerminate() {}
    // event is one of the waited events other than the wake event, or null after an idle period
    // without any event.
    virtual void OnEvent(cEvent* event) { (void)event; }
    // Called after every wake-up that does not end the loop.
    virtual void OnUpdate() {}

private:
    friend class cMultithreading;

    // The main-thread object "Main", made by cMultithreading for the thread that creates it.
    cThread();

    static uint32_t Function(void* object);
    // Terminate; true when this call is the one that acted.
    bool TerminateOnce();
    // The thread's function is past its loop: no Terminate acts from now on.
    void MarkEnded();
    // The wait of WaitFor and TerminateAndWait, without the registry's bookkeeping.
    void WaitForEnd(unsigned ms) const;

    // Suspension and resumption for the registry's SuspendThreads and ResumeThreads; the caller
    // holds (or gave up waiting for) the object's lock.
    void SuspendLocked();
    void ResumeLocked();

    bool mMain = false;
    cString mName;
    Platform::Thread* mHandle = nullptr;
    std::atomic<uint32_t> mID{0};
    std::atomic<eThreadState> mState{tsSuspended};
    cEvent* mWakeEvent = nullptr;
    tArray<cEvent*> mWaitedEvents;
    std::atomic<unsigned> mIdlePeriod{kInfinite};
    // Set by Terminate when the thread was never resumed: it then ends without its loop.
    std::atomic<bool> mStartCancelled{false};
    // Set, under the object's lock, by the first Terminate of an object whose system thread
    // could not be made: it then goes to the registry's ended threads.
    bool mLetGo = false;
    // The failing-wait log line is written once per thread.
    bool mWaitFailureLogged = false;
    // Kept by the registry under its lock: waits in progress on other threads, which the
    // destructor lets return first and Update does not delete under; and whether Update leaves
    // the ended object to its owner (who waited through TerminateAndWait, or whose thread the
    // registry's shutdown ended without its knowing).
    int mWaits = 0;
    bool mKeptForOwner = false;
};

}  // namespace Quenstrel::Common
