// cHttpClient: one HTTP or HTTPS request at a time on a thread of its own, for engine modules
// that fetch or post. SendRequest hands URL, extra headers, verb and body to the client's thread
// and returns at once; that thread sends the request, reads the whole response and hands it to
// the result delegates (the body, its Content-Type, and the body as text when the type is
// textual), or the error code to the failure delegates. The status code is not looked at: an
// error page is a result like any other. A response whose body passes the cap of the options
// (default 1 GiB) fails with 8; a header text that would inject lines fails with 12153 and sends
// nothing. Connections are kept between requests of one client. Redirects are followed (see
// Platform/Http.h); the Authorization, Cookie and Proxy-Authorization lines of the extra
// headers go only to the scheme, host and port of the request's URL: a redirect elsewhere drops
// them, as curl does on its own redirects, and a later hop back does not bring them back.
//
// sHttpResponse is the record the result delegates get; cBuffer a counted copy of a byte block,
// the body of a request.
//
// Threads: SendRequest, IsRequesting and SetOptions may be called from any thread; the object's
// lock guards the request and is held while the delegates run, on the client's thread. A delegate
// still sees IsRequesting() true and must not start the next request from within the call.
// Terminate ends a running request at once; neither kind of delegate is called for it then.
// Constructing a client creates the cNetworking instance if there is none.
#pragma once

#include <atomic>

#include "Base/Array.h"
#include "Base/DelegateList.h"
#include "Base/Object.h"
#include "Base/String.h"
#include "Multithreading/Event.h"
#include "Multithreading/Thread.h"
#include "Platform/Http.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class cHttpClient;

struct sHttpResponse
{
    const unsigned char* mData = nullptr;  // null when the body is empty
    unsigned int mSize = 0;
    cString mContentType;  // empty when the response has none
    cString mText;         // the body as text when it is textual, else empty
};

class QUENSTREL_COMMON_API cBuffer : public cReferenced
{
public:
    // A copy of pSize bytes (pSize >= 0 is asserted; 0 leaves the buffer empty).
    cBuffer(const void* pData, int pSize);

    int AddRef() override;
    int Release() override;

    const unsigned char* Data() const { return mData; }
    int Size() const { return mSize; }

protected:
    ~cBuffer() override;

private:
    tArray<unsigned char> mBytes;
    const unsigned char* mData = nullptr;
    int mSize = 0;
};

typedef Platform::HttpOptions sHttpOptions;

class QUENSTREL_COMMON_API cHttpClient : public cThread
{
public:
    // (the client, the response), valid only during the call.
    tDelegateList<cHttpClient, sHttpResponse*> mResultDelegates;
    // (the client, the error code).
    tDelegateList<cHttpClient, unsigned int> mFailureDelegates;

    // Starts the thread, which waits for requests. A session that cannot be opened is an
    // assertion failure.
    explicit cHttpClient(const cString& pName);
    ~cHttpClient() override;

    // Starts a request with pSize bytes of pData as body, or none when pData is null. A URL
    // without "://" gets "http://" in front. Starting while a request runs is an assertion
    // failure ("!mRequesting").
    void SendRequest(const cString& pURL, const cString& pHeaders, const cString& pVerb, const void* pData,
                     int pSize);
    // The same with the text's UTF-16LE bytes as body, without its terminating NUL; no body when
    // pText is null.
    void SendRequest(const cString& pURL, const cString& pHeaders, const cString& pVerb, const char16_t* pText);

    bool IsRequesting() const { return mRequesting; }

    // Time-outs, body cap, redirects and CA file of the next requests.
    void SetOptions(const sHttpOptions& pOptions);
    sHttpOptions Options() const;

    // Whether a Content-Type names text the result decodes, and the code page it decodes with.
    static bool IsTextual(const cString& pContentType);
    static unsigned TextCodePage(const cString& pContentType);

protected:
    void HelpTerminate() override;
    void OnTerminate() override;
    void OnEvent(cEvent* pEvent) override;

private:
    class cBodySink;

    void CloseRequest();
    // Reports the calling thread's last error to the failure delegates, unless request
    // pRequest was closed meanwhile.
    void RequestFailed(unsigned pRequest);

    Platform::HttpSession mHSession = nullptr;
    cEvent mRequestEvent;
    std::atomic<bool> mRequesting{false};
    // Counts SendRequest calls: the end of a request closed by Terminate is never taken for the
    // end of one started after it.
    unsigned mRequestNumber = 0;
    cString mURL;
    cString mHeaders;
    cString mVerb;
    cBuffer* mBody = nullptr;
    tArray<unsigned char> mResponseData;
    sHttpOptions mOptions;
};

}  // namespace Quenstrel::Common
