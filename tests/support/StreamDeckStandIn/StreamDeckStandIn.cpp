// StreamDeckStandIn: a stand-in for the Stream Deck application, the WebSocket server the plugin
// connects back to. It is a real websocketpp server on 127.0.0.1 at a port the system picks,
// records every frame it receives and sends what it is told to, so that tests, demos and
// benchmarks can drive the real plugin program from the outside.
//
// Usage: StreamDeckStandIn [--plugin PROGRAM] [--uuid TEXT] [--register-event TEXT] [--info TEXT]
//   --plugin PROGRAM     once listening, start PROGRAM with the plugin's nine arguments
//                        -port P -pluginUUID UUID -registerEvent EVENT -info INFO. It inherits
//                        the environment (QUENSTREL_IPC_DIR too) with SIGPIPE at its default, as
//                        any program would get it; its standard input is /dev/null and its
//                        standard output goes to our standard error, never among the events.
//   --uuid, --register-event, --info
//                        the values passed to PROGRAM (defaults "QUENSTRELSTANDINUUID",
//                        "registerPlugin", a small JSON text)
//
// Orders come on standard input, one per line, read as they arrive; empty lines and lines
// starting with "#" are skipped. Frames go to the most recently opened connection.
//
//   send TEXT            send TEXT (the rest of the line, verbatim) as one text frame
//   sendbin TEXT         send TEXT's bytes as one binary frame
//   close [CODE]         close the connection with CODE (default 1000, normal)
//   expect MS TEXT       wait up to MS for a received frame containing TEXT among those received
//                        since the last match; frames before it are passed over
//   wait-frames N MS     wait up to MS until N frames in all have been received
//   wait-exit MS         wait up to MS for the started program to end
//   wait MS              let MS milliseconds pass (pacing a demo; never for synchronising)
//   exit [CODE]          end now with CODE (default 0)
//
// A failed expect or wait ends the stand-in with exit code 1, a bad order or a failed set-up
// with 2. The end of the input, and exit, first close the connection (waiting up to 5 s for the
// close) and wait up to 10 s for the started program, killing it after that.
//
// Every event is one line on standard output; the first field is CLOCK_MONOTONIC in
// microseconds, the same clock in every process of the machine:
//
//   US listening PORT        the server accepts connections on 127.0.0.1:PORT (always first)
//   US plugin-start PID      PROGRAM was started
//   US open N                connection N (1, 2, ...) completed its handshake
//   US recv TEXT             a text frame arrived, verbatim
//   US recvbin HEX           a binary frame arrived
//   US sent TEXT | US sentbin HEX     a frame was queued on the connection
//   US closed N CODE         connection N ended; CODE is the close code the peer sent (1006
//                            when it just went away)
//   US plugin-exit CODE | US plugin-signal SIGNAL     the started program ended
//   US expect-ok TEXT | US expect-failed TEXT | US frames N | US timeout ORDER
//   US error TEXT            a failed order (no connection to send to, a send error) or set-up
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include "Hex.h"

extern char** environ;

