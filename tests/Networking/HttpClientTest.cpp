// cHttpClient against a real server: tests/support/http/peer.py on 127.0.0.1, plain and over TLS
// with certificates that openssl makes for the suite (a trusted one for 127.0.0.1, one for
// another host name). The server's routes misbehave on request: bodies cut short, garbled
// status lines, huge headers, silence, a byte at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Networking/HttpClient.h"
#include "PeerProcess.h"
#include "Platform/CodePage.h"
#include "Platform/Utf8.h"
#include "TcpTestSupport.h"

namespace QC = Quenstrel::Common;
namespace QP = Quenstrel::Platform;
using QC::cHttpClient;
using QC::sHttpResponse;
using std::chrono::milliseconds;
using TcpTest::kSoon;

namespace
{

QC::cString Wide(const std::string& text)
{
    return QC::cString(std::u16string_view(QP::Utf8ToUtf16(text, QP::Utf8Policy::Replace)));
}

std::string Narrow(const QC::cString& text)
{
    std::string out;
    QP::Utf16ToUtf8(text.View(), QP::Utf8Policy::Replace, out);
    return out;
}

// Unsigned char matters here: a negative char would give a negative index after the shift. The
// byte 0xC3 becomes "c3".
std::string Hex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes)
    {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Escapes everything but letters, digits, '-', '.' and '_', so "text/html" becomes "text%2Fhtml".
// Whole URLs are passed through it as well, so that their own '?' and '&' do not split the outer
// query; a nested redirect is escaped once per level.
std::string QueryEscape(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
    {
        if (isalnum(c) || c == '-' || c == '.' || c == '_')
            out += char(c);
        else
        {
            static const char kDigits[] = "0123456789ABCDEF";
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
    }
    return out;
}

// The peer's /big bodies are compared with this, so both sides must produce the same bytes. The
// period of 251 does not divide the usual buffer sizes: the byte at 4096 is 80, not 0, so a lost
// or repeated 4096-byte block shows up as a difference.
std::string Pattern(size_t n)
{
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i)
        out[i] = char(i % 251);
    return out;
}

// What one delegate call carried.
struct sOutcome
{
    bool mFailed = false;
    // Stays 0 for a result, which lets tables use 0 to mean that no failure is expected.
    unsigned mError = 0;
    // Kept apart from mData, since a null pointer and a pointer to zero bytes would both leave an
    // empty string there.
    bool mNullData = true;
    std::string mData;
    std::string mContentType;
    std::u16string mText;
    // IsRequesting() as seen from within the delegate; asking after the call has returned could
    // give another answer.
    bool mRequestingInside = false;
};

// Turns the result and failure delegates into one queue in order of arrival. The client's thread
// appends under the mutex and the test takes outcomes one by one with Next. A recorder has to
// outlive the delegate calls of every client it watches.
class cHttpRecorder : public QC::cObject
{
public:
    void Watch(cHttpClient* client)
    {
        client->mResultDelegates.Add(this, &cHttpRecorder::OnResult);
        client->mFailureDelegates.Add(this, &cHttpRecorder::OnFailure);
    }

    void OnResult(cHttpClient* client, sHttpResponse* response)
    {
        sOutcome o;
        o.mNullData = response->mData == nullptr;
        // The bytes are copied so that the outcome does not depend on the response after the
        // delegate returns. Null data leaves mData empty.
        if (response->mData)
            o.mData.assign(reinterpret_cast<const char*>(response->mData), response->mSize);
        o.mContentType = Narrow(response->mContentType);
        o.mText = std::u16string(response->mText.View());
        o.mRequestingInside = client->IsRequesting();
        Push(o);
    }

    void OnFailure(cHttpClient* client, unsigned error)
    {
        sOutcome o;
        o.mFailed = true;
        o.mError = error;
        o.mRequestingInside = client->IsRequesting();
        Push(o);
    }

    // The next outcome, within the deadline.
    bool Next(sOutcome& out, milliseconds timeout = kSoon)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        // An outcome that arrived before this call satisfies the predicate at once. On a time-out,
        // out is left as it was.
        if (!mChanged.wait_for(lock, timeout, [this] { return mTaken < mOutcomes.size(); }))
            return false;
        // Only the index moves on; taken outcomes stay in the vector, so Count reports everything
        // that ever arrived.
        out = mOutcomes[mTaken++];
        return true;
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mOutcomes.size();
    }

private:
    void Push(const sOutcome& o)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mOutcomes.push_back(o);
        mChanged.notify_all();
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<sOutcome> mOutcomes;
    size_t mTaken = 0;
};

// env looks the tool up in PATH, so args has to begin with the program's name. A tool that fails
// or runs longer than a minute is recorded as a test failure with its error output, and the caller
// carries on.
bool RunTool(const std::vector<std::string>& args)
{
    TestSupport::ChildProcess tool("/usr/bin/env", args);
    const TestSupport::ChildResult result = tool.Wait(milliseconds(60000));
    if (!(result.exited && result.exitCode == 0))
        ADD_FAILURE() << args[0] << " failed: " << tool.StdErr();
    return result.exited && result.exitCode == 0;
}

