/*
 * Checks the file system layer against real files in temporary folders. Tests build a tree with
 * std::filesystem or plain streams, call the library with backslash paths in UTF-16, and then look
 * at the disk natively, so that the library is not its own witness. Failures are checked through
 * the last-error value, with Windows error numbers, which the tests mostly reset to 0 before a
 * call. Two tests need privileges, fanotify to stop a tree walk at a chosen step and chroot to try
 * removing a root, and skip where these are not granted.
 */
#include "Platform/FileSystem.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "InsideRoot.h"
#include "Platform/LastError.h"

using namespace Quenstrel::Platform;
namespace fs = std::filesystem;

namespace
{

// Replaces an existing file's content. The temporary stream closes at the end of the statement, so
// the bytes are written out before the next library call.
void Touch(const std::string& nativePath, const std::string& content = "x")
{
    std::ofstream(nativePath, std::ios::binary) << content;
}

// A temporary folder with its library-form path.
struct Folder
{
    // `dir` must stay declared before `lib`, whose initialiser reads its path.
    TestSupport::TempDir dir;
    std::u16string lib = PathFromNative(dir.Path());
    std::u16string Lib(const std::u16string& name) const { return lib + u"\\" + name; }
    std::string Native(const std::string& name) const { return dir.File(name); }
};

// Keeps the order of the entries, so comparisons with a list also check the sorting.
std::vector<std::u16string> Names(const std::vector<FindEntry>& entries)
{
    std::vector<std::u16string> names;
    for (const FindEntry& entry : entries)
        names.push_back(entry.name);
    return names;
}

// Goes round the library on purpose. A missing file gives an empty string, just as an empty file
// does.
std::string ReadNative(const std::string& nativePath)
{
    std::ifstream in(nativePath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Holds each open of a directory or of its entries until the test has acted on it: the opener
// of a fanotify permission event waits for the answer, so the test can change the tree at an
// exact step of a walk, with no timing involved.
class OpenGate
{
public:
    // False when the system grants no fanotify (no privilege).
    bool Start(const std::string& directory, std::function<void(const std::string&)> onOpen)
    {
        // Set before the thread starts, since Serve calls it from that thread.
        mOnOpen = std::move(onOpen);
        // Permission events need a content class group, and creating one takes privilege.
        mFanotify = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (mFanotify < 0)
            return false;
        // Covers opens of the directory itself and of its direct entries, subdirectories included,
        // but nothing deeper. On failure no thread exists yet, and the destructor has just the
        // descriptor to close.
        if (fanotify_mark(mFanotify, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR | FAN_EVENT_ON_CHILD, AT_FDCWD,
                          directory.c_str()) != 0)
            return false;
        mStop = eventfd(0, EFD_CLOEXEC);
        mThread = std::thread([this] { Serve(); });
        return true;
    }

    ~OpenGate()
    {
        // The thread waits in poll without a timeout, so the eventfd write is what wakes it. It
        // must be joined before the descriptors it uses are closed.
        if (mThread.joinable())
        {
            const uint64_t one = 1;
            EXPECT_EQ(write(mStop, &one, sizeof(one)), ssize_t(sizeof(one)));
            mThread.join();
        }
        if (mStop >= 0)
            close(mStop);
        if (mFanotify >= 0)
            close(mFanotify);  // allows whatever is still pending
    }

private:
    // Runs on the gate's own thread: waits for an open, names the opened path, lets the test act
    // and then allows the open. The opener stays blocked from the event until the response is
    // written.
    void Serve()
    {
        for (;;)
        {
            pollfd fds[2] = {{mFanotify, POLLIN, 0}, {mStop, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0)
                continue;
            // Looked at before any new events are read, so a stop request wins over opens that are
            // still queued.
            if (fds[1].revents)
                return;
            // One read can return several events, which are parsed in place; hence the alignment
            // and the loop over the remaining length.
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t length = read(mFanotify, buffer, sizeof(buffer));
            if (length <= 0)
                continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left))
            {
                // An event without a descriptor, such as a queue overflow, has nothing to name,
                // answer or close.
                if (event->fd < 0)
                    continue;
                char path[4096];
                // The link shows the path as it is now, so it is read before the callback can
                // rename anything. readlink adds no terminating zero, which is why the length is
                // passed on.
                const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(event->fd)).c_str(), path, sizeof(path) - 1);
                // The callback must not open the marked directory or its entries itself: that open
                // would wait for an answer from this very thread. Renaming and making links open
                // neither.
                mOnOpen(n > 0 ? std::string(path, size_t(n)) : std::string());
                const fanotify_response response{event->fd, FAN_ALLOW};
                EXPECT_EQ(write(mFanotify, &response, sizeof(response)), ssize_t(sizeof(response)));
                close(event->fd);
            }
        }
    }

