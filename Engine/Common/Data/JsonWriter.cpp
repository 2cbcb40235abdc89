#include "Data/JsonWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Base/TextManager.h"
#include "Data/KeyText.h"
#include "Platform/Format.h"
#include "Platform/Text.h"

namespace Quenstrel::Common
{

namespace
{
using KeyText::FormatWith;

constexpr size_t kFlushChars = 8192;  // 16 KB of UTF-16
// The longest "%.17g" text of a double with room to spare; numbers are formatted on the stack,
// since the process-wide formatting ring is shared with every other thread.
constexpr size_t kNumberChars = 40;

bool IsIdentifierStart(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }
bool IsIdentifierPart(char16_t c) { return IsIdentifierStart(c) || (c >= u'0' && c <= u'9'); }

// What the reader takes as a bare member name: an identifier of the token reader.
bool IsIdentifier(const cString& pText)
{
    const int n = pText.Length();
    if (n == 0 || !IsIdentifierStart(pText[0]))
        return false;
    for (int i = 1; i < n; ++i)
        if (!IsIdentifierPart(pText[i]))
            return false;
    return true;
}


bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

cJsonWriter::cJsonWriter(cStream& pStream, bool pCompact, bool pQuoteKeys)
    : mStream(&pStream), mCompact(pCompact), mQuoteKeys(pQuoteKeys)
{
}

cJsonWriter::~cJsonWriter() = default;

void cJsonWriter::WriteFromCollection(const cCollection* pCollection)
{
    mPending.clear();
    mIndent = cString();
    mDepth = 0;
    try
    {
        WriteCollection(pCollection, false);
    }
    catch (...)
    {
        // The text before the failure is out; the writer is ready for the next document.
        mPending.clear();
        mIndent = cString();
        mDepth = 0;
        throw;
    }
    Flush(true);
}

void cJsonWriter::WriteCollection(const cCollection* pCollection, bool pAsArray)
{
    if (++mDepth > mMaxDepth)
        FailKey(u"cJsonWriter_NestingTooDeep");
    if (!mCompact)
        mIndent += u'\t';
    Put(pAsArray ? u'[' : u'{');
    if (pCollection)
    {
        bool needComma = false;
        for (const auto* item = pCollection->Items().FirstItem(); item; item = item->mOrdNext)
        {
            WriteValue(item->mKey, item->mValue, pAsArray, needComma);
            needComma = true;
        }
    }
    if (!mCompact)
    {
        mIndent.RemoveFromEnd(1);
        NewLine();
    }
    Put(pAsArray ? u']' : u'}');
    --mDepth;
    Flush(false);
}

void cJsonWriter::WriteValue(const cString& pKey, const cVariant& pValue, bool pInArray, bool pNeedComma)
{
    if (pNeedComma)
        Put(u',');
    if (!mCompact)
        NewLine();
    if (!pInArray)
    {
        WriteKey(pKey);
        Put(u':');
        if (!mCompact)
            Put(u' ');
    }
    switch (pValue.Type())
    {
    case vtNone:
        Put(u"null");
        break;
    case vtBool:
        Put(pValue.AsBool() ? u"true" : u"false");
        break;
    case vtInteger:
    {
        char16_t text[16];
        Platform::Format(text, 16, u"%d", pValue.AsInteger());
        Put(text);
        break;
    }
    case vtFloat:
        WriteFloat(pValue.AsFloat());
        break;
    case vtDouble:
        WriteDouble(pValue.AsDouble());
        break;
    case vtVector:
    case vtTransformation:
    case vtColor:
    case vtString:
        WriteString(pValue.ToString(false, false));
        break;
    case vtArray:
        if (!pInArray && !mCompact)
            NewLine();
        WriteCollection(pValue.AsArray().Collection(), true);
        break;
    case vtCollection:
        if (!pInArray && !mCompact)
            NewLine();
        WriteCollection(pValue.AsCollection(), false);
        break;
    }
    Flush(false);
}

void cJsonWriter::WriteKey(const cString& pKey)
{
    if (mQuoteKeys)
    {
        WriteString(pKey);
        return;
    }
    // A bare name that the reader would not take as one name could end the member early and
    // start others.
    if (!IsIdentifier(pKey))
        mStream->Fail(FormatWith(cTextManager::Instance()->GetText(u"cJsonWriter_InvalidName"), pKey));
    Put(pKey);
}

void cJsonWriter::WriteString(const cString& pText)
{
    static const char16_t kHex[] = u"0123456789abcdef";
    Put(u'"');
    const int n = pText.Length();
    const char16_t* text = pText;
    for (int i = 0; i < n; ++i)
    {
        const char16_t c = text[i];
        switch (c)
        {
        case u'"': Put(u"\\\""); continue;
        case u'\\': Put(u"\\\\"); continue;
        case u'\b': Put(u"\\b"); continue;
        case u'\f': Put(u"\\f"); continue;
        case u'\n': Put(u"\\n"); continue;
        case u'\r': Put(u"\\r"); continue;
        case u'\t': Put(u"\\t"); continue;
        default: break;
        }
        // Written raw, U+0A00 and U+0D00 are the bytes of a big-endian line end: beside the
        // indented form's own CR LF they leave the encoding to the share of zero bytes, which
        // text mostly beyond ASCII does not give, and the reader takes the text for binary.
        bool escape = c < 0x20 || c == 0x7F || (mCompact ? c >= 0x80 : c == 0x0A00 || c == 0x0D00);
        // A surrogate that is not half of a pair would make the text ill-formed UTF-16.
        if (!escape && IsHighSurrogate(c))
        {
            if (i + 1 < n && IsLowSurrogate(text[i + 1]))
            {
                Put(c);
                Put(text[++i]);
                continue;
            }
            escape = true;
        }
        else if (!escape && IsLowSurrogate(c))
            escape = true;
        if (escape)
        {
            const char16_t unit[] = {u'\\', u'u', kHex[c >> 12], kHex[(c >> 8) & 15], kHex[(c >> 4) & 15], kHex[c & 15], 0};
            Put(unit);
        }
        else
            Put(c);
        // A long string goes out in pieces as well.
        if (mPending.size() >= kFlushChars)
            Flush(false);
    }
    Put(u'"');
}

// The shortest of the usual precisions whose text reads back as the same float; "%g" first, so
// that the common short values keep their familiar text.
void cJsonWriter::WriteFloat(float pValue)
{
    if (!std::isfinite(pValue))
    {
        Put(u"null");
        return;
    }
    if (pValue == 0)
    {
        Put(u'0');
        return;
    }
    const double value = pValue;
    static const char16_t* const kFormats[] = {u"%g", u"%.7g", u"%.8g"};
    char16_t text[kNumberChars];
    for (const char16_t* format : kFormats)
    {
        Platform::Format(text, kNumberChars, format, value);
        if (float(Platform::ToDouble(text)) == pValue)
        {
            Put(text);
            return;
        }
    }
    Platform::Format(text, kNumberChars, u"%.9g", value);
    Put(text);
}

void cJsonWriter::WriteDouble(double pValue)
{
    if (!std::isfinite(pValue))
    {
        Put(u"null");
        return;
    }
    if (pValue == 0)
    {
        Put(u'0');
        return;
    }
    static const char16_t* const kFormats[] = {u"%lg", u"%.15lg", u"%.16lg"};
    char16_t text[kNumberChars];
    for (const char16_t* format : kFormats)
    {
        Platform::Format(text, kNumberChars, format, pValue);
        if (Platform::ToDouble(text) == pValue)
        {
            Put(text);
            return;
        }
    }
    Platform::Format(text, kNumberChars, u"%.17lg", pValue);
    Put(text);
}

void cJsonWriter::NewLine()
{
    Put(u"\r\n");
    mPending.append(static_cast<const char16_t*>(mIndent), size_t(mIndent.Length()));
}

void cJsonWriter::Put(const char16_t* pText)
{
    mPending.append(pText);
}

void cJsonWriter::Flush(bool pAll)
{
    // Whole pieces only until the end, so that every write but the last is one full piece.
    size_t done = 0;
    while (mPending.size() - done >= kFlushChars || (pAll && done < mPending.size()))
    {
        const size_t count = std::min(kFlushChars, mPending.size() - done);
        const uint64_t bytes = uint64_t(count) * sizeof(char16_t);
        const uint64_t written = mStream->Write(mPending.data() + done, unsigned(bytes));
        done += count;
        if (written < bytes)
        {
            mPending.clear();
            FailKey(u"cJsonWriter_FailedToWrite");
        }
    }
    mPending.erase(0, done);
}

void cJsonWriter::FailKey(const char16_t* pKey)
{
    mStream->Fail(cTextManager::Instance()->GetText(pKey));
}

}  // namespace Quenstrel::Common
