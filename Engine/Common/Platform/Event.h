// Events of the platform layer, the ground of cEvent. An event is signalled or not, nothing in
// between: two Sets before a wait release one wait. An auto-reset event is consumed by the one
// wait that it releases; a manual-reset event stays signalled, releasing every wait, until Reset.
// A named event is one object for every process that opens the same name in the named-object
// directory (QUENSTREL_IPC_DIR, by default /dev/shm), so that the plugin and an engine process
// signal each other; an unnamed one belongs to this process, holds no descriptor, and setting it
// or taking it when it is signalled costs no system call.
//
// Threads: Set, Reset and the waits may be called from any thread at the same time; Set may also
// be called from a signal handler. Once a wait has returned, its waiter may destroy the event at
// once, although the Set that released it may still be returning (its thread preempted or
// suspended there): the destructor waits for no thread; the state is freed once that Set is out.
#pragma once

#include <cstdint>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

// A wait without time limit.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class Event;
QUENSTREL_COMMON_API int WaitForMultiple(Event* const* events, int count, bool waitAll, uint32_t ms);

class QUENSTREL_COMMON_API Event
{
public:
    // An unnamed event. Valid() is false, with the last error set, when the system could not make
    // one.
    Event(bool manualReset, bool initialState);
    // The named event name, created when it does not exist yet and opened otherwise; initialState
    // applies only to the side that creates it. The object sits at NamedObjectPath(name), open to
    // this user only. Fails (Valid() false, last error set) for a name NamedObjectPath refuses
    // (empty, with "/", not valid UTF-16), for a link, and for an existing object of another user
    // or of another kind.
    Event(const char16_t* name, bool manualReset, bool initialState);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool Valid() const;
    bool ManualReset() const;
    // For a named event, true when its name no longer leads to its FIFO: removed, or another
    // object stands under the name (a peer that made it anew). False for an unnamed event, and
    // when the system cannot tell.
    bool Replaced() const;

    // False, with the last error set, when the system call failed. Signal-safe.
    bool Set();
    bool Reset();
    // True when the event was signalled within ms (kInfinite waits without limit); consumes an
    // auto-reset event.
    bool Wait(uint32_t ms);

    // The event's state; its definition is internal to the layer.
    struct State;
    State* GetState() const { return mState; }

private:
    friend int WaitForMultiple(Event* const* events, int count, bool waitAll, uint32_t ms);

    // Whether a and b, both valid, stand for one object of the system (one name opened twice).
    static bool SameObject(const Event* a, const Event* b);
    // The wait itself, for arguments already checked.
    static int WaitChecked(Event* const* events, int count, bool waitAll, uint32_t ms);

    State* mState = nullptr;
};

// Waits until one of count events is signalled (waitAll false) or all of them (waitAll true).
// Returns the index of the signalled event, the lowest one when several are; only that event is
// consumed. With waitAll it returns 0 once all were signalled, consuming each. Returns -1 when ms
// passed; -2, with the last error set, when the wait failed, and at once, with error 87 (invalid
// parameter), for a null or invalid event, a count outside 1 to 64, or with waitAll one event
// listed twice (also as two openings of one name).
QUENSTREL_COMMON_API int WaitForMultiple(Event* const* events, int count, bool waitAll, uint32_t ms);

}  // namespace Quenstrel::Platform
