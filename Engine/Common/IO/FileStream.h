// cFileStream: the stream over a file. It opens existing files for reading or for reading and
// writing, creates or truncates files, appends, and reads or writes a whole file as bytes or as
// text in one call. The log file handler writes through it; RIFF files, encrypted files and the
// token reader's includes read through it.
//
// Windows file rules hold (Platform/File.h): a read-only opening shares the file with other
// readers, a read-write one with nobody, so a second conflicting opening fails at once with a
// sharing violation; read-only files, directories and devices are refused for writing. Sizes and
// positions are 32-bit like every stream's: a file of 4 GiB or more reports its size and
// position modulo 2^32 (Size64 tells its whole size), and the whole-file reader refuses it.
//
// Threads: cStream's transfers (Read, Write, the text and copy operations) take the stream's
// lock; opening, closing, truncating, flushing and seeking do not, so the owner does them from
// one thread or holds the lock. Not copyable.
#pragma once

#include <cstdint>

#include "Base/Array.h"
#include "Base/String.h"
#include "IO/Stream.h"
#include "Platform/File.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cFileStream : public cStream
{
public:
    cFileStream() = default;
    // Closes the file when open.
    ~cFileStream() override;

    bool IsOpen() const { return mHandle != nullptr; }
    // True while closed, and when opened read-only: writes, truncation and flushing are refused.
    bool IsReadOnly() const { return mReadOnly; }

    // Opens an existing file, read-only (shared with readers) or read-write (shared with
    // nobody). A failure throws cLastErrorException of the system's error when pThrowOnError
    // is set, else returns false; the stream stays closed either way. Opening an open stream
    // is an assertion failure.
    bool Open(const cString& pPath, bool pReadOnly, bool pThrowOnError);
    // Creates the file, or truncates an existing one, read-write; failures as Open.
    bool Create(const cString& pPath, bool pThrowOnError);
    // Opens the file read-write at its end, creating it when missing, in one step: an existing
    // file is never truncated, even one that appears meanwhile. Failures as Open.
    bool Append(const cString& pPath, bool pThrowOnError);
    // Closes the file. False when the system reported an error while letting go of it (its data
    // may not all have reached the disk); the stream is closed in either case.
    bool Close();
    // Close for writers that must know their data arrived: throws cStreamException when a write
    // since opening fell short ("cFileStream_WriteFailed") or the close reports lost data
    // ("cFileStream_CloseFailed"). The stream is closed in every case.
    void CloseChecked();
    // Cuts the file at the current position.
    bool Truncate();
    // Writes the file's data through to the disk.
    bool Flush();

    // The path the file was opened with; "" when closed.
    const char16_t* Name() const override;
    // The size's low 32 bits; 0xFFFFFFFF when the system cannot tell.
    unsigned Size() const override;
    // The whole size, also of a file of 4 GiB or more; false when the system cannot tell.
    bool Size64(uint64_t& pSize) const;
    // A file's size is not set this way (use Truncate): an assertion failure, returning 0.
    unsigned SetSize(unsigned pSize) override;

    // The whole file as bytes; throws cLastErrorException when it cannot be opened,
    // cStreamException when it is too large for the array (2 GiB or more) or shorter than its
    // size when read.
    static void ReadAll(const cString& pPath, tArray<unsigned char>& pBytes);
    // Replaces the file's contents with the bytes; throws cLastErrorException when it cannot be
    // created, and cStreamException when a write or the close falls short.
    static void WriteAll(const cString& pPath, const tArray<unsigned char>& pBytes);
    // The whole file as text: a byte-order mark, or else the detected encoding, decides between
    // UTF-8 and UTF-16; other 8-bit text is converted from pCodePage.
    static cString ReadAll(const cString& pPath, unsigned pCodePage);
    // Replaces the file's contents with the text in pCodePage (1200 and 65001 with their marks);
    // failures as the byte writer.
    static void WriteAll(const cString& pPath, const cString& pText, unsigned pCodePage);

protected:
    unsigned __Position() const override;
    // Returns the new position; 0xFFFFFFFF when the system refuses the seek (before the start).
    unsigned __Seek(int pOffset, eStreamOrigin pOrigin) override;
    unsigned __Read(void* pBuffer, unsigned pSize) override;
    unsigned __Write(const void* pData, unsigned pSize) override;

private:
    bool OpenAs(const cString& pPath, Platform::FileMode pMode, bool pThrowOnError);

    Platform::FileHandle mHandle = nullptr;
    cString mPath;
    bool mReadOnly = true;
    // A write since opening fell short; the whole-file writers check it.
    bool mWriteFailed = false;
};

}  // namespace Quenstrel::Common
