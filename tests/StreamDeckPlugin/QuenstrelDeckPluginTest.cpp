// The plugin object in-process: the rules for kinds, names and slot IDs as tables, binding and
// unbinding through the real handlers, engine packets, dial arithmetic and the inspector status.
// Each test builds its own plugin, without a blink thread (the test ticks) and with channels of
// its own names, and links a recorder in the connection's place: what the plugin sends to the
// Stream Deck is asserted command by command, and a real engine end on the channels sees what
// it sends to the engine.
#include "QuenstrelDeckPlugin.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Base64.h"
#include "ChildProcess.h"
#include "CommandRecorder.h"
#include "IO/Path.h"
#include "Multithreading/CriticalSection.h"
#include "Multithreading/Multithreading.h"
#include "Networking/SharedMemReceiver.h"
#include "Networking/SharedMemSender.h"
#include "Platform/Image.h"

using namespace Quenstrel::Common;
using nlohmann::json;

namespace
{

const std::string kButton = "com.quenstrel.deck.general.mute";
const std::string kDual = "com.quenstrel.deck.general.dual.record.arm";
const std::string kDial = "com.quenstrel.deck.dial";

json Settings(const json& settings)
{
    return json{{"settings", settings}};
}

// A copy of what the plugin holds for a context, taken under its lock.
struct sSnapshot
{
    bool found = false;
    int slotID = -1;  // -1 unbound
    int buttonID = 0;
    int sliderID = 0;
    int camera = 0;
    float value = 0.0f;
    float defValue = 0.0f;
    float valueStep = 0.0f;
    float tapValueStep = 0.0f;
};

uint32_t Bits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// An engine packet in the channel's byte order.
std::vector<unsigned char> Packet(const std::vector<uint32_t>& words, size_t extraBytes = 0)
{
    std::vector<unsigned char> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back((unsigned char)(w >> (8 * i)));
    bytes.resize(bytes.size() + extraBytes, 0xEE);
    return bytes;
}

// One plugin per test: no blink thread, the image set beside the program's folder, channels of
// its own, and a recorder in the connection's place (linked before any record exists).
class Harness
{
public:
    Harness() : mPlugin(Options(mToEngine, mFromEngine)) { mPlugin.mConnectionManager = &mRecorder; }

    void Appear(const std::string& action, const std::string& context, const json& payload)
    {
        mPlugin.OnWillAppear(action, context, payload, "device");
    }

    void Disappear(const std::string& context) { mPlugin.OnWillDisappear("", context, json(), "device"); }

    sSnapshot Snapshot(const std::string& context)
    {
        cBlockLocker lock(mPlugin.Lock());
        sSnapshot s;
        sActionContext* record = mPlugin.FindContext(context);
        if (!record)
            return s;
        s.found = true;
        s.slotID = record->mSlot ? record->mSlot->mID : -1;
        s.buttonID = record->mButtonID;
        s.sliderID = record->mSliderID;
        s.camera = record->mCamera;
        s.value = record->mSlot ? record->mSlot->mValue : 0.0f;
        s.defValue = record->mDefValue;
        s.valueStep = record->mValueStep;
        s.tapValueStep = record->mTapValueStep;
        return s;
    }

    std::vector<std::string> BoundContexts(bool slider, int id)
    {
        cBlockLocker lock(mPlugin.Lock());
        sControlSlot& slot = slider ? mPlugin.SliderSlot(id) : mPlugin.ButtonSlot(id);
        std::vector<std::string> contexts;
        for (int i = 0; i < slot.mBoundContexts.Count(); ++i)
            contexts.emplace_back(static_cast<const char*>(slot.mBoundContexts[i]));
        return contexts;
    }

    int FirstFreeSlot(bool slider)
    {
        cBlockLocker lock(mPlugin.Lock());
        int count = slider ? QuenstrelDeckPlugin::kSliderSlots : QuenstrelDeckPlugin::kButtonSlots;
        for (int id = 1; id < count; ++id)
        {
            sControlSlot& slot = slider ? mPlugin.SliderSlot(id) : mPlugin.ButtonSlot(id);
            if (slot.mBoundContexts.Count() == 0)
                return id;
        }
        return 0;
    }

    void SetSliderValue(int id, float value)
    {
        cBlockLocker lock(mPlugin.Lock());
        mPlugin.SliderSlot(id).mValue = value;
    }

    void Feed(const std::vector<unsigned char>& bytes, size_t size)
    {
        sReceivedData data{bytes.data(), unsigned(size)};
        mPlugin.OnEngineData(nullptr, &data);
    }

    void Feed(const std::vector<unsigned char>& bytes) { Feed(bytes, bytes.size()); }

    // The process's folder of named objects, made once and left to the process's end.
    static void UseOwnIpcFolder()
    {
        static TestSupport::TempDir* ipc = [] {
            auto* dir = new TestSupport::TempDir();
            TestSupport::SetEnv("QUENSTREL_IPC_DIR", dir->Path());
            return dir;
        }();
        (void)ipc;
    }

    static const std::string& Images()
    {
        static const std::string images = std::string(QUENSTREL_BIN_DIR) + "/../images";
        return images;
    }

    // Declared before the plugin, which may still send while it is destroyed.
    DeckTest::CommandRecorder mRecorder;
    cString mToEngine, mFromEngine;
    QuenstrelDeckPlugin mPlugin;

private:
    static sPluginOptions Options(cString& toEngine, cString& fromEngine)
    {
        // Each plugin has channel names of its own, so nothing of an earlier test is ever read.
        UseOwnIpcFolder();
        static int sCount = 0;
        ++sCount;
        sPluginOptions options;
        options.mBlinkThread = false;
        std::string images = Images();
        options.mImagesFolder = cString(std::u16string(images.begin(), images.end()));
        std::string number = std::to_string(sCount);
        toEngine = cString(u"PluginTestToEngine") + cAString(number).AsWideChar();
        fromEngine = cString(u"PluginTestFromEngine") + cAString(number).AsWideChar();
        options.mToEngineChannel = toEngine;
        options.mFromEngineChannel = fromEngine;
        return options;
    }
};

}  // namespace

// ---- The rules ----