namespace
{

using Server = websocketpp::server<websocketpp::config::asio>;
using Clock = std::chrono::steady_clock;

int64_t NowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Taken before gLock where both are held, never after it.
std::mutex gOutputLock;

std::string EventLine(const std::string& event, const std::string& text)
{
    std::string line = std::to_string(NowUs()) + " " + event;
    if (!text.empty())
        line += " " + text;
    line += "\n";
    return line;
}

// With gOutputLock held.
void WriteLine(const std::string& line)
{
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
}

// One event line; the text may be large (image frames) and is written as it is.
void Report(const std::string& event, const std::string& text = std::string())
{
    const std::string line = EventLine(event, text);
    std::lock_guard<std::mutex> lock(gOutputLock);
    WriteLine(line);
}

// All state the server thread and the order thread share, under gLock.
std::mutex gLock;
std::condition_variable gChanged;
std::vector<std::string> gFrames;  // text and binary frames, in arrival order
size_t gExpectFrom = 0;
std::map<websocketpp::connection_hdl, int, std::owner_less<websocketpp::connection_hdl>> gConnections;
websocketpp::connection_hdl gCurrent;
bool gCurrentOpen = false;
pid_t gChild = -1;
bool gChildEnded = false;

Server gServer;
std::thread gServerThread;
std::thread gChildThread;

void OnOpen(websocketpp::connection_hdl handle)
{
    int number;
    {
        std::lock_guard<std::mutex> lock(gLock);
        number = int(gConnections.size()) + 1;
        gConnections[handle] = number;
        gCurrent = handle;
        gCurrentOpen = true;
    }
    Report("open", std::to_string(number));
    gChanged.notify_all();
}

void OnEnded(websocketpp::connection_hdl handle)
{
    int number = 0;
    int code = websocketpp::close::status::abnormal_close;
    websocketpp::lib::error_code error;
    Server::connection_ptr connection = gServer.get_con_from_hdl(handle, error);
    if (connection && connection->get_remote_close_code() != websocketpp::close::status::no_status)
        code = connection->get_remote_close_code();
    {
        std::lock_guard<std::mutex> lock(gLock);
        auto it = gConnections.find(handle);
        if (it == gConnections.end())
            return;  // a failed handshake: it never opened
        number = it->second;
        if (!gCurrent.owner_before(handle) && !handle.owner_before(gCurrent))
            gCurrentOpen = false;
    }
    Report("closed", std::to_string(number) + " " + std::to_string(code));
    gChanged.notify_all();
}

void OnMessage(websocketpp::connection_hdl, Server::message_ptr message)
{
    const std::string& payload = message->get_payload();
    const bool text = message->get_opcode() == websocketpp::frame::opcode::text;
    const std::string line = text ? EventLine("recv", payload) : EventLine("recvbin", TestSupport::Hex(payload, TestSupport::HexCase::Upper));
    // Recorded and written under the output lock: whoever has read the line finds the frame
    // recorded, and a line that an order reports once it sees the frame ("frames", "expect-ok")
    // can only come after this one is whole.
    {
        std::lock_guard<std::mutex> output(gOutputLock);
        {
            std::lock_guard<std::mutex> lock(gLock);
            gFrames.push_back(payload);
        }
        WriteLine(line);
    }
    gChanged.notify_all();
}

[[noreturn]] void Finish(int code);

[[noreturn]] void SetupFailed(const std::string& text)
{
    Report("error", text);
    fflush(stdout);
    _exit(2);
}

void StartPlugin(const std::string& program, int port, const std::string& uuid, const std::string& registerEvent,
                 const std::string& info)
{
    std::vector<std::string> args = {program, "-port", std::to_string(port), "-pluginUUID", uuid,
                                     "-registerEvent", registerEvent, "-info", info};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    // We ignore SIGPIPE ourselves; the program must start as the application would start it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        SetupFailed("cannot start " + program + ": " + strerror(rc));
    {
        std::lock_guard<std::mutex> lock(gLock);
        gChild = pid;
    }
    Report("plugin-start", std::to_string(pid));
    gChildThread = std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (WIFEXITED(status))
            Report("plugin-exit", std::to_string(WEXITSTATUS(status)));
        else
            Report("plugin-signal", std::to_string(WTERMSIG(status)));
        {
            std::lock_guard<std::mutex> lock(gLock);
            gChildEnded = true;
        }
        gChanged.notify_all();
    });
}

// The connection frames go to, if one is open.
bool CurrentConnection(websocketpp::connection_hdl& handle)
{
    std::lock_guard<std::mutex> lock(gLock);
    handle = gCurrent;
    return gCurrentOpen;
}

void Send(const std::string& payload, websocketpp::frame::opcode::value opcode)
{
    websocketpp::connection_hdl handle;
    if (!CurrentConnection(handle))
    {
        Report("error", "no open connection");
        return;
    }
    websocketpp::lib::error_code error;
    gServer.send(handle, payload, opcode, error);
    if (error)
        Report("error", "send: " + error.message());
    else if (opcode == websocketpp::frame::opcode::text)
        Report("sent", payload);
    else
        Report("sentbin", TestSupport::Hex(payload, TestSupport::HexCase::Upper));
}

void Close(int code)
{
    websocketpp::connection_hdl handle;
    if (!CurrentConnection(handle))
    {
        Report("error", "no open connection");
        return;
    }
    websocketpp::lib::error_code error;
    gServer.close(handle, websocketpp::close::status::value(code), "", error);
    if (error)
        Report("error", "close: " + error.message());
}

// Waits until ready() holds (called with gLock held) or the time is up.
template <typename Ready>
bool WaitUntil(int ms, Ready ready)
{
    std::unique_lock<std::mutex> lock(gLock);
    return gChanged.wait_until(lock, Clock::now() + std::chrono::milliseconds(ms), ready);
}

void Expect(int ms, const std::string& wanted)
{
    const bool found = WaitUntil(ms, [&] {
        for (size_t i = gExpectFrom; i < gFrames.size(); ++i)
            if (gFrames[i].find(wanted) != std::string::npos)
            {
                gExpectFrom = i + 1;
                return true;
            }
        return false;
    });
    if (!found)
    {
        Report("expect-failed", wanted);
        Finish(1);
    }
    Report("expect-ok", wanted);
}

