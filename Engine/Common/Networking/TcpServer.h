// cTcpServer: listens on one IPv4 address and port and accepts connections on its own thread.
// Each connection becomes a cTcpServerClient (a cTcpClientBase in asynchronous mode, with a
// thread and a sender of its own), named "<server>/Client0001", "<server>/Client0002"... in
// order of acceptance, numbered from 1 again after each Start. The server keeps the list of its
// live clients, gives them its socket options, reports their arrival and removal through
// delegates and can send the same bytes to all. It never starts networking: create the
// cNetworking instance first.
//
// The listen name follows cNetworking::GetIPByName: "0.0.0.0" listens on every interface; an
// empty name is this host's own address (often 127.0.1.1), so a server started with "" is not
// reached through 127.0.0.1.
//
// A client that ends (its peer closed or reset, its send queue overflowed, Disconnect) leaves the
// list and its thread ends; cMultithreading::Update deletes the object later. Accept failures
// caused by one peer, or by a full descriptor table (retried after 100 ms), do not stop the
// server. A connection once accepted is served: its client needs no descriptor beyond its socket,
// so at a full table connections wait in the backlog, whatever other threads take meanwhile.
//
// Threads: the server's lock guards the listening socket, the listen fields, the counter and the
// client list; its delegates run with it held (the connected-delegates before the client
// receives anything, so they may set its waited size and delegates). The server never waits for
// a client's lock while holding its own, so a client's delegate may call SendDataToAll, Stop or
// SetOptions at any time, and a server's delegate may read a client's addresses, send to it,
// set its options, disconnect it (which then completes on the client's thread) or stop the
// server. Clients() hands out the list itself: walk it only with Lock() held, and
// disconnect a client found there only after Unlock (its leaving changes the list).
// Delete the server after TerminateAndWait; its clients may still be ending then.
#pragma once

#include <memory>

#include "Base/DelegateList.h"
#include "Base/List.h"
#include "Base/String.h"
#include "Multithreading/Event.h"
#include "Multithreading/Thread.h"
#include "Networking/TcpClient.h"
#include "Platform/Platform.h"
#include "Platform/Socket.h"

namespace Quenstrel::Common
{

class cTcpServer;

class QUENSTREL_COMMON_API cTcpServerClient : public cTcpClientBase
{
public:
    // The server that accepted the client.
    cTcpServer* Server() const { return mServer; }

    // Disconnects, then leaves the server's list (the removed-delegates run), which ends the
    // client's thread. Called with the client's own lock held, the leaving waits until the
    // client's thread has the lock free again. Called with the server's lock held (from a
    // server's delegate), it only closes the connection for reading and writing and leaves the
    // rest to the client's thread, which may be waiting for the server's lock just now.
    void Disconnect() override;

private:
    friend class cTcpServer;
    struct sServerLink;

    cTcpServerClient(cTcpServer* pServer, const cString& pName, SOCKET pSocket,
                     const std::shared_ptr<sServerLink>& pLink);
    ~cTcpServerClient() override;

    // Reports the connection, unless the client was removed before it could start.
    void Start();
    void LeaveServer();
    void OnDeferred() override;
    void OnTerminate() override;

    cTcpServer* mServer;
    std::shared_ptr<sServerLink> mLink;
    bool mSetUp = false;
    // Work handed to the client's thread by a caller that holds the server's lock: a Disconnect,
    // and the termination of a client that a nested Stop took off the list.
    std::atomic<bool> mDisconnectRequested{false};
    std::atomic<bool> mRemoved{false};
    // Set once the server is done starting the client, which it does outside its lock.
    cEvent mStartDone{true, false};
    // Reset while a Stop that took the client off the list still uses it: its thread ends
    // only after that.
    cEvent mRemovalDone{true, true};
};

class QUENSTREL_COMMON_API cTcpServer : public cThread
{
public:
    typedef Platform::Socket SOCKET;

    // (the server, the new client), on the server's thread, before the client receives.
    tDelegateList<cTcpServer, cTcpServerClient*> mClientConnectedDelegates;
    // (the server, the client), when the client leaves the list.
    tDelegateList<cTcpServer, cTcpServerClient*> mClientRemovedDelegates;

    explicit cTcpServer(const cString& pName);
    ~cTcpServer() override;

    // Listens on the first address of pListenName at pPort (0: a free port, which ListenPort
    // then tells). False, without a log, when the name does not resolve or the socket cannot be
    // made, bound (the port is in use) or put to listen. Starting a running server is an
    // assertion failure.
    bool Start(const cString& pListenName, int pPort);
    // Removes every client, closes the listening socket and logs "cTcpServer_Stopped". Nothing
    // happens on a stopped server.
    void Stop();

    bool IsRunning() const { return Socket() != nullptr; }
    SOCKET Socket() const { return mSocket.load(std::memory_order_acquire); }
    const cString& ListenName() const { return mListenName; }
    unsigned int ListenIP() const { return mListenIP; }
    int ListenPort() const { return mListenPort; }
    const sTcpOptions& Options() const { return mOptions; }
    const tList<cTcpServerClient*>& Clients() const { return mClients; }

    // Stores the options for later clients and applies them to every live one.
    void SetOptions(const sTcpOptions& pOptions);
    // Queues a copy of the bytes on every client's sender; errors are ignored.
    void SendDataToAll(const void* pData, unsigned int pSize);

protected:
    void HelpTerminate() override;
    void OnEvent(cEvent* pEvent) override;
    void OnTerminate() override;

private:
    friend class cTcpServerClient;

    // Takes the client out of the list (running the removed-delegates); false when it was not
    // there. The caller then terminates it, outside the server's lock.
    bool Unlink(cTcpServerClient* pClient);

    sTcpOptions mOptions;
    std::atomic<SOCKET> mSocket{nullptr};
    cString mListenName;
    unsigned int mListenIP = 0;
    int mListenPort = 0;
    cEvent mAcceptEvent{true, false};
    unsigned int mClientCounter = 1;
    // Counts Starts, so an accept that outlived its listener creates no client.
    unsigned mGeneration = 0;
    // The server's thread only: accept is failing for want of resources.
    bool mAcceptFailing = false;
    tList<cTcpServerClient*> mClients;
    std::shared_ptr<cTcpServerClient::sServerLink> mLink;
};

}  // namespace Quenstrel::Common
