/*
 * Checks cPath, which works on backslash paths, while the files behind them live under native
 * slash paths. The pure string functions are run through tables of inputs and results;
 * WildcardMatch and FullPath are also compared, on random input, with a literal matcher and with
 * Python's ntpath. The other tests build files in a temporary Folder through the standard library,
 * act on them through cPath and look at the disk again natively. Tests that change the current
 * directory hold a guard, since that setting belongs to the whole process.
 */
#include "IO/Path.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "InsideRoot.h"
#include "Platform/FileSystem.h"
#include "Platform/Text.h"

using namespace Quenstrel::Common;
namespace fs = std::filesystem;
namespace pf = Quenstrel::Platform;

namespace
{

// Everything outside ASCII turns into '?', so names with such characters are compared with Equals
// instead.
std::string Narrow(const cString& text)
{
    std::string out;
    for (int i = 0; i < text.Length(); ++i)
        out += text[i] < 0x80 ? char(text[i]) : '?';
    return out;
}

// Widens char by char, which is right for ASCII only: a byte from 0x80 up would not become the
// character it encodes.
std::u16string Wide(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// Leaves a closed one-byte file. The parent directory has to exist already: a failed open is not
// reported here, and the test would find the file missing later.
void Touch(const std::string& nativePath)
{
    std::ofstream(nativePath, std::ios::binary) << "x";
}

// A temporary folder and its paths in library form.
struct Folder
{
    // Must stay declared before lib, whose initializer reads it: members are initialized in the
    // order of their declaration.
    TestSupport::TempDir dir;
    cString lib = cString(pf::PathFromNative(dir.Path()).c_str());
    // Joins with exactly one backslash and checks nothing, so tests can pass wildcards, slashes or
    // a trailing separator in the name.
    cString Lib(const char16_t* name) const { return lib + u"\\" + name; }
    std::string Native(const std::string& name) const { return dir.File(name); }
};

std::vector<std::string> Items(const cStringArray& array)
{
    std::vector<std::string> items;
    for (int i = 0; i < array.Count(); ++i)
        items.push_back(Narrow(array[i]));
    return items;
}

// Puts the current directory back on every way out of a test, including the early return of a
// failed ASSERT. Declare it after the Folder: it is then destroyed first, and the process has left
// the folder before that goes away.
struct CurrentDirectoryGuard
{
    fs::path saved = fs::current_path();
    ~CurrentDirectoryGuard() { fs::current_path(saved); }
};

// The matching rule taken literally, recursion and all: the reference for WildcardMatch.
bool LiteralWildcardMatch(const char16_t* name, const char16_t* pattern)
{
    // An empty pattern matches whatever is left of the name. This is also what lets a final '*'
    // succeed: "abc" against "a*" recurses with "bc" and an empty rest.
    if (!*pattern)
        return true;
    size_t i = 0;
    while (name[i])
    {
        if (pattern[i] == u'*')
        {
            // Tries the rest of the pattern at each remaining character, beginning with the
            // current one, so '*' may cover nothing: "ac" matches "a*c". The end of the name is
            // not tried, so '*' needs at least one character in front of it, and "a" does not
            // match "a*".
            for (size_t k = i; name[k]; ++k)
                if (LiteralWildcardMatch(name + k, pattern + i + 1))
                    return true;
            return false;
        }
        // '?' takes any single character; other characters are compared without regard to case.
        if (pattern[i] != u'?' && pf::ToUpper(pattern[i]) != pf::ToUpper(name[i]))
            return false;
        ++i;
        if (!pattern[i])
            break;
    }
    // Both have to end together. "abc" against "ab" leaves a 'c' and fails; "ab" against "abc"
    // leaves pattern and fails too.
    return !name[i] && !pattern[i];
}

}  // namespace

TEST(cPath, StringOperations)
{
    using Op = std::function<cString(const cString&)>;
    // Results come back with backslashes whatever the input used. The extension starts at the last
    // dot of the last component and includes it, so "file.tar.gz" splits into "file.tar" and
    // ".gz", the dot in "dir.d\noext" doesn't count, and ".png" is all extension and no name.
    // RemoveEndingSlash takes off one separator, not a run of them.
    struct Case
    {
        const char* what;
        Op op;
        const char16_t* input;
        const char16_t* expected;
    } cases[] = {
        {"RepairSlashes", cPath::RepairSlashes, u"a/b/c", u"a\\b\\c"},
        {"EndingSlash", cPath::EndingSlash, u"", u""},
        {"EndingSlash", cPath::EndingSlash, u"C:/x", u"C:\\x\\"},
        {"EndingSlash", cPath::EndingSlash, u"C:\\x\\", u"C:\\x\\"},
        {"RemoveEndingSlash", cPath::RemoveEndingSlash, u"a\\\\", u"a\\"},
        {"RemoveEndingSlash", cPath::RemoveEndingSlash, u"\\", u""},
        {"RemoveEndingSlash", cPath::RemoveEndingSlash, u"a/", u"a"},
        {"Drive", cPath::Drive, u"C:/dir/sub/file.tar.gz", u"C:"},
        {"Directory", cPath::Directory, u"C:/dir/sub/file.tar.gz", u"\\dir\\sub\\"},
        {"FileName", cPath::FileName, u"C:/dir/sub/file.tar.gz", u"file.tar"},
        {"FileExt", cPath::FileExt, u"C:/dir/sub/file.tar.gz", u".gz"},
        {"FileName", cPath::FileName, u"C:\\dir\\", u""},
        {"FileExt", cPath::FileExt, u"noext", u""},
        {"FileExt", cPath::FileExt, u"dir.d\\noext", u""},
        {"FileName", cPath::FileName, u".png", u""},
        {"FileExt", cPath::FileExt, u".png", u".png"},
        {"Drive", cPath::Drive, u"\\\\server\\share\\a.txt", u""},
        {"Directory", cPath::Directory, u"\\\\server\\share\\a.txt", u"\\\\server\\share\\"},
        {"DriveAndDirectory", cPath::DriveAndDirectory, u"C:x/y.z", u"C:x\\"},
        {"DriveAndDirectory", cPath::DriveAndDirectory, u"file", u""},
        {"FileNameWithExt", cPath::FileNameWithExt, u"a/b/c.d.e", u"c.d.e"},
        {"PathWithoutExt", cPath::PathWithoutExt, u"C:/a.b/c.txt", u"C:\\a.b\\c"},
        {"PathWithoutExt", cPath::PathWithoutExt, u"C:/a.b/c", u"C:\\a.b\\c"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.op(c.input).Equals(c.expected)) << c.what << "(" << Narrow(c.input) << ") = " << Narrow(c.op(c.input));

    using Op2 = std::function<cString(const cString&, const cString&)>;
    // Combine adds a separator unless the first part is empty or already ends in one. It neither
    // merges a doubled separator nor lets a second part with a drive replace the first. An empty
    // path stays empty when an extension or suffix is applied, so no file name arises from
    // nothing.
    struct Case2
    {
        const char* what;
        Op2 op;
        const char16_t* first;
        const char16_t* second;
        const char16_t* expected;
    } cases2[] = {
        {"Combine", cPath::Combine, u"a", u"b/c", u"a\\b\\c"},
        {"Combine", cPath::Combine, u"", u"b/c", u"b\\c"},
        {"Combine", cPath::Combine, u"a\\", u"\\b", u"a\\\\b"},
        {"Combine", cPath::Combine, u"a", u"C:\\b", u"a\\C:\\b"},
        {"ReplaceFileExt", cPath::ReplaceFileExt, u"a/b.txt", u".bak", u"a\\b.bak"},
        {"ReplaceFileExt", cPath::ReplaceFileExt, u"a/b.txt", u"", u"a\\b"},
        {"ReplaceFileExt", cPath::ReplaceFileExt, u"", u".bak", u""},
        {"SuffixedFileName", cPath::SuffixedFileName, u"a.txt", u"_1", u"a_1.txt"},
        {"SuffixedFileName", cPath::SuffixedFileName, u"d/a", u"_1", u"d\\a_1"},
        {"SuffixedFileName", cPath::SuffixedFileName, u"", u"_1", u""},
    };
    for (const Case2& c : cases2)
        EXPECT_TRUE(c.op(c.first, c.second).Equals(c.expected))
            << c.what << "(" << Narrow(c.first) << ", " << Narrow(c.second) << ") = " << Narrow(c.op(c.first, c.second));

    // The old values show that Split clears the parts a path lacks instead of leaving them alone.
    cString drive(u"old"), directory(u"old"), name(u"old"), ext(u"old");
    cPath::Split(u"x", drive, directory, name, ext);
    EXPECT_TRUE(drive.Equals(u"") && directory.Equals(u"") && name.Equals(u"x") && ext.Equals(u""));
    // The pointer form accepts null for each part the caller doesn't want.
    cPath::Split(u"C:/a.b", nullptr, nullptr, &name, nullptr);
    EXPECT_TRUE(name.Equals(u"a"));
}

TEST(cPath, WildcardMatchRules)
{
    // Two rules differ from common globbing: an empty pattern matches every name, and '*' fails
    // when no character of the name is left. So "ab" matches "a**", where the second star still
    // has the 'b' before it, but not "a*b*", where the last star has nothing.
    struct Case
    {
        const char16_t* name;
        const char16_t* pattern;
        bool matches;
    } cases[] = {
        {u"abc", u"", true},     {u"", u"", true},        {u"abc", u"a*", true},   {u"ABC", u"a?c", true},
        {u".png", u"*.png", true}, {u"a", u"a*", false},  {u"", u"*", false},      {u"ab", u"ab*", false},
        {u"abc", u"ab", false},  {u"ab", u"abc", false},  {u"x", u"*", true},      {u"abc", u"*c", true},
        {u"abc", u"*bc", true},  {u"abc", u"*abc", true}, {u"abc", u"a*c", true},  {u"ac", u"a*c", true},
        {u"ac", u"a**c", true},  {u"abc", u"a**", true},  {u"ab", u"a**", true},   {u"a", u"a**", false},
        {u"IMG.PNG", u"*.png", true}, {u"a.png.bak", u"*.png", false}, {u"abab", u"*ab", true},
        {u"aXbXc", u"a*b*c", true}, {u"abc", u"a*b*c", true}, {u"ab", u"a*b*", false}, {u"abcX", u"a*b*c", false},
        {u"abcc", u"a*b*c", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cPath::WildcardMatch(c.name, c.pattern), c.matches) << Narrow(c.name) << " ~ " << Narrow(c.pattern);
    // Null acts like an empty string on either side: the pair matches, while '*' finds no
    // character to stand on.
    EXPECT_TRUE(cPath::WildcardMatch(nullptr, nullptr));
    EXPECT_FALSE(cPath::WildcardMatch(nullptr, u"*"));
}

TEST(cPath, WildcardMatchAgreesWithTheLiteralRule)
{
    std::mt19937 random(TestSupport::TestSeed());
    // Few letters make matches and near misses frequent, and 'a' beside 'A' brings case folding
    // into play. The moduli below, 4 and 5, equal the alphabet lengths and so leave out the
    // terminating zero.
    const char16_t nameChars[] = u"abA.";
    const char16_t patternChars[] = u"ab?*.";
    for (int round = 0; round < 20000; ++round)
    {
        std::u16string name, pattern;
        // Names have 0 to 7 characters and patterns 0 to 6, so empty ones occur and the recursive
        // reference stays quick.
        for (size_t n = random() % 8; n; --n)
            name += nameChars[random() % 4];
        for (size_t n = random() % 7; n; --n)
            pattern += patternChars[random() % 5];
        ASSERT_EQ(cPath::WildcardMatch(name.c_str(), pattern.c_str()), LiteralWildcardMatch(name.c_str(), pattern.c_str()))
            << Narrow(name.c_str()) << " ~ " << Narrow(pattern.c_str());
    }
}

TEST(cPath, WildcardMatchHasNoExponentialCase)
{
    // With backtracking this takes longer than the test's life; here it is linear work.
    const std::u16string run(20000, u'a');
    // The missing 'b' shows only at the end. Trying all placements of the five a's among 20000
    // would mean about 2.7 * 10^19 attempts.
    EXPECT_FALSE(cPath::WildcardMatch(run.c_str(), u"*a*a*a*a*a*b"));
    EXPECT_TRUE(cPath::WildcardMatch((run + u"b").c_str(), u"*a*a*a*a*a*b"));
    EXPECT_FALSE(cPath::WildcardMatch(run.c_str(), u"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b*"));
}

TEST(cPath, FullPathIsLexicalAndKeepsTheRoot)
{
    Folder folder;
    // Has to be set up before the directory changes, because it records the one to return to.
    CurrentDirectoryGuard guard;
    ASSERT_TRUE(cPath::SetCurrentDirectoryW(folder.lib));
    const std::string cwd = Narrow(folder.lib);
    // Relative paths hang on the current directory, a leading separator stays without a drive, and
    // "C:x" is taken from the root of the drive. ".." stops at the root, which for a network path
    // includes the share: in "\\server\share\a\..\..\b" the first ".." removes "a" and the second
    // nothing, giving "\\server\share\b". A trailing separator survives, and "..." is an ordinary
    // name.
    struct Case
    {
        const char16_t* path;
        std::string expected;
    } cases[] = {
        {u"", cwd},
        {u"a", cwd + "\\a"},
        {u"a/b/", cwd + "\\a\\b\\"},
        {u"..\\x", Narrow(cPath::RemoveEndingSlash(cPath::DriveAndDirectory(folder.lib))) + "\\x"},
        {u"\\a\\.\\b", "\\a\\b"},
        {u"/", "\\"},
        {u"C:\\a\\\\..\\b", "C:\\b"},  // the doubled separator goes before ".." is applied
        {u"\\opt\\x\\bin\\\\..\\images", "\\opt\\x\\images"},  // the plugin's images folder
        {u"C:\\..\\..\\a", "C:\\a"},
        {u"C:\\a\\..", "C:\\"},
        {u"C:\\a\\..\\", "C:\\"},
        {u"C:\\a\\.\\", "C:\\a\\"},
        {u"C:", "C:\\"},
        {u"C:x\\y", "C:\\x\\y"},
        {u"C:/x/.../y", "C:\\x\\...\\y"},
        {u"\\\\server\\share\\a\\..\\..\\b", "\\\\server\\share\\b"},
        {u"\\\\server\\share", "\\\\server\\share"},
        {u"\\\\server\\share\\", "\\\\server\\share\\"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Narrow(cPath::FullPath(c.path)), c.expected) << Narrow(c.path);

    // Longer than the system takes: refused, not cut.
    const cString longPath = u"C:\\" + cString(u'x', int(pf::kMaxPathLength));
    // The three characters of "C:\" push the path past the limit, and the answer is an empty
    // string.
    EXPECT_TRUE(cPath::FullPath(longPath).Equals(u""));
    // 3 + 1000 characters are within the limit and come back in full.
    EXPECT_EQ(cPath::FullPath(u"C:\\" + cString(u'x', 1000)).Length(), 1003);
}

TEST(cPath, FullPathAgreesWithNtpathOnDrivePaths)
{
    std::mt19937 random(TestSupport::TestSeed());
    // The empty component produces doubled separators, or a trailing one when it comes last. "..."
    // must pass as a name, not as a step upwards.
    const char* components[] = {"a", "Bc", ".", "..", "", "x.y", "..."};
    std::vector<std::string> paths;
    for (int i = 0; i < 400; ++i)
    {
        // Paths start at a drive root, because normpath leaves relative ones relative while
        // FullPath completes them from the current directory.
        std::string path = (random() % 2) ? "C:\\" : "d:/";
        for (size_t n = random() % 7; n; --n)
        {
            path += components[random() % 7];
            path += (random() % 2) ? '\\' : '/';
        }
        path += components[random() % 7];
        paths.push_back(path);
    }
    TestSupport::TempDir dir;
    // The stream is a temporary, so the file is complete and closed before Python is started on
    // it. One path per line works because no component holds a line break.
    std::ofstream(dir.File("paths.txt")) << [&] {
        std::string all;
        for (const std::string& p : paths)
            all += p + "\n";
        return all;
    }();
    TestSupport::ChildProcess python("/usr/bin/python3", {"-c",
                                                          "import ntpath, sys\n"
                                                          "for line in open(sys.argv[1]).read().splitlines():\n"
                                                          "    print(ntpath.normpath(line))\n",
                                                          dir.File("paths.txt")});
    // This only makes sure that the interpreter ended; a script that stopped halfway is caught by
    // comparing the number of lines below.
    ASSERT_TRUE(python.Wait(std::chrono::seconds(60)).exited) << python.StdErr();
    std::vector<std::string> expected;
    std::string out = python.StdOut();
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        expected.push_back(out.substr(start, end - start));
    ASSERT_EQ(expected.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
    {
        // The root "C:\" is three characters long, and both sides keep its separator. "C:\a\" has
        // five and is cut to "C:\a" before the comparison.
        std::string ours = Narrow(cPath::FullPath(Wide(paths[i]).c_str()));
        // ntpath drops a trailing separator that FullPath keeps (except on the root itself).
        if (ours.size() > 3 && ours.back() == '\\')
            ours.pop_back();
        EXPECT_EQ(ours, expected[i]) << paths[i];
    }
}

TEST(cPath, FindFilesFiltersSortsAndSkipsDotEntries)
{
    Folder folder;
    for (const char* name : {"b.png", "A.png", "a.png", "_x.png", "c.txt"})
        Touch(folder.Native(name));
    // A directory whose name fits "*.png", to show that directories are listed like files until an
    // attribute mask leaves them out.
    fs::create_directory(folder.Native("sub.png"));
    cStringArray list;
    // After the list come the attributes an entry must have, those it must not have, whether to
    // return full paths, and whether to sort.
    ASSERT_TRUE(cPath::FindFiles(folder.Lib(u"*.png"), list, 0, 0, false, true));
    EXPECT_EQ(Items(list), (std::vector<std::string>{"_x.png", "A.png", "a.png", "b.png", "sub.png"}));
    ASSERT_TRUE(cPath::FindFiles(folder.Lib(u"*.png"), list, 0, 0, false, false));  // name order of the snapshot
    // Unsorted, the names stand in character code order, with 'A' before '_' before 'a'. The
    // sorted list above puts the underscore ahead of the letters.
    EXPECT_EQ(Items(list), (std::vector<std::string>{"A.png", "_x.png", "a.png", "b.png", "sub.png"}));
    // "." and ".." are directories as well and would show up here if they were not skipped.
    ASSERT_TRUE(cPath::FindFiles(folder.Lib(u"*"), list, pf::kFileAttributeDirectory, 0, false, true));
    EXPECT_EQ(Items(list), (std::vector<std::string>{"sub.png"}));
    ASSERT_TRUE(cPath::FindFiles(folder.Lib(u"*"), list, 0, pf::kFileAttributeDirectory, false, true));
    EXPECT_EQ(Items(list), (std::vector<std::string>{"_x.png", "A.png", "a.png", "b.png", "c.txt"}));
    ASSERT_TRUE(cPath::FindFiles(folder.lib + u"/c.*", list, 0, 0, true, true));
    EXPECT_EQ(Items(list), (std::vector<std::string>{Narrow(folder.lib) + "\\c.txt"}));
    // No name fits, so the search itself fails; the entry from the search before must be gone from
    // the list.
    EXPECT_FALSE(cPath::FindFiles(folder.Lib(u"*.jpg"), list, 0, 0, false, true));
    EXPECT_EQ(list.Count(), 0);
    // Every entry skipped is still a successful search.
    EXPECT_TRUE(cPath::FindFiles(folder.Lib(u"*.txt"), list, pf::kFileAttributeDirectory, 0, false, true));
    EXPECT_EQ(list.Count(), 0);
}

TEST(cPath, NamesThatAreNotUtf8CanBeUsedAsFound)
{
    Folder folder;
    // The byte 0xFF can't occur in UTF-8, so the name has no regular UTF-16 form.
    Touch(folder.Native("bad\xff.png"));
    cStringArray list;
    ASSERT_TRUE(cPath::FindFiles(folder.Lib(u"*.png"), list, 0, 0, true, true));
    ASSERT_EQ(list.Count(), 1);
    // The stray byte is carried as the lone surrogate 0xDCFF. It maps back to the same byte, which
    // is why the time query and the deletion below reach the right file.
    EXPECT_TRUE(cPath::FileNameWithExt(list[0]).Equals(u"bad\xdcff.png"));
    EXPECT_NE(cPath::LastWriteTime(list[0]), 0u);
    EXPECT_TRUE(cPath::DeleteFileW(list[0]));
    EXPECT_FALSE(fs::exists(folder.Native("bad\xff.png")));
}

TEST(cPath, TimesAttributesAndDirectories)
{
    Folder folder;
    Touch(folder.Native("file"));
    EXPECT_NE(cPath::LastWriteTime(folder.Lib(u"file")), 0u);
    EXPECT_NE(cPath::CreationTime(folder.Lib(u"file")), 0u);
    EXPECT_EQ(cPath::LastWriteTime(folder.Lib(u"missing")), 0u);
    EXPECT_EQ(cPath::CreationTime(folder.Lib(u"missing")), 0u);
    // Exists takes wildcards too: "f*" is answered by "file".
    EXPECT_TRUE(cPath::Exists(folder.Lib(u"f*")));
    EXPECT_TRUE(cPath::Exists(folder.lib));
    EXPECT_FALSE(cPath::Exists(folder.lib + u"\\"));  // a trailing separator finds nothing

    EXPECT_FALSE(cPath::IsFileReadOnly(folder.Lib(u"file")));
    // A missing file counts as read-only, so false means that the file is there and can be
    // written.
    EXPECT_TRUE(cPath::IsFileReadOnly(folder.Lib(u"missing")));
    EXPECT_TRUE(cPath::SetFileReadOnly(folder.Lib(u"file"), true));
    EXPECT_TRUE(cPath::IsFileReadOnly(folder.Lib(u"file")));
    // A read-only file is not deleted, although POSIX itself would look only at the permissions of
    // the directory. The flag has to be cleared first.
    EXPECT_FALSE(cPath::DeleteFileW(folder.Lib(u"file")));
    EXPECT_TRUE(cPath::SetFileReadOnly(folder.Lib(u"file"), false));
    EXPECT_FALSE(cPath::SetFileReadOnly(folder.Lib(u"missing"), true));
    EXPECT_TRUE(cPath::DeleteFileW(folder.Lib(u"file")));
    EXPECT_FALSE(cPath::DeleteFileW(folder.Lib(u"file")));

    Touch(folder.Native("plain"));
    EXPECT_TRUE(cPath::CreateDirectoryW(folder.Lib(u"plain")));  // an existing file counts
    EXPECT_TRUE(cPath::CreateDirectoryW(folder.Lib(u"new")));
    EXPECT_TRUE(fs::is_directory(folder.Native("new")));
    // Only the last component is made: "x" doesn't exist, so "y" can't be created. ForceDirectory
    // is the call for several levels.
    EXPECT_FALSE(cPath::CreateDirectoryW(folder.Lib(u"x\\y")));

    CurrentDirectoryGuard guard;
    ASSERT_TRUE(cPath::SetCurrentDirectoryW(folder.Lib(u"new")));
    // The answer ends in a separator even though the directory was set without one.
    EXPECT_TRUE(cPath::CurrentDirectory().Equals(folder.Lib(u"new\\")));
    EXPECT_FALSE(cPath::SetCurrentDirectoryW(folder.Lib(u"missing")));
}

TEST(cPath, ForceDirectoryMakesEverythingBeforeTheLastSeparator)
{
    Folder folder;
    // Whatever follows the last separator counts as a file name and is not created, and '/'
    // separates as well as '\'. With the trailing separator in the next call, "c" becomes a
    // directory too.
    EXPECT_TRUE(cPath::ForceDirectory(folder.Lib(u"a\\b/c.txt")));
    EXPECT_TRUE(fs::is_directory(folder.Native("a/b")));
    EXPECT_FALSE(fs::exists(folder.Native("a/b/c.txt")));
    EXPECT_TRUE(cPath::ForceDirectory(folder.Lib(u"a\\b\\c\\")));
    EXPECT_TRUE(fs::is_directory(folder.Native("a/b/c")));
    EXPECT_TRUE(cPath::ForceDirectory(folder.Lib(u"a\\b\\c.txt")));  // all there already
    Touch(folder.Native("file"));
    EXPECT_FALSE(cPath::ForceDirectory(folder.Lib(u"file\\x\\y")));  // a file is in the way
    // Without a separator there is nothing to create, which counts as success.
    EXPECT_TRUE(cPath::ForceDirectory(u"nothing"));
}

TEST(cPath, DeleteDirectoryTreeRemovesEverythingButFollowsNoLink)
{
    Folder folder;
    fs::create_directories(folder.Native("tree/sub/deeper"));
    fs::create_directory(folder.Native("tree/empty"));
    for (const char* name : {"tree/.hidden", "tree/a.txt", "tree/sub/b", "tree/sub/deeper/c"})
        Touch(folder.Native(name));
    fs::create_directory(folder.Native("keep"));
    Touch(folder.Native("keep/precious"));
    // One link lies inside the tree and another is passed as the path itself. Both lead to "keep",
    // so following either would delete "precious".
    fs::create_directory_symlink(folder.Native("keep"), folder.Native("tree/sub/link"));
    fs::create_directory_symlink(folder.Native("keep"), folder.Native("toplink"));

    EXPECT_TRUE(cPath::DeleteDirectoryTree(folder.Lib(u"tree")));
    EXPECT_FALSE(fs::exists(folder.Native("tree")));
    EXPECT_TRUE(fs::exists(folder.Native("keep/precious")));

    // The path itself a link, also written with a trailing separator: the link goes, its
    // target stays.
    EXPECT_TRUE(cPath::DeleteDirectoryTree(folder.Lib(u"toplink")));
    // symlink_status looks at the link itself; a plain exists would follow it and answer for the
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.Native("toplink"))));
    EXPECT_TRUE(fs::exists(folder.Native("keep/precious")));
    fs::create_directory_symlink(folder.Native("keep"), folder.Native("toplink"));
    EXPECT_TRUE(cPath::DeleteDirectoryTree(folder.Lib(u"toplink\\")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.Native("toplink"))));
    EXPECT_TRUE(fs::exists(folder.Native("keep/precious")));

    // A read-only file stays, and so does its directory: false.
    fs::create_directory(folder.Native("ro"));
    Touch(folder.Native("ro/locked"));
    ASSERT_TRUE(cPath::SetFileReadOnly(folder.Lib(u"ro\\locked"), true));
    Touch(folder.Native("ro/other"));
    // One file that can't be deleted doesn't save the others: "other" goes, while "locked" and the
    // directory holding it remain.
    EXPECT_FALSE(cPath::DeleteDirectoryTree(folder.Lib(u"ro")));
    EXPECT_TRUE(fs::exists(folder.Native("ro/locked")));
    EXPECT_FALSE(fs::exists(folder.Native("ro/other")));

    EXPECT_FALSE(cPath::DeleteDirectoryTree(folder.Lib(u"missing")));
    EXPECT_FALSE(cPath::DeleteDirectoryTree(u""));
    EXPECT_FALSE(cPath::DeleteDirectoryTree(nullptr));
    // Drive roots are refused with or without the separator, and in either case of the letter.
    EXPECT_FALSE(cPath::DeleteDirectoryTree(u"C:\\"));
    EXPECT_FALSE(cPath::DeleteDirectoryTree(u"c:"));
}

TEST(cPath, GetUniqueFileNameCountsPastTakenNames)
{
    Folder folder;
    // The expected name holds the current second, which may change between taking the stamp and
    // the call. Such a round is dropped and a new one started, five at most.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        pf::LocalTime now;
        ASSERT_TRUE(pf::FileTimeToLocalTime(pf::CurrentFileTime(), now));
        char stamp[64];
        std::snprintf(stamp, sizeof(stamp), "%04d_%02d_%02d__%02d_%02d_%02d", now.year, now.month, now.day, now.hour,
                      now.minute, now.second);
        Touch(folder.Native(std::string(stamp) + ".png"));
        // With the plain stamp and "__002" both taken, the first free name is "__003".
        Touch(folder.Native(std::string(stamp) + "__002.png"));
        const cString name = cPath::GetUniqueFileName(folder.lib, u".png");
        // The stamp has 20 characters, 10 for the date, 2 underscores and 8 for the time, so this
        // compares it without the counter behind it.
        if (Narrow(cPath::FileName(name)).compare(0, 20, stamp) != 0)
            continue;  // the second changed meanwhile
        EXPECT_EQ(Narrow(name), Narrow(folder.lib) + "\\" + stamp + "__003.png");
        EXPECT_FALSE(cPath::Exists(name));  // nothing is created
        return;
    }
    FAIL() << "the clock kept changing its second";
}

