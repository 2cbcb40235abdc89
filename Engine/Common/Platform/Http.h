// HTTP and HTTPS requests of the platform layer, for the library's HTTP client. A session is one
// caller's connection pool: its requests run one at a time, on whichever thread calls
// PerformHttpRequest, and connections to the same server are reused between them. A request
// blocks until the whole response is read, it fails, or CancelHttpRequest ends it.
//
// Behaviour, as the client's callers rely on it: HTTP/1.1; up to maxRedirects redirects (301,
// 302 and 303 go on as GET, 307 and 308 keep verb and body) are followed, never from https to
// http, and a redirect not followed is itself the response; the caller's Authorization, Cookie
// and Proxy-Authorization lines go to the scheme, host and port of its URL only: a redirect that
// leaves them drops those lines for the rest of the request; the body comes as the server sent
// it (no content decoding); certificates and host names are always checked, against the
// system's store or the CA file of the options; a proxy comes from the environment (http_proxy,
// https_proxy, no_proxy). No header of the request is added beyond Host, User-Agent,
// Content-Length and what the caller gives.
//
// Failures set the last error in the WinHTTP numbering: 12005 bad URL, 12006 a scheme other than
// http and https, 12153 a bad request header, 12007 unknown host, 12029 no connection, 12002
// time-out, 12030 a response cut short, 12031 reset, 12152 a response that is not HTTP, 12183
// response headers over 64 KiB, 12045 unknown certificate authority, 12038 wrong host name in
// the certificate, 12037 expired certificate, 12175 other certificate faults, 12017 cancelled,
// 8 a body over the options' cap.
//
// Threads: a session is used by one thread at a time, but CancelHttpRequest may be called from
// any thread while a request runs. The splitters keep no state and may be called from anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

struct HttpSessionObject;
typedef HttpSessionObject* HttpSession;

// The longest host name and the longest path (with its query) a URL may have, in characters.
constexpr size_t kMaxHttpUrlPart = 2000;

struct HttpOptions
{
    uint32_t connectTimeoutMs = 60000;  // name lookup, connection and TLS handshake
    uint32_t sendTimeoutMs = 30000;     // longest pause while the request goes out
    uint32_t receiveTimeoutMs = 30000;  // longest pause while waiting for or reading the response
    // A response body longer than this fails the request with 8. At most 2^31 - 1: the client
    // keeps the body in one array.
    uint64_t maxBodyBytes = uint64_t(1) << 30;
    int maxRedirects = 10;
    // A file of trusted certificates (PEM) in library form; empty: the system's store.
    std::u16string caFile;
};

// A URL split as a request needs it. Host and path are ASCII: characters beyond it, blanks and
// control characters are percent-encoded as UTF-8 in the path.
struct HttpUrl
{
    bool secure = false;
    std::string host;  // an IPv6 literal keeps its brackets
    int port = 0;      // the URL's, else 80 or 443
    std::string path;  // from the first "/" or "?", with the query, without any fragment; at least "/"
};

// Splits "scheme://[user[:password]@]host[:port][/path][?query][#fragment]", the scheme being
// http or https in any case (credentials are dropped). False with 12006 for another scheme or
// none, 12005 for an empty or bad host, a bad port, or a host or path longer than
// kMaxHttpUrlPart.
QUENSTREL_COMMON_API bool SplitHttpUrl(std::u16string_view url, HttpUrl& out);

// The caller's extra headers as lines "Name: value" in UTF-8, without line ends. The text is split
// at CR LF; empty lines are skipped. False with 12153, and nothing in lines, when a line holds a
// bare CR, a bare LF or a NUL, has no colon, or its name is empty or holds a blank or a control
// character: such text would add headers of its own.
QUENSTREL_COMMON_API bool SplitHttpHeaders(std::u16string_view headers, std::vector<std::string>& lines);

// The verb as the request line carries it: "GET" for an empty one. False with 87 for a verb
// that is not an HTTP token (a blank, a control character, a separator).
QUENSTREL_COMMON_API bool HttpVerbBytes(std::u16string_view verb, std::string& out);

// Whether a response redirects the request: a 301, 302, 303, 307 or 308 with a target, while
// fewer than maxRedirects were followed, never from https to http.
QUENSTREL_COMMON_API bool FollowsHttpRedirect(int status, bool fromSecure, std::string_view target,
                                              int followed, int maxRedirects);
// The verb after a redirect: GET after 301, 302 and 303 (HEAD stays HEAD), else the verb as it
// was; *keepBody tells whether the body goes along.
QUENSTREL_COMMON_API std::string RedirectedHttpVerb(int status, const std::string& verb, bool* keepBody);

// Whether two URLs name one origin: scheme, host (in any case) and port alike.
QUENSTREL_COMMON_API bool IsSameHttpOrigin(const HttpUrl& a, const HttpUrl& b);
// Removes the lines of the credential headers (Authorization, Cookie, Proxy-Authorization, names
// in any case) from lines as SplitHttpHeaders makes them.
QUENSTREL_COMMON_API void DropHttpCredentials(std::vector<std::string>& lines);

// Where a request puts the body of the response it delivers (a redirect that is followed puts
// nothing). Called on the requesting thread.
class HttpBodySink
{
public:
    // The body will have about total bytes (the response's Content-Length); only a hint.
    virtual void ExpectBody(uint64_t total) { (void)total; }
    // Takes the next bytes; false fails the request with 8.
    virtual bool AppendBody(const void* data, size_t size) = 0;

protected:
    ~HttpBodySink() = default;
};

struct HttpRequest
{
    std::u16string_view url;
    std::u16string_view headers;
    std::u16string_view verb;  // empty: GET
    const void* body = nullptr;
    size_t bodySize = 0;
};

struct HttpResponse
{
    int status = 0;
    bool hasContentType = false;
    std::string contentType;  // the header's bytes as sent
};

// A session whose requests name userAgent; null with the last error set.
QUENSTREL_COMMON_API HttpSession OpenHttpSession(std::u16string_view userAgent);
// Frees the session and its connections; null is ignored. Not while a request runs.
QUENSTREL_COMMON_API void CloseHttpSession(HttpSession session);

// Performs one request: true with response filled and the body given to sink, false with the
// last error set (see above).
QUENSTREL_COMMON_API bool PerformHttpRequest(HttpSession session, const HttpRequest& request,
                                             const HttpOptions& options, HttpBodySink& sink,
                                             HttpResponse& response);

// Makes the running request of session, or the next one unless ResetHttpCancel comes first,
// fail with 12017 as soon as it notices, which it does at once. Any thread. When no request
// runs it only sets the flag, without a system call.
QUENSTREL_COMMON_API void CancelHttpRequest(HttpSession session);
// Clears a cancellation, so the next request runs.
QUENSTREL_COMMON_API void ResetHttpCancel(HttpSession session);

}  // namespace Quenstrel::Platform
