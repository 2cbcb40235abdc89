// Events of the platform layer, the ground of cEvent. An event is a file descriptor, so that one
// wait can cover events together with sockets and timers: an unnamed event is an eventfd, a named
// event a FIFO in the named-object directory (QUENSTREL_IPC_DIR, by default /dev/shm), shared with
// any process that opens the same name. The state is binary as on Windows: two Sets before a wait
// release one wait. An auto-reset event is consumed by the wait that it releases; a manual-reset
// event stays signalled until Reset. Set, Reset and the waits may be called from any thread at the
// same time; Set may also be called from a signal handler.
#pragma once

#include <cstdint>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

// A wait without time limit.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class QUENSTREL_COMMON_API Event
{
public:
    // An unnamed event. Valid() is false when the system gave no descriptor.
    Event(bool manualReset, bool initialState);
    // The named event name, created when it does not exist yet and opened otherwise; initialState
    // applies only to the side that creates it. The file is NamedObjectPath(name), a FIFO of mode
    // 0600. Fails (Valid() false, last error set) for a name NamedObjectPath refuses (empty, with
    // "/", not valid UTF-16), for a link, and for an existing object of another user or type.
    Event(const char16_t* name, bool manualReset, bool initialState);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool Valid() const;
    bool ManualReset() const;

    // False, with the last error set, when the system call failed. Signal-safe.
    bool Set();
    bool Reset();
    // True when the event was signalled within ms (kInfinite waits without limit); consumes an
    // auto-reset event.
    bool Wait(uint32_t ms);

    // What the layer's own waits (threads, sockets) need to poll events with other objects; its
    // definition is in Platform/EventWait.h, which only the layer includes.
    struct State;
    State* GetState() const { return mState; }

private:
    State* mState = nullptr;
};

// Waits until one of count events is signalled (waitAll false) or all of them (waitAll true).
// Returns the index of the signalled event, the lowest one when several are; only that event is
// consumed. With waitAll it returns 0 once all were signalled, consuming each. Returns -1 when ms
// passed, -2 for a null or invalid event, a failing wait or a count outside 1 to 64.
QUENSTREL_COMMON_API int WaitForMultiple(Event* const* events, int count, bool waitAll, uint32_t ms);

}  // namespace Quenstrel::Platform
