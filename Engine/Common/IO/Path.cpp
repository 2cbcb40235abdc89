/*
 * Carries out path arithmetic on strings and the file queries and name searches built on it. The
 * splitting and joining operations first turn forward slashes into backslashes, then cut the text
 * with SplitView and join the pieces into new strings. Time and existence queries end in
 * FindFirst, so they treat a path as a search pattern and report its first match. The naming
 * functions at the end use both halves: they compose a candidate and probe it with LastWriteTime,
 * or read numbers out of a folder listing. Nothing is kept between calls, so a probe only
 * describes the moment it ran.
 */
#include "IO/Path.h"

#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Utils.h"
#include "Platform/FileSystem.h"
#include "Platform/Text.h"
#include "Platform/Wildcard.h"

namespace Quenstrel::Common
{

namespace
{

namespace fs = Quenstrel::Platform;

// Accepts both separators because ForceDirectory walks the caller's raw text, which has not been
// through RepairSlashes.
bool IsSlash(char16_t c)
{
    return c == u'\\' || c == u'/';
}

// The parts of a repaired path by the _wsplitpath rule, as views into it.
struct Parts
{
    // These point into the text given to SplitView, so that string must stay alive and unchanged
    // while the parts are in use; callers keep the repaired copy in a local for this reason.
    std::u16string_view drive, directory, name, ext;
};

// Peels the path from the left: drive, then directory, then the extension from what remains. Only
// backslashes are looked for, so the caller repairs the path first. "D:\a.b\c.tar.gz" gives "D:",
// "\a.b\", "c.tar" and ".gz".
Parts SplitView(std::u16string_view pPath)
{
    Parts parts;
    if (pPath.size() >= 2 && pPath[1] == u':')
    {
        parts.drive = pPath.substr(0, 2);
        pPath.remove_prefix(2);
    }
    const size_t slash = pPath.rfind(u'\\');
    if (slash != std::u16string_view::npos)
    {
        parts.directory = pPath.substr(0, slash + 1);
        pPath.remove_prefix(slash + 1);
    }
    // The directory is already gone here, so a dot in a folder name cannot start an extension:
    // "a.b\c" has none. A name that starts with its only dot, such as ".png", is all extension
    // with an empty name.
    const size_t dot = pPath.rfind(u'.');
    if (dot != std::u16string_view::npos)
    {
        parts.ext = pPath.substr(dot);
        pPath = pPath.substr(0, dot);
    }
    parts.name = pPath;
    return parts;
}

// Runs the path as a search and hands out the first entry. front() relies on FindEntries returning
// true only with at least one entry; pEntry is untouched on failure.
bool FindFirst(const cString& pPath, fs::FindEntry& pEntry)
{
    std::vector<fs::FindEntry> entries;
    if (!fs::FindEntries(pPath.View(), entries))
        return false;
    pEntry = std::move(entries.front());
    return true;
}

// value as decimal digits, zero-padded to at least width digits.
cString PaddedNumber(uint64_t pValue, size_t pWidth)
{
    std::u16string digits;
    // The body runs before the test so that 0 still yields the digit "0". Digits come out lowest
    // first and are therefore inserted at the front. Width is a minimum: 7 at width 3 gives "007",
    // 1000 stays "1000".
    do
    {
        digits.insert(digits.begin(), char16_t(u'0' + pValue % 10));
        pValue /= 10;
    } while (pValue);
    if (digits.size() < pWidth)
        digits.insert(0, pWidth - digits.size(), u'0');
    return cString(digits);
}

// _wtoi: optional blanks and sign, then digits; saturated to the int range.
int64_t ReadInt(std::u16string_view pText)
{
    size_t i = 0;
    while (i < pText.size() && Platform::IsSpace(pText[i]))
        ++i;
    bool negative = false;
    if (i < pText.size() && (pText[i] == u'+' || pText[i] == u'-'))
        negative = pText[i++] == u'-';
    int64_t value = 0;
    // Digits stop being added once the value has passed INT_MAX, which keeps it at 21474836479 or
    // less, far inside int64_t, however long the run is. The remaining digits are still consumed.
    for (; i < pText.size() && Platform::IsDigit(pText[i]); ++i)
        if (value <= INT_MAX)
            value = value * 10 + (pText[i] - u'0');
    // The negative range reaches one further than the positive one, so "-2147483648" is returned
    // exactly, while "2147483648" saturates to 2147483647. Text without digits gives 0.
    if (negative)
        return value > int64_t(INT_MAX) + 1 ? INT_MIN : -value;
    return value > INT_MAX ? INT_MAX : value;
}

}  // namespace

// ---- Splitting and joining --------------------------------------------------------------------

cString cPath::RepairSlashes(const cString& pPath)
{
    cString result(pPath);
    result.ReplaceAll(u"/", u"\\");
    return result;
}

cString cPath::EndingSlash(const cString& pPath)
{
    cString result = RepairSlashes(pPath);
    // An empty path stays empty, so Combine with an empty first part leaves the second relative
    // instead of rooting it at a backslash.
    if (result.Length() && result[result.Length() - 1] != u'\\')
        result += u'\\';
    return result;
}

cString cPath::RemoveEndingSlash(const cString& pPath)
{
    cString result = RepairSlashes(pPath);
    // Only one separator goes, so "a\\" becomes "a\". "X:\" becomes "X:", the two-character form
    // that DeleteDirectoryTree tests for.
    if (result.Length() && result[result.Length() - 1] == u'\\')
        result.RemoveFromEnd(1);
    return result;
}

void cPath::Split(const cString& pPath, cString& pDrive, cString& pDirectory, cString& pName, cString& pExt)
{
    Split(pPath, &pDrive, &pDirectory, &pName, &pExt);
}

void cPath::Split(const cString& pPath, cString* pDrive, cString* pDirectory, cString* pName, cString* pExt)
{
    // The repaired copy has to be a named local: the parts are views into it and are copied into
    // the outputs below.
    const cString repaired = RepairSlashes(pPath);
    const Parts parts = SplitView(repaired.View());
    if (pDrive)
        *pDrive = cString(parts.drive);
    if (pDirectory)
        *pDirectory = cString(parts.directory);
    if (pName)
        *pName = cString(parts.name);
    if (pExt)
        *pExt = cString(parts.ext);
}

cString cPath::Drive(const cString& pPath)
{
    cString drive;
    Split(pPath, &drive, nullptr, nullptr, nullptr);
    return drive;
}

cString cPath::Directory(const cString& pPath)
{
    cString directory;
    Split(pPath, nullptr, &directory, nullptr, nullptr);
    return directory;
}

cString cPath::DriveAndDirectory(const cString& pPath)
{
    cString drive, directory;
    Split(pPath, &drive, &directory, nullptr, nullptr);
    return drive + directory;
}

cString cPath::FileName(const cString& pPath)
{
    cString name;
    Split(pPath, nullptr, nullptr, &name, nullptr);
    return name;
}

cString cPath::FileExt(const cString& pPath)
{
    cString ext;
    Split(pPath, nullptr, nullptr, nullptr, &ext);
    return ext;
}

cString cPath::FileNameWithExt(const cString& pPath)
{
    cString name, ext;
    Split(pPath, nullptr, nullptr, &name, &ext);
    return name + ext;
}

cString cPath::PathWithoutExt(const cString& pPath)
{
    const cString repaired = RepairSlashes(pPath);
    const Parts parts = SplitView(repaired.View());
    // The extension is the tail of the path whenever there is one, so cutting its length off the
    // end is enough: "D:\a\b.png" loses 4 characters and gives "D:\a\b". Without an extension the
    // whole repaired path comes back.
    return cString(repaired.View().substr(0, repaired.Length() - parts.ext.size()));
}

cString cPath::Combine(const cString& pFirst, const cString& pSecond)
{
    return EndingSlash(pFirst) + RepairSlashes(pSecond);
}

cString cPath::ReplaceFileExt(const cString& pPath, const cString& pExt)
{
    if (!pPath)
        return cString();
    // The extension is appended as it stands, so the caller supplies the dot: "a.png" with ".jpg"
    // gives "a.jpg", with "jpg" it gives "ajpg".
    return PathWithoutExt(pPath) + pExt;
}

cString cPath::SuffixedFileName(const cString& pPath, const cString& pSuffix)
{
    if (!pPath)
        return cString();
    return PathWithoutExt(pPath) + pSuffix + FileExt(pPath);
}

// Divides the path into a root and a rest, resolves the rest component by component, and joins
// both again. The file system is asked for nothing but the current directory, so the path need not
// exist.
cString cPath::FullPath(const cString& pPath)
{
    const cString repaired = RepairSlashes(pPath);
    std::u16string_view path = repaired.View();
    std::u16string current;
    // The current directory is read only when the result depends on it: for an empty path, or one
    // with neither a drive nor a leading backslash. A failure to read it therefore cannot affect
    // absolute paths.
    if (path.empty() || (!(path.size() >= 2 && path[1] == u':') && path[0] != u'\\'))
        if (!fs::CurrentDirectory(current))
            return cString();
    if (path.empty())
        return current.size() < fs::kMaxPathLength ? cString(current) : cString();

    // The root that ".." never removes, and the text that follows it.
    std::u16string root;
    std::u16string rest;
    if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\')
    {
        // "\\server\share": both components belong to the root.
        size_t end = 2;
        // Each round skips separators and then takes one name, so after two rounds end lies just
        // behind the share. With "\\srv\share\x" the root is "\\srv\share" and the rest is "\x". A
        // path that stops after the server leaves the rest empty.
        for (int component = 0; component < 2 && end < path.size(); ++component)
        {
            while (end < path.size() && path[end] == u'\\')
                ++end;
            while (end < path.size() && path[end] != u'\\')
                ++end;
        }
        root.assign(path.substr(0, end));
        rest.assign(path.substr(end));
        if (root.back() != u'\\')
            root += u'\\';
    }
    else if (path.size() >= 2 && path[1] == u':')
    {
        root.assign(path.substr(0, 2));
        root += u'\\';
        rest.assign(path.substr(2));  // "X:name" counts from the drive's root: no drive has a directory here
    }
    else
    {
        // The current directory goes into the rest, not into the root, so ".." in a relative path
        // can climb through it: with "\a\b" as current directory, "..\c" resolves to "\a\c".
        root = u"\\";
        if (path[0] != u'\\')
        {
            rest = current;
            rest += u'\\';
        }
        rest.append(path);
    }

    // Works as a stack of views into rest, which must not be modified from here on.
    std::vector<std::u16string_view> components;
    const std::u16string_view text(rest);
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find(u'\\', start);
        if (end == std::u16string_view::npos)
            end = text.size();
        const std::u16string_view component = text.substr(start, end - start);
        if (component == u"..")
        {
            // With nothing left to remove, ".." is dropped, which is how the root survives:
            // "X:\..\..\a" gives "X:\a".
            if (!components.empty())
                components.pop_back();
        }
        else if (!component.empty() && component != u".")
            components.push_back(component);
        // Steps over the separator. The last component ends at text.size(), so start becomes one
        // more than that and the loop finishes.
        start = end + 1;
    }

