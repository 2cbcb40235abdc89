// The plugin program end to end: the installed program between the Stream Deck stand-in and the
// engine stand-in, checked frame by frame on the Stream Deck side and packet by packet on the
// engine side. Where a test shows that something sends nothing, a later event whose answer is
// known follows, and that answer must be the very next frame or packet.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "FileTamperer.h"
#include "PluginRun.h"
#include "NestedJson.h"
#include "PngCheck.h"

namespace EndToEnd
{
namespace
{

using json = nlohmann::json;

const std::string kMute = "com.quenstrel.deck.general.mute";            // two states, "mute"
const std::string kRecord = "com.quenstrel.deck.general.dual.record.arm";  // four, "record_arm"
const std::string kDial = "com.quenstrel.deck.dial";
const std::string kCamera = "com.quenstrel.deck.cam3";
const std::string kPath = "com.quenstrel.deck.path7";

json State(const std::string& context, int state)
{
    return {{"context", context}, {"event", "setState"}, {"payload", {{"state", state}}}};
}

json Settings(const std::string& context, const json& settings)
{
    return {{"context", context}, {"event", "setSettings"}, {"payload", settings}};
}

json Feedback(const std::string& context, int indicator, const std::string& value)
{
    return {{"context", context}, {"event", "setFeedback"}, {"payload", {{"indicator", indicator}, {"value", value}}}};
}

json ToInspector(const std::string& action, const std::string& context, const json& status)
{
    return {{"action", action}, {"context", context}, {"event", "sendToPropertyInspector"}, {"payload", status}};
}

// The settings a dial saves: its floats widened to double.
json DialSettings(unsigned id, float def, float step, float tapStep)
{
    return {{"SliderDefValue", double(def)}, {"SliderID", id}, {"SliderTapValueStep", double(tapStep)}, {"SliderValueStep", double(step)}};
}

json ButtonStatus(unsigned id, const std::string& icon, bool connected)
{
    return {{"ButtonID", id},          {"ButtonID-enab", true},        {"ButtonID-vis", true},
            {"Camera-vis", false},     {"Connected", connected},       {"Icon", icon},
            {"Icon-vis", true},        {"SliderDefValue-vis", false},  {"SliderID-vis", false},
            {"SliderTapValueStep-vis", false}, {"SliderValueStep-vis", false}};
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PluginEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mFolder.Installed()) << mFolder.InstallLog();
    }

    void TearDown() override
    {
        if (mDeck)
        {
            // Closing the connection ends the plugin, with exit code 0.
            TestSupport::ChildResult result = mDeck->Close();
            EXPECT_TRUE(result.exited) << "plugin errors:\n" << mDeck->PluginErrors();
            EXPECT_EQ(result.exitCode, 0) << "plugin errors:\n" << mDeck->PluginErrors();
        }
    }

    void StartEngine()
    {
        mEngine = std::make_unique<Engine>(mIpc.Path());
        ASSERT_TRUE(mEngine->Ready()) << mEngine->Output();
    }

    // The program installed in the fixture's folder unless another is named.
    void StartPlugin(const std::string& program = std::string())
    {
        mDeck = std::make_unique<Deck>(program.empty() ? mFolder.Program() : program, mIpc.Path());
        ASSERT_TRUE(mDeck->Registered()) << mDeck->Output() << "\nplugin errors:\n" << mDeck->PluginErrors();
    }

    // Both peers up, and the plugin's sender connected: it has written a keep-alive.
    void StartAll()
    {
        ASSERT_NO_FATAL_FAILURE(StartEngine());
        ASSERT_NO_FATAL_FAILURE(StartPlugin());
        ASSERT_TRUE(mEngine->KeepAlive()) << mEngine->Output();
    }

    void Appear(const std::string& action, const std::string& context, const json& settings = json::object())
    {
        mDeck->SendEvent("willAppear", action, context, {{"settings", settings}, {"coordinates", {{"column", 0}, {"row", 0}}}});
    }

    void ToPlugin(const std::string& action, const std::string& context, const std::string& key, const json& value)
    {
        mDeck->SendEvent("sendToPlugin", action, context, {{"key", key}, {"value", value}});
    }

    json NextFrame()
    {
        json frame;
        EXPECT_TRUE(mDeck->NextFrame(frame)) << "no frame came; Stream Deck side:\n" << mDeck->Output();
        return frame;
    }

    std::string NextPacket()
    {
        std::string hex;
        EXPECT_TRUE(mEngine->NextPacket(hex)) << "no packet came; engine side:\n" << mEngine->Output();
        return hex;
    }

    // The next frames for one context, until one that is not a "setState" of that context.
    int NextState(const std::string& context)
    {
        json frame = NextFrame();
        if (frame.value("event", "") != "setState" || frame.value("context", "") != context)
        {
            ADD_FAILURE() << "expected a setState for " << context << ", got " << frame.dump();
            return -1;
        }
        return frame["payload"]["state"].get<int>();
    }

    TempDir mIpc;
    PluginFolder mFolder;
    std::unique_ptr<Engine> mEngine;
    std::unique_ptr<Deck> mDeck;
};

// The path of the engine library the process maps, or "" when it maps none.
std::string MappedLibrary(int pid)
{
    const std::string maps = ReadFile("/proc/" + std::to_string(pid) + "/maps");
    const std::string library = "/libQuenstrelEngine.Common.so";
    const size_t at = maps.find(library);
    if (at == std::string::npos)
        return "";
    // The path is the line's last field and may hold spaces; nothing before it holds a '/'.
    const size_t line = maps.rfind('\n', at);
    const size_t start = maps.find('/', line == std::string::npos ? 0 : line + 1);
    return maps.substr(start, at + library.size() - start);
}

// The installed program runs with the library installed beside it, found through its run path,
// not with the one in the build tree.
TEST_F(PluginEndToEnd, InstalledProgramRunsWithTheInstalledLibrary)
{
    ASSERT_NO_FATAL_FAILURE(StartPlugin());
    ASSERT_GT(mDeck->PluginPid(), 0);
    EXPECT_EQ(MappedLibrary(mDeck->PluginPid()), mFolder.Root() + "/lib/libQuenstrelEngine.Common.so");
}

