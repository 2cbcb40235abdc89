/*
 * Splits the text inputs of a WebSocket connection, the URL and the extra request headers, into
 * checked parts. Both splitters build a local result and hand it over only once every check has
 * passed, so a failure leaves the caller's output as it was. Each failure sets the last error and
 * returns false in one step. The two share no state and can run in any order.
 */
#include "Platform/WebSocket.h"

#include "Platform/LastError.h"

namespace Quenstrel::Platform
{

namespace
{

constexpr size_t kMaxUrlPart = 2000;

bool Fail(uint32_t code)
{
    SetLastError(code);
    return false;
}

char16_t Lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

// Only a is folded, and only in A to Z, so b must be given in lower case.
bool SameNoCase(const std::u16string& a, const char16_t* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (Lower(a[i]) != b[i])
            return false;
    // Both must end together: "http" against u"https" stops at i = 4 with an "s" left, so it does
    // not match.
    return i == a.size() && !b[i];
}

}  // namespace

bool SplitUrl(const std::u16string& url, UrlParts& parts)
{
    const size_t schemeEnd = url.find(u"://");
    if (schemeEnd == std::u16string::npos)
        return Fail(12005);
    const std::u16string scheme = url.substr(0, schemeEnd);
    UrlParts result;
    if (SameNoCase(scheme, u"https"))
        result.mSecure = true;
    else if (!SameNoCase(scheme, u"http"))
        return Fail(12006);
    const size_t authorityStart = schemeEnd + 3;
    size_t authorityEnd = url.find_first_of(u"/?#", authorityStart);
    if (authorityEnd == std::u16string::npos)
        authorityEnd = url.size();
    std::u16string authority = url.substr(authorityStart, authorityEnd - authorityStart);
    // User information goes nowhere: the upgrade request carries no credentials of the URL.
    const size_t at = authority.rfind(u'@');
    // The last "@" counts: "a@b@host" leaves "host".
    if (at != std::u16string::npos)
        authority.erase(0, at + 1);
    result.mPort = result.mSecure ? 443 : 80;
    const size_t colon = authority.rfind(u':');
    if (colon != std::u16string::npos)
    {
        const std::u16string port = authority.substr(colon + 1);
        authority.resize(colon);
        // A bare colon, as in "host:", keeps the scheme's default port.
        if (!port.empty())
        {
            // Five digits at most keep value within 99999, so the int cannot overflow; leading
            // zeros count too, so "00080" gives 80 but "000080" fails.
            if (port.size() > 5)
                return Fail(12005);
            int value = 0;
            for (char16_t c : port)
            {
                if (c < u'0' || c > u'9')
                    return Fail(12005);
                value = value * 10 + (c - u'0');
            }
            if (value < 1 || value > 65535)
                return Fail(12005);
            result.mPort = value;
        }
    }
    if (authority.empty() || authority.size() > kMaxUrlPart)
        return Fail(12005);
    for (char16_t c : authority)
        if (c <= u' ' || c == 0x7F)
            return Fail(12005);
    result.mHost = authority;
    result.mPath = url.substr(authorityEnd);
    // The fragment stays with the client, as browsers keep it.
    const size_t hash = result.mPath.find(u'#');
    if (hash != std::u16string::npos)
        result.mPath.resize(hash);
    if (result.mPath.empty() || result.mPath[0] != u'/')
        result.mPath.insert(0, 1, u'/');
    if (result.mPath.size() > kMaxUrlPart)
        return Fail(12005);
    // Unlike in the host, a space passes here; RequestTarget percent-encodes it later.
    for (char16_t c : result.mPath)
        if (c < u' ' || c == 0x7F)
            return Fail(12005);
    parts = std::move(result);
    return true;
}

bool SplitHeaders(const std::string& headers, std::vector<HeaderLine>& lines)
{
    std::vector<HeaderLine> result;
    size_t start = 0;
    while (start < headers.size())
    {
        size_t end = headers.find("\r\n", start);
        if (end == std::string::npos)
            end = headers.size();
        const std::string line = headers.substr(start, end - start);
        // After a last line without CR LF this lies past the end, which ends the loop.
        start = end + 2;
        if (line.empty())
            continue;
        if (line.find_first_of("\r\n") != std::string::npos)
            return Fail(12153);
        // The first colon splits, so a value may hold more of them.
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            return Fail(12153);
        HeaderLine header;
        header.mName = line.substr(0, colon);
        // Without the cast, bytes from 0x80 up would be negative where char is signed and be
        // refused as control characters.
        for (char c : header.mName)
            if (c == ' ' || c == '\t' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                return Fail(12153);
        size_t valueStart = colon + 1;
        while (valueStart < line.size() && (line[valueStart] == ' ' || line[valueStart] == '\t'))
            ++valueStart;
        size_t valueEnd = line.size();
        while (valueEnd > valueStart && (line[valueEnd - 1] == ' ' || line[valueEnd - 1] == '\t'))
            --valueEnd;
        header.mValue = line.substr(valueStart, valueEnd - valueStart);
        result.push_back(std::move(header));
    }
    // Replaces what lines held; empty input gives an empty list and true.
    lines = std::move(result);
    return true;
}

}  // namespace Quenstrel::Platform