    // The root already ends in a backslash, so separators are added only between components.
    std::u16string result = root;
    for (size_t i = 0; i < components.size(); ++i)
    {
        if (i)
            result += u'\\';
        result.append(components[i]);
    }
    // The ending follows the path as it was written, not its last component: "X:\a\b\" keeps the
    // separator, and "X:\a\b\.." gives "X:\a" without one. With no components left the root's own
    // backslash already serves, so none is added.
    if (!components.empty() && path.back() == u'\\')
        result += u'\\';
    else if (components.empty() && root.size() > 1 && root[0] == u'\\' && root[1] == u'\\' && path.back() != u'\\')
        result.pop_back();  // "\\server\share" as written, without a separator
    // A length equal to the limit is refused too, the same bound as for the empty path above.
    if (result.size() >= fs::kMaxPathLength)
        return cString();
    return cString(result);
}

// ---- Directories, files and times -------------------------------------------------------------

cString cPath::CurrentDirectory()
{
    std::u16string current;
    if (!fs::CurrentDirectory(current))
        return cString();
    return cString(current) + u"\\";
}

cString cPath::ProgramPath()
{
    return cString(fs::ProgramPath());
}

bool cPath::SetCurrentDirectoryW(const cString& pPath)
{
    return fs::ChangeCurrentDirectory(pPath.View());
}

