#include "Base/Allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Base/Debug.h"
#include "Base/List.h"
#include "ChildProcess.h"
#include "FailureRecorder.h"
#include "Sanitizers.h"

using namespace Quenstrel::Common;

namespace
{

uint32_t MarkOf(void* item)
{
    uint32_t mark;
    std::memcpy(&mark, static_cast<char*>(item) - 8, sizeof(mark));
    return mark;
}

std::intptr_t Address(void* p)
{
    return reinterpret_cast<std::intptr_t>(p);
}

// Allocators live as long as the process, so each test that looks at block layout takes an
// item size no other test uses, to start from an allocator without blocks.
cAllocator* FreshAllocator(unsigned itemSize)
{
    return cAllocatorManager::Instance()->GetAllocator(itemSize);
}

}  // namespace

TEST(cAllocator, OneAllocatorPerItemSize)
{
    cAllocatorManager* manager = cAllocatorManager::Instance();
    cAllocator* a24 = manager->GetAllocator(24);
    EXPECT_EQ(manager->GetAllocator(24), a24);
    cAllocator* a20 = manager->GetAllocator(20);
    EXPECT_NE(a20, a24);
    EXPECT_EQ(a20->ItemSize(), 20u);
    EXPECT_EQ(a24->ItemSize(), 24u);
    // Same slot size for 21 and 24, but the item size is the identity.
    EXPECT_NE(manager->GetAllocator(21), a24);
}

// Threads asking at once for allocators of sizes nobody asked for yet, each in its own order,
// and beside them sizes beyond the directly indexed ones: one allocator per size for all.
TEST(cAllocator, ThreadsAskingForANewSizeAtOnceGetOneAllocator)
{
    constexpr int kThreads = 6;
    std::vector<unsigned> sizes;
    for (unsigned size = 601; size < 665; ++size)
        sizes.push_back(size);
    for (unsigned size = 5001; size < 5009; ++size)
        sizes.push_back(size);
    std::vector<std::map<unsigned, cAllocator*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([t, sizes, &seen]() mutable {
            std::mt19937 random(uint32_t(t + 1));
            std::shuffle(sizes.begin(), sizes.end(), random);
            for (const unsigned size : sizes)
                seen[t][size] = cAllocatorManager::Instance()->GetAllocator(size);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const unsigned size : sizes)
    {
        cAllocator* allocator = cAllocatorManager::Instance()->GetAllocator(size);
        EXPECT_EQ(allocator->ItemSize(), size);
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(seen[t][size], allocator) << size << " thread " << t;
    }
}

TEST(cAllocator, SlotSizeIsItemSizeRoundedToFourPlusHeader)
{
    const struct
    {
        unsigned item;
        unsigned slot;
    } cases[] = {{0, 16}, {1, 20}, {5, 24}, {20, 36}, {21, 40}, {24, 40}, {48, 64}, {64, 80}};
    for (const auto& c : cases)
        EXPECT_EQ(cAllocatorManager::Instance()->GetAllocator(c.item)->SlotSize(), c.slot) << c.item;
}

TEST(cAllocator, FreshBlockHandsOutSixtyFourSlotsFromTheTopDown)
{
    const unsigned kItem = 1020;  // slot 1036, not a multiple of 8: headers are 4-aligned
    cAllocator* allocator = FreshAllocator(kItem);
    const std::intptr_t slot = allocator->SlotSize();
    std::vector<void*> items;
    for (int i = 0; i < 65; ++i)
        items.push_back(allocator->Allocate());

    for (int i = 1; i < 64; ++i)
        EXPECT_EQ(Address(items[i - 1]) - Address(items[i]), slot) << i;
    // The last of the 64 is the block's first slot; the 65th comes from another block.
    const std::intptr_t blockStart = Address(items[63]) - 16;
    const std::intptr_t blockEnd = blockStart + 64 * slot;
    EXPECT_EQ(Address(items[0]) - 16 + slot, blockEnd);
    EXPECT_TRUE(Address(items[64]) < blockStart || Address(items[64]) >= blockEnd);

    for (void* item : items)
        EXPECT_EQ(MarkOf(item), cAllocator::kHandedOutMark);
    for (void* item : items)
        allocator->Free(item);
    for (void* item : items)
        EXPECT_EQ(MarkOf(item), cAllocator::kFreeMark);
}

TEST(cAllocator, LastFreedItemIsHandedOutFirst)
{
    cAllocator* allocator = FreshAllocator(1030);
    void* a = allocator->Allocate();
    void* b = allocator->Allocate();
    void* c = allocator->Allocate();
    allocator->Free(a);
    EXPECT_EQ(allocator->Allocate(), a);
    allocator->Free(c);
    allocator->Free(a);
    EXPECT_EQ(allocator->Allocate(), a);
    EXPECT_EQ(allocator->Allocate(), c);
    allocator->Free(a);
    allocator->Free(b);
    allocator->Free(c);
}

TEST(cAllocator, DoubleFreeIsAFatalAssertion)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    cAllocator* allocator = FreshAllocator(1040);
    EXPECT_EXIT(
        {
            void* item = allocator->Allocate();
            allocator->Free(item);
            allocator->Free(item);
        },
        ::testing::ExitedWithCode(3),
        "Freeing a non-allocated item(.|\n)*\\(\\(sAllocItemHdr\\*\\)item\\)->Mark == 0x42424242");
}

