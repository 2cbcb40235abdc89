#include "Logging/LogConsoleHandler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ChildProcess.h"
#include "ChildRole.h"
#include "Logging/Logger.h"
#include "Multithreading/Multithreading.h"
#include "Multithreading/Thread.h"

using namespace Quenstrel::Common;
using namespace std::chrono_literals;

namespace
{

class LoggingThread : public cThread
{
public:
    LoggingThread() : cThread(u"Worker", -1) {}

protected:
    void OnStart() override { cLogger::Instance()->Log(0, llInfo, u"from the worker"); }
};

}  // namespace

// The child side: a process whose standard error carries only the console handler's lines.
TEST(cLogConsoleHandlerChild, Entry)
{
    if (TestSupport::ChildRole().empty())
        GTEST_SKIP() << "runs only as a child of the console handler tests";
    cMultithreading::Create();
    cLogger::Create();
    new cLogConsoleHandler;
    cLogger::Instance()->Log(0, llInfo, u"Gr\u00FC\u00DFe \u20AC");
    cLogger::Instance()->Indent();
    cLogger::Instance()->Log(0, llError, u"failed \U0001F600", u"Source");
    cLogger::Instance()->Outdent();
    cLogger::Instance()->Log(0, eLogLevel(5), u"lone \xD800 surrogate");
    {
        LoggingThread thread;
        thread.Resume();
        thread.TerminateAndWait();
    }
    cLogger::Done();
    cMultithreading::Done();
}

TEST(cLogConsoleHandler, WritesOneUtf8LinePerItemToStandardError)
{
    const auto child = TestSupport::StartChildRole("cLogConsoleHandlerChild.Entry", "console");
    ASSERT_TRUE(child->Started());
    const TestSupport::ChildResult result = child->Wait(30s);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(child->StdErr(),
              "[Main] Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\n"
              "[Source]     **** failed \xF0\x9F\x98\x80\n"
              "[Main] ** lone \xEF\xBF\xBD surrogate\n"
              "[Worker] from the worker\n"
              "[Worker] cThread_ThreadStarted\n"
              "[Worker] cThread_ThreadTerminated\n");
}
