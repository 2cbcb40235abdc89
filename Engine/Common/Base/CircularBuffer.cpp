#include "Base/CircularBuffer.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "Base/Debug.h"

namespace Quenstrel::Common
{

namespace
{

// A check whose failure the operation survives: true when cond holds.
bool Check(bool ok, const char16_t* expression, unsigned line)
{
    if (!ok)
        cDebug::Assert(expression, u"" __FILE__, line, nullptr);
    return ok;
}

#define QUENSTREL_RING_CHECK(cond) Check((cond), u"" #cond, __LINE__)

// Resizes the array, zeroing whatever is new; false when it could not grow.
bool Resize(tArray<unsigned char>& buffer, int size)
{
    const int old = buffer.Count();
    buffer.SetCount(size);
    if (buffer.Count() != size)
        return false;
    if (size > old)
        std::memset(&buffer[old], 0, size_t(size - old));
    return true;
}

}  // namespace

cCircularBuffer::cCircularBuffer() : cCircularBuffer(1, false, false) {}

cCircularBuffer::cCircularBuffer(int pSize, bool pAutoGrow, bool pTailMode) : mAutoGrow(pAutoGrow), mTailMode(pTailMode)
{
    // Zeroed, so that an early tail read never shows what the heap held before.
    Resize(mBuffer, pSize > 0 ? pSize : 0);
}

void cCircularBuffer::SetSize(int pSize)
{
    if (!QUENSTREL_RING_CHECK(pSize > 0))
        return;
    if (pSize == Size())
        return;
    Resize(mBuffer, pSize);
    Clear();
}

void cCircularBuffer::SetTailMode(bool pTailMode)
{
    if (pTailMode == mTailMode)
        return;
    mTailMode = pTailMode;
    Clear();
}

void cCircularBuffer::Clear()
{
    mWritePos = 0;
    mReadPos = 0;
    mUsedSize = 0;
}

void cCircularBuffer::Zero()
{
    if (Size() > 0)
        std::memset(At(0), 0, size_t(Size()));
}

bool cCircularBuffer::Grow(int pExtra)
{
    const int oldSize = Size();
    const int64_t newSize = int64_t(oldSize) + pExtra;
    if (newSize > INT_MAX || !Resize(mBuffer, int(newSize)))
        return false;
    // A queue that wraps keeps its older part at the end of the ring: move it to the new end,
    // so that the new room opens at the write position.
    if (mUsedSize > 0 && (mReadPos > mWritePos || (mReadPos == mWritePos && mUsedSize == oldSize)))
    {
        const int tail = oldSize - mReadPos;
        std::memmove(At(mReadPos + pExtra), At(mReadPos), size_t(tail));
        mReadPos += pExtra;
    }
    return true;
}

void cCircularBuffer::CopyIn(const unsigned char* pData, int pSize)
{
    // pSize <= size and mWritePos < size, so one subtraction wraps the position.
    const int size = Size();
    unsigned char* ring = At(0);
    const int first = pSize < size - mWritePos ? pSize : size - mWritePos;
    std::memcpy(ring + mWritePos, pData, size_t(first));
    if (pSize > first)
        std::memcpy(ring, pData + first, size_t(pSize - first));
    mWritePos += pSize;
    if (mWritePos >= size)
        mWritePos -= size;
}

void cCircularBuffer::CopyOut(unsigned char* pDest, int pSize)
{
    const int size = Size();
    const unsigned char* ring = At(0);
    const int first = pSize < size - mReadPos ? pSize : size - mReadPos;
    std::memcpy(pDest, ring + mReadPos, size_t(first));
    if (pSize > first)
        std::memcpy(pDest + first, ring, size_t(pSize - first));
    mReadPos += pSize;
    if (mReadPos >= size)
        mReadPos -= size;
}

int cCircularBuffer::Write(const void* pData, int pSize)
{
    if (!QUENSTREL_RING_CHECK(pSize >= 0) || pSize == 0)
        return 0;
    if (!QUENSTREL_RING_CHECK(pData))
        return 0;
    // Positions run modulo the size: a ring of size 0 has none, not even to grow from.
    if (Size() == 0)
        return 0;
    int count = pSize;
    if (mTailMode)
    {
        // The ring holds the latest bytes: of a write longer than the ring, its end.
        if (!QUENSTREL_RING_CHECK(pSize <= Size()))
        {
            pData = static_cast<const unsigned char*>(pData) + (pSize - Size());
            count = Size();
        }
    }
    else
    {
        int free = Size() - mUsedSize;
        if (count > free && mAutoGrow && Grow(count - free))
            free = Size() - mUsedSize;
        if (count > free)
            count = free;
        mUsedSize += count;
    }
    if (count == 0)
        return 0;
    CopyIn(static_cast<const unsigned char*>(pData), count);
    return count;
}

int cCircularBuffer::Read(void* pDest, int pSize)
{
    if (!QUENSTREL_RING_CHECK(pSize >= 0) || pSize == 0)
        return 0;
    if (!QUENSTREL_RING_CHECK(pDest))
        return 0;
    const int size = Size();
    if (size == 0)
        return 0;
    int count = pSize;
    if (mTailMode)
    {
        if (!QUENSTREL_RING_CHECK(pSize <= Size()))
            count = size;
        mReadPos = mWritePos - count;  // count <= size: one wrap at most
        if (mReadPos < 0)
            mReadPos += size;
    }
    else
    {
        if (count > mUsedSize)
            count = mUsedSize;
        mUsedSize -= count;
    }
    if (count > 0)
        CopyOut(static_cast<unsigned char*>(pDest), count);
    return count;
}

}  // namespace Quenstrel::Common
