// cProcess: what a program asks of its own process. A program that writes to pipes and sockets
// must survive a peer that vanishes mid-write, and a program whose threads still run when it is
// done must end without running static destructors under them; the plugin program does both
// from main. Every function may be called from any thread.
#pragma once

#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cProcess
{
public:
    cProcess() = delete;

    // A write to a pipe or socket whose reader has gone then fails with an error instead of
    // ending the process. Call it once at start, before any thread is made, so that every thread
    // inherits it.
    static void IgnoreBrokenPipe();

    // Flushes the C runtime's output streams, then ends the process at once with pExitCode: no
    // static destructors and no exit handlers run, while other threads may still be running.
    [[noreturn]] static void End(int pExitCode);
};

}  // namespace Quenstrel::Common
