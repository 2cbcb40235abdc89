#include "Platform/Http.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

#include <strings.h>

#include <curl/curl.h>

#include "Platform/FileSystem.h"
#include "Platform/LastError.h"
#include "Platform/Utf8.h"

namespace Quenstrel::Platform
{

struct HttpSessionObject
{
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    std::string userAgent;
    std::atomic<bool> cancelled{false};
    // A transfer is in curl's hands and may sleep in curl_multi_poll: only then does a
    // cancellation need curl's wake-up (a write now, and reads that drain it in the next poll).
    std::atomic<bool> transferring{false};
};

namespace
{

using Clock = std::chrono::steady_clock;

// WinHTTP's default bound on a response's header block.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr long kReceiveBufferBytes = 256 * 1024;

constexpr uint32_t kErrorOutOfMemory = 8;
constexpr uint32_t kErrorTimeout = 12002;
constexpr uint32_t kErrorInternal = 12004;
constexpr uint32_t kErrorNameNotResolved = 12007;
constexpr uint32_t kErrorCancelled = 12017;
constexpr uint32_t kErrorCannotConnect = 12029;
constexpr uint32_t kErrorConnectionError = 12030;
constexpr uint32_t kErrorConnectionReset = 12031;
constexpr uint32_t kErrorCertDateInvalid = 12037;
constexpr uint32_t kErrorCertCommonNameInvalid = 12038;
constexpr uint32_t kErrorInvalidCa = 12045;
constexpr uint32_t kErrorInvalidServerResponse = 12152;
constexpr uint32_t kErrorSecureChannel = 12157;
constexpr uint32_t kErrorSecureFailure = 12175;
constexpr uint32_t kErrorHeaderSizeOverflow = 12183;

// The state one transfer shares with curl's callbacks.
struct Transfer
{
    CURL* easy = nullptr;
    const HttpOptions* options = nullptr;
    HttpBodySink* sink = nullptr;
    bool secure = false;
    bool noBody = false;
    int followed = 0;
    size_t blockHeaderBytes = 0;
    uint64_t headerBytes = 0;
    bool blockStart = true;  // the next header line begins a block
    bool headersDone = false;
    bool following = false;
    std::string location;  // the current header block's Location
    std::string target;    // the redirect's target, resolved against the request's URL
    uint64_t bodyBytes = 0;
    uint32_t failure = 0;  // set by a callback that stopped the transfer
};

// Resolves the Location against the URL of the request as curl does for CURLINFO_REDIRECT_URL:
// false when it does not resolve.
bool ResolveTarget(const Transfer& t, std::string& target)
{
    char* base = nullptr;
    if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &base) != CURLE_OK || !base)
        return false;
    CURLU* url = curl_url();
    if (!url)
        return false;
    char* resolved = nullptr;
    const bool ok = curl_url_set(url, CURLUPART_URL, base, 0) == CURLUE_OK &&
                    curl_url_set(url, CURLUPART_URL, t.location.c_str(),
                                 CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK &&
                    curl_url_get(url, CURLUPART_URL, &resolved, 0) == CURLUE_OK;
    if (ok)
        target = resolved;
    curl_free(resolved);
    curl_url_cleanup(url);
    return ok;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    Transfer& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    t.headerBytes += length;
    // Only a status line starts a new block; a header line that looks like one counts on.
    if (t.blockStart && length >= 5 && std::char_traits<char>::compare(data, "HTTP/", 5) == 0)
    {
        t.blockHeaderBytes = 0;
        t.headersDone = false;
        t.location.clear();
    }
    t.blockStart = false;
    t.blockHeaderBytes += length;
    if (t.blockHeaderBytes > kMaxHeaderBytes)
    {
        t.failure = kErrorHeaderSizeOverflow;
        return 0;
    }
    const bool blank = (length == 2 && data[0] == '\r') || (length == 1 && data[0] == '\n');
    if (!blank)
    {
        if (length > 9 && strncasecmp(data, "location:", 9) == 0)
        {
            size_t begin = 9, end = length;
            while (begin < end && (data[begin] == ' ' || data[begin] == '\t'))
                ++begin;
            while (end > begin && (data[end - 1] == '\r' || data[end - 1] == '\n' || data[end - 1] == ' '))
                --end;
            t.location.assign(data + begin, end - begin);
        }
        return length;
    }
    t.blockStart = true;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200)
        return length;  // an interim response; the real one follows
    t.headersDone = true;
    if (!t.location.empty())
    {
        // Decided on the target as it will be requested: "http:/host/x" has no "://" but is
        // no relative reference.
        if (ResolveTarget(t, t.target) &&
            FollowsHttpRedirect(int(status), t.secure, t.target, t.followed, t.options->maxRedirects))
        {
            t.following = true;
            return length;
        }
    }
    curl_off_t expected = -1;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    if (expected >= 0 && !t.noBody)
    {
        if (uint64_t(expected) > t.options->maxBodyBytes)
        {
            t.failure = kErrorOutOfMemory;
            return 0;
        }
        t.sink->ExpectBody(uint64_t(expected));
    }
    return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    Transfer& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    // A followed redirect's body is dropped, but bounded all the same.
    t.bodyBytes += length;
    if (t.following && t.bodyBytes <= t.options->maxBodyBytes)
        return length;
    if (t.bodyBytes > t.options->maxBodyBytes || !t.sink->AppendBody(data, length))
    {
        t.failure = kErrorOutOfMemory;
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

uint32_t CertificateError(CURL* easy)
{
    long verify = 0;
    curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
    switch (verify)
    {
    case 0:   // the chain is good: curl's own host name check failed,
    case 1:   // which it records as "unspecified"
    case 62:  // X509_V_ERR_HOSTNAME_MISMATCH
        return kErrorCertCommonNameInvalid;
    case 9:   // not yet valid
    case 10:  // expired
        return kErrorCertDateInvalid;
    case 2:   // unable to get issuer certificate
    case 18:  // self-signed
    case 19:  // self-signed in chain
    case 20:  // unable to get local issuer
    case 21:  // unable to verify the first certificate
        return kErrorInvalidCa;
    default:
        return kErrorSecureFailure;
    }
}

uint32_t TransferError(CURLcode code, const Transfer& t)
{
    if (t.failure)
        return t.failure;
    switch (code)
    {
    case CURLE_UNSUPPORTED_PROTOCOL:  // also what a status line that is not HTTP gives
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP3:
        return kErrorInvalidServerResponse;
    case CURLE_URL_MALFORMAT:
        return 12005;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
        return kErrorNameNotResolved;
    case CURLE_COULDNT_CONNECT:
        return kErrorCannotConnect;
    case CURLE_PARTIAL_FILE:
        return kErrorConnectionError;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    {
        long osError = 0;
        curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &osError);
        return osError == ECONNRESET ? kErrorConnectionReset : kErrorConnectionError;
    }
    case CURLE_OUT_OF_MEMORY:
        // curl's own bound on one header line comes before ours on the block.
        return t.headersDone ? kErrorOutOfMemory : kErrorHeaderSizeOverflow;
    case CURLE_OPERATION_TIMEDOUT:
        return kErrorTimeout;
    case CURLE_SSL_CONNECT_ERROR:
        return kErrorSecureChannel;
    case CURLE_PEER_FAILED_VERIFICATION:
        return CertificateError(t.easy);
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
        return kErrorSecureFailure;
    case CURLE_ABORTED_BY_CALLBACK:
        return kErrorCancelled;
    default:
        return kErrorInternal;
    }
}

bool HasHeader(const std::vector<std::string>& lines, std::string_view name)
{
    for (const std::string& line : lines)
    {
        if (line.size() <= name.size() || line[name.size()] != ':')
            continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i)
        {
            char c = line[i];
            if (c >= 'A' && c <= 'Z')
                c = char(c + 32);
            same = c == name[i];
        }
        if (same)
            return true;
    }
    return false;
}

