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

// Reads at most capacity bytes of a small /proc file; -1 when it cannot be opened.
ssize_t ReadProcFile(const char* path, char* buffer, size_t capacity)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t total = 0;
    while (total < capacity)
    {
        const ssize_t n = read(fd, buffer + total, capacity - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += size_t(n);
    }
    close(fd);
    return ssize_t(total);
}

// False when the process is gone (its /proc folder vanished).
bool ReadName(uint32_t id, std::u16string& name)
{
    name.clear();
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%u/exe", id);
    char target[4096];
    const ssize_t length = readlink(path, target, sizeof(target));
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
    std::snprintf(path, sizeof(path), "/proc/%u/cmdline", id);
    char probe[1];
    const ssize_t commandLine = ReadProcFile(path, probe, sizeof(probe));
    if (commandLine < 0)
        return errno != ENOENT && errno != ESRCH;
    if (commandLine == 0)
        return true;
    std::snprintf(path, sizeof(path), "/proc/%u/comm", id);
    char comm[64];
    ssize_t n = ReadProcFile(path, comm, sizeof(comm));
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

}  // namespace

bool ListProcesses(std::vector<ProcessEntry>& out)
{
    out.clear();
    DIR* dir = opendir("/proc");
    if (!dir)
    {
        SetLastErrorFromErrno(errno);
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
        if (!ReadName(id, process.name))
            continue;
        process.id = id;
        out.push_back(process);
    }
    return true;
}

bool ProcessName(uint32_t id, std::u16string& name)
{
    if (id == 0)
    {
        name.clear();
        return false;
    }
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%u", id);
    if (access(path, F_OK) != 0)
    {
        name.clear();
        return false;
    }
    return ReadName(id, name);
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
        if (!ReadName(id, name) || name != *expectedName)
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