TEST(QuenstrelDeckPlugin, KindAndNameFromTheActionIdentifier)
{
    struct
    {
        const char* action;
        eActionKind kind;
        const char* name;
        int camera;
        int path;
    } cases[] = {
        {"com.quenstrel.deck.general.mute", actionButton, "mute", 0, 0},
        {"com.quenstrel.deck.GENERAL.Mute", actionButton, "Mute", 0, 0},
        {"com.quenstrel.deck.general.dual.rec.start", actionDualButton, "rec_start", 0, 0},
        {"com.quenstrel.deck.general.dual.a.b.c", actionDualButton, "a_b.c", 0, 0},
        {"com.quenstrel.deck.general.dual.", actionDualButton, "", 0, 0},
        {"com.quenstrel.deck.dial", actionDial, "", 0, 0},
        {"com.quenstrel.deck.DiAl.general.mute", actionDial, "", 0, 0},
        {"com.quenstrel.deck.general.dialer", actionDial, "", 0, 0},
        {"com.quenstrel.deck.cam3", actionCamera, "", 3, 0},
        {"com.quenstrel.deck.CAM12x", actionCamera, "", 12, 0},
        {"com.quenstrel.deck.cam", actionCamera, "", 0, 0},
        {"com.quenstrel.deck.cam99999999999", actionCamera, "", INT_MAX, 0},
        // The C runtime's atoi: ASCII blanks and a sign before the digits, no other space.
        {"com.quenstrel.deck.cam \t-4", actionCamera, "", -4, 0},
        {"com.quenstrel.deck.cam\xC2\xA0" "5", actionCamera, "", 0, 0},
        {"com.quenstrel.deck.path\xE3\x80\x80" "6", actionPath, "", 0, 0},
        {"com.quenstrel.deck.path7", actionPath, "", 0, 7},
        {"com.quenstrel.deck.pathx", actionPath, "", 0, 0},
        {"com.quenstrel.deck.other", actionButton, "", 0, 0},
        {"", actionButton, "", 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.action);
        sActionContext record;
        QuenstrelDeckPlugin::ReadActionIdentifier(c.action, record);
        EXPECT_EQ(record.mKind, c.kind);
        EXPECT_STREQ(static_cast<const char*>(record.mName), c.name);
        EXPECT_EQ(record.mCamera, c.camera);
        EXPECT_EQ(record.mPathIndex, c.path);
    }
}

TEST(QuenstrelDeckPlugin, SlotIDFromKindAndSettings)
{
    struct
    {
        eActionKind kind;
        int buttonID, sliderID, camera, path;
        uint32_t id;
    } cases[] = {
        {actionButton, 7, 99, 99, 99, 7},
        {actionDualButton, 512, 0, 0, 0, 512},
        {actionButton, -1, 0, 0, 0, 0xFFFFFFFFu},
        {actionCamera, 99, 99, 3, 99, 303},
        {actionPath, 99, 99, 2, 7, 347},
        {actionPath, 0, 0, 11, 13, 533},
        {actionPath, 0, 0, -15, 0, 0},  // unsigned arithmetic wraps to 0
        {actionDial, 99, 256, 99, 99, 256},
    };
    for (const auto& c : cases)
    {
        sActionContext record;
        record.mKind = c.kind;
        record.mButtonID = c.buttonID;
        record.mSliderID = c.sliderID;
        record.mCamera = c.camera;
        record.mPathIndex = c.path;
        EXPECT_EQ(QuenstrelDeckPlugin::SlotID(record), c.id) << "kind " << c.kind;
    }
}

TEST(QuenstrelDeckPlugin, ButtonStateFromIndicatorsAndBlinkPhase)
{
    struct
    {
        uint32_t word;
        int off, on;  // the state in blink phase false and true
    } cases[] = {
        {0x0000, 0, 0},     {0x0001, 1, 1},     {0x0002, 0, 1},     {0x0100, 2, 2},
        {0x0200, 0, 2},     {0x0201, 1, 3},     {0x0202, 0, 3},     {0x0101, 3, 3},
        {0x0303, 0, 0},     {0xFFFF0001, 1, 1}, {0x00FF0102, 2, 3},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(QuenstrelDeckPlugin::ButtonState(c.word, false), c.off) << std::hex << c.word;
        EXPECT_EQ(QuenstrelDeckPlugin::ButtonState(c.word, true), c.on) << std::hex << c.word;
    }
}

TEST(QuenstrelDeckPlugin, DialFeedbackTruncatesAndSaturates)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct
    {
        float value;
        int indicator;
        const char* text;  // null: not checked
    } cases[] = {
        {0.5f, 50, "0.500"},        {0.999f, 99, "0.999"}, {0.44f, 44, "0.440"}, {0.0f, 0, "0.000"},
        {1.0f, 100, "1.000"},       {nan, 0, nullptr},     {1e30f, INT_MAX, nullptr},
        {-1e30f, INT_MIN, nullptr}, {inf, INT_MAX, nullptr},
    };
    for (const auto& c : cases)
    {
        json payload = QuenstrelDeckPlugin::FeedbackPayload(c.value);
        EXPECT_EQ(payload["indicator"].get<int>(), c.indicator) << c.value;
        if (c.text)
        {
            EXPECT_EQ(payload.dump(), std::string("{\"indicator\":") + std::to_string(c.indicator) +
                                          ",\"value\":\"" + c.text + "\"}");
        }
    }
}

