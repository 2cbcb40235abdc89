#include "Networking/HttpClient.h"

#include <climits>
#include <string>

#include "Base/Debug.h"
#include "Base/StringUtils.h"
#include "Base/Utils.h"
#include "Multithreading/CriticalSection.h"
#include "Networking/Networking.h"
#include "Platform/CodePage.h"
#include "Platform/LastError.h"

namespace Quenstrel::Common
{

cBuffer::cBuffer(const void* pData, int pSize)
{
    QASSERT(pSize >= 0);
    if (pSize > 0 && pData)
    {
        mBytes.Append(static_cast<const unsigned char*>(pData), pSize);
        mData = &mBytes[0];
        mSize = pSize;
    }
}

cBuffer::~cBuffer() = default;

int cBuffer::AddRef()
{
    return cReferenced::AddRef();
}

int cBuffer::Release()
{
    return cReferenced::Release();
}

// Puts the body into the client's array, growing it by doubling (a body read in many small
// pieces would otherwise be copied once per piece) but never past the cap.
class cHttpClient::cBodySink : public Platform::HttpBodySink
{
public:
    cBodySink(tArray<unsigned char>& pArray, uint64_t pCap) : mArray(pArray), mCap(pCap < INT_MAX ? pCap : INT_MAX) {}

    // A length the server claims is only a hint: at most kMaxReserve is reserved before the
    // bytes arrive, so a claim alone never takes the memory it names.
    void ExpectBody(uint64_t pTotal) override
    {
        const uint64_t reserve = pTotal < kMaxReserve ? pTotal : kMaxReserve;
        if (reserve > uint64_t(mArray.Capacity()) && pTotal <= mCap)
        {
            const int count = mArray.Count();
            mArray.SetAllocUnit(1);
            mArray.SetCount(int(reserve));
            mArray.SetCount(count);
        }
    }

    bool AppendBody(const void* pData, size_t pSize) override
    {
        const uint64_t need = uint64_t(mArray.Count()) + pSize;
        if (need > mCap)
            return false;
        if (need > uint64_t(mArray.Capacity()))
        {
            const uint64_t capacity = uint64_t(mArray.Capacity());
            uint64_t step = capacity > 65536 ? capacity : 65536;
            if (capacity + step > mCap)
                step = mCap - capacity;
            mArray.SetAllocUnit(int(step));
        }
        mArray.Append(static_cast<const unsigned char*>(pData), int(pSize));
        return uint64_t(mArray.Count()) == need;
    }

private:
    static constexpr uint64_t kMaxReserve = uint64_t(4) << 20;

