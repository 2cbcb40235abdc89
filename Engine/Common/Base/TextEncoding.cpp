#include "Base/TextEncoding.h"

namespace Quenstrel::Common
{

namespace
{

enum eUtf8Scan
{
    scanNotUtf8,
    scanAscii,
    scanUtf8,
};

eUtf8Scan ScanUtf8(bool pNullSuggestsBinary, const unsigned char* pData, size_t pSize)
{
    bool multiByte = false;  // a whole multi-byte sequence has been read
    size_t i = 0;
    while (i < pSize)
    {
        const unsigned char c = pData[i++];
        if (c < 0x80)
        {
            if (c == 0 && pNullSuggestsBinary)
                return scanNotUtf8;
            continue;
        }
        size_t follow;
        if (c >= 0xC2 && c <= 0xDF)
            follow = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            follow = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            follow = 3;
        else
            return scanNotUtf8;
        for (; follow > 0 && i < pSize; --follow)
        {
            if ((pData[i++] & 0xC0) != 0x80)
                return scanNotUtf8;
        }
        // A block cut inside a sequence says nothing about it.
        if (follow == 0)
            multiByte = true;
    }
    return multiByte ? scanUtf8 : scanAscii;
}

// Pairs of CR or LF with a zero byte, as UTF-16 writes a line end: encUtf16Le, encUtf16Be, or
// encNone when there are none or both kinds.
eTextEncoding Utf16ByLineEnds(const unsigned char* pData, size_t pSize)
{
    bool little = false;
    bool big = false;
    for (size_t i = 0; i + 1 < pSize; i += 2)
    {
        const unsigned char a = pData[i];
        const unsigned char b = pData[i + 1];
        if ((a == '\r' || a == '\n') && b == 0)
            little = true;
        else if (a == 0 && (b == '\r' || b == '\n'))
            big = true;
        if (little && big)
            return encNone;
    }
    if (little)
        return encUtf16Le;
    if (big)
        return encUtf16Be;
    return encNone;
}

}  // namespace

eTextEncoding DetectTextEncoding(const sTextEncodingOptions& pOptions, const unsigned char* pData, size_t pSize)
{
    if (pSize >= 2)
    {
        if (pData[0] == 0xFF && pData[1] == 0xFE)
            return encUtf16LeBom;
        if (pData[0] == 0xFE && pData[1] == 0xFF)
            return encUtf16BeBom;
    }
    if (pSize >= 3 && pData[0] == 0xEF && pData[1] == 0xBB && pData[2] == 0xBF)
        return encUtf8Bom;
    if (pSize == 0)
        return encAscii;

    switch (ScanUtf8(pOptions.mNullSuggestsBinary, pData, pSize))
    {
    case scanAscii:
        return encAscii;
    case scanUtf8:
        return encUtf8;
    case scanNotUtf8:
        break;
    }

    size_t evenNulls = 0;
    size_t oddNulls = 0;
    for (size_t i = 0; i < pSize; ++i)
    {
        if (pData[i] == 0)
            ++((i & 1) ? oddNulls : evenNulls);
    }

    // One byte is too little to tell UTF-16 by: a lone zero would pass for big-endian text.
    if (pSize >= 2)
    {
        const eTextEncoding byLineEnds = Utf16ByLineEnds(pData, pSize);
        if (byLineEnds != encNone)
            return byLineEnds;

        // The shares 2E/size and 2O/size against the percentages, compared exactly:
        // 2N/size < p/100 exactly when 200N < p*size. 128 bits hold both sides for any size.
        const __int128 size = static_cast<__int128>(pSize);
        const __int128 even = 200 * static_cast<__int128>(evenNulls);
        const __int128 odd = 200 * static_cast<__int128>(oddNulls);
        const __int128 expected = pOptions.mExpectedNullPercent * size;
        const __int128 unexpected = pOptions.mUnexpectedNullPercent * size;
        if (even < unexpected && odd > expected)
            return encUtf16Le;
        if (odd < unexpected && even > expected)
            return encUtf16Be;
    }

    if (evenNulls + oddNulls > 0 && pOptions.mNullSuggestsBinary)
        return encNone;
    return encAnsi;
}

}  // namespace Quenstrel::Common
