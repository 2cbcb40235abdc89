#include "Base/Debug.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ChildRole.h"
#include "FailureRecorder.h"
#include "Logging/LogConsoleHandler.h"
#include "Logging/LogQueueHandler.h"
#include "Logging/Logger.h"
#include "Multithreading/Multithreading.h"
#include "Multithreading/Thread.h"
#include "Platform/Clock.h"
#include "Platform/Event.h"
#include "Platform/Fatal.h"

using Quenstrel::Common::cDebug;
using namespace std::chrono_literals;

namespace
{

// Runs this test program again as a child that plays role in cDebugChild.Entry.
std::unique_ptr<TestSupport::ChildProcess> StartChild(const std::string& role, const std::string& ipcDir = "")
{
    TestSupport::ChildProcess::Env env;
    if (!ipcDir.empty())
        env.emplace_back("QUENSTREL_IPC_DIR", ipcDir);
    return TestSupport::StartChildRole("cDebugChild.Entry", role, env);
}

// Runs role in a child that must end by itself within a minute, with exitCode and text in its
// standard error; hang says what a child still running then shows.
void ExpectChildEnds(const std::string& role, int exitCode, const std::string& text, const char* hang)
{
    auto child = StartChild(role);
    ASSERT_TRUE(child->Started());
    const TestSupport::ChildResult result = child->Wait(60s);
    ASSERT_FALSE(result.timedOut) << hang;
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, exitCode) << child->StdErr();
    EXPECT_NE(child->StdErr().find(text), std::string::npos) << child->StdErr();
}

void AssertAgain(const char16_t*)
{
    QASSERT_MSG(false, u"inner failure");
}

// Logs through the console handler as fast as it can, so that it is almost always inside the
// logger's lock (and stdio's) when the fatal path parks it.
class FloodingThread : public Quenstrel::Common::cThread
{
public:
    explicit FloodingThread(Quenstrel::Platform::Event& started) : cThread(u"Flood", -1), mStarted(started) {}

protected:
    void OnStart() override
    {
        using Quenstrel::Common::cLogger;
        const Quenstrel::Common::cString line(u"flooding the console");
        cLogger::Instance()->Log(0, Quenstrel::Common::llInfo, line);
        mStarted.Set();
        while (State() != Quenstrel::Common::tsTerminating)
            cLogger::Instance()->Log(0, Quenstrel::Common::llInfo, line);
    }

private:
    Quenstrel::Platform::Event& mStarted;
};

// Holds the queue handler's lock (a reader taking its items, say) while it waits: parked there by
// a message, it keeps every logging thread out for good.
class QueueHolder : public Quenstrel::Common::cThread
{
public:
    QueueHolder(Quenstrel::Common::cLogQueueHandler& queue, Quenstrel::Platform::Event& holding)
        : cThread(u"Reader", -1), mQueue(queue), mHolding(holding)
    {
    }

protected:
    void OnStart() override
    {
        mQueue.Lock();
        mHolding.Set();
        Quenstrel::Platform::Event never(true, false);
        never.Wait(2000);
        mQueue.Unlock();
    }

private:
    Quenstrel::Common::cLogQueueHandler& mQueue;
    Quenstrel::Platform::Event& mHolding;
};

// A clock that keeps the first reading of any thread but the one that made it waiting until
// released: a thread whose first use of the timer starts the clock is then held inside that
// start. Counts the readings of the maker's thread until then, which may have started the clock.
class HoldingClock : public Quenstrel::Platform::ClockSource
{
public:
    int64_t Counter() override
    {
        if (std::this_thread::get_id() != mMaker)
        {
            if (!mHolding.exchange(true))
                while (!mReleased.load())
                    std::this_thread::yield();
        }
        else if (!mHolding.load())
            ++mMakerReadsBefore;
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    const std::thread::id mMaker = std::this_thread::get_id();
    std::atomic<bool> mHolding{false};
    std::atomic<bool> mReleased{false};
    std::atomic<int> mMakerReadsBefore{0};
};

}  // namespace

