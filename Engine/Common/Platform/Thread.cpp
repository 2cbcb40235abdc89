#include "Platform/Thread.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "Platform/LastError.h"
#include "Platform/ThreadSuspension.h"

namespace Quenstrel::Platform
{

namespace
{

constexpr uint32_t kErrorInvalidThreadId = 1444;
constexpr uint32_t kErrorNotEnoughQuota = 1816;

std::atomic<int> gInjectedFailures{0};

// Every queue sits under one lock: a post is a few words, and the lookup by ID and the append
// must be one step, or a post could land in the queue of a thread that is ending.
struct MessageQueue
{
    std::deque<ThreadMessage> messages;
    // The created thread whose queue this is, null for a thread the layer did not create. The
    // system reuses the IDs of ended threads: a post through a handle must find its own thread's
    // queue, not the next one under that ID.
    const void* owner = nullptr;
};

struct MessageQueues
{
    std::mutex lock;
    std::unordered_map<uint32_t, MessageQueue> byThread;
};

// Never destroyed: threads may still post and end while the process runs its exit handlers.
MessageQueues& Queues()
{
    static MessageQueues* queues = new MessageQueues;
    return *queues;
}

// The queues' lock, taken with the caller's suspension held back: a thread parked while it
// held the lock would stop every poster and every thread's start and end.
class QueuesLock
{
public:
    explicit QueuesLock(MessageQueues& queues) : mLock(queues.lock) {}

private:
    SuspensionHold mHold;  // first in, last out
    std::lock_guard<std::mutex> mLock;
};

void DropQueue(uint32_t id)
{
    MessageQueues& queues = Queues();
    QueuesLock lock(queues);
    queues.byThread.erase(id);
}

// Drops the queue of a thread that the layer did not create when the thread ends, before the
// system can give its ID to another one.
struct QueueOwner
{
    uint32_t id = 0;
    ~QueueOwner()
    {
        if (id != 0)
            DropQueue(id);
    }
};

thread_local QueueOwner tQueueOwner;

MessageQueue& OwnQueue(MessageQueues& queues, uint32_t id)
{
    auto found = queues.byThread.find(id);
    if (found != queues.byThread.end())
        return found->second;
    tQueueOwner.id = id;
    return queues.byThread[id];
}

bool LookAtOwnQueue(ThreadMessage* message, bool take)
{
    MessageQueues& queues = Queues();
    const uint32_t id = CurrentThreadId();
    QueuesLock lock(queues);
    std::deque<ThreadMessage>& queue = OwnQueue(queues, id).messages;
    if (queue.empty())
        return false;
    if (message)
        *message = queue.front();
    if (take)
        queue.pop_front();
    return true;
}

}  // namespace

void Thread::FailNextCreations(int count)
{
    gInjectedFailures.store(count > 0 ? count : 0);
}

bool Thread::TakeInjectedFailure()
{
    int left = gInjectedFailures.load();
    while (left > 0)
        if (gInjectedFailures.compare_exchange_weak(left, left - 1))
            return true;
    return false;
}

void Thread::OpenMessageQueue(const void* owner)
{
    MessageQueues& queues = Queues();
    const uint32_t id = CurrentThreadId();
    QueuesLock lock(queues);
    MessageQueue& queue = OwnQueue(queues, id);
    if (owner)
        queue.owner = owner;
}

void Thread::CloseMessageQueue()
{
    DropQueue(CurrentThreadId());
    tQueueOwner.id = 0;
}

bool Thread::PostToQueue(uint32_t threadId, const void* owner, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    MessageQueues& queues = Queues();
    QueuesLock lock(queues);
    auto found = threadId != 0 ? queues.byThread.find(threadId) : queues.byThread.end();
    if (found == queues.byThread.end() || (owner && found->second.owner != owner))
    {
        SetLastError(kErrorInvalidThreadId);
        return false;
    }
    std::deque<ThreadMessage>& queue = found->second.messages;
    if (queue.size() >= static_cast<size_t>(kThreadMessageQuota))
    {
        SetLastError(kErrorNotEnoughQuota);
        return false;
    }
    queue.push_back(ThreadMessage{message, wParam, lParam});
    return true;
}

bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return Thread::PostToQueue(threadId, nullptr, message, wParam, lParam);
}

bool PeekThreadMessage(ThreadMessage* message)
{
    return LookAtOwnQueue(message, false);
}

bool TakeThreadMessage(ThreadMessage* message)
{
    return LookAtOwnQueue(message, true);
}

}  // namespace Quenstrel::Platform
