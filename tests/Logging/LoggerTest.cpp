/*
 * Drives the process-wide logger from the main thread, from plain std::threads and from cThread
 * objects, and checks what its handlers receive. A handler takes part from its construction on,
 * and most tests read the fixture's queue handler mLog, either item by item with FetchItem or
 * through TakeLog, which empties it into "source|level|message" strings. Threads are joined or
 * terminated before the queue is read where the order of items is compared. A test that calls
 * cLogger::Done has to create the logger again and give mLog a new handler.
 */
#include "Logging/Logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "FailureRecorder.h"
#include "../Multithreading/ThreadTestSupport.h"
#include "Base/LogHook.h"
#include "Multithreading/Thread.h"
#include "Timing/Timer.h"

using namespace Quenstrel::Common;

namespace
{

// Logger() asks for the instance at each call instead of keeping a pointer, since some tests
// destroy the logger and create another one midway.
class cLoggerTest : public TestSupport::ThreadTest
{
protected:
    cLogger* Logger() { return cLogger::Instance(); }
};

// Counts its own deletion, to see who deletes a handler.
class CountingHandler : public cLogHandler
{
public:
    explicit CountingHandler(int* deletions) : mDeletions(deletions) {}
    ~CountingHandler() override { ++*mDeletions; }
    void Log(const sLogItem&) override { ++mItems; }
    int mItems = 0;

private:
    // Not owned. The counter lives in the test, because it is read after the handler is gone, and
    // it must outlive the handler, whose destructor writes to it.
    int* mDeletions;
};

}  // namespace

TEST(cLogHandler, LineFormat)
{
    struct Case
    {
        const char16_t* source;
        int indent;
        int level;
        const char16_t* message;
        const char* line;
    };
    // Each indent adds four spaces after "[source] ", so indent 2 gives nine spaces after the
    // bracket. The marker depends on the level: none for 0, 1, 2 and 4, "**** " for 6, and "** "
    // for 5 and for the values above 6, such as 7 and 100.
    const Case cases[] = {
        {u"StreamDeckReceiver", 0, 2, u"Connected", "[StreamDeckReceiver] Connected"},
        {u"StreamDeckReceiver", 1, 6, u"Connected", "[StreamDeckReceiver]     **** Connected"},
        {u"Main", 2, 1, u"x", "[Main]         x"},
        {u"Main", 0, 4, u"x", "[Main] x"},
        {u"Main", 0, 5, u"x", "[Main] ** x"},
        {u"Main", 0, 7, u"x", "[Main] ** x"},
        {u"Main", 0, 100, u"x", "[Main] ** x"},
        {u"Sys", -3, 6, u"x", "[Sys] **** x"},
        {u"", 0, 0, u"", "[] "},
    };
    // Collects failed checks while the lines are formatted; the indent of -3 must not raise one.
    TestSupport::FailureRecorder failures;
    for (const Case& c : cases)
    {
        sLogItem item;
        item.mSource = c.source;
        item.mIndent = c.indent;
        item.mLevel = eLogLevel(c.level);
        item.mMessage = c.message;
        EXPECT_EQ(TestSupport::Narrow(cLogHandler::FormatLine(item)), c.line);
    }
    EXPECT_EQ(failures.Count(), 0u) << "a negative indent is clamped, not checked";
}

TEST_F(cLoggerTest, ItemCarriesCodeSourceLevelAndMessage)
{
    Logger()->Log(7, llError, u"explicit", u"Source");
    Logger()->Log(0, llInfo, u"from main");
    // Joined at once, so that this item is queued before the next thread starts. A thread that is
    // not a cThread logs under the source "Sys".
    std::thread([] { cLogger::Instance()->Log(0, llDetail, u"from a foreign thread"); }).join();
    struct Named : TestSupport::RecordingThread
    {
        Named() : RecordingThread(u"Named") {}
        void OnStart() override
        {
            // Logged ahead of the base class call, and the expected list shows it before the
            // thread's own started message.
            cLogger::Instance()->Log(0, llInfo, u"from its loop");
            RecordingThread::OnStart();
        }
    } thread;
    thread.Resume();
    ASSERT_TRUE(thread.WaitFor("OnStart"));
    // The terminated message is part of the expected list, so the thread has to be finished before
    // the queue is read.
    thread.TerminateAndWait();

    sLogItem first;
    // Taken out by hand because the strings from TakeLog carry neither the code nor the indent.
    // TakeLog then returns only the items after it.
    ASSERT_TRUE(mLog->FetchItem(first));
    EXPECT_EQ(first.mCode, 7);
    EXPECT_EQ(first.mLevel, llError);
    EXPECT_EQ(first.mIndent, 0);
    const std::vector<std::string> expected{"Main|2|from main", "Sys|1|from a foreign thread",
                                            "Named|2|from its loop", "Named|2|cThread_ThreadStarted",
                                            "Named|2|cThread_ThreadTerminated"};
    EXPECT_EQ(TakeLog(), expected);
    EXPECT_EQ(TestSupport::Narrow(first.mSource), "Source");
}

