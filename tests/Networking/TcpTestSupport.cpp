/*
 * Gives the TCP tests their shared machinery: one-time setup, recorders to wait on, a Python peer
 * driven by text commands, and readers of this process's threads under /proc. Log lines and
 * delegate calls arrive through callbacks, which append copies to vectors under a mutex and notify
 * a condition variable. The waiting methods test those vectors under the same mutex, so an event
 * that came before the wait still counts. EnsureNetworking has to run before a test relies on
 * recorded log lines, because it creates the handler that feeds the log recorder. The thread
 * helpers stand apart from this and keep no state between calls.
 */
#include "TcpTestSupport.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "Base/TextManager.h"
#include "ChannelTestSupport.h"
#include "Hex.h"
#include "Multithreading/Multithreading.h"
#include "Networking/Networking.h"

using namespace Quenstrel::Common;

namespace TcpTest
{

namespace
{

// Null gives an empty string. Each UTF-16 unit from 128 up becomes one '?', so a character stored
// as a surrogate pair shows as two.
std::string Narrow(const char16_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out += *text < 128 ? char(*text) : '?';
    return out;
}

class cRecordingHandler : public cLogHandler
{
public:
    void Log(const sLogItem& item) override
    {
        cLogRecorder::Instance().Add({Narrow(item.mSource), int(item.mLevel), Narrow(item.mMessage)});
    }
};

// Runs through python3 -c, which leaves standard input free for the commands. Each answer is
// flushed at once, since the test blocks until it has read that line. An exception is answered
// with an "error" line and the loop goes on, so a failed command shows up as a wrong answer rather
// than as silence. Listening on port 0 lets the system choose a free port, which getsockname then
// reports.
const char* kPeerScript = R"PY(
import os, random, socket, struct, sys, time
listener = None
conns = []
def out(text):
    sys.stdout.write(text + "\n"); sys.stdout.flush()
out("ready")
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    cmd = words[0]
    try:
        if cmd == "listen":
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(int(words[1]) if len(words) > 1 else 5)
            out("port %d" % listener.getsockname()[1])
        elif cmd == "accept":
            c, addr = listener.accept(); conns.append(c); out("accepted %d" % addr[1])
        elif cmd == "connect":
            c = socket.create_connection(("127.0.0.1", int(words[1]))); conns.append(c); out("connected")
        elif cmd == "send":
            conns[-1].sendall(bytes.fromhex(words[1])); out("sent")
        elif cmd == "sendparts":
            rng = random.Random(int(words[1])); data = bytes.fromhex(words[2]); c = conns[-1]
            c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            i = 0
            while i < len(data):
                n = rng.randint(1, 3000); c.sendall(data[i:i + n]); i += n
            out("sent")
        elif cmd == "drip":
            data = bytes.fromhex(words[1]); c = conns[-1]
            c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for b in data:
                c.sendall(bytes([b])); time.sleep(int(words[2]) / 1000.0)
            out("sent")
        elif cmd == "read":
            want = int(words[1]); got = b""
            while len(got) < want:
                part = conns[-1].recv(want - len(got))
                if not part:
                    break
                got += part
            out("read " + got.hex())
        elif cmd == "discard":
            want = int(words[1]); got = 0
            while got < want:
                part = conns[-1].recv(min(want - got, 1 << 20))
                if not part:
                    break
                got += len(part)
            out("discarded %d" % got)
        elif cmd == "peek":
            conns[-1].recv(int(words[1]), socket.MSG_PEEK | socket.MSG_WAITALL); out("peeked")
        elif cmd == "many":
            many = [socket.create_connection(("127.0.0.1", int(words[2]))) for _ in range(int(words[1]))]; out("opened")
        elif cmd == "dropall":
            for c in many:
                c.close()
            many = []; out("dropped")
        elif cmd == "reset":
            c = conns.pop(); c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0)); c.close(); out("reset")
        elif cmd == "close":
            conns.pop().close(); out("closed")
        elif cmd == "wait_end":
            while conns[-1].recv(65536):
                pass
            out("end")
        else:
            out("unknown " + cmd)
    except Exception as e:
        out("error %s" % e)
)PY";

}  // namespace

void EnsureNetworking()
{
    static std::once_flag once;
    // Callers that come while the first one is still in here block until it has finished, so each
    // of them returns to a complete setup. The texts and the log handler come before the
    // networking instance, so they are in place when it is created.
    std::call_once(once, [] {
        ChannelTest::EnsureThreads();
        cTextManager* texts = cTextManager::Instance();
        texts->AddText(u"cTcpClientBase_ResolvingHostName", u"Resolving %s");
        texts->AddText(u"cTcpClientBase_CannotResolveHostName", u"Cannot resolve %s");
        texts->AddText(u"cTcpClientBase_ConnectingTo", u"Connecting to %s");
        texts->AddText(u"cTcpClientBase_CannotConnectTo", u"Cannot connect to %s: %s");
        texts->AddText(u"cTcpClientBase_ConnectedTo", u"Connected to %s");
        texts->AddText(u"cTcpClientBase_Disconnected", u"%s disconnected");
        texts->AddText(u"cTcpClientBase_SendQueueFull", u"Peer %s stopped reading: more than %I64u bytes unsent");
        texts->AddText(u"cTcpServer_ListeningOn", u"%s listening on %s");
        texts->AddText(u"cTcpServer_Stopped", u"%s stopped");
        texts->AddText(u"cTcpServer_AcceptFailed", u"%s cannot accept now, retrying: %s");
        texts->AddText(u"cTcpServer_ConnectionLost", u"%s lost a connection before setting it up: %s");
        new cRecordingHandler;
        cNetworking::Instance();
    });
}

