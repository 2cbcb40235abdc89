// From a "keyDown" frame that the Stream Deck stand-in sends to the key packet that the engine
// stand-in reads: the plugin program runs between them as a separate process (goal: p99 under
// 1 ms). Times are taken three ways: p50_us from handing the command to the Stream Deck stand-in
// to this process seeing the engine's line; sent_ from the stand-in's own "sent" stamp to that
// same moment; path_ from the "sent" stamp to the engine stand-in's own "recv" stamp, both on the
// monotonic clock that every process shares, so the path is left without the hops that carry
// the stand-ins' lines back to this process.
//
// Two floors, each ending with an engine stand-in reporting the same packet. The bare floor is
// this process parsing the frame and writing the packet straight onto the channel, without the
// WebSocket hop. The fair floor takes the hop that any plugin takes: a bare websocketpp client
// in this process receives the stand-in's frame on its own thread, parses it and writes the
// packet on the channel from that thread; the plugin is measured against it, also in one loop
// with a key on each in turn, which gives the ratio under whatever load the machine has.
//
// Where the time goes: the same plugin classes run inside this process between the same two
// stand-ins, with the library's latency probe installed, and each hop of a key press is stamped
// on the monotonic clock that both stand-ins print: the frame leaving the Stream Deck stand-in,
// the connection thread holding it, the handler entered, the packet queued, the sender thread
// awake, the slot acquired, the packet written, the engine stand-in awake. A hop the packet did
// not take (a packet written without the queue) is left out and the next one counts from the
// last one taken; N_name_taken is the share of key presses that took hop N. Each hop is reported
// as p50 and p99 in microseconds.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "Base/String.h"
#include "ChildProcess.h"
#include "Logging/Logger.h"
#include "Multithreading/Multithreading.h"
#include "Networking/LatencyProbe.h"
#include "Networking/SharedMemSender.h"
#include "DeckConnectionManager.h"
#include "QuenstrelDeckPlugin.h"

using namespace std::chrono_literals;
using TestSupport::ChildProcess;

