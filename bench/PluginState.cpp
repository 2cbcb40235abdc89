// The plugin object's own work, in-process: composing the four images of a four-state button at
// 288 x 288 from the build's image set (goal: under 20 ms), against libpng's simplified
// interface doing the same decode, blend, encode and data URL; and one blink tick over 1,000
// records under the lock, against a plain loop building the same "setState" frames.
//
// The connection manager never connects, so each command is built and serialised as it would be
// for the Stream Deck and then dropped. The plugin's own blink timer keeps running meanwhile.
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include "ChildProcess.h"
#include "DeckConnectionManager.h"
#include "Multithreading/CriticalSection.h"
#include "Networking/SharedMemReceiver.h"
#include "Platform/FileSystem.h"
#include "QuenstrelDeckPlugin.h"

using Quenstrel::Common::cAString;
using Quenstrel::Common::cBlockLocker;

namespace
{

const char* kRecord = "com.quenstrel.deck.general.dual.record.arm";
const char* kMute = "com.quenstrel.deck.general.mute";

// The one plugin and manager that the plugin benchmarks share, with the native path of the image
// folder that the libpng loop reads too. What one benchmark does to the plugin, such as a record
// it makes, is still there for the next.
struct Plugin
{
    TestSupport::TempDir ipc;
    QuenstrelDeckPlugin* plugin = nullptr;
    DeckConnectionManager* manager = nullptr;
    std::string images;

    Plugin()
    {
        // Set before the plugin is constructed, so that the folder is already in the environment
        // for whatever its constructor starts.
        TestSupport::SetEnv("QUENSTREL_IPC_DIR", ipc.Path());
        plugin = new QuenstrelDeckPlugin();  // one per process, never destroyed
        manager = new DeckConnectionManager(1, "bench-plugin", "registerPlugin");
        manager->Attach(*plugin);
        const Quenstrel::Common::cString& folderText = plugin->ImagesFolder();
        std::u16string folder(static_cast<const char16_t*>(folderText), size_t(folderText.Length()));
        std::string native;
        Quenstrel::Platform::PathToNative(folder, native);
        images = native;
    }

    // Hands the manager a whole frame as JSON text, so an event goes in through DispatchMessage
    // with no socket involved.
    void Event(const std::string& event, const std::string& action, const std::string& context, const nlohmann::json& payload)
    {
        manager->DispatchMessage(nlohmann::json{{"event", event}, {"action", action}, {"context", context}, {"payload", payload}}.dump());
    }

