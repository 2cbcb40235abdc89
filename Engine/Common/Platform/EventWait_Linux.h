// The layer-internal side of Event: what stands behind an event and how a wait consumes it, so
// that a wait of the thread or socket layer can poll events together with other descriptors and
// keep the events' rules (an auto-reset event is consumed by the wait it releases, only the
// winning one). Included only inside Engine/Common/Platform, never by the library's classes.
//
// A named event is a FIFO, readable while signalled, since another process must see it. An
// unnamed one is a word of this process: Set and a wait that finds it signalled cost no system
// call, and a wait on unnamed events alone sleeps on the words as futexes. Only a wait that polls
// an unnamed event together with descriptors needs its eventfd: such a wait registers with
// PolledEvent, and while any is registered a Set also makes the eventfd readable. The eventfd is
// only a doorbell; the word stays the state.
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/Event.h"

namespace Quenstrel::Platform
{

struct Event::State
{
    int descriptor = -1;  // the FIFO of a named event; the doorbell eventfd of an unnamed one
    bool manualReset = false;
    bool named = false;
    // The FIFO's file, which tells two openings of one name apart from two names.
    uint64_t device = 0;
    uint64_t inode = 0;
    // Unnamed events only.
    std::atomic<int> signalled{0};  // 1 while signalled; the futex word sleeping waits watch
    std::atomic<int> sleepers{0};   // waits asleep, or going to sleep, on signalled
    std::atomic<int> pollers{0};    // waits polling the doorbell
};

// The descriptor to poll for readability; -1 for a null or invalid event. For an unnamed event it
// becomes readable on a Set only while a PolledEvent for it lives.
int EventDescriptor(const Event* event);

// Registers a wait that polls the descriptor of an unnamed event (nothing for a named one). After
// registering, the wait must look at the event once (ConsumeSignalled with readable false) before
// it sleeps, since a Set before the registration rang no doorbell.
class PolledEvent
{
public:
    PolledEvent() = default;
    explicit PolledEvent(const Event* event);
    ~PolledEvent();
    PolledEvent(const PolledEvent&) = delete;
    PolledEvent& operator=(const PolledEvent&) = delete;

    void Watch(const Event* event);

private:
    Event::State* mState = nullptr;
};

// Called for an event the wait may take: an auto-reset event is consumed (true when this caller
// won the token; false when it was not signalled or another waiter took it first, and the caller
// goes back to waiting); a manual-reset event is left signalled and true is returned when it is
// signalled. readable is what poll reported for the event's descriptor: a named event is taken
// only when it is readable, an unnamed one by its state, its doorbell drained when readable.
bool ConsumeSignalled(const Event* event, bool readable);

}  // namespace Quenstrel::Platform
