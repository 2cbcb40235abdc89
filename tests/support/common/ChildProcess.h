// Test helpers for running real programs as child processes: the plugin binary and the peers in
// tests/support. Output on the child's standard output and error streams is collected by
// background threads; a test waits for a text to appear or for the child to end, always with a
// deadline. One thread drives a ChildProcess; the collected texts may be read from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace TestSupport
{

// The python3 that scripts/setup installs the Debian python3 packages for. Not the first python3
// on PATH: that may be a version manager's shim, which runs tens of programs on every start and
// may find another interpreter without those packages.
inline constexpr char kPython3[] = "/usr/bin/python3";

// How long a peer or reference program may take to start: far longer than any step of the code
// under test, because an interpreter that starts on a loaded machine may take many seconds.
inline constexpr std::chrono::seconds kPeerStartTimeout{90};

struct ChildResult
{
    bool timedOut = false;  // still running when the deadline passed
    bool exited = false;    // ended through exit: exitCode holds its status
    int exitCode = -1;
    int signal = 0;         // ended by this signal
};

class ChildProcess
{
public:
    using Env = std::vector<std::pair<std::string, std::string>>;

    // Starts program with args after it (argv[0] is set to program; args must not repeat it) and the parent's
    // environment plus env, which overrides variables of the same name. Started() is false when
    // the program could not be run.
    ChildProcess(const std::string& program, const std::vector<std::string>& args, const Env& env = {});
    ~ChildProcess();  // kills the child if it still runs and reaps it

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return mPid > 0; }
    int Pid() const { return mPid; }

    // Waits at most timeout for the child to end. A timed-out child keeps running.
    ChildResult Wait(std::chrono::milliseconds timeout);
    void Kill(int signal);  // sends signal (SIGKILL = 9, SIGTERM = 15) when still running

    void WriteStdin(const std::string& text);
    void CloseStdin();

    std::string StdOut() const;
    std::string StdErr() const;
    // True once needle has appeared on standard output (or error); false after the timeout, or
    // as soon as the child closed the stream without writing it.
    bool WaitForStdOut(const std::string& needle, std::chrono::milliseconds timeout) const;
    bool WaitForStdErr(const std::string& needle, std::chrono::milliseconds timeout) const;
    // The same for needle starting at or after byte offset of standard output: waits for text
    // that comes after a point already read (the next line, the next one of several alike).
    bool WaitForStdOutAfter(size_t offset, const std::string& needle, std::chrono::milliseconds timeout) const;

private:
    void Reader(int fd, std::string* sink);
    bool WaitFor(const std::string* sink, size_t offset, const std::string& needle, std::chrono::milliseconds timeout) const;

    int mPid = -1;
    int mStdin = -1;
    bool mReaped = false;
    ChildResult mResult;
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::string mOut, mErr;
    bool mOutClosed = true, mErrClosed = true;  // until a reader runs
    std::thread mOutThread, mErrThread;
};

// Paths of the programs the build makes.
std::string SupportProgram(const std::string& name);  // a program of tests/support
std::string PluginProgram();                          // Quenstrel.StreamDeckPlugin

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return mPath; }
    std::string File(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

// The seed of randomised tests: QUENSTREL_TEST_SEED when set, else a fixed value. Printed once.
uint32_t TestSeed();

// Sets an environment variable of this process (for classes that read it, such as the
// directory of named objects).
void SetEnv(const std::string& name, const std::string& value);

}  // namespace TestSupport
