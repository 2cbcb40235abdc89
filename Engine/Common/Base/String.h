// cString (UTF-16) and cAString (8-bit) are the string values of the whole library and the
// plugin, passed by value and by reference across the library's interface. A string is a small
// handle (buffer pointer and length) to a shared, reference-counted character buffer: copies
// share the buffer, and a string takes a private copy only when it is about to write. Buffers
// grow to exactly the size needed; code that builds long texts reserves first.
//
// Both classes are one design, tStringCore, over the character type; each class adds its own
// conversions and the few operations that differ. Comparisons, Compare and Find ignore case by
// the project's one ASCII fold; Equals, CompareCS and FindCS do not.
//
// Threads: reference counts are atomic, so strings that share a buffer may be copied, assigned
// and destroyed on different threads at once. One string handle is not synchronised: two
// threads that use the same handle, with at least one of them changing it, need their own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "Base/Array.h"
#include "Base/Debug.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

// The shared buffer: data (size characters, the terminator included), the number of handles
// that hold it, and its capacity. A buffer held by two or more handles is never written.
template <class C>
struct tStrBuff
{
    C* mData;
    std::atomic<int32_t> mRefCount;
    int32_t mSize;
};

typedef tStrBuff<char16_t> cStrBuff;
typedef tStrBuff<char> cAStrBuff;

class cString;
class cAString;
typedef tClassArray<cString> cStringArray;

namespace StringDetail
{
// The empty buffers of the two classes: size 1, never written, never freed and never counted,
// so that empty strings neither allocate nor contend on one counter.
extern QUENSTREL_COMMON_API cStrBuff gEmptyStrBuff;
extern QUENSTREL_COMMON_API cAStrBuff gEmptyAStrBuff;
constexpr cStrBuff* EmptyBuffOf(const char16_t*) { return &gEmptyStrBuff; }
constexpr cAStrBuff* EmptyBuffOf(const char*) { return &gEmptyAStrBuff; }
}  // namespace StringDetail

// The shared core. C is the character type, S the string class built on it (operations return
// and take S). Positions and counts out of range are clamped as each operation says; misuse is
// an assertion failure.
template <class C, class S>
class QUENSTREL_COMMON_API tStringCore
{
public:
    typedef C tChar;
    typedef tStrBuff<C> tBuff;

    int Length() const { return mLength; }
    // The capacity in characters, the terminator included.
    int Size() const { return mBuff->mSize; }
    bool operator!() const { return mLength == 0; }
    operator const C*() const { return mBuff->mData; }
    // The text without its terminator, valid while the buffer is neither written nor released;
    // embedded NULs are part of it.
    std::basic_string_view<C> View() const { return std::basic_string_view<C>(mBuff->mData, size_t(mLength)); }
    C operator[](int pIdx) const
    {
        if (pIdx < 0 || pIdx >= mLength)
            return IndexFailed(pIdx);
        return mBuff->mData[pIdx];
    }
    void SetChar(int pIdx, C pChar);
    // A private buffer to write into directly; length and terminator are the caller's business.
    C* GetWritable();
    // Whether the string alone holds a buffer of its own, so writing it copies nothing.
    bool IsPrivate() const { return mBuff != EmptyBuff() && !IsShared(); }
    static const S& Empty() { return S::sEmpty; }

    // Releases the buffer and takes the shared empty one.
    void Reset();
    // Length 0, keeping the (private) buffer.
    void Clear();
    // Grows with blanks (0x20) or cuts; the capacity rule applies.
    void SetLength(int pNewLength);
    // Reallocates to exactly pNewSize characters; a longer text is cut to pNewSize - 1.
    void SetSize(int pNewSize);

    S& operator=(const C* pText) { return Set(pText, -1); }
    S& operator=(C pChar) { return Set(&pChar, 1); }
    // A null text empties the string and keeps its buffer; a negative length: up to the terminator.
    S& Set(const C* pText, int pLength = -1);
    S& Set(C pChar, int pCount);
    // The first pCount characters of pSrc; all of them for a negative or too large count.
    S& Set(const S& pSrc, int pCount);

