#include "Logging/LogQueueHandler.h"

namespace Quenstrel::Common
{

cLogQueueHandler::cLogQueueHandler() : cLogHandler(kRegisterLater), mEvent(true, false, nullptr)
{
    Register();
}

cLogQueueHandler::~cLogQueueHandler()
{
    Unregister();
}

void cLogQueueHandler::Log(const sLogItem& item)
{
    cBlockLocker lock(this);
    if (!mActive)
        return;
    mItems.Append(item);
    // The event is signalled exactly while items are queued, so only the first one sets it.
    if (mItems.Count() == 1)
        mEvent.Set();
}

bool cLogQueueHandler::IsActive() const
{
    cBlockLocker lock(this);
    return mActive;
}

void cLogQueueHandler::SetActive(bool active)
{
    cBlockLocker lock(this);
    mActive = active;
    if (!active)
    {
        mItems.Clear();
        mEvent.Reset();
    }
}

bool cLogQueueHandler::FetchItem(sLogItem& out)
{
    cBlockLocker lock(this);
    if (!mActive || mItems.Count() == 0)
        return false;
    out = mItems.First()->mValue;
    // The head is the first node equal to itself, so this unlinks exactly the head.
    mItems.Remove(mItems.First()->mValue);
    if (mItems.Count() == 0)
        mEvent.Reset();
    return true;
}

}  // namespace Quenstrel::Common