namespace
{

const std::string kFrame =
    R"({"action":"com.quenstrel.deck.general.mute","context":"bench-key","device":"D1","event":"keyDown",)"
    R"("payload":{"coordinates":{"column":0,"row":0},"isInMultiAction":false,"settings":{"ButtonID":1,"Icon":""}}})";
const std::string kPacketLine = "recv 8 0300000001000000";
const std::string kSetStateLine = R"( recv {"context":"bench-key","event":"setState")";

std::unique_ptr<ChildProcess> StartEngine(const std::string& ipc)
{
    auto engine = std::make_unique<ChildProcess>(TestSupport::SupportProgram("EngineStandIn"),
                                                 std::vector<std::string>{"--receive", "StreamDeckToQuenstrel", "100", "--send",
                                                                          "QuenstrelToStreamDeck", "100", "--clock-us"},
                                                 ChildProcess::Env{{"QUENSTREL_IPC_DIR", ipc}});
    return engine->WaitForStdOut(" ready", 15s) ? std::move(engine) : nullptr;
}

void Report(benchmark::State& state, std::vector<double>& us)
{
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["max_us"] = us.back();
}

// p50 and p99 of us as counters prefix_p50_us and prefix_p99_us.
void ReportAs(benchmark::State& state, const std::string& prefix, std::vector<double>& us)
{
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    state.counters[prefix + "_p50_us"] = us[us.size() / 2];
    state.counters[prefix + "_p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// The microseconds at the start of the line of out that holds needle at or after offset; 0 when
// there is none.
int64_t LineStampUs(const std::string& out, size_t offset, const std::string& needle)
{
    const size_t at = out.find(needle, offset);
    if (at == std::string::npos)
        return 0;
    const size_t line = out.rfind('\n', at);
    return int64_t(std::stoll(out.substr(line == std::string::npos ? 0 : line + 1)));
}

double MonotonicUs(std::chrono::steady_clock::time_point at)
{
    return std::chrono::duration<double, std::micro>(at.time_since_epoch()).count();
}

void BM_KeyDownThroughPlugin(benchmark::State& state)
{
    TestSupport::TempDir ipc;
    auto engine = StartEngine(ipc.Path());
    ChildProcess deck(TestSupport::SupportProgram("StreamDeckStandIn"), {"--plugin", TestSupport::PluginProgram()},
                      {{"QUENSTREL_IPC_DIR", ipc.Path()}});
    if (!engine || !deck.WaitForStdOut("registerPlugin", 15s))
    {
        state.SkipWithError("the stand-ins or the plugin did not start");
        return;
    }
    deck.WriteStdin(R"(send {"action":"com.quenstrel.deck.general.mute","context":"bench-key","event":"willAppear",)"
                    R"("payload":{"settings":{"ButtonID":1}}})" "\n");
    // Connected once a keep-alive has gone through; bound once the first key arrives.
    if (!engine->WaitForStdOut("recv 4 FFFFFFFF", 15s) || !deck.WaitForStdOut("setState", 15s))
    {
        state.SkipWithError("the plugin did not connect to the engine stand-in");
        return;
    }
    std::vector<double> us, fromSent, setState, path;
    for (auto _ : state)
    {
        size_t offset = engine->StdOut().size(), deckOffset = deck.StdOut().size();
        auto start = std::chrono::steady_clock::now();
        deck.WriteStdin("send " + kFrame + "\n");
        if (!engine->WaitForStdOutAfter(offset, kPacketLine, 5s) || !deck.WaitForStdOutAfter(deckOffset, " sent ", 5s))
        {
            state.SkipWithError("a key packet did not arrive");
            return;
        }
        auto end = std::chrono::steady_clock::now();
        // The key's "setState" back on the WebSocket, from the frame going out: both lines are
        // the Stream Deck stand-in's.
        if (!deck.WaitForStdOutAfter(deckOffset, kSetStateLine, 5s))
        {
            state.SkipWithError("the key's setState did not arrive");
            return;
        }
        double elapsed = std::chrono::duration<double, std::micro>(end - start).count();
        state.SetIterationTime(elapsed / 1e6);
        us.push_back(elapsed);
        // The stand-in stamps its lines with the same monotonic clock: from the frame going out
        // on the WebSocket, without the stand-in's own hop from its standard input.
        const std::string out = deck.StdOut();
        const int64_t sentUs = LineStampUs(out, deckOffset, " sent ");
        fromSent.push_back(MonotonicUs(end) - double(sentUs));
        path.push_back(double(LineStampUs(engine->StdOut(), offset, kPacketLine) - sentUs));
        setState.push_back(double(LineStampUs(out, deckOffset, kSetStateLine) - sentUs));
    }
    Report(state, us);
    ReportAs(state, "setstate", setState);
    ReportAs(state, "sent", fromSent);
    ReportAs(state, "path", path);
    deck.WriteStdin("close\n");
    deck.WaitForStdOut("plugin-exit", 15s);
}
BENCHMARK(BM_KeyDownThroughPlugin)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_KeyDownFloor(benchmark::State& state)
{
    if (!Quenstrel::Common::cMultithreading::HasInstance())
        Quenstrel::Common::cMultithreading::Create();
    if (!Quenstrel::Common::cLogger::HasInstance())
        Quenstrel::Common::cLogger::Create();
    TestSupport::TempDir ipc;
    auto engine = StartEngine(ipc.Path());
    TestSupport::SetEnv("QUENSTREL_IPC_DIR", ipc.Path());
    Quenstrel::Common::cSharedMemSender sender(u"BenchSender");
    if (!engine || !sender.Start(u"StreamDeckToQuenstrel", 100))
    {
        state.SkipWithError("the channel did not start");
        return;
    }
    std::vector<double> us;
    for (auto _ : state)
    {
        size_t offset = engine->StdOut().size();
        auto start = std::chrono::steady_clock::now();
        nlohmann::json frame = nlohmann::json::parse(kFrame);
        uint32_t words[2] = {frame["event"] == "keyDown" ? 3u : 4u, uint32_t(frame["payload"]["settings"]["ButtonID"].get<int>())};
        sender.SendData(words, sizeof words, false);
        if (!engine->WaitForStdOutAfter(offset, kPacketLine, 5s))
        {
            state.SkipWithError("a key packet did not arrive");
            return;
        }
        double elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed / 1e6);
        us.push_back(elapsed);
    }
    Report(state, us);
    sender.Stop();
}
BENCHMARK(BM_KeyDownFloor)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The plugin's own hop without the plugin: a bare websocketpp client whose connection thread
// parses each frame and writes the key packet on the channel itself, synchronously.
class cBareDeckClient
{
public:
    using Client = websocketpp::client<websocketpp::config::asio_client>;

    explicit cBareDeckClient(Quenstrel::Common::cSharedMemSender& sender) : mSender(sender)
    {
        mClient.clear_access_channels(websocketpp::log::alevel::all);
        mClient.clear_error_channels(websocketpp::log::elevel::all);
        mClient.init_asio();
        mClient.set_open_handler([this](websocketpp::connection_hdl handle) {
            websocketpp::lib::error_code error;
            mClient.send(handle, R"({"event":"registerPlugin","uuid":"QUENSTRELSTANDINUUID"})",
                         websocketpp::frame::opcode::text, error);
        });
        mClient.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr message) {
            if (message->get_opcode() != websocketpp::frame::opcode::text)
                return;
            const nlohmann::json frame = nlohmann::json::parse(message->get_payload(), nullptr, false);
            if (!frame.is_object() || frame.value("event", "") != "keyDown")
                return;
            const uint32_t words[2] = {3u, uint32_t(frame["payload"]["settings"]["ButtonID"].get<int>())};
            mSender.SendData(words, sizeof words, false);
        });
    }
    ~cBareDeckClient()
    {
        if (mThread.joinable())
        {
            mClient.stop();
            mThread.join();
        }
    }

