#include "Networking/SharedMemSender.h"

#include <cstring>
#include <utility>

#include "Base/Debug.h"
#include "Networking/LatencyProbe.h"
#include "Networking/NetworkingThreads.h"
#include "Networking/QueuedSender.h"
#include "Networking/SharedMemChannel.h"
#include "Platform/Clock.h"

namespace Quenstrel::Common
{

using NetworkingDetail::EndThread;

namespace
{

// Milliseconds between two clock counts. The counter runs from the machine's start, so the
// difference is divided before it is multiplied: its product with 1000 would overflow 64 bits
// after 106 days of uptime.
int64_t ElapsedMs(int64_t from, int64_t to)
{
    const int64_t frequency = Platform::ClockFrequency();
    const int64_t counts = to - from;
    return counts / frequency * 1000 + counts % frequency * 1000 / frequency;
}

}  // namespace

// The sender thread: writes what was queued, and a keep-alive after an idle period.
class cSharedMemSender::cSender : public cQueuedSender
{
public:
    explicit cSender(cSharedMemSender* owner) : cQueuedSender(owner->mName + u"/Sender"), mOwner(owner) {}

protected:
    void OnEvent(cEvent* event) override
    {
        if (!event)
        {
            // A write on another thread does not wake this one: the keep-alive is due only once
            // the idle time has passed since the last write of any thread.
            const unsigned idleMs = mOwner->mTimings.mKeepAliveIdleMs;
            const int64_t sinceMs = ElapsedMs(mOwner->mLastWrite.load(), Platform::ClockCounter());
            if (sinceMs < int64_t(idleMs))
            {
                SetIdlePeriodic(unsigned(int64_t(idleMs) - sinceMs));
                return;
            }
            SetIdlePeriodic(idleMs);
            mOwner->SendActiveSensing();
            return;
        }
        if (!IsQueueEvent(event))
            return;
        LatencyProbe::Stamp(LatencyProbe::hopSenderAwake);
        // After a failed write the receiver is gone: every further packet would cost another
        // slot wait, so what is queued behind it goes too, each packet told to the owner. Until
        // the queue is empty: a send made before the owner has heard of every drop is dropped
        // as well, so it never reaches the receiver after a packet it follows went missing.
        const bool written = Drain([this](const void* data, unsigned size) {
            if (mOwner->DoSendData(data, size))
                return true;
            mOwner->ReportDropped(data, size);
            return false;
        });
        if (!written)
            Drain([this](const void* data, unsigned size) {
                mOwner->ReportDropped(data, size);
                return true;
            });
    }

private:
    cSharedMemSender* mOwner;
};

cSharedMemSender::cSharedMemSender(const cString& name, const sSharedMemTimings& timings)
    : mName(name), mTimings(timings)
{
}

cSharedMemSender::~cSharedMemSender()
{
    Stop();
}

bool cSharedMemSender::Start(const cString& channel, unsigned maxDataSize)
{
    QASSERT(!IsRunning());
    QASSERT(maxDataSize >= 4);
    if (IsRunning() || maxDataSize < 4)
        return false;
    mMaxDataSize = maxDataSize;
    mChannelName = channel;

    mMapping = SharedMemChannel::OpenMapping(channel, maxDataSize);
    if (mMapping)
    {
        mProcessDataEvent = SharedMemChannel::OpenEvent(channel, u"ProcessData");
        mDataProcessedEvent = SharedMemChannel::OpenEvent(channel, u"DataProcessed");
    }
    if (!mMapping || !mProcessDataEvent || !mDataProcessedEvent)
    {
        Stop();
        return false;
    }

    mSender = new cSender(this);
    mSender->SetIdlePeriodic(mTimings.mKeepAliveIdleMs);
    mSender->Resume();
    return true;
}

void cSharedMemSender::Stop()
{
    EndThread(std::exchange(mSender, nullptr));
    SetConnected(false);
    delete mProcessDataEvent;
    mProcessDataEvent = nullptr;
    delete mDataProcessedEvent;
    mDataProcessedEvent = nullptr;
    Platform::CloseNamedMapping(mMapping);
    mMapping = nullptr;
    mChannelName.Reset();
}

bool cSharedMemSender::SendData(const void* pData, unsigned pSize, bool async)
{
    QASSERT(IsRunning());
    QASSERT(pSize <= mMaxDataSize);
    if (!IsRunning() || pSize > mMaxDataSize)
        return false;
    if (async)
    {
        mSender->WriteOrEnqueue(pData, pSize, [this](const void* data, unsigned size) { return TryWriteNow(data, size); });
        return true;
    }
    return DoSendData(pData, pSize);
}

bool cSharedMemSender::TryWriteNow(const void* data, unsigned size)
{
    // Only a connected channel whose slot is free now: anything else waits, and a wait or a
    // change of the connection belongs to the sender thread.
    if (!mConnected.load() || !mDataProcessedEvent->WaitFor(0))
        return false;
    return WriteSlot(data, size);
}

bool cSharedMemSender::WriteSlot(const void* data, unsigned size)
{
    LatencyProbe::Stamp(LatencyProbe::hopSlotAcquired);
    // Through the file, not the view: a peer may shrink the file at any time, and a store past
    // its end would kill this process.
    unsigned char length[SharedMemChannel::kLengthSize];
    SharedMemChannel::WriteLength(length, size);
    if (!Platform::WriteNamedMapping(mMapping, 0, length, sizeof length, data, size))
    {
        // Nothing was signalled, so the slot is still free: its signal goes back for the next
        // write, and this packet is dropped.
        mDataProcessedEvent->Set();
        return false;
    }
    mProcessDataEvent->Set();
    mLastWrite.store(Platform::ClockCounter());
    LatencyProbe::Stamp(LatencyProbe::hopPacketWritten);
    return true;
}

bool cSharedMemSender::DoSendData(const void* data, unsigned size)
{
    if (!mDataProcessedEvent->WaitFor(mTimings.mSlotWaitMs))
    {
        SetConnected(false);
        return false;
    }
    SetConnected(true);
    return WriteSlot(data, size);
}

void cSharedMemSender::SendActiveSensing()
{
    SendData(SharedMemChannel::kKeepAlive, sizeof(SharedMemChannel::kKeepAlive), false);
}

bool cSharedMemSender::ChannelReplaced() const
{
    return IsRunning() && SharedMemChannel::Replaced(mMapping, mProcessDataEvent, mDataProcessedEvent);
}

void cSharedMemSender::ReportDropped(const void* data, unsigned size)
{
    const sDroppedData dropped{data, size};
    mDataDroppedDelegates.Invoke(this, &dropped);
}

void cSharedMemSender::SetConnected(bool connected)
{
    if (mConnected.exchange(connected) != connected)
        mConnectionChangedDelegates.Invoke(this, connected);
}

}  // namespace Quenstrel::Common
