// cEvent: an auto-reset or manual-reset event, optionally named so that other processes open the
// same one (the shared-memory channels and the crash-dump observer use named events). The state is
// binary: a Set on a signalled event changes nothing, so two Sets before a wait release one wait;
// an auto-reset event releases exactly one waiting thread per Set. WaitForMultiple waits on up to
// 64 events at once. All operations may be called from any thread; a cEvent is never copied.
#pragma once

#include "Platform/Event.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cEvent
{
public:
    // A wait without time limit.
    static constexpr unsigned kInfinite = Platform::kInfinite;

    // A name opens the existing event of that name if there is one (its state stays as it is).
    // An event that cannot be made is an assertion failure.
    explicit cEvent(bool manualReset = false, bool initialState = false, const char16_t* name = nullptr);
    ~cEvent() = default;
    cEvent(const cEvent&) = delete;
    cEvent& operator=(const cEvent&) = delete;

    void Set();
    void Reset();
    // True when the event was signalled within ms; consumes an auto-reset event.
    bool WaitFor(unsigned ms) const { return mEvent.Wait(ms); }
    // Signalled now; consumes an auto-reset event.
    bool Peek() const { return WaitFor(0); }
    Platform::Event* Handle() const { return &mEvent; }

    // The index of the signalled event (the lowest when several are, and only that one is
    // consumed), -1 when ms passed, -2 when the wait failed or count is outside 1 to 64.
    static int WaitForMultiple(cEvent** events, int count, bool waitAll, unsigned ms);

private:
    mutable Platform::Event mEvent;
};

}  // namespace Quenstrel::Common