// Runs one peer.py process for as long as the object lives. Without arguments it serves plain
// HTTP; the certificate and key arguments make it serve TLS. The port comes from the "port " line
// that the server prints.
class cPeer
{
public:
    explicit cPeer(const std::vector<std::string>& tls = {})
    {
        std::vector<std::string> args = {std::string(QUENSTREL_SOURCE_DIR) + "/tests/support/http/peer.py"};
        args.insert(args.end(), tls.begin(), tls.end());
        mPeer = TestSupport::StartPythonPeer("HTTP peer", args, "port ");
        // A negative result is turned into 0, the value that the tests check for as "no server".
        mPort = std::max(mPeer->StartPort("port "), 0);
    }

    int Port() const { return mPort; }
    TestSupport::ChildProcess& Process() { return mPeer->Process(); }

private:
    std::unique_ptr<TestSupport::PeerProcess> mPeer;
    int mPort = 0;
};

// The temporary directory and the three servers are shared by the whole suite, while each test
// gets a fresh client and recorder. Options set on one test's client therefore do not carry over
// to the next, but the servers' output and request count do.
class cHttpClientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        TcpTest::EnsureNetworking();
        // Requests take a proxy from the environment; the local peers are reached directly.
        TestSupport::SetEnv("no_proxy", "127.0.0.1,localhost");
        sDir = new TestSupport::TempDir;
        const std::string ca = sDir->File("ca.pem"), caKey = sDir->File("ca.key");
        // An elliptic-curve key on P-256; -nodes leaves it unencrypted, so openssl does not stop
        // to ask for a passphrase.
        const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        std::vector<std::string> makeCa = {"openssl", "req", "-x509"};
        makeCa.insert(makeCa.end(), ec.begin(), ec.end());
        // With -x509 the request signs itself. CA:TRUE and keyCertSign are what allow this
        // certificate to vouch for the two server certificates made below.
        makeCa.insert(makeCa.end(), {"-keyout", caKey, "-out", ca, "-days", "3", "-subj", "/CN=Quenstrel Test CA",
                                     "-addext", "basicConstraints=critical,CA:TRUE",
                                     "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        RunTool(makeCa);
        // Both certificates are signed by the same authority and differ in the name they cover.
        // "good" covers the address the tests connect to, "wrong" covers only another host name,
        // so a failure with it comes from the name and not from the signer.
        for (const auto& [name, san] : {std::pair<std::string, std::string>{"good", "IP:127.0.0.1"},
                                        std::pair<std::string, std::string>{"wrong", "DNS:elsewhere.invalid"}})
        {
            std::vector<std::string> csr = {"openssl", "req"};
            csr.insert(csr.end(), ec.begin(), ec.end());
            csr.insert(csr.end(), {"-keyout", sDir->File(name + ".key"), "-out", sDir->File(name + ".csr"),
                                   "-subj", "/CN=" + name, "-addext", "subjectAltName=" + san});
            RunTool(csr);
            // Signing a request drops the extensions it asks for unless told otherwise. Without
            // copyall the subjectAltName would be lost, and "good" would no longer cover
            // 127.0.0.1.
            RunTool({"openssl", "x509", "-req", "-in", sDir->File(name + ".csr"), "-CA", ca, "-CAkey", caKey,
                     "-CAcreateserial", "-copy_extensions", "copyall", "-days", "3", "-out", sDir->File(name + ".pem")});
        }
        sPlain = new cPeer;
        // The TLS peers come last because they are started with the certificate and key files
        // written above.
        sTls = new cPeer({"--cert", sDir->File("good.pem"), "--key", sDir->File("good.key")});
        sWrongHost = new cPeer({"--cert", sDir->File("wrong.pem"), "--key", sDir->File("wrong.key")});
    }

    static void TearDownTestSuite()
    {
        delete sPlain;
        delete sTls;
        delete sWrongHost;
        delete sDir;
    }

    void SetUp() override
    {
        // A fatal failure here skips the test's body and leaves mClient null, which TearDown
        // allows for.
        ASSERT_NE(sPlain->Port(), 0);
        ASSERT_NE(sTls->Port(), 0);
        ASSERT_NE(sWrongHost->Port(), 0);
        // The name is more than a label: it goes out as the User-Agent, which the test of outgoing
        // requests compares.
        mClient = new cHttpClient(u"HttpTest");
        mRecorder.Watch(mClient);
    }

    void TearDown() override
    {
        // The client is deleted only once its thread has ended. If that does not happen in time it
        // is left allocated, since the running thread would still use it. A null client means that
        // SetUp stopped early or that the test deleted it itself.
        if (mClient && TcpTest::TerminateWithin(mClient))
            delete mClient;
        mClient = nullptr;
        TcpTest::CollectThreads();
    }

    static std::string Plain(const std::string& path) { return "http://127.0.0.1:" + std::to_string(sPlain->Port()) + path; }
    static std::string Tls(const std::string& path) { return "https://127.0.0.1:" + std::to_string(sTls->Port()) + path; }
    static std::u16string CaFile() { return QP::Utf8ToUtf16(sDir->File("ca.pem"), QP::Utf8Policy::Replace); }

    // Makes the asynchronous client synchronous: sends one request and blocks until its outcome is
    // there, which also keeps the body alive while it is being sent. If none arrives in time, the
    // default outcome comes back and looks like an empty success, so the failure is recorded here.
    sOutcome Request(const std::string& url, const QC::cString& headers = u"", const QC::cString& verb = u"GET",
                     const void* body = nullptr, int size = 0, milliseconds timeout = kSoon)
    {
        mClient->SendRequest(Wide(url), headers, verb, body, size);
        sOutcome o;
        EXPECT_TRUE(mRecorder.Next(o, timeout)) << "no outcome for " << url;
        return o;
    }

    // The number of requests the plain server has answered.
    int PeerCount()
    {
        const sOutcome o = Request(Plain("/count"));
        return atoi(o.mData.c_str());
    }

    void UseOptions(void (*change)(QC::sHttpOptions&))
    {
        QC::sHttpOptions options = mClient->Options();
        change(options);
        mClient->SetOptions(options);
    }

    static TestSupport::TempDir* sDir;
    static cPeer* sPlain;
    static cPeer* sTls;
    static cPeer* sWrongHost;
    cHttpClient* mClient = nullptr;
    cHttpRecorder mRecorder;
};

