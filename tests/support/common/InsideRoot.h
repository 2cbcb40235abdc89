// Running a piece of a test in a child process whose root directory is a folder of the test's,
// for code that must refuse to touch the root of the file system: a fault then costs a
// temporary folder, not the machine. Needs the right to chroot (root); callers skip otherwise.
#pragma once

#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport
{

// Runs body in a child whose root is `directory`; the child's exit code (body's result), -1 when
// no chroot is granted, -2 when the child could not run or did not exit.
inline int RunInsideRoot(const std::string& directory, const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0)
    {
        if (chroot(directory.c_str()) != 0 || chdir("/") != 0)
            _exit(100);
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -2;
    return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
}

}  // namespace TestSupport
