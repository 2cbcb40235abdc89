// The way into the logger for code that sits below it: the thread loop's progress lines, the
// fatal path of cDebug and the system information's library loading log through this hook, which cLogger installs when it is created and
// removes when it goes. Without a logger, nothing is logged. The log levels live here so that
// those callers can name them.
//
// Threads: Log may be called from any thread; Install and Remove are for the logger's creation
// and destruction.
#pragma once

#include <cstdint>

#include "Base/String.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

// Integer levels compared with the logger's threshold; any value may be used. Levels 5 and above
// get a marker in the line.
enum eLogLevel : int
{
    llDetail = 1,   // progress detail
    llInfo = 2,     // threads started and ended, connections made and lost
    llError = 6,
};

class QUENSTREL_COMMON_API cLogHook
{
public:
    // A wait for the logger's lock without a bound.
    static constexpr int32_t kWaitForever = -1;

    // Logs as cLogger::Log does, waiting at most waitMs for the logger's lock (kWaitForever: as
    // long as it takes). False when the item could not be handed on: no logger, or the lock did
    // not come in time.
    using Function = bool (*)(int code, eLogLevel level, const cString& message, const char16_t* source,
                              int32_t waitMs);

    static void Install(Function function);
    // Removes function if it is the one installed; another one stays.
    static void Remove(Function function);
    static bool IsInstalled();

    static bool Log(int code, eLogLevel level, const cString& message, const char16_t* source = nullptr,
                    int32_t waitMs = kWaitForever);

    // Raises (inward) or lowers the calling thread's indent by one, as cLogger::Indent and
    // Outdent do. Installed beside the log function; without it, Indent and Outdent do nothing.
    using IndentFunction = void (*)(bool inward);
    static void InstallIndent(IndentFunction function);
    // Removes function if it is the one installed.
    static void RemoveIndent(IndentFunction function);
    static void Indent();
    static void Outdent();

    // Forgets what the logger keeps for a thread object (its indent), called as the object goes:
    // the next object built at its address must start afresh. Installed beside the log function.
    using ThreadGoneFunction = void (*)(const void* thread);
    static void InstallThreadGone(ThreadGoneFunction function);
    // Removes function if it is the one installed.
    static void RemoveThreadGone(ThreadGoneFunction function);
    static void ThreadGone(const void* thread);
};

}  // namespace Quenstrel::Common