TEST(cPath, FindSequenceFollowsTheNumbers)
{
    Folder folder;
    for (const char* name : {"take0099.png", "take0100.png", "take0102.png", "shot9.png", "shot10.png", "plain.png"})
        Touch(folder.Native(name));
    cStringArray list;
    // The path given comes first, whether or not it exists: 0098 is not on disk. From there the
    // numbers are followed, keeping four digits, until one is missing; 0101 is, so 0102 is not
    // reached.
    cPath::FindSequence(folder.Lib(u"take0098.png"), list);
    EXPECT_EQ(Items(list), (std::vector<std::string>{Narrow(folder.Lib(u"take0098.png")), Narrow(folder.Lib(u"take0099.png")),
                                                     Narrow(folder.Lib(u"take0100.png"))}));
    cPath::FindSequence(folder.Lib(u"shot8.png"), list);  // wider values print all their digits
    EXPECT_EQ(list.Count(), 3);
    EXPECT_TRUE(list[2].Equals(folder.Lib(u"shot10.png")));
    // A name without digits has no successor and yields just itself.
    cPath::FindSequence(folder.Lib(u"plain.png"), list);
    EXPECT_EQ(Items(list), (std::vector<std::string>{Narrow(folder.Lib(u"plain.png"))}));

    // A run of digits past the int range saturates: no overflow, no next number.
    Touch(folder.Native("big2147483647.png"));
    // 2147483647 is the largest int, so the sequence ends there with two entries instead of
    // stepping on to a negative number.
    cPath::FindSequence(folder.Lib(u"big2147483646.png"), list);
    EXPECT_EQ(list.Count(), 2);
    cPath::FindSequence(folder.Lib(u"big99999999999999999999999999.png"), list);
    EXPECT_EQ(list.Count(), 1);
}

