#include "PluginRun.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace EndToEnd
{

bool OutputLines::Next(std::string& line, std::chrono::milliseconds timeout)
{
    // The search starts at mOffset, so the break of a line already read cannot satisfy it. On a
    // timeout mOffset stays put, and a line that had only half arrived is returned whole by a
    // later call.
    if (!mChild.WaitForStdOutAfter(mOffset, "\n", timeout))
        return false;
    std::string out = mChild.StdOut();
    // The wait has already seen a break from mOffset on, so find succeeds. With "ab\ncd\n" and
    // offset 0, end is 2, the line is "ab" and the offset becomes 3, the start of "cd".
    size_t end = out.find('\n', mOffset);
    line = out.substr(mOffset, end - mOffset);
    mOffset = end + 1;
    return true;
}

// mRoot is built from mDir.Path(), so mDir has to stay declared before it. A failure does not
// throw: it leaves mInstalled false and the reason in mLog.
PluginFolder::PluginFolder(const std::string& pSubfolder)
    : mRoot(pSubfolder.empty() ? mDir.Path() : mDir.Path() + "/" + pSubfolder)
{
    std::error_code error;
    std::filesystem::create_directories(mRoot, error);
    if (error)
    {
        mLog = "cannot make " + mRoot + ": " + error.message();
        return;
    }
    ChildProcess install(QUENSTREL_CMAKE_COMMAND, {"--install", QUENSTREL_BUILD_DIR, "--prefix", mRoot});
    TestSupport::ChildResult result = install.Wait(60s);
    mLog = install.StdOut() + install.StdErr();
    // An exit code counts only when the installer ended by itself, not when it timed out or was
    // ended by a signal.
    mInstalled = result.exited && result.exitCode == 0;
}

// Writes each word's lowest byte first, as two upper-case digits: 0x01020304 becomes "04030201".
// Packets are compared as text, so the case of the digits matters.
std::string Words(std::initializer_list<uint32_t> words)
{
    std::string hex;
    char byte[3];
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
        {
            snprintf(byte, sizeof byte, "%02X", unsigned(w >> (8 * i) & 0xFF));
            hex += byte;
        }
    return hex;
}

// Copies the representation, where a cast would convert the number: 1.0f gives 0x3F800000, which
// Words writes as "0000803F".
uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

Engine::Engine(const std::string& ipcDir)
    : mProcess(TestSupport::SupportProgram("EngineStandIn"),
               // A slow plugin under load must not make the stand-in drop what a test sends.
               {"--receive", "StreamDeckToQuenstrel", "100", "--send", "QuenstrelToStreamDeck", "100", "--write-timeout",
                "10000"},
               {{"QUENSTREL_IPC_DIR", ipcDir}}),
      mLines(mProcess)
{
}

// Consumes everything up to the ready line, so call it before reading packets. Each line gets a
// fresh kWait.
bool Engine::Ready()
{
    std::string line;
    while (mLines.Next(line))
        if (line.find(" ready") != std::string::npos)
            return true;
    return false;
}

void Engine::Send(const std::string& hex)
{
    mProcess.WriteStdin("send " + hex + "\n");
}

bool Engine::NextReceived(std::string& hex, std::chrono::milliseconds timeout)
{
    // One deadline is set for the whole call, so lines that are skipped do not extend the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    for (;;)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !mLines.Next(line, left))
            return false;
        // "<ms> recv <length> <hex>"; an empty packet has no hex.
        size_t at = line.find(" recv ");
        if (at == std::string::npos)
            continue;
        // " recv " is six characters long, so at + 6 is where the length begins. In "12 recv 4
        // FFFFFFFF" at is 2, the length is at 8 and the next space at 9, which leaves "FFFFFFFF".
        size_t space = line.find(' ', at + 6);
        hex = space == std::string::npos ? "" : line.substr(space + 1);
        return true;
    }
}

bool Engine::NextPacket(std::string& hex, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remaining time may be zero or negative here; NextReceived then returns false without
        // reading.
        if (!NextReceived(hex, left))
            return false;
        if (hex != "FFFFFFFF")
            return true;
    }
}

// Packets that come before the keep-alive are consumed and dropped, so a later NextPacket does not
// return them.
bool Engine::KeepAlive(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string hex;
    for (;;)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!NextReceived(hex, left))
            return false;
        if (hex == "FFFFFFFF")
            return true;
    }
}

bool Engine::Hold(const std::string& hex)
{
    // The position is taken before the command is written, so the answer cannot land ahead of
    // where the search starts. Searching the raw output leaves mLines where it was, and its lines
    // remain for NextPacket.
    mHoldFrom = mProcess.StdOut().size();
    mProcess.WriteStdin("hold " + hex + "\n");
    return mProcess.WaitForStdOutAfter(mHoldFrom, " hold-armed\n", kWait);
}

