/*
 * Runs a program as a child with its three standard streams on pipes. The constructor spawns it
 * and starts two reader threads, which append what arrives to mOut and mErr under mMutex and
 * signal mChanged; the waiting methods sleep on that condition. Wait reaps the child and sets
 * mReaped, after which its process number is not signalled or waited for again. The rest gives
 * tests program paths, a temporary folder that removes itself, a seed and environment settings.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace TestSupport
{

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args, const Env& env)
{
    // A write to a child that has already ended then fails with EPIPE, which ends the loop in
    // WriteStdin, instead of killing the test program. The setting holds for the whole process.
    signal(SIGPIPE, SIG_IGN);

    // argStore owns the characters and argv only points into them, so the pointers are taken once
    // the store is complete: growing it later could move the strings. envStore and envp below
    // follow the same order.
    std::vector<std::string> argStore;
    argStore.push_back(program);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
    {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (auto& kv : env) overridden |= kv.first == name;
        if (!overridden) envStore.push_back(entry);
    }
    for (auto& kv : env) envStore.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the child, which gets only the dup2 copies
    // on 0, 1 and 2. If the child inherited the write end of its own input, it would never see end
    // of file there.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copies of the child's ends: while it held out[1] or err[1], the
    // readers would never see end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0)
    {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return;
    }
    mPid = pid;
    mStdin = in[1];
    // Cleared before the readers start, since a flag still true would make WaitFor give up at
    // once.
    mOutClosed = mErrClosed = false;
    mOutThread = std::thread(&ChildProcess::Reader, this, out[0], &mOut);
    mErrThread = std::thread(&ChildProcess::Reader, this, err[0], &mErr);
}

// The order matters: the readers finish only at end of file, so a running child is killed and
// reaped before they are joined.
ChildProcess::~ChildProcess()
{
    if (mPid > 0 && !mReaped)
    {
        kill(mPid, SIGKILL);
        Wait(std::chrono::milliseconds(10000));
    }
    CloseStdin();
    if (mOutThread.joinable()) mOutThread.join();
    if (mErrThread.joinable()) mErrThread.join();
}

// Reads without the lock and takes it only to append, so the collected texts stay readable while
// the child is silent.
void ChildProcess::Reader(int fd, std::string* sink)
{
    char buffer[4096];
    for (;;)
    {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mMutex);
        sink->append(buffer, static_cast<size_t>(n));
        mChanged.notify_all();
    }
    close(fd);
    // The flag changes under the lock and is announced, so a waiter whose text can no longer come
    // wakes now and not at its deadline.
    std::lock_guard<std::mutex> lock(mMutex);
    (sink == &mOut ? mOutClosed : mErrClosed) = true;
    mChanged.notify_all();
}

// Polls every 2 ms without blocking, and at least once even with a zero timeout. The final result
// is kept in mResult for later calls; a timeout returns a separate result, so a later call can
// still report the real end.
ChildResult ChildProcess::Wait(std::chrono::milliseconds timeout)
{
    if (mPid <= 0) return mResult;
    if (mReaped) return mResult;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        int status = 0;
        pid_t r = waitpid(mPid, &status, WNOHANG);
        if (r == mPid)
        {
            mReaped = true;
            mResult.timedOut = false;
            if (WIFEXITED(status))
            {
                mResult.exited = true;
                mResult.exitCode = WEXITSTATUS(status);
            }
            else if (WIFSIGNALED(status))
            {
                mResult.signal = WTERMSIG(status);
            }
            // The child is gone: let the readers drain what it wrote before it ended.
            if (mOutThread.joinable()) mOutThread.join();
            if (mErrThread.joinable()) mErrThread.join();
            return mResult;
        }
        // There is no such child left to wait for, so the result keeps its defaults: neither
        // exited nor ended by a signal.
        if (r < 0 && errno != EINTR)
        {
            mReaped = true;
            return mResult;
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            ChildResult pending;
            pending.timedOut = true;
            return pending;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Once the child is reaped the system may give its number to another process, hence the check of
// mReaped.
void ChildProcess::Kill(int sig)
{
    if (mPid > 0 && !mReaped) kill(mPid, sig);
}

// A pipe may take only part of the text, so the loop goes on from done. An error ends it silently,
// and after CloseStdin nothing is written.
void ChildProcess::WriteStdin(const std::string& text)
{
    size_t done = 0;
    while (mStdin >= 0 && done < text.size())
    {
        ssize_t n = write(mStdin, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

void ChildProcess::CloseStdin()
{
    if (mStdin >= 0) close(mStdin);
    mStdin = -1;
}

std::string ChildProcess::StdOut() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mOut;
}

std::string ChildProcess::StdErr() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mErr;
}

// Each wake searches again from offset, so a needle split over two reads is found. With "ok\nok\n"
// collected, offset 3 finds the second "ok" and offset 4 waits for a third. The last search
// decides, so text that arrived just before the stream closed still counts.
bool ChildProcess::WaitFor(const std::string* sink, size_t offset, const std::string& needle, std::chrono::milliseconds timeout) const
{
    const bool& closed = sink == &mOut ? mOutClosed : mErrClosed;
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait_for(lock, timeout, [&] { return closed || sink->find(needle, offset) != std::string::npos; });
    return sink->find(needle, offset) != std::string::npos;
}

bool ChildProcess::WaitForStdOut(const std::string& needle, std::chrono::milliseconds timeout) const
{
    return WaitFor(&mOut, 0, needle, timeout);
}

bool ChildProcess::WaitForStdErr(const std::string& needle, std::chrono::milliseconds timeout) const
{
    return WaitFor(&mErr, 0, needle, timeout);
}

bool ChildProcess::WaitForStdOutAfter(size_t offset, const std::string& needle, std::chrono::milliseconds timeout) const
{
    return WaitFor(&mOut, offset, needle, timeout);
}

std::string SupportProgram(const std::string& name)
{
    return std::string(QUENSTREL_SUPPORT_DIR) + "/" + name;
}

std::string PluginProgram()
{
    return std::string(QUENSTREL_BIN_DIR) + "/Quenstrel.StreamDeckPlugin";
}

TempDir::TempDir()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quenstrel-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy. If it
    // fails, mPath stays empty and the destructor removes nothing.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data())) mPath = buffer.data();
}

static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

TempDir::~TempDir()
{
    // FTW_DEPTH visits a folder's contents before the folder, which remove needs to be empty;
    // FTW_PHYS removes symbolic links themselves without following them.
    if (!mPath.empty()) nftw(mPath.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

uint32_t TestSeed()
{
    static const uint32_t seed = [] {
        const char* text = getenv("QUENSTREL_TEST_SEED");
        // Base 0 accepts prefixes: "0x10" is 16 and "010" is 8.
        uint32_t value = text && *text ? static_cast<uint32_t>(strtoul(text, nullptr, 0)) : 20261215u;
        fprintf(stderr, "test seed: %u (set QUENSTREL_TEST_SEED to change it)\n", value);
        return value;
    }();
    return seed;
}

void SetEnv(const std::string& name, const std::string& value)
{
    setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace TestSupport
