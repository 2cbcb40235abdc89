/*
 * Implements a stream over one platform file handle, where a non-null handle means open. Every
 * opening goes through OpenAs, which sets the handle, path and flags, and Close returns the stream
 * to its closed state. The file position lives with the handle, so reads, writes, seeks and
 * truncation all work from the same place. A short write does not throw in __Write; it is
 * remembered until CloseChecked reports it. The whole-file helpers use a local stream, whose
 * destructor closes the file when something throws.
 */
#include "IO/FileStream.h"

#include <climits>

#include "Base/Debug.h"
#include "Base/Exception.h"
#include "Base/TextManager.h"

namespace Quenstrel::Common
{

namespace
{

constexpr unsigned kInvalid = 0xFFFFFFFFu;

}  // namespace

// The result of Close is dropped here, so a writer that must learn of lost data calls CloseChecked
// first.
cFileStream::~cFileStream()
{
    if (IsOpen())
        Close();
}

bool cFileStream::OpenAs(const cString& pPath, Platform::FileMode pMode, bool pThrowOnError)
{
    QASSERT(!IsOpen());
    if (IsOpen())
        return false;
    mHandle = Platform::OpenFile(pPath.View(), pMode);
    if (!mHandle)
    {
        // The exception takes no argument and carries the system's last error, so no call that
        // could change that error belongs between the failed opening and this throw.
        if (pThrowOnError)
            throw cLastErrorException();
        return false;
    }
    mPath = pPath;
    mReadOnly = pMode == Platform::FileMode::ReadShared;
    // Close leaves this flag alone, so a reused stream must clear it here or CloseChecked would
    // report a short write of the previous file.
    mWriteFailed = false;
    return true;
}

bool cFileStream::Open(const cString& pPath, bool pReadOnly, bool pThrowOnError)
{
    return OpenAs(pPath, pReadOnly ? Platform::FileMode::ReadShared : Platform::FileMode::ReadWrite, pThrowOnError);
}

bool cFileStream::Create(const cString& pPath, bool pThrowOnError)
{
    return OpenAs(pPath, Platform::FileMode::CreateReadWrite, pThrowOnError);
}

bool cFileStream::Append(const cString& pPath, bool pThrowOnError)
{
    if (!OpenAs(pPath, Platform::FileMode::OpenOrCreateReadWrite, pThrowOnError))
        return false;
    // The end is sought once, at opening; a later seek moves the place of the next write.
    __Seek(0, soEnd);
    return true;
}

bool cFileStream::Close()
{
    QASSERT(IsOpen());
    if (!IsOpen())
        return false;
    // The layer lets go of the file whatever the system reports, so the stream is closed even
    // when the result is false and the destructor never closes twice.
    const bool closed = Platform::CloseFile(mHandle);
    mHandle = nullptr;
    mPath = cString();
    mReadOnly = true;
    return closed;
}

bool cFileStream::Truncate()
{
    QASSERT(IsOpen());
    QASSERT(!mReadOnly);
    if (!IsOpen() || mReadOnly)
        return false;
    return Platform::TruncateFile(mHandle);
}

bool cFileStream::Flush()
{
    QASSERT(IsOpen());
    QASSERT(!mReadOnly);
    if (!IsOpen() || mReadOnly)
        return false;
    return Platform::FlushFile(mHandle);
}

const char16_t* cFileStream::Name() const
{
    return mPath;
}

unsigned cFileStream::Size() const
{
    QASSERT(IsOpen());
    uint64_t size = 0;
    if (!IsOpen() || !Platform::FileSize(mHandle, size))
        return kInvalid;
    // Keeps the low 32 bits: a file of 5 GiB (5368709120 bytes) reports 1073741824.
    return unsigned(size);
}

bool cFileStream::Size64(uint64_t& pSize) const
{
    QASSERT(IsOpen());
    return IsOpen() && Platform::FileSize(mHandle, pSize);
}

unsigned cFileStream::SetSize(unsigned)
{
    QASSERT_MSG(false, u"Windows file size can not be set. Use truncate.");
    return 0;
}

unsigned cFileStream::__Position() const
{
    QASSERT(IsOpen());
    uint64_t position = 0;
    // A seek by 0 from the current place reads the position without moving it.
    if (!IsOpen() || !Platform::SeekFile(mHandle, 0, Platform::FileOrigin::Current, position))
        return kInvalid;
    return unsigned(position);
}

unsigned cFileStream::__Seek(int pOffset, eStreamOrigin pOrigin)
{
    QASSERT(IsOpen());
    if (!IsOpen())
        return kInvalid;
    // Any origin other than soCurrent and soEnd counts as the beginning.
    const Platform::FileOrigin origin = pOrigin == soCurrent ? Platform::FileOrigin::Current
                                        : pOrigin == soEnd   ? Platform::FileOrigin::End
                                                             : Platform::FileOrigin::Begin;
    uint64_t position = 0;
    if (!Platform::SeekFile(mHandle, pOffset, origin, position))
        return kInvalid;
    return unsigned(position);
}

unsigned cFileStream::__Read(void* pBuffer, unsigned pSize)
{
    QASSERT(IsOpen());
    uint32_t done = 0;
    if (IsOpen())
        Platform::ReadFile(mHandle, pBuffer, pSize, done);
    // Stays 0 for a closed stream; callers learn of the end of the file or a failed read from the
    // count alone.
    return done;
}

unsigned cFileStream::__Write(const void* pData, unsigned pSize)
{
    QASSERT(IsOpen());
    QASSERT(!mReadOnly);
    uint32_t done = 0;
    if (IsOpen() && !mReadOnly)
        Platform::WriteFile(mHandle, pData, pSize, done);
    // A write refused because the stream is closed or read-only counts as short too, and a later
    // full write does not clear the flag.
    if (done < pSize)
        mWriteFailed = true;
    return done;
}

void cFileStream::CloseChecked()
{
    // Path and position are taken before Close, which clears the one and gives up the handle the
    // other needs. Both throws come after Close, and a short write takes precedence over a failed
    // close.
    const cString path = mPath;
    const unsigned position = __Position();
    const bool writeFailed = mWriteFailed;
    const bool closed = Close();
    if (writeFailed)
        throw cStreamException(path, position, cTextManager::Instance()->GetText(u"cFileStream_WriteFailed"));
    if (!closed)
        throw cStreamException(path, position, cTextManager::Instance()->GetText(u"cFileStream_CloseFailed"));
}

void cFileStream::ReadAll(const cString& pPath, tArray<unsigned char>& pBytes)
{
    cFileStream stream;
    stream.Open(pPath, true, true);
    cBlockLocker lock(&stream);
    // The size in 64 bits: a file of 4 GiB or more must not pass as its low 32 bits.
    uint64_t size = 0;
    if (!Platform::FileSize(stream.mHandle, size))
        throw cLastErrorException();
    // The array counts in int, so 2147483647 bytes still pass and 2147483648 are refused before
    // the cast below could turn negative.
    if (size > uint64_t(INT_MAX))
        stream.Fail(cTextManager::Instance()->GetText(u"cFileStream_FileTooLarge"));
    pBytes.SetCount(int(size));
    // An empty file leaves the array without an element 0 to point at, so the read is skipped.
    if (size)
        stream.Read(&pBytes[0], unsigned(size), u"block");
}

void cFileStream::WriteAll(const cString& pPath, const tArray<unsigned char>& pBytes)
{
    cFileStream stream;
    stream.Create(pPath, true);
    if (pBytes.Count())
        stream.Write(&pBytes[0], unsigned(pBytes.Count()));
    // Create has already emptied an existing file, so a failure reported here leaves partial
    // content, not the old one.
    stream.CloseChecked();
}

cString cFileStream::ReadAll(const cString& pPath, unsigned pCodePage)
{
    cFileStream stream;
    stream.Open(pPath, true, true);
    uint64_t size = 0;
    if (!Platform::FileSize(stream.mHandle, size))
        throw cLastErrorException();
    // Checked in 64 bits before any text is read, because the stream's own Size would show a file
    // of 4 GiB or more as a smaller one.
    if (size > uint64_t(INT_MAX))
        stream.Fail(cTextManager::Instance()->GetText(u"cFileStream_FileTooLarge"));
    return stream.ReadAllText(pCodePage);
}

void cFileStream::WriteAll(const cString& pPath, const cString& pText, unsigned pCodePage)
{
    cFileStream stream;
    stream.Create(pPath, true);
    stream.WriteAllText(pText, pCodePage);
    stream.CloseChecked();
}

}  // namespace Quenstrel::Common
