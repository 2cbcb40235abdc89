// The Stream Deck application stand-in as the plugin tests drive it: a StreamDeckStandIn child
// process, its orders written to its standard input and its event lines read back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace DeckTest
{

using namespace std::chrono_literals;

// Generous: a loaded two-core machine running sanitizer builds.
constexpr std::chrono::milliseconds kDeadline = 20s;

class StandIn
{
public:
    explicit StandIn(const std::vector<std::string>& args = {})
        : mProcess(TestSupport::SupportProgram("StreamDeckStandIn"), args)
    {
        if (mProcess.WaitForStdOut("\n", kDeadline))
        {
            const std::vector<std::string> listening = Texts("listening");
            if (!listening.empty())
                mPort = std::atoi(listening[0].c_str());
        }
    }

    // 0 when the stand-in did not come up.
    int Port() const { return mPort; }

    void Order(const std::string& line) { mProcess.WriteStdin(line + "\n"); }

    // True once an event line "<kind> <text>" has appeared (text empty: any line of that kind).
    bool WaitFor(const std::string& kind, const std::string& text = std::string())
    {
        return mProcess.WaitForStdOut(" " + kind + " " + (text.empty() ? "" : text + "\n"), kDeadline);
    }

    // The texts of every event line of that kind so far, in order.
    std::vector<std::string> Texts(const std::string& kind) const
    {
        std::vector<std::string> texts;
        std::istringstream lines(mProcess.StdOut());
        std::string line;
        const std::string marker = " " + kind;
        while (std::getline(lines, line))
        {
            const size_t space = line.find(' ');
            if (space == std::string::npos || line.compare(space, marker.size(), marker) != 0)
                continue;
            const size_t end = space + marker.size();
            if (end == line.size())
                texts.push_back("");
            else if (line[end] == ' ')
                texts.push_back(line.substr(end + 1));
        }
        return texts;
    }

    // The frames received so far.
    std::vector<std::string> Frames() const { return Texts("recv"); }

    TestSupport::ChildProcess& Process() { return mProcess; }

private:
    TestSupport::ChildProcess mProcess;
    int mPort = 0;
};

}  // namespace DeckTest
