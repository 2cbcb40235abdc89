// cUdpReceiver: listens on one UDP port, optionally joined to an IPv4 multicast group, and hands
// every datagram to its packet delegates on a thread of its own. Engine modules use it to take
// datagrams from one peer, a broadcast or a group; a cUdpSender can send through a running
// receiver's socket so that replies leave from the listening port. Datagrams are raw bytes with
// no framing; what arrives is outside input, from any host. Create the cNetworking instance
// before the first Start.
//
// An empty datagram is ignored like any other: it neither stops the receiver nor reaches the
// delegates. Errors that a previous send left on the socket do not stop it either; any other
// receive error stops it after a log line, which the owner learns of through IsRunning.
//
// Threads: Start, Stop and each delivery take the object's lock; the blocking receive runs
// without it and ends at once when Stop closes the socket, so Stop may come from any thread and
// nothing is delivered after it returns. Delegates run on the receiver's thread with the lock
// held: they must not wait for a thread that starts or stops this receiver. The packet and its
// bytes are valid only during the call.
#pragma once

#include "Base/Array.h"
#include "Base/DelegateList.h"
#include "Base/String.h"
#include "Multithreading/Event.h"
#include "Multithreading/Thread.h"
#include "Platform/Platform.h"
#include "Platform/Socket.h"

namespace Quenstrel::Common
{

struct sUdpPacket
{
    double mTime;                // cTimer::CurrentTime() on arrival; 0.0 without time stamps
    unsigned int mIP;            // the sender, network byte order
    int mPort;                   // the sender's port, host byte order
    const unsigned char* mData;  // inside the receiver's buffer
    unsigned int mSize;
};

class QUENSTREL_COMMON_API cUdpReceiver : public cThread
{
public:
    typedef Platform::Socket SOCKET;

    // The receive buffer; the most one datagram delivers.
    static constexpr int BufferSize = 65536;
    // The socket's receive buffer that Start asks for, so bursts survive while delegates run.
    static constexpr int kSocketBufferSize = 1 << 20;

    // (the receiver, the datagram) for each datagram, in arrival order.
    tDelegateList<cUdpReceiver, sUdpPacket*> mPacketReceivedDelegates;

    // The thread is named pName and runs at once, waiting until Start.
    explicit cUdpReceiver(const cString& pName);
    // Closes a socket still open; delete the object only once its thread has ended.
    ~cUdpReceiver() override;

    // Binds to pListenName (empty: all interfaces) and pPort (0: a free one), with address
    // reuse when pReuseAddress (two sockets share a port only when both ask for it), joins
    // pGroup when it is not empty (on the listen address, or with all interfaces on every
    // address of every adapter, loopback included) and starts receiving. False when a name does
    // not resolve or a step fails (logged: "cUdpReceiver_CannotSetSocketOptions",
    // "cUdpReceiver_CannotBindTo", "cUdpReceiver_CannotJoinMulticastGroup[On]"), the receiver
    // then stopped. Starting a running receiver is an assertion failure.
    bool Start(const cString& pListenName, int pPort, const cString& pGroup, bool pReuseAddress, bool pTimeStamps);
    // Closes the socket and logs "cUdpReceiver_Stopped"; nothing on a stopped receiver.
    void Stop();

    bool IsRunning() const;
    // The socket while running (null when stopped); a user that keeps it takes a reference
    // (Platform::AddSocketRef), after Stop its calls fail with 10038.
    SOCKET Socket() const;
    const cString& ListenName() const { return mListenName; }
    unsigned int ListenIP() const { return mListenIP; }
    // The port given to Start, kept after Stop.
    int ListenPort() const { return mListenPort; }
    unsigned int MulticastGroup() const { return mMulticastGroup; }

protected:
    void HelpTerminate() override;
    void OnEvent(cEvent* pEvent) override;

private:
    friend class cUdpSender;
    // The socket with a reference of the caller's own, taken under the receiver's lock so a
    // Stop cannot free it meanwhile; null when stopped. Released with Platform::ReleaseSocket.
    SOCKET AcquireSocket() const;

    // Stop's work, with the lock held.
    void StopLocked();
    // Closes socket after a failed step of Start.
    bool FailStart(SOCKET socket);

    SOCKET mSocket = nullptr;
    cString mListenName;
    unsigned int mListenIP = 0;
    int mListenPort = 0;
    unsigned int mMulticastGroup = 0;
    bool mTimeStamps = false;
    cEvent mReceiveEvent{true, false};
    // Reset while the receiver's thread holds its own reference to the socket: Stop waits for it,
    // so that the port is free for the next Start when Stop returns.
    cEvent mReceiveDone{true, true};
    // Counts Starts, so a datagram taken from a stopped socket is never delivered as the next's.
    unsigned mRun = 0;
    tArray<unsigned char> mBuffer;
    unsigned char* mBufferData = nullptr;
};

}  // namespace Quenstrel::Common
