#include "Base/Allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Base/Debug.h"
#include "Base/List.h"
#include "FailureRecorder.h"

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
