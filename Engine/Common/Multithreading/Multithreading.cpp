#include "Multithreading/Multithreading.h"

#include "Base/Debug.h"
#include "Base/ThreadHook.h"
#include "Multithreading/Thread.h"
#include "Platform/Thread.h"

namespace Quenstrel::Common
{

QUENSTREL_SINGLETON_DEFINE(cMultithreading)

namespace
{

// The fatal path must not hang on a lock that a failing (or parked) thread holds.
constexpr uint32_t kLockWaitMs = 100;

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
    {
        cBlockLocker lock(this);
        DeleteTerminatedThreads();
        // Left: the main-thread object.
        while (mThreads.Count() > 0)
            delete mThreads.First()->mValue;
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
    cBlockLocker lock(this);
    DeleteTerminatedThreads();
}

void cMultithreading::TerminateAndWaitAllThreads()
{
    Lock();
    while (mThreads.Count() > 1)
    {
        cThread* thread = mThreads.First()->mNext->mValue;
        Unlock();
        // Never waited for under the registry's lock: the ending thread takes it to move itself
        // to the ended threads.
        thread->Terminate();
        thread->WaitFor(cThread::kInfinite);
        Lock();
    }
    Unlock();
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
    cBlockLocker lock(this);
    mThreads.Remove(thread);
    mTerminatedThreads.Remove(thread);
}

void cMultithreading::DeleteTerminatedThreads()
{
    cBlockLocker lock(this);
    // Each destructor takes its object off the list.
    while (mTerminatedThreads.Count() > 0)
        delete mTerminatedThreads.First()->mValue;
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
