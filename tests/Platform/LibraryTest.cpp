/*
 * Checks opening, symbol lookup and closing of shared libraries, and the error number that each
 * kind of failure leaves. Whether a library is really loaded is read from the process's own memory
 * map, not taken from the return values. A small loadable object in the support directory serves
 * as the test subject, and it must not be in the process when a test begins.
 */
#include "Platform/Library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ChildProcess.h"
#include "Platform/FileSystem.h"
#include "Platform/LastError.h"

using namespace Quenstrel::Platform;

namespace
{

const std::string kLoadable = "libQuenstrelLoadable.so";

std::string LoadablePath()
{
    // The kernel lists mapped files by their resolved path, so links and dots have to be removed
    // here for Mapped to find a match. It throws if the object does not exist.
    return std::filesystem::canonical(std::string(QUENSTREL_SUPPORT_DIR) + "/" + kLoadable).string();
}

// Whether the file is mapped into this process.
bool Mapped(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    // The path stands at the end of a line in the map, so only the tail of each line is compared.
    while (std::getline(maps, line))
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
            return true;
    return false;
}

// The current directory changed for a scope.
class InDirectory
{
public:
    // Saves the old directory before changing it, and the destructor goes back even when an
    // assertion leaves the test early. The current directory belongs to the whole process, not to
    // one thread.
    explicit InDirectory(const std::string& path) : mSaved(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~InDirectory() { std::filesystem::current_path(mSaved); }

private:
    std::filesystem::path mSaved;
};

}  // namespace

TEST(Library, OpensByPathFindsItsFunctionsAndLeavesWhenClosedAsOftenAsOpened)
{
    const std::string path = LoadablePath();
    ASSERT_FALSE(Mapped(path));
    const LibraryHandle library = OpenLibrary(PathFromNative(path));
    ASSERT_NE(LibraryHandle::None, library);
    EXPECT_TRUE(Mapped(path));

    using Answer = int (*)();
    const Answer answer = reinterpret_cast<Answer>(LibrarySymbol(library, "QuenstrelLoadableAnswer"));
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ(42, answer());
    EXPECT_EQ(nullptr, LibrarySymbol(library, "QuenstrelLoadableNoSuchFunction"));
    EXPECT_EQ(nullptr, LibrarySymbol(LibraryHandle::None, "QuenstrelLoadableAnswer"));

    // The same object again, by a relative path with forward slashes.
    LibraryHandle again;
    {
        InDirectory in(QUENSTREL_SUPPORT_DIR "/..");
        again = OpenLibrary(u"support/" + std::u16string(kLoadable.begin(), kLoadable.end()));
    }
    // Both opens give the same handle, but each one counts: after the first close the object stays
    // mapped, and the second removes it.
    EXPECT_EQ(library, again);
    EXPECT_TRUE(CloseLibrary(again));
    EXPECT_TRUE(Mapped(path));
    EXPECT_TRUE(CloseLibrary(library));
    EXPECT_FALSE(Mapped(path));
    EXPECT_FALSE(CloseLibrary(LibraryHandle::None));
}

TEST(Library, BareNameIsLookedUpByTheSystemNeverInTheCurrentDirectory)
{
    const LibraryHandle math = OpenLibrary(u"libm.so.6");
    ASSERT_NE(LibraryHandle::None, math);
    EXPECT_NE(nullptr, LibrarySymbol(math, "cos"));
    EXPECT_TRUE(CloseLibrary(math));

    // The object does lie in the current directory now, so failing with 2 shows that a bare name
    // is not looked for there. The relative path in the test above worked because it contains a
    // slash.
    InDirectory in(QUENSTREL_SUPPORT_DIR);
    SetLastError(0);
    EXPECT_EQ(LibraryHandle::None, OpenLibrary(std::u16string(kLoadable.begin(), kLoadable.end())));
    EXPECT_EQ(2u, LastError());
    EXPECT_FALSE(Mapped(LoadablePath()));
}

TEST(Library, FailureSaysWhy)
{
    TestSupport::TempDir dir;
    std::ofstream(dir.File("text.so")) << "not an object\n";
    // The numbers keep the causes apart: 2 for a missing file, 3 for a missing folder or a drive
    // letter, 193 for something that is no library, and 87 for an empty name.
    const struct
    {
        const char* label;
        std::u16string name;
        uint32_t error;
    } cases[] = {
        {"missing file", PathFromNative(dir.File("missing.so")), 2},
        {"missing folder", PathFromNative(dir.File("none/missing.so")), 3},
        {"not an object", PathFromNative(dir.File("text.so")), 193},
        {"a folder", PathFromNative(dir.Path()), 193},
        {"bare name found nowhere", u"libQuenstrelNoSuchLibrary.so", 2},
        {"empty name", u"", 87},
        {"drive letter", u"C:\\lib\\x.so", 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        SetLastError(0);
        EXPECT_EQ(LibraryHandle::None, OpenLibrary(c.name));
        EXPECT_EQ(c.error, LastError());
    }
}
