// The HTTP layer's splitters over arbitrary text: URLs and extra header lines. What a split gives
// must be safe to put on a request line or into a header block (no byte that would end or split
// one), and a split URL put back together must split to the same parts. The input is read as
// UTF-8 or, when its first byte is odd, as UTF-16 units, so that lone surrogates and NULs reach
// the splitters too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Http.h"
#include "Platform/Utf8.h"

namespace QP = Quenstrel::Platform;

namespace
{

void Require(bool pCondition)
{
    if (!pCondition)
        abort();
}

bool IsSafe(char c)
{
    return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
}

void CheckUrl(const std::u16string& pText)
{
    QP::HttpUrl url;
    if (!QP::SplitHttpUrl(pText, url))
        return;
    Require(!url.host.empty() && url.host.size() <= QP::kMaxHttpUrlPart);
    Require(url.port >= 1 && url.port <= 65535);
    Require(!url.path.empty() && url.path[0] == '/');
    for (char c : url.host)
        Require(IsSafe(c) && c != '/' && c != '?' && c != '#' && c != '@');
    for (char c : url.path)
        Require(IsSafe(c) && c != '#');

    // Escapes count three characters each in the joined URL, which may then be too long.
    if (url.path.size() > QP::kMaxHttpUrlPart)
        return;
    const std::string joined = (url.secure ? "https://" : "http://") + url.host + ":" + std::to_string(url.port) + url.path;
    QP::HttpUrl again;
    Require(QP::SplitHttpUrl(QP::Utf8ToUtf16(joined, QP::Utf8Policy::Replace), again));
    Require(again.secure == url.secure && again.host == url.host && again.port == url.port && again.path == url.path);
}

void CheckHeaders(const std::u16string& pText)
{
    std::vector<std::string> lines;
    if (!QP::SplitHttpHeaders(pText, lines))
        return;
    for (const std::string& line : lines)
    {
        Require(line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
        const size_t colon = line.find(':');
        Require(colon != std::string::npos && colon > 0);
        for (size_t i = 0; i < colon; ++i)
            Require(IsSafe(line[i]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::u16string units;
    if (size > 0 && (data[0] & 1))
    {
        for (size_t i = 1; i + 1 < size; i += 2)
            units += char16_t(data[i] | (data[i + 1] << 8));
    }
    else if (size > 0)
        units = QP::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), QP::Utf8Policy::Replace);
    CheckUrl(units);
    CheckHeaders(units);
    return 0;
}