    bool Connect(int port)
    {
        websocketpp::lib::error_code error;
        Client::connection_ptr connection = mClient.get_connection("ws://127.0.0.1:" + std::to_string(port), error);
        if (error)
            return false;
        mClient.connect(connection);
        mThread = std::thread([this] { mClient.run(); });
        return true;
    }

private:
    Quenstrel::Common::cSharedMemSender& mSender;
    Client mClient;
    std::thread mThread;
};

void BM_KeyDownFairFloor(benchmark::State& state)
{
    if (!Quenstrel::Common::cMultithreading::HasInstance())
        Quenstrel::Common::cMultithreading::Create();
    if (!Quenstrel::Common::cLogger::HasInstance())
        Quenstrel::Common::cLogger::Create();
    TestSupport::TempDir ipc;
    auto engine = StartEngine(ipc.Path());
    TestSupport::SetEnv("QUENSTREL_IPC_DIR", ipc.Path());
    ChildProcess deck(TestSupport::SupportProgram("StreamDeckStandIn"), {});
    Quenstrel::Common::cSharedMemSender sender(u"BenchSender");
    if (!engine || !deck.WaitForStdOut(" listening ", 15s) || !sender.Start(u"StreamDeckToQuenstrel", 100))
    {
        state.SkipWithError("the stand-ins or the channel did not start");
        return;
    }
    const std::string listening = deck.StdOut();
    const int port = std::atoi(listening.c_str() + listening.find(" listening ") + 11);
    std::vector<double> us, fromSent, path;
    {
        cBareDeckClient client(sender);
        // Connected once a keep-alive has gone through, as for the plugin.
        if (!client.Connect(port) || !deck.WaitForStdOut("registerPlugin", 15s) ||
            !engine->WaitForStdOut("recv 4 FFFFFFFF", 15s))
        {
            state.SkipWithError("the client did not connect to the stand-ins");
            return;
        }
        for (auto _ : state)
        {
            size_t offset = engine->StdOut().size(), deckOffset = deck.StdOut().size();
            auto start = std::chrono::steady_clock::now();
            deck.WriteStdin("send " + kFrame + "\n");
            if (!engine->WaitForStdOutAfter(offset, kPacketLine, 5s) || !deck.WaitForStdOutAfter(deckOffset, " sent ", 5s))
            {
                state.SkipWithError("a key packet did not arrive");
                return;
            }
            auto end = std::chrono::steady_clock::now();
            double elapsed = std::chrono::duration<double, std::micro>(end - start).count();
            state.SetIterationTime(elapsed / 1e6);
            us.push_back(elapsed);
            const int64_t sentUs = LineStampUs(deck.StdOut(), deckOffset, " sent ");
            fromSent.push_back(MonotonicUs(end) - double(sentUs));
            path.push_back(double(LineStampUs(engine->StdOut(), offset, kPacketLine) - sentUs));
        }
        deck.WriteStdin("close\n");
    }
    Report(state, us);
    ReportAs(state, "sent", fromSent);
    ReportAs(state, "path", path);
    sender.Stop();
}
BENCHMARK(BM_KeyDownFairFloor)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The plugin against the fair floor in one loop, a key press on each in turn, so that both meet
// the same load whatever else the machine does; each has its own stand-ins and channel folder.
// ratio_ counters are the plugin's p50 and p99 over the floor's.
struct sPress
{
    bool ok = false;
    double seen = 0;  // the "sent" stamp to this process reading the engine's line
    double path = 0;  // the "sent" stamp to the engine's "recv" stamp
};

