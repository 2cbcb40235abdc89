#include "Base/Allocator.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Base/Debug.h"
#include "Platform/Memory.h"

// Under AddressSanitizer a freed pool item is poisoned until it is handed out again, so that a
// use after free of a collection's entry is reported as it is for heap blocks.
#if defined(__SANITIZE_ADDRESS__)
#define QUENSTREL_POOL_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUENSTREL_POOL_POISON 1
#endif
#endif
#ifdef QUENSTREL_POOL_POISON
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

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
    std::atomic<cAllocator*>* direct = itemSize < kDirectSizes ? &mBySize[itemSize] : nullptr;
    if (direct)
    {
        if (cAllocator* allocator = direct->load(std::memory_order_acquire))
            return allocator;
    }
    cBlockLocker lock(this);
    for (int i = 0; i < mAllocators.Count(); ++i)
    {
        if (mAllocators[i]->mItemSize == itemSize)
            return mAllocators[i];
    }
    cAllocator* allocator = new cAllocator(itemSize);
    mAllocators.Append(allocator);
    // Published only once made and listed: a reader that sees the entry sees the allocator.
    if (direct)
        direct->store(allocator, std::memory_order_release);
    return allocator;
}

// ---- cItemPool -------------------------------------------------------------------------------

namespace
{

// What a block asks of the heap: less than its alignment, so that the heap can place the next
// block at the next aligned address; a block of the full size leaves a gap of a whole block
// between any two.
constexpr size_t kBlockRequest = cItemPool::kBlockBytes - 256;

std::atomic<cItemPool*> gPools[cItemPool::kMaxItemSize / 8 + 1];
cCriticalSection gPoolsLock;

// Holds a section for a scope.
struct sHold
{
    explicit sHold(const cCriticalSection& pSection) : mSection(pSection) { mSection.Enter(); }
    ~sHold() { mSection.Leave(); }
    sHold(const sHold&) = delete;
    sHold& operator=(const sHold&) = delete;

    const cCriticalSection& mSection;
};

}  // namespace

// At the start of each block, followed by the handed-out bitmap and the slots.
struct cItemPool::sBlock
{
    sBlock* mPrev;     // in the pool's list of blocks with a free slot
    sBlock* mNext;
    void* mFree;       // freed slots of this block, the last freed first
    uint32_t mCarved;  // slots handed out at least once; the ones behind were never touched
    uint32_t mUsed;
    bool mListed;

    uint64_t* Bits() { return reinterpret_cast<uint64_t*>(reinterpret_cast<char*>(this) + sizeof(sBlock)); }
};

inline cItemPool::sBlock* cItemPool::BlockOf(const void* pItem)
{
    return reinterpret_cast<sBlock*>(reinterpret_cast<uintptr_t>(pItem) & ~uintptr_t(kBlockBytes - 1));
}

cItemPool* cItemPool::ForSize(unsigned itemSize)
{
    QASSERT(itemSize <= kMaxItemSize);
    if (itemSize > kMaxItemSize)
        throw std::bad_alloc();
    const unsigned size = itemSize <= 8 ? 8u : (itemSize + 7u) & ~7u;
    std::atomic<cItemPool*>& entry = gPools[size / 8];
    if (cItemPool* pool = entry.load(std::memory_order_acquire))
        return pool;
    cBlockLocker lock(gPoolsLock);
    cItemPool* pool = entry.load(std::memory_order_relaxed);
    if (!pool)
    {
        pool = new cItemPool(size);
        entry.store(pool, std::memory_order_release);
    }
    return pool;
}

cItemPool::cItemPool(uint32_t itemSize) : mItemSize(itemSize)
{
    const size_t room = kBlockRequest - sizeof(sBlock);
    size_t slots = room / itemSize;
    while (((slots + 63) / 64) * 8 + slots * itemSize > room)
        --slots;
    mSlotsPerBlock = int(slots);
    mFirstSlot = sizeof(sBlock) + ((slots + 63) / 64) * 8;
    // Exact for every offset below kBlockBytes: the error of the rounded-up reciprocal times
    // such an offset stays below 2^32.
    mSlotMagic = ((uint64_t(1) << 32) / itemSize) + 1;
}

int cItemPool::BlockCount() const
{
    cBlockLocker lock(this);
    return mBlocks;
}

int cItemPool::HandedOut() const
{
    cBlockLocker lock(this);
    return mHandedOut;
}

size_t cItemPool::HeldSlot(const sBlock* pBlock) const
{
    // Block addresses are multiples of kBlockBytes: the bits above spread over the table.
    const uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(pBlock)) / kBlockBytes;
    return size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & mHeldMask;
}

bool cItemPool::Holds(const sBlock* pBlock) const
{
    if (!mHeld)
        return false;
    for (size_t i = HeldSlot(pBlock);; i = (i + 1) & mHeldMask)
    {
        if (mHeld[i] == pBlock)
            return true;
        if (!mHeld[i])
            return false;
    }
}

