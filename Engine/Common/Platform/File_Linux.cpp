#include "Platform/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "Platform/FileSystem.h"
#include "Platform/FileSystem_Linux.h"
#include "Platform/LastError_Linux.h"

namespace Quenstrel::Platform
{

struct FileData
{
    int fd;
    bool writable;
};

namespace
{

constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorNegativeSeek = 131;

// The lock is taken on what open() found; a holder that replaces the file under its name and
// then lets go (a conversion does) frees only the file that is no longer there, and writes to it
// would be lost. So the name must still lead to the locked file, else the opening starts again;
// a name that keeps changing gives the sharing violation.
constexpr int kOpenAttempts = 100;

}  // namespace

FileHandle OpenFile(std::u16string_view path, FileMode mode)
{
    std::string native;
    if (!PathToNative(path, native))
        return nullptr;
    const bool writable = mode != FileMode::ReadShared;
    // Never O_TRUNC here: the file must first prove to be a writable regular file that nobody
    // else holds. Non-blocking, so that a FIFO or a device is refused instead of waited for.
    int flags = (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const bool creates = mode == FileMode::CreateReadWrite || mode == FileMode::OpenOrCreateReadWrite;
    if (creates)
        flags |= O_CREAT;
    for (int attempt = 1;; ++attempt)
    {
        Descriptor fd(open(native.c_str(), flags, 0666));
        if (fd.Get() < 0)
        {
            if (errno == EISDIR || errno == ENXIO)  // a directory; a FIFO without a reader
                SetLastError(kErrorAccessDenied);
            else if (errno == ENOENT && creates)
                SetLastError(3);  // with O_CREAT only the folder can be missing
            else if (errno == ENOENT)
                SetNotFound(native);
            else
                SetLastErrorFromErrno(errno);
            return nullptr;
        }
        struct stat st;
        if (fstat(fd.Get(), &st) != 0)
        {
            SetLastErrorFromErrno(errno);
            return nullptr;
        }
        // The read-only attribute is the owner-write bit, enforced here: the tests run as root.
        if (!S_ISREG(st.st_mode) || (writable && !(st.st_mode & S_IWUSR)))
        {
            SetLastError(kErrorAccessDenied);
            return nullptr;
        }
        // flock locks belong to the open file description, so two handles of one process exclude
        // each other as two processes do.
        int lockResult;
        do
            lockResult = flock(fd.Get(), (writable ? LOCK_EX : LOCK_SH) | LOCK_NB);
        while (lockResult != 0 && errno == EINTR);
        if (lockResult != 0)
        {
            if (errno == EWOULDBLOCK)
                SetLastError(kErrorSharingViolation);
            else
                SetLastErrorFromErrno(errno);
            return nullptr;
        }
        struct stat named;
        if (stat(native.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino)
        {
            if (attempt < kOpenAttempts)
                continue;
            SetLastError(kErrorSharingViolation);
            return nullptr;
        }
        if (mode == FileMode::CreateReadWrite && ftruncate(fd.Get(), 0) != 0)
        {
            SetLastErrorFromErrno(errno);
            return nullptr;
        }
        const int status = fcntl(fd.Get(), F_GETFL);
        if (status >= 0)
            fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK);
        return new FileData{fd.Release(), writable};
    }
}

bool CloseFile(FileHandle file)
{
    if (!file)
        return true;
    // The descriptor is gone after close() whatever it reports (EINTR included), so the handle
    // is released in every case and never closed twice.
    const int result = close(file->fd);
    const int error = errno;
    delete file;
    if (result != 0 && error != EINTR)
    {
        SetLastErrorFromErrno(error);
        return false;
    }
    return true;
}

bool ReadFile(FileHandle file, void* data, uint32_t size, uint32_t& done)
{
    done = 0;
    char* bytes = static_cast<char*>(data);
    while (done < size)
    {
        const ssize_t n = read(file->fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            SetLastErrorFromErrno(errno);
            return false;
        }
        if (n == 0)
            break;
        done += uint32_t(n);
    }
    return true;
}

bool WriteFile(FileHandle file, const void* data, uint32_t size, uint32_t& done)
{
    done = 0;
    if (!file->writable)
    {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    while (done < size)
    {
        const ssize_t n = write(file->fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            SetLastErrorFromErrno(n < 0 ? errno : ENOSPC);
            return false;
        }
        done += uint32_t(n);
    }
    return true;
}

bool SeekFile(FileHandle file, int64_t offset, FileOrigin origin, uint64_t& position)
{
    // The base is read without moving the position, so a refused seek moves nothing.
    int64_t base = 0;
    if (origin == FileOrigin::Current)
    {
        const off_t here = lseek(file->fd, 0, SEEK_CUR);
        if (here < 0)
        {
            SetLastErrorFromErrno(errno);
            return false;
        }
        base = here;
    }
    else if (origin == FileOrigin::End)
    {
        struct stat st;
        if (fstat(file->fd, &st) != 0)
        {
            SetLastErrorFromErrno(errno);
            return false;
        }
        base = st.st_size;
    }
    // The target in 64 bits: before the start is refused, as is a sum past the largest offset.
    if (offset < 0 && base + offset < 0)
    {
        SetLastError(kErrorNegativeSeek);
        return false;
    }
    if (offset > 0 && base > INT64_MAX - offset)
    {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    const off_t target = lseek(file->fd, off_t(base + offset), SEEK_SET);
    if (target < 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    position = uint64_t(target);
    return true;
}

bool FileSize(FileHandle file, uint64_t& size)
{
    struct stat st;
    if (fstat(file->fd, &st) != 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    size = uint64_t(st.st_size);
    return true;
}

bool TruncateFile(FileHandle file)
{
    if (!file->writable)
    {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    const off_t here = lseek(file->fd, 0, SEEK_CUR);
    if (here < 0 || ftruncate(file->fd, here) != 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool FlushFile(FileHandle file)
{
    if (!file->writable)
    {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    if (fsync(file->fd) != 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

}  // namespace Quenstrel::Platform
