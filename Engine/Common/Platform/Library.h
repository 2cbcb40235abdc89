// Shared objects loaded into the process at run time, for cSystemInfo::LoadLibraryW and hosts
// that extend themselves with plug-in libraries. A name with a separator ("\" or "/") is a path
// in library form, taken against the current directory when it is relative; a bare name is
// looked up by the system's own search (the run path of the program, the configured library
// folders), never in the current directory. Loading resolves every symbol of the object at
// once, so a library that loads is complete.
//
// Threads: every function may be called from any thread. A handle stays valid until it is
// closed as many times as it was opened; the same object opened twice gives the same handle.
#pragma once

#include <cstdint>
#include <string_view>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

enum class LibraryHandle : uintptr_t
{
    None = 0
};

// Maps the shared object into the process, or counts one more use of it when it is there
// already. None on failure, with the last error 2 for a file that is missing (3 when its folder
// is) or a bare name the search does not find, 5 for a file or folder that may not be read,
// 193 for a file that is no loadable object, 87 for an empty name or one that cannot be
// converted.
QUENSTREL_COMMON_API LibraryHandle OpenLibrary(std::u16string_view name);

// Counts one use less; the object leaves the process when no use is left. False for None.
QUENSTREL_COMMON_API bool CloseLibrary(LibraryHandle library);

// The address of the object's exported symbol, or null when it exports none of that name.
QUENSTREL_COMMON_API void* LibrarySymbol(LibraryHandle library, const char* name);

}  // namespace Quenstrel::Platform
