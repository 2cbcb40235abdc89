// tDictionary<K, V, N, A>: a hash map of N buckets (255 everywhere in the system) whose items
// also form one chain in insertion order, which iteration follows. Items come from the
// cAllocator of the item size. A key's bucket is cHash::Get(key) mod N: cString and cAString
// keys hash and compare with the one ASCII case fold, so keys that differ only in case are the
// same key; integers and pointers hash as their low 32 bits times 11 and compare exactly.
// Adding a key that is present is an assertion failure, and the dictionary keeps the old item.
//
// A dictionary has no lock: its owner guards it. Dictionaries on different threads may share an
// allocator, which locks itself. An iterator stays valid while its item does.
#pragma once

#include <new>

#include "Base/Allocator.h"
#include "Base/Debug.h"
#include "Base/Hash.h"

namespace Quenstrel
{
namespace Common
{

template <class K, class V>
struct tDictionaryItem
{
    K mKey;
    V mValue;
    tDictionaryItem* mBucketPrev;
    tDictionaryItem* mBucketNext;
    tDictionaryItem* mOrdPrev;
    tDictionaryItem* mOrdNext;
};

template <class K, class V, int N, class A>
class tDictionaryIterator;

template <class K, class V, int N = 255, class A = cAllocator>
class tDictionary
{
public:
    using tItem = tDictionaryItem<K, V>;
    using tIterator = tDictionaryIterator<K, V, N, A>;

    tDictionary() : mAllocator(cAllocatorManager::Instance()->GetAllocator(sizeof(tItem))) { ResetBuckets(); }

    // The same allocator (the item size is the same), then every item added again in the
    // source's insertion order.
    tDictionary(const tDictionary& other) : mAllocator(other.mAllocator)
    {
        ResetBuckets();
        AddAll(other);
    }

    tDictionary& operator=(const tDictionary& other)
    {
        if (this != &other)
        {
            Clear();
            AddAll(other);
        }
        return *this;
    }

    ~tDictionary() { DestroyItems(); }

    void Add(const K& pKey, const V& value) { Insert(pKey, &value); }
    // A new item's default value, for callers that fill it in place.
    V& Add(const K& pKey) { return Insert(pKey, nullptr)->mValue; }

    // The item of the key, or null.
    tItem* Find(const K& pKey) const
    {
        for (tItem* hi = mBuckets[BucketOf(pKey)].mFirst; hi; hi = hi->mBucketNext)
        {
            if (hi->mKey == pKey)
                return hi;
        }
        return nullptr;
    }

    // Removes the item of the key; nothing when there is none.
    void Remove(const K& pKey)
    {
        sBucket& bucket = mBuckets[BucketOf(pKey)];
        tItem* hi = bucket.mFirst;
        while (hi && !(hi->mKey == pKey))
            hi = hi->mBucketNext;
        if (!hi)
            return;

        if (hi->mBucketPrev)
            hi->mBucketPrev->mBucketNext = hi->mBucketNext;
        else
            bucket.mFirst = hi->mBucketNext;
        if (hi->mBucketNext)
            hi->mBucketNext->mBucketPrev = hi->mBucketPrev;
        else
            bucket.mLast = hi->mBucketPrev;
        --bucket.mCount;

        if (hi->mOrdPrev)
            hi->mOrdPrev->mOrdNext = hi->mOrdNext;
        else
            mOrdFirst = hi->mOrdNext;
        if (hi->mOrdNext)
            hi->mOrdNext->mOrdPrev = hi->mOrdPrev;
        else
            mOrdLast = hi->mOrdPrev;
        --mCount;

        Destroy(hi);
    }

    // Destroys every item, bucket by bucket.
    void Clear()
    {
        if (mCount == 0)
            return;
        DestroyItems();
        ResetBuckets();
    }

    int Count() const { return mCount; }

    // The oldest item's value; asserts that there is one.
    V& First() const
    {
        QASSERT(mOrdFirst);
        return mOrdFirst->mValue;
    }
    tItem* FirstItem() const { return mOrdFirst; }
    // The newest item; asserts that there is one.
    tItem* Last() const
    {
        QASSERT(mOrdLast);
        return mOrdLast;
    }
    V& LastValue() const
    {
        QASSERT(mOrdLast);
        return mOrdLast->mValue;
    }