TestSupport::TempDir* cHttpClientTest::sDir = nullptr;
cPeer* cHttpClientTest::sPlain = nullptr;
cPeer* cHttpClientTest::sTls = nullptr;
cPeer* cHttpClientTest::sWrongHost = nullptr;

// Each row tells the /reply route which body, type and status to send, then checks what the
// delegate received. The first row shows that a 404 counts as a result, not as a failure.
TEST_F(cHttpClientTest, ResultsCarryTypeBytesAndTheTextOfTextualBodies)
{
    struct sCase
    {
        const char* mQuery;  // after /reply?
        const char* mType;   // null: no Content-Type
        std::string mBody;
        std::u16string mText;
        unsigned mAnsi;  // the ANSI page while the row runs
    };
    // The bytes are chosen so that each decoding gives different text. C3 A9 is U+00E9 in UTF-8
    // but U+00C3 U+00A9 in windows-1252, and 80 is U+20AC in windows-1252 but U+0080 in
    // ISO-8859-1. A row with page 1252 thus shows whether the charset or the ANSI page was used.
    const sCase cases[] = {
        {"status=404", "text/html", "<p>gone</p>", u"<p>gone</p>", 0},
        {"", "application/json; charset=utf-8", "{\"a\":\"\xC3\xA9\"}", u"{\"a\":\"\u00E9\"}", 0},
        {"", "text/plain", "\xC3\xA9", u"\u00E9", 1252},
        {"", "TEXT/PLAIN", "hi", u"hi", 0},
        {"", "text/plain; charset=windows-1252", "\xE9\x80", u"\u00E9\u20AC", 0},
        {"", "text/plain; charset=ISO-8859-1", "\xE9\x80", u"\u00E9\u0080", 0},
        // A parameter after the charset, or quotes around it, leave the ANSI page.
        {"", "text/plain; charset=utf-8; format=flowed", "\xC3\xA9", u"\u00C3\u00A9", 1252},
        {"", "text/plain; charset=utf-8; format=flowed", "\xC3\xA9", u"\u00E9", 0},
        {"", "text/plain; charset=\"utf-8\"", "\xC3\xA9", u"\u00C3\u00A9", 1252},
        // Textual by "Charset=", but only the lower-case name picks a page: UTF-8 then.
        {"", "application/octet-stream; Charset=windows-1252", "\xC3\xA9", u"\u00E9", 1252},
        {"", "application/rss+xml", "<a/>", u"<a/>", 0},
        {"", "application/x-javascript", "f()", u"f()", 0},
        {"", "image/png", "\x89PNG\r\n", u"", 0},
        {"", nullptr, "hi", u"", 0},
        {"chunked=1", "text/plain", "in chunks", u"in chunks", 0},
    };
    const uint32_t ansi = QP::AnsiCodePage();
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.mType ? c.mType : "(none)") + " ansi " + std::to_string(c.mAnsi));
        // A page of 0 in the table stands for UTF-8.
        ASSERT_TRUE(QP::SetAnsiCodePage(c.mAnsi ? c.mAnsi : QP::kCodePageUtf8));
        // Hex carries any byte through the URL, including those that are not valid text.
        std::string url = Plain("/reply?hex=" + Hex(c.mBody));
        if (*c.mQuery)
            url += std::string("&") + c.mQuery;
        if (c.mType)
            url += "&type=" + QueryEscape(c.mType);
        const sOutcome o = Request(url);
        // The ANSI page is shared by the whole process, so it is put back before the first fatal
        // assertion; returning from there would otherwise leave the row's page to the tests that
        // follow.
        QP::SetAnsiCodePage(ansi);
        ASSERT_FALSE(o.mFailed) << o.mError;
        // The type comes back just as the server sent it, case and parameters included, and as an
        // empty string when there was none.
        EXPECT_EQ(o.mContentType, c.mType ? c.mType : "");
        EXPECT_EQ(o.mData, c.mBody);
        EXPECT_TRUE(o.mText == c.mText);
        EXPECT_TRUE(o.mRequestingInside);
    }
}