class HeaderList
{
public:
    ~HeaderList() { curl_slist_free_all(mList); }
    bool Add(const std::string& line)
    {
        curl_slist* list = curl_slist_append(mList, line.c_str());
        if (!list)
            return false;
        mList = list;
        return true;
    }
    curl_slist* Get() const { return mList; }

private:
    curl_slist* mList = nullptr;
};

struct Attempt
{
    HttpUrl url;
    std::string verb;
    const void* body = nullptr;
    size_t bodySize = 0;
};

// Runs one transfer on the session's easy handle until it ends, fails or is cancelled: CURLE_OK
// or the failure's code in *error.
bool RunTransfer(HttpSessionObject& s, Transfer& t, const Attempt& a, uint32_t* error)
{
    if (curl_multi_add_handle(s.multi, s.easy) != CURLM_OK)
    {
        *error = kErrorInternal;
        return false;
    }
    // Before the loop reads the cancellation: a CancelHttpRequest that finds no transfer
    // running has stored its flag first, and the loop sees it (both sequentially consistent).
    s.transferring.store(true);
    bool ok = false;
    Clock::time_point lastActivity = Clock::now();
    uint64_t lastProgress = 0;
    for (;;)
    {
        int running = 0;
        if (curl_multi_perform(s.multi, &running) != CURLM_OK)
        {
            *error = kErrorInternal;
            break;
        }
        bool done = false;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(s.multi, &queued))
        {
            if (message->msg == CURLMSG_DONE && message->easy_handle == s.easy)
            {
                done = true;
                ok = message->data.result == CURLE_OK;
                if (!ok)
                    *error = TransferError(message->data.result, t);
            }
        }
        if (done)
            break;
        if (s.cancelled.load())
        {
            *error = kErrorCancelled;
            break;
        }

        // Time-outs of sending and receiving run from the last byte that moved, once the
        // connection stands; until then curl's connect time-out rules.
        const Clock::time_point now = Clock::now();
        curl_off_t pretransfer = 0, sent = 0, received = 0;
        curl_easy_getinfo(s.easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        curl_easy_getinfo(s.easy, CURLINFO_SIZE_UPLOAD_T, &sent);
        curl_easy_getinfo(s.easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
        const uint64_t progress = uint64_t(sent) + uint64_t(received) + t.headerBytes;
        if (pretransfer <= 0 || progress != lastProgress)
        {
            lastActivity = now;
            lastProgress = progress;
        }
        const bool sending = uint64_t(sent) < a.bodySize;
        const auto limit = std::chrono::milliseconds(sending ? t.options->sendTimeoutMs : t.options->receiveTimeoutMs);
        const auto idle = now - lastActivity;
        if (idle >= limit)
        {
            *error = kErrorTimeout;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - idle).count() + 1;
        curl_multi_poll(s.multi, nullptr, 0, int(std::min<long long>(left, 1000)), nullptr);
    }
    s.transferring.store(false, std::memory_order_relaxed);
    curl_multi_remove_handle(s.multi, s.easy);
    return ok;
}

bool Configure(HttpSessionObject& s, Transfer& t, const Attempt& a, const std::vector<std::string>& lines,
               const HttpOptions& options, HeaderList& headers)
{
    CURL* e = s.easy;
    curl_easy_reset(e);
    std::string url = (a.url.secure ? "https://" : "http://") + a.url.host + ":" + std::to_string(a.url.port) + a.url.path;
    bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Fewer, larger reads: a large body costs one pass through the loop per buffer.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, s.userAgent.c_str());
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(std::max<uint32_t>(options.connectTimeoutMs, 1)));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    if (!options.caFile.empty())
    {
        std::string native;
        if (!PathToNative(options.caFile, native))
        {
            SetLastError(kErrorSecureFailure);
            return false;
        }
        ok = ok && curl_easy_setopt(e, CURLOPT_CAINFO, native.c_str()) == CURLE_OK;
    }

    const bool hasBody = a.body && a.bodySize;
    if (a.verb == "HEAD")
    {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        t.noBody = true;
    }
    else if (a.verb == "GET" && !hasBody)
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    else
    {
        // Every other verb states its body's length, 0 included, as WinHTTP does.
        static const char kNothing[] = "";
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(hasBody ? a.bodySize : 0));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, hasBody ? a.body : kNothing);
        if (a.verb != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, a.verb.c_str());
    }

    // curl's own additions, which the request must not carry unless the caller asks for them.
    for (const char* name : {"accept", "expect", "content-type"})
        if (!HasHeader(lines, name))
        {
            std::string blank = std::string(name) + ":";
            ok = ok && headers.Add(blank);
        }
    for (const std::string& line : lines)
        ok = ok && headers.Add(line);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.Get());
    if (!ok)
        SetLastError(kErrorInternal);
    return ok;
}

}  // namespace

