/*
 * Translates between the library's UTF-16 paths with backslashes and native byte paths with
 * slashes, and gives native files Windows-style matching, times and attributes. PathToNative
 * splits a path, resolves it against the current directory and passes each name through
 * NativeNameFromText; PathFromNative goes the other way through TextFromNativeName. The two name
 * functions must stay inverse in how they treat the backslash escape, or a listed name could not
 * be opened again. Nothing is cached here, and failing conversions set the layer's last error.
 */
#include "Platform/FileSystem.h"

#include <algorithm>

#include "Platform/LastError.h"
#include "Platform/Utf8.h"
#include "Platform/Wildcard.h"

namespace Quenstrel::Platform
{

namespace
{

constexpr uint64_t kSecondsFrom1601To1970 = 11644473600ull;
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000ull;

bool IsSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

bool IsHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Splits a native path into its components, ignoring empty ones.
void AppendNativeComponents(std::string_view path, std::vector<std::string>& components)
{
    size_t start = 0;
    // The bound includes path.size() because start lands there after a trailing slash; that round
    // finds an empty component and ends the loop. "/a//b" gives "a" and "b".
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

}  // namespace

// The Escape policy of the codec, with "\" on top: it is valid UTF-8, so the codec would keep
// it, and in library form it would split the name.
bool NativeNameFromText(std::u16string_view text, std::string& native)
{
    native.clear();
    native.reserve(text.size());
    const auto put = [&](char byte) { native += byte; };
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char16_t c = text[i];
        // A zero would end the name early for system calls, and a separator would turn one name
        // into two.
        if (c == 0 || IsSeparator(c))
        {
            native.clear();
            SetLastError(87);  // invalid parameter
            return false;
        }
        // U+DC5C as the second half of a pair is part of a character, not the escape.
        const size_t units = (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) ? 2 : 1;
        if (units == 1 && c == kNativeBackslashEscape)
            native += '\\';
        else if (!EncodeUtf8(text.data() + i, units, Utf8Policy::Escape, put))
        {
            native.clear();
            SetLastError(87);  // invalid parameter
            return false;
        }
        // Skips the low half of a pair that was encoded together with its high half.
        i += units - 1;
    }
    return true;
}

std::u16string TextFromNativeName(std::string_view native)
{
    std::u16string text;
    text.reserve(native.size());
    // The swap happens per decoded unit, so a backslash byte inside a native name never looks like
    // a separator in the result.
    DecodeUtf8(reinterpret_cast<const unsigned char*>(native.data()), native.size(), Utf8Policy::Escape,
               [&](char16_t unit) { text += unit == u'\\' ? kNativeBackslashEscape : unit; });
    return text;
}

// Builds an absolute native path. With "/home/u" as current directory, "..\data\.\x.txt" starts
// from home, u; ".." drops u, "." is skipped, and the result is "/home/data/x.txt".
bool PathToNative(std::u16string_view path, std::string& native)
{
    native.clear();
    if (path.empty())
    {
        SetLastError(2);  // file not found
        return false;
    }
    // Setting bit 0x20 folds ASCII capitals to small letters, so "C:" and "c:" both count as
    // drives while "1:" does not.
    const bool driveLetter = path.size() >= 2 && path[1] == u':' && ((path[0] | 0x20) >= u'a' && (path[0] | 0x20) <= u'z');
    const bool unc = path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
    if (driveLetter || unc)
    {
        SetLastError(3);  // no drive and no share is mapped
        return false;
    }
    std::vector<std::string> components;
    // A leading separator means the root, so the component list then starts empty.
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
            // ".." is resolved on the text alone, without asking the file system about links, and
            // at the root it stays at the root.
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
    // The output is filled only after every component converted, so a failure above leaves it
    // empty.
    for (const std::string& component : components)
    {
        native += '/';
        native += component;
    }
    // The root has no components and still needs its slash. A trailing separator is kept, so "\a\"
    // becomes "/a/", while "\" gives a single "/".
    if (native.empty() || IsSeparator(path.back()))
        native += '/';
    return true;
}

std::u16string PathFromNative(std::string_view native)
{
    // Names are decoded first: by now native backslashes are escaped, so the replacement below
    // produces the only real separators.
    std::u16string text = TextFromNativeName(native);
    std::replace(text.begin(), text.end(), u'/', u'\\');
    return text;
}

bool FindPatternMatches(std::u16string_view name, std::u16string_view pattern)
{
    if (WildcardMatch(name, pattern, 0))
        return true;
    // A trailing ".*" may also stand for no extension: "*.*" is tried again as "*", and "read*.*"
    // as "read*".
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*")
        return WildcardMatch(name, pattern.substr(0, pattern.size() - 2), 0);
    return false;
}

void SortFindEntries(std::vector<FindEntry>& entries)
{
    // std::sort is not stable, so entries with equal names may come out in either order.
    std::sort(entries.begin(), entries.end(), [](const FindEntry& a, const FindEntry& b) { return a.name < b.name; });
}

// Counts 100 ns units from 1601, so Unix time 0 gives 116444736000000000 and 250 ns add 2. Times
// before 1601 become 0 instead of wrapping to a huge unsigned value.
uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds)
{
    const int64_t since1601 = seconds + int64_t(kSecondsFrom1601To1970);
    if (since1601 < 0)
        return 0;
    return uint64_t(since1601) * kFileTimeUnitsPerSecond + nanoseconds / 100;
}

int64_t UnixSecondsFromFileTime(uint64_t fileTime)
{
    // Fractions of a second are dropped. The subtraction is signed, so times before 1970 come out
    // negative; 0 gives -11644473600.
    return int64_t(fileTime / kFileTimeUnitsPerSecond) - int64_t(kSecondsFrom1601To1970);
}

uint32_t AttributesFor(std::u16string_view name, bool link, EntryKind kind, bool ownerWritable)
{
    // The link flag is added to those of the kind, so a link given as a directory carries both.
    // Read-only is set for regular files alone; a directory without owner write does not get it.
    uint32_t attributes = link ? kFileAttributeReparsePoint : 0;
    if (kind == EntryKind::Directory)
        attributes |= kFileAttributeDirectory;
    else if (kind == EntryKind::Regular)
    {
        attributes |= kFileAttributeArchive;
        if (!ownerWritable)
            attributes |= kFileAttributeReadOnly;
    }
    // Dot names count as hidden, except the "." and ".." entries themselves. A regular ".cfg"
    // without owner write ends up archive, read-only and hidden.
    if (!name.empty() && name[0] == u'.' && name != u"." && name != u"..")
        attributes |= kFileAttributeHidden;
    return attributes;
}

}  // namespace Quenstrel::Platform
