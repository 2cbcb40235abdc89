// cQueuedSender: the thread behind a channel's asynchronous sends. A caller hands over a copy of
// its bytes with Enqueue and returns at once; the thread writes the copies one at a time, in the
// order they were queued. Each channel class nests a `cSender` derived from it whose OnEvent
// calls Drain with the channel's own write; everything else (the queue, the reuse of buffers,
// dropping what is left at the end) lives here.
//
// Buffers are recycled: a written buffer goes to a free list and keeps its capacity, so a steady
// stream of sends allocates no buffer, only list nodes from the fixed-size allocator.
//
// Threads: Enqueue may be called from any thread at the same time. Drain, DropQueued and the
// hooks run on the sender's own thread. Both lists are touched only under the object's lock,
// which is never held while bytes are copied or written.
#pragma once

#include "Base/Array.h"
#include "Base/List.h"
#include "Base/String.h"
#include "Multithreading/Event.h"
#include "Multithreading/Thread.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cQueuedSender : public cThread
{
public:
    typedef tArray<unsigned char> tBuffer;

    // The thread is named name, created suspended and waits on its queue event besides its wake
    // event; the owner sets the idle period it needs and resumes it.
    explicit cQueuedSender(const cString& name);
    ~cQueuedSender() override;

    // Queues a copy of size bytes. A free buffer is reused when there is one.
    void Enqueue(const void* data, unsigned size);

protected:
    // Takes the oldest queued buffer, null when the queue is empty; the caller gives it back
    // with Recycle.
    tBuffer* TakeQueued();
    void Recycle(tBuffer* buffer);
    // Moves every queued buffer to the free list without writing it.
    void DropQueued();

    // Writes every buffer queued up to now with write(data, size) -> bool, oldest first, each
    // buffer going back to the free list afterwards. Stops at the first failed write and
    // returns false; what is still queued then stays queued. Stops as well once the thread is
    // terminating, so a stop waits for one write at most and OnTerminate drops the rest.
    template <class Write>
    bool Drain(Write&& write)
    {
        while (State() != tsTerminating)
        {
            tBuffer* buffer = TakeQueued();
            if (!buffer)
                break;
            const bool written = write(buffer->Count() ? &(*buffer)[0] : nullptr, unsigned(buffer->Count()));
            Recycle(buffer);
            if (!written)
                return false;
        }
        return true;
    }

    bool IsQueueEvent(const cEvent* event) const { return event == &mQueueEvent; }

    // Frees every buffer, queued or free: bytes still queued are dropped unwritten.
    void OnTerminate() override;

private:
    void FreeAll();

    cEvent mQueueEvent;
    tList<tBuffer*> mFreeBuffers;
    tList<tBuffer*> mQueue;  // oldest first
};

}  // namespace Quenstrel::Common
