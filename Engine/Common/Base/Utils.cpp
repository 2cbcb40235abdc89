#include "Base/Utils.h"

#include "Multithreading/CriticalSection.h"
#include "Platform/CodePage.h"
#include "Platform/LastError.h"
#include "Platform/Text.h"

namespace Quenstrel::Common
{

namespace
{

// One array for the wide and the 8-bit functions; never destroyed, since threads may format
// while the process ends.
char16_t gRing[cUtils::kFmtSlotCount][cUtils::kFmtSlotChars];
int gRingIndex = -1;  // the first use takes slot 0
cCriticalSection gRingLock;

char16_t* TakeSlot()
{
    int index;
    {
        cBlockLocker lock(gRingLock);
        gRingIndex = (gRingIndex + 1) % cUtils::kFmtSlotCount;
        index = gRingIndex;
    }
    return gRing[index];
}

}  // namespace

char16_t* cUtils::GetFmtStrBuff()
{
    return TakeSlot();
}

char* cUtils::GetFmtStrBuffA()
{
    return reinterpret_cast<char*>(TakeSlot());
}

const char16_t* cUtils::LastErrorStr(int code, const char16_t* /*module*/)
{
    char16_t* slot = TakeSlot();
    uint32_t value = code < 0 ? Platform::LastError() : uint32_t(code);
    const char16_t* text = Platform::KnownErrorText(value);
    if (!text || !Platform::StrCopyBounded(slot, kFmtSlotChars, text))
    {
        slot[0] = 0;
        return slot;
    }
    size_t n = Platform::StrLen(slot);
    while (n > 0 && (slot[n - 1] == u'\r' || slot[n - 1] == u'\n'))
        slot[--n] = 0;
    return slot;
}

const char16_t* cUtils::StrIStr(const char16_t* text, const char16_t* sub)
{
    return Platform::StrIStr(text, sub);
}

char16_t* cUtils::StrIStr(char16_t* text, const char16_t* sub)
{
    return Platform::StrIStr(text, sub);
}

const char* cUtils::AStrIStr(const char* text, const char* sub)
{
    return Platform::StrIStr(text, sub);
}

char* cUtils::AStrIStr(char* text, const char* sub)
{
    return Platform::StrIStr(text, sub);
}

int cUtils::HexDigitToInt(char16_t c)
{
    return Platform::HexDigitValue(c);
}

int cUtils::MultibyteLen(unsigned codePage, const char16_t* text, int len)
{
    return Platform::FromWide(codePage, text, len, nullptr, 0);
}

int cUtils::ToMultibyte(unsigned codePage, const char16_t* text, int len, char* out, int outSize)
{
    return Platform::FromWide(codePage, text, len, out, outSize);
}

int cUtils::WideCharLen(unsigned codePage, const char* text, int len)
{
    return Platform::ToWide(codePage, text, len, nullptr, 0);
}

int cUtils::ToWideChar(unsigned codePage, const char* text, int len, char16_t* out, int outSize)
{
    return Platform::ToWide(codePage, text, len, out, outSize);
}

int cUtils::StrToIntW(const char16_t* text, bool* error, int base, bool whole)
{
    if (!text)
    {
        if (error)
            *error = true;
        return 0;
    }
    const char16_t* end = text;
    bool overflow = false;
    int value = Platform::StrToInt32(text, &end, base, &overflow);
    if (error)
        *error = end == text || (whole && *end != 0) || overflow;
    return value;
}

double cUtils::StrToFloat(const char16_t* text, bool* error, bool whole)
{
    if (!text)
    {
        if (error)
            *error = true;
        return 0.0;
    }
    const char16_t* end = text;
    double value = Platform::StrToDouble(text, &end);
    if (error)
        *error = end == text || (whole && *end != 0);
    return value;
}

}  // namespace Quenstrel::Common
