#include "Logging/LogFileHandler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ChildLimits.h"
#include "ChildProcess.h"
#include "ChildRole.h"
#include "Logging/Logger.h"
#include "Multithreading/Multithreading.h"
#include "Platform/FileSystem.h"

using namespace Quenstrel::Common;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace
{

const std::string kMark = "\xEF\xBB\xBF";

cString Lib(const std::string& native)
{
    const std::u16string path = Quenstrel::Platform::PathFromNative(native);
    return cString(std::u16string_view(path));
}

std::string Contents(const std::string& nativePath)
{
    std::ifstream in(nativePath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class cLogFileHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cMultithreading::Create();
        cLogger::Create();
    }
    void TearDown() override
    {
        cLogger::Done();
        cMultithreading::Done();
    }
    TestSupport::TempDir mDir;
};

TEST_F(cLogFileHandlerTest, AppendsLinesBehindOneMark)
{
    const std::string path = mDir.File("logs/deep/run.log");
    auto* handler = new cLogFileHandler(Lib(path));
    EXPECT_EQ(handler->Path(), Lib(path));
    EXPECT_TRUE(fs::is_directory(mDir.File("logs/deep")));  // made at construction
    EXPECT_FALSE(fs::exists(path));                         // the file waits for an item

    cLogger::Instance()->Log(0, llInfo, u"Gr\u00FC\u00DFe", u"Src");
    cLogger::Instance()->Log(0, llError, u"second", u"Src");
    const std::string mark = "\xEF\xBB\xBF";
    EXPECT_EQ(Contents(path), mark + "[Src] Gr\xC3\xBC\xC3\x9F" "e\r\n[Src] **** second\r\n");

    // Deleted between items: the next one starts a new file with its mark.
    fs::remove(path);
    cLogger::Instance()->Log(0, llInfo, u"third", u"Src");
    EXPECT_EQ(Contents(path), mark + "[Src] third\r\n");

    // A file that exists without a mark is appended to as it is, never truncated; its last line
    // gets its end before the item.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "kept";
    cLogger::Instance()->Log(0, llInfo, u"fourth", u"Src");
    EXPECT_EQ(Contents(path), "kept\r\n[Src] fourth\r\n");
}

TEST_F(cLogFileHandlerTest, AnUnopenableFileLosesTheItemOnly)
{
    // The path names a directory: every item is dropped, nothing is thrown or reported.
    const std::string path = mDir.File("adir");
    fs::create_directory(path);
    new cLogFileHandler(Lib(path));
    const std::string other = mDir.File("other.log");
    new cLogFileHandler(Lib(other));
    cLogger::Instance()->Log(0, llInfo, u"still logged", u"Src");
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(Contents(other), "\xEF\xBB\xBF[Src] still logged\r\n");
}

TEST_F(cLogFileHandlerTest, EveryItemStartsALineOfItsOwn)
{
    // What a file may hold when an item comes: a line cut by a process that died while writing
    // it, a cut that could not be taken back, the mark alone.
    const struct
    {
        std::string before;
        std::string after;
    } cases[] = {
        {kMark + "[Src] whole\r\n", kMark + "[Src] whole\r\n[Src] next\r\n"},
        {kMark + "[Src] whole\r\n[Src] cu\xE2\x82", kMark + "[Src] whole\r\n[Src] cu\xE2\x82\r\n[Src] next\r\n"},
        {kMark, kMark + "[Src] next\r\n"},
        {"\xEF\xBB", "\xEF\xBB\r\n[Src] next\r\n"},
        {"\n", "\n[Src] next\r\n"},
        {"x", "x\r\n[Src] next\r\n"},
    };
    const std::string path = mDir.File("run.log");
    new cLogFileHandler(Lib(path));
    for (const auto& c : cases)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.before;
        cLogger::Instance()->Log(0, llInfo, u"next", u"Src");
        EXPECT_EQ(Contents(path), c.after) << c.before;
    }
}

