// Engine packets into OnEngineData, with records of every kind bound to the first and the last
// slots, an inspector open, and a blink tick after each input so that whatever the packets left
// in the slots (NaN, huge values, any state word) is shown. The input is a run of packets, each
// one length byte followed by that many bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzHarness.h"
#include "Networking/SharedMemReceiver.h"

namespace
{

struct Harness : FuzzHarness::Plugin
{
    Harness()
    {
        using nlohmann::json;
        Event("willAppear", "com.quenstrel.deck.general.mute", "b1", {{"settings", {{"ButtonID", 1}}}});
        Event("willAppear", "com.quenstrel.deck.general.mute", "b512", {{"settings", {{"ButtonID", 512}}}});
        Event("willAppear", "com.quenstrel.deck.general.dual.record.arm", "d2", {{"settings", {{"ButtonID", 2}}}});
        Event("willAppear", "com.quenstrel.deck.cam3", "c3", {{"settings", json::object()}});
        Event("willAppear", "com.quenstrel.deck.path7", "p7", {{"settings", {{"Camera", 2}}}});
        Event("willAppear", "com.quenstrel.deck.dial", "s1", {{"settings", {{"SliderID", 1}}}});
        Event("willAppear", "com.quenstrel.deck.dial", "s256", {{"settings", {{"SliderID", 256}}}});
        Event("propertyInspectorDidAppear", "com.quenstrel.deck.dial", "s1", nullptr);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness harness;
    size_t at = 0;
    while (at < size)
    {
        size_t length = data[at++];
        if (length > size - at)
            length = size - at;
        // A copy of exactly the packet's bytes, so that a read past its end shows.
        std::vector<uint8_t> packet(data + at, data + at + length);
        Quenstrel::Common::sReceivedData received{packet.data(), uint32_t(packet.size())};
        harness.plugin->OnEngineData(nullptr, &received);
        at += length;
    }
    harness.plugin->BlinkTick();
    // Dial arithmetic on whatever value the slot now holds.
    harness.Event("dialRotate", "com.quenstrel.deck.dial", "s1", {{"ticks", 3}});
    harness.Event("touchTap", "com.quenstrel.deck.dial", "s256", {{"tapPos", {150, 0}}});
    return 0;
}
