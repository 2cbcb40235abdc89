/*
 * Reads and writes whole files in one call each through the POSIX file interface. ReadFile fills a
 * vector with the contents of a regular file; WriteFile creates or replaces a file from a block of
 * memory. Both first turn the UTF-16 path into a native one with PathToNative and report failure
 * as false, and errors from the system calls are passed on through SetLastErrorFromErrno.
 */
#include "Platform/ImageCodec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "Platform/FileSystem.h"
#include "Platform/LastError.h"

namespace Quenstrel::Platform::ImageCodec
{

bool ReadFile(std::u16string_view path, std::vector<uint8_t>& bytes)
{
    std::string native;
    if (!PathToNative(path, native))
        return false;
    // Not blocking, so that a FIFO under an image's name is refused rather than waited on.
    const int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    bool ok = true;
    struct stat st;
    if (fstat(fd, &st) != 0)
    {
        SetLastErrorFromErrno(errno);
        ok = false;
    }
    else if (!S_ISREG(st.st_mode))
    {
        SetLastErrorFromErrno(EACCES);
        ok = false;
    }
    else
    {
        try
        {
            // The size from fstat fixes how much is read: an empty file skips the loop and
            // succeeds, and bytes appended after this point are left out.
            bytes.resize(size_t(st.st_size));
            size_t done = 0;
            while (done < bytes.size())
            {
                const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                {
                    SetLastErrorFromErrno(errno);
                    ok = false;
                    break;
                }
                if (n == 0)
                {
                    bytes.resize(done);  // the file shrank meanwhile
                    break;
                }
                done += size_t(n);
            }
        }
        catch (const std::bad_alloc&)
        {
            SetLastErrorFromErrno(ENOMEM);
            ok = false;
        }
    }
    close(fd);
    return ok;
}

bool WriteFile(std::u16string_view path, const void* data, size_t size)
{
    std::string native;
    if (!PathToNative(path, native))
        return false;
    struct stat st;
    // Checked before the open because O_TRUNC would empty the file at once. A path that stat
    // cannot examine, such as a new file, goes on to open.
    if (stat(native.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))))
    {
        SetLastErrorFromErrno(EACCES);  // read-only is enforced here: the tests run as root
        return false;
    }
    const int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size)
    {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            SetLastErrorFromErrno(errno);
            close(fd);
            return false;
        }
        done += size_t(n);
    }
    // close can be the first call to report a delayed write error, so its result decides success
    // too.
    if (close(fd) != 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

}  // namespace Quenstrel::Platform::ImageCodec
