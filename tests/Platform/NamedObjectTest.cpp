/*
 * Tests shared memory and events that processes find by name, which here are files in a directory
 * taken from an environment variable. Opening a mapping creates the file or joins an existing one
 * and grows it when needed, and closing leaves it in place. The tests look at the same object from
 * both sides: through the library, and through plain system calls on the file. A helper process
 * plays the peer that locks or shrinks the file. Other tests cover names, links and foreign files
 * that must be refused, and a name that comes to lead to a new object.
 */
#include "Platform/NamedObject.h"

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "FileTamperer.h"
#include "Platform/Event.h"
#include "Platform/LastError.h"

using namespace Quenstrel::Platform;

namespace
{

// Every test gets its own directory of named objects.
class NamedObject : public ::testing::Test
{
protected:
    // The directory must be set before the first open of a test. It is not remembered from an
    // earlier test, so objects of the same name do not meet across tests.
    void SetUp() override { TestSupport::SetEnv("QUENSTREL_IPC_DIR", mDir.Path()); }

    // Uses lstat, so a symbolic link would be described itself and not its target. A missing file
    // is recorded as a failure, which lets a bare call serve as a check that the file exists.
    struct stat Stat(const std::string& file)
    {
        struct stat st;
        EXPECT_EQ(lstat(mDir.File(file).c_str(), &st), 0) << file;
        return st;
    }

    TestSupport::TempDir mDir;
};

}  // namespace

TEST_F(NamedObject, CreatesPrivateZeroedFileUnderItsName)
{
    NamedMapping mapping = OpenNamedMapping(u"Chan_SharedMemory", 104);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(NamedMappingSize(mapping), 104u);
    const unsigned char* bytes = static_cast<const unsigned char*>(NamedMappingView(mapping));
    for (int i = 0; i < 104; ++i)
        ASSERT_EQ(bytes[i], 0) << i;

    struct stat st = Stat("Chan_SharedMemory");
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Only the owner may read or write the file, so other users cannot join the channel.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 104);
    CloseNamedMapping(mapping);
    Stat("Chan_SharedMemory");  // closing unlinks nothing
}

TEST_F(NamedObject, SecondOpenSharesBytesAndNeverShrinks)
{
    NamedMapping first = OpenNamedMapping(u"M", 104);
    ASSERT_NE(first, nullptr);
    NamedMapping smaller = OpenNamedMapping(u"M", 8);
    ASSERT_NE(smaller, nullptr);
    EXPECT_EQ(NamedMappingSize(smaller), 104u);  // the creator's size holds

    // Offsets 100 to 103 are the last four bytes of the file and far beyond the 8 that the second
    // open asked for, so its view must really span all 104.
    std::memcpy(static_cast<char*>(NamedMappingView(first)) + 100, "abcd", 4);
    EXPECT_EQ(std::memcmp(static_cast<char*>(NamedMappingView(smaller)) + 100, "abcd", 4), 0);

    // A later open may enlarge the file, and the bytes written before must survive that.
    NamedMapping larger = OpenNamedMapping(u"M", 4096);
    ASSERT_NE(larger, nullptr);
    EXPECT_EQ(NamedMappingSize(larger), 4096u);
    EXPECT_EQ(Stat("M").st_size, 4096);
    EXPECT_EQ(std::memcmp(static_cast<char*>(NamedMappingView(larger)) + 100, "abcd", 4), 0);
    CloseNamedMapping(first);
    CloseNamedMapping(smaller);
    CloseNamedMapping(larger);
}

TEST_F(NamedObject, NameIsVerbatimUtf8InTheDirectory)
{
    std::string path;
    ASSERT_TRUE(NamedObjectPath(u"K\u00e4nal \U0001F600", path));
    // The umlaut becomes two bytes and the surrogate pair of the last character four. The space
    // stays as it is, so nothing in the name is escaped.
    EXPECT_EQ(path, mDir.Path() + "/K\xc3\xa4nal \xf0\x9f\x98\x80");
    NamedMapping mapping = OpenNamedMapping(u"K\u00e4nal \U0001F600", 4);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    CloseNamedMapping(mapping);
}

