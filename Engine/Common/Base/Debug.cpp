#include "Base/Debug.h"

#include <atomic>
#include <string>

#include "Base/LogHook.h"
#include "Base/String.h"
#include "Base/ThreadHook.h"
#include "Multithreading/CriticalSection.h"
#include "Platform/Event.h"
#include "Platform/Fatal.h"
#include "Platform/LastError.h"

namespace Quenstrel::Common
{

bool cDebug::sAssertDialogEnabled = true;
bool cDebug::sAssertFailed = false;
Platform::Event* cDebug::sObserverEvents[2] = {nullptr, nullptr};
uint32_t cDebug::sObserverWaitMs = 60000;

namespace
{

constexpr int kExitCodeFatal = 3;
// The whole of a fatal message, from its start to the end of the process. A thread parked by
// the path (or the heap, or stdio) may hold a lock the path needs: when the bound passes, the
// text goes to the standard error stream as it stands and the process ends all the same.
constexpr uint32_t kFatalBoundMs = 5000;
// How long the path waits for the registry's and the logger's locks before it does without
// them; well below kFatalBoundMs, so that the text is still logged or written in time.
constexpr uint32_t kNeighbourWaitMs = 250;

// Constant-initialised and never destroyed, so it serves checks in static constructors and
// destructors alike.
cCriticalSection gMessageLock;
// Set while this thread is inside the message path: a check failing there must not come back in.
thread_local int tMessageDepth = 0;
std::atomic<cDebug::FailureHandler> gFailureHandler{nullptr};
// The system information's mAppName while it exists.
std::atomic<const char16_t* const*> gCaptionSource{nullptr};

size_t Length(const char16_t* text)
{
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

// Appends as much of text as fits the message buffer and keeps it terminated; a cut never
// separates the halves of a surrogate pair.
void Append(char16_t* buffer, const char16_t* text)
{
    if (!text)
        return;
    constexpr size_t kLast = cDebug::kMessageBufferSize - 1;
    size_t used = Length(buffer);
    for (size_t i = 0; text[i] != 0 && used < kLast; ++i)
    {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && used + 1 == kLast)
            break;
        buffer[used++] = c;
    }
    buffer[used] = 0;
}

void AppendUnsigned(char16_t* buffer, uint32_t value)
{
    char16_t digits[11];
    int pos = 10;
    digits[pos] = 0;
    do
    {
        digits[--pos] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    Append(buffer, digits + pos);
}

void AppendHex8(char16_t* buffer, uint32_t value)
{
    char16_t digits[9];
    for (int i = 7; i >= 0; --i)
    {
        digits[i] = u"0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    }
    digits[8] = 0;
    Append(buffer, digits);
}

// The file name with its extension: what follows the last separator or drive colon.
const char16_t* FileComponent(const char16_t* path)
{
    if (!path)
        return u"";
    const char16_t* name = path;
    for (const char16_t* p = path; *p != 0; ++p)
        if (*p == u'/' || *p == u'\\' || *p == u':')
            name = p + 1;
    return name;
}

// ---- Neighbours of the message path ---------------------------------------------------------
// The thread registry and the logger sit above Base and reach the path through the hooks they
// install, the system information through the caption source it sets. While one of them does
// not exist, its step is skipped as a missing singleton is: no suspension and no "Thread:" line,
// no log line, the default caption.

// Logs the text with code 0 at the error level, without a source. When the logger exists but its
// lock does not come, the text goes to the standard error stream instead, so it is never lost.
void LogMessage(const char16_t* text)
{
    if (!cLogHook::IsInstalled())
        return;
    if (cLogHook::Log(0, llError, cString(text), nullptr, kNeighbourWaitMs))
        return;
    Platform::WriteToStandardError(text);
    Platform::WriteToStandardError(u"\n");
}

// mAppName of the system information; null when it does not exist.
const char16_t* ApplicationName()
{
    const char16_t* const* source = gCaptionSource.load(std::memory_order_acquire);
    return source ? *source : nullptr;
}
// ---- End of the neighbours ------------------------------------------------------------------

// The system text of a failure code, or empty when the system has none. Only codes that wrap a
// system error code carry a text here.
const char16_t* SystemTextOf(uint32_t hr)
{
    if ((hr & 0xFFFF0000u) != 0x80070000u)
        return u"";
    const char16_t* text = Platform::KnownErrorText(hr & 0xFFFFu);
    return text ? text : u"";
}

Platform::Event* MakeObserverEvent(const char16_t* name, const char16_t* suffix)
{
    std::u16string full(name);
    full += suffix;
    auto* event = new Platform::Event(full.c_str(), false, false);
    if (!event->Valid())
    {
        delete event;
        return nullptr;
    }
    return event;
}

[[noreturn]] void HandOverToObserver(Platform::Event* event)
{
    if (event && event->Set())
        Platform::SleepSignalSafe(cDebug::sObserverWaitMs);
    Platform::TerminateProcess(kExitCodeFatal);
}

}  // namespace

void cDebug::Assert(const char16_t* expression, const char16_t* file, unsigned line, const char16_t* message)
{
    char16_t buffer[kMessageBufferSize];
    buffer[0] = 0;
    Append(buffer, message ? message : u"Assertion failed.");
    Append(buffer, u"\n\nFile: ");
    Append(buffer, FileComponent(file));
    Append(buffer, u"\nLine: ");
    AppendUnsigned(buffer, line);
    Append(buffer, u"\n\nExpression: ");
    Append(buffer, expression);
    DisplayMessage(buffer, true);
}

void cDebug::AssertHR(int32_t hr, const char16_t* expression, const char16_t* file, unsigned line)
{
    if (hr >= 0)
        return;
    const uint32_t code = static_cast<uint32_t>(hr);
    char16_t buffer[kMessageBufferSize];
    buffer[0] = 0;
    Append(buffer, u"Fatal failure.\n\nFile: ");
    Append(buffer, FileComponent(file));
    Append(buffer, u"\nLine: ");
    AppendUnsigned(buffer, line);
    Append(buffer, u"\n\nExpression: ");
    Append(buffer, expression);
    Append(buffer, u"\n\n\n0x");
    AppendHex8(buffer, code);
    Append(buffer, u": ");
    const char16_t* system = SystemTextOf(code);
    Append(buffer, system);
    if (*system)
        Append(buffer, u"\r\n");
    DisplayMessage(buffer, true);
}

void cDebug::AssertMessage(const char16_t* text)
{
    char16_t buffer[kMessageBufferSize];
    buffer[0] = 0;
    Append(buffer, text);
    DisplayMessage(buffer, true);
}

void cDebug::DisplayMessage(const char16_t* text)
{
    char16_t buffer[kMessageBufferSize];
    buffer[0] = 0;
    Append(buffer, text);
    DisplayMessage(buffer, false);
}

void cDebug::DisplayMessage(char16_t* text, bool fatal)
{
    char16_t empty[kMessageBufferSize] = {};
    if (!text)
        text = empty;
    if (tMessageDepth > 0)
    {
        // A check failed while this thread was showing a message (logging or formatting it):
        // going round again would recurse, so the text goes straight out.
        Platform::WriteToStandardError(text);
        Platform::WriteToStandardError(u"\n");
        if (fatal)
            Platform::TerminateProcess(kExitCodeFatal);
        return;
    }
    // The buffer may come from an inline check that filled it to the end: keep it terminated.
    text[kMessageBufferSize - 1] = 0;
    const FailureHandler handler = gFailureHandler.load();
    // Only a path that is to end the process is bounded; a debugger may hold it for ever.
    const bool bounded = fatal && !handler && !Platform::IsDebuggerPresent();
    // The holder of the message lock may be stuck for good: a non-fatal message that parked a
    // thread holding a lock it needs. A fatal message then ends the process without it.
    if (bounded)
    {
        if (!gMessageLock.TryEnterFor(kFatalBoundMs))
        {
            Platform::WriteToStandardError(text);
            Platform::WriteToStandardError(u"\n");
            Platform::TerminateProcess(kExitCodeFatal);
        }
    }
    else
    {
        gMessageLock.Enter();
    }
    struct Leave
    {
        ~Leave() { gMessageLock.Leave(); }
    } leave;
    ++tMessageDepth;
    if (bounded)
        Platform::ArmFatalDeadline(kFatalBoundMs, text, kExitCodeFatal);

    const bool suspended = cThreadHook::SuspendOthers(kNeighbourWaitMs);
    if (cThreadHook::IsInstalled())
    {
        Append(text, u"\n\nThread: ");
        Append(text, cThreadHook::CurrentName());
    }
    LogMessage(text);

    const char16_t* caption = ApplicationName();
    if (fatal)
    {
        if (handler)
        {
            handler(text);
        }
        else
        {
            sAssertFailed = true;
            const bool broke = Platform::BreakIntoDebugger();
            // A debugger that came after the deadline was armed holds the process now.
            if (broke)
                Platform::DisarmFatalDeadline();
            else
            {
                Platform::MessageBoxAnswer answer = Platform::MessageBoxAnswer::No;
                if (sAssertDialogEnabled)
                {
                    Append(text,
                           u"\n\n\nThis is a fatal error.\nThe application will close. Sorry for the inconvenience.\n"
                           u"We would appreciate if you could help us investigate the problem by creating and "
                           u"sending a dump file.\nDo you want to create a dump file now?\n");
                    answer = Platform::ShowMessageBox(caption, text, Platform::MessageBoxButtons::YesNo);
                }
                if (answer == Platform::MessageBoxAnswer::Yes)
                {
                    // The observer takes as long as it takes.
                    Platform::DisarmFatalDeadline();
                    HandOverToObserver(sObserverEvents[0]);
                }
                Platform::TerminateProcess(kExitCodeFatal);
            }
        }
    }
    else
    {
        Append(text, u"\n\n\nClick OK to continue\n");
        Platform::ShowMessageBox(caption, text, Platform::MessageBoxButtons::Ok);
    }

    if (suspended)
        cThreadHook::ResumeOthers();
    --tMessageDepth;
}

void cDebug::SetupObserver(const char16_t* name)
{
    if (!name)
        return;
    sObserverEvents[0] = MakeObserverEvent(name, u"_CreateDumpWithoutPromptingUserTerminateQuenstrel");
    sObserverEvents[1] = MakeObserverEvent(name, u"_PromptUserToCreateDumpTerminateQuenstrel");
    Platform::InstallCrashHandlers(&cDebug::OnCrash);
}

void cDebug::NotifyObserver(bool prompt)
{
    HandOverToObserver(sObserverEvents[prompt ? 1 : 0]);
}

void cDebug::TerminateApp(int exitCode)
{
    Platform::TerminateProcess(exitCode);
}

void cDebug::SetCaptionSource(const char16_t* const* caption)
{
    gCaptionSource.store(caption, std::memory_order_release);
}

cDebug::FailureHandler cDebug::SetFailureHandler(FailureHandler handler)
{
    return gFailureHandler.exchange(handler);
}

// Runs in a signal handler on the alternate stack: signal-safe calls only (Event::Set is a write).
void cDebug::OnCrash(int /*signal*/)
{
    Platform::WriteToStandardError(u"\nFatal signal: the process ends.\n");
    HandOverToObserver(sObserverEvents[1]);
}

}  // namespace Quenstrel::Common