// With no content in the query, /reply sends an empty body. Delegates have to expect a null mData
// in a successful response, for textual types as well as binary ones.
TEST_F(cHttpClientTest, AnEmptyBodyIsNullWhateverTheType)
{
    for (const char* type : {"text/plain", "application/json", "image/png"})
    {
        const sOutcome o = Request(Plain("/reply?type=") + QueryEscape(type));
        ASSERT_FALSE(o.mFailed);
        EXPECT_TRUE(o.mNullData);
        EXPECT_EQ(o.mData.size(), 0u);
        EXPECT_TRUE(o.mText.empty());
        EXPECT_EQ(o.mContentType, type);
    }
}

// The /echo route answers with the raw request it received, head and body, so the checks see the
// bytes that went over the wire. mHas and mHasNot are searched for in the head only.
TEST_F(cHttpClientTest, RequestsGoOutAsGivenWithNothingAdded)
{
    const std::string big = Pattern(3 << 20);
    const std::string port = std::to_string(sPlain->Port());
    struct sCase
    {
        std::string mUrl;
        const char16_t* mVerb;
        const char16_t* mHeaders;
        const std::string* mBody;  // null: no body
        bool mText;                // send mBody's characters through the text form
        std::vector<std::string> mHas;
        std::vector<std::string> mHasNot;
    };
    const std::string hello = "hello";
    // Some rules the rows fix: a PUT without a body still announces a length of 0, caller's
    // headers may end in blank lines, a non-ASCII character in the URL is escaped as its UTF-8
    // bytes, a space becomes %20, and the fragment is not sent.
    const sCase cases[] = {
        // No scheme: over HTTP.
        {"127.0.0.1:" + port + "/echo", u"GET", u"", nullptr, false,
         {"GET /echo HTTP/1.1\r\n", "\r\nUser-Agent: HttpTest\r\n", "\r\nHost: 127.0.0.1:" + port},
         {"Accept", "Content-Length", "Expect", "Content-Type", "Accept-Encoding"}},
        {Plain("/echo"), u"POST", u"", &hello, true, {"POST /echo HTTP/1.1\r\n", "\r\nContent-Length: 10\r\n"},
         {"Content-Type", "Expect"}},
        {Plain("/echo"), u"PUT", u"X-One: 1\r\nX-Two: two\r\n\r\n", nullptr, false,
         {"PUT /echo HTTP/1.1\r\n", "\r\nX-One: 1\r\n", "\r\nX-Two: two", "\r\nContent-Length: 0"}, {}},
        {Plain("/echo"), u"POST", u"Content-Type: text/csv\r\nAccept: */*", &big, false,
         {"\r\nContent-Length: " + std::to_string(big.size()), "\r\nContent-Type: text/csv", "\r\nAccept: */*"},
         {"Expect"}},
        {Plain("/echo?q=\xC3\xA9 x#frag"), u"DELETE", u"", nullptr, false, {"DELETE /echo?q=%C3%A9%20x HTTP/1.1\r\n"}, {"frag"}},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.mUrl);
        sOutcome o;
        if (c.mText)
        {
            // The text form sends the UTF-16 units as bytes without a terminator. "hello" has five
            // units of two bytes, hence the Content-Length of 10 in its row.
            const std::u16string text = QP::Utf8ToUtf16(*c.mBody, QP::Utf8Policy::Replace);
            mClient->SendRequest(Wide(c.mUrl), c.mHeaders, c.mVerb, text.c_str());
            ASSERT_TRUE(mRecorder.Next(o));
        }
        else
            o = Request(c.mUrl, c.mHeaders, c.mVerb, c.mBody ? c.mBody->data() : nullptr, c.mBody ? int(c.mBody->size()) : 0);
        ASSERT_FALSE(o.mFailed) << o.mError;
        const size_t end = o.mData.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        // Keeps the line break of the last header, so that a pattern ending in "\r\n" can match
        // there too. The body begins two bytes further on, at end + 4.
        const std::string head = o.mData.substr(0, end + 2);
        for (const std::string& has : c.mHas)
            EXPECT_NE(head.find(has), std::string::npos) << has << " missing from\n" << head;
        for (const std::string& hasNot : c.mHasNot)
            EXPECT_EQ(head.find(hasNot), std::string::npos) << hasNot << " in\n" << head;
        // For the text form, the expected body is each character followed by a zero byte, which is
        // little-endian UTF-16 as long as the text is ASCII.
        std::string body;
        if (c.mBody && c.mText)
            for (char ch : *c.mBody)
                body += std::string{ch, '\0'};
        else if (c.mBody)
            body = *c.mBody;
        // A plain truth check keeps a mismatch from printing the 3 MiB body.
        EXPECT_TRUE(o.mData.substr(end + 4) == body) << "the body differs";
    }
}

