// cBinaryWriter writes values to a cStream in the library's binary form: each scalar as its
// little-endian bytes (1 for char, unsigned char and bool, 2 for short, 4 for int, unsigned and
// float, 8 for long long, unsigned long long and double; IEEE 754 for the floating types), with
// no alignment, padding or type tag; and a terminated text as an unsigned 32-bit count of its
// units followed by the units (UTF-16LE for wide text, bytes for 8-bit text), without the
// terminator. cBinaryReader reads the scalars back. Binary forms of other classes (the
// transformation's, say) are made of these.
//
// Threads: the writer holds nothing but its stream and locks nothing of its own. Each value is
// one transfer under the stream's lock, and a text's count and units are written under one hold
// of it, so values written by several threads never interleave their bytes. Short writes are
// not detected (cStream::Write).
#pragma once

#include <cstdint>
#include <cstring>

#include "IO/Stream.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cBinaryWriter
{
public:
    explicit cBinaryWriter(cStream& pStream) : mStream(pStream) {}

    cStream& Stream() const { return mStream; }

    // Types of no form of their own would widen to int unnoticed.
    cBinaryWriter& operator<<(signed char) = delete;
    cBinaryWriter& operator<<(char16_t) = delete;

    cBinaryWriter& operator<<(char pValue) { return Put<1>(uint8_t(pValue)); }
    cBinaryWriter& operator<<(unsigned char pValue) { return Put<1>(pValue); }
    cBinaryWriter& operator<<(bool pValue) { return Put<1>(pValue ? 1u : 0u); }
    cBinaryWriter& operator<<(short pValue) { return Put<2>(uint16_t(pValue)); }
    cBinaryWriter& operator<<(unsigned short pValue) { return Put<2>(pValue); }
    cBinaryWriter& operator<<(int pValue) { return Put<4>(uint32_t(pValue)); }
    cBinaryWriter& operator<<(unsigned pValue) { return Put<4>(pValue); }
    cBinaryWriter& operator<<(long long pValue) { return Put<8>(uint64_t(pValue)); }
    cBinaryWriter& operator<<(unsigned long long pValue) { return Put<8>(pValue); }
    cBinaryWriter& operator<<(float pValue)
    {
        uint32_t bits;
        std::memcpy(&bits, &pValue, sizeof(bits));
        return Put<4>(bits);
    }
    cBinaryWriter& operator<<(double pValue)
    {
        uint64_t bits;
        std::memcpy(&bits, &pValue, sizeof(bits));
        return Put<8>(bits);
    }
    // The count of units before the terminator, then the units. A null text is misuse and
    // writes nothing.
    cBinaryWriter& operator<<(const char16_t* pText);
    cBinaryWriter& operator<<(const char* pText);

private:
    template <unsigned N>
    cBinaryWriter& Put(uint64_t pBits)
    {
        unsigned char bytes[N];
        for (unsigned i = 0; i < N; ++i)
            bytes[i] = static_cast<unsigned char>(pBits >> (8 * i));
        mStream.Write(bytes, N);
        return *this;
    }

    cStream& mStream;
};

}  // namespace Quenstrel::Common
