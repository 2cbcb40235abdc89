#include "Base/ObjectPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "FailureRecorder.h"
#include "Multithreading/CriticalSection.h"

using namespace Quenstrel::Common;

namespace
{

struct sCounters
{
    std::atomic<int> created{0};
    std::atomic<int> deleted{0};
    std::atomic<int> returned{0};
    std::atomic<int> handedTwice{0};
};

class cCountedObject : public cPoolableObject
{
public:
    explicit cCountedObject(sCounters& counters) : mCounters(counters) {}
    ~cCountedObject() override { ++mCounters.deleted; }

    int mReturns = 0;
    // Holders that took the object from ObtainObject and still use it: never more than one.
    std::atomic<int> mHolders{0};

protected:
    void OnReturnToPool() override
    {
        ++mReturns;
        ++mCounters.returned;
    }

private:
    sCounters& mCounters;
};

class cCountedPool : public cObjectPoolBase
{
public:
    explicit cCountedPool(sCounters& counters) : mCounters(counters) {}
    ~cCountedPool() override = default;

    cCountedObject* Obtain() { return static_cast<cCountedObject*>(ObtainObject()); }

protected:
    cPoolableObject* CreateObject() override
    {
        ++mCounters.created;
        return new cCountedObject(mCounters);
    }

private:
    sCounters& mCounters;
};

// Runs work on a new thread and returns once that thread sleeps in the kernel (in a lock the
// caller holds: work must block nowhere else first), or after a deadline, failing the test.
std::thread StartBlocked(std::function<void()> work)
{
    auto tid = std::make_shared<std::atomic<pid_t>>(0);
    std::thread thread([tid, work] {
        *tid = gettid();
        work();
    });
    while (*tid == 0)
        std::this_thread::yield();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::string path = "/proc/self/task/" + std::to_string(pid_t(*tid)) + "/stat";
    for (;;)
    {
        std::ifstream file(path);
        std::string stat;
        std::getline(file, stat);
        const size_t paren = stat.rfind(')');
        if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S')
            break;
        if (std::chrono::steady_clock::now() >= deadline)
        {
            ADD_FAILURE() << "the thread never blocked";
            break;
        }
        std::this_thread::yield();
    }
    return thread;
}

}  // namespace

TEST(cObjectPoolBase, ReusesTheObjectReturnedFirst)
{
    sCounters counters;
    cCountedPool pool(counters);
    cCountedObject* a = pool.Obtain();
    cCountedObject* b = pool.Obtain();
    EXPECT_NE(a, b);
    EXPECT_EQ(counters.created, 2);
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_TRUE(a->IsObtained());
    EXPECT_EQ(a->Pool(), &pool);
    EXPECT_EQ(pool.ObtainedCount(), 2);

    pool.ReturnObject(b);
    pool.ReturnObject(a);
    EXPECT_EQ(pool.FreeCount(), 2);
    EXPECT_EQ(pool.ObtainedCount(), 0);
    EXPECT_FALSE(b->IsObtained());
    EXPECT_EQ(pool.Obtain(), b);
    EXPECT_EQ(pool.Obtain(), a);
    EXPECT_EQ(counters.created, 2);
    EXPECT_EQ(pool.FreeCount(), 0);
}

// Objects returned from the head, the middle and the tail of the obtained ones, by Release and
// by ReturnObject: they are reused in the order returned, and the obtained list still holds
// exactly the others, which DetachAllObtained then cuts loose.
TEST(cObjectPoolBase, ReturnsFromAnywhereKeepBothListsInOrder)
{
    sCounters counters;
    cCountedPool pool(counters);
    cCountedObject* objects[5];
    for (auto*& object : objects)
        object = pool.Obtain();
    objects[2]->AddRef();
    objects[2]->Release();
    pool.ReturnObject(objects[0]);
    objects[4]->AddRef();
    objects[4]->Release();
    EXPECT_EQ(pool.FreeCount(), 3);
    EXPECT_EQ(pool.ObtainedCount(), 2);
    EXPECT_EQ(pool.Obtain(), objects[2]);
    EXPECT_EQ(pool.Obtain(), objects[0]);
    EXPECT_EQ(counters.created, 5);
    EXPECT_EQ(pool.FreeCount(), 1);
    EXPECT_EQ(pool.ObtainedCount(), 4);

    pool.DetachAllObtained();
    EXPECT_EQ(counters.deleted, 4);
    EXPECT_EQ(pool.ObtainedCount(), 0);
    EXPECT_EQ(pool.FreeCount(), 1);
    EXPECT_EQ(objects[4]->Pool(), &pool);
    EXPECT_FALSE(objects[4]->IsObtained());
    EXPECT_EQ(pool.Obtain(), objects[4]);
    pool.ReturnObject(objects[4]);
    pool.Purge();
    EXPECT_EQ(counters.deleted, 5);
    EXPECT_EQ(counters.returned, 4);
}