TEST_F(NamedObject, RefusesBadNamesAndSizes)
{
    // A slash would lead out of the directory. The explicit length 3 keeps the zero inside the
    // name, where a C string would end early and open "a" instead. The last two names hold half a
    // surrogate pair and have no UTF-8 form.
    const std::u16string bad[] = {u"", u"a/b", u"/abs", std::u16string(u"a\0b", 3), u"\xD800x", u"x\xDC00"};
    for (const std::u16string& name : bad)
    {
        std::string path;
        EXPECT_FALSE(NamedObjectPath(name, path));
        EXPECT_EQ(OpenNamedMapping(name, 16), nullptr);
    }
    EXPECT_EQ(OpenNamedMapping(u"ok", 0), nullptr);
    EXPECT_NE(access(mDir.File("ok").c_str(), F_OK), 0) << "a refused size created nothing";
}

TEST_F(NamedObject, RefusesLinksAndObjectsOfAnotherType)
{
    std::string target = mDir.File("target");
    { int fd = open(target.c_str(), O_CREAT | O_WRONLY, 0600); ASSERT_GE(fd, 0); close(fd); }
    ASSERT_EQ(symlink(target.c_str(), mDir.File("link").c_str()), 0);
    ASSERT_EQ(symlink(mDir.File("nowhere").c_str(), mDir.File("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(mDir.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(mDir.File("dir").c_str(), 0700), 0);

    // The dangling link matters as much as the good one: creating a file through it would make
    // "nowhere" appear outside the name that was asked for.
    for (const char16_t* name : {u"link", u"dangling", u"fifo", u"dir"})
    {
        SetLastError(0);
        EXPECT_EQ(OpenNamedMapping(name, 16), nullptr);
        EXPECT_EQ(LastError(), 5u) << "access denied";
    }
    EXPECT_EQ(Stat("target").st_size, 0) << "the link's target was not grown";
    EXPECT_NE(access(mDir.File("nowhere").c_str(), F_OK), 0) << "no file was made through the link";
}

TEST_F(NamedObject, RefusesAnotherUsersFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file away";
    std::string file = mDir.File("theirs");
    { int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600); ASSERT_GE(fd, 0); close(fd); }
    // Root could open this file regardless of its mode, so the refusal has to come from comparing
    // the owner.
    ASSERT_EQ(chown(file.c_str(), 4321, 4321), 0);
    EXPECT_EQ(OpenNamedMapping(u"theirs", 16), nullptr);
    EXPECT_EQ(LastError(), 5u);
    EXPECT_EQ(Stat("theirs").st_size, 0);
}

TEST_F(NamedObject, DirectoryComesFromTheEnvironment)
{
    EXPECT_EQ(NamedObjectDirectory(), mDir.Path());
    TestSupport::SetEnv("QUENSTREL_IPC_DIR", mDir.File("missing"));
    // The variable is read again for each call, so the change takes effect at once. A missing
    // directory is not created, and the open fails with 2.
    EXPECT_EQ(OpenNamedMapping(u"x", 4), nullptr);
    EXPECT_EQ(LastError(), 2u);
    TestSupport::SetEnv("QUENSTREL_IPC_DIR", "");
    // An empty value counts as no value and gives the default directory. Only its name is asked
    // for, so the test leaves nothing there.
    EXPECT_EQ(NamedObjectDirectory(), "/dev/shm");
}

// Another process that holds the file's lock for good delays no open that need not grow the
// file, and fails one that must grow it after a bounded wait, with 170 (busy).
TEST_F(NamedObject, OnlyAnOpenThatMustGrowTheFileWaitsForAnotherProcesssLockAndNotForEver)
{
    NamedMapping made = OpenNamedMapping(u"M", 104);
    ASSERT_NE(made, nullptr);
    CloseNamedMapping(made);
    auto tamperer = TestSupport::StartFileTamperer();
    ASSERT_TRUE(tamperer->Ready());
    // The lock has to belong to another process, as a real peer's would, and the answer "locked"
    // makes sure it is held before the first open starts.
    tamperer->Do("lock " + mDir.File("M"), "locked");

    struct sCase
    {
        size_t size;
        bool opens;
    };
    // The file has 104 bytes: asking for 104 or 8 needs no growth and must succeed, while 105 is
    // the smallest size that needs the lock.
    const sCase cases[] = {{104, true}, {8, true}, {105, false}, {4096, false}};
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.size);
        // Runs in a thread of its own so that the test can give up waiting. The last error belongs
        // to a thread, so it is reset and read inside the lambda and handed back with the result.
        auto opened = std::async(std::launch::async, [&c] {
            SetLastError(0);
            NamedMapping mapping = OpenNamedMapping(u"M", c.size);
            const uint32_t error = LastError();
            CloseNamedMapping(mapping);
            return std::make_pair(mapping != nullptr, error);
        });
        if (opened.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        {
            ADD_FAILURE() << "the open waited for the lock for good";
            // Releasing the lock lets the stuck open finish. This must come before leaving, since
            // the destructor of a future from std::async waits for its thread and would hang the
            // test.
            tamperer->Do("unlock", "unlocked");
            opened.wait();
            return;
        }
        const auto [opens, error] = opened.get();
        EXPECT_EQ(opens, c.opens);
        if (!c.opens)
        {
            EXPECT_EQ(error, 170u);
        }
    }
    EXPECT_EQ(Stat("M").st_size, 104) << "nothing grew the file under the other's lock";

    tamperer->Do("unlock", "unlocked");
    // With the lock gone the same request succeeds, so the earlier failures came from the lock and
    // did no lasting damage.
    NamedMapping grown = OpenNamedMapping(u"M", 4096);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(NamedMappingSize(grown), 4096u);
    CloseNamedMapping(grown);
}

// Reads and writes go through the file and see what the view sees; once another process has
// shrunk or emptied the file, a read gives what is left and a write grows it again.
TEST_F(NamedObject, ReadAndWriteGoThroughTheFileAndOutliveItsShrinking)
{
    NamedMapping mapping = OpenNamedMapping(u"M", 104);
    ASSERT_NE(mapping, nullptr);
    auto tamperer = TestSupport::StartFileTamperer();
    ASSERT_TRUE(tamperer->Ready());
    const std::string file = mDir.File("M");
    unsigned char buffer[104];
    size_t count = 1;

    // A write takes two pieces and places them back to back from the offset: four bytes, then
    // "hello" from offset 4 on. That is why reading three bytes at offset 5 gives "ell".
    ASSERT_TRUE(WriteNamedMapping(mapping, 0, "\x05\0\0\0", 4, "hello", 5));
    EXPECT_EQ(std::memcmp(NamedMappingView(mapping), "\x05\0\0\0hello", 9), 0) << "the view shares the bytes";
    ASSERT_TRUE(ReadNamedMapping(mapping, 0, buffer, sizeof buffer, count));
    EXPECT_EQ(count, 104u);
    EXPECT_EQ(std::memcmp(buffer, "\x05\0\0\0hello", 9), 0);
    ASSERT_TRUE(ReadNamedMapping(mapping, 5, buffer, 3, count));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::memcmp(buffer, "ell", 3), 0);

    tamperer->Do("truncate " + file + " 6", "truncated");
    ASSERT_TRUE(ReadNamedMapping(mapping, 0, buffer, sizeof buffer, count));
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(std::memcmp(buffer, "\x05\0\0\0he", 6), 0);

    tamperer->Do("truncate " + file + " 0", "truncated");
    // Touching the view now would raise SIGBUS, because no page of the file lies behind it.
    // Reading through the file just finds nothing, which counts as success with a count of 0.
    ASSERT_TRUE(ReadNamedMapping(mapping, 0, buffer, sizeof buffer, count));
    EXPECT_EQ(count, 0u);
    ASSERT_TRUE(WriteNamedMapping(mapping, 0, "\x02\0\0\0", 4, "ok", 2));
    EXPECT_EQ(Stat("M").st_size, 6);
    // The file ends at 6 and the write lands at 10, so the bytes 6 to 9 come back as zeros and the
    // length becomes 11.
    ASSERT_TRUE(WriteNamedMapping(mapping, 10, nullptr, 0, "z", 1));
    ASSERT_TRUE(ReadNamedMapping(mapping, 0, buffer, sizeof buffer, count));
    EXPECT_EQ(count, 11u);
    EXPECT_EQ(std::memcmp(buffer, "\x02\0\0\0ok\0\0\0\0z", 11), 0);

    // Never beyond the mapping's size, whatever the file's.
    SetLastError(0);
    // 100 + 5 = 105 goes one byte past the mapping's 104 and is refused as a whole, not cut short.
    // An offset of 105 is refused even for a length of 0.
    EXPECT_FALSE(ReadNamedMapping(mapping, 100, buffer, 5, count));
    EXPECT_EQ(LastError(), 87u);
    EXPECT_FALSE(ReadNamedMapping(mapping, 105, buffer, 0, count));
    // The limit applies to both pieces together: 100 + 4 + 1 is too much, while 100 + 4 in the
    // next line ends exactly at 104 and grows the file to its full size.
    EXPECT_FALSE(WriteNamedMapping(mapping, 100, "abcd", 4, "e", 1));
    EXPECT_TRUE(WriteNamedMapping(mapping, 100, "abcd", 4, nullptr, 0));
    EXPECT_EQ(Stat("M").st_size, 104);
    CloseNamedMapping(mapping);
}

