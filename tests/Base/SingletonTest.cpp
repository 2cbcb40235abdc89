/*
 * Checks how singletons are created, registered in the manager's table and deleted. Small test
 * singletons log their construction and destruction through Note, which writes to the list that
 * the fixture supplies. The fixture holds the manager's lock and swaps in an empty table, so
 * DoneAll reaches only what the test itself made. The plain tests work on the process's real table
 * and lock it while reading. Misuse is tried in child processes, which are expected to die by a
 * trap.
 */
#include "Base/Singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Base/Allocator.h"

namespace Quenstrel
{
namespace Common
{

// Test singletons. Their instance pointers are defined here, in the test program, as any
// program defines those of its own singletons.
std::vector<std::string>* gEvents = nullptr;

// Does nothing outside the fixture, where gEvents is null, for example when the concurrent test
// deletes cSlow.
void Note(const std::string& event)
{
    if (gEvents)
        gEvents->push_back(event);
}

// The friend declaration lets tSingletonBase reach the private constructor and destructor. The
// constructor is only declared, so each class can define its own below, while the destructor logs
// the class name, as in "~cSingleA".
#define TEST_SINGLETON(Name, Base)                                \
    class Name;                                                   \
    QUENSTREL_SINGLETON_DECLARE(Name)                             \
    class Name : public Base<Name>                                \
    {                                                             \
        friend class tSingletonBase<Name>;                        \
        Name();                                                   \
        ~Name() override { Note("~" #Name); }                     \
    };                                                            \
    QUENSTREL_SINGLETON_DEFINE(Name)

TEST_SINGLETON(cSingleA, tSingleton)
TEST_SINGLETON(cSingleB, tSingleton)
TEST_SINGLETON(cSingleC, tSingleton)
TEST_SINGLETON(cPlain, tSingleton)
TEST_SINGLETON(cManual, tManualSingleton)
TEST_SINGLETON(cThrowing, tSingleton)
TEST_SINGLETON(cSlow, tSingleton)
TEST_SINGLETON(cEarly, tSingleton)

cSingleA::cSingleA() { Note("A"); }
cSingleB::cSingleB()
{
    // Uses another singleton while being built: that one is finished first.
    cSingleC::Instance();
    // Noted after the nested creation, so the log reads C before B.
    Note("B");
}
cSingleC::cSingleC() { Note("C"); }
cPlain::cPlain() {}
cManual::cManual() {}
cEarly::cEarly() {}

// Created by a static initialiser, before main: the singleton lock must already work.
cEarly* gEarly = cEarly::Instance();
// The exception leaves before the object is complete, so the destructor, and with it the
// "~cThrowing" note, never runs.
cThrowing::cThrowing() { throw std::runtime_error("no"); }

// Atomic, because the count must stay right even if several threads got into the constructor at
// once.
std::atomic<int> gSlowConstructions{0};
cSlow::cSlow()
{
    ++gSlowConstructions;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widens the race, not a sync
}


// Its destructor creates a singleton, which DoneAll must not allow.
class cMakerInDestructor;
QUENSTREL_SINGLETON_DECLARE(cMakerInDestructor)
class cMakerInDestructor : public tSingleton<cMakerInDestructor>
{
    friend class tSingletonBase<cMakerInDestructor>;
    cMakerInDestructor() = default;
    // Creates something only if cPlain does not exist at that moment; otherwise Instance just
    // returns it. The trap test therefore calls cPlain::Done() first.
    ~cMakerInDestructor() override { cPlain::Instance(); }
};
QUENSTREL_SINGLETON_DEFINE(cMakerInDestructor)

}  // namespace Common
}  // namespace Quenstrel

using namespace Quenstrel::Common;

namespace
{

// Lets a test run DoneAll over its own singletons only: the process's table (which holds the
// library's singletons other tests use) is set aside and put back afterwards.
class cSingletonManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Held until TearDown, so no other thread can register into the temporary table. The lock
        // counts levels, so this thread can still create singletons.
        cSingletonManager::Lock();
        std::memcpy(mSaved, cSingletonManager::sSingletons, sizeof(mSaved));
        mSavedCount = cSingletonManager::sSingletonCount;
        // Setting the count to 0 is enough to empty the table. The objects behind the saved
        // pointers live on untouched.
        cSingletonManager::sSingletonCount = 0;
        gEvents = &mEvents;
    }
    void TearDown() override
    {
        // Cleared first, so the deletions that follow are not logged.
        gEvents = nullptr;
        // Deletes what the test left over while the table still lists it; after the restore below
        // those singletons would exist without an entry.
        cSingletonManager::DoneAll();
        std::memcpy(cSingletonManager::sSingletons, mSaved, sizeof(mSaved));
        cSingletonManager::sSingletonCount = mSavedCount;
        cSingletonManager::Unlock();
    }