TEST(cObjectPoolBase, ReleaseToOneReturnsTheObject)
{
    sCounters counters;
    cCountedPool pool(counters);
    cCountedObject* object = pool.Obtain();
    EXPECT_EQ(object->AddRef(), 2);
    EXPECT_EQ(object->AddRef(), 3);
    EXPECT_EQ(object->Release(), 2);
    EXPECT_EQ(object->mReturns, 0);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(object->mReturns, 1);
    EXPECT_FALSE(object->IsObtained());
    EXPECT_EQ(pool.FreeCount(), 1);
    EXPECT_EQ(pool.ObtainedCount(), 0);
    EXPECT_EQ(counters.deleted, 0);

    pool.Purge();
    EXPECT_EQ(counters.deleted, 1);
    EXPECT_EQ(pool.FreeCount(), 0);
}

// A detached object lives on its holders' references and never touches the pool again; one
// that no holder AddRefed dies with the detach.
TEST(cObjectPoolBase, DetachedObjectsLiveOnTheirHolders)
{
    sCounters counters;
    cCountedPool pool(counters);
    cCountedObject* held = pool.Obtain();
    held->AddRef();
    pool.Obtain();  // nobody's but the pool's
    cCountedObject* free = pool.Obtain();
    pool.ReturnObject(free);

    pool.DetachAllObtained();
    EXPECT_EQ(counters.deleted, 1);
    EXPECT_EQ(pool.ObtainedCount(), 0);
    EXPECT_EQ(pool.FreeCount(), 1);
    EXPECT_EQ(held->Pool(), nullptr);
    EXPECT_FALSE(held->IsObtained());
    EXPECT_EQ(held->RefCount(), 1);

    held->AddRef();
    EXPECT_EQ(held->Release(), 1);  // at 1, but no pool to go back to
    EXPECT_EQ(counters.returned, 1);
    EXPECT_EQ(held->Release(), 0);
    EXPECT_EQ(counters.deleted, 2);
    EXPECT_EQ(pool.FreeCount(), 1);
    EXPECT_EQ(pool.Obtain(), free);
}

// A failed check stops the return: the object stays where it was, in one list only, and is
// never handed out while someone holds it.
TEST(cObjectPoolBase, FailedReturnChangesNothing)
{
    TestSupport::FailureRecorder failures;
    sCounters counters;
    cCountedPool pool(counters);
    cCountedPool other(counters);

    struct sCase
    {
        const char* name;
        const char16_t* expression;
        cCountedObject* object;
    };
    cCountedObject* shared = pool.Obtain();
    shared->AddRef();
    cCountedObject* returned = pool.Obtain();
    pool.ReturnObject(returned);
    cCountedObject* foreign = other.Obtain();
    cCountedObject* standalone = new cCountedObject(counters);
    standalone->AddRef();
    const sCase cases[] = {
        {"count above 1", u"pObject->RefCount() == 1", shared},
        {"already free", u"pObject->mObtained", returned},
        {"another pool's", u"pObject->mPool == this", foreign},
        {"no pool", u"pObject->mPool == this", standalone},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        failures.Reset();
        const bool obtained = c.object->IsObtained();
        const int count = c.object->RefCount();
        const int returns = c.object->mReturns;
        pool.ReturnObject(c.object);
        EXPECT_EQ(failures.Count(), 1u);
        EXPECT_TRUE(failures.Saw(c.expression)) << failures.Last();
        EXPECT_EQ(c.object->IsObtained(), obtained);
        EXPECT_EQ(c.object->RefCount(), count);
        EXPECT_EQ(pool.ObtainedCount(), 1);
        EXPECT_EQ(pool.FreeCount(), 1);
        EXPECT_EQ(other.ObtainedCount(), 1);
        EXPECT_EQ(c.object->mReturns, returns);
    }
    failures.Reset();
    // The free list holds the returned object once: two obtains give it and a new one.
    cCountedObject* first = pool.Obtain();
    cCountedObject* second = pool.Obtain();
    EXPECT_EQ(first, returned);
    EXPECT_NE(second, returned);
    EXPECT_NE(second, shared);
    EXPECT_EQ(failures.Count(), 0u);
    standalone->Release();
    shared->Release();
}

TEST(cObjectPoolBase, DeletingAnObtainedObjectIsFatal)
{
    EXPECT_EXIT(
        {
            sCounters counters;
            cCountedPool pool(counters);
            pool.Obtain()->Release();  // the pool's own reference, by a holder that never took one
        },
        ::testing::ExitedWithCode(3), "!mObtained");
}

