// From a "keyDown" frame that the Stream Deck stand-in sends to the key packet that the engine
// stand-in reads: the plugin program runs between them as a separate process (goal: p99 under
// 1 ms). The floor is this process parsing the same frame and writing the same packet straight
// onto a channel read by a second engine stand-in, so both times end with an engine stand-in
// reporting the packet on its output. Times are taken here, from handing the command to the
// Stream Deck stand-in (or starting to parse) to reading the engine's line.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "Base/String.h"
#include "ChildProcess.h"
#include "Logging/Logger.h"
#include "Multithreading/Multithreading.h"
#include "Networking/SharedMemSender.h"

using namespace std::chrono_literals;
using TestSupport::ChildProcess;

namespace
{

const std::string kFrame =
    R"({"action":"com.quenstrel.deck.general.mute","context":"bench-key","device":"D1","event":"keyDown",)"
    R"("payload":{"coordinates":{"column":0,"row":0},"isInMultiAction":false,"settings":{"ButtonID":1,"Icon":""}}})";
const std::string kPacketLine = "recv 8 0300000001000000";

std::unique_ptr<ChildProcess> StartEngine(const std::string& ipc)
{
    auto engine = std::make_unique<ChildProcess>(TestSupport::SupportProgram("EngineStandIn"),
                                                 std::vector<std::string>{"--receive", "StreamDeckToQuenstrel", "100", "--send",
                                                                          "QuenstrelToStreamDeck", "100"},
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
    std::vector<double> us, fromSent;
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
        // The stand-in stamps its lines with the same monotonic clock: from the frame going out
        // on the WebSocket, without the stand-in's own hop from its standard input.
        std::string out = deck.StdOut();
        size_t line = out.rfind('\n', out.find(" sent ", deckOffset));
        double sentUs = std::stod(out.substr(line == std::string::npos ? 0 : line + 1));
        fromSent.push_back(std::chrono::duration<double, std::micro>(end.time_since_epoch()).count() - sentUs);
    }
    Report(state, us);
    std::sort(fromSent.begin(), fromSent.end());
    if (!fromSent.empty())
    {
        state.counters["sent_p50_us"] = fromSent[fromSent.size() / 2];
        state.counters["sent_p99_us"] = fromSent[fromSent.size() * 99 / 100];
    }
    deck.WriteStdin("close\n");
    deck.WaitForStdOut("plugin-exit", 15s);
}
BENCHMARK(BM_KeyDownThroughPlugin)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_KeyDownFloor(benchmark::State& state)
{
    static bool threads = [] {
        Quenstrel::Common::cMultithreading::Create();
        Quenstrel::Common::cLogger::Create();
        return true;
    }();
    (void)threads;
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

}  // namespace

BENCHMARK_MAIN();
