// The file system as the library sees it: paths in library form, directory listings with the
// Windows matching rules, attributes, file times, directories, the current directory and the
// program's own path. cPath and the file and image modules call nothing else to reach files.
//
// Library form: UTF-16, "\" as separator ("/" accepted too), no drive. To native, separators
// become "/", runs of them collapse, "." is dropped and ".." removes the previous component
// (lexically, before the system sees the path); a relative path is taken against the current
// directory. A path with a drive letter ("C:...") or a UNC path ("\\server\share") fails with
// error 3: no drive is mapped. Names are UTF-8 on disk; a byte of a name that is not valid
// UTF-8 becomes U+DC80 + byte in library form and turns back into that byte, and a "\" inside
// a name on disk (an ordinary byte here) becomes U+DC5C and back, so every name round-trips and
// no name on disk ever gains a separator or a "." / ".." step in library form.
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

// The stand-in of the byte "\" inside a name on disk.
constexpr char16_t kNativeBackslashEscape = 0xDC5C;

// A name in library form as the bytes of the name on disk. Fails with the last error of an
// invalid parameter (87) for a NUL, a separator ("\" or "/": a name holds none) or a lone
// surrogate other than the escapes U+DC5C and U+DC80 to U+DCFF.
QUENSTREL_COMMON_API bool NativeNameFromText(std::u16string_view text, std::string& native);

// The bytes of a name on disk in library form; never fails. The result holds no "\", so a name
// on disk stays one name.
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

// Deletes a directory with everything in it: directories by this same rule, anything else as
// RemoveFile would (a read-only file stays). Failures inside the tree are ignored; the result
// is whether the directory itself went. The walk goes by open directories, never resolving a
// path again, and follows no link: a link met anywhere, or swapped in for a directory during
// the walk, is removed itself and its target left alone. When the path itself is a link (also
// written with a trailing separator) only the link goes. False with 5 for a path that names the
// root, with 3 when the path is missing or no directory.
QUENSTREL_COMMON_API bool RemoveDirectoryTree(std::u16string_view path);

// The whole contents of a regular file. False for a file that is missing (2, or 3 when its
// directory is missing), a directory or anything but a regular file (5; a FIFO or a device is
// never waited for), or one too large to hold in memory (8, or 223 past the layer's limit).
QUENSTREL_COMMON_API bool ReadWholeFile(std::u16string_view path, std::vector<uint8_t>& bytes);

// Replaces the contents of a file with `size` bytes, creating the file when it is missing.
// False, with nothing written, for a directory, anything but a regular file or a file whose
// read-only attribute is set (5), and for a missing directory (3).
QUENSTREL_COMMON_API bool WriteWholeFile(std::u16string_view path, const void* data, size_t size);

// Moves the file `from` over `to` in one step: `to` then names the moved file, and no moment
// exists at which it names neither the old nor the new one. Both must lie on one file system
// (17 otherwise). The moved file takes the access rights of the file it replaces. A read-only
// or non-regular `to`, or a `from` that is no regular file, fails with 5 and moves nothing.
QUENSTREL_COMMON_API bool ReplaceFile(std::u16string_view from, std::u16string_view to);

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

// ---- Within the layer: the portable rules (FileSystem.cpp) and what they need from the system
// half (FileSystem_Linux.cpp). Not exported.

// The largest file ReadWholeFile takes.
constexpr uint64_t kMaxWholeFileSize = uint64_t(1) << 31;

// The current directory as an absolute native path; false with the last error set.
bool NativeCurrentDirectory(std::string& native);

// The Windows matching of searches: WildcardMatch with an empty final '*' allowed, and a final
// ".*" that also matches a name without a dot.
bool FindPatternMatches(std::u16string_view name, std::u16string_view pattern);

// A snapshot in the order searches report it: by name, in UTF-16 code units.
void SortFindEntries(std::vector<FindEntry>& entries);

// Seconds and nanoseconds since 1970 (UTC) as a file time; 0 before 1601.
uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);

// A file time as whole seconds since 1970 (UTC).
int64_t UnixSecondsFromFileTime(uint64_t fileTime);

// What an entry on disk is, for the attribute rules.
enum class EntryKind
{
    Unknown,  // a link whose target cannot be read
    Directory,
    Regular,
    Other,
};

// The attributes of the entry `name` of the given kind; `link` when the entry is a symbolic
// link, the kind and write bit then being its target's.
uint32_t AttributesFor(std::u16string_view name, bool link, EntryKind kind, bool ownerWritable);

}  // namespace Quenstrel::Platform