TEST_F(cHttpClientTest, HeaderTextThatWouldAddLinesFailsAndSendsNothing)
{
    // The length has to be given, because a constructor taking only the pointer would stop at the
    // zero: six characters, the zero and six more make 13.
    const std::u16string withNul(u"X-A: 1\0X-B: 2", 13);
    // Line breaks are accepted only as whole CR LF pairs between complete "name: value" lines. The
    // rows try a lone CR or LF, an LF after a pair, a line without a colon, an empty name, a space
    // in a name, a folded line and an embedded zero.
    const std::u16string cases[] = {
        u"X-A: 1\rX-B: 2", u"X-A: 1\nX-B: 2", u"X-A: 1\r\n\nX-B: 2", u"X-A: 1\r", u"X-A: 1\r\nno colon",
        u": no name", u"X A: 1", u"\r\nX-A: 1\r\n\tfolded: 2", withNul,
    };
    const int before = PeerCount();
    for (const std::u16string& headers : cases)
    {
        const sOutcome o = Request(Plain("/echo"), QC::cString(std::u16string_view(headers)));
        EXPECT_TRUE(o.mFailed);
        EXPECT_EQ(o.mError, 12153u);
    }
    // Equal counts show that none of the cases reached the server. They also rely on /count not
    // counting itself, or the second call would give one more than the first.
    EXPECT_EQ(PeerCount(), before);
}

// Every row ends in the failure delegate, but at different stages. Most are turned down while the
// URL is taken apart; the last one splits well and fails on connecting to port 1, hence its
// different number.
TEST_F(cHttpClientTest, UrlsThatDoNotSplitFail)
{
    const std::string port = std::to_string(sPlain->Port());
    const std::pair<std::string, unsigned> cases[] = {
        {"ws://127.0.0.1:" + port + "/", 12006},
        {"wss://127.0.0.1:" + port + "/", 12006},
        // No scheme, but "://" in the query: no "http://" goes in front, so the scheme is wrong.
        {"127.0.0.1:" + port + "/echo?from=http://x", 12006},
        {"http://127.0.0.1:99999/", 12005},
        {"http:///echo", 12005},
        {"http://" + std::string(2001, 'a') + "/", 12005},
        {Plain("/" + std::string(2000, 'a')), 12005},
        {"http://127.0.0.1:1/", 12029},
    };
    for (const auto& [url, error] : cases)
    {
        // Two of the URLs are about 2000 characters long, so the trace shows only their beginning.
        SCOPED_TRACE(url.substr(0, 60));
        const sOutcome o = Request(url);
        EXPECT_TRUE(o.mFailed);
        EXPECT_EQ(o.mError, error);
        // Even a URL that is rejected before any connection is reported while the client still
        // counts as requesting.
        EXPECT_TRUE(o.mRequestingInside);
    }
    // The longest path that splits reaches the server.
    const sOutcome o = Request(Plain("/" + std::string(1999, 'a')));
    ASSERT_FALSE(o.mFailed);
    // The path is 2000 characters with its slash, one fewer than in the failing row. An answer
    // from the server, even for an unknown route, is a result.
    EXPECT_EQ(o.mData, "no such route");
}

