/*
 * Converts bytes to hexadecimal text and back; the two directions share no state, and what Hex
 * writes in either letter case reads back through ParseHex as the same bytes.
 */
#include "Hex.h"

namespace TestSupport
{

std::string Hex(const void* data, size_t size, HexCase letters)
{
    const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i)
    {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

namespace
{

int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

bool ParseHex(std::string_view text, std::vector<unsigned char>& bytes)
{
    bytes.clear();
    // The first digit of a pair, or -1 between pairs: "4 1" stores 4, then pushes 4 * 16 + 1 = 65.
    // A blank leaves it alone, so it may split a pair. On false, bytes keeps what was decoded
    // before.
    int high = -1;
    for (char c : text)
    {
        if (c == ' ' || c == '\t')
            continue;
        const int value = DigitValue(c);
        if (value < 0)
            return false;
        if (high < 0)
            high = value;
        else
        {
            bytes.push_back(static_cast<unsigned char>(high * 16 + value));
            high = -1;
        }
    }
    return high < 0;
}

}  // namespace TestSupport