void CollectThreads()
{
    cMultithreading::Instance()->Update();
}

// --- cLogRecorder --------------------------------------------------------------------------------

cLogRecorder& cLogRecorder::Instance()
{
    // Allocated and never deleted, so a thread that still logs while the program's static objects
    // are destroyed finds a live recorder.
    static cLogRecorder* recorder = new cLogRecorder;
    return *recorder;
}

void cLogRecorder::Add(const sLine& line)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.push_back(line);
    mChanged.notify_all();
}

std::vector<sLine> cLogRecorder::Lines() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mLines;
}

std::vector<sLine> cLogRecorder::Matching(const std::string& needle) const
{
    // Searches the copy that Lines() returns. Taking mMutex here as well would deadlock, because
    // Lines() locks it and it is not recursive.
    std::vector<sLine> found;
    for (const sLine& line : Lines())
        if (line.mText.find(needle) != std::string::npos)
            found.push_back(line);
    return found;
}

// Counts over the whole record, not from the moment of the call. To wait for a new line, pass the
// number already there plus one: with 2 matches recorded, a count of 3 waits for the next.
bool cLogRecorder::WaitFor(const std::string& needle, size_t count, milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, timeout, [&] {
        size_t n = 0;
        for (const sLine& line : mLines)
            n += line.mText.find(needle) != std::string::npos;
        return n >= count;
    });
}

bool cLogRecorder::WaitForSource(const std::string& source, const std::string& needle, milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, timeout, [&] {
        // Both conditions must hold for the same line, and the source must match in full, while
        // the text only has to contain needle.
        for (const sLine& line : mLines)
            if (line.mSource == source && line.mText.find(needle) != std::string::npos)
                return true;
        return false;
    });
}

// --- cRecorder -----------------------------------------------------------------------------------

void cRecorder::Watch(cTcpClientBase* client)
{
    client->mStateChangedDelegates.Add(this, &cRecorder::OnState);
    client->mDataReceivedDelegates.Add(this, &cRecorder::OnData);
}

void cRecorder::WatchServer(cTcpServer* server)
{
    server->mClientConnectedDelegates.Add(this, &cRecorder::OnConnected);
    server->mClientRemovedDelegates.Add(this, &cRecorder::OnRemoved);
}

void cRecorder::OnState(cTcpClientBase*, eTcpState state)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mStates.push_back(int(state));
    mChanged.notify_all();
}

void cRecorder::OnData(cTcpClientBase*, tArray<unsigned char>* data)
{
    // Element 0 is not touched when the array is empty. Each call adds one block, even an empty
    // one, so Blocks() shows how the bytes were divided between calls.
    std::string bytes(reinterpret_cast<const char*>(data->Count() ? &(*data)[0] : nullptr), size_t(data->Count()));
    std::lock_guard<std::mutex> lock(mMutex);
    mBlocks.push_back(bytes);
    mChanged.notify_all();
}

void cRecorder::OnConnected(cTcpServer*, cTcpServerClient* client)
{
    // The client is set up before its name is recorded, so a test woken by WaitForConnected finds
    // it already watched and with its waited size. The mutex is not held yet, so a delegate that
    // fires during the setup can lock it. The two settings are read without the lock: set them
    // before the server can report clients.
    if (mWatchServerClients)
        Watch(client);
    if (mWaitedSizeForClients)
        client->SetWaitedSize(mWaitedSizeForClients);
    std::lock_guard<std::mutex> lock(mMutex);
    mConnected.push_back(Narrow(client->Name()));
    mChanged.notify_all();
}

void cRecorder::OnRemoved(cTcpServer*, cTcpServerClient* client)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Keeps the name and not the pointer, so the record does not depend on how long the client
    // lives.
    mRemoved.push_back(Narrow(client->Name()));
    mChanged.notify_all();
}

std::vector<int> cRecorder::States() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mStates;
}

std::vector<std::string> cRecorder::Blocks() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mBlocks;
}

std::string cRecorder::AllData() const
{
    // Joins the blocks in order of arrival. Blocks do not say which client they came from, so with
    // several watched clients their bytes are mixed here.
    std::string all;
    for (const std::string& block : Blocks())
        all += block;
    return all;
}

std::vector<std::string> cRecorder::Connected() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mConnected;
}

std::vector<std::string> cRecorder::Removed() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRemoved;
}

