/*
 * Gives channel tests a place to observe both ends of a channel. Delegate calls, from whichever
 * thread, become strings in one mutex-guarded list, and a condition variable wakes tests waiting
 * for a number of them. The peer is a child process whose standard output is searched forward from
 * a moving offset, so expectations have to be made in the order the lines appear. SetUp must run
 * before a peer is started, because it sets the directory variable that the peer's constructor
 * reads and passes on. The event helpers open the named objects directly as files, bypassing the
 * channel classes.
 */
#include "ChannelTestSupport.h"

#include <cstdlib>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "Hex.h"
#include "Logging/Logger.h"
#include "Multithreading/Multithreading.h"

using namespace Quenstrel::Common;

namespace ChannelTest
{

void EnsureThreads()
{
    // SetUp calls this before each test; the static flag makes the later calls do nothing, so one
    // registry and one logger serve the whole program.
    static std::once_flag once;
    std::call_once(once, [] {
        cMultithreading::Create();
        cLogger::Create();
    });
}

void CollectThreads()
{
    cMultithreading::Instance()->Update();
}

// --- cRecorder ---------------------------------------------------------------------------------

void cRecorder::OnSenderConnection(cSharedMemSender*, bool connected)
{
    Add(connected ? "connected" : "disconnected");
}

void cRecorder::OnReceiverConnection(cSharedMemReceiver*, bool connected)
{
    Add(connected ? "connected" : "disconnected");
}

void cRecorder::OnData(cSharedMemReceiver*, const sReceivedData* data)
{
    Add("data " + TestSupport::Hex(data->mData, data->mSize, TestSupport::HexCase::Upper));
}

void cRecorder::Add(const std::string& what)
{
    // The name belongs to the calling thread, so it is read here, in the delegate's own call. A
    // thread without a name is stored as an empty string.
    const char16_t* name = cThread::CurrentName();
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.push_back({what, name ? std::u16string(name) : std::u16string(), Clock::now()});
    mChanged.notify_all();
}

std::vector<sCall> cRecorder::Calls() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
}

std::vector<std::string> cRecorder::Whats() const
{
    std::vector<std::string> whats;
    // Calls returns a copy made under the lock, so this loop and the one in Count run without
    // holding up delegates that are recording.
    for (const sCall& call : Calls())
        whats.push_back(call.mWhat);
    return whats;
}

size_t cRecorder::Count(const std::string& what) const
{
    size_t n = 0;
    for (const sCall& call : Calls())
        n += call.mWhat == what;
    return n;
}

bool cRecorder::WaitForCalls(size_t n, milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate is checked before sleeping, so calls that came before the wait count too.
    return mChanged.wait_for(lock, timeout, [&] { return mCalls.size() >= n; });
}

bool cRecorder::WaitFor(const std::string& what, size_t n, milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, timeout, [&] {
        size_t count = 0;
        for (const sCall& call : mCalls)
            count += call.mWhat == what;
        return count >= n;
    });
}

// --- cEngine -----------------------------------------------------------------------------------

cEngine::cEngine(const std::vector<std::string>& args)
    : mProcess(new TestSupport::ChildProcess(TestSupport::SupportProgram("EngineStandIn"), args,
                                             {{"QUENSTREL_IPC_DIR", std::getenv("QUENSTREL_IPC_DIR")}}))
{
    EXPECT_TRUE(mProcess->Started());
}

bool cEngine::Expect(const std::string& text, milliseconds timeout, int64_t* when)
{
    // Lines are "<ms> <text>\n": look for " <text>\n" and check that a time stamp starts its line.
    const std::string needle = " " + text + "\n";
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;)
    {
        const milliseconds left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        // Zero milliseconds left still gets one last look; only a negative rest ends the wait.
        if (left.count() < 0 || !mProcess->WaitForStdOutAfter(mOffset, needle, left))
        {
            ADD_FAILURE() << "the stand-in did not print \"" << text << "\"; its output:\n"
                          << mProcess->StdOut() << mProcess->StdErr();
            return false;
        }
        const std::string out = mProcess->StdOut();
        const size_t at = out.find(needle, mOffset);
        const size_t lineStart = out.rfind('\n', at) == std::string::npos ? 0 : out.rfind('\n', at) + 1;
        mOffset = at + needle.size();
        // For the text "ready", "12 ready\n" has the needle at 2 and its first non-digit at 2, so
        // it matches. In "12 not ready\n" the needle is at 6 but the first non-digit at 2, so the
        // search goes on behind it.
        if (lineStart >= at || out.find_first_not_of("0123456789", lineStart) != at)
            continue;  // the needle sat inside a longer line
        if (when)
            *when = std::atoll(out.c_str() + lineStart);
        return true;
    }
}

