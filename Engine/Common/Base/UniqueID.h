// cUniqueID: a 16-byte globally unique identifier, made from the system's random generator as
// a version-4 GUID (random bytes, with the version in the high nibble of byte 7 and the variant
// in the top bits of byte 8, where a GUID in memory keeps them). Its bytes are compared and
// printed in memory order; the text form is 8-4-4-4-12 upper-case hexadecimal digits, with no
// reordering of the first fields. All zero is empty.
//
// A plain value: copies are byte copies and may cross threads; one instance is not
// synchronised.
#pragma once

#include <cstdint>

#include "Platform/Platform.h"

namespace Quenstrel::Common
{

struct QUENSTREL_COMMON_API cUniqueID
{
    cUniqueID() { Clear(); }
    explicit cUniqueID(const char16_t* pText) { Set(pText); }

    void Clear();
    // Reads the hexadecimal digits of pText in order, in either case, and skips every other
    // character, so that the dashed form, 32 bare digits and braces are all accepted; only ASCII
    // digits count. A null or empty text, or a count of digits other than 32, is an assertion
    // failure that leaves the identifier empty.
    void Set(const char16_t* pText);
    // Fills the identifier with a new random value and returns it.
    cUniqueID& CreateNew();

    bool IsEmpty() const;
    bool Equals(const cUniqueID& pOther) const;
    // Negative, zero or positive: the first differing byte decides, as an unsigned byte.
    int CompareTo(const cUniqueID& pOther) const;

    bool operator==(const cUniqueID& pOther) const { return Equals(pOther); }
    bool operator!=(const cUniqueID& pOther) const { return !Equals(pOther); }
    bool operator<(const cUniqueID& pOther) const { return CompareTo(pOther) < 0; }
    bool operator>(const cUniqueID& pOther) const { return CompareTo(pOther) > 0; }
    bool operator<=(const cUniqueID& pOther) const { return CompareTo(pOther) <= 0; }
    bool operator>=(const cUniqueID& pOther) const { return CompareTo(pOther) >= 0; }

    // The text form in the next slot of the calling thread's cUtils::FmtStr ring: valid through
    // 99 further uses of the ring by the same thread, whatever other threads format.
    const char16_t* ToString() const;

    uint8_t mBytes[16];
};

}  // namespace Quenstrel::Common