    // Built on the first call and held by a pointer that is not deleted, so no destructor runs at
    // exit and the temporary folder outlives every benchmark.
    static Plugin& Get()
    {
        static Plugin* plugin = new Plugin();
        return *plugin;
    }
};

// Decodes a file to tightly packed RGBA, four bytes a pixel; false when either libpng step fails.
// Opening the file fills in width and height, which callers compare.
bool ReadPng(const std::string& file, png_image& image, std::vector<uint8_t>& pixels)
{
    image = png_image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        return false;
    // Has to come between the two read calls: PNG_IMAGE_SIZE depends on the format, and the
    // decoder converts to it. An image of 288 x 288 takes 288 * 288 * 4 = 331,776 bytes.
    image.format = PNG_FORMAT_RGBA;
    pixels.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
}

void BM_ComposeButtonImages_Plugin(benchmark::State& state)
{
    Plugin& p = Plugin::Get();
    png_image base;
    std::vector<uint8_t> pixels;
    if (!ReadPng(p.images + "/button/general_dual_record_arm_00@2x.png", base, pixels) || base.width != 288)
    {
        state.SkipWithError("the build's image set at 288 x 288 is missing");
        return;
    }
    // Makes the record that the loop finds by this context and dereferences.
    p.Event("willAppear", kRecord, "bench-compose", {{"settings", {{"ButtonID", 1}}}});
    const cAString icons[2] = {cAString("star"), cAString("ring")};
    size_t i = 0;
    for (auto _ : state)
    {
        // Held for as long as the record pointer is in use, and taken anew in each pass, so its
        // cost is part of the time.
        cBlockLocker lock(p.plugin->Lock());
        sActionContext* record = p.plugin->FindContext("bench-compose");
        p.plugin->ComposeButtonImages(*record, icons[i++ & 1]);  // a new icon each time
    }
}
BENCHMARK(BM_ComposeButtonImages_Plugin)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ComposeButtonImages_libpng(benchmark::State& state)
{
    Plugin& p = Plugin::Get();
    const char* icons[2] = {"star", "ring"};
    const char* pairs[4] = {"00", "01", "10", "11"};
    size_t i = 0;
    for (auto _ : state)
    {
        png_image overlay;
        std::vector<uint8_t> top;
        // The result needs no check here: a file that cannot be opened leaves the width at 0,
        // which the size comparison below turns away.
        ReadPng(p.images + "/overlay/" + icons[i++ & 1] + ".png", overlay, top);
        for (int s = 0; s < 4; ++s)
        {
            png_image base;
            std::vector<uint8_t> pixels;
            // Equal sizes are also what lets the blend index both pixel buffers with the same k.
            if (!ReadPng(p.images + "/button/general_dual_record_arm_" + pairs[s] + "@2x.png", base, pixels) ||
                overlay.width != base.width || overlay.height != base.height)
            {
                state.SkipWithError("the build's image set is missing");
                return;
            }
            // Source-over of a same-size overlay; the plugin scales in general.
            for (size_t k = 0; k < pixels.size(); k += 4)
            {
                // Adding 127 rounds the division to nearest. With a = 128, 200 over 100 gives
                // (25600 + 12700 + 127) / 255 = 150; a = 0 keeps the base colour and a = 255
                // replaces it.
                unsigned a = top[k + 3];
                for (int c = 0; c < 3; ++c)
                    pixels[k + c] = uint8_t((top[k + c] * a + pixels[k + c] * (255 - a) + 127) / 255);
                pixels[k + 3] = uint8_t(a + pixels[k + 3] * (255 - a) / 255);
            }
            png_alloc_size_t size = 0;
            // Without a buffer this only sets size to the bytes needed; the second call then fills
            // a buffer of that length.
            png_image_write_get_memory_size(base, size, 0, pixels.data(), 0, nullptr);
            std::vector<uint8_t> bytes(size);
            png_image_write_to_memory(&base, bytes.data(), &size, 0, pixels.data(), 0, nullptr);
            static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            std::string url = "data:image/png;base64,";
            for (size_t k = 0; k < size; k += 3)
            {
                // Base64: three bytes make 24 bits, cut into four digits of six. 89 50 4E gives
                // 34, 21, 1, 14, so "iVBO". Bytes past the end count as 0, and their digits become
                // "=".
                uint32_t g = uint32_t(bytes[k]) << 16 | (k + 1 < size ? uint32_t(bytes[k + 1]) << 8 : 0) | (k + 2 < size ? bytes[k + 2] : 0);
                url += digits[g >> 18];
                url += digits[g >> 12 & 63];
                url += k + 1 < size ? digits[g >> 6 & 63] : '=';
                url += k + 2 < size ? digits[g & 63] : '=';
            }
            nlohmann::json frame = {{"context", "bench-compose"}, {"event", "setImage"},
                                    {"payload", {{"image", url}, {"state", s}, {"target", 0}}}};
            benchmark::DoNotOptimize(frame.dump());
        }
    }
}
BENCHMARK(BM_ComposeButtonImages_libpng)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1,000 two-state buttons over 500 slots, every slot blinking: each tick changes every record.
void BM_BlinkTick_Plugin(benchmark::State& state)
{
    Plugin& p = Plugin::Get();
    // The library may call this function several times while it settles the iteration count; the
    // records and slots are set up only once.
    static bool made = false;
    if (!made)
    {
        for (int i = 0; i < 1000; ++i)
            p.Event("willAppear", kMute, "blink-" + std::to_string(i), {{"settings", {{"ButtonID", 1 + i % 500}}}});
        for (uint32_t id = 1; id <= 500; ++id)
        {
            // Three 32-bit words with the slot in the middle; the last is the same 2 that fills
            // the plain loop's slots.
            uint32_t words[3] = {2, id, 2};
            Quenstrel::Common::sReceivedData packet{words, sizeof words};
            p.plugin->OnEngineData(nullptr, &packet);
        }
        made = true;
    }
    for (auto _ : state)
        p.plugin->BlinkTick();
}
BENCHMARK(BM_BlinkTick_Plugin)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BlinkTick_PlainLoop(benchmark::State& state)
{
    struct Record
    {
        std::string context;
        uint32_t* word;
        int last = 0;
    };
    // Slots count from 1, so entry 0 goes unused. Records keep pointers into this vector, so it
    // must not grow after they are made.
    std::vector<uint32_t> slots(501, 2);
    std::vector<Record> records;
    for (int i = 0; i < 1000; ++i)
        records.push_back({"blink-" + std::to_string(i), &slots[1 + i % 500]});
    std::mutex lock;
    bool phase = false;
    for (auto _ : state)
    {
        std::lock_guard<std::mutex> hold(lock);
        phase = !phase;
        for (Record& r : records)
        {
            auto lit = [&](uint32_t b) { return b == 1 || (b == 2 && phase); };
            // The low byte gives bit 0 of the state and the next byte bit 1; 1 is lit steadily, 2
            // only while phase is true. A word of 2 therefore alternates between states 1 and 0,
            // and 0x0102 between 3 and 2.
            int s = (lit(*r.word & 255) ? 1 : 0) | (lit(*r.word >> 8 & 255) ? 2 : 0);
            // Only a changed state costs a frame. As last starts at 0 and the first tick makes
            // phase true, every record here changes on every tick.
            if (s == r.last)
                continue;
            r.last = s;
            nlohmann::json frame = {{"context", r.context}, {"event", "setState"}, {"payload", {{"state", s}}}};
            benchmark::DoNotOptimize(frame.dump());
        }
    }
}
BENCHMARK(BM_BlinkTick_PlainLoop)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