TEST_F(PluginEndToEnd, NewActionsTakeTheirSlotsAndSaveWhatWasChosen)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());

    // A button without an ID takes the lowest free slot and saves it; one with an ID keeps it
    // and saves nothing, so the next frame belongs to the next action.
    Appear(kMute, "m1");
    EXPECT_EQ(NextFrame(), State("m1", 0));
    EXPECT_EQ(NextFrame(), Settings("m1", {{"ButtonID", 1}, {"Icon", ""}}));
    Appear(kMute, "m2", {{"ButtonID", 3}});
    EXPECT_EQ(NextFrame(), State("m2", 0));
    Appear(kRecord, "r1");
    EXPECT_EQ(NextFrame(), State("r1", 0));
    EXPECT_EQ(NextFrame(), Settings("r1", {{"ButtonID", 2}, {"Icon", ""}}));

    // A slot freed by a disappearing action is the lowest free one again.
    mDeck->SendEvent("willDisappear", kMute, "m1");
    Appear(kMute, "m4");
    EXPECT_EQ(NextFrame(), State("m4", 0));
    EXPECT_EQ(NextFrame(), Settings("m4", {{"ButtonID", 1}, {"Icon", ""}}));
    Appear(kMute, "m5");
    EXPECT_EQ(NextFrame(), State("m5", 0));
    EXPECT_EQ(NextFrame(), Settings("m5", {{"ButtonID", 4}, {"Icon", ""}}));
    // A payload without settings reads as empty settings.
    mDeck->SendEvent("willAppear", kMute, "m6", {{"coordinates", {{"column", 1}, {"row", 0}}}});
    EXPECT_EQ(NextFrame(), State("m6", 0));
    EXPECT_EQ(NextFrame(), Settings("m6", {{"ButtonID", 5}, {"Icon", ""}}));

    // A dial takes the first free slider slot and saves its settings with their defaults.
    Appear(kDial, "d1");
    EXPECT_EQ(NextFrame(), Feedback("d1", 0, "0.000"));
    EXPECT_EQ(NextFrame(), Settings("d1", DialSettings(1, 0.0f, 0.02f, 0.05f)));
    Appear(kDial, "d2", {{"SliderID", 9}, {"SliderDefValue", 0.5}, {"SliderValueStep", 0.1}});
    EXPECT_EQ(NextFrame(), Feedback("d2", 0, "0.000"));

    // A camera button is bound to 300 + its camera and saves nothing; a path button without a
    // camera takes camera 1 (slot 1 * 20 + 300 + 7) and saves it.
    Appear(kCamera, "c3");
    EXPECT_EQ(NextFrame(), State("c3", 0));
    Appear(kPath, "p7");
    EXPECT_EQ(NextFrame(), State("p7", 0));
    EXPECT_EQ(NextFrame(), Settings("p7", {{"Camera", 1}}));

    // The slots they took, as the engine's key packets show.
    mDeck->SendEvent("keyDown", kCamera, "c3");
    EXPECT_EQ(NextPacket(), Words({3, 303}));
    mDeck->SendEvent("keyDown", kPath, "p7");
    EXPECT_EQ(NextPacket(), Words({3, 327}));
    mDeck->SendEvent("keyDown", kMute, "m2");
    EXPECT_EQ(NextPacket(), Words({3, 3}));
    mDeck->SendEvent("dialDown", kDial, "d2");
    EXPECT_EQ(NextPacket(), Words({5, 9, FloatBits(0.5f)}));
}

TEST_F(PluginEndToEnd, KeysOfBoundButtonsReachTheEngineAndUnboundOnesSendNothing)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    Appear(kMute, "k7", {{"ButtonID", 7}});
    EXPECT_EQ(NextFrame(), State("k7", 0));
    // IDs above 512 leave a button unbound: nothing is shown or saved.
    Appear(kMute, "far", {{"ButtonID", 600}});
    Appear(kPath, "p507", {{"Camera", 10}});  // 10 * 20 + 300 + 7: bound
    EXPECT_EQ(NextFrame(), State("p507", 0));
    Appear("com.quenstrel.deck.path13", "p533", {{"Camera", 11}});  // 533: unbound
    // A payload that is not an object leaves the new record unbound.
    mDeck->SendEvent("willAppear", kMute, "bare", nullptr);

    mDeck->SendEvent("keyDown", kMute, "far");
    mDeck->SendEvent("keyUp", kMute, "far");
    mDeck->SendEvent("keyDown", kPath, "p533");
    mDeck->SendEvent("keyDown", kMute, "bare");
    mDeck->SendEvent("keyDown", kMute, "no-such-context");
    mDeck->SendEvent("keyDown", kMute, "k7");
    EXPECT_EQ(NextPacket(), "0300000007000000");
    EXPECT_EQ(NextFrame(), State("k7", 0));
    mDeck->SendEvent("keyUp", kMute, "k7");
    EXPECT_EQ(NextPacket(), "0400000007000000");
    EXPECT_EQ(NextFrame(), State("k7", 0));

    // The key's "setState" repeats the state last shown, which the engine set.
    mEngine->Send(Words({2, 7, 1}));
    EXPECT_EQ(NextFrame(), State("k7", 1));
    // Contexts compare without case; the answer goes to the context as the event named it.
    mDeck->SendEvent("keyDown", kMute, "K7");
    EXPECT_EQ(NextPacket(), Words({3, 7}));
    EXPECT_EQ(NextFrame(), State("K7", 1));

    mDeck->SendEvent("keyDown", kPath, "p507");
    EXPECT_EQ(NextPacket(), Words({3, 507}));
    EXPECT_EQ(NextFrame(), State("p507", 0));

    // A device connecting is told to the engine; its disconnecting and dial releases are not.
    mDeck->SendFrame({{"event", "deviceDidDisconnect"}, {"device", "D1"}});
    mDeck->SendEvent("dialUp", kMute, "k7");
    mDeck->SendFrame({{"event", "deviceDidConnect"}, {"device", "D1"}, {"deviceInfo", {{"type", 7}}}});
    EXPECT_EQ(NextPacket(), "02000000");
}

TEST_F(PluginEndToEnd, EngineStatesShowAsButtonStatesAndBlink)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    Appear(kMute, "b", {{"ButtonID", 1}});
    EXPECT_EQ(NextFrame(), State("b", 0));

    // {2, 1, 2}: the primary indicator blinks, one change a tick.
    mEngine->Send(Words({2, 1, 2}));
    int last = NextState("b");
    EXPECT_TRUE(last == 1) << "the first change from 0 is to 1";
    for (int i = 0; i < 6; ++i)
    {
        int state = NextState("b");
        EXPECT_EQ(state, 1 - last);
        last = state;
    }
    // Off again: it ends at 0 and stays there.
    mEngine->Send(Words({2, 1, 0}));
    while (last != 0 && !HasFailure())
        last = NextState("b");

    // A four-state button with the word 0x0201: primary on, secondary blinking, so 1 and 3.
    Appear(kRecord, "d", {{"ButtonID", 2}});
    EXPECT_EQ(NextFrame(), State("d", 0));
    mEngine->Send(Words({2, 2, 0x0201}));
    std::vector<int> seen;
    for (int i = 0; i < 6; ++i)
        seen.push_back(NextState("d"));
    for (size_t i = 1; i < seen.size(); ++i)
    {
        EXPECT_TRUE(seen[i] == 1 || seen[i] == 3) << seen[i];
        EXPECT_NE(seen[i], seen[i - 1]);
    }
    // Bytes 2 and 3 of the word do not count: the secondary indicator alone, then the primary.
    mEngine->Send(Words({2, 2, 0xFFFF0100}));
    int state;
    do
        state = NextState("d");
    while (state != 2 && !HasFailure());
    mEngine->Send(Words({2, 2, 0xABCD0001}));
    EXPECT_EQ(NextState("d"), 1);
}