// The child side of the tests that need a whole process of their own.
TEST(cDebugChild, Entry)
{
    const std::string role = TestSupport::ChildRole();
    if (role.empty())
        GTEST_SKIP() << "runs only as a child of the cDebug tests";
    if (role == "assert")
        QASSERT(1 == 2);
    if (role == "debugger")
    {
        QASSERT(1 == 2);
        // Only a debugger lets the check return.
        Quenstrel::Platform::WriteToStandardError(cDebug::IsAssertFailed() ? u"returned with failed=1\n" : u"returned with failed=0\n");
        std::_Exit(0);
    }
    if (role == "assert-while-logging")
    {
        Quenstrel::Common::cMultithreading::Create();
        Quenstrel::Common::cLogger::Create();
        new Quenstrel::Common::cLogConsoleHandler;
        Quenstrel::Platform::Event started(true, false);
        auto* thread = new FloodingThread(started);
        thread->Resume();
        Quenstrel::Platform::Event* events[] = {&started};
        if (Quenstrel::Platform::WaitForMultiple(events, 1, false, 60000) != 0)
            std::_Exit(98);
        QASSERT_MSG(1 == 2, u"Failed while another thread logs.");
    }
    if (role == "fatal-behind-a-stuck-message")
    {
        Quenstrel::Common::cMultithreading::Create();
        Quenstrel::Common::cLogger::Create();
        auto* queue = new Quenstrel::Common::cLogQueueHandler;
        Quenstrel::Platform::Event holding(true, false);
        (new QueueHolder(*queue, holding))->Resume();
        if (!holding.Wait(60000))
            std::_Exit(98);
        // The message parks the reader and then waits for the queue for ever, holding the
        // message lock; a fatal check on another thread must end the process all the same.
        std::thread([] {
            Quenstrel::Platform::Sleep(300);
            cDebug::AssertMessage(u"Fatal behind a stuck message.");
        }).detach();
        cDebug::DisplayMessage(u"A message that never ends.");
        std::_Exit(97);
    }
    if (role == "message-while-the-clock-starts")
    {
        // Installed first, over a clock that has not started in this process.
        auto* clock = new HoldingClock;
        Quenstrel::Platform::InstallClockSource(clock);
        Quenstrel::Common::cMultithreading::Create();
        Quenstrel::Common::cLogger::Create();
        // Its loop logs its start first, and logging reads the timer.
        (new Quenstrel::Common::cThread(u"Starter", -1))->Resume();
        while (!clock->mHolding.load())
            std::this_thread::yield();
        if (clock->mMakerReadsBefore.load() != 0)
            std::_Exit(96);
        // The message parks the starter where it is, inside the clock's start, and its log line
        // reads the timer too.
        cDebug::DisplayMessage(u"A message while another thread starts the clock.");
        clock->mReleased = true;
        std::_Exit(0);
    }
    if (role == "notify-bounded")
    {
        cDebug::SetupObserver(u"DebugTest");
        cDebug::sObserverWaitMs = 200;
        cDebug::NotifyObserver(false);
    }
    if (role == "notify-prompt" || role == "notify-noprompt")
    {
        cDebug::SetupObserver(u"DebugTest");
        cDebug::NotifyObserver(role == "notify-prompt");
    }
    if (role == "crash")
    {
        cDebug::SetupObserver(u"DebugTest");
        std::raise(SIGSEGV);
    }
    if (role == "crash-without-observer")
    {
        cDebug::SetupObserver(u"no/such/events");  // no events: a name with "/" is refused
        std::raise(SIGSEGV);
    }
    std::_Exit(99);  // an unknown role, or a fatal path that came back
}

TEST(cDebug, AssertBuildsTheText)
{
    struct Case
    {
        const char16_t* expression;
        const char16_t* file;
        unsigned line;
        const char16_t* message;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"pIdx >= 0", u"C:\\src\\Engine\\Common\\Base\\Array.h", 12, nullptr,
         u"Assertion failed.\n\nFile: Array.h\nLine: 12\n\nExpression: pIdx >= 0"},
        {u"ok", u"/work/Engine/Common/Base/String.cpp", 4294967295u, u"The index is out of range.",
         u"The index is out of range.\n\nFile: String.cpp\nLine: 4294967295\n\nExpression: ok"},
        {u"x", u"Makefile", 0, nullptr, u"Assertion failed.\n\nFile: Makefile\nLine: 0\n\nExpression: x"},
        {u"x", u"D:Name.ext", 7, u"", u"\n\nFile: Name.ext\nLine: 7\n\nExpression: x"},
    };
    for (const Case& c : cases)
    {
        TestSupport::FailureRecorder recorder;
        cDebug::Assert(c.expression, c.file, c.line, c.message);
        ASSERT_EQ(recorder.Count(), 1u);
        EXPECT_EQ(recorder.Failures()[0], std::u16string(c.expected));
    }
    EXPECT_FALSE(cDebug::IsAssertFailed()) << "the test handler leaves the flag alone";
}

