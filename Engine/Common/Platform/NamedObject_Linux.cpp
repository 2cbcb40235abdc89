#include "Platform/NamedObject.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
};

namespace
{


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
    // mapping never shrinks under a peer that has mapped it larger.
    while (flock(fd, LOCK_EX) != 0)
    {
        if (errno != EINTR)
        {
            Fail(fd, errno);
            return nullptr;
        }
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

    size_t mapped = size_t(st.st_size);
    void* view = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED)
    {
        Fail(fd, errno);
        return nullptr;
    }
    return new NamedMappingData{fd, view, mapped};
}

void* NamedMappingView(NamedMapping mapping)
{
    return mapping ? mapping->mView : nullptr;
}

size_t NamedMappingSize(NamedMapping mapping)
{
    return mapping ? mapping->mSize : 0;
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