    std::function<void(const std::string&)> mOnOpen;
    int mFanotify = -1;
    int mStop = -1;
    std::thread mThread;
};

// Restores the current directory when a test changed it.
struct CurrentDirectoryGuard
{
    fs::path saved = fs::current_path();
    ~CurrentDirectoryGuard() { fs::current_path(saved); }
};

}  // namespace

TEST(FileSystem, PathToNativeNormalisesLexically)
{
    // Resolution works on the text alone, and none of these paths has to exist. In
    // "\a\b\..\..\..\c\." two steps up reach the root, the third stays there, and the final "."
    // adds nothing, which leaves "/c". A trailing separator is kept, as "/a/b/" shows.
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
    // Declared after `folder` so that it is destroyed first: the process leaves the temporary
    // folder before that is removed.
    CurrentDirectoryGuard guard;
    ASSERT_TRUE(ChangeCurrentDirectory(folder.lib));
    std::string native;
    // "sub" does not exist; it cancels out against ".." without a look at the disk.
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
    // Covers a drive with and without a separator after the colon, and a share written with either
    // kind of slash. Error 3 is path not found.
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
    // A byte that is not part of valid UTF-8 becomes the unit U+DC00 plus its value, so 0xff turns
    // into U+DCFF and the cut sequence e2 82 into U+DCE2 U+DC82. Valid text is decoded as usual:
    // c3 a9 is U+00E9.
    EXPECT_NE(std::find(found.begin(), found.end(), u"bad\xdcff\xdcfe"), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), u"cut\xdce2\xdc82"), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), u"sur\xdced\xdca0\xdc80"), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), u"caf\u00e9"), found.end());
    // Leads every found name back to an existing file, which also covers the overlong form that
    // has no check of its own above.
    for (const std::u16string& name : found)
    {
        std::string native;
        ASSERT_TRUE(PathToNative(folder.Lib(name), native));
        EXPECT_TRUE(fs::exists(native)) << native;
        EXPECT_EQ(FileAttributes(folder.Lib(name)), kFileAttributeArchive);
    }
    std::string native;
    // Text that no file name produces is refused. U+DC10 would stand for byte 0x10, which is plain
    // ASCII and needs no escape. The explicit length 5 carries the zero into the string, where a
    // bare literal would end at it.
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
    // Wildcards ignore case, and results come sorted by code unit, so "B.PNG" stands before
    // "a.png". "*.*" also matches names without a dot, and "noext.*" finds "noext". "?" takes
    // exactly one character here, so "?.png" leaves out "ab.png". The "." and ".." entries are
    // matched like names, which is why ".*" returns them too.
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
    // Two failures are kept apart: error 2 when the folder exists but nothing in it matches, and
    // error 3 when the folder itself is missing, with or without a wildcard.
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
    // A link reports the kind of its target plus the reparse point bit, so the two links differ in
    // the directory and archive bits.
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

    // The read-only attribute is stored as the absence of the owner's write permission, which the
    // native check below confirms.
    ASSERT_TRUE(SetFileAttributes(folder.Lib(u"file"), kFileAttributeReadOnly | kFileAttributeArchive));
    EXPECT_EQ(FileAttributes(folder.Lib(u"file")), kFileAttributeArchive | kFileAttributeReadOnly);
    EXPECT_EQ(fs::status(folder.Native("file")).permissions() & fs::perms::owner_write, fs::perms::none);
    SetLastError(0);
    // On Linux, deleting depends on the permissions of the folder and not on those of the file, so
    // the refusal has to come from the library. Error 5 is access denied.
    EXPECT_FALSE(RemoveFile(folder.Lib(u"file")));  // refused even for root
    EXPECT_EQ(LastError(), 5u);
    EXPECT_TRUE(fs::exists(folder.Native("file")));
    ASSERT_TRUE(SetFileAttributes(folder.Lib(u"file"), kFileAttributeArchive));
    EXPECT_EQ(FileAttributes(folder.Lib(u"file")), kFileAttributeArchive);
    EXPECT_TRUE(RemoveFile(folder.Lib(u"file")));
    EXPECT_FALSE(fs::exists(folder.Native("file")));

    SetLastError(0);
    // A directory cannot be made read-only, while setting the attribute it already has succeeds.
    EXPECT_FALSE(SetFileAttributes(folder.Lib(u"dir"), kFileAttributeReadOnly));
    EXPECT_EQ(LastError(), 5u);
    EXPECT_TRUE(SetFileAttributes(folder.Lib(u"dir"), kFileAttributeDirectory));
    SetLastError(0);
    EXPECT_FALSE(RemoveFile(folder.Lib(u"dir")));
    EXPECT_EQ(LastError(), 5u);

    // Deleting a link removes the link, never what it points at.
    EXPECT_TRUE(RemoveFile(folder.Lib(u"dirlink")));
    // symlink_status looks at the link itself; a plain exists would follow it to the target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.Native("dirlink"))));
    EXPECT_TRUE(fs::is_directory(folder.Native("dir")));
}

