// cPath: the library's path operations on Windows path strings held in cString: splitting and
// joining, separators, absolute paths, wildcard matching, directories, file times and the
// read-only flag, file lists, and new file names (time-stamped, numbered, suffixed, and the
// next members of a numbered sequence). The plugin finds its images with it, the log file
// handler makes its folder, the file manager normalises paths and encrypted files derive keys
// from file names.
//
// The backslash is the separator of every path built here; operations that "repair" first turn
// every forward slash into one. The string operations are pure string code; the rest reach the
// file system through Platform/FileSystem.h, passing paths unchanged. No result is ever cut:
// where a path would pass the system's limit the operation fails instead.
//
// A static class without state: every operation may run on any thread at any time. The tests
// for free names are not atomic with a later creation of the file.
#pragma once

#include <cstdint>

#include "Base/String.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cPath
{
public:
    cPath() = delete;

    // ---- Splitting and joining (pure string code) ----

    static cString RepairSlashes(const cString& pPath);
    // Repaired; one backslash appended unless empty or already ending in one.
    static cString EndingSlash(const cString& pPath);
    // Repaired; one trailing backslash removed (a lone backslash gives the empty string).
    static cString RemoveEndingSlash(const cString& pPath);

    // Repaired, then split like _wsplitpath: drive "X:" when the second character is a colon;
    // directory up to and including the last backslash; extension from the last dot of the
    // rest, dot included; the file name between. Absent parts are empty.
    static void Split(const cString& pPath, cString& pDrive, cString& pDirectory, cString& pName, cString& pExt);
    // The same; a null output is skipped.
    static void Split(const cString& pPath, cString* pDrive, cString* pDirectory, cString* pName, cString* pExt);

    static cString Drive(const cString& pPath);
    static cString Directory(const cString& pPath);
    static cString DriveAndDirectory(const cString& pPath);
    static cString FileName(const cString& pPath);
    static cString FileExt(const cString& pPath);
    static cString FileNameWithExt(const cString& pPath);
    static cString PathWithoutExt(const cString& pPath);

    // EndingSlash of the first followed by the repaired second, with no other test.
    static cString Combine(const cString& pFirst, const cString& pSecond);
    // Empty for an empty path; else the path without extension followed by pExt as given.
    static cString ReplaceFileExt(const cString& pPath, const cString& pExt);
    // Empty for an empty path; else the path without extension, pSuffix, the extension.
    static cString SuffixedFileName(const cString& pPath, const cString& pSuffix);

    // Repaired, then made absolute against the current directory, lexically: doubled
    // separators collapse, "." is dropped, ".." removes the previous component but never the
    // root ("X:\", "\\server\share" or "\"). A trailing separator stays. The empty path gives
    // the current directory without a trailing separator. Empty when the current directory
    // cannot be read or the result would pass the system's path limit.
    static cString FullPath(const cString& pPath);

    // ---- Directories, files and times (paths go to the system unchanged) ----

    // The current directory with one backslash appended; empty when it cannot be read.
    static cString CurrentDirectory();
    // The full path of the running program's file, in library form.
    static cString ProgramPath();
    static bool SetCurrentDirectoryW(const cString& pPath);
    // True at once when the path exists (a file of that name counts); else creates that one
    // directory, not its parents.
    static bool CreateDirectoryW(const cString& pPath);
    // Creates every missing directory before the last separator ("a\b\c.txt" makes "a" and
    // "a\b"). The result is the outcome of the last step, true when there was none.
    static bool ForceDirectory(const char16_t* pPath);
    // Deletes a directory with everything in it; the result is whether the directory itself
    // went. An empty path and a bare root are refused (false). A link is removed, never
    // followed, also when it is the path itself or is swapped in during the walk. Each name
    // inside is one name, whatever it holds: "..\x" on disk never reaches the sibling "x".
    static bool DeleteDirectoryTree(const char16_t* pPath);

    // File times (100 ns since 1601) of the first entry the path finds; 0 when none.
    static uint64_t CreationTime(const cString& pPath);
    static uint64_t LastWriteTime(const cString& pPath);
    // An entry is found and its last-write time is not 0. A wildcard path reports on its first
    // match; a trailing separator finds nothing.
    static bool Exists(const cString& pPath);
    static bool SetFileReadOnly(const cString& pPath, bool pReadOnly);
    // True also when the attributes cannot be read.
    static bool IsFileReadOnly(const cString& pPath);
    static bool DeleteFileW(const cString& pPath);

    // ---- Matching, listing and new names ----

    // Its own rules, not those of directory searches: an empty pattern matches every name;
    // '?' any one character; other characters by the ASCII upper-case fold; '*' followed by
    // more pattern may match nothing ("*.png" matches ".png"), while a '*' that ends the
    // pattern needs at least one character ("a*" does not match "a", "*" not the empty name).
    // Runs in O(name x pattern), whatever the pattern.
    static bool WildcardMatch(const char16_t* pName, const char16_t* pPattern);

    // The entries the search pattern finds (in name order), except "." and "..": with pInclude
    // not 0 only those with one of its attribute bits, with pExclude not 0 none with one of
    // its bits; bare names or the pattern's drive and directory followed by the name; sorted
    // case-insensitively (equal texts in the order found) when pSorted. False only when the
    // search finds nothing; the list is emptied first.
    static bool FindFiles(const cString& pPattern, cStringArray& pResult, unsigned pInclude, unsigned pExclude,
                          bool pFullPaths, bool pSorted);

    // The folder combined with the local time "YYYY_MM_DD__hh_mm_ss" and pEnding, or with
    // "__002", "__003", ... before the ending, whichever is free first. Nothing is created.
    static cString GetUniqueFileName(const cString& pFolder, const cString& pEnding);

    // The path itself, then, when its file name ends in digits, each next number of the same
    // width (or wider) that exists, up to the first missing one. A run of digits too large for
    // an int counts as the largest int.
    static void FindSequence(const cString& pPath, cStringArray& pResult);

    // A new path. The suffix part is "+" and pSuffix, or nothing for an empty suffix.
    // With an empty pPath: empty when pFolder or pName is empty; else the folder (with an ending
    // backslash), the base, the suffix part and the ending, where base and ending are pName and
    // pExt, or with pExtFromName the file name and extension of pName. Numbered, the base gets
    // "_" and a four-digit number one above the largest that follows the base in an entry of
    // the folder (case ignored; 1 when none): "Take_0008.png" when "Take_0007+grade.png" exists.
    // With a non-empty pPath (pFolder, pName and pNumbered unused): the path's drive and
    // directory, its file name, cut before its last '+' when there is a suffix and a '+' after
    // the first character, the suffix part, and the path's extension with pExtFromName, else
    // pExt: "D:\Take_0008+grade.png" with suffix "final" gives "D:\Take_0008+final.png".
    static cString AutoNumberedPath(const cString& pFolder, const cString& pName, const cString& pExt, bool pNumbered,
                                    const cString& pPath, const cString& pSuffix, bool pExtFromName);
};

}  // namespace Quenstrel::Common
