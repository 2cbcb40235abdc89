// What a WebSocket server and a caller hand the client, over arbitrary bytes: the Engine.IO open
// packet read for its ping settings, and the URL and header splitters of the upgrade. The first
// byte chooses the reader; the rest is the text (UTF-8 for the packet and the headers, the URL
// as UTF-16 units). Whatever comes, the settings stay in their range or as they were, and what a
// splitter accepts can go on a request line as it is: no control character, no line break.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Base/String.h"
#include "Networking/WebsocketClient.h"
#include "Platform/WebSocket.h"

using namespace Quenstrel;

namespace
{

void Require(bool pCondition)
{
    if (!pCondition)
        abort();
}

bool Clean(const std::u16string& pText)
{
    for (char16_t c : pText)
        if (c < u' ' || c == 0x7F)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned choice = data[0] % 3;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const int length = int(size - 1);
    if (choice == 0)
    {
        const Common::cString packet(0, text, length, 65001);
        const double unset = -1;
        double interval = unset, timeout = unset;
        Common::cWebsocketClient::ReadOpenPacket(packet, interval, timeout);
        for (double value : {interval, timeout})
            Require(value == unset || (value >= 0 && value <= 86400000.0));
    }
    else if (choice == 1)
    {
        std::u16string url;
        for (int i = 0; i + 1 < length; i += 2)
            url += char16_t(uint8_t(text[i]) | uint8_t(text[i + 1]) << 8);
        Platform::UrlParts parts;
        if (Platform::SplitUrl(url, parts))
        {
            Require(!parts.mHost.empty() && parts.mHost.size() <= 2000 && Clean(parts.mHost));
            Require(parts.mHost.find_first_of(u" /?#@") == std::u16string::npos);
            Require(parts.mPort >= 1 && parts.mPort <= 65535);
            Require(!parts.mPath.empty() && parts.mPath[0] == u'/' && parts.mPath.size() <= 2000 && Clean(parts.mPath));
        }
    }
    else
    {
        std::vector<Platform::HeaderLine> lines;
        if (Platform::SplitHeaders(std::string(text, size_t(length)), lines))
            for (const Platform::HeaderLine& line : lines)
            {
                Require(!line.mName.empty() && line.mName.find_first_of(": \t\r\n") == std::string::npos);
                Require(line.mValue.find_first_of("\r\n") == std::string::npos);
            }
    }
    return 0;
}
