/*
 * Tests a lock that its owner may enter repeatedly, with the owner and the depth visible to every
 * thread. It covers use during static initialisation, the rules for owner and count seen from two
 * threads, and exclusion under contention. The order of the global definitions below is itself
 * part of the first test.
 */
#include "Platform/Lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <type_traits>
#include <vector>

using Quenstrel::Platform::RecursiveLock;

namespace
{

// Declared ahead of its definition, so that the object below can use the lock before its own line
// is reached.
extern RecursiveLock gLateLock;

// Dynamic initialisation runs in definition order, so this constructor runs before the line that
// defines gLateLock. A lock that needed dynamic initialisation would be reset afterwards.
struct EntersEarly
{
    EntersEarly()
    {
        gLateLock.Enter();
        gLateLock.Enter();
    }
} gEntersEarly;

RecursiveLock gLateLock;

static_assert(std::is_trivially_destructible_v<RecursiveLock>, "process-wide locks are never torn down");

}  // namespace

TEST(RecursiveLock, WorksBeforeDynamicInitialisation)
{
    EXPECT_TRUE(gLateLock.OwnedByCaller()) << "the main thread ran the static constructors";
    // Both entries made by the static constructor must still be counted; an initialisation that
    // ran later would have reset them to 0.
    EXPECT_EQ(gLateLock.RecursionCount(), 2);
    EXPECT_TRUE(gLateLock.Leave());
    EXPECT_TRUE(gLateLock.Leave());
    EXPECT_FALSE(gLateLock.IsHeld());
}

TEST(RecursiveLock, OwnerAndCountAreVisibleToOtherThreads)
{
    RecursiveLock lock;
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_EQ(lock.RecursionCount(), 0);
    lock.Enter();
    EXPECT_TRUE(lock.TryEnter());
    EXPECT_TRUE(lock.OwnedByCaller());
    EXPECT_EQ(lock.RecursionCount(), 2);
    std::thread other([&] {
        EXPECT_TRUE(lock.IsHeld());
        EXPECT_FALSE(lock.OwnedByCaller());
        EXPECT_EQ(lock.RecursionCount(), 2);
        // TryEnter and not Enter, because the main thread holds the lock while it waits in join,
        // and a blocking call would never return.
        EXPECT_FALSE(lock.TryEnter());
        EXPECT_FALSE(lock.Leave()) << "a thread that does not own it cannot release it";
    });
    other.join();
    EXPECT_EQ(lock.RecursionCount(), 2);
    EXPECT_TRUE(lock.Leave());
    EXPECT_TRUE(lock.IsHeld());
    EXPECT_TRUE(lock.Leave());
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_FALSE(lock.Leave());
    std::thread later([&] {
        EXPECT_TRUE(lock.TryEnter());
        EXPECT_TRUE(lock.Leave());
    });
    later.join();
}

// Contended, nested entries: the counter is only right if no two threads were ever inside.
TEST(RecursiveLock, ExcludesOtherThreads)
{
    RecursiveLock lock;
    int counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    constexpr int kThreads = 4, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i)
            {
                lock.Enter();
                // Each thread adds itself after entering and removes itself before its last Leave,
                // so a value other than 0 means that two were inside together.
                if (inside.fetch_add(1) != 0)
                    overlapped = true;
                // Enters a second time so that the inner Leave is tested too. If that one already
                // released the lock, another thread could get in while this one is still counted
                // as inside.
                lock.Enter();
                ++counter;
                lock.Leave();
                inside.fetch_sub(1);
                lock.Leave();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(overlapped);
    // The counter is a plain int, so 4 * 20000 = 80000 is reached only if no increment was lost.
    EXPECT_EQ(counter, kThreads * kRounds);
    EXPECT_FALSE(lock.IsHeld());
}