// A mapping and a named event are replaced once their name leads elsewhere: removed, or made
// anew by a peer. Another opening of the same object is not a replacement.
TEST_F(NamedObject, AnObjectMadeAnewUnderItsNameIsReplaced)
{
    NamedMapping mapping = OpenNamedMapping(u"Chan_SharedMemory", 104);
    ASSERT_NE(mapping, nullptr);
    Event event(u"ChanProcessData", false, false);
    ASSERT_TRUE(event.Valid());
    NamedMapping again = OpenNamedMapping(u"Chan_SharedMemory", 104);
    Event eventAgain(u"ChanProcessData", false, false);
    // Two openings of one object share the same file, so neither counts as a replacement of the
    // other.
    EXPECT_FALSE(NamedMappingReplaced(mapping));
    EXPECT_FALSE(NamedMappingReplaced(again));
    EXPECT_FALSE(event.Replaced());
    EXPECT_FALSE(eventAgain.Replaced());
    EXPECT_FALSE(Event(false, false).Replaced()) << "an unnamed event has no name to lose";
    EXPECT_FALSE(NamedMappingReplaced(nullptr));

    // Removing the files leaves the open objects usable, but their names now lead nowhere, and
    // that must already be reported before any peer makes new ones.
    ASSERT_EQ(unlink(mDir.File("Chan_SharedMemory").c_str()), 0);
    ASSERT_EQ(unlink(mDir.File("ChanProcessData").c_str()), 0);
    EXPECT_TRUE(NamedMappingReplaced(mapping)) << "removed";
    EXPECT_TRUE(event.Replaced()) << "removed";

    NamedMapping anew = OpenNamedMapping(u"Chan_SharedMemory", 104);
    ASSERT_NE(anew, nullptr);
    Event eventAnew(u"ChanProcessData", false, false);
    ASSERT_TRUE(eventAnew.Valid());
    // The name exists again, so checking for its presence would not be enough: the file behind it
    // has to be compared with the one that was opened. Both old openings notice the change, while
    // the new ones match their name.
    EXPECT_TRUE(NamedMappingReplaced(mapping)) << "made anew";
    EXPECT_TRUE(NamedMappingReplaced(again)) << "made anew";
    EXPECT_TRUE(event.Replaced()) << "made anew";
    EXPECT_FALSE(NamedMappingReplaced(anew));
    EXPECT_FALSE(eventAnew.Replaced());
    for (NamedMapping m : {mapping, again, anew})
        CloseNamedMapping(m);
}
