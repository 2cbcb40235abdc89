/*
 * Runs a request and reply handshake on two owned auto-reset events, one signalled in each
 * direction.
 */
#include "Multithreading/SynchronizedInvoker.h"

#include <utility>

#include "Multithreading/Event.h"

namespace Quenstrel::Common
{

cSynchronizedInvoker::cSynchronizedInvoker()
    : mInvokeEvent(new cEvent(false, false, nullptr)), mFinishedEvent(new cEvent(false, false, nullptr))
{
}

cSynchronizedInvoker::~cSynchronizedInvoker()
{
    delete mFinishedEvent;
    delete mInvokeEvent;
}

cSynchronizedInvoker& cSynchronizedInvoker::operator=(cSynchronizedInvoker&& other) noexcept
{
    // Moving an object onto itself swaps each pointer with itself and changes nothing.
    std::swap(mInvokeEvent, other.mInvokeEvent);
    std::swap(mFinishedEvent, other.mFinishedEvent);
    return *this;
}

void cSynchronizedInvoker::Invoke()
{
    // The event stays signalled until a wait consumes it, so an executor arriving late still gets
    // the request.
    mInvokeEvent->Set();
    mFinishedEvent->WaitFor(cEvent::kInfinite);
}

void cSynchronizedInvoker::WaitForInvoke()
{
    mInvokeEvent->WaitFor(cEvent::kInfinite);
}

void cSynchronizedInvoker::Finished()
{
    mFinishedEvent->Set();
}

}  // namespace Quenstrel::Common
