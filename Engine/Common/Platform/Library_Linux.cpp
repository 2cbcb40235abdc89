/*
 * Wraps dlopen, dlsym and dlclose behind an opaque handle and reports failed opens as Windows
 * error codes. OpenLibrary converts the name, as a path or as bare text, and has SetOpenFailure
 * work out the code when dlopen refuses. The handle is dlopen's pointer held as an integer, which
 * the other two functions cast back.
 */
#include "Platform/Library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <string>

#include "Platform/FileSystem.h"
#include "Platform/LastError_Linux.h"

namespace Quenstrel::Platform
{

namespace
{

bool HasSeparator(std::u16string_view name)
{
    return name.find(u'\\') != std::u16string_view::npos || name.find(u'/') != std::u16string_view::npos;
}

// dlopen tells why only in text, so the reason is found again from the file itself.
void SetOpenFailure(const std::string& native, bool path)
{
    // A bare name went through the loader's search, so there is no single file to examine.
    if (!path)
    {
        SetLastError(2);
        return;
    }
    struct stat st;
    if (stat(native.c_str(), &st) == 0)
    {
        SetLastError(access(native.c_str(), R_OK) == 0 ? 193 : 5);
        return;
    }
    // Still the errno of the stat above, so no other call may come between them.
    if (errno == EACCES)
    {
        SetLastError(5);
        return;
    }
    // "/opt/x.so" gives "/opt"; "/x.so" has its slash at 0, where the cut would leave an empty
    // name.
    const size_t slash = native.rfind('/');
    const std::string folder = slash == 0 ? std::string("/") : native.substr(0, slash);
    SetLastError(stat(folder.c_str(), &st) == 0 ? 2 : 3);
}

}  // namespace

LibraryHandle OpenLibrary(std::u16string_view name)
{
    if (name.empty())
    {
        SetLastError(87);
        return LibraryHandle::None;
    }
    std::string native;
    const bool path = HasSeparator(name);
    // Each conversion sets its own last error.
    if (!(path ? PathToNative(name, native) : NativeNameFromText(name, native)))
        return LibraryHandle::None;
    void* handle = dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
    {
        SetOpenFailure(native, path);
        return LibraryHandle::None;
    }
    return LibraryHandle(reinterpret_cast<uintptr_t>(handle));
}

bool CloseLibrary(LibraryHandle library)
{
    if (library == LibraryHandle::None)
    {
        SetLastError(6);
        return false;
    }
    return dlclose(reinterpret_cast<void*>(library)) == 0;
}

void* LibrarySymbol(LibraryHandle library, const char* name)
{
    if (library == LibraryHandle::None || !name)
        return nullptr;
    return dlsym(reinterpret_cast<void*>(library), name);
}

}  // namespace Quenstrel::Platform