TEST(QuenstrelDeckPlugin, OnlyPlainFileNamesReachImagePaths)
{
    struct
    {
        cAString name;
        bool plain;
    } cases[] = {
        {"mute", true},      {"rec_start", true},  {"a.b", true},         {"..x", true},
        {"", true},          {".", false},         {"..", false},         {"../mute", false},
        {"a/b", false},      {"a\\b", false},      {"c:mute", false},     {cAString("a\0b", 3), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuenstrelDeckPlugin::IsPlainFileName(c.name), c.plain) << static_cast<const char*>(c.name);
}

// ---- Binding and unbinding through the handlers ----

TEST(QuenstrelDeckPlugin, RecordsShareASlotAndLeaveItOneByOne)
{
    Harness h;
    h.Appear(kButton, "share-a", Settings({{"ButtonID", 5}}));
    h.Appear(kDual, "share-b", Settings({{"ButtonID", 5}}));
    EXPECT_EQ(h.BoundContexts(false, 5), (std::vector<std::string>{"share-a", "share-b"}));

    // Binding again to the slot it already has changes nothing.
    {
        QuenstrelDeckPlugin& plugin = h.mPlugin;
        cBlockLocker lock(plugin.Lock());
        plugin.BindToSlot(*plugin.FindContext("share-b"));
    }
    EXPECT_EQ(h.BoundContexts(false, 5), (std::vector<std::string>{"share-a", "share-b"}));

    h.Disappear("share-a");
    EXPECT_FALSE(h.Snapshot("share-a").found);
    EXPECT_EQ(h.BoundContexts(false, 5), (std::vector<std::string>{"share-b"}));
    EXPECT_EQ(h.Snapshot("share-b").slotID, 5);

    // A second willAppear of a context replaces the old record and its binding.
    h.Appear(kButton, "share-b", Settings({{"ButtonID", 6}}));
    EXPECT_TRUE(h.BoundContexts(false, 5).empty());
    EXPECT_EQ(h.BoundContexts(false, 6), (std::vector<std::string>{"share-b"}));
    h.Disappear("share-b");
    EXPECT_TRUE(h.BoundContexts(false, 6).empty());
}

TEST(QuenstrelDeckPlugin, ContextsCompareWithoutCase)
{
    Harness h;
    h.Appear(kButton, "CaseCtx", Settings({{"ButtonID", 9}}));
    EXPECT_TRUE(h.Snapshot("casectx").found);
    h.Disappear("CASECTX");
    EXPECT_FALSE(h.Snapshot("CaseCtx").found);
    EXPECT_TRUE(h.BoundContexts(false, 9).empty());
}

TEST(QuenstrelDeckPlugin, SettingsSelectTheSlotOrLeaveTheRecordUnbound)
{
    Harness h;
    struct
    {
        std::string action;
        json settings;
        int slotID;  // -1 unbound
        int camera;
    } cases[] = {
        {kButton, {{"ButtonID", 512}}, 512, 0},
        {kButton, {{"ButtonID", 513}}, -1, 0},
        {kButton, {{"ButtonID", -5}}, -1, 0},
        {kButton, {{"ButtonID", 4294967298.0}}, -1, 0},  // a float is not an ID: 0, then auto
        {"com.quenstrel.deck.cam3", json::object(), 303, 3},
        {"com.quenstrel.deck.path7", {{"Camera", 2}}, 347, 2},
        {"com.quenstrel.deck.path13", {{"Camera", 11}}, -1, 11},
        {"com.quenstrel.deck.path4", json::object(), 324, 1},  // camera 0 becomes 1
        {kDial, {{"SliderID", 256}}, 256, 0},
        {kDial, {{"SliderID", 257}}, -1, 0},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        std::string context = "select-" + std::to_string(n++);
        SCOPED_TRACE(context);
        int expected = c.slotID;
        if (c.settings.contains("ButtonID") && c.settings["ButtonID"].is_number_float())
            expected = h.FirstFreeSlot(false);
        h.Appear(c.action, context, Settings(c.settings));
        sSnapshot s = h.Snapshot(context);
        EXPECT_EQ(s.slotID, expected);
        EXPECT_EQ(s.camera, c.camera);
        h.Disappear(context);
    }
}

TEST(QuenstrelDeckPlugin, NewActionsTakeTheLowestFreeSlot)
{
    Harness h;
    int button = h.FirstFreeSlot(false);
    h.Appear(kButton, "free-a", Settings(json::object()));
    EXPECT_EQ(h.Snapshot("free-a").buttonID, button);
    EXPECT_EQ(h.Snapshot("free-a").slotID, button);
    int next = h.FirstFreeSlot(false);
    EXPECT_GT(next, button);
    h.Appear(kDual, "free-b", json::object());  // no "settings": read as empty settings
    EXPECT_EQ(h.Snapshot("free-b").slotID, next);

    int slider = h.FirstFreeSlot(true);
    h.Appear(kDial, "free-c", Settings({{"SliderID", 0}}));
    EXPECT_EQ(h.Snapshot("free-c").slotID, slider);
    EXPECT_EQ(h.Snapshot("free-c").sliderID, slider);

    // A payload that is not an object stops after the record is made.
    h.Appear(kButton, "free-d", json("text"));
    EXPECT_TRUE(h.Snapshot("free-d").found);
    EXPECT_EQ(h.Snapshot("free-d").slotID, -1);

    for (const char* c : {"free-a", "free-b", "free-c", "free-d"})
        h.Disappear(c);
}

TEST(QuenstrelDeckPlugin, InspectorValuesAreClampedAndRebind)
{
    Harness h;
    h.Appear(kButton, "pi-button", Settings({{"ButtonID", 20}}));
    h.Appear(kDial, "pi-dial", Settings({{"SliderID", 20}}));
    struct
    {
        const char* context;
        const char* key;
        json value;
        int buttonID, sliderID;
        float defValue, valueStep, tapValueStep;
    } cases[] = {
        {"pi-button", "ButtonID", 1000, 300, 0, 0, 0.02f, 0.05f},
        {"pi-button", "ButtonID", 0, 1, 0, 0, 0.02f, 0.05f},
        {"pi-button", "ButtonID", -7, 1, 0, 0, 0.02f, 0.05f},
        {"pi-button", "ButtonID", 21, 21, 0, 0, 0.02f, 0.05f},
        {"pi-dial", "SliderID", 1000, 0, 256, 0, 0.02f, 0.05f},
        {"pi-dial", "SliderID", 21, 0, 21, 0, 0.02f, 0.05f},
        {"pi-dial", "SliderDefValue", 5, 0, 21, 1.0f, 0.02f, 0.05f},
        {"pi-dial", "SliderDefValue", -1e300, 0, 21, 0.0f, 0.02f, 0.05f},
        {"pi-dial", "SliderValueStep", 0, 0, 21, 0.0f, 0.001f, 0.05f},
        {"pi-dial", "SliderValueStep", 1e300, 0, 21, 0.0f, 1.0f, 0.05f},
        {"pi-dial", "SliderTapValueStep", 0.25, 0, 21, 0.0f, 1.0f, 0.25f},
        {"pi-dial", "SliderTapValueStep", "x", 0, 21, 0.0f, 1.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
        h.mPlugin.OnSendToPlugin("", c.context, json{{"key", c.key}, {"value", c.value}}, "device");
        sSnapshot s = h.Snapshot(c.context);
        if (std::string(c.context) == "pi-button")
        {
            EXPECT_EQ(s.buttonID, c.buttonID);
            EXPECT_EQ(s.slotID, c.buttonID);
        }
        else
        {
            EXPECT_EQ(s.sliderID, c.sliderID);
            EXPECT_EQ(s.slotID, c.sliderID);
            EXPECT_EQ(s.defValue, c.defValue);
            EXPECT_EQ(s.valueStep, c.valueStep);
            EXPECT_EQ(s.tapValueStep, c.tapValueStep);
        }
    }
    h.Disappear("pi-button");
    h.Disappear("pi-dial");
}

// ---- Engine packets ----

TEST(QuenstrelDeckPlugin, EnginePacketsThatDoNotFitAreIgnored)
{
    Harness h;
    auto buttonState = [&](int id) {
        QuenstrelDeckPlugin& plugin = h.mPlugin;
        cBlockLocker lock(plugin.Lock());
        return plugin.ButtonSlot(id).mState;
    };
    auto sliderValue = [&](int id) {
        QuenstrelDeckPlugin& plugin = h.mPlugin;
        cBlockLocker lock(plugin.Lock());
        return plugin.SliderSlot(id).mValue;
    };

    h.Feed(Packet({2, 512, 0x0201}));
    EXPECT_EQ(buttonState(512), 0x0201u);
    h.Feed(Packet({2, 513, 1}));                   // ID out of range
    h.Feed(Packet({2, 0xFFFFFFFFu, 1}));           // negative as unsigned
    h.Feed(Packet({2, 512, 7, 0}));                // four words
    h.Feed(Packet({2, 512}));                      // two words
    h.Feed(Packet({2, 512, 9}), 11);               // 11 bytes are 2 words
    h.Feed(Packet({9, 512, 9}));                   // unknown type
    h.Feed(Packet({}));                            // no words
    h.Feed(Packet({2, 512, 1}), 3);                // 3 bytes
    EXPECT_EQ(buttonState(512), 0x0201u);
    h.Feed(Packet({2, 512, 0x0102}, 3));           // 15 bytes are still 3 words
    EXPECT_EQ(buttonState(512), 0x0102u);
    h.Feed(Packet({2, 512, 0}));

    h.Feed(Packet({3, 256, Bits(0.25f)}));
    EXPECT_EQ(sliderValue(256), 0.25f);
    h.Feed(Packet({3, 257, Bits(0.75f)}));
    EXPECT_EQ(sliderValue(256), 0.25f);
    h.Feed(Packet({3, 256, Bits(0.0f)}));
}

// ---- Dials ----

TEST(QuenstrelDeckPlugin, DialArithmeticInSinglePrecision)
{
    Harness h;
    int id = h.FirstFreeSlot(true);
    h.Appear(kDial, "dial-math", Settings({{"SliderID", id}}));
    auto rotate = [&](int ticks) {
        h.mPlugin.OnDialRotate(kDial, "dial-math", json{{"ticks", ticks}}, "device");
    };

    h.SetSliderValue(id, 0.0f);
    rotate(25);
    EXPECT_EQ(Bits(h.Snapshot("dial-math").value), 0x3F000000u);
    rotate(-3);
    EXPECT_EQ(QuenstrelDeckPlugin::FeedbackPayload(h.Snapshot("dial-math").value)["indicator"], 44);
    rotate(1000);
    EXPECT_EQ(h.Snapshot("dial-math").value, 1.0f);
    rotate(INT_MIN);
    EXPECT_EQ(h.Snapshot("dial-math").value, 0.0f);

    // What the engine sends is taken as it is; the next change clamps NaN as 0.
    h.Feed(Packet({3, uint32_t(id), 0x7FC00000u}));
    EXPECT_TRUE(std::isnan(h.Snapshot("dial-math").value));
    h.mPlugin.BlinkTick();
    rotate(1);
    EXPECT_EQ(h.Snapshot("dial-math").value, 0.0f);
    rotate(1);
    EXPECT_EQ(h.Snapshot("dial-math").value, 0.02f);
    h.Feed(Packet({3, uint32_t(id), Bits(1e30f)}));
    h.mPlugin.BlinkTick();
    rotate(-1);
    EXPECT_EQ(h.Snapshot("dial-math").value, 1.0f);

    h.mPlugin.OnSendToPlugin("", "dial-math", json{{"key", "SliderDefValue"}, {"value", 0.3}}, "device");
    h.mPlugin.OnDialDown(kDial, "dial-math", json(), "device");
    EXPECT_EQ(h.Snapshot("dial-math").value, 0.3f);
    h.Disappear("dial-math");
}

TEST(QuenstrelDeckPlugin, TouchTapsNeedANumberAndClamp)
{
    Harness h;
    int id = h.FirstFreeSlot(true);
    h.Appear(kDial, "dial-tap", Settings({{"SliderID", id}}));
    struct
    {
        float before;
        json payload;
        float after;
    } cases[] = {
        {0.98f, {{"tapPos", {150, 20}}}, 1.0f},
        {0.02f, {{"tapPos", {40, 20}}}, 0.0f},
        {0.5f, {{"tapPos", {100}}}, 0.55f},
        {0.5f, {{"tapPos", {99.9}}}, 0.45f},
        {0.5f, {{"tapPos", {1e300}}}, 0.55f},
        {0.5f, {{"tapPos", {-1e300}}}, 0.45f},
        {0.5f, {{"tapPos", {18446744073709551615ull}}}, 0.55f},
        {0.5f, json::object(), 0.5f},
        {0.5f, {{"tapPos", json::array()}}, 0.5f},
        {0.5f, {{"tapPos", {"150"}}}, 0.5f},
        {0.5f, {{"tapPos", {nullptr}}}, 0.5f},
        {0.5f, {{"tapPos", 150}}, 0.5f},
        {0.5f, json(), 0.5f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.payload.dump());
        h.SetSliderValue(id, c.before);
        h.mPlugin.OnTouchTap(kDial, "dial-tap", c.payload, "device");
        EXPECT_EQ(h.Snapshot("dial-tap").value, c.after);
    }

    // A tap step below the epsilon makes taps do nothing.
    h.mPlugin.OnSendToPlugin("", "dial-tap", json{{"key", "SliderTapValueStep"}, {"value", 9e-6}}, "device");
    h.SetSliderValue(id, 0.5f);
    h.mPlugin.OnTouchTap(kDial, "dial-tap", json{{"tapPos", {150, 0}}}, "device");
    EXPECT_EQ(h.Snapshot("dial-tap").value, 0.5f);
    h.Disappear("dial-tap");
}

// ---- Inspector status and settings ----

TEST(QuenstrelDeckPlugin, InspectorStatusByKind)
{
    Harness h;
    QuenstrelDeckPlugin& plugin = h.mPlugin;
    h.Appear(kButton, "status-button", Settings({{"ButtonID", 30}, {"Icon", "star"}}));
    h.Appear("com.quenstrel.deck.cam4", "status-cam", Settings(json::object()));
    h.Appear("com.quenstrel.deck.path2", "status-path", Settings({{"Camera", 3}}));
    h.Appear(kDial, "status-dial", Settings({{"SliderID", 30}, {"SliderDefValue", 0.5}, {"SliderValueStep", 0.0125}}));

    cBlockLocker lock(plugin.Lock());
    auto status = [&](const char* context, bool full) { return plugin.InspectorStatus(*plugin.FindContext(context), full); };
    bool connected = status("status-button", false)["Connected"].get<bool>();

    json shortButton = {{"Connected", connected},     {"Icon-vis", true},          {"Camera-vis", false},
                        {"ButtonID-vis", true},       {"ButtonID-enab", true},     {"ButtonID", 30},
                        {"SliderID-vis", false},      {"SliderDefValue-vis", false}, {"SliderValueStep-vis", false},
                        {"SliderTapValueStep-vis", false}, {"Icon", "star"}};
    EXPECT_EQ(status("status-button", false), shortButton);
    json fullButton = shortButton;
    fullButton["Icon-opts"] = plugin.OverlayNames();
    EXPECT_EQ(status("status-button", true), fullButton);

    json cam = {{"Connected", connected},     {"Icon-vis", false},           {"Camera-vis", false},
                {"ButtonID-vis", true},       {"ButtonID-enab", false},      {"ButtonID", 304},
                {"SliderID-vis", false},      {"SliderDefValue-vis", false}, {"SliderValueStep-vis", false},
                {"SliderTapValueStep-vis", false}};
    EXPECT_EQ(status("status-cam", true), cam);

    json path = cam;
    path["Camera-vis"] = true;
    path["ButtonID"] = 362;
    path["Camera"] = 3;
    EXPECT_EQ(status("status-path", true), path);

    json dial = {{"Connected", connected},   {"Icon-vis", false},         {"Camera-vis", false},
                 {"ButtonID-vis", false},    {"ButtonID-enab", false},    {"ButtonID", 30},
                 {"SliderID-vis", true},     {"SliderDefValue-vis", true}, {"SliderValueStep-vis", true},
                 {"SliderTapValueStep-vis", true}, {"SliderID", 30},      {"SliderDefValue", "0.5"},
                 {"SliderValueStep", "0.0125"}, {"SliderTapValueStep", "0.05"}};
    EXPECT_EQ(status("status-dial", true), dial);

    EXPECT_EQ(QuenstrelDeckPlugin::Settings(*plugin.FindContext("status-button")),
              (json{{"ButtonID", 30u}, {"Icon", "star"}}));
    EXPECT_TRUE(QuenstrelDeckPlugin::Settings(*plugin.FindContext("status-cam")).is_null());
    EXPECT_EQ(QuenstrelDeckPlugin::Settings(*plugin.FindContext("status-path")).dump(), "{\"Camera\":3}");
    json dialSettings = QuenstrelDeckPlugin::Settings(*plugin.FindContext("status-dial"));
    EXPECT_EQ(dialSettings, (json{{"SliderID", 30u},
                                  {"SliderDefValue", double(0.5f)},
                                  {"SliderValueStep", double(0.0125f)},
                                  {"SliderTapValueStep", double(0.05f)}}));
    EXPECT_TRUE(dialSettings["SliderID"].is_number_unsigned());
    EXPECT_TRUE(dialSettings["SliderValueStep"].is_number_float());

    for (const char* c : {"status-button", "status-cam", "status-path", "status-dial"})
        plugin.RemoveContext(c);
}

// ---- Commands that cannot be serialised ----

TEST(QuenstrelDeckPlugin, CommandsThatThrowOnThePluginsThreadsAreDropped)
{
    Harness h;
    QuenstrelDeckPlugin& plugin = h.mPlugin;
    int id = h.FirstFreeSlot(false);
    // A context that is not UTF-8 makes every command for it throw while it is serialised. On
    // the connection's thread the handler ends there and the dispatcher drops the event.
    const std::string bad = "bad\xff";
    EXPECT_ANY_THROW(h.Appear(kButton, bad, Settings({{"ButtonID", id}})));
    ASSERT_EQ(h.Snapshot(bad).slotID, id);
    h.Appear(kButton, "good", Settings({{"ButtonID", id}}));

    auto lastState = [&](const std::string& context) {
        cBlockLocker lock(plugin.Lock());
        return plugin.FindContext(context)->mLastState;
    };

    // Engine data, the blink tick and a lost engine run on the plugin's own threads: the failed
    // command is dropped and the records after it still get theirs; a throw that escaped there
    // would end the process.
    EXPECT_NO_THROW(h.Feed(Packet({2, uint32_t(id), 1})));
    EXPECT_EQ(lastState("good"), 1);
    EXPECT_NO_THROW(h.Feed(Packet({2, uint32_t(id), 2})));
    for (int i = 0; i < 4; ++i)
        EXPECT_NO_THROW(plugin.BlinkTick());
    {
        cBlockLocker lock(plugin.Lock());
        plugin.FindContext(bad)->mInspectorVisible = true;
    }
    EXPECT_NO_THROW(plugin.OnSenderConnectionChanged(nullptr, false));
    {
        cBlockLocker lock(plugin.Lock());
        EXPECT_EQ(plugin.ButtonSlot(id).mState, 0u);
    }
    plugin.BlinkTick();
    EXPECT_EQ(lastState("good"), 0);

    h.Disappear("good");
    h.Disappear(bad);  // shows state 0 already: nothing to send
    EXPECT_FALSE(h.Snapshot(bad).found);
}

// ---- A channel that could not start ----

TEST(QuenstrelDeckPluginDeathTest, SendingOnAChannelThatDidNotStartDropsTheMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // A folder where each channel's mapping should be: the events open, the mappings
            // are refused, so neither channel starts.
            TestSupport::TempDir dir;
            std::filesystem::create_directory(dir.File("StreamDeckToQuenstrel_SharedMemory"));
            std::filesystem::create_directory(dir.File("QuenstrelToStreamDeck_SharedMemory"));
            TestSupport::SetEnv("QUENSTREL_IPC_DIR", dir.Path());
            QuenstrelDeckPlugin plugin;
            plugin.OnWillAppear(kButton, "dead", Settings({{"ButtonID", 3}}), "device");
            plugin.OnKeyDown(kButton, "dead", json(), "device");
            plugin.OnKeyUp(kButton, "dead", json(), "device");
            plugin.OnDeviceDidConnect("device", json());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- Button images, from the image set the build draws beside the program's folder ----

namespace
{

// The pixels of a data URL's PNG; an invalid image for a URL without bytes.
Quenstrel::Platform::Image DecodeDataUrl(const std::string& url)
{
    const std::string prefix = "data:image/png;base64,";
    Quenstrel::Platform::Image image;
    EXPECT_EQ(url.compare(0, prefix.size(), prefix), 0);
    cAString base64(url.data() + prefix.size(), int(url.size() - prefix.size()));
    tArray<unsigned char> bytes;
    if (base64.Length() > 0 && cBase64::DecodeS(base64.AsWideChar(), bytes) && bytes.Count() > 0)
        Quenstrel::Platform::DecodePng(&bytes[0], size_t(bytes.Count()), image);
    return image;
}

// The image module runs while a plugin does: both helpers need a Harness alive.
Quenstrel::Platform::Image LoadFile(const std::string& path)
{
    Quenstrel::Platform::Image image;
    std::u16string wide(path.begin(), path.end());
    Quenstrel::Platform::LoadPngFile(wide, image);
    return image;
}

bool SamePixels(const Quenstrel::Platform::Image& a, const Quenstrel::Platform::Image& b)
{
    return a.IsValid() && b.IsValid() && a.Width() == b.Width() && a.Height() == b.Height() &&
           std::memcmp(a.Pixels(), b.Pixels(), a.Stride() * a.Height()) == 0;
}

const std::string kImages = std::string(QUENSTREL_BIN_DIR) + "/../images";

// The images a record with this action and icon gets, state by state.
std::vector<std::string> Compose(Harness& h, const std::string& action, const char* icon, int states)
{
    QuenstrelDeckPlugin& plugin = h.mPlugin;
    cBlockLocker lock(plugin.Lock());
    sActionContext record;
    record.mAction = action.c_str();
    QuenstrelDeckPlugin::ReadActionIdentifier(record.mAction, record);
    record.mIcon = icon;
    std::vector<std::string> urls;
    for (int i = 0; i < states; ++i)
        urls.push_back(plugin.ComposeButtonImage(record, i));
    return urls;
}

}  // namespace

TEST(QuenstrelDeckPlugin, ButtonImagesAreTheBaseImagesWithTheIconOver)
{
    Harness h;
    const char* suffixes[] = {"00", "01", "10", "11"};
    std::vector<std::string> plain = Compose(h, kDual, "", 4);
    std::vector<std::string> star = Compose(h, kDual, "star", 4);
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        Quenstrel::Platform::Image base =
            LoadFile(kImages + "/button/general_dual_record_arm_" + suffixes[i] + "@2x.png");
        ASSERT_TRUE(base.IsValid()) << "the build draws the image set into " << kImages;
        EXPECT_TRUE(SamePixels(DecodeDataUrl(plain[i]), base));
        Quenstrel::Platform::Image composed = DecodeDataUrl(star[i]);
        ASSERT_TRUE(composed.IsValid());
        EXPECT_EQ(composed.Width(), base.Width());
        EXPECT_EQ(composed.Height(), base.Height());
        EXPECT_FALSE(SamePixels(composed, base));
    }
    // A missing overlay leaves the base image; a missing base image sends the prefix alone.
    EXPECT_TRUE(SamePixels(DecodeDataUrl(Compose(h, kDual, "no-such-icon", 1)[0]), DecodeDataUrl(plain[0])));
    EXPECT_EQ(Compose(h, "com.quenstrel.deck.general.missing", "", 1)[0], "data:image/png;base64,");
}

TEST(QuenstrelDeckPlugin, NamesThatLeaveTheirFolderLoadNothing)
{
    Harness h;
    // Each of these would reach an image of the set if it were joined into the path as it is.
    ASSERT_TRUE(LoadFile(kImages + "/button/general_mute_00@2x.png").IsValid());
    for (const char* name : {"x/../../button/general_mute", "x\\..\\..\\button\\general_mute"})
    {
        SCOPED_TRACE(name);
        // Compared by length: a failure would otherwise print a whole image.
        EXPECT_EQ(Compose(h, std::string("com.quenstrel.deck.general.") + name, "", 1)[0].size(),
                  std::string("data:image/png;base64,").size());
    }

    std::string plain = Compose(h, kButton, "", 1)[0];
    for (const char* icon : {"../button/general_dual_record_arm_11@2x", "..\\button\\general_dual_record_arm_11@2x"})
    {
        SCOPED_TRACE(icon);
        EXPECT_TRUE(SamePixels(DecodeDataUrl(Compose(h, kButton, icon, 1)[0]), DecodeDataUrl(plain)));
    }
}

// ---- What reaches the Stream Deck, command by command ----

namespace
{

using DeckTest::sCommand;

sCommand State(const std::string& context, int state)
{
    return {"setState", context, {{"state", state}}};
}

sCommand Feedback(const std::string& context, int indicator, const char* value)
{
    return {"setFeedback", context, {{"indicator", indicator}, {"value", value}}};
}

std::vector<std::string> Names(const std::vector<sCommand>& commands)
{
    std::vector<std::string> names;
    for (const sCommand& c : commands)
        names.push_back(c.mName);
    return names;
}

}  // namespace

TEST(QuenstrelDeckPlugin, NewRecordsShowTheirStateOnceAndSaveAnAssignedSlot)
{
    Harness h;
    h.Appear(kButton, "new-a", Settings(json::object()));
    EXPECT_EQ(h.mRecorder.Take(), (std::vector<sCommand>{State("new-a", 0),
                                                        {"setSettings", "new-a", {{"ButtonID", 1}, {"Icon", ""}}}}));
    // A slot named in the settings is bound without saving; no icon means no images.
    h.Appear(kDual, "new-b", Settings({{"ButtonID", 7}}));
    EXPECT_EQ(h.mRecorder.Take(), (std::vector<sCommand>{State("new-b", 0)}));
    // A path whose camera is missing takes camera 1 and saves it; a record that stays unbound
    // sends nothing at all.
    h.Appear("com.quenstrel.deck.path4", "new-c", Settings(json::object()));
    EXPECT_EQ(h.mRecorder.Take(), (std::vector<sCommand>{State("new-c", 0), {"setSettings", "new-c", {{"Camera", 1}}}}));
    h.Appear(kButton, "new-d", Settings({{"ButtonID", 513}}));
    EXPECT_TRUE(h.mRecorder.Take().empty());
    h.Appear("com.quenstrel.deck.cam2", "new-e", Settings(json::object()));
    EXPECT_EQ(h.mRecorder.Take(), (std::vector<sCommand>{State("new-e", 0)}));

    // Leaving shows state 0 only where another state was shown.
    h.Feed(Packet({2, 7, 1}));
    EXPECT_EQ(h.mRecorder.Take(), (std::vector<sCommand>{State("new-b", 1)}));
    h.Disappear("new-a");
    h.Disappear("new-b");
    EXPECT_EQ(h.mRecorder.Take(), (std::vector<sCommand>{State("new-b", 0)}));
}

TEST(QuenstrelDeckPlugin, IconChangesSendEveryStatesImageOnce)
{
    Harness h;
    h.Appear(kDual, "icon-dual", Settings({{"ButtonID", 3}, {"Icon", "star"}}));
    std::vector<sCommand> sent = h.mRecorder.Take();
    ASSERT_EQ(Names(sent), (std::vector<std::string>{"setImage", "setImage", "setImage", "setImage", "setState"}));
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(sent[i].mContext, "icon-dual");
        EXPECT_EQ(sent[i].mPayload["state"], i);
        EXPECT_EQ(sent[i].mPayload["image"], Compose(h, kDual, "star", 4)[i]);
    }

    auto setIcon = [&](const char* context, const char* icon) {
        h.mPlugin.OnSendToPlugin("", context, json{{"key", "Icon"}, {"value", icon}}, "device");
        return h.mRecorder.Take();
    };
    // The same name in any case composes nothing; the settings are saved all the same.
    EXPECT_EQ(Names(setIcon("icon-dual", "STAR")), (std::vector<std::string>{"setSettings"}));
    // Removing the icon sends the plain images again.
    EXPECT_EQ(Names(setIcon("icon-dual", "")),
              (std::vector<std::string>{"setImage", "setImage", "setImage", "setImage", "setSettings"}));

    h.Appear(kButton, "icon-two", Settings({{"ButtonID", 4}}));
    h.mRecorder.Take();
    sent = setIcon("icon-two", "star");
    ASSERT_EQ(Names(sent), (std::vector<std::string>{"setImage", "setImage", "setSettings"}));
    EXPECT_EQ(sent[1].mPayload["state"], 1);
    EXPECT_EQ(sent[2].mPayload, (json{{"ButtonID", 4}, {"Icon", "star"}}));
}

TEST(QuenstrelDeckPlugin, BlinkTicksSendOnlyWhatChanged)
{
    Harness h;
    h.Appear(kDual, "blink-dual", Settings({{"ButtonID", 5}}));
    h.Appear(kButton, "blink-off", Settings({{"ButtonID", 6}}));
    h.Appear(kDial, "blink-dial", Settings({{"SliderID", 5}}));
    EXPECT_EQ(h.mRecorder.Take(),
              (std::vector<sCommand>{State("blink-dual", 0), State("blink-off", 0), Feedback("blink-dial", 0, "0.000")}));

    // Primary lit, secondary blinking: 1 in the first phase, 3 in the second.
    h.Feed(Packet({2, 5, 0x0201}));
    EXPECT_EQ(h.mRecorder.Take(), (std::vector<sCommand>{State("blink-dual", 1)}));
    std::vector<std::vector<sCommand>> ticks;
    for (int i = 0; i < 3; ++i)
    {
        h.mPlugin.BlinkTick();
        ticks.push_back(h.mRecorder.Take());
    }
    EXPECT_EQ(ticks[0], (std::vector<sCommand>{State("blink-dual", 3)}));
    EXPECT_EQ(ticks[1], (std::vector<sCommand>{State("blink-dual", 1)}));
    EXPECT_EQ(ticks[2], (std::vector<sCommand>{State("blink-dual", 3)}));

    // A dial shows a new value from the engine at once and sends nothing while it stays.
    h.Feed(Packet({3, 5, Bits(0.5f)}));
    EXPECT_EQ(h.mRecorder.Take(), (std::vector<sCommand>{Feedback("blink-dial", 50, "0.500")}));
    h.Feed(Packet({2, 5, 0x0101}));
    h.mRecorder.Take();
    h.mPlugin.BlinkTick();
    h.mPlugin.BlinkTick();
    EXPECT_TRUE(h.mRecorder.Take().empty());

    // A dial turned on the Stream Deck shows its value at the next tick.
    h.mPlugin.OnDialRotate(kDial, "blink-dial", json{{"ticks", 1}}, "device");
    EXPECT_TRUE(h.mRecorder.Take().empty());
    h.mPlugin.BlinkTick();
    EXPECT_EQ(h.mRecorder.Take(), (std::vector<sCommand>{Feedback("blink-dial", 52, "0.520")}));
}

TEST(QuenstrelDeckPlugin, KeysRepeatTheLastStateOfBoundRecordsOnly)
{
    Harness h;
    h.Appear(kButton, "key-bound", Settings({{"ButtonID", 7}}));
    h.Appear(kButton, "key-unbound", Settings({{"ButtonID", 600}}));
    h.Feed(Packet({2, 7, 1}));
    h.mRecorder.Take();
    h.mPlugin.OnKeyDown(kButton, "key-bound", json(), "device");
    h.mPlugin.OnKeyUp(kButton, "key-bound", json(), "device");
    EXPECT_EQ(h.mRecorder.Take(), (std::vector<sCommand>{State("key-bound", 1), State("key-bound", 1)}));
    h.mPlugin.OnKeyDown(kButton, "key-unbound", json(), "device");
    h.mPlugin.OnKeyDown(kButton, "key-unknown", json(), "device");
    EXPECT_TRUE(h.mRecorder.Take().empty());
}

TEST(QuenstrelDeckPlugin, InspectorGetsTheFullStatusOnOpenAndTheShortOneAfterChanges)
{
    Harness h;
    h.Appear(kButton, "pi", Settings({{"ButtonID", 8}}));
    h.mRecorder.Take();
    auto status = [&](bool full) {
        cBlockLocker lock(h.mPlugin.Lock());
        return h.mPlugin.InspectorStatus(*h.mPlugin.FindContext("pi"), full);
    };
    auto message = [&](bool full) {
        return sCommand{"sendToPropertyInspector", "pi", {{"action", kButton}, {"payload", status(full)}}};
    };
    ASSERT_TRUE(status(true)["Icon-opts"].is_array()) << "the image set has overlays";

    // Closed: a change sends the settings but no status. Leaving slot 8 shows no new state, the
    // new slot is shown by force.
    h.mPlugin.OnSendToPlugin("", "pi", json{{"key", "ButtonID"}, {"value", 9}}, "device");
    EXPECT_EQ(h.mRecorder.Take(), (std::vector<sCommand>{State("pi", 0), {"setSettings", "pi", {{"ButtonID", 9}, {"Icon", ""}}}}));

    h.mPlugin.OnPropertyInspectorDidAppear(kButton, "pi", "device");
    EXPECT_EQ(h.mRecorder.Take(), (std::vector<sCommand>{message(true)}));
    h.mPlugin.OnSendToPlugin("", "pi", json{{"key", "nothing"}}, "device");
    std::vector<sCommand> sent = h.mRecorder.Take();
    ASSERT_EQ(Names(sent), (std::vector<std::string>{"setSettings", "sendToPropertyInspector"}));
    EXPECT_EQ(sent[1], message(false));
    EXPECT_FALSE(sent[1].mPayload["payload"].contains("Icon-opts"));

    h.mPlugin.OnPropertyInspectorDidDisappear(kButton, "pi", "device");
    h.mPlugin.OnSendToPlugin("", "pi", json{{"key", "nothing"}}, "device");
    EXPECT_EQ(Names(h.mRecorder.Take()), (std::vector<std::string>{"setSettings"}));
}

TEST(QuenstrelDeckPlugin, ALostEngineClearsEveryBoundRecordAndTellsOpenInspectors)
{
    Harness h;
    h.Appear(kButton, "lost-button", Settings({{"ButtonID", 10}}));
    h.Appear(kDial, "lost-dial", Settings({{"SliderID", 10}}));
    h.Appear(kButton, "lost-unbound", Settings({{"ButtonID", 600}}));
    h.Feed(Packet({2, 10, 1}));
    h.mPlugin.OnPropertyInspectorDidAppear(kButton, "lost-unbound", "device");
    h.mRecorder.Take();

    h.mPlugin.OnSenderConnectionChanged(nullptr, false);
    std::vector<sCommand> sent = h.mRecorder.Take();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], State("lost-button", 0));
    EXPECT_EQ(sent[1], State("lost-dial", 0));
    EXPECT_EQ(sent[2].mName, "sendToPropertyInspector");
    EXPECT_EQ(sent[2].mContext, "lost-unbound");
    EXPECT_EQ(sent[2].mPayload["payload"]["Connected"], false);
    EXPECT_FALSE(sent[2].mPayload["payload"].contains("Icon-opts"));
    {
        cBlockLocker lock(h.mPlugin.Lock());
        EXPECT_EQ(h.mPlugin.ButtonSlot(10).mState, 0u);
    }
    // The button showed 1 before: the next tick sends 0 once more, then nothing.
    h.mPlugin.BlinkTick();
    EXPECT_EQ(h.mRecorder.Take(), (std::vector<sCommand>{State("lost-button", 0)}));
    h.mPlugin.BlinkTick();
    EXPECT_TRUE(h.mRecorder.Take().empty());
}

