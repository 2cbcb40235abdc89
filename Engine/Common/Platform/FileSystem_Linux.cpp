/*
 * Carries out file, directory, attribute and time requests with Linux system calls. A function
 * that takes a path in library form first has PathToNative turn it into an absolute native path,
 * makes its calls on that, and reports a failure by setting the last error and returning its
 * failure value. Checks use lstat or fstatat without following where a link itself matters, and an
 * open descriptor where the object checked must be the one then read, written or emptied. The
 * helpers in the unnamed namespace set no last error, so their callers do. The one state shared
 * between calls is the current directory of the process.
 */
#include "Platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <ctime>
#include <memory>
#include <new>

#include "Platform/FileSystem_Linux.h"
#include "Platform/LastError_Linux.h"

namespace Quenstrel::Platform
{

// Cuts at the last "/", so the input must be an absolute path. "/a/b" gives "/a" and "b"; "/a"
// gives "/" and "a", where a plain cut would leave the directory empty. "/" and "/a/b/" give an
// empty name, which FindEntries relies on to recognise the root.
void SplitNative(const std::string& native, std::string& directory, std::string& name)
{
    const size_t slash = native.rfind('/');
    directory = slash == 0 ? std::string("/") : native.substr(0, slash);
    name = native.substr(slash + 1);
}

// Tells a missing file from a missing directory after a call failed with ENOENT, which stands for
// both. For "/a/b/c" it looks at "/a/b": if that cannot be reached the error is 3, otherwise the
// one that ENOENT maps to.
void SetNotFound(const std::string& native)
{
    std::string directory, name;
    SplitNative(native, directory, name);
    if (access(directory.c_str(), F_OK) != 0)
        SetLastError(3);
    else
        SetLastErrorFromErrno(ENOENT);
}

namespace
{

// Expects the data of a link's target, not of the link: a link's own mode is neither directory nor
// regular and would come out as Other.
EntryKind KindOf(const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
        return EntryKind::Directory;
    if (S_ISREG(st.st_mode))
        return EntryKind::Regular;
    return EntryKind::Other;
}

// The name's attributes from its own entry (lstat) and, for a link, from its target.
uint32_t AttributesOf(std::u16string_view name, const struct stat& own, const struct stat* target)
{
    const bool link = S_ISLNK(own.st_mode);
    // For a link, kind and write bit come from the target; a null target means that it could not
    // be read. The write bit is then passed as true, so a dangling link is not described as
    // write-protected.
    const struct stat* st = link ? target : &own;
    if (!st)
        return AttributesFor(name, link, EntryKind::Unknown, true);
    return AttributesFor(name, link, KindOf(*st), (st->st_mode & S_IWUSR) != 0);
}

// Fills an entry from the file `name` of the open directory `dirFd` (or a path when dirFd is
// AT_FDCWD). False when the entry is gone.
bool DescribeEntry(int dirFd, const char* nativeName, std::u16string name, FindEntry& entry)
{
    struct statx sx;
    // statx is needed for the birth time, which struct stat does not carry; the stat calls below
    // supply the mode that AttributesOf works on. Links are not followed here, so the times and
    // the size of a link are its own.
    if (statx(dirFd, nativeName, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    struct stat own;
    if (fstatat(dirFd, nativeName, &own, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    struct stat target;
    const struct stat* targetPtr = nullptr;
    // A target that cannot be read is no failure: the pointer stays null and the link is still
    // listed.
    if (S_ISLNK(own.st_mode) && fstatat(dirFd, nativeName, &target, 0) == 0)
        targetPtr = &target;
    // The attributes must be worked out before the name is moved into the entry on the next line.
    entry.attributes = AttributesOf(name, own, targetPtr);
    entry.name = std::move(name);
    entry.lastWriteTime = FileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    entry.lastAccessTime = FileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    // The mask says which fields the file system really filled in; without the birth time bit,
    // stx_btime must not be used. The last-write time must already be set at this point, as it is
    // the fallback.
    entry.creationTime = (sx.stx_mask & STATX_BTIME) ? FileTimeFromUnix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                                     : entry.lastWriteTime;
    // The directory bit describes a link's target, so a link to a directory also gets size 0.
    entry.size = (entry.attributes & kFileAttributeDirectory) ? 0 : uint64_t(sx.stx_size);
    return true;
}

// Deleter that lets a unique_ptr own a directory stream. closedir also closes the descriptor the
// stream was made from, so that one must not be closed separately.
struct DirCloser
{
    void operator()(DIR* dir) const { closedir(dir); }
};

// The file rule of RemoveFile, for the entry `name` of an open directory.
bool RemoveEntryAt(int dirFd, const char* name)
{
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // Must stay in step with the check in RemoveFile. A link is neither a directory nor a regular
    // file here, so it passes and is unlinked whatever its target is.
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)))
        return false;
    return unlinkat(dirFd, name, 0) == 0;
}

// Empties the open directory `dirFd`. Its entries are a snapshot; each one is opened relative
// to it without following links, so what the walk reaches is always inside the tree.
void ClearDirectoryAt(int dirFd)
{
    // The names are collected before anything is removed, because readdir gives no firm promise
    // about entries that change while it runs. The inner block closes the listing before the
    // recursion starts, so that a level does not keep its listing open while deeper ones are
    // emptied.
    std::vector<std::string> names;
    {
        // Opening "." yields a separate descriptor with its own read position. The stream takes it
        // over and closes it, while dirFd stays open for the calls below and remains the caller's.
        const int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listFd < 0)
            return;
        std::unique_ptr<DIR, DirCloser> dir(fdopendir(listFd));
        if (!dir)
        {
            // When fdopendir fails it has not taken over the descriptor, so it is closed by hand.
            close(listFd);
            return;
        }
        while (const dirent* item = readdir(dir.get()))
        {
            const std::string_view name(item->d_name);
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
    }
    for (const std::string& name : names)
    {
        struct stat st;
        // An entry that is already gone, or cannot be examined, is passed over; if it is still
        // there, removing the parent fails and the caller of the walk sees that.
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(st.st_mode))
        {
            RemoveEntryAt(dirFd, name.c_str());
            continue;
        }
        {
            const Descriptor child(openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.Get() < 0)
            {
                // Swapped for a link or a file since the look: that goes by the file rule.
                if (errno == ELOOP || errno == ENOTDIR)
                    RemoveEntryAt(dirFd, name.c_str());
                continue;
            }
            // Recursion is by descriptor, so each level of nesting keeps a directory open until
            // its contents are done.
            ClearDirectoryAt(child.Get());
        }
        // A link swapped in for the directory while it was emptied is what the name holds now.
        if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno == ENOTDIR)
            RemoveEntryAt(dirFd, name.c_str());
    }
}

}  // namespace

