// tDictionary<K, V, N, A>: a hash map whose items also form one chain in insertion order, which
// iteration follows. Items come from the allocator A of the item size: a cAllocator, or a
// cItemPool for dictionaries made by the thousand (collections). cString and cAString keys
// compare with the one ASCII case fold, so keys that differ only in case are the same key, and
// take their bucket from every character (cHash::GetKey), so that no set of keys shares a few
// chains; integers and pointers hash as their low 32 bits times 11 and compare exactly. A small
// dictionary finds its keys along the order chain; past a few items it builds a bucket table
// (a key's bucket is its hash modulo the table's odd size) that grows with the count, so
// lookups and insertions stay constant-time for any size. N names the dictionary's
// type as the system's code writes it (255 everywhere). Adding a key that is present is an
// assertion failure, and the dictionary keeps the old item.
//
// A dictionary has no lock: its owner guards it. Dictionaries on different threads may share an
// allocator, which locks itself. An iterator stays valid while its item does.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "Base/Allocator.h"
#include "Base/Debug.h"
#include "Base/Hash.h"

namespace Quenstrel
{
namespace Common
{

namespace DictionaryDetail
{
// Strings (anything with a View of its characters) hash every character; other keys by cHash::Get.
template <class K>
auto BucketHash(const K& pKey, int) -> decltype(pKey.View(), 0u)
{
    const auto view = pKey.View();
    return cHash::GetKey(view.data(), int(view.size()));
}
template <class K>
unsigned BucketHash(const K& pKey, long)
{
    return unsigned(cHash::Get(pKey));
}

// Pools are never destroyed, so each item size looks its pool up once: collections are made
// by the hundred thousand.
template <unsigned ItemSize>
__attribute__((always_inline)) inline cItemPool* PoolOf()
{
    static cItemPool* const sPool = cItemPool::ForSize(ItemSize);
    return sPool;
}
template <unsigned ItemSize>
cAllocator* ItemAllocator(cAllocator*)
{
    return cAllocatorManager::Instance()->GetAllocator(ItemSize);
}
template <unsigned ItemSize>
cItemPool* ItemAllocator(cItemPool*)
{
    return PoolOf<ItemSize>();
}
}  // namespace DictionaryDetail

// With BucketPrev false (the items of pool dictionaries) a bucket chain is linked one way only:
// removing an item walks its chain, which is short, and every item is a pointer smaller.
template <class K, class V, bool BucketPrev = true>
struct tDictionaryItem
{
    K mKey;
    V mValue;
    tDictionaryItem* mBucketPrev;
    tDictionaryItem* mBucketNext;
    tDictionaryItem* mOrdPrev;
    tDictionaryItem* mOrdNext;
};

template <class K, class V>
struct tDictionaryItem<K, V, false>
{
    K mKey;
    V mValue;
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
    // Pool dictionaries are made by the thousand and mostly small: their items save the pointer.
    static constexpr bool kBucketPrev = !std::is_same<A, cItemPool>::value;
    using tItem = tDictionaryItem<K, V, kBucketPrev>;
    using tIterator = tDictionaryIterator<K, V, N, A>;

    // Up to this many items a lookup walks the order chain: no table is built, so a small
    // dictionary (most collections are, a record read from a file among them) costs its items
    // and nothing else. A walk compares lengths first, so a dozen keys cost about one hash.
    static constexpr int kLinearLimit = 12;
    // The table's first size; it grows fourfold (plus three, so that it stays odd) whenever the
    // items outnumber its buckets twice, so chains stay short however many items there are.
    // Fourfold rather than double: each growth walks every item and reads every key, which for
    // a large array costs a cache miss or two per item.
    static constexpr unsigned kFirstBuckets = 15;

    tDictionary() : mAllocator(DictionaryDetail::ItemAllocator<unsigned(sizeof(tItem))>(static_cast<A*>(nullptr))) {}

    // The same allocator (the item size is the same), then every item added again in the
    // source's insertion order.
    tDictionary(const tDictionary& other) : mAllocator(other.mAllocator) { AddAll(other); }

    tDictionary& operator=(const tDictionary& other)
    {
        if (this != &other)
        {
            Clear();
            AddAll(other);
        }
        return *this;
    }