bool cPath::CreateDirectoryW(const cString& pPath)
{
    if (Exists(pPath))
        return true;
    return fs::MakeDirectory(pPath.View());
}

bool cPath::ForceDirectory(const char16_t* pPath)
{
    if (!pPath)
        return true;
    const std::u16string_view path(pPath);
    bool outcome = true;
    for (size_t i = 0; i < path.size(); ++i)
    {
        if (!IsSlash(path[i]))
            continue;
        const cString prefix = cString(path.substr(0, i));
        // Prefixes are visited from the shortest to the longest because CreateDirectoryW makes
        // just one level. A failure does not stop the walk, and each step overwrites the outcome,
        // so the result speaks for the longest prefix alone.
        outcome = LastWriteTime(prefix) != 0 || CreateDirectoryW(prefix);
    }
    return outcome;
}

bool cPath::DeleteDirectoryTree(const char16_t* pPath)
{
    if (!pPath || !*pPath)
        return false;
    // Never the root of a drive, whatever way it is written; the layer refuses its own root.
    const cString full = RemoveEndingSlash(FullPath(cString(pPath)));
    // Testing the resolved path catches roots in disguise: "X:\a\.." becomes "X:\" and then "X:",
    // and a lone backslash becomes empty. FullPath also gives an empty string when it fails, so a
    // path that cannot be resolved is refused as well.
    if (!full || (full.Length() == 2 && full[1] == u':'))
        return false;
    return fs::RemoveDirectoryTree(pPath);
}

