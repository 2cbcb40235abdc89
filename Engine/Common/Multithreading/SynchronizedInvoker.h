// cSynchronizedInvoker: a two-event rendezvous that lets one thread have work done on another
// and wait until it is done. The requester calls Invoke and blocks; the executor, waiting in
// WaitForInvoke, does the work on its own thread and calls Finished, which releases the
// requester. Both events reset themselves when a wait returns, so every Invoke pairs with one
// WaitForInvoke and one Finished; a Finished without a pending Invoke stays signalled and
// releases the next Invoke at once. The events give the ordering: what the requester wrote
// before Invoke is visible to the executor after WaitForInvoke, and what the executor wrote
// before Finished to the requester after Invoke.
//
// Threads: serves exactly one requester thread and one executor thread at a time. Moving one
// object onto another is for a moment when neither is in use.
#pragma once

#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class cEvent;

class QUENSTREL_COMMON_API cSynchronizedInvoker
{
public:
    cSynchronizedInvoker();
    ~cSynchronizedInvoker();
    cSynchronizedInvoker(const cSynchronizedInvoker&) = delete;
    cSynchronizedInvoker& operator=(const cSynchronizedInvoker&) = delete;
    // Swaps the two pairs of events, states included: each object keeps two events of its own,
    // so both stay usable and every event is closed exactly once.
    cSynchronizedInvoker& operator=(cSynchronizedInvoker&& other) noexcept;

    // Signals the request, then waits without a time limit for Finished.
    void Invoke();
    // Waits without a time limit for an Invoke.
    void WaitForInvoke();
    void Finished();

private:
    cEvent* mInvokeEvent;
    cEvent* mFinishedEvent;
};

}  // namespace Quenstrel::Common