TEST(cAllocator, DoubleFreeDoesNotPutTheSlotBackAgain)
{
    cAllocator* allocator = FreshAllocator(1044);
    void* item = allocator->Allocate();
    allocator->Free(item);
    {
        TestSupport::FailureRecorder failures;
        allocator->Free(item);
        ASSERT_EQ(failures.Count(), 1u);
        EXPECT_NE(failures.Text(0).find(u"Freeing a non-allocated item"), std::u16string::npos);
        EXPECT_NE(failures.Text(0).find(u"File: Allocator.cpp"), std::u16string::npos);
    }

    // Had the second Free pushed the slot again, both would be the same memory.
    void* first = allocator->Allocate();
    void* second = allocator->Allocate();
    EXPECT_EQ(first, item);
    EXPECT_NE(second, item);
    allocator->Free(first);
    allocator->Free(second);
}

TEST(cAllocator, ItemsOfOneSizeAreSharedByAllUsers)
{
    tList<void*> first;
    tList<void*> second;
    EXPECT_EQ(first.Allocator(), second.Allocator());
    EXPECT_EQ(first.Allocator(), cAllocatorManager::Instance()->GetAllocator(24));

    // A node one list frees is the next one the other list gets.
    first.Append(nullptr);
    void* node = first.First();
    first.Clear();
    second.Append(nullptr);
    EXPECT_EQ(static_cast<void*>(second.First()), node);
}

