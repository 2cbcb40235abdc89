// The networking classes' one way of ending what Start began, on whatever thread stops them.
// A nested thread (the sender of a TCP, WebSocket, serial, UDP or channel sender) is taken out of
// its owner under the lock that guards it, so that no caller reaches it any more, then terminated,
// waited for and deleted by that owner: the thread registry leaves a thread its owner waited for
// to the owner. A resource that the owner's own thread reads from (a socket, a port) is waited
// for until that thread has let go of it, except on that very thread (a delegate that stops its
// object), which holds none while its delegates run.
#pragma once

#include "Multithreading/CriticalSection.h"
#include "Multithreading/Event.h"
#include "Multithreading/Thread.h"

namespace Quenstrel::Common::NetworkingDetail
{

// Empties slot under lock and returns what it held.
template <typename T>
T* TakeThread(const cCriticalSection& lock, T*& slot)
{
    cBlockLocker locker(lock);
    T* thread = slot;
    slot = nullptr;
    return thread;
}

// Terminates thread, waits for its end and deletes it; nothing for null.
template <typename T>
void EndThread(T* thread)
{
    if (!thread)
        return;
    thread->TerminateAndWait();
    delete thread;
}

// Waits until owner's thread has set released, unless this is owner's thread.
inline void WaitForRelease(const cThread* owner, cEvent& released)
{
    if (cThread::Current() != owner)
        released.WaitFor(cEvent::kInfinite);
}

}  // namespace Quenstrel::Common::NetworkingDetail
