#include "Base/Base64.h"

#include <cstdint>
#include <cstring>

namespace Quenstrel::Common
{

namespace
{

// For each byte value, its 6 bits in place for character k of a group (k = 0 to 3), or kBad
// when the byte is not a letter of the alphabet ("=" included): a whole group is then the OR of
// four lookups, and one test of kBad sends every unusual group to DecodeBlock.
constexpr uint32_t kBad = 0x80000000u;

struct sGroupTables
{
    uint32_t mShifted[4][256];
};

constexpr int AlphabetPlace(int c)
{
    return c >= 'A' && c <= 'Z'   ? c - 'A'
           : c >= 'a' && c <= 'z' ? c - 'a' + 26
           : c >= '0' && c <= '9' ? c - '0' + 52
           : c == '+'             ? 62
           : c == '/'             ? 63
                                  : -1;
}

constexpr sGroupTables MakeGroupTables()
{
    sGroupTables tables{};
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 256; ++c)
        {
            const int place = AlphabetPlace(c);
            tables.mShifted[k][c] = place < 0 ? kBad : uint32_t(place) << (18 - 6 * k);
        }
    return tables;
}

constexpr sGroupTables kGroupTables = MakeGroupTables();

// Characters above 255 are never in the alphabet; the tables only cover the low byte.
constexpr uint64_t kHighBytes = 0xFF00FF00FF00FF00ull;

}  // namespace

const char* cBase64::sEncodeTbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Constant-initialised, so that it is right even for callers that run before this file's static
// initialisers; InitDecodeTable writes the same values again as the library loads.
unsigned char cBase64::sDecodeTbl[80] = {
    62,  255, 255, 255, 63,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  255,
    255, 255, 255, 255, 255, 255, 0,   1,   2,   3,   4,   5,   6,   7,   8,   9,
    10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,
    255, 255, 255, 255, 255, 255, 26,  27,  28,  29,  30,  31,  32,  33,  34,  35,
    36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51,
};

int cBase64::sDecodeTableInitialized = cBase64::InitDecodeTable();

int cBase64::InitDecodeTable()
{
    for (int i = 0; i < 80; ++i)
        sDecodeTbl[i] = 255;
    for (int i = 0; i < 64; ++i)
        sDecodeTbl[sEncodeTbl[i] - '+'] = static_cast<unsigned char>(i);
    return 1;
}

void cBase64::EncodeBlock(const unsigned char* pIn, char16_t* pOut, int pCount)
{
    uint32_t v = uint32_t(pIn[0]) << 16;
    if (pCount > 1)
        v |= uint32_t(pIn[1]) << 8;
    if (pCount > 2)
        v |= pIn[2];
    pOut[0] = char16_t(sEncodeTbl[(v >> 18) & 63]);
    pOut[1] = char16_t(sEncodeTbl[(v >> 12) & 63]);
    pOut[2] = pCount > 1 ? char16_t(sEncodeTbl[(v >> 6) & 63]) : u'=';
    pOut[3] = pCount > 2 ? char16_t(sEncodeTbl[v & 63]) : u'=';
}

int cBase64::Encode(const unsigned char* pData, int pSize, char16_t* pOut)
{
    if (pSize < 1)
        return 0;
    QASSERT_MSG(pSize <= 1610612733, u"Base64 text longer than 2^31 characters");
    const char* tbl = sEncodeTbl;
    char16_t* out = pOut;
    int i = 0;
    for (; i + 3 <= pSize; i += 3, out += 4)
    {
        uint32_t v = (uint32_t(pData[i]) << 16) | (uint32_t(pData[i + 1]) << 8) | pData[i + 2];
        out[0] = char16_t(tbl[v >> 18]);
        out[1] = char16_t(tbl[(v >> 12) & 63]);
        out[2] = char16_t(tbl[(v >> 6) & 63]);
        out[3] = char16_t(tbl[v & 63]);
    }
    if (i < pSize)
    {
        EncodeBlock(pData + i, out, pSize - i);
        out += 4;
    }
    return int(out - pOut);
}

cString cBase64::EncodeS(const unsigned char* pData, int pSize)
{
    if (pSize < 1)
        return cString();
    int64_t reserve = int64_t(pSize) * 4 / 3 + 16;
    QASSERT_MSG(reserve <= 0x7FFFFFFE, u"Base64 text longer than 2^31 characters");
    if (reserve > 0x7FFFFFFE)
        return cString();
    cString result{static_cast<int>(reserve)};
    // 2046 is a multiple of 3, so only the last piece can end in padding.
    char16_t piece[2046 / 3 * 4];
    for (int done = 0; done < pSize; done += 2046)
    {
        int n = pSize - done < 2046 ? pSize - done : 2046;
        result.Append(piece, Encode(pData + done, n, piece));
    }
    return result;
}

