// cSharedMemReceiver: the reading end of a one-way shared-memory channel from another process on
// this machine (the plugin receives the engine's messages this way). Its thread waits for the
// peer's signal, reads the packet from the shared file, hands it to the data-received delegates,
// and then frees the slot for the next packet. Keep-alives are consumed but not delivered; a
// length above the maximum payload given to Start, or a packet cut short by a peer that shrank
// the file, is dropped. The channel
// counts as connected while packets arrive, and as disconnected after 1000 ms (the timings'
// receiver idle time) without one; the slot is then freed again, so that a sender that ended
// while it held the slot does not block the senders after it.
//
// Threads: both delegate lists run on the receiver's thread with its lock held (a stop reports
// the disconnection on the stopping thread, also under that lock); delegates are added before
// Start. A handler that keeps data must copy it. IsRunning and IsConnected may be read from any
// thread. The owner ends the receiver with Terminate, which stops the channel, and deletes the
// object only after its thread has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Base/DelegateList.h"
#include "Base/String.h"
#include "Multithreading/Event.h"
#include "Multithreading/Thread.h"
#include "Networking/SharedMemChannel.h"
#include "Platform/NamedObject.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

// One received packet; mData is valid only during the handler's call.
struct sReceivedData
{
    const void* mData;
    uint32_t mSize;
};

class QUENSTREL_COMMON_API cSharedMemReceiver : public cThread
{
public:
    // Called with the new state each time it changes.
    tDelegateList<cSharedMemReceiver, bool> mConnectionChangedDelegates;
    // Called for every packet but keep-alives.
    tDelegateList<cSharedMemReceiver, const sReceivedData*> mDataReceivedDelegates;

    // The thread is created suspended; Start runs it.
    explicit cSharedMemReceiver(const cString& name, const sSharedMemTimings& timings = sSharedMemTimings());
    ~cSharedMemReceiver() override;

    // Creates or opens the channel's events and mapping, frees the slot once, and resumes the
    // thread. False, with the channel closed again, when an object cannot be made or is refused;
    // false, touching nothing, once the receiver has been terminated (its thread does not run
    // again: a new receiver takes its place). Starting a running receiver is an assertion
    // failure.
    bool Start(const cString& channel, unsigned maxDataSize);

    bool IsRunning() const { return mRunning.load(); }
    bool IsConnected() const { return mConnected.load(); }
    // True while running when another process has removed the channel's objects or made them
    // anew under their names: no packet reaches this receiver any more, and a new one takes its
    // place. For the owner's thread.
    bool ChannelReplaced() const;
    const cString& ChannelName() const { return mChannelName; }
    const sSharedMemTimings& Timings() const { return mTimings; }

protected:
    void HelpTerminate() override;
    void OnEvent(cEvent* event) override;

private:
    void Stop();
    // Frees the slot, unless a packet is pending or is signalled within the start grace time;
    // at the start and after every idle period.
    void FreeSlotUnlessPending();
    void SetConnected(bool connected);

    sSharedMemTimings mTimings;
    cString mChannelName;
    unsigned mMaxDataSize = 0;
    Platform::NamedMapping mMapping = nullptr;
    std::atomic<bool> mRunning{false};
    // The packet read from the file: its length field and up to the maximum payload.
    std::vector<unsigned char> mSlot;
    cEvent* mProcessDataEvent = nullptr;
    cEvent* mDataProcessedEvent = nullptr;
    std::atomic<bool> mConnected{false};
};

}  // namespace Quenstrel::Common
