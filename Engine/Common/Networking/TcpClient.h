// cTcpClientBase: one TCP connection served by a thread of its own, which receives what the peer
// sends and hands it to the data delegates, chunk by chunk or in blocks of a fixed size (the
// waited size). Sending is direct (synchronous mode: a send on the caller's thread) or queued to
// a nested sender thread (asynchronous mode, the default). The stream is raw bytes: no framing.
// cTcpClient adds outgoing connections: Connect hands host and port to the client's thread,
// which resolves, connects and reports each step through the state delegates; cTcpServerClient
// (TcpServer.h) is an accepted connection. The classes never start networking: create the
// cNetworking instance first.
//
// Bad peers end connections, never the process: a reset before the connection was set up is a
// failed connection; a peer that ends its stream (perhaps only its half) still gets what was
// queued for it before the close, while it reads; a peer that stops reading makes the queue of
// unsent sends grow only up to a cap on their memory (SetMaxUnsentBytes, default 64 MiB), past
// which the connection ends as failed. Each queued send counts its bytes and what its buffer
// costs beyond them (cQueuedSender::QueuedMemory), so many small sends reach the cap too.
//
// Threads: the client's thread (resolving, connecting, receiving, delegate calls), the sender
// thread and the owner's threads meet here. The object's lock guards state changes and each
// delivery; state and data delegates run with it held, so a Disconnect from another thread waits
// for a running delegate. A delegate may call back into its client. Disconnect, Terminate and
// TerminateAndWait close the socket first, so none of them waits for a blocked connect, receive
// or send. SendData may be called from any thread at any time, also while disconnected or after
// termination (then nothing is queued). The socket handle is swapped under a small lock of its
// own that is never held while waiting for anything else, so the sender never sends on a
// descriptor the connection no longer owns.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Base/Array.h"
#include "Base/DelegateList.h"
#include "Base/String.h"
#include "Multithreading/CriticalSection.h"
#include "Multithreading/Event.h"
#include "Multithreading/Thread.h"
#include "Platform/Platform.h"
#include "Platform/Socket.h"

namespace Quenstrel::Common
{

enum eTcpState
{
    tcpDisconnected = 0,
    tcpResolving = 1,
    tcpConnecting = 2,
    tcpConnected = 3,
};

struct sTcpOptions
{
    bool mNoDelay = false;    // TCP_NODELAY
    bool mKeepAlive = false;  // SO_KEEPALIVE
};

class QUENSTREL_COMMON_API cTcpClientBase : public cThread
{
public:
    typedef Platform::Socket SOCKET;

    static constexpr int BufferSize = 65536;
    static constexpr uint64_t kDefaultMaxUnsentBytes = 64ull << 20;

    // (the client, its new state), on the thread that changed it, with the client's lock held.
    tDelegateList<cTcpClientBase, eTcpState> mStateChangedDelegates;
    // (the client, its receive buffer); the bytes are valid only during the call.
    tDelegateList<cTcpClientBase, tArray<unsigned char>*> mDataReceivedDelegates;

    ~cTcpClientBase() override;

    const sTcpOptions& Options() const { return mOptions; }
    // Stores the options and applies them at once when a socket is open, else with the next one.
    void SetOptions(const sTcpOptions& pOptions);

    // Hides cThread::State, which tells the thread's state instead.
    eTcpState State() const { return mState.load(std::memory_order_acquire); }
    SOCKET Socket() const;
    unsigned int LocalIP() const;
    int LocalPort() const;
    unsigned int PeerIP() const;
    int PeerPort() const;
    // The host given to Connect, or the dotted peer address; read it on the client's thread or
    // while the client is not connecting.
    const cString& PeerName() const { return mPeerName; }

    // 0: deliver each chunk as it comes; N (up to BufferSize): blocks of exactly N bytes.
    void SetWaitedSize(int pSize);
    // Past this much memory held by sends queued and not yet sent, the connection ends as a
    // failed one.
    void SetMaxUnsentBytes(uint64_t pBytes) { mMaxUnsent.store(pBytes, std::memory_order_relaxed); }

    // Asynchronous mode: queues a copy for the sender and returns 0; bytes given while no
    // connection is up are dropped, never kept for the next one, and an empty send queues
    // nothing. Synchronous mode: sends all bytes now and returns their count, or -1.
    int SendData(const void* pData, unsigned int pSize);
    // Synchronous mode only: what one receive gives (bytes, 0 at the end, -1 on error).
    int ReceiveData(void* pData, unsigned int pSize);

    // UTF-16LE text of bytes whose last byte is 0, up to the first NUL character; empty when the
    // last byte is not 0. An odd trailing byte is ignored. An empty array is an assertion failure.
    static cString ReceivedDataAsString(const tArray<unsigned char>& pData);

