#include "Multithreading/WorkerThreads.h"

#include "Base/Debug.h"
#include "Base/Object.h"
#include "Base/Utils.h"

namespace Quenstrel::Common
{

cWorkerPacket::~cWorkerPacket() = default;

cWorkerThread::cWorkerThread(cWorkerThreads* pOwner, const cString& pName) : cThread(pName, -1), mOwner(pOwner)
{
    SetWaitedEvents(&pOwner->mPacketEvent, nullptr);
    Resume();
}

void cWorkerThread::OnEvent(cEvent* pEvent)
{
    (void)pEvent;
    mOwner->RunPackets(this);
}

cWorkerThreads::cWorkerThreads(const cString& pName, int pNumThreads) : mName(pName)
{
    QASSERT(pNumThreads > 0);
    for (int i = 0; i < pNumThreads; ++i)
    {
        const cString name = pNumThreads == 1
                                 ? mName
                                 : cString(cUtils::FmtStr(u"%s-%02u", static_cast<const char16_t*>(mName), unsigned(i)));
        auto* thread = new cWorkerThread(this, name);
        // A thread without a system thread counts as ended at once and belongs to the registry.
        if (thread->Handle())
        {
            cBlockLocker lock(this);
            mThreads.Append(thread);
            mThreadCount = mThreads.Count();
        }
    }
}

cWorkerThreads::~cWorkerThreads()
{
    bool ownJob = false;
    for (tListItem<cWorkerThread*>* item = mThreads.First(); item; item = item->mNext)
        ownJob = ownJob || item->mValue == cThread::Current();
    QASSERT_MSG(!ownJob, cUtils::FmtStr(u"The worker pool \"%s\" is deleted by one of its own jobs, which would "
                                        u"wait for itself.",
                                        static_cast<const char16_t*>(mName)));
    // Where the check returns (a debugger, a test's handler), the job would go on in a freed pool.
    if (ownJob)
        cDebug::TerminateApp(3);

    // No thread takes a job from here on, so none starts while the threads are stopped one by
    // one; each is the pool's to delete once it has ended.
    {
        cBlockLocker lock(this);
        mStopping = true;
    }
    while (mThreads.Count() > 0)
    {
        cWorkerThread* thread = mThreads.First()->mValue;
        mThreads.Remove(thread);
        thread->TerminateAndWait();
        delete thread;
    }

    cBlockLocker lock(this);
    mQueue.Clear();
}

void cWorkerThreads::SendPacket(cWorkerPacket* pPacket, void* pData, int pPriority, bool pReferenced)
{
    QASSERT(pPacket);
    if (!pPacket)
        return;
    cBlockLocker lock(this);
    if (mFinishedSignalled)
    {
        mFinishedEvent.Reset();
        mFinishedSignalled = false;
    }
    cReferenced* reference = pReferenced ? dynamic_cast<cReferenced*>(pPacket) : nullptr;
    if (reference)
        reference->AddRef();
    // As signed 64-bit numbers the keys order by the signed priority, then by the counter, which
    // falls, so that the earlier packet of one priority has the larger key.
    const uint64_t key = (uint64_t(uint32_t(pPriority)) << 32) | uint64_t(mPacketCounter);
    --mPacketCounter;
    mQueue.Push(sItem{int64_t(key), pPacket, reference, pData});
    WakeLocked();
}

void cWorkerThreads::CancelAllPackets()
{
    cBlockLocker lock(this);
    mQueue.Clear();
    FinishIfIdle();
}

bool cWorkerThreads::IsFinished() const
{
    cBlockLocker lock(this);
    return mQueue.IsEmpty() && mPacketsProcessing.load(std::memory_order_relaxed) == 0;
}

void cWorkerThreads::SetPacketCounter(uint32_t pCounter)
{
    cBlockLocker lock(this);
    mPacketCounter = pCounter;
}

void cWorkerThreads::RunPackets(const cWorkerThread* pThread)
{
    sTaken job;
    {
        cBlockLocker lock(this);
        // This thread consumed the signal: the next push or take may give another.
        mPacketSignalled = false;
        ++mActiveThreads;
        if (!TakeLocked(job))
        {
            // Another thread took it, or it was cancelled: an empty wake-up changes nothing.
            --mActiveThreads;
            return;
        }
    }
    for (;;)
    {
        try
        {
            job.mPacket->Execute(job.mData);
        }
        catch (...)
        {
            cDebug::AssertMessage(cUtils::FmtStr(u"A job of the worker pool \"%s\" threw an exception.",
                                                 static_cast<const char16_t*>(mName)));
            cDebug::TerminateApp(3);
        }

        // Outside the lock: a job that lives on this reference alone is deleted here, before the
        // job counts as finished, so that a caller waiting for the pool to be idle may tear down
        // what the job's destructor still uses.
        if (job.mReference)
            job.mReference->Release();
        bool more;
        {
            cBlockLocker lock(this);
            QASSERT(mPacketsProcessing.load(std::memory_order_relaxed) > 0);
            mPacketsProcessing.fetch_sub(1, std::memory_order_relaxed);
            // A thread asked to stop takes nothing more: the waiting jobs stay for the destructor.
            more = pThread->State() != tsTerminating && TakeLocked(job);
            if (!more)
            {
                --mActiveThreads;
                FinishIfIdle();
            }
        }
        if (!more)
            return;
    }
}

bool cWorkerThreads::TakeLocked(sTaken& pTaken)
{
    if (mStopping || mQueue.IsEmpty())
        return false;
    const sItem& top = mQueue.Top();
    pTaken = sTaken{top.mPacket, top.mData, top.mReference};
    // Held across the run: the queue's own reference goes with the pop.
    if (pTaken.mReference)
        pTaken.mReference->AddRef();
    mQueue.Pop();
    mPacketsProcessing.fetch_add(1, std::memory_order_relaxed);
    if (!mQueue.IsEmpty())
        WakeLocked();
    return true;
}

void cWorkerThreads::WakeLocked()
{
    if (mPacketSignalled || mActiveThreads >= mThreadCount)
        return;
    mPacketSignalled = true;
    mPacketEvent.Set();
}

void cWorkerThreads::FinishIfIdle()
{
    if (mQueue.IsEmpty() && mPacketsProcessing.load(std::memory_order_relaxed) == 0)
    {
        mPacketCounter = 0xFFFFFFFFu;
        if (!mFinishedSignalled)
        {
            mFinishedEvent.Set();
            mFinishedSignalled = true;
        }
    }
}

}  // namespace Quenstrel::Common
