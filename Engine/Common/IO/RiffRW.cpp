/*
 * Reads and writes nested RIFF chunks through a stream that shows only the current chunk. Both
 * classes keep that chunk as a state of data start, size and position, and stack the enclosing
 * states in mParentStates: Descend pushes, Ascend pops. The reader checks each size against its
 * parent before entering. The writer puts 0 where a size belongs and returns to fill it in, so its
 * target must be able to seek, and Finish has to come last to complete the outermost size. Source
 * or target should be moved only through these objects while a chunk is open, since positions are
 * tracked separately.
 */
#include "IO/RiffRW.h"

#include "Base/Debug.h"
#include "Base/TextManager.h"
#include "Base/Utils.h"
#include "IO/BinaryReader.h"
#include "IO/FileStream.h"

namespace Quenstrel::Common
{

namespace
{

cString Text(const char16_t* pKey)
{
    return cTextManager::Instance()->GetText(pKey);
}

// Writes the lowest byte first, as RIFF requires, whatever the machine's byte order: 258 becomes
// 02 01 00 00.
void PutUint(cStream& pStream, unsigned pValue)
{
    const unsigned char bytes[4] = {uint8_t(pValue), uint8_t(pValue >> 8), uint8_t(pValue >> 16), uint8_t(pValue >> 24)};
    pStream.Write(bytes, sizeof(bytes));
}

// The target of a seek inside a chunk, as an unsigned 32-bit number (a negative one wraps).
unsigned SeekTarget(const sRiffChunkState& pState, int pOffset, eStreamOrigin pOrigin)
{
    // An origin other than soCurrent or soEnd counts from the start of the chunk. From position 10
    // an offset of -20 wraps to 4294967286, which the callers' comparison with the chunk size then
    // rejects.
    const unsigned base = pOrigin == soCurrent ? pState.mPosition : pOrigin == soEnd ? pState.mSize : 0;
    return base + unsigned(pOffset);
}

}  // namespace

cString cRiffException::Message() const
{
    cString text(u"RIFF stream I/O error\n\nStream: ");
    text += mStreamName;
    if (mPosition == kNoPosition)
        text += u"\nPosition: ???\n\n";
    else
        text += cUtils::FmtStr(u"\nPosition: %08X\n\n", mPosition);
    text += mMessage;
    return text;
}

// ---- Reader ----

cRiffReader::cRiffReader(cStream& pSource, unsigned& pFormType, unsigned pExpectedFormType)
    : mSource(&pSource), mState{0, 0, 0}
{
    cBinaryReader reader(pSource);
    unsigned id = 0, size = 0;
    reader >> id >> size >> pFormType;
    // All 12 header bytes are consumed by now, so the offsets 12, 8 and 4 in the exceptions point
    // back at the id, the size and the form type.
    if (id != RiffFourCC("RIFF"))
        throw cRiffException(pSource.Name(), pSource.AbsPosition() - 12, Text(u"cRiffReader_NotARiffStream"));
    if (pExpectedFormType != 0 && pFormType != pExpectedFormType)
        throw cRiffException(pSource.Name(), pSource.AbsPosition() - 4, Text(u"cRiffReader_FileTypeMismatch"));
    const unsigned start = pSource.Position();
    // The size counts the form type; the body must also end within the 32-bit positions.
    if (size < 4 || uint64_t(start) + (size - 4) > 0xFFFFFFFFull)
        throw cRiffException(pSource.Name(), pSource.AbsPosition() - 8, Text(u"cRiffReader_InvalidRiffSize"));
    mState = {start, size - 4, 0};
}

cRiffReader::~cRiffReader()
{
    if (mState.mSize == 0)
        return;
    try
    {
        // Leaves the source behind the current chunk however much of it was read. Exceptions are
        // swallowed because one that leaves a destructor ends the program.
        mSource->SetPosition(mState.mDataStart + mState.mSize);
    }
    catch (...)
    {
        // A source that refuses the seek (a reader of an enclosing container) keeps its place.
    }
}

bool cRiffReader::IsRiffFile(const cString& pPath, unsigned pFormType)
{
    cFileStream file;
    file.Open(pPath, true, true);
    if (file.Size() < 12)
        return false;
    cBinaryReader reader(file);
    unsigned id = 0, size = 0, formType = 0;
    reader >> id >> size >> formType;
    return id == RiffFourCC("RIFF") && (pFormType == 0 || pFormType == formType);
}

void cRiffReader::Descend(unsigned& pChunkId)
{
    // Reading the header through this object, not the source, counts its 8 bytes in the parent's
    // position.
    cBinaryReader reader(*this);
    unsigned size = 0;
    // Comparing with what is left, instead of adding, cannot overflow, as the position never
    // exceeds the size. In a chunk of 100 bytes with a header at 20, the position is now 28 and a
    // child may claim up to 72.
    reader >> pChunkId >> size;
    // The header is read; whatever the chunk claims must lie within what is left of this one.
    if (size > mState.mSize - mState.mPosition)
        Fail(Text(u"cRiffReader_ChunkSizeOutOfParent"), -8);
    // The parent is moved past the child before it is stacked, so the state Ascend brings back
    // already matches the source position it seeks to.
    mState.mPosition += size;
    mParentStates.Append(mState);
    mState = {mSource->Position(), size, 0};
}

void cRiffReader::DescendChk(unsigned pChunkId)
{
    unsigned id = 0;
    Descend(id);
    if (id != pChunkId)
        FailChunkType();
}

bool cRiffReader::DescendTo(unsigned pChunkId)
{
    // Starts at the current position and skips whole chunks that do not match. On success the
    // reader is inside the chunk found; after an Ascend another call continues with its next
    // sibling.
    while (!EOS())
    {
        unsigned id = 0;
        Descend(id);
        if (id == pChunkId)
            return true;
        Ascend();
    }
    return false;
}

void cRiffReader::Ascend()
{
    QASSERT(mParentStates.Count());
    if (!mParentStates.Count())
        return;
    mSource->SetPosition(mState.mDataStart + mState.mSize);
    mState = mParentStates.Last();
    mParentStates.Remove(mParentStates.Count() - 1, 1);
}

void cRiffReader::Fail(const cString& pMessage, int pOffset)
{
    // Adding the negative offset as unsigned wraps to a subtraction: 100 with -8 gives 92. An
    // offset of 0 or more means that no position is reported.
    const unsigned position = pOffset < 0 ? mSource->AbsPosition() + unsigned(pOffset) : cRiffException::kNoPosition;
    throw cRiffException(Name(), position, pMessage);
}

void cRiffReader::FailChunkType()
{
    Fail(Text(u"cRiffReader_ChunkTypeMismatch"), -8);
}

unsigned cRiffReader::SetSize(unsigned)
{
    QASSERT_MSG(false, u"RiffReader is not sizable");
    return 0;
}

unsigned cRiffReader::__Seek(int pOffset, eStreamOrigin pOrigin)
{
    const unsigned target = SeekTarget(mState, pOffset, pOrigin);
    // The end itself is a valid target. Testing before the source moves leaves both positions
    // unchanged when the seek is refused.
    if (target > mState.mSize)
        throw cRiffException(Name(), target, Text(u"cRiffReader_SeekPositionIsOutOfChunk"));
    mSource->SetPosition(mState.mDataStart + target);
    mState.mPosition = target;
    return target;
}

unsigned cRiffReader::__Read(void* pBuffer, unsigned pSize)
{
    // Caps the request at the chunk's end so that a read never runs into the following sibling.
    const unsigned left = mState.mPosition < mState.mSize ? mState.mSize - mState.mPosition : 0;
    const unsigned n = mSource->Read(pBuffer, pSize < left ? pSize : left);
    mState.mPosition += n;
    return n;
}

unsigned cRiffReader::__Write(const void*, unsigned)
{
    QASSERT_MSG(false, u"RiffReader is not writable");
    return 0;
}

// ---- Writer ----

cRiffWriter::cRiffWriter(cStream& pTarget, unsigned pFormType) : mTarget(&pTarget), mState{0, 0, 0}
{
    mRiffStart = pTarget.Position();
    PutUint(pTarget, RiffFourCC("RIFF"));
    PutUint(pTarget, 0);
    PutUint(pTarget, pFormType);
    mState = {pTarget.Position(), 0, 0};
}

void cRiffWriter::Descend(unsigned pChunkId)
{
    // Written through this object, so the 8 header bytes count towards the parent's size.
    PutUint(*this, pChunkId);
    PutUint(*this, 0);
    mParentStates.Append(mState);
    mState = {mTarget->Position(), 0, 0};
}

void cRiffWriter::Ascend()
{
    QASSERT(mParentStates.Count());
    if (!mParentStates.Count())
        return;
    // The size field lies in the 4 bytes before the data. It is patched directly on the target,
    // since a write through this object would count as chunk data.
    mTarget->SetPosition(mState.mDataStart - 4);
    PutUint(*mTarget, mState.mSize);
    mTarget->SetPosition(mState.mDataStart + mState.mSize);
    const unsigned childSize = mState.mSize;
    mState = mParentStates.Last();
    mParentStates.Remove(mParentStates.Count() - 1, 1);
    // The parent has counted only the header so far, so the child's data is added now: 8 bytes of
    // header and 10 of data move it from 0 to 18. Its size grows only if this passes the old end.
    mState.mPosition += childSize;
    if (mState.mSize < mState.mPosition)
        mState.mSize = mState.mPosition;
}

void cRiffWriter::Finish()
{
    // Open chunks are closed first because each one adds its size to its parent; only then is the
    // outermost size complete. The 4 added below is for the form type.
    while (mParentStates.Count())
        Ascend();
    mTarget->SetPosition(mRiffStart + 4);
    PutUint(*mTarget, mState.mSize + 4);
    mTarget->SetPosition(mState.mDataStart + mState.mSize);
}

unsigned cRiffWriter::SetSize(unsigned)
{
    QASSERT_MSG(false, u"RiffWriter is not sizeable");
    return 0;
}

unsigned cRiffWriter::__Seek(int pOffset, eStreamOrigin pOrigin)
{
    const unsigned target = SeekTarget(mState, pOffset, pOrigin);
    if (target > mState.mSize)
        throw cRiffException(Name(), target, Text(u"cRiffWriter_SeekPositionOutOfChunk"));
    mTarget->SetPosition(mState.mDataStart + target);
    mState.mPosition = target;
    return target;
}

unsigned cRiffWriter::__Read(void*, unsigned)
{
    QASSERT_MSG(false, u"RiffWriter is not readable");
    return 0;
}

unsigned cRiffWriter::__Write(const void* pData, unsigned pSize)
{
    const unsigned n = mTarget->Write(pData, pSize);
    mState.mPosition += n;
    // The size is the furthest position reached, so overwriting earlier bytes after a seek back
    // does not change it.
    if (mState.mSize < mState.mPosition)
        mState.mSize = mState.mPosition;
    return n;
}

}  // namespace Quenstrel::Common
