#include "Platform/FileSystem.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "Platform/LastError.h"

using namespace Quenstrel::Platform;
namespace fs = std::filesystem;

namespace
{

void Touch(const std::string& nativePath, const std::string& content = "x")
{
    std::ofstream(nativePath, std::ios::binary) << content;
}

// A temporary folder with its library-form path.
struct Folder
{
    TestSupport::TempDir dir;
    std::u16string lib = PathFromNative(dir.Path());
    std::u16string Lib(const std::u16string& name) const { return lib + u"\\" + name; }
    std::string Native(const std::string& name) const { return dir.File(name); }
};

std::vector<std::u16string> Names(const std::vector<FindEntry>& entries)
{
    std::vector<std::u16string> names;
    for (const FindEntry& entry : entries)
        names.push_back(entry.name);
    return names;
}

// Restores the current directory when a test changed it.
struct CurrentDirectoryGuard
{
    fs::path saved = fs::current_path();
    ~CurrentDirectoryGuard() { fs::current_path(saved); }
};

}  // namespace

TEST(FileSystem, PathToNativeNormalisesLexically)
{
    struct Case
    {
        std::u16string path;
        std::string native;
    } cases[] = {
        {u"\\a\\b", "/a/b"},
        {u"/a/b", "/a/b"},
        {u"\\a\\\\b//c", "/a/b/c"},
        {u"\\a\\.\\b\\..\\c", "/a/c"},
        {u"\\a\\b\\", "/a/b/"},
        {u"\\..\\..\\a", "/a"},
        {u"\\a\\..", "/"},
        {u"\\", "/"},
        {u"\\a\\b\\..\\..\\..\\c\\.", "/c"},
        {u"\\caf\u00e9\\\U0001F600", "/caf\xc3\xa9/\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases)
    {
        std::string native;
        EXPECT_TRUE(PathToNative(c.path, native));
        EXPECT_EQ(native, c.native) << std::string(c.path.begin(), c.path.end());
    }
}

TEST(FileSystem, PathToNativeTakesRelativePathsAgainstTheCurrentDirectory)
{
    Folder folder;
    CurrentDirectoryGuard guard;
    ASSERT_TRUE(ChangeCurrentDirectory(folder.lib));
    std::string native;
    ASSERT_TRUE(PathToNative(u"sub\\..\\x.txt", native));
    EXPECT_EQ(native, folder.Native("x.txt"));
    std::u16string current;
    ASSERT_TRUE(CurrentDirectory(current));
    EXPECT_EQ(current, folder.lib);
    ASSERT_TRUE(PathToNative(u"..", native));
    EXPECT_EQ(native, fs::path(folder.dir.Path()).parent_path().string());
}

TEST(FileSystem, DrivesAndSharesFailWithPathNotFound)
{
    for (const char16_t* path : {u"C:\\x", u"c:x", u"\\\\server\\share\\x", u"//server/share"})
    {
        SetLastError(0);
        std::string native;
        EXPECT_FALSE(PathToNative(path, native));
        EXPECT_EQ(LastError(), 3u);
        EXPECT_EQ(FileAttributes(path), kInvalidFileAttributes);
        EXPECT_EQ(LastError(), 3u);
    }
    std::string native;
    EXPECT_FALSE(PathToNative(u"", native));
    EXPECT_TRUE(PathToNative(u"\\ab:c", native));  // a colon inside a name is no drive
}

TEST(FileSystem, PathFromNativeUsesBackslashes)
{
    EXPECT_EQ(PathFromNative("/opt/x/bin"), u"\\opt\\x\\bin");
    EXPECT_EQ(PathFromNative("/"), u"\\");
}

TEST(FileSystem, NamesThatAreNotUtf8RoundTrip)
{
    Folder folder;
    // Bad bytes, a cut sequence, an overlong form and an encoded surrogate, each escaped byte
    // by byte; beside them a valid name.
    const std::vector<std::string> names = {"bad\xff\xfe", "cut\xe2\x82", "long\xc0\xaf", "sur\xed\xa0\x80", "caf\xc3\xa9"};
    for (const std::string& name : names)
        Touch(folder.Native(name));
    std::vector<FindEntry> entries;
    ASSERT_TRUE(FindEntries(folder.Lib(u"*"), entries));
    std::vector<std::u16string> found;
    for (const FindEntry& entry : entries)
        if (entry.name != u"." && entry.name != u"..")
            found.push_back(entry.name);
    ASSERT_EQ(found.size(), names.size());
    EXPECT_NE(std::find(found.begin(), found.end(), u"bad\xdcff\xdcfe"), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), u"cut\xdce2\xdc82"), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), u"sur\xdced\xdca0\xdc80"), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), u"caf\u00e9"), found.end());
    for (const std::u16string& name : found)
    {
        std::string native;
        ASSERT_TRUE(PathToNative(folder.Lib(name), native));
        EXPECT_TRUE(fs::exists(native)) << native;
        EXPECT_EQ(FileAttributes(folder.Lib(name)), kFileAttributeArchive);
    }
    std::string native;
    EXPECT_FALSE(NativeNameFromText(u"lone\xd800", native));
    EXPECT_FALSE(NativeNameFromText(u"low\xdc10", native));
    EXPECT_FALSE(NativeNameFromText(std::u16string(u"nul\0x", 5), native));
}

