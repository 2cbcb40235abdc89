// cLogQueueHandler: keeps log items, oldest first, for another thread to fetch (a console window
// or a log view of the host). Event() is signalled while items are queued. An inactive handler
// drops what it gets; setting it inactive also drops what it holds. Made by the host; the logger
// owns it once made.
//
// Threads: Log runs on the logging threads under the logger's lock and takes the handler's lock
// inside it; FetchItem and SetActive may be called from any thread and take only the handler's.
#pragma once

#include "Base/List.h"
#include "Logging/Logger.h"
#include "Multithreading/CriticalSection.h"
#include "Multithreading/Event.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cLogQueueHandler : public cLogHandler, public cThreadSafe
{
public:
    cLogQueueHandler();
    ~cLogQueueHandler() override;

    void Log(const sLogItem& item) override;

    bool IsActive() const;
    void SetActive(bool active);
    // Signalled (manual reset) while items are queued.
    const cEvent& Event() const { return mEvent; }
    // Moves the oldest item into out; false when inactive or empty.
    bool FetchItem(sLogItem& out);

private:
    bool mActive = true;
    cEvent mEvent;
    tList<sLogItem> mItems;
};

}  // namespace Quenstrel::Common