    S& Append(const C* pText);
    S& Append(const S& pText) { return Append(pText.mBuff->mData, pText.mLength); }
    S& Append(const C* pText, int pLength);
    S& operator+=(const C* pText) { return Append(pText); }
    S& operator+=(const S& pText) { return Append(pText); }
    S& operator+=(C pChar)
    {
        // Fast road for a private buffer with room; everything else follows the capacity rule.
        if (pChar && mLength + 1 < mBuff->mSize && !IsShared())
        {
            mBuff->mData[mLength] = pChar;
            Terminate(mLength + 1);
            return Self();
        }
        return pChar ? Append(&pChar, 1) : Self();
    }
    S& operator<<(const C* pText) { return Append(pText); }
    S& operator<<(const S& pText) { return Append(pText); }
    // Prepend.
    S& operator-=(const C* pText) { return Insert(pText, 0); }
    S& operator-=(const S& pText) { return Insert(pText, 0); }
    S& operator-=(C pChar) { return pChar ? Insert(&pChar, 1, 0) : Self(); }
    S& Insert(const C* pText, int pPos);
    S& Insert(const S& pText, int pPos) { return Insert(pText.mBuff->mData, pText.mLength, pPos); }
    // A position at or behind the end appends; a negative one inserts at the front.
    S& Insert(const C* pText, int pLength, int pPos);

    // Replaces the first occurrence of pFind at or after pFrom; returns its index or -1.
    int Replace(const C* pFind, const C* pWith, int pFrom = 0, bool pCaseSensitive = true);
    int Replace(const S& pFind, const S& pWith, int pFrom = 0, bool pCaseSensitive = true);
    int Replace(const S& pFind, const C* pWith, int pFrom = 0, bool pCaseSensitive = true);
    int Replace(const C* pFind, const S& pWith, int pFrom = 0, bool pCaseSensitive = true);

    S& Remove(int pPos, int pCount);
    S& RemoveFromEnd(int pCount);
    S& Fill(C pChar);
    S& TrimLeft();
    S& TrimRight();
    S& Trim() { TrimRight(); return TrimLeft(); }
    S& ToLower();
    S& ToUpper();

    // Case-insensitive; a null right side counts as the empty string.
    // The fold keeps lengths, so texts of different lengths never compare equal.
    bool operator==(const S& pOther) const
    {
        if (mLength != pOther.mLength || mBuff == pOther.mBuff || mLength == 0)
            return mLength == pOther.mLength;
        // Folded letters differ from each other in bit 0x20 alone: first characters that differ
        // elsewhere settle a lookup's many misses without the call.
        if ((mBuff->mData[0] ^ pOther.mBuff->mData[0]) & ~C(0x20))
            return false;
        return SameFolded(pOther.mBuff->mData);
    }
    bool operator==(const C* pOther) const { return Compare(pOther) == 0; }
    bool operator!=(const S& pOther) const { return !(*this == pOther); }
    bool operator!=(const C* pOther) const { return Compare(pOther) != 0; }
    bool operator<(const S& pOther) const { return Compare(pOther) < 0; }
    bool operator<(const C* pOther) const { return Compare(pOther) < 0; }
    bool operator>(const S& pOther) const { return Compare(pOther) > 0; }
    bool operator>(const C* pOther) const { return Compare(pOther) > 0; }
    bool operator<=(const S& pOther) const { return Compare(pOther) <= 0; }
    bool operator<=(const C* pOther) const { return Compare(pOther) <= 0; }
    bool operator>=(const S& pOther) const { return Compare(pOther) >= 0; }
    bool operator>=(const C* pOther) const { return Compare(pOther) >= 0; }
    // Negative, 0 or positive by the lower-case fold.
    int Compare(const C* pOther) const;
    // Case-sensitive, by code unit as an unsigned number.
    bool Equals(const S& pOther) const;
    bool Equals(const C* pOther) const;
    // -1, 0 or 1.
    int CompareCS(const S& pOther) const;
    int CompareCS(const C* pOther) const;
    // A null or empty prefix gives true, one longer than the string false.
    bool CheckPrefix(const C* pPrefix, bool pCaseSensitive = true) const;
    bool CheckPostfix(const C* pPostfix, bool pCaseSensitive = true) const;
    // Always case-insensitive.
    bool StartsWith(const C* pText) const { return CheckPrefix(pText, false); }
    bool EndsWith(const C* pText) const { return CheckPostfix(pText, false); }