TEST(FileSystem, FileTimesCount100NanosecondsSince1601)
{
    Folder folder;
    Touch(folder.Native("old"), "12345");
    // The half second shows that fractions survive: it adds 5000000 units of 100 ns to 13222310400
    // whole seconds times 10000000.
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
    // The 1601 offset is added in seconds before scaling to 100 ns units. The clock value is cut
    // to whole seconds, which the margin of a minute easily absorbs.
    const uint64_t now = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count() +
                                  11644473600ll) *
                         10000000ull;
    // The vector still holds the entry for "old", so reading the new file at index 0 relies on the
    // call replacing its contents.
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
    // 183 is the Windows code for something that already exists.
    EXPECT_EQ(LastError(), 183u);
    EXPECT_FALSE(MakeDirectory(folder.Lib(u"x\\y")));  // parents are not made
    EXPECT_NE(LastError(), 0u);
    EXPECT_TRUE(MakeDirectory(folder.Lib(u"a\\b\\")));
    Touch(folder.Native("a/b/f"));
    // A directory with content is refused, so the tree has to be taken down from the inside: the
    // file, then b, then a.
    EXPECT_FALSE(RemoveDirectory(folder.Lib(u"a\\b")));
    EXPECT_TRUE(RemoveFile(folder.Lib(u"a/b/f")));
    EXPECT_TRUE(RemoveDirectory(folder.Lib(u"a\\b")));
    EXPECT_TRUE(RemoveDirectory(folder.Lib(u"a")));
    EXPECT_FALSE(fs::exists(folder.Native("a")));
}

TEST(FileSystem, ProgramPathIsThisTestProgram)
{
    const std::u16string path = ProgramPath();
    // Tied to the name of the test executable; renaming that target means changing this suffix.
    const std::u16string suffix = u"\\PlatformTests";
    ASSERT_GT(path.size(), suffix.size());
    EXPECT_EQ(path.substr(path.size() - suffix.size()), suffix);
    EXPECT_EQ(path[0], u'\\');
    EXPECT_NE(FileAttributes(path) & kFileAttributeArchive, 0u);
}

TEST(FileSystem, BackslashInsideANameStaysInTheName)
{
    // A "\" on disk is an ordinary byte: in library form it must neither split the name nor
    // make a "." or ".." step of it, and it must come back as the same byte.
    struct Case
    {
        std::string native;
        // Some literals are split after \xdc5c because a following "b" would be read as one more
        // hex digit.
        std::u16string text;
    } cases[] = {
        {"..\\victim", u"..\xdc5cvictim"},
        {"a\\b.png", u"a\xdc5c" u"b.png"},
        {"\\", u"\xdc5c"},
        {".\\", u".\xdc5c"},
        {"\\\\x", u"\xdc5c\xdc5cx"},
        {"bad\xff\\", u"bad\xdcff\xdc5c"},
        {"\xf0\x90\x81\x9c\\", u"\xd800\xdc5c\xdc5c"},  // U+1005C ends in the unit U+DC5C too
    };
    for (const Case& c : cases)
    {
        const std::u16string text = TextFromNativeName(c.native);
        EXPECT_EQ(text, c.text) << c.native;
        EXPECT_EQ(text.find_first_of(u"\\/"), std::u16string::npos) << c.native;
        std::string back;
        // Reading back must pair surrogates before it looks for escapes. U+D800 U+DC5C U+DC5C is
        // the character U+1005C followed by one escaped backslash, not two of them.
        ASSERT_TRUE(NativeNameFromText(text, back)) << c.native;
        EXPECT_EQ(back, c.native);
    }
    std::string native;
    for (const std::u16string& name : {std::u16string(u"a\\b"), std::u16string(u"a/b")})
    {
        SetLastError(0);
        EXPECT_FALSE(NativeNameFromText(name, native));  // a name holds no separator
        // 87 is the Windows code for an invalid parameter.
        EXPECT_EQ(LastError(), 87u);
    }

    // The name as found is the name on disk, and paths built from it reach that file only.
    Folder folder;
    // "a\b.png" and a/b.png would be the same file if the backslash were taken for a separator.
    // Their different contents tell which one a path reaches.
    Touch(folder.Native("a\\b.png"), "backslash");
    fs::create_directory(folder.Native("a"));
    Touch(folder.Native("a/b.png"), "nested");
    std::vector<FindEntry> entries;
    ASSERT_TRUE(FindEntries(folder.Lib(u"*.png"), entries));
    // The nested file is absent because a search does not go into subfolders.
    EXPECT_EQ(Names(entries), std::vector<std::u16string>{u"a\xdc5c" u"b.png"});
    ASSERT_TRUE(PathToNative(folder.Lib(entries[0].name), native));
    EXPECT_EQ(native, folder.Native("a\\b.png"));
    EXPECT_EQ(PathFromNative(native), folder.Lib(u"a\xdc5c" u"b.png"));
    EXPECT_EQ(FileAttributes(folder.Lib(entries[0].name)), kFileAttributeArchive);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadWholeFile(folder.Lib(entries[0].name), bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "backslash");
}

