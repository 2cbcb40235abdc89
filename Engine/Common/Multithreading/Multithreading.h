// cMultithreading: the process-wide registry of cThread objects. It knows, through a thread-local
// slot, which cThread runs on the calling thread; it keeps the objects of live threads and of
// ended ones and deletes ended ones on request (Update); it can suspend and resume every other
// thread (the fatal-error path of cDebug does); at shutdown it terminates the threads that are
// left, one by one in order of registration. A program creates it once, on the thread that
// becomes "Main", before any cThread is made; cSingletonManager::DoneAll deletes it, on that
// same thread.
//
// A thread object's life is shared by its owner and the registry, so that an owner's Terminate,
// TerminateAndWait and delete may overlap Update and TerminateAndWaitAllThreads in any order.
// The registry's destructor deletes every object that is left, so owners are done with theirs
// before it begins: an object both of them delete is deleted twice, and a delete after it finds
// no registry. An object becomes visible once its base is built, and
// TerminateAndWaitAllThreads terminates only threads that their owners have resumed (a derived
// part may still be under construction before that). Update deletes an ended object only when
// no wait is inside it, no owner waited for it through TerminateAndWait, and the registry's
// shutdown did not end it: it deletes the objects that their owners let go with Terminate (or
// whose threads ended themselves). The others stay their owners' to delete, or the registry's
// destructor's. A thread object deleted while another thread's wait is still inside it
// (TerminateAndWaitAllThreads, WaitFor) lets that wait return first.
//
// Threads: every operation may be called from any thread; list changes take the registry's
// lock. The registry's lock may be held while a thread's lock is taken, never the other way
// round, and no thread is waited for, and no thread object deleted, while the registry's lock
// is held.
#pragma once

#include "Base/List.h"
#include "Base/Singleton.h"
#include "Multithreading/CriticalSection.h"
#include "Platform/Platform.h"

namespace Quenstrel::Platform
{
class ThreadLocalSlot;
}

namespace Quenstrel::Common
{

class cThread;
class cMultithreading;
QUENSTREL_SINGLETON_DECLARE(cMultithreading)

class QUENSTREL_COMMON_API cMultithreading : public tManualSingleton<cMultithreading>, public cThreadSafe
{
public:
    // Creates the registry (a second creation stops at the breakpoint trap) and makes the
    // calling thread's object "Main".
    static cMultithreading* Create();

    // The cThread of the calling thread, or null for a thread that no cThread runs.
    cThread* CurrentThread() const;
    // Deletes the objects of ended threads that their owners let go (see above); one that a wait
    // is still inside is left to a later Update.
    void Update();
    // Terminates every live thread that its owner has resumed, except the main thread, and
    // waits for each to end; called on a registered thread, it terminates that thread too but
    // does not wait for it. The objects it ended stay their owners' (Update leaves them), those
    // that were terminating already stay Update's; a thread never resumed is not touched.
    void TerminateAndWaitAllThreads();

    // Suspends every registered thread but the calling one; the fatal-error path of cDebug
    // calls it. Each thread's lock is waited for at most 100 ms, and the thread is suspended
    // also without it, since the failing thread may hold it.
    void SuspendThreads();
    // Undoes SuspendThreads for every registered thread but the calling one.
    void ResumeThreads();

private:
    friend class tSingletonBase<cMultithreading>;
    friend class cThread;

    cMultithreading();
    // Must run on the main thread: terminates and waits for the remaining threads, then deletes
    // every thread object it still holds.
    ~cMultithreading() override;

    void Initialize();
    void AddThread(cThread* thread);
    void ThreadTerminated(cThread* thread);
    // Forgets the object, lets a thread never resumed end, and waits until no other thread's
    // wait is inside the object.
    void ThreadDeleting(cThread* thread);
    // Terminates the thread; when this call is the one that ended it, Update leaves it to its
    // owner.
    void KeepIfEndedHere(cThread* thread);
    // A wait on thread begins or ends; owned: the waiter is the owner, waiting to delete it.
    void BeginWait(cThread* thread, bool owned);
    void EndWait(cThread* thread);
    void DeleteTerminatedThreads();
    // Runs action on every registered thread but the calling one, not terminating, under the
    // registry's lock and the thread's own lock when it comes within 100 ms.
    void ForOtherThreads(void (cThread::*action)());

    tList<cThread*> mThreads;
    tList<cThread*> mTerminatedThreads;
    bool mShuttingDown = false;
    Platform::ThreadLocalSlot* mCurrentThread = nullptr;
};

}  // namespace Quenstrel::Common
