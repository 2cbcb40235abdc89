// What the fatal-error path of cDebug needs from the system: a message box (there is no window
// system, so it writes to the standard error stream and answers as a switched-off dialog would,
// without waiting), the debugger check and break, ending the process, and the crash signal
// handlers that stand in for an unhandled-exception filter. Every function may be called from
// any thread; those marked so may also be called from a signal handler.
#pragma once

#include <cstdint>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

enum class MessageBoxButtons
{
    Ok,
    YesNo,
};

enum class MessageBoxAnswer
{
    Ok,
    Yes,
    No,
};

// Writes the caption (a default one for null) and the text to the standard error stream and
// answers No for a Yes/No box and OK for an OK box. Allocates nothing.
QUENSTREL_COMMON_API MessageBoxAnswer ShowMessageBox(const char16_t* caption, const char16_t* text,
                                                     MessageBoxButtons buttons);

// Writes UTF-16 text to the standard error stream as UTF-8, without a line break of its own.
// Allocates nothing; lone surrogates become U+FFFD.
QUENSTREL_COMMON_API void WriteToStandardError(const char16_t* text);

// True when /proc/self/status names a tracer.
QUENSTREL_COMMON_API bool IsDebuggerPresent();

// Raises SIGTRAP when a debugger is present, so the debugger stops here; otherwise does nothing.
// Returns whether it raised.
QUENSTREL_COMMON_API bool BreakIntoDebugger();

// Ends the process at once with the exit code, without running static destructors or exit
// handlers. Signal-safe.
[[noreturn]] QUENSTREL_COMMON_API void TerminateProcess(int exitCode);

// Sleeps for ms milliseconds against an absolute monotonic deadline, restarting after signals.
// Signal-safe.
QUENSTREL_COMMON_API void SleepSignalSafe(uint32_t ms);

// Arms the bound of a fatal path on the calling thread: unless DisarmFatalDeadline comes first,
// after ms milliseconds the thread is interrupted wherever it waits, text (when not null) is
// written to the standard error stream as it stands then, and the process ends with exitCode.
// text must stay valid while armed. While a bound is armed, arming again changes nothing: the
// first bound ends the process. False when the system refused, and then nothing is armed.
QUENSTREL_COMMON_API bool ArmFatalDeadline(uint32_t ms, const char16_t* text, int exitCode);
QUENSTREL_COMMON_API void DisarmFatalDeadline();

// Called on the alternate stack of the crashing thread with the signal number. It must make only
// signal-safe calls and should not return; if it does, the process ends with exit code 3.
using CrashHandler = void (*)(int signal);

// Installs handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT and gives the calling thread an
// alternate signal stack. Installing again replaces the handler. False when the system refused.
QUENSTREL_COMMON_API bool InstallCrashHandlers(CrashHandler handler);

// Gives the calling thread its own alternate signal stack, so that a stack overflow on it still
// reaches the crash handler. Threads call it once when they start; it is kept until
// ReleaseCrashStack on the same thread. False when no stack could be made.
QUENSTREL_COMMON_API bool PrepareCrashStack();
QUENSTREL_COMMON_API void ReleaseCrashStack();

}  // namespace Quenstrel::Platform
