// cTextWriter writes values to a cStream as text in UTF-16LE code units, without terminators:
// integers in decimal, floating-point values as "%g" does (a zero of either sign as "0"), bools
// as "true" and "false", a char as the one character of its unsigned value, wide text as it is,
// 8-bit text as its raw bytes (unconverted, so they do not form UTF-16), and a float array as
// "<1, 0.5, 0>". Used for readable dumps and generated text files.
//
// Threads: the writer holds nothing but its stream. Each piece is one write under the stream's
// lock, and an array is written under one hold of it, so it never interleaves with other writers.
#pragma once

#include "Base/Array.h"
#include "IO/Stream.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cTextWriter
{
public:
    explicit cTextWriter(cStream& pStream) : mStream(pStream) {}

    cStream& Stream() const { return mStream; }

    // Types of no form of their own would widen to int unnoticed.
    cTextWriter& operator<<(signed char) = delete;
    cTextWriter& operator<<(char16_t) = delete;

    // A char of 0 writes nothing.
    cTextWriter& operator<<(char pValue);
    cTextWriter& operator<<(unsigned char pValue);
    cTextWriter& operator<<(short pValue);
    cTextWriter& operator<<(unsigned short pValue);
    cTextWriter& operator<<(int pValue);
    cTextWriter& operator<<(unsigned pValue);
    cTextWriter& operator<<(long long pValue);
    cTextWriter& operator<<(unsigned long long pValue);
    cTextWriter& operator<<(float pValue);
    cTextWriter& operator<<(double pValue);
    cTextWriter& operator<<(bool pValue);
    // A null text is misuse and writes nothing.
    cTextWriter& operator<<(const char16_t* pText);
    cTextWriter& operator<<(const char* pText);
    cTextWriter& operator<<(const tArray<float>& pValues);

private:
    cStream& mStream;
};

}  // namespace Quenstrel::Common
