// What the TCP tests share: the networking singleton and the log texts (so a log line shows its
// arguments), a recorder of log lines and one of client and server delegate calls that a test
// waits on with a deadline, and a scripted python3 peer on 127.0.0.1 driven line by line.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/Object.h"
#include "ChildProcess.h"
#include "PeerProcess.h"
#include "Logging/Logger.h"
#include "Networking/TcpClient.h"
#include "Networking/TcpServer.h"

namespace TcpTest
{

using std::chrono::milliseconds;
constexpr milliseconds kSoon{10000};

// The registry, the logger, the texts of the log keys, the networking instance and the log
// recorder, once per program.
void EnsureNetworking();
// Deletes the objects of ended threads.
void CollectThreads();

struct sLine
{
    std::string mSource;
    int mLevel;
    std::string mText;
};

// Every log line of the program; tests pick theirs by source or text.
class cLogRecorder
{
public:
    static cLogRecorder& Instance();
    void Add(const sLine& line);
    std::vector<sLine> Lines() const;
    // Lines whose text contains needle.
    std::vector<sLine> Matching(const std::string& needle) const;
    bool WaitFor(const std::string& needle, size_t count = 1, milliseconds timeout = kSoon) const;
    // A line from source whose text contains needle.
    bool WaitForSource(const std::string& source, const std::string& needle, milliseconds timeout = kSoon) const;

private:
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<sLine> mLines;
};

// Records a client's state changes and data, and a server's clients.
class cRecorder : public Quenstrel::Common::cObject
{
public:
    void Watch(Quenstrel::Common::cTcpClientBase* client);
    void WatchServer(Quenstrel::Common::cTcpServer* server);

    void OnState(Quenstrel::Common::cTcpClientBase* client, Quenstrel::Common::eTcpState state);
    void OnData(Quenstrel::Common::cTcpClientBase* client, Quenstrel::Common::tArray<unsigned char>* data);
    void OnConnected(Quenstrel::Common::cTcpServer* server, Quenstrel::Common::cTcpServerClient* client);
    void OnRemoved(Quenstrel::Common::cTcpServer* server, Quenstrel::Common::cTcpServerClient* client);

    std::vector<int> States() const;
    std::vector<std::string> Blocks() const;
    std::string AllData() const;
    std::vector<std::string> Connected() const;  // client names in order
    std::vector<std::string> Removed() const;
    bool WaitForState(Quenstrel::Common::eTcpState state, size_t count = 1, milliseconds timeout = kSoon) const;
    bool WaitForData(size_t bytes, milliseconds timeout = kSoon) const;
    bool WaitForConnected(size_t count, milliseconds timeout = kSoon) const;
    bool WaitForRemoved(size_t count, milliseconds timeout = kSoon) const;
    // Waited size given to each client the server reports (0: none).
    int mWaitedSizeForClients = 0;
    // Delegates for each new server client.
    bool mWatchServerClients = true;

private:
    template <class Pred>
    bool Wait(Pred pred, milliseconds timeout) const
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, pred);
    }

    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<int> mStates;
    std::vector<std::string> mBlocks;
    std::vector<std::string> mConnected;
    std::vector<std::string> mRemoved;
};

// python3 that says "ready" once it reads commands from its standard input, one a line, and
// answers each with a line (TestSupport::PeerProcess: a late or wrong answer fails the test):
//   listen [BACKLOG]      -> "port N"       (127.0.0.1, a free port; not accepted yet)
//   accept                -> "accepted"
//   connect PORT          -> "connected"
//   send HEX              -> "sent"         (sendall)
//   sendparts SEED HEX    -> "sent"         (the bytes in random pieces, NODELAY)
//   drip HEX MS           -> "sent"         (one byte each MS milliseconds)
//   read N                -> "read HEX"     (exactly N bytes, or what came before the end)
//   discard N             -> "discarded M"  (reads N bytes, or the M that came before the end)
//   peek N                -> "peeked"       (once N bytes wait unread, which stay so)
//   reset                 -> "reset"        (SO_LINGER {1, 0}, close)
//   many N PORT           -> "opened"       (N more connections to PORT, kept apart)
//   dropall               -> "dropped"      (closes those N at once)
//   close                 -> "closed"
//   wait_end              -> "end"          (reads until the peer closes)
// Several connections: "accept" and "connect" push the new one; commands act on the latest.
class cPeer
{
public:
    cPeer();
    // Sends a command and gives its answer line, which must start with expect.
    std::string Do(const std::string& command, const std::string& expect,
                   milliseconds timeout = TestSupport::kPeerAnswerTimeout)
    {
        return mPeer->Do(command, expect, timeout);
    }
    // The port it listens on; -1 when it named none, and the test has failed.
    int Listen(int backlog = 5);
    TestSupport::ChildProcess& Process() { return mPeer->Process(); }

private:
    std::unique_ptr<TestSupport::PeerProcess> mPeer;
};

std::string Hex(const std::string& bytes);
std::string Unhex(const std::string& hex);
// An ASCII text as the library's strings take it.
inline std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// size bytes of a pattern from seed.
std::string Pattern(size_t size, uint32_t seed);

// TerminateAndWait of thread within the deadline. False when it hangs: the thread object is
// then left alone (the test has failed; the hung thread must not take the program with it).
bool TerminateWithin(Quenstrel::Common::cThread* thread, milliseconds timeout = kSoon);

// True once pred holds, false after the timeout: for states that no delegate reports (a paired
// sender's peer once its receiver stopped).
template <class Pred>
bool Eventually(Pred pred, milliseconds timeout = kSoon)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Each thread of this process by its system ID: its name as the system keeps it (15 characters)
// and the CPU seconds its system thread has used.
struct sThreadCpu
{
    std::string name;
    double seconds = 0;
};
std::map<int, sThreadCpu> ThreadCpuTimes();

// A thread that spins uses most of a core; one that waits, nearly nothing. Measured while the
// test waits for something that must not come, thread by thread: a thread that takes the name
// meanwhile (a new thread, perhaps on the system thread of one that ended) counts only the time
// it used since.
template <class Wait>
double CpuWhile(const std::string& name, Wait wait)
{
    const std::map<int, sThreadCpu> before = ThreadCpuTimes();
    wait();
    const std::string systemName = name.substr(0, 15);
    double used = 0;
    for (const auto& [tid, now] : ThreadCpuTimes())
    {
        if (now.name != systemName)
            continue;
        const auto earlier = before.find(tid);
        used += now.seconds - (earlier == before.end() ? 0 : earlier->second.seconds);
    }
    return used;
}

// The thread tid of this process sleeps in a futex wait (a lock or an event), not running.
bool ThreadIsWaiting(int tid);

constexpr double kIdleCpu = 0.25;
constexpr milliseconds kQuiet{1000};

// The caller of a delegate-call table: its delegate records what it was handed under mMutex and
// notifies mChanged, then makes its call only on its first turn (FirstTurn) and reports the call
// done (CallDone). A row waits for that within a deadline, so a call that never returns fails the
// row instead of hanging the program.
class cOnceCaller : public Quenstrel::Common::cObject
{
public:
    bool WaitCallDone(milliseconds timeout = kSoon)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [this] { return mCallDone; });
    }

protected:
    bool FirstTurn() { return !mCalled.exchange(true); }
    void CallDone()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mCallDone = true;
        }
        mChanged.notify_all();
    }

    std::mutex mMutex;
    std::condition_variable mChanged;

private:
    std::atomic<bool> mCalled{false};
    bool mCallDone = false;
};

}  // namespace TcpTest
