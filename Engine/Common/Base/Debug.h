// Assertions and fatal errors. QASSERT(cond) and QASSERT_MSG(cond, u"message") are the library's
// checks, active in every build: a failed one builds the assertion text from the expression, the
// source file and the line, and hands it to cDebug's fatal path, which shows it (on the standard
// error stream), and ends the process with exit code 3, within a few seconds whatever locks other
// threads hold; under a debugger it breaks and returns,
// and the code behind the check goes on. cDebug also connects the process to an outside
// crash-dump observer through two named events. The thread registry and the logger, which sit
// above Base, are reached through the hooks they install (Base/ThreadHook.h, Base/LogHook.h).
// Everything here may be called from any thread; messages are shown one at a time under cDebug's
// own lock.
#pragma once

#include <cstdint>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{
class Event;
}

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cDebug
{
public:
    // Characters of every message buffer, terminator included.
    static constexpr int kMessageBufferSize = 1000;

    // A fatal error asks whether to create a dump; when false the process ends without asking.
    static bool sAssertDialogEnabled;
    // Set by every fatal message; never goes back to false.
    static bool sAssertFailed;
    // [0]: create a dump without asking the user; [1]: ask the user first. Made by SetupObserver.
    static Platform::Event* sObserverEvents[2];
    // How long a process that handed itself to the observer waits to be ended by it before it
    // ends itself; a minute unless a host (or a test) sets it before anything fails.
    static uint32_t sObserverWaitMs;

    // Shows "Assertion failed." (or message) with the file, line and expression as a fatal
    // message. file may be a full path: only its last component is shown.
    static void Assert(const char16_t* expression, const char16_t* file, unsigned line, const char16_t* message);
    // Nothing for hr >= 0; a negative hr is a fatal message that names it as 0x%08X.
    static void AssertHR(int32_t hr, const char16_t* expression, const char16_t* file, unsigned line);
    static void AssertMessage(const char16_t* text);
    // A non-fatal message; execution goes on once it is shown.
    static void DisplayMessage(const char16_t* text);
    // The common path. text is a buffer of kMessageBufferSize characters that this call appends
    // to (cut where it would overflow). Returns only for a non-fatal message, under a debugger, or
    // when a test handler took the failure.
    static void DisplayMessage(char16_t* text, bool fatal);

    static bool IsAssertFailed() { return sAssertFailed; }

    // Creates or opens the observer's two named events and installs the crash handlers.
    static void SetupObserver(const char16_t* name);
    // Signals [1] when prompt, else [0]; then waits at most sObserverWaitMs for the observer to
    // end the process, and ends it with exit code 3. Without observer events it ends the process at once.
    [[noreturn]] static void NotifyObserver(bool prompt);
    [[noreturn]] static void TerminateApp(int exitCode);

    // Test seam: while a handler is installed, a fatal message calls it with the full text
    // instead of ending the process, and then returns as under a debugger (sAssertFailed stays as
    // it is, so tests do not see each other's failures). Returns the previous handler.
    using FailureHandler = void (*)(const char16_t* text);
    static FailureHandler SetFailureHandler(FailureHandler handler);

    // Where messages find their caption: the system information points this at its application
    // name while it exists (the name is read at each message, so a later change shows) and
    // clears it with null. Without one, messages get the default caption.
    static void SetCaptionSource(const char16_t* const* caption);

private:
    static void OnCrash(int signal);
};

}  // namespace Quenstrel::Common

#define QASSERT(cond)                                                                          \
    do                                                                                         \
    {                                                                                          \
        if (!(cond))                                                                           \
            ::Quenstrel::Common::cDebug::Assert(u"" #cond, u"" __FILE__, __LINE__, nullptr);    \
    } while (0)

#define QASSERT_MSG(cond, message)                                                             \
    do                                                                                         \
    {                                                                                          \
        if (!(cond))                                                                           \
            ::Quenstrel::Common::cDebug::Assert(u"" #cond, u"" __FILE__, __LINE__, message);    \
    } while (0)