TEST(QuenstrelDeckPlugin, TheProgramsPluginTicksByItselfAndFindsTheImagesBesideItsFolder)
{
    // The object as main builds it: the blink thread, the program's channel names, and the
    // images folder from the program's own path. The program is this test, in the build's
    // "tests" folder beside "bin", so its images folder is the one the build draws.
    Harness::UseOwnIpcFolder();
    DeckTest::CommandRecorder recorder;
    {
        QuenstrelDeckPlugin plugin;
        plugin.mConnectionManager = &recorder;
        std::string images = Harness::Images();
        EXPECT_TRUE(plugin.ImagesFolder().Equals(cPath::FullPath(cString(std::u16string(images.begin(), images.end())))))
            << plugin.ImagesFolder().AsAnsi().View();
        EXPECT_TRUE(plugin.OverlayNames().is_array());

        // A blinking indicator goes on and off with no tick from the test.
        plugin.OnWillAppear(kButton, "ticking", Settings({{"ButtonID", 5}}), "device");
        sReceivedData data{nullptr, 12};
        std::vector<unsigned char> packet = Packet({2, 5, 2});
        data.mData = packet.data();
        plugin.OnEngineData(nullptr, &data);
        ASSERT_TRUE(recorder.WaitFor(4));
        std::vector<sCommand> sent = recorder.Take();
        EXPECT_EQ(sent[0], State("ticking", 0));
        EXPECT_NE(std::find(sent.begin(), sent.end(), State("ticking", 1)), sent.end());
    }
}

