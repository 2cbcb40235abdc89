#include "Platform/Lock.h"

#include <sys/single_threaded.h>

#include "Platform/Futex_Linux.h"

namespace Quenstrel::Platform
{

namespace
{

// The thread pointer: unique among live threads (it is what pthread_self returns) and one
// register read, where a call to pthread_self would cost as much as the whole uncontended path.
inline uintptr_t Self() noexcept
{
    return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
}

}  // namespace

void RecursiveLock::Enter() noexcept
{
    const uintptr_t self = Self();
    // Only the owner itself can have stored its own token, so a relaxed read decides ownership.
    if (mOwner.load(std::memory_order_relaxed) == self)
    {
        mCount.store(mCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return;
    }
    // While the process has one thread nobody can race for the word, so the locked instruction is
    // not needed (glibc's own locks do the same). The flag only ever goes from true to false.
    if (__libc_single_threaded && mState.load(std::memory_order_relaxed) == 0)
    {
        mState.store(1, std::memory_order_relaxed);
        mOwner.store(self, std::memory_order_relaxed);
        mCount.store(1, std::memory_order_relaxed);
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
    if (__libc_single_threaded)
    {
        mState.store(0, std::memory_order_relaxed);  // one thread: nobody sleeps on the word
        return true;
    }
    if (mState.fetch_sub(1, std::memory_order_release) != 1)
    {
        mState.store(0, std::memory_order_release);
        FutexWake(&mState, 1);
    }
    return true;
}

bool RecursiveLock::OwnedByCaller() const noexcept
{
    return mOwner.load(std::memory_order_relaxed) == Self();
}

}  // namespace Quenstrel::Platform
