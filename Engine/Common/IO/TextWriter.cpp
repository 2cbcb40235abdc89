#include "IO/TextWriter.h"

#include "Base/Utils.h"
#include "Platform/Format.h"

namespace Quenstrel::Common
{

namespace
{

// "%g" with the zero of either sign as "0": "-0" would read back as a different value in
// generated files that compare texts.
// Numbers are formatted into the caller's own buffer, never the shared formatting ring: the
// write waits for the stream's lock, and meanwhile other threads may reuse any slot of the ring.
struct sNumberText
{
    template <typename T>
    sNumberText(const char16_t* pFormat, T pValue)
    {
        if (Platform::Format(mText, sizeof mText / sizeof mText[0], pFormat, pValue) < 0)
            mText[0] = 0;
    }
    char16_t mText[64];
};

sNumberText FloatText(double pValue)
{
    return pValue == 0.0 ? sNumberText(u"%d", 0) : sNumberText(u"%g", pValue);
}

}  // namespace

cTextWriter& cTextWriter::operator<<(char pValue)
{
    // The character of the unsigned value, so 0xE9 is U+00E9 rather than a negative number.
    const char16_t text[2] = {char16_t(static_cast<unsigned char>(pValue)), 0};
    mStream.WriteText(text);
    return *this;
}

cTextWriter& cTextWriter::operator<<(unsigned char pValue)
{
    mStream.WriteText(sNumberText(u"%u", unsigned(pValue)).mText);
    return *this;
}

cTextWriter& cTextWriter::operator<<(short pValue)
{
    mStream.WriteText(sNumberText(u"%d", int(pValue)).mText);
    return *this;
}

cTextWriter& cTextWriter::operator<<(unsigned short pValue)
{
    mStream.WriteText(sNumberText(u"%u", unsigned(pValue)).mText);
    return *this;
}

cTextWriter& cTextWriter::operator<<(int pValue)
{
    mStream.WriteText(sNumberText(u"%d", pValue).mText);
    return *this;
}

cTextWriter& cTextWriter::operator<<(unsigned pValue)
{
    mStream.WriteText(sNumberText(u"%u", pValue).mText);
    return *this;
}

cTextWriter& cTextWriter::operator<<(long long pValue)
{
    mStream.WriteText(sNumberText(u"%I64d", pValue).mText);
    return *this;
}

cTextWriter& cTextWriter::operator<<(unsigned long long pValue)
{
    mStream.WriteText(sNumberText(u"%I64u", pValue).mText);
    return *this;
}

cTextWriter& cTextWriter::operator<<(float pValue)
{
    mStream.WriteText(FloatText(double(pValue)).mText);
    return *this;
}

cTextWriter& cTextWriter::operator<<(double pValue)
{
    mStream.WriteText(FloatText(pValue).mText);
    return *this;
}

cTextWriter& cTextWriter::operator<<(bool pValue)
{
    mStream.WriteText(pValue ? u"true" : u"false");
    return *this;
}

cTextWriter& cTextWriter::operator<<(const char16_t* pText)
{
    mStream.WriteText(pText);
    return *this;
}

cTextWriter& cTextWriter::operator<<(const char* pText)
{
    mStream.WriteText(pText);
    return *this;
}

cTextWriter& cTextWriter::operator<<(const tArray<float>& pValues)
{
    cBlockLocker lock(&mStream);
    mStream.WriteText(u"<");
    for (int i = 0; i < pValues.Count(); ++i)
    {
        if (i)
            mStream.WriteText(u", ");
        *this << pValues[i];
    }
    mStream.WriteText(u">");
    return *this;
}

}  // namespace Quenstrel::Common
