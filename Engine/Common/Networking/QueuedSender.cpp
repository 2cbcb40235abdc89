#include "Networking/QueuedSender.h"

#include <cstring>

#include "Multithreading/CriticalSection.h"
#include "Networking/LatencyProbe.h"

namespace Quenstrel::Common
{

namespace
{

// Unlinks the head of list and returns its buffer; null for an empty list.
cQueuedSender::tBuffer* PopFirst(tList<cQueuedSender::tBuffer*>& list)
{
    tListItem<cQueuedSender::tBuffer*>* first = list.First();
    if (!first)
        return nullptr;
    cQueuedSender::tBuffer* buffer = first->mValue;
    list.Remove(buffer);  // the head matches first, so this unlinks that very node
    return buffer;
}

}  // namespace

cQueuedSender::cQueuedSender(const cString& name) : cThread(name, -1)
{
    SetWaitedEvents(&mQueueEvent, nullptr);
}

cQueuedSender::~cQueuedSender()
{
    // Normally empty: OnTerminate ran on the thread. A thread that never ran leaves its buffers.
    FreeAll();
}

cQueuedSender::tBuffer* cQueuedSender::CopyToBuffer(const void* data, unsigned size)
{
    tBuffer* buffer;
    {
        cBlockLocker lock(this);
        buffer = PopFirst(mFreeBuffers);
    }
    if (!buffer)
        buffer = new tBuffer;
    buffer->SetCount(int(size));
    if (size)
        std::memcpy(&(*buffer)[0], data, size);
    return buffer;
}

void cQueuedSender::Enqueue(const void* data, unsigned size)
{
    tBuffer* buffer = CopyToBuffer(data, size);
    cBlockLocker lock(this);
    mQueue.Append(buffer);
    LatencyProbe::Stamp(LatencyProbe::hopPacketQueued);
    mQueueEvent.Set();
}

bool cQueuedSender::TakeTurn()
{
    cBlockLocker lock(this);
    if (mWriting || mFront || mQueue.Count())
        return false;
    mWriting = true;
    return true;
}

void cQueuedSender::GiveTurn(const void* data, unsigned size)
{
    // Copied while the turn is still held: nothing queued since can overtake it.
    tBuffer* declined = data ? CopyToBuffer(data, size) : nullptr;
    cBlockLocker lock(this);
    if (declined)
    {
        mFront = declined;
        LatencyProbe::Stamp(LatencyProbe::hopPacketQueued);
    }
    mWriting = false;
    // The drain may have found the turn taken and gone back to waiting.
    if (mFront || mQueue.Count())
        mQueueEvent.Set();
}

cQueuedSender::tBuffer* cQueuedSender::TakeQueued()
{
    cBlockLocker lock(this);
    if (mWriting)
        return nullptr;
    tBuffer* buffer = mFront;
    mFront = nullptr;
    if (!buffer)
        buffer = PopFirst(mQueue);
    mWriting = buffer != nullptr;
    return buffer;
}

void cQueuedSender::Recycle(tBuffer* buffer)
{
    cBlockLocker lock(this);
    mFreeBuffers.Append(buffer);
    mWriting = false;
}

uint64_t cQueuedSender::DropQueued()
{
    cBlockLocker lock(this);
    uint64_t bytes = 0;
    if (mFront)
    {
        bytes += QueuedMemory(unsigned(mFront->Count()));
        mFreeBuffers.Append(mFront);
    }
    mFront = nullptr;
    while (tBuffer* buffer = PopFirst(mQueue))
    {
        bytes += QueuedMemory(unsigned(buffer->Count()));
        mFreeBuffers.Append(buffer);
    }
    return bytes;
}

void cQueuedSender::OnTerminate()
{
    FreeAll();
}

void cQueuedSender::FreeAll()
{
    cBlockLocker lock(this);
    delete mFront;
    mFront = nullptr;
    while (tBuffer* buffer = PopFirst(mQueue))
        delete buffer;
    while (tBuffer* buffer = PopFirst(mFreeBuffers))
        delete buffer;
}

}  // namespace Quenstrel::Common