TEST(cPath, AutoNumberedPathNumbersAndSuffixes)
{
    Folder folder;
    Touch(folder.Native("Take_0003.png"));
    // The highest number for "Take" comes from this file: case is ignored and a "+" suffix behind
    // the digits is allowed. "Take_x" has no number and "Other_0050" has another base, so the next
    // number is 8.
    Touch(folder.Native("take_0007+grade.png"));
    Touch(folder.Native("Take_x.png"));
    Touch(folder.Native("Other_0050.png"));
    const std::string dir = Narrow(folder.lib) + "\\";
    EXPECT_EQ(Narrow(cPath::AutoNumberedPath(folder.lib, u"Take", u".png", true, u"", u"", false)), dir + "Take_0008.png");
    // The last argument set to true keeps the extension the name already has, here ".jpg", over
    // the one passed. The suffix is joined with '+'.
    EXPECT_EQ(Narrow(cPath::AutoNumberedPath(folder.lib, u"Take.jpg", u".png", true, u"", u"v", true)), dir + "Take_0008+v.jpg");
    EXPECT_EQ(Narrow(cPath::AutoNumberedPath(folder.lib, u"New", u".png", true, u"", u"", false)), dir + "New_0001.png");
    EXPECT_EQ(Narrow(cPath::AutoNumberedPath(folder.lib, u"Take", u".png", false, u"", u"s", false)), dir + "Take+s.png");
    // Without a source path both a folder and a name are needed; if either is empty, so is the
    // result.
    EXPECT_EQ(Narrow(cPath::AutoNumberedPath(u"", u"Take", u".png", false, u"", u"", false)), "");
    EXPECT_EQ(Narrow(cPath::AutoNumberedPath(folder.lib, u"", u".png", false, u"", u"", false)), "");

    // With a source path, folder and base come from it, and a new suffix replaces the old one:
    // "+grade" gives way to "+final". In the next call the suffix is empty, and "+grade" stays.
    EXPECT_EQ(Narrow(cPath::AutoNumberedPath(u"", u"", u"", false, u"D:\\shots\\Take_0008+grade.png", u"final", true)),
              "D:\\shots\\Take_0008+final.png");
    EXPECT_EQ(Narrow(cPath::AutoNumberedPath(u"", u"", u".tif", false, u"D:/shots/Take_0008+grade.png", u"", false)),
              "D:\\shots\\Take_0008+grade.tif");
    // A '+' at the very start of the name belongs to the base, since cutting there would leave no
    // name. The suffix is therefore added, not exchanged.
    EXPECT_EQ(Narrow(cPath::AutoNumberedPath(u"", u"", u"", false, u"D:\\+lead.png", u"x", true)), "D:\\+lead+x.png");

    // A hostile number behind the base cannot overflow.
    Touch(folder.Native("Huge_99999999999999.png"));
    // The number read is held at 2147483647, and one more is printed as 2147483648, without a sign
    // and with more than the usual four digits.
    EXPECT_EQ(Narrow(cPath::AutoNumberedPath(folder.lib, u"Huge", u".png", true, u"", u"", false)), dir + "Huge_2147483648.png");
}

