#include "Logging/LogConsoleHandler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ChildRole.h"
#include "SharedPipe.h"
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

std::u16string Letters(size_t count)
{
    return std::u16string(count, u'a');
}

// Lines about the 4,096 bytes that a pipe takes whole, with "[S] " before each message: the
// message, and the pieces that must reach the stream.
struct sPieceCase
{
    std::u16string message;
    std::string pieces;
};

const std::vector<sPieceCase>& PieceCases()
{
    const std::string euro = "\xE2\x82\xAC";
    static const std::vector<sPieceCase> cases = {
        // 4,095 bytes and the line feed: one write.
        {Letters(4091), "[S] " + std::string(4091, 'a') + "\n"},
        // One byte more: the last letter is a line of its own.
        {Letters(4092), "[S] " + std::string(4091, 'a') + "\na\n"},
        // A three-byte sequence across the cut goes whole into the next piece.
        {Letters(4090) + u"\u20AC", "[S] " + std::string(4090, 'a') + "\n" + euro + "\n"},
        {Letters(4088) + u"\u20AC", "[S] " + std::string(4088, 'a') + euro + "\n"},
        // Three pieces, the last one short.
        {Letters(2 * 4095 - 4 + 5),
         "[S] " + std::string(4091, 'a') + "\n" + std::string(4095, 'a') + "\n" + std::string(5, 'a') + "\n"},
    };
    return cases;
}

// Lines of 100 KB: the writer's letter and its sign over and over, a sign of its own for each
// writer, so that a piece of another writer's line inside a line shows, and so does a cut
// through a sequence.
constexpr int kLongLines = 40;
constexpr int kLongUnits = 25000;

char16_t SignOf(char16_t letter)
{
    return letter == u'A' ? u'\u20AC' : u'\u00E9';
}

std::string Utf8SignOf(char letter)
{
    return letter == 'A' ? "\xE2\x82\xAC" : "\xC3\xA9";
}

}  // namespace

// The child side: a process whose standard error carries only the console handler's lines.
TEST(cLogConsoleHandlerChild, Entry)
{
    if (TestSupport::ChildRole().empty())
        GTEST_SKIP() << "runs only as a child of the console handler tests";
    cMultithreading::Create();
    cLogger::Create();
    new cLogConsoleHandler;
    if (TestSupport::ChildRole() == "pieces")
    {
        for (const sPieceCase& piece : PieceCases())
            cLogger::Instance()->Log(0, llInfo, cString(std::u16string_view(piece.message)), u"S");
    }
    else if (TestSupport::ChildRole() == "long")
    {
        const char16_t letter = char16_t(std::getenv("QUENSTREL_TEST_LETTER")[0]);
        std::u16string units;
        for (int i = 0; i < kLongUnits; ++i)
            units += std::u16string{letter, SignOf(letter)};
        const cString message{std::u16string_view(units)};
        const char16_t source[] = {letter, 0};
        for (int i = 0; i < kLongLines; ++i)
            cLogger::Instance()->Log(0, llInfo, message, source);
    }
    else
    {
        cLogger::Instance()->Log(0, llInfo, u"Gr\u00FC\u00DFe \u20AC");
        cLogger::Instance()->Indent();
        cLogger::Instance()->Log(0, llError, u"failed \U0001F600", u"Source");
        cLogger::Instance()->Outdent();
        cLogger::Instance()->Log(0, eLogLevel(5), u"lone \xD800 surrogate");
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

TEST(cLogConsoleHandler, ALineLongerThanAPipeTakesWholeGoesOutInPiecesOfLines)
{
    const auto child = TestSupport::StartChildRole("cLogConsoleHandlerChild.Entry", "pieces");
    ASSERT_TRUE(child->Started());
    const TestSupport::ChildResult result = child->Wait(30s);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0);
    std::string expected;
    for (const sPieceCase& piece : PieceCases())
        expected += piece.pieces;
    EXPECT_EQ(child->StdErr(), expected);
}

TEST(cLogConsoleHandler, LongLinesOfTwoProcessesOnOnePipeDoNotMix)
{
    std::vector<TestSupport::ChildProcess::Env> envs;
    for (const char* letter : {"A", "B"})
    {
        TestSupport::ChildProcess::Env env = TestSupport::ChildRoleEnvironment("long");
        env.emplace_back("QUENSTREL_TEST_LETTER", letter);
        envs.push_back(env);
    }
    const TestSupport::SharedPipeRun run = TestSupport::RunOnOnePipe(
        TestSupport::SelfProgram(), {"--gtest_filter=cLogConsoleHandlerChild.Entry"}, envs, 300s);
    for (const TestSupport::ChildResult& result : run.results)
    {
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 0);
    }
    ASSERT_FALSE(run.text.empty());
    ASSERT_EQ(run.text.back(), '\n');

    // Every line is one writer's alone, cut between sequences; each writer's lines, joined in
    // the order they came, are its items whole.
    std::string joined[2];
    int mixed = 0, tooLong = 0;
    for (size_t start = 0; start < run.text.size();)
    {
        const size_t end = run.text.find('\n', start);
        const std::string line = run.text.substr(start, end - start);
        start = end + 1;
        if (line.size() + 1 > 4096)
            ++tooLong;
        const bool first = line.compare(0, 1, "[") == 0;
        const char letter = first ? line[1] : line.compare(0, 2, Utf8SignOf('A'), 0, 2) == 0 ? 'A'
                                          : line.compare(0, 2, Utf8SignOf('B'), 0, 2) == 0 ? 'B'
                                                                                          : line[0];
        if (letter != 'A' && letter != 'B')  // begins inside a sequence
        {
            ++mixed;
            continue;
        }
        const std::string sign = Utf8SignOf(letter);
        size_t at = first ? 4 : 0;
        while (at < line.size() && (line[at] == letter || line.compare(at, sign.size(), sign) == 0))
            at += line[at] == letter ? 1 : sign.size();
        if (at != line.size())
            ++mixed;
        joined[letter - 'A'] += line;
    }
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(tooLong, 0);
    for (const char letter : {'A', 'B'})
    {
        std::string message;
        for (int i = 0; i < kLongUnits; ++i)
            message += letter + Utf8SignOf(letter);
        std::string expected;
        for (int i = 0; i < kLongLines; ++i)
            expected += std::string("[") + letter + "] " + message;
        EXPECT_TRUE(joined[letter - 'A'] == expected) << letter << ": " << joined[letter - 'A'].size() << " bytes";
    }
}
