#include "Platform/Process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace Quenstrel::Platform;

namespace
{

// Writes to a pipe whose reader is gone; exits 0 when the write failed with EPIPE (a killed
// process never gets that far).
void WriteToBrokenPipe()
{
    int fds[2];
    if (pipe(fds) != 0)
        _exit(2);
    close(fds[0]);
    const ssize_t written = write(fds[1], "x", 1);
    _exit(written < 0 && errno == EPIPE ? 0 : 1);
}

// Speaks only in a child that armed it, so the test program's own end stays quiet.
bool gWitnessArmed = false;
struct StaticWitness
{
    ~StaticWitness()
    {
        if (gWitnessArmed)
            fputs("static destructor ran\n", stderr);
    }
} gWitness;

}  // namespace

TEST(PlatformProcess, BrokenPipeKillsUntilIgnored)
{
    EXPECT_EXIT(
        {
            signal(SIGPIPE, SIG_DFL);
            WriteToBrokenPipe();
        },
        ::testing::KilledBySignal(SIGPIPE), "");
    EXPECT_EXIT(
        {
            signal(SIGPIPE, SIG_DFL);
            IgnoreBrokenPipe();
            WriteToBrokenPipe();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PlatformProcess, EndProcessFlushesOutputAndSkipsStaticDestructors)
{
    // Fully buffered, the text would be lost by a bare _exit; a destructor would add its line.
    EXPECT_EXIT(
        {
            gWitnessArmed = true;
            static char buffer[4096];
            setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
            fputs("last words", stderr);
            EndProcess(7);
        },
        ::testing::ExitedWithCode(7), "^last words$");
}