sPress PressKey(ChildProcess& deck, ChildProcess& engine, bool plugin)
{
    sPress press;
    const size_t offset = engine.StdOut().size(), deckOffset = deck.StdOut().size();
    deck.WriteStdin("send " + kFrame + "\n");
    if (!engine.WaitForStdOutAfter(offset, kPacketLine, 5s) || !deck.WaitForStdOutAfter(deckOffset, " sent ", 5s))
        return press;
    const auto end = std::chrono::steady_clock::now();
    // The plugin's next key only once this one's "setState" is back, as the program's benchmark.
    if (plugin && !deck.WaitForStdOutAfter(deckOffset, kSetStateLine, 5s))
        return press;
    const int64_t sentUs = LineStampUs(deck.StdOut(), deckOffset, " sent ");
    press.seen = MonotonicUs(end) - double(sentUs);
    press.path = double(LineStampUs(engine.StdOut(), offset, kPacketLine) - sentUs);
    press.ok = true;
    return press;
}

double Percentile(std::vector<double> us, int percent)
{
    std::sort(us.begin(), us.end());
    return us.empty() ? 0 : us[std::min(us.size() - 1, us.size() * size_t(percent) / 100)];
}

void BM_KeyDownPluginAgainstFairFloor(benchmark::State& state)
{
    if (!Quenstrel::Common::cMultithreading::HasInstance())
        Quenstrel::Common::cMultithreading::Create();
    if (!Quenstrel::Common::cLogger::HasInstance())
        Quenstrel::Common::cLogger::Create();
    TestSupport::TempDir pluginIpc, floorIpc;
    auto pluginEngine = StartEngine(pluginIpc.Path());
    ChildProcess pluginDeck(TestSupport::SupportProgram("StreamDeckStandIn"), {"--plugin", TestSupport::PluginProgram()},
                            {{"QUENSTREL_IPC_DIR", pluginIpc.Path()}});
    auto floorEngine = StartEngine(floorIpc.Path());
    TestSupport::SetEnv("QUENSTREL_IPC_DIR", floorIpc.Path());
    ChildProcess floorDeck(TestSupport::SupportProgram("StreamDeckStandIn"), {});
    Quenstrel::Common::cSharedMemSender sender(u"BenchSender");
    if (!pluginEngine || !floorEngine || !pluginDeck.WaitForStdOut("registerPlugin", 15s) ||
        !floorDeck.WaitForStdOut(" listening ", 15s) || !sender.Start(u"StreamDeckToQuenstrel", 100))
    {
        state.SkipWithError("the stand-ins, the plugin or the channel did not start");
        return;
    }
    pluginDeck.WriteStdin(R"(send {"action":"com.quenstrel.deck.general.mute","context":"bench-key","event":"willAppear",)"
                          R"("payload":{"settings":{"ButtonID":1}}})" "\n");
    const std::string listening = floorDeck.StdOut();
    const int port = std::atoi(listening.c_str() + listening.find(" listening ") + 11);
    std::vector<double> pluginSeen, pluginPath, floorSeen, floorPath;
    {
        cBareDeckClient client(sender);
        if (!pluginEngine->WaitForStdOut("recv 4 FFFFFFFF", 15s) || !pluginDeck.WaitForStdOut("setState", 15s) ||
            !client.Connect(port) || !floorDeck.WaitForStdOut("registerPlugin", 15s) ||
            !floorEngine->WaitForStdOut("recv 4 FFFFFFFF", 15s))
        {
            state.SkipWithError("the plugin or the client did not connect to the stand-ins");
            return;
        }
        for (auto _ : state)
        {
            const sPress viaPlugin = PressKey(pluginDeck, *pluginEngine, true);
            const sPress viaFloor = PressKey(floorDeck, *floorEngine, false);
            if (!viaPlugin.ok || !viaFloor.ok)
            {
                state.SkipWithError("a key packet did not arrive");
                return;
            }
            state.SetIterationTime((viaPlugin.seen + viaFloor.seen) / 1e6);
            pluginSeen.push_back(viaPlugin.seen);
            pluginPath.push_back(viaPlugin.path);
            floorSeen.push_back(viaFloor.seen);
            floorPath.push_back(viaFloor.path);
        }
        floorDeck.WriteStdin("close\n");
    }
    for (int percent : {50, 99})
    {
        const std::string p = "_p" + std::to_string(percent);
        state.counters["plugin_sent" + p] = Percentile(pluginSeen, percent);
        state.counters["floor_sent" + p] = Percentile(floorSeen, percent);
        state.counters["plugin_path" + p] = Percentile(pluginPath, percent);
        state.counters["floor_path" + p] = Percentile(floorPath, percent);
        state.counters["ratio_sent" + p] = Percentile(pluginSeen, percent) / Percentile(floorSeen, percent);
        state.counters["ratio_path" + p] = Percentile(pluginPath, percent) / Percentile(floorPath, percent);
    }
    pluginDeck.WriteStdin("close\n");
    pluginDeck.WaitForStdOut("plugin-exit", 15s);
    sender.Stop();
}
BENCHMARK(BM_KeyDownPluginAgainstFairFloor)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);



