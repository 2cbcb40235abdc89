#include "Platform/WebSocket.h"

#include <openssl/x509_vfy.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "Platform/Event.h"
#include "Platform/LastError.h"
#include "Platform/Utf8.h"

namespace Quenstrel::Platform
{

namespace
{

// The transport of one connection, plain or TLS; everything the facade needs of websocketpp.
class Transport
{
public:
    virtual ~Transport() = default;
    // Starts the opening on the transport's own thread; false with the last error set when the
    // request cannot even be built.
    virtual bool Start(const std::string& uri, const std::vector<HeaderLine>& headers, const std::string& userAgent) = 0;
    virtual bool Send(std::string&& text) = 0;
    // Starts the closing handshake on the transport's thread.
    virtual void BeginClose(uint16_t code) = 0;
    // Reads again after Message asked for a pause.
    virtual void ResumeReading() = 0;
    // Stops the transport's thread and waits for it.
    virtual void Stop() = 0;
};

// Percent-encodes what a request line cannot carry as it is.
std::string RequestTarget(const std::u16string& path)
{
    std::string utf8;
    Utf16ToUtf8(path, Utf8Policy::Replace, utf8);
    static const char kHex[] = "0123456789ABCDEF";
    std::string target;
    for (unsigned char c : utf8)
    {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' ||
            c == '|' || c == '}')
        {
            target += '%';
            target += kHex[c >> 4];
            target += kHex[c & 15];
        }
        else
            target += char(c);
    }
    return target;
}

}  // namespace

struct WebSocket::Impl
{
    enum class Phase
    {
        Idle,
        Opening,
        Open,
        Ended,
    };

    WebSocketOptions mOptions;
    std::mutex mMutex;
    std::condition_variable mChanged;
    // Set after a message was queued or the connection ended, outside mMutex: Receive sleeps on
    // it without a mutex to take back on waking, and a set that finds nobody asleep costs no
    // system call.
    Event mArrived{false, false};
    Phase mPhase = Phase::Idle;
    uint32_t mError = 0;
    uint16_t mCloseCode = 0;
    bool mCancelled = false;
    // The upgrade completed, even when the connection ended before Connect woke up.
    bool mWasOpen = false;
    // A certificate check that failed, as the WinHTTP number to report.
    uint32_t mTlsError = 0;
    std::deque<std::string> mMessages;
    // The memory mMessages holds, and whether the transport stopped reading for it.
    size_t mQueuedBytes = 0;
    bool mReadPaused = false;
    // Set once the unsent bytes passed the cap: Send refuses from then on.
    std::atomic<bool> mOverflowed{false};
    std::unique_ptr<Transport> mTransport;
    // Close runs once at a time, and the transport stops once.
    std::mutex mCloseMutex;
    bool mStopped = false;

    void Opened()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mPhase == Phase::Opening)
        {
            mPhase = Phase::Open;
            mWasOpen = true;
        }
        mChanged.notify_all();
    }

    void Ended(uint32_t error, uint16_t closeCode)
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mPhase == Phase::Ended)
                return;
            if (mCancelled)
                error = 12017;
            mPhase = Phase::Ended;
            mError = error;
            mCloseCode = closeCode ? closeCode : 1006;
            mChanged.notify_all();
        }
        mArrived.Set();
    }

    // What a queued message holds of memory, its slot included: an empty one is not free.
    static size_t QueuedMemory(const std::string& text)
    {
        const size_t kSmallString = 15;  // kept inside the string itself
        const size_t kAllocation = 16;   // the allocator's own share of a block
        return sizeof(std::string) + (text.capacity() > kSmallString ? text.capacity() + 1 + kAllocation : 0);
    }

    // True when the transport must stop reading until ResumeReading.
    bool Message(std::string&& text)
    {
        bool pause = false;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mPhase != Phase::Open)
                return false;
            mQueuedBytes += QueuedMemory(text);
            mMessages.push_back(std::move(text));
            if (!mReadPaused && mQueuedBytes > mOptions.mMaxQueuedBytes)
                pause = mReadPaused = true;
        }
        mArrived.Set();
        return pause;
    }
};