    // A copy in the order of registration, oldest first.
    std::vector<cSingleton*> Table() const
    {
        return std::vector<cSingleton*>(cSingletonManager::sSingletons,
                                        cSingletonManager::sSingletons + cSingletonManager::sSingletonCount);
    }

    std::vector<std::string> mEvents;

private:
    cSingleton* mSaved[cSingletonManager::kMaxSingletons];
    int mSavedCount = 0;
};

}  // namespace

TEST_F(cSingletonManagerTest, InstanceCreatesOnceAndAgainAfterDone)
{
    cPlain* first = cPlain::Instance();
    EXPECT_EQ(cPlain::Instance(), first);
    EXPECT_TRUE(cPlain::HasInstance());
    EXPECT_EQ(Table(), (std::vector<cSingleton*>{first}));

    cPlain::Done();
    EXPECT_FALSE(cPlain::HasInstance());
    EXPECT_TRUE(Table().empty());
    cPlain::Done();  // without an instance: nothing

    cPlain* second = cPlain::Instance();
    // Not compared with first, because the new object may get the address that was just freed.
    EXPECT_NE(second, nullptr);
    EXPECT_TRUE(cPlain::HasInstance());
    EXPECT_EQ(Table(), (std::vector<cSingleton*>{second}));
}

TEST_F(cSingletonManagerTest, RegisteredWhenBuiltAndDeletedNewestFirst)
{
    cSingleA* a = cSingleA::Instance();
    cSingleB* b = cSingleB::Instance();
    // Already built by B's constructor, so this call only returns it.
    cSingleC* c = cSingleC::Instance();
    // C's constructor finished before B's, so it stands before B.
    EXPECT_EQ(Table(), (std::vector<cSingleton*>{a, c, b}));
    EXPECT_EQ(mEvents, (std::vector<std::string>{"A", "C", "B"}));

    mEvents.clear();
    cSingletonManager::DoneAll();
    // The reverse of the table A, C, B: B goes before C, which it used while being built.
    EXPECT_EQ(mEvents, (std::vector<std::string>{"~cSingleB", "~cSingleC", "~cSingleA"}));
    EXPECT_EQ(cSingletonManager::sSingletonCount, 0);
    EXPECT_FALSE(cSingleA::HasInstance());
    EXPECT_FALSE(cSingleB::HasInstance());
    EXPECT_FALSE(cSingleC::HasInstance());
}

TEST_F(cSingletonManagerTest, DoneKeepsTheOrderOfTheOthers)
{
    cSingleA* a = cSingleA::Instance();
    cPlain::Instance();
    cSingleC* c = cSingleC::Instance();
    cPlain::Done();
    // Taking out the middle one of three must close the gap and leave the other two in their
    // order.
    EXPECT_EQ(Table(), (std::vector<cSingleton*>{a, c}));
}

TEST_F(cSingletonManagerTest, ManualSingletonExistsOnlyFromCreate)
{
    cManual* manual = cManual::Create();
    EXPECT_EQ(cManual::Instance(), manual);
    EXPECT_EQ(Table(), (std::vector<cSingleton*>{manual}));
    cManual::Done();
    EXPECT_FALSE(cManual::HasInstance());
}

TEST_F(cSingletonManagerTest, ThrowingConstructorRegistersNothingAndReleasesTheLock)
{
    EXPECT_THROW(cThrowing::Instance(), std::runtime_error);
    EXPECT_FALSE(cThrowing::HasInstance());
    EXPECT_TRUE(Table().empty());

    // This thread still holds the fixture's one level; the creation's own levels must be gone,
    // or the other thread would wait forever.
    cSingletonManager::Unlock();
    // The other thread needs the lock to create cPlain, so it finishes only if the failed creation
    // gave back each level it took.
    auto other = std::async(std::launch::async, [] { return cPlain::Instance() != nullptr; });
    const bool finished = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Taken again before the assertion, which may leave the test at once: TearDown changes the
    // table and then releases one level.
    cSingletonManager::Lock();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(other.get());
}