TEST(FileSystem, FindFollowsTheWindowsMatchingRules)
{
    Folder folder;
    for (const char* name : {"a.png", "B.PNG", "noext", ".hidden", "x.tar.gz", "ab.png"})
        Touch(folder.Native(name));
    fs::create_directory(folder.Native("dir"));
    struct Case
    {
        std::u16string pattern;
        std::vector<std::u16string> names;
    } cases[] = {
        {u"*", {u".", u"..", u".hidden", u"B.PNG", u"a.png", u"ab.png", u"dir", u"noext", u"x.tar.gz"}},
        {u"*.*", {u".", u"..", u".hidden", u"B.PNG", u"a.png", u"ab.png", u"dir", u"noext", u"x.tar.gz"}},
        {u"*.png", {u"B.PNG", u"a.png", u"ab.png"}},
        {u"?.png", {u"B.PNG", u"a.png"}},
        {u"a*", {u"a.png", u"ab.png"}},
        {u"A*.PnG", {u"a.png", u"ab.png"}},
        {u"noext*", {u"noext"}},
        {u"noext.*", {u"noext"}},
        {u"x.*", {u"x.tar.gz"}},
        {u"*.gz", {u"x.tar.gz"}},
        {u"*t*r*", {u"x.tar.gz"}},
        {u".*", {u".", u"..", u".hidden"}},
        {u"a.png", {u"a.png"}},
        {u"dir", {u"dir"}},
    };
    for (const Case& c : cases)
    {
        std::vector<FindEntry> entries;
        EXPECT_TRUE(FindEntries(folder.Lib(c.pattern), entries)) << std::string(c.pattern.begin(), c.pattern.end());
        EXPECT_EQ(Names(entries), c.names) << std::string(c.pattern.begin(), c.pattern.end());
    }
    std::vector<FindEntry> entries;
    SetLastError(0);
    EXPECT_FALSE(FindEntries(folder.Lib(u"*.jpg"), entries));
    EXPECT_EQ(LastError(), 2u);
    EXPECT_FALSE(FindEntries(folder.Lib(u"A.PNG"), entries));  // a literal name keeps its case
    EXPECT_EQ(LastError(), 2u);
    EXPECT_FALSE(FindEntries(folder.Lib(u"dir\\"), entries));  // a trailing separator names nothing
    EXPECT_FALSE(FindEntries(folder.Lib(u"missing\\*"), entries));
    EXPECT_EQ(LastError(), 3u);
    EXPECT_FALSE(FindEntries(folder.Lib(u"missing\\x"), entries));
    EXPECT_EQ(LastError(), 3u);
    EXPECT_TRUE(entries.empty());
}

