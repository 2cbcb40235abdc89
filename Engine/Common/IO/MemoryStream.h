// The in-memory streams. cMemoryStream is a view of bytes that someone else owns (a caller's
// buffer, or the characters of a string): it never grows, and a write at its end writes nothing.
// cDynMemoryStream owns a buffer that grows by whole allocation units as it is written, for
// building binary data and texts in memory; Steal hands the buffer out (free releases it).
// Seeks clamp the position into 0 to the size.
//
// Threads: as every cStream. Transfers hold the stream's lock; positioning, sizes and the
// accessors do not, so a caller that shares a stream between threads and seeks or reads the
// buffer holds the lock around that. A view over a string does not hold the string: it must stay
// alive and unchanged while the stream is used.
#pragma once

#include "Base/String.h"
#include "IO/Stream.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cMemoryStream : public cStream
{
public:
    // A view of pSize bytes at pData (size 0 for a null pointer), at position 0.
    cMemoryStream(void* pData, unsigned pSize, bool pReadOnly);
    // A read-only view of constant bytes.
    cMemoryStream(const void* pData, unsigned pSize);
    // Read-only views of a string's characters without terminator: UTF-16LE code units (two
    // bytes each), or the 8-bit bytes.
    explicit cMemoryStream(const cString& pText);
    explicit cMemoryStream(const cAString& pText);
    // A view of a temporary would outlive its characters.
    cMemoryStream(cString&&) = delete;
    cMemoryStream(cAString&&) = delete;

    const void* Buffer() const { return mData; }
    bool ReadOnly() const { return mReadOnly; }
    // The first Size() / 2 code units, or the Size() bytes, as a new string.
    cString AsString() const;
    cAString AsAnsiString() const;

    unsigned Size() const override { return mSize; }
    // A view cannot change its size: misuse, giving 0.
    unsigned SetSize(unsigned pSize) override;

protected:
    // Empty and writable, for cDynMemoryStream.
    cMemoryStream() = default;

    unsigned __Position() const override { return mPosition; }
    // Computed without overflow for any offset and clamped into 0 to the size; an unknown
    // origin is misuse and leaves the position where it is.
    unsigned __Seek(int pOffset, eStreamOrigin pOrigin) override;
    unsigned __Read(void* pDest, unsigned pSize) override;
    unsigned __Write(const void* pSrc, unsigned pSize) override;

    unsigned mSize = 0;
    unsigned mPosition = 0;
    bool mReadOnly = false;
    unsigned char* mData = nullptr;
};

class QUENSTREL_COMMON_API cDynMemoryStream : public cMemoryStream
{
public:
    static constexpr unsigned kDefaultAllocUnit = 4096;

    // Empty, with a zero-filled buffer of pInitialCapacity bytes rounded up to whole units of
    // 4096 (at least one).
    explicit cDynMemoryStream(unsigned pInitialCapacity = kDefaultAllocUnit);
    ~cDynMemoryStream() override;

    unsigned AllocUnit() const { return mAllocUnit; }
    // The unit of later growth: pUnit rounded up to a multiple of 1024 (0 counts as 1024, and
    // the largest multiple below 4 GiB caps it). Returns the unit set.
    unsigned SetAllocUnit(unsigned pUnit);
    unsigned Capacity() const { return mCapacity; }

    // Beyond the capacity the buffer is replaced by a zero-filled one of whole units, keeping
    // the bytes of the old size; within it the bytes that come back into the stream keep what the
    // buffer held. The capacity never shrinks; a position beyond the new size moves to it. An
    // allocation failure throws std::bad_alloc and leaves the stream as it was.
    unsigned SetSize(unsigned pSize) override;

    // The buffer, for the caller to release with free (null when there is none); the stream is
    // left empty without a buffer, and the next growth allocates a new one.
    void* Steal();

protected:
    // Grows the stream as needed; a write that would take it past 4 GiB - 1 bytes is misuse
    // and writes nothing.
    unsigned __Write(const void* pSrc, unsigned pSize) override;

private:
    unsigned mAllocUnit = kDefaultAllocUnit;
    unsigned mCapacity = 0;
};

}  // namespace Quenstrel::Common
