#include "Platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>

#include "Platform/LastError_Linux.h"

namespace Quenstrel::Platform
{

namespace
{

constexpr uint64_t kSecondsFrom1601To1970 = 11644473600ull;

bool IsSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

char16_t FoldAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

// Length of a valid UTF-8 sequence at s[i], or 0 when the bytes there are not one (overlong
// forms, encoded surrogates and values past U+10FFFF are not valid).
size_t Utf8SequenceLength(std::string_view s, size_t i, char32_t& value)
{
    const unsigned char b0 = static_cast<unsigned char>(s[i]);
    size_t length;
    char32_t minimum;
    if (b0 < 0x80)
    {
        value = b0;
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF)
    {
        length = 2;
        value = b0 & 0x1F;
        minimum = 0x80;
    }
    else if (b0 >= 0xE0 && b0 <= 0xEF)
    {
        length = 3;
        value = b0 & 0x0F;
        minimum = 0x800;
    }
    else if (b0 >= 0xF0 && b0 <= 0xF4)
    {
        length = 4;
        value = b0 & 0x07;
        minimum = 0x10000;
    }
    else
        return 0;
    if (i + length > s.size())
        return 0;
    for (size_t k = 1; k < length; ++k)
    {
        const unsigned char b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (b & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

void AppendUtf8(std::string& out, char32_t c)
{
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

uint64_t FileTime(int64_t seconds, uint32_t nanoseconds)
{
    const int64_t since1601 = seconds + int64_t(kSecondsFrom1601To1970);
    if (since1601 < 0)
        return 0;
    return uint64_t(since1601) * 10000000ull + nanoseconds / 100;
}

bool HasWildcard(std::u16string_view name)
{
    return name.find_first_of(u"*?") != std::u16string_view::npos;
}

// One segment of a pattern (text between stars) matched at name[at], '?' standing for any one
// character and ASCII letters folded.
bool SegmentMatchesAt(std::u16string_view name, size_t at, std::u16string_view segment)
{
    for (size_t k = 0; k < segment.size(); ++k)
        if (segment[k] != u'?' && FoldAscii(segment[k]) != FoldAscii(name[at + k]))
            return false;
    return true;
}

// "*" matches any run of characters, also an empty one. Placing each inner segment at its
// leftmost match is optimal, so this needs no backtracking: O(name x pattern) at worst.
bool GlobMatch(std::u16string_view name, std::u16string_view pattern)
{
    const size_t firstStar = pattern.find(u'*');
    if (firstStar == std::u16string_view::npos)
        return name.size() == pattern.size() && SegmentMatchesAt(name, 0, pattern);
    const std::u16string_view head = pattern.substr(0, firstStar);
    if (head.size() > name.size() || !SegmentMatchesAt(name, 0, head))
        return false;
    size_t position = head.size();
    size_t cursor = firstStar + 1;
    for (;;)
    {
        const size_t nextStar = pattern.find(u'*', cursor);
        const std::u16string_view segment = pattern.substr(cursor, nextStar == std::u16string_view::npos ? std::u16string_view::npos : nextStar - cursor);
        if (nextStar == std::u16string_view::npos)
        {
            // The tail must end the name.
            if (segment.size() > name.size() - position)
                return false;
            return SegmentMatchesAt(name, name.size() - segment.size(), segment);
        }
        bool found = false;
        for (size_t at = position; at + segment.size() <= name.size(); ++at)
            if (SegmentMatchesAt(name, at, segment))
            {
                position = at + segment.size();
                found = true;
                break;
            }
        if (!found)
            return false;
        cursor = nextStar + 1;
    }
}

// The Windows rules of directory searches: on top of GlobMatch, a final ".*" may also match the
// end of a name without a dot, so "*.*" matches every name and "x.*" matches "x".
bool FindPatternMatches(std::u16string_view name, std::u16string_view pattern)
{
    if (GlobMatch(name, pattern))
        return true;
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*")
        return GlobMatch(name, pattern.substr(0, pattern.size() - 2));
    return false;
}

// Splits a native path into its components, ignoring empty ones.
void AppendNativeComponents(std::string_view path, std::vector<std::string>& components)
{
    size_t start = 0;
    while (start <= path.size())
    {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            components.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
}

bool NativeCurrentDirectory(std::string& out)
{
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

// The name's attributes from its own entry (lstat) and, for a link, from its target.
uint32_t AttributesOf(std::u16string_view name, const struct stat& own, const struct stat* target)
{
    uint32_t attributes = 0;
    const struct stat* st = &own;
    if (S_ISLNK(own.st_mode))
    {
        attributes |= kFileAttributeReparsePoint;
        st = target;
    }
    if (st)
    {
        if (S_ISDIR(st->st_mode))
            attributes |= kFileAttributeDirectory;
        else if (S_ISREG(st->st_mode))
        {
            attributes |= kFileAttributeArchive;
            if (!(st->st_mode & S_IWUSR))
                attributes |= kFileAttributeReadOnly;
        }
    }
    if (!name.empty() && name[0] == u'.' && name != u"." && name != u"..")
        attributes |= kFileAttributeHidden;
    return attributes;
}

// Fills an entry from the file `name` of the open directory `dirFd` (or a path when dirFd is
// AT_FDCWD). False when the entry is gone.
bool DescribeEntry(int dirFd, const char* nativeName, std::u16string name, FindEntry& entry)
{
    struct statx sx;
    if (statx(dirFd, nativeName, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    struct stat own;
    if (fstatat(dirFd, nativeName, &own, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    struct stat target;
    const struct stat* targetPtr = nullptr;
    if (S_ISLNK(own.st_mode) && fstatat(dirFd, nativeName, &target, 0) == 0)
        targetPtr = &target;
    entry.attributes = AttributesOf(name, own, targetPtr);
    entry.name = std::move(name);
    entry.lastWriteTime = FileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    entry.lastAccessTime = FileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    entry.creationTime = (sx.stx_mask & STATX_BTIME) ? FileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                                     : entry.lastWriteTime;
    entry.size = (entry.attributes & kFileAttributeDirectory) ? 0 : uint64_t(sx.stx_size);
    return true;
}

struct DirCloser
{
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

bool NativeNameFromText(std::u16string_view text, std::string& native)
{
    native.clear();
    native.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char16_t c = text[i];
        if (c == 0)
        {
            SetLastErrorFromErrno(EINVAL);
            return false;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
        {
            AppendUtf8(native, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        }
        else if (c >= 0xDC80 && c <= 0xDCFF)
            native += char(c - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
        {
            SetLastErrorFromErrno(EINVAL);
            return false;
        }
        else
            AppendUtf8(native, c);
    }
    return true;
}

std::u16string TextFromNativeName(std::string_view native)
{
    std::u16string text;
    text.reserve(native.size());
    for (size_t i = 0; i < native.size();)
    {
        char32_t value;
        const size_t length = Utf8SequenceLength(native, i, value);
        if (length == 0)
        {
            text += char16_t(0xDC00 + static_cast<unsigned char>(native[i]));
            ++i;
            continue;
        }
        if (value >= 0x10000)
        {
            text += char16_t(0xD800 + ((value - 0x10000) >> 10));
            text += char16_t(0xDC00 + ((value - 0x10000) & 0x3FF));
        }
        else
            text += char16_t(value);
        i += length;
    }
    return text;
}

bool PathToNative(std::u16string_view path, std::string& native)
{
    native.clear();
    if (path.empty())
    {
        SetLastErrorFromErrno(ENOENT);
        return false;
    }
    const bool driveLetter = path.size() >= 2 && path[1] == u':' && ((path[0] | 0x20) >= u'a' && (path[0] | 0x20) <= u'z');
    const bool unc = path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
    if (driveLetter || unc)
    {
        SetLastError(3);  // no drive and no share is mapped
        return false;
    }
    std::vector<std::string> components;
    if (!IsSeparator(path[0]))
    {
        std::string current;
        if (!NativeCurrentDirectory(current))
            return false;
        AppendNativeComponents(current, components);
    }
    std::string name;
    size_t start = 0;
    while (start <= path.size())
    {
        size_t end = start;
        while (end < path.size() && !IsSeparator(path[end]))
            ++end;
        const std::u16string_view component = path.substr(start, end - start);
        if (component == u"..")
        {
            if (!components.empty())
                components.pop_back();
        }
        else if (!component.empty() && component != u".")
        {
            if (!NativeNameFromText(component, name))
                return false;
            components.push_back(name);
        }
        start = end + 1;
    }
    for (const std::string& component : components)
    {
        native += '/';
        native += component;
    }
    if (native.empty() || IsSeparator(path.back()))
        native += '/';
    return true;
}

std::u16string PathFromNative(std::string_view native)
{
    std::u16string text = TextFromNativeName(native);
    std::replace(text.begin(), text.end(), u'/', u'\\');
    return text;
}

bool FindEntries(std::u16string_view pattern, std::vector<FindEntry>& entries)
{
    entries.clear();
    if (pattern.empty() || IsSeparator(pattern.back()))
    {
        SetLastErrorFromErrno(ENOENT);
        return false;
    }
    std::string native;
    if (!PathToNative(pattern, native))
        return false;
    const size_t slash = native.rfind('/');
    const std::string directory = slash == 0 ? std::string("/") : native.substr(0, slash);
    const std::string nativeName = native.substr(slash + 1);
    if (nativeName.empty())  // the root itself
    {
        SetLastErrorFromErrno(ENOENT);
        return false;
    }
    const std::u16string name = TextFromNativeName(nativeName);

    if (!HasWildcard(name))
    {
        FindEntry entry;
        if (!DescribeEntry(AT_FDCWD, native.c_str(), name, entry))
        {
            if (errno == ENOENT && access(directory.c_str(), F_OK) != 0)
                SetLastError(3);  // the folder itself is missing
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
    const int dirFd = dirfd(dir.get());
    errno = 0;
    while (const dirent* item = readdir(dir.get()))
    {
        std::u16string itemName = TextFromNativeName(item->d_name);
        if (!FindPatternMatches(itemName, name))
            continue;
        FindEntry entry;
        if (DescribeEntry(dirFd, item->d_name, std::move(itemName), entry))  // gone meanwhile: skipped
            entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const FindEntry& a, const FindEntry& b) { return a.name < b.name; });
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
        return true;
    }
    const mode_t mode = readOnly ? (st.st_mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (st.st_mode | S_IWUSR);
    if (chmod(native.c_str(), mode & 07777) != 0)
    {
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
    return FileTime(now.tv_sec, uint32_t(now.tv_nsec));
}

bool FileTimeToLocalTime(uint64_t fileTime, LocalTime& local)
{
    const time_t seconds = time_t(fileTime / 10000000ull) - time_t(kSecondsFrom1601To1970);
    tm parts;
    if (!localtime_r(&seconds, &parts))
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    local.year = parts.tm_year + 1900;
    local.month = parts.tm_mon + 1;
    local.day = parts.tm_mday;
    local.hour = parts.tm_hour;
    local.minute = parts.tm_min;
    local.second = parts.tm_sec;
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
        if (size_t(length) < buffer.size())
            return PathFromNative(std::string_view(buffer.data(), size_t(length)));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace Quenstrel::Platform