// Needs a Hold before it: the search starts at that call's position, so the line of an earlier
// hold does not count.
bool Engine::Holding(std::chrono::milliseconds timeout)
{
    // Looked for without reading lines past it: the held packet's line comes first.
    return mProcess.WaitForStdOutAfter(mHoldFrom, " holding\n", timeout);
}

void Engine::Release()
{
    mProcess.WriteStdin("release\n");
}

void Engine::Kill()
{
    mProcess.Kill(SIGKILL);
    mProcess.Wait(kWait);
}

}  // namespace EndToEnd

namespace EndToEnd
{

// StreamDeckStandIn: "<us> recv <frame>" for every text frame from the plugin, "<us> plugin-exit
// <code>" or "<us> plugin-signal <signal>" when the plugin program it started has ended;
// commands "send <frame>" and "close".
Deck::Deck(const std::string& program, const std::string& ipcDir)
    : mProcess(std::make_unique<ChildProcess>(TestSupport::SupportProgram("StreamDeckStandIn"),
                                              std::vector<std::string>{"--plugin", program},
                                              ChildProcess::Env{{"QUENSTREL_IPC_DIR", ipcDir}})),
      mLines(std::make_unique<OutputLines>(*mProcess))
{
}

namespace
{

// The text after "<us> <word> " of a stand-in line, or false for another word.
bool Field(const std::string& line, const std::string& word, std::string& rest)
{
    size_t space = line.find(' ');
    if (space == std::string::npos || line.compare(space + 1, word.size(), word) != 0)
        return false;
    size_t at = space + 1 + word.size();
    // The word has to end here, so that a longer word with the same beginning does not match. "120
    // recv {}" gives "{}" and "120 recv" gives an empty rest.
    if (at < line.size() && line[at] != ' ')
        return false;
    rest = at < line.size() ? line.substr(at + 1) : "";
    return true;
}

}  // namespace

// The first frame decides: anything but registerPlugin is a failure, and the frame is consumed.
// The process id is picked up on the way, from the plugin-start line.
bool Deck::Registered()
{
    std::string line, rest;
    while (mLines->Next(line))
        if (Field(line, "plugin-start", rest))
            mPluginPid = atoi(rest.c_str());
        else if (Field(line, "recv", rest))
        {
            // With exceptions off, bad JSON becomes a discarded value. is_object has to be tested
            // first, because value() throws on anything that is not an object.
            nlohmann::json frame = nlohmann::json::parse(rest, nullptr, false);
            return frame.is_object() && frame.value("event", "") == "registerPlugin";
        }
        else if (Field(line, "plugin-exit", rest) || Field(line, "plugin-signal", rest))
            return false;
    return false;
}

void Deck::SendFrame(const nlohmann::json& frame)
{
    // dump() without an indent writes one line and escapes breaks inside strings, so the frame
    // stays a single command.
    mProcess->WriteStdin("send " + frame.dump() + "\n");
}

void Deck::SendText(const std::string& text)
{
    mProcess->WriteStdin("send " + text + "\n");
}

void Deck::SendEvent(const std::string& event, const std::string& action, const std::string& context,
                     const nlohmann::json& payload)
{
    nlohmann::json frame = {{"event", event}, {"action", action}, {"context", context}, {"device", "D1"}};
    // A null payload leaves the key out altogether, while the default empty object is sent as
    // "payload":{}.
    if (!payload.is_null())
        frame["payload"] = payload;
    SendFrame(frame);
}

bool Deck::NextFrame(nlohmann::json& frame, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line, rest;
    for (;;)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !mLines->Next(line, left))
            return false;
        if (Field(line, "recv", rest))
        {
            // Text that is not JSON still counts as a frame: the result is true and frame is a
            // discarded value, for the caller to check.
            frame = nlohmann::json::parse(rest, nullptr, false);
            return true;
        }
        if (Field(line, "plugin-exit", rest) || Field(line, "plugin-signal", rest))
            return false;
    }
}

TestSupport::ChildResult Deck::Close()
{
    mProcess->WriteStdin("close\n");
    TestSupport::ChildResult result;
    result.timedOut = true;
    std::string line, rest;
    while (mLines->Next(line))
        if (Field(line, "plugin-exit", rest))
        {
            result.timedOut = false;
            result.exited = true;
            result.exitCode = atoi(rest.c_str());
            break;
        }
        else if (Field(line, "plugin-signal", rest))
        {
            result.timedOut = false;
            result.signal = atoi(rest.c_str());
            break;
        }
    mProcess->CloseStdin();
    mProcess->Wait(kWait);
    return result;
}

std::string Deck::Output() const
{
    return mProcess->StdOut();
}

std::string Deck::PluginErrors() const
{
    return mProcess->StdErr();
}

}  // namespace EndToEnd
