/*
 * Turns each value into text and hands it to the stream's WriteText, which measures it up to its
 * terminator and writes it without one. Numbers are formatted by cUtils::FmtStr, whose result is
 * written at once and not kept. Each operator returns the writer, so calls can be chained. The
 * array form builds on the float operator.
 */
#include "IO/TextWriter.h"

#include "Base/Utils.h"

namespace Quenstrel::Common
{

namespace
{

// "%g" with the zero of either sign as "0": "-0" would read back as a different value in
// generated files that compare texts.
const char16_t* FloatText(double pValue)
{
    // -0.0 == 0.0 holds, so one test catches both zeros. "%g" keeps six significant digits:
    // 1234567 becomes "1.23457e+06".
    return pValue == 0.0 ? u"0" : cUtils::FmtStr(u"%g", pValue);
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
    // A number, unlike char: 65 gives "65" here and "A" there.
    mStream.WriteText(cUtils::FmtStr(u"%u", unsigned(pValue)));
    return *this;
}

cTextWriter& cTextWriter::operator<<(short pValue)
{
    mStream.WriteText(cUtils::FmtStr(u"%d", int(pValue)));
    return *this;
}

cTextWriter& cTextWriter::operator<<(unsigned short pValue)
{
    mStream.WriteText(cUtils::FmtStr(u"%u", unsigned(pValue)));
    return *this;
}

cTextWriter& cTextWriter::operator<<(int pValue)
{
    mStream.WriteText(cUtils::FmtStr(u"%d", pValue));
    return *this;
}

cTextWriter& cTextWriter::operator<<(unsigned pValue)
{
    mStream.WriteText(cUtils::FmtStr(u"%u", pValue));
    return *this;
}

cTextWriter& cTextWriter::operator<<(long long pValue)
{
    mStream.WriteText(cUtils::FmtStr(u"%I64d", pValue));
    return *this;
}

cTextWriter& cTextWriter::operator<<(unsigned long long pValue)
{
    mStream.WriteText(cUtils::FmtStr(u"%I64u", pValue));
    return *this;
}

cTextWriter& cTextWriter::operator<<(float pValue)
{
    mStream.WriteText(FloatText(double(pValue)));
    return *this;
}

cTextWriter& cTextWriter::operator<<(double pValue)
{
    mStream.WriteText(FloatText(pValue));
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
    // The lock is recursive, so the writes inside can take it again. An empty array gives "<>";
    // 2.5 and -0.0 give "<2.5, 0>".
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