TEST_F(PluginEndToEnd, DialTurnsAndTapsChangeTheSliderAndShowOnTheNextTick)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    Appear(kDial, "d");
    EXPECT_EQ(NextFrame(), Feedback("d", 0, "0.000"));
    EXPECT_EQ(NextFrame(), Settings("d", DialSettings(1, 0.0f, 0.02f, 0.05f)));

    mDeck->SendEvent("dialRotate", kDial, "d", {{"ticks", 25}, {"pressed", false}});
    EXPECT_EQ(NextPacket(), "05000000010000000000003F");
    EXPECT_EQ(NextFrame(), Feedback("d", 50, "0.500"));

    // Single precision throughout: 0.5 - 3 * 0.02 is 0.44 and shows as 44.
    volatile float step = 0.02f;
    float v = 0.5f + -3 * step;
    mDeck->SendEvent("dialRotate", kDial, "d", {{"ticks", -3}});
    EXPECT_EQ(NextPacket(), Words({5, 1, FloatBits(v)}));
    EXPECT_EQ(NextFrame(), Feedback("d", 44, "0.440"));

    // Taps at x 100 or more step up, left of it down, clamped to 0 and 1.
    mEngine->Send(Words({3, 1, FloatBits(0.98f)}));
    EXPECT_EQ(NextFrame(), Feedback("d", 98, "0.980"));
    mDeck->SendEvent("touchTap", kDial, "d", {{"tapPos", {150, 20}}, {"hold", false}});
    EXPECT_EQ(NextPacket(), Words({5, 1, FloatBits(1.0f)}));
    EXPECT_EQ(NextFrame(), Feedback("d", 100, "1.000"));
    mEngine->Send(Words({3, 1, FloatBits(0.02f)}));
    EXPECT_EQ(NextFrame(), Feedback("d", 2, "0.020"));
    mDeck->SendEvent("touchTap", kDial, "d", {{"tapPos", {40, 20}}});
    EXPECT_EQ(NextPacket(), Words({5, 1, 0}));
    EXPECT_EQ(NextFrame(), Feedback("d", 0, "0.000"));

    // Taps without a usable position change nothing; a huge one still counts as right.
    for (const json& payload : {json::object(), json{{"tapPos", json::array()}}, json{{"tapPos", {"150", 20}}},
                                json{{"tapPos", "150"}}, json{{"tapPos", {nullptr}}}})
        mDeck->SendEvent("touchTap", kDial, "d", payload);
    mDeck->SendEvent("touchTap", kDial, "d", {{"tapPos", {1e300, 0}}});
    EXPECT_EQ(NextPacket(), Words({5, 1, FloatBits(0.05f)}));
    mDeck->SendEvent("touchTap", kDial, "d", {{"tapPos", {-1e300, 0}}});
    EXPECT_EQ(NextPacket(), Words({5, 1, 0}));
    // Ticks may have shown 0.05, 0, both in that order or neither meanwhile; the turn after them
    // shows in any case.
    mDeck->SendEvent("dialRotate", kDial, "d", {{"ticks", 10}});
    v = 10 * step;
    EXPECT_EQ(NextPacket(), Words({5, 1, FloatBits(v)}));
    json frame = NextFrame();
    if (frame == Feedback("d", 5, "0.050"))
        frame = NextFrame();
    if (frame == Feedback("d", 0, "0.000"))
        frame = NextFrame();
    EXPECT_EQ(frame, Feedback("d", int(v * 100.0f), "0.200"));
}

TEST_F(PluginEndToEnd, DialPressSetsTheDefaultValueFromTheInspector)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    Appear(kDial, "d", {{"SliderID", 4}});
    EXPECT_EQ(NextFrame(), Feedback("d", 0, "0.000"));

    // Values from the inspector are clamped; NaN is not a number JSON carries, a huge one is.
    ToPlugin(kDial, "d", "SliderDefValue", 1e300);
    EXPECT_EQ(NextFrame(), Settings("d", DialSettings(4, 1.0f, 0.02f, 0.05f)));
    ToPlugin(kDial, "d", "SliderDefValue", 0.25);
    EXPECT_EQ(NextFrame(), Settings("d", DialSettings(4, 0.25f, 0.02f, 0.05f)));
    mDeck->SendEvent("dialDown", kDial, "d");
    EXPECT_EQ(NextPacket(), Words({5, 4, FloatBits(0.25f)}));
    EXPECT_EQ(NextFrame(), Feedback("d", 25, "0.250"));

    // A tap step of 0 switches taps off; the value step has a floor of 0.001.
    ToPlugin(kDial, "d", "SliderTapValueStep", -3);
    EXPECT_EQ(NextFrame(), Settings("d", DialSettings(4, 0.25f, 0.02f, 0.0f)));
    ToPlugin(kDial, "d", "SliderValueStep", 0);
    EXPECT_EQ(NextFrame(), Settings("d", DialSettings(4, 0.25f, 0.001f, 0.0f)));
    mDeck->SendEvent("touchTap", kDial, "d", {{"tapPos", {150, 0}}});
    mDeck->SendEvent("dialRotate", kDial, "d", {{"ticks", 10}});
    volatile float step = 0.001f;
    float v = 0.25f + 10 * step;
    EXPECT_EQ(NextPacket(), Words({5, 4, FloatBits(v)}));
    char text[16];
    snprintf(text, sizeof text, "%.3f", double(v));
    EXPECT_EQ(NextFrame(), Feedback("d", int(v * 100.0f), text));

    // The slider ID is clamped to 1 to 256 and rebinds the dial: unbound it shows 0, bound the
    // new slot's value, shown with force.
    ToPlugin(kDial, "d", "SliderID", 5000);
    EXPECT_EQ(NextFrame(), Feedback("d", 0, "0.000"));
    EXPECT_EQ(NextFrame(), Feedback("d", 0, "0.000"));
    EXPECT_EQ(NextFrame(), Settings("d", DialSettings(256, 0.25f, 0.001f, 0.0f)));
    mDeck->SendEvent("dialDown", kDial, "d");
    EXPECT_EQ(NextPacket(), Words({5, 256, FloatBits(0.25f)}));
}