    // Closes the socket (ending a connect, receive or send that blocks on it), forgets the peer,
    // logs "cTcpClientBase_Disconnected" and reports tcpDisconnected. Nothing happens on a
    // disconnected client.
    virtual void Disconnect();

protected:
    class cSender;

    // The thread starts suspended; the most derived class resumes it at the end of its
    // constructor (cTcpClient and cTcpServerClient do), since its loop calls virtual hooks.
    explicit cTcpClientBase(const cString& pName);

    // Takes over the socket's reference and reads both addresses. False when they cannot be
    // read (the peer reset the connection already): the socket is closed again then.
    bool SetSocket(SOCKET pSocket);
    void ApplyOptions();
    // Reports the connection: "cTcpClientBase_ConnectedTo", tcpConnected, and in asynchronous
    // mode the start of receiving.
    void SetConnected();
    // Stores the state, calls OnStateChanged, then the state delegates.
    void ChangeState(eTcpState pState);
    virtual void OnStateChanged() {}

    // The current socket with one more reference for the caller, or null.
    SOCKET AcquireSocket() const;
    // Ends a blocked receive or send without taking the client's lock; the socket stays.
    void ShutdownForReadAndWrite();
    // Logs "cTcpClientBase_CannotConnectTo" with the peer address and the text of pError.
    void LogCannotConnect(uint32_t pError) const;

    // Work that must wait until the client's lock is free: DeferToThread wakes the client's
    // thread, which then calls OnDeferred without any lock held.
    void DeferToThread() { mDeferredEvent.Set(); }
    virtual void OnDeferred() {}

    void HelpTerminate() override;
    void OnEvent(cEvent* pEvent) override;

    cEvent mWorkEvent;
    cEvent mDeferredEvent;
    cString mPeerName;
    // Atomic, so that the getters need no lock: a server's delegate reads them with the server's
    // lock held, while the client's thread may hold the client's lock and wait for the server's.
    std::atomic<unsigned int> mPeerIP{0};
    std::atomic<int> mPeerPort{0};
    bool mAsync = true;
    sTcpOptions mOptions;
    std::atomic<eTcpState> mState{tcpDisconnected};
    std::atomic<unsigned int> mLocalIP{0};
    std::atomic<int> mLocalPort{0};
    tArray<unsigned char> mBuffer;
    unsigned char* mBufferData = nullptr;
    std::atomic<int> mWaitedSize{0};
    int mReceivedCount = 0;

private:
    friend class cSender;
    friend class cTcpServer;

    // Terminates the sender and waits until its loop has ended.
    void StopSender();
    // The peer ended its stream, which may be half of it: waits until the sender has sent what
    // was queued, while it gets some of it away.
    void SendRestBeforeClose(SOCKET pSocket);

    // Guards mSocket, mOptions and mSender: a leaf lock, held only for a swap or a copy.
    cCriticalSection mSocketLock;
    SOCKET mSocket = nullptr;
    cSender* mSender = nullptr;
    // Set by the sender as its loop ends.
    std::atomic<uint64_t> mUnsent{0};
    std::atomic<uint64_t> mMaxUnsent{kDefaultMaxUnsentBytes};
    // Set when the unsent bytes passed the cap; the client's thread then ends the connection.
    std::atomic<bool> mOverflowed{false};
};

class QUENSTREL_COMMON_API cTcpClient : public cTcpClientBase
{
public:
    explicit cTcpClient(const cString& pName);
    ~cTcpClient() override;

    // Starts a connection to pHost:pPort in pAsync mode. Asynchronously it returns true at once;
    // otherwise it waits for the outcome and returns whether the client is connected. Failures
    // are logged ("cTcpClientBase_CannotResolveHostName", "cTcpClientBase_CannotConnectTo") and
    // end in tcpDisconnected. Connecting a client that is not disconnected is an assertion
    // failure. Waiting from one of the client's delegates (or its thread) takes the steps on the
    // calling thread instead, with the same reports; with the client's lock held meanwhile, a
    // Disconnect from another thread ends a blocked connect at once, while Terminate and
    // TerminateAndWait wait for its outcome. A waiting Connect from a report
    // of those steps (a retry from the disconnect report) returns false at once and leaves the
    // attempt to the client's thread, so that retries do not nest.
    bool Connect(const cString& pHost, int pPort, bool pAsync);

    void Disconnect() override;

protected:
    void OnEvent(cEvent* pEvent) override;
    void OnStateChanged() override;

private:
    // One step of resolving or connecting; false when the state calls for neither.
    bool ConnectStep();

    cEvent mConnectDoneEvent{true, false};
    // Counts Connect calls, so a late step of an abandoned attempt changes nothing.
    std::atomic<unsigned> mAttempt{0};
    // The socket whose connect is under way, shut down by Disconnect; guarded by both the
    // client's lock and mPendingLock, a leaf that Disconnect takes before the client's lock.
    cCriticalSection mPendingLock;
    SOCKET mPendingSocket = nullptr;
};

}  // namespace Quenstrel::Common
