#include "Base/Allocator.h"

#include <cstdlib>

#include "Base/Debug.h"

namespace Quenstrel
{
namespace Common
{

QUENSTREL_SINGLETON_DEFINE(cAllocatorManager)

cAllocator::cAllocator(uint32_t itemSize)
    : mItemSize(itemSize), mSlotSize(((itemSize + 3u) & ~3u) + uint32_t(sizeof(sAllocItemHdr)))
{
}

cAllocator::~cAllocator()
{
    // Items still handed out go with their blocks.
    for (int i = 0; i < mBlocks.Count(); ++i)
        std::free(mBlocks[i]);
}

void cAllocator::AddBlock()
{
    char* block = static_cast<char*>(std::malloc(size_t(mSlotSize) * kSlotsPerBlock));
    QASSERT_MSG(block != nullptr, u"Out of memory");
    mBlocks.Append(block);
    // Pushed in address order, so the highest slot ends at the head.
    for (int i = 0; i < kSlotsPerBlock; ++i)
    {
        sAllocItemHdr* slot = reinterpret_cast<sAllocItemHdr*>(block + size_t(i) * mSlotSize);
        slot->next = mFreeList;
        slot->Mark = kFreeMark;
        mFreeList = slot;
    }
}

void* cAllocator::Allocate()
{
    cBlockLocker lock(this);
    if (!mFreeList)
        AddBlock();
    sAllocItemHdr* slot = mFreeList;
    mFreeList = slot->next;
    slot->Mark = kHandedOutMark;
    return reinterpret_cast<char*>(slot) + sizeof(sAllocItemHdr);
}

void cAllocator::Free(void* item)
{
    cBlockLocker lock(this);
    item = static_cast<char*>(item) - sizeof(sAllocItemHdr);
    if (((sAllocItemHdr*)item)->Mark != kHandedOutMark)
    {
        QASSERT_MSG(((sAllocItemHdr*)item)->Mark == 0x42424242, u"Freeing a non-allocated item");
        // Putting it back would let two later Allocate calls hand out the same memory.
        return;
    }
    sAllocItemHdr* slot = static_cast<sAllocItemHdr*>(item);
    slot->Mark = kFreeMark;
    slot->next = mFreeList;
    mFreeList = slot;
}

cAllocatorManager::~cAllocatorManager()
{
    for (int i = mAllocators.Count() - 1; i >= 0; --i)
        delete mAllocators[i];
}

cAllocator* cAllocatorManager::GetAllocator(unsigned itemSize)
{
    cBlockLocker lock(this);
    for (int i = 0; i < mAllocators.Count(); ++i)
    {
        if (mAllocators[i]->mItemSize == itemSize)
            return mAllocators[i];
    }
    cAllocator* allocator = new cAllocator(itemSize);
    mAllocators.Append(allocator);
    return allocator;
}

}  // namespace Common
}  // namespace Quenstrel
