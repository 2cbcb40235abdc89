#include "Base/UniqueID.h"

#include <cstring>

#include "Base/Debug.h"
#include "Base/Utils.h"
#include "Platform/Random.h"

namespace Quenstrel::Common
{

namespace
{

constexpr int kDigits = 32;

// The two upper-case digits of every byte.
struct sHexPairs
{
    char16_t pairs[256][2];
    constexpr sHexPairs() : pairs()
    {
        const char16_t digits[] = u"0123456789ABCDEF";
        for (int b = 0; b < 256; ++b)
        {
            pairs[b][0] = digits[b >> 4];
            pairs[b][1] = digits[b & 0x0F];
        }
    }
};
constexpr sHexPairs kHexPairs;

// Only ASCII digits: a character class that knows other scripts would take full-width ones.
int DigitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

}  // namespace

void cUniqueID::Clear()
{
    std::memset(mBytes, 0, sizeof(mBytes));
}

void cUniqueID::Set(const char16_t* pText)
{
    uint8_t digits[kDigits];
    // A long text is only counted beyond the digits that fit.
    long count = 0;
    for (const char16_t* p = pText; p && *p; ++p)
    {
        const int value = DigitValue(*p);
        if (value < 0)
            continue;
        if (count < kDigits)
            digits[count] = uint8_t(value);
        ++count;
    }
    if (count != kDigits)
    {
        // Never half parsed: a caller that goes on past the check sees an empty identifier.
        Clear();
        cDebug::Assert(u"src.Length() == 32", u"" __FILE__, __LINE__, cUtils::FmtStr(u"Invalid UniqueID: %.900s", pText));
        return;
    }
    for (int i = 0; i < 16; ++i)
        mBytes[i] = uint8_t(digits[2 * i] << 4 | digits[2 * i + 1]);
}

cUniqueID& cUniqueID::CreateNew()
{
    Platform::RandomBytes(mBytes, sizeof(mBytes));
    mBytes[7] = uint8_t((mBytes[7] & 0x0F) | 0x40);
    mBytes[8] = uint8_t((mBytes[8] & 0x3F) | 0x80);
    return *this;
}

bool cUniqueID::IsEmpty() const
{
    static const uint8_t kZero[16] = {};
    return std::memcmp(mBytes, kZero, sizeof(mBytes)) == 0;
}

bool cUniqueID::Equals(const cUniqueID& pOther) const
{
    uint64_t a[2];
    uint64_t b[2];
    std::memcpy(a, mBytes, sizeof(a));
    std::memcpy(b, pOther.mBytes, sizeof(b));
    return a[0] == b[0] && a[1] == b[1];
}

int cUniqueID::CompareTo(const cUniqueID& pOther) const
{
    return std::memcmp(mBytes, pOther.mBytes, sizeof(mBytes));
}

const char16_t* cUniqueID::ToString() const
{
    // Where each byte's digits go in 8-4-4-4-12.
    static constexpr int kAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    char16_t* out = cUtils::GetFmtStrBuff();
    for (int i = 0; i < 16; ++i)
        std::memcpy(out + kAt[i], kHexPairs.pairs[mBytes[i]], sizeof(kHexPairs.pairs[0]));
    out[8] = out[13] = out[18] = out[23] = u'-';
    out[36] = 0;
    return out;
}

}  // namespace Quenstrel::Common