// ---- The engine end of the channels, a real peer in this process ----

namespace
{

// What an engine sees of the plugin: a receiver on the plugin's outgoing channel that keeps
// every packet, and a sender on its incoming one.
class EngineEnd : public cObject
{
public:
    explicit EngineEnd(const Harness& h)
        : mReceiver(new cSharedMemReceiver(u"TestEngineReceiver")), mSender(u"TestEngineSender")
    {
        mReceiver->mDataReceivedDelegates.Add(this, &EngineEnd::OnData);
        EXPECT_TRUE(mReceiver->Start(h.mToEngine, EngineLink::kMaxPayload));
        EXPECT_TRUE(mSender.Start(h.mFromEngine, EngineLink::kMaxPayload));
    }

    ~EngineEnd() override
    {
        mSender.Stop();
        mReceiver->TerminateAndWait();
        delete mReceiver;
        // The sender's ended thread object goes with the registry's next collection, which
        // would take an ended receiver still registered too.
        cMultithreading::Instance()->Update();
    }

    // Waits for pCount packets in all; false at the deadline.
    bool WaitFor(size_t pCount)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return mPackets.size() >= pCount; });
    }

    std::vector<std::vector<unsigned char>> Packets()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mPackets;
    }

    // Written at once; true when the plugin's receiver took it in time.
    bool Send(const std::vector<unsigned char>& pPacket)
    {
        return mSender.SendData(pPacket.data(), unsigned(pPacket.size()), false);
    }

