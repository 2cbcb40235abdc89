// wcsptime on any format and text: the input up to its first NUL byte is the format, the rest
// the text, one character a byte (bytes from 0xF0 up stand for the wide blanks, so the library's
// own white space is reached too). Each lives in a block of exactly its size, so a read past a
// terminator is caught; the result must be null or lie within the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "Base/TimeParsing.h"

namespace
{

std::vector<char16_t> Wide(const uint8_t* pData, size_t pSize)
{
    static const char16_t kBlanks[] = {0x00A0, 0x3000, 0x2028, 0x1680, 0x0085, 0x202F, 0x2000, 0xFEFF,
                                       0x200B, 0x00A0, 0x3000, 0x2029, 0x205F, 0x200A, 0x0020, 0x000B};
    std::vector<char16_t> text(pSize + 1, 0);
    for (size_t i = 0; i < pSize; ++i)
        text[i] = pData[i] >= 0xF0 ? kBlanks[pData[i] - 0xF0] : char16_t(pData[i]);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize)
{
    const uint8_t* split = static_cast<const uint8_t*>(std::memchr(pData, 0, pSize));
    const size_t formatSize = split ? size_t(split - pData) : pSize;
    const size_t textStart = split ? formatSize + 1 : pSize;
    const std::vector<char16_t> format = Wide(pData, formatSize);
    std::vector<char16_t> text = Wide(pData + textStart, pSize - textStart);
    // The text may hold NULs of its own; the parser sees it up to the first.
    size_t textLength = 0;
    while (text[textLength])
        ++textLength;

    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    const char16_t* end = wcsptime(text.data(), format.data(), &tm);
    if (end && (end < text.data() || end > text.data() + textLength))
        std::abort();
    if (!end)
        return 0;
    // Only the fields' own ranges can come out of a successful parse (but the year, which %C and
    // %y combine, and the hour, which %p moves).
    if (tm.tm_sec < 0 || tm.tm_sec > 61 || tm.tm_min < 0 || tm.tm_min > 59 || tm.tm_hour < 0 || tm.tm_hour > 23 ||
        tm.tm_mday < 0 || tm.tm_mday > 31 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_wday < 0 || tm.tm_wday > 6 ||
        tm.tm_yday < 0 || tm.tm_yday > 365)
        std::abort();
    return 0;
}
