#include "Base/PriorityQueue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <vector>

#include "ChildProcess.h"
#include "FailureRecorder.h"

using namespace Quenstrel::Common;

namespace
{

// The worker pool's item shape: 32 bytes, key first.
struct sItem
{
    int64_t mKey;
    int mTag;
    cReferenced* mReference;
    void* mData;
};
static_assert(sizeof(sItem) == 32, "the item is 32 bytes");

// Counts its own deletion; its destructor may run an action (one that uses the queue, say).
class cHolder : public cReferenced
{
public:
    cHolder(int& deletions, std::function<void()> onDelete = nullptr)
        : mDeletions(deletions), mOnDelete(std::move(onDelete))
    {
    }
    ~cHolder() override
    {
        ++mDeletions;
        if (mOnDelete)
            mOnDelete();
    }

private:
    int& mDeletions;
    std::function<void()> mOnDelete;
};

// A holder that the queue keeps alive with one reference.
cReferenced* Held(cReferenced* holder)
{
    holder->AddRef();
    return holder;
}

}  // namespace

// Interleaved pushes and pops against std::priority_queue, with many equal keys.
TEST(tPriorityQueue, PopsInKeyOrderLikeTheStandardQueue)
{
    const uint32_t seed = TestSupport::TestSeed();
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> key(-50, 50);
    std::uniform_int_distribution<int> action(0, 2);
    for (int round = 0; round < 20; ++round)
    {
        tPriorityQueue<sItem> queue;
        std::priority_queue<int64_t> reference;
        for (int step = 0; step < 2000; ++step)
        {
            if (action(random) != 0 || reference.empty())
            {
                const int64_t k = round % 2 ? key(random) : key(random) * (int64_t(1) << 40);
                queue.Push(sItem{k, step, nullptr, nullptr});
                reference.push(k);
            }
            else
            {
                ASSERT_EQ(queue.Top().mKey, reference.top());
                queue.Pop();
                reference.pop();
            }
            ASSERT_EQ(queue.Count(), int(reference.size()));
        }
        while (!reference.empty())
        {
            ASSERT_EQ(queue.Top().mKey, reference.top());
            queue.Pop();
            reference.pop();
        }
        EXPECT_TRUE(queue.IsEmpty());
    }
}

TEST(tPriorityQueue, KeepsTheWholeItem)
{
    tPriorityQueue<sItem> queue;
    int data = 0;
    queue.Push(sItem{5, 1, nullptr, &data});
    queue.Push(sItem{9, 2, nullptr, nullptr});
    queue.Push(sItem{-3, 3, nullptr, nullptr});
    EXPECT_EQ(queue.Top().mTag, 2);
    queue.Pop();
    EXPECT_EQ(queue.Top().mTag, 1);
    EXPECT_EQ(queue.Top().mData, &data);
}

// Every item's reference is released exactly once, whichever way it leaves; a release may set
// off code that uses the queue again, which then finds it consistent.
TEST(tPriorityQueue, ReleasesEachReferenceOnceWhenItemsLeave)
{
    int deletions = 0;
    {
        tPriorityQueue<sItem> queue;
        for (int i = 0; i < 10; ++i)
            queue.Push(sItem{i, i, Held(new cHolder(deletions)), nullptr});
        queue.Pop();
        queue.Pop();
        EXPECT_EQ(deletions, 2);
        queue.Clear();
        EXPECT_EQ(deletions, 10);
        EXPECT_TRUE(queue.IsEmpty());

        for (int i = 0; i < 4; ++i)
            queue.Push(sItem{i, i, Held(new cHolder(deletions)), nullptr});
    }
    EXPECT_EQ(deletions, 14);

    tPriorityQueue<sItem> queue;
    int requeued = 0;
    queue.Push(sItem{1, 1, Held(new cHolder(deletions, [&] { queue.Push(sItem{7, 70, nullptr, nullptr}); })), nullptr});
    queue.Push(sItem{2, 2, Held(new cHolder(deletions, [&] { requeued = queue.Count(); })), nullptr});
    queue.Pop();  // releases 2 once the queue holds only 1
    EXPECT_EQ(requeued, 1);
    queue.Clear();  // releases 1, which queues 70 into the emptied queue
    ASSERT_EQ(queue.Count(), 1);
    EXPECT_EQ(queue.Top().mTag, 70);
}

TEST(tPriorityQueue, EmptyQueueChecks)
{
    tPriorityQueue<sItem> queue;
    {
        TestSupport::FailureRecorder failures;
        queue.Pop();
        EXPECT_TRUE(failures.Saw(u"Count()"));
        EXPECT_TRUE(queue.IsEmpty());
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT((void)queue.Top(), ::testing::ExitedWithCode(3), "Count\\(\\)");
}