private:
    void OnData(cSharedMemReceiver*, const sReceivedData* pData)
    {
        const unsigned char* bytes = static_cast<const unsigned char*>(pData->mData);
        std::lock_guard<std::mutex> lock(mLock);
        mPackets.emplace_back(bytes, bytes + pData->mSize);
        mChanged.notify_all();
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::vector<unsigned char>> mPackets;
    cSharedMemReceiver* mReceiver;
    cSharedMemSender mSender;
};

}  // namespace

TEST(EngineLink, WhatThePluginSendsArrivesAsLittleEndianWordsInOrder)
{
    Harness h;
    EngineEnd engine(h);
    h.Appear(kButton, "wire-key", Settings({{"ButtonID", 7}}));
    h.Appear(kDial, "wire-dial", Settings({{"SliderID", 3}, {"SliderDefValue", 0.25}}));

    h.mPlugin.OnKeyDown(kButton, "wire-key", json(), "device");
    h.mPlugin.OnKeyUp(kButton, "wire-key", json(), "device");
    h.mPlugin.OnDialDown(kDial, "wire-dial", json(), "device");
    h.mPlugin.OnDeviceDidConnect("device", json());
    ASSERT_TRUE(engine.Send(Packet({1})));  // the engine's hello, answered with the version
    ASSERT_TRUE(engine.WaitFor(5));

    using Bytes = std::vector<unsigned char>;
    EXPECT_EQ(engine.Packets(), (std::vector<Bytes>{
                                    Bytes{3, 0, 0, 0, 7, 0, 0, 0},
                                    Bytes{4, 0, 0, 0, 7, 0, 0, 0},
                                    Bytes{5, 0, 0, 0, 3, 0, 0, 0, 0x00, 0x00, 0x80, 0x3E},
                                    Bytes{2, 0, 0, 0},
                                    Bytes{1, 0, 0, 0, 2, 0, 0, 0},
                                }));
}