TEST(cDebug, MacrosTakeTheExpressionFileAndLine)
{
    TestSupport::FailureRecorder recorder;
    int evaluated = 0;
    QASSERT(++evaluated == 1);
    EXPECT_EQ(recorder.Count(), 0u);
    QASSERT(++evaluated == 5); const unsigned line = __LINE__;
    EXPECT_EQ(evaluated, 2) << "the condition is evaluated once";
    EXPECT_EQ(recorder.Last(), "Assertion failed.\n\nFile: DebugTest.cpp\nLine: " + std::to_string(line) +
                                   "\n\nExpression: ++evaluated == 5");
    QASSERT_MSG(evaluated < 0, u"Negative, please.");
    EXPECT_EQ(recorder.Last().rfind("Negative, please.\n\nFile: DebugTest.cpp\n", 0), 0u) << recorder.Last();
    EXPECT_NE(recorder.Last().find("Expression: evaluated < 0"), std::string::npos);
}

TEST(cDebug, AssertHRNamesNegativeCodes)
{
    TestSupport::FailureRecorder recorder;
    cDebug::AssertHR(0, u"hr", u"a/File.cpp", 1);
    cDebug::AssertHR(1, u"hr", u"a/File.cpp", 1);
    cDebug::AssertHR(0x7FFFFFFF, u"hr", u"a/File.cpp", 1);
    EXPECT_EQ(recorder.Count(), 0u);

    cDebug::AssertHR(static_cast<int32_t>(0x80004005u), u"Create()", u"a/File.cpp", 31);
    EXPECT_EQ(recorder.Last(), "Fatal failure.\n\nFile: File.cpp\nLine: 31\n\nExpression: Create()\n\n\n0x80004005: ");
    cDebug::AssertHR(-1, u"hr", u"File.cpp", 2);
    EXPECT_NE(recorder.Last().find("\n\n\n0xFFFFFFFF: "), std::string::npos);
    // A wrapped system error carries the system's text with its own line break.
    cDebug::AssertHR(static_cast<int32_t>(0x80070005u), u"hr", u"File.cpp", 3);
    EXPECT_NE(recorder.Last().find("\n\n\n0x80070005: Access is denied.\r\n"), std::string::npos) << recorder.Last();
}

TEST(cDebug, LongTextsAreCutToTheBuffer)
{
    TestSupport::FailureRecorder recorder;
    const std::u16string longText(3000, u'a');
    cDebug::AssertMessage(longText.c_str());
    cDebug::Assert(u"x", u"F.cpp", 1, longText.c_str());
    ASSERT_EQ(recorder.Count(), 2u);
    for (const auto& text : recorder.Failures())
        EXPECT_EQ(text.size(), static_cast<size_t>(cDebug::kMessageBufferSize - 1));

    // A cut never leaves half of a surrogate pair behind.
    std::u16string pairAtEnd(cDebug::kMessageBufferSize - 2, u'b');
    pairAtEnd += u"\U0001F600";
    cDebug::AssertMessage(pairAtEnd.c_str());
    EXPECT_EQ(recorder.Failures().back(), std::u16string(cDebug::kMessageBufferSize - 2, u'b'));
}

TEST(cDebug, NonFatalMessageIsShownAndReturns)
{
    TestSupport::FailureRecorder recorder;
    ::testing::internal::CaptureStderr();
    cDebug::DisplayMessage(u"Disk almost full");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(recorder.Count(), 0u);
    EXPECT_NE(err.find("Disk almost full\n\n\nClick OK to continue\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Thread:"), std::string::npos) << "no thread registry, no thread line";
}

