// Threads of the platform layer, the ground of cThread. A Thread is a handle on an
// operating-system thread; either may go first. A created thread starts suspended (count 1) and
// runs nothing until its suspend count reaches 0; its end sets a manual-reset "ended" event that
// any number of threads may wait for. Suspend and Resume keep Windows' counts and return values:
// a running thread is stopped where it runs until its count is 0 again. Each thread the layer
// knows has a message queue: any thread posts to it by thread ID, and the thread itself looks at
// and takes its messages. ThreadLocalSlot is a thread-local pointer slot, CurrentThreadId the
// system's ID of the calling thread. Every Create starts a system thread of its own, which ends
// with the thread: nothing of one thread (its thread-local values, its name, its signal mask)
// passes to a later one. The system may give a new thread the ID of one that ended, as Windows
// does.
//
// Threads: every operation of a Thread, and every post, may be called from any thread at the same
// time; a thread peeks at and takes only its own messages.
#pragma once

#include <cstdint>

#include "Platform/Event.h"
#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

// The body of a created thread; its result is kept as the exit code.
using ThreadFunction = uint32_t (*)(void* argument);

class QUENSTREL_COMMON_API Thread
{
public:
    // Creates a thread that will run function(argument) once its suspend count (1 at the start)
    // reaches 0. name is given to the system cut to 15 bytes of UTF-8 (null: none). Null, with
    // the last error set, when the system made no thread. The thread has its message queue from
    // its start (once Id is set) until its function returns.
    static Thread* Create(ThreadFunction function, void* argument, const char16_t* name);
    // A new handle on the calling thread, running (count 0), which gets its message queue now if
    // it has none. Its ended event is never set for a thread that the layer did not create.
    static Thread* OpenCurrent();
    // For tests: the next count calls of Create fail as they do when the system has no thread
    // left to give, and make no thread. 0 ends it.
    static void FailNextCreations(int count);

    // Releases the handle; the thread goes on. A thread whose gate never opened is let go without
    // calling its function, so it does not wait at the gate for ever.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Raise or lower the suspend count by one and return its previous value, as Windows does
    // (Resume of a thread at count 0 returns 0 and changes nothing). The first Suspend of a
    // started thread parks it where it runs and returns once it is parked (or has ended); the
    // Resume that brings the count to 0 opens the start gate or lets the parked thread go on.
    // A thread that suspends itself parks at once. -1 after the thread has ended.
    int Suspend();
    int Resume();
    // Brings the count to 0 at once, opening the gate or releasing a parked thread. Returns the
    // previous count.
    int ResumeFully();

    // Lets a thread whose gate never opened end without calling its function, as the release of
    // its last handle does, so that waits on its end return. False, changing nothing, for a
    // thread already started and for a handle from OpenCurrent.
    bool CancelStart();

    // True once the start gate has been opened (the function runs, ran, or is about to).
    bool Started() const;
    // True once the thread's function has returned and the ended event is set.
    bool Ended() const;
    // Waits up to ms (kInfinite: no limit) for the end; true when the thread ended.
    bool Wait(uint32_t ms) const;
    // Set when the thread ends; manual reset, for waits that cover it with other events.
    Event* EndedEvent() const;
    // The system's ID of the thread; 0 until it has started (the created thread sets it first
    // thing).
    uint32_t Id() const;
    // The exit code: the function's result once ended, else 259 (still active).
    uint32_t ExitCode() const;

    // Recorded only: the system places threads itself.
    void SetIdealProcessor(int processor);
    int IdealProcessor() const;

    // Whether the handle is on the calling thread; never for the handle of an ended thread,
    // whatever thread now has its ID.
    bool IsCurrent() const;

    // Posts to this thread's message queue, as PostThreadMessage does by ID, but only ever to
    // this thread: once it has ended the post fails with 1444 even when the system has given its
    // ID to another thread meanwhile. A handle from OpenCurrent posts by the thread's ID.
    bool PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) const;

    struct Control;

private:
    friend bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);

    explicit Thread(Control* control) : mControl(control) {}

    // Whether this call of Create is one that FailNextCreations asked to fail.
    static bool TakeInjectedFailure();
    // The calling thread's message queue: made if it has none, and dropped with every message in
    // it. A queue made for a thread the layer did not create goes with the thread's end.
    // owner, when given, marks the queue as the one of that created thread, for PostMessage.
    static void OpenMessageQueue(const void* owner = nullptr);
    static void CloseMessageQueue();
    // The post of PostThreadMessage and PostMessage: owner null posts by ID alone.
    static bool PostToQueue(uint32_t threadId, const void* owner, uint32_t message, uintptr_t wParam, intptr_t lParam);

    Control* mControl;
};

// The system's ID of the calling thread.
QUENSTREL_COMMON_API uint32_t CurrentThreadId();

// A message posted to a thread: its number and two pointer-sized words, as the poster gave them.
struct ThreadMessage
{
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// The most messages a queue holds, as on Windows.
constexpr int kThreadMessageQuota = 10000;

// Appends a message to the queue of the thread threadId. The post does not wake the thread's
// waits: the thread finds its messages when it looks. False, with the last error set, for an ID
// that has no queue, that is of no thread, of one not yet started or of one that has ended
// (1444, invalid thread identifier), and for a queue that holds kThreadMessageQuota messages
// (1816, not enough quota).
QUENSTREL_COMMON_API bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);
// The calling thread's oldest message, in order of posting: Peek leaves it in the queue, Take
// removes it. False, with message untouched, when there is none. A thread that has no queue yet
// gets one, from then until its end, so that others can post to it.
QUENSTREL_COMMON_API bool PeekThreadMessage(ThreadMessage* message);
QUENSTREL_COMMON_API bool TakeThreadMessage(ThreadMessage* message);

// One pointer per thread, null until the thread sets it. The slot is freed by the destructor;
// values are not cleaned up at thread end.
class QUENSTREL_COMMON_API ThreadLocalSlot
{
public:
    ThreadLocalSlot();
    ~ThreadLocalSlot();
    ThreadLocalSlot(const ThreadLocalSlot&) = delete;
    ThreadLocalSlot& operator=(const ThreadLocalSlot&) = delete;

    // False when the system had no slot left; Get then returns null and Set fails.
    bool Valid() const { return mValid; }
    void* Get() const;
    bool Set(void* value);

private:
    unsigned mKey = 0;
    bool mValid = false;
};

}  // namespace Quenstrel::Platform