TEST_F(cLoggerTest, ThresholdDropsLowerLevels)
{
    EXPECT_EQ(Logger()->LevelThreshold(), 0);
    // The threshold itself still passes: of the levels 1, 2, 3 and 6, the first two are dropped.
    Logger()->SetLevelThreshold(eLogLevel(3));
    for (int level : {1, 2, 3, 6})
        Logger()->Log(0, eLogLevel(level), u"m");
    const std::vector<std::string> expected{"Main|3|m", "Main|6|m"};
    EXPECT_EQ(TakeLog(), expected);
}

TEST_F(cLoggerTest, SuspensionsNest)
{
    Logger()->SuspendLogging();
    Logger()->SuspendLogging();
    Logger()->Log(0, llError, u"dropped");
    Logger()->ResumeLogging();
    // Two suspensions and one resume leave the counter at 1, so the next item is dropped as well.
    EXPECT_TRUE(Logger()->IsLoggingSuspended());
    Logger()->Log(0, llError, u"dropped");
    Logger()->ResumeLogging();
    EXPECT_FALSE(Logger()->IsLoggingSuspended());
    Logger()->Log(0, llError, u"passes");
    const std::vector<std::string> expected{"Main|6|passes"};
    EXPECT_EQ(TakeLog(), expected);

    TestSupport::FailureRecorder failures;
    Logger()->ResumeLogging();
    EXPECT_NE(failures.Last().find("mLoggingSuspended > 0"), std::string::npos);
    EXPECT_FALSE(Logger()->IsLoggingSuspended()) << "an unmatched resume leaves the counter at 0";
}