uint64_t cPath::CreationTime(const cString& pPath)
{
    fs::FindEntry entry;
    return FindFirst(pPath, entry) ? entry.creationTime : 0;
}

uint64_t cPath::LastWriteTime(const cString& pPath)
{
    fs::FindEntry entry;
    return FindFirst(pPath, entry) ? entry.lastWriteTime : 0;
}

bool cPath::Exists(const cString& pPath)
{
    return LastWriteTime(pPath) != 0;
}

bool cPath::SetFileReadOnly(const cString& pPath, bool pReadOnly)
{
    const uint32_t attributes = fs::FileAttributes(pPath.View());
    if (attributes == fs::kInvalidFileAttributes)
        return false;
    // Only the read-only bit changes; the other attributes are written back as they were read.
    const uint32_t changed = pReadOnly ? (attributes | fs::kFileAttributeReadOnly) : (attributes & ~fs::kFileAttributeReadOnly);
    return fs::SetFileAttributes(pPath.View(), changed);
}

bool cPath::IsFileReadOnly(const cString& pPath)
{
    const uint32_t attributes = fs::FileAttributes(pPath.View());
    return attributes == fs::kInvalidFileAttributes || (attributes & fs::kFileAttributeReadOnly);
}

bool cPath::DeleteFileW(const cString& pPath)
{
    return fs::RemoveFile(pPath.View());
}

// ---- Matching, listing and new names ----------------------------------------------------------

// The layer's matcher with a final '*' that needs one character; an empty pattern is this
// rule's own.
bool cPath::WildcardMatch(const char16_t* pName, const char16_t* pPattern)
{
    if (!pPattern || !*pPattern)
        return true;
    // A null name counts as the empty name. The last argument is the least number of characters a
    // final '*' has to cover.
    return Platform::WildcardMatch(pName ? pName : u"", pPattern, 1);
}

bool cPath::FindFiles(const cString& pPattern, cStringArray& pResult, unsigned pInclude, unsigned pExclude, bool pFullPaths,
                      bool pSorted)
{
    pResult.Clear();
    std::vector<fs::FindEntry> entries;
    if (!fs::FindEntries(pPattern.View(), entries))
        return false;
    // Entries carry bare names, so full paths need the folder of the pattern put back:
    // "D:\img\*.png" gives the prefix "D:\img\".
    const cString prefix = DriveAndDirectory(pPattern);
    for (const fs::FindEntry& entry : entries)
    {
        if (entry.name == u"." || entry.name == u"..")
            continue;
        // One shared bit is enough to pass here, and one shared bit is enough to be dropped by the
        // next test. If the filters drop everything, the result is still true with an empty list.
        if (pInclude && !(entry.attributes & pInclude))
            continue;
        if (pExclude && (entry.attributes & pExclude))
            continue;
        const cString text = pFullPaths ? prefix + cString(entry.name) : cString(entry.name);
        if (!pSorted)
        {
            pResult.Append(text);
            continue;
        }
        // Behind the last element that is less than or equal to it: equal texts keep the
        // order in which they were found.
        int low = 0, high = pResult.Count();
        // Below low every element is less than or equal to the text, from high on every element is
        // greater. The range shrinks until both meet at the insertion point. This needs the list
        // to be sorted already, which holds because it starts empty and grows only through this
        // insertion.
        while (low < high)
        {
            const int middle = (low + high) / 2;
            if (pResult[middle].Compare(text) <= 0)
                low = middle + 1;
            else
                high = middle;
        }
        pResult.Insert(low, &text, 1);
    }
    return true;
}