TEST(cPath, DeleteDirectoryTreeStaysInsideTheTreeWhatEverItsNamesHold)
{
    // On disk "\" is an ordinary byte of a name. An entry named "..\victim" is one name inside
    // the tree, never a way to its sibling "victim".
    struct Case
    {
        const char* what;
        const char* inside;  // made in the tree
        const char* inner;   // a file inside it, when it is a directory
        const char* sibling; // beside the tree, with the same name after the ".."
    } cases[] = {
        {"a file", "..\\victim", nullptr, "victim"},
        {"a directory", "..\\keep", "file", "keep"},
        {"a directory further up", "..\\up\\keep", "file", "up"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Folder folder;
        fs::create_directory(folder.Native("tree"));
        // The slash is the real separator here. The backslash behind it is part of the entry's
        // name, so the entry lies directly in "tree" and one create_directory call is enough for
        // it.
        const std::string inside = folder.Native("tree/") + c.inside;
        if (c.inner)
        {
            fs::create_directory(inside);
            Touch(inside + "/" + c.inner);
        }
        else
            Touch(inside);
        fs::create_directory(folder.Native("other"));
        fs::create_directories(folder.Native("up/keep"));
        Touch(folder.Native("up/keep/file"));
        if (c.inner)
        {
            // The plural form accepts directories that are there already, as "up" is in the last
            // case.
            fs::create_directories(folder.Native(c.sibling));
            Touch(folder.Native(std::string(c.sibling) + "/" + c.inner));
        }
        else
            Touch(folder.Native(c.sibling));

        EXPECT_TRUE(cPath::DeleteDirectoryTree(folder.Lib(u"tree")));
        EXPECT_FALSE(fs::exists(folder.Native("tree")));
        EXPECT_TRUE(fs::exists(folder.Native(c.inner ? std::string(c.sibling) + "/" + c.inner : c.sibling)));
        EXPECT_TRUE(fs::exists(folder.Native("up/keep/file")));
    }
}

TEST(cPath, NamesWithABackslashInsideAreOneName)
{
    Folder folder;
    // Natively two different files: one whose name contains a backslash, and "b.png" in the
    // directory "a". Turned into library form without care, both would be "a\b.png".
    Touch(folder.Native("a\\b.png"));
    fs::create_directory(folder.Native("a"));
    Touch(folder.Native("a/b.png"));
    cStringArray list;
    ASSERT_TRUE(cPath::FindFiles(folder.Lib(u"*.png"), list, 0, 0, true, true));
    // The search doesn't descend into "a", so the single hit is the file with the backslash in its
    // name.
    ASSERT_EQ(list.Count(), 1);
    // The backslash byte 0x5C is carried as 0xDC5C, which no path function takes for a separator.
    // The literal is split because 'b' is a hex digit and would join the escape.
    EXPECT_TRUE(list[0].Equals(folder.Lib(u"a\xdc5c" u"b.png")));
    EXPECT_TRUE(cPath::FileName(list[0]).Equals(u"a\xdc5c" u"b"));
    EXPECT_TRUE(cPath::DeleteFileW(list[0]));
    EXPECT_FALSE(fs::exists(folder.Native("a\\b.png")));
    EXPECT_TRUE(fs::exists(folder.Native("a/b.png")));
}

TEST(cPath, DeleteDirectoryTreeRefusesTheRoot)
{
    Folder folder;
    Touch(folder.Native("sentinel"));
    // The folder serves as the root directory while the function runs, so a refusal that failed
    // would cost the sentinel and not the machine's files. The count of wrongly accepted paths
    // comes back as the result, with -1 kept for a root that could not be set up.
    const int failures = TestSupport::RunInsideRoot(folder.dir.Path(), [] {
        int failed = 0;
        // Several spellings of the root: "/a/.." comes down to it by text alone, with no "a" on
        // disk, and "." names it only while the current directory is the root.
        for (const char16_t* path : {u"\\", u"/", u"\\.\\", u"/a/..", u".", u"..\\.."})
            if (cPath::DeleteDirectoryTree(path))
                ++failed;
        return failed;
    });
    if (failures == -1)
        GTEST_SKIP() << "chroot is not granted here";
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(fs::exists(folder.Native("sentinel")));
}
