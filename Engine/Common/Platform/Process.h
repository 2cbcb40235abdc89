// What a program needs from the system about its own process: surviving a peer that vanishes
// while we write to it, and ending without running static destructors while other threads still
// run. The plugin program calls both from main. Every function may be called from any thread.
#pragma once

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

// Makes a write to a pipe or socket whose reader has gone fail with an error instead of killing
// the process. Called once at start, before any thread is made, so that every thread inherits it.
QUENSTREL_COMMON_API void IgnoreBrokenPipe();

// Flushes the C runtime's output streams, then ends the process at once with exitCode: no static
// destructors, no exit handlers, while other threads may still be running.
[[noreturn]] QUENSTREL_COMMON_API void EndProcess(int exitCode);

}  // namespace Quenstrel::Platform