// --- hops ------------------------------------------------------------------------------------

namespace LP = Quenstrel::Common::LatencyProbe;

// The hops in their order along the path; the probe's own hops map onto them.
enum eStep
{
    stepSent,     // the Stream Deck stand-in's "sent" line
    stepRead,     // LP::hopFrameRead
    stepHandler,  // the plugin's key handler entered
    stepQueued,   // LP::hopPacketQueued
    stepAwake,    // LP::hopSenderAwake
    stepSlot,     // LP::hopSlotAcquired
    stepWritten,  // LP::hopPacketWritten
    stepEngine,   // the engine stand-in's "recv" line
    stepCount
};
const char* const kStepNames[stepCount] = {"sent", "read", "handler", "queued", "awake", "slot", "written", "engine"};
constexpr eStep kProbeSteps[LP::hopCount] = {stepRead, stepQueued, stepAwake, stepSlot, stepWritten};

std::atomic<bool> gArmed{false};
std::array<std::atomic<int64_t>, stepCount> gStamps;

int64_t NowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The first time of each step while armed; a keep-alive or a frame of another iteration does not
// move it.
void StampStep(eStep step)
{
    if (!gArmed.load(std::memory_order_acquire))
        return;
    int64_t none = 0;
    gStamps[step].compare_exchange_strong(none, NowNs());
}

void StampHop(LP::eHop hop)
{
    StampStep(kProbeSteps[hop]);
}

class cProbedPlugin : public QuenstrelDeckPlugin
{
public:
    void OnKeyDown(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                   const std::string& pDevice) override
    {
        StampStep(stepHandler);
        QuenstrelDeckPlugin::OnKeyDown(pAction, pContext, pPayload, pDevice);
    }
};

