#include "IO/MemoryStream.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace Quenstrel::Common
{

namespace
{

constexpr uint64_t kMaxStreamSize = 0xFFFFFFFFu;

// pValue rounded up to a multiple of pUnit, in 64 bits so that nothing near 4 GiB wraps to a
// small number.
constexpr uint64_t RoundUp(uint64_t pValue, uint64_t pUnit)
{
    return (pValue + pUnit - 1) / pUnit * pUnit;
}

// A capacity for at least pSize bytes in whole units, capped at the largest stream.
unsigned CapacityFor(unsigned pSize, unsigned pUnit)
{
    const uint64_t capacity = RoundUp(pSize, pUnit);
    return unsigned(capacity < kMaxStreamSize ? capacity : kMaxStreamSize);
}

// Zero-filled, so that bytes the stream has never written read as zeros.
unsigned char* NewBuffer(unsigned pCapacity)
{
    void* buffer = std::calloc(pCapacity ? pCapacity : 1, 1);
    if (!buffer)
        throw std::bad_alloc();
    return static_cast<unsigned char*>(buffer);
}

}  // namespace

// ---- cMemoryStream ----

cMemoryStream::cMemoryStream(void* pData, unsigned pSize, bool pReadOnly)
    : mSize(pData ? pSize : 0), mReadOnly(pReadOnly), mData(static_cast<unsigned char*>(pData))
{
}

cMemoryStream::cMemoryStream(const void* pData, unsigned pSize)
    : cMemoryStream(const_cast<void*>(pData), pSize, true)
{
}

cMemoryStream::cMemoryStream(const cString& pText)
    : cMemoryStream(static_cast<const char16_t*>(pText), unsigned(pText.Length()) * 2u)
{
}

cMemoryStream::cMemoryStream(const cAString& pText)
    : cMemoryStream(static_cast<const char*>(pText), unsigned(pText.Length()))
{
}

cString cMemoryStream::AsString() const
{
    // Copied bytewise: a caller's buffer need not be aligned for code units.
    cString text;
    const int units = int(mSize / 2);
    if (units > 0)
    {
        text.SetLength(units);
        std::memcpy(text.GetWritable(), mData, size_t(units) * 2);
    }
    return text;
}

cAString cMemoryStream::AsAnsiString() const
{
    return cAString(std::string_view(reinterpret_cast<const char*>(mData), mSize));
}

unsigned cMemoryStream::SetSize(unsigned)
{
    QASSERT_MSG(false, u"Buffer is not dynamic");
    return 0;
}

unsigned cMemoryStream::__Seek(int pOffset, eStreamOrigin pOrigin)
{
    int64_t target;
    switch (pOrigin)
    {
    case soBegin:
        target = pOffset;
        break;
    case soCurrent:
        target = int64_t(mPosition) + pOffset;
        break;
    case soEnd:
        target = int64_t(mSize) + pOffset;
        break;
    default:
        QASSERT_MSG(false, u"Unknown seek origin");
        return mPosition;
    }
    if (target < 0)
        target = 0;
    else if (target > int64_t(mSize))
        target = mSize;
    mPosition = unsigned(target);
    return mPosition;
}

unsigned cMemoryStream::__Read(void* pDest, unsigned pSize)
{
    if (pSize == 0)
        return 0;
    QASSERT(pDest);
    if (!pDest)
        return 0;
    const unsigned left = mPosition < mSize ? mSize - mPosition : 0;
    const unsigned n = pSize < left ? pSize : left;
    if (n)
        std::memcpy(pDest, mData + mPosition, n);
    mPosition += n;
    return n;
}

unsigned cMemoryStream::__Write(const void* pSrc, unsigned pSize)
{
    QASSERT(!mReadOnly);
    if (mReadOnly || pSize == 0)
        return 0;
    QASSERT(pSrc);
    if (!pSrc)
        return 0;
    const unsigned left = mPosition < mSize ? mSize - mPosition : 0;
    const unsigned n = pSize < left ? pSize : left;
    if (n)
        std::memcpy(mData + mPosition, pSrc, n);
    mPosition += n;
    return n;
}

// ---- cDynMemoryStream ----

cDynMemoryStream::cDynMemoryStream(unsigned pInitialCapacity)
{
    const unsigned capacity = CapacityFor(pInitialCapacity > kDefaultAllocUnit ? pInitialCapacity : kDefaultAllocUnit,
                                          kDefaultAllocUnit);
    mData = NewBuffer(capacity);
    mCapacity = capacity;
}

cDynMemoryStream::~cDynMemoryStream()
{
    std::free(mData);
}

unsigned cDynMemoryStream::SetAllocUnit(unsigned pUnit)
{
    // A unit of 0 would divide by zero in the rounding; the largest multiple of 1024 below
    // 4 GiB caps units that would round past it.
    const uint64_t unit = RoundUp(pUnit ? pUnit : 1024, 1024);
    mAllocUnit = unsigned(unit <= kMaxStreamSize ? unit : kMaxStreamSize / 1024 * 1024);
    return mAllocUnit;
}

unsigned cDynMemoryStream::SetSize(unsigned pSize)
{
    QASSERT(!mReadOnly);
    if (mReadOnly)
        return mSize;
    if (pSize > mCapacity)
    {
        const unsigned capacity = CapacityFor(pSize, mAllocUnit);
        const unsigned clear = capacity - mSize;
        if (mData && clear <= mSize)
        {
            // A growth by little: realloc may extend in place (or remap a large buffer) instead
            // of copying, and a failure leaves the old buffer as it was. Everything behind the
            // old size is cleared, also what an earlier shrink left in the old capacity.
            void* buffer = std::realloc(mData, capacity);
            if (!buffer)
                throw std::bad_alloc();
            mData = static_cast<unsigned char*>(buffer);
            std::memset(mData + mSize, 0, clear);
        }
        else
        {
            // A growth by much: a zero-filled block costs nothing for fresh pages, so only the
            // old bytes are copied.
            unsigned char* buffer = NewBuffer(capacity);
            if (mData)
            {
                std::memcpy(buffer, mData, mSize);
                std::free(mData);
            }
            mData = buffer;
        }
        mCapacity = capacity;
    }
    mSize = pSize;
    if (mPosition > mSize)
        mPosition = mSize;
    return mSize;
}

void* cDynMemoryStream::Steal()
{
    void* buffer = mData;
    mData = nullptr;
    mSize = 0;
    mPosition = 0;
    mCapacity = 0;
    return buffer;
}

unsigned cDynMemoryStream::__Write(const void* pSrc, unsigned pSize)
{
    QASSERT(!mReadOnly);
    if (mReadOnly || pSize == 0)
        return 0;
    QASSERT(pSrc);
    if (!pSrc)
        return 0;
    const uint64_t end = uint64_t(mPosition) + pSize;
    QASSERT_MSG(end <= kMaxStreamSize, u"A stream holds at most 4 GiB - 1 bytes");
    if (end > kMaxStreamSize)
        return 0;
    if (end > mSize)
        SetSize(unsigned(end));
    std::memcpy(mData + mPosition, pSrc, pSize);
    mPosition = unsigned(end);
    return pSize;
}

}  // namespace Quenstrel::Common
