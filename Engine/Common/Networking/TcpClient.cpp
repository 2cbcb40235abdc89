#include "Networking/TcpClient.h"

#include "Base/Debug.h"
#include "Base/TextManager.h"
#include "Base/Utils.h"
#include "Logging/Logger.h"
#include "Networking/Networking.h"
#include "Networking/NetworkingLog.h"
#include "Networking/NetworkingThreads.h"
#include "Networking/QueuedSender.h"
#include "Platform/LastError.h"

namespace Quenstrel::Common
{

namespace
{

using NetworkingDetail::LogKey;
using NetworkingDetail::EndThread;
using NetworkingDetail::TakeThread;
using NetworkingDetail::Text;

// A peer that ended its half of the stream may still read: what was queued goes out before the
// close, as long as the sender gets some of it away at least this often.
constexpr unsigned kHalfCloseStallMs = 10000;
constexpr unsigned kHalfClosePollMs = 5;

// The clients whose connect steps this thread takes in a waiting Connect, innermost first.
struct sSteppingClient
{
    const cTcpClient* mClient;
    const sSteppingClient* mOuter;
};
thread_local const sSteppingClient* tSteppingClients = nullptr;

bool TakesStepsOf(const cTcpClient* pClient)
{
    for (const sSteppingClient* s = tSteppingClients; s; s = s->mOuter)
        if (s->mClient == pClient)
            return true;
    return false;
}

}  // namespace

// The queued sender: each buffer goes out whole on the socket of the connection it was queued
// for. A buffer and the socket are taken together under the socket lock, under which Disconnect
// clears the socket and drops what is queued, so nothing queued for one connection ever goes
// out on the next; a Disconnect during the send makes it fail on the closed handle.
class cTcpClientBase::cSender : public cQueuedSender
{
public:
    explicit cSender(cTcpClientBase* owner)
        : cQueuedSender(owner->Name() + u"/Sender"), mOwner(owner)
    {
    }

