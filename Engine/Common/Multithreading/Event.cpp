/*
 * Forwards event operations to the platform layer and turns failed ones into assertions; a wait on
 * several events first gathers their handles in a local table.
 */
#include "Multithreading/Event.h"

#include "Base/Debug.h"

namespace Quenstrel::Common
{

namespace
{
constexpr int kMaxWait = 64;
}

cEvent::cEvent(bool manualReset, bool initialState, const char16_t* name)
    : mEvent(name, manualReset, initialState)
{
    const bool hEvent = mEvent.Valid();
    QASSERT(hEvent);
}

void cEvent::Set()
{
    if (!mEvent.Set())
        cDebug::Assert(u"SetEvent(hEvent)", u"" __FILE__, __LINE__, nullptr);
}

void cEvent::Reset()
{
    if (!mEvent.Reset())
        cDebug::Assert(u"ResetEvent(hEvent)", u"" __FILE__, __LINE__, nullptr);
}

// A count of 64 still fits; 65 returns -2 without waiting on anything.
int cEvent::WaitForMultiple(cEvent** events, int count, bool waitAll, unsigned ms)
{
    // Checked before anything is copied: the local table holds 64.
    if (!events || count < 1 || count > kMaxWait)
        return -2;
    Platform::Event* handles[kMaxWait];
    // A null entry keeps its slot, so positions in the table match the caller's array.
    for (int i = 0; i < count; ++i)
        handles[i] = events[i] ? events[i]->Handle() : nullptr;
    return Platform::WaitForMultiple(handles, count, waitAll, ms);
}

}  // namespace Quenstrel::Common