std::vector<std::string> cEngine::Lines(const std::string& prefix) const
{
    std::vector<std::string> lines;
    // Reads the output from its start and leaves mOffset alone, so Lines and Times can be called
    // between two Expect calls.
    std::istringstream in(mProcess->StdOut());
    std::string line;
    while (std::getline(in, line))
    {
        const size_t space = line.find(' ');
        if (space != std::string::npos && line.compare(space + 1, prefix.size(), prefix) == 0)
            lines.push_back(line.substr(space + 1));
    }
    return lines;
}

std::vector<int64_t> cEngine::Times(const std::string& text) const
{
    std::vector<int64_t> times;
    std::istringstream in(mProcess->StdOut());
    std::string line;
    while (std::getline(in, line))
    {
        const size_t space = line.find(' ');
        if (space != std::string::npos && line.substr(space + 1) == text)
            times.push_back(std::atoll(line.c_str()));
    }
    return times;
}

void cEngine::Kill()
{
    // Signal 9 cannot be caught, so the peer vanishes without any cleanup of its own. The wait
    // keeps the test from going on while it still runs.
    mProcess->Kill(9);
    EXPECT_FALSE(mProcess->Wait(kSoon).timedOut);
}

// --- ChannelFixture ----------------------------------------------------------------------------

void ChannelFixture::SetUp()
{
    EnsureThreads();
    TestSupport::SetEnv("QUENSTREL_IPC_DIR", mDir.Path());
}

void ChannelFixture::TearDown()
{
    CollectThreads();
}

void ChannelFixture::DrainEvent(const std::string& name) const
{
    const int fd = open(ObjectFile(name).c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW);
    ASSERT_GE(fd, 0) << name;
    char buffer[256];
    // Non-blocking mode is what ends this loop: once nothing is left, read fails instead of
    // waiting.
    while (read(fd, buffer, sizeof buffer) > 0)
    {
    }
    close(fd);
}

void ChannelFixture::SetEvent(const std::string& name) const
{
    const int fd = open(ObjectFile(name).c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW);
    ASSERT_GE(fd, 0) << name;
    const char one = 1;
    EXPECT_EQ(write(fd, &one, 1), 1) << name;
    close(fd);
}

bool ChannelFixture::EventIsSet(const std::string& name) const
{
    const int fd = open(ObjectFile(name).c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW);
    // ASSERT macros return without a value and so cannot be used in a function returning bool;
    // hence the check and the separate return.
    EXPECT_GE(fd, 0) << name;
    if (fd < 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    const bool set = poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    close(fd);
    return set;
}

bool ChannelFixture::WaitEvent(const std::string& name, milliseconds timeout) const
{
    const int fd = open(ObjectFile(name).c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW);
    EXPECT_GE(fd, 0) << name;
    if (fd < 0)
        return false;
    const Clock::time_point deadline = Clock::now() + timeout;
    bool taken = false;
    while (!taken)
    {
        const long long left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left < 0)
            break;
        pollfd p{fd, POLLIN, 0};
        // Readiness alone is not success. If another reader empties the event between poll and
        // read, taken stays false and the loop waits again for the time left. A successful read
        // takes all pending tokens, not just one.
        if (poll(&p, 1, int(left)) == 1 && (p.revents & POLLIN))
        {
            char buffer[256];
            while (read(fd, buffer, sizeof buffer) > 0)
                taken = true;
        }
    }
    close(fd);
    return taken;
}

}  // namespace ChannelTest