TEST_F(cHttpClientTest, RedirectsAreFollowedTenTimesAndNeverFromHttpsToHttp)
{
    // Some rows start at or lead to the TLS server, whose certificate can be verified only with
    // the suite's own authority.
    mClient->SetOptions([] {
        QC::sHttpOptions o;
        o.caFile = CaFile();
        return o;
    }());
    const std::string body = "abc";
    struct sCase
    {
        std::string mUrl;
        const char16_t* mVerb;
        std::string mFinalLine;  // the request line the server saw last; empty: the 3xx is the result
        bool mBodyKept;
    };
    const std::string plainEcho = Plain("/echo"), tlsEcho = Tls("/echo");
    // The same targets with fewer slashes after the scheme, which resolve to them all the same.
    const auto slashes = [](std::string url, const char* with) { return url.replace(url.find("://"), 3, with); };
    // 301 and 302 turn a POST into a GET, 303 does so with a PUT, and all three drop the body; 307
    // and 308 keep verb and body. Ten hops are followed, the eleventh is not. A step from https to
    // http is refused however many slashes the target has, while the same spellings work if the
    // scheme stays or rises to https.
    const sCase cases[] = {
        {Plain("/redirect?status=301&n=1"), u"POST", "GET /redirect?", false},
        {Plain("/redirect?status=302&n=1"), u"POST", "GET /redirect?", false},
        {Plain("/redirect?status=303&n=1"), u"PUT", "GET /redirect?", false},
        {Plain("/redirect?status=307&n=1"), u"POST", "POST /redirect?", true},
        {Plain("/redirect?status=308&n=1"), u"PUT", "PUT /redirect?", true},
        {Plain("/redirect?status=302&n=10"), u"GET", "GET /redirect?", false},
        {Plain("/redirect?status=302&n=11"), u"GET", "", false},
        {Plain("/redirect?status=307&n=1&to=" + QueryEscape(tlsEcho)), u"POST", "POST /echo ", true},
        {Tls("/redirect?status=307&n=1&to=" + QueryEscape(Tls("/echo"))), u"POST", "POST /echo ", true},
        {Tls("/redirect?status=302&n=1&to=" + QueryEscape(plainEcho)), u"GET", "", false},
        {Tls("/redirect?status=307&n=1&to=" + QueryEscape(slashes(plainEcho, ":/"))), u"POST", "", false},
        {Tls("/redirect?status=302&n=1&to=" + QueryEscape(slashes(plainEcho, ":///"))), u"GET", "", false},
        {Tls("/redirect?status=302&n=1&to=" + QueryEscape(slashes(plainEcho, ":"))), u"GET", "", false},
        {Tls("/redirect?status=307&n=1&to=" + QueryEscape(slashes(tlsEcho, ":/"))), u"POST", "POST /echo ", true},
        {Plain("/redirect?status=307&n=1&to=" + QueryEscape(slashes(plainEcho, ":/"))), u"POST", "POST /echo ", true},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.mUrl);
        const sOutcome o = Request(c.mUrl, u"", c.mVerb, body.data(), int(body.size()));
        ASSERT_FALSE(o.mFailed) << o.mError;
        // A redirect that is not followed is delivered as an ordinary result. Its text is
        // "redirect 1" for both causes: a refused https-to-http step has n=1 from the start, and
        // n=11 has counted down to 1 after ten hops.
        if (c.mFinalLine.empty())
        {
            EXPECT_EQ(o.mContentType, "text/plain");
            EXPECT_TRUE(o.mText == u"redirect 1");
            continue;
        }
        EXPECT_EQ(o.mData.rfind(c.mFinalLine, 0), 0u) << o.mData.substr(0, 80);
        // The echo ends with the body if one was sent, and otherwise with the blank line after the
        // headers. The size check keeps the subtraction from wrapping around.
        const bool hasBody = o.mData.size() >= 3 && o.mData.compare(o.mData.size() - 3, 3, body) == 0;
        EXPECT_EQ(hasBody, c.mBodyKept);
    }
}

// The caller's credentials go to its own origin only: a redirect within it keeps them, one to
// another host name for the same address, another port or another scheme drops them, and a
// later hop back does not bring them back. Other lines go everywhere.
TEST_F(cHttpClientTest, RedirectsCarryCredentialsOnlyWithinTheOrigin)
{
    mClient->SetOptions([] {
        QC::sHttpOptions o;
        o.caFile = CaFile();
        return o;
    }());
    // A second plain server on the same address, so that only the port sets its origin apart.
    cPeer otherPort;
    ASSERT_NE(otherPort.Port(), 0);
    const std::string port = std::to_string(sPlain->Port());
    const std::string localhostEcho = "http://localhost:" + port + "/echo";
    const std::string otherPortEcho = "http://127.0.0.1:" + std::to_string(otherPort.Port()) + "/echo";
    // Names in other cases than the usual: the match ignores case.
    const QC::cString headers = u"Authorization: Bearer s3cret\r\ncookie: session=abc\r\n"
                                u"PROXY-Authorization: Basic eHk=\r\nX-Keep: 1";
    // Spelled as in the headers above: a line that is kept has to arrive with its case unchanged.
    const std::string credentials[] = {"Authorization: Bearer s3cret", "cookie: session=abc",
                                       "PROXY-Authorization: Basic eHk="};
    struct sTarget
    {
        std::string mTo;  // given the status, the Location of the first answer
        bool mKept;
    };
    for (const char* status : {"301", "302", "303", "307", "308"})
    {
        const std::string redirect = std::string("/redirect?status=") + status + "&n=1&to=";
        const sTarget targets[] = {
            {"/echo", true},
            {Plain("/echo"), true},
            {"http://LOCALHOST:" + port + "/echo", false},
            {localhostEcho, false},
            {otherPortEcho, false},
            {Tls("/echo"), false},
            {"http://localhost:" + port + redirect + QueryEscape(Plain("/echo")), false},
        };
        for (const sTarget& t : targets)
        {
            SCOPED_TRACE(std::string(status) + " to " + t.mTo);
            const sOutcome o = Request(Plain(redirect + QueryEscape(t.mTo)), headers);
            ASSERT_FALSE(o.mFailed) << o.mError;
            ASSERT_EQ(o.mData.rfind("GET /echo ", 0), 0u) << o.mData.substr(0, 80);
            const std::string head = o.mData.substr(0, o.mData.find("\r\n\r\n") + 2);
            // This line has to survive every redirect. It also shows that the caller's headers
            // were passed on at all, so a missing credential line means that it was removed on
            // purpose.
            EXPECT_NE(head.find("\r\nX-Keep: 1\r\n"), std::string::npos) << head;
            for (const std::string& line : credentials)
                EXPECT_EQ(head.find("\r\n" + line + "\r\n") != std::string::npos, t.mKept) << line << " in\n" << head;
        }
    }
}

