// cQueuedSender: the thread behind a channel's asynchronous sends. A caller hands over a copy of
// its bytes with Enqueue and returns at once; the thread writes the copies one at a time, in the
// order they were queued. Each channel class nests a `cSender` derived from it whose OnEvent
// calls Drain with the channel's own write; everything else (the queue, the reuse of buffers,
// dropping what is left at the end) lives here.
//
// Buffers are recycled: a written buffer goes to a free list and keeps its capacity, so a steady
// stream of sends allocates no buffer, only list nodes from the fixed-size allocator. A queued
// send holds more memory than its bytes (QueuedMemory), which is what a cap on a queue counts.
//
// A sender whose write can tell at once that it would have to wait may skip the thread: with
// WriteOrEnqueue, a packet that finds nothing queued and nothing being written is written on the
// caller's thread, and queued as usual when the write declines. One writer holds the turn at a
// time (the drain for each buffer it took, or such a caller), so the order stays the order of
// the calls.
//
// Threads: Enqueue and WriteOrEnqueue may be called from any thread at the same time. Drain,
// DropQueued and the hooks run on the sender's own thread. Both lists are touched only under the
// object's lock, which is never held while bytes are copied or written.
#pragma once

#include <cstdint>

#include "Base/Allocator.h"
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

    // What a queued send holds beyond its bytes: the buffer object, its list node with the node
    // allocator's header, the heap's share of the buffer's two blocks, and the growth unit that
    // the smallest data block is made of (a one-byte send takes all of it).
    static constexpr uint64_t kQueuedOverheadBytes = sizeof(tBuffer) + sizeof(tListItem<tBuffer*>) +
                                                     sizeof(sAllocItemHdr) + 2 * 16 + tBuffer::kDefaultAllocUnit;
    // The memory a queued send of size bytes holds, for the owner's cap on its queue.
    static uint64_t QueuedMemory(unsigned size) { return kQueuedOverheadBytes + size; }

    // The thread is named name, created suspended and waits on its queue event besides its wake
    // event; the owner sets the idle period it needs and resumes it.
    explicit cQueuedSender(const cString& name);
    ~cQueuedSender() override;

    // Queues a copy of size bytes. A free buffer is reused when there is one.
    void Enqueue(const void* data, unsigned size);

    // Writes size bytes on the calling thread with tryWrite(data, size) -> bool when no packet is
    // queued or being written; tryWrite returns false, having written nothing, when it would
    // have to wait. Otherwise, and when tryWrite declines, queues a copy ahead of every packet
    // queued since, as Enqueue does. True when the bytes were written here.
    template <class TryWrite>
    bool WriteOrEnqueue(const void* data, unsigned size, TryWrite&& tryWrite)
    {
        if (!TakeTurn())
        {
            Enqueue(data, size);
            return false;
        }
        const bool written = tryWrite(data, size);
        GiveTurn(written ? nullptr : data, size);
        return written;
    }

protected:
    // Takes the oldest queued buffer, null when the queue is empty or a caller of
    // WriteOrEnqueue is writing; the caller gives it back with Recycle.
    tBuffer* TakeQueued();
    void Recycle(tBuffer* buffer);
    // Moves every queued buffer to the free list without writing it (not the one being
    // written); returns their QueuedMemory.
    uint64_t DropQueued();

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
    // The turn for a write on the caller's thread: taken only when nothing is queued or written.
    bool TakeTurn();
    // Ends that write; data not null is a declined packet, queued first.
    void GiveTurn(const void* data, unsigned size);
    tBuffer* CopyToBuffer(const void* data, unsigned size);

    cEvent mQueueEvent;
    tList<tBuffer*> mFreeBuffers;
    tBuffer* mFront = nullptr;  // a declined packet, ahead of mQueue
    tList<tBuffer*> mQueue;     // oldest first
    // A writer holds the turn: the drain between TakeQueued and Recycle, or WriteOrEnqueue.
    bool mWriting = false;
};

}  // namespace Quenstrel::Common