    // Under the owner's socket lock: forgets every queued buffer and its memory. A buffer being
    // sent just now goes out on the closed handle, which fails.
    void DropUnsent() { mOwner->mUnsent.fetch_sub(DropQueued(), std::memory_order_release); }

protected:
    void OnEvent(cEvent* event) override
    {
        if (!event || !IsQueueEvent(event))
            return;
        // As Drain, but a buffer and its connection's socket are taken as one step.
        while (State() != tsTerminating)
        {
            tBuffer* buffer;
            SOCKET socket;
            {
                cBlockLocker lock(mOwner->mSocketLock);
                buffer = TakeQueued();
                if (!buffer)
                    return;
                socket = mOwner->AcquireSocket();
            }
            const unsigned size = unsigned(buffer->Count());
            if (socket)
            {
                // Errors are not reported: a broken connection is the receiving side's news.
                Platform::Send(socket, size ? &(*buffer)[0] : nullptr, size);
                Platform::ReleaseSocket(socket);
            }
            mOwner->mUnsent.fetch_sub(QueuedMemory(size), std::memory_order_release);
            Recycle(buffer);
        }
    }

private:
    cTcpClientBase* mOwner;
};

// --- cTcpClientBase ------------------------------------------------------------------------------

cTcpClientBase::cTcpClientBase(const cString& pName)
    : cThread(pName, -1), mWorkEvent(true, false)
{
    mBuffer.SetCount(BufferSize);
    mBufferData = &mBuffer[0];
    SetWaitedEvents(&mWorkEvent, &mDeferredEvent, nullptr);
    mSender = new cSender(this);
    mSender->Resume();
    // The client's own thread is resumed by the derived constructor: its loop calls virtual
    // hooks, which must not run before the object is whole.
}

cTcpClientBase::~cTcpClientBase()
{
    // Normally both are gone with the termination; an object deleted without it still frees them.
    StopSender();
    if (mSocket)
    {
        Platform::CloseSocket(mSocket);
        mSocket = nullptr;
    }
}

void cTcpClientBase::SetOptions(const sTcpOptions& pOptions)
{
    // The socket lock guards the options: a server's delegate may set them while this client's
    // thread holds the client's lock and waits for the server's.
    cBlockLocker socketLock(mSocketLock);
    mOptions = pOptions;
    if (mSocket)
        ApplyOptions();
}

cTcpClientBase::SOCKET cTcpClientBase::Socket() const
{
    cBlockLocker lock(mSocketLock);
    return mSocket;
}

unsigned int cTcpClientBase::LocalIP() const
{
    return mLocalIP.load(std::memory_order_relaxed);
}

int cTcpClientBase::LocalPort() const
{
    return mLocalPort.load(std::memory_order_relaxed);
}

unsigned int cTcpClientBase::PeerIP() const
{
    return mPeerIP.load(std::memory_order_relaxed);
}

int cTcpClientBase::PeerPort() const
{
    return mPeerPort.load(std::memory_order_relaxed);
}

void cTcpClientBase::SetWaitedSize(int pSize)
{
    QASSERT(0 <= pSize && pSize <= BufferSize);
    if (pSize < 0 || pSize > BufferSize)
        return;
    mWaitedSize.store(pSize, std::memory_order_relaxed);
}

int cTcpClientBase::SendData(const void* pData, unsigned int pSize)
{
    if (!mAsync)
    {
        SOCKET socket = AcquireSocket();
        const int sent = Platform::Send(socket, pData, pSize);
        Platform::ReleaseSocket(socket);
        return sent;
    }
    // Nothing to send: an empty buffer would only hold memory in the queue.
    if (!pSize)
        return 0;
    cBlockLocker lock(mSocketLock);
    // No connection: what would be queued now could go out on the next one.
    if (!mSender || !mSocket)
        return 0;
    {
        if (mOverflowed.load(std::memory_order_relaxed))
            return 0;
        const uint64_t unsent = mUnsent.load(std::memory_order_relaxed);
        if (unsent + cSender::QueuedMemory(pSize) > mMaxUnsent.load(std::memory_order_relaxed))
        {
            // The peer stopped reading. The connection ends on the client's thread, which the
            // shutdown wakes; this caller may hold any lock (the server's, for one).
            mOverflowed.store(true, std::memory_order_relaxed);
            Platform::ShutdownSocket(mSocket);
            return 0;
        }
    }
    // With nothing queued or being sent, what the socket takes at once goes out on this thread,
    // which saves the sender's wake-up; the rest is queued behind it, in order, since the
    // sender takes the socket under this lock too.
    if (mSocket && mUnsent.load(std::memory_order_acquire) == 0)
    {
        const int sent = Platform::TrySend(mSocket, pData, pSize);
        if (sent < 0 || unsigned(sent) == pSize)
            return 0;  // errors are the receiving side's news, as for queued sends
        pData = static_cast<const unsigned char*>(pData) + sent;
        pSize -= unsigned(sent);
    }
    mUnsent.fetch_add(cSender::QueuedMemory(pSize), std::memory_order_relaxed);
    mSender->Enqueue(pData, pSize);
    return 0;
}

int cTcpClientBase::ReceiveData(void* pData, unsigned int pSize)
{
    QASSERT(!mAsync);
    if (mAsync)
        return -1;
    SOCKET socket = AcquireSocket();
    const int received = Platform::Receive(socket, pData, pSize);
    Platform::ReleaseSocket(socket);
    return received;
}

cString cTcpClientBase::ReceivedDataAsString(const tArray<unsigned char>& pData)
{
    if (pData[pData.Count() - 1] != 0)
        return cString();
    const int units = pData.Count() / 2;
    cString text;
    for (int i = 0; i < units; ++i)
    {
        const char16_t c = char16_t(pData[2 * i] | (pData[2 * i + 1] << 8));
        if (!c)
            break;
        text += c;
    }
    return text;
}

void cTcpClientBase::Disconnect()
{
    cBlockLocker lock(this);
    SOCKET socket;
    {
        cBlockLocker socketLock(mSocketLock);
        socket = mSocket;
        mSocket = nullptr;
        // What was queued for this connection is not for the next one.
        if (socket && mSender)
            mSender->DropUnsent();
    }
    // A socket may be held without a connection (a server client never started): it goes
    // silently.
    Platform::CloseSocket(socket);
    if (State() == tcpDisconnected)
        return;
    mPeerName.Reset();
    mPeerIP = 0;
    mPeerPort = 0;
    mLocalIP = 0;
    mLocalPort = 0;
    LogKey(llInfo, u"cTcpClientBase_Disconnected", Text(Name()));
    // Before the delegates: a Connect from one of them must find its work event standing.
    mWorkEvent.Reset();
    ChangeState(tcpDisconnected);
}

bool cTcpClientBase::SetSocket(SOCKET pSocket)
{
    cBlockLocker lock(this);
    uint32_t localIP = 0, peerIP = 0;
    int localPort = 0, peerPort = 0;
    // A peer that resets right after the handshake makes the peer's query fail: outside input,
    // so a failed connection and no assertion.
    if (!Platform::LocalAddress(pSocket, localIP, localPort) || !Platform::PeerAddress(pSocket, peerIP, peerPort))
    {
        Platform::CloseSocket(pSocket);
        return false;
    }
    {
        cBlockLocker socketLock(mSocketLock);
        mSocket = pSocket;
    }
    mLocalIP = localIP;
    mLocalPort = localPort;
    mPeerIP = peerIP;
    mPeerPort = peerPort;
    if (mPeerName.Length() == 0)
        mPeerName = cNetworking::IPAsString(peerIP);
    ApplyOptions();
    return true;
}

void cTcpClientBase::ApplyOptions()
{
    cBlockLocker socketLock(mSocketLock);
    if (!mSocket)
    {
        cDebug::Assert(u"mSocket != (SOCKET)(~0)", u"" __FILE__, __LINE__, nullptr);
        return;
    }
    Platform::SetNoDelay(mSocket, mOptions.mNoDelay ? 1 : 0);
    Platform::SetKeepAlive(mSocket, mOptions.mKeepAlive ? 1 : 0);
}

void cTcpClientBase::SetConnected()
{
    cBlockLocker lock(this);
    if (!Socket())
    {
        cDebug::Assert(u"mSocket != (SOCKET)(~0)", u"" __FILE__, __LINE__, nullptr);
        return;
    }
    mReceivedCount = 0;
    mOverflowed.store(false, std::memory_order_relaxed);
    LogKey(llInfo, u"cTcpClientBase_ConnectedTo", Text(cNetworking::IPAndPortAsString(mPeerIP, mPeerPort, 0)));
    // Before the delegates: a Disconnect from one of them must find its work event reset.
    if (mAsync)
        mWorkEvent.Set();
    else
        mWorkEvent.Reset();
    ChangeState(tcpConnected);
}

void cTcpClientBase::ChangeState(eTcpState pState)
{
    cBlockLocker lock(this);
    mState.store(pState, std::memory_order_release);
    OnStateChanged();
    mStateChangedDelegates.Invoke(this, pState);
}

cTcpClientBase::SOCKET cTcpClientBase::AcquireSocket() const
{
    cBlockLocker lock(mSocketLock);
    if (!mSocket || mOverflowed.load(std::memory_order_relaxed))
        return nullptr;
    Platform::AddSocketRef(mSocket);
    return mSocket;
}

void cTcpClientBase::ShutdownForReadAndWrite()
{
    cBlockLocker lock(mSocketLock);
    if (mSocket)
        Platform::ShutdownSocket(mSocket);
}

void cTcpClientBase::LogCannotConnect(uint32_t pError) const
{
    const cString address = cNetworking::IPAndPortAsString(mPeerIP, mPeerPort, 0);
    const cString error = Platform::ErrorText(pError);
    LogKey(llError, u"cTcpClientBase_CannotConnectTo", Text(address), Text(error));
}

void cTcpClientBase::HelpTerminate()
{
    // The socket goes first: a sender blocked on a peer that stopped reading returns then.
    Disconnect();
    StopSender();
}

void cTcpClientBase::SendRestBeforeClose(SOCKET pSocket)
{
    // Asynchronous mode only (the receive loop's). Not after our own shutdown (a Disconnect, a
    // Stop, the cap), where the end is ours.
    if (!pSocket || Platform::IsSocketShutDown(pSocket) || mOverflowed.load(std::memory_order_relaxed))
        return;
    uint64_t unsent = mUnsent.load(std::memory_order_acquire);
    unsigned stalledMs = 0;
    // Without the lock: a Disconnect or Terminate from another thread closes the socket, which
    // ends the sender's send, and so this wait, at once.
    while (unsent > 0 && State() == tcpConnected && Socket() == pSocket && cThread::State() != tsTerminating)
    {
        if (WakeEvent()->WaitFor(kHalfClosePollMs))
        {
            // Set by Terminate, and needed again by the loop.
            WakeEvent()->Set();
            return;
        }
        const uint64_t now = mUnsent.load(std::memory_order_acquire);
        if (now < unsent)
        {
            unsent = now;
            stalledMs = 0;
        }
        else if ((stalledMs += kHalfClosePollMs) >= kHalfCloseStallMs)
            return;
    }
}

void cTcpClientBase::StopSender()
{
    EndThread(TakeThread(mSocketLock, mSender));
}

void cTcpClientBase::OnEvent(cEvent* pEvent)
{
    if (pEvent == &mDeferredEvent)
    {
        OnDeferred();
        return;
    }
    if (pEvent != &mWorkEvent)
        return;
    SOCKET socket;
    int offset, wanted;
    {
        cBlockLocker lock(this);
        if (State() != tcpConnected || !mAsync)
            return;
        socket = AcquireSocket();
        const int waited = mWaitedSize.load(std::memory_order_relaxed);
        offset = mReceivedCount;
        wanted = (waited ? waited : BufferSize) - offset;
        if (wanted <= 0)
            wanted = BufferSize - offset;
    }
    const int received = socket && wanted > 0 ? Platform::Receive(socket, mBufferData + offset, unsigned(wanted)) : -1;
    if (received == 0)
        SendRestBeforeClose(socket);
    cBlockLocker lock(this);
    if (received <= 0)
    {
        // Only the end of the connection that is still current ends it: a Disconnect and a new
        // Connect may have come meanwhile.
        const bool current = State() == tcpConnected && (!socket || socket == Socket());
        Platform::ReleaseSocket(socket);
        if (!current)
            return;
        if (mOverflowed.load(std::memory_order_relaxed))
            LogKey(llError, u"cTcpClientBase_SendQueueFull", Text(cNetworking::IPAndPortAsString(mPeerIP, mPeerPort, 0)),
                   static_cast<unsigned long long>(mMaxUnsent.load(std::memory_order_relaxed)));
        Disconnect();
        return;
    }
    Platform::ReleaseSocket(socket);
    if (State() != tcpConnected || socket != mSocket)
        return;
    mReceivedCount += received;
    const int waited = mWaitedSize.load(std::memory_order_relaxed);
    if (waited && mReceivedCount < waited)
        return;
    const int delivered = mReceivedCount;
    mBuffer.SetCount(delivered);
    mDataReceivedDelegates.Invoke(this, &mBuffer);
    mReceivedCount = 0;
    // A delegate may have resized the array and so moved its storage: receiving goes on in
    // storage of the full size, wherever it is now.
    mBuffer.SetCount(BufferSize);
    mBufferData = &mBuffer[0];
    mBuffer.SetCount(delivered);
}

// --- cTcpClient ----------------------------------------------------------------------------------

cTcpClient::cTcpClient(const cString& pName) : cTcpClientBase(pName)
{
    Resume();
}

cTcpClient::~cTcpClient() = default;

bool cTcpClient::Connect(const cString& pHost, int pPort, bool pAsync)
{
    bool inlineSteps;
    bool handedOn = false;
    unsigned attempt;
    {
        cBlockLocker lock(this);
        QASSERT(State() == tcpDisconnected);
        if (State() != tcpDisconnected)
            return false;
        mConnectDoneEvent.Reset();
        attempt = ++mAttempt;
        mPeerName = pHost;
        mPeerPort = pPort;
        mAsync = pAsync;
        // The client's own thread, or a delegate holding the lock the steps take, would wait for
        // itself: it takes the steps here instead. Called from a report of steps this thread
        // takes already (a retry from the disconnect report), it would nest one level deeper per
        // attempt: the attempt goes to the client's thread then, as an asynchronous one does.
        inlineSteps = !pAsync && (cThread::Current() == this || CriticalSection().IsHeldByCaller());
        if (inlineSteps && TakesStepsOf(this))
        {
            inlineSteps = false;
            handedOn = true;
        }
        // Before the delegates: a Disconnect from one of them must find its work event reset.
        if (!inlineSteps)
            mWorkEvent.Set();
        ChangeState(tcpResolving);
    }
    if (pAsync || handedOn)
        return pAsync;
    if (!inlineSteps)
    {
        mConnectDoneEvent.WaitFor(cEvent::kInfinite);
        return State() == tcpConnected;
    }
    // A delegate may end this attempt and start another: the steps stop with this one.
    const sSteppingClient stepping{this, tSteppingClients};
    tSteppingClients = &stepping;
    while (mAttempt == attempt && ConnectStep())
    {
    }
    tSteppingClients = stepping.mOuter;
    return State() == tcpConnected;
}

void cTcpClient::Disconnect()
{
    {
        // Ends a connect whose SYN goes unanswered, which would otherwise block for minutes;
        // before the client's lock, which a delegate taking a waiting Connect holds through it.
        cBlockLocker pendingLock(mPendingLock);
        Platform::ShutdownSocket(mPendingSocket);
    }
    cBlockLocker lock(this);
    {
        cBlockLocker pendingLock(mPendingLock);
        if (mPendingSocket)
        {
            Platform::CloseSocket(mPendingSocket);
            mPendingSocket = nullptr;
        }
    }
    cTcpClientBase::Disconnect();
}

void cTcpClient::OnEvent(cEvent* pEvent)
{
    if (pEvent != &mWorkEvent || !ConnectStep())
        cTcpClientBase::OnEvent(pEvent);
}

bool cTcpClient::ConnectStep()
{
    cString host;
    unsigned attempt;
    eTcpState state;
    {
        cBlockLocker lock(this);
        state = State();
        host = mPeerName;
        attempt = mAttempt;
    }
    if (state == tcpResolving)
    {
        LogKey(llDetail, u"cTcpClientBase_ResolvingHostName", Text(host));
        const unsigned int ip = cNetworking::GetIPByName(host);
        cBlockLocker lock(this);
        if (State() != tcpResolving || mAttempt != attempt)
            return true;
        if (ip == cNetworking::kNoIP)
        {
            LogKey(llError, u"cTcpClientBase_CannotResolveHostName", Text(host));
            Disconnect();
            return true;
        }
        mPeerIP = ip;
        ChangeState(tcpConnecting);
        return true;
    }
    if (state != tcpConnecting)
        return false;

    unsigned int ip;
    int port;
    SOCKET socket;
    {
        cBlockLocker lock(this);
        if (State() != tcpConnecting || mAttempt != attempt)
            return true;
        ip = mPeerIP;
        port = mPeerPort;
        LogKey(llDetail, u"cTcpClientBase_ConnectingTo", Text(cNetworking::IPAndPortAsString(ip, port, 0)));
        socket = Platform::CreateTcpSocket();
        if (!socket)
        {
            // A full descriptor table, say: a failure like any other, logged.
            LogCannotConnect(Platform::LastError());
            Disconnect();
            return true;
        }
        Platform::AddSocketRef(socket);
        cBlockLocker pendingLock(mPendingLock);
        mPendingSocket = socket;
    }
    const bool connected = Platform::Connect(socket, ip, port);
    const uint32_t error = Platform::LastError();
    cBlockLocker lock(this);
    bool abandoned;
    {
        cBlockLocker pendingLock(mPendingLock);
        abandoned = mPendingSocket != socket;
        if (!abandoned)
        {
            mPendingSocket = nullptr;
            Platform::ReleaseSocket(socket);  // the pending slot's reference
        }
    }
    if (abandoned || State() != tcpConnecting || mAttempt != attempt)
    {
        Platform::CloseSocket(socket);
        return true;
    }
    if (Platform::IsSocketShutDown(socket))
    {
        // A Disconnect ended the connect and waits for the lock: its end, not a failure.
        Platform::CloseSocket(socket);
        Disconnect();
        return true;
    }
    if (!connected)
    {
        LogCannotConnect(error);
        Platform::CloseSocket(socket);
        Disconnect();
        return true;
    }
    if (!SetSocket(socket))
    {
        LogCannotConnect(Platform::LastError());
        Disconnect();
        return true;
    }
    SetConnected();
    return true;
}

void cTcpClient::OnStateChanged()
{
    const eTcpState state = State();
    if (state == tcpConnected || state == tcpDisconnected)
        mConnectDoneEvent.Set();
}

}  // namespace Quenstrel::Common
