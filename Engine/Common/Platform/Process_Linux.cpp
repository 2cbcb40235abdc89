#include "Platform/Process.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace Quenstrel::Platform
{

void IgnoreBrokenPipe()
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

void EndProcess(int exitCode)
{
    std::fflush(nullptr);
    _exit(exitCode);
}

}  // namespace Quenstrel::Platform