TEST(EngineLink, EnginePacketsOnTheChannelReachTheStreamDeck)
{
    Harness h;
    EngineEnd engine(h);
    h.Appear(kButton, "wire-state", Settings({{"ButtonID", 12}}));
    h.Appear(kDial, "wire-value", Settings({{"SliderID", 12}}));
    ASSERT_TRUE(h.mRecorder.WaitFor(2));
    h.mRecorder.Take();

    // On the receiver's thread, under the plugin's lock.
    ASSERT_TRUE(engine.Send(Packet({2, 12, 1})));
    ASSERT_TRUE(engine.Send(Packet({3, 12, Bits(0.75f)})));
    ASSERT_TRUE(h.mRecorder.WaitFor(2));
    std::vector<sCommand> sent = h.mRecorder.Take();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], State("wire-state", 1));
    EXPECT_EQ(sent[1], Feedback("wire-value", 75, "0.750"));
}

TEST(EngineLink, DecodingCountsWholeWords)
{
    struct
    {
        std::vector<unsigned char> bytes;
        bool decoded;
        uint32_t type, words, id, value;
    } cases[] = {
        {{}, false, 0, 0, 0, 0},
        {{1, 0, 0}, false, 0, 0, 0, 0},
        {{1, 0, 0, 0, 9}, true, 1, 1, 0, 0},
        {{2, 0, 0, 0, 0x34, 0x12, 0, 0}, true, 2, 2, 0x1234, 0},
        {{3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x80, 0x3F, 0xEE, 0xEE, 0xEE}, true, 3, 3, 1, 0x3F800000u},
        {{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, true, 0xFFFFFFFFu, 4, 0x04030201u, 0x08070605u},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bytes.size());
        sReceivedData data{c.bytes.data(), unsigned(c.bytes.size())};
        sEngineMessage message;
        message.mType = 77;
        EXPECT_EQ(EngineLink::Decode(data, message), c.decoded);
        EXPECT_EQ(message.mType, c.type);
        EXPECT_EQ(message.mWords, c.words);
        EXPECT_EQ(message.mID, c.id);
        EXPECT_EQ(message.mValue, c.value);
    }
}

// The engine goes on sending while the plugin is destroyed: each hello is answered on the
// sender, so the receiver must be gone before the sender goes. Many records with open
// inspectors make the sender's end, which tells each of them, long enough to be hit.
TEST(EngineLink, APluginDestroyedWhileTheEngineSendsEndsCleanly)
{
    for (int round = 0; round < 10; ++round)
    {
        auto h = std::make_unique<Harness>();
        EngineEnd engine(*h);
        for (int i = 0; i < 300; ++i)
        {
            const std::string context = "busy-" + std::to_string(i);
            h->Appear(kButton, context, Settings(json::object()));
            h->mPlugin.OnPropertyInspectorDidAppear(kButton, context, "device");
        }
        std::atomic<bool> stop{false};
        std::thread hellos([&] {
            while (!stop.load())
                engine.Send(Packet({1}));
        });
        ASSERT_TRUE(engine.WaitFor(1));  // answered: the plugin's receiver is at work
        h.reset();
        stop = true;
        hellos.join();
    }
}
