// cTextCache hands out one string for texts that a reader meets again and again (member and
// element names, short values such as "true" or a tag), so that the collections it fills share
// one buffer per text instead of a block for each. A text is kept exactly as written: equal
// means equal code units, case included. A small table of recent texts, one per slot; a slot
// that misses takes the new text. Used by the JSON and XML readers, each with its own cache on
// the reading thread; not thread-safe.
#pragma once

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
    const cString& Share(const char16_t* pText, int pLength, cString& pLonger)
    {
        if (pLength == 0 || pLength > kMaxLength)
        {
            pLonger = cString(pText, pLength);
            return pLonger;
        }
        cString& kept = mSlots[Slot(pText, pLength)];
        const char16_t* k = kept;
        bool same = kept.Length() == pLength;
        for (int i = 0; same && i < pLength; ++i)
            same = k[i] == pText[i];
        if (!same)
            kept = cString(pText, pLength);
        return kept;
    }

private:
    static unsigned Slot(const char16_t* t, int n)
    {
        return (unsigned(n) * 0x9E37u ^ unsigned(t[0]) * 0x85EBu ^ unsigned(t[n - 1]) * 0xC2B3u ^
                unsigned(t[n >> 1]) * 0x27D5u) %
               unsigned(kSlots);
    }

    cString mSlots[kSlots];
};

}  // namespace Quenstrel::Common
