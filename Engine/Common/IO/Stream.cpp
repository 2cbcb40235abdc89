/*
 * Implements the parts of the abstract stream that do not depend on the kind of stream. Text
 * transfers, whole-text loading and saving, block copy and comparison all go through Read and
 * Write, which take the lock and call the derived class's __Read and __Write. Positions are worked
 * out in the same way from __Position, __Seek and Size. Because the lock is recursive, an
 * operation such as WriteAllText or Copy can hold it over a sequence of calls that lock again. A
 * short read becomes an exception only where the item being read is named.
 */
#include "IO/Stream.h"

#include <cstring>
#include <memory>

#include "Base/TextEncoding.h"
#include "Base/TextManager.h"
#include "Base/Utils.h"

namespace Quenstrel::Common
{

namespace
{

constexpr unsigned kMaxStreamSize = 0xFFFFFFFFu;

// The length of a terminated text as a byte count that a transfer can take; a text too long
// for any stream is misuse.
template <class C>
unsigned TextBytes(const C* pText)
{
    // Null, empty and oversized texts all give 0, on which WriteText writes nothing.
    QASSERT(pText);
    if (!pText)
        return 0;
    size_t length = 0;
    while (pText[length])
        ++length;
    // Multiplied in 64 bits so that the product cannot wrap before the check where size_t has 32.
    // Three char16_t units give 6 bytes.
    const unsigned long long bytes = (unsigned long long)length * sizeof(C);
    QASSERT_MSG(bytes <= kMaxStreamSize, u"The text does not fit a stream");
    return bytes <= kMaxStreamSize ? unsigned(bytes) : 0;
}

}  // namespace

cString cStreamException::Message() const
{
    // Assembled rather than formatted whole: one formatted piece holds at most a slot of the
    // ring, and a long path or message must not empty the text.
    cString text(u"Stream I/O error\n\nStream: ");
    text += mStreamName;
    text += cUtils::FmtStr(u"\nPosition: %08X\n\n", mPosition);
    text += mMessage;
    return text;
}

const char16_t* cStream::Name() const
{
    return u"";
}

unsigned cStream::AbsPosition() const
{
    return __Position();
}

bool cStream::EOS() const
{
    return __Position() >= Size();
}

unsigned cStream::Remaining() const
{
    const unsigned size = Size();
    const unsigned position = __Position();
    // Without the test the unsigned difference would wrap: at position 12 of a 10-byte stream it
    // would be 0xFFFFFFFE instead of 0.
    return position < size ? size - position : 0;
}

unsigned cStream::SetPosition(unsigned pPosition)
{
    if (pPosition <= 0x7FFFFFFFu)
        return __Seek(int(pPosition), soBegin);
    // Beyond the reach of a signed offset from the start: reach it backwards from the end, which
    // then lies less than 2 GiB behind it.
    const unsigned size = Size();
    if (pPosition >= size)
        return __Seek(0, soEnd);
    // The distance is at most 0xFFFFFFFF - 0x80000000 = 0x7FFFFFFF, so it fits an int and so does
    // its negation. A size of 0xC0000000 and a position of 0x90000000 give an offset of
    // -0x30000000.
    return __Seek(-int(size - pPosition), soEnd);
}

unsigned cStream::Read(void* pBuffer, unsigned pSize, const char16_t* pWhat)
{
    cBlockLocker lock(this);
    const unsigned n = __Read(pBuffer, pSize);
    if (pWhat && n < pSize)
    {
        const cString format = cTextManager::Instance()->GetText(u"cStream_FailedToRead");
        // The partial read has already moved the position by n: 3 bytes read of 8 wanted at 0x10
        // leave it at 0x13, and the exception reports 0x10.
        throw cStreamException(Name(), Position() - n, cUtils::FmtStr(format, pWhat));
    }
    return n;
}

unsigned cStream::Write(const void* pData, unsigned pSize, const char16_t*)
{
    cBlockLocker lock(this);
    return __Write(pData, pSize);
}

void cStream::Fail(const cString& pMessage) const
{
    throw cStreamException(Name(), Position(), pMessage);
}

void cStream::ReadText(char16_t* pBuffer, int pCount, const char16_t* pWhat)
{
    if (pCount < 1)
        return;
    // The largest count, 0x7FFFFFFF, gives 0xFFFFFFFE bytes, so the doubling cannot wrap.
    Read(pBuffer, unsigned(pCount) * 2u, pWhat);
}

void cStream::ReadText(char* pBuffer, int pCount, const char16_t* pWhat)
{
    if (pCount < 1)
        return;
    Read(pBuffer, unsigned(pCount), pWhat);
}

void cStream::WriteText(const char16_t* pText, const char16_t*)
{
    const unsigned bytes = TextBytes(pText);
    if (bytes)
        Write(pText, bytes);
}

void cStream::WriteText(const char* pText, const char16_t*)
{
    const unsigned bytes = TextBytes(pText);
    if (bytes)
        Write(pText, bytes);
}

cString cStream::ReadAllText(unsigned pCodePage)
{
    const unsigned size = Size();
    if (size == 0)
        return cString();
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[size]);
    // Size() is the whole stream, not the rest of it: from position 4 of a 10-byte stream only 6
    // bytes are left and this throws.
    Read(bytes.get(), size, u"file");

