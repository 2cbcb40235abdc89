#include "Networking/QueuedSender.h"

#include <cstring>

#include "Multithreading/CriticalSection.h"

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

void cQueuedSender::Enqueue(const void* data, unsigned size)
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
    cBlockLocker lock(this);
    mQueue.Append(buffer);
    mQueueEvent.Set();
}

cQueuedSender::tBuffer* cQueuedSender::TakeQueued()
{
    cBlockLocker lock(this);
    return PopFirst(mQueue);
}

void cQueuedSender::Recycle(tBuffer* buffer)
{
    cBlockLocker lock(this);
    mFreeBuffers.Append(buffer);
}

void cQueuedSender::DropQueued()
{
    cBlockLocker lock(this);
    while (tBuffer* buffer = PopFirst(mQueue))
        mFreeBuffers.Append(buffer);
}

void cQueuedSender::OnTerminate()
{
    FreeAll();
}

void cQueuedSender::FreeAll()
{
    cBlockLocker lock(this);
    while (tBuffer* buffer = PopFirst(mQueue))
        delete buffer;
    while (tBuffer* buffer = PopFirst(mFreeBuffers))
        delete buffer;
}

}  // namespace Quenstrel::Common