// Destroying a pool detaches what is handed out and deletes what is free, so no object is
// left pointing at a pool that is gone.
TEST(cObjectPoolBase, FreeObjectsDieWithTheirPool)
{
    sCounters counters;
    cCountedObject* held = nullptr;
    {
        cCountedPool pool(counters);
        cCountedObject* objects[3] = {pool.Obtain(), pool.Obtain(), pool.Obtain()};
        held = objects[1];
        held->AddRef();
        pool.ReturnObject(objects[0]);
        pool.ReturnObject(objects[2]);
    }
    EXPECT_EQ(counters.deleted, 2);
    EXPECT_EQ(held->Pool(), nullptr);
    EXPECT_FALSE(held->IsObtained());
    EXPECT_EQ(held->Release(), 0);
    EXPECT_EQ(counters.deleted, 3);
}

TEST(cPoolableObject, FreeStandingObjectCountsUnderTheGlobalLock)
{
    sCounters counters;
    cCountedObject* object = new cCountedObject(counters);
    EXPECT_EQ(object->Pool(), nullptr);
    EXPECT_EQ(object->AddRef(), 1);
    {
        // Held by another thread, the global lock holds back a count change.
        std::atomic<bool> done{false};
        cPoolableObject::sGlobalLocker.Enter();
        std::thread adder = StartBlocked([&] {
            object->AddRef();
            done = true;
        });
        EXPECT_FALSE(done);
        cPoolableObject::sGlobalLocker.Leave();
        adder.join();
        EXPECT_TRUE(done);
    }
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(counters.deleted, 1);
}

// A Release that waits for the pool's lock while a detach clears the object's pool must not
// go on as if the object still had one: at count 1 it would hand a detached object back.
TEST(cPoolableObject, ReleaseWaitingThroughADetachSeesThePoolGone)
{
    TestSupport::FailureRecorder failures;
    sCounters counters;
    cCountedPool pool(counters);
    cCountedObject* object = pool.Obtain();
    object->AddRef();
    object->AddRef();  // the pool and two references of the holder: 3

    pool.Lock();
    std::atomic<int> result{-1};
    std::thread holder = StartBlocked([&] { result = object->Release(); });
    pool.DetachAllObtained();
    pool.Unlock();
    holder.join();

    EXPECT_EQ(result, 1);
    EXPECT_EQ(failures.Count(), 0u) << failures.Last();
    EXPECT_EQ(pool.FreeCount(), 0);
    EXPECT_EQ(counters.returned, 0);
    EXPECT_EQ(object->Pool(), nullptr);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(counters.deleted, 1);
}

// Eight threads obtain (under the pool's lock until they hold their own references), use and
// release objects while another thread keeps detaching everything handed out. No check fails,
// no object is handed to two holders at once, and every object made is deleted exactly once.
TEST(cObjectPoolBase, ThreadsObtainAndReleaseWhileAnotherDetaches)
{
    TestSupport::FailureRecorder failures;
    sCounters counters;
    {
        cCountedPool pool(counters);
        constexpr int kThreads = 8;
        constexpr int kRounds = 4000;
        std::atomic<int> running{kThreads};
        std::atomic<int> detaches{0};
        std::atomic<bool> detaching{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            threads.emplace_back([&, t] {
                // The rounds overlap the detaching, however late its thread starts.
                while (!detaching)
                    std::this_thread::yield();
                for (int i = 0; i < kRounds; ++i)
                {
                    cCountedObject* object;
                    {
                        cBlockLocker lock(&pool);
                        object = pool.Obtain();
                        object->AddRef();
                        object->AddRef();
                        if (object->mHolders.fetch_add(1) != 0)
                            ++counters.handedTwice;
                    }
                    if ((i + t) % 3 == 0)
                    {
                        object->AddRef();
                        object->Release();
                    }
                    object->mHolders.fetch_sub(1);
                    object->Release();
                    object->Release();
                }
                --running;
            });
        }
        std::thread detacher([&] {
            detaching = true;
            do
            {
                pool.DetachAllObtained();
                ++detaches;
                std::this_thread::yield();
            } while (running > 0);
        });
        for (std::thread& thread : threads)
            thread.join();
        detacher.join();
        EXPECT_GT(detaches, 0);
        EXPECT_EQ(pool.ObtainedCount(), 0);
        EXPECT_EQ(counters.created - counters.deleted, pool.FreeCount());
    }
    EXPECT_EQ(failures.Count(), 0u) << failures.Last();
    EXPECT_EQ(counters.handedTwice, 0);
    EXPECT_EQ(counters.created, counters.deleted);
}
