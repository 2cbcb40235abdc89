// The library's RIFF-like container: a "RIFF" header with a four-character form type, then
// chunks (an id and a data size, then the data) that may nest to any depth. cRiffWriter writes
// one into any stream and cRiffReader reads one; each is itself a stream whose data is the
// current chunk, so values go through the ordinary stream operations and the binary readers
// and writers. Encrypted files are built on it.
//
// Unlike the published format there is no pad byte after a chunk of odd size, any chunk may
// hold chunks (no "LIST" type), and the reader does not tell data from nested chunks: the
// caller knows which to expect. Numbers are unsigned 32-bit little-endian; a four-character
// code is the number whose bytes, lowest first, are its characters ("RIFF" is 52 49 46 46).
//
// The reader trusts nothing it reads: a RIFF size below 4, or a chunk that claims more bytes
// than its parent has left, throws cRiffException, so no walk ever leaves its container.
//
// Threads: transfers take the reader's or writer's lock and then the underlying stream's; a
// container is read or written from one thread at a time, and nobody else moves the underlying
// stream meanwhile. Not copyable.
#pragma once

#include <cstdint>

#include "Base/Array.h"
#include "Base/Exception.h"
#include "Base/String.h"
#include "IO/Stream.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

// The four-character code of "ABCD".
constexpr unsigned RiffFourCC(const char (&pCode)[5])
{
    return unsigned(uint8_t(pCode[0])) | (unsigned(uint8_t(pCode[1])) << 8) | (unsigned(uint8_t(pCode[2])) << 16) |
           (unsigned(uint8_t(pCode[3])) << 24);
}

// One open chunk: where its data starts in the underlying stream, its size (the reader's from
// the header, the writer's largest extent so far) and the position inside its data.
struct sRiffChunkState
{
    unsigned mDataStart;
    unsigned mSize;
    unsigned mPosition;
};

// A format error, thrown by value.
class QUENSTREL_COMMON_API cRiffException : public cException
{
public:
    static constexpr unsigned kNoPosition = 0xFFFFFFFFu;

    cRiffException(const cString& pStreamName, unsigned pPosition, const cString& pMessage)
        : mStreamName(pStreamName), mPosition(pPosition), mMessage(pMessage)
    {
    }
    cRiffException(const cRiffException&) = default;
    cRiffException(cRiffException&&) = default;
    cRiffException& operator=(const cRiffException&) = default;
    cRiffException& operator=(cRiffException&&) = default;

    // "RIFF stream I/O error\n\nStream: <name>\nPosition: <%08X, or ??? without one>\n\n<message>".
    cString Message() const override;

    const cString& StreamName() const { return mStreamName; }
    unsigned Position() const { return mPosition; }
    const cString& Text() const { return mMessage; }

private:
    cString mStreamName;
    unsigned mPosition;
    cString mMessage;
};

class QUENSTREL_COMMON_API cRiffReader : public cStream
{
public:
    // Reads the header at the source's position and puts its form type into pFormType. Throws
    // cStreamException when the source is too short, cRiffException ("cRiffReader_NotARiffStream",
    // "cRiffReader_FileTypeMismatch" when pExpectedFormType is not 0 and differs,
    // "cRiffReader_InvalidRiffSize" for a size below 4 or past the end of the positions).
    cRiffReader(cStream& pSource, unsigned& pFormType, unsigned pExpectedFormType);
    // Leaves the source at the end of the current chunk; never throws.
    ~cRiffReader() override;

    // Whether the file starts with a RIFF header of that form type (0: any). Throws
    // cLastErrorException when the file cannot be opened.
    static bool IsRiffFile(const cString& pPath, unsigned pFormType);

    // Enters the next chunk and returns its id. Throws cStreamException when fewer than 8 bytes
    // are left, cRiffException ("cRiffReader_ChunkSizeOutOfParent") when the chunk claims more
    // than the current chunk holds after its header.
    void Descend(unsigned& pChunkId);
    // Enters the next chunk; another id throws ("cRiffReader_ChunkTypeMismatch") from inside it.
    void DescendChk(unsigned pChunkId);
    // Enters the next chunk of that id, skipping others; false, at the end of the current
    // chunk, when there is none.
    bool DescendTo(unsigned pChunkId);
    // Leaves the current chunk: the source stands right after it.
    void Ascend();

    // Throws cRiffException: at the source's absolute position plus a negative offset, or with
    // no position for an offset of 0 or more.
    [[noreturn]] void Fail(const cString& pMessage, int pOffset);
    [[noreturn]] void FailChunkType();

    cStream& SourceStream() const { return *mSource; }
    unsigned StreamPosition() const { return mSource->Position(); }

    const char16_t* Name() const override { return mSource->Name(); }
    unsigned Size() const override { return mState.mSize; }
    unsigned SetSize(unsigned pSize) override;
    unsigned AbsPosition() const override { return mSource->AbsPosition(); }

protected:
    unsigned __Position() const override { return mState.mPosition; }
    // Within the chunk, its end included; beyond it throws "cRiffReader_SeekPositionIsOutOfChunk".
    unsigned __Seek(int pOffset, eStreamOrigin pOrigin) override;
    unsigned __Read(void* pBuffer, unsigned pSize) override;
    unsigned __Write(const void* pData, unsigned pSize) override;

private:
    cStream* mSource;
    sRiffChunkState mState;
    tArray<sRiffChunkState> mParentStates;
};

class QUENSTREL_COMMON_API cRiffWriter : public cStream
{
public:
    // Writes the header, with placeholder size, at the target's position.
    cRiffWriter(cStream& pTarget, unsigned pFormType);
    // Does not finish the container: without Finish its sizes stay 0.
    ~cRiffWriter() override = default;

    // Starts a chunk inside the current one.
    void Descend(unsigned pChunkId);
    // Completes the current chunk's size.
    void Ascend();
    // Completes every open chunk and the RIFF size; the target then stands at the end.
    void Finish();

    cStream& TargetStream() const { return *mTarget; }
    unsigned StreamPosition() const { return mTarget->Position(); }

    const char16_t* Name() const override { return mTarget->Name(); }
    unsigned Size() const override { return mState.mSize; }
    unsigned SetSize(unsigned pSize) override;
    unsigned AbsPosition() const override { return mTarget->AbsPosition(); }

protected:
    unsigned __Position() const override { return mState.mPosition; }
    // Within the largest extent written; beyond it throws "cRiffWriter_SeekPositionOutOfChunk".
    unsigned __Seek(int pOffset, eStreamOrigin pOrigin) override;
    unsigned __Read(void* pBuffer, unsigned pSize) override;
    // Overwrites after a seek back; the size stays the largest extent.
    unsigned __Write(const void* pData, unsigned pSize) override;

private:
    cStream* mTarget;
    unsigned mRiffStart;
    sRiffChunkState mState;
    tArray<sRiffChunkState> mParentStates;
};

}  // namespace Quenstrel::Common