TEST(FileSystem, RemoveDirectoryTreeRemovesALinkSwappedInMidWalk)
{
    // tree/b/c1 and tree/b/c2 mirror outside/c1 and outside/c2. When the walk opens the first
    // of them, the test swaps a link to `outside` in, for b itself (whose entries the walk is
    // going through) or for the other one (which it has not reached yet). Nothing outside may
    // be touched.
    for (const bool swapParent : {true, false})
    {
        SCOPED_TRACE(swapParent ? "b swapped" : "the other child swapped");
        Folder folder;
        for (const char* dir : {"tree/b/c1", "tree/b/c2", "outside/c1", "outside/c2"})
            fs::create_directories(folder.Native(dir));
        for (const char* file : {"tree/b/c1/x", "tree/b/c2/x", "outside/c1/x", "outside/c2/x"})
            Touch(folder.Native(file));
        const std::string b = folder.Native("tree/b");

        // Declared before the gate, so it outlives the gate's thread, which the gate's destructor
        // joins. It is atomic because that thread sets it while the test thread reads it.
        std::atomic<bool> swapped{false};
        OpenGate gate;
        // Lets through just the first open of a child: "/c1" adds three characters to the path of
        // b, so the open of b itself, which has the bare length, is ignored.
        if (!gate.Start(b, [&](const std::string& path) {
                if (swapped || path.size() != b.size() + 3 || path.compare(0, b.size() + 2, b + "/c") != 0)
                    return;
                swapped = true;
                // Directory order is not fixed, so the child not yet reached is worked out from
                // the one being opened.
                const std::string other = path.back() == '1' ? "c2" : "c1";
                const std::string name = swapParent ? b : b + "/" + other;
                const std::string target = swapParent ? folder.Native("outside") : folder.Native("outside/" + other);
                std::error_code error;
                // One check below covers both steps: if the rename fails, the old name is still
                // taken and making the link fails as well.
                fs::rename(name, folder.Native("moved"), error);
                fs::create_directory_symlink(target, name, error);
                EXPECT_FALSE(error) << error.message();
            }))
            GTEST_SKIP() << "fanotify is not granted here";

        EXPECT_TRUE(RemoveDirectoryTree(folder.Lib(u"tree")));
        // Without this, a run in which the gate saw no matching open would pass without having
        // tested the swap.
        EXPECT_TRUE(swapped);
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder.Native("tree"))));
        EXPECT_TRUE(fs::exists(folder.Native("outside/c1/x")));
        EXPECT_TRUE(fs::exists(folder.Native("outside/c2/x")));
    }
}