TEST(tSingleton, ConcurrentFirstCallsBuildOneInstance)
{
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<std::future<cSlow*>> results;
    for (int i = 0; i < kThreads; ++i)
    {
        results.push_back(std::async(std::launch::async, [&ready] {
            ++ready;
            // A spinning barrier: no thread goes on until all eight have arrived, so their first
            // calls to Instance come as close together as possible.
            while (ready.load() < kThreads)
            {
            }
            return cSlow::Instance();
        }));
    }
    cSlow* first = results[0].get();
    for (int i = 1; i < kThreads; ++i)
        EXPECT_EQ(results[i].get(), first);
    EXPECT_EQ(gSlowConstructions.load(), 1);
    // No fixture cleans up here, so the test removes its singleton from the process's table
    // itself.
    cSlow::Done();
}

TEST(tSingleton, WorksDuringStaticInitialisation)
{
    ASSERT_NE(gEarly, nullptr);
    EXPECT_EQ(cEarly::Instance(), gEarly);
    // The real table is in use here, so it is locked while being searched.
    cSingletonManager::Lock();
    bool registered = false;
    for (int i = 0; i < cSingletonManager::sSingletonCount; ++i)
        registered |= cSingletonManager::sSingletons[i] == gEarly;
    cSingletonManager::Unlock();
    EXPECT_TRUE(registered);
}

TEST(cAllocatorManager, OneInstanceInTheProcess)
{
    // The test program and the library share the instance pointer: the library's table holds
    // the manager once, whoever created it.
    cAllocatorManager* manager = cAllocatorManager::Instance();
    cSingletonManager::Lock();
    int found = 0;
    // Counts by type, so a second manager at another address would be found too; the search below
    // then checks that the entry is this very pointer.
    for (int i = 0; i < cSingletonManager::sSingletonCount; ++i)
        found += dynamic_cast<cAllocatorManager*>(cSingletonManager::sSingletons[i]) != nullptr;
    const bool registered = [&] {
        for (int i = 0; i < cSingletonManager::sSingletonCount; ++i)
            if (cSingletonManager::sSingletons[i] == manager)
                return true;
        return false;
    }();
    cSingletonManager::Unlock();
    EXPECT_EQ(found, 1);
    EXPECT_TRUE(registered);
}

// Misuse stops at the breakpoint trap, which without a debugger ends the process by SIGTRAP.
class cSingletonTrap : public ::testing::Test
{
protected:
    // In this style the child starts the program anew and runs only the one test, so singletons
    // made by other tests do not exist there.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(cSingletonTrap, ManualInstanceBeforeCreate)
{
    EXPECT_EXIT(cManual::Instance(), ::testing::KilledBySignal(SIGTRAP), "");
}

TEST_F(cSingletonTrap, SecondCreation)
{
    // The first Create succeeds; the second meets an existing instance, which Create, unlike
    // Instance, does not accept.
    EXPECT_EXIT(
        {
            cManual::Create();
            cManual::Create();
        },
        ::testing::KilledBySignal(SIGTRAP), "");
}

TEST_F(cSingletonTrap, ThousandAndFirstSingleton)
{
    // Fills the places that are still free with the addresses of distinct chars, which serve only
    // as entries and are no real objects. cPlain then needs one place more than kMaxSingletons.
    EXPECT_EXIT(
        {
            cSingletonManager::Lock();
            static char dummies[cSingletonManager::kMaxSingletons];
            while (cSingletonManager::sSingletonCount < cSingletonManager::kMaxSingletons)
                cSingletonManager::AddSingleton(
                    reinterpret_cast<cSingleton*>(&dummies[cSingletonManager::sSingletonCount]));
            cSingletonManager::Unlock();
            cPlain::Instance();
        },
        ::testing::KilledBySignal(SIGTRAP), "");
}

TEST_F(cSingletonTrap, RemovingAnUnregisteredSingleton)
{
    // The address was never added, so the search for it in the table must fail.
    EXPECT_EXIT(
        {
            cSingletonManager::Lock();
            char dummy;
            cSingletonManager::RemoveSingleton(reinterpret_cast<cSingleton*>(&dummy));
        },
        ::testing::KilledBySignal(SIGTRAP), "");
}

TEST_F(cSingletonTrap, DestructorCreatingASingletonDuringDoneAll)
{
    // cPlain has to be gone beforehand, so that the destructor run by DoneAll really tries to
    // create it. DoneAll here empties the child's whole table, the library's singletons included.
    EXPECT_EXIT(
        {
            cPlain::Done();
            cMakerInDestructor::Instance();
            cSingletonManager::DoneAll();
        },
        ::testing::KilledBySignal(SIGTRAP), "");
}
