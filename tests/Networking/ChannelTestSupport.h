// What the channel tests share: the thread registry and logger every cThread needs, a fixture
// that gives each test its own directory of named objects, the engine stand-in as a real peer
// process (scripted through its standard input), and a recorder of delegate calls that a test
// waits on with a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Object.h"
#include "ChildProcess.h"
#include "Multithreading/Thread.h"
#include "Networking/SharedMemReceiver.h"
#include "Networking/SharedMemSender.h"

namespace ChannelTest
{

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The deadline for things that should happen at once, wide for a loaded two-core machine. That
// something does not happen is shown by the next thing that does.
constexpr milliseconds kSoon{5000};

// Creates the thread registry and the logger once for the test program.
void EnsureThreads();

// Deletes the objects of ended threads, so the sanitizers see them freed.
void CollectThreads();

// One delegate call, with the thread it came on and when.
struct sCall
{
    std::string mWhat;  // "connected", "disconnected", "data HEX"
    std::u16string mThread;
    Clock::time_point mWhen;
};

// The target of the channels' delegates; the calls may come from any thread.
class cRecorder : public Quenstrel::Common::cObject
{
public:
    void OnSenderConnection(Quenstrel::Common::cSharedMemSender*, bool connected);
    void OnReceiverConnection(Quenstrel::Common::cSharedMemReceiver*, bool connected);
    void OnData(Quenstrel::Common::cSharedMemReceiver*, const Quenstrel::Common::sReceivedData* data);

    std::vector<sCall> Calls() const;
    std::vector<std::string> Whats() const;
    size_t Count(const std::string& what) const;
    // True once at least n calls are recorded.
    bool WaitForCalls(size_t n, milliseconds timeout = kSoon) const;
    // True once what has been recorded at least n times.
    bool WaitFor(const std::string& what, size_t n = 1, milliseconds timeout = kSoon) const;

private:
    void Add(const std::string& what);

    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<sCall> mCalls;
};

// The engine stand-in with its script on standard input. Lines it prints are waited for in
// order: each Expect looks only at what came after the previous match.
class cEngine
{
public:
    explicit cEngine(const std::vector<std::string>& args);

    bool Ready() { return Expect("ready"); }
    void Command(const std::string& line) { mProcess->WriteStdin(line + "\n"); }
    // Waits for a line whose text after the time stamp is exactly text, after the last match.
    // Its time stamp goes to *when (milliseconds since the stand-in started) when given.
    bool Expect(const std::string& text, milliseconds timeout = kSoon, int64_t* when = nullptr);
    // The lines (without time stamps) that start with prefix, from the whole output.
    std::vector<std::string> Lines(const std::string& prefix) const;
    std::vector<int64_t> Times(const std::string& text) const;
    void Kill();
    TestSupport::ChildProcess& Process() { return *mProcess; }

private:
    std::unique_ptr<TestSupport::ChildProcess> mProcess;
    size_t mOffset = 0;
};

// Each test gets its own QUENSTREL_IPC_DIR.
class ChannelFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::string ObjectFile(const std::string& name) const { return mDir.File(name); }
    // Reads away any pending token of a named event, as its waiter would.
    void DrainEvent(const std::string& name) const;
    // Signals a named event, as its peer would.
    void SetEvent(const std::string& name) const;
    // True when the named event holds a token (it is not consumed).
    bool EventIsSet(const std::string& name) const;
    // Waits for a token of the named event and consumes it, as its waiter would; false when
    // none came within timeout.
    bool WaitEvent(const std::string& name, milliseconds timeout = kSoon) const;

    TestSupport::TempDir mDir;
};

}  // namespace ChannelTest