TEST(cDebug, FailuresOfSeveralThreadsAreShownOneAtATime)
{
    TestSupport::FailureRecorder recorder;
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kEach; ++i)
                QASSERT_MSG(i < 0, u"From a thread.");
        });
    for (auto& t : threads)
        t.join();
    const auto failures = recorder.Failures();
    ASSERT_EQ(failures.size(), static_cast<size_t>(kThreads * kEach));
    for (const auto& text : failures)
        EXPECT_EQ(text.substr(0, 24), u"From a thread.\n\nFile: De");
}

TEST(cDebugDeathTest, FailedCheckEndsTheProcessWithCode3)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(QASSERT(2 + 2 == 5), ::testing::ExitedWithCode(3),
                "Assertion failed\\.\n\nFile: DebugTest\\.cpp\nLine: [0-9]+\n\nExpression: 2 \\+ 2 == 5\n\n\n"
                "This is a fatal error\\.\nThe application will close\\. Sorry for the inconvenience\\.\n"
                "We would appreciate .* dump file\\.\nDo you want to create a dump file now\\?\n");
}

TEST(cDebugDeathTest, WithoutTheDialogTheProcessEndsSilently)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            cDebug::sAssertDialogEnabled = false;
            QASSERT(false);
        },
        ::testing::ExitedWithCode(3), "^$");
}

TEST(cDebugDeathTest, FailureInsideTheFatalPathDoesNotRecurse)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The handler stands for a logger or formatter that fails a check of its own.
    EXPECT_EXIT(
        {
            cDebug::SetFailureHandler(&AssertAgain);
            QASSERT_MSG(false, u"outer failure");
        },
        ::testing::ExitedWithCode(3), "inner failure\n\nFile: DebugTest\\.cpp");
}

TEST(cDebugDeathTest, NotifyWithoutObserverEndsAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(cDebug::NotifyObserver(true), ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(cDebug::TerminateApp(5), ::testing::ExitedWithCode(5), "");
}

// A real child process: it must end by itself with code 3 and the text, while its standard input
// stays open and unread.
TEST(cDebug, FatalCheckWaitsForNobody)
{
    ExpectChildEnds("assert", 3, "Expression: 1 == 2", "the fatal path waited");
}

// The fatal path parks the other threads; one of them may hold the logger's lock or stdio's. The
// process must still end by itself, with code 3 and the fatal text, every time.
TEST(cDebug, FatalCheckEndsWhileAnotherThreadLogs)
{
    constexpr int kRuns = 50, kAtOnce = 5;
    for (int first = 0; first < kRuns; first += kAtOnce)
    {
        std::vector<std::unique_ptr<TestSupport::ChildProcess>> children;
        for (int i = 0; i < kAtOnce; ++i)
        {
            children.push_back(StartChild("assert-while-logging"));
            ASSERT_TRUE(children.back()->Started());
        }
        for (int i = 0; i < kAtOnce; ++i)
        {
            SCOPED_TRACE("run " + std::to_string(first + i));
            const TestSupport::ChildResult result = children[i]->Wait(30s);
            ASSERT_FALSE(result.timedOut) << "the fatal path hangs";
            EXPECT_TRUE(result.exited);
            EXPECT_EQ(result.exitCode, 3);
            const std::string err = children[i]->StdErr();
            EXPECT_NE(err.find("Failed while another thread logs.\n\nFile: DebugTest.cpp"), std::string::npos);
            EXPECT_NE(err.find("Expression: 1 == 2\n\nThread: Main"), std::string::npos);
        }
    }
}

TEST(cDebug, FatalCheckEndsBehindAMessageThatNeverEnds)
{
    ExpectChildEnds("fatal-behind-a-stuck-message", 3, "Fatal behind a stuck message.",
                    "the fatal check waits for the message for ever");
}

// A message parks the other threads wherever they are: one that is just starting the clock must
// not keep the message, which reads the clock to log, waiting.
TEST(cDebug, MessageWhileAnotherThreadStartsTheClockReturns)
{
    ExpectChildEnds("message-while-the-clock-starts", 0, "A message while another thread starts the clock.",
                    "the message waits for the parked thread");
}

TEST(cDebug, CrashWithoutObserverEndsAtOnce)
{
    auto child = StartChild("crash-without-observer");
    ASSERT_TRUE(child->Started());
    const TestSupport::ChildResult result = child->Wait(60s);
    ASSERT_FALSE(result.timedOut);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 3);
}

