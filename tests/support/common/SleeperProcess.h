// A copy of /bin/sleep under a name of the test's choosing, run as a child process that sleeps
// until it is killed (or the object goes), for tests that find and end processes by name.
// One thread drives it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "ChildProcess.h"

namespace TestSupport
{

class SleeperProcess
{
public:
    explicit SleeperProcess(const std::string& name) : mPath(mDir.File(name))
    {
        std::filesystem::copy_file("/bin/sleep", mPath);
        std::filesystem::permissions(mPath, std::filesystem::perms::owner_all);
        mChild = std::make_unique<ChildProcess>(mPath, std::vector<std::string>{"600"});
    }

    bool Started() const { return mChild->Started(); }
    int Pid() const { return mChild->Pid(); }
    const std::string& Path() const { return mPath; }
    ChildProcess& Child() { return *mChild; }

private:
    TempDir mDir;
    std::string mPath;
    std::unique_ptr<ChildProcess> mChild;
};

}  // namespace TestSupport