int cBase64::DecodeBlock(const char16_t* pIn, unsigned char* pOut)
{
    int count = 3;
    uint32_t v[4];
    for (int k = 0; k < 4; ++k)
    {
        char16_t c = pIn[k];
        // The whole code unit is checked: a character above 'z' is invalid, whatever its low byte.
        if (c < u'+' || c > u'z')
            return -1;
        if (c == u'=')
        {
            v[k] = 0;
            --count;
        }
        else
        {
            v[k] = sDecodeTbl[c - u'+'];
            if (v[k] == 255)
                return -1;
        }
    }
    if (count < 0)
        return -1;
    if (pOut)
    {
        unsigned char bytes[3] = {static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4)),
                                  static_cast<unsigned char>(((v[1] & 15) << 4) | (v[2] >> 2)),
                                  static_cast<unsigned char>(((v[2] & 3) << 6) | v[3])};
        for (int i = 0; i < count; ++i)
            pOut[i] = bytes[i];
    }
    return count;
}

int cBase64::Decode(const char16_t* pText, int pLength, unsigned char* pOut)
{
    if (pLength < 1)
        return 0;
    const uint32_t(&t)[4][256] = kGroupTables.mShifted;
    int total = 0;
    int i = 0;
    // Whole groups of the alphabet take the short road, two at a time while the output has room
    // for the first one's fourth byte, which the second one's bytes overwrite; everything else
    // goes through DecodeBlock.
    if (pOut)
        for (; i + 8 <= pLength; i += 8)
        {
            uint64_t a, b;
            std::memcpy(&a, pText + i, sizeof a);
            std::memcpy(&b, pText + i + 4, sizeof b);
            if ((a | b) & kHighBytes)
                break;
            const uint32_t va = t[0][a & 0xFF] | t[1][(a >> 16) & 0xFF] | t[2][(a >> 32) & 0xFF] | t[3][(a >> 48) & 0xFF];
            const uint32_t vb = t[0][b & 0xFF] | t[1][(b >> 16) & 0xFF] | t[2][(b >> 32) & 0xFF] | t[3][(b >> 48) & 0xFF];
            if ((va | vb) & kBad)
                break;
            const uint32_t first = __builtin_bswap32(va << 8);
            std::memcpy(pOut + total, &first, sizeof first);
            pOut[total + 3] = static_cast<unsigned char>(vb >> 16);
            pOut[total + 4] = static_cast<unsigned char>(vb >> 8);
            pOut[total + 5] = static_cast<unsigned char>(vb);
            total += 6;
        }
    for (; i + 4 <= pLength; i += 4)
    {
        const char16_t* g = pText + i;
        uint64_t units;
        std::memcpy(&units, g, sizeof units);
        if (!(units & kHighBytes))
        {
            const uint32_t v = t[0][units & 0xFF] | t[1][(units >> 16) & 0xFF] | t[2][(units >> 32) & 0xFF] |
                               t[3][(units >> 48) & 0xFF];
            if (!(v & kBad))
            {
                if (pOut)
                {
                    pOut[total] = static_cast<unsigned char>(v >> 16);
                    pOut[total + 1] = static_cast<unsigned char>(v >> 8);
                    pOut[total + 2] = static_cast<unsigned char>(v);
                }
                total += 3;
                continue;
            }
        }
        int n = DecodeBlock(g, pOut ? pOut + total : nullptr);
        if (n < 0)
            return -1;
        total += n;
    }
    if (i < pLength)
    {
        char16_t last[4] = {u'=', u'=', u'=', u'='};
        for (int k = 0; i + k < pLength; ++k)
            last[k] = pText[i + k];
        int n = DecodeBlock(last, pOut ? pOut + total : nullptr);
        if (n < 0)
            return -1;
        total += n;
    }
    return total;
}

bool cBase64::DecodeS(const cString& pText, tArray<unsigned char>& pOut)
{
    int n = Decode(pText, pText.Length(), nullptr);
    if (n < 0)
        return false;
    pOut.SetCount(n);
    if (n > 0)
        Decode(pText, pText.Length(), &pOut[0]);
    return true;
}

}  // namespace Quenstrel::Common
