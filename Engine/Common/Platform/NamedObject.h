// Named objects shared between processes of one user: the directory they live in, the file name
// of a named object, and named mappings (the shared memory of the engine channels). Named events
// use the same directory and file names (Platform/Event.h).
//
// The binding with any peer process: a named object is the file D + "/" + name, where D is the
// environment variable QUENSTREL_IPC_DIR (default "/dev/shm") and the name is taken verbatim in
// UTF-8; a name containing "/" or NUL is refused. Files are created with mode 0600 and opened
// without following links; a file of another user or of another type is refused. A mapping is
// a regular file, grown (never shrunk) to the requested size under flock(LOCK_EX) and mapped
// whole and shared. Nothing is unlinked. Any process of the user may shrink the file, and a
// mapping's view then faults past the new end: whoever must outlive its peer reads and writes
// through ReadNamedMapping and WriteNamedMapping instead.
//
// All functions are thread-safe. A mapping handle may be used from any thread; closing it while
// another thread still uses its view is the caller's fault.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

// The directory of named objects: QUENSTREL_IPC_DIR when set and not empty, else "/dev/shm".
// Read at every call, so a process (or a test) may change it between objects.
QUENSTREL_COMMON_API std::string NamedObjectDirectory();

// The native path of the named object `name`. False, with the last error of an invalid
// parameter, for an empty name, a name containing "/" or NUL, or one that is not valid UTF-16.
QUENSTREL_COMMON_API bool NamedObjectPath(std::u16string_view name, std::string& path);

struct NamedMappingData;
using NamedMapping = NamedMappingData*;  // opaque; null stands for no mapping

// Creates the named mapping, or opens it when it exists, grows it to at least `size` bytes and
// maps all of it read-write and shared. A mapping made larger by its creator keeps its size. A
// new mapping reads as zeros. Only a file that must grow takes the lock, and waits for it at most
// 200 ms. Returns null and sets the last error on failure: an invalid name or a size of 0
// (invalid parameter), a missing directory (2 or 3), a link, a file that is not regular or
// belongs to another user (5), a lock held by another process all that time (170), or a failing
// system call.
QUENSTREL_COMMON_API NamedMapping OpenNamedMapping(std::u16string_view name, size_t size);

// The start of the mapped bytes, and their number (the file's size when it was mapped).
QUENSTREL_COMMON_API void* NamedMappingView(NamedMapping mapping);
QUENSTREL_COMMON_API size_t NamedMappingSize(NamedMapping mapping);

// Copy size bytes between the file's bytes at offset and memory, through the file itself, so a
// file that a peer shrank or emptied meanwhile costs a short count, never a fault. A read gives
// the bytes up to the end of the file in count (fewer than size there). A write is one system
// call for head and body together (either may be empty), laid out one after the other; past
// the end of a shrunken file it grows the file again. Both fail, setting the last error, for a
// range beyond NamedMappingSize (invalid parameter) or a failing system call; a write that
// wrote less than asked fails too.
QUENSTREL_COMMON_API bool ReadNamedMapping(NamedMapping mapping, size_t offset, void* buffer, size_t size, size_t& count);
QUENSTREL_COMMON_API bool WriteNamedMapping(NamedMapping mapping, size_t offset, const void* head, size_t headSize,
                                            const void* body, size_t bodySize);

// True when the mapping's name no longer leads to its file: the file was removed, or another
// stands under the name (a peer that made the object anew). False for null, and when the system
// cannot tell.
QUENSTREL_COMMON_API bool NamedMappingReplaced(NamedMapping mapping);

// Unmaps and closes; the file stays. Null does nothing.
QUENSTREL_COMMON_API void CloseNamedMapping(NamedMapping mapping);

}  // namespace Quenstrel::Platform
