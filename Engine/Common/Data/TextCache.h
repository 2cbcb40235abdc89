// cTextCache hands out one string for texts that a reader meets again and again (member and
// element names, short values such as "true" or a tag), so that the collections it fills share
// one buffer per text instead of a block for each. A text is kept exactly as written: equal
// means equal code units, case included. A small table of recent texts, one per slot; a slot
// that misses takes the new text. Used by the JSON and XML readers, each with its own cache on
// the reading thread; not thread-safe.
#pragma once

#include <cstdint>
#include <cstring>

#include "Base/String.h"

namespace Quenstrel::Common
{

class cTextCache
{
public:
    static constexpr int kSlots = 256;
    static constexpr int kMaxLength = 32;  // longer texts are rarely met twice

    // A string equal to pText (case-sensitively): a kept one when there is one, else pText,
    // which is then kept.
    const cString& Share(const cString& pText)
    {
        const int n = pText.Length();
        if (n == 0 || n > kMaxLength)
            return pText;
        cString& kept = mSlots[Slot(pText, n)];
        if (!kept.Equals(pText))
            kept = pText;
        return kept;
    }

    // The same for pLength characters that are not a string yet: a kept string when there is
    // one (no copy is made), else a new one, kept when it is short enough; pLonger holds a new
    // string that is not kept.
    // A hit is inlined where names are read, one per name; the rest, which makes a string, is not.
    __attribute__((always_inline)) const cString& Share(const char16_t* pText, int pLength, cString& pLonger)
    {
        if (pLength == 0 || pLength > kMaxLength)
            return Make(pLonger, pText, pLength);
        cString& kept = mSlots[Slot(pText, pLength)];
        if (kept.Length() != pLength || !SameUnits(kept, pText, pLength))
            Make(kept, pText, pLength);
        return kept;
    }

    // Whether pLength (at least 1) code units are equal, compared 8 bytes at a time; the last
    // piece overlaps the one before it rather than reading past the texts.
    static bool SameUnits(const char16_t* pA, const char16_t* pB, int pLength)
    {
        const auto* a = reinterpret_cast<const unsigned char*>(pA);
        const auto* b = reinterpret_cast<const unsigned char*>(pB);
        const size_t bytes = size_t(pLength) * sizeof(char16_t);
        if (bytes >= 8)
        {
            for (size_t at = 0; at + 8 < bytes; at += 8)
                if (!Same<uint64_t>(a + at, b + at))
                    return false;
            return Same<uint64_t>(a + bytes - 8, b + bytes - 8);
        }
        if (bytes >= 4)
            return Same<uint32_t>(a, b) && Same<uint32_t>(a + bytes - 4, b + bytes - 4);
        return Same<uint16_t>(a, b);
    }

private:
    __attribute__((noinline)) static const cString& Make(cString& pOut, const char16_t* pText, int pLength)
    {
        pOut = cString(pText, pLength);
        return pOut;
    }

    template <typename T>
    static bool Same(const unsigned char* pA, const unsigned char* pB)
    {
        T a, b;
        std::memcpy(&a, pA, sizeof a);
        std::memcpy(&b, pB, sizeof b);
        return a == b;
    }

    // The slot of a text of n (at least 1) units.
    static unsigned Slot(const char16_t* t, int n)
    {
        return (unsigned(n) * 0x9E37u ^ unsigned(t[0]) * 0x85EBu ^ unsigned(t[n - 1]) * 0xC2B3u ^
                unsigned(t[n >> 1]) * 0x27D5u) %
               unsigned(kSlots);
    }

    cString mSlots[kSlots];
};

}  // namespace Quenstrel::Common
