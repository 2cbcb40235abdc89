// The library's growable arrays. tArray<T> holds plain elements that need no construction or
// destruction (numbers, pointers, bytes, small structs); tClassArray<T> holds elements with
// constructors and destructors, copy-constructing them as they enter and destroying them as they
// leave. The buffer comes from the C heap and grows by a unit (64 unless set otherwise) or to
// exactly what one operation needs, whichever is larger, so elements are relocated bitwise: a
// tClassArray element type must survive being moved bitwise. tArrayIterator walks a range in
// either direction. Checks are QASSERTs. Arrays have no lock: their owner guards them.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "Base/Debug.h"

// A check whose failure the operation survives: true when cond holds. Undefined at the end.
#define QUENSTREL_ARRAY_CHECK(cond) ::Quenstrel::Common::ArrayCheck((cond), u"" #cond, __LINE__)

namespace Quenstrel::Common
{

inline bool ArrayCheck(bool ok, const char16_t* expression, unsigned line)
{
    if (!ok)
        cDebug::Assert(expression, u"" __FILE__, line, nullptr);
    return ok;
}

template <typename T>
class tArrayIterator;

// Storage and the operations that do not depend on whether elements are constructed.
template <typename T>
class tArrayStorage
{
public:
    static constexpr int kDefaultAllocUnit = 64;

    int Count() const { return mCount; }
    int Capacity() const { return mCapacity; }
    int AllocUnit() const { return mAllocUnit; }

    void SetAllocUnit(int pUnit)
    {
        if (QUENSTREL_ARRAY_CHECK(pUnit >= 1))
            mAllocUnit = pUnit;
    }

    T& operator[](int pIdx)
    {
        CheckIndex(pIdx, __LINE__);
        return mData[pIdx];
    }
    const T& operator[](int pIdx) const
    {
        CheckIndex(pIdx, __LINE__);
        return mData[pIdx];
    }

    T& First()
    {
        CheckNotEmpty(__LINE__);
        return mData[0];
    }
    const T& First() const
    {
        CheckNotEmpty(__LINE__);
        return mData[0];
    }
    T& Last()
    {
        CheckNotEmpty(__LINE__);
        return mData[mCount - 1];
    }
    const T& Last() const
    {
        CheckNotEmpty(__LINE__);
        return mData[mCount - 1];
    }

    bool Contains(const T& value) const
    {
        for (int i = 0; i < mCount; ++i)
            if (mData[i] == value)
                return true;
        return false;
    }

protected:
    tArrayStorage() = default;
    ~tArrayStorage() { std::free(static_cast<void*>(mData)); }
    tArrayStorage(const tArrayStorage&) = delete;
    tArrayStorage& operator=(const tArrayStorage&) = delete;

    // Makes room for need elements by the growth rule. False when need is impossible or the
    // heap is exhausted, after a fatal out-of-memory report (which returns only under a debugger).
    bool Grow(int64_t need)
    {
        if (need <= mCapacity)
            return true;
        if (need > INT_MAX || static_cast<uint64_t>(need) > SIZE_MAX / sizeof(T))
        {
            cDebug::Assert(u"need <= INT_MAX", u"" __FILE__, __LINE__, u"Out of memory.");
            return false;
        }
        int64_t capacity = static_cast<int64_t>(mCapacity) + mAllocUnit;
        if (capacity > INT_MAX)
            capacity = INT_MAX;
        if (capacity < need)
            capacity = need;
        void* data = std::realloc(static_cast<void*>(mData), static_cast<size_t>(capacity) * sizeof(T));
        if (!data)
        {
            cDebug::Assert(u"mData", u"" __FILE__, __LINE__, u"Out of memory.");
            return false;
        }
        mData = static_cast<T*>(data);
        mCapacity = static_cast<int>(capacity);
        return true;
    }

    // True when p points into this array's buffer, so it would move with a reallocation.
    bool IsInside(const T* p) const
    {
        std::less_equal<const T*> le;
        std::less<const T*> lt;
        return mData && le(mData, p) && lt(p, mData + mCapacity);
    }

    // Elements are relocated bitwise; the casts keep class element types quiet about it.
    static void MoveBits(T* to, const T* from, int count)
    {
        if (count > 0)
            std::memmove(static_cast<void*>(to), static_cast<const void*>(from), sizeof(T) * static_cast<size_t>(count));
    }

    // A check that returned (under a debugger) cannot give a reference to an element that does
    // not exist, so access behind it ends the process.
    void CheckIndex(int pIdx, unsigned line) const
    {
        if (!(pIdx >= 0 && pIdx < mCount))
        {
            cDebug::Assert(u"pIdx >= 0 && pIdx < mCount", u"" __FILE__, line, nullptr);
            cDebug::TerminateApp(3);
        }
    }
    void CheckNotEmpty(unsigned line) const
    {
        if (!mCount)
        {
            cDebug::Assert(u"mCount", u"" __FILE__, line, nullptr);
            cDebug::TerminateApp(3);
        }
    }

    T* mData = nullptr;
    int mCount = 0;
    int mCapacity = 0;
    int mAllocUnit = kDefaultAllocUnit;

    friend class tArrayIterator<T>;
};

// The operations that differ between plain and class elements; kClass selects construction and
// destruction of the elements.
template <typename T, bool kClass, typename TDerived>
class tArrayBase : public tArrayStorage<T>
{
    using Storage = tArrayStorage<T>;

protected:
    using Storage::mCount;
    using Storage::mData;

public:
    void Append(const T* pData, int pCount)
    {
        if (pCount == 0)
            return;
        if (!QUENSTREL_ARRAY_CHECK(pData && pCount > 0))
            return;
        if (this->IsInside(pData))
        {
            // The source would move with the buffer: copy it out first.
            TDerived copy;
            copy.Append(pData, pCount);
            Append(copy.mData, copy.mCount);
            return;
        }
        if (!this->Grow(static_cast<int64_t>(this->mCount) + pCount))
            return;
        CopyInto(this->mData + this->mCount, pData, pCount);
        this->mCount += pCount;
    }
    void Append(const T& value) { Append(&value, 1); }
    void Append(const tArrayBase& other) { Append(other.mData, other.mCount); }

