#include "IO/BinaryWriter.h"

namespace Quenstrel::Common
{

namespace
{

// The count and the units of a terminated text under one hold of the stream's lock.
template <class C>
void PutText(cStream& pStream, const C* pText)
{
    QASSERT(pText);
    if (!pText)
        return;
    size_t length = 0;
    while (pText[length])
        ++length;
    QASSERT_MSG(length <= 0xFFFFFFFFu / sizeof(C), u"The text does not fit a stream");
    if (length > 0xFFFFFFFFu / sizeof(C))
        return;
    const uint32_t count = uint32_t(length);
    const unsigned char prefix[4] = {static_cast<unsigned char>(count), static_cast<unsigned char>(count >> 8),
                                     static_cast<unsigned char>(count >> 16), static_cast<unsigned char>(count >> 24)};
    cBlockLocker lock(&pStream);
    pStream.Write(prefix, sizeof(prefix));
    // The units are written as they lie in memory: UTF-16LE on the little-endian machines the
    // library is built for (Platform/Platform.h checks it).
    if (count)
        pStream.Write(pText, unsigned(length * sizeof(C)));
}

}  // namespace

cBinaryWriter& cBinaryWriter::operator<<(const char16_t* pText)
{
    PutText(mStream, pText);
    return *this;
}

cBinaryWriter& cBinaryWriter::operator<<(const char* pText)
{
    PutText(mStream, pText);
    return *this;
}

}  // namespace Quenstrel::Common
