// The plugin program itself, started as the Stream Deck application starts it, against the
// stand-in.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "StandIn.h"

using namespace DeckTest;
using TestSupport::ChildProcess;
using TestSupport::ChildResult;
using TestSupport::PluginProgram;

namespace
{

// "{P}" in an argument stands for the stand-in's port.
std::vector<std::string> WithPort(std::vector<std::string> args, int port)
{
    // Only the first {P} of an argument is replaced and the text around it stays: with port 50000,
    // {P}xyz becomes 50000xyz. The list is a copy, so the caller's table keeps its placeholders.
    for (std::string& arg : args)
    {
        const size_t at = arg.find("{P}");
        if (at != std::string::npos)
            arg.replace(at, 3, std::to_string(port));
    }
    return args;
}

// Labels a case in failure messages. Brackets keep empty arguments visible, so -port followed by
// an empty text reads [-port] [], and cutting at 80 characters keeps the 120000-character -info
// value out of the log.
std::string Describe(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& arg : args)
        text += "[" + (arg.size() > 80 ? arg.substr(0, 80) + "..." : arg) + "] ";
    return text;
}

// A port on 127.0.0.1 that nothing listens on: bound once by the system's choice, then let go.
int UnusedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed struct holds port 0, which makes bind pick a free port; getsockname then reads
    // back which one it was.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    {
        close(fd);
        return 0;
    }
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

TEST(PluginProgram, RegistersWithTheExactFrameWhateverTheFlagOrderAndEndsWithTheConnection)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string registration;
    };
    // Within the 128 KiB the system allows one argument.
    const std::string deepInfo = std::string(60000, '[') + std::string(60000, ']');
    const Case cases[] = {
        {{"-port", "{P}", "-pluginUUID", "6A3C0B1E", "-registerEvent", "registerPlugin", "-info", R"({"devices":[]})"},
         R"({"event":"registerPlugin","uuid":"6A3C0B1E"})"},
        // Reversed; the port read as atoi reads it; "-info" need not be JSON.
        {{"-info", "not json {", "-registerEvent", "reg", "-pluginUUID", "U", "-port", " \t+{P}"},
         R"({"event":"reg","uuid":"U"})"},
        // Mixed; trailing text after the digits is ignored; non-ASCII stays UTF-8, quotes escaped.
        {{"-registerEvent", "r\"e", "-port", "{P}xyz", "-info", "x", "-pluginUUID", "\xc3\x9c-\xe2\x82\xac"},
         "{\"event\":\"r\\\"e\",\"uuid\":\"\xc3\x9c-\xe2\x82\xac\"}"},

        // "-info" far deeper than any frame may nest: it is never parsed, so it is text like any.
        {{"-port", "{P}", "-pluginUUID", "U", "-registerEvent", "E", "-info", deepInfo}, R"({"event":"E","uuid":"U"})"},
    };
    for (const Case& c : cases)
    {
        StandIn standIn;
        ASSERT_NE(standIn.Port(), 0);
        const std::vector<std::string> args = WithPort(c.args, standIn.Port());
        ChildProcess plugin(PluginProgram(), args);
        ASSERT_TRUE(plugin.Started());
        EXPECT_TRUE(standIn.WaitFor("recv", c.registration)) << Describe(args) << "\n" << standIn.Process().StdOut();
        // This must follow the wait above: closing before the frame has arrived could end the
        // program without a registration.
        standIn.Order("close");
        const ChildResult result = plugin.Wait(kDeadline);
        EXPECT_TRUE(result.exited) << Describe(args);
        EXPECT_EQ(result.exitCode, 0) << Describe(args);
        // The whole list is compared, so a second frame of any content would fail here.
        EXPECT_EQ(standIn.Frames(), std::vector<std::string>{c.registration}) << Describe(args);
        EXPECT_EQ(plugin.StdOut(), "") << "the program writes nothing to the console";
        EXPECT_EQ(plugin.StdErr(), "");
    }
}

TEST(PluginProgram, ExitsZeroWhenTheApplicationVanishes)
{
    StandIn standIn;
    ASSERT_NE(standIn.Port(), 0);
    ChildProcess plugin(PluginProgram(),
                        {"-port", std::to_string(standIn.Port()), "-pluginUUID", "U", "-registerEvent", "E", "-info", "{}"});
    // The connection must be up before the kill; otherwise this would test a refused connection,
    // as the next test does.
    ASSERT_TRUE(standIn.WaitFor("recv"));
    standIn.Process().Kill(9);
    const ChildResult result = plugin.Wait(kDeadline);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0);
}

// A failed connection is not a usage error: the program ends with 0, whereas a bad command line
// gives 1.
TEST(PluginProgram, ExitsZeroWhenNothingListens)
{
    const int port = UnusedPort();
    ASSERT_NE(port, 0);
    ChildProcess plugin(PluginProgram(), {"-port", std::to_string(port), "-pluginUUID", "U", "-registerEvent", "E", "-info", "{}"});
    const ChildResult result = plugin.Wait(kDeadline);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0);
}