bool NativeCurrentDirectory(std::string& out)
{
    // PATH_MAX is only the first size. getcwd reports ERANGE when the buffer is too small, and the
    // loop then doubles it; any other error ends the search.
    std::vector<char> buffer(PATH_MAX);
    for (;;)
    {
        if (getcwd(buffer.data(), buffer.size()))
        {
            out.assign(buffer.data());
            return true;
        }
        if (errno != ERANGE)
        {
            SetLastErrorFromErrno(errno);
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool FindEntries(std::u16string_view pattern, std::vector<FindEntry>& entries)
{
    entries.clear();
    // Tested before the conversion, since an empty pattern or a trailing separator leaves no name
    // to look for and should give "not found" rather than a path error.
    if (pattern.empty() || pattern.back() == u'\\' || pattern.back() == u'/')
    {
        SetLastErrorFromErrno(ENOENT);
        return false;
    }
    std::string native;
    if (!PathToNative(pattern, native))
        return false;
    std::string directory, nativeName;
    SplitNative(native, directory, nativeName);
    // A pattern can still come down to the root after normalising, such as "\a\..", which becomes
    // "/" and has no last name.
    if (nativeName.empty())  // the root itself
    {
        SetLastErrorFromErrno(ENOENT);
        return false;
    }
    // Converted back from the native name so that the pattern and the names read from disk have
    // gone through the same conversion before they are compared.
    const std::u16string name = TextFromNativeName(nativeName);

    if (name.find_first_of(u"*?") == std::u16string::npos)
    {
        FindEntry entry;
        // Without wildcards the entry is looked up directly and no directory is read, so the case
        // of the name must match exactly.
        if (!DescribeEntry(AT_FDCWD, native.c_str(), name, entry))
        {
            if (errno == ENOENT)
                SetNotFound(native);
            else
                SetLastErrorFromErrno(errno);
            return false;
        }
        entries.push_back(std::move(entry));
        return true;
    }

    std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
    if (!dir)
    {
        if (errno == ENOENT)
            SetLastError(3);  // the folder of the search is missing
        else
            SetLastErrorFromErrno(errno);
        return false;
    }
    // Borrowed from the stream, which goes on owning it. Describing entries relative to it keeps
    // them tied to the directory being read, even if its path is renamed meanwhile.
    const int dirFd = dirfd(dir.get());
    while (const dirent* item = readdir(dir.get()))
    {
        std::u16string itemName = TextFromNativeName(item->d_name);
        if (!FindPatternMatches(itemName, name))
            continue;
        FindEntry entry;
        if (DescribeEntry(dirFd, item->d_name, std::move(itemName), entry))  // gone meanwhile: skipped
            entries.push_back(std::move(entry));
    }
    SortFindEntries(entries);
    // Also reached when names matched but each of those entries vanished before it could be
    // described.
    if (entries.empty())
    {
        SetLastErrorFromErrno(ENOENT);
        return false;
    }
    return true;
}

uint32_t FileAttributes(std::u16string_view path)
{
    std::string native;
    if (!PathToNative(path, native))
        return kInvalidFileAttributes;
    struct stat own;
    // With a trailing separator the system resolves a link even for lstat, so "link\" describes
    // the directory behind it and lacks the reparse point bit.
    if (lstat(native.c_str(), &own) != 0)
    {
        SetLastErrorFromErrno(errno);
        return kInvalidFileAttributes;
    }
    struct stat target;
    const struct stat* targetPtr = nullptr;
    if (S_ISLNK(own.st_mode) && stat(native.c_str(), &target) == 0)
        targetPtr = &target;
    std::string_view trimmed(native);
    // Trailing separators go so that the last name is not empty: "/a/.b/" yields ".b", whose
    // leading dot decides the hidden bit. The root keeps its one "/" and yields an empty name.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    return AttributesOf(TextFromNativeName(trimmed.substr(trimmed.rfind('/') + 1)), own, targetPtr);
}

bool SetFileAttributes(std::u16string_view path, uint32_t attributes)
{
    std::string native;
    if (!PathToNative(path, native))
        return false;
    struct stat st;
    // stat follows links, as chmod does below, so the check and the change both concern the
    // target.
    if (stat(native.c_str(), &st) != 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    const bool readOnly = (attributes & kFileAttributeReadOnly) != 0;
    if (!S_ISREG(st.st_mode))
    {
        if (readOnly)
        {
            SetLastErrorFromErrno(EACCES);
            return false;
        }
        // Clearing read-only on a directory or another non-regular entry succeeds without changing
        // anything.
        return true;
    }
    // Setting read-only removes the write bit of owner, group and others; clearing it gives back
    // only the owner's. A file with 0664 becomes 0444 and afterwards 0644, so a round trip does
    // not restore group access.
    const mode_t mode = readOnly ? (st.st_mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (st.st_mode | S_IWUSR);
    // The mask drops the file type bits of st_mode and keeps the permissions with set-user-ID,
    // set-group-ID and sticky.
    if (chmod(native.c_str(), mode & 07777) != 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool RemoveDirectoryTree(std::u16string_view path)
{
    std::string native;
    if (!PathToNative(path, native))
        return false;
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();  // a trailing separator would look through a link
    if (native == "/")
    {
        SetLastErrorFromErrno(EACCES);
        return false;
    }
    std::string directory, name;
    SplitNative(native, directory, name);
    // The parent is held open, and the look, the opening and the removal all name the entry
    // relative to it, so a change in the path above cannot lead them to different directories.
    const Descriptor parent(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.Get() < 0)
    {
        SetLastError(3);
        return false;
    }
    struct stat st;
    if (fstatat(parent.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    {
        SetLastError(3);
        return false;
    }
    const auto removeLink = [&] {
        if (unlinkat(parent.Get(), name.c_str(), 0) != 0)
        {
            SetLastErrorFromErrno(errno);
            return false;
        }
        return true;
    };
    if (S_ISLNK(st.st_mode))
        return removeLink();
    {
        const Descriptor tree(openat(parent.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (tree.Get() < 0)
        {
            if (errno == ELOOP)  // swapped for a link since the look
                return removeLink();
            // A name that vanished since the look is reported like one that is no directory, not
            // like a missing file.
            SetLastErrorFromErrno(errno == ENOENT ? ENOTDIR : errno);
            return false;
        }
        ClearDirectoryAt(tree.Get());
    }
    // The walk reports nothing itself. Whatever it had to leave, such as a read-only file, makes
    // this call fail because the directory is not empty, and that becomes the result.
    if (unlinkat(parent.Get(), name.c_str(), AT_REMOVEDIR) != 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool ReadWholeFile(std::u16string_view path, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    std::string native;
    if (!PathToNative(path, native))
        return false;
    // Non-blocking, so that a FIFO without a writer or a device is refused, not waited for.
    const Descriptor fd(open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0)
    {
        if (errno == ENOENT)
            SetNotFound(native);
        else
            SetLastErrorFromErrno(errno);
        return false;
    }
    struct stat st;
    // Asked of the open descriptor rather than the path, so the type and size belong to the very
    // file that is read.
    if (fstat(fd.Get(), &st) != 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode))
    {
        SetLastErrorFromErrno(EACCES);
        return false;
    }
    if (uint64_t(st.st_size) > kMaxWholeFileSize)
    {
        SetLastErrorFromErrno(EFBIG);
        return false;
    }
    try
    {
        // Up to the end, which a file that grows meanwhile moves: the size is only a first guess.
        bytes.resize(size_t(st.st_size) + 1);
        size_t done = 0;
        for (;;)
        {
            if (done == bytes.size())
            {
                // A full buffer above the limit proves that the file has outgrown it. A file of
                // exactly the limit still passes, as its buffer is one byte larger and never
                // fills.
                if (bytes.size() > kMaxWholeFileSize)
                {
                    bytes.clear();
                    SetLastErrorFromErrno(EFBIG);
                    return false;
                }
                bytes.resize(bytes.size() * 2);
            }
            const ssize_t n = read(fd.Get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                bytes.clear();
                SetLastErrorFromErrno(errno);
                return false;
            }
            if (n == 0)
                break;
            done += size_t(n);
        }
        bytes.resize(done);
    }
    catch (const std::bad_alloc&)
    {
        // Assigning a fresh vector gives the memory back, which clear would not do; that matters
        // when memory has just run out.
        bytes = std::vector<uint8_t>();
        SetLastErrorFromErrno(ENOMEM);
        return false;
    }
    return true;
}

bool WriteWholeFile(std::u16string_view path, const void* data, size_t size)
{
    std::string native;
    if (!PathToNative(path, native))
        return false;
    // Not truncated on open: a read-only file or a device must be refused before it changes.
    Descriptor fd(open(native.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.Get() < 0)
    {
        if (errno == EISDIR || errno == ENXIO)  // a directory; a FIFO without a reader
            SetLastErrorFromErrno(EACCES);
        else if (errno == ENOENT)
            SetLastError(3);  // with O_CREAT only the folder can be missing
        else
            SetLastErrorFromErrno(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd.Get(), &st) != 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR))
    {
        SetLastErrorFromErrno(EACCES);  // read-only is enforced here: the tests run as root
        return false;
    }
    // The old contents go only after the type and write checks. From here on a failure can leave
    // the file empty or partly written.
    if (ftruncate(fd.Get(), 0) != 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. With size
    // 0 it is not entered: the file ends up empty and data is not touched.
    while (done < size)
    {
        const ssize_t n = write(fd.Get(), bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            SetLastErrorFromErrno(errno);
            return false;
        }
        done += size_t(n);
    }
    // Closed by hand because some file systems report a failed write only at this point; Release
    // comes first so that the descriptor is not closed a second time.
    if (close(fd.Release()) != 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool ReplaceFile(std::u16string_view from, std::u16string_view to)
{
    std::string nativeFrom, nativeTo;
    if (!PathToNative(from, nativeFrom) || !PathToNative(to, nativeTo))
        return false;
    struct stat st;
    if (lstat(nativeFrom.c_str(), &st) != 0)
    {
        if (errno == ENOENT)
            SetNotFound(nativeFrom);
        else
            SetLastErrorFromErrno(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode))
    {
        SetLastErrorFromErrno(EACCES);
        return false;
    }
    struct stat target;
    // lstat makes a link at the destination count as non-regular, so it is refused instead of
    // being replaced. Any failure here is taken as "nothing to replace", and rename then reports
    // what is really wrong.
    const bool replaces = lstat(nativeTo.c_str(), &target) == 0;
    if (replaces && (!S_ISREG(target.st_mode) || !(target.st_mode & S_IWUSR)))
    {
        SetLastErrorFromErrno(EACCES);  // read-only is enforced here: the tests run as root
        return false;
    }
    // The file that takes the name keeps the access rights of the one it replaces: a private
    // file does not become readable by others through its replacement.
    if (replaces && chmod(nativeFrom.c_str(), target.st_mode & 07777) != 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    // rename swaps the name in one step, which is what keeps the destination from ever being
    // absent.
    if (rename(nativeFrom.c_str(), nativeTo.c_str()) != 0)
    {
        // The source was there a moment ago, so ENOENT most likely means the destination's
        // directory; SetNotFound checks that and gives 3 if it is missing.
        if (errno == ENOENT)
            SetNotFound(nativeTo);
        else
            SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool MakeDirectory(std::u16string_view path)
{
    std::string native;
    if (!PathToNative(path, native))
        return false;
    // The process's umask is taken off 0777, so the rights actually granted depend on it.
    if (mkdir(native.c_str(), 0777) != 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool RemoveDirectory(std::u16string_view path)
{
    std::string native;
    if (!PathToNative(path, native))
        return false;
    if (rmdir(native.c_str()) != 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool RemoveFile(std::u16string_view path)
{
    std::string native;
    if (!PathToNative(path, native))
        return false;
    struct stat st;
    if (lstat(native.c_str(), &st) != 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    // lstat describes a link itself, so a link to a directory or to a read-only file can be
    // deleted. RemoveEntryAt applies the same rule inside a tree.
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)))
    {
        SetLastErrorFromErrno(EACCES);
        return false;
    }
    if (unlink(native.c_str()) != 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool CurrentDirectory(std::u16string& path)
{
    path.clear();
    std::string native;
    if (!NativeCurrentDirectory(native))
        return false;
    path = PathFromNative(native);
    return true;
}

bool ChangeCurrentDirectory(std::u16string_view path)
{
    std::string native;
    if (!PathToNative(path, native))
        return false;
    // Affects every thread, because PathToNative takes relative paths against this directory.
    if (chdir(native.c_str()) != 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

uint64_t CurrentFileTime()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return FileTimeFromUnix(now.tv_sec, uint32_t(now.tv_nsec));
}

bool FileTimeToLocalTime(uint64_t fileTime, LocalTime& local)
{
    const time_t seconds = time_t(UnixSecondsFromFileTime(fileTime));
    tm parts;
    // localtime_r fills the caller's own structure, unlike localtime with its shared one, so
    // threads do not disturb each other. On failure `local` is left as it was.
    if (!localtime_r(&seconds, &parts))
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    // The C calendar counts years from 1900 and months from 0: 124 and 0 mean January 2024.
    local.year = parts.tm_year + 1900;
    local.month = parts.tm_mon + 1;
    local.day = parts.tm_mday;
    local.hour = parts.tm_hour;
    local.minute = parts.tm_min;
    local.second = parts.tm_sec;
    // 10000 units of 100 ns make one millisecond. A file time of 12345678 gives 1234 ms, of which
    // 234 are left after whole seconds; 1601 and 1970 lie whole seconds apart, so the fraction
    // needs no shift.
    local.millisecond = int(fileTime / 10000ull % 1000ull);
    return true;
}

std::u16string ProgramPath()
{
    std::vector<char> buffer(PATH_MAX);
    for (;;)
    {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
        {
            SetLastErrorFromErrno(errno);
            return {};
        }
        // readlink adds no terminator and cuts a long result silently. A length equal to the
        // buffer may therefore be a cut path, and only a shorter one is accepted; otherwise the
        // buffer doubles and the link is read again.
        if (size_t(length) < buffer.size())
            return PathFromNative(std::string_view(buffer.data(), size_t(length)));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace Quenstrel::Platform
