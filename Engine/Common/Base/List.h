// tList<T>: a doubly linked list whose nodes come from the cAllocator of the node size, for
// registries and handler lists (threads, logger handlers, worker threads, server clients).
// Values are copy-constructed into their nodes and destroyed when the node is freed.
//
// A list has no lock: its owner guards it. Lists on different threads may share an allocator,
// which locks itself. tListIterator walks from the head; it stays valid while its node does.
#pragma once

#include <new>

#include "Base/Allocator.h"
#include "Base/Debug.h"

namespace Quenstrel
{
namespace Common
{

template <class T>
struct tListItem
{
    T mValue;
    tListItem* mNext;
    tListItem* mPrev;
};

template <class T>
class tList
{
public:
    using tItem = tListItem<T>;

    tList() : mAllocator(cAllocatorManager::Instance()->GetAllocator(sizeof(tItem))) {}

    tList(const tList& other) : mAllocator(other.mAllocator) { AppendList(other); }

    tList& operator=(const tList& other)
    {
        if (this != &other)
        {
            Clear();
            AppendList(other);
        }
        return *this;
    }

    ~tList() { Clear(); }

    void Append(const T& value)
    {
        tItem* item = static_cast<tItem*>(mAllocator->Allocate());
        // Constructed before it is linked, so a throwing copy leaves the list as it was.
        try
        {
            new (&item->mValue) T(value);
        }
        catch (...)
        {
            mAllocator->Free(item);
            throw;
        }
        item->mNext = nullptr;
        item->mPrev = mLast;
        if (mLast)
            mLast->mNext = item;
        else
            mFirst = item;
        mLast = item;
        ++mCount;
    }

    // Unlinks and frees the first node, from the head, whose value equals value.
    void Remove(const T& value)
    {
        for (tItem* item = mFirst; item; item = item->mNext)
        {
            if (item->mValue == value)
            {
                Unlink(item);
                return;
            }
        }
    }

    // Moves item, a node of this list, to the end of other without freeing or allocating it
    // (lists of one T share the allocator of their node size), so the value is not copied.
    void MoveToEnd(tItem* item, tList& other)
    {
        QASSERT(mAllocator == other.mAllocator);
        Detach(item);
        item->mNext = nullptr;
        item->mPrev = other.mLast;
        if (other.mLast)
            other.mLast->mNext = item;
        else
            other.mFirst = item;
        other.mLast = item;
        ++other.mCount;
    }

    // Appends a copy of every value of other, in order. Appending a list to itself copies each
    // of its values once.
    void AppendList(const tList& other)
    {
        tItem* last = other.mLast;
        for (tItem* item = other.mFirst; item; item = item->mNext)
        {
            Append(item->mValue);
            if (item == last)
                break;
        }
    }

    void Clear()
    {
        tItem* item = mFirst;
        while (item)
        {
            tItem* next = item->mNext;
            item->mValue.~T();
            mAllocator->Free(item);
            item = next;
        }
        mFirst = mLast = nullptr;
        mCount = 0;
    }

    int Count() const { return mCount; }
    tItem* First() const { return mFirst; }
    tItem* Last() const { return mLast; }
    cAllocator* Allocator() const { return mAllocator; }

private:
    // Takes item out of the links, leaving the node itself alone.
    void Detach(tItem* item)
    {
        if (item->mPrev)
            item->mPrev->mNext = item->mNext;
        else
            mFirst = item->mNext;
        if (item->mNext)
            item->mNext->mPrev = item->mPrev;
        else
            mLast = item->mPrev;
        --mCount;
    }

    void Unlink(tItem* item)
    {
        Detach(item);
        item->mValue.~T();
        mAllocator->Free(item);
    }

    cAllocator* mAllocator;
    tItem* mFirst = nullptr;
    tItem* mLast = nullptr;
    int mCount = 0;
};

template <class T>
class tListIterator
{
public:
    explicit tListIterator(const tList<T>& list) : mPos(list.First()) {}

    // False once the walk has passed the last node.
    bool IsValid() const { return mPos != nullptr; }
    T& Value() const
    {
        QASSERT(mPos);
        return mPos->mValue;
    }
    tListItem<T>* Item() const { return mPos; }

    // Moves to the next node; true when there is one.
    bool Next()
    {
        QASSERT(mPos);
        if (!mPos)
            return false;
        mPos = mPos->mNext;
        return mPos != nullptr;
    }

private:
    tListItem<T>* mPos;
};

}  // namespace Common
}  // namespace Quenstrel
