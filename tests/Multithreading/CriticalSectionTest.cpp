/*
 * Checks the recursive lock and its scoped lockers by counting entries on the holding thread and
 * probing with TryEnter or TryLock from a second one. The probe has to run elsewhere, because the
 * holder's own attempt succeeds and adds an entry. Each successful try therefore needs its own
 * leave, on the same thread.
 */
#include "Multithreading/CriticalSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "FailureRecorder.h"

using namespace Quenstrel::Common;

namespace
{

extern cCriticalSection gLateSection;

// Runs before gLateSection's definition line: only a constant-initialised section keeps these
// entries instead of being reset afterwards.
struct EntersEarly
{
    EntersEarly() { gLateSection.Enter(); }
} gEntersEarly;

// Dynamic initialisation follows the order of definition, so gEntersEarly has already entered by
// the time this line is reached. A constructor running only now would wipe that entry.
cCriticalSection gLateSection;

class Guarded : public cThreadSafe
{
public:
    int value = 0;
};

// Runs body on another thread and waits for it.
template <typename F>
void OnOtherThread(F body)
{
    std::thread t(body);
    t.join();
}

}  // namespace

TEST(cCriticalSection, UsableByStaticConstructorsInAnyOrder)
{
    // The static constructor's entry is still held here, with this thread as its owner, so this
    // thread can also release it.
    EXPECT_TRUE(gLateSection.IsHeldByCaller());
    EXPECT_EQ(gLateSection.RecursionCount(), 1);
    gLateSection.Leave();
    EXPECT_FALSE(gLateSection.IsHeld());
}

TEST(cCriticalSection, LeaveRecursiveReleasesEveryEntry)
{
    cCriticalSection section;
    section.Enter();
    section.Enter();
    EXPECT_TRUE(section.TryEnter());
    EXPECT_EQ(section.RecursionCount(), 3);
    OnOtherThread([&] {
        section.LeaveRecursive();  // not the holder: changes nothing
        EXPECT_FALSE(section.TryEnter());
    });
    EXPECT_EQ(section.RecursionCount(), 3);
    section.LeaveRecursive();
    EXPECT_FALSE(section.IsHeld());
    OnOtherThread([&] {
        EXPECT_TRUE(section.TryEnter());
        section.Leave();
    });
}

TEST(cThreadSafe, TryLockFailsAtOnceForAnotherThreadAndNestsForTheHolder)
{
    Guarded object;
    object.Lock();
    EXPECT_TRUE(object.TryLock());
    OnOtherThread([&] { EXPECT_FALSE(object.TryLock()); });
    object.Unlock();
    // Lock and TryLock made two holds and one Unlock took back one, so the other thread is still
    // refused.
    OnOtherThread([&] { EXPECT_FALSE(object.TryLock()) << "TryLock needs its own Unlock"; });
    object.Unlock();
    OnOtherThread([&] {
        EXPECT_TRUE(object.TryLock());
        object.Unlock();
    });
}

TEST(cThreadSafe, DestructorReleasesTheDestroyingThreadsHolds)
{
    TestSupport::FailureRecorder recorder;
    {
        Guarded object;
        object.Lock();
        // Locals are destroyed in reverse order, the locker before the object. The holds go 1, 2,
        // 3, then 2 after Unlock and 1 after the locker, which leaves one for the object's
        // destructor to release.
        cBlockLocker inner(&object);
        object.Lock();
        // Leaving the scope in this order destroys the object while this thread holds it three
        // times; the locker's own leave then finds nothing left to release.
        object.Unlock();
    }
    EXPECT_EQ(recorder.Count(), 0u);
}

TEST(cThreadSafe, DestroyingWhileAnotherThreadHoldsTheLockIsAFailure)
{
    TestSupport::FailureRecorder recorder;
    auto* object = new Guarded;
    std::atomic<bool> held{false}, destroyed{false};
    std::thread holder([&] {
        object->Lock();
        held = true;
        // The holder must stay alive and keep its hold until the delete is over, and the delete
        // must not start before held is set. It does not unlock afterwards, since the object is
        // gone by then.
        while (!destroyed)
            std::this_thread::yield();
    });
    while (!held)
        std::this_thread::yield();
    delete object;
    destroyed = true;
    holder.join();
    ASSERT_EQ(recorder.Count(), 1u);
    EXPECT_NE(recorder.Last().find("Expression: !mCriticalSection.IsHeld()"), std::string::npos) << recorder.Last();
}

TEST(cBlockLocker, HoldsForItsScopeAndNests)
{
    Guarded object;
    {
        cBlockLocker outer(&object);
        {
            cBlockLocker inner(object.CriticalSection());
            OnOtherThread([&] { EXPECT_FALSE(object.TryLock()); });
        }
        OnOtherThread([&] { EXPECT_FALSE(object.TryLock()); });
    }
    OnOtherThread([&] {
        EXPECT_TRUE(object.TryLock());
        object.Unlock();
    });
    TestSupport::FailureRecorder recorder;
    {
        // The count of one covers the whole life of the locker: construction reports the null, and
        // destruction adds no second failure.
        cBlockLocker none(static_cast<const cThreadSafe*>(nullptr));
    }
    EXPECT_EQ(recorder.Count(), 1u) << "a locker needs an object";
}

TEST(cBlockLockerCond, NullNeitherEntersNorLeaves)
{
    cCriticalSection section;
    section.Enter();
    {
        cBlockLockerCond none(nullptr);
    }
    EXPECT_EQ(section.RecursionCount(), 1) << "nothing was left";
    {
        cBlockLockerCond some(&section);
        EXPECT_EQ(section.RecursionCount(), 2);
    }
    EXPECT_EQ(section.RecursionCount(), 1);
    section.Leave();
}

TEST(cBlockLocker, ExcludesOtherThreads)
{
    Guarded object;
    constexpr int kThreads = 4, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i)
            {
                cBlockLocker lock(&object);
                const int seen = object.value;
                // The nested locker sits between the read and the write. If its leave, or a
                // missing lock, let another thread in, updates would be lost and the total would
                // fall short of 4 * 20000 = 80000.
                cBlockLocker again(&object);
                object.value = seen + 1;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(object.value, kThreads * kRounds);
}
