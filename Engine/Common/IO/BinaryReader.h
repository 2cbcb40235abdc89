// cBinaryReader reads the scalars that cBinaryWriter (IO/BinaryWriter.h) writes, in the same
// little-endian form. A value that the stream does not hold whole throws cStreamException at the
// position where its read began, with a message built from the type's word ("char", "uchar",
// "short", "ushort", "int", "uint", "quad", "uquad", "float", "double", "bool"); the bytes that
// were there stay read and the target is left as it was. There is no text reader: texts are
// read by their owners with cStream::ReadText.
//
// Threads: the reader holds nothing but its stream; each value is one read under the stream's
// lock, and a caller that reads several values as one unit holds the lock around them.
#pragma once

#include <cstdint>
#include <cstring>

#include "IO/Stream.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cBinaryReader
{
public:
    explicit cBinaryReader(cStream& pStream) : mStream(pStream) {}

    cStream& Stream() const { return mStream; }

    cBinaryReader& operator>>(char& pValue) { pValue = char(Get<1>(u"char")); return *this; }
    cBinaryReader& operator>>(unsigned char& pValue) { pValue = static_cast<unsigned char>(Get<1>(u"uchar")); return *this; }
    // Any byte but 0 reads as true.
    cBinaryReader& operator>>(bool& pValue) { pValue = Get<1>(u"bool") != 0; return *this; }
    cBinaryReader& operator>>(short& pValue) { pValue = short(Get<2>(u"short")); return *this; }
    cBinaryReader& operator>>(unsigned short& pValue) { pValue = static_cast<unsigned short>(Get<2>(u"ushort")); return *this; }
    cBinaryReader& operator>>(int& pValue) { pValue = int(Get<4>(u"int")); return *this; }
    cBinaryReader& operator>>(unsigned& pValue) { pValue = unsigned(Get<4>(u"uint")); return *this; }
    cBinaryReader& operator>>(long long& pValue) { pValue = (long long)(Get<8>(u"quad")); return *this; }
    cBinaryReader& operator>>(unsigned long long& pValue) { pValue = Get<8>(u"uquad"); return *this; }
    cBinaryReader& operator>>(float& pValue)
    {
        const uint32_t bits = uint32_t(Get<4>(u"float"));
        std::memcpy(&pValue, &bits, sizeof(bits));
        return *this;
    }
    cBinaryReader& operator>>(double& pValue)
    {
        const uint64_t bits = Get<8>(u"double");
        std::memcpy(&pValue, &bits, sizeof(bits));
        return *this;
    }

private:
    template <unsigned N>
    uint64_t Get(const char16_t* pWhat)
    {
        unsigned char bytes[N];
        mStream.Read(bytes, N, pWhat);
        uint64_t bits = 0;
        for (unsigned i = 0; i < N; ++i)
            bits |= uint64_t(bytes[i]) << (8 * i);
        return bits;
    }

    cStream& mStream;
};

}  // namespace Quenstrel::Common