TEST_F(cLogFileHandlerTest, AFileOfWholeGibibytesIsNotEmpty)
{
    // Sparse files of 4 and 8 GiB that end in a line end: by their 32-bit size they are empty.
    const std::string path = mDir.File("huge.log");
    new cLogFileHandler(Lib(path));
    const std::string head = kMark + "[Src] first\r\n";
    const std::string item = "[Src] second\r\n";
    for (const uint64_t size : {uint64_t(1) << 32, uint64_t(1) << 33})
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << head;
        std::error_code error;
        fs::resize_file(path, size - 2, error);
        if (error)
            GTEST_SKIP() << "the temporary folder takes no sparse file: " << error.message();
        std::ofstream(path, std::ios::binary | std::ios::app) << "\r\n";
        ASSERT_EQ(fs::file_size(path), size);

        cLogger::Instance()->Log(0, llInfo, u"second", u"Src");
        EXPECT_EQ(fs::file_size(path), size + item.size()) << size;
        std::ifstream in(path, std::ios::binary);
        std::string bytes(head.size(), '\0');
        in.read(bytes.data(), std::streamsize(bytes.size()));
        EXPECT_EQ(bytes, head);
        bytes.assign(item.size() + 2, '\0');
        in.seekg(std::streamoff(size - 2));
        in.read(bytes.data(), std::streamsize(bytes.size()));
        EXPECT_EQ(bytes, "\r\n" + item) << size;
    }
}

}  // namespace

// The child side: items logged while a file-size limit stands in for a full disk.
// QUENSTREL_TEST_LOG_PATH is the file, QUENSTREL_TEST_LOG_BEFORE the number of items (0 or 1)
// logged before the disk fills at QUENSTREL_TEST_LOG_LIMIT bytes; one item is logged while it
// is full, and one once space is back.
TEST(cLogFileHandlerChild, Entry)
{
    if (TestSupport::ChildRole().empty())
        GTEST_SKIP() << "runs only as a child of the log file handler tests";
    cMultithreading::Create();
    cLogger::Create();
    new cLogFileHandler(Lib(std::getenv("QUENSTREL_TEST_LOG_PATH")));
    if (std::atoi(std::getenv("QUENSTREL_TEST_LOG_BEFORE")) > 0)
        cLogger::Instance()->Log(0, llInfo, u"first", u"Src");
    TestSupport::LimitFileSize(std::strtoull(std::getenv("QUENSTREL_TEST_LOG_LIMIT"), nullptr, 10));
    cLogger::Instance()->Log(0, llInfo, u"second \u20AC\u20AC\u20AC\u20AC line", u"Src");
    TestSupport::LiftFileSizeLimit();
    cLogger::Instance()->Log(0, llInfo, u"third", u"Src");
    cLogger::Done();
    cMultithreading::Done();
}

namespace
{

TEST(cLogFileHandler, AnItemCutByAFullDiskIsTakenBackOut)
{
    const std::string first = "[Src] first\r\n";
    const std::string second = "[Src] second \xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC line\r\n";
    const std::string third = "[Src] third\r\n";
    const struct
    {
        int before;
        size_t limit;
        std::string after;
    } cases[] = {
        // No byte of the item fits.
        {1, kMark.size() + first.size(), kMark + first + third},
        // Cut inside a sequence, and between CR and LF.
        {1, kMark.size() + first.size() + 15, kMark + first + third},
        {1, kMark.size() + first.size() + second.size() - 1, kMark + first + third},
        // Into an empty file, cut inside the mark and just behind it: the next item writes the
        // whole mark.
        {0, 2, kMark + third},
        {0, kMark.size() + 5, kMark + third},
    };
    for (const auto& c : cases)
    {
        TestSupport::TempDir dir;
        const std::string path = dir.File("full.log");
        const auto child = TestSupport::StartChildRole(
            "cLogFileHandlerChild.Entry", "full disk",
            {{"QUENSTREL_TEST_LOG_PATH", path},
             {"QUENSTREL_TEST_LOG_BEFORE", std::to_string(c.before)},
             {"QUENSTREL_TEST_LOG_LIMIT", std::to_string(c.limit)}});
        ASSERT_TRUE(child->Started());
        const TestSupport::ChildResult result = child->Wait(120s);
        ASSERT_TRUE(result.exited) << child->StdErr();
        EXPECT_EQ(result.exitCode, 0) << child->StdErr();
        EXPECT_EQ(Contents(path), c.after) << "limit " << c.limit;
    }
}

}  // namespace
