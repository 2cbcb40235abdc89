// cProfiler: timing markers from many threads at very little cost to the threads that record
// them, for a viewer that shows what each thread did when. A thread registers once; it then owns
// one of 128 rings of 64 markers, which only it writes and which it fills without a lock. A
// collecting thread (whoever calls Update or GetResults, or a recording thread whose ring is
// full) drains every ring under the profiler's one lock into a per-thread history of the last
// 1024 markers, from which GetResults copies a snapshot. It is a manual singleton: Create makes
// it, Done deletes it. cProfilerRangeBlock is its scope object, which records nothing.
//
// Times are raw counter values of the platform clock (Platform/Clock.h), the source cTimer
// reads too; GetPerformanceFrequency converts them. The overloads that take a time in seconds
// take a cTimer time: the clock's owner above this area installs the conversion
// (SetTimeConverter); until it does, seconds count from counter value 0.
//
// Threads: every operation may be called from any thread; the ones that record or change the
// calling thread's data are for a registered thread, and checking that is an assertion failure
// after which the call does nothing. A ring's positions are atomics: the owner publishes an
// entry with a release store of its write position, a drain frees entries with a release store
// of the read position, and both read the other's position with acquire. Marker names are kept
// as pointers and must outlive the profiler's use of them (literals).
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

#include "Base/Array.h"
#include "Base/Dictionary.h"
#include "Base/Singleton.h"
#include "Base/String.h"
#include "Multithreading/CriticalSection.h"
#include "Platform/Platform.h"
#include "Platform/Thread.h"

namespace Quenstrel::Common
{

class cProfiler;
QUENSTREL_SINGLETON_DECLARE(cProfiler)

class QUENSTREL_COMMON_API cProfiler : public tManualSingleton<cProfiler>
{
public:
    // The kind of a marker, chosen by the caller; any value may be used.
    enum eMarkerType : int
    {
        mtCustomRange = 3,  // a marker with a start and an end, from AddCustomRange
    };

    static constexpr int kMaxThreads = 128;
    static constexpr int kRingSize = 64;
    static constexpr int kHistorySize = 1024;
    static constexpr int kDefaultSortOrder = INT_MAX;

    struct sMarker
    {
        const char16_t* mName = nullptr;
        eMarkerType mType = eMarkerType(0);
        int64_t mStart = 0;
        // 0 for a point marker.
        int64_t mEnd = 0;
        cString mText;
    };

    // A thread's ring: entry = position mod kRingSize, at most kRingSize - 1 pending.
    struct alignas(64) sThreadRecording
    {
        // 0: the ring is free.
        std::atomic<uint32_t> mThreadUniqueID{0};
        // Written only by the owner thread.
        std::atomic<uint64_t> mMarkersWritePosition{0};
        // Written only by a drain, under the lock.
        std::atomic<uint64_t> mMarkersReadPosition{0};
        // The owner's last look at the read position, so that it reads the drains' line only
        // when the ring seems full. Owner only.
        uint64_t mOwnerReadPosition = 0;
        sMarker mMarkers[kRingSize];
    };

    struct sThread
    {
        cString mName;
        uint32_t mThreadID = 0;
        int mSortOrder = kDefaultSortOrder;
        // Oldest first.
        tClassArray<sMarker> mMarkers;
    };
    using tResults = tDictionary<unsigned int, sThread, 255, cAllocator>;

    // Seconds of the clock's owner to counter values.
    using tTimeToCounter = unsigned long long (*)(double time);
    // Installed once by the clock (cTimer); null puts back counting from counter value 0.
    static void SetTimeConverter(tTimeToCounter pConverter);

    cProfiler(const cProfiler&) = delete;
    cProfiler& operator=(const cProfiler&) = delete;

    // Registers the calling thread under pName with a new unique ID (never reused; the first of
    // the process is 1) and gives it a ring. Registering twice is the assertion failure
    // "!IsCurrentThreadRegistered()". When all rings are taken it is the assertion failure "0"
    // and the thread stays unregistered, leaving nothing behind.
    void RegisterCurrentThread(const cString& pName);
    // Removes the calling thread's history; its pending markers are dropped and its ring is
    // free again after the next drain.
    void UnregisterCurrentThread();
    bool IsCurrentThreadRegistered() const;
    // Results sort by this (kDefaultSortOrder unless set).
    void SetSortOrderForCurrentThread(int pSortOrder);

    // A marker at the current counter value. Drains every ring first when the caller's is full.
    void AddMarker(const char16_t* pName, eMarkerType pType, const cString& pText);
    // A marker at a cTimer time in seconds, without text.
    void AddMarker(const char16_t* pName, double pTime, eMarkerType pType);
    // A marker of type mtCustomRange from pStart to pEnd, cTimer times in seconds.
    void AddCustomRange(const char16_t* pName, double pStart, double pEnd, const cString& pText);

    // Records the calling thread's unique ID (0 when unregistered) as the sync thread, then
    // drains.
    void Update();
    // Empties pResults, drains, and fills it with every registered thread under its unique ID,
    // in order of registration, with its last (at most kHistorySize) markers, oldest first.
    void GetResults(tResults& pResults);

    // "PROFILER_SYNC", the name of synchronisation markers.
    const char16_t* GetSyncMakerID() const { return mSyncMarkerID; }
    uint32_t GetSyncThreadUniqueID() const { return mSyncThreadUniqueID.load(std::memory_order_acquire); }
    int64_t GetPerformanceFrequency() const { return mPerformanceFrequency; }

private:
    friend class tSingletonBase<cProfiler>;

    struct sThreadHistory
    {
        cString mName;
        uint32_t mThreadID = 0;
        int mSortOrder = kDefaultSortOrder;
        // Markers ever appended; entry = count mod kHistorySize.
        uint64_t mMarkerCount = 0;
        sMarker mMarkers[kHistorySize];
    };

    cProfiler();
    ~cProfiler() override;

    // The calling thread's ring; null, after the failed check "IsCurrentThreadRegistered()",
    // when it has none.
    sThreadRecording* CheckedRing() const;
    uint32_t CurrentUniqueID() const;
    void Enqueue(sThreadRecording* pRing, const char16_t* pName, eMarkerType pType, int64_t pStart, int64_t pEnd,
                 const cString& pText);
    void DrainMarkerQueues();
    static int64_t TimeToCounter(double pTime);

    static std::atomic<tTimeToCounter> sTimeToCounter;

    std::atomic<uint32_t> mSyncThreadUniqueID{0};
    const char16_t* mSyncMarkerID = u"PROFILER_SYNC";
    int64_t mPerformanceFrequency;
    sThreadRecording mThreadRecordings[kMaxThreads];
    // One past the highest ring ever claimed: drains look no further.
    std::atomic<int> mRingsInUse{0};
    Platform::ThreadLocalSlot mRecordingTlsIndex;
    Platform::ThreadLocalSlot mUniqueIdTlsIndex;
    tDictionary<unsigned int, sThreadHistory, 255, cAllocator> mThreads;
    cCriticalSection mLock;
};

// Marks a scope by name; it records nothing.
class QUENSTREL_COMMON_API cProfilerRangeBlock
{
public:
    explicit cProfilerRangeBlock(const char16_t* pName) : mName(pName) {}
    ~cProfilerRangeBlock() = default;
    cProfilerRangeBlock(const cProfilerRangeBlock&) = delete;
    cProfilerRangeBlock& operator=(const cProfilerRangeBlock&) = delete;

    const char16_t* Name() const { return mName; }

private:
    const char16_t* mName;
};

}  // namespace Quenstrel::Common