    sTextEncodingOptions options;
    options.mNullSuggestsBinary = true;
    options.mExpectedNullPercent = 70;
    options.mUnexpectedNullPercent = 10;
    const eTextEncoding encoding = DetectTextEncoding(options, bytes.get(), size);
    unsigned skip = 0;
    if (encoding == encUtf8Bom)
        skip = 3;
    else if (encoding == encUtf16LeBom || encoding == encUtf16BeBom)
        skip = 2;
    // The mark selects the encoding but is no part of the text, so a stream holding just a mark
    // gives an empty string.
    const unsigned char* text = bytes.get() + skip;
    const unsigned length = size - skip;
    if (length == 0)
        return cString();

    switch (encoding)
    {
    case encUtf16LeBom:
    case encUtf16Le:
    case encUtf16BeBom:
    case encUtf16Be:
    {
        // Fewer than 2^31 units in any stream, so the count fits a string; an odd last byte is
        // dropped.
        const int units = int(length / 2);
        cString result;
        if (units == 0)
            return result;
        result.SetLength(units);
        char16_t* out = result.GetWritable();
        // The bytes are taken over as they stand and big-endian units are swapped afterwards: 00
        // 41 arrives as 0x4100 and becomes 0x0041.
        std::memcpy(out, text, size_t(units) * 2);
        if (encoding == encUtf16BeBom || encoding == encUtf16Be)
            for (int i = 0; i < units; ++i)
                out[i] = cUtils::RevEndian(out[i]);
        return result;
    }
    default:
        break;
    }
    QASSERT_MSG(length <= 0x7FFFFFFEu, u"The text does not fit a string");
    if (length > 0x7FFFFFFEu)
        return cString();
    // Text detected as UTF-8 overrides the caller's page.
    const unsigned codePage = (encoding == encUtf8Bom || encoding == encUtf8) ? 65001u : pCodePage;
    return cString(0, reinterpret_cast<const char*>(text), int(length), codePage);
}

void cStream::WriteAllText(const cString& pText, unsigned pCodePage)
{
    // One unit for other writers of this stream: the mark never parts from its text.
    cBlockLocker lock(this);
    if (pCodePage == 1200)
    {
        static const unsigned char kMark[2] = {0xFF, 0xFE};
        Write(kMark, sizeof(kMark));
        WriteText(static_cast<const char16_t*>(pText));
        return;
    }
    if (pCodePage == 65001)
    {
        static const unsigned char kMark[3] = {0xEF, 0xBB, 0xBF};
        Write(kMark, sizeof(kMark));
    }
    // With an empty text, page 65001 leaves just its mark and the other pages that get here write
    // nothing.
    if (!pText.Length())
        return;
    const cAString converted = pText.AsAnsi(pCodePage);
    WriteText(static_cast<const char*>(converted));
}

unsigned cStream::Copy(cStream& pSource, unsigned pMax, unsigned pBlockSize)
{
    // Only the destination stays locked for the whole copy; the source is locked block by block
    // inside its own Read.
    cBlockLocker lock(this);
    const unsigned count = pSource.Remaining() < pMax ? pSource.Remaining() : pMax;
    if (count == 0)
        return 0;
    QASSERT_MSG(pBlockSize > 0, u"A copy needs a block size of at least 1");
    if (pBlockSize == 0)
        return 0;
    const unsigned block = pBlockSize < count ? pBlockSize : count;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[block]);
    // 150000 bytes in blocks of 65536 go as 65536, 65536 and 18928.
    for (unsigned done = 0; done < count;)
    {
        const unsigned chunk = count - done < block ? count - done : block;
        // Naming the item makes a short source throw before any of that block is written; the
        // blocks before it stay written.
        pSource.Read(buffer.get(), chunk, u"block");
        Write(buffer.get(), chunk);
        done += chunk;
    }
    return count;
}

bool cStream::Compare(cStream& pOther, unsigned pMax, unsigned pBlockSize)
{
    cBlockLocker lock(this);
    const unsigned mine = Remaining() < pMax ? Remaining() : pMax;
    const unsigned theirs = pOther.Remaining() < pMax ? pOther.Remaining() : pMax;
    if (mine != theirs)
        return false;
    if (mine == 0)
        return true;
    QASSERT_MSG(pBlockSize > 0, u"A comparison needs a block size of at least 1");
    if (pBlockSize == 0)
        return false;
    const unsigned block = pBlockSize < mine ? pBlockSize : mine;
    std::unique_ptr<unsigned char[]> a(new unsigned char[block]);
    std::unique_ptr<unsigned char[]> b(new unsigned char[block]);
    for (unsigned done = 0; done < mine;)
    {
        const unsigned chunk = mine - done < block ? mine - done : block;
        pOther.Read(b.get(), chunk, u"block");
        Read(a.get(), chunk, u"block");
        // On a difference both positions already stand after the whole block, not at the first
        // differing byte.
        if (std::memcmp(a.get(), b.get(), chunk) != 0)
            return false;
        done += chunk;
    }
    return true;
}

}  // namespace Quenstrel::Common
