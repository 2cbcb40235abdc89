#include "Logging/Logger.h"

#include "Base/Debug.h"
#include "Multithreading/Multithreading.h"
#include "Multithreading/Thread.h"
#include "Timing/Timer.h"

namespace Quenstrel::Common
{

QUENSTREL_SINGLETON_DEFINE(cLogger)

namespace
{

constexpr int kErrorLevel = 6;
constexpr int kMarkedLevel = 5;

// The calling thread's object, the key of its indent; null for threads without one, and for
// every thread while no registry exists.
cThread* CallingThread()
{
    return cMultithreading::HasInstance() ? cThread::Current() : nullptr;
}

// Leaves the logger's lock at the end of a scope, also on an exception from a handler.
class cUnlocker
{
public:
    explicit cUnlocker(const cLogger* logger) : mLogger(logger) {}
    ~cUnlocker() { mLogger->Unlock(); }
    cUnlocker(const cUnlocker&) = delete;
    cUnlocker& operator=(const cUnlocker&) = delete;

private:
    const cLogger* mLogger;
};

void IndentThroughHook(bool inward)
{
    if (!cLogger::HasInstance())
        return;
    if (inward)
        cLogger::Instance()->Indent();
    else
        cLogger::Instance()->Outdent();
}

}  // namespace

cLogger* cLogger::Create()
{
    const bool existed = HasInstance();
    cLogger* instance = tManualSingleton<cLogger>::Create();
    if (!existed && instance)
        instance->Initialize();
    return instance;
}

cLogger::~cLogger()
{
    cLogHook::Remove(&LogThroughHook);
    cLogHook::RemoveIndent(&IndentThroughHook);
    cLogHook::RemoveThreadGone(&ForgetThroughHook);
    cBlockLocker lock(this);
    // Unlinked first, so that a handler's destructor finds nothing to remove.
    while (mHandlers.Count() > 0)
    {
        cLogHandler* handler = mHandlers.First()->mValue;
        mHandlers.Remove(handler);
        handler->mRegistered = false;
        delete handler;
    }
    mIndents.Clear();
}

void cLogger::Initialize()
{
    cBlockLocker lock(this);
    mLevelThreshold.store(0, std::memory_order_relaxed);
    mLoggingSuspended.store(0, std::memory_order_relaxed);
    cLogHook::Install(&LogThroughHook);
    cLogHook::InstallIndent(&IndentThroughHook);
    cLogHook::InstallThreadGone(&ForgetThroughHook);
}

bool cLogger::LogThroughHook(int code, eLogLevel level, const cString& message, const char16_t* source,
                             int32_t waitMs)
{
    return HasInstance() && Instance()->LogWithin(code, level, message, source, waitMs);
}

void cLogger::Log(int code, eLogLevel level, const cString& message, const char16_t* source)
{
    LogWithin(code, level, message, source, cLogHook::kWaitForever);
}

bool cLogger::LogWithin(int code, eLogLevel level, const cString& message, const char16_t* source, int32_t waitMs)
{
    cTimer::NotifyActivity();
    if (mLoggingSuspended.load(std::memory_order_relaxed) > 0 ||
        level < mLevelThreshold.load(std::memory_order_relaxed))
        return true;

    if (waitMs < 0)
        Lock();
    else if (!TryLockFor(uint32_t(waitMs)))
        return false;
    cUnlocker unlock(this);
    // Nobody would see the item: the plugin's case, which must cost next to nothing.
    if (mHandlers.Count() == 0)
        return true;
    cThread* thread = CallingThread();
    sLogItem item;
    item.mCode = code;
    if (source)
        item.mSource = source;
    else if (thread)
        item.mSource = thread->Name();  // shares the name's buffer
    else
        item.mSource = u"Sys";
    item.mLevel = level;
    if (const auto* indent = mIndents.Find(thread))
        item.mIndent = indent->mValue;
    item.mMessage = message;
    for (tListItem<cLogHandler*>* handler = mHandlers.First(); handler; handler = handler->mNext)
        handler->mValue->Log(item);
    return true;
}

void cLogger::SuspendLogging()
{
    cBlockLocker lock(this);
    mLoggingSuspended.fetch_add(1, std::memory_order_relaxed);
}

void cLogger::ResumeLogging()
{
    cBlockLocker lock(this);
    const bool suspended = mLoggingSuspended.load(std::memory_order_relaxed) > 0;
    if (!suspended)
        cDebug::Assert(u"mLoggingSuspended > 0", u"" __FILE__, __LINE__, nullptr);
    else
        mLoggingSuspended.fetch_sub(1, std::memory_order_relaxed);
}

void cLogger::IncIndent(int delta)
{
    cBlockLocker lock(this);
    cThread* thread = CallingThread();
    if (auto* indent = mIndents.Find(thread))
        indent->mValue += delta;
    else
        mIndents.Add(thread, delta);
}

void cLogger::ForgetThroughHook(const void* thread)
{
    if (!HasInstance())
        return;
    cLogger* logger = Instance();
    cBlockLocker lock(logger);
    // The next object built at this address must start at indent 0.
    logger->mIndents.Remove(static_cast<cThread*>(const_cast<void*>(thread)));
}

cLogHandler::cLogHandler()
{
    Register();
}

cLogHandler::~cLogHandler()
{
    Unregister();
}

void cLogHandler::Register()
{
    cLogger* logger = cLogger::Instance();
    cBlockLocker lock(logger);
    if (mRegistered)
        return;
    logger->mHandlers.Append(this);
    mRegistered = true;
}

void cLogHandler::Unregister()
{
    if (!cLogger::HasInstance())
        return;
    cLogger* logger = cLogger::Instance();
    // A Log that is handing this handler an item holds the lock until it is done with it.
    cBlockLocker lock(logger);
    if (!mRegistered)
        return;
    logger->mHandlers.Remove(this);
    mRegistered = false;
}

cString cLogHandler::FormatLine(const sLogItem& item)
{
    cString line;
    line << u"[" << item.mSource << u"] ";
    // Clamped rather than checked: a failed check here would log through this same handler.
    for (int i = 0; i < item.mIndent; ++i)
        line << u"    ";
    if (item.mLevel == kErrorLevel)
        line << u"**** ";
    else if (item.mLevel >= kMarkedLevel)
        line << u"** ";
    line << item.mMessage;
    return line;
}

}  // namespace Quenstrel::Common
