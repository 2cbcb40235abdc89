// The file system as the library sees it: paths in library form, directory listings with the
// Windows matching rules, attributes, file times, directories, the current directory and the
// program's own path. cPath and the file and image modules call nothing else to reach files.
//
// Library form: UTF-16, "\" as separator ("/" accepted too), no drive. To native, separators
// become "/", runs of them collapse, "." is dropped and ".." removes the previous component
// (lexically, before the system sees the path); a relative path is taken against the current
// directory. A path with a drive letter ("C:...") or a UNC path ("\\server\share") fails with
// error 3: no drive is mapped. Names are UTF-8 on disk; a byte of a name that is not valid
// UTF-8 becomes U+DC80 + byte in library form and turns back into that byte, so every name
// round-trips.
//
// Attributes: read-only 0x01 (a regular file without its owner-write bit), hidden 0x02 (a name
// that starts with "."), directory 0x10, archive 0x20 (a regular file), reparse point 0x400 (a
// symbolic link; the other bits then describe its target). The layer enforces read-only itself,
// since the tests run as root: deleting a read-only file fails with 5.
//
// File times count 100 ns since 1 January 1601 (UTC). The creation time is the birth time where
// the file system records one, else the last-write time.
//
// Every function is thread-safe and sets the layer's last error (Platform/LastError.h) when it
// fails. The current directory is one per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

constexpr uint32_t kFileAttributeReadOnly = 0x01;
constexpr uint32_t kFileAttributeHidden = 0x02;
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeArchive = 0x20;
constexpr uint32_t kFileAttributeReparsePoint = 0x400;
constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// The longest path the system takes, in characters with the terminator. Library code that
// builds paths refuses longer results instead of cutting them.
constexpr size_t kMaxPathLength = 4096;

// A name in library form as the bytes of the name on disk. Fails with the last error of an
// invalid parameter (EINVAL) for a NUL or a lone surrogate other than the escapes U+DC80 to
// U+DCFF.
QUENSTREL_COMMON_API bool NativeNameFromText(std::u16string_view text, std::string& native);

// The bytes of a name on disk in library form; never fails.
QUENSTREL_COMMON_API std::u16string TextFromNativeName(std::string_view native);

// A library path as an absolute, normalised native path. A trailing separator of the input is
// kept (so "file\" names no file, as on Windows). False for an empty path, a drive letter or a
// UNC path (error 3), a name that cannot be converted, or a current directory that is gone.
QUENSTREL_COMMON_API bool PathToNative(std::u16string_view path, std::string& native);

// A native path in library form: "/opt/x/bin" is "\opt\x\bin".
QUENSTREL_COMMON_API std::u16string PathFromNative(std::string_view native);

// One entry of a directory listing.
struct FindEntry
{
    std::u16string name;  // the entry's own name, without directory
    uint32_t attributes = 0;
    uint64_t creationTime = 0;
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    uint64_t size = 0;  // in bytes; 0 for directories
};

// The entries that a search pattern names, as a snapshot sorted by name (UTF-16 code units).
// The pattern is a directory followed by one name; a name with "*" or "?" is matched against
// every entry of the directory with the Windows rules ("*" matches any run, also an empty one;
// "?" one character; a final ".*" also matches a name without extension, so "*.*" matches
// every name; ASCII letters match in either case), "." and ".." included. A name without
// wildcards names that one entry, in its exact case. A pattern that ends with a separator names
// nothing. False, with error 2, when nothing matches; with error 3 when the directory is missing.
QUENSTREL_COMMON_API bool FindEntries(std::u16string_view pattern, std::vector<FindEntry>& entries);

// The attributes of a file or directory, or kInvalidFileAttributes on failure.
QUENSTREL_COMMON_API uint32_t FileAttributes(std::u16string_view path);

// Applies the read-only bit of `attributes` to a regular file (its owner-write bit); the other
// bits cannot be changed and are ignored. Setting read-only on a directory fails with 5.
QUENSTREL_COMMON_API bool SetFileAttributes(std::u16string_view path, uint32_t attributes);

// Creates one directory (parents are not created); an existing one fails with 183.
QUENSTREL_COMMON_API bool MakeDirectory(std::u16string_view path);

// Removes an empty directory.
QUENSTREL_COMMON_API bool RemoveDirectory(std::u16string_view path);

// Deletes a file or a symbolic link (never its target). A directory, or a read-only file, fails
// with 5.
QUENSTREL_COMMON_API bool RemoveFile(std::u16string_view path);

// The current directory in library form, without a trailing separator (the root is "\"). False
// when it cannot be read, for example when it was deleted.
QUENSTREL_COMMON_API bool CurrentDirectory(std::u16string& path);

// Changes the current directory of the process.
QUENSTREL_COMMON_API bool ChangeCurrentDirectory(std::u16string_view path);

// A moment broken down into the calendar of the local time zone.
struct LocalTime
{
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// Now, as a file time (100 ns since 1601, UTC).
QUENSTREL_COMMON_API uint64_t CurrentFileTime();

// A file time in the local time zone; false for a time the calendar cannot hold.
QUENSTREL_COMMON_API bool FileTimeToLocalTime(uint64_t fileTime, LocalTime& local);

// The running program's own file in library form (from /proc/self/exe); empty on failure.
QUENSTREL_COMMON_API std::u16string ProgramPath();

}  // namespace Quenstrel::Platform
