// cUdpSender: sends UDP datagrams to one peer named by host and port, or to any address and port
// given per datagram, synchronously on the caller's thread or queued to a nested sender thread
// (chosen when the object is made). Instead of a socket of its own it can use a running
// cUdpReceiver's socket, so that datagrams leave from the receiver's port; it then holds a
// reference on that socket, and once the receiver stops its sends fail (-1, 10038) rather than
// reach whatever descriptor the system hands out next, while the receiver's port is free for its
// next Start. Its own socket always allows broadcast.
// Create the cNetworking instance first.
//
// Threads: SendData may be called from several threads at once; in asynchronous mode callers
// only copy into the queue, and the sender thread resolves the peer and sends, in queue order.
// Start and Stop must not overlap SendData or each other. The sender thread is made by the
// constructor only: after a Stop, a new Start works synchronously.
#pragma once

#include <atomic>

#include "Base/String.h"
#include "Networking/Networking.h"
#include "Platform/Platform.h"
#include "Platform/Socket.h"

namespace Quenstrel::Common
{

class cUdpReceiver;

class QUENSTREL_COMMON_API cUdpSender
{
public:
    typedef Platform::Socket SOCKET;

    // pAsync: SendData queues for a sender thread named pName followed by "/Sender".
    cUdpSender(const cString& pName, bool pAsync);
    ~cUdpSender();

    cUdpSender(const cUdpSender&) = delete;
    cUdpSender& operator=(const cUdpSender&) = delete;

    // Opens a socket of its own with broadcast allowed and sets the peer: resolved now in
    // synchronous mode, before the first queued datagram otherwise ("cUdpSender_ResolvingHostName",
    // and "cUdpSender_CannotResolveHostName" when it fails, which leaves no peer). An empty
    // name means no peer. False when the socket cannot be made or set up (the latter logged as
    // "cUdpSender_CannotSetSocketOptions"). Starting a running sender is an assertion failure.
    bool Start(const cString& pPeerName, int pPeerPort);
    // Sends through pReceiver's socket, with no peer. True; the sender runs only when the
    // receiver does.
    bool Start(cUdpReceiver* pReceiver);

    // One datagram to pIP:pPort, or to the peer when pIP is 0. Asynchronous mode: 0 once queued.
    // Synchronous mode: what DoSendData returns. Sending on a stopped sender is an assertion
    // failure.
    int SendData(const void* pData, unsigned int pSize, unsigned int pIP, int pPort);
    // Ends the sender thread (dropping what is still queued), closes its own socket or lets go
    // of the receiver's, and forgets the peer.
    void Stop();

    bool IsRunning() const { return mSocket != nullptr; }
    const cString& Name() const { return mName; }
    const cString& PeerName() const { return mPeerName; }
    // 0 until resolved, cNetworking::kNoIP when there is no peer.
    unsigned int PeerIP() const { return mPeerIP.load(std::memory_order_acquire); }
    int PeerPort() const { return mPeerPort; }
    SOCKET Socket() const { return mSocket; }
    cUdpReceiver* PairedWith() const { return mPairedWith; }

private:
    class cSender;
    friend class cSender;

    void ResolvePeerName();
    // The bytes sent or -1 (the last error set); 0, sending nothing, for the peer when there is
    // none. Failures are not logged.
    int DoSendData(const void* pData, unsigned int pSize, unsigned int pIP, int pPort);

    cString mName;
    cUdpReceiver* mPairedWith = nullptr;
    SOCKET mSocket = nullptr;
    cString mPeerName;
    std::atomic<unsigned int> mPeerIP{0};
    int mPeerPort = 0;
    sSockAddrIn mPeerAddr{};
    cSender* mSender = nullptr;
};

}  // namespace Quenstrel::Common
