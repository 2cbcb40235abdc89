// The fixture of the end-to-end tests: the installed plugin program between the Stream Deck
// stand-in and the engine stand-in, three separate processes. Each run gets its own plugin folder
// (cmake --install of this build, images included) and its own folder of named objects. The
// stand-ins' output is read line by line, in order; every wait has a deadline.
//
// One test thread drives a run.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"

namespace EndToEnd
{

using namespace std::chrono_literals;
using TestSupport::ChildProcess;
using TestSupport::TempDir;

// Long enough for a loaded two-core machine; a passing test never waits for it.
constexpr std::chrono::milliseconds kWait = 15s;

// The lines of a child's standard output, read in order from the first.
class OutputLines
{
public:
    explicit OutputLines(const ChildProcess& child) : mChild(child) {}

    // The next whole line, without its line break; false when none came in time.
    bool Next(std::string& line, std::chrono::milliseconds timeout = kWait);
    // The byte offset of the next line to read.
    size_t Offset() const { return mOffset; }
    // Every line read so far and those waiting, for failure messages.
    std::string All() const { return mChild.StdOut(); }

private:
    const ChildProcess& mChild;
    size_t mOffset = 0;
};

// The plugin folder as `cmake --install` lays it out: bin/ with the program, lib/ with the
// library, images/ with the image set the build draws.
class PluginFolder
{
public:
    // Installs into a fresh temporary folder, or into pSubfolder (a relative path, made as
    // needed) inside it; check Installed().
    explicit PluginFolder(const std::string& pSubfolder = std::string());

    bool Installed() const { return mInstalled; }
    std::string Root() const { return mRoot; }
    std::string Program() const { return mRoot + "/bin/Quenstrel.StreamDeckPlugin"; }
    std::string Images() const { return mRoot + "/images"; }
    std::string InstallLog() const { return mLog; }

private:
    TempDir mDir;
    std::string mRoot;
    bool mInstalled = false;
    std::string mLog;
};

// Packets as the engine sees them: 32-bit little-endian words.
std::string Words(std::initializer_list<uint32_t> words);
uint32_t FloatBits(float value);

// The engine stand-in on both channels of the plugin, with its script on standard input.
class Engine
{
public:
    explicit Engine(const std::string& ipcDir);

    bool Ready();  // its channels are open
    // Sends one packet (hex digits) to the plugin.
    void Send(const std::string& hex);
    // The next packet from the plugin, keep-alives passed over; false when none came in time.
    bool NextPacket(std::string& hex, std::chrono::milliseconds timeout = kWait);
    // Waits for a keep-alive: once one has been written, the plugin's sender counts as connected.
    bool KeepAlive(std::chrono::milliseconds timeout = kWait);
    // Stops reading once the packet hex has been received (it is still the next NextPacket's), as
    // an engine busy elsewhere would: the plugin's slot stays taken until Release. True once the
    // stand-in has taken the hold up, so that the packet cannot pass before it.
    bool Hold(const std::string& hex);
    // True once the packet of the hold has come and the engine stopped reading.
    bool Holding(std::chrono::milliseconds timeout = kWait);
    void Release();
    void Kill();

    ChildProcess& Process() { return mProcess; }
    std::string Output() const { return mProcess.StdOut(); }

private:
    // The next "recv" line's payload, keep-alives included.
    bool NextReceived(std::string& hex, std::chrono::milliseconds timeout);

    ChildProcess mProcess;
    OutputLines mLines;
    size_t mHoldFrom = 0;  // the output's length when the last hold was asked for
};

// The Stream Deck stand-in serving the plugin; it starts the plugin program itself.
class Deck
{
public:
    Deck(const std::string& program, const std::string& ipcDir);

    bool Registered();  // the plugin connected and registered
    int PluginPid() const { return mPluginPid; }  // known once registered
    void SendFrame(const nlohmann::json& frame);
    // Sends text as one frame, as it is: for frames that are not JSON, or too deep to build here.
    void SendText(const std::string& text);
    void SendEvent(const std::string& event, const std::string& action, const std::string& context,
                   const nlohmann::json& payload = nlohmann::json::object());
    // The next frame the plugin sent; false when none came in time.
    bool NextFrame(nlohmann::json& frame, std::chrono::milliseconds timeout = kWait);
    // Closes the connection and waits for the plugin to end.
    TestSupport::ChildResult Close();

    std::string Output() const;
    std::string PluginErrors() const;

private:
    std::unique_ptr<ChildProcess> mProcess;
    std::unique_ptr<OutputLines> mLines;
    int mPluginPid = -1;
};

}  // namespace EndToEnd