    // Index or -1; -1 also for a null or empty needle and when the needle cannot fit behind pFrom.
    int Find(const C* pNeedle, int pFrom = 0) const;
    int FindCS(const C* pNeedle, int pFrom = 0) const;
    bool Contains(const C* pNeedle) const { return Find(pNeedle, 0) >= 0; }
    bool ContainsCS(const C* pNeedle) const { return FindCS(pNeedle, 0) >= 0; }
    int CharIdx(C pChar, int pFrom = 0) const;
    int CharLastIdx(C pChar) const;

    S SubStr(int pPos, int pCount) const;
    S operator()(int pPos, int pCount) const { return SubStr(pPos, pCount); }
    S Left(int pCount) const;
    S Right(int pCount) const;
    // The text between the first occurrence of pDelimiter at or after pFrom and the next one
    // (or the end); *pEnd becomes the index behind the second occurrence, or the length.
    S SubStr(const C* pDelimiter, int pFrom = 0, int* pEnd = nullptr) const;
    // In place: this string becomes pSrc.SubStr(pPos, pCount).
    S& SubStr(const S& pSrc, int pPos, int pCount);
    S& Left(const S& pSrc, int pCount) { return SubStr(pSrc, 0, pCount); }
    S& Right(const S& pSrc, int pCount);

protected:
    struct tSizeTag
    {
    };

    constexpr tStringCore() noexcept : mBuff(EmptyBuff()), mLength(0) {}
    tStringCore(const C* pText);
    tStringCore(const C* pText, int pLength);
    tStringCore(C pChar, int pCount);
    tStringCore(int pSize, tSizeTag);
    tStringCore(const C* pA, int pLengthA, const C* pB, int pLengthB);
    tStringCore(const tStringCore& pOther) noexcept : mBuff(pOther.mBuff), mLength(pOther.mLength) { AddRef(mBuff); }
    tStringCore(tStringCore&& pOther) noexcept : mBuff(pOther.mBuff), mLength(pOther.mLength)
    {
        pOther.mBuff = EmptyBuff();
        pOther.mLength = 0;
    }
    ~tStringCore() { Release(mBuff); }

    tStringCore& operator=(const tStringCore& pOther) noexcept
    {
        if (mBuff != pOther.mBuff)
        {
            AddRef(pOther.mBuff);
            Release(mBuff);
            mBuff = pOther.mBuff;
        }
        mLength = pOther.mLength;
        return *this;
    }
    tStringCore& operator=(tStringCore&& pOther) noexcept
    {
        if (this != &pOther)
        {
            tBuff* old = mBuff;
            mBuff = pOther.mBuff;
            mLength = pOther.mLength;
            pOther.mBuff = EmptyBuff();
            pOther.mLength = 0;
            Release(old);
        }
        return *this;
    }

