/*
 * Runs the file layer against real files in a temporary folder and compares its refusals with
 * Windows error numbers. Files are prepared and inspected through native paths and the standard
 * streams, while the layer gets the same names in its own UTF-16 path form, so the two views check
 * each other. Handles opened through the fixture are closed by its destructor; a test that calls
 * the layer directly closes its own. Sharing is tested within one process, against a second
 * process and in a race between two threads.
 */
#include "Platform/File.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "Platform/FileSystem.h"
#include "Platform/LastError.h"

using namespace Quenstrel::Platform;

namespace
{

// The stream is a temporary, so the content is written out and the file closed before the function
// returns. An existing file is replaced.
void Touch(const std::string& nativePath, const std::string& content)
{
    std::ofstream(nativePath, std::ios::binary) << content;
}

// Reads through a stream of its own, which asks for no lock, so it works while the layer holds the
// file open. A file that can't be opened gives an empty string.
std::string Contents(const std::string& nativePath)
{
    std::ifstream in(nativePath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A temporary folder with its library-form path, and handles closed at the end of a test.
class FileTest : public ::testing::Test
{
protected:
    // The body runs before the members are destroyed, so the handles are closed while the
    // temporary folder still exists. A test that closes a kept handle itself must first take it
    // out of the list, or it would be closed twice here.
    ~FileTest() override
    {
        for (FileHandle file : mOpen)
            CloseFile(file);
    }

    std::u16string Lib(const std::string& name) const
    {
        return PathFromNative(mDir.File(name));
    }
    std::string Native(const std::string& name) const { return mDir.File(name); }

    // Opens and keeps the handle for the end of the test; the last error when it fails.
    FileHandle Open(const std::string& name, FileMode mode, uint32_t* error = nullptr)
    {
        // Cleared first, so that a code reported below comes from this opening and not from an
        // earlier call.
        SetLastError(0);
        FileHandle file = OpenFile(Lib(name), mode);
        if (file)
            mOpen.push_back(file);
        // Success is reported as 0 without asking for the last error, so one number tells the
        // table-driven tests both whether and why an opening failed.
        if (error)
            *error = file ? 0 : LastError();
        return file;
    }

    TestSupport::TempDir mDir;
    std::vector<FileHandle> mOpen;
};

TEST_F(FileTest, OpeningFailsTheWindowsWay)
{
    Touch(Native("plain"), "abc");
    Touch(Native("readonly"), "keep");
    chmod(Native("readonly").c_str(), 0444);
    mkdir(Native("dir").c_str(), 0755);
    // Nobody has the other end open, so an ordinary blocking open for reading would hang the test
    // at this entry.
    mkfifo(Native("fifo").c_str(), 0600);

    // The expected codes are the Windows ones: 2 for a missing file, 3 for a missing folder on the
    // way, 5 for access denied.
    struct sCase
    {
        const char* mName;
        FileMode mMode;
        uint32_t mError;  // 0: opens
    } cases[] = {
        {"missing", FileMode::ReadShared, 2},
        {"missing", FileMode::ReadWrite, 2},
        {"nofolder/file", FileMode::ReadShared, 3},
        {"nofolder/file", FileMode::CreateReadWrite, 3},
        {"dir", FileMode::ReadShared, 5},
        {"dir", FileMode::ReadWrite, 5},
        {"dir", FileMode::CreateReadWrite, 5},
        {"fifo", FileMode::ReadShared, 5},  // refused, not waited for
        {"fifo", FileMode::ReadWrite, 5},
        {"readonly", FileMode::ReadShared, 0},
        {"readonly", FileMode::ReadWrite, 5},
        {"readonly", FileMode::CreateReadWrite, 5},
        {"plain", FileMode::ReadShared, 0},
        {"created", FileMode::CreateReadWrite, 0},
        {"plain", FileMode::OpenOrCreateReadWrite, 0},
        {"appended", FileMode::OpenOrCreateReadWrite, 0},
        {"readonly", FileMode::OpenOrCreateReadWrite, 5},
        {"dir", FileMode::OpenOrCreateReadWrite, 5},
        {"nofolder/file", FileMode::OpenOrCreateReadWrite, 3},
    };
    for (const sCase& c : cases)
    {
        uint32_t error = 0;
        FileHandle file = Open(c.mName, c.mMode, &error);
        EXPECT_EQ(error, c.mError) << c.mName << " mode " << int(c.mMode);
        if (file)
        {
            // Closed at once so that a later row for the same name meets no sharing conflict:
            // "plain" is opened for shared reading and then for writing. Dropping the entry that
            // Open just added keeps the destructor from closing the handle again.
            CloseFile(file);
            mOpen.pop_back();
        }
    }
    // A refused creation leaves the read-only file as it was; opening in one step keeps what
    // is there and makes what is missing.
    EXPECT_EQ(Contents(Native("readonly")), "keep");
    EXPECT_EQ(Contents(Native("plain")), "abc");
    EXPECT_TRUE(std::ifstream(Native("appended")).good());
}

TEST_F(FileTest, ShareModesHoldBetweenHandlesOfOneProcess)
{
    // Readers share with readers; as soon as either side can write, the second opening is refused
    // with 32, the sharing violation.
    struct sCase
    {
        FileMode mFirst, mSecond;
        bool mSecondOpens;
    } cases[] = {
        {FileMode::ReadShared, FileMode::ReadShared, true},
        {FileMode::ReadShared, FileMode::ReadWrite, false},
        {FileMode::ReadShared, FileMode::CreateReadWrite, false},
        {FileMode::ReadWrite, FileMode::ReadShared, false},
        {FileMode::ReadWrite, FileMode::ReadWrite, false},
        {FileMode::CreateReadWrite, FileMode::ReadShared, false},
    };
    for (const sCase& c : cases)
    {
        // Written afresh for each row, because a row whose first opening creates the file leaves
        // it empty.
        Touch(Native("shared"), "0123456789");
        FileHandle first = OpenFile(Lib("shared"), c.mFirst);
        ASSERT_NE(first, nullptr);
        SetLastError(0);
        FileHandle second = OpenFile(Lib("shared"), c.mSecond);
        EXPECT_EQ(second != nullptr, c.mSecondOpens) << int(c.mFirst) << " then " << int(c.mSecond);
        if (!second)
        {
            EXPECT_EQ(LastError(), 32u);
        }
        CloseFile(second);
        // A refused creation never truncated the file that the first handle holds.
        if (c.mFirst != FileMode::CreateReadWrite)
        {
            EXPECT_EQ(Contents(Native("shared")), "0123456789");
        }
        CloseFile(first);
        // Once the holder is gone the file opens in any mode again.
        FileHandle again = OpenFile(Lib("shared"), FileMode::ReadWrite);
        EXPECT_NE(again, nullptr);
        CloseFile(again);
    }
}

// A holder that moves a new file in under the name and then lets go of the old one: a writer
// whose opening began before the move must not end up holding the old file, where every line
// it writes would be lost. Each line the writer closed without error is in the file at the end.
TEST_F(FileTest, AnOpeningNeverHoldsAFileReplacedUnderItsName)
{
    // The file must exist before either thread starts: ReadWrite doesn't create it, and the loop
    // below accepts no failure but 32.
    Touch(Native("log"), "");
    constexpr int kReplacements = 300;
    std::atomic<bool> done{false};
    // Needs no lock: only the writer touches it until the join, and the test body reads it
    // afterwards.
    std::vector<std::string> written;
    std::thread writer;
    // A failed ASSERT returns from the test body, and destroying a thread that is still joinable
    // would terminate the program. This object is declared after everything the writer uses, so it
    // is destroyed first and stops the thread while those variables still exist.
    struct sJoin
    {
        std::atomic<bool>& mDone;
        std::thread& mThread;
        ~sJoin()
        {
            mDone = true;
            if (mThread.joinable())
                mThread.join();
        }
    } join{done, writer};
    writer = std::thread([&] {
        // The number also advances when an opening is refused, so the lines have gaps but no two
        // are equal.
        for (int i = 0; !done.load(); ++i)
        {
            FileHandle file = OpenFile(Lib("log"), FileMode::ReadWrite);
            if (!file)  // held: 32
                continue;
            uint64_t position = 0;
            uint32_t count = 0;
            const std::string line = std::to_string(i) + "\n";
            const bool wrote = SeekFile(file, 0, FileOrigin::End, position) &&
                               WriteFile(file, line.data(), uint32_t(line.size()), count) && count == line.size();
            // CloseFile stands first in the condition so that the handle is released even when the
            // write failed. The line counts as written only if both succeeded.
            if (CloseFile(file) && wrote)
                written.push_back(line);
        }
    });
    for (int r = 0; r < kReplacements; ++r)
    {
        FileHandle held = nullptr;
        // Spins until the writer lets go. Any code but 32 ends the test, so the name must not be
        // missing even for a moment around a replacement.
        while (!(held = OpenFile(Lib("log"), FileMode::ReadWrite)))
            ASSERT_EQ(LastError(), 32u);
        // The handle is held from here until after the move, so the writer can't add a line
        // between the copy and the replacement.
        uint64_t size = 0;
        ASSERT_TRUE(FileSize(held, size));
        std::string content(size_t(size), '\0');
        uint32_t got = 0;
        ASSERT_TRUE(ReadFile(held, content.data(), uint32_t(size), got));
        FileHandle copy = OpenFile(Lib("log.new"), FileMode::CreateReadWrite);
        ASSERT_NE(copy, nullptr);
        uint32_t put = 0;
        ASSERT_TRUE(WriteFile(copy, content.data(), got, put));
        // Closed before the move; otherwise this handle would still hold the file that the name
        // "log" leads to next.
        ASSERT_TRUE(CloseFile(copy));
        ASSERT_TRUE(ReplaceFile(Lib("log.new"), Lib("log")));
        // Only now is the old file let go. A writer that opened it by name before the move could
        // get its lock at this point, which is the moment the test is after.
        ASSERT_TRUE(CloseFile(held));
    }
    // Set before the join, since the writer loops until it sees the flag.
    done = true;
    writer.join();
    const std::string content = Contents(Native("log"));
    for (const std::string& line : written)
        EXPECT_NE(content.find(line), std::string::npos) << "lost " << line;
    // The search above also finds "5\n" inside "15\n", so a lost short line could go unnoticed
    // there. Comparing the number of lines closes that gap.
    EXPECT_EQ(size_t(std::count(content.begin(), content.end(), '\n')), written.size());
}

TEST_F(FileTest, ShareModesHoldAcrossProcesses)
{
    Touch(Native("held"), "data");
    // Another process holds a shared lock, as a reader of this layer would.
    TestSupport::ChildProcess holder(
        "/usr/bin/python3",
        {"-c", "import fcntl,sys; f=open(sys.argv[1],'rb'); fcntl.flock(f, fcntl.LOCK_SH); "
               "print('holding', flush=True); sys.stdin.read()",
         Native("held")});
    // The child prints only after it has its lock, so from here on the file is surely held.
    ASSERT_TRUE(holder.WaitForStdOut("holding", std::chrono::seconds(20))) << holder.StdErr();

    FileHandle reader = OpenFile(Lib("held"), FileMode::ReadShared);
    EXPECT_NE(reader, nullptr);
    CloseFile(reader);
    uint32_t error = 0;
    EXPECT_EQ(Open("held", FileMode::ReadWrite, &error), nullptr);
    EXPECT_EQ(error, 32u);
    EXPECT_EQ(Open("held", FileMode::CreateReadWrite, &error), nullptr);
    EXPECT_EQ(Contents(Native("held")), "data");

    // The end of its input lets the child's read return; it then exits and its lock goes with it.
    // The wait comes before the next opening, which could otherwise still meet the lock.
    holder.CloseStdin();
    EXPECT_TRUE(holder.Wait(std::chrono::seconds(20)).exited);
    EXPECT_NE(Open("held", FileMode::ReadWrite), nullptr) << LastError();
}

TEST_F(FileTest, ReadWriteSeekAndTruncate)
{
    FileHandle file = Open("rw", FileMode::CreateReadWrite);
    ASSERT_NE(file, nullptr);
    uint32_t done = 0;
    ASSERT_TRUE(WriteFile(file, "0123456789", 10, done));
    EXPECT_EQ(done, 10u);

    uint64_t position = 99;
    // Before the start: refused, and the position stays.
    SetLastError(0);
    // The file has 10 bytes, so 11 back from the end would be position -1.
    EXPECT_FALSE(SeekFile(file, -11, FileOrigin::End, position));
    EXPECT_EQ(LastError(), 131u);
    // The most negative offset there is: added to position 10 it is still far below zero and must
    // be refused like any other.
    EXPECT_FALSE(SeekFile(file, INT64_MIN, FileOrigin::Current, position));
    ASSERT_TRUE(SeekFile(file, 0, FileOrigin::Current, position));
    EXPECT_EQ(position, 10u);

    ASSERT_TRUE(SeekFile(file, -4, FileOrigin::End, position));
    EXPECT_EQ(position, 6u);
    char buffer[16] = {};
    // Asks for 16 bytes with 4 left after position 6: a short read is a success, and the count
    // tells how much arrived.
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, done));
    EXPECT_EQ(std::string(buffer, done), "6789");
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, done));  // at the end: nothing, no error
    EXPECT_EQ(done, 0u);

    // Past the end a write fills the gap with zeros.
    ASSERT_TRUE(SeekFile(file, 2, FileOrigin::End, position));
    // The position is 10 + 2 = 12, so the byte lands at offset 12 and the size becomes 13.
    ASSERT_TRUE(WriteFile(file, "X", 1, done));
    uint64_t size = 0;
    ASSERT_TRUE(FileSize(file, size));
    EXPECT_EQ(size, 13u);
    // The length is given because the literal holds zeros, at which a plain conversion would stop.
    EXPECT_EQ(Contents(Native("rw")), std::string("0123456789\0\0X", 13));

    ASSERT_TRUE(SeekFile(file, 3, FileOrigin::Begin, position));
    // Cuts at the current position, so the seek to 3 decides the new size.
    ASSERT_TRUE(TruncateFile(file));
    ASSERT_TRUE(FileSize(file, size));
    EXPECT_EQ(size, 3u);
    EXPECT_TRUE(FlushFile(file));
    EXPECT_EQ(Contents(Native("rw")), "012");

    // Create of an existing file truncates it.
    mOpen.clear();
    // The list was emptied first so that the destructor doesn't close this handle again. It has to
    // be closed here, or the next opening would be a sharing violation.
    EXPECT_TRUE(CloseFile(file));
    FileHandle again = Open("rw", FileMode::CreateReadWrite);
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(FileSize(again, size));
    EXPECT_EQ(size, 0u);
}

