#include "Networking/TcpServer.h"

#include <vector>

#include "Base/Debug.h"
#include "Base/TextManager.h"
#include "Base/Utils.h"
#include "Logging/Logger.h"
#include "Networking/Networking.h"
#include "Networking/NetworkingLog.h"
#include "Platform/LastError.h"

namespace Quenstrel::Common
{

namespace
{

// A full descriptor table or memory shortage lasts a while; a retry at once would spin.
constexpr unsigned kAcceptRetryPauseMs = 100;

// How deep this thread is in a server's delegates, which run with the server's lock held.
thread_local int tInServerDelegate = 0;

struct sInServerDelegate
{
    sInServerDelegate() { ++tInServerDelegate; }
    ~sInServerDelegate() { --tInServerDelegate; }
};

using NetworkingDetail::LogKey;

}  // namespace

// What a client needs to reach its server safely: the server may be deleted while the client's
// thread still ends, so the pointer is read and used only under this lock, which the server's
// destructor takes to clear it.
struct cTcpServerClient::sServerLink
{
    cCriticalSection mLock;
    cTcpServer* mServer = nullptr;
};

// --- cTcpServerClient ----------------------------------------------------------------------------

cTcpServerClient::cTcpServerClient(cTcpServer* pServer, const cString& pName, SOCKET pSocket,
                                   const std::shared_ptr<sServerLink>& pLink)
    : cTcpClientBase(pName), mServer(pServer), mLink(pLink)
{
    mSetUp = SetSocket(pSocket);
    Resume();
}

cTcpServerClient::~cTcpServerClient() = default;

void cTcpServerClient::Start()
{
    cBlockLocker lock(this);
    // Removed (a connected-delegate that stopped the server, say) or terminated between its
    // acceptance and now: it never connects, since no report follows the removal.
    if (mRemoved.load(std::memory_order_acquire) || cThread::State() == tsTerminating || !Socket())
        return;
    SetConnected();
}

void cTcpServerClient::Disconnect()
{
    if (tInServerDelegate > 0 && !CriticalSection().IsHeldByCaller())
    {
        // Waiting for this client's lock here could wait for a delegate of this client that
        // waits for the server's lock. The shutdown ends a blocked receive; the client's thread
        // then disconnects.
        mDisconnectRequested.store(true, std::memory_order_release);
        ShutdownForReadAndWrite();
        DeferToThread();
        return;
    }
    const bool nested = CriticalSection().IsHeldByCaller();
    cTcpClientBase::Disconnect();
    // Leaving takes the server's lock; it waits until this client's lock is free, so that no
    // thread ever holds a client's lock while it waits for the server's.
    if (nested)
        DeferToThread();
    else
        LeaveServer();
}

void cTcpServerClient::LeaveServer()
{
    bool unlinked = false;
    {
        cBlockLocker lock(mLink->mLock);
        if (mLink->mServer)
            unlinked = mLink->mServer->Unlink(this);
    }
    if (unlinked || mRemoved.load(std::memory_order_acquire))
        Terminate();
}

void cTcpServerClient::OnDeferred()
{
    if (mDisconnectRequested.exchange(false, std::memory_order_acq_rel))
        Disconnect();
    if (mRemoved.load(std::memory_order_acquire))
        Terminate();
    else if (State() == tcpDisconnected)
        LeaveServer();
}

void cTcpServerClient::OnTerminate()
{
    mStartDone.WaitFor(cEvent::kInfinite);
    // Terminated by someone other than the server: the list must not keep a client that the
    // registry will delete.
    LeaveServer();
    // A Stop that took the client off the list still uses it, outside the server's lock.
    mRemovalDone.WaitFor(cEvent::kInfinite);
}

// --- cTcpServer ----------------------------------------------------------------------------------

cTcpServer::cTcpServer(const cString& pName) : cThread(pName, -1), mLink(std::make_shared<cTcpServerClient::sServerLink>())
{
    mLink->mServer = this;
    SetWaitedEvents(&mAcceptEvent, nullptr);
    Resume();
}

cTcpServer::~cTcpServer()
{
    Stop();
    cBlockLocker lock(mLink->mLock);
    mLink->mServer = nullptr;
}

bool cTcpServer::Start(const cString& pListenName, int pPort)
{
    cBlockLocker lock(this);
    QASSERT(!IsRunning());
    if (IsRunning())
        return false;
    mListenIP = cNetworking::GetIPByName(pListenName);
    if (mListenIP == cNetworking::kNoIP)
        return false;
    mListenName = pListenName;
    mListenPort = pPort;
    mClientCounter = 1;
    SOCKET socket = Platform::CreateTcpSocket();
    if (!socket)
        return false;
    uint32_t boundIP;
    int boundPort;
    if (!Platform::BindAndListen(socket, mListenIP, pPort) || !Platform::LocalAddress(socket, boundIP, boundPort))
    {
        Platform::CloseSocket(socket);
        return false;
    }
    mListenPort = boundPort;
    ++mGeneration;
    mSocket.store(socket, std::memory_order_release);
    LogKey(llInfo, u"cTcpServer_ListeningOn", static_cast<const char16_t*>(Name()),
           static_cast<const char16_t*>(cNetworking::IPAndPortAsString(mListenIP, mListenPort, 0)));
    mAcceptEvent.Set();
    return true;
}

void cTcpServer::Stop()
{
    std::vector<cTcpServerClient*> removed;
    {
        cBlockLocker lock(this);
        SOCKET socket = Socket();
        if (!socket)
            return;
        while (mClients.First())
        {
            cTcpServerClient* client = mClients.First()->mValue;
            if (Unlink(client))
            {
                // Under the lock that its own leaving takes: the client's thread cannot end
                // until the loop below is done with it.
                client->mRemovalDone.Reset();
                removed.push_back(client);
            }
        }
        mSocket.store(nullptr, std::memory_order_release);
        Platform::CloseSocket(socket);
        mListenName.Reset();
        mListenIP = 0;
        mListenPort = 0;
        mAcceptEvent.Reset();
    }
    // Outside the server's lock: terminating takes each client's lock, and a client's delegate
    // may be waiting for the server's lock right now. Called from a delegate of the server, the
    // lock is still held: each client's own thread then ends the client.
    const bool nested = CriticalSection().IsHeldByCaller();
    for (cTcpServerClient* client : removed)
    {
        if (!nested)
        {
            client->Terminate();
        }
        else
        {
            client->ShutdownForReadAndWrite();
            client->DeferToThread();
        }
        // The last use: the client may end and be deleted from here on.
        client->mRemovalDone.Set();
    }
    LogKey(llInfo, u"cTcpServer_Stopped", static_cast<const char16_t*>(Name()));
}

void cTcpServer::SetOptions(const sTcpOptions& pOptions)
{
    cBlockLocker lock(this);
    mOptions = pOptions;
    for (tListItem<cTcpServerClient*>* item = mClients.First(); item; item = item->mNext)
    {
        // The client's socket lock only: a leaf, never held while waiting for anything.
        cTcpServerClient* client = item->mValue;
        cBlockLocker socketLock(client->mSocketLock);
        client->mOptions = pOptions;
        if (client->mSocket)
            client->ApplyOptions();
    }
}

void cTcpServer::SendDataToAll(const void* pData, unsigned int pSize)
{
    cBlockLocker lock(this);
    for (tListItem<cTcpServerClient*>* item = mClients.First(); item; item = item->mNext)
        item->mValue->SendData(pData, pSize);
}

bool cTcpServer::Unlink(cTcpServerClient* pClient)
{
    cBlockLocker lock(this);
    bool listed = false;
    for (tListItem<cTcpServerClient*>* item = mClients.First(); item; item = item->mNext)
        if (item->mValue == pClient)
            listed = true;
    if (!listed)
        return false;
    // Off the list first: a delegate that stops the server must not remove the client twice.
    mClients.Remove(pClient);
    // Before the removed-delegates: a client not yet started is then never reported connected.
    pClient->mRemoved.store(true, std::memory_order_release);
    sInServerDelegate inDelegate;
    mClientRemovedDelegates.Invoke(this, pClient);
    return true;
}

void cTcpServer::HelpTerminate()
{
    // Runs with the server's lock held by Terminate: it only wakes the accept; the thread stops
    // the server itself when its loop ends, with no lock held.
    Platform::ShutdownSocket(Socket());
}

void cTcpServer::OnTerminate()
{
    Stop();
}

void cTcpServer::OnEvent(cEvent* pEvent)
{
    if (pEvent != &mAcceptEvent)
        return;
    SOCKET listener;
    unsigned generation;
    {
        cBlockLocker lock(this);
        generation = mGeneration;
        listener = Socket();
        if (!listener)
            return;
        Platform::AddSocketRef(listener);
    }
    Platform::AcceptFailure failure;
    SOCKET socket = Platform::Accept(listener, &failure);
    Platform::ReleaseSocket(listener);
    // A client needs no descriptor beyond its socket (its events and threads hold none), so a
    // connection once accepted is served; a full table only makes the accept itself fail, and
    // the connections wait in the backlog until descriptors are free again.
    if (!socket)
    {
        if (failure == Platform::AcceptFailure::kRetry)
            return;
        if (failure == Platform::AcceptFailure::kRetryLater)
        {
            // Once per run of failures, so that a full descriptor table does not flood the log.
            if (!mAcceptFailing)
            {
                const cString error = Platform::ErrorText(Platform::LastError());
                LogKey(llError, u"cTcpServer_AcceptFailed", static_cast<const char16_t*>(Name()),
                       static_cast<const char16_t*>(error));
            }
            mAcceptFailing = true;
            // The wake event is set by Terminate; consumed here, it is set again for the loop.
            if (WakeEvent()->WaitFor(kAcceptRetryPauseMs))
                WakeEvent()->Set();
            return;
        }
        // Stopped meanwhile, perhaps started again: only a failure of the current listener
        // stops the server.
        bool current;
        {
            cBlockLocker lock(this);
            current = IsRunning() && mGeneration == generation;
        }
        if (current)
            Stop();
        return;
    }

    mAcceptFailing = false;
    cString name;
    {
        cBlockLocker lock(this);
        if (!IsRunning() || mGeneration != generation)
        {
            Platform::CloseSocket(socket);
            return;
        }
        name = NetworkingDetail::FormatText(u"%s/Client%04u", static_cast<const char16_t*>(Name()), mClientCounter);
        ++mClientCounter;
    }
    // Made outside the server's lock: the threads of leaving clients wait for it, and making a
    // client (its thread, its sender, their events) is most of an accept's time.
    cTcpServerClient* client = new cTcpServerClient(this, name, socket, mLink);
    if (!client->mSetUp)
    {
        // The peer reset before the connection was set up: its socket is closed already.
        const cString error = Platform::ErrorText(Platform::LastError());
        LogKey(llInfo, u"cTcpServer_ConnectionLost", static_cast<const char16_t*>(Name()),
               static_cast<const char16_t*>(error));
        // Terminated first: the client may end and be deleted once its start is done.
        client->Terminate();
        client->mStartDone.Set();
        return;
    }
    bool stopped;
    {
        cBlockLocker lock(this);
        stopped = !IsRunning() || mGeneration != generation;
        if (!stopped)
        {
            mClients.Append(client);
            {
                cBlockLocker socketLock(client->mSocketLock);
                client->mOptions = mOptions;
                client->ApplyOptions();
            }
            sInServerDelegate inDelegate;
            mClientConnectedDelegates.Invoke(this, client);
        }
    }
    if (stopped)
    {
        // Stopped while the client was made: the connection ends unreported, as one accepted
        // after the stop does.
        client->Terminate();
        client->mStartDone.Set();
        return;
    }
    // Outside the server's lock, since starting takes the client's. The client's thread does not
    // end (and the registry cannot delete it) before mStartDone, even when Stop removes it now.
    client->Start();
    // The last use: from here on the client may end and be deleted.
    client->mStartDone.Set();
}

}  // namespace Quenstrel::Common
