/*
 * Turns a caller's UTF-16 URL, header text and verb into the bytes a request carries, and decides
 * what becomes of the request after a redirect. The three parsing functions build a local result
 * and hand it over only on success, so a failed call leaves the output as it was and the last
 * error set. PerformHttpRequest runs them first; for each redirect it follows, it splits the
 * target with SplitHttpUrl again and then adjusts verb, body and credentials. DropHttpCredentials
 * depends on the line form SplitHttpHeaders produces.
 */
#include "Platform/Http.h"

#include <algorithm>

#include "Platform/LastError.h"
#include "Platform/Utf8.h"

namespace Quenstrel::Platform
{

namespace
{

constexpr uint32_t kErrorInvalidUrl = 12005;
constexpr uint32_t kErrorUnrecognizedScheme = 12006;
constexpr uint32_t kErrorInvalidHeader = 12153;

// Returns false in every case, so a parser can set the last error and leave in one statement.
bool Fail(uint32_t code)
{
    SetLastError(code);
    return false;
}

char16_t FoldAscii(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

// Only text is folded: lower must already be in lower case, or nothing matches it.
bool EqualsIgnoringCase(std::u16string_view text, std::u16string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (FoldAscii(text[i]) != lower[i])
            return false;
    return true;
}

bool IsAlnum(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool IsHostChar(char16_t c)
{
    return IsAlnum(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~';
}

bool IsIpv6LiteralChar(char16_t c)
{
    return IsAlnum(c) || c == u':' || c == u'.' || c == u'%';
}

// Characters a request line must not carry as they are: what would end or split it, and what
// RFC 3986 leaves out of a URL.
bool NeedsEscape(char16_t c)
{
    // '%' is not in the set, so an escape already in the URL, such as "%20", passes through and is
    // not encoded twice.
    if (c <= 0x20 || c >= 0x7F)
        return true;
    switch (c)
    {
    case u'"': case u'<': case u'>': case u'\\': case u'^': case u'`': case u'{': case u'|': case u'}':
        return true;
    default:
        return false;
    }
}

void AppendEscaped(std::string& out, std::u16string_view text)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char16_t c = text[i];
        if (!NeedsEscape(c))
        {
            out += char(c);
            continue;
        }
        // A surrogate pair goes through UTF-8 as one character, a lone surrogate as U+FFFD.
        size_t length = 1;
        // The bounds test comes before text[i + 1] is read, so a high surrogate at the very end
        // counts as a lone one.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            length = 2;
        std::string bytes;
        Utf16ToUtf8(text.substr(i, length), Utf8Policy::Replace, bytes);
        i += length - 1;
        // Each UTF-8 byte becomes three characters: U+00E9 is the bytes C3 A9 and comes out as
        // "%C3%A9". The loop variable is unsigned so that b >> 4 stays within 0 to 15 for bytes
        // from 0x80 up.
        for (unsigned char b : bytes)
        {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
}

bool ParsePort(std::u16string_view text, int& port)
{
    // Five digits at most keep value at or below 99999, so the sum cannot overflow before the
    // range check. Leading zeros count as digits: "00080" gives 80, "000080" fails.
    if (text.empty() || text.size() > 5)
        return false;
    int value = 0;
    for (char16_t c : text)
    {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
    }
    if (value < 1 || value > 65535)
        return false;
    port = value;
    return true;
}

bool IsTokenChar(char16_t c)
{
    if (c <= 0x20 || c >= 0x7F)
        return false;
    switch (c)
    {
    case u'(': case u')': case u',': case u'/': case u':': case u';': case u'<': case u'=': case u'>':
    case u'?': case u'@': case u'[': case u'\\': case u']': case u'{': case u'}': case u'"':
        return false;
    default:
        return true;
    }
}

}  // namespace

bool SplitHttpUrl(std::u16string_view url, HttpUrl& out)
{
    const size_t schemeEnd = url.find(u"://");
    if (schemeEnd == std::u16string_view::npos)
        return Fail(kErrorUnrecognizedScheme);
    const std::u16string_view scheme = url.substr(0, schemeEnd);
    HttpUrl result;
    if (EqualsIgnoringCase(scheme, u"https"))
        result.secure = true;
    else if (!EqualsIgnoringCase(scheme, u"http"))
        return Fail(kErrorUnrecognizedScheme);

    std::u16string_view rest = url.substr(schemeEnd + 3);
    const size_t authorityEnd = rest.find_first_of(u"/?#");
    std::u16string_view authority = rest.substr(0, authorityEnd);
    // substr throws when its start is past the end, so a URL that stops after the authority needs
    // the npos case of its own.
    std::u16string_view tail = authorityEnd == std::u16string_view::npos ? std::u16string_view() : rest.substr(authorityEnd);

    // The last '@' ends the credentials, so a password may hold one: "u:p@q@host" leaves "host".
    const size_t at = authority.rfind(u'@');
    if (at != std::u16string_view::npos)
        authority = authority.substr(at + 1);

    std::u16string_view host;
    std::u16string_view port;
    bool hasPort = false;
    if (!authority.empty() && authority[0] == u'[')
    {
        // The colons inside an IPv6 literal are not port separators, so the host runs to the
        // bracket: "[::1]:8080" gives host "[::1]" and port "8080". A close of 1 means empty
        // brackets.
        const size_t close = authority.find(u']');
        if (close == std::u16string_view::npos || close == 1)
            return Fail(kErrorInvalidUrl);
        host = authority.substr(0, close + 1);
        for (char16_t c : host.substr(1, host.size() - 2))
            if (!IsIpv6LiteralChar(c))
                return Fail(kErrorInvalidUrl);
        std::u16string_view after = authority.substr(close + 1);
        if (!after.empty())
        {
            if (after[0] != u':')
                return Fail(kErrorInvalidUrl);
            hasPort = true;
            port = after.substr(1);
        }
    }
    else
    {
        // Splitting at the first colon makes an IPv6 address without brackets fail: "fe80::1"
        // leaves ":1" as the port, which ParsePort refuses.
        const size_t colon = authority.find(u':');
        host = authority.substr(0, colon);
        if (colon != std::u16string_view::npos)
        {
            hasPort = true;
            port = authority.substr(colon + 1);
        }
        for (char16_t c : host)
            if (!IsHostChar(c))
                return Fail(kErrorInvalidUrl);
    }
    if (host.empty() || host.size() > kMaxHttpUrlPart)
        return Fail(kErrorInvalidUrl);
    // The default is set first because ParsePort writes its output only when it succeeds.
    result.port = result.secure ? 443 : 80;
    // "host:" with nothing after the colon is the default port.
    if (hasPort && !port.empty() && !ParsePort(port, result.port))
        return Fail(kErrorInvalidUrl);

    const size_t fragment = tail.find(u'#');
    if (fragment != std::u16string_view::npos)
        tail = tail.substr(0, fragment);
    // The limit counts UTF-16 units before escaping, so the path stored can be longer: one unit
    // may grow to nine characters, as U+4E2D does in "%E4%B8%AD".
    if (tail.size() > kMaxHttpUrlPart)
        return Fail(kErrorInvalidUrl);
    // The character checks above let only ASCII through, so the narrowing loses nothing.
    for (char16_t c : host)
        result.host += char(c);
    if (tail.empty() || tail[0] != u'/')
        result.path = "/";
    AppendEscaped(result.path, tail);
    out = std::move(result);
    return true;
}

bool SplitHttpHeaders(std::u16string_view headers, std::vector<std::string>& lines)
{
    std::vector<std::string> result;
    size_t start = 0;
    while (start < headers.size())
    {
        size_t end = headers.find(u"\r\n", start);
        if (end == std::u16string_view::npos)
            end = headers.size();
        const std::u16string_view line = headers.substr(start, end - start);
        // After the last line start lies beyond the end of headers, which ends the loop before
        // find or substr uses it.
        start = end + 2;
        if (line.empty())
            continue;
        // Lines are cut at CR LF, so a CR or LF still present stands alone. The length 3 is
        // explicit because the view would otherwise end at the NUL.
        if (line.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos)
            return Fail(kErrorInvalidHeader);
        const size_t colon = line.find(u':');
        if (colon == std::u16string_view::npos || colon == 0)
            return Fail(kErrorInvalidHeader);
        for (char16_t c : line.substr(0, colon))
            if (!IsTokenChar(c))
                return Fail(kErrorInvalidHeader);
        std::string bytes;
        Utf16ToUtf8(line, Utf8Policy::Replace, bytes);
        result.push_back(std::move(bytes));
    }
    lines = std::move(result);
    return true;
}

bool HttpVerbBytes(std::u16string_view verb, std::string& out)
{
    if (verb.empty())
    {
        out = "GET";
        return true;
    }
    std::string result;
    for (char16_t c : verb)
    {
        // Token characters are all ASCII, so the cast below keeps each one as it is.
        if (!IsTokenChar(c))
            return Fail(87);
        result += char(c);
    }
    out = std::move(result);
    return true;
}

bool FollowsHttpRedirect(int status, bool fromSecure, std::string_view target, int followed, int maxRedirects)
{
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
        return false;
    // followed counts the redirects already taken: with maxRedirects 10, values 0 to 9 go on, and
    // 0 allows none.
    if (followed >= maxRedirects)
        return false;
    // A relative target is refused here, so the caller has to resolve it against the request's URL
    // first.
    const size_t schemeEnd = target.find("://");
    if (schemeEnd == std::string_view::npos)
        return false;
    std::string scheme(target.substr(0, schemeEnd));
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    if (scheme == "https")
        return true;
    return scheme == "http" && !fromSecure;
}

std::string RedirectedHttpVerb(int status, const std::string& verb, bool* keepBody)
{
    // A HEAD request never keeps a body, not even after 307 or 308. A PUT goes on as GET without
    // its body after 303, but unchanged after 307.
    const bool toGet = (status == 301 || status == 302 || status == 303) && verb != "HEAD";
    if (keepBody)
        *keepBody = !toGet && verb != "HEAD";
    return toGet ? std::string("GET") : verb;
}

bool IsSameHttpOrigin(const HttpUrl& a, const HttpUrl& b)
{
    if (a.secure != b.secure || a.port != b.port || a.host.size() != b.host.size())
        return false;
    for (size_t i = 0; i < a.host.size(); ++i)
        if (FoldAscii(char16_t(a.host[i])) != FoldAscii(char16_t(b.host[i])))
            return false;
    return true;
}

void DropHttpCredentials(std::vector<std::string>& lines)
{
    const auto isCredential = [](const std::string& line) {
        // SplitHttpHeaders keeps the name free of blanks: nothing to trim.
        const std::string_view name = std::string_view(line).substr(0, line.find(':'));
        // EqualsIgnoringCase takes UTF-16; widening char by char is enough because
        // SplitHttpHeaders admits only ASCII in names.
        const std::u16string wide(name.begin(), name.end());
        return EqualsIgnoringCase(wide, u"authorization") || EqualsIgnoringCase(wide, u"cookie") ||
               EqualsIgnoringCase(wide, u"proxy-authorization");
    };
    lines.erase(std::remove_if(lines.begin(), lines.end(), isCredential), lines.end());
}

}  // namespace Quenstrel::Platform