TEST_F(FileTest, ReaderCannotChangeTheFile)
{
    Touch(Native("ro"), "abc");
    FileHandle file = Open("ro", FileMode::ReadShared);
    ASSERT_NE(file, nullptr);
    // Starts nonzero to show that a refused write sets the count to 0 itself.
    uint32_t done = 7;
    SetLastError(0);
    EXPECT_FALSE(WriteFile(file, "x", 1, done));
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(LastError(), 5u);
    EXPECT_FALSE(TruncateFile(file));
    EXPECT_FALSE(FlushFile(file));
    EXPECT_EQ(Contents(Native("ro")), "abc");
}

TEST_F(FileTest, PositionsBeyondFourGigabytes)
{
    // A sparse file: the layer's positions and sizes are 64-bit.
    FileHandle file = Open("big", FileMode::CreateReadWrite);
    ASSERT_NE(file, nullptr);
    // 5 GiB is 5368709120, above the 32-bit limit of 4294967296; a position cut to 32 bits would
    // come out as 1073741824.
    const uint64_t five = uint64_t(5) << 30;
    uint64_t position = 0;
    ASSERT_TRUE(SeekFile(file, int64_t(five), FileOrigin::Begin, position));
    EXPECT_EQ(position, five);
    uint32_t done = 0;
    // A file system with a smaller size limit fails here, which says nothing about the layer, so
    // the test is skipped.
    if (!WriteFile(file, "z", 1, done))
        GTEST_SKIP() << "the temporary folder takes no file of 5 GiB: error " << LastError();
    uint64_t size = 0;
    ASSERT_TRUE(FileSize(file, size));
    EXPECT_EQ(size, five + 1);
    ASSERT_TRUE(SeekFile(file, -1, FileOrigin::End, position));
    char c = 0;
    ASSERT_TRUE(ReadFile(file, &c, 1, done));
    EXPECT_EQ(c, 'z');
}

}  // namespace