TEST(cAllocator, ThreadsSharingAnAllocatorNeverGetTheSameItem)
{
    cAllocator* allocator = FreshAllocator(1050);
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([allocator, t, &failures] {
            std::vector<unsigned char*> held;
            for (int i = 0; i < kRounds; ++i)
            {
                unsigned char* item = static_cast<unsigned char*>(allocator->Allocate());
                std::memset(item, t + 1, 1050);
                held.push_back(item);
                if (held.size() > 50 || i == kRounds - 1)
                {
                    // Every byte still carries this thread's value: nobody else got the item.
                    for (unsigned char* h : held)
                    {
                        for (int k = 0; k < 1050; k += 97)
                            failures[t] += h[k] != t + 1;
                        allocator->Free(h);
                    }
                    held.clear();
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << t;
}

namespace
{

// Pools live as long as the process and are shared by item size: each test takes sizes no other
// code uses, so that the pool's counts are its own.
struct sPoolItem
{
    void* item;
    uint32_t tag;
};

void Stamp(void* item, unsigned size, uint32_t tag)
{
    for (unsigned i = 0; i + sizeof tag <= size; i += sizeof tag)
        std::memcpy(static_cast<char*>(item) + i, &tag, sizeof tag);
}

bool Stamped(const void* item, unsigned size, uint32_t tag)
{
    for (unsigned i = 0; i + sizeof tag <= size; i += sizeof tag)
    {
        uint32_t got;
        std::memcpy(&got, static_cast<const char*>(item) + i, sizeof got);
        if (got != tag)
            return false;
    }
    return true;
}

// Where the chains of these tests keep each item's link: not at the item's start, which a free
// overwrites with the pool's own link.
constexpr size_t kChainLink = 40;

// Links the items (in order) into a chain for FreeChain.
void* Chain(const std::vector<void*>& pItems)
{
    for (size_t i = 0; i < pItems.size(); ++i)
    {
        void* next = i + 1 < pItems.size() ? pItems[i + 1] : nullptr;
        std::memcpy(static_cast<char*>(pItems[i]) + kChainLink, &next, sizeof next);
    }
    return pItems.empty() ? nullptr : pItems[0];
}

}  // namespace

TEST(cItemPool, OnePoolPerSizeRoundedToEight)
{
    cItemPool* pool = cItemPool::ForSize(1000);
    EXPECT_EQ(pool->ItemSize(), 1000u);
    EXPECT_EQ(cItemPool::ForSize(995), pool);
    EXPECT_NE(cItemPool::ForSize(1001), pool);
    EXPECT_EQ(cItemPool::ForSize(1001)->ItemSize(), 1008u);
    EXPECT_EQ(cItemPool::ForSize(1)->ItemSize(), 8u);
}

// Random allocations and frees (one at a time and as chains) against a model of the items
// handed out: every item is 8-aligned, overlaps no other live item, keeps what was written into
// it, and the last one freed comes back first; once everything is back the pool keeps no more
// than its spare blocks.
TEST(cItemPool, MatchesAModelOfHandedOutItemsOverRandomOperations)
{
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 random(seed);
    for (const unsigned size : {136u, 1016u, 1024u})
    {
        cItemPool* pool = cItemPool::ForSize(size);
        ASSERT_EQ(pool->HandedOut(), 0) << size;
        const int perBlock = pool->SlotsPerBlock();
        ASSERT_GT(perBlock, 8);
        std::vector<sPoolItem> live;
        std::map<std::intptr_t, uint32_t> byAddress;
        void* lastFreed = nullptr;
        uint32_t nextTag = 1;
        for (int step = 0; step < 40000; ++step)
        {
            // Phases that grow to several blocks and shrink back to none.
            const bool grow = (step / 4000) % 2 == 0;
            if (live.empty() || random() % 100 < (grow ? 65u : 35u))
            {
                void* item = pool->Allocate();
                ASSERT_EQ(Address(item) % 8, 0) << "step " << step;
                if (lastFreed)
                {
                    ASSERT_EQ(item, lastFreed) << "step " << step << " seed " << seed;
                }
                lastFreed = nullptr;
                auto next = byAddress.lower_bound(Address(item));
                ASSERT_TRUE(next == byAddress.end() || next->first >= Address(item) + std::intptr_t(size))
                    << "step " << step << " seed " << seed;
                ASSERT_TRUE(next == byAddress.begin() || std::prev(next)->first + std::intptr_t(size) <= Address(item))
                    << "step " << step << " seed " << seed;
                const uint32_t tag = nextTag++;
                Stamp(item, size, tag);
                live.push_back({item, tag});
                byAddress.emplace(Address(item), tag);
            }
            else
            {
                // One item, or a chain of up to 12 (neighbours in the live list, so mostly of
                // one block, or random ones across blocks).
                const bool chain = random() % 4 == 0;
                const size_t count = chain ? 1 + random() % std::min<size_t>(12, live.size()) : 1;
                const bool neighbours = random() % 2 == 0;
                size_t at = random() % live.size();
                std::vector<void*> victims;
                for (size_t k = 0; k < count; ++k)
                {
                    if (!neighbours || at >= live.size())
                        at = random() % live.size();
                    const sPoolItem victim = live[at];
                    ASSERT_TRUE(Stamped(victim.item, size, victim.tag)) << "step " << step << " seed " << seed;
                    live[at] = live.back();
                    live.pop_back();
                    byAddress.erase(Address(victim.item));
                    victims.push_back(victim.item);
                }
                const int blocksBefore = pool->BlockCount();
                if (chain)
                    pool->FreeChain(Chain(victims), kChainLink);
                else
                    pool->Free(victims[0]);
                // An emptied block may go to the heap; any other block takes the item at the head.
                lastFreed = pool->BlockCount() == blocksBefore ? victims.back() : nullptr;
            }
            ASSERT_EQ(pool->HandedOut(), int(live.size())) << "step " << step;
            if (step % 16 == 0)
            {
                std::set<std::intptr_t> blocks;
                for (const sPoolItem& item : live)
                    blocks.insert(Address(item.item) & ~std::intptr_t(cItemPool::kBlockBytes - 1));
                ASSERT_GE(pool->BlockCount(), int(blocks.size())) << "step " << step;
                ASSERT_LE(pool->BlockCount(), int(blocks.size()) + cItemPool::kSpareBlocks) << "step " << step;
            }
        }
        for (const sPoolItem& item : live)
        {
            ASSERT_TRUE(Stamped(item.item, size, item.tag)) << "seed " << seed;
            pool->Free(item.item);
        }
        EXPECT_EQ(pool->HandedOut(), 0);
        EXPECT_LE(pool->BlockCount(), cItemPool::kSpareBlocks) << size;
    }
}

// Freeing a whole set of items gives their blocks back: a freed document must not stay in the
// pool. Without the release every block stays.
TEST(cItemPool, BlocksGoBackOnceTheirItemsAreFreed)
{
    cItemPool* pool = cItemPool::ForSize(776);
    std::vector<void*> items;
    for (int i = 0; i < 50 * pool->SlotsPerBlock(); ++i)
        items.push_back(pool->Allocate());
    EXPECT_GE(pool->BlockCount(), 50);
    for (void* item : items)
        pool->Free(item);
    EXPECT_LE(pool->BlockCount(), cItemPool::kSpareBlocks);
    EXPECT_EQ(pool->HandedOut(), 0);
}

TEST(cItemPool, DoubleAndForeignFreesAreAssertionFailuresAndChangeNothing)
{
    cItemPool* pool = cItemPool::ForSize(904);
    cItemPool* other = cItemPool::ForSize(912);
    void* item = pool->Allocate();
    void* kept = pool->Allocate();
    void* foreign = other->Allocate();
    pool->Free(item);
    {
        TestSupport::FailureRecorder failures;
        pool->Free(item);  // twice
        pool->Free(foreign);  // another pool's
        pool->Free(static_cast<char*>(kept) + 8);  // inside an item
        ASSERT_EQ(failures.Count(), 3u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NE(failures.Text(i).find(u"Freeing a non-allocated item"), std::u16string::npos) << i;
    }
    EXPECT_EQ(pool->HandedOut(), 1);
    EXPECT_EQ(other->HandedOut(), 1);
    // Had the second Free pushed the slot again, both would be the same memory.
    void* first = pool->Allocate();
    void* second = pool->Allocate();
    EXPECT_EQ(first, item);
    EXPECT_NE(second, item);
    pool->Free(first);
    pool->Free(second);
    pool->Free(kept);
    other->Free(foreign);
    EXPECT_EQ(pool->HandedOut(), 0);
    EXPECT_EQ(other->HandedOut(), 0);
}

// A chain holding an item already freed or another pool's: that item is an assertion failure
// and stays as it was, the others are freed.
TEST(cItemPool, BadItemsOfAChainAreAssertionFailuresAndTheRestIsFreed)
{
    cItemPool* pool = cItemPool::ForSize(920);
    cItemPool* other = cItemPool::ForSize(928);
    std::vector<void*> items;
    for (int i = 0; i < 4; ++i)
        items.push_back(pool->Allocate());
    void* foreign = other->Allocate();
    {
        TestSupport::FailureRecorder failures;
        pool->FreeChain(Chain({items[0], foreign, items[1]}), kChainLink);
        EXPECT_EQ(failures.Count(), 1u);
        pool->FreeChain(nullptr, kChainLink);
        EXPECT_EQ(failures.Count(), 1u);
    }
    EXPECT_EQ(pool->HandedOut(), 2);
    EXPECT_EQ(other->HandedOut(), 1);
    // The chain's last item is handed out first.
    EXPECT_EQ(pool->Allocate(), items[1]);
    EXPECT_EQ(pool->Allocate(), items[0]);
    pool->FreeChain(Chain(items), kChainLink);
    other->Free(foreign);
    EXPECT_EQ(pool->HandedOut(), 0);
    EXPECT_EQ(other->HandedOut(), 0);
}

// A chain frees the items of one block as a run: a bad item inside the run must not end it
// early nor lose the items before it, and the order stays that of one Free per item.
TEST(cItemPool, ABadItemAmongAChainsItemsOfOneBlockLeavesTheOthersFreedInOrder)
{
    cItemPool* pool = cItemPool::ForSize(936);
    std::vector<void*> items;
    for (int i = 0; i < 5; ++i)
        items.push_back(pool->Allocate());
    void* inside = static_cast<char*>(items[1]) + 8;
    {
        TestSupport::FailureRecorder failures;
        pool->FreeChain(Chain({items[0], inside, items[2], items[3]}), kChainLink);
        EXPECT_EQ(failures.Count(), 1u);
    }
    EXPECT_EQ(pool->HandedOut(), 2);
    EXPECT_EQ(pool->Allocate(), items[3]);
    EXPECT_EQ(pool->Allocate(), items[2]);
    EXPECT_EQ(pool->Allocate(), items[0]);
    pool->FreeChain(Chain(items), kChainLink);
    EXPECT_EQ(pool->HandedOut(), 0);
}

namespace
{

// Fills kSpareBlocks + 1 blocks of the pool and frees every item: the last block to empty goes
// to the heap. Returns an item of that block, freed already.
void* ItemOfABlockGivenBack(cItemPool* pool)
{
    std::vector<void*> items;
    for (int i = 0; i < (cItemPool::kSpareBlocks + 1) * pool->SlotsPerBlock(); ++i)
        items.push_back(pool->Allocate());
    void* givenBack = nullptr;
    for (void* item : items)
    {
        const int blocks = pool->BlockCount();
        pool->Free(item);
        if (pool->BlockCount() < blocks)
            givenBack = item;
    }
    return givenBack;
}

}  // namespace

// The pool must not read a block it gave back (AddressSanitizer saw a use after free), nor take
// the free for a good one if the memory still looks like that block.
TEST(cItemPool, AFreeIntoABlockGivenBackIsAnAssertionFailureAndChangesNothing)
{
    cItemPool* pool = cItemPool::ForSize(840);
    void* stale = ItemOfABlockGivenBack(pool);
    ASSERT_NE(stale, nullptr);
    const int blocks = pool->BlockCount();
    {
        TestSupport::FailureRecorder failures;
        pool->Free(stale);
        ASSERT_EQ(failures.Count(), 1u);
        EXPECT_NE(failures.Text(0).find(u"Freeing a non-allocated item"), std::u16string::npos);
    }
    EXPECT_EQ(pool->HandedOut(), 0);
    EXPECT_EQ(pool->BlockCount(), blocks);
    // New blocks, perhaps where the old one was: every item is handed out once.
    std::set<void*> items;
    for (int i = 0; i < (cItemPool::kSpareBlocks + 2) * pool->SlotsPerBlock(); ++i)
        EXPECT_TRUE(items.insert(pool->Allocate()).second) << i;
    for (void* item : items)
        pool->Free(item);
    EXPECT_EQ(pool->HandedOut(), 0);
}

TEST(cItemPool, AFreeIntoABlockGivenBackIsAFatalAssertion)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    cItemPool* pool = cItemPool::ForSize(848);
    EXPECT_EXIT(pool->Free(ItemOfABlockGivenBack(pool)), ::testing::ExitedWithCode(3),
                "Freeing a non-allocated item(.|\n)*Expression: handedOut");
}

#if TEST_ADDRESS_SANITIZER
// Pool items are no heap blocks of their own: without the pool's poisoning a use after free of
// a collection's entry would pass AddressSanitizer unseen.
TEST(cItemPool, AFreedItemIsPoisonedUntilHandedOutAgain)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    cItemPool* pool = cItemPool::ForSize(888);
    volatile char* item = static_cast<char*>(pool->Allocate());
    item[100] = 1;
    pool->Free(const_cast<char*>(item));
    EXPECT_DEATH(item[100] = 2, "use-after-poison");
    // Handed out again, it may be written as a whole.
    char* again = static_cast<char*>(pool->Allocate());
    EXPECT_EQ(again, item);
    std::memset(again, 0, pool->ItemSize());
    pool->Free(again);
}
#endif

TEST(cItemPool, ThreadsSharingAPoolNeverGetTheSameItem)
{
    constexpr unsigned kSize = 1008;
    cItemPool* pool = cItemPool::ForSize(kSize);
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([pool, t, &failures] {
            std::vector<void*> held;
            for (int i = 0; i < kRounds; ++i)
            {
                void* item = pool->Allocate();
                Stamp(item, kSize, uint32_t(t + 1));
                held.push_back(item);
                // Batches of different sizes, so that blocks fill, empty and go back while the
                // other threads use the pool.
                // Odd threads give their batches back as one chain.
                if (held.size() > size_t(20 + 30 * t) || i == kRounds - 1)
                {
                    for (void* h : held)
                    {
                        failures[t] += !Stamped(h, kSize, uint32_t(t + 1));
                        if (t % 2 == 0)
                            pool->Free(h);
                    }
                    if (t % 2 == 1)
                        pool->FreeChain(Chain(held), kChainLink);
                    held.clear();
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << t;
    EXPECT_EQ(pool->HandedOut(), 0);
    EXPECT_LE(pool->BlockCount(), cItemPool::kSpareBlocks);
}

namespace
{

// Holds every thread of a round until all have come, as often as they come.
class cRendezvous
{
public:
    explicit cRendezvous(int pThreads) : mThreads(pThreads) {}
    void Meet()
    {
        const int generation = mGeneration.load(std::memory_order_acquire);
        if (mArrived.fetch_add(1, std::memory_order_acq_rel) + 1 == mThreads)
        {
            mArrived.store(0, std::memory_order_relaxed);
            mGeneration.fetch_add(1, std::memory_order_acq_rel);
            return;
        }
        while (mGeneration.load(std::memory_order_acquire) == generation)
            std::this_thread::yield();
    }

private:
    const int mThreads;
    std::atomic<int> mArrived{0};
    std::atomic<int> mGeneration{0};
};

}  // namespace

// Threads allocating, freeing one at a time and freeing chains (of neighbours, mostly of one
// block, or of random items across blocks) at random on one pool, each against a model of the
// items it holds: every item is 8-aligned and keeps its stamp until its holder frees it (an item
// handed out twice, or a free list written into a live item, breaks a stamp). At rendezvous the
// pool's count is the sum of the models', and once everything is back the pool keeps no more
// than its spare blocks.
TEST(cItemPool, ThreadsMatchAModelOfTheirItemsOverRandomOperations)
{
    const uint32_t seed = TestSupport::TestSeed();
    for (const unsigned size : {72u, 952u})
    {
        cItemPool* pool = cItemPool::ForSize(size);
        ASSERT_EQ(pool->HandedOut(), 0) << size;
        constexpr int kThreads = 4;
        constexpr int kPhases = 8;
        constexpr int kStepsPerPhase = 3000;
        cRendezvous rendezvous(kThreads);
        std::atomic<int> liveCounts[kThreads] = {};
        std::vector<std::string> failures(kThreads);
        std::atomic<int> countMismatches{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            threads.emplace_back([&, t] {
                std::mt19937 random(seed * 31u + uint32_t(t) * 7919u + size);
                std::vector<sPoolItem> live;
                uint32_t nextTag = uint32_t(t + 1) << 24;
                auto fail = [&](const std::string& what) {
                    if (failures[t].empty())
                        failures[t] = what + " (thread " + std::to_string(t) + ", seed " + std::to_string(seed) + ")";
                };
                for (int phase = 0; phase < kPhases; ++phase)
                {
                    // Phases that grow to several blocks and shrink back to few.
                    const bool grow = phase % 2 == 0;
                    for (int step = 0; step < kStepsPerPhase; ++step)
                    {
                        if (live.empty() || random() % 100 < (grow ? 65u : 35u))
                        {
                            void* item = pool->Allocate();
                            if (Address(item) % 8 != 0)
                                fail("an item not 8-aligned");
                            const uint32_t tag = nextTag++;
                            Stamp(item, size, tag);
                            live.push_back({item, tag});
                            continue;
                        }
                        const bool chain = random() % 3 == 0;
                        const size_t count = chain ? 1 + random() % std::min<size_t>(12, live.size()) : 1;
                        const bool neighbours = random() % 2 == 0;
                        size_t at = random() % live.size();
                        std::vector<void*> victims;
                        for (size_t k = 0; k < count; ++k)
                        {
                            if (!neighbours || at >= live.size())
                                at = random() % live.size();
                            const sPoolItem victim = live[at];
                            if (!Stamped(victim.item, size, victim.tag))
                                fail("a held item lost its stamp");
                            live[at] = live.back();
                            live.pop_back();
                            victims.push_back(victim.item);
                        }
                        if (chain)
                            pool->FreeChain(Chain(victims), kChainLink);
                        else
                            pool->Free(victims[0]);
                    }
                    for (const sPoolItem& item : live)
                        if (!Stamped(item.item, size, item.tag))
                            fail("a held item lost its stamp");
                    liveCounts[t].store(int(live.size()), std::memory_order_relaxed);
                    rendezvous.Meet();
                    if (t == 0)
                    {
                        int sum = 0;
                        for (const std::atomic<int>& c : liveCounts)
                            sum += c.load(std::memory_order_relaxed);
                        if (pool->HandedOut() != sum)
                            countMismatches.fetch_add(1);
                    }
                    rendezvous.Meet();
                }
                // Half the threads give the rest back as one chain, half one at a time.
                std::vector<void*> rest;
                for (const sPoolItem& item : live)
                {
                    if (!Stamped(item.item, size, item.tag))
                        fail("a held item lost its stamp");
                    rest.push_back(item.item);
                }
                if (t % 2 == 0)
                    pool->FreeChain(Chain(rest), kChainLink);
                else
                    for (void* item : rest)
                        pool->Free(item);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (const std::string& failure : failures)
            EXPECT_TRUE(failure.empty()) << failure << " size " << size;
        EXPECT_EQ(countMismatches.load(), 0) << size;
        EXPECT_EQ(pool->HandedOut(), 0) << size;
        EXPECT_LE(pool->BlockCount(), cItemPool::kSpareBlocks) << size;
    }
}

// An address inside a held item (behind its start, or before the next one's) in a chain is an
// assertion failure and changes nothing; the chain's real items are freed. Sizes whose slots
// fall at every kind of offset in the block.
TEST(cItemPool, AChainsAddressInsideAnItemIsAnAssertionFailureAndChangesNothing)
{
    for (const unsigned size : {104u, 264u, 984u})
    {
        cItemPool* pool = cItemPool::ForSize(size);
        ASSERT_EQ(pool->HandedOut(), 0) << size;
        const std::ptrdiff_t offsets[] = {8, 16, -8, std::ptrdiff_t(size) - 8, std::ptrdiff_t(size) + 8};
        for (const std::ptrdiff_t offset : offsets)
        {
            SCOPED_TRACE("size " + std::to_string(size) + " offset " + std::to_string(offset));
            // A fresh block's first three slots, which each round gives back and takes again.
            void* slots[3] = {pool->Allocate(), pool->Allocate(), pool->Allocate()};
            std::sort(std::begin(slots), std::end(slots));
            void* const a = slots[0];
            void* const b = slots[1];
            void* const c = slots[2];
            ASSERT_EQ(Address(b) - Address(a), std::intptr_t(size));
            ASSERT_EQ(Address(c) - Address(b), std::intptr_t(size));
            void* inside = static_cast<char*>(b) + offset;
            {
                TestSupport::FailureRecorder failures;
                pool->FreeChain(Chain({a, inside, c}), kChainLink);
                EXPECT_EQ(failures.Count(), 1u);
            }
            EXPECT_EQ(pool->HandedOut(), 1);
            pool->Free(b);
            EXPECT_EQ(pool->HandedOut(), 0);
        }
    }
}