TEST_F(cHttpClientTest, CertificatesAreAlwaysChecked)
{
    struct sCase
    {
        cPeer* mPeer;
        bool mCaFile;
        unsigned mError;  // 0: a result
    };
    // The first row is the control. The second removes only the trusted authority and the third
    // changes only the server's certificate, so each failure has a single cause with its own
    // number.
    const sCase cases[] = {
        {sTls, true, 0},
        {sTls, false, 12045},
        {sWrongHost, true, 12038},
    };
    for (const sCase& c : cases)
    {
        // Options are built anew for each row, so the authority set for the first does not remain
        // in force for the second.
        QC::sHttpOptions options;
        if (c.mCaFile)
            options.caFile = CaFile();
        mClient->SetOptions(options);
        const sOutcome o = Request("https://127.0.0.1:" + std::to_string(c.mPeer->Port()) + "/reply?text=secret&type=text/plain");
        EXPECT_EQ(o.mFailed, c.mError != 0);
        EXPECT_EQ(o.mError, c.mError);
        // After a failed check no part of the body may reach the caller.
        EXPECT_EQ(o.mData, c.mError ? "" : "secret");
    }
}

TEST_F(cHttpClientTest, BadServersFailWithTheirCause)
{
    struct sCase
    {
        const char* mPath;
        uint64_t mCap;
        uint32_t mReceiveTimeout;
        unsigned mError;  // 0: a result
    };
    // A zero cap or time-out leaves the default in place. The cap is inclusive: 1000 bytes pass a
    // cap of 1000. It holds for a declared length and for chunks alike, and it applies to each
    // response separately: in the last row a 1000-byte redirect body followed by a 1000-byte
    // result still passes.
    const sCase cases[] = {
        {"/cut-length", 0, 0, 12030},
        {"/cut-chunked", 0, 0, 12030},
        {"/garbled", 0, 0, 12152},
        {"/bigheaders", 0, 0, 12183},
        // Header lines that begin like a status line still count towards the block.
        {"/bigheaders?prefix=HTTP/", 0, 0, 12183},
        {"/silent", 0, 300, 12002},
        {"/big?n=5000", 1000, 0, 8},
        {"/big?n=5000&chunked=1", 1000, 0, 8},
        {"/big?n=1000&chunked=1", 1000, 0, 0},
        {"/big?n=1000", 1000, 0, 0},
        // The body of a redirect that is followed counts against the cap as well.
        {"/redirect?status=302&n=1&pad=5000", 1000, 0, 8},
        {"/redirect?status=302&n=1&pad=5000&chunked=1", 1000, 0, 8},
        {"/redirect?status=302&n=1&pad=1000&to=%2Fbig%3Fn%3D1000", 1000, 0, 0},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.mPath);
        QC::sHttpOptions options;
        if (c.mCap)
            options.maxBodyBytes = c.mCap;
        if (c.mReceiveTimeout)
            options.receiveTimeoutMs = c.mReceiveTimeout;
        mClient->SetOptions(options);
        const sOutcome o = Request(Plain(c.mPath));
        EXPECT_EQ(o.mFailed, c.mError != 0);
        EXPECT_EQ(o.mError, c.mError);
        // The rows that expect a result all end in the /big route with n=1000.
        if (!c.mError)
        {
            EXPECT_TRUE(o.mData == Pattern(1000));
        }
    }
}

TEST_F(cHttpClientTest, AServerThatStopsReadingEndsTheSendByItsTimeOut)
{
    QC::sHttpOptions options;
    options.sendTimeoutMs = 300;
    // Only the send's own time-out can end it before the recorder gives up.
    options.receiveTimeoutMs = 600000;
    mClient->SetOptions(options);
    // More than the loopback connection's buffers hold.
    const std::string body(64 << 20, 'b');
    // 64 MiB is 67,108,864 bytes, which still fits the int that the size is passed as.
    const sOutcome o = Request(Plain("/stall"), u"", u"POST", body.data(), int(body.size()));
    EXPECT_TRUE(o.mFailed);
    // The same number that a silent server gives when the receive time-out expires.
    EXPECT_EQ(o.mError, 12002u);
}

TEST_F(cHttpClientTest, TerminateDuringARequestEndsItWithoutAnyDelegate)
{
    // Taken before the request is sent. The server's output is shared by the suite, and a
    // "dripping" line left by another test would otherwise end the wait too early.
    const size_t offset = sPlain->Process().StdOut().size();
    mClient->SendRequest(Wide(Plain("/drip")), u"", u"GET", nullptr, 0);
    ASSERT_TRUE(sPlain->Process().WaitForStdOutAfter(offset, "dripping", kSoon));
    ASSERT_TRUE(TcpTest::TerminateWithin(mClient));
    // The client's thread has ended by now, so a count of zero is final and not merely early.
    EXPECT_EQ(mRecorder.Count(), 0u);
    EXPECT_FALSE(mClient->IsRequesting());
    delete mClient;
    // Tells TearDown that there is nothing left to terminate or delete.
    mClient = nullptr;
}