TEST_F(cLoggerTest, DroppedItemsStillStampActivity)
{
    Logger()->SetLevelThreshold(llError);
    const double before = cTimer::LastActivityTime();
    cEvent never;
    // Nobody sets this event, so the wait runs out its timeout and lets the clock advance. Without
    // it both times could be equal and the strict comparison below would fail.
    never.WaitFor(5);
    Logger()->Log(0, llDetail, u"dropped");
    EXPECT_GT(cTimer::LastActivityTime(), before);
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(cLoggerTest, IndentIsPerThread)
{
    Logger()->Indent();
    Logger()->Indent();
    Logger()->Log(0, llInfo, u"two");
    std::thread([] {
        // Starts from this thread's own 0 and goes to -1. With a shared counter the item would
        // carry 1. The item keeps the negative value; only FormatLine clamps it.
        cLogger::Instance()->Outdent();
        cLogger::Instance()->Log(0, llInfo, u"foreign");
    }).join();
    Logger()->Outdent();
    Logger()->Log(0, llInfo, u"one");
    // Brings the main thread back to 0, so that no indent is left for later tests.
    Logger()->Outdent();

    std::vector<int> indents;
    sLogItem item;
    while (mLog->FetchItem(item))
        indents.push_back(item.mIndent);
    EXPECT_EQ(indents, (std::vector<int>{2, -1, 1}));
}

// Indents are kept per thread object; a thread object made where an ended one lay (the allocator
// hands the same memory out again) starts at 0, not at what its predecessor left.
TEST_F(cLoggerTest, AThreadObjectAtAFreedOnesAddressStartsUnindented)
{
    struct LoggingThread : cThread
    {
        explicit LoggingThread(int indents) : cThread(u"Logging", -1), mIndents(indents) {}
        void OnStart() override
        {
            for (int i = 0; i < mIndents; ++i)
                cLogger::Instance()->Indent();
            cLogger::Instance()->Log(0, llInfo, u"at work");
        }
        int mIndents;
    };
    // Placement into one buffer makes the address the same in both rounds, without relying on the
    // allocator. The first object leaves its indent at 3; the second must log with 0.
    alignas(LoggingThread) unsigned char place[sizeof(LoggingThread)];
    for (int indents : {3, 0})
    {
        auto* thread = new (place) LoggingThread(indents);
        thread->Resume();
        thread->TerminateAndWait();
        // Placement new has no matching delete, so the destructor is called by hand, after the
        // thread has ended and before the buffer is used again.
        thread->~LoggingThread();
    }
    std::vector<int> indents;
    sLogItem item;
    while (mLog->FetchItem(item))
        if (std::u16string(item.mMessage) == u"at work")
            indents.push_back(item.mIndent);
    EXPECT_EQ(indents, (std::vector<int>{3, 0}));
}

TEST_F(cLoggerTest, HandlersGetItemsInOrderAndTheLoggerDeletesThem)
{
    int deletions = 0;
    // The constructor alone registers the handler; there is no separate call to add it.
    auto* early = new CountingHandler(&deletions);
    auto* late = new CountingHandler(&deletions);
    Logger()->Log(0, llInfo, u"both");
    EXPECT_EQ(early->mItems, 1);
    EXPECT_EQ(late->mItems, 1);
    delete early;  // removes itself
    EXPECT_EQ(deletions, 1);
    Logger()->Log(0, llInfo, u"late only");
    EXPECT_EQ(late->mItems, 2);
    // Deletes the handler that is still registered, which raises the count from 1 to 2. The logger
    // and a queue handler are then made anew, so that mLog does not point to a deleted one.
    cLogger::Done();
    EXPECT_EQ(deletions, 2);
    cLogger::Create();
    mLog = new cLogQueueHandler;
}

// Handlers are made and deleted while other threads log: an item must never reach a handler that
// is not whole yet, or no longer (a pure virtual call, a destroyed event or lock).
TEST_F(cLoggerTest, HandlersComeAndGoWhileThreadsLog)
{
    mLog->SetActive(false);
    constexpr int kLoggers = 4, kHandlers = 1000;
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> loggers;
    for (int t = 0; t < kLoggers; ++t)
        loggers.emplace_back([&] {
            const cString message(u"busy");
            cLogger::Instance()->Log(0, llInfo, message);
            ++started;
            while (!stop)
                cLogger::Instance()->Log(0, llInfo, message);
        });
    // Handlers are made only once all four threads have logged, so that their construction and
    // deletion really overlap with logging.
    while (started < kLoggers)
        std::this_thread::yield();
    for (int i = 0; i < kHandlers; ++i)
    {
        auto* handler = new cLogQueueHandler;
        sLogItem item;
        // The result does not matter, as an item may or may not have arrived in this short life.
        handler->FetchItem(item);
        delete handler;
    }
    // The loggers still run, and their items reach a handler made among them.
    auto* last = new cLogQueueHandler;
    // Must not be an ASSERT: returning here would destroy joinable threads, which ends the
    // process.
    EXPECT_TRUE(last->Event().WaitFor(10000));
    stop = true;
    for (auto& t : loggers)
        t.join();
}

// The way in for code below the logger: it reaches the handlers while the logger exists, gives up
// on a lock that does not come within its bound, and finds nothing once the logger is gone.
TEST_F(cLoggerTest, HookReachesTheLoggerWithABoundedWait)
{
    ASSERT_TRUE(cLogHook::IsInstalled());
    EXPECT_TRUE(cLogHook::Log(0, llError, u"through the hook", nullptr, 0));
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"Main|6|through the hook"});

    // Handshake with the holder: 1 says that the lock is held, 2 asks for its release.
    std::atomic<int> step{0};
    std::thread holder([&] {
        Logger()->Lock();
        step = 1;
        while (step != 2)
            std::this_thread::yield();
        Logger()->Unlock();
    });
    while (step != 1)
        std::this_thread::yield();
    // The holder keeps the lock until step is 2, so the wait of 50 has to run out. The item is
    // lost, not delayed: the next TakeLog shows only "lock free".
    EXPECT_FALSE(cLogHook::Log(0, llError, u"lock taken", nullptr, 50));
    step = 2;
    holder.join();
    // The holder has been joined, so the unbounded wait cannot hang on it.
    EXPECT_TRUE(cLogHook::Log(0, llError, u"lock free", nullptr, cLogHook::kWaitForever));
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"Main|6|lock free"});

    cLogger::Done();
    EXPECT_FALSE(cLogHook::IsInstalled());
    EXPECT_FALSE(cLogHook::Log(0, llError, u"nobody", nullptr));
    cLogger::Create();
    mLog = new cLogQueueHandler;
}
