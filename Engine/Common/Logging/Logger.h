// cLogger: the process's one logger. Code anywhere calls cLogger::Instance()->Log with a code,
// a level, a message and an optional source; the logger stamps the activity time, drops items
// below its threshold or while logging is suspended, adds the calling thread's name and indent,
// and hands the item to each registered handler in turn. A handler (cLogHandler) registers
// itself with the logger when it is constructed and is owned by it from then on; which handlers
// exist is up to the host program, and without any the items go nowhere.
//
// Code below Logging (the thread loop, the fatal path) logs through cLogHook, which the logger
// installs while it exists; the levels (eLogLevel) are declared there.
//
// Threads: Log may be called from any thread, as long as the logger exists: the host deletes it
// (Done, DoneAll) only once no other thread logs any more. The logger's lock serialises items:
// handlers get one item at a time, in the order the callers obtained the lock, on the logging
// thread. The level test comes before the lock, so dropped items cost no lock. A handler leaves
// the list before any part of it is destroyed, and its removal waits for a Log that is using it.
#pragma once

#include <atomic>

#include "Base/Dictionary.h"
#include "Base/List.h"
#include "Base/LogHook.h"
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
    // Log with a bound on the wait for the lock (cLogHook::kWaitForever: none); false when the
    // lock did not come in time. The function cLogger installs as the log hook.
    bool LogWithin(int code, eLogLevel level, const cString& message, const char16_t* source, int32_t waitMs);
    static bool LogThroughHook(int code, eLogLevel level, const cString& message, const char16_t* source,
                               int32_t waitMs);
    void IncIndent(int delta);
    // Drops the indent of a thread object that goes; the function cLogger installs as the
    // thread-gone hook.
    static void ForgetThroughHook(const void* thread);

    tList<cLogHandler*> mHandlers;
    std::atomic<int> mLevelThreshold{0};
    tDictionary<cThread*, int, 255, cAllocator> mIndents;
    std::atomic<int> mLoggingSuspended{0};
};

// A receiver of log items, registered with the logger (which must exist) and owned by it from
// then on; the logger deletes it when the logger goes, and a handler deleted earlier removes
// itself. Other threads may log at any moment, so a handler must be whole while it is
// registered: a class whose members an item reaches constructs its base with kRegisterLater,
// calls Register() last in its constructor and Unregister() first in its destructor. The plain
// constructor registers at once, before the derived part exists.
class QUENSTREL_COMMON_API cLogHandler
{
public:
    cLogHandler();
    // Unregisters, for a derived class that has not done so itself.
    virtual ~cLogHandler();
    cLogHandler(const cLogHandler&) = delete;
    cLogHandler& operator=(const cLogHandler&) = delete;

    // Called under the logger's lock, on the logging thread.
    virtual void Log(const sLogItem& item) = 0;

    // The line of an item as the console and file handlers write it, without a line break:
    // "[" source "] ", four blanks per indent level (a negative indent counts as 0), a marker
    // ("**** " at level 6, "** " at 5 and above 6), the message.
    static cString FormatLine(const sLogItem& item);

protected:
    enum eRegisterLater
    {
        kRegisterLater
    };
    explicit cLogHandler(eRegisterLater) {}

    // Appends the handler to the logger's handlers; once only.
    void Register();
    // Takes the handler off the logger's handlers, after any Log that is handing it an item;
    // from then on it gets none. Does nothing when it is not registered.
    void Unregister();

private:
    friend class cLogger;
    // Guarded by the logger's lock.
    bool mRegistered = false;
};

}  // namespace Quenstrel::Common
