/*
 * Checks how cReferenced counts, tells its observers about the last release and deletes itself.
 * Watchers write their calls to a vector and the counted object sets a flag from its destructor;
 * both live in the test, so they can be read after the object is gone.
 */
#include "Base/Object.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Quenstrel::Common;

namespace
{

struct sCall
{
    int observer;
    cReferenced* object;
    int arg;
};

// Records its calls under its id. Watchers of one test share a vector, which gives the order
// across them; the vector is borrowed and must outlive them.
class cWatcher : public cObject
{
public:
    cWatcher(int id, std::vector<sCall>* calls) : mId(id), mCalls(calls) {}
    void OnRelease(cReferenced* object, int arg) { mCalls->push_back({mId, object, arg}); }
    // Removes its own node while the list is being walked.
    void OnReleaseRemoveSelf(cReferenced* object, int arg)
    {
        // Takes away the node whose callback is running. A walk that read its next link from this
        // node afterwards would use a removed node.
        object->mObservers.RemoveAll(this);
        OnRelease(object, arg);
    }

private:
    int mId;
    std::vector<sCall>* mCalls;
};

// Reports its destruction through a flag outside the object, which must outlive it.
class cCounted : public cReferencedObject
{
public:
    explicit cCounted(bool* destroyed) : mDestroyed(destroyed) {}
    ~cCounted() override { *mDestroyed = true; }

private:
    bool* mDestroyed;
};

}  // namespace

TEST(cReferenced, LastReleaseCallsObserversInOrderAndDeletes)
{
    bool destroyed = false;
    std::vector<sCall> calls;
    cWatcher first(1, &calls), second(2, &calls);
    cCounted* object = new cCounted(&destroyed);
    // The nodes are made here, in the test program, and freed by the library's destructor.
    object->mObservers.Add(&first, &cWatcher::OnRelease);
    object->mObservers.Add(&second, &cWatcher::OnRelease);

    // A new object starts at 0, not 1, so its creator holds no reference until AddRef.
    EXPECT_EQ(object->RefCount(), 0);
    EXPECT_EQ(object->AddRef(), 1);
    EXPECT_EQ(object->AddRef(), 2);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(destroyed);

    // Converted while the object still exists; after the release the pointer is compared but not
    // followed.
    cReferenced* asReferenced = object;
    EXPECT_EQ(object->Release(), 0);
    EXPECT_TRUE(destroyed);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].observer, 1);
    EXPECT_EQ(calls[1].observer, 2);
    for (const sCall& call : calls)
    {
        EXPECT_EQ(call.object, asReferenced);
        EXPECT_EQ(call.arg, 0);
    }
}

TEST(cReferenced, ReleaseAtZeroReturnsMinusOneAndDeletes)
{
    bool destroyed = false;
    cCounted* object = new cCounted(&destroyed);
    // Without any AddRef the count goes from 0 to -1, and that deletes as well, so one Release
    // disposes of an object nobody took.
    EXPECT_EQ(object->Release(), -1);
    EXPECT_TRUE(destroyed);
}

TEST(cReferenced, ObserverRemovingItsOwnNodeKeepsTheWalk)
{
    bool destroyed = false;
    std::vector<sCall> calls;
    cWatcher a(1, &calls), b(2, &calls), c(3, &calls);
    cCounted* object = new cCounted(&destroyed);
    object->mObservers.Add(&a, &cWatcher::OnRelease);
    object->mObservers.Add(&b, &cWatcher::OnReleaseRemoveSelf);
    object->mObservers.Add(&c, &cWatcher::OnRelease);
    object->AddRef();
    object->Release();
    // The third call shows that the walk went on past the removed node.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].observer, 1);
    EXPECT_EQ(calls[1].observer, 2);
    EXPECT_EQ(calls[2].observer, 3);
    EXPECT_TRUE(destroyed);
}

TEST(cReferenced, CountsFromManyThreadsLoseNoUpdate)
{
    bool destroyed = false;
    cCounted* object = new cCounted(&destroyed);
    // The test's own reference keeps the count at 1 or more while the threads run, so none of
    // their releases may delete the object. A lost update would show as a count other than 1 or as
    // an early deletion.
    object->AddRef();
    constexpr int kThreads = 4;
    constexpr int kRounds = 100000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([object] {
            for (int i = 0; i < kRounds; ++i)
                object->AddRef();
            for (int i = 0; i < kRounds; ++i)
                object->Release();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(object->RefCount(), 1);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_TRUE(destroyed);
}
