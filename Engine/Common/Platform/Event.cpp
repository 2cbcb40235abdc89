#include "Platform/Event.h"

#include "Platform/LastError.h"

namespace Quenstrel::Platform
{

namespace
{

constexpr uint32_t kErrorInvalidParameter = 87;
constexpr int kMaxWait = 64;

int Refuse()
{
    SetLastError(kErrorInvalidParameter);
    return -2;
}

}  // namespace

bool Event::Valid() const
{
    return mState != nullptr;
}

bool Event::Wait(uint32_t ms)
{
    Event* self = this;
    return WaitForMultiple(&self, 1, false, ms) == 0;
}

int WaitForMultiple(Event* const* events, int count, bool waitAll, uint32_t ms)
{
    if (!events || count < 1 || count > kMaxWait)
        return Refuse();
    for (int i = 0; i < count; ++i)
    {
        if (!events[i] || !events[i]->Valid())
            return Refuse();
        // One object cannot be taken twice at once, so a wait for all would never be satisfied:
        // refused before waiting, as Windows refuses it.
        if (waitAll)
            for (int j = 0; j < i; ++j)
                if (Event::SameObject(events[i], events[j]))
                    return Refuse();
    }
    return Event::WaitChecked(events, count, waitAll, ms);
}

}  // namespace Quenstrel::Platform