HttpSession OpenHttpSession(std::u16string_view userAgent)
{
    static std::once_flag once;
    static CURLcode global = CURLE_OK;
    std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global != CURLE_OK)
    {
        SetLastError(12001);
        return nullptr;
    }
    HttpSessionObject* s = new HttpSessionObject;
    Utf16ToUtf8(userAgent, Utf8Policy::Replace, s->userAgent);
    s->multi = curl_multi_init();
    s->easy = curl_easy_init();
    if (!s->multi || !s->easy)
    {
        CloseHttpSession(s);
        SetLastError(12001);
        return nullptr;
    }
    return s;
}

void CloseHttpSession(HttpSession session)
{
    if (!session)
        return;
    if (session->easy)
        curl_easy_cleanup(session->easy);
    if (session->multi)
        curl_multi_cleanup(session->multi);
    delete session;
}

void CancelHttpRequest(HttpSession session)
{
    if (!session)
        return;
    session->cancelled.store(true);
    if (session->transferring.load())
        curl_multi_wakeup(session->multi);
}

void ResetHttpCancel(HttpSession session)
{
    if (session)
        session->cancelled.store(false, std::memory_order_release);
}

bool PerformHttpRequest(HttpSession session, const HttpRequest& request, const HttpOptions& options,
                        HttpBodySink& sink, HttpResponse& response)
{
    if (!session)
    {
        SetLastError(6);
        return false;
    }
    Attempt a;
    std::vector<std::string> lines;
    if (!SplitHttpUrl(request.url, a.url) || !SplitHttpHeaders(request.headers, lines) ||
        !HttpVerbBytes(request.verb, a.verb))
        return false;
    a.body = request.body;
    a.bodySize = request.body ? request.bodySize : 0;

    for (int followed = 0;; ++followed)
    {
        if (session->cancelled.load(std::memory_order_acquire))
        {
            SetLastError(kErrorCancelled);
            return false;
        }
        Transfer t;
        t.easy = session->easy;
        t.options = &options;
        t.sink = &sink;
        t.secure = a.url.secure;
        t.followed = followed;
        HeaderList headers;
        if (!Configure(*session, t, a, lines, options, headers))
            return false;
        uint32_t error = 0;
        if (!RunTransfer(*session, t, a, &error))
        {
            SetLastError(error);
            return false;
        }
        long status = 0;
        curl_easy_getinfo(session->easy, CURLINFO_RESPONSE_CODE, &status);
        if (t.following)
        {
            // The target the decision was made on.
            HttpUrl next;
            if (SplitHttpUrl(Utf8ToUtf16(t.target, Utf8Policy::Replace), next) && (next.secure || !a.url.secure))
            {
                bool keepBody = false;
                a.verb = RedirectedHttpVerb(int(status), a.verb, &keepBody);
                if (!keepBody)
                {
                    a.body = nullptr;
                    a.bodySize = 0;
                }
                // For good: a later hop back to the first origin comes at another server's word.
                if (!IsSameHttpOrigin(a.url, next))
                    DropHttpCredentials(lines);
                a.url = std::move(next);
                continue;
            }
            SetLastError(kErrorInvalidServerResponse);
            return false;
        }
        response.status = int(status);
        char* type = nullptr;
        curl_easy_getinfo(session->easy, CURLINFO_CONTENT_TYPE, &type);
        response.hasContentType = type != nullptr;
        response.contentType = type ? type : "";
        return true;
    }
}

}  // namespace Quenstrel::Platform
