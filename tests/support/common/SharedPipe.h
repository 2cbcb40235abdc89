// Several child processes whose standard error streams write into one pipe, as programs started
// from one shell share its terminal or a log collector's pipe: for tests of what reaches the
// reader when writers share a stream. One thread runs them.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace TestSupport
{

struct SharedPipeRun
{
    std::string text;                  // everything the pipe carried, in the order it came
    std::vector<ChildResult> results;  // one per child, in the order of the environments
};

// Starts program with args once per environment (each adds to or overrides the parent's), all
// at once, their standard error streams on one pipe, their standard input and output on
// /dev/null, and reads the pipe until every child has let go of it. A child that has not ended
// when the timeout has passed is killed and reported as timed out.
SharedPipeRun RunOnOnePipe(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<ChildProcess::Env>& envs, std::chrono::milliseconds timeout);

}  // namespace TestSupport
