// Text decoding functions over arbitrary input: the backslash, URL, HTML and file-name
// unescaping, the text encoding detection and the stream's whole-text reading. Each check takes the input as it comes, and
// where an escape and its unescape must give the text back, it checks that too. The input is
// read as UTF-8 or, when its first byte is odd, as UTF-16 units, so that lone surrogates and
// NULs reach the functions as well. A new reader of text adds one check to the list at the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Base/StringUtils.h"
#include "Base/TextEncoding.h"
#include "IO/MemoryStream.h"
#include "Platform/CodePage.h"
#include "Platform/Text.h"

using namespace Quenstrel::Common;

namespace
{

void Require(bool pCondition)
{
    if (!pCondition)
        abort();
}

bool HasNul(const cString& pText)
{
    return pText.View().find(u'\0') != std::u16string_view::npos;
}

// The text as UTF-8 makes it: lone surrogates become U+FFFD.
cString ThroughUtf8(const cString& pText)
{
    return cString(std::u16string_view(Quenstrel::Platform::Utf8ToUtf16(Quenstrel::Platform::Utf16ToUtf8(pText.View()))));
}

void CheckBackslashEscapes(const cString& pText)
{
    for (bool nonAscii : {false, true})
        Require(cStringUtils::Unescape(cStringUtils::Escape(pText, nonAscii)).Equals(pText));
    // Every escape is at least as long as what it stands for, but a surrogate pair from "\U".
    Require(cStringUtils::Unescape(pText).Length() <= pText.Length());
}

void CheckURL(const cString& pText)
{
    for (bool keepSlash : {false, true})
    {
        const cString escaped = cStringUtils::EscapeURL(pText, keepSlash, 65001);
        for (char16_t c : escaped.View())
            Require(c > 32 && c < 127);
        Require(cStringUtils::UnescapeURL(escaped, 65001).Equals(ThroughUtf8(pText)));
    }
    cStringUtils::UnescapeURL(pText, 65001);
    cStringUtils::UnescapeURL(pText, 1252);
}

void CheckHTML(const cString& pText)
{
    // A NUL becomes "&#x0;", which reads as '?': the one character that does not come back.
    if (!HasNul(pText))
        for (bool nonAscii : {false, true})
            Require(cStringUtils::UnescapeHTML(cStringUtils::EscapeHTML(pText, nonAscii)).Equals(pText));
    Require(cStringUtils::UnescapeHTML(pText).Length() <= pText.Length());
}

void CheckFileName(const cString& pText)
{
    const cString quoted = cStringUtils::QuoteFileName(pText);
    Require(quoted.Length() > 0 && !quoted.Equals(u".") && !quoted.Equals(u".."));
    for (char16_t c : quoted.View())
        Require(c >= 32 && c != 127 && std::u16string_view(u"\"*/:<>?\\|").find(c) == std::u16string_view::npos);
    if (!HasNul(pText))
        Require(cStringUtils::UnquoteFileName(quoted).Equals(pText));
    // Whatever a name holds, unquoting gives a text that quotes back to it, or the name itself.
    const cString unquoted = cStringUtils::UnquoteFileName(pText);
    Require(unquoted.Equals(pText) || cStringUtils::QuoteFileName(unquoted) == pText);
}

void CheckItems(const cString& pText)
{
    const char16_t* text = pText;
    const char16_t* end = text + Quenstrel::Platform::StrLen(text);
    for (int item = -1; item < 4; ++item)
    {
        const char16_t* next = nullptr;
        int count = 0;
        const char16_t* found = cStringUtils::FindSeparatedItem(text, item, u",", item & 1, item & 2, &next, &count);
        Require(found >= text && found <= end && next >= text && next <= end && count >= 1);
        found = cStringUtils::FindLine(text, item, item & 1, &next, &count);
        Require(found >= text && found <= end && next >= text && next <= end && count >= 1);
    }
}

void CheckEncoding(const uint8_t* pData, size_t pSize)
{
    const eTextEncoding found = DetectTextEncoding({}, pData, pSize);
    Require(found >= encNone && found <= encUtf16Be);
    if (found == encUtf8Bom)
        Require(pSize >= 3 && pData[0] == 0xEF && pData[1] == 0xBB && pData[2] == 0xBF);
    if (found == encAscii || found == encUtf8)
        for (size_t i = 0; i < pSize; ++i)
            Require(pData[i] != 0);
}

// The bytes as a text file: whatever they hold, the whole of them is read, and a marked UTF-16
// file keeps every unit behind its mark.
void CheckReadAllText(const uint8_t* pData, size_t pSize)
{
    for (unsigned codePage : {1252u, 65001u})
    {
        cMemoryStream stream(pData, unsigned(pSize));
        const cString text = stream.ReadAllText(codePage);
        Require(stream.Position() == pSize);
        const eTextEncoding found = DetectTextEncoding({}, pData, pSize);
        if (found == encUtf16LeBom || found == encUtf16BeBom)
            Require(size_t(text.Length()) == (pSize - 2) / 2);
        if (found == encUtf16Le || found == encUtf16Be)
            Require(size_t(text.Length()) == pSize / 2);
    }
}

// A text written with its mark reads back up to its first NUL: unchanged as UTF-16, and as
// UTF-8 makes it.
void CheckWholeTextRoundTrip(const cString& pText)
{
    const size_t nul = pText.View().find(u'\0');
    const cString head(pText.View().substr(0, nul == std::u16string_view::npos ? pText.View().size() : nul));
    cDynMemoryStream utf16;
    utf16.WriteAllText(pText, 1200);
    utf16.SetPosition(0);
    Require(utf16.ReadAllText(1252).Equals(head));
    cDynMemoryStream utf8;
    utf8.WriteAllText(pText, 65001);
    utf8.SetPosition(0);
    Require(utf8.ReadAllText(1252).Equals(ThroughUtf8(head)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckEncoding(data, size);
    CheckReadAllText(data, size);

    std::u16string units;
    if (size > 0 && (data[0] & 1))
    {
        for (size_t i = 1; i + 1 < size; i += 2)
            units += char16_t(data[i] | (data[i + 1] << 8));
    }
    else if (size > 0)
        units = Quenstrel::Platform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    const cString text(units);

    CheckBackslashEscapes(text);
    CheckURL(text);
    CheckHTML(text);
    CheckFileName(text);
    CheckItems(text);
    CheckWholeTextRoundTrip(text);
    return 0;
}
