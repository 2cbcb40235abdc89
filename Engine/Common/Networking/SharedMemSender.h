// cSharedMemSender: the writing end of a one-way shared-memory channel to another process on
// this machine (the plugin sends to the engine this way). The channel holds one packet at a
// time: each write first waits up to 400 ms (the timings' slot wait) for the receiver to have
// freed the slot, and drops the packet when it has not; a queued packet that fails takes every
// packet queued behind it along. The slot is written through the file, so a peer that shrinks or
// empties it costs at most the packet. A thread of the sender ("<name>/Sender") writes the
// queued sends and, after 500 ms without any write (the keep-alive idle time), a keep-alive, so
// that the receiver sees the channel alive. The connection state (a receiver consumed the last
// packet in time, or not) goes to the connection-changed delegates, on the thread that noticed
// the change, and each dropped asynchronous packet to the data-dropped delegates, on the sender
// thread; both without any lock held.
//
// Threads: asynchronous sends may come from any thread and are written in order. One that finds
// the channel connected, nothing queued and the slot free is written at once on the caller's
// thread, which never waits for the slot nor sees a delegate called there. Synchronous
// sends write on the caller's thread and are not serialised with anything. IsConnected may be
// read from any thread. Start, Stop and destruction belong to the owner's thread; delegates are
// added before Start.
#pragma once

#include <atomic>
#include <cstdint>

#include "Base/DelegateList.h"
#include "Base/String.h"
#include "Multithreading/Event.h"
#include "Networking/SharedMemChannel.h"
#include "Platform/NamedObject.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

// An asynchronous packet that was dropped unwritten; the bytes are valid during the call only.
struct sDroppedData
{
    const void* mData;
    uint32_t mSize;
};

class QUENSTREL_COMMON_API cSharedMemSender
{
public:
    // Called with the new state each time it changes.
    tDelegateList<cSharedMemSender, bool> mConnectionChangedDelegates;
    // Called for each asynchronous packet a failed write drops: the one that failed, then each
    // queued behind it. Not for synchronous sends (their result tells), nor for what Stop drops.
    // Reports come in the order of the sends. An asynchronous send made before such a call
    // returns is never written but reported in turn (unless a synchronous send on another thread
    // connects the channel meanwhile), so an owner can tell what reached the receiver.
    tDelegateList<cSharedMemSender, const sDroppedData*> mDataDroppedDelegates;

    explicit cSharedMemSender(const cString& name, const sSharedMemTimings& timings = sSharedMemTimings());
    ~cSharedMemSender();
    cSharedMemSender(const cSharedMemSender&) = delete;
    cSharedMemSender& operator=(const cSharedMemSender&) = delete;

    // Creates or opens the channel's mapping and events and starts the sender thread. False,
    // with everything closed again, when an object cannot be made or is refused. Starting a
    // running sender, or a maximum payload below 4 (a keep-alive would not fit), is an
    // assertion failure.
    bool Start(const cString& channel, unsigned maxDataSize);
    // Stops the thread (bytes still queued are dropped), reports a disconnection when connected,
    // and closes the channel.
    void Stop();

    // async: writes at once when that needs no wait (see above), else queues a copy for the
    // sender thread; returns true either way. Otherwise writes now and
    // returns whether the packet was written. Sending while stopped or more than the maximum
    // payload is an assertion failure, after which nothing is sent.
    bool SendData(const void* pData, unsigned pSize, bool async);

    bool IsRunning() const { return mMapping != nullptr; }
    bool IsConnected() const { return mConnected.load(); }
    // True while running when another process has removed the channel's objects or made them
    // anew under their names: packets go where no receiver reads, and a new sender takes its
    // place. For the owner's thread.
    bool ChannelReplaced() const;
    const cString& Name() const { return mName; }
    const cString& ChannelName() const { return mChannelName; }
    const sSharedMemTimings& Timings() const { return mTimings; }

private:
    class cSender;

    // One write: false when the slot was not freed within the slot wait.
    bool DoSendData(const void* data, unsigned size);
    // The write of an asynchronous send on the caller's thread: false, having written nothing,
    // unless the channel is connected and its slot free at once.
    bool TryWriteNow(const void* data, unsigned size);
    // Fills the slot this writer holds and signals it. False, with the slot freed again and the
    // packet dropped, when the file took not all of it.
    bool WriteSlot(const void* data, unsigned size);
    void SendActiveSensing();
    void SetConnected(bool connected);
    void ReportDropped(const void* data, unsigned size);

    cString mName;
    sSharedMemTimings mTimings;
    unsigned mMaxDataSize = 0;
    cString mChannelName;
    Platform::NamedMapping mMapping = nullptr;
    cEvent* mProcessDataEvent = nullptr;
    cEvent* mDataProcessedEvent = nullptr;
    cSender* mSender = nullptr;
    std::atomic<bool> mConnected{false};
    // The clock counter at the last packet or keep-alive written, by whichever thread.
    std::atomic<int64_t> mLastWrite{0};
};

}  // namespace Quenstrel::Common