TEST_F(PluginEndToEnd, EngineHelloIsAnsweredAndPacketsOutsideTheTableAreIgnored)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    Appear(kMute, "top", {{"ButtonID", 512}});
    EXPECT_EQ(NextFrame(), State("top", 0));
    Appear(kDial, "s", {{"SliderID", 256}});
    EXPECT_EQ(NextFrame(), Feedback("s", 0, "0.000"));

    mEngine->Send(Words({1}));
    EXPECT_EQ(NextPacket(), "0100000002000000");
    mEngine->Send(Words({1, 77, 78}));
    EXPECT_EQ(NextPacket(), "0100000002000000");

    for (const std::string& packet : {Words({2, 513, 1}), std::string(), std::string("020000"), Words({2, 512}),
                                      Words({2, 512, 1, 0}), Words({9, 512, 1}), Words({3, 257, FloatBits(0.5f)}),
                                      Words({2, 0xFFFFFFFF, 1}), Words({3, 0x80000001, FloatBits(0.5f)})})
        mEngine->Send(packet);
    // 12 to 15 bytes are three words.
    mEngine->Send(Words({2, 512, 1}) + "ABCD");
    EXPECT_EQ(NextFrame(), State("top", 1));
    mEngine->Send(Words({3, 256, FloatBits(0.75f)}) + "AB");
    EXPECT_EQ(NextFrame(), Feedback("s", 75, "0.750"));

    // Values that are not numbers or out of range are clamped as 0 and saturated.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    mEngine->Send(Words({3, 256, FloatBits(nan)}));
    mEngine->Send(Words({3, 256, FloatBits(1e30f)}));
    mDeck->SendEvent("dialRotate", kDial, "s", {{"ticks", 1}});
    std::string packet = NextPacket();
    EXPECT_EQ(packet.substr(0, 16), Words({5, 256}));
    // Whatever the engine's huge value shows as, one tick from it stays within 0 to 1.
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= uint32_t(std::stoul(packet.substr(16 + 2 * i, 2), nullptr, 16)) << (8 * i);
    float value;
    std::memcpy(&value, &bits, 4);
    EXPECT_TRUE(value >= 0.0f && value <= 1.0f) << value;
}

TEST_F(PluginEndToEnd, InspectorGetsItsStatusOnlyWhileOpen)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    Appear(kMute, "i");
    EXPECT_EQ(NextFrame(), State("i", 0));
    EXPECT_EQ(NextFrame(), Settings("i", {{"ButtonID", 1}, {"Icon", ""}}));

    // Appearing: the full status, with the overlay names, sorted.
    mDeck->SendEvent("propertyInspectorDidAppear", kMute, "i", nullptr);
    json full = ButtonStatus(1, "", true);
    full["Icon-opts"] = {"cross", "ring", "star"};
    EXPECT_EQ(NextFrame(), ToInspector(kMute, "i", full));

    // A changed setting: rebinding, saving, then the short status. IDs typed in stay in 1 to 300.
    ToPlugin(kMute, "i", "ButtonID", 1000);
    EXPECT_EQ(NextFrame(), State("i", 0));
    EXPECT_EQ(NextFrame(), Settings("i", {{"ButtonID", 300}, {"Icon", ""}}));
    EXPECT_EQ(NextFrame(), ToInspector(kMute, "i", ButtonStatus(300, "", true)));
    ToPlugin(kMute, "i", "ButtonID", 0);
    EXPECT_EQ(NextFrame(), State("i", 0));
    EXPECT_EQ(NextFrame(), Settings("i", {{"ButtonID", 1}, {"Icon", ""}}));
    EXPECT_EQ(NextFrame(), ToInspector(kMute, "i", ButtonStatus(1, "", true)));
    // A key outside the table still saves and reports.
    ToPlugin(kMute, "i", "Colour", "red");
    EXPECT_EQ(NextFrame(), Settings("i", {{"ButtonID", 1}, {"Icon", ""}}));
    EXPECT_EQ(NextFrame(), ToInspector(kMute, "i", ButtonStatus(1, "", true)));

    // Closed: settings are still saved, but no status goes out.
    mDeck->SendEvent("propertyInspectorDidDisappear", kMute, "i", nullptr);
    ToPlugin(kMute, "i", "ButtonID", 5);
    EXPECT_EQ(NextFrame(), State("i", 0));
    EXPECT_EQ(NextFrame(), Settings("i", {{"ButtonID", 5}, {"Icon", ""}}));
    mDeck->SendEvent("keyDown", kMute, "i");
    EXPECT_EQ(NextFrame(), State("i", 0));

    // A dial's status: its own fields, the numbers as "%.3g" texts.
    Appear(kDial, "d", {{"SliderID", 3}, {"SliderValueStep", 0.125}});
    EXPECT_EQ(NextFrame(), Feedback("d", 0, "0.000"));
    mDeck->SendEvent("propertyInspectorDidAppear", kDial, "d", nullptr);
    json dial = {{"ButtonID", 3},           {"ButtonID-enab", false},        {"ButtonID-vis", false},
                 {"Camera-vis", false},     {"Connected", true},             {"Icon-vis", false},
                 {"SliderDefValue", "0"},   {"SliderDefValue-vis", true},    {"SliderID", 3},
                 {"SliderID-vis", true},    {"SliderTapValueStep", "0.05"},  {"SliderTapValueStep-vis", true},
                 {"SliderValueStep", "0.125"}, {"SliderValueStep-vis", true}};
    EXPECT_EQ(NextFrame(), ToInspector(kDial, "d", dial));

    // A path button's status shows its camera.
    Appear(kPath, "p", {{"Camera", 2}});
    EXPECT_EQ(NextFrame(), State("p", 0));
    mDeck->SendEvent("propertyInspectorDidAppear", kPath, "p", nullptr);
    json path = {{"ButtonID", 347},         {"ButtonID-enab", false},        {"ButtonID-vis", true},
                 {"Camera", 2},             {"Camera-vis", true},            {"Connected", true},
                 {"Icon-vis", false},       {"SliderDefValue-vis", false},   {"SliderID-vis", false},
                 {"SliderTapValueStep-vis", false}, {"SliderValueStep-vis", false}};
    EXPECT_EQ(NextFrame(), ToInspector(kPath, "p", path));
}