    static constexpr tBuff* EmptyBuff() { return StringDetail::EmptyBuffOf(static_cast<const C*>(nullptr)); }
    static void AddRef(tBuff* pBuff)
    {
        if (pBuff != EmptyBuff())
            pBuff->mRefCount.fetch_add(1, std::memory_order_relaxed);
    }
    static void Release(tBuff* pBuff)
    {
        if (pBuff != EmptyBuff() && pBuff->mRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            FreeBuff(pBuff);
    }
    static void FreeBuff(tBuff* pBuff);
    // A new buffer of pSize characters with count 1: pCopy characters of pSrc, zeros behind.
    static tBuff* NewBuff(int pSize, const C* pSrc = nullptr, int pCopy = 0);

    S& Self() { return static_cast<S&>(*this); }
    const S& Self() const { return static_cast<const S&>(*this); }
    bool IsShared() const { return mBuff->mRefCount.load(std::memory_order_acquire) != 1; }
    void Unshare()
    {
        if (IsShared())
            UnshareSlow();
    }
    void UnshareSlow();
    // Makes room for a text of pNewLength characters by the capacity rule: in place (after
    // Unshare) while it fits, otherwise a buffer of exactly pNewLength + 1. Returns false (and
    // changes nothing) only after a failed length check.
    bool Prepare(int pNewLength);
    void Resize(int pNewSize);
    void Terminate(int pLength)
    {
        mLength = pLength;
        mBuff->mData[pLength] = 0;
    }
    C IndexFailed(int pIdx) const;
    // Compare(pOther) == 0 for a text of this string's length, a word at a time: dictionary
    // lookups spend their time here.
    bool SameFolded(const C* pOther) const;
    int ReplaceImpl(const C* pFind, int pFindLength, const C* pWith, int pWithLength, int pFrom,
                    bool pCaseSensitive, bool pAll);
    bool IsWhite(C pChar) const;

    tBuff* mBuff;
    int mLength;
};

class QUENSTREL_COMMON_API cString : public tStringCore<char16_t, cString>
{
    typedef tStringCore<char16_t, cString> tCore;
    friend class tStringCore<char16_t, cString>;

public:
    static const cString sEmpty;

    constexpr cString() noexcept = default;
    cString(const char16_t* pText) : tCore(pText) {}
    // A null text gives an empty string that already owns a buffer of pLength + 1 (or 1).
    cString(const char16_t* pText, int pLength) : tCore(pText, pLength) {}
    cString(char16_t pChar, int pCount) : tCore(pChar, pCount) {}
    // An empty string owning a buffer of pSize characters (at least 8).
    explicit cString(int pSize) : tCore(pSize, tSizeTag()) {}
    // Conversion from 8-bit text of a code page; the leading int only selects this form. A
    // failed conversion gives the empty string.
    cString(int, const char* pText, int pLength, unsigned pCodePage);
    // The text of a view, embedded NULs included; an empty view gives the shared empty string.
    // A view longer than a string can be is an assertion failure and gives the empty string.
    explicit cString(std::u16string_view pText);
    cString(const cString&) = default;
    cString(cString&&) = default;
    cString& operator=(const cString&) = default;
    cString& operator=(cString&&) = default;
    ~cString() = default;
    using tCore::operator=;
    using tCore::Set;
    cString& Set(int, const char* pText, int pLength, unsigned pCodePage);

    // Replaces every occurrence; replaced text is never searched again. Returns the count.
    int ReplaceAll(const char16_t* pFind, const char16_t* pWith, int pFrom = 0, bool pCaseSensitive = true);
    int ReplaceAll(const cString& pFind, const cString& pWith, int pFrom = 0, bool pCaseSensitive = true);
    int ReplaceAll(const cString& pFind, const char16_t* pWith, int pFrom = 0, bool pCaseSensitive = true);
    int ReplaceAll(const char16_t* pFind, const cString& pWith, int pFrom = 0, bool pCaseSensitive = true);

    // Splits at any of pSeparators into pOut (emptied first); the item that makes pOut hold
    // pMax items takes the rest of the text. Returns the number of items.
    int Split(cStringArray& pOut, const char16_t* pSeparators, bool pSkipEmpty = false, bool pTrim = false,
              int pMax = 0x7FFFFFFF) const;
    // The items with pSeparator between them (null adds nothing), in place of the old text.
    cString& Join(const cStringArray& pItems, const char16_t* pSeparator);