void BM_KeyDownHops(benchmark::State& state)
{
    TestSupport::TempDir ipc;
    auto engine = StartEngine(ipc.Path());
    TestSupport::SetEnv("QUENSTREL_IPC_DIR", ipc.Path());
    ChildProcess deck(TestSupport::SupportProgram("StreamDeckStandIn"), {});
    if (!engine || !deck.WaitForStdOut(" listening ", 15s))
    {
        state.SkipWithError("the stand-ins did not start");
        return;
    }
    const std::string out = deck.StdOut();
    const int port = std::atoi(out.c_str() + out.find(" listening ") + 11);

    auto* plugin = new cProbedPlugin();
    DeckConnectionManager manager(port, "QUENSTRELSTANDINUUID", "registerPlugin");
    manager.Attach(*plugin);
    std::thread connection([&manager] { manager.Run(); });
    bool ready = deck.WaitForStdOut("registerPlugin", 15s);
    if (ready)
    {
        deck.WriteStdin(R"(send {"action":"com.quenstrel.deck.general.mute","context":"bench-key","event":"willAppear",)"
                        R"("payload":{"settings":{"ButtonID":1}}})" "\n");
        ready = engine->WaitForStdOut("recv 4 FFFFFFFF", 15s) && deck.WaitForStdOut("setState", 15s);
    }
    LP::Install(&StampHop);
    std::vector<std::vector<double>> hops(stepCount);
    std::vector<double> total, seen;
    for (auto _ : state)
    {
        if (!ready)
        {
            state.SkipWithError("the plugin did not connect to the stand-ins");
            break;
        }
        for (auto& stamp : gStamps)
            stamp.store(0);
        size_t offset = engine->StdOut().size(), deckOffset = deck.StdOut().size();
        gArmed.store(true, std::memory_order_release);
        const auto start = std::chrono::steady_clock::now();
        deck.WriteStdin("send " + kFrame + "\n");
        if (!engine->WaitForStdOutAfter(offset, kPacketLine, 5s) || !deck.WaitForStdOutAfter(deckOffset, " sent ", 5s))
        {
            state.SkipWithError("a key packet did not arrive");
            break;
        }
        gArmed.store(false, std::memory_order_release);
        const auto end = std::chrono::steady_clock::now();
        // Paced as the program's run: the next key only once this one's "setState" is back, so
        // that the engine stand-in has freed the slot and the key finds it free.
        if (!deck.WaitForStdOutAfter(deckOffset, kSetStateLine, 5s))
        {
            state.SkipWithError("the key's setState did not arrive");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        gStamps[stepSent].store(LineStampUs(deck.StdOut(), deckOffset, " sent ") * 1000);
        seen.push_back(MonotonicUs(end) - double(gStamps[stepSent].load()) / 1000.0);
        gStamps[stepEngine].store(LineStampUs(engine->StdOut(), offset, kPacketLine) * 1000);
        int64_t last = gStamps[stepSent].load();
        for (int step = stepRead; step < stepCount; ++step)
        {
            const int64_t at = gStamps[step].load();
            if (!at)
                continue;
            hops[step].push_back(double(at - last) / 1000.0);
            last = at;
        }
        total.push_back(double(last - gStamps[stepSent].load()) / 1000.0);
    }
    LP::Install(nullptr);
    for (int step = stepRead; step < stepCount; ++step)
    {
        std::vector<double>& us = hops[step];
        if (us.empty())
            continue;
        std::sort(us.begin(), us.end());
        const std::string name = std::to_string(step) + "_" + kStepNames[step];
        state.counters[name + "_p50"] = us[us.size() / 2];
        state.counters[name + "_p99"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
        state.counters[name + "_taken"] = double(us.size()) / double(total.size());
    }
    if (!total.empty())
    {
        std::sort(total.begin(), total.end());
        state.counters["sent_p50_us"] = total[total.size() / 2];
        state.counters["sent_p99_us"] = total[std::min(total.size() - 1, total.size() * 99 / 100)];
    }
    // The same span as the other benchmarks' path_: stamp to stamp; seen_ is their sent_, up to
    // this process reading the engine's line.
    ReportAs(state, "path", total);
    ReportAs(state, "seen", seen);
    deck.WriteStdin("close\n");
    connection.join();
    delete plugin;
}
BENCHMARK(BM_KeyDownHops)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
