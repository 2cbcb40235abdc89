// cSerialReceiver: reads a serial port on a thread of its own and hands what arrives to its data
// delegates, every chunk as it comes or in blocks of a fixed size (the waited size). A port
// opened for writing also sends, queued to a nested sender thread or directly on the caller's
// thread; every write enables reading again, so a request-and-reply protocol can pause reading
// after a reply (SuspendReadUntilNextWrite) until its next request goes out. Engine modules use
// it for devices on serial lines; the bytes are raw and outside input.
//
// A device that fails or goes away (an unplugged adapter) does not stop the receiver: it tries
// again every 100 ms, logging the first failure of a run and then at most a line a second.
//
// Threads: Start, Stop and each delivery take the object's lock; the blocking read runs without
// it. Stop and termination close the port first, which ends a blocked read and a blocked write
// of the sender (a far end that does not read, flow control), so neither waits for the device.
// Delegates run on the receiver's thread with the lock held and must not wait for a thread that
// starts or stops this receiver; the block is valid only during the call. SendData,
// SetWaitedSize, SetTimeouts and SuspendReadUntilNextWrite may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "Base/Array.h"
#include "Base/DelegateList.h"
#include "Base/String.h"
#include "Multithreading/CriticalSection.h"
#include "Multithreading/Event.h"
#include "Multithreading/Thread.h"
#include "Platform/Platform.h"
#include "Platform/Serial.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cSerialReceiver : public cThread
{
public:
    typedef Platform::SerialState DCB;
    typedef Platform::SerialTimeouts COMMTIMEOUTS;

    static constexpr int BufferSize = 65536;

    // (the receiver, the block), on the receiver's thread.
    tDelegateList<cSerialReceiver, tArray<unsigned char>*> mDataReceivedDelegates;

    // The thread is named pName and runs at once, waiting until Start. The read time-outs start
    // as a total of 100 ms, so a read returns at least that often.
    explicit cSerialReceiver(const cString& pName);
    // Stops a receiver still running; delete the object only once its thread has ended.
    ~cSerialReceiver() override;

    // Opens port pPort (its device path is a setting of the platform layer) for reading, and for
    // writing with pOpenForWrite, sets the line (pParity 0-4: none, odd, even, mark, space;
    // pByteSize 5-8; pStopBits 0 one, 2 two; 1, one and a half, is refused) and starts reading.
    // False after a log line ("cSerialReceiver_CannotOpenCOM", a port in use included, or
    // "..._CannotGetStateOfCOM", "..._CannotSetStateOfCOM", "..._CannotSetupCOM",
    // "..._CannotSetTimeoutsOfCOM", the latter followed by a stop). Starting a running receiver
    // is an assertion failure.
    bool Start(int pPort, int pBaudRate, int pParity, int pByteSize, int pStopBits, bool pOpenForWrite, bool pAsyncWrite);
    // Closes the port, ends the sender thread (dropping what it still holds) and logs
    // "cSerialReceiver_Stopped"; nothing on a stopped receiver.
    void Stop();

    // Asynchronous mode: queues a copy and returns 0 (an empty send queues nothing). Synchronous:
    // the bytes written, or -1. -1 once the receiver stopped itself (SetMaxUnsentBytes); an
    // assertion failure when the port was not opened for writing or the caller stopped the
    // receiver.
    int SendData(const void* pData, unsigned int pSize);
    // Past this much memory held by sends queued and not yet written (64 MiB by default; each
    // counts its bytes and its buffer's cost, cQueuedSender::QueuedMemory), the far end is taken
    // for one that stopped reading: "cSerialReceiver_SendQueueFull" is logged and the receiver
    // stops, as for a failed configuration.
    void SetMaxUnsentBytes(uint64_t pBytes) { mMaxUnsent.store(pBytes, std::memory_order_relaxed); }
    // Read time-outs in milliseconds, by the rules of Platform/Serial.h; applied to an open
    // port at once, and from the next read on.
    void SetTimeouts(unsigned int pReadInterval, unsigned int pReadTotalMultiplier, unsigned int pReadTotalConstant);
    // 0: deliver each chunk as it comes; N (up to BufferSize): blocks of N bytes. Set below the
    // bytes already gathered, it delivers those as one block.
    void SetWaitedSize(int pSize);
    // No read starts after the current one until the next write.
    void SuspendReadUntilNextWrite() { mReadEnabledEvent.Reset(); }

    bool IsRunning() const;
    int Port() const { return mPort; }
    // Hides cThread::State: the line settings as last set; zero when stopped.
    const DCB& State() const { return mDCB; }

protected:
    void HelpTerminate() override;
    void OnEvent(cEvent* pEvent) override;

private:
    class cSender;
    friend class cSender;

    void StopLocked();
    // The open port with a reference for the caller, or null.
    Platform::SerialPort AcquirePort() const;
    // Hands the gathered bytes to the delegates; the object's lock is held.
    void Deliver();
    // Logs a failed read, paced, and waits 100 ms (less when the receiver stops meanwhile).
    void OnReadFailure();

    // Guards mPortHandle and mSender for readers outside the object's lock: a leaf lock.
    mutable cCriticalSection mPortLock;
    Platform::SerialPort mPortHandle = nullptr;
    int mPort = 0;
    DCB mDCB;
    std::atomic<uint32_t> mReadInterval{0};
    std::atomic<uint32_t> mReadMultiplier{0};
    std::atomic<uint32_t> mReadConstant{100};
    cEvent mReadEnabledEvent{true, false};
    // Set while stopped: cuts the pause after a failed read short.
    cEvent mStoppedEvent{true, true};
    // Reset while the receiver's thread holds its own reference to the port: Stop waits for it,
    // so that the device is closed and free for the next Start when Stop returns.
    cEvent mReadDone{true, true};
    // Counts Starts, so bytes read from a stopped port are never delivered as the next one's.
    unsigned mRun = 0;
    tArray<unsigned char> mBuffer;
    std::atomic<int> mWaitedSize{0};
    int mReceivedCount = 0;
    cSender* mSender = nullptr;
    bool mAsyncWrite = true;
    std::atomic<uint64_t> mUnsent{0};
    std::atomic<uint64_t> mMaxUnsent{uint64_t(64) << 20};
    // Set when the queue passed the cap; the receiver's thread then stops the receiver.
    std::atomic<bool> mOverflowed{false};
    // Set when that stop came: a SendData after it fails without an assertion.
    std::atomic<bool> mStoppedItself{false};
    // Read failures of the current run: the run's first is logged, then a line a second at most.
    bool mFailing = false;
    double mLastFailureLog = 0.0;
};

}  // namespace Quenstrel::Common