// Checks one "setImage" frame: context, state, and a PNG of the base image's size whose pixels
// are the overlay's where it is opaque and the base's where it is clear. An empty overlay path
// means the base alone.
void ExpectImage(const json& frame, const std::string& context, int state, const std::string& basePath,
                 const std::string& overlayPath)
{
    ASSERT_EQ(frame.value("event", ""), "setImage") << frame.dump().substr(0, 300);
    EXPECT_EQ(frame.value("context", ""), context);
    EXPECT_EQ(frame["payload"]["state"], state);
    EXPECT_EQ(frame["payload"]["target"], 0);
    Rgba sent, base, overlay;
    std::string error;
    ASSERT_TRUE(DecodePngDataUrl(frame["payload"]["image"].get<std::string>(), sent, error)) << error;
    ASSERT_TRUE(LoadPng(basePath, base, error)) << error;
    ASSERT_EQ(sent.width, base.width);
    ASSERT_EQ(sent.height, base.height);
    if (!overlayPath.empty())
    {
        ASSERT_TRUE(LoadPng(overlayPath, overlay, error)) << error;
    }
    size_t fromOverlay = 0, fromBase = 0, wrong = 0;
    for (uint32_t y = 0; y < base.height; ++y)
        for (uint32_t x = 0; x < base.width; ++x)
        {
            const uint8_t* want = base.At(x, y);
            if (!overlayPath.empty())
            {
                // The overlay is scaled to the base: sample it at the same relative place.
                const uint8_t* o = overlay.At(uint32_t(uint64_t(x) * overlay.width / base.width),
                                              uint32_t(uint64_t(y) * overlay.height / base.height));
                bool nearEdge = false;
                if (overlay.width != base.width)
                {
                    // Bilinear scaling blurs the overlay's edges: judge only pixels well inside.
                    for (int dy = -1; dy <= 1 && !nearEdge; ++dy)
                        for (int dx = -1; dx <= 1 && !nearEdge; ++dx)
                        {
                            int64_t sx = int64_t(x) * overlay.width / base.width + dx, sy = int64_t(y) * overlay.height / base.height + dy;
                            if (sx < 0 || sy < 0 || sx >= overlay.width || sy >= overlay.height)
                                continue;
                            nearEdge = overlay.At(uint32_t(sx), uint32_t(sy))[3] != o[3];
                        }
                }
                if (nearEdge)
                    continue;
                if (o[3] == 255)
                    want = o, ++fromOverlay;
                else
                    ++fromBase;
            }
            const uint8_t* got = sent.At(x, y);
            wrong += got[0] != want[0] || got[1] != want[1] || got[2] != want[2] || got[3] != want[3];
        }
    EXPECT_EQ(wrong, 0u) << "pixels of state " << state << " that are neither base nor overlay";
    if (!overlayPath.empty())
    {
        EXPECT_GT(fromOverlay, 0u);
        EXPECT_GT(fromBase, 0u);
    }
}

TEST_F(PluginEndToEnd, ChoosingAnIconSendsOneComposedImagePerState)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    const std::string button = mFolder.Images() + "/button/", overlay = mFolder.Images() + "/overlay/";
    Appear(kMute, "m", {{"ButtonID", 1}});
    EXPECT_EQ(NextFrame(), State("m", 0));
    Appear(kRecord, "r", {{"ButtonID", 2}});
    EXPECT_EQ(NextFrame(), State("r", 0));

    ToPlugin(kMute, "m", "Icon", "star");
    for (int i = 0; i < 2; ++i)
        ExpectImage(NextFrame(), "m", i, button + "general_mute_0" + std::to_string(i) + "@2x.png", overlay + "star.png");
    EXPECT_EQ(NextFrame(), Settings("m", {{"ButtonID", 1}, {"Icon", "star"}}));

    const char* pairs[] = {"00", "01", "10", "11"};
    ToPlugin(kRecord, "r", "Icon", "ring");
    for (int i = 0; i < 4; ++i)
        ExpectImage(NextFrame(), "r", i, button + "general_dual_record_arm_" + pairs[i] + "@2x.png", overlay + "ring.png");
    EXPECT_EQ(NextFrame(), Settings("r", {{"ButtonID", 2}, {"Icon", "ring"}}));

    // The same icon again, in another case: no images, the name stays as first chosen.
    ToPlugin(kMute, "m", "Icon", "STAR");
    EXPECT_EQ(NextFrame(), Settings("m", {{"ButtonID", 1}, {"Icon", "star"}}));

    // An overlay of half the size is scaled up over the whole button.
    ToPlugin(kMute, "m", "Icon", "cross");
    for (int i = 0; i < 2; ++i)
        ExpectImage(NextFrame(), "m", i, button + "general_mute_0" + std::to_string(i) + "@2x.png", overlay + "cross.png");
    EXPECT_EQ(NextFrame(), Settings("m", {{"ButtonID", 1}, {"Icon", "cross"}}));

    // No icon: the base images alone.
    ToPlugin(kRecord, "r", "Icon", "");
    for (int i = 0; i < 4; ++i)
        ExpectImage(NextFrame(), "r", i, button + "general_dual_record_arm_" + pairs[i] + "@2x.png", "");
    EXPECT_EQ(NextFrame(), Settings("r", {{"ButtonID", 2}, {"Icon", ""}}));

    // An icon set in the saved settings is composed as the action appears.
    Appear(kMute, "again", {{"ButtonID", 3}, {"Icon", "ring"}});
    for (int i = 0; i < 2; ++i)
        ExpectImage(NextFrame(), "again", i, button + "general_mute_0" + std::to_string(i) + "@2x.png", overlay + "ring.png");
    EXPECT_EQ(NextFrame(), State("again", 0));
}

TEST_F(PluginEndToEnd, IconAndButtonNamesThatAreNotPlainFileNamesLoadNothing)
{
    // Images a name that leaves its folder would reach: an opaque overlay that would cover the
    // whole button, and base images of another button.
    const std::string images = mFolder.Images(), button = images + "/button/";
    const std::string cover = ReadFile(button + "general_dual_record_arm_10@2x.png");
    ASSERT_FALSE(cover.empty());
    std::filesystem::create_directory(images + "/overlay/sub");
    for (const std::string& file : {images + "/evil.png", images + "/overlay/sub/evil.png", images + "/overlay/a:evil.png",
                                    images + "/overlay/...png", images + "/overlay/..png"})
        WriteFile(file, cover);
    WriteFile(images + "/evil_00@2x.png", cover);
    WriteFile(images + "/evil_01@2x.png", cover);
    ASSERT_NO_FATAL_FAILURE(StartAll());

    Appear(kMute, "m", {{"ButtonID", 1}});
    EXPECT_EQ(NextFrame(), State("m", 0));
    for (const char* icon : {"../evil", "sub/evil", "sub\\evil", "a:evil", "..", "."})
    {
        SCOPED_TRACE(icon);
        ToPlugin(kMute, "m", "Icon", icon);
        for (int i = 0; i < 2; ++i)
            ExpectImage(NextFrame(), "m", i, button + "general_mute_0" + std::to_string(i) + "@2x.png", "");
        EXPECT_EQ(NextFrame(), Settings("m", {{"ButtonID", 1}, {"Icon", icon}}));
    }

    // A button name from the action identifier that climbs out of the button folder finds no
    // base image: each state's image is the bare data URL prefix.
    const std::string climber = "com.quenstrel.deck.general.x/../../evil";
    Appear(climber, "c", {{"ButtonID", 2}});
    EXPECT_EQ(NextFrame(), State("c", 0));
    ToPlugin(climber, "c", "Icon", "star");
    for (int i = 0; i < 2; ++i)
    {
        json frame = NextFrame();
        EXPECT_EQ(frame.value("event", ""), "setImage");
        EXPECT_EQ(frame["payload"]["image"], "data:image/png;base64,");
        EXPECT_EQ(frame["payload"]["state"], i);
    }
}