    // Bytes the text needs in the code page, the terminator included (0 on failure).
    int AnsiLength(unsigned pCodePage = 0) const;
    // Converts the text with its terminator into pBuffer (a negative size stands for
    // 0x0FFFFFFF); a buffer too small, or a failed conversion, gets the empty text. Returns pBuffer.
    char* AsAnsi(char* pBuffer, int pBufferSize, unsigned pCodePage = 0) const;
    cAString AsAnsi(unsigned pCodePage = 0) const;

    friend cString operator+(const cString& pA, const cString& pB)
    {
        return cString(pA.mBuff->mData, pA.mLength, pB.mBuff->mData, pB.mLength);
    }
    friend cString operator+(const cString& pA, const char16_t* pB) { return cString(pA.mBuff->mData, pA.mLength, pB, -1); }
    friend cString operator+(const char16_t* pA, const cString& pB) { return cString(pA, -1, pB.mBuff->mData, pB.mLength); }

private:
    // Concatenation into one buffer of exactly the summed length + 1; -1 measures a text, a
    // null text counts as empty.
    cString(const char16_t* pA, int pLengthA, const char16_t* pB, int pLengthB) : tCore(pA, pLengthA, pB, pLengthB) {}
};

class QUENSTREL_COMMON_API cAString : public tStringCore<char, cAString>
{
    typedef tStringCore<char, cAString> tCore;
    friend class tStringCore<char, cAString>;

public:
    static const cAString sEmpty;

    constexpr cAString() noexcept = default;
    cAString(const char* pText) : tCore(pText) {}
    cAString(const char* pText, int pLength) : tCore(pText, pLength) {}
    cAString(char pChar, int pCount) : tCore(pChar, pCount) {}
    explicit cAString(int pSize) : tCore(pSize, tSizeTag()) {}
    // Conversion from UTF-16 text into the code page (no default character).
    cAString(int, const char16_t* pText, int pLength, unsigned pCodePage);
    // As the wide class: the bytes of a view, unconverted.
    explicit cAString(std::string_view pText);
    cAString(const cAString&) = default;
    cAString(cAString&&) = default;
    cAString& operator=(const cAString&) = default;
    cAString& operator=(cAString&&) = default;
    ~cAString() = default;
    using tCore::operator=;
    using tCore::Set;
    cAString& Set(int, const char16_t* pText, int pLength, unsigned pCodePage);

    // Always case-sensitive.
    int ReplaceAll(const char* pFind, const char* pWith, int pFrom = 0);
    int ReplaceAll(const cAString& pFind, const cAString& pWith, int pFrom = 0);
    int ReplaceAll(const cAString& pFind, const char* pWith, int pFrom = 0);
    int ReplaceAll(const char* pFind, const cAString& pWith, int pFrom = 0);

    // UTF-16 units the text needs, the terminator included (0 on failure).
    int WideCharLength(unsigned pCodePage = 0) const;
    // As cString::AsAnsi, the other way.
    char16_t* AsWideChar(char16_t* pBuffer, int pBufferSize, unsigned pCodePage = 0) const;
    cString AsWideChar(unsigned pCodePage = 0) const;

    friend cAString operator+(const cAString& pA, const cAString& pB)
    {
        return cAString(pA.mBuff->mData, pA.mLength, pB.mBuff->mData, pB.mLength);
    }
    friend cAString operator+(const cAString& pA, const char* pB) { return cAString(pA.mBuff->mData, pA.mLength, pB, -1); }
    friend cAString operator+(const char* pA, const cAString& pB) { return cAString(pA, -1, pB.mBuff->mData, pB.mLength); }

private:
    cAString(const char* pA, int pLengthA, const char* pB, int pLengthB) : tCore(pA, pLengthA, pB, pLengthB) {}
};

}  // namespace Quenstrel::Common