void cItemPool::AddHeld(sBlock* pBlock)
{
    for (size_t i = HeldSlot(pBlock);; i = (i + 1) & mHeldMask)
    {
        if (!mHeld[i])
        {
            mHeld[i] = pBlock;
            return;
        }
    }
}

void cItemPool::RemoveHeld(const sBlock* pBlock)
{
    size_t i = HeldSlot(pBlock);
    while (mHeld[i] != pBlock)
        i = (i + 1) & mHeldMask;
    // Later entries of the run move up into the gap, so that no search stops short of them.
    for (size_t next = (i + 1) & mHeldMask; mHeld[next]; next = (next + 1) & mHeldMask)
    {
        const size_t home = HeldSlot(mHeld[next]);
        if (((next - home) & mHeldMask) >= ((next - i) & mHeldMask))
        {
            mHeld[i] = mHeld[next];
            i = next;
        }
    }
    mHeld[i] = nullptr;
}

cItemPool::sBlock* cItemPool::NewBlock()
{
    // The table grows before the block is made, so that a failure leaves nothing behind.
    if (size_t(mBlocks + 1) * 2 > mHeldMask + 1)
    {
        const size_t entries = mHeld ? (mHeldMask + 1) * 2 : 64;
        sBlock** table = static_cast<sBlock**>(std::calloc(entries, sizeof(sBlock*)));
        if (!table)
            throw std::bad_alloc();
        sBlock** old = mHeld;
        const size_t oldEntries = mHeld ? mHeldMask + 1 : 0;
        mHeld = table;
        mHeldMask = entries - 1;
        for (size_t i = 0; i < oldEntries; ++i)
            if (old[i])
                AddHeld(old[i]);
        std::free(old);
    }
    void* memory = Platform::AllocateAligned(kBlockBytes, kBlockRequest);
    if (!memory)
        throw std::bad_alloc();
    sBlock* block = new (memory) sBlock{nullptr, nullptr, nullptr, 0, 0, false};
    std::memset(block->Bits(), 0, mFirstSlot - sizeof(sBlock));
    AddHeld(block);
    ++mBlocks;
    ++mEmptyBlocks;
    ListFirst(block);
    return block;
}

void cItemPool::Unlist(sBlock* pBlock)
{
    if (pBlock->mPrev)
        pBlock->mPrev->mNext = pBlock->mNext;
    else
        mAvailable = pBlock->mNext;
    if (pBlock->mNext)
        pBlock->mNext->mPrev = pBlock->mPrev;
    pBlock->mPrev = pBlock->mNext = nullptr;
    pBlock->mListed = false;
}

void cItemPool::ListFirst(sBlock* pBlock)
{
    if (pBlock->mListed)
    {
        if (mAvailable == pBlock)
            return;
        Unlist(pBlock);
    }
    pBlock->mNext = mAvailable;
    if (mAvailable)
        mAvailable->mPrev = pBlock;
    mAvailable = pBlock;
    pBlock->mListed = true;
}

void* cItemPool::Allocate()
{
    // The section itself rather than cBlockLocker: the pool is never null, and this is the call
    // a document makes per entry.
    sHold hold(mCriticalSection);
    sBlock* block = mAvailable ? mAvailable : NewBlock();
    void* item = block->mFree;
    uint32_t index;
    if (item)
    {
        POOL_UNPOISON(item, mItemSize);
        std::memcpy(&block->mFree, item, sizeof(void*));
        index = uint32_t((uint64_t(static_cast<char*>(item) - reinterpret_cast<char*>(block) - mFirstSlot) * mSlotMagic) >> 32);
    }
    else
    {
        index = block->mCarved++;
        item = reinterpret_cast<char*>(block) + mFirstSlot + size_t(index) * mItemSize;
    }
    block->Bits()[index / 64] |= uint64_t(1) << (index % 64);
    const uint32_t used = block->mUsed++;
    ++mHandedOut;
    // A block without a free slot is exactly one with every slot in use.
    if (used + 1 == uint32_t(mSlotsPerBlock))
        Unlist(block);
    else if (used == 0)
        --mEmptyBlocks;
    return item;
}

// The slot index of item in block when item is the start of a slot of block that is handed out
// now; -1 otherwise. An address below the first slot wraps to a relative offset that no index
// times the item size can equal.
__attribute__((always_inline)) inline ptrdiff_t cItemPool::HandedOutIndex(sBlock* pBlock, const void* pItem) const
{
    const size_t relative = size_t(static_cast<const char*>(pItem) - reinterpret_cast<char*>(pBlock)) - mFirstSlot;
    const size_t index = size_t((uint64_t(relative) * mSlotMagic) >> 32);
    // The bitmap is read only for a real slot: behind it lie items that may be poisoned.
    if (index * mItemSize != relative || index >= size_t(mSlotsPerBlock))
        return -1;
    return (pBlock->Bits()[index / 64] >> (index % 64) & 1) ? ptrdiff_t(index) : -1;
}

