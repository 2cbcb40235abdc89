// cWorkerThreads: a pool of threads that run jobs (cWorkerPacket objects) from one shared
// priority queue: highest priority first, first come, first served within one priority. A
// caller queues a job with a data pointer and a priority, may wait for the pool to become idle
// through FinishedEvent, and may drop every waiting job. Each pool thread is a cWorkerThread,
// which wakes on the pool's packet event and then runs jobs until the queue is empty; a thread
// that takes a job while more wait and another thread sleeps wakes that one, so all threads get
// busy when enough jobs wait. The events are signalled only when their state changes or a
// sleeping thread is needed, so a busy pool makes no system calls per job. A job that also
// derives from cReferenced may be queued as referenced: the pool then holds a reference while it
// waits and while it runs, so such a job may live on the pool's reference alone.
//
// Threads: every operation may be called from any thread, jobs included; one lock, the pool's
// own, guards the queue, the counters and the events' state changes, and it is never held while
// a job runs or while the destructor waits. Jobs run concurrently, one per thread at a time;
// order is kept only in which job is taken next, not in which finishes first. The thread
// registry (cMultithreading) must exist for as long as the pool does. A job must not delete
// its own pool.
#pragma once

#include <atomic>
#include <cstdint>

#include "Base/List.h"
#include "Base/PriorityQueue.h"
#include "Base/String.h"
#include "Multithreading/CriticalSection.h"
#include "Multithreading/Event.h"
#include "Multithreading/Thread.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class cReferenced;
class cWorkerThreads;

class QUENSTREL_COMMON_API cWorkerPacket
{
public:
    virtual ~cWorkerPacket();
    // The job, run on a pool thread with the data given to SendPacket. An exception that leaves
    // it ends the process.
    virtual void Execute(void* pData) = 0;
};

class QUENSTREL_COMMON_API cWorkerThread : public cThread
{
protected:
    void OnEvent(cEvent* pEvent) override;

private:
    friend class cWorkerThreads;
    // Waits on the owner's packet event and starts at once.
    cWorkerThread(cWorkerThreads* pOwner, const cString& pName);

    cWorkerThreads* mOwner;
};

class QUENSTREL_COMMON_API cWorkerThreads : public cThreadSafe
{
public:
    // Starts numThreads threads: one thread is named as the pool, more are "<name>-00",
    // "<name>-01", ... A count below 1 is the assertion failure "pNumThreads > 0" and gives a
    // pool without threads; a thread the system cannot make is left out.
    cWorkerThreads(const cString& pName, int pNumThreads);
    // Stops every thread (a running job finishes first; no waiting job starts any more), waits
    // for the end of each without holding the pool's lock and deletes its object, then discards
    // the waiting jobs as CancelAllPackets does. Called from one of the pool's own jobs it would
    // wait for itself: an assertion failure that names the pool.
    ~cWorkerThreads() override;
    cWorkerThreads(const cWorkerThreads&) = delete;
    cWorkerThreads& operator=(const cWorkerThreads&) = delete;

    // Queues pPacket to run once with pData; the pool is busy (finished event reset) when this
    // returns. With pReferenced, a packet that derives from cReferenced gets a reference that
    // the pool holds until the job has run or is dropped. A null packet is an assertion failure
    // and queues nothing.
    void SendPacket(cWorkerPacket* pPacket, void* pData, int pPriority, bool pReferenced);
    // Drops every waiting job, releasing the pool's references; jobs that are running go on, and
    // the pool becomes idle when they have finished (at once when none runs).
    void CancelAllPackets();
    // True while the queue is empty and no job runs; the finished event is signalled exactly
    // then.
    bool IsFinished() const;
    // Manual reset; for waiting until the pool is idle. Never reset or set by the caller.
    cEvent& FinishedEvent() { return mFinishedEvent; }

    const cString& Name() const { return mName; }
    int NumThreads() const { return mThreads.Count(); }
    const tList<cWorkerThread*>& Threads() const { return mThreads; }

protected:
    // For tests of the key's wrap-around: the low half of the next key, which falls by one per
    // packet and is back at 0xFFFFFFFF whenever the pool is idle. Call it while the pool is busy.
    void SetPacketCounter(uint32_t pCounter);

private:
    friend class cWorkerThread;

    struct sItem
    {
        int64_t mKey;
        cWorkerPacket* mPacket;
        cReferenced* mReference;
        void* mData;
    };

    struct sTaken
    {
        cWorkerPacket* mPacket;
        void* mData;
        cReferenced* mReference;
    };

    // One wake-up of a pool thread: runs jobs while the queue has some and the thread is not
    // asked to stop.
    void RunPackets(const cWorkerThread* pThread);
    // With the lock held: takes the root job, holding a reference of its own, and wakes a
    // sleeping thread when more jobs wait. False when the queue is empty.
    bool TakeLocked(sTaken& pTaken);
    // With the lock held: wakes one sleeping thread unless one is woken already or none sleeps.
    void WakeLocked();
    // With the lock held: back to the idle state when nothing waits or runs.
    void FinishIfIdle();

    cString mName;
    tList<cWorkerThread*> mThreads;
    cEvent mPacketEvent{false, false, nullptr};
    cEvent mFinishedEvent{true, true, nullptr};
    // Under the lock, beside the events: every change of their state goes through the lock.
    // mPacketSignalled is set with the packet event and cleared by the thread that consumed it
    // when it comes in; mFinishedSignalled mirrors the finished event.
    bool mPacketSignalled = false;
    bool mFinishedSignalled = true;
    // Threads inside RunPackets; the others sleep on the packet event or are on their way to it.
    int mActiveThreads = 0;
    int mThreadCount = 0;
    // Unsigned: it wraps after 2^32 packets without an idle moment, which only perturbs the
    // order within one priority.
    uint32_t mPacketCounter = 0xFFFFFFFFu;
    tPriorityQueue<sItem> mQueue;
    // Jobs taken out of the queue and not yet finished (their references released too).
    std::atomic<int> mPacketsProcessing{0};
    // Set by the destructor under the lock: no thread takes a job from then on.
    bool mStopping = false;
};

}  // namespace Quenstrel::Common
