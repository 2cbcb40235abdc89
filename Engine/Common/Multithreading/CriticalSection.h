// The library's locks. cCriticalSection is a recursive lock: the owning thread may enter again and
// must leave as often as it entered. cThreadSafe gives a derived object its own lock, and
// cBlockLocker / cBlockLockerCond hold a lock for a scope. A cCriticalSection is
// constant-initialised, so a static one may be used by constructors of other statics in any
// order, and it is never torn down. All operations may be called from any thread; none of these
// objects is copied or assigned.
#pragma once

#include "Base/Debug.h"
#include "Platform/Lock.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cCriticalSection
{
public:
    constexpr cCriticalSection() noexcept = default;
    cCriticalSection(const cCriticalSection&) = delete;
    cCriticalSection& operator=(const cCriticalSection&) = delete;

    void Enter() const { mLock.Enter(); }
    // True when entered; false at once when another thread holds the section.
    bool TryEnter() const { return mLock.TryEnter(); }
    // True when entered within ms; for paths that must not hang on a holder that never leaves.
    bool TryEnterFor(uint32_t ms) const { return mLock.TryEnterFor(ms); }
    // A thread that does not hold the section changes nothing by leaving it.
    void Leave() const { mLock.Leave(); }
    // Leaves until the recursion count is 0, so a thread that entered several times releases it
    // completely. Does nothing for a thread that does not hold it.
    void LeaveRecursive() const;

    // How often the holding thread entered (0 when free); exact only for the holder.
    int RecursionCount() const { return mLock.RecursionCount(); }
    bool IsHeld() const { return mLock.IsHeld(); }
    bool IsHeldByCaller() const { return mLock.OwnedByCaller(); }

private:
    mutable Platform::RecursiveLock mLock;
};

class QUENSTREL_COMMON_API cThreadSafe
{
public:
    cThreadSafe() = default;
    // Releases the destroying thread's holds; a hold of another thread is an assertion failure.
    virtual ~cThreadSafe();
    cThreadSafe(const cThreadSafe&) = delete;
    cThreadSafe& operator=(const cThreadSafe&) = delete;

    void Lock() const { mCriticalSection.Enter(); }
    bool TryLock() const { return mCriticalSection.TryEnter(); }
    bool TryLockFor(uint32_t ms) const { return mCriticalSection.TryEnterFor(ms); }
    void Unlock() const { mCriticalSection.Leave(); }

    const cCriticalSection& CriticalSection() const { return mCriticalSection; }

protected:
    cCriticalSection mCriticalSection;
};

class cBlockLocker
{
public:
    explicit cBlockLocker(const cThreadSafe* pObject) : mSection(pObject ? &pObject->CriticalSection() : nullptr)
    {
        QASSERT(mSection);
        if (mSection)
            mSection->Enter();
    }
    explicit cBlockLocker(const cCriticalSection& pSection) : mSection(&pSection) { mSection->Enter(); }
    ~cBlockLocker()
    {
        if (mSection)
            mSection->Leave();
    }
    cBlockLocker(const cBlockLocker&) = delete;
    cBlockLocker& operator=(const cBlockLocker&) = delete;

private:
    const cCriticalSection* mSection;
};

// A scope lock that neither enters nor leaves anything for a null section.
class cBlockLockerCond
{
public:
    explicit cBlockLockerCond(const cCriticalSection* pSection) : mSection(pSection)
    {
        if (mSection)
            mSection->Enter();
    }
    ~cBlockLockerCond()
    {
        if (mSection)
            mSection->Leave();
    }
    cBlockLockerCond(const cBlockLockerCond&) = delete;
    cBlockLockerCond& operator=(const cBlockLockerCond&) = delete;

private:
    const cCriticalSection* mSection;
};

}  // namespace Quenstrel::Common
