// cCircularBuffer: a byte ring. In the normal mode it is a first-in first-out queue of bytes
// that either refuses what does not fit (a write is cut to the free room) or, with auto-grow,
// enlarges itself to take it. In the tail mode it keeps overwriting and holds the latest bytes
// written; a read then takes the last n of them, oldest first. Bytes are zero until written,
// so a tail read longer than what was written shows zeros before it.
//
// Misuse (a negative size, a tail transfer longer than the ring) is an assertion failure after
// which nothing outside the ring and the caller's range is touched. A ring of size 0 moves
// nothing. A value class: copies own their bytes. No lock: the owner serialises access.
#pragma once

#include "Base/Array.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cCircularBuffer
{
public:
    // Size 1, both modes off.
    cCircularBuffer();
    // A negative size is taken as 0.
    cCircularBuffer(int pSize, bool pAutoGrow, bool pTailMode);

    // A size of 0 or less is an assertion failure and keeps the size. Another size keeps the
    // leading bytes and empties the queue.
    void SetSize(int pSize);
    void SetAutoGrow(bool pAutoGrow) { mAutoGrow = pAutoGrow; }
    bool AutoGrow() const { return mAutoGrow; }
    // A change of mode empties the queue.
    void SetTailMode(bool pTailMode);
    bool TailMode() const { return mTailMode; }

    // Bytes queued and not read yet (normal mode).
    int UsedSize() const { return mUsedSize; }
    int Size() const { return mBuffer.Count(); }

    // Empties the queue; the bytes stay.
    void Clear();
    // Sets every byte to 0; the queue stays.
    void Zero();

    // The number of bytes taken. Normal mode: all of them, or the free room without auto-grow.
    // Tail mode: pSize, at most Size().
    int Write(const void* pData, int pSize);
    // The number of bytes given. Normal mode: at most the queued bytes. Tail mode: the last
    // pSize bytes written (at most Size()), oldest first.
    int Read(void* pDest, int pSize);

private:
    // Enlarges the ring by pExtra bytes, keeping the queue in order with the new room at the
    // write position. False when the ring cannot grow that far.
    bool Grow(int pExtra);
    void CopyIn(const unsigned char* pData, int pSize);
    void CopyOut(unsigned char* pDest, int pSize);
    unsigned char* At(int pPos) { return &mBuffer[pPos]; }

    tArray<unsigned char> mBuffer;
    bool mAutoGrow = false;
    bool mTailMode = false;
    int mWritePos = 0;
    int mReadPos = 0;
    int mUsedSize = 0;
};

}  // namespace Quenstrel::Common
