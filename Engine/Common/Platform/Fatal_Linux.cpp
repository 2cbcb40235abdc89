#include "Platform/Fatal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <initializer_list>
#include <sys/mman.h>
#include <unistd.h>

namespace Quenstrel::Platform
{

namespace
{

void WriteAll(const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t n = write(STDERR_FILENO, data, size);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void WriteAscii(const char* text)
{
    WriteAll(text, strlen(text));
}

// Encodes one code point; returns the bytes written.
size_t EncodeUtf8(uint32_t cp, char* out)
{
    if (cp < 0x80)
    {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800)
    {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000)
    {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

std::atomic<CrashHandler> gCrashHandler{nullptr};

void OnCrashSignal(int signal)
{
    const CrashHandler handler = gCrashHandler.load();
    if (handler)
        handler(signal);
    _exit(3);
}

constexpr size_t kCrashStackSize = 64 * 1024;
thread_local void* tCrashStack = nullptr;

}  // namespace

void WriteToStandardError(const char16_t* text)
{
    if (!text)
        return;
    char buffer[512];
    size_t used = 0;
    for (size_t i = 0; text[i] != 0; ++i)
    {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
        {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        }
        else if (cp >= 0xD800 && cp <= 0xDFFF)
        {
            cp = 0xFFFD;
        }
        if (used + 4 > sizeof(buffer))
        {
            WriteAll(buffer, used);
            used = 0;
        }
        used += EncodeUtf8(cp, buffer + used);
    }
    WriteAll(buffer, used);
}

MessageBoxAnswer ShowMessageBox(const char16_t* caption, const char16_t* text, MessageBoxButtons buttons)
{
    WriteAscii("\n==== ");
    if (caption)
        WriteToStandardError(caption);
    else
        WriteAscii("Error");
    WriteAscii(" ====\n");
    WriteToStandardError(text);
    WriteAscii("\n");
    return buttons == MessageBoxButtons::YesNo ? MessageBoxAnswer::No : MessageBoxAnswer::Ok;
}

bool IsDebuggerPresent()
{
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    size_t used = 0;
    while (used < sizeof(buffer) - 1)
    {
        const ssize_t n = read(fd, buffer + used, sizeof(buffer) - 1 - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += static_cast<size_t>(n);
    }
    close(fd);
    buffer[used] = 0;
    const char* line = strstr(buffer, "\nTracerPid:");
    if (!line)
        return false;
    line += strlen("\nTracerPid:");
    while (*line == ' ' || *line == '\t')
        ++line;
    return *line >= '1' && *line <= '9';
}

bool BreakIntoDebugger()
{
    if (!IsDebuggerPresent())
        return false;
    raise(SIGTRAP);
    return true;
}

void TerminateProcess(int exitCode)
{
    _exit(exitCode);
}

void SleepSignalSafe(uint32_t ms)
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR)
    {
    }
}

bool PrepareCrashStack()
{
    if (tCrashStack)
        return true;
    void* stack = mmap(nullptr, kCrashStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED)
        return false;
    stack_t ss{};
    ss.ss_sp = stack;
    ss.ss_size = kCrashStackSize;
    if (sigaltstack(&ss, nullptr) != 0)
    {
        munmap(stack, kCrashStackSize);
        return false;
    }
    tCrashStack = stack;
    return true;
}

void ReleaseCrashStack()
{
    if (!tCrashStack)
        return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    munmap(tCrashStack, kCrashStackSize);
    tCrashStack = nullptr;
}

bool InstallCrashHandlers(CrashHandler handler)
{
    gCrashHandler.store(handler);
    PrepareCrashStack();
    struct sigaction action{};
    action.sa_handler = OnCrashSignal;
    sigemptyset(&action.sa_mask);
    // SA_NODEFER would let a crash inside the handler recurse; without it a second fault of the
    // same kind in the handler kills the process by the default action, which is what we want.
    action.sa_flags = SA_ONSTACK;
    bool ok = true;
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        ok = sigaction(signal, &action, nullptr) == 0 && ok;
    return ok;
}

}  // namespace Quenstrel::Platform