namespace
{

bool IsCategory(const std::error_code& ec, const char* name)
{
    return std::strcmp(ec.category().name(), name) == 0;
}

// What a failed opening means in the WinHTTP numbering.
uint32_t OpeningError(const std::error_code& ec, int responseCode)
{
    if (ec == websocketpp::error::make_error_code(websocketpp::error::open_handshake_timeout))
        return 12002;
    if (IsCategory(ec, "asio.netdb") || IsCategory(ec, "asio.addrinfo"))
        return 12007;
    if (responseCode != 0 || IsCategory(ec, "websocketpp.processor") || IsCategory(ec, "websocketpp.http"))
        return 12152;
    if (IsCategory(ec, "asio.ssl") || IsCategory(ec, "websocketpp.transport.asio.socket"))
        return 12175;
    if (ec == asio::error::timed_out)
        return 12002;
    return 12029;
}

// The memory of the frames a connection holds to send, queued or being written: websocketpp's
// get_buffered_amount counts the payload of the queued ones only, not the batch in flight nor
// what each frame costs beyond its payload. Touched on the transport's thread only.
struct SendLedger
{
    uint64_t mBytes = 0;
    // The frame the manager made last, for the send that made it to put its cost on.
    class CountedFrame* mLast = nullptr;
};

// The ledger of the connection being made on this thread, for its message manager to take.
thread_local SendLedger* tNewLedger = nullptr;

class CountedFrame;

// websocketpp's per-connection message manager, but the frames it makes to send are counted.
template <typename Message>
class LedgerManager : public std::enable_shared_from_this<LedgerManager<Message>>
{
public:
    typedef LedgerManager<Message> type;
    typedef std::shared_ptr<LedgerManager> ptr;
    typedef std::weak_ptr<LedgerManager> weak_ptr;
    typedef typename Message::ptr message_ptr;

    LedgerManager() : mLedger(tNewLedger) {}

    // An empty message: the frames that go out.
    message_ptr get_message();
    // Received messages, and the ones a send is made of.
    message_ptr get_message(websocketpp::frame::opcode::value op, size_t size)
    {
        return std::make_shared<Message>(this->shared_from_this(), op, size);
    }
    bool recycle(Message*) { return false; }

private:
    SendLedger* mLedger;
};

typedef websocketpp::message_buffer::message<LedgerManager> LedgerMessage;

// An outgoing frame that takes its cost off the ledger when websocketpp lets it go.
class CountedFrame : public LedgerMessage
{
public:
    CountedFrame(const con_msg_man_ptr& manager, SendLedger* ledger) : LedgerMessage(manager), mLedger(ledger) {}
    ~CountedFrame()
    {
        if (mLedger->mLast == this)
            mLedger->mLast = nullptr;
        mLedger->mBytes -= mCost;
    }
    void Count()
    {
        // The frame with its control block, its bytes and websocketpp's queue slot.
        const size_t kAllocation = 16;
        mCost = sizeof(CountedFrame) + 2 * kAllocation + get_header().capacity() + get_payload().capacity() + 16;
        mLedger->mBytes += mCost;
    }

private:
    SendLedger* mLedger;
    uint64_t mCost = 0;
};

template <typename Message>
typename LedgerManager<Message>::message_ptr LedgerManager<Message>::get_message()
{
    if (!mLedger)
        return std::make_shared<Message>(this->shared_from_this());
    std::shared_ptr<CountedFrame> frame = std::make_shared<CountedFrame>(this->shared_from_this(), mLedger);
    mLedger->mLast = frame.get();
    return frame;
}

// A websocketpp configuration whose connections count their outgoing frames. The transport's
// own limits of the opening's steps (lookup, TCP, TLS) are fixed at 5 s: they are moved past any
// connect time-out, which one deadline over the whole opening enforces instead.
template <class Base>
struct Counted : Base
{
    typedef Counted<Base> type;
    typedef Base base;
    typedef LedgerMessage message_type;
    typedef LedgerManager<message_type> con_msg_manager_type;
    typedef websocketpp::message_buffer::alloc::endpoint_msg_manager<con_msg_manager_type> endpoint_msg_manager_type;

