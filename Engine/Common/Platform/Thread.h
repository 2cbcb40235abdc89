// Threads of the platform layer, the ground of cThread. A Thread is a handle on an
// operating-system thread; the handle and the thread share a reference-counted control block, so
// either may go first. A created thread starts suspended (count 1) and waits at a start gate
// until its suspend count reaches 0; its end sets a manual-reset "ended" event that any number
// of threads may wait for. Suspend and Resume keep Windows' counts and return values: a running
// thread is parked by a real-time signal whose handler waits until the count is 0 again.
// ThreadLocalSlot is a thread-local pointer slot, CurrentThreadId the system's ID of the calling
// thread.
//
// Threads: every operation of a Thread may be called from any thread at the same time.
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
    // the last error set, when the system made no thread.
    static Thread* Create(ThreadFunction function, void* argument, const char16_t* name);
    // A new handle on the calling thread, running (count 0). Its ended event is never set for a
    // thread that the layer did not create.
    static Thread* OpenCurrent();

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

    // Whether the handle is on the calling thread.
    bool IsCurrent() const;

    struct Control;

private:
    explicit Thread(Control* control) : mControl(control) {}
    Control* mControl;
};

// The system's ID of the calling thread.
QUENSTREL_COMMON_API uint32_t CurrentThreadId();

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