// Installed under a folder whose path is far longer than the 260 characters a Windows path may
// have: the program starts from there with the library beside it, finds its overlays and
// composes its images from that folder, and its keys reach the engine.
TEST_F(PluginEndToEnd, RunsInstalledUnderAFolderPathOfMoreThan260Characters)
{
    std::string subfolder;
    for (char c : {'a', 'b', 'c', 'd', 'e'})
        subfolder += std::string(subfolder.empty() ? "" : "/") + std::string(110, c) + " folder";
    PluginFolder folder(subfolder);
    ASSERT_TRUE(folder.Installed()) << folder.InstallLog();
    ASSERT_GT(folder.Root().size(), 580u);

    ASSERT_NO_FATAL_FAILURE(StartEngine());
    ASSERT_NO_FATAL_FAILURE(StartPlugin(folder.Program()));
    ASSERT_TRUE(mEngine->KeepAlive()) << mEngine->Output();
    EXPECT_EQ(MappedLibrary(mDeck->PluginPid()), folder.Root() + "/lib/libQuenstrelEngine.Common.so");

    Appear(kMute, "m", {{"ButtonID", 1}});
    EXPECT_EQ(NextFrame(), State("m", 0));
    mDeck->SendEvent("propertyInspectorDidAppear", kMute, "m", nullptr);
    json full = ButtonStatus(1, "", true);
    full["Icon-opts"] = {"cross", "ring", "star"};
    EXPECT_EQ(NextFrame(), ToInspector(kMute, "m", full));
    ToPlugin(kMute, "m", "Icon", "star");
    for (int i = 0; i < 2; ++i)
        ExpectImage(NextFrame(), "m", i, folder.Images() + "/button/general_mute_0" + std::to_string(i) + "@2x.png",
                    folder.Images() + "/overlay/star.png");
    EXPECT_EQ(NextFrame(), Settings("m", {{"ButtonID", 1}, {"Icon", "star"}}));
    mDeck->SendEvent("keyDown", kMute, "m");
    EXPECT_EQ(NextPacket(), Words({3, 1}));

    // Ended here, while its folder is still there.
    TestSupport::ChildResult result = mDeck->Close();
    mDeck.reset();
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0);
}

TEST_F(PluginEndToEnd, WithoutAnImagesFolderThereAreNoOverlaysAndNoImages)
{
    ASSERT_GT(std::filesystem::remove_all(mFolder.Images()), 0u);
    ASSERT_NO_FATAL_FAILURE(StartAll());
    Appear(kMute, "m");
    EXPECT_EQ(NextFrame(), State("m", 0));
    EXPECT_EQ(NextFrame(), Settings("m", {{"ButtonID", 1}, {"Icon", ""}}));
    mDeck->SendEvent("propertyInspectorDidAppear", kMute, "m", nullptr);
    json full = ButtonStatus(1, "", true);
    full["Icon-opts"] = nullptr;
    EXPECT_EQ(NextFrame(), ToInspector(kMute, "m", full));
    ToPlugin(kMute, "m", "Icon", "star");
    for (int i = 0; i < 2; ++i)
    {
        json frame = NextFrame();
        EXPECT_EQ(frame.value("event", ""), "setImage");
        EXPECT_EQ(frame["payload"]["image"], "data:image/png;base64,");
    }
}

TEST_F(PluginEndToEnd, OverlayNamesOutsideAsciiAreOfferedAsUtf8)
{
    const std::string overlay = mFolder.Images() + "/overlay/";
    WriteFile(overlay + "\xC3\xA9toile.png", ReadFile(overlay + "star.png"));
    ASSERT_NO_FATAL_FAILURE(StartAll());
    Appear(kMute, "m", {{"ButtonID", 1}});
    EXPECT_EQ(NextFrame(), State("m", 0));
    mDeck->SendEvent("propertyInspectorDidAppear", kMute, "m", nullptr);
    json full = ButtonStatus(1, "", true);
    full["Icon-opts"] = {"cross", "ring", "star", "\xC3\xA9toile"};
    EXPECT_EQ(NextFrame(), ToInspector(kMute, "m", full));
    ToPlugin(kMute, "m", "Icon", "\xC3\xA9toile");
    for (int i = 0; i < 2; ++i)
        ExpectImage(NextFrame(), "m", i, mFolder.Images() + "/button/general_mute_0" + std::to_string(i) + "@2x.png",
                    overlay + "star.png");
}

TEST_F(PluginEndToEnd, EngineGoingAwayResetsEveryButtonAndItsReturnIsShown)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    Appear(kMute, "a", {{"ButtonID", 1}});
    EXPECT_EQ(NextFrame(), State("a", 0));
    Appear(kDial, "d", {{"SliderID", 1}});
    EXPECT_EQ(NextFrame(), Feedback("d", 0, "0.000"));
    Appear(kMute, "loose", {{"ButtonID", 999}});  // unbound: no "setState" when the engine goes
    mEngine->Send(Words({2, 1, 1}));
    EXPECT_EQ(NextFrame(), State("a", 1));
    mDeck->SendEvent("propertyInspectorDidAppear", kMute, "a", nullptr);
    json full = ButtonStatus(1, "", true);
    full["Icon-opts"] = {"cross", "ring", "star"};
    EXPECT_EQ(NextFrame(), ToInspector(kMute, "a", full));

    // Gone: within about 1.5 s every record in order, the inspector told, every bound record
    // reset to 0; the next tick shows the button's state 0 once more, since it showed 1.
    mEngine->Kill();
    EXPECT_EQ(NextFrame(), ToInspector(kMute, "a", ButtonStatus(1, "", false)));
    EXPECT_EQ(NextFrame(), State("a", 0));
    EXPECT_EQ(NextFrame(), State("d", 0));
    EXPECT_EQ(NextFrame(), State("a", 0));

    // Keys while it is away are dropped, not fatal.
    mDeck->SendEvent("keyDown", kMute, "a");
    EXPECT_EQ(NextFrame(), State("a", 0));

    // Back: the open inspector shows it, and keys reach the new engine.
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    EXPECT_EQ(NextFrame(), ToInspector(kMute, "a", ButtonStatus(1, "", true)));
    mDeck->SendEvent("keyDown", kMute, "a");
    EXPECT_EQ(NextPacket(), Words({3, 1}));
    EXPECT_EQ(NextFrame(), State("a", 0));
    mEngine->Send(Words({2, 1, 1}));
    EXPECT_EQ(NextFrame(), State("a", 1));
}