TEST(FileSystem, RemoveDirectoryTreeRefusesTheRoot)
{
    Folder folder;
    Touch(folder.Native("sentinel"));
    // The temporary folder is the root while the lambda runs, so a removal that went through would
    // hit the sentinel and not the real system. The lambda counts failures and returns the number,
    // with -1 left to mean that no chroot was possible.
    const int failures = TestSupport::RunInsideRoot(folder.dir.Path(), [] {
        int failed = 0;
        // Besides the plain root, the list has "\a\..", which resolves to it, and relative forms;
        // each must be refused with error 5.
        for (const char16_t* path : {u"\\", u"/", u"\\a\\..", u"/.", u".", u".."})
        {
            SetLastError(0);
            if (RemoveDirectoryTree(path) || LastError() != 5)
                ++failed;
        }
        return failed;
    });
    if (failures == -1)
        GTEST_SKIP() << "chroot is not granted here";
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(fs::exists(folder.Native("sentinel")));
}

TEST(FileSystem, RemoveDirectoryTreeFollowsTheFileRules)
{
    Folder folder;
    fs::create_directories(folder.Native("tree/sub"));
    Touch(folder.Native("tree/.hidden"));
    Touch(folder.Native("tree/sub/locked"));
    ASSERT_TRUE(SetFileAttributes(folder.Lib(u"tree\\sub\\locked"), kFileAttributeReadOnly));
    Touch(folder.Native("tree/sub/other"));
    fs::create_directory(folder.Native("keep"));
    Touch(folder.Native("keep/precious"));
    fs::create_symlink(folder.Native("keep/precious"), folder.Native("tree/filelink"));
    fs::create_directory_symlink(folder.Native("keep"), folder.Native("tree/dirlink"));
    // Opening a FIFO that has no peer can block, so an entry like this must go without being
    // waited for.
    mkfifo(folder.Native("tree/fifo").c_str(), 0600);

    // A read-only file stays, and with it its directories: false.
    SetLastError(0);
    // One refused file does not stop the walk. "locked" stays and keeps sub and tree in place,
    // while its siblings, the links and the FIFO are gone; the error reported is that of the
    // directory that is not empty.
    EXPECT_FALSE(RemoveDirectoryTree(folder.Lib(u"tree")));
    EXPECT_EQ(LastError(), 145u);  // not empty
    EXPECT_TRUE(fs::exists(folder.Native("tree/sub/locked")));
    for (const char* gone : {"tree/.hidden", "tree/sub/other", "tree/filelink", "tree/dirlink", "tree/fifo"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder.Native(gone)))) << gone;
    // Both links led here, one to the file and one to its folder, and the removal followed
    // neither.
    EXPECT_EQ(ReadNative(folder.Native("keep/precious")), "x");

    ASSERT_TRUE(SetFileAttributes(folder.Lib(u"tree\\sub\\locked"), 0));
    EXPECT_TRUE(RemoveDirectoryTree(folder.Lib(u"tree\\")));
    EXPECT_FALSE(fs::exists(folder.Native("tree")));

    Touch(folder.Native("file"));
    // A plain file as the argument gives the same error 3 as a missing path and is left alone.
    for (const char16_t* name : {u"missing", u"file", u"missing\\x"})
    {
        SetLastError(0);
        EXPECT_FALSE(RemoveDirectoryTree(folder.Lib(name)));
        EXPECT_EQ(LastError(), 3u);
    }
    EXPECT_TRUE(fs::exists(folder.Native("file")));
}

TEST(FileSystem, WholeFilesAreReadAndReplaced)
{
    Folder folder;
    const std::string data(100000, 'q');
    ASSERT_TRUE(WriteWholeFile(folder.Lib(u"f"), data.data(), data.size()));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadWholeFile(folder.Lib(u"f"), bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), data);
    // A shorter write leaves nothing of the longer one.
    ASSERT_TRUE(WriteWholeFile(folder.Lib(u"f"), "abc", 3));
    EXPECT_EQ(ReadNative(folder.Native("f")), "abc");
    // A null pointer is accepted with size 0 and leaves an empty file. The read after it must also
    // drop the 100000 bytes that the vector still holds.
    ASSERT_TRUE(WriteWholeFile(folder.Lib(u"f"), nullptr, 0));
    ASSERT_TRUE(ReadWholeFile(folder.Lib(u"f"), bytes));
    EXPECT_TRUE(bytes.empty());

    // A file whose size says nothing of its contents is read to its end.
    ASSERT_TRUE(ReadWholeFile(u"/proc/self/status", bytes));
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("Name:"), std::string::npos);
}