TEST_F(cHttpClientTest, TerminateRightAfterSendRequestNeverLetsTheRequestRunOn)
{
    // Wherever the termination lands (before the client's thread takes the request, while it
    // sets up, or during the transfer), the endless response does not hold the thread.
    for (int i = 0; i < 20; ++i)
    {
        // Each round needs a client of its own, as termination ends the client's thread for good.
        cHttpClient* client = new cHttpClient(u"HttpRace");
        cHttpRecorder recorder;
        recorder.Watch(client);
        client->SendRequest(Wide(Plain("/drip")), u"", u"GET", nullptr, 0);
        // Odd rounds give up the processor first, which makes it likelier that the client's thread
        // has already taken the request. This varies the point at which the termination lands.
        if (i % 2)
            std::this_thread::yield();
        ASSERT_TRUE(TcpTest::TerminateWithin(client)) << "round " << i;
        EXPECT_EQ(recorder.Count(), 0u);
        delete client;
    }
}

// Terminate closes the request under way; a SendRequest made right after, from another
// thread, stores the next request while the closed one still ends. The closed one's end is not
// taken for the new one's, and the new strings never reach the old request.
TEST_F(cHttpClientTest, RequestSentAfterTerminateIsNotEndedByTheClosedOne)
{
    for (int i = 0; i < 10; ++i)
    {
        cHttpClient* client = new cHttpClient(u"HttpAfter");
        cHttpRecorder recorder;
        recorder.Watch(client);
        const size_t offset = sPlain->Process().StdOut().size();
        client->SendRequest(Wide(Plain("/drip")), u"", u"GET", nullptr, 0);
        // Waiting for the first bytes makes sure that a transfer is really under way when
        // Terminate is called.
        ASSERT_TRUE(sPlain->Process().WaitForStdOutAfter(offset, "dripping", kSoon));
        client->Terminate();
        // Differs from the first request in URL, headers, verb and body, so all of the stored
        // values are replaced while the old request may still be ending.
        client->SendRequest(Wide(Plain("/count?after")), u"X-After: 1", u"POST", "x", 1);
        ASSERT_TRUE(TcpTest::TerminateWithin(client)) << "round " << i;
        // Neither request may report: the first was closed, and the second was sent to a client
        // already told to terminate.
        EXPECT_EQ(recorder.Count(), 0u) << "round " << i;
        delete client;
    }
}

// The answer of /port serves as the mark of a connection. Request waits for each outcome, so the
// next request starts only when the connection is free to be used again.
TEST_F(cHttpClientTest, RequestsInARowReuseTheConnection)
{
    std::string first;
    for (int i = 0; i < 3; ++i)
    {
        const sOutcome o = Request(Plain("/port"));
        ASSERT_FALSE(o.mFailed) << o.mError;
        if (i == 0)
            first = o.mData;
        EXPECT_EQ(o.mData, first) << "request " << i << " came on a new connection";
    }
}

TEST_F(cHttpClientTest, LargeBodiesArriveWhole)
{
    // 24 MiB in chunks, without a length announced in advance, and 9 MiB with one.
    for (const char* path : {"/big?n=25165824&chunked=1", "/big?n=9437184"})
    {
        SCOPED_TRACE(path);
        // Tens of megabytes from a python3 peer: on a loaded machine that takes more than the
        // usual deadline.
        const sOutcome o = Request(Plain(path), u"", u"GET", nullptr, 0, milliseconds(120000));
        ASSERT_FALSE(o.mFailed) << o.mError;
        // The size follows the first '='; strtoul stops at the '&' or at the end of the string.
        const size_t n = strtoul(strchr(path, '=') + 1, nullptr, 10);
        EXPECT_EQ(o.mData.size(), n);
        // Compared as a plain condition, because a failing EXPECT_EQ would print both bodies.
        EXPECT_TRUE(o.mData == Pattern(n));
    }
}

// The address space of this process, in KiB.
long VmSizeKiB()
{
    // VmSize counts reserved address space even if it was never written to, so a large buffer
    // shows up as soon as it is allocated. The number follows the seven characters of the label,
    // with leading blanks skipped and the unit ignored. The result is -1 if the line is not found.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stol(line.substr(7));
    return -1;
}

TEST_F(cHttpClientTest, AClaimedLengthTakesNoMemoryBeforeTheBytesCome)
{
    // Both readings enclose the single request. The limit of 100 * 1024 KiB is 100 MiB, far below
    // what a buffer of the claimed size would add, yet with room for ordinary growth such as a
    // first connection's buffers.
    const long before = VmSizeKiB();
    const sOutcome outcome = Request(Plain("/claim"));
    const long after = VmSizeKiB();
    EXPECT_TRUE(outcome.mFailed);
    EXPECT_EQ(outcome.mError, 12030u);  // the body was cut short
    // The claim named 900 MB; a few MiB of reserve is all it may cost.
    EXPECT_LT(after - before, 100 * 1024) << before << " KiB before, " << after << " KiB after";
}

}  // namespace
