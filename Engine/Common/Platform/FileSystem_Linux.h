// What the layer's Linux file code shares between its modules (the file system and the file
// handles): an owned descriptor and the Windows reading of a missing file. Internal to the
// layer and Linux only; nothing here is exported.
#pragma once

#include <unistd.h>

#include <string>

namespace Quenstrel::Platform
{

// A descriptor closed when it goes out of scope, unless released.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : mFd(fd) {}
    ~Descriptor()
    {
        if (mFd >= 0)
            close(mFd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return mFd; }
    int Release()
    {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }

private:
    int mFd;
};

// The directory of a native path without trailing separators, and its last name.
void SplitNative(const std::string& native, std::string& directory, std::string& name);

// ENOENT as Windows reports it: 3 when the folder of the path is missing too, else 2.
void SetNotFound(const std::string& native);

}  // namespace Quenstrel::Platform