// An engine that stops reading for longer than the sender's wait: keys "a" (slot 5) and "b"
// (slot 6), with the inspector of "a" open, so that the engine's going and coming show.
class EngineStopsReading : public PluginEndToEnd
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PluginEndToEnd::SetUp());
        ASSERT_NO_FATAL_FAILURE(StartAll());
        Appear(kMute, "a", {{"ButtonID", 5}});
        EXPECT_EQ(NextFrame(), State("a", 0));
        Appear(kMute, "b", {{"ButtonID", 6}});
        EXPECT_EQ(NextFrame(), State("b", 0));
        mDeck->SendEvent("propertyInspectorDidAppear", kMute, "a", nullptr);
        json full = ButtonStatus(5, "", true);
        full["Icon-opts"] = {"cross", "ring", "star"};
        EXPECT_EQ(NextFrame(), ToInspector(kMute, "a", full));
    }

    void Key(const std::string& event, const std::string& context)
    {
        mDeck->SendEvent(event, kMute, context);
        EXPECT_EQ(NextFrame(), State(context, 0));
    }

    // A write waited in vain: the plugin counts the engine gone.
    void ExpectEngineLost()
    {
        EXPECT_EQ(NextFrame(), ToInspector(kMute, "a", ButtonStatus(5, "", false)));
        EXPECT_EQ(NextFrame(), State("a", 0));
        EXPECT_EQ(NextFrame(), State("b", 0));
    }

    // Reading again; the plugin's next write finds the slot freed.
    void ReleaseAndExpectEngineBack()
    {
        mEngine->Release();
        EXPECT_EQ(NextFrame(), ToInspector(kMute, "a", ButtonStatus(5, "", true)));
    }

    // The packets up to and including last.
    std::vector<std::string> PacketsUntil(const std::string& last)
    {
        std::vector<std::string> packets;
        while (!HasFailure() && (packets.empty() || packets.back() != last))
            packets.push_back(NextPacket());
        return packets;
    }

    // Each press of the slot followed by its release before the next press, none left open.
    static void ExpectPressesMatched(const std::vector<std::string>& packets, uint32_t slot)
    {
        bool down = false;
        std::string seen;
        for (const std::string& packet : packets)
        {
            const bool press = packet == Words({3, slot}), release = packet == Words({4, slot});
            if (!press && !release)
                continue;
            seen += press ? "down " : "up ";
            EXPECT_NE(press, down) << "slot " << slot << ": " << seen;
            down = press;
        }
        EXPECT_FALSE(down) << "slot " << slot << " left pressed: " << seen;
    }
};

// The press went out at once, the release waited its turn in vain and was dropped. Once the
// engine reads again it gets the release after the press, and then the next key's packet.
TEST_F(EngineStopsReading, AKeyTappedMeanwhileIsReleasedOnceItReadsAgain)
{
    ASSERT_TRUE(mEngine->Hold(Words({3, 5}))) << mEngine->Output();
    Key("keyDown", "a");
    ASSERT_TRUE(mEngine->Holding()) << mEngine->Output();
    Key("keyUp", "a");
    ASSERT_NO_FATAL_FAILURE(ExpectEngineLost());
    ASSERT_NO_FATAL_FAILURE(ReleaseAndExpectEngineBack());
    Key("keyDown", "b");
    EXPECT_EQ(NextPacket(), Words({3, 5}));
    EXPECT_EQ(NextPacket(), Words({4, 5}));
    EXPECT_EQ(NextPacket(), Words({3, 6}));
}

// A press that waited behind the taken slot and was dropped has no release: the engine never
// sees the key, though its release comes after the engine is back.
TEST_F(EngineStopsReading, AKeyPressedMeanwhileAndDroppedSendsNoRelease)
{
    ASSERT_TRUE(mEngine->Hold(Words({3, 6}))) << mEngine->Output();
    Key("keyDown", "b");
    ASSERT_TRUE(mEngine->Holding()) << mEngine->Output();
    Key("keyDown", "a");
    ASSERT_NO_FATAL_FAILURE(ExpectEngineLost());
    ASSERT_NO_FATAL_FAILURE(ReleaseAndExpectEngineBack());
    Key("keyUp", "a");
    Key("keyUp", "b");
    const std::vector<std::string> packets = PacketsUntil(Words({4, 6}));
    ExpectPressesMatched(packets, 5);
    ExpectPressesMatched(packets, 6);
    // On a machine so loaded that the press waited past the engine's return it got through:
    // then so did its release.
    EXPECT_TRUE(packets.size() == 2 || packets.size() == 4) << ::testing::PrintToString(packets);
}

// The same key pressed again after its release was dropped: the owed release goes first, never
// after the new press, which it would end.
TEST_F(EngineStopsReading, TheSameKeyPressedAgainIsNotEndedByTheOwedRelease)
{
    ASSERT_TRUE(mEngine->Hold(Words({3, 5}))) << mEngine->Output();
    Key("keyDown", "a");
    ASSERT_TRUE(mEngine->Holding()) << mEngine->Output();
    Key("keyUp", "a");
    ASSERT_NO_FATAL_FAILURE(ExpectEngineLost());
    Key("keyDown", "a");
    ASSERT_NO_FATAL_FAILURE(ReleaseAndExpectEngineBack());
    Key("keyUp", "a");
    Key("keyDown", "b");
    const std::vector<std::string> packets = PacketsUntil(Words({3, 6}));
    ExpectPressesMatched(packets, 5);
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.front(), Words({3, 5}));
}

