#include "Networking/SerialReceiver.h"

#include <cstring>
#include <memory>

#include "Base/Debug.h"
#include "Base/TextManager.h"
#include "Base/Utils.h"
#include "Logging/Logger.h"
#include "Networking/Networking.h"
#include "Networking/NetworkingLog.h"
#include "Networking/NetworkingThreads.h"
#include "Networking/QueuedSender.h"
#include "Platform/LastError.h"
#include "Timing/Timer.h"

namespace Quenstrel::Common
{

namespace
{

constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorAborted = 995;
constexpr unsigned kRetryMs = 100;
constexpr double kFailureLogInterval = 1.0;

using NetworkingDetail::LogKey;
using NetworkingDetail::EndThread;
using NetworkingDetail::WaitForRelease;

cSerialReceiver::DCB ZeroState()
{
    cSerialReceiver::DCB state;
    state.DCBlength = 0;
    return state;
}

const char16_t* ErrorText()
{
    return cUtils::LastErrorStr(int(Platform::LastError()), nullptr);
}

}  // namespace

// Writes each queued buffer on the port it was made for, holding its own reference: a Stop
// closes the port first, which ends a write that blocks, so the stop never waits for the device.
class cSerialReceiver::cSender : public cQueuedSender
{
public:
    cSender(cSerialReceiver* owner, Platform::SerialPort port)
        : cQueuedSender(owner->Name() + u"/Sender"), mOwner(owner), mPort(port)
    {
        Platform::AddSerialRef(port);
    }
    ~cSender() override { ReleasePort(); }

protected:
    void OnEvent(cEvent* event) override
    {
        if (!event || !IsQueueEvent(event))
            return;
        Drain([this](const void* data, unsigned size) {
            // Failures are not reported: a port that went away is the reading side's news.
            Platform::WriteSerial(mPort, data, size);
            mOwner->mUnsent.fetch_sub(QueuedMemory(size), std::memory_order_relaxed);
            mOwner->mReadEnabledEvent.Set();
            return true;
        });
    }

    void OnTerminate() override
    {
        cQueuedSender::OnTerminate();
        ReleasePort();
    }

private:
    void ReleasePort() { Platform::ReleaseSerialPort(mPort.exchange(nullptr)); }

