// The layer-internal side of Event: the descriptor behind an event and how a wait consumes it, so
// that a wait of the thread or socket layer can poll events together with other descriptors and
// keep the events' rules (an auto-reset event is consumed by the wait it releases, only the
// winning one). Included only inside Engine/Common/Platform, never by the library's classes.
#pragma once

#include <cstdint>

#include "Platform/Event.h"

namespace Quenstrel::Platform
{

struct Event::State
{
    int descriptor = -1;   // readable while the event is signalled
    bool manualReset = false;
    bool named = false;    // a FIFO rather than an eventfd
    // The FIFO's file, which tells two openings of one name apart from two names.
    uint64_t device = 0;
    uint64_t inode = 0;
};

// The descriptor to poll for readability; -1 for a null or invalid event.
int EventDescriptor(const Event* event);

// Called once poll reported the event readable: an auto-reset event is consumed (true when this
// caller won the token; false when another waiter took it first, and the caller goes back to
// waiting); a manual-reset event is left signalled and true is returned.
bool ConsumeSignalled(const Event* event);

}  // namespace Quenstrel::Platform
