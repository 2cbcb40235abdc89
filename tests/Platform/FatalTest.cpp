/*
 * Checks what the platform layer does when a program is in trouble: message boxes on standard
 * error, debugger detection, crash handlers, process exit codes, a signal-safe sleep and a
 * deadline on a fatal path. Checks that end the process are death tests, where a child runs the
 * statement and the parent compares its exit code and standard error. Debugger detection needs a
 * real tracer, so one test starts this program again under strace, and a second test, selected by
 * filter and child role, reports what it sees.
 */
#include "Platform/Fatal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "ChildRole.h"
#include "Platform/Lock.h"

using namespace Quenstrel::Platform;
using namespace std::chrono_literals;

namespace
{

void NoteCrash(int signal)
{
    // Signal-safe: digits by hand, written straight to the standard error stream.
    char16_t text[] = u"crash handler saw signal 00\n";
    // Positions 25 and 26 are the two zeros of the text, so signal 11 gives '1' and '1', and
    // signal 8 gives '0' and '8'. Changing the words before them means changing both indexes.
    text[25] = static_cast<char16_t>(u'0' + signal / 10);
    text[26] = static_cast<char16_t>(u'0' + signal % 10);
    WriteToStandardError(text);
}

int Recurse(int depth)
{
    if (depth == 1 << 30)  // never reached: the stack ends long before
        return 0;
    // The volatile array gives each frame at least 1 KiB, and adding pad[0] after the call keeps
    // the recursion from becoming a loop. A stack of 8 MiB is thus used up within 8192 calls.
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    return Recurse(depth + 1) + pad[0];
}

}  // namespace

TEST(PlatformFatal, MessageBoxWritesToStandardErrorAndAnswersAtOnce)
{
    ::testing::internal::CaptureStderr();
    const MessageBoxAnswer yesNo = ShowMessageBox(u"Quenstrel", u"Line one\nCaf\u00e9 \xD800!", MessageBoxButtons::YesNo);
    const MessageBoxAnswer ok = ShowMessageBox(nullptr, u"Just so", MessageBoxButtons::Ok);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(yesNo, MessageBoxAnswer::No);
    EXPECT_EQ(ok, MessageBoxAnswer::Ok);
    EXPECT_NE(err.find("Quenstrel"), std::string::npos) << err;
    EXPECT_NE(err.find("Line one\nCaf\xc3\xa9 \xef\xbf\xbd!"), std::string::npos) << "UTF-8, a lone surrogate as U+FFFD: " << err;
    EXPECT_NE(err.find("Just so"), std::string::npos) << err;
}

TEST(PlatformFatal, NoDebuggerMeansNoBreak)
{
    // Holds for an untraced run; started under a debugger, this test fails.
    EXPECT_FALSE(IsDebuggerPresent());
    EXPECT_FALSE(BreakIntoDebugger()) << "and the process is still here";
}

TEST(PlatformFatalChild, ReportsDebugger)
{
    // In an ordinary run of the suite the role is not set, so this skips.
    if (TestSupport::ChildRole() != "debugger")
        GTEST_SKIP() << "runs as the child of SeesATracer";
    WriteToStandardError(IsDebuggerPresent() ? u"debugger=yes\n" : u"debugger=no\n");
}

TEST(PlatformFatal, SeesATracer)
{
    if (!std::filesystem::exists("/usr/bin/strace"))
        GTEST_SKIP() << "strace is not installed";
    // The trace itself goes to /dev/null, which leaves the child's line on standard error easy to
    // find.
    TestSupport::ChildProcess child("/usr/bin/strace",
                                    {"-o", "/dev/null", TestSupport::SelfProgram(),
                                     "--gtest_filter=PlatformFatalChild.ReportsDebugger"},
                                    TestSupport::ChildRoleEnvironment("debugger"));
    ASSERT_TRUE(child.Started());
    const TestSupport::ChildResult result = child.Wait(120s);
    EXPECT_FALSE(result.timedOut);
    EXPECT_NE(child.StdErr().find("debugger=yes"), std::string::npos) << child.StdErr();
}

TEST(PlatformFatalDeathTest, TerminateProcessEndsWithTheCode)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(TerminateProcess(7), ::testing::ExitedWithCode(7), "");
    EXPECT_EXIT(TerminateProcess(3), ::testing::ExitedWithCode(3), "");
}

TEST(PlatformFatalDeathTest, CrashSignalsReachTheHandler)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
    {
        SCOPED_TRACE(signal);
        // Pads to the two digits that NoteCrash writes: SIGFPE is 8 and must be looked for as
        // "08".
        const std::string expected = "crash handler saw signal " + std::string(signal < 10 ? "0" : "") + std::to_string(signal);
        // The handler returns, so the process ends with the fatal exit code.
        EXPECT_EXIT(
            {
                InstallCrashHandlers(&NoteCrash);
                std::raise(signal);
            },
            ::testing::ExitedWithCode(3), expected);
    }
}

TEST(PlatformFatalDeathTest, StackOverflowIsHandledOnTheAlternateStack)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With the normal stack used up, the handler has no room there for its own frame, so its
    // output shows that it ran elsewhere. The overflow arrives as SIGSEGV, 11 on Linux.
    EXPECT_EXIT(
        {
            InstallCrashHandlers(&NoteCrash);
            Recurse(0);
        },
        ::testing::ExitedWithCode(3), "crash handler saw signal 11");
}

TEST(PlatformFatal, SleepSignalSafeWaitsItsTime)
{
    const auto start = std::chrono::steady_clock::now();
    SleepSignalSafe(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

// The bound of a fatal path interrupts a thread that waits for a lock another thread never gives
// back, writes the text as it stands and ends the process with the code.
TEST(PlatformFatalDeathTest, DeadlineEndsAThreadThatWaitsForEver)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static RecursiveLock lock;
            std::atomic<bool> held{false};
            std::thread([&held] {
                // The owner sleeps far longer than the 100 ms bound and does not leave the lock.
                // Waiting for `held` before arming makes sure that the last Enter really blocks.
                lock.Enter();
                held = true;
                SleepSignalSafe(600000);
            }).detach();
            while (!held)
                std::this_thread::yield();
            static char16_t text[] = u"fatal text, first version";
            ArmFatalDeadline(100, text, 3);
            text[18] = u'V';  // the text as it stands when the bound passes
            lock.Enter();
        },
        ::testing::ExitedWithCode(3), "^fatal text, first Version\n$");
}

TEST(PlatformFatalDeathTest, DisarmedDeadlineIsGoneAndASecondArmingKeepsTheFirst)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The codes tell the outcomes apart: 4 would mean that the disarmed deadline still fired, 6
    // that the second arming replaced the first.
    EXPECT_EXIT(
        {
            ArmFatalDeadline(50, u"disarmed", 4);
            DisarmFatalDeadline();
            ArmFatalDeadline(100, u"armed", 5);
            ArmFatalDeadline(1, u"second arming", 6);
            // Short sleeps: ThreadSanitizer hands a signal over only between intercepted calls.
            for (int i = 0; i < 60000; ++i)
                SleepSignalSafe(10);
        },
        ::testing::ExitedWithCode(5), "^armed\n$");
}