    struct transport_config : Base::transport_config
    {
        // In milliseconds, beyond every uint32_t time-out and still within the timers' range.
        static constexpr long kBeyondAnyTimeout = long(1) << 40;
        static constexpr long timeout_dns_resolve = kBeyondAnyTimeout;
        static constexpr long timeout_connect = kBeyondAnyTimeout;
        static constexpr long timeout_proxy = kBeyondAnyTimeout;
        static constexpr long timeout_socket_pre_init = kBeyondAnyTimeout;
        // 0: no timer at all.
        static constexpr long timeout_socket_post_init = 0;
    };
    typedef websocketpp::transport::asio::endpoint<transport_config> transport_type;
};

template <class Config>
class TransportOf : public Transport
{
public:
    typedef websocketpp::client<Config> Client;

    TransportOf(WebSocket::Impl* owner, const std::string& host) : mOwner(owner), mHost(host) {}

    ~TransportOf() override { Stop(); }

    bool Start(const std::string& uri, const std::vector<HeaderLine>& headers, const std::string& userAgent) override
    {
        // asio reports some failures only by throwing: making its reactor (descriptors) and the
        // transport's thread among them.
        try
        {
            return StartOrThrow(uri, headers, userAgent);
        }
        catch (const std::exception&)
        {
            SetLastError(12004);
            return false;
        }
    }

    bool StartOrThrow(const std::string& uri, const std::vector<HeaderLine>& headers, const std::string& userAgent)
    {
        const WebSocketOptions& options = mOwner->mOptions;
        mClient.clear_access_channels(websocketpp::log::alevel::all);
        mClient.clear_error_channels(websocketpp::log::elevel::all);
        std::error_code ec;
        mClient.init_asio(ec);
        if (ec)
        {
            SetLastError(12004);
            return false;
        }
        // The opening's deadline covers the upgrade too.
        mClient.set_open_handshake_timeout(0);
        mClient.set_close_handshake_timeout(long(options.mCloseTimeoutMs));
        mClient.set_max_message_size(options.mMaxMessageBytes);
        mClient.set_user_agent(userAgent);
        InitTls(mClient);
        mClient.set_open_handler([this](websocketpp::connection_hdl) {
            EndOpening();
            mOwner->Opened();
        });
        mClient.set_fail_handler([this](websocketpp::connection_hdl) {
            EndOpening();
            uint32_t error;
            {
                std::lock_guard<std::mutex> lock(mOwner->mMutex);
                error = mOwner->mTlsError;
            }
            if (!error)
                error = OpeningError(mConnection->get_ec(), int(mConnection->get_response_code()));
            mOwner->Ended(error, 0);
        });
        mClient.set_close_handler([this](websocketpp::connection_hdl) {
            const uint16_t local = mConnection->get_local_close_code();
            const uint16_t remote = mConnection->get_remote_close_code();
            // An error of ours (1009, 1007, 1002) is the local code; otherwise the peer's. A peer
            // whose close frame came but which keeps TCP open ends by the close time-out, which
            // websocketpp records as a local 1006: the peer's code stands all the same.
            const bool peerClosed = remote != 1006 && remote != 0;
            uint16_t code = local != 0 && local != 1000 && local != 1005 && !(local == 1006 && peerClosed) ? local : remote;
            // The close frame waits behind what the peer does not read: it ends by time-out.
            if (mOwner->mOverflowed.load(std::memory_order_relaxed))
                code = 1008;
            mOwner->Ended(12030, code == 1005 ? 1000 : code);
        });
        mClient.set_message_handler([this](websocketpp::connection_hdl, typename Client::message_ptr message) {
            if (message->get_opcode() == websocketpp::frame::opcode::text)
                if (mOwner->Message(std::move(message->get_raw_payload())))
                {
                    // At once, on this thread, before the read handler that runs this asks for
                    // more (pause_reading would only post it, after the next read was issued).
                    mConnection->handle_pause_reading();
                    mPaused = true;
                    // With no read outstanding the loop could run out of work and end.
                    mPausedWork.reset(new asio::io_service::work(mClient.get_io_service()));
                }
        });
        // Answered here instead of by websocketpp, which would queue the pong past the ledger: a
        // peer that pings and never reads would grow the queue without end.
        mClient.set_ping_handler([this](websocketpp::connection_hdl, std::string payload) {
            Queue([&] {
                std::error_code ec;
                mConnection->pong(payload, ec);
                return !ec;
            });
            return false;
        });
        tNewLedger = &mLedger;
        mConnection = mClient.get_connection(uri, ec);
        tNewLedger = nullptr;
        if (ec)
        {
            SetLastError(12005);
            return false;
        }
        for (const HeaderLine& header : headers)
            mConnection->append_header(header.mName, header.mValue);
        // Before connect, which may fail at once through the fail handler.
        mOpeningDeadline.reset(new asio::steady_timer(mClient.get_io_service(), std::chrono::milliseconds(options.mConnectTimeoutMs)));
        mOpeningDeadline->async_wait([this](const std::error_code& error) {
            // A cancel comes too late once the expiry is queued: mOpening tells.
            if (error || !mOpening)
                return;
            mOpening = false;
            mOwner->Ended(12002, 0);
            // websocketpp cannot abandon an opening at every step (a pending lookup or TCP connect
            // would go on): the loop ends, and the connection is dropped with the transport.
            mClient.stop();
        });
        mClient.connect(mConnection);
        mThread = std::thread([this] {
            try
            {
                mClient.run();
            }
            catch (...)
            {
            }
            // A transport that stops before any answer, or on an error, still ends the waits.
            mOwner->Ended(12030, 0);
        });
        return true;
    }

