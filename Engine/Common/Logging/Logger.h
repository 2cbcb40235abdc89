// cLogger: the process's one logger. Code anywhere calls cLogger::Instance()->Log with a code,
// a level, a message and an optional source; the logger stamps the activity time, drops items
// below its threshold or while logging is suspended, adds the calling thread's name and indent,
// and hands the item to each registered handler in turn. A handler (cLogHandler) registers
// itself with the logger when it is constructed and is owned by it from then on; which handlers
// exist is up to the host program, and without any the items go nowhere.
//
// Threads: Log may be called from any thread. The logger's lock serialises items: handlers get
// one item at a time, in the order the callers obtained the lock, on the logging thread. The
// level test comes before the lock, so dropped items cost no lock.
#pragma once

#include <atomic>

#include "Base/Dictionary.h"
#include "Base/List.h"
#include "Base/Singleton.h"
#include "Base/String.h"
#include "Multithreading/CriticalSection.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class cThread;
class cLogHandler;
class cLogger;
QUENSTREL_SINGLETON_DECLARE(cLogger)

// Integer levels compared with the threshold; any value may be used. Levels 5 and above get a
// marker in the line.
enum eLogLevel : int
{
    llDetail = 1,   // progress detail
    llInfo = 2,     // threads started and ended, connections made and lost
    llError = 6,
};

struct sLogItem
{
    int mCode = 0;
    // The source given to Log, else the calling thread's name, else "Sys".
    cString mSource;
    eLogLevel mLevel = llDetail;
    // The calling thread's indent level at the time of the call.
    int mIndent = 0;
    cString mMessage;

    bool operator==(const sLogItem& other) const
    {
        return mCode == other.mCode && mLevel == other.mLevel && mIndent == other.mIndent &&
               mSource == other.mSource && mMessage == other.mMessage;
    }
};

class QUENSTREL_COMMON_API cLogger : public tManualSingleton<cLogger>, public cThreadSafe
{
public:
    // Creates the logger: threshold 0, not suspended. Must run before any cThread runs its loop
    // and before any handler is made.
    static cLogger* Create();

    // source may be null: the calling thread's name is used then. Reports nothing to the caller.
    void Log(int code, eLogLevel level, const cString& message, const char16_t* source = nullptr);

    // Items with a lower level are dropped.
    void SetLevelThreshold(eLogLevel level) { mLevelThreshold.store(level, std::memory_order_relaxed); }
    eLogLevel LevelThreshold() const { return eLogLevel(mLevelThreshold.load(std::memory_order_relaxed)); }

    // Items are dropped until every SuspendLogging is matched by a ResumeLogging; one too many
    // ResumeLogging is an assertion failure.
    void SuspendLogging();
    void ResumeLogging();
    bool IsLoggingSuspended() const { return mLoggingSuspended.load(std::memory_order_relaxed) > 0; }

    // One indent level more or less for the calling thread's items.
    void Indent() { IncIndent(+1); }
    void Outdent() { IncIndent(-1); }

private:
    friend class tSingletonBase<cLogger>;
    friend class cLogHandler;

    cLogger() = default;
    // Unlinks and deletes every handler.
    ~cLogger() override;

    void Initialize();
    void IncIndent(int delta);

    tList<cLogHandler*> mHandlers;
    std::atomic<int> mLevelThreshold{0};
    tDictionary<cThread*, int, 255, cAllocator> mIndents;
    std::atomic<int> mLoggingSuspended{0};
};

// A receiver of log items. The constructor appends the handler to the logger's handlers (the
// logger must exist); the logger deletes it when the logger goes, and a handler deleted earlier
// removes itself.
class QUENSTREL_COMMON_API cLogHandler
{
public:
    cLogHandler();
    virtual ~cLogHandler();
    cLogHandler(const cLogHandler&) = delete;
    cLogHandler& operator=(const cLogHandler&) = delete;

    // Called under the logger's lock, on the logging thread.
    virtual void Log(const sLogItem& item) = 0;

    // The line of an item as the console and file handlers write it, without a line break:
    // "[" source "] ", four blanks per indent level (a negative indent counts as 0), a marker
    // ("**** " at level 6, "** " at 5 and above 6), the message.
    static cString FormatLine(const sLogItem& item);
};

}  // namespace Quenstrel::Common
