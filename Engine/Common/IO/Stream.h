// cStream is the library's abstract byte stream: every reader, writer and parser works on one,
// and files, memory blocks (IO/MemoryStream.h) and chunks of other streams implement it. Sizes
// and positions are unsigned 32-bit byte counts, so no stream is larger than 4 GiB - 1 bytes.
// Beside the raw transfers it offers raw character runs, whole texts with byte-order marks and
// code pages, and stream-to-stream copy and comparison. cVoidStream swallows everything,
// cStreamWrapper is the base of small helpers that work on one stream, and cStreamException
// reports a short read or a failure with the stream's name and position.
//
// Threads: every stream owns a recursive lock (cThreadSafe). Read, Write and each text or copy
// operation hold it for their transfer, so single transfers from several threads never
// interleave their bytes. Positioning, Size, SetSize and EOS take no lock: a caller that
// combines a seek with a transfer, or several transfers into one unit, holds the lock itself
// (Lock/Unlock or a cBlockLocker) around them. Streams are neither copied nor assigned.
#pragma once

#include <cstdint>

#include "Base/Exception.h"
#include "Base/String.h"
#include "Multithreading/CriticalSection.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

enum eStreamOrigin
{
    soBegin = 0,    // offset from the start
    soCurrent = 1,  // from the current position
    soEnd = 2,      // from Size()
};

// Thrown by value for a short read and by cStream::Fail.
class QUENSTREL_COMMON_API cStreamException : public cException
{
public:
    cStreamException(const cString& pStreamName, unsigned pPosition, const cString& pMessage)
        : mStreamName(pStreamName), mPosition(pPosition), mMessage(pMessage)
    {
    }
    cStreamException(const cStreamException&) = default;
    cStreamException(cStreamException&&) = default;
    cStreamException& operator=(const cStreamException&) = default;
    cStreamException& operator=(cStreamException&&) = default;

    // "Stream I/O error\n\nStream: <name>\nPosition: <8 upper-case hex digits>\n\n<message>",
    // never cut, however long the name and the message are.
    cString Message() const override;

    const cString& StreamName() const { return mStreamName; }
    unsigned Position() const { return mPosition; }
    const cString& Text() const { return mMessage; }

private:
    cString mStreamName;
    unsigned mPosition;
    cString mMessage;
};

class QUENSTREL_COMMON_API cStream : public cThreadSafe
{
public:
    cStream() = default;
    ~cStream() override = default;
    cStream(const cStream&) = delete;
    cStream& operator=(const cStream&) = delete;

    // The stream's name for messages; "" unless the stream has one (a file's path).
    virtual const char16_t* Name() const;
    virtual unsigned Size() const = 0;
    // Returns the new size. Streams that cannot change their size treat it as misuse.
    virtual unsigned SetSize(unsigned pSize) = 0;
    // The position in the outermost stream, for streams inside other streams.
    virtual unsigned AbsPosition() const;
    virtual bool EOS() const;

    unsigned Position() const { return __Position(); }
    // Any position up to 4 GiB - 1, though the seek itself takes a signed offset. Returns the
    // position reached (a memory stream clamps it to its size).
    unsigned SetPosition(unsigned pPosition);
    unsigned Seek(int pOffset, eStreamOrigin pOrigin) { return __Seek(pOffset, pOrigin); }

    // Returns the bytes read. With pWhat (the item being read: "int", "block"...) a short read
    // throws cStreamException at the position where the read began; the bytes that were there
    // stay read. Without it a short read is simply returned.
    unsigned Read(void* pBuffer, unsigned pSize, const char16_t* pWhat = nullptr);
    // Returns the bytes written; a short write is not reported. pWhat is not used.
    unsigned Write(const void* pData, unsigned pSize, const char16_t* pWhat = nullptr);
    // Throws cStreamException with Name(), Position() and the message.
    [[noreturn]] void Fail(const cString& pMessage) const;

    // pCount characters (UTF-16LE code units, or bytes), no terminator added; nothing for a
    // count below 1. A short read throws as Read with pWhat does when pWhat is given.
    void ReadText(char16_t* pBuffer, int pCount, const char16_t* pWhat = nullptr);
    void ReadText(char* pBuffer, int pCount, const char16_t* pWhat = nullptr);
    // The characters up to the terminator in one write; pWhat is not used.
    void WriteText(const char16_t* pText, const char16_t* pWhat = nullptr);
    void WriteText(const char* pText, const char16_t* pWhat = nullptr);

    // Reads Size() bytes from the current position (throws when they are not there) and makes
    // them a text: a byte-order mark or the detected encoding decides between UTF-8 and UTF-16
    // of either order, and other 8-bit text is converted from pCodePage.
    cString ReadAllText(unsigned pCodePage);
    // 1200: the mark FF FE and the text as UTF-16LE up to its first zero. 65001: the mark
    // EF BB BF and the text in UTF-8. Any other page: the text converted to it, without a mark.
    void WriteAllText(const cString& pText, unsigned pCodePage);

    // This stream is the destination: copies the source's bytes from its position to its end,
    // at most pMax, in blocks of pBlockSize, and returns their number (0 when the source's
    // position is at or past its end). A short source block throws. A block size of 0 with
    // something to copy is misuse: nothing is copied and the result is 0.
    unsigned Copy(cStream& pSource, unsigned pMax = 0xFFFFFFFFu, unsigned pBlockSize = 65536);
    // True when both streams hold the same bytes from their positions on, each count limited
    // to pMax. Counts that differ give false without reading anything; otherwise both positions
    // advance by what was compared. A block size of 0 with something to compare gives false.
    bool Compare(cStream& pOther, unsigned pMax = 0xFFFFFFFFu, unsigned pBlockSize = 65536);

protected:
    virtual unsigned __Position() const = 0;
    // Returns the new position.
    virtual unsigned __Seek(int pOffset, eStreamOrigin pOrigin) = 0;
    // Return the bytes transferred.
    virtual unsigned __Read(void* pBuffer, unsigned pSize) = 0;
    virtual unsigned __Write(const void* pData, unsigned pSize) = 0;

    // The bytes from the position to the end: 0 when the position is at or past it.
    unsigned Remaining() const;
};

// Discards every write (reporting it whole) and reads nothing: always at its end.
class QUENSTREL_COMMON_API cVoidStream : public cStream
{
public:
    cVoidStream() = default;

    unsigned Size() const override { return 0; }
    unsigned SetSize(unsigned) override { return 0; }

protected:
    unsigned __Position() const override { return 0; }
    unsigned __Seek(int, eStreamOrigin) override { return 0; }
    unsigned __Read(void*, unsigned) override { return 0; }
    unsigned __Write(const void*, unsigned pSize) override { return pSize; }
};

// Holds one stream for a helper that works on it; owns nothing.
class QUENSTREL_COMMON_API cStreamWrapper
{
public:
    explicit cStreamWrapper(cStream& pStream) : mStream(pStream) {}

    cStream& Stream() const { return mStream; }
    [[noreturn]] void Fail(const cString& pMessage) const { mStream.Fail(pMessage); }

private:
    cStream& mStream;
};

}  // namespace Quenstrel::Common