    bool Send(std::string&& text) override
    {
        // websocketpp's connection is not safe to drive from two threads: everything runs on the
        // transport's own thread.
        // The text waits in the post first: it counts from now on.
        const uint64_t cost = WebSocket::Impl::QueuedMemory(text) + kPostBytes;
        const uint64_t posted = mPosted.fetch_add(cost, std::memory_order_relaxed) + cost;
        if (posted > mOwner->mOptions.mMaxUnsentBytes)
        {
            // The transport's thread does not even take them: the same end as a full queue.
            mPosted.fetch_sub(cost, std::memory_order_relaxed);
            asio::post(mClient.get_io_service(), [this] { Overflow(); });
            return true;
        }
        asio::post(mClient.get_io_service(), [this, cost, text = std::move(text)] {
            mPosted.fetch_sub(cost, std::memory_order_relaxed);
            if (mOwner->mOverflowed.load(std::memory_order_relaxed))
                return;
            Queue([&] { return !mConnection->send(text, websocketpp::frame::opcode::text); });
        });
        return true;
    }

    // Queues the one frame that queue() makes (true once made), on the transport's thread, and
    // puts its cost on the ledger; past the cap the peer has stopped reading.
    template <typename Make>
    void Queue(Make queue)
    {
        mLedger.mLast = nullptr;
        if (queue() && mLedger.mLast)
            mLedger.mLast->Count();
        mLedger.mLast = nullptr;
        // Read on this thread, the only one that writes.
        if (mLedger.mBytes + mPosted.load(std::memory_order_relaxed) > mOwner->mOptions.mMaxUnsentBytes)
            Overflow();
    }

    void EndOpening()
    {
        mOpening = false;
        mOpeningDeadline->cancel();
    }

    void Overflow()
    {
        if (mOwner->mOverflowed.exchange(true, std::memory_order_relaxed))
            return;
        std::error_code ec;
        mConnection->close(1008, "send queue full", ec);
    }

    void ResumeReading() override
    {
        asio::post(mClient.get_io_service(), [this] {
            // No read is outstanding while paused: this issues the only one.
            if (!mPaused)
                return;
            mPaused = false;
            mConnection->handle_resume_reading();
            mPausedWork.reset();
        });
    }

    void BeginClose(uint16_t code) override
    {
        asio::post(mClient.get_io_service(), [this, code] {
            std::error_code ec;
            mConnection->close(code, "", ec);
        });
    }