cString cPath::GetUniqueFileName(const cString& pFolder, const cString& pEnding)
{
    fs::LocalTime now;
    fs::FileTimeToLocalTime(fs::CurrentFileTime(), now);
    const cString stamp = cUtils::FmtStr(u"%04d_%02d_%02d__%02d_%02d_%02d", now.year, now.month, now.day, now.hour,
                                         now.minute, now.second);
    const cString base = Combine(pFolder, stamp);
    cString candidate = base + pEnding;
    // The plain name is tried first and counts as number one, so the first numbered candidate ends
    // in "__002". The test against 0 ends the search should the counter wrap.
    for (unsigned number = 2; LastWriteTime(candidate) != 0 && number != 0; ++number)
        candidate = base + u"__" + PaddedNumber(number, 3) + pEnding;
    return candidate;
}

void cPath::FindSequence(const cString& pPath, cStringArray& pResult)
{
    pResult.Clear();
    pResult.Append(pPath);
    const cString repaired = RepairSlashes(pPath);
    const Parts parts = SplitView(repaired.View());
    size_t digits = 0;
    // Counts the digits at the end of the name, extension excluded: "Shot_009.png" has 3, which
    // also becomes the padding width below.
    while (digits < parts.name.size() && Platform::IsDigit(parts.name[parts.name.size() - 1 - digits]))
        ++digits;
    if (!digits)
        return;
    const std::u16string_view number = parts.name.substr(parts.name.size() - digits);
    const cString head = cString(parts.drive) + cString(parts.directory) + cString(parts.name.substr(0, parts.name.size() - digits));
    const cString ext = cString(parts.ext);
    // Saturated at the largest int: past it there is no next number.
    for (int64_t value = ReadInt(number) + 1; value <= INT_MAX; ++value)
    {
        const cString candidate = head + PaddedNumber(uint64_t(value), digits) + ext;
        if (LastWriteTime(candidate) == 0)
            break;
        pResult.Append(candidate);
    }
}

cString cPath::AutoNumberedPath(const cString& pFolder, const cString& pName, const cString& pExt, bool pNumbered,
                                const cString& pPath, const cString& pSuffix, bool pExtFromName)
{
    const cString suffix = pSuffix.Length() ? u"+" + pSuffix : cString();
    if (!pPath)
    {
        if (!pFolder || !pName)
            return cString();
        const cString directory = EndingSlash(pFolder);
        cString base = pExtFromName ? FileName(pName) : pName;
        const cString ending = pExtFromName ? FileExt(pName) : pExt;
        if (!pNumbered)
            return directory + base + suffix + ending;
        // The underscore joins the base before the scan, so only names with exactly this separator
        // are compared, and the number starts right behind it.
        base += u"_";
        // The largest number behind the base among the folder's entries, compared without
        // regard to case over the base's length.
        int64_t largest = 0;
        std::vector<fs::FindEntry> entries;
        if (fs::FindEntries((directory + u"*.*").View(), entries))
            for (const fs::FindEntry& entry : entries)
            {
                const std::u16string_view name(entry.name);
                if (name.size() < size_t(base.Length()))
                    continue;
                const cString head = cString(name.substr(0, size_t(base.Length())));
                if (head.Compare(base) != 0)
                    continue;
                // Reading stops at the first character that is not a digit, so "0007+grade.png"
                // counts as 7 and the extension plays no part. A tail without a number reads as 0
                // and leaves the largest alone.
                const int64_t value = ReadInt(name.substr(size_t(base.Length())));
                if (value > largest)
                    largest = value;
            }
        // The value is 64 bits wide, so adding one to a saturated 2147483647 does not overflow.
        return directory + base + PaddedNumber(uint64_t(largest + 1), 4) + suffix + ending;
    }
    // A bare file name has no directory, and EndingSlash leaves that empty, so the result stays
    // relative.
    const cString directory = EndingSlash(DriveAndDirectory(pPath));
    cString base = FileName(pPath);
    const cString ending = pExtFromName ? FileExt(pPath) : pExt;
    if (suffix.Length())
    {
        const int plus = base.CharLastIdx(u'+');
        // A '+' at index 0 is kept, because cutting there would leave no name at all.
        if (plus > 0)
            base = base.Left(plus);
    }
    return directory + base + suffix + ending;
}

}  // namespace Quenstrel::Common
