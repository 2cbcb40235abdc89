// Limits a test puts on its own child process: a descriptor table filled up to its limit, a
// kernel that refuses the vector futex wait as kernels before 5.16 do, and a file-size limit that
// stands in for a full disk. They change the whole process, so they are for a child process (a
// death test, a child role) only.
#pragma once

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace TestSupport
{

// Lowers the limit of open descriptors to just above what is open now and fills the table up but
// for free slots; the descriptors that fill it, for the caller to close. Exits with 16 when the
// limit stays.
inline std::vector<int> FillTheDescriptorTable(int free = 0)
{
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = rlim_t(highest) + 64;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        _exit(16);
    std::vector<int> fillers;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
        fillers.push_back(fd);
    for (int i = 0; i < free && !fillers.empty(); ++i)
    {
        close(fillers.back());
        fillers.pop_back();
    }
    return fillers;
}

// Makes the vector futex wait fail with ENOSYS for this process and its threads; false when the
// system refused the filter.
inline bool RefuseVectorWait()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_futex_waitv, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

// Makes every file of this process end at `bytes` as if the disk were full there: a write that
// reaches it falls short, and the next one fails with EFBIG instead of raising SIGXFSZ. Exits
// with 17 when the limit is refused.
inline void LimitFileSize(uint64_t bytes)
{
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(bytes);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        _exit(17);
}

// Space is back: the file-size limit returns to its hard limit.
inline void LiftFileSizeLimit()
{
    rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        _exit(17);
}

}  // namespace TestSupport
