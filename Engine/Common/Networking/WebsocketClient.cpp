/*
 * Keeps one WebSocket connection going and restores it after a loss. The client's own thread
 * connects and receives while mWorkEvent is set, choosing Attempt or ReceiveOne by the state;
 * cSender's thread sends queued text and calls Tick for pings, time-outs and retries. A failure
 * leads through DisconnectInternal to webConnectionLost, from which Tick starts the next attempt
 * once mReconnectTime has passed. The client's lock guards state and settings, mSocketLock the
 * socket and sender pointers. Connecting and receiving block without the client's lock, so the
 * code checks afterwards that its socket is still the current one.
 */
#include "Networking/WebsocketClient.h"

#include <cmath>
#include <ctime>

#include "Base/Debug.h"
#include "Base/List.h"
#include "Base/TextManager.h"
#include "Data/TokenReader.h"
#include "IO/MemoryStream.h"
#include "Logging/Logger.h"
#include "Networking/Networking.h"
#include "Networking/NetworkingLog.h"
#include "Networking/NetworkingThreads.h"
#include "Platform/LastError.h"
#include "Platform/Timer.h"
#include "Platform/Utf8.h"
#include "Platform/WebSocket.h"
#include "Timing/Timer.h"

namespace Quenstrel::Common
{

namespace
{

using NetworkingDetail::LogKey;
using NetworkingDetail::EndThread;
using NetworkingDetail::TakeThread;
using NetworkingDetail::Text;

std::u16string Wide(const cString& text)
{
    return std::u16string(static_cast<const char16_t*>(text), size_t(text.Length()));
}

std::string Utf8(const cString& text)
{
    std::string out;
    Platform::Utf16ToUtf8(Wide(text), Platform::Utf8Policy::Replace, out);
    return out;
}

// Folds ASCII letters only: 'P' (80) becomes 'p' (112). Both texts must also end together, so
// "ping" does not match "pingInterval".
bool SameNoCase(const cString& a, const char16_t* b)
{
    const char16_t* p = static_cast<const char16_t*>(a);
    for (; *p && *b; ++p, ++b)
    {
        const char16_t x = *p >= u'A' && *p <= u'Z' ? char16_t(*p + 32) : *p;
        const char16_t y = *b >= u'A' && *b <= u'Z' ? char16_t(*b + 32) : *b;
        if (x != y)
            return false;
    }
    return !*p && !*b;
}

}  // namespace

// The sender: queued text goes out whole on the client's current transport, taken with a
// reference of its own, and a 500 ms timer drives the client's tick.
class cWebsocketClient::cSender : public cThread
{
public:
    explicit cSender(cWebsocketClient* owner)
        : cThread(owner->Name() + u"/Sender", -1), mOwner(owner),
          mTimer(mTimerEvent.Handle(), 500)
    {
        QASSERT(mTimer.Valid());
        SetWaitedEvents(&mSendEvent, &mTimerEvent, nullptr);
    }

    ~cSender() override
    {
        mTimer.Kill();
        cBlockLocker lock(mQueueLock);
        mQueue.Clear();
    }

    void Enqueue(const cString& text)
    {
        {
            // The queue lock stays held through the direct send, so no other caller can get its
            // text in between the check of mPending and the send.
            cBlockLocker lock(mQueueLock);
            // With nothing queued or being sent, the text goes out on the caller's thread, which
            // saves the sender's wake-up; the transport's send never blocks.
            if (mPending == 0 && mOwner->State() == webConnected)
                if (const std::shared_ptr<Platform::WebSocket> socket = mOwner->CurrentSocket())
                {
                    socket->Send(Utf8(text));
                    return;
                }
            mQueue.Append(text);
            ++mPending;
        }
        mSendEvent.Set();
    }

protected:
    void OnTerminate() override
    {
        mTimer.Kill();
        {
            cBlockLocker lock(mQueueLock);
            mQueue.Clear();
            mPending = 0;
        }
    }

