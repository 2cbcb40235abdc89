#include "Multithreading/Thread.h"

#include <cstdarg>

#include "Base/Debug.h"
#include "Base/LogHook.h"
#include "Base/TextManager.h"
#include "Multithreading/Multithreading.h"
#include "Platform/Clock.h"
#include "Platform/LastError.h"
#include "Platform/Thread.h"

namespace Quenstrel::Common
{

namespace
{

constexpr int kWaitedEventsUnit = 64;
constexpr uint32_t kErrorInvalidThreadId = 1444;
// A wait that keeps failing would spin on the loop: each failure waits this long first.
constexpr uint32_t kWaitFailureBackOffMs = 1;

// Logging sits above this area: its lines go through the hook the logger installs.
void LogText(eLogLevel level, const char16_t* key)
{
    if (!cLogHook::IsInstalled())
        return;
    cLogHook::Log(0, level, cTextManager::Instance()->GetText(key), nullptr);
}

}  // namespace

cThread::cThread(const cString& name, int idealProcessor) : mName(name)
{
    cMultithreading* registry = cMultithreading::Instance();

    mWakeEvent = new cEvent(false, false, nullptr);
    mWaitedEvents.SetAllocUnit(kWaitedEventsUnit);
    mWaitedEvents.Append(mWakeEvent);

    mHandle = Platform::Thread::Create(&cThread::Function, this, mName);
    const bool hThread = mHandle != nullptr;
    // A thread that could not be made counts as ended at once, so nothing waits for it; but it
    // stays among the live threads, its owner's as a thread never resumed is, until its owner's
    // first Terminate lets it go (only the owner knows when the derived parts are built).
    if (!hThread)
        mState.store(tsTerminating, std::memory_order_release);
    if (mHandle && idealProcessor >= 0)
        mHandle->SetIdealProcessor(idealProcessor);
    // Only now, with everything the registry may touch in place.
    registry->AddThread(this);
    QASSERT(hThread);
}

cThread::cThread() : mMain(true), mName(u"Main")
{
    mWaitedEvents.SetAllocUnit(kWaitedEventsUnit);
    mHandle = Platform::Thread::OpenCurrent();
    mID.store(Platform::CurrentThreadId(), std::memory_order_release);
    mState.store(tsRunning, std::memory_order_release);
}

cThread::~cThread()
{
    cMultithreading::Instance()->ThreadDeleting(this);
    cLogHook::ThreadGone(this);
    // A thread never resumed has been let go (ThreadDeleting) and runs nothing.
    delete mHandle;
    mHandle = nullptr;
    delete mWakeEvent;
    mWakeEvent = nullptr;
}

void cThread::Resume()
{
    cBlockLocker lock(this);
    if (State() == tsTerminating)
        return;
    ResumeLocked();
}

void cThread::Suspend()
{
    const bool other = Current() != this;
    if (!other)
    {
        // A thread parking itself would never come back to resume itself.
        cDebug::Assert(u"Current() != this", u"" __FILE__, __LINE__, nullptr);
        return;
    }
    cBlockLocker lock(this);
    if (State() == tsTerminating)
        return;
    SuspendLocked();
}

void cThread::SuspendLocked()
{
    if (!mHandle)
        return;
    mHandle->Suspend();
    mState.store(tsSuspended, std::memory_order_release);
}

void cThread::ResumeLocked()
{
    if (!mHandle)
        return;
    if (mHandle->Resume() < 2)
        mState.store(tsRunning, std::memory_order_release);
}

void cThread::Terminate()
{
    TerminateOnce();
}

bool cThread::TerminateOnce()
{
    QASSERT(!mMain);
    if (mMain)
        return false;
    bool letGo = false;
    {
        cBlockLocker lock(this);
        if (State() != tsTerminating)
        {
            // Decided under the lock, which every Resume takes: a thread that was never resumed
            // ends without its loop, so nothing of it runs after its owner gave it up.
            if (mHandle && !mHandle->Started())
                mStartCancelled.store(true, std::memory_order_release);
            mState.store(tsTerminating, std::memory_order_release);
            mWakeEvent->Set();
            // A suspended loop could never see the request.
            if (mHandle)
                mHandle->ResumeFully();
            HelpTerminate();
            return true;
        }
        // No thread of its own will ever move an object that could not be made to the ended
        // ones: its first Terminate does.
        letGo = !mHandle && !mLetGo;
        mLetGo = true;
    }
    // Outside the object's lock, which is never held while the registry's is taken.
    if (letGo)
        cMultithreading::Instance()->ThreadTerminated(this);
    return false;
}

void cThread::TerminateAndWait()
{
    if (mMain || (mHandle && mHandle->IsCurrent()))
    {
        Terminate();
        return;
    }
    // Taken before the thread can end, so that no Update deletes the object under its owner.
    cMultithreading* registry = cMultithreading::Instance();
    registry->BeginWait(this, true);
    Terminate();
    WaitForEnd(kInfinite);
    registry->EndWait(this);
}

void cThread::WaitFor(unsigned ms)
{
    cMultithreading* registry = cMultithreading::Instance();
    registry->BeginWait(this, false);
    WaitForEnd(ms);
    registry->EndWait(this);
}

void cThread::WaitForEnd(unsigned ms) const
{
    if (mHandle)
        mHandle->Wait(ms);
}

void cThread::SetWaitedEvents(cEvent* first, ...)
{
    QASSERT(!mMain);
    if (mMain)
        return;
    cBlockLocker lock(this);
    tArray<cEvent*> events;
    events.SetAllocUnit(kWaitedEventsUnit);
    events.Append(mWakeEvent);
    va_list args;
    va_start(args, first);
    for (cEvent* event = first; event; event = va_arg(args, cEvent*))
    {
        // Checked against the new list, which holds the wake event already.
        if (events.Contains(event))
        {
            cDebug::Assert(u"!mWaitedEvents.Contains(event)", u"" __FILE__, __LINE__, u"Duplicated waited event");
            continue;
        }
        events.Append(event);
    }
    va_end(args);
    mWaitedEvents = events;
}

void cThread::SetWaitedEvents(const tArray<cEvent*>& events)
{
    QASSERT(!mMain);
    if (mMain)
        return;
    cBlockLocker lock(this);
    tArray<cEvent*> list;
    list.SetAllocUnit(kWaitedEventsUnit);
    list.Append(mWakeEvent);
    list.Append(events);
    mWaitedEvents = list;
}

int cThread::PostMessageW(unsigned message, uintptr_t wParam, intptr_t lParam)
{
    // Through the handle, not the recorded ID: the system reuses the IDs of ended threads. A
    // thread that has not started (behind its start gate) takes no messages yet.
    if (!mHandle || ID() == 0)
    {
        Platform::SetLastError(kErrorInvalidThreadId);
        return 0;
    }
    return mHandle->PostMessage(message, wParam, lParam) ? 1 : 0;
}

cThread* cThread::Current()
{
    return cMultithreading::Instance()->CurrentThread();
}

const char16_t* cThread::CurrentName()
{
    const cThread* thread = Current();
    return thread ? static_cast<const char16_t*>(thread->mName) : u"Sys";
}

uint32_t cThread::Function(void* object)
{
    auto* thread = static_cast<cThread*>(object);
    cMultithreading* registry = cMultithreading::Instance();
    registry->mCurrentThread->Set(thread);
    thread->mID.store(Platform::CurrentThreadId(), std::memory_order_release);
    if (!thread->mStartCancelled.load(std::memory_order_acquire))
        thread->MainLoop();
    // The owner may delete the object as soon as the end below is seen, while this system thread
    // still destroys its thread_local values, which may ask for the current thread.
    registry->mCurrentThread->Set(nullptr);
    thread->MarkEnded();
    // The object may be deleted as soon as it is on the list of ended threads: not touched after.
    registry->ThreadTerminated(thread);
    return 0;
}

void cThread::MarkEnded()
{
    // Under the lock that Terminate holds while it calls HelpTerminate: a Terminate that began
    // before the end is over before anyone can see the end (and delete the object), and a later
    // one does nothing.
    cBlockLocker lock(this);
    mState.store(tsTerminating, std::memory_order_release);
}

void cThread::MainLoop()
{
    OnStart();
    LogText(llInfo, u"cThread_ThreadStarted");
    for (;;)
    {
        const int result = cEvent::WaitForMultiple(&mWaitedEvents[0], mWaitedEvents.Count(), false,
                                                   mIdlePeriod.load(std::memory_order_relaxed));
        if (State() == tsTerminating)
            break;
        if (result == -1)
        {
            OnEvent(nullptr);
        }
        else if (result == -2)
        {
            if (!mWaitFailureLogged)
            {
                mWaitFailureLogged = true;
                LogText(llError, u"cThread_WaitFailed");
            }
            Platform::Sleep(kWaitFailureBackOffMs);
        }
        else if (result > 0 && result < mWaitedEvents.Count())
        {
            OnEvent(mWaitedEvents[result]);
        }
        OnUpdate();
    }
    OnTerminate();
    LogText(llInfo, u"cThread_ThreadTerminated");
}

}  // namespace Quenstrel::Common