    cSerialReceiver* mOwner;
    std::atomic<Platform::SerialPort> mPort;
};

cSerialReceiver::cSerialReceiver(const cString& pName) : cThread(pName, -1)
{
    mDCB = ZeroState();
    mBuffer.SetCount(BufferSize);
    SetWaitedEvents(&mReadEnabledEvent, nullptr);
    Resume();
}

cSerialReceiver::~cSerialReceiver()
{
    cBlockLocker lock(this);
    StopLocked();
}

bool cSerialReceiver::Start(int pPort, int pBaudRate, int pParity, int pByteSize, int pStopBits, bool pOpenForWrite,
                            bool pAsyncWrite)
{
    cBlockLocker lock(this);
    QASSERT(!IsRunning());
    if (IsRunning())
        return false;
    const char16_t* name = static_cast<const char16_t*>(Name());
    Platform::SerialPort port = Platform::OpenSerialPort(pPort, pOpenForWrite);
    if (!port)
    {
        LogKey(llError, u"cSerialReceiver_CannotOpenCOM", name, pPort, ErrorText());
        return false;
    }
    {
        cBlockLocker portLock(mPortLock);
        mPortHandle = port;
    }
    mPort = pPort;
    ++mRun;
    mStoppedEvent.Reset();
    if (!Platform::GetSerialState(port, mDCB))
    {
        LogKey(llError, u"cSerialReceiver_CannotGetStateOfCOM", name, pPort, ErrorText());
        StopLocked();
        return false;
    }
    mDCB.BaudRate = uint32_t(pBaudRate);
    mDCB.fParity = pParity != 0;
    mDCB.Parity = uint8_t(pParity);
    mDCB.ByteSize = uint8_t(pByteSize);
    mDCB.StopBits = uint8_t(pStopBits);
    // Values that do not fit the fields must not pass as others that do.
    const bool fits = pParity >= 0 && pParity <= 255 && pByteSize >= 0 && pByteSize <= 255 && pStopBits >= 0 && pStopBits <= 255;
    if (!fits || !Platform::SetSerialState(port, mDCB))
    {
        if (!fits)
            Platform::SetLastError(87);
        LogKey(llError, u"cSerialReceiver_CannotSetStateOfCOM", name, pPort, ErrorText());
        StopLocked();
        return false;
    }
    if (!Platform::SetSerialQueues(port, 8, 8))
    {
        LogKey(llError, u"cSerialReceiver_CannotSetupCOM", name, pPort, ErrorText());
        StopLocked();
        return false;
    }
    COMMTIMEOUTS timeouts;
    timeouts.ReadIntervalTimeout = mReadInterval.load();
    timeouts.ReadTotalTimeoutMultiplier = mReadMultiplier.load();
    timeouts.ReadTotalTimeoutConstant = mReadConstant.load();
    if (!Platform::SetSerialTimeouts(port, timeouts))
    {
        LogKey(llError, u"cSerialReceiver_CannotSetTimeoutsOfCOM", name, pPort, ErrorText());
        StopLocked();
        return false;
    }
    mReceivedCount = 0;
    mFailing = false;
    mUnsent.store(0, std::memory_order_relaxed);
    mOverflowed.store(false, std::memory_order_relaxed);
    mStoppedItself.store(false, std::memory_order_relaxed);
    LogKey(llInfo, u"cSerialReceiver_ListeningOnCOM", name, pPort, pBaudRate);
    mReadEnabledEvent.Set();
    if (pOpenForWrite)
    {
        cSender* sender = new cSender(this, port);
        sender->Resume();
        cBlockLocker portLock(mPortLock);
        mSender = sender;
        mAsyncWrite = pAsyncWrite;
    }
    return true;
}

void cSerialReceiver::Stop()
{
    cBlockLocker lock(this);
    StopLocked();
}

void cSerialReceiver::StopLocked()
{
    Platform::SerialPort port;
    cSender* sender;
    {
        cBlockLocker portLock(mPortLock);
        port = mPortHandle;
        sender = mSender;
        mPortHandle = nullptr;
        mSender = nullptr;
    }
    if (!port)
        return;
    // The port first: it ends the read and a write of the sender that block on the device.
    mStoppedEvent.Set();
    Platform::CloseSerialPort(port);
    // What it held is dropped.
    EndThread(sender);
    // The closing ended a read under way; its thread then lets go of the device. Called on that
    // thread (a delegate), it holds none.
    WaitForRelease(this, mReadDone);
    mPort = 0;
    mDCB = ZeroState();
    mReadEnabledEvent.Reset();
    LogKey(llInfo, u"cSerialReceiver_Stopped", static_cast<const char16_t*>(Name()));
}

void cSerialReceiver::HelpTerminate()
{
    StopLocked();
}

bool cSerialReceiver::IsRunning() const
{
    cBlockLocker lock(mPortLock);
    return mPortHandle != nullptr;
}

Platform::SerialPort cSerialReceiver::AcquirePort() const
{
    cBlockLocker lock(mPortLock);
    Platform::AddSerialRef(mPortHandle);
    return mPortHandle;
}

int cSerialReceiver::SendData(const void* pData, unsigned int pSize)
{
    Platform::SerialPort port;
    {
        cBlockLocker lock(mPortLock);
        if (!mSender)
        {
            // Stopped by its own thread (the far end stopped reading): the caller could not know
            // when, so this is a failure to return, already logged.
            if (mStoppedItself.load(std::memory_order_relaxed))
                return -1;
            QASSERT(mSender);
            return -1;
        }
        if (mAsyncWrite)
        {
            if (mOverflowed.load(std::memory_order_relaxed))
                return 0;
            if (!pSize)
            {
                // Nothing to queue. A write enables reading: with others queued, they do it
                // once written, as this one would have after them.
                if (mUnsent.load(std::memory_order_relaxed) == 0)
                    mReadEnabledEvent.Set();
                return 0;
            }
            const uint64_t memory = cSender::QueuedMemory(pSize);
            if (mUnsent.load(std::memory_order_relaxed) + memory > mMaxUnsent.load(std::memory_order_relaxed))
            {
                // The far end stopped reading. The receiver's thread stops the receiver, woken by
                // the cancel; this caller may hold any lock.
                mOverflowed.store(true, std::memory_order_relaxed);
                Platform::CancelSerialPort(mPortHandle);
                mReadEnabledEvent.Set();
                return 0;
            }
            mUnsent.fetch_add(memory, std::memory_order_relaxed);
            mSender->Enqueue(pData, pSize);
            return 0;
        }
        port = mPortHandle;
        Platform::AddSerialRef(port);
    }
    const int written = Platform::WriteSerial(port, pData, pSize);
    Platform::ReleaseSerialPort(port);
    mReadEnabledEvent.Set();
    return written;
}

void cSerialReceiver::SetTimeouts(unsigned int pReadInterval, unsigned int pReadTotalMultiplier, unsigned int pReadTotalConstant)
{
    mReadInterval.store(pReadInterval);
    mReadMultiplier.store(pReadTotalMultiplier);
    mReadConstant.store(pReadTotalConstant);
    Platform::SerialPort port = AcquirePort();
    if (!port)
        return;
    COMMTIMEOUTS timeouts;
    timeouts.ReadIntervalTimeout = pReadInterval;
    timeouts.ReadTotalTimeoutMultiplier = pReadTotalMultiplier;
    timeouts.ReadTotalTimeoutConstant = pReadTotalConstant;
    const bool applied = Platform::SetSerialTimeouts(port, timeouts);
    Platform::ReleaseSerialPort(port);
    if (!applied)
    {
        LogKey(llError, u"cSerialReceiver_CannotSetTimeoutsOfCOM", static_cast<const char16_t*>(Name()), mPort, ErrorText());
        Stop();
    }
}

void cSerialReceiver::SetWaitedSize(int pSize)
{
    QASSERT(0 <= pSize && pSize <= BufferSize);
    if (pSize < 0 || pSize > BufferSize)
        return;
    mWaitedSize.store(pSize, std::memory_order_relaxed);
}

void cSerialReceiver::Deliver()
{
    mBuffer.SetCount(mReceivedCount);
    mDataReceivedDelegates.Invoke(this, &mBuffer);
    mBuffer.SetCount(BufferSize);
    mReceivedCount = 0;
}

void cSerialReceiver::OnEvent(cEvent* pEvent)
{
    if (pEvent != &mReadEnabledEvent)
        return;
    // Read once: a concurrent SetWaitedSize takes effect with the next read.
    const int waited = mWaitedSize.load(std::memory_order_relaxed);
    int gathered;
    unsigned run;
    Platform::SerialPort port;
    {
        cBlockLocker lock(this);
        {
            cBlockLocker portLock(mPortLock);
            port = mPortHandle;
        }
        // Stopped, and a late write set the event again: nothing to read until the next Start.
        if (!port)
        {
            mReadEnabledEvent.Reset();
            return;
        }
        // A waited size lowered to or below what was gathered, or dropped to 0: those bytes go
        // out as one block, and the next read never asks past the room left.
        if (mReceivedCount > 0 && (waited == 0 || waited <= mReceivedCount))
        {
            Deliver();
            // A delegate may have stopped the receiver.
            cBlockLocker portLock(mPortLock);
            port = mPortHandle;
            if (!port)
                return;
        }
        gathered = mReceivedCount;
        run = mRun;
        Platform::AddSerialRef(port);
        mReadDone.Reset();
    }
    const int room = BufferSize - gathered;
    const int wanted = waited == 0 ? room : waited - gathered;
    const int ask = wanted < room ? wanted : room;
    const int got = Platform::ReadSerial(port, &mBuffer[gathered], uint32_t(ask));
    const uint32_t error = got < 0 ? Platform::LastError() : 0;
    // Before the lock, which a Stop waiting for this holds.
    Platform::ReleaseSerialPort(port);
    mReadDone.Set();
    if (mOverflowed.load(std::memory_order_relaxed))
    {
        cBlockLocker lock(this);
        if (IsRunning() && run == mRun)
        {
            LogKey(llError, u"cSerialReceiver_SendQueueFull", static_cast<const char16_t*>(Name()), mPort,
                   static_cast<unsigned long long>(mMaxUnsent.load(std::memory_order_relaxed)));
            {
                cBlockLocker portLock(mPortLock);
                mStoppedItself.store(true, std::memory_order_relaxed);
            }
            StopLocked();
        }
        return;
    }
    if (got < 0)
    {
        if (error != kErrorAborted && error != kErrorInvalidHandle)
        {
            Platform::SetLastError(error);
            OnReadFailure();
        }
        return;
    }
    if (got == 0)
        return;
    cBlockLocker lock(this);
    // A read that ended because Stop closed the port delivers nothing, nor one of a run before.
    if (!IsRunning() || run != mRun)
        return;
    mFailing = false;
    mReceivedCount += got;
    if (waited != 0 && mReceivedCount < waited)
        return;
    Deliver();
}

void cSerialReceiver::OnReadFailure()
{
    const double now = cTimer::CurrentTime();
    if (!mFailing || now - mLastFailureLog >= kFailureLogInterval)
    {
        LogKey(llError, u"cSerialReceiver_ReadError", static_cast<const char16_t*>(Name()), ErrorText());
        mLastFailureLog = now;
    }
    mFailing = true;
    // A device that went away fails every read at once: pause instead of spinning.
    mStoppedEvent.WaitFor(kRetryMs);
}

}  // namespace Quenstrel::Common
