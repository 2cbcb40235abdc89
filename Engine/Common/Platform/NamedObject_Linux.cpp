#include "Platform/NamedObject.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "Platform/LastError_Linux.h"
#include "Platform/Utf8.h"

namespace Quenstrel::Platform
{

struct NamedMappingData
{
    int mFd;
    void* mView;
    size_t mSize;
    std::string mPath;
};

namespace
{

// How long an open that must grow the file waits for another process's lock. A peer holds it
// only to grow the file; one that keeps it is stuck or hostile, and the open fails rather than
// hold up the caller (the system clock, not a test's clock source: this bounds a real wait).
constexpr int64_t kLockWaitNs = 200'000'000;
constexpr long kLockRetryNs = 1'000'000;

int64_t MonotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// flock has no time-out: a non-blocking try, again every millisecond until the deadline. False
// with errno set; EWOULDBLOCK when the lock stayed taken.
bool LockWithin(int fd, int64_t waitNs)
{
    const int64_t deadline = MonotonicNs() + waitNs;
    for (;;)
    {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || MonotonicNs() >= deadline)
            return false;
        timespec pause{0, kLockRetryNs};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
    }
}

int Fail(int fd, int errnoValue)
{
    if (fd >= 0)
        close(fd);
    SetLastErrorFromErrno(errnoValue);
    return -1;
}

}  // namespace

std::string NamedObjectDirectory()
{
    const char* dir = std::getenv("QUENSTREL_IPC_DIR");
    return dir && *dir ? std::string(dir) : std::string("/dev/shm");
}

bool NamedObjectPath(std::u16string_view name, std::string& path)
{
    std::string utf8;
    if (name.empty() || name.find(u'/') != name.npos || name.find(u'\0') != name.npos || !Utf16ToUtf8(name, Utf8Policy::Refuse, utf8))
    {
        SetLastErrorFromErrno(EINVAL);
        return false;
    }
    path = NamedObjectDirectory() + "/" + utf8;
    return true;
}

NamedMapping OpenNamedMapping(std::u16string_view name, size_t size)
{
    std::string path;
    if (!NamedObjectPath(name, path))
        return nullptr;
    if (size == 0 || size > size_t(SSIZE_MAX))
    {
        SetLastErrorFromErrno(EINVAL);
        return nullptr;
    }

    // O_NONBLOCK keeps a FIFO planted under the name from blocking the open; the type check
    // below refuses it.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
    {
        // O_NOFOLLOW reports a link as ELOOP; to a caller it is a refused object, as for events.
        Fail(-1, errno == ELOOP ? EACCES : errno);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
    {
        Fail(fd, errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid())
    {
        Fail(fd, EACCES);
        return nullptr;
    }

    // Both sides may grow the file at once; the lock makes "grow when smaller" one step, so a
    // mapping never shrinks under a peer that has mapped it larger. A file already whole is
    // never grown, so it needs no lock, and a process that holds the lock cannot hold up its
    // open.
    if (size_t(st.st_size) < size)
    {
        if (!LockWithin(fd, kLockWaitNs))
        {
            Fail(fd, errno);
            return nullptr;
        }
        int err = 0;
        if (fstat(fd, &st) != 0)
            err = errno;
        else if (size_t(st.st_size) < size)
        {
            if (ftruncate(fd, off_t(size)) != 0)
                err = errno;
            else
                st.st_size = off_t(size);
        }
        flock(fd, LOCK_UN);
        if (err)
        {
            Fail(fd, err);
            return nullptr;
        }
    }

    size_t mapped = size_t(st.st_size);
    void* view = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED)
    {
        Fail(fd, errno);
        return nullptr;
    }
    return new NamedMappingData{fd, view, mapped, path};
}

void* NamedMappingView(NamedMapping mapping)
{
    return mapping ? mapping->mView : nullptr;
}

size_t NamedMappingSize(NamedMapping mapping)
{
    return mapping ? mapping->mSize : 0;
}

bool ReadNamedMapping(NamedMapping mapping, size_t offset, void* buffer, size_t size, size_t& count)
{
    count = 0;
    if (!mapping || offset > mapping->mSize || size > mapping->mSize - offset)
    {
        SetLastErrorFromErrno(EINVAL);
        return false;
    }
    char* out = static_cast<char*>(buffer);
    while (count < size)
    {
        const ssize_t n = pread(mapping->mFd, out + count, size - count, off_t(offset + count));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            SetLastErrorFromErrno(errno);
            return false;
        }
        if (n == 0)
            break;  // the end of a file shrunk by a peer
        count += size_t(n);
    }
    return true;
}

bool WriteNamedMapping(NamedMapping mapping, size_t offset, const void* head, size_t headSize, const void* body,
                       size_t bodySize)
{
    const size_t total = headSize + bodySize;
    if (!mapping || total < headSize || offset > mapping->mSize || total > mapping->mSize - offset)
    {
        SetLastErrorFromErrno(EINVAL);
        return false;
    }
    size_t done = 0;
    while (done < total)
    {
        iovec parts[2];
        int count = 0;
        if (done < headSize)
            parts[count++] = {const_cast<char*>(static_cast<const char*>(head)) + done, headSize - done};
        const size_t bodyDone = done > headSize ? done - headSize : 0;
        if (bodySize > bodyDone)
            parts[count++] = {const_cast<char*>(static_cast<const char*>(body)) + bodyDone, bodySize - bodyDone};
        const ssize_t n = pwritev(mapping->mFd, parts, count, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            SetLastErrorFromErrno(n < 0 ? errno : EIO);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool NamedMappingReplaced(NamedMapping mapping)
{
    if (!mapping)
        return false;
    struct stat named;
    struct stat open;
    if (lstat(mapping->mPath.c_str(), &named) != 0)
        return errno == ENOENT;
    return fstat(mapping->mFd, &open) == 0 && (named.st_dev != open.st_dev || named.st_ino != open.st_ino);
}

void CloseNamedMapping(NamedMapping mapping)
{
    if (!mapping)
        return;
    munmap(mapping->mView, mapping->mSize);
    close(mapping->mFd);
    delete mapping;
}

}  // namespace Quenstrel::Platform
