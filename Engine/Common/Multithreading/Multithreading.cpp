#include "Multithreading/Multithreading.h"

#include "Base/Array.h"
#include "Base/Debug.h"
#include "Base/ThreadHook.h"
#include "Multithreading/Thread.h"
#include "Platform/Clock.h"
#include "Platform/Thread.h"

namespace Quenstrel::Common
{

QUENSTREL_SINGLETON_DEFINE(cMultithreading)

namespace
{

// The fatal path must not hang on a lock that a failing (or parked) thread holds.
constexpr uint32_t kLockWaitMs = 100;
// A thread object being deleted while another thread's wait is inside it waits in steps this
// long; such a wait is on a thread that has ended or is ending, so it returns at once.
constexpr uint32_t kWaitReturnPollMs = 1;

}  // namespace

cMultithreading* cMultithreading::Create()
{
    const bool existed = HasInstance();
    cMultithreading* instance = tManualSingleton<cMultithreading>::Create();
    if (!existed && instance)
        instance->Initialize();
    return instance;
}

// What the fatal path of cDebug, below this area, asks of the registry.
static const sThreadHook* FatalPathHook()
{
    static const sThreadHook hook = {
        [](uint32_t waitMs) {
            if (!cMultithreading::HasInstance())
                return false;
            cMultithreading* registry = cMultithreading::Instance();
            // Held again inside SuspendThreads (it is recursive); only the first wait is bounded.
            if (!registry->TryLockFor(waitMs))
                return false;
            // Kept until the resume: a thread made meanwhile must not be resumed with the others,
            // and a thread parked late, inside the registry, cannot hold the resume up.
            registry->SuspendThreads();
            return true;
        },
        [] {
            if (!cMultithreading::HasInstance())
                return;
            cMultithreading* registry = cMultithreading::Instance();
            registry->ResumeThreads();
            registry->Unlock();
        },
        []() -> const char16_t* { return cMultithreading::HasInstance() ? cThread::CurrentName() : nullptr; },
    };
    return &hook;
}

cMultithreading::cMultithreading() : mCurrentThread(new Platform::ThreadLocalSlot)
{
    QASSERT(mCurrentThread->Valid());
    cThreadHook::Install(FatalPathHook());
}

cMultithreading::~cMultithreading()
{
    cThreadHook::Remove(FatalPathHook());
    // A thread without a cThread has no object to ask.
    const cThread* current = CurrentThread();
    if (!(current && current->IsMain()))
        cDebug::Assert(u"mCurrentThread->IsMain()", u"" __FILE__, __LINE__, nullptr);
    {
        cBlockLocker lock(this);
        mShuttingDown = true;
    }
    TerminateAndWaitAllThreads();
    // Every ended object, an owner's too, then the threads never resumed, then the main-thread
    // object; each destructor takes its object off the lists, outside the lock.
    for (;;)
    {
        cThread* thread = nullptr;
        {
            cBlockLocker lock(this);
            if (mTerminatedThreads.Count() > 0)
                thread = mTerminatedThreads.First()->mValue;
            else if (mThreads.Count() > 0)
                thread = mThreads.Last()->mValue;
        }
        if (!thread)
            break;
        delete thread;
    }
    mCurrentThread->Set(nullptr);
    delete mCurrentThread;
    mCurrentThread = nullptr;
}

void cMultithreading::Initialize()
{
    cBlockLocker lock(this);
    mShuttingDown = false;
    auto* main = new cThread();
    mCurrentThread->Set(main);
    mThreads.Append(main);
}

cThread* cMultithreading::CurrentThread() const
{
    return mCurrentThread ? static_cast<cThread*>(mCurrentThread->Get()) : nullptr;
}

void cMultithreading::Update()
{
    DeleteTerminatedThreads();
}

void cMultithreading::TerminateAndWaitAllThreads()
{
    // The caller's own thread cannot end while it waits here: it is only terminated, last.
    cThread* self = CurrentThread();
    for (;;)
    {
        cThread* thread = nullptr;
        {
            cBlockLocker lock(this);
            for (tListItem<cThread*>* item = mThreads.First(); item; item = item->mNext)
            {
                // A thread leaves this list before its end is seen, so a started one here is
                // running or ending; one never resumed may still be under construction.
                cThread* candidate = item->mValue;
                if (candidate != self && !candidate->IsMain() && candidate->mHandle && candidate->mHandle->Started())
                {
                    thread = candidate;
                    break;
                }
            }
            if (!thread)
                break;
            // The object cannot be deleted under this wait: its destructor lets it return.
            ++thread->mWaits;
        }
        // Never waited for under the registry's lock: the ending thread takes it to move itself
        // to the ended threads. An owner's delete may already be under way here, but only after
        // the thread's end, which Terminate cannot overlap: nothing of a derived part is reached.
        KeepIfEndedHere(thread);
        thread->WaitForEnd(cThread::kInfinite);
        EndWait(thread);
    }
    if (self && !self->IsMain())
        KeepIfEndedHere(self);
}

void cMultithreading::KeepIfEndedHere(cThread* thread)
{
    // Its owner does not know that it ends: Update must not delete it under the owner. One that
    // was terminating already (let go by its owner's Terminate, or ending by itself) stays
    // Update's to delete.
    if (!thread->TerminateOnce())
        return;
    cBlockLocker lock(this);
    thread->mKeptForOwner = true;
}

void cMultithreading::BeginWait(cThread* thread, bool owned)
{
    cBlockLocker lock(this);
    ++thread->mWaits;
    if (owned)
        thread->mKeptForOwner = true;
}

void cMultithreading::EndWait(cThread* thread)
{
    cBlockLocker lock(this);
    --thread->mWaits;
}

void cMultithreading::AddThread(cThread* thread)
{
    cBlockLocker lock(this);
    if (!mShuttingDown)
        mThreads.Append(thread);
}

void cMultithreading::ThreadTerminated(cThread* thread)
{
    cBlockLocker lock(this);
    mThreads.Remove(thread);
    mTerminatedThreads.Append(thread);
}

void cMultithreading::ThreadDeleting(cThread* thread)
{
    {
        // Off the lists first, so that nothing picks it up while it goes.
        cBlockLocker lock(this);
        mThreads.Remove(thread);
        mTerminatedThreads.Remove(thread);
    }
    // A thread never resumed would end only with its handle, which goes after the waits: it ends
    // now, without running anything, so that a wait on it (WaitFor) returns.
    if (thread->mHandle)
        thread->mHandle->CancelStart();
    for (;;)
    {
        {
            cBlockLocker lock(this);
            if (thread->mWaits == 0)
                return;
        }
        Platform::Sleep(kWaitReturnPollMs);
    }
}

void cMultithreading::DeleteTerminatedThreads()
{
    tArray<cThread*> ended;
    {
        cBlockLocker lock(this);
        for (tListItem<cThread*>* item = mTerminatedThreads.First(); item; item = item->mNext)
            if (item->mValue->mWaits == 0 && !item->mValue->mKeptForOwner)
                ended.Append(item->mValue);
        // Off the list before the lock goes, so that no other Update takes them too.
        for (int i = 0; i < ended.Count(); ++i)
            mTerminatedThreads.Remove(ended[i]);
    }
    // Outside the lock: a destructor may itself wait for a thread that is ending and needs it.
    for (int i = 0; i < ended.Count(); ++i)
        delete ended[i];
}

void cMultithreading::SuspendThreads()
{
    ForOtherThreads(&cThread::SuspendLocked);
}

void cMultithreading::ResumeThreads()
{
    // A parked thread may hold its own lock: the same bounded wait as SuspendThreads.
    ForOtherThreads(&cThread::ResumeLocked);
}

void cMultithreading::ForOtherThreads(void (cThread::*action)())
{
    cBlockLocker lock(this);
    const cThread* self = CurrentThread();
    for (tListItem<cThread*>* item = mThreads.First(); item; item = item->mNext)
    {
        cThread* thread = item->mValue;
        if (thread == self)
            continue;
        const bool locked = thread->TryLockFor(kLockWaitMs);
        if (thread->State() != tsTerminating)
            (thread->*action)();
        if (locked)
            thread->Unlock();
    }
}

}  // namespace Quenstrel::Common
