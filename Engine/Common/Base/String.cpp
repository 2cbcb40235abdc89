/*
 * Implements reference-counted, copy-on-write strings for 16-bit and 8-bit characters. One
 * template core holds construction, editing, comparison and search, with the character-specific
 * calls behind tOps; the two concrete classes add code page conversion, replace-all, splitting and
 * joining. An edit first gets a private buffer of sufficient size through Unshare, Resize or
 * Prepare, then writes, then sets the new length with its terminator. Where the source text may
 * lie in the string's own buffer, a tSourceGuard must exist before that first step, because the
 * step may drop the last reference to the old buffer. The length is kept beside the buffer, so
 * some operations see characters behind an embedded NUL while those built on NUL-terminated
 * searches stop at it.
 */
#include "Base/String.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Base/AsciiWords.h"
#include "Platform/CodePage.h"
#include "Platform/Text.h"

namespace Quenstrel::Common
{

namespace StringDetail
{
namespace
{
// Static storage is zeroed, so each array is just a terminator, the complete text of an empty
// string.
char16_t sEmptyWideData[1];
char sEmptyNarrowData[1];
// The count of the empty buffers is never changed; any value above 1 marks them shared, so no
// writer ever touches them.
constexpr int32_t kImmortal = 1 << 30;
}  // namespace

// The size of 1 leaves room for the terminator only. Prepare for even one character finds 1 < 1
// false and so allocates a new buffer.
cStrBuff gEmptyStrBuff = {sEmptyWideData, {kImmortal}, 1};
cAStrBuff gEmptyAStrBuff = {sEmptyNarrowData, {kImmortal}, 1};
}  // namespace StringDetail

// SubStr, Left and Right return these for an empty range, which saves building a new buffer.
const cString cString::sEmpty{};
const cAString cAString::sEmpty{};

namespace
{

// A length must leave room for the terminator in a signed 32-bit size.
constexpr int64_t kMaxLength = 0x7FFFFFFE;

// Raises the assertion and also returns the result, so that callers still take their fallback when
// the assertion lets execution go on. Lengths arrive as 64-bit values: a sum of two ints must be
// formed in 64 bits before it is tested here.
bool LengthFits(int64_t pLength)
{
    QASSERT_MSG(pLength >= 0 && pLength <= kMaxLength, u"String length overflows 32 bits");
    return pLength >= 0 && pLength <= kMaxLength;
}

// Narrows a size to int; a length over the limit is reported and becomes 0, so such a text is
// treated as empty.
int Measure(size_t pLength)
{
    // Clamping to one above the limit keeps the cast to a signed type from turning a huge size
    // negative, while the check still fails.
    if (!LengthFits(int64_t(pLength > size_t(kMaxLength) ? kMaxLength + 1 : pLength)))
        return 0;
    return int(pLength);
}

// The character-type specific functions of the core.
template <class C>
struct tOps;

// Adapts the core to one character type. A further character type would need its own
// specialisation here and an explicit instantiation of the core below.
template <>
struct tOps<char16_t>
{
    typedef uint16_t tUnit;
    static size_t Len(const char16_t* pText) { return Platform::StrLen(pText); }
    static size_t NLen(const char16_t* pText, size_t pMax) { return Platform::StrNLen(pText, pMax); }
    static int ICmp(const char16_t* pA, const char16_t* pB) { return Platform::StrICmp(pA, pB); }
    static int NICmp(const char16_t* pA, const char16_t* pB, size_t pCount) { return Platform::StrNICmp(pA, pB, pCount); }
    static const char16_t* Find(const char16_t* pText, const char16_t* pSub) { return Platform::StrStr(pText, pSub); }
    static const char16_t* IFind(const char16_t* pText, const char16_t* pSub) { return Platform::StrIStr(pText, pSub); }
    static bool IsWhite(char16_t pChar) { return Platform::IsSpace(pChar); }
};

template <>
struct tOps<char>
{
    // Plain char may be signed; comparing as unsigned makes a byte such as 0xE9 sort after 'a'
    // rather than before it.
    typedef unsigned char tUnit;
    static size_t Len(const char* pText) { return std::strlen(pText); }
    // Stops at pMax without reading the character there, so a caller can test whether a text is
    // longer than some bound without scanning all of it.
    static size_t NLen(const char* pText, size_t pMax)
    {
        size_t n = 0;
        while (n < pMax && pText[n])
            ++n;
        return n;
    }
    static int ICmp(const char* pA, const char* pB) { return Platform::StrICmp(pA, pB); }
    static int NICmp(const char* pA, const char* pB, size_t pCount) { return Platform::StrNICmp(pA, pB, pCount); }
    static const char* Find(const char* pText, const char* pSub) { return std::strstr(pText, pSub); }
    static const char* IFind(const char* pText, const char* pSub) { return Platform::StrIStr(pText, pSub); }
    // Only these four: the 8-bit trims leave vertical tab and form feed in place.
    static bool IsWhite(char pChar) { return pChar == ' ' || pChar == '\t' || pChar == '\n' || pChar == '\r'; }
};

// Null counts as length 0, which lets callers pass optional texts straight on.
template <class C>
int LengthOf(const C* pText)
{
    return pText ? Measure(tOps<C>::Len(pText)) : 0;
}

// Case-sensitive comparison of count units as unsigned numbers.
template <class C>
int CompareUnits(const C* pA, const C* pB, size_t pCount)
{
    typedef typename tOps<C>::tUnit tUnit;
    for (size_t i = 0; i < pCount; ++i)
    {
        tUnit a = tUnit(pA[i]), b = tUnit(pB[i]);
        if (a != b)
            return a < b ? -1 : 1;
    }
    return 0;
}

// The range of SubStr(pos, count) over a text of pLength characters: false when it is empty.
bool SubRange(int64_t pPos, int64_t pCount, int pLength, int& pStart, int& pNum)
{
    if (pPos >= pLength || pCount < 1)
        return false;
    if (pPos < 0)
    {
        pCount += pPos;
        pPos = 0;
    }
    if (pCount > pLength - pPos)
        pCount = pLength - pPos;
    if (pCount <= 0)
        return false;
    pStart = int(pPos);
    pNum = int(pCount);
    return true;
}

}  // namespace

// Keeps a buffer alive and unwritten while a source text that lies inside it is read: holding a
// second reference makes every writer take a private copy first, and the release at the end
// frees the old buffer once nothing reads it any more.
template <class C>
class tSourceGuard
{
public:
    // Takes the reference only when the source starts inside the buffer's whole capacity, not just
    // its text; null or foreign text leaves the guard idle. The addresses are compared as integers
    // because ordering pointers into different objects is unspecified. A relaxed increment is
    // enough, since the string itself holds a reference while this runs.
    tSourceGuard(tStrBuff<C>* pBuff, const C* pSource)
    {
        uintptr_t p = uintptr_t(pSource), begin = uintptr_t(pBuff->mData);
        if (pSource && p >= begin && p < begin + uintptr_t(pBuff->mSize) * sizeof(C))
        {
            mBuff = pBuff;
            mBuff->mRefCount.fetch_add(1, std::memory_order_relaxed);
        }
    }
    ~tSourceGuard()
    {
        // The same release as the strings' own: the last holder frees the block.
        if (mBuff && mBuff->mRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        {
            mBuff->~tStrBuff<C>();
            std::free(mBuff);
        }
    }
    tSourceGuard(const tSourceGuard&) = delete;
    tSourceGuard& operator=(const tSourceGuard&) = delete;

private:
    // Null when the source lies elsewhere; the destructor then does nothing.
    tStrBuff<C>* mBuff = nullptr;
};

// ---- Buffers --------------------------------------------------------------------------------

template <class C, class S>
typename tStringCore<C, S>::tBuff* tStringCore<C, S>::NewBuff(int pSize, const C* pSrc, int pCopy)
{
    QASSERT(pSize > 0);
    if (pSize < 1)
        pSize = 1;
    if (pCopy > pSize)
        pCopy = pSize;
    // Record and characters in one block; the characters follow the record. The heap directly:
    // operator new would only add a call to every string's allocation.
    void* mem = std::malloc(sizeof(tBuff) + size_t(pSize) * sizeof(C));
    // Thrown before anything is changed, so a string that asked for a larger or private buffer
    // keeps its old one and its text.
    if (!mem)
        throw std::bad_alloc();
    // The characters live in the same allocation as the record, so freeing the record frees them
    // too; mData must not be freed by itself.
    C* data = reinterpret_cast<C*>(static_cast<char*>(mem) + sizeof(tBuff));
    tBuff* buff = new (mem) tBuff{data, {1}, pSize};
    if (pCopy > 0)
        std::memcpy(data, pSrc, size_t(pCopy) * sizeof(C));
    // Mostly just the terminator behind a copy.
    if (pSize - pCopy == 1)
        data[pCopy] = C(0);
    else
        std::memset(data + pCopy, 0, size_t(pSize - pCopy) * sizeof(C));
    return buff;
}

// Undoes NewBuff: the record came from placement new in a malloc block, so it needs an explicit
// destructor call and then free. To be called only when the last reference has gone.
template <class C, class S>
void tStringCore<C, S>::FreeBuff(tBuff* pBuff)
{
    pBuff->~tBuff();
    std::free(pBuff);
}

template <class C, class S>
void tStringCore<C, S>::UnshareSlow()
{
    // Copy first, then drop the reference: until the copy is done the other holders keep the
    // buffer alive and, seeing it shared, never write it.
    tBuff* old = mBuff;
    // Copies the whole capacity, not only the text. Prepare depends on this: having found that the
    // new length fits mSize, it expects that still to hold after unsharing.
    mBuff = NewBuff(old->mSize, old->mData, old->mSize);
    Release(old);
}

// Moves the text to a new buffer of exactly pNewSize characters, terminator included, and cuts it
// if needed: size 4 keeps at most 3 characters. A new buffer is made even when the size is
// unchanged, so the result is unshared and pointers into the old one may no longer be used.
template <class C, class S>
void tStringCore<C, S>::Resize(int pNewSize)
{
    QASSERT(pNewSize > 0);
    if (pNewSize < 1)
        return;
    int keep = mLength < pNewSize ? mLength : pNewSize - 1;
    tBuff* old = mBuff;
    mBuff = NewBuff(pNewSize, old->mData, keep);
    mLength = keep;
    Release(old);
}

// Makes the buffer private and large enough for pNewLength characters plus the terminator, keeping
// the present text as far as it fits. With a buffer of 8, length 7 fits and 8 leads to a new
// buffer of 9. Growth is exact, without reserve. The length may still be the old one afterwards,
// so the caller has to write the characters and then set it.
template <class C, class S>
bool tStringCore<C, S>::Prepare(int pNewLength)
{
    if (pNewLength < mBuff->mSize)
        Unshare();
    else
        Resize(pNewLength + 1);
    return true;
}

// The failure path of indexed access: it reports the index and yields NUL instead of reading
// outside the text.
template <class C, class S>
C tStringCore<C, S>::IndexFailed(int pIdx) const
{
    QASSERT(pIdx>=0 && pIdx<mLength);
    return C(0);
}

template <class C, class S>
bool tStringCore<C, S>::IsWhite(C pChar) const
{
    return tOps<C>::IsWhite(pChar);
}

// ---- Construction ---------------------------------------------------------------------------

template <class C, class S>
tStringCore<C, S>::tStringCore(const C* pText) : mBuff(EmptyBuff()), mLength(0)
{
    if (!pText)
        return;
    int n = LengthOf(pText);
    mBuff = NewBuff(n + 1, pText, n);
    mLength = n;
}

// A negative length means the text is NUL-terminated and is to be measured. With an explicit
// length exactly that many characters are copied, embedded NULs included. Null text with a length
// only reserves room: length 10 gives a zeroed buffer of 11 and an empty string.
template <class C, class S>
tStringCore<C, S>::tStringCore(const C* pText, int pLength) : mBuff(EmptyBuff()), mLength(0)
{
    if (!pText)
    {
        int size = pLength < 0 ? 1 : (LengthFits(pLength) ? pLength + 1 : 1);
        mBuff = NewBuff(size);
        return;
    }
    int n = pLength < 0 ? LengthOf(pText) : (LengthFits(pLength) ? pLength : 0);
    mBuff = NewBuff(n + 1, pText, n);
    mLength = n;
}

template <class C, class S>
tStringCore<C, S>::tStringCore(C pChar, int pCount) : mBuff(EmptyBuff()), mLength(0)
{
    // A negative count asks for a buffer of fewer than 1 character: NewBuff reports "pSize > 0".
    int n = pCount < 0 ? 0 : (LengthFits(pCount) ? pCount : 0);
    mBuff = NewBuff(pCount < 0 ? pCount + 1 : n + 1);
    for (int i = 0; i < n; ++i)
        mBuff->mData[i] = pChar;
    mLength = n;
}

// Reserves a buffer for an empty string. pSize counts the terminator, unlike the lengths the other
// constructors take. Sizes from 1 to 7 fail the assertion but are still used as given.
template <class C, class S>
tStringCore<C, S>::tStringCore(int pSize, tSizeTag) : mBuff(EmptyBuff()), mLength(0)
{
    QASSERT(pSize >= 8);
    mBuff = NewBuff(pSize < 1 ? 1 : pSize);
}

// Joins two texts with a single allocation. Each may be null, which counts as empty, or have a
// negative length, which means it is measured. If the sum exceeds the limit the string stays
// empty.
template <class C, class S>
tStringCore<C, S>::tStringCore(const C* pA, int pLengthA, const C* pB, int pLengthB) : mBuff(EmptyBuff()), mLength(0)
{
    if (!pA)
        pLengthA = 0;
    else if (pLengthA < 0)
        pLengthA = LengthOf(pA);
    if (!pB)
        pLengthB = 0;
    else if (pLengthB < 0)
        pLengthB = LengthOf(pB);
    int64_t total = int64_t(pLengthA) + pLengthB;
    if (!LengthFits(total))
        return;
    mBuff = NewBuff(int(total) + 1, pA, pLengthA);
    // The terminator is already there: NewBuff zeroed everything behind the first text, and the
    // second one fills all of that except the last character.
    if (pLengthB > 0)
        std::memcpy(mBuff->mData + pLengthA, pB, size_t(pLengthB) * sizeof(C));
    mLength = int(total);
}

// ---- Access and size ------------------------------------------------------------------------

template <class C, class S>
void tStringCore<C, S>::SetChar(int pIdx, C pChar)
{
    if (pIdx < 0 || pIdx >= mLength)
    {
        IndexFailed(pIdx);
        return;
    }
    Unshare();
    mBuff->mData[pIdx] = pChar;
}

// The pointer holds until the next operation that replaces the buffer. Writing through it doesn't
// change mLength, and once the buffer has become shared such a write would show in the other
// strings too.
template <class C, class S>
C* tStringCore<C, S>::GetWritable()
{
    Unshare();
    return mBuff->mData;
}

// Gives the buffer up and returns to the shared empty one; Clear, in contrast, keeps the capacity
// for the next text.
template <class C, class S>
void tStringCore<C, S>::Reset()
{
    tBuff* old = mBuff;
    mBuff = EmptyBuff();
    mLength = 0;
    Release(old);
}

template <class C, class S>
void tStringCore<C, S>::Clear()
{
    if (mLength == 0)
        return;
    Unshare();
    Terminate(0);
}

// Lengthening pads with spaces, shortening cuts: "ab" set to 4 becomes "ab" and two spaces. A
// refused length leaves the string unchanged.
template <class C, class S>
void tStringCore<C, S>::SetLength(int pNewLength)
{
    QASSERT(pNewLength >= 0);
    if (pNewLength < 0 || pNewLength == mLength || !LengthFits(pNewLength))
        return;
    int old = mLength;
    Prepare(pNewLength);
    for (int i = old; i < pNewLength; ++i)
        mBuff->mData[i] = C(' ');
    Terminate(pNewLength);
}

template <class C, class S>
void tStringCore<C, S>::SetSize(int pNewSize)
{
    QASSERT(pNewSize > 0);
    if (pNewSize < 1)
        return;
    Resize(pNewSize);
}

// ---- Assignment and modification ------------------------------------------------------------

template <class C, class S>
S& tStringCore<C, S>::Set(const C* pText, int pLength)
{
    if (!pText)
    {
        Clear();
        return Self();
    }
    int n = pLength < 0 ? LengthOf(pText) : pLength;
    if (!LengthFits(n))
        return Self();
    // Must come before Prepare. With the extra reference, Prepare writes to a fresh buffer and the
    // source stays readable in the old one until the guard ends.
    tSourceGuard<C> guard(mBuff, pText);
    Prepare(n);
    std::memmove(mBuff->mData, pText, size_t(n) * sizeof(C));
    Terminate(n);
    return Self();
}

template <class C, class S>
S& tStringCore<C, S>::Set(C pChar, int pCount)
{
    int n = pCount < 0 ? 0 : pCount;
    if (!LengthFits(n))
        return Self();
    Prepare(n);
    for (int i = 0; i < n; ++i)
        mBuff->mData[i] = pChar;
    Terminate(n);
    return Self();
}

// A negative or too large count means the whole source. The count is resolved here so that the
// call below doesn't measure up to the first NUL, and text behind an embedded NUL is copied as
// well.
template <class C, class S>
S& tStringCore<C, S>::Set(const S& pSrc, int pCount)
{
    int n = (pCount < 0 || pCount > pSrc.mLength) ? pSrc.mLength : pCount;
    return Set(pSrc.mBuff->mData, n);
}

template <class C, class S>
S& tStringCore<C, S>::Append(const C* pText)
{
    if (!pText || !*pText)
        return Self();
    return Append(pText, LengthOf(pText));
}

// Null or a length below 1 changes nothing; unlike in Set, a negative length is not measured here.
// Appending a string's own text works through the guard: "abc" to itself reads the old buffer
// while the new one receives 6 characters.
template <class C, class S>
S& tStringCore<C, S>::Append(const C* pText, int pLength)
{
    if (!pText || pLength < 1)
        return Self();
    int64_t total = int64_t(mLength) + pLength;
    if (!LengthFits(total))
        return Self();
    tSourceGuard<C> guard(mBuff, pText);
    Prepare(int(total));
    std::memcpy(mBuff->mData + mLength, pText, size_t(pLength) * sizeof(C));
    Terminate(int(total));
    return Self();
}

template <class C, class S>
S& tStringCore<C, S>::Insert(const C* pText, int pPos)
{
    if (!pText)
        return Self();
    return Insert(pText, LengthOf(pText), pPos);
}

// A position behind the end appends and a negative one inserts at the front.
template <class C, class S>
S& tStringCore<C, S>::Insert(const C* pText, int pLength, int pPos)
{
    if (!pText || pLength < 1)
        return Self();
    if (pPos >= mLength)
        return Append(pText, pLength);
    if (pPos < 0)
        pPos = 0;
    int64_t total = int64_t(mLength) + pLength;
    if (!LengthFits(total))
        return Self();
    tSourceGuard<C> guard(mBuff, pText);
    Prepare(int(total));
    C* data = mBuff->mData;
    // The tail moves together with its terminator, so only the length is left to set. Inserting
    // "XY" at 1 into "abcd" moves "bcd" and the NUL, 4 characters, from index 1 to 3 and gives
    // "aXYbcd".
    std::memmove(data + pPos + pLength, data + pPos, size_t(mLength - pPos + 1) * sizeof(C));
    std::memcpy(data + pPos, pText, size_t(pLength) * sizeof(C));
    mLength = int(total);
    return Self();
}

// Replaces the first hit, or all hits, at or after pFrom. It returns the index of the replaced hit
// or -1, and with pAll the number of replacements. The search reads pFind up to its NUL, so pFind
// must be terminated and pFindLength must be its length. A result that would be too long ends the
// work; replacements made before that stay.
template <class C, class S>
int tStringCore<C, S>::ReplaceImpl(const C* pFind, int pFindLength, const C* pWith, int pWithLength, int pFrom,
                                    bool pCaseSensitive, bool pAll)
{
    const int none = pAll ? 0 : -1;
    int from = pFrom < 0 ? 0 : pFrom;
    if (!pFind || pFindLength < 1 || from >= mLength || int64_t(pFindLength) + from > mLength)
        return none;
    if (!pWith)
        pWithLength = 0;
    // find and with may lie in this very buffer: keep it unchanged until the end.
    tSourceGuard<C> keepFind(mBuff, pFind);
    tSourceGuard<C> keepWith(mBuff, pWith);
    int count = 0;
    int pos = from;
    for (;;)
    {
        // Fetched anew in each round because the edits below may have replaced the buffer.
        const C* data = mBuff->mData;
        const C* hit = pCaseSensitive ? tOps<C>::Find(data + pos, pFind) : tOps<C>::IFind(data + pos, pFind);
        if (!hit)
            break;
        int i = int(hit - data);
        if (pWithLength > pFindLength)
        {
            int64_t total = int64_t(mLength) + (pWithLength - pFindLength);
            if (!LengthFits(total))
                break;
            // Grows by inserting the surplus of the new text behind the hit, then overwrites the
            // hit with its beginning. For "X" to "YZ" in "aXb": "Z" goes in at 2, giving "aXZb",
            // then "Y" overwrites index 1, giving "aYZb". Insert has left the buffer private, so
            // the direct write touches no other string.
            Insert(pWith + pFindLength, pWithLength - pFindLength, i + pFindLength);
            std::memcpy(mBuff->mData + i, pWith, size_t(pFindLength) * sizeof(C));
        }
        else if (pWithLength == pFindLength)
        {
            Unshare();
            std::memcpy(mBuff->mData + i, pWith, size_t(pWithLength) * sizeof(C));
        }
        else
        {
            // Cuts the surplus of the hit first: "XYZ" to "Q" in "aXYZb" removes 2 characters at
            // index 2, leaving "aXb", then writes "Q" at 1. Remove has also made the buffer
            // private.
            Remove(i + pWithLength, pFindLength - pWithLength);
            if (pWithLength > 0)
                std::memcpy(mBuff->mData + i, pWith, size_t(pWithLength) * sizeof(C));
        }
        if (!pAll)
            return i;
        ++count;
        // Continues behind the inserted text, so a replacement that contains the search text is
        // not replaced again and the loop ends.
        pos = i + pWithLength;
        if (int64_t(pos) + pFindLength > mLength)
            break;
    }
    return pAll ? count : -1;
}

template <class C, class S>
int tStringCore<C, S>::Replace(const C* pFind, const C* pWith, int pFrom, bool pCaseSensitive)
{
    return ReplaceImpl(pFind, LengthOf(pFind), pWith, LengthOf(pWith), pFrom, pCaseSensitive, false);
}

template <class C, class S>
int tStringCore<C, S>::Replace(const S& pFind, const S& pWith, int pFrom, bool pCaseSensitive)
{
    return ReplaceImpl(pFind.mBuff->mData, pFind.mLength, pWith.mBuff->mData, pWith.mLength, pFrom, pCaseSensitive, false);
}

template <class C, class S>
int tStringCore<C, S>::Replace(const S& pFind, const C* pWith, int pFrom, bool pCaseSensitive)
{
    return ReplaceImpl(pFind.mBuff->mData, pFind.mLength, pWith, LengthOf(pWith), pFrom, pCaseSensitive, false);
}

template <class C, class S>
int tStringCore<C, S>::Replace(const C* pFind, const S& pWith, int pFrom, bool pCaseSensitive)
{
    return ReplaceImpl(pFind, LengthOf(pFind), pWith.mBuff->mData, pWith.mLength, pFrom, pCaseSensitive, false);
}

template <class C, class S>
S& tStringCore<C, S>::Remove(int pPos, int pCount)
{
    // In 64 bits the sum of position and count can't overflow. A negative position shortens the
    // count: position -2 with count 5 on "abcdef" removes the first 3 characters and leaves "def".
    int64_t pos = pPos, count = pCount;
    if (pos < 0)
    {
        count += pos;
        pos = 0;
    }
    if (mLength == 0 || pos >= mLength || count < 1)
        return Self();
    if (pos + count > mLength)
        count = mLength - pos;
    Unshare();
    C* data = mBuff->mData;
    // The extra character is the terminator, which moves down with the tail.
    std::memmove(data + pos, data + pos + count, size_t(mLength - pos - count + 1) * sizeof(C));
    mLength -= int(count);
    return Self();
}

template <class C, class S>
S& tStringCore<C, S>::RemoveFromEnd(int pCount)
{
    if (pCount < 1)
        return Self();
    if (pCount >= mLength)
    {
        Clear();
        return Self();
    }
    return Remove(mLength - pCount, pCount);
}

template <class C, class S>
S& tStringCore<C, S>::Fill(C pChar)
{
    if (mLength == 0)
        return Self();
    Unshare();
    for (int i = 0; i < mLength; ++i)
        mBuff->mData[i] = pChar;
    return Self();
}

template <class C, class S>
S& tStringCore<C, S>::TrimLeft()
{
    if (mLength == 0)
        return Self();
    const C* data = mBuff->mData;
    // Counts before unsharing, so a string without leading white space is neither copied nor
    // written.
    int k = 0;
    while (k < mLength && IsWhite(data[k]))
        ++k;
    if (k == 0)
        return Self();
    Unshare();
    // Reads mBuff again, since after Unshare the pointer taken above may belong to the old buffer.
    std::memmove(mBuff->mData, mBuff->mData + k, size_t(mLength - k + 1) * sizeof(C));
    mLength -= k;
    return Self();
}

template <class C, class S>
S& tStringCore<C, S>::TrimRight()
{
    if (mLength == 0)
        return Self();
    const C* data = mBuff->mData;
    int n = mLength;
    while (n > 0 && IsWhite(data[n - 1]))
        --n;
    if (n == mLength)
        return Self();
    Unshare();
    Terminate(n);
    return Self();
}

// Converts unit by unit in place, so the length can't change.
template <class C, class S>
S& tStringCore<C, S>::ToLower()
{
    if (mLength == 0)
        return Self();
    Unshare();
    C* data = mBuff->mData;
    for (int i = 0; i < mLength; ++i)
        data[i] = Platform::ToLower(data[i]);
    return Self();
}

template <class C, class S>
S& tStringCore<C, S>::ToUpper()
{
    if (mLength == 0)
        return Self();
    Unshare();
    C* data = mBuff->mData;
    for (int i = 0; i < mLength; ++i)
        data[i] = Platform::ToUpper(data[i]);
    return Self();
}

// ---- Comparison -----------------------------------------------------------------------------

template <class C, class S>
int tStringCore<C, S>::Compare(const C* pOther) const
{
    static const C empty[1] = {0};
    return tOps<C>::ICmp(mBuff->mData, pOther ? pOther : empty);
}

// Compares mLength characters without regard to case, eight bytes at a time and then singly. For
// 16-bit text of length 10 that is two words of 4 characters and then characters 8 and 9. pOther
// must have at least mLength readable characters, because a word is read before it is searched for
// a NUL.
template <class C, class S>
bool tStringCore<C, S>::SameFolded(const C* pOther) const
{
    constexpr int kLanes = int(8 / sizeof(C));
    const C* a = mBuff->mData;
    int i = 0;
    for (; i + kLanes <= mLength; i += kLanes)
    {
        uint64_t x, y;
        // memcpy avoids the alignment and aliasing rules that a cast to a 64-bit pointer would
        // break.
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, pOther + i, 8);
        // A NUL ends the comparison inside the word: the character loop below knows where.
        if (AsciiWords::HasZeroLane<C>(x) || AsciiWords::HasZeroLane<C>(y))
            break;
        if (x != y && AsciiWords::Fold<C>(x) != AsciiWords::Fold<C>(y))
            return false;
    }
    for (; i < mLength; ++i)
    {
        const C x = a[i], y = pOther[i];
        if (x != y && Platform::ToLower(x) != Platform::ToLower(y))
            return false;
        // Both texts end here; what follows an embedded NUL does not count.
        if (!x)
            return true;
    }
    return true;
}

// Compares the full lengths, embedded NULs included. The pointer overload stops at the first NUL,
// so a string holding 'a', NUL, 'b' equals the literal "a" there, but not a string "a" here.
template <class C, class S>
bool tStringCore<C, S>::Equals(const S& pOther) const
{
    return mLength == pOther.mLength && CompareUnits(mBuff->mData, pOther.mBuff->mData, size_t(mLength)) == 0;
}

template <class C, class S>
bool tStringCore<C, S>::Equals(const C* pOther) const
{
    return CompareCS(pOther) == 0;
}

// When one text is the beginning of the other, the shorter sorts first: "ab" against "abc" gives
// -1.
template <class C, class S>
int tStringCore<C, S>::CompareCS(const S& pOther) const
{
    int common = mLength < pOther.mLength ? mLength : pOther.mLength;
    int r = CompareUnits(mBuff->mData, pOther.mBuff->mData, size_t(common));
    if (r != 0)
        return r;
    return mLength < pOther.mLength ? -1 : (mLength > pOther.mLength ? 1 : 0);
}

template <class C, class S>
int tStringCore<C, S>::CompareCS(const C* pOther) const
{
    typedef typename tOps<C>::tUnit tUnit;
    static const C empty[1] = {0};
    const C* a = mBuff->mData;
    const C* b = pOther ? pOther : empty;
    for (;; ++a, ++b)
    {
        tUnit x = tUnit(*a), y = tUnit(*b);
        if (x != y)
            return x < y ? -1 : 1;
        if (x == 0)
            return 0;
    }
}

template <class C, class S>
bool tStringCore<C, S>::CheckPrefix(const C* pPrefix, bool pCaseSensitive) const
{
    if (!pPrefix || !*pPrefix)
        return true;
    // Looks at no more than one character beyond this string's length, enough to know that the
    // prefix is too long. An empty or null prefix matches any string, and so does such a postfix
    // below.
    size_t n = tOps<C>::NLen(pPrefix, size_t(mLength) + 1);
    if (n > size_t(mLength))
        return false;
    const C* data = mBuff->mData;
    return pCaseSensitive ? CompareUnits(data, pPrefix, n) == 0 : tOps<C>::NICmp(data, pPrefix, n) == 0;
}

template <class C, class S>
bool tStringCore<C, S>::CheckPostfix(const C* pPostfix, bool pCaseSensitive) const
{
    if (!pPostfix || !*pPostfix)
        return true;
    size_t n = tOps<C>::NLen(pPostfix, size_t(mLength) + 1);
    if (n > size_t(mLength))
        return false;
    const C* tail = mBuff->mData + (size_t(mLength) - n);
    return pCaseSensitive ? CompareUnits(tail, pPostfix, n) == 0 : tOps<C>::NICmp(tail, pPostfix, n) == 0;
}

// ---- Search ---------------------------------------------------------------------------------

template <class C, class S>
int tStringCore<C, S>::Find(const C* pNeedle, int pFrom) const
{
    int from = pFrom < 0 ? 0 : pFrom;
    if (!pNeedle || !*pNeedle || from >= mLength)
        return -1;
    size_t room = size_t(mLength - from);
    // Rejects a needle longer than the remaining text without searching: in "abcabc" from 4 there
    // are 2 characters left, so "abc" can't fit.
    if (tOps<C>::NLen(pNeedle, room + 1) > room)
        return -1;
    const C* data = mBuff->mData;
    const C* hit = tOps<C>::IFind(data + from, pNeedle);
    return hit ? int(hit - data) : -1;
}

template <class C, class S>
int tStringCore<C, S>::FindCS(const C* pNeedle, int pFrom) const
{
    int from = pFrom < 0 ? 0 : pFrom;
    if (!pNeedle || !*pNeedle || from >= mLength)
        return -1;
    size_t room = size_t(mLength - from);
    if (tOps<C>::NLen(pNeedle, room + 1) > room)
        return -1;
    const C* data = mBuff->mData;
    const C* hit = tOps<C>::Find(data + from, pNeedle);
    return hit ? int(hit - data) : -1;
}

template <class C, class S>
int tStringCore<C, S>::CharIdx(C pChar, int pFrom) const
{
    int from = pFrom < 0 ? 0 : pFrom;
    if (pChar == 0 || from >= mLength)
        return -1;
    const C* data = mBuff->mData;
    for (int i = from; i < mLength && data[i]; ++i)
        if (data[i] == pChar)
            return i;
    return -1;
}

// Runs forward through the text, not back from the end, so that it stops at the first NUL as
// CharIdx does.
template <class C, class S>
int tStringCore<C, S>::CharLastIdx(C pChar) const
{
    if (pChar == 0 || mLength == 0)
        return -1;
    const C* data = mBuff->mData;
    int last = -1;
    for (int i = 0; i < mLength && data[i]; ++i)
        if (data[i] == pChar)
            last = i;
    return last;
}

// ---- Substrings -----------------------------------------------------------------------------

template <class C, class S>
S tStringCore<C, S>::SubStr(int pPos, int pCount) const
{
    int start, n;
    if (!SubRange(pPos, pCount, mLength, start, n))
        return S::sEmpty;
    return S(mBuff->mData + start, n);
}

template <class C, class S>
S tStringCore<C, S>::Left(int pCount) const
{
    if (pCount < 1 || mLength == 0)
        return S::sEmpty;
    return S(mBuff->mData, pCount < mLength ? pCount : mLength);
}

template <class C, class S>
S tStringCore<C, S>::Right(int pCount) const
{
    int start, n;
    // A count above the length makes the position negative, and SubRange takes the excess off
    // again: 8 from a text of 5 gives position -3, count 5 and thus the whole text.
    if (!SubRange(int64_t(mLength) - pCount, pCount, mLength, start, n))
        return S::sEmpty;
    return S(mBuff->mData + start, n);
}

// Returns the text between the next two delimiters, found without regard to case, and sets *pEnd
// just behind the second. In "a|b|c" with "|" from 0 the result is "b" and *pEnd is 4. Without a
// second delimiter the rest of the text is returned, without a first an empty string; in both
// cases *pEnd is the length.
template <class C, class S>
S tStringCore<C, S>::SubStr(const C* pDelimiter, int pFrom, int* pEnd) const
{
    int from = pFrom < 0 ? 0 : pFrom;
    const C* data = mBuff->mData;
    const C* first = nullptr;
    if (pDelimiter && *pDelimiter && from < mLength)
        first = tOps<C>::IFind(data + from, pDelimiter);
    if (!first)
    {
        if (pEnd)
            *pEnd = mLength;
        return S();
    }
    int start = int(first - data) + LengthOf(pDelimiter);
    if (start > mLength)
        start = mLength;
    const C* second = tOps<C>::IFind(data + start, pDelimiter);
    if (second)
    {
        int end = int(second - data);
        if (pEnd)
            *pEnd = end + LengthOf(pDelimiter);
        return S(data + start, end - start);
    }
    if (pEnd)
        *pEnd = mLength;
    return S(data + start, mLength - start);
}

// Assigns part of pSrc to this string. pSrc may be this string itself, as Set guards a source in
// its own buffer. An empty range clears.
template <class C, class S>
S& tStringCore<C, S>::SubStr(const S& pSrc, int pPos, int pCount)
{
    int start, n;
    if (!SubRange(pPos, pCount, pSrc.mLength, start, n))
    {
        Clear();
        return Self();
    }
    return Set(pSrc.mBuff->mData + start, n);
}

template <class C, class S>
S& tStringCore<C, S>::Right(const S& pSrc, int pCount)
{
    int start, n;
    if (!SubRange(int64_t(pSrc.mLength) - pCount, pCount, pSrc.mLength, start, n))
    {
        Clear();
        return Self();
    }
    return Set(pSrc.mBuff->mData + start, n);
}

// The core's member bodies are in this source file, so other files can link only against the two
// instantiations made here.
template class tStringCore<char16_t, cString>;
template class tStringCore<char, cAString>;

// ---- cString --------------------------------------------------------------------------------

cString::cString(std::u16string_view pText)
{
    if (!pText.empty())
    {
        int n = Measure(pText.size());
        if (n > 0)
            *this = cString(pText.data(), n);
    }
}

cString::cString(int, const char* pText, int pLength, unsigned pCodePage)
{
    Set(0, pText, pLength, pCodePage);
}

// Converts in two passes, the first only asking for the size. Null, empty or unconvertible text
// clears the string. The unnamed int merely selects this overload.
cString& cString::Set(int, const char* pText, int pLength, unsigned pCodePage)
{
    // The length is resolved here, so that the terminator never counts into the text.
    int len = !pText ? 0 : (pLength < 0 ? LengthOf(pText) : pLength);
    int n = len > 0 ? Platform::ToWide(pCodePage, pText, len, nullptr, 0) : 0;
    if (n <= 0 || !LengthFits(n))
    {
        Clear();
        return *this;
    }
    Prepare(n);
    int written = Platform::ToWide(pCodePage, pText, len, mBuff->mData, n);
    // If the second pass reports another count than the first, the string becomes empty rather
    // than keeping a partly converted text.
    Terminate(written == n ? n : 0);
    return *this;
}

// Returns the number of replacements. The overloads differ only in where the lengths come from:
// strings supply theirs, pointers are measured.
int cString::ReplaceAll(const char16_t* pFind, const char16_t* pWith, int pFrom, bool pCaseSensitive)
{
    return ReplaceImpl(pFind, LengthOf(pFind), pWith, LengthOf(pWith), pFrom, pCaseSensitive, true);
}

int cString::ReplaceAll(const cString& pFind, const cString& pWith, int pFrom, bool pCaseSensitive)
{
    return ReplaceImpl(pFind.mBuff->mData, pFind.mLength, pWith.mBuff->mData, pWith.mLength, pFrom, pCaseSensitive, true);
}

int cString::ReplaceAll(const cString& pFind, const char16_t* pWith, int pFrom, bool pCaseSensitive)
{
    return ReplaceImpl(pFind.mBuff->mData, pFind.mLength, pWith, LengthOf(pWith), pFrom, pCaseSensitive, true);
}

int cString::ReplaceAll(const char16_t* pFind, const cString& pWith, int pFrom, bool pCaseSensitive)
{
    return ReplaceImpl(pFind, LengthOf(pFind), pWith.mBuff->mData, pWith.mLength, pFrom, pCaseSensitive, true);
}

// Each character of pSeparators separates by itself. At most pMax items result and the last takes
// the undivided rest: "a,b,c" with "," and 2 gives "a" and "b,c". Skipped empty items don't count
// towards pMax. A separator at the end yields a final empty item unless empty ones are skipped.
int cString::Split(cStringArray& pOut, const char16_t* pSeparators, bool pSkipEmpty, bool pTrim, int pMax) const
{
    // pOut may hold this very string: keep the text while pOut is emptied and refilled.
    const cString self(*this);
    pOut.Clear();
    if (!pSeparators || !*pSeparators || pMax < 1)
        return 0;
    const char16_t* data = self.mBuff->mData;
    int length = self.mLength;
    int p = 0;
    for (;;)
    {
        int end = length;
        if (pOut.Count() < pMax - 1)
        {
            size_t run = Platform::StrCSpn(data + p, pSeparators);
            end = run < size_t(length - p) ? p + int(run) : length;
        }
        int n = end - p;
        // Tested before trimming, so an item of white space alone is still added, as an empty
        // string, when both options are set.
        if (!(pSkipEmpty && n == 0))
        {
            cString item = n > 0 ? cString(data + p, n) : cString();
            if (pTrim)
                item.Trim();
            pOut.Append(item);
        }
        if (end >= length)
            return pOut.Count();
        p = end + 1;
    }
}

cString& cString::Join(const cStringArray& pItems, const char16_t* pSeparator)
{
    // This string may itself be one of the items: keep its text for them.
    const cString self(*this);
    Clear();
    int count = pItems.Count();
    int separatorLength = LengthOf(pSeparator);
    int64_t total = 0;
    // An item that is this very string has just been cleared, so its length comes from the saved
    // copy. The loop below must choose in the same way, as it writes without checking against this
    // total. Three items of 2 characters with a separator of 2 need 6 + 4 = 10.
    for (int i = 0; i < count; ++i)
        total += (&pItems[i] == this ? self.mLength : pItems[i].mLength) + (i > 0 ? separatorLength : 0);
    if (count == 0 || !LengthFits(total))
        return *this;
    Prepare(int(total));
    // Taken only after Prepare, which may have replaced the buffer.
    char16_t* out = mBuff->mData;
    for (int i = 0; i < count; ++i)
    {
        if (i > 0 && separatorLength > 0)
        {
            std::memcpy(out, pSeparator, size_t(separatorLength) * sizeof(char16_t));
            out += separatorLength;
        }
        const cString& item = &pItems[i] == this ? self : pItems[i];
        std::memcpy(out, item.mBuff->mData, size_t(item.mLength) * sizeof(char16_t));
        out += item.mLength;
    }
    Terminate(int(total));
    return *this;
}

int cString::AnsiLength(unsigned pCodePage) const
{
    // With -1 the text runs up to its NUL and the terminator is counted too, so the result is a
    // buffer size for the AsAnsi overload below rather than a text length.
    return Platform::FromWide(pCodePage, mBuff->mData, -1, nullptr, 0);
}

char* cString::AsAnsi(char* pBuffer, int pBufferSize, unsigned pCodePage) const
{
    if (!pBuffer)
        return pBuffer;
    // A negative size means the capacity is not stated; the caller must then provide room for the
    // whole converted text and its terminator.
    if (pBufferSize < 0)
        pBufferSize = 0x0FFFFFFF;
    if (pBufferSize == 0)
        return pBuffer;
    // Too small a buffer gets the empty text, never a partial one without its terminator.
    if (Platform::FromWide(pCodePage, mBuff->mData, -1, pBuffer, pBufferSize) <= 0)
        pBuffer[0] = 0;
    return pBuffer;
}

cAString cString::AsAnsi(unsigned pCodePage) const
{
    cAString result;
    // Passes the length instead of -1, so text behind an embedded NUL is converted as well.
    result.Set(0, mBuff->mData, mLength, pCodePage);
    return result;
}

// ---- cAString -------------------------------------------------------------------------------

cAString::cAString(std::string_view pText)
{
    if (!pText.empty())
    {
        int n = Measure(pText.size());
        if (n > 0)
            *this = cAString(pText.data(), n);
    }
}

cAString::cAString(int, const char16_t* pText, int pLength, unsigned pCodePage)
{
    Set(0, pText, pLength, pCodePage);
}

// The mirror of cString's conversion: measure, prepare, convert, with the same clearing on
// failure. n counts bytes of the target code page and may differ from the number of 16-bit units.
cAString& cAString::Set(int, const char16_t* pText, int pLength, unsigned pCodePage)
{
    int len = !pText ? 0 : (pLength < 0 ? LengthOf(pText) : pLength);
    int n = len > 0 ? Platform::FromWide(pCodePage, pText, len, nullptr, 0) : 0;
    if (n <= 0 || !LengthFits(n))
    {
        Clear();
        return *this;
    }
    Prepare(n);
    int written = Platform::FromWide(pCodePage, pText, len, mBuff->mData, n);
    Terminate(written == n ? n : 0);
    return *this;
}

// These overloads are always case-sensitive, while the ones of cString let the caller choose.
int cAString::ReplaceAll(const char* pFind, const char* pWith, int pFrom)
{
    return ReplaceImpl(pFind, LengthOf(pFind), pWith, LengthOf(pWith), pFrom, true, true);
}

int cAString::ReplaceAll(const cAString& pFind, const cAString& pWith, int pFrom)
{
    return ReplaceImpl(pFind.mBuff->mData, pFind.mLength, pWith.mBuff->mData, pWith.mLength, pFrom, true, true);
}

int cAString::ReplaceAll(const cAString& pFind, const char* pWith, int pFrom)
{
    return ReplaceImpl(pFind.mBuff->mData, pFind.mLength, pWith, LengthOf(pWith), pFrom, true, true);
}

int cAString::ReplaceAll(const char* pFind, const cAString& pWith, int pFrom)
{
    return ReplaceImpl(pFind, LengthOf(pFind), pWith.mBuff->mData, pWith.mLength, pFrom, true, true);
}

// Includes the terminator, as AnsiLength does, and so gives the size for the buffer overload
// below.
int cAString::WideCharLength(unsigned pCodePage) const
{
    return Platform::ToWide(pCodePage, mBuff->mData, -1, nullptr, 0);
}

char16_t* cAString::AsWideChar(char16_t* pBuffer, int pBufferSize, unsigned pCodePage) const
{
    if (!pBuffer)
        return pBuffer;
    if (pBufferSize < 0)
        pBufferSize = 0x0FFFFFFF;
    if (pBufferSize == 0)
        return pBuffer;
    // On failure, for instance with too small a buffer, the caller gets an empty text that is
    // still terminated.
    if (Platform::ToWide(pCodePage, mBuff->mData, -1, pBuffer, pBufferSize) <= 0)
        pBuffer[0] = 0;
    return pBuffer;
}

cString cAString::AsWideChar(unsigned pCodePage) const
{
    cString result;
    result.Set(0, mBuff->mData, mLength, pCodePage);
    return result;
}

}  // namespace Quenstrel::Common
