// Files opened the Windows way, for the file streams: a handle with 64-bit positions, share
// modes, the read-only attribute and the Windows numbering of errors. The stream above keeps
// its 32-bit contract on top of these positions.
//
// Share modes hold between every two handles, also within one process: a handle opened for
// reading shares the file with other readers, one opened for writing with nobody, so the second
// of two conflicting openings fails with a sharing violation (32) at once, never waiting. A
// file without its owner-write bit is read-only: opening it for writing fails with 5, as does
// opening a directory or anything but a regular file (a FIFO or a device is never waited for).
// A missing file fails with 2, or 3 when its folder is missing too; paths are in library form
// (Platform/FileSystem.h).
//
// A handle belongs to one thread at a time: the functions are thread-safe for different
// handles, and a handle's owner serialises its own calls. Every failing call sets the layer's
// last error (Platform/LastError.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

struct FileData;
using FileHandle = FileData*;  // opaque; null stands for no file

enum class FileMode
{
    ReadShared,      // an existing file, for reading; other readers may open it too
    ReadWrite,       // an existing file, for reading and writing, shared with nobody
    CreateReadWrite,  // created, or an existing one truncated to 0 bytes; shared with nobody
    OpenOrCreateReadWrite  // an existing file as it is, or a new empty one, in one step; shared with nobody
};

enum class FileOrigin
{
    Begin,
    Current,
    End
};

// Opens the file; null on failure. A file is truncated only once it is known to be a
// writable regular file that nobody else has open. The handle is to the file that the path
// names once its share mode is had: a file that a holder replaced under the name meanwhile is
// never the one opened.
QUENSTREL_COMMON_API FileHandle OpenFile(std::u16string_view path, FileMode mode);

// Releases the handle in every case; false when the system reported an error while letting go
// of the file (its data may not all have reached the disk). Null does nothing and gives true.
QUENSTREL_COMMON_API bool CloseFile(FileHandle file);

// Reads up to `size` bytes at the position and moves it past them; `done` is the number read,
// fewer only at the end of the file or when the call fails.
QUENSTREL_COMMON_API bool ReadFile(FileHandle file, void* data, uint32_t size, uint32_t& done);

// Writes `size` bytes at the position (a position past the end fills the gap with zeros) and
// moves it past them; `done` is the number written, fewer only when the call fails (112 for a
// full disk). A handle opened for reading fails with 5.
QUENSTREL_COMMON_API bool WriteFile(FileHandle file, const void* data, uint32_t size, uint32_t& done);

// Moves the position by `offset` from the origin; `position` becomes the new one. A position
// past the end is allowed; one before the start fails with 131 and moves nothing.
QUENSTREL_COMMON_API bool SeekFile(FileHandle file, int64_t offset, FileOrigin origin, uint64_t& position);

// The file's size in bytes.
QUENSTREL_COMMON_API bool FileSize(FileHandle file, uint64_t& size);

// Cuts or extends the file to end at the position.
QUENSTREL_COMMON_API bool TruncateFile(FileHandle file);

// Writes the file's data through to the disk.
QUENSTREL_COMMON_API bool FlushFile(FileHandle file);

}  // namespace Quenstrel::Platform