TEST_F(PluginEndToEnd, PluginStartsBeforeTheEngine)
{
    ASSERT_NO_FATAL_FAILURE(StartPlugin());
    Appear(kMute, "a", {{"ButtonID", 1}});
    EXPECT_EQ(NextFrame(), State("a", 0));
    mDeck->SendEvent("propertyInspectorDidAppear", kMute, "a", nullptr);
    json full = ButtonStatus(1, "", false);
    full["Icon-opts"] = {"cross", "ring", "star"};
    EXPECT_EQ(NextFrame(), ToInspector(kMute, "a", full));
    // No engine: the key waits its turn on the sender, and is dropped unless an engine comes
    // within the sender's wait.
    mDeck->SendEvent("keyDown", kMute, "a");
    EXPECT_EQ(NextFrame(), State("a", 0));
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    EXPECT_EQ(NextFrame(), ToInspector(kMute, "a", ButtonStatus(1, "", true)));
    mEngine->Send(Words({1}));
    std::string packet = NextPacket();
    if (packet == Words({3, 1}))
        packet = NextPacket();
    EXPECT_EQ(packet, Words({1, 2}));
}

// Frames nested far deeper than any the plugin reads are dropped whole, wherever the depth is:
// copying or printing such a value would recurse past the end of the stack. The plugin goes on.
TEST_F(PluginEndToEnd, FramesNestedTooDeepAreDroppedAndThePluginGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    Appear(kMute, "k7", {{"ButtonID", 7}});
    EXPECT_EQ(NextFrame(), State("k7", 0));

    const std::string deep = TestSupport::NestedJson(100000);
    const std::string key = R"({"event":"keyDown","action":")" + kMute + R"(","context":"k7","device":"D1",)";
    mDeck->SendText(key + R"("payload":)" + deep + "}");
    mDeck->SendText(key + R"("payload":{"settings":)" + deep + "}}");
    mDeck->SendText(key + R"("payload":{},"unread":)" + deep + "}");
    mDeck->SendText(R"({"event":"deviceDidConnect","device":"D1","deviceInfo":)" + deep + "}");
    mDeck->SendText(R"({"event":)" + deep + "}");

    // Had any of them been handled, the engine would have seen a key press or a device first.
    mDeck->SendEvent("keyUp", kMute, "k7");
    EXPECT_EQ(NextPacket(), Words({4, 7}));
    EXPECT_EQ(NextFrame(), State("k7", 0));
    mDeck->SendEvent("keyDown", kMute, "k7");
    EXPECT_EQ(NextPacket(), Words({3, 7}));
    EXPECT_EQ(NextFrame(), State("k7", 0));
}

// Channels the plugin cannot open: named objects of the wrong type are in the way. Key presses
// and dial turns are then dropped, and the plugin goes on.
TEST_F(PluginEndToEnd, ChannelsThatCannotStartDropWhatIsSent)
{
    for (const char* name : {"StreamDeckToQuenstrel_SharedMemory", "QuenstrelToStreamDeck_SharedMemory"})
        ASSERT_TRUE(std::filesystem::create_directory(mIpc.Path() + "/" + name));
    ASSERT_NO_FATAL_FAILURE(StartPlugin());
    Appear(kMute, "a", {{"ButtonID", 1}});
    EXPECT_EQ(NextFrame(), State("a", 0));
    Appear(kDial, "d", {{"SliderID", 1}});
    EXPECT_EQ(NextFrame(), Feedback("d", 0, "0.000"));
    mDeck->SendEvent("keyDown", kMute, "a");
    EXPECT_EQ(NextFrame(), State("a", 0));
    mDeck->SendEvent("dialRotate", kDial, "d", {{"ticks", 5}});
    mDeck->SendFrame({{"event", "deviceDidConnect"}, {"device", "D1"}});
    volatile float step = 0.02f;
    float v = 5 * step;
    EXPECT_EQ(NextFrame(), Feedback("d", int(v * 100.0f), "0.100"));
    mDeck->SendEvent("propertyInspectorDidAppear", kMute, "a", nullptr);
    json full = ButtonStatus(1, "", false);
    full["Icon-opts"] = {"cross", "ring", "star"};
    EXPECT_EQ(NextFrame(), ToInspector(kMute, "a", full));
}

// A channel whose file another process holds locked, before the engine has made it whole, holds
// up neither the plugin's start (it registers) nor the channel for good: once the hold is gone,
// the channel opens on the next tick, as for an engine that comes late.
TEST_F(PluginEndToEnd, AChannelHeldByAnotherProcessOpensOnceLetGo)
{
    auto tamperer = TestSupport::StartFileTamperer();
    ASSERT_TRUE(tamperer->Ready());
    tamperer->Do("lock " + mIpc.Path() + "/StreamDeckToQuenstrel_SharedMemory", "locked");
    ASSERT_NO_FATAL_FAILURE(StartPlugin());
    Appear(kMute, "a", {{"ButtonID", 1}});
    EXPECT_EQ(NextFrame(), State("a", 0));
    mDeck->SendEvent("keyDown", kMute, "a");
    EXPECT_EQ(NextFrame(), State("a", 0));

    tamperer->Do("unlock", "unlocked");
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    ASSERT_TRUE(mEngine->KeepAlive()) << mEngine->Output();
    // The press made while the channel was closed is gone, and so its release: the next packet
    // is the next press.
    mDeck->SendEvent("keyUp", kMute, "a");
    EXPECT_EQ(NextFrame(), State("a", 0));
    mDeck->SendEvent("keyDown", kMute, "a");
    EXPECT_EQ(NextPacket(), Words({3, 1}));
    EXPECT_EQ(NextFrame(), State("a", 0));
}

// An engine that makes its channels anew, the old files removed (as a clean start may): the
// plugin leaves the old objects, which lead nowhere, for the new ones on its next tick, both ways.
TEST_F(PluginEndToEnd, ChannelsTheEngineMakesAnewAreTakenUp)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    Appear(kMute, "a", {{"ButtonID", 1}});
    EXPECT_EQ(NextFrame(), State("a", 0));
    mEngine->Send(Words({2, 1, 1}));
    EXPECT_EQ(NextFrame(), State("a", 1));

    mEngine->Kill();
    for (const char* channel : {"StreamDeckToQuenstrel", "QuenstrelToStreamDeck"})
        for (const char* object : {"_SharedMemory", "ProcessData", "DataProcessed"})
            ASSERT_TRUE(std::filesystem::remove(mIpc.Path() + "/" + channel + object)) << channel << object;
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    ASSERT_TRUE(mEngine->KeepAlive()) << "the plugin writes to the new engine's channel\n" << mEngine->Output();

    // The engine's going shows as state 0; what comes after it is the new engine's work.
    mDeck->SendEvent("keyDown", kMute, "a");
    EXPECT_EQ(NextPacket(), Words({3, 1}));
    // The button showed 1 before the engine went and has shown 0 since: a 1 is the new engine's.
    mEngine->Send(Words({2, 1, 1}));
    json frame = NextFrame();
    while (frame == State("a", 0))
        frame = NextFrame();
    EXPECT_EQ(frame, State("a", 1)) << "the plugin reads the new engine's channel";
}

}  // namespace
}  // namespace EndToEnd