bool cRecorder::WaitForState(eTcpState state, size_t count, milliseconds timeout) const
{
    // Counts how often the state was reported, not whether it is the current one, so a state
    // already left still satisfies the wait. Wait() runs the lambda with mMutex held, so it must
    // read mStates directly; calling States() would deadlock.
    return Wait(
        [&] {
            size_t n = 0;
            for (int s : mStates)
                n += s == int(state);
            return n >= count;
        },
        timeout);
}

bool cRecorder::WaitForData(size_t bytes, milliseconds timeout) const
{
    return Wait(
        [&] {
            // Adds up all blocks, however the stream was cut: blocks of 100 and 150 bytes do not
            // satisfy a wait for 300, and another 50 do.
            size_t n = 0;
            for (const std::string& block : mBlocks)
                n += block.size();
            return n >= bytes;
        },
        timeout);
}

bool cRecorder::WaitForConnected(size_t count, milliseconds timeout) const
{
    return Wait([&] { return mConnected.size() >= count; }, timeout);
}

bool cRecorder::WaitForRemoved(size_t count, milliseconds timeout) const
{
    return Wait([&] { return mRemoved.size() >= count; }, timeout);
}

// --- cPeer ---------------------------------------------------------------------------------------

cPeer::cPeer() : mPeer(TestSupport::StartPythonPeer("TCP peer", {"-c", kPeerScript}, "ready")) {}

// The script keeps one listener, so a second call replaces it and later "accept" commands take
// connections from the new port.
int cPeer::Listen(int backlog)
{
    return mPeer->DoPort("listen " + std::to_string(backlog), "port ");
}

std::string Hex(const std::string& bytes)
{
    return TestSupport::Hex(bytes);
}

std::string Unhex(const std::string& hex)
{
    std::vector<unsigned char> bytes;
    TestSupport::ParseHex(hex, bytes);
    return std::string(bytes.begin(), bytes.end());
}

std::string Pattern(size_t size, uint32_t seed)
{
    // The standard fixes the output of mt19937, so the same seed gives the same bytes everywhere,
    // and a shorter pattern is the start of a longer one. Each byte is the low 8 bits of one
    // output, so zero bytes and values above 127 occur too.
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = char(rng());
    return bytes;
}

bool TerminateWithin(cThread* thread, milliseconds timeout)
{
    // Shared by this function and the helper thread: after a timeout the helper still owns the
    // promise and can set it later. The helper is detached because joining it would wait as long
    // as the hung thread does. After false, the helper may still be using the thread object, so it
    // must not be deleted.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread([thread, done] {
        thread->TerminateAndWait();
        done->set_value();
    }).detach();
    return ended.wait_for(timeout) == std::future_status::ready;
}

// Read with the C library: a thread may end while its files are read, and then they fail.
std::string ReadSmallFile(const std::string& path)
{
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "r"))
    {
        char buffer[1024];
        // A single read, so text beyond 1024 bytes is cut off. A file that cannot be opened or
        // read gives an empty string, which callers take as a thread that has ended.
        const size_t n = std::fread(buffer, 1, sizeof(buffer), file);
        text.assign(buffer, n);
        std::fclose(file);
    }
    return text;
}

std::map<int, sThreadCpu> ThreadCpuTimes()
{
    std::map<int, sThreadCpu> threads;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return threads;
    while (dirent* entry = readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::string name = ReadSmallFile(base + "/comm");
        // The system ends the name with a newline; without removing it, the comparison in CpuWhile
        // would never match.
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        const std::string stat = ReadSmallFile(base + "/stat");
        // The name stands in parentheses and may itself contain spaces or ')', so only the last
        // ')' marks its end. In "42 (a) b) S 1" the fields start again at S.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        // After the name: state, then fields 4 to 13, then utime (14) and stime (15).
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        // Starts at 3 because the first word after the name is field 3, the state; utime is thus
        // the 12th word read and stime the 13th.
        for (int i = 3; i <= 15 && fields >> field; ++i)
        {
            if (i == 14)
                utime = std::strtoull(field.c_str(), nullptr, 10);
            if (i == 15)
                stime = std::strtoull(field.c_str(), nullptr, 10);
        }
        // Both times are in clock ticks: at 100 ticks a second, a utime of 150 and a stime of 50
        // give 2.0 seconds.
        threads[std::atoi(entry->d_name)] = sThreadCpu{name, double(utime + stime) / double(sysconf(_SC_CLK_TCK))};
    }
    closedir(dir);
    return threads;
}

bool ThreadIsWaiting(int tid)
{
    const std::string base = "/proc/self/task/" + std::to_string(tid);
    const std::string stat = ReadSmallFile(base + "/stat");
    const size_t close = stat.rfind(')');
    // A thread that has ended gives an empty text and counts as not waiting. 'S' is an
    // interruptible sleep, which also covers sleeps in other calls, so the system call is checked
    // next.
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S')
        return false;
    // The first field is the number of the system call the thread waits in.
    return std::strtol(ReadSmallFile(base + "/syscall").c_str(), nullptr, 10) == SYS_futex;
}

}  // namespace TcpTest
