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

#include "Platform/LastError.h"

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

// UTF-16 to UTF-8; false for a lone surrogate, which has no UTF-8 form that a peer could match.
bool ToUtf8(std::u16string_view text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i)
    {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00)
        {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] >= 0xE000)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        else if (c >= 0xDC00 && c < 0xE000)
            return false;
        if (c < 0x80)
            out += char(c);
        else if (c < 0x800)
        {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
        else
        {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return true;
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
    if (name.empty() || name.find(u'/') != name.npos || name.find(u'\0') != name.npos || !ToUtf8(name, utf8))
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
