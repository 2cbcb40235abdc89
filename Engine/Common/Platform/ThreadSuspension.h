// Internal to the platform layer: holding back the suspension of the calling thread for a scope.
// A thread that another may suspend must not be parked while it holds a lock that every thread
// needs (the message queues'); inside such a scope a suspension waits until the scope ends.
// Scopes nest.
#pragma once

namespace Quenstrel::Platform
{

class SuspensionHold
{
public:
    SuspensionHold();
    ~SuspensionHold();
    SuspensionHold(const SuspensionHold&) = delete;
    SuspensionHold& operator=(const SuspensionHold&) = delete;

private:
    // Whether suspension was held back already when the scope began.
    bool mWasHeld;
};

// The same for short code that never blocks, without a system call of its own: a suspension that
// comes inside the scope is noted by the signal handler and carried out as the scope ends. Scopes
// nest, and may be entered in a signal handler.
class SuspensionDeferral
{
public:
    SuspensionDeferral();
    ~SuspensionDeferral();
    SuspensionDeferral(const SuspensionDeferral&) = delete;
    SuspensionDeferral& operator=(const SuspensionDeferral&) = delete;
};

}  // namespace Quenstrel::Platform
