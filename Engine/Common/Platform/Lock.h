// A recursive lock of the platform layer, the ground of cCriticalSection. It is built on a futex
// word, so its constructor is constexpr and a static lock is constant-initialised: it works in
// any order of static initialisation and needs no destructor, so process-wide locks are never
// torn down while other threads still run. The owner and the recursion count are readable from
// any thread (cThreadSafe's destructor and LeaveRecursive need them). Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

class QUENSTREL_COMMON_API RecursiveLock
{
public:
    constexpr RecursiveLock() noexcept = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    // Blocks until the calling thread owns the lock; an owner enters again at once.
    void Enter() noexcept;
    // Enters without blocking; false when another thread owns the lock.
    bool TryEnter() noexcept;
    // Enters, waiting at most ms for another owner to leave; false when the time ran out. For
    // paths that must not hang on a lock whose owner may never leave (the fatal path).
    bool TryEnterFor(uint32_t ms) noexcept;
    // Leaves once. False, and nothing changes, when the calling thread does not own the lock.
    bool Leave() noexcept;

    bool OwnedByCaller() const noexcept;
    // True while any thread owns the lock.
    bool IsHeld() const noexcept { return mState.load(std::memory_order_relaxed) != 0; }
    // How often the owner entered; 0 when nobody owns the lock. Exact only for the owner.
    int RecursionCount() const noexcept { return mCount.load(std::memory_order_relaxed); }

private:
    // 0 free, 1 taken, 2 taken with possible sleepers.
    std::atomic<int> mState{0};
    std::atomic<int> mCount{0};
    // An opaque token of the owning thread, 0 when free.
    std::atomic<uintptr_t> mOwner{0};
};

}  // namespace Quenstrel::Platform
