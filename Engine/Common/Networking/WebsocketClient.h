// cWebsocketClient: a client for Socket.IO servers speaking Engine.IO version 4 over a WebSocket,
// or for plain WebSocket servers. The client's own thread connects and receives; every whole
// text message goes to the message delegates as text, the Engine.IO packet-type digit in front.
// A nested sender thread sends queued text and runs a 500 ms tick that keeps the heartbeat,
// notices a lost connection and reconnects 5 seconds (up to 5.5) after a loss or a failed
// attempt, until Disconnect. Joining a namespace ("40") and the event packets are the
// delegates' business. Constructing a client creates the cNetworking instance if needed.
//
// The heartbeat (Engine.IO mode, Connect's pPings): the server pings and the client answers each
// "2" with "3"; a connection without any packet for the open packet's ping interval plus its ping
// time-out counts as lost. With SetClientPings the client pings instead, as older servers want:
// "2" every 80 % of the interval, lost when no "3" comes within the time-out. All packets reach
// the delegates either way.
//
// What servers send is outside input: a message up to the cap (SetMaxMessageBytes, 1 MiB by
// default) arrives whole, a longer one closes the connection with 1009 and counts as a loss;
// protocol faults end the connection as lost; nothing is delivered in part. Messages that the
// delegates have not taken yet are bounded: past 16 MiB the client stops reading and TCP slows
// the server down. A server that stops reading ends the connection as lost once the bytes it
// has not taken pass SetMaxUnsentBytes. Extra headers are
// lines "Name: value" ending in CR LF; a bare CR or LF or a line without a colon fails the
// attempt with 12153 before anything is sent.
//
// Threads: Connect, Disconnect, SendData, the setters and TerminateAndWait may be called from any
// thread. The client's lock guards the state changes, the URL, headers and mode, and every
// delegate call; state delegates run on whichever thread changed the state (the caller's, the
// client's or the sender's), message delegates on the client's thread. The state is atomic and
// the transport reference-counted, so the sender sends without the client's lock and a send
// that meets a closed connection fails quietly. Disconnect during a connect cancels it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Base/DelegateList.h"
#include "Base/String.h"
#include "Multithreading/CriticalSection.h"
#include "Multithreading/Event.h"
#include "Multithreading/Thread.h"
#include "Platform/Platform.h"

namespace Quenstrel::Platform
{
class WebSocket;
}

namespace Quenstrel::Common
{

enum eWebsocketState
{
    webDisconnected = 0,   // not connected and not trying
    webConnecting = 1,     // first attempt under way
    webConnected = 2,      // the WebSocket is open
    webConnectionLost = 3, // failed or lost; a new attempt is due at the reconnection time
    webReconnecting = 4,   // a new attempt is under way
};

class QUENSTREL_COMMON_API cWebsocketClient : public cThread
{
public:
    // DisconnectInternal's code for a lost connection.
    static constexpr int kConnectionLost = 0x7FFFFFFF;
    static constexpr double kReconnectDelay = 5.0;

    // (the client, its new state), with the client's lock held.
    tDelegateList<cWebsocketClient, eWebsocketState> mStateChangedDelegates;
    // (the client, the message text), valid only during the call; on the client's thread with the
    // client's lock held.
    tDelegateList<cWebsocketClient, const cString*> mMessageDelegates;

    explicit cWebsocketClient(const cString& pName);
    ~cWebsocketClient() override;

    // Starts connecting to pURL (http:// is put in front of a URL without "://"; ws:// and wss://
    // fail to split and are retried) with extra header lines pHeaders. pPings: Engine.IO mode,
    // where only host, port and scheme of the URL count and the path is Socket.IO's. Only from
    // webDisconnected or webConnectionLost (an assertion failure otherwise), or webReconnecting,
    // which a client seen lost may have reached meanwhile: its retry is then given up.
    void Connect(const cString& pURL, const cString& pHeaders, bool pPings);
    // Closes the connection (or ends the attempt) and stops retrying.
    void Disconnect();
    // Queues the text for the sender, which sends it when connected and drops it otherwise.
    // Nothing after termination.
    void SendData(const cString& pText);

    // Hides cThread::State, which tells the thread's state instead.
    eWebsocketState State() const { return mState.load(std::memory_order_acquire); }
    // Read these while the client is not connecting, or under its lock.
    const cString& URL() const { return mURL; }
    const cString& Headers() const { return mHeaders; }

    // Settings, taking effect with the next attempt.
    // The client pings and waits for pongs (off: the server pings, the client answers).
    void SetClientPings(bool pOn);
    void SetMaxMessageBytes(size_t pBytes);
    // Past this many bytes sent and not yet taken by the server (64 MiB by default), the
    // connection ends as lost (close code 1008).
    void SetMaxUnsentBytes(uint64_t pBytes);
    // The CA bundle for https:// servers; empty: the system's.
    void SetCaFile(const std::string& pFile);
    // The limit of one attempt: TCP, TLS and the upgrade.
    void SetConnectTimeout(unsigned pMs);

    // The ping settings of an Engine.IO open packet ("0{...}"), read with the token reader:
    // "pingInterval" and "pingTimeout" (strings or identifiers, any case), then ":" and a
    // number, give pIntervalMs and pTimeoutMs; what the text lacks, or holds outside 0 to one
    // day, is left as it was. A malformed text ends the reading silently, keeping what was read.
    static void ReadOpenPacket(const cString& pText, double& pIntervalMs, double& pTimeoutMs);

protected:
    // Stops the sender, then disconnects.
    void HelpTerminate() override;
    void OnTerminate() override;
    void OnEvent(cEvent* pEvent) override;

private:
    class cSender;

    void ConnectInternal(bool pReconnect);
    // 0: by request; kConnectionLost: lost; any other: a failed attempt with that error code
    // (negative: the calling thread's last error).
    void DisconnectInternal(int pCode, const cString& pReason = cString());
    // Takes the socket away from the attempt or connection under way and closes it.
    void AbandonAttempt();
    void RequestFailed();
    void ChangeState(eWebsocketState pState);

    void Attempt();
    void ReceiveOne();
    void OnMessage(const std::string& pBytes);
    // The 500 ms tick, on the sender's thread; false when the sender is terminating and gave up
    // waiting for the lock.
    void Tick(cThread* pSender);
    std::shared_ptr<Platform::WebSocket> CurrentSocket() const;
    void StopSender();

    cEvent mWorkEvent;
    std::atomic<eWebsocketState> mState{webDisconnected};
    cString mURL;
    cString mHeaders;
    bool mPings = false;
    double mReconnectTime = 0;
    double mPingInterval = 5.0;
    double mPingTimeout = 5.0;
    double mLastPingTime = 0;
    double mLastPongTime = 0;
    // The server's interval as it gave it, and when any packet last came (server pings).
    double mServerInterval = 5.0;
    double mLastPacketTime = 0;
    bool mClientPings = false;
    size_t mMaxMessageBytes = size_t(1) << 20;
    uint64_t mMaxUnsentBytes = uint64_t(64) << 20;
    std::string mCaFile;
    unsigned mConnectTimeoutMs = 60000;

    // The transport, swapped under mSocketLock alone, which is never held while waiting.
    cCriticalSection mSocketLock;
    std::shared_ptr<Platform::WebSocket> mWebSocket;
    cSender* mSender = nullptr;
};

}  // namespace Quenstrel::Common