    void Stop() override
    {
        if (!mThread.joinable())
            return;
        mClient.stop();
        mThread.join();
    }

private:
    void InitTls(websocketpp::client<Counted<websocketpp::config::asio_client>>&) {}

    void InitTls(websocketpp::client<Counted<websocketpp::config::asio_tls_client>>& client)
    {
        client.set_tls_init_handler([this](websocketpp::connection_hdl) {
            auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
            std::error_code ec;
            context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                                     asio::ssl::context::no_sslv3,
                                 ec);
            if (mOwner->mOptions.mCaFile.empty())
                context->set_default_verify_paths(ec);
            else
                context->load_verify_file(mOwner->mOptions.mCaFile, ec);
            context->set_verify_mode(asio::ssl::verify_peer, ec);
            asio::ssl::host_name_verification hostCheck(mHost);
            context->set_verify_callback(
                [this, hostCheck](bool preverified, asio::ssl::verify_context& verify) {
                    uint32_t error = 0;
                    if (!preverified)
                    {
                        const int reason = X509_STORE_CTX_get_error(verify.native_handle());
                        error = reason == X509_V_ERR_CERT_HAS_EXPIRED || reason == X509_V_ERR_CERT_NOT_YET_VALID ? 12037 : 12045;
                    }
                    else if (X509_STORE_CTX_get_error_depth(verify.native_handle()) == 0 && !hostCheck(true, verify))
                        error = 12038;
                    if (error)
                    {
                        std::lock_guard<std::mutex> lock(mOwner->mMutex);
                        if (!mOwner->mTlsError)
                            mOwner->mTlsError = error;
                        return false;
                    }
                    return true;
                },
                ec);
            return context;
        });
    }

    // What a post costs beyond its text: the handler and its place in the loop's queue.
    static constexpr uint64_t kPostBytes = 64;

    WebSocket::Impl* mOwner;
    std::string mHost;
    // Before mClient, which holds the frames that count on it.
    SendLedger mLedger;
    // The texts given to Send whose posts have not run yet, as memory.
    std::atomic<uint64_t> mPosted{0};
    Client mClient;
    typename Client::connection_ptr mConnection;
    std::thread mThread;
    // The transport's thread only: reading was paused for the queued messages, and the loop is
    // kept running meanwhile.
    bool mPaused = false;
    std::unique_ptr<asio::io_service::work> mPausedWork;
    // The transport's thread only: the whole opening's time-out, and whether it still runs.
    std::unique_ptr<asio::steady_timer> mOpeningDeadline;
    bool mOpening = true;
};

}  // namespace

WebSocket::WebSocket(const WebSocketOptions& options) : mImpl(new Impl)
{
    mImpl->mOptions = options;
}

WebSocket::~WebSocket()
{
    Close(1000);
}

