/*
 * Gives a failing process its last words and its exit, working through direct system calls and
 * fixed buffers. A crash signal runs OnCrashSignal on the thread's alternate stack, which calls
 * the stored handler and then leaves through _exit. A fatal path that may hang is bounded
 * separately: ArmFatalDeadline aims a timer signal at the calling thread, and OnDeadline prints
 * the text and exits unless DisarmFatalDeadline came first. Signal actions hold for the whole
 * process but an alternate stack belongs to one thread, so installing the handlers once does not
 * replace PrepareCrashStack on other threads.
 */
#include "Platform/Fatal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <initializer_list>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Platform/Utf8.h"

namespace Quenstrel::Platform
{

namespace
{

// write may take fewer bytes than asked, so the loop advances by what was taken and retries after
// an interrupting signal. Any other error drops the rest silently, since there is nowhere left to
// report it.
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

// A signal action receives just the signal number, so the handler to call has to travel through a
// global.
std::atomic<CrashHandler> gCrashHandler{nullptr};

void OnCrashSignal(int signal)
{
    const CrashHandler handler = gCrashHandler.load();
    if (handler)
        handler(signal);
    _exit(3);
}

// The suspension of threads uses SIGRTMIN + 2.
int DeadlineSignal()
{
    // SIGRTMIN is read at run time in glibc, which is why this is a function and not a constant.
    return SIGRTMIN + 3;
}

std::atomic<const char16_t*> gDeadlineText{nullptr};
std::atomic<int> gDeadlineExitCode{3};
// Meaningful only in state 2; it is stored before that state is published.
timer_t gDeadlineTimer;
// 0 nothing armed, 1 being armed, 2 armed.
std::atomic<int> gDeadlineState{0};

// Runs on the thread that armed the bound, on top of whatever that thread was waiting for, and
// never returns to it.
void OnDeadline(int)
{
    if (const char16_t* text = gDeadlineText.load())
    {
        WriteToStandardError(text);
        WriteAscii("\n");
    }
    _exit(gDeadlineExitCode.load());
}

constexpr size_t kCrashStackSize = 64 * 1024;
// Non-null exactly while this thread's alternate stack is registered, which makes preparing or
// releasing twice harmless.
thread_local void* tCrashStack = nullptr;

}  // namespace

void WriteToStandardError(const char16_t* text)
{
    if (!text)
        return;
    char buffer[512];
    size_t used = 0;
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    EncodeUtf8(text, length, Utf8Policy::Replace, [&](char byte) {
        // The buffer goes out when full and is then reused, so 600 bytes leave as 512 and then 88.
        // A character may be split between two writes; the bytes still arrive in order.
        if (used == sizeof(buffer))
        {
            WriteAll(buffer, used);
            used = 0;
        }
        buffer[used++] = byte;
    });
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
    // One byte is held back for the terminator that strstr needs.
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
    // The leading newline ties the match to the start of a line, so the same text inside another
    // field's value is not taken for it.
    const char* line = strstr(buffer, "\nTracerPid:");
    if (!line)
        return false;
    line += strlen("\nTracerPid:");
    while (*line == ' ' || *line == '\t')
        ++line;
    // The kernel writes 0 when nobody traces the process, so "0" gives false and "4711" gives
    // true.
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
    // Carries into the seconds, as tv_nsec must stay below one second: 2500 ms from 10.7 s gives
    // 12 s and 1200000000 ns, which becomes 13 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // clock_nanosleep returns the error number instead of setting errno, so the result itself is
    // compared.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR)
    {
    }
}

bool ArmFatalDeadline(uint32_t ms, const char16_t* text, int exitCode)
{
    int expected = 0;
    // Just one caller can move the state from 0 to 1, so two threads arming at once cannot both
    // create a timer. Each failure below puts the state back to 0, or no bound could be armed
    // again.
    if (!gDeadlineState.compare_exchange_strong(expected, 1))
        return true;
    // Text and exit code are stored before the timer starts, because a short bound may fire before
    // this function returns.
    gDeadlineText.store(text);
    gDeadlineExitCode.store(exitCode);
    struct sigaction action{};
    action.sa_handler = OnDeadline;
    sigemptyset(&action.sa_mask);
    // SA_RESTART is left out on purpose: a wait that the signal interrupts never resumes anyway.
    if (sigaction(DeadlineSignal(), &action, nullptr) != 0)
    {
        gDeadlineState.store(0);
        return false;
    }
    // Aimed at this thread, which is the one that may hang; the others may be parked.
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = DeadlineSignal();
    // glibc gives the thread field no name of its own.
    event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    timer_t timer;
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0)
    {
        gDeadlineState.store(0);
        return false;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, DeadlineSignal());
    // A blocked signal would stay pending and the bound would never fire, so it is unblocked on
    // the thread the timer aims at.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    itimerspec when{};
    when.it_value.tv_sec = ms / 1000;
    when.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // An all-zero it_value would disarm the timer instead of firing it, so 0 ms becomes 1 ns.
    if (ms == 0)
        when.it_value.tv_nsec = 1;
    if (timer_settime(timer, 0, &when, nullptr) != 0)
    {
        timer_delete(timer);
        gDeadlineState.store(0);
        return false;
    }
    gDeadlineTimer = timer;
    gDeadlineState.store(2);
    return true;
}

void DisarmFatalDeadline()
{
    int expected = 2;
    // Succeeds only from state 2, so a second disarm, or one with nothing armed, does not delete
    // the timer again.
    if (!gDeadlineState.compare_exchange_strong(expected, 0))
        return;
    timer_delete(gDeadlineTimer);
    gDeadlineText.store(nullptr);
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
    // Recorded only after the system accepted the stack, so a failed attempt leaves nothing to
    // release and may be repeated.
    tCrashStack = stack;
    return true;
}

void ReleaseCrashStack()
{
    if (!tCrashStack)
        return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    // The stack is disabled before it is unmapped; otherwise a later signal would be delivered
    // onto memory that is gone.
    sigaltstack(&ss, nullptr);
    munmap(tCrashStack, kCrashStackSize);
    tCrashStack = nullptr;
}

bool InstallCrashHandlers(CrashHandler handler)
{
    // Stored before the signal actions are set, so a crash during installation already finds it.
    gCrashHandler.store(handler);
    PrepareCrashStack();
    struct sigaction action{};
    action.sa_handler = OnCrashSignal;
    sigemptyset(&action.sa_mask);
    // SA_NODEFER would let a crash inside the handler recurse; without it a second fault of the
    // same kind in the handler kills the process by the default action, which is what we want.
    action.sa_flags = SA_ONSTACK;
    bool ok = true;
    // sigaction stands before "&& ok" so that it is called for every signal, even after one has
    // failed.
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        ok = sigaction(signal, &action, nullptr) == 0 && ok;
    return ok;
}

}  // namespace Quenstrel::Platform