// This test plays the outside observer: it opens the two named events and waits for the one the
// child signals, then ends the child as an observer would.
TEST(cDebug, ObserverSeesTheEventOfTheRequest)
{
    struct Case
    {
        const char* role;
        bool prompt;
    };
    for (const Case& c : {Case{"notify-prompt", true}, Case{"notify-noprompt", false}, Case{"crash", true}})
    {
        SCOPED_TRACE(c.role);
        TestSupport::TempDir dir;
        TestSupport::SetEnv("QUENSTREL_IPC_DIR", dir.Path());
        Quenstrel::Platform::Event withoutPrompt(u"DebugTest_CreateDumpWithoutPromptingUserTerminateQuenstrel", false, false);
        Quenstrel::Platform::Event withPrompt(u"DebugTest_PromptUserToCreateDumpTerminateQuenstrel", false, false);
        ASSERT_TRUE(withoutPrompt.Valid() && withPrompt.Valid());
        auto child = StartChild(c.role, dir.Path());
        ASSERT_TRUE(child->Started());
        Quenstrel::Platform::Event* events[] = {&withoutPrompt, &withPrompt};
        EXPECT_EQ(Quenstrel::Platform::WaitForMultiple(events, 2, false, 60000), c.prompt ? 1 : 0) << child->StdErr();
        EXPECT_EQ(Quenstrel::Platform::WaitForMultiple(events, 2, false, 0), -1) << "one event only";
        EXPECT_TRUE(child->Wait(0ms).timedOut) << "the child waits for its observer";
        child->Kill(9);
        EXPECT_EQ(child->Wait(60s).signal, 9);
    }
}

// An observer that never comes: the process waits for it only as long as its bound, then ends
// itself with code 3.
TEST(cDebug, ObserverIsWaitedForOnlyUntilTheBound)
{
    TestSupport::TempDir dir;
    TestSupport::SetEnv("QUENSTREL_IPC_DIR", dir.Path());
    Quenstrel::Platform::Event withoutPrompt(u"DebugTest_CreateDumpWithoutPromptingUserTerminateQuenstrel", false, false);
    ASSERT_TRUE(withoutPrompt.Valid());
    auto child = StartChild("notify-bounded", dir.Path());
    ASSERT_TRUE(child->Started());
    Quenstrel::Platform::Event* events[] = {&withoutPrompt};
    EXPECT_EQ(Quenstrel::Platform::WaitForMultiple(events, 1, false, 60000), 0) << child->StdErr();
    // Far below the default minute, far above the child's 200 ms.
    const TestSupport::ChildResult result = child->Wait(20s);
    ASSERT_FALSE(result.timedOut) << "the bound was not kept";
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 3);
}

// Under a debugger the check breaks into it and, when the debugger goes on, returns.
TEST(cDebug, UnderADebuggerTheCheckReturns)
{
    if (!std::filesystem::exists("/usr/bin/gdb"))
        GTEST_SKIP() << "gdb is not installed";
    TestSupport::ChildProcess child("/usr/bin/gdb",
                                    {"-batch", "-nx", "-ex", "run", "-ex", "continue", "--args",
                                     TestSupport::SelfProgram(), "--gtest_filter=cDebugChild.Entry"},
                                    TestSupport::ChildRoleEnvironment("debugger"));
    ASSERT_TRUE(child.Started());
    const TestSupport::ChildResult result = child.Wait(240s);
    ASSERT_FALSE(result.timedOut);
    const std::string out = child.StdOut() + child.StdErr();
    EXPECT_NE(out.find("SIGTRAP"), std::string::npos) << out;
    EXPECT_NE(out.find("returned with failed=1"), std::string::npos) << out;
    EXPECT_EQ(out.find("Do you want to create a dump file"), std::string::npos) << "no dialog under a debugger";
}