    // Inserts copies before element pIdx; pIdx equal to the count appends.
    void Insert(int pIdx, const T* pData, int pCount)
    {
        if (!QUENSTREL_ARRAY_CHECK(pIdx >= 0 && pIdx <= mCount && pData && pCount > 0))
            return;
        if (this->IsInside(pData))
        {
            TDerived copy;
            copy.Append(pData, pCount);
            Insert(pIdx, copy.mData, copy.mCount);
            return;
        }
        if (!this->Grow(static_cast<int64_t>(this->mCount) + pCount))
            return;
        Storage::MoveBits(this->mData + pIdx + pCount, this->mData + pIdx, this->mCount - pIdx);
        CopyInto(this->mData + pIdx, pData, pCount);
        this->mCount += pCount;
    }

    // Removes pCount elements from pIdx on, or fewer when the array ends earlier; a negative
    // count removes nothing.
    void Remove(int pIdx, int pCount)
    {
        if (!QUENSTREL_ARRAY_CHECK(pIdx>=0 && pIdx<mCount) || pCount <= 0)
            return;
        const int n = pCount > this->mCount - pIdx ? this->mCount - pIdx : pCount;
        Destroy(this->mData + pIdx, n);
        Storage::MoveBits(this->mData + pIdx, this->mData + pIdx + n, this->mCount - pIdx - n);
        this->mCount -= n;
    }

    // Growing leaves new plain elements uninitialised and default-constructs class elements;
    // shrinking destroys the dropped class elements and keeps the buffer.
    void SetCount(int pCount)
    {
        if (!QUENSTREL_ARRAY_CHECK(pCount >= 0))
            return;
        if (pCount < this->mCount)
        {
            Destroy(this->mData + pCount, this->mCount - pCount);
        }
        else if (pCount > this->mCount)
        {
            if (!this->Grow(pCount))
                return;
            if constexpr (kClass)
                for (int i = this->mCount; i < pCount; ++i)
                    new (static_cast<void*>(this->mData + i)) T();
        }
        this->mCount = pCount;
    }

    // Count to 0, keeping the buffer.
    void Clear()
    {
        Destroy(this->mData, this->mCount);
        this->mCount = 0;
    }

protected:
    tArrayBase() = default;
    ~tArrayBase()
    {
        Destroy(this->mData, this->mCount);
        this->mCount = 0;
        this->mCapacity = 0;
    }

    // The target keeps its own buffer and unit.
    void AssignFrom(const tArrayBase& other)
    {
        if (this == &other)
            return;
        Clear();
        Append(other);
    }

private:
    static void CopyInto(T* to, const T* from, int count)
    {
        if constexpr (kClass)
        {
            for (int i = 0; i < count; ++i)
                new (static_cast<void*>(to + i)) T(from[i]);
        }
        else
        {
            Storage::MoveBits(to, from, count);
        }
    }
    static void Destroy(T* first, int count)
    {
        if constexpr (kClass)
            for (int i = 0; i < count; ++i)
                first[i].~T();
        (void)first;
        (void)count;
    }
};

template <typename T>
class tArray : public tArrayBase<T, false, tArray<T>>
{
public:
    tArray() = default;
    // Takes the elements, not the source's growth unit.
    tArray(const tArray& other) : tArrayBase<T, false, tArray<T>>() { this->Append(other); }
    tArray& operator=(const tArray& other)
    {
        this->AssignFrom(other);
        return *this;
    }
};

template <typename T>
class tClassArray : public tArrayBase<T, true, tClassArray<T>>
{
public:
    tClassArray() = default;
    tClassArray(const tClassArray& other) : tArrayBase<T, true, tClassArray<T>>() { this->Append(other); }
    tClassArray& operator=(const tClassArray& other)
    {
        this->AssignFrom(other);
        return *this;
    }
};

// Visits elements pFrom to pTo inclusive, descending when pTo < pFrom:
//     tArrayIterator<int> it(array, 0, array.Count() - 1);
//     do Use(it.Current()); while (it.Next());
template <typename T>
class tArrayIterator
{
public:
    tArrayIterator(tArrayStorage<T>& pArray, int pFrom, int pTo) : mArray(&pArray)
    {
        if (!QUENSTREL_ARRAY_CHECK(0 <= pFrom && pFrom < pArray.mCount && 0 <= pTo && pTo < pArray.mCount))
            return;  // mPos == mEnd: nothing to visit
        mStep = pTo >= pFrom ? 1 : -1;
        mPos = pFrom;
        mEnd = pTo + mStep;
    }

    T& Current() const
    {
        if (!(mPos != mEnd))
        {
            cDebug::Assert(u"mPos != mEnd", u"" __FILE__, __LINE__, nullptr);
            cDebug::TerminateApp(3);
        }
        return mArray->mData[mPos];
    }

    // Steps once; true while an element remains.
    bool Next()
    {
        if (!QUENSTREL_ARRAY_CHECK(mPos != mEnd))
            return false;
        mPos += mStep;
        return mPos != mEnd;
    }

private:
    tArrayStorage<T>* mArray;
    int mEnd = 0;
    int mPos = 0;
    int mStep = 1;
};

}  // namespace Quenstrel::Common

#undef QUENSTREL_ARRAY_CHECK
