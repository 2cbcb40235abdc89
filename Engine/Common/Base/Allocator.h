// Fixed-size item allocators for linked containers and other structures that make many small
// records of one size. Items are carved out of blocks of 64 slots; a slot is a 16-byte header
// (the free-list link and a mark) followed by the item, whose size is rounded up to a multiple
// of 4. Freed items go back to the head of the free list, so the last freed item is the next
// one handed out; blocks are given back to the heap only when the allocator is destroyed.
//
// There is one allocator per item size in the process, handed out by the cAllocatorManager
// singleton, so programs and the library share them. Every cAllocator operation runs under the
// allocator's own lock and GetAllocator under the manager's: all may be called from any thread.
//
// cItemPool serves the same need without a header in front of each item, for items made by the
// hundred thousand and freed together (the entries and objects of a document's collections).
// Items come from blocks of kBlockBytes, aligned to that size, so an item finds its block from
// its address; the block keeps its own free list and a bit per slot that says whether the slot
// is handed out. A block whose items have all come back goes to the heap as soon as the pool
// already keeps kSpareBlocks empty ones, so a freed document leaves at most those behind. The
// last item freed is the next one handed out. One pool per item size rounded up to 8, never
// destroyed (collections may be freed during static destruction); every call locks the pool,
// and all may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Base/Array.h"
#include "Base/Singleton.h"
#include "Multithreading/CriticalSection.h"
#include "Platform/Platform.h"

namespace Quenstrel
{
namespace Common
{

// In front of every item. Packed to an alignment of 4 because slots are only 4-aligned when the
// item size is not a multiple of 8; the size stays 16.
struct __attribute__((packed, aligned(4))) sAllocItemHdr
{
    sAllocItemHdr* next;  // next free slot while the slot is free
    uint32_t Mark;
    uint32_t reserved;
};
static_assert(sizeof(sAllocItemHdr) == 16, "the item header is 16 bytes");

class QUENSTREL_COMMON_API cAllocator : public cThreadSafe
{
public:
    static constexpr uint32_t kHandedOutMark = 0x42424242;
    static constexpr uint32_t kFreeMark = 0x19690212;
    static constexpr int kSlotsPerBlock = 64;

    ~cAllocator() override;

    cAllocator(const cAllocator&) = delete;
    cAllocator& operator=(const cAllocator&) = delete;

    // An uninitialised item of ItemSize() bytes. Never null: a heap that cannot give a new
    // block is a fatal out-of-memory error.
    void* Allocate();
    // Gives back an item that Allocate of this allocator returned. An item that does not carry
    // the handed-out mark (a double free, or foreign memory) is an assertion failure and is not
    // put back.
    void Free(void* item);

    uint32_t ItemSize() const { return mItemSize; }
    uint32_t SlotSize() const { return mSlotSize; }

private:
    friend class cAllocatorManager;
    explicit cAllocator(uint32_t itemSize);

    void AddBlock();

    uint32_t mItemSize;
    uint32_t mSlotSize;
    tArray<void*> mBlocks;
    sAllocItemHdr* mFreeList = nullptr;
};

class cAllocatorManager;
QUENSTREL_SINGLETON_DECLARE(cAllocatorManager)

class QUENSTREL_COMMON_API cAllocatorManager : public tSingleton<cAllocatorManager>, public cThreadSafe
{
public:
    cAllocatorManager(const cAllocatorManager&) = delete;
    cAllocatorManager& operator=(const cAllocatorManager&) = delete;

    // The allocator for exactly itemSize (equal item size, not equal slot size); the same one
    // for every later call. It lives as long as the manager.
    cAllocator* GetAllocator(unsigned itemSize);

private:
    friend class tSingletonBase<cAllocatorManager>;
    cAllocatorManager() = default;
    ~cAllocatorManager() override;

    // Containers ask for their allocator every time one is made: sizes below this are found
    // without the lock, from an entry written once.
    static constexpr unsigned kDirectSizes = 1024;

    tArray<cAllocator*> mAllocators;
    std::atomic<cAllocator*> mBySize[kDirectSizes] = {};
};

class QUENSTREL_COMMON_API cItemPool : public cThreadSafe
{
public:
    static constexpr size_t kBlockBytes = 16384;
    static constexpr int kSpareBlocks = 2;
    // Items are 8-aligned; a pool serves sizes up to this.
    static constexpr unsigned kMaxItemSize = 1024;

    // The pool of items of itemSize (1 to kMaxItemSize) rounded up to 8; the same one for every
    // later call with a size that rounds alike.
    static cItemPool* ForSize(unsigned itemSize);

    cItemPool(const cItemPool&) = delete;
    cItemPool& operator=(const cItemPool&) = delete;

    // An uninitialised item of ItemSize() bytes; throws std::bad_alloc when the heap has no block.
    void* Allocate();
    // Gives back an item that Allocate of this pool returned. An address that is not an item
    // handed out at that moment (freed already, in a block the pool has given back or never
    // held, not at an item's start) is an assertion failure and is not put back. A second Free
    // after the address was handed out again frees the new item, as no check by address can
    // tell the two apart: the last item freed is the next one handed out, and the heap may put
    // a new block where a given-back one was.
    void Free(void* item);
    // Gives back every item of a chain, each holding the next one's address (null after the
    // last) at pNextOffset, in chain order and as Free would, under one hold of the lock.
    void FreeChain(void* pFirst, size_t pNextOffset);

    uint32_t ItemSize() const { return mItemSize; }
    // The slots one block holds.
    int SlotsPerBlock() const { return mSlotsPerBlock; }
    // Blocks held, in use or kept empty, and items handed out.
    int BlockCount() const;
    int HandedOut() const;

private:
    struct sBlock;

    explicit cItemPool(uint32_t itemSize);
    ~cItemPool() override = default;

    sBlock* NewBlock();
    void Unlist(sBlock* pBlock);
    void ListFirst(sBlock* pBlock);
    // The table of the blocks held, so that Free reads no block the pool gave back.
    bool Holds(const sBlock* pBlock) const;
    void AddHeld(sBlock* pBlock);
    void RemoveHeld(const sBlock* pBlock);
    size_t HeldSlot(const sBlock* pBlock) const;
    static sBlock* BlockOf(const void* pItem);
    ptrdiff_t HandedOutIndex(sBlock* pBlock, const void* pItem) const;
    void GiveBack(sBlock* pBlock, void* pFree, uint32_t count);

    uint32_t mItemSize;
    int mSlotsPerBlock;
    size_t mFirstSlot;        // offset of slot 0 behind the block's header and bitmap
    uint64_t mSlotMagic;      // (offset * mSlotMagic) >> 32 is offset / mItemSize within a block
    const sBlock* mLastHeld = nullptr;  // a block Free found held; null once any block goes back
    sBlock* mAvailable = nullptr;  // blocks with a free slot, the one freed into last first
    int mBlocks = 0;
    sBlock** mHeld = nullptr;  // open addressing, at most half full; null marks a free entry
    size_t mHeldMask = 0;      // entries - 1
    int mEmptyBlocks = 0;
    int mHandedOut = 0;
};

}  // namespace Common
}  // namespace Quenstrel