    // The table goes first: a large block freed after many small ones makes the C library
    // sweep them all together.
    ~tDictionary()
    {
        delete[] mBuckets;
        DestroyItems([](V& pValue) { pValue.~V(); });
    }

    void Add(const K& pKey, const V& value) { Insert(pKey, &value); }
    // A new item's default value, for callers that fill it in place.
    V& Add(const K& pKey) { return Insert(pKey, nullptr)->mValue; }
    // The same for a key that the caller has just failed to Find: the walk is not repeated.
    V& AddAbsent(const K& pKey) { return InsertNew(pKey, nullptr)->mValue; }
    // The same, the item taking the key over.
    V& AddAbsent(K&& pKey) { return InsertNew(std::move(pKey), nullptr)->mValue; }

    // The item of the key, or null.
    tItem* Find(const K& pKey) const
    {
        if (!mBuckets)
        {
            for (tItem* hi = mOrdFirst; hi; hi = hi->mOrdNext)
            {
                if (hi->mKey == pKey)
                    return hi;
            }
            return nullptr;
        }
        for (tItem* hi = mBuckets[BucketOf(pKey)]; hi; hi = hi->mBucketNext)
        {
            if (hi->mKey == pKey)
                return hi;
        }
        return nullptr;
    }

    // Removes the item of the key; nothing when there is none.
    void Remove(const K& pKey)
    {
        tItem* hi = Find(pKey);
        if (!hi)
            return;

        if (mBuckets)
            Unlink(hi);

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

    // Destroys every item, oldest first, and lets the table go.
    void Clear() { ClearWith([](V& pValue) { pValue.~V(); }); }
    // The same, each value destroyed by pDestroyValue(value) instead of its destructor: an owner
    // that knows its values may give their parts back together.
    template <class F>
    void ClearWith(F&& pDestroyValue)
    {
        delete[] mBuckets;
        mBuckets = nullptr;
        mBucketCount = 0;
        DestroyItems(pDestroyValue);
        mOrdFirst = mOrdLast = nullptr;
        mCount = 0;
    }

    // For an owner that frees a whole tree of pool dictionaries: destroys every item's key and
    // value as ClearWith does, but keeps the items from the pool; they are linked in front of
    // pChain through their order links, for one FreeChain of them all.
    template <class F>
    void ClearIntoChain(F&& pDestroyValue, tItem*& pChain)
    {
        static_assert(std::is_same<A, cItemPool>::value, "only pool items are given back by chain");
        delete[] mBuckets;
        mBuckets = nullptr;
        mBucketCount = 0;
        for (tItem* hi = mOrdFirst; hi; hi = hi->mOrdNext)
        {
            pDestroyValue(hi->mValue);
            hi->mKey.~K();
        }
        if (mOrdLast)
        {
            mOrdLast->mOrdNext = pChain;
            pChain = mOrdFirst;
        }
        mOrdFirst = mOrdLast = nullptr;
        mCount = 0;
    }
    // Gives back the items of a chain that ClearIntoChain built, under one hold of the pool's lock.
    static void FreeChain(tItem* pChain)
    {
        if (!pChain)
            return;
        const size_t nextOffset = size_t(reinterpret_cast<char*>(&pChain->mOrdNext) - reinterpret_cast<char*>(pChain));
        DictionaryDetail::PoolOf<unsigned(sizeof(tItem))>()->FreeChain(pChain, nextOffset);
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
    unsigned BucketOf(const K& pKey) const { return DictionaryDetail::BucketHash(pKey, 0) % mBucketCount; }

    void AddAll(const tDictionary& other)
    {
        for (tItem* hi = other.mOrdFirst; hi; hi = hi->mOrdNext)
            Insert(hi->mKey, &hi->mValue);
    }

    // A table of pBuckets chains holding every item; the old table goes. Throws (changing
    // nothing) when there is no memory for it.
    void Rehash(unsigned pBuckets)
    {
        tItem** buckets = new tItem*[pBuckets]();
        delete[] mBuckets;
        mBuckets = buckets;
        mBucketCount = pBuckets;
        // Along the order chain, each item at its chain's head: lookups meet newer items first.
        for (tItem* hi = mOrdFirst; hi; hi = hi->mOrdNext)
            Link(hi, BucketOf(hi->mKey));
    }

    void Link(tItem* item, unsigned pBucket)
    {
        item->mBucketNext = mBuckets[pBucket];
        if constexpr (kBucketPrev)
        {
            item->mBucketPrev = nullptr;
            if (mBuckets[pBucket])
                mBuckets[pBucket]->mBucketPrev = item;
        }
        mBuckets[pBucket] = item;
    }

    // Takes a linked item out of its bucket chain.
    void Unlink(tItem* hi)
    {
        if constexpr (kBucketPrev)
        {
            if (hi->mBucketPrev)
                hi->mBucketPrev->mBucketNext = hi->mBucketNext;
            else
                mBuckets[BucketOf(hi->mKey)] = hi->mBucketNext;
            if (hi->mBucketNext)
                hi->mBucketNext->mBucketPrev = hi->mBucketPrev;
        }
        else
        {
            tItem** link = &mBuckets[BucketOf(hi->mKey)];
            while (*link != hi)
                link = &(*link)->mBucketNext;
            *link = hi->mBucketNext;
        }
    }

    // value null: a default value.
    tItem* Insert(const K& pKey, const V* value)
    {
        // One comparison per item: the walk is the cost of every insertion.
        if (tItem* hi = Find(pKey))
        {
            QASSERT(hi->mKey != pKey);
            // Where the check returns (a debugger, a test), a second item of the key would
            // never be found again: keep the old one.
            return hi;
        }
        return InsertNew(pKey, value);
    }

    // A new item for a key that is not present.
    template <class KK>
    tItem* InsertNew(KK&& pKey, const V* value)
    {
        tItem* item = static_cast<tItem*>(mAllocator->Allocate());
        try
        {
            new (&item->mKey) K(std::forward<KK>(pKey));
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

        item->mBucketNext = nullptr;
        if constexpr (kBucketPrev)
            item->mBucketPrev = nullptr;
        item->mOrdNext = nullptr;
        item->mOrdPrev = mOrdLast;
        if (mOrdLast)
            mOrdLast->mOrdNext = item;
        else
            mOrdFirst = item;
        mOrdLast = item;
        ++mCount;

        if (mBuckets && unsigned(mCount) <= 2 * mBucketCount)
            Link(item, BucketOf(item->mKey));
        else if (mBuckets || mCount > kLinearLimit)
        {
            try
            {
                Rehash(mBuckets ? 4 * mBucketCount + 3 : kFirstBuckets);
            }
            catch (const std::bad_alloc&)
            {
                // The old table still serves (without one, the order chain finds every item).
                if (mBuckets)
                    Link(item, BucketOf(item->mKey));
            }
        }
        return item;
    }

    template <class F>
    void DestroyItems(F&& pDestroyValue)
    {
        if constexpr (std::is_same<A, cItemPool>::value)
        {
            // Keys and values first, then the whole chain back to the pool under one lock: a
            // document frees its entries by the hundred thousand.
            if (!mOrdFirst)
                return;
            for (tItem* hi = mOrdFirst; hi; hi = hi->mOrdNext)
            {
                pDestroyValue(hi->mValue);
                hi->mKey.~K();
            }
            const size_t nextOffset =
                size_t(reinterpret_cast<char*>(&mOrdFirst->mOrdNext) - reinterpret_cast<char*>(mOrdFirst));
            mAllocator->FreeChain(mOrdFirst, nextOffset);
            return;
        }
        tItem* hi = mOrdFirst;
        while (hi)
        {
            tItem* next = hi->mOrdNext;
            pDestroyValue(hi->mValue);
            hi->mKey.~K();
            mAllocator->Free(hi);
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
    tItem** mBuckets = nullptr;  // null while the order chain serves lookups
    tItem* mOrdFirst = nullptr;
    tItem* mOrdLast = nullptr;
    unsigned mBucketCount = 0;
    int mCount = 0;
};

template <class K, class V, int N = 255, class A = cAllocator>
class tDictionaryIterator
{
public:
    using tItem = typename tDictionary<K, V, N, A>::tItem;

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