TEST(FileSystem, AttributesAndTheReadOnlyBit)
{
    Folder folder;
    Touch(folder.Native("file"));
    Touch(folder.Native(".hidden"));
    fs::create_directory(folder.Native("dir"));
    fs::create_directory_symlink(folder.Native("dir"), folder.Native("dirlink"));
    fs::create_symlink(folder.Native("file"), folder.Native("filelink"));

    EXPECT_EQ(FileAttributes(folder.Lib(u"file")), kFileAttributeArchive);
    EXPECT_EQ(FileAttributes(folder.Lib(u".hidden")), kFileAttributeArchive | kFileAttributeHidden);
    EXPECT_EQ(FileAttributes(folder.Lib(u"dir")), kFileAttributeDirectory);
    EXPECT_EQ(FileAttributes(folder.Lib(u"dir\\")), kFileAttributeDirectory);
    EXPECT_EQ(FileAttributes(folder.Lib(u"dirlink")), kFileAttributeDirectory | kFileAttributeReparsePoint);
    EXPECT_EQ(FileAttributes(folder.Lib(u"filelink")), kFileAttributeArchive | kFileAttributeReparsePoint);
    SetLastError(0);
    EXPECT_EQ(FileAttributes(folder.Lib(u"missing")), kInvalidFileAttributes);
    EXPECT_EQ(LastError(), 2u);

    ASSERT_TRUE(SetFileAttributes(folder.Lib(u"file"), kFileAttributeReadOnly | kFileAttributeArchive));
    EXPECT_EQ(FileAttributes(folder.Lib(u"file")), kFileAttributeArchive | kFileAttributeReadOnly);
    EXPECT_EQ(fs::status(folder.Native("file")).permissions() & fs::perms::owner_write, fs::perms::none);
    SetLastError(0);
    EXPECT_FALSE(RemoveFile(folder.Lib(u"file")));  // refused even for root
    EXPECT_EQ(LastError(), 5u);
    EXPECT_TRUE(fs::exists(folder.Native("file")));
    ASSERT_TRUE(SetFileAttributes(folder.Lib(u"file"), kFileAttributeArchive));
    EXPECT_EQ(FileAttributes(folder.Lib(u"file")), kFileAttributeArchive);
    EXPECT_TRUE(RemoveFile(folder.Lib(u"file")));
    EXPECT_FALSE(fs::exists(folder.Native("file")));

    SetLastError(0);
    EXPECT_FALSE(SetFileAttributes(folder.Lib(u"dir"), kFileAttributeReadOnly));
    EXPECT_EQ(LastError(), 5u);
    EXPECT_TRUE(SetFileAttributes(folder.Lib(u"dir"), kFileAttributeDirectory));
    SetLastError(0);
    EXPECT_FALSE(RemoveFile(folder.Lib(u"dir")));
    EXPECT_EQ(LastError(), 5u);

    // Deleting a link removes the link, never what it points at.
    EXPECT_TRUE(RemoveFile(folder.Lib(u"dirlink")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.Native("dirlink"))));
    EXPECT_TRUE(fs::is_directory(folder.Native("dir")));
}

TEST(FileSystem, FileTimesCount100NanosecondsSince1601)
{
    Folder folder;
    Touch(folder.Native("old"), "12345");
    TestSupport::ChildProcess touch("/usr/bin/touch", {"-d", "2020-01-01 00:00:00.5 UTC", folder.Native("old")});
    ASSERT_TRUE(touch.Wait(std::chrono::seconds(30)).exited);
    std::vector<FindEntry> entries;
    ASSERT_TRUE(FindEntries(folder.Lib(u"old"), entries));
    ASSERT_EQ(entries.size(), 1u);
    // 2020-01-01 is 1577836800 s after 1970, which is 11644473600 s after 1601.
    EXPECT_EQ(entries[0].lastWriteTime, (1577836800ull + 11644473600ull) * 10000000ull + 5000000ull);
    EXPECT_EQ(entries[0].size, 5u);
    EXPECT_NE(entries[0].creationTime, 0u);

    Touch(folder.Native("new"));
    const uint64_t now = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count() +
                                  11644473600ll) *
                         10000000ull;
    ASSERT_TRUE(FindEntries(folder.Lib(u"new"), entries));
    const uint64_t minute = 60ull * 10000000ull;
    EXPECT_LT(entries[0].lastWriteTime, now + minute);
    EXPECT_GT(entries[0].lastWriteTime, now - minute);
    // Birth time where the file system has one, else the write time: never after the write.
    EXPECT_LE(entries[0].creationTime, entries[0].lastWriteTime);
    EXPECT_GT(entries[0].creationTime, now - minute);
}

TEST(FileSystem, DirectoriesAreMadeAndRemovedOneAtATime)
{
    Folder folder;
    EXPECT_TRUE(MakeDirectory(folder.Lib(u"a")));
    SetLastError(0);
    EXPECT_FALSE(MakeDirectory(folder.Lib(u"a")));
    EXPECT_EQ(LastError(), 183u);
    EXPECT_FALSE(MakeDirectory(folder.Lib(u"x\\y")));  // parents are not made
    EXPECT_NE(LastError(), 0u);
    EXPECT_TRUE(MakeDirectory(folder.Lib(u"a\\b\\")));
    Touch(folder.Native("a/b/f"));
    EXPECT_FALSE(RemoveDirectory(folder.Lib(u"a\\b")));
    EXPECT_TRUE(RemoveFile(folder.Lib(u"a/b/f")));
    EXPECT_TRUE(RemoveDirectory(folder.Lib(u"a\\b")));
    EXPECT_TRUE(RemoveDirectory(folder.Lib(u"a")));
    EXPECT_FALSE(fs::exists(folder.Native("a")));
}

TEST(FileSystem, ProgramPathIsThisTestProgram)
{
    const std::u16string path = ProgramPath();
    const std::u16string suffix = u"\\PlatformTests";
    ASSERT_GT(path.size(), suffix.size());
    EXPECT_EQ(path.substr(path.size() - suffix.size()), suffix);
    EXPECT_EQ(path[0], u'\\');
    EXPECT_NE(FileAttributes(path) & kFileAttributeArchive, 0u);
}
