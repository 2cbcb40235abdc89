#include "Platform/Lock.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Quenstrel::Platform
{

namespace
{

// pthread_self is unique among live threads and costs a register read, cheaper than gettid.
inline uintptr_t Self() noexcept
{
    return static_cast<uintptr_t>(pthread_self());
}

void FutexWait(std::atomic<int>* word, int expected) noexcept
{
    syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<int>* word) noexcept
{
    syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex word must be a plain int");

void RecursiveLock::Enter() noexcept
{
    const uintptr_t self = Self();
    // Only the owner itself can have stored its own token, so a relaxed read decides ownership.
    if (mOwner.load(std::memory_order_relaxed) == self)
    {
        mCount.store(mCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return;
    }
    int c = 0;
    if (!mState.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed))
    {
        if (c != 2)
            c = mState.exchange(2, std::memory_order_acquire);
        while (c != 0)
        {
            FutexWait(&mState, 2);  // spurious and interrupted wake-ups just loop
            c = mState.exchange(2, std::memory_order_acquire);
        }
    }
    mOwner.store(self, std::memory_order_relaxed);
    mCount.store(1, std::memory_order_relaxed);
}

bool RecursiveLock::TryEnter() noexcept
{
    const uintptr_t self = Self();
    if (mOwner.load(std::memory_order_relaxed) == self)
    {
        mCount.store(mCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return true;
    }
    int c = 0;
    if (!mState.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    mOwner.store(self, std::memory_order_relaxed);
    mCount.store(1, std::memory_order_relaxed);
    return true;
}

bool RecursiveLock::Leave() noexcept
{
    if (mOwner.load(std::memory_order_relaxed) != Self())
        return false;
    const int count = mCount.load(std::memory_order_relaxed) - 1;
    mCount.store(count, std::memory_order_relaxed);
    if (count > 0)
        return true;
    mOwner.store(0, std::memory_order_relaxed);
    if (mState.fetch_sub(1, std::memory_order_release) != 1)
    {
        mState.store(0, std::memory_order_release);
        FutexWake(&mState);
    }
    return true;
}

bool RecursiveLock::OwnedByCaller() const noexcept
{
    return mOwner.load(std::memory_order_relaxed) == Self();
}

}  // namespace Quenstrel::Platform