    tArray<unsigned char>& mArray;
    uint64_t mCap;
};

cHttpClient::cHttpClient(const cString& pName) : cThread(pName, -1)
{
    cNetworking::Instance();
    mHSession = Platform::OpenHttpSession(Name().View());
    if (!mHSession)
        cDebug::Assert(u"mHSession = WinHttpOpen(Name(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, "
                       u"WINHTTP_NO_PROXY_BYPASS, 0)",
                       u"" __FILE__, __LINE__, nullptr);
    SetWaitedEvents(&mRequestEvent, nullptr);
    Resume();
}

cHttpClient::~cHttpClient()
{
    // Normally closed by the thread's end; a client whose thread never ran still frees it.
    Platform::CloseHttpSession(mHSession);
    mHSession = nullptr;
    if (mBody)
        mBody->Release();
}

void cHttpClient::SendRequest(const cString& pURL, const cString& pHeaders, const cString& pVerb, const void* pData,
                              int pSize)
{
    {
        cBlockLocker lock(this);
        QASSERT(!mRequesting);
        if (mRequesting)
            return;
        mURL = pURL;
        if (pURL.Length() < 3 || !cUtils::StrIStr(static_cast<const char16_t*>(pURL), u"://"))
            mURL = cString(u"http://") + pURL;
        mHeaders = pHeaders;
        mVerb = pVerb;
        if (mBody)
            mBody->Release();
        mBody = nullptr;
        if (pData)
        {
            mBody = new cBuffer(pData, pSize);
            mBody->AddRef();
        }
        ++mRequestNumber;
        mRequesting = true;
    }
    // Outside the lock: the client's thread, woken by this, takes the lock at once, and would
    // otherwise sleep on it until this thread is back from the system call.
    mRequestEvent.Set();
}

void cHttpClient::SendRequest(const cString& pURL, const cString& pHeaders, const cString& pVerb, const char16_t* pText)
{
    if (!pText)
    {
        SendRequest(pURL, pHeaders, pVerb, nullptr, 0);
        return;
    }
    // char16_t is little-endian in memory here, so the characters are their UTF-16LE bytes.
    const size_t length = std::char_traits<char16_t>::length(pText);
    SendRequest(pURL, pHeaders, pVerb, pText, int(length * 2));
}

void cHttpClient::SetOptions(const sHttpOptions& pOptions)
{
    cBlockLocker lock(this);
    mOptions = pOptions;
}

sHttpOptions cHttpClient::Options() const
{
    cBlockLocker lock(this);
    return mOptions;
}

bool cHttpClient::IsTextual(const cString& pContentType)
{
    const char16_t* type = static_cast<const char16_t*>(pContentType);
    return cUtils::StrIStr(type, u"text/") == type || cUtils::StrIStr(type, u"xml") || cUtils::StrIStr(type, u"json") ||
           cUtils::StrIStr(type, u"javascript") || cUtils::StrIStr(type, u"charset=");
}

unsigned cHttpClient::TextCodePage(const cString& pContentType)
{
    const std::u16string_view type = pContentType.View();
    const size_t at = type.find(u"charset=");
    if (at == std::u16string_view::npos)
        return Platform::kCodePageUtf8;
    // The whole rest is the name: a parameter after it, or quotes, give the ANSI page.
    const cString name(type.substr(at + 8));
    return cStringUtils::GetCodePage(static_cast<const char16_t*>(name));
}

void cHttpClient::HelpTerminate()
{
    CloseRequest();
}

void cHttpClient::OnTerminate()
{
    cBlockLocker lock(this);
    CloseRequest();
    Platform::CloseHttpSession(mHSession);
    mHSession = nullptr;
}

void cHttpClient::CloseRequest()
{
    cBlockLocker lock(this);
    if (mRequesting)
        Platform::CancelHttpRequest(mHSession);
    mRequesting = false;
}

void cHttpClient::RequestFailed(unsigned pRequest)
{
    const unsigned int error = Platform::LastError();
    cBlockLocker lock(this);
    if (!mRequesting || mRequestNumber != pRequest)
        return;
    mFailureDelegates.Invoke(this, error);
    CloseRequest();
}

void cHttpClient::OnEvent(cEvent* pEvent)
{
    if (pEvent != &mRequestEvent)
        return;
    sHttpOptions options;
    cBuffer* body = nullptr;
    // Copies: once Terminate closed this request, a SendRequest from another thread may store
    // the next one's while this one still ends.
    cString url, headers, verb;
    unsigned number;
    {
        cBlockLocker lock(this);
        if (!mRequesting || !mHSession)
            return;
        url = mURL;
        headers = mHeaders;
        verb = mVerb;
        number = mRequestNumber;
        // A cancellation from an earlier request is over; one from now on ends this request.
        Platform::ResetHttpCancel(mHSession);
        options = mOptions;
        body = mBody;
        if (body)
            body->AddRef();
    }

    mResponseData.Clear();
    cBodySink sink(mResponseData, options.maxBodyBytes);
    Platform::HttpRequest request;
    request.url = url.View();
    request.headers = headers.View();
    request.verb = verb.View();
    if (body && body->Size() > 0)
    {
        request.body = body->Data();
        request.bodySize = size_t(body->Size());
    }
    Platform::HttpResponse response;
    const bool ok = Platform::PerformHttpRequest(mHSession, request, options, sink, response);
    const uint32_t error = Platform::LastError();
    if (body)
        body->Release();
    if (!ok)
    {
        Platform::SetLastError(error);
        RequestFailed(number);
        return;
    }

    sHttpResponse result;
    result.mSize = unsigned(mResponseData.Count());
    result.mData = result.mSize ? &mResponseData[0] : nullptr;
    if (response.hasContentType)
        result.mContentType = cString(0, response.contentType.data(), int(response.contentType.size()), Platform::kCodePageUtf8);
    if (result.mSize > 0 && IsTextual(result.mContentType))
        result.mText.Set(0, reinterpret_cast<const char*>(result.mData), int(result.mSize), TextCodePage(result.mContentType));

    cBlockLocker lock(this);
    if (!mRequesting || mRequestNumber != number)
        return;
    mResultDelegates.Invoke(this, &result);
    CloseRequest();
}

}  // namespace Quenstrel::Common