    void OnEvent(cEvent* event) override
    {
        if (event == &mTimerEvent)
        {
            mOwner->Tick(this);
            return;
        }
        if (event != &mSendEvent)
            return;
        // One signal may stand for several texts, so the loop runs until the queue is empty or the
        // thread is asked to end.
        while (State() != tsTerminating)
        {
            cString text;
            {
                cBlockLocker lock(mQueueLock);
                tListItem<cString>* first = mQueue.First();
                if (!first)
                    return;
                text = first->mValue;
                mQueue.Remove(text);  // the head equals text, so the head goes
            }
            // Text taken while the client is not connected is dropped, not kept for the next
            // connection; mPending goes down either way.
            if (mOwner->State() == webConnected)
                if (const std::shared_ptr<Platform::WebSocket> socket = mOwner->CurrentSocket())
                    socket->Send(Utf8(text));  // a failure is the receiving side's news
            // Lowered only after the send. While text A is being sent the queue is empty but
            // mPending is 1, so a text B arriving now is queued behind A instead of going out on
            // its caller's thread.
            cBlockLocker lock(mQueueLock);
            --mPending;
        }
    }

private:
    cWebsocketClient* mOwner;
    cEvent mSendEvent;
    cEvent mTimerEvent;
    cCriticalSection mQueueLock;
    tList<cString> mQueue;
    // Queued and being sent, under mQueueLock: a send on the caller's thread must not overtake.
    int mPending = 0;
    // Must stay declared after mTimerEvent: members are built in declaration order, and the
    // timer's initialiser reads that event's handle.
    Platform::PeriodicTimer mTimer;
};

// --- cWebsocketClient ---------------------------------------------------------------------------

cWebsocketClient::cWebsocketClient(const cString& pName)
    : cThread(pName, -1), mWorkEvent(true, false)
{
    cNetworking::Instance();
    SetWaitedEvents(&mWorkEvent, nullptr);
    // The client's thread may run from here on, before mSender exists; it has nothing to do until
    // ConnectInternal sets mWorkEvent.
    Resume();
    mSender = new cSender(this);
    mSender->Resume();
}

cWebsocketClient::~cWebsocketClient()
{
    // Normally both are gone with the termination; an object deleted without it still ends them.
    StopSender();
    std::shared_ptr<Platform::WebSocket> socket;
    {
        cBlockLocker lock(mSocketLock);
        socket.swap(mWebSocket);
    }
    if (socket)
        socket->Close(1000);
}

void cWebsocketClient::Connect(const cString& pURL, const cString& pHeaders, bool pPings)
{
    cBlockLocker lock(this);
    const eWebsocketState state = State();
    // A client seen lost may have begun its own retry meanwhile: that retry gives way to this
    // Connect, which an owner could not otherwise time safely.
    if (state != webDisconnected && state != webConnectionLost && state != webReconnecting)
    {
        cDebug::Assert(u"mState == webDisconnected || mState == webConnectionLost", u"" __FILE__, __LINE__, nullptr);
        return;
    }
    // Takes the retry's socket out of mWebSocket, so an Attempt still under way finds that its
    // socket is no longer current and leaves without touching the new connection's state.
    if (state == webReconnecting)
        AbandonAttempt();
    mURL = pURL;
    if (mURL.Length() < 3 || mURL.Find(u"://") < 0)
        mURL = cString(u"http://") + mURL;
    mHeaders = pHeaders;
    mPings = pPings;
    ConnectInternal(false);
}

void cWebsocketClient::Disconnect()
{
    DisconnectInternal(0);
}

// mSocketLock is held across Enqueue so that StopSender, which hands the same lock to TakeThread,
// cannot take the sender away in the middle. Enqueue's direct path enters this lock again through
// CurrentSocket. Once the sender is gone, text is dropped without a word.
void cWebsocketClient::SendData(const cString& pText)
{
    cBlockLocker lock(mSocketLock);
    if (mSender)
        mSender->Enqueue(pText);
}

// Applies to a live connection too, since OnMessage and Tick read the flag each time.
void cWebsocketClient::SetClientPings(bool pOn)
{
    cBlockLocker lock(this);
    mClientPings = pOn;
}

// Read when Attempt builds its socket, so a change counts from the next attempt on. The same holds
// for the unsent limit, the CA file and the connect time-out below.
void cWebsocketClient::SetMaxMessageBytes(size_t pBytes)
{
    cBlockLocker lock(this);
    mMaxMessageBytes = pBytes;
}

void cWebsocketClient::SetMaxUnsentBytes(uint64_t pBytes)
{
    cBlockLocker lock(this);
    mMaxUnsentBytes = pBytes;
}

void cWebsocketClient::SetCaFile(const std::string& pFile)
{
    cBlockLocker lock(this);
    mCaFile = pFile;
}

void cWebsocketClient::SetConnectTimeout(unsigned pMs)
{
    cBlockLocker lock(this);
    mConnectTimeoutMs = pMs;
}

// Makes one flat pass over the tokens instead of parsing the structure: a key counts at any depth,
// and the last valid value wins. From {"pingInterval":25000,"pingTimeout":20000} it sets 25000 and
// 20000. An argument whose key is not found keeps the value it came with.
void cWebsocketClient::ReadOpenPacket(const cString& pText, double& pIntervalMs, double& pTimeoutMs)
{
    cMemoryStream stream(pText);
    try
    {
        cTokenReader reader(stream, nullptr, cTokenReader::kRawUtf16);
        // Outside text: no directives, definitions or escapes to act on.
        reader.mDirectives = false;
        reader.mDefineSubstitution = false;
        for (;;)
        {
            const eTokenType type = reader.ReadToken();
            if (type == tokEOF || type == tokNone)
                return;
            if (type != tokString && type != tokIdentifier)
                continue;
            double* target = nullptr;
            if (SameNoCase(reader.Token(), u"pingInterval"))
                target = &pIntervalMs;
            else if (SameNoCase(reader.Token(), u"pingTimeout"))
                target = &pTimeoutMs;
            if (!target)
                continue;
            if (reader.ReadToken() != tokSymbol || reader.Token() != cString(u":"))
            {
                // Put back so that the next round can examine this token as a key in its own
                // right.
                reader.UnreadToken();
                continue;
            }
            const eTokenType number = reader.ReadToken();
            if (number != tokInteger && number != tokFloat)
            {
                reader.UnreadToken();
                continue;
            }
            // Negative, non-finite or longer than a day (86400000 ms) is ignored, and the earlier
            // value stands.
            const double value = reader.TokenAsFloat();
            if (std::isfinite(value) && value >= 0 && value <= 86400000.0)
                *target = value;
        }
    }
    catch (...)
    {
        // A malformed packet keeps what was read before the fault.
    }
}

void cWebsocketClient::ConnectInternal(bool pReconnect)
{
    cBlockLocker lock(this);
    // Cleared so that Tick does not act on the old retry time again. The 5-second values below
    // hold until an open packet brings the server's own.
    mReconnectTime = 0;
    mPingInterval = 5.0;
    mPingTimeout = 5.0;
    mServerInterval = 5.0;
    LogKey(llInfo, pReconnect ? u"cWebsocketClient_TryingToReconnectTo" : u"cWebsocketClient_ConnectingTo", Text(mURL));
    // Before the delegates: a Disconnect from one of them must find its work event reset.
    mWorkEvent.Set();
    ChangeState(pReconnect ? webReconnecting : webConnecting);
}

// Swaps the socket out under mSocketLock and closes it after letting that lock go. mWebSocket is
// null when the client's thread has not yet made a socket for the attempt; then there is nothing
// to close.
void cWebsocketClient::AbandonAttempt()
{
    std::shared_ptr<Platform::WebSocket> socket;
    {
        cBlockLocker socketLock(mSocketLock);
        socket.swap(mWebSocket);
    }
    // Ends a blocked attempt or receive on the client's thread, which then finds its socket
    // gone.
    if (socket)
        socket->Close(1000);
}

// Ends the connection for one of three reasons: 0 is the owner's wish and stays disconnected,
// kConnectionLost is a broken connection, and other codes are system errors from a failed attempt.
// The last two schedule a retry.
void cWebsocketClient::DisconnectInternal(int pCode, const cString& pReason)
{
    cBlockLocker lock(this);
    const eWebsocketState state = State();
    // A failure reported on a connection already lost is ignored, so the retry time set by the
    // first one stands. Code 0 still passes and cancels that retry.
    if (state == webDisconnected || (state == webConnectionLost && pCode != 0))
        return;
    // Read before AbandonAttempt, whose Close could replace the last error.
    if (pCode < 0 && pCode != kConnectionLost)
        pCode = int(Platform::LastError());
    AbandonAttempt();
    // Only this case forgets the URL and headers; after a loss the retry needs them.
    if (pCode == 0)
    {
        mURL.Reset();
        mHeaders.Reset();
        mPings = false;
        LogKey(llInfo, u"cWebsocketClient_Disconnected", Text(Name()));
    }
    else if (pCode == kConnectionLost)
        LogKey(llInfo, u"cWebsocketClient_ConnectionLost", Text(Name()), Text(pReason));
    else
        LogKey(llInfo, u"cWebsocketClient_FailedToConnect", Text(Name()), Platform::ErrorText(uint32_t(pCode)));
    // Before the delegates: a Connect from one of them must find its work event and its
    // reconnection time standing.
    mReconnectTime = pCode != 0 ? cTimer::CurrentTime() + kReconnectDelay : 0;
    mWorkEvent.Reset();
    ChangeState(pCode != 0 ? webConnectionLost : webDisconnected);
}

void cWebsocketClient::RequestFailed()
{
    DisconnectInternal(int(Platform::LastError()));
}

// The state is stored before the delegates run, so they see the new one and may call Connect or
// Disconnect in turn. They run with the client's lock held. Setting the current state again
// notifies nobody.
void cWebsocketClient::ChangeState(eWebsocketState pState)
{
    cBlockLocker lock(this);
    if (State() == pState)
        return;
    mState.store(pState, std::memory_order_release);
    mStateChangedDelegates.Invoke(this, pState);
}

// The returned copy keeps the transport alive for the caller even if AbandonAttempt swaps it out
// meanwhile.
std::shared_ptr<Platform::WebSocket> cWebsocketClient::CurrentSocket() const
{
    cBlockLocker lock(mSocketLock);
    return mWebSocket;
}

void cWebsocketClient::HelpTerminate()
{
    // Ended first, so that no Tick is running when the connection is closed. The disconnect then
    // releases the client's thread from a blocked connect or receive.
    StopSender();
    DisconnectInternal(0);
}

void cWebsocketClient::OnTerminate()
{
    // Returns at once when HelpTerminate has already brought the state to webDisconnected.
    DisconnectInternal(0);
}

void cWebsocketClient::StopSender()
{
    EndThread(TakeThread(mSocketLock, mSender));
}

void cWebsocketClient::OnEvent(cEvent* pEvent)
{
    if (pEvent != &mWorkEvent)
        return;
    // Read without the lock, so it serves only to choose the branch: Attempt checks the state
    // again under the lock, and ReceiveOne does so before it acts on a result.
    const eWebsocketState state = State();
    if (state == webConnecting || state == webReconnecting)
        Attempt();
    else if (state == webConnected)
        ReceiveOne();
}

void cWebsocketClient::Attempt()
{
    std::shared_ptr<Platform::WebSocket> socket;
    std::u16string url;
    std::string headers, userAgent;
    bool pings;
    {
        cBlockLocker lock(this);
        const eWebsocketState state = State();
        if (state != webConnecting && state != webReconnecting)
            return;
        Platform::WebSocketOptions options;
        options.mCaFile = mCaFile;
        options.mConnectTimeoutMs = mConnectTimeoutMs;
        options.mMaxMessageBytes = mMaxMessageBytes;
        options.mMaxUnsentBytes = mMaxUnsentBytes;
        socket = std::make_shared<Platform::WebSocket>(options);
        {
            cBlockLocker socketLock(mSocketLock);
            // Published before the client's lock is released, so that AbandonAttempt can close
            // this socket while Connect below is blocking.
            mWebSocket = socket;
        }
        // Copies, because mURL, mHeaders and mPings may change as soon as the lock is gone.
        url = Wide(mURL);
        headers = Utf8(mHeaders);
        userAgent = Utf8(Name());
        pings = mPings;
    }
    Platform::UrlParts parts;
    std::vector<Platform::HeaderLine> lines;
    // A URL or header text that cannot be split counts as a failed attempt and goes through
    // RequestFailed like a refused connection.
    bool connected = Platform::SplitUrl(url, parts) && Platform::SplitHeaders(headers, lines);
    if (connected)
    {
        if (pings)
        {
            // With pings on, the path given in the URL is replaced by the Socket.IO endpoint,
            // asking for protocol 4 over the websocket transport, with the current time in seconds
            // as t.
            const std::string path = "/socket.io/?EIO=4&transport=websocket&t=" + std::to_string(uint64_t(std::time(nullptr)));
            parts.mPath.assign(path.begin(), path.end());
        }
        connected = socket->Connect(parts.mHost, parts.mPort, parts.mPath, parts.mSecure, lines, userAgent);
    }
    const uint32_t error = Platform::LastError();
    cBlockLocker lock(this);
    // A Disconnect, or a Disconnect and a new Connect, came meanwhile: this attempt is over.
    if (CurrentSocket() != socket)
        return;
    if (!connected)
    {
        // RequestFailed reads the last error, which the locking since Connect may have changed.
        Platform::SetLastError(error);
        RequestFailed();
        return;
    }
    const double now = cTimer::CurrentTime();
    // Equal ping and pong times mean that no ping is outstanding, so Tick cannot time out at once;
    // the first ping falls due one mPingInterval from now.
    mLastPingTime = now;
    mLastPongTime = now;
    mLastPacketTime = now;
    LogKey(llInfo, u"cWebsocketClient_ConnectedTo", Text(mURL));
    ChangeState(webConnected);
}

void cWebsocketClient::ReceiveOne()
{
    const std::shared_ptr<Platform::WebSocket> socket = CurrentSocket();
    if (!socket)
        return;
    std::string message;
    const bool received = socket->Receive(message);
    const uint32_t error = Platform::LastError();
    cBlockLocker lock(this);
    // A receive ended by AbandonAttempt arrives here with its socket already swapped out, and must
    // not be reported as a lost connection.
    if (State() != webConnected || CurrentSocket() != socket)
        return;
    if (!received)
    {
        const uint16_t code = socket->CloseCode();
        DisconnectInternal(kConnectionLost,
                           NetworkingDetail::FormatText(u"%s, close code %d", Platform::ErrorText(error), int(code)));
        return;
    }
    OnMessage(message);
}

void cWebsocketClient::OnMessage(const std::string& pBytes)
{
    const cString text(0, pBytes.data(), int(pBytes.size()), 65001);
    const double now = cTimer::CurrentTime();
    // Any message counts as a sign of life, not just a ping; Tick measures the server's silence
    // from here.
    mLastPacketTime = now;
    if (mPings && text.Length() > 0)
    {
        // The first character is the Engine.IO packet type: 0 open, 2 ping, 3 pong.
        switch (text[0])
        {
        case u'0':
        {
            // The current values go in as milliseconds, so a missing key keeps its setting. With
            // 25000 and 20000 the server interval becomes 25 s, the time-out 20 s, and the
            // client's own ping interval 20 s, four fifths of the server's.
            double interval = mServerInterval * 1000.0, timeout = mPingTimeout * 1000.0;
            ReadOpenPacket(text, interval, timeout);
            mServerInterval = interval * 0.001;
            mPingInterval = interval * 0.0008;
            mPingTimeout = timeout * 0.001;
            break;
        }
        // Only a bare "2" is answered; a longer text that begins with 2 just goes on to the
        // delegates.
        case u'2':
            // The server's ping, answered at once: such a server hangs up on a late client.
            if (!mClientPings && text.Length() == 1)
                if (const std::shared_ptr<Platform::WebSocket> socket = CurrentSocket())
                    socket->Send("3");
            break;
        case u'3':
            mLastPongTime = now;
            break;
        default:
            break;
        }
    }
    // The delegates also get the open, ping and pong packets handled above. They run with the
    // client's lock held, and the text is a local that lives only until they return.
    mMessageDelegates.Invoke(this, &text);
}

void cWebsocketClient::Tick(cThread* pSender)
{
    // HelpTerminate holds the client's lock while it waits for this thread: give up once asked
    // to end instead of waiting for the lock.
    while (!TryLockFor(20))
        if (pSender->State() == tsTerminating)
            return;
    // The locker takes the lock a second time and Unlock gives back the hold from TryLockFor, so
    // the locker alone owns it and every return below releases it.
    cBlockLocker lock(this);
    Unlock();
    const double now = cTimer::CurrentTime();
    const eWebsocketState state = State();
    if (!mPings || state != webConnected)
    {
        // Retries happen whether or not pings are on. A mReconnectTime of 0 means that none is
        // scheduled.
        if (state == webConnectionLost && mReconnectTime > 0 && now >= mReconnectTime)
            ConnectInternal(true);
        return;
    }
    if (!mClientPings)
    {
        // With an interval of 25 s and a time-out of 20 s, the connection is given up after 45 s
        // without a packet.
        if (now - mLastPacketTime >= mServerInterval + mPingTimeout)
            DisconnectInternal(kConnectionLost, cString(u"no packet within the ping interval and time-out"));
        return;
    }
    // A ping newer than the last pong is still unanswered. Sent at 100 with a time-out of 20 s, it
    // ends the connection at the first tick from 120 on. The check precedes the next ping, which
    // would move mLastPingTime.
    if (mLastPingTime > mLastPongTime && now - mLastPingTime >= mPingTimeout)
    {
        DisconnectInternal(kConnectionLost, cString(u"ping unanswered"));
        return;
    }
    if (now - mLastPingTime >= mPingInterval)
    {
        // Goes the same way as other text, so it queues behind what is still waiting to be sent.
        SendData(cString(u"2"));
        mLastPingTime = now;
    }
}

}  // namespace Quenstrel::Common
