// Runs a python3 script as a child process with input on its standard input and gives its
// output line by line, for tests that check against python3's own answers. A script that does
// not start or does not exit with 0 within a minute is a test failure (with its standard error).
// One thread drives it.
#pragma once

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"

namespace TestSupport
{

inline std::vector<std::string> PythonLines(const std::string& script, const std::string& input)
{
    ChildProcess python(kPython3, {"-c", script});
    EXPECT_TRUE(python.Started());
    python.WriteStdin(input);
    python.CloseStdin();
    const ChildResult result = python.Wait(std::chrono::seconds(60));
    EXPECT_TRUE(result.exited && result.exitCode == 0) << python.StdErr();
    std::vector<std::string> lines;
    std::istringstream stream(python.StdOut());
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace TestSupport
