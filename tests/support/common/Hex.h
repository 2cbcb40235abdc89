// Bytes as hexadecimal text and back, for test output, digests and the stand-ins' line protocol
// (which writes upper case). Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace TestSupport
{

enum class HexCase
{
    Lower,
    Upper,
};

// Two digits per byte, no separators.
std::string Hex(const void* data, size_t size, HexCase letters = HexCase::Lower);
inline std::string Hex(std::string_view bytes, HexCase letters = HexCase::Lower)
{
    return Hex(bytes.data(), bytes.size(), letters);
}

// The bytes of hexadecimal digits of either case, blanks and tabs between them ignored; false for
// any other character or an odd number of digits.
bool ParseHex(std::string_view text, std::vector<unsigned char>& bytes);

}  // namespace TestSupport
