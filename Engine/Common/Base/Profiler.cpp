/*
 * Collects timed markers from registered threads with little locking. A thread claims a ring from
 * a fixed array and is its only writer; a drain, run under mLock, moves the markers into that
 * thread's history, from which GetResults copies. Unregistering removes just the history, and the
 * next drain that finds a claimed ring without one frees it. A thread must therefore register
 * before it adds markers.
 */
#include "Base/Profiler.h"

#include "Base/Debug.h"
#include "Platform/Clock.h"

namespace Quenstrel::Common
{

QUENSTREL_SINGLETON_DEFINE(cProfiler)

std::atomic<cProfiler::tTimeToCounter> cProfiler::sTimeToCounter{nullptr};

void cProfiler::SetTimeConverter(tTimeToCounter pConverter)
{
    // Null goes back to scaling by the clock's frequency.
    sTimeToCounter.store(pConverter, std::memory_order_release);
}

int64_t cProfiler::TimeToCounter(double pTime)
{
    // Times come from callers: NaN counts as 0, and a time is held within what a 64-bit count
    // at the clock's frequency can express, so no conversion below leaves its range.
    const double limit = 4611686018427387904.0 / double(Platform::ClockFrequency());  // 2^62 counts
    // NaN is the one value that differs from itself.
    if (!(pTime == pTime))
        pTime = 0;
    else if (pTime > limit)
        pTime = limit;
    else if (pTime < -limit)
        pTime = -limit;
    // The converter replaces the frequency scaling and receives the time already limited. The
    // pointer is loaded once, so the one tested is the one called.
    if (tTimeToCounter converter = sTimeToCounter.load(std::memory_order_acquire))
        return int64_t(converter(pTime));
    // At a frequency of 1,000,000,000, a time of 1.5 gives 1,500,000,000 counts.
    return int64_t(double(Platform::ClockFrequency()) * pTime);
}

cProfiler::cProfiler() : mPerformanceFrequency(Platform::ClockFrequency())
{
    QASSERT(mRecordingTlsIndex.Valid() && mUniqueIdTlsIndex.Valid());
}

cProfiler::~cProfiler() = default;

void cProfiler::RegisterCurrentThread(const cString& pName)
{
    QASSERT(!IsCurrentThreadRegistered());
    if (IsCurrentThreadRegistered())
        return;

    static std::atomic<uint32_t> nextUniqueID{0};
    // The first id is 0 + 1 = 1, since 0 marks a free ring and a thread without an id.
    const uint32_t id = nextUniqueID.fetch_add(1, std::memory_order_relaxed) + 1;
    // The id itself is stored as the pointer value, so the slot owns no memory and a null slot
    // reads back as 0.
    mUniqueIdTlsIndex.Set(reinterpret_cast<void*>(uintptr_t(id)));

    // The history comes before the ring: a drain that meets the claimed ring must find it.
    {
        cBlockLocker lock(mLock);
        sThreadHistory& history = mThreads.Add(id);
        history.mName = pName;
        history.mThreadID = Platform::CurrentThreadId();
    }

    sThreadRecording* ring = nullptr;
    for (int i = 0; i < kMaxThreads && !ring; ++i)
    {
        // Reset on every pass, because a failed exchange overwrites it with the id of the ring's
        // holder. The acquire on success pairs with the drain's release of 0, so the zeroed
        // positions are visible to the new owner.
        uint32_t expected = 0;
        if (mThreadRecordings[i].mThreadUniqueID.compare_exchange_strong(expected, id, std::memory_order_acquire,
                                                                         std::memory_order_relaxed))
        {
            ring = &mThreadRecordings[i];
            int inUse = mRingsInUse.load(std::memory_order_relaxed);
            // Raises the number of rings a drain must scan, never lowers it: claiming index 2
            // makes it at least 3. A failed exchange reloads inUse, so the loop ends once another
            // thread has set a higher value.
            while (inUse < i + 1 && !mRingsInUse.compare_exchange_weak(inUse, i + 1, std::memory_order_release))
            {
            }
        }
    }
    if (!ring)
    {
        // Every ring is taken: the thread is simply not registered, with nothing left behind.
        {
            cBlockLocker lock(mLock);
            mThreads.Remove(id);
        }
        mUniqueIdTlsIndex.Set(nullptr);
        QASSERT(0);
        return;
    }
    QASSERT(ring->mMarkersReadPosition.load(std::memory_order_relaxed) == 0);
    QASSERT(ring->mMarkersWritePosition.load(std::memory_order_relaxed) == 0);
    ring->mOwnerReadPosition = 0;
    // Set last, since a non-null slot is what counts as registered.
    mRecordingTlsIndex.Set(ring);
}

void cProfiler::UnregisterCurrentThread()
{
    if (!CheckedRing())
        return;
    // The ring stays claimed here; only a drain may free it, and markers not yet drained are
    // dropped then.
    mRecordingTlsIndex.Set(nullptr);
    {
        cBlockLocker lock(mLock);
        mThreads.Remove(CurrentUniqueID());
    }
    // Cleared after the removal above, which still needs the id.
    mUniqueIdTlsIndex.Set(nullptr);
}

bool cProfiler::IsCurrentThreadRegistered() const
{
    return mRecordingTlsIndex.Get() != nullptr;
}

void cProfiler::SetSortOrderForCurrentThread(int pSortOrder)
{
    if (!CheckedRing())
        return;
    cBlockLocker lock(mLock);
    if (auto* item = mThreads.Find(CurrentUniqueID()))
        item->mValue.mSortOrder = pSortOrder;
}

void cProfiler::AddMarker(const char16_t* pName, eMarkerType pType, const cString& pText)
{
    if (sThreadRecording* ring = CheckedRing())
        Enqueue(ring, pName, pType, Platform::ClockCounter(), 0, pText);
}

void cProfiler::AddMarker(const char16_t* pName, double pTime, eMarkerType pType)
{
    if (sThreadRecording* ring = CheckedRing())
        Enqueue(ring, pName, pType, TimeToCounter(pTime), 0, cString::Empty());
}

void cProfiler::AddCustomRange(const char16_t* pName, double pStart, double pEnd, const cString& pText)
{
    if (sThreadRecording* ring = CheckedRing())
        Enqueue(ring, pName, mtCustomRange, TimeToCounter(pStart), TimeToCounter(pEnd), pText);
}

void cProfiler::Update()
{
    // Stores 0 when the calling thread is not registered.
    mSyncThreadUniqueID.store(CurrentUniqueID(), std::memory_order_release);
    DrainMarkerQueues();
}

void cProfiler::GetResults(tResults& pResults)
{
    pResults.Clear();
    // Drained first, so that markers still waiting in the rings are part of the results.
    DrainMarkerQueues();
    cBlockLocker lock(mLock);
    for (tDictionaryIterator<unsigned int, sThreadHistory, 255, cAllocator> it(mThreads); it.IsValid(); it.Next())
    {
        const sThreadHistory& history = it.Value();
        sThread& thread = pResults.Add(it.Key());
        thread.mName = history.mName;
        thread.mThreadID = history.mThreadID;
        thread.mSortOrder = history.mSortOrder;
        const uint64_t count = history.mMarkerCount < uint64_t(kHistorySize) ? history.mMarkerCount : kHistorySize;
        thread.mMarkers.SetCount(int(count));
        // Copies oldest first. With kHistorySize + 10 markers recorded, first is 10: the copy
        // starts at slot 10 and wraps round to end at slot 9.
        const uint64_t first = history.mMarkerCount - count;
        for (uint64_t i = 0; i < count; ++i)
            thread.mMarkers[int(i)] = history.mMarkers[(first + i) % kHistorySize];
    }
}

cProfiler::sThreadRecording* cProfiler::CheckedRing() const
{
    auto* ring = static_cast<sThreadRecording*>(mRecordingTlsIndex.Get());
    QASSERT(IsCurrentThreadRegistered());
    // Null for an unregistered thread, so callers test it and do nothing.
    return ring;
}

uint32_t cProfiler::CurrentUniqueID() const
{
    return uint32_t(reinterpret_cast<uintptr_t>(mUniqueIdTlsIndex.Get()));
}

void cProfiler::Enqueue(sThreadRecording* pRing, const char16_t* pName, eMarkerType pType, int64_t pStart,
                        int64_t pEnd, const cString& pText)
{
    // Positions count up without wrapping to the ring's size; only the slot index is taken modulo
    // kRingSize. The owner checks its own copy of the read position and loads the shared one only
    // when the ring looks full.
    const uint64_t write = pRing->mMarkersWritePosition.load(std::memory_order_relaxed);
    // Acquire: the drain's copies of the entries it freed are done before they are overwritten.
    // The read position only grows, so a stale look errs on the side of a full ring.
    if (write - pRing->mOwnerReadPosition >= uint64_t(kRingSize - 1))
        pRing->mOwnerReadPosition = pRing->mMarkersReadPosition.load(std::memory_order_acquire);
    // Still full after a fresh look, so the writer drains the rings itself; this is the only case
    // in which adding a marker takes mLock.
    if (write - pRing->mOwnerReadPosition >= uint64_t(kRingSize - 1))
    {
        DrainMarkerQueues();
        pRing->mOwnerReadPosition = pRing->mMarkersReadPosition.load(std::memory_order_acquire);
    }
    const uint64_t read = pRing->mOwnerReadPosition;
    QASSERT((int)(write - read) < (kRingSize - 1));
    // With kRingSize - 2 markers unread one more fits; with kRingSize - 1 the new marker is
    // dropped and no unread one is overwritten.
    if (!((int)(write - read) < (kRingSize - 1)))
        return;
    sMarker& marker = pRing->mMarkers[write % kRingSize];
    marker.mName = pName;
    marker.mType = pType;
    marker.mStart = pStart;
    marker.mEnd = pEnd;
    marker.mText = pText;
    // Published after the fields are filled, so a drain that sees the new position sees a complete
    // marker.
    pRing->mMarkersWritePosition.store(write + 1, std::memory_order_release);
}

void cProfiler::DrainMarkerQueues()
{
    // The lock makes the drain the single reader of every ring, whichever thread runs it.
    cBlockLocker lock(mLock);
    const int inUse = mRingsInUse.load(std::memory_order_acquire);
    for (int i = 0; i < inUse; ++i)
    {
        sThreadRecording& ring = mThreadRecordings[i];
        const uint32_t id = ring.mThreadUniqueID.load(std::memory_order_acquire);
        if (id == 0)
            continue;
        auto* item = mThreads.Find(id);
        if (!item)
        {
            // Its thread has unregistered and writes no more: drop what it left, zero both
            // positions, and only then free the ring for the next claim.
            for (sMarker& marker : ring.mMarkers)
                marker.mText = cString::Empty();
            ring.mMarkersWritePosition.store(0, std::memory_order_relaxed);
            ring.mMarkersReadPosition.store(0, std::memory_order_relaxed);
            ring.mThreadUniqueID.store(0, std::memory_order_release);
            continue;
        }
        sThreadHistory& history = item->mValue;
        // Read once: markers added during the copy wait for the next drain, so a busy writer
        // cannot keep the loop going.
        const uint64_t write = ring.mMarkersWritePosition.load(std::memory_order_acquire);
        uint64_t read = ring.mMarkersReadPosition.load(std::memory_order_relaxed);
        while (read != write)
        {
            QASSERT((int)(write - read) > 0);
            // Once the history is full, the newest marker replaces the oldest.
            history.mMarkers[history.mMarkerCount % kHistorySize] = ring.mMarkers[read % kRingSize];
            ++history.mMarkerCount;
            ++read;
            // Stored only after the copy, since it lets the owner reuse that slot.
            ring.mMarkersReadPosition.store(read, std::memory_order_release);
        }
    }
}

}  // namespace Quenstrel::Common
