// What a program needs from the system about processes: surviving a peer that vanishes while we
// write to it, ending without running static destructors while other threads still run, and
// listing and ending processes by name. The plugin program calls the first two from main;
// cWinApiUtils lists and ends processes. Every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

// Makes a write to a pipe or socket whose reader has gone fail with an error instead of killing
// the process. Called once at start, before any thread is made, so that every thread inherits it.
QUENSTREL_COMMON_API void IgnoreBrokenPipe();

// Flushes the C runtime's output streams, then ends the process at once with exitCode: no static
// destructors, no exit handlers, while other threads may still be running.
[[noreturn]] QUENSTREL_COMMON_API void EndProcess(int exitCode);

// One process of a listing. The name is the last component of its executable's path, as it
// stands on disk (no ".exe" is ever added); when the executable cannot be read it is the short
// name the kernel keeps (at most 15 bytes). A process without a command line (a kernel thread,
// a zombie) has an empty name.
struct ProcessEntry
{
    uint32_t id = 0;
    std::u16string name;
};

// The processes alive at the call, by ascending identifier. False, with out empty, when the
// process table cannot be read. Processes come and go while it is read: one that ends meanwhile
// may be missing or listed with an empty name.
QUENSTREL_COMMON_API bool ListProcesses(std::vector<ProcessEntry>& out);

// The name ListProcesses gives for one process; false when there is no such process.
QUENSTREL_COMMON_API bool ProcessName(uint32_t id, std::u16string& name);

// Ends process id at once, as by SIGKILL: it cannot catch it, and its parent sees it killed by
// signal 9. With expectedName not null the process is ended only when its name, read after it
// has been pinned down, is still expectedName, so that a number reused since a listing is never
// hit. True when the signal was sent; false for identifier 0, a process that is gone, one we
// may not signal, or a name that no longer fits (last error set).
QUENSTREL_COMMON_API bool KillProcess(uint32_t id, const std::u16string* expectedName);

}  // namespace Quenstrel::Platform