// Settles count items just pushed onto pBlock's free list (pFree its new head), as that many
// Free calls would have left it: the block's count, its spare or given-back state and its
// place at the head of the available list.
__attribute__((always_inline)) inline void cItemPool::GiveBack(sBlock* pBlock, void* pFree, uint32_t count)
{
    pBlock->mFree = pFree;
    mHandedOut -= int(count);
    mLastHeld = pBlock;
    pBlock->mUsed -= count;
    if (pBlock->mUsed == 0)
    {
        if (mEmptyBlocks >= kSpareBlocks)
        {
            if (pBlock->mListed)
                Unlist(pBlock);
            RemoveHeld(pBlock);
            mLastHeld = nullptr;
            --mBlocks;
            pBlock->~sBlock();
            Platform::FreeAligned(pBlock);
            return;
        }
        ++mEmptyBlocks;
    }
    if (mAvailable != pBlock)
        ListFirst(pBlock);
}

void cItemPool::Free(void* item)
{
    if (!item)
        return;
    sHold hold(mCriticalSection);
    sBlock* block = BlockOf(item);
    // A block given back to the heap is not read: its memory may be anything now.
    const ptrdiff_t index = block == mLastHeld || Holds(block) ? HandedOutIndex(block, item) : -1;
    const bool handedOut = index >= 0;
    QASSERT_MSG(handedOut, u"Freeing a non-allocated item");
    // Putting it back would let two later Allocate calls hand out the same memory.
    if (!handedOut)
        return;
    block->Bits()[index / 64] &= ~(uint64_t(1) << (index % 64));
    std::memcpy(item, &block->mFree, sizeof(void*));
    POOL_POISON(item, mItemSize);
    GiveBack(block, item, 1);
}

void cItemPool::FreeChain(void* pFirst, size_t pNextOffset)
{
    if (!pFirst)
        return;
    sHold hold(mCriticalSection);
    // Copies, so that the stores into freed items (which could alias the pool as far as the
    // compiler knows) do not reload them per item.
    const size_t firstSlot = mFirstSlot;
    const uint64_t magic = mSlotMagic;
    const size_t itemSize = mItemSize;
    const size_t slotBytes = size_t(mSlotsPerBlock) * mItemSize;
    void* item = pFirst;
    while (item)
    {
        sBlock* block = BlockOf(item);
        // A block given back to the heap is not read: its memory may be anything now.
        if (block != mLastHeld && !Holds(block))
        {
            void* next;
            std::memcpy(&next, static_cast<char*>(item) + pNextOffset, sizeof(void*));
            const bool handedOut = false;
            QASSERT_MSG(handedOut, u"Freeing a non-allocated item");
            item = next;
            continue;
        }
        // Items freed together mostly share a block: a run of them is pushed onto the block's
        // free list and settled once, which leaves the pool as freeing them one by one would
        // (the block cannot empty before the run's last item).
        char* const slots = reinterpret_cast<char*>(block) + firstSlot;
        uint64_t* const bits = block->Bits();
        void* head = block->mFree;
        // Counted here and settled once: the stores into freed items could alias the block's
        // count as far as the compiler knows, which would make it a load and a store per item.
        uint32_t count = 0;
        bool failed = false;
        do
        {
            // Read before the item is given back: its memory becomes the pool's.
            void* next;
            std::memcpy(&next, static_cast<char*>(item) + pNextOffset, sizeof(void*));
            // Below the first slot the offset wraps and fails the bound; the bitmap is read
            // only for a real slot, since behind it lie items that may be poisoned.
            const size_t relative = size_t(static_cast<char*>(item) - slots);
            const uint64_t product = uint64_t(relative) * magic;
            const size_t index = size_t(product >> 32);
            const uint64_t bit = uint64_t(1) << (index % 64);
            // With relative = k * size + r below kBlockBytes, the product is k * 2^32 plus
            // k * e + r * magic (size * magic = 2^32 + e, 0 < e <= size), which stays below 2^32:
            // its low half is below magic exactly when r is 0, the start of slot k.
            const uint64_t word = relative < slotBytes && uint32_t(product) < magic ? bits[index / 64] : 0;
            if (!(word & bit))
            {
                failed = true;
                item = next;
                break;
            }
            bits[index / 64] = word ^ bit;
            std::memcpy(item, &head, sizeof(void*));
            POOL_POISON(item, itemSize);
            head = item;
            ++count;
            item = next;
        } while (item && BlockOf(item) == block);
        // Settled before a failure is reported, so that it sees the pool as the frees before
        // it left it.
        if (count)
            GiveBack(block, head, count);
        const bool handedOut = !failed;
        QASSERT_MSG(handedOut, u"Freeing a non-allocated item");
    }
}

}  // namespace Common
}  // namespace Quenstrel