    A* Allocator() const { return mAllocator; }

private:
    struct sBucket
    {
        tItem* mFirst;
        tItem* mLast;
        int mCount;
    };

    static unsigned BucketOf(const K& pKey) { return unsigned(cHash::Get(pKey)) % unsigned(N); }

    void ResetBuckets()
    {
        for (sBucket& bucket : mBuckets)
            bucket = sBucket{nullptr, nullptr, 0};
        mOrdFirst = mOrdLast = nullptr;
        mCount = 0;
    }

    void AddAll(const tDictionary& other)
    {
        for (tItem* hi = other.mOrdFirst; hi; hi = hi->mOrdNext)
            Insert(hi->mKey, &hi->mValue);
    }

    // value null: a default value.
    tItem* Insert(const K& pKey, const V* value)
    {
        sBucket& bucket = mBuckets[BucketOf(pKey)];
        for (tItem* hi = bucket.mFirst; hi; hi = hi->mBucketNext)
        {
            // One comparison per item: the walk is the cost of every insertion.
            if (hi->mKey == pKey)
            {
                QASSERT(hi->mKey != pKey);
                // Where the check returns (a debugger, a test), a second item of the key would
                // never be found again: keep the old one.
                return hi;
            }
        }

        tItem* item = static_cast<tItem*>(mAllocator->Allocate());
        try
        {
            new (&item->mKey) K(pKey);
        }
        catch (...)
        {
            mAllocator->Free(item);
            throw;
        }
        try
        {
            if (value)
                new (&item->mValue) V(*value);
            else
                new (&item->mValue) V();
        }
        catch (...)
        {
            item->mKey.~K();
            mAllocator->Free(item);
            throw;
        }

        // Bucket chains meet the newest item first, the order chain the oldest.
        item->mBucketPrev = nullptr;
        item->mBucketNext = bucket.mFirst;
        if (bucket.mFirst)
            bucket.mFirst->mBucketPrev = item;
        else
            bucket.mLast = item;
        bucket.mFirst = item;
        ++bucket.mCount;

        item->mOrdNext = nullptr;
        item->mOrdPrev = mOrdLast;
        if (mOrdLast)
            mOrdLast->mOrdNext = item;
        else
            mOrdFirst = item;
        mOrdLast = item;
        ++mCount;
        return item;
    }

    // Along the order chain, which is as long as the count: the buckets need no visit.
    void DestroyItems()
    {
        tItem* hi = mOrdFirst;
        while (hi)
        {
            tItem* next = hi->mOrdNext;
            Destroy(hi);
            hi = next;
        }
    }

    void Destroy(tItem* hi)
    {
        hi->mValue.~V();
        hi->mKey.~K();
        mAllocator->Free(hi);
    }

    A* mAllocator;
    sBucket mBuckets[N];
    tItem* mOrdFirst;
    tItem* mOrdLast;
    int mCount;
};

// Walks a dictionary in insertion order, from the oldest item.
template <class K, class V, int N = 255, class A = cAllocator>
class tDictionaryIterator
{
public:
    using tItem = tDictionaryItem<K, V>;

    explicit tDictionaryIterator(const tDictionary<K, V, N, A>& dictionary)
        : mDictionary(&dictionary), mItem(dictionary.FirstItem())
    {
    }

    // False once the walk has passed the newest item.
    bool IsValid() const { return mItem != nullptr; }
    const K& Key() const
    {
        QASSERT(mItem);
        return mItem->mKey;
    }
    V& Value() const
    {
        QASSERT(mItem);
        return mItem->mValue;
    }
    tItem* Item() const { return mItem; }

    // Moves to the next item in insertion order; true when there is one.
    bool Next()
    {
        QASSERT(mItem);
        if (!mItem)
            return false;
        mItem = mItem->mOrdNext;
        return mItem != nullptr;
    }

private:
    const tDictionary<K, V, N, A>* mDictionary;
    tItem* mItem;
};

}  // namespace Common
}  // namespace Quenstrel
