#include "Base/Utils.h"

#include <new>

#include "Multithreading/CriticalSection.h"
#include "Platform/CodePage.h"
#include "Platform/LastError.h"
#include "Platform/Text.h"

namespace Quenstrel::Common
{

namespace
{

// One ring per thread, so that a thread's results survive its own next 99 uses whatever other
// threads format; the wide and the 8-bit functions share it. A ring is never freed: when its
// thread ends it goes to a free list for the next thread, so a text handed to another thread
// stays readable memory, and its index goes on where it stood, so such a text still lasts
// through 99 uses by the thread that takes the ring over.
struct sRing
{
    char16_t mSlots[cUtils::kFmtSlotCount][cUtils::kFmtSlotChars];
    int mIndex = -1;  // the first use takes slot 0
    sRing* mNext = nullptr;
};

// Guards the free list. Never destroyed, as the rings are not: threads may format while the
// process ends.
cCriticalSection gFreeRingsLock;
sRing* gFreeRings = nullptr;

// For a thread that formats while it ends, after its own ring went back, or when no ring could
// be had: the one ring that all such uses share, its index under the lock.
char16_t gSharedRing[cUtils::kFmtSlotCount][cUtils::kFmtSlotChars];
int gSharedRingIndex = -1;
cCriticalSection gSharedRingLock;

// Plain values, so that they can be read at any point of the thread's end.
thread_local sRing* tRing = nullptr;
thread_local bool tRingReturned = false;

// Gives the thread's ring back when the thread ends.
struct sRingReturner
{
    ~sRingReturner()
    {
        sRing* ring = tRing;
        tRing = nullptr;
        tRingReturned = true;
        cBlockLocker lock(gFreeRingsLock);
        ring->mNext = gFreeRings;
        gFreeRings = ring;
    }
};

sRing* ThreadRing()
{
    if (tRing || tRingReturned)
        return tRing;
    sRing* ring;
    {
        cBlockLocker lock(gFreeRingsLock);
        ring = gFreeRings;
        if (ring)
            gFreeRings = ring->mNext;
    }
    if (!ring)
        ring = new (std::nothrow) sRing;
    if (!ring)
        return nullptr;
    tRing = ring;
    thread_local sRingReturner returner;  // constructed here, once per thread
    return ring;
}

char16_t* TakeSlot()
{
    if (sRing* ring = ThreadRing())
    {
        ring->mIndex = (ring->mIndex + 1) % cUtils::kFmtSlotCount;
        return ring->mSlots[ring->mIndex];
    }
    int index;
    {
        cBlockLocker lock(gSharedRingLock);
        gSharedRingIndex = (gSharedRingIndex + 1) % cUtils::kFmtSlotCount;
        index = gSharedRingIndex;
    }
    return gSharedRing[index];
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