TEST(FileSystem, WholeFilesRefuseWhatIsNoWritableRegularFile)
{
    Folder folder;
    fs::create_directory(folder.Native("dir"));
    ASSERT_EQ(mkfifo(folder.Native("fifo").c_str(), 0600), 0);
    Touch(folder.Native("locked"), "kept");
    ASSERT_TRUE(SetFileAttributes(folder.Lib(u"locked"), kFileAttributeReadOnly));
    // Sparse: past the limit without using the space.
    {
        std::ofstream(folder.Native("huge"));
        // One byte past the limit is enough for the read to fail with 223, the Windows code for a
        // file that is too large.
        fs::resize_file(folder.Native("huge"), kMaxWholeFileSize + 1);
    }

    struct Case
    {
        std::u16string path;
        uint32_t readError;   // 0: the read succeeds
        uint32_t writeError;  // 0: the write succeeds
    } cases[] = {
        {folder.Lib(u"missing"), 2, 0},
        {folder.Lib(u"nodir\\f"), 3, 3},
        {folder.Lib(u"dir"), 5, 5},
        {folder.Lib(u"dir\\"), 5, 5},
        {folder.Lib(u"fifo"), 5, 5},  // no writer, no reader: refused, never waited for
        {u"/dev/null", 5, 5},
        {folder.Lib(u"locked"), 0, 5},
        {folder.Lib(u"huge"), 223, 0},
        {u"C:\\x", 3, 3},
    };
    // All reads come before any write, because the write to "missing" at the end creates that file
    // and would change its expected read error.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        // Starts with content, so the empty check shows that a failed read clears the vector.
        std::vector<uint8_t> bytes{1, 2, 3};
        SetLastError(0);
        EXPECT_EQ(ReadWholeFile(c.path, bytes), c.readError == 0);
        EXPECT_EQ(LastError(), c.readError);
        if (c.readError)
        {
            EXPECT_TRUE(bytes.empty());
        }
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        if (c.writeError == 0)
            continue;  // a write that works would replace the case's file
        SetLastError(0);
        EXPECT_FALSE(WriteWholeFile(c.path, "new", 3));
        EXPECT_EQ(LastError(), c.writeError);
    }
    // The refusal has to come before the file is truncated, or the old text would be lost even
    // though the call failed.
    EXPECT_EQ(ReadNative(folder.Native("locked")), "kept");
    EXPECT_TRUE(fs::is_fifo(folder.Native("fifo")));
    EXPECT_TRUE(WriteWholeFile(folder.Lib(u"missing"), "new", 3));
    EXPECT_EQ(ReadNative(folder.Native("missing")), "new");
}

TEST(FileSystem, ReplaceFileMovesOverInOneStep)
{
    Folder folder;
    Touch(folder.Native("new"), "new");
    Touch(folder.Native("old"), "old");
    ASSERT_TRUE(ReplaceFile(folder.Lib(u"new"), folder.Lib(u"old")));
    // The target has the new content and the source name is gone: a move, not a copy.
    EXPECT_EQ(ReadNative(folder.Native("old")), "new");
    EXPECT_FALSE(fs::exists(folder.Native("new")));
    ASSERT_TRUE(ReplaceFile(folder.Lib(u"old"), folder.Lib(u"fresh")));  // no target yet
    EXPECT_EQ(ReadNative(folder.Native("fresh")), "new");

    fs::create_directory(folder.Native("dir"));
    Touch(folder.Native("locked"), "kept");
    ASSERT_TRUE(SetFileAttributes(folder.Lib(u"locked"), kFileAttributeReadOnly));
    // The names are relative to the test folder. Directories are refused on either side with 5, a
    // missing source gives 2 and a missing target folder 3.
    struct sCase
    {
        const char16_t* mFrom;
        const char16_t* mTo;
        uint32_t mError;
    } cases[] = {
        {u"fresh", u"locked", 5},  // a read-only target stays
        {u"fresh", u"dir", 5},
        {u"dir", u"other", 5},
        {u"missing", u"other", 2},
        {u"fresh", u"nofolder\\x", 3},
    };
    for (const sCase& c : cases)
    {
        SetLastError(0);
        EXPECT_FALSE(ReplaceFile(folder.Lib(c.mFrom), folder.Lib(c.mTo)));
        // Copies three characters of the source name into the message, so names in the table need
        // at least that many, as "dir" has.
        EXPECT_EQ(LastError(), c.mError) << std::string(c.mFrom, c.mFrom + 3);
    }
    // A refused replacement leaves both sides as they were, which also lets the cases share
    // "fresh" as their source.
    EXPECT_EQ(ReadNative(folder.Native("locked")), "kept");
    EXPECT_EQ(ReadNative(folder.Native("fresh")), "new");
}
