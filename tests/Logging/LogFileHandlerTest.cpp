#include "Logging/LogFileHandler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ChildProcess.h"
#include "Logging/Logger.h"
#include "Multithreading/Multithreading.h"
#include "Platform/FileSystem.h"

using namespace Quenstrel::Common;
namespace fs = std::filesystem;

namespace
{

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
    cString Lib(const std::string& native) const
    {
        const std::u16string path = Quenstrel::Platform::PathFromNative(native);
        return cString(std::u16string_view(path));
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

    // A file that exists without a mark is appended to as it is, never truncated.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "kept";
    cLogger::Instance()->Log(0, llInfo, u"fourth", u"Src");
    EXPECT_EQ(Contents(path), "kept[Src] fourth\r\n");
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

}  // namespace
