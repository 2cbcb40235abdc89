// The strings' one ASCII case fold and the end-of-text test, a 64-bit word of characters at a
// time (four UTF-16 or eight 8-bit characters), for the comparisons of cString and cAString and
// the key hash of cHash. Internal to the library; pure functions, callable from any thread.
#pragma once

#include <cstdint>

namespace Quenstrel::Common::AsciiWords
{

// Per character type: the lanes' low bits, high bits, the rest, and the shift that brings a
// lane's high bit down to 0x20.
template <class C>
struct tLanes;

template <>
struct tLanes<char16_t>
{
    static constexpr uint64_t kOnes = 0x0001000100010001ull;
    static constexpr uint64_t kHigh = 0x8000800080008000ull;
    static constexpr uint64_t kLow = 0x7FFF7FFF7FFF7FFFull;
    static constexpr int kShift = 10;
};

template <>
struct tLanes<char>
{
    static constexpr uint64_t kOnes = 0x0101010101010101ull;
    static constexpr uint64_t kHigh = 0x8080808080808080ull;
    static constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7Full;
    static constexpr int kShift = 2;
};

// Every lane of 'A' to 'Z' gets 0x20 added, as the one ASCII fold lowers them.
template <class C>
inline uint64_t Fold(uint64_t pWord)
{
    using L = tLanes<C>;
    const uint64_t low = pWord & L::kLow;
    const uint64_t atLeastA = low + L::kOnes * (L::kHigh / L::kOnes - 'A');
    const uint64_t aboveZ = low + L::kOnes * (L::kHigh / L::kOnes - 'Z' - 1);
    return pWord + ((atLeastA & ~aboveZ & ~pWord & L::kHigh) >> L::kShift);
}

// Whether a lane of the word is 0, the end of a text.
template <class C>
inline bool HasZeroLane(uint64_t pWord)
{
    using L = tLanes<C>;
    return ((pWord - L::kOnes) & ~pWord & L::kHigh) != 0;
}

}  // namespace Quenstrel::Common::AsciiWords
