#include "Networking/SharedMemReceiver.h"

#include "Base/Debug.h"
#include "Multithreading/CriticalSection.h"
#include "Networking/SharedMemChannel.h"

namespace Quenstrel::Common
{

cSharedMemReceiver::cSharedMemReceiver(const cString& name, const sSharedMemTimings& timings)
    : cThread(name, -1), mTimings(timings)
{
}

cSharedMemReceiver::~cSharedMemReceiver()
{
    delete mProcessDataEvent;
    // Left open only when the owner never terminated the receiver: close without reporting.
    delete mDataProcessedEvent;
    Platform::CloseNamedMapping(mMapping);
}

bool cSharedMemReceiver::Start(const cString& channel, unsigned maxDataSize)
{
    cBlockLocker lock(this);
    QASSERT(!IsRunning());
    if (IsRunning())
        return false;
    // A terminated thread never runs again: freeing the slot now would let the sender write a
    // packet that nobody reads.
    if (State() == tsTerminating)
        return false;
    mChannelName = channel;
    mMaxDataSize = maxDataSize;

    delete mProcessDataEvent;
    mProcessDataEvent = SharedMemChannel::OpenEvent(channel, u"ProcessData");
    mDataProcessedEvent = SharedMemChannel::OpenEvent(channel, u"DataProcessed");
    if (mProcessDataEvent && mDataProcessedEvent)
    {
        FreeSlotUnlessPending();
        mMapping = SharedMemChannel::OpenMapping(channel, maxDataSize);
    }
    if (!mMapping)
    {
        Stop();
        return false;
    }
    mSlot.resize(size_t(maxDataSize) + SharedMemChannel::kLengthSize);
    mRunning = true;

    SetWaitedEvents(mProcessDataEvent, nullptr);
    SetIdlePeriodic(mTimings.mReceiverIdleMs);
    Resume();
    return true;
}

void cSharedMemReceiver::FreeSlotUnlessPending()
{
    // The sender keeps the events open, so a packet it signalled to a receiver that went away
    // unread is still pending: it is read first, and the slot freed after it. Freeing the slot
    // now would let the sender overwrite the packet while the loop reads it. A sender that took
    // the last free signal is writing such a packet just now: its signal comes within the grace
    // time.
    if (mProcessDataEvent->WaitFor(mTimings.mStartGraceMs))
    {
        mProcessDataEvent->Set();
        return;
    }
    mDataProcessedEvent->Set();  // the slot is free
    // A packet signalled since was written with a free signal of before, so ours is a second
    // one: taken back unless the sender has it already.
    if (mProcessDataEvent->WaitFor(0))
    {
        mProcessDataEvent->Set();
        mDataProcessedEvent->WaitFor(0);
    }
}

void cSharedMemReceiver::Stop()
{
    cBlockLocker lock(this);
    SetConnected(false);
    delete mDataProcessedEvent;
    mDataProcessedEvent = nullptr;
    mRunning = false;
    Platform::CloseNamedMapping(mMapping);
    mMapping = nullptr;
    mChannelName.Reset();
}

bool cSharedMemReceiver::ChannelReplaced() const
{
    cBlockLocker lock(this);
    return mRunning.load() && SharedMemChannel::Replaced(mMapping, mProcessDataEvent, mDataProcessedEvent);
}

void cSharedMemReceiver::HelpTerminate()
{
    Stop();
}

void cSharedMemReceiver::OnEvent(cEvent* event)
{
    cBlockLocker lock(this);
    if (!mRunning.load())
        return;
    if (!event)
    {
        SetConnected(false);
        // A sender that ended between taking the free signal and signalling its packet holds
        // the slot for good, and every sender after it would time out: a live one writes a
        // keep-alive well within the idle time, so a silent channel gets its slot back.
        FreeSlotUnlessPending();
        return;
    }
    if (event != mProcessDataEvent)
        return;

    SetConnected(true);
    // One read through the file, not the view: a peer may shrink the file at any time, and a
    // load past its end would kill this process. The length is read once with its payload, and
    // a handler is never told of more bytes than the file held.
    size_t count = 0;
    const bool read = Platform::ReadNamedMapping(mMapping, 0, mSlot.data(), mSlot.size(), count);
    const unsigned char* slot = mSlot.data();
    const unsigned char* payload = slot + SharedMemChannel::kLengthSize;
    if (read && count >= SharedMemChannel::kLengthSize)
    {
        const uint32_t length = SharedMemChannel::ReadLength(slot);
        if (length <= mMaxDataSize && length <= count - SharedMemChannel::kLengthSize &&
            !SharedMemChannel::IsKeepAlive(length, payload))
        {
            const sReceivedData data{payload, length};
            mDataReceivedDelegates.Invoke(this, &data);
        }
    }
    mDataProcessedEvent->Set();
}

void cSharedMemReceiver::SetConnected(bool connected)
{
    if (mConnected.exchange(connected) != connected)
        mConnectionChangedDelegates.Invoke(this, connected);
}

}  // namespace Quenstrel::Common
