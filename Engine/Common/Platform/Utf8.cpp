/*
 * Collects the output of the codec templates in strings.
 */
#include "Platform/Utf8.h"

namespace Quenstrel::Platform
{

std::u16string Utf8ToUtf16(std::string_view text, Utf8Policy policy)
{
    std::u16string result;
    // Never outgrown: a sequence yields at most one unit per byte, four bytes giving two.
    result.reserve(text.size());
    DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), policy,
               [&](char16_t unit) { result += unit; });
    return result;
}

bool Utf16ToUtf8(std::u16string_view text, Utf8Policy policy, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    if (EncodeUtf8(text.data(), text.size(), policy, [&](char byte) { out += byte; }))
        return true;
    // Drops the bytes put before the refused surrogate.
    out.clear();
    return false;
}

}  // namespace Quenstrel::Platform