void Finish(int code)
{
    websocketpp::connection_hdl handle;
    if (CurrentConnection(handle))
    {
        websocketpp::lib::error_code error;
        gServer.close(handle, websocketpp::close::status::normal, "", error);
        WaitUntil(5000, [] { return !gCurrentOpen; });
    }
    pid_t child;
    {
        std::lock_guard<std::mutex> lock(gLock);
        child = gChildEnded ? -1 : gChild;
    }
    if (child > 0 && !WaitUntil(10000, [] { return gChildEnded; }))
    {
        kill(child, SIGKILL);
        WaitUntil(10000, [] { return gChildEnded; });
    }
    fflush(stdout);
    // The server thread may still be inside the library: no destructors.
    _exit(code);
}

// The number at the start of text, and the rest after one space.
bool SplitNumber(const std::string& text, long& number, std::string& rest)
{
    char* end = nullptr;
    errno = 0;
    number = strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno != 0 || number < 0)
        return false;
    rest = *end == ' ' ? std::string(end + 1) : std::string(end);
    return true;
}

void RunOrder(const std::string& line)
{
    const std::string order = line.substr(0, line.find(' '));
    const std::string rest = line.size() > order.size() ? line.substr(order.size() + 1) : "";
    long number = 0;
    std::string tail;
    if (order == "send")
        Send(rest, websocketpp::frame::opcode::text);
    else if (order == "sendbin")
        Send(rest, websocketpp::frame::opcode::binary);
    else if (order == "close")
    {
        if (rest.empty())
            Close(websocketpp::close::status::normal);
        else if (SplitNumber(rest, number, tail) && tail.empty())
            Close(int(number));
        else
            SetupFailed("bad order: " + line);
    }
    else if (order == "expect" && SplitNumber(rest, number, tail))
        Expect(int(number), tail);
    else if (order == "wait-frames" && SplitNumber(rest, number, tail))
    {
        const size_t wanted = size_t(number);
        long ms = 0;
        std::string none;
        if (!SplitNumber(tail, ms, none) || !none.empty())
            SetupFailed("bad order: " + line);
        if (!WaitUntil(int(ms), [&] { return gFrames.size() >= wanted; }))
        {
            Report("timeout", line);
            Finish(1);
        }
        Report("frames", std::to_string(wanted));
    }
    else if (order == "wait-exit" && SplitNumber(rest, number, tail) && tail.empty())
    {
        if (!WaitUntil(int(number), [] { return gChild < 0 || gChildEnded; }))
        {
            Report("timeout", line);
            Finish(1);
        }
    }
    else if (order == "wait" && SplitNumber(rest, number, tail) && tail.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(number));
    else if (order == "exit")
        Finish(rest.empty() ? 0 : atoi(rest.c_str()));
    else
        SetupFailed("bad order: " + line);
}

}  // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    std::string program;
    std::string uuid = "QUENSTRELSTANDINUUID";
    std::string registerEvent = "registerPlugin";
    std::string info = R"({"application":{"language":"en","platform":"linux","version":"6.0"},"devices":[]})";
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            SetupFailed("option without value: " + option);
        const std::string value = argv[++i];
        if (option == "--plugin")
            program = value;
        else if (option == "--uuid")
            uuid = value;
        else if (option == "--register-event")
            registerEvent = value;
        else if (option == "--info")
            info = value;
        else
            SetupFailed("unknown option: " + option);
    }

    // The library would log to standard output, among the events.
    gServer.clear_access_channels(websocketpp::log::alevel::all);
    gServer.clear_error_channels(websocketpp::log::elevel::all);
    websocketpp::lib::error_code error;
    gServer.init_asio(error);
    if (error)
        SetupFailed("init: " + error.message());
    gServer.set_open_handler(&OnOpen);
    gServer.set_close_handler(&OnEnded);
    gServer.set_fail_handler(&OnEnded);
    gServer.set_message_handler(&OnMessage);
    gServer.listen(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), error);
    if (error)
        SetupFailed("listen: " + error.message());
    const asio::ip::tcp::endpoint local = gServer.get_local_endpoint(error);
    if (error)
        SetupFailed("local endpoint: " + error.message());
    gServer.start_accept(error);
    if (error)
        SetupFailed("accept: " + error.message());
    gServerThread = std::thread([] { gServer.run(); });
    Report("listening", std::to_string(local.port()));

    if (!program.empty())
        StartPlugin(program, local.port(), uuid, registerEvent, info);

    std::string line;
    while (std::getline(std::cin, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        RunOrder(line);
    }
    Finish(0);
}