TEST(PluginProgram, BadCommandLinesExitOneWithoutConnecting)
{
    // The program wants four flag and value pairs, so the first rows vary the argument count: 0,
    // 6, 7, 9 and 10. Ports are read up to the first non-digit, so 0x{P} stops at the x and gives
    // 0, and abc{P} has no leading digits and gives 0 too.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-port", "{P}", "-pluginUUID", "U", "-registerEvent", "E"},
        {"-port", "{P}", "-pluginUUID", "U", "-registerEvent", "E", "-info"},
        {"-port", "{P}", "-pluginUUID", "U", "-registerEvent", "E", "-info", "{}", "-extra"},
        {"-port", "{P}", "-pluginUUID", "U", "-registerEvent", "E", "-info", "{}", "-info", "{}"},
        // A foreign flag, a flag in another case or a repeated flag leaves one value missing.
        {"-port", "{P}", "-pluginUUID", "U", "-registerEvent", "E", "-information", "{}"},
        {"-Port", "{P}", "-pluginUUID", "U", "-registerEvent", "E", "-info", "{}"},
        {"-port", "{P}", "-pluginuuid", "U", "-registerEvent", "E", "-info", "{}"},
        {"-port", "{P}", "-pluginUUID", "U", "-registerEvent ", "E", "-info", "{}"},
        {"-port", "{P}", "-pluginUUID", "U", "-registerEvent", "E", "-port", "{P}"},
        {"{P}", "-port", "U", "-pluginUUID", "E", "-registerEvent", "{}", "-info"},
        // Values that read as port 0, or empty texts.
        {"-port", "0", "-pluginUUID", "U", "-registerEvent", "E", "-info", "{}"},
        {"-port", " -0", "-pluginUUID", "U", "-registerEvent", "E", "-info", "{}"},
        {"-port", "abc{P}", "-pluginUUID", "U", "-registerEvent", "E", "-info", "{}"},
        {"-port", "0x{P}", "-pluginUUID", "U", "-registerEvent", "E", "-info", "{}"},
        {"-port", "", "-pluginUUID", "U", "-registerEvent", "E", "-info", "{}"},
        {"-port", "{P}", "-pluginUUID", "", "-registerEvent", "E", "-info", "{}"},
        {"-port", "{P}", "-pluginUUID", "U", "-registerEvent", "", "-info", "{}"},
        {"-port", "{P}", "-pluginUUID", "U", "-registerEvent", "E", "-info", ""},
    };
    StandIn standIn;
    ASSERT_NE(standIn.Port(), 0);
    for (const std::vector<std::string>& c : cases)
    {
        const std::vector<std::string> args = WithPort(c, standIn.Port());
        ChildProcess plugin(PluginProgram(), args);
        const ChildResult result = plugin.Wait(kDeadline);
        EXPECT_TRUE(result.exited) << Describe(args);
        EXPECT_EQ(result.exitCode, 1) << Describe(args);
        EXPECT_EQ(plugin.StdOut() + plugin.StdErr(), "") << Describe(args);
    }
    EXPECT_TRUE(standIn.Texts("open").empty()) << standIn.Process().StdOut();
}

TEST(PluginProgram, PortBeyondTheIntRangeSaturatesInsteadOfWrappingOntoARealPort)
{
    // Read with wrap-around, either value would land exactly on the stand-in's port.
    StandIn standIn;
    ASSERT_NE(standIn.Port(), 0);
    const int64_t port = standIn.Port();
    // Each value differs from the port by a multiple of 4294967296, so its low 32 bits equal the
    // port. For port 50000 the first two are 4295017296 and -4294917296.
    for (int64_t value : {port + (int64_t(1) << 32), port - (int64_t(1) << 32), port + (int64_t(5) << 32)})
    {
        ChildProcess plugin(PluginProgram(), {"-port", std::to_string(value), "-pluginUUID", "U", "-registerEvent", "E", "-info", "{}"});
        const ChildResult result = plugin.Wait(kDeadline);
        EXPECT_TRUE(result.exited) << value;
        // Code 0 shows that the value passed the command line check and only the connection
        // failed; a port read as 0 would give 1.
        EXPECT_EQ(result.exitCode, 0) << value << ": a port out of range cannot be connected to";
    }
    EXPECT_TRUE(standIn.Texts("open").empty()) << standIn.Process().StdOut();
}

// Writing to a closed connection raises SIGPIPE, whose default action ends the process. The
// ignored signals are read from Linux's /proc, so the program must still be running at that point.
TEST(PluginProgram, IgnoresBrokenPipesFromTheStart)
{
    // The stand-in starts the program with SIGPIPE at its default, as the application would.
    StandIn standIn({"--plugin", PluginProgram()});
    // Once its frame has arrived the program is past its startup, so the mask read below is the
    // one it runs with.
    ASSERT_TRUE(standIn.WaitFor("recv")) << standIn.Process().StdOut();
    const std::vector<std::string> started = standIn.Texts("plugin-start");
    ASSERT_EQ(started.size(), 1u);

    std::ifstream status("/proc/" + started[0] + "/status");
    std::string line;
    uint64_t ignored = 0;
    bool found = false;
    while (std::getline(status, line))
        if (line.rfind("SigIgn:", 0) == 0)
        {
            // Skips the 7 characters of the label; stoull passes over the blank after it and reads
            // the mask as hexadecimal.
            ignored = std::stoull(line.substr(7), nullptr, 16);
            found = true;
        }
    // Without this check an unreadable status file would look like a program that ignores no
    // signals.
    ASSERT_TRUE(found);
    // Signal n is bit n - 1: SIGPIPE is 13 on Linux, so bit 12, or 0x1000, must be set.
    EXPECT_NE(ignored & (uint64_t(1) << (SIGPIPE - 1)), 0u) << std::hex << ignored;

    standIn.Order("close");
    EXPECT_TRUE(standIn.WaitFor("plugin-exit", "0")) << standIn.Process().StdOut();
}
