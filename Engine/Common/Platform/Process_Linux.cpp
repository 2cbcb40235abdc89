#include "Platform/Process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Platform/FileSystem.h"
#include "Platform/LastError.h"
#include "Platform/LastError_Linux.h"

namespace Quenstrel::Platform
{

void IgnoreBrokenPipe()
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

void EndProcess(int exitCode)
{
    std::fflush(nullptr);
    _exit(exitCode);
}

namespace
{

// "<id>/<leaf>", a path below /proc.
void EntryPath(char* path, uint32_t id, const char* leaf)
{
    char digits[10];
    int n = 0;
    do
    {
        digits[n++] = char('0' + id % 10);
        id /= 10;
    } while (id);
    while (n)
        *path++ = digits[--n];
    *path++ = '/';
    while ((*path++ = *leaf++))
        ;
}

// Reads at most capacity bytes of a small file below /proc; -1 when it cannot be opened.
ssize_t ReadProcFile(int procFd, const char* path, char* buffer, size_t capacity)
{
    const int fd = openat(procFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t total = 0;
    while (total < capacity)
    {
        const size_t wanted = capacity - total;
        const ssize_t n = read(fd, buffer + total, wanted);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += size_t(n);
        // A small file of /proc comes whole in one read: a short one is the end.
        if (size_t(n) < wanted)
            break;
    }
    close(fd);
    return ssize_t(total);
}

// False when the process is gone (its /proc folder vanished). procFd is /proc, opened.
bool ReadName(int procFd, uint32_t id, std::u16string& name)
{
    name.clear();
    char path[32];
    EntryPath(path, id, "exe");
    char target[4096];
    const ssize_t length = readlinkat(procFd, path, target, sizeof(target));
    if (length > 0 && size_t(length) < sizeof(target))
    {
        std::string_view link(target, size_t(length));
        // The kernel marks an executable removed since the start; its name is still the name.
        constexpr std::string_view kDeleted = " (deleted)";
        if (link.size() > kDeleted.size() && link.substr(link.size() - kDeleted.size()) == kDeleted)
            link.remove_suffix(kDeleted.size());
        const size_t slash = link.rfind('/');
        if (slash != std::string_view::npos)
            link.remove_prefix(slash + 1);
        name = TextFromNativeName(link);
        return true;
    }

    // No executable to read (another user's process, a kernel thread, a zombie): a process with
    // a command line goes by its short name, the others by none.
    EntryPath(path, id, "cmdline");
    char probe[1];
    const ssize_t commandLine = ReadProcFile(procFd, path, probe, sizeof(probe));
    if (commandLine < 0)
        return errno != ENOENT && errno != ESRCH;
    if (commandLine == 0)
        return true;
    EntryPath(path, id, "comm");
    char comm[64];
    ssize_t n = ReadProcFile(procFd, path, comm, sizeof(comm));
    if (n < 0)
        return errno != ENOENT && errno != ESRCH;
    while (n > 0 && comm[n - 1] == '\n')
        --n;
    name = TextFromNativeName(std::string_view(comm, size_t(n)));
    return true;
}

// Through syscall: the C library's own header of these lacks C linkage in some versions.
int OpenPidFd(pid_t pid)
{
    return int(syscall(SYS_pidfd_open, pid, 0u));
}

int SendSignal(int pidfd, int signal)
{
    return int(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

// The number of a /proc entry that names a process, or 0.
uint32_t ProcessNumber(const char* entry)
{
    uint64_t value = 0;
    if (!*entry)
        return 0;
    for (const char* p = entry; *p; ++p)
    {
        if (*p < '0' || *p > '9')
            return 0;
        value = value * 10 + uint64_t(*p - '0');
        if (value > UINT32_MAX)
            return 0;
    }
    return uint32_t(value);
}

// /proc as a directory descriptor, or -1 (last error set).
int OpenProc()
{
    const int fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        SetLastErrorFromErrno(errno);
    return fd;
}

}  // namespace

bool ListProcesses(std::vector<ProcessEntry>& out)
{
    out.clear();
    const int procFd = OpenProc();
    if (procFd < 0)
        return false;
    // The listing gets a descriptor of its own: closedir closes it.
    const int listFd = dup(procFd);
    DIR* dir = listFd < 0 ? nullptr : fdopendir(listFd);
    if (!dir)
    {
        SetLastErrorFromErrno(errno);
        if (listFd >= 0)
            close(listFd);
        close(procFd);
        return false;
    }
    std::vector<uint32_t> ids;
    while (const dirent* entry = readdir(dir))
    {
        if (const uint32_t id = ProcessNumber(entry->d_name))
            ids.push_back(id);
    }
    closedir(dir);
    std::sort(ids.begin(), ids.end());

    out.reserve(ids.size());
    ProcessEntry process;
    for (const uint32_t id : ids)
    {
        if (!ReadName(procFd, id, process.name))
            continue;
        process.id = id;
        out.push_back(process);
    }
    close(procFd);
    return true;
}

bool ProcessName(uint32_t id, std::u16string& name)
{
    if (id == 0)
    {
        name.clear();
        return false;
    }
    name.clear();
    const int procFd = OpenProc();
    if (procFd < 0)
        return false;
    char path[32];
    EntryPath(path, id, "");
    const bool ok = faccessat(procFd, path, F_OK, 0) == 0 && ReadName(procFd, id, name);
    close(procFd);
    return ok;
}

bool KillProcess(uint32_t id, const std::u16string* expectedName)
{
    // 0 is no process here; numbers above INT_MAX would turn into process groups.
    if (id == 0 || id > uint32_t(INT32_MAX))
    {
        SetLastErrorFromErrno(EINVAL);
        return false;
    }
    const int pidfd = OpenPidFd(pid_t(id));
    if (pidfd < 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    // The descriptor pins the process: should the number be reused after this point, the
    // signal below still goes to the process the name was read from, or nowhere.
    bool ok = true;
    if (expectedName)
    {
        std::u16string name;
        if (!ProcessName(id, name) || name != *expectedName)
        {
            SetLastErrorFromErrno(ESRCH);
            ok = false;
        }
    }
    if (ok && SendSignal(pidfd, SIGKILL) != 0)
    {
        SetLastErrorFromErrno(errno);
        ok = false;
    }
    close(pidfd);
    return ok;
}

}  // namespace Quenstrel::Platform
