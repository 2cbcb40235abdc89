// tPriorityQueue<T>: a binary max-heap of items by key, for the worker pool's waiting jobs. Items
// are copies of T, each in its own record from the cAllocator of sizeof(T), and the heap is an
// array of pointers to them (root at index 0, the children of i at 2i + 1 and 2i + 2), so a sift
// moves pointers, never items. T has a signed 64-bit mKey (larger comes out first; equal keys
// in no fixed order) and a cReferenced* mReference, a holder that the queue releases when the
// item leaves it by Pop or Clear (null: none). The queue never adds a reference itself: the
// caller gives it the one the item keeps.
//
// A queue has no lock: its owner guards it.
#pragma once

#include <cstdint>
#include <new>

#include "Base/Allocator.h"
#include "Base/Array.h"
#include "Base/Debug.h"
#include "Base/Object.h"

namespace Quenstrel::Common
{

template <class T>
class tPriorityQueue
{
public:
    static constexpr int kGrowthUnit = 64;

    tPriorityQueue() : mAllocator(cAllocatorManager::Instance()->GetAllocator(sizeof(T)))
    {
        mHeap.SetAllocUnit(kGrowthUnit);
    }
    ~tPriorityQueue() { Clear(); }
    tPriorityQueue(const tPriorityQueue&) = delete;
    tPriorityQueue& operator=(const tPriorityQueue&) = delete;

    int Count() const { return mHeap.Count(); }
    bool IsEmpty() const { return mHeap.Count() == 0; }

    // Adds a copy of item: it sifts up past every parent with a smaller key.
    void Push(const T& item)
    {
        int i = mHeap.Count();
        mHeap.SetCount(i + 1);
        if (mHeap.Count() != i + 1)
            return;
        while (i > 0)
        {
            const int parent = ((i + 1) >> 1) - 1;
            if (!(mHeap[parent]->mKey < item.mKey))
                break;
            mHeap[i] = mHeap[parent];
            i = parent;
        }
        T* record = static_cast<T*>(mAllocator->Allocate());
        new (record) T(item);
        mHeap[i] = record;
    }

    // The item with the largest key; the queue must not be empty (an assertion failure that
    // ends the process, since there is no item to give).
    const T& Top() const
    {
        if (!mHeap.Count())
        {
            cDebug::Assert(u"Count()", u"" __FILE__, __LINE__, nullptr);
            cDebug::TerminateApp(3);
        }
        return *mHeap[0];
    }

    // Removes the root, releasing its reference. An empty queue is the assertion failure
    // "Count()" and stays as it is.
    void Pop()
    {
        const int count = mHeap.Count();
        QASSERT(Count());
        if (count == 0)
            return;
        T* root = mHeap[0];
        T* last = mHeap[count - 1];
        mHeap.SetCount(count - 1);
        if (count - 1 > 0)
            SiftDown(last);
        // Last: a released job may run its destructor, which may queue again.
        Discard(root);
    }

    // Removes every item, releasing each reference; the array keeps its buffer.
    void Clear()
    {
        // Taken out first, so that what a release sets off meets a consistent, empty queue.
        tArray<T*> records;
        records.Append(mHeap);
        mHeap.Clear();
        for (int i = 0; i < records.Count(); ++i)
            Discard(records[i]);
    }

private:
    // Places item, which left the end of the array, from the root down.
    void SiftDown(T* item)
    {
        const int count = mHeap.Count();
        int i = 0;
        for (;;)
        {
            int child = 2 * i + 1;
            if (child >= count)
                break;
            if (child + 1 < count && mHeap[child]->mKey < mHeap[child + 1]->mKey)
                ++child;
            if (!(item->mKey < mHeap[child]->mKey))
                break;
            mHeap[i] = mHeap[child];
            i = child;
        }
        mHeap[i] = item;
    }

    void Discard(T* record)
    {
        cReferenced* reference = record->mReference;
        record->~T();
        mAllocator->Free(record);
        if (reference)
            reference->Release();
    }

    cAllocator* mAllocator;
    tArray<T*> mHeap;
};

}  // namespace Quenstrel::Common