bool WebSocket::Connect(const std::u16string& host, int port, const std::u16string& path, bool secure,
                        const std::vector<HeaderLine>& headers, const std::string& userAgent)
{
    // websocketpp writes the user agent as it is: a CR or LF would start header lines of its own.
    if (userAgent.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    {
        SetLastError(12153);
        return false;
    }
    std::string hostUtf8;
    Utf16ToUtf8(host, Utf8Policy::Replace, hostUtf8);
    {
        std::lock_guard<std::mutex> lock(mImpl->mMutex);
        if (mImpl->mPhase != Impl::Phase::Idle || mImpl->mCancelled)
        {
            SetLastError(mImpl->mCancelled ? 12017 : 12019);
            return false;
        }
        mImpl->mPhase = Impl::Phase::Opening;
        if (!mImpl->mArrived.Valid())
        {
            mImpl->mPhase = Impl::Phase::Ended;
            mImpl->mError = 12004;
            SetLastError(12004);
            return false;
        }
        if (secure)
            mImpl->mTransport.reset(new TransportOf<Counted<websocketpp::config::asio_tls_client>>(mImpl.get(), hostUtf8));
        else
            mImpl->mTransport.reset(new TransportOf<Counted<websocketpp::config::asio_client>>(mImpl.get(), hostUtf8));
        const std::string uri = std::string(secure ? "wss://" : "ws://") + hostUtf8 + ":" + std::to_string(port) + RequestTarget(path);
        if (!mImpl->mTransport->Start(uri, headers, userAgent))
        {
            mImpl->mPhase = Impl::Phase::Ended;
            mImpl->mError = LastError();
            return false;
        }
    }
    std::unique_lock<std::mutex> lock(mImpl->mMutex);
    // The transport's own time-out ends the opening; the margin covers a transport that hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(mImpl->mOptions.mConnectTimeoutMs) +
                          std::chrono::seconds(5);
    while (mImpl->mPhase == Impl::Phase::Opening)
        if (mImpl->mChanged.wait_until(lock, deadline) == std::cv_status::timeout)
        {
            lock.unlock();
            Close(1000);
            SetLastError(12002);
            return false;
        }
    if (mImpl->mWasOpen)
        return true;
    SetLastError(mImpl->mError);
    return false;
}

bool WebSocket::Send(std::string text)
{
    {
        std::lock_guard<std::mutex> lock(mImpl->mMutex);
        if (mImpl->mPhase != Impl::Phase::Open || mImpl->mCancelled)
        {
            SetLastError(12019);
            return false;
        }
    }
    if (mImpl->mOverflowed.load(std::memory_order_relaxed) || !mImpl->mTransport->Send(std::move(text)))
    {
        SetLastError(12030);
        return false;
    }
    return true;
}

bool WebSocket::Receive(std::string& message)
{
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(mImpl->mMutex);
            if (!mImpl->mMessages.empty())
            {
                mImpl->mQueuedBytes -= Impl::QueuedMemory(mImpl->mMessages.front());
                message = std::move(mImpl->mMessages.front());
                mImpl->mMessages.pop_front();
                if (mImpl->mReadPaused && mImpl->mQueuedBytes <= mImpl->mOptions.mMaxQueuedBytes / 2 &&
                    mImpl->mPhase == Impl::Phase::Open)
                {
                    mImpl->mReadPaused = false;
                    mImpl->mTransport->ResumeReading();
                }
                return true;
            }
            if (mImpl->mPhase == Impl::Phase::Ended || mImpl->mPhase == Impl::Phase::Idle)
            {
                SetLastError(mImpl->mPhase == Impl::Phase::Idle ? 12019 : mImpl->mError);
                return false;
            }
        }
        // A set left over from a message already taken only brings one more look.
        mImpl->mArrived.Wait(kInfinite);
    }
}

void WebSocket::Close(uint16_t code)
{
    std::lock_guard<std::mutex> closeLock(mImpl->mCloseMutex);
    Impl::Phase phase;
    {
        std::lock_guard<std::mutex> lock(mImpl->mMutex);
        mImpl->mCancelled = true;
        phase = mImpl->mPhase;
        if (phase == Impl::Phase::Idle)
        {
            mImpl->mPhase = Impl::Phase::Ended;
            mImpl->mError = 12017;
            mImpl->mChanged.notify_all();
        }
    }
    mImpl->mArrived.Set();
    Transport* transport;
    {
        std::lock_guard<std::mutex> lock(mImpl->mMutex);
        transport = mImpl->mTransport.get();
    }
    if (mImpl->mStopped || !transport)
        return;
    if (phase == Impl::Phase::Open)
    {
        transport->BeginClose(code);
        std::unique_lock<std::mutex> lock(mImpl->mMutex);
        // The transport gives up on a silent peer after the close time-out by itself.
        mImpl->mChanged.wait_for(lock, std::chrono::milliseconds(mImpl->mOptions.mCloseTimeoutMs + 250),
                                 [this] { return mImpl->mPhase == Impl::Phase::Ended; });
    }
    transport->Stop();
    mImpl->mStopped = true;
    mImpl->Ended(12017, code);
}

uint16_t WebSocket::CloseCode() const
{
    std::lock_guard<std::mutex> lock(mImpl->mMutex);
    return mImpl->mPhase == Impl::Phase::Ended ? mImpl->mCloseCode : 0;
}

}  // namespace Quenstrel::Platform
