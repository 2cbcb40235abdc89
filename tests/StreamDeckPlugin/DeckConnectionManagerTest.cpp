#include "DeckConnectionManager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DeckPluginBase.h"
#include "JsonReading.h"
#include "StandIn.h"
#include "../support/websocket/WebSocketPeer.h"
#include "NestedJson.h"

using namespace DeckTest;

namespace
{

// Records every handler call as one line: the handler's name and its arguments in order, JSON
// values in compact form. A context of "throw" makes the handler throw after recording, "throw-int"
// throw something that is no std::exception.
class RecordingPlugin : public DeckPluginBase
{
public:
    // Device and payload swap places between the override's parameters and the recorded line in no
    // handler: the arguments are listed as they come, with the payload dumped to text.
    void OnKeyDown(const std::string& a, const std::string& c, const nlohmann::json& p, const std::string& d) override
    {
        Record("OnKeyDown", {a, c, p.dump(), d});
    }
    void OnKeyUp(const std::string& a, const std::string& c, const nlohmann::json& p, const std::string& d) override
    {
        Record("OnKeyUp", {a, c, p.dump(), d});
    }
    void OnTouchTap(const std::string& a, const std::string& c, const nlohmann::json& p, const std::string& d) override
    {
        Record("OnTouchTap", {a, c, p.dump(), d});
    }
    void OnDialRotate(const std::string& a, const std::string& c, const nlohmann::json& p, const std::string& d) override
    {
        Record("OnDialRotate", {a, c, p.dump(), d});
    }
    void OnDialDown(const std::string& a, const std::string& c, const nlohmann::json& p, const std::string& d) override
    {
        Record("OnDialDown", {a, c, p.dump(), d});
    }
    void OnDialUp(const std::string& a, const std::string& c, const nlohmann::json& p, const std::string& d) override
    {
        Record("OnDialUp", {a, c, p.dump(), d});
    }
    void OnWillAppear(const std::string& a, const std::string& c, const nlohmann::json& p, const std::string& d) override
    {
        Record("OnWillAppear", {a, c, p.dump(), d});
    }
    void OnWillDisappear(const std::string& a, const std::string& c, const nlohmann::json& p,
                         const std::string& d) override
    {
        Record("OnWillDisappear", {a, c, p.dump(), d});
    }
    // The device comes first here and there is no context, so the second argument is the dumped
    // info.
    void OnDeviceDidConnect(const std::string& d, const nlohmann::json& info) override
    {
        Record("OnDeviceDidConnect", {d, info.dump()});
    }
    void OnDeviceDidDisconnect(const std::string& d) override { Record("OnDeviceDidDisconnect", {d}); }
    void OnPropertyInspectorDidAppear(const std::string& a, const std::string& c, const std::string& d) override
    {
        Record("OnPropertyInspectorDidAppear", {a, c, d});
    }
    void OnPropertyInspectorDidDisappear(const std::string& a, const std::string& c, const std::string& d) override
    {
        Record("OnPropertyInspectorDidDisappear", {a, c, d});
    }
    void OnSendToPlugin(const std::string& a, const std::string& c, const nlohmann::json& p, const std::string& d) override
    {
        Record("OnSendToPlugin", {a, c, p.dump(), d});
    }

    // Waits until at least count calls are recorded, then returns all of them.
    std::vector<std::string> WaitForCalls(size_t count)
    {
        // The result of the wait is dropped: at the deadline the caller gets what is there and
        // must check the size before indexing. The lock is still held while the vector is copied.
        std::unique_lock<std::mutex> lock(mLock);
        mChanged.wait_for(lock, kDeadline, [&] { return mCalls.size() >= count; });
        return mCalls;
    }

    // The thread each call ran on.
    std::vector<std::thread::id> Threads()
    {
        // Entry i belongs to call i of WaitForCalls, because Record appends to both vectors under
        // one lock.
        std::lock_guard<std::mutex> lock(mLock);
        return mThreads;
    }

private:
    // An empty argument still gets its separator, so a key press with only the context c reads
    // "OnKeyDown||c|null|". Missing and shifted arguments therefore show up in the comparison.
    void Record(const std::string& name, const std::vector<std::string>& args)
    {
        std::string line = name;
        for (const std::string& arg : args)
            line += "|" + arg;
        {
            std::lock_guard<std::mutex> lock(mLock);
            mCalls.push_back(line);
            mThreads.push_back(std::this_thread::get_id());
        }
        // The call is stored and the waiters are woken before anything is thrown, so a test can
        // still count a call whose handler failed.
        mChanged.notify_all();
        // The second argument is the context for all but the device events. A dumped JSON string
        // keeps its quotes, so device info can never equal the bare marker.
        if (args.size() > 1 && args[1] == "throw")
            throw std::runtime_error("handler failed");
        if (args.size() > 1 && args[1] == "throw-int")
            throw 42;
    }

    // Guards mCalls and mThreads, which the run thread fills while the test thread reads them.
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mCalls;
    std::vector<std::thread::id> mThreads;
};

// Compared as text with the frame received, so member order and the lack of spaces matter.
const char* const kRegistration = R"({"event":"registerPlugin","uuid":"TESTUUID"})";

// A connection manager running on its own thread against a fresh stand-in, registered.
class DeckConnectionManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failure here leaves mRunner unstarted, which TearDown checks for.
        ASSERT_NE(mStandIn.Port(), 0) << mStandIn.Process().StdOut();
        mManager = std::make_unique<DeckConnectionManager>(mStandIn.Port(), "TESTUUID", "registerPlugin");
        // Attached before the thread starts, so that the plugin is in place when the first event
        // arrives.
        mManager->Attach(mPlugin);
        // The flag is set only after Run has come back, and under the lock, so a waiter cannot
        // miss the change between its check and its sleep.
        mRunner = std::thread([this] {
            mManager->Run();
            std::lock_guard<std::mutex> lock(mRunLock);
            mRunReturned = true;
            mRunChanged.notify_all();
        });
        // Commands given before the connection is up are dropped, so the test body must not start
        // until the registration has been seen.
        ASSERT_TRUE(mStandIn.WaitFor("recv", kRegistration)) << mStandIn.Process().StdOut();
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, and joining a thread that
        // was never started would throw.
        if (!mRunner.joinable())
            return;
        mStandIn.Order("close");
        // Should the close go unanswered, a vanished peer ends the loop too.
        if (!WaitForRunToReturn())
            mStandIn.Process().Kill(9);
        // The thread uses the manager, the lock and the flag, so it must end before the fixture's
        // members go. Destroying a thread that is still joinable would also terminate the whole
        // test program.
        mRunner.join();
    }

    bool WaitForRunToReturn()
    {
        std::unique_lock<std::mutex> lock(mRunLock);
        // The predicate is checked before sleeping, so this returns true at once when Run ended
        // earlier, as in the tests that end the connection themselves.
        return mRunChanged.wait_for(lock, kDeadline, [this] { return mRunReturned; });
    }

    bool RunReturned()
    {
        // Gives the state at this moment without waiting; a false result means something only
        // after a sentinel has shown that the earlier frames were handled.
        std::lock_guard<std::mutex> lock(mRunLock);
        return mRunReturned;
    }

    // Sends a frame that must reach OnKeyDown, and returns every call recorded up to it.
    std::vector<std::string> CallsUpToSentinel(size_t before)
    {
        // Frames are handled in the order sent, so once the sentinel is recorded, anything sent
        // earlier has been either delivered or dropped. This proves that a frame was dropped
        // without waiting out a deadline. The parameter counts all calls expected since the
        // fixture started, earlier sentinels included.
        mStandIn.Order(R"(send {"event":"keyDown","context":"sentinel"})");
        std::vector<std::string> calls = mPlugin.WaitForCalls(before + 1);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one. Callers that index the result assert its size themselves.
        EXPECT_EQ(calls.size(), before + 1);
        if (!calls.empty())
        {
            EXPECT_EQ(calls.back(), "OnKeyDown||sentinel|null|");
        }
        return calls;
    }

    StandIn mStandIn;
    RecordingPlugin mPlugin;
    std::unique_ptr<DeckConnectionManager> mManager;
    std::thread mRunner;
    std::mutex mRunLock;
    std::condition_variable mRunChanged;
    // Guarded by mRunLock; set once by the run thread and not reset.
    bool mRunReturned = false;
};

struct EventCase
{
    const char* frame;
    const char* call;
};

}  // namespace

TEST_F(DeckConnectionManagerTest, RegistersOnceThenEachEventReachesItsHandlerOnTheRunThread)
{
    // Every member present, each handler in slot order; the arguments as the handler gets them.
    const std::string common = R"("action":"com.quenstrel.deck.general.mute","context":"CTX","device":"DEV")";
    const std::string payload = R"("payload":{"settings":{"ButtonID":7},"coordinates":{"column":1,"row":2},"name":"Caf\u00e9"})";
    const std::string payloadOut = R"({"coordinates":{"column":1,"row":2},"name":"Café","settings":{"ButtonID":7}})";
    const std::string args4 = "|com.quenstrel.deck.general.mute|CTX|" + payloadOut + "|DEV";
    const std::string args3 = "|com.quenstrel.deck.general.mute|CTX|DEV";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"keyDown", "OnKeyDown" + args4},
        {"keyUp", "OnKeyUp" + args4},
        {"touchTap", "OnTouchTap" + args4},
        {"dialRotate", "OnDialRotate" + args4},
        {"dialDown", "OnDialDown" + args4},
        {"dialUp", "OnDialUp" + args4},
        {"willAppear", "OnWillAppear" + args4},
        {"willDisappear", "OnWillDisappear" + args4},
        {"deviceDidConnect", "OnDeviceDidConnect|DEV|{\"name\":\"Stream Deck +\",\"size\":{\"columns\":4,\"rows\":2},\"type\":7}"},
        {"deviceDidDisconnect", "OnDeviceDidDisconnect|DEV"},
        {"propertyInspectorDidAppear", "OnPropertyInspectorDidAppear" + args3},
        {"propertyInspectorDidDisappear", "OnPropertyInspectorDidDisappear" + args3},
        {"sendToPlugin", "OnSendToPlugin" + args4},
    };
    // Each frame carries both payload and deviceInfo, so the expected lines also show which
    // members a handler is given: deviceDidConnect gets the info and not the payload,
    // deviceDidDisconnect the device alone.
    for (const auto& c : cases)
        mStandIn.Order("send {\"event\":\"" + c.first + "\"," + common + "," + payload +
                       R"(,"deviceInfo":{"type":7,"size":{"rows":2,"columns":4},"name":"Stream Deck +"}})");

    const std::vector<std::string> calls = mPlugin.WaitForCalls(cases.size());
    // Fatal, since the loop below indexes calls by the size of cases.
    ASSERT_EQ(calls.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(calls[i], cases[i].second) << "event " << cases[i].first;
    for (const std::thread::id& id : mPlugin.Threads())
        EXPECT_EQ(id, mRunner.get_id()) << "handlers run on the thread that runs the connection";
    // One connection was opened, and none of the events made the manager send a frame of its own.
    EXPECT_EQ(mStandIn.Texts("open"), std::vector<std::string>{"1"});
    EXPECT_EQ(mStandIn.Frames(), std::vector<std::string>{kRegistration}) << "the registration is sent once";
}

TEST_F(DeckConnectionManagerTest, FieldsOfTheWrongTypeOrMissingArriveEmptyOrNull)
{
    const EventCase cases[] = {
        {R"({"event":"keyDown"})", "OnKeyDown|||null|"},
        {R"({"event":"keyUp","context":5,"action":["x"],"device":{"id":"d"},"payload":"text"})", "OnKeyUp|||null|"},
        {R"({"event":"dialRotate","context":"c","payload":[1,2]})", "OnDialRotate||c|null|"},
        {R"({"event":"dialDown","context":"c","payload":null})", "OnDialDown||c|null|"},
        {R"({"event":"willAppear","context":"c","payload":{}})", "OnWillAppear||c|{}|"},
        {R"({"event":"deviceDidConnect","device":"d"})", "OnDeviceDidConnect|d|null"},
        {R"({"event":"deviceDidConnect","device":"d","deviceInfo":[1],"payload":{"a":1}})", "OnDeviceDidConnect|d|null"},
        {R"({"event":"sendToPlugin","context":"\u00fc\ud83d\ude00","payload":{"Icon":"star"}})",
         "OnSendToPlugin||\xc3\xbc\xf0\x9f\x98\x80|{\"Icon\":\"star\"}|"},
    };
    for (const EventCase& c : cases)
        mStandIn.Order(std::string("send ") + c.frame);
    const std::vector<std::string> calls = mPlugin.WaitForCalls(std::size(cases));
    ASSERT_EQ(calls.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(calls[i], cases[i].call) << cases[i].frame;
}

TEST_F(DeckConnectionManagerTest, DroppedMessagesLeaveTheConnectionUp)
{
    // Covers a binary frame, broken or empty text, a missing, empty or non-string event, and JSON
    // that is no object at the top. Event names must match exactly: a capital K or a trailing
    // space is enough for a drop.
    const char* const dropped[] = {
        "sendbin {\"event\":\"keyDown\",\"context\":\"binary\"}",
        "send {\"event\":\"keyDown\",\"context\":\"cut\"",
        "send not json at all",
        "send ",
        "send {\"context\":\"no event\"}",
        "send {\"event\":\"\",\"context\":\"empty event\"}",
        "send {\"event\":\"KeyDown\",\"context\":\"other case\"}",
        "send {\"event\":\"keyDown \",\"context\":\"trailing space\"}",
        "send {\"event\":\"keyPress\",\"context\":\"unknown\"}",
        "send {\"event\":7,\"context\":\"number\"}",
        "send [\"keyDown\"]",
        "send \"keyDown\"",
    };
    for (const char* order : dropped)
        mStandIn.Order(order);
    // One call in all, the sentinel, so none of the frames above reached a handler.
    EXPECT_EQ(CallsUpToSentinel(0).size(), 1u);

    // A handler that throws ends that message only; so does something that is no std::exception.
    mStandIn.Order(R"(send {"event":"keyUp","context":"throw"})");
    mStandIn.Order(R"(send {"event":"keyUp","context":"throw-int"})");
    // Three calls come before this sentinel: the first sentinel at index 0 and the two throwing
    // handlers at 1 and 2.
    const std::vector<std::string> calls = CallsUpToSentinel(3);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1], "OnKeyUp||throw|null|");
    EXPECT_EQ(calls[2], "OnKeyUp||throw-int|null|");

    // The sentinel came through after the exceptions, and these checks add that it did so on the
    // first connection and not on a new one.
    EXPECT_FALSE(RunReturned());
    EXPECT_TRUE(mStandIn.Texts("closed").empty()) << mStandIn.Process().StdOut();
    EXPECT_EQ(mStandIn.Texts("open").size(), 1u);
}

TEST_F(DeckConnectionManagerTest, FramesNestedDeeperThanTheLimitAreDroppedWhole)
{
    // The frame is a level of its own: a payload one level short of the limit reaches it.
    const std::string atLimit = TestSupport::NestedJson(kMaxJsonDepth - 1);
    // With the frame's own level this makes kMaxJsonDepth + 1, the smallest depth that must be
    // dropped.
    const std::string pastLimit = TestSupport::NestedJson(kMaxJsonDepth);
    mStandIn.Order(R"(send {"event":"keyDown","context":"at","payload":)" + atLimit + "}");
    mStandIn.Order(R"(send {"event":"keyDown","context":"past","payload":)" + pastLimit + "}");
    mStandIn.Order(R"(send {"event":"keyDown","context":"far","payload":)" + TestSupport::NestedJson(100000) + "}");
    // Too deep where nothing is read is too deep all the same.
    mStandIn.Order(R"(send {"event":"keyUp","context":"unread","payload":{},"x":)" + pastLimit + "}");
    mStandIn.Order(R"(send {"event":"deviceDidConnect","device":"at","deviceInfo":)" + atLimit + "}");
    mStandIn.Order(R"(send {"event":"deviceDidConnect","device":"past","deviceInfo":)" + pastLimit + "}");

    // Of the six frames only the two marked "at" may arrive, so the sentinel is the third call.
    const std::vector<std::string> calls = CallsUpToSentinel(2);
    ASSERT_EQ(calls.size(), 3u);
    // The payload text can be compared directly because NestedJson's output is the same as what
    // dump writes for it.
    EXPECT_EQ(calls[0], "OnKeyDown||at|" + atLimit + "|");
    EXPECT_EQ(calls[1], "OnDeviceDidConnect|at|" + atLimit);
    EXPECT_FALSE(RunReturned());
}

TEST_F(DeckConnectionManagerTest, EachCommandSendsItsFrameByteForByte)
{
    // The keys are deliberately out of order: the expected frame has them sorted as Alpha, Icon,
    // Zeta, at the inner level too.
    const nlohmann::json settings = nlohmann::json::parse(R"({"Zeta":1,"Alpha":{"b":[1,2.5,"x"],"a":null},"Icon":"\u00e9toile"})");
    struct Command
    {
        std::function<void(DeckConnectionManager&)> call;
        std::string frame;
    };
    // The expected frames also hold what the caller does not pass, such as "target":0 for an
    // image. In the raw strings \" and \n are JSON escapes for the real quote and newline in the
    // title. The lowest int is written as -2147483647 - 1 because 2147483648 does not fit an int
    // literal.
    const std::vector<Command> commands = {
        {[](DeckConnectionManager& m) { m.SetImage("data:image/png;base64,iVBOR", "ctx1", 1); },
         R"({"context":"ctx1","event":"setImage","payload":{"image":"data:image/png;base64,iVBOR","state":1,"target":0}})"},
        {[](DeckConnectionManager& m) { m.SetImage("", "ctx1", 0); },
         R"({"context":"ctx1","event":"setImage","payload":{"image":"","state":0,"target":0}})"},
        {[&](DeckConnectionManager& m) { m.SetSettings(settings, "ctx2"); },
         "{\"context\":\"ctx2\",\"event\":\"setSettings\",\"payload\":{\"Alpha\":{\"a\":null,\"b\":[1,2.5,\"x\"]},"
         "\"Icon\":\"\xc3\xa9toile\",\"Zeta\":1}}"},
        {[](DeckConnectionManager& m) { m.SetSettings(nullptr, "ctx2"); },
         R"({"context":"ctx2","event":"setSettings","payload":null})"},
        {[](DeckConnectionManager& m) { m.SetState(3, "ctx3"); },
         R"({"context":"ctx3","event":"setState","payload":{"state":3}})"},
        {[](DeckConnectionManager& m) { m.SetState(-2147483647 - 1, "ctx3"); },
         R"({"context":"ctx3","event":"setState","payload":{"state":-2147483648}})"},
        {[](DeckConnectionManager& m) { m.SetFeedback({{"value", 0.25}, {"indicator", 25}, {"title", "Vol \"A\"\n"}}, "ctx4"); },
         R"({"context":"ctx4","event":"setFeedback","payload":{"indicator":25,"title":"Vol \"A\"\n","value":0.25}})"},
        {[](DeckConnectionManager& m) {
             m.SendToPropertyInspector("com.quenstrel.deck.dial", "ctx\xe2\x82\xac", {{"SliderID", 4}, {"Icon", nullptr}});
         },
         "{\"action\":\"com.quenstrel.deck.dial\",\"context\":\"ctx\xe2\x82\xac\",\"event\":\"sendToPropertyInspector\","
         "\"payload\":{\"Icon\":null,\"SliderID\":4}}"},
    };
    for (const Command& command : commands)
        command.call(*mManager);
    // One more than the commands, for the registration, which is frame 0; command i is therefore
    // frame i + 1.
    const std::string total = std::to_string(commands.size() + 1);
    mStandIn.Order("wait-frames " + total + " 20000");
    ASSERT_TRUE(mStandIn.WaitFor("frames", total)) << mStandIn.Process().StdOut();
    const std::vector<std::string> frames = mStandIn.Frames();
    ASSERT_EQ(frames.size(), commands.size() + 1);
    for (size_t i = 0; i < commands.size(); ++i)
        EXPECT_EQ(frames[i + 1], commands[i].frame);
}

TEST_F(DeckConnectionManagerTest, CommandWithInvalidUtf8ThrowsAndSendsNothing)
{
    // Written out instead of EXPECT_THROW so that the message can be checked: the bad byte follows
    // b, a and d, hence index 3.
    try
    {
        mManager->SetState(1, "bad\xff");
        FAIL() << "no exception";
    }
    catch (const nlohmann::json::exception& e)
    {
        EXPECT_NE(std::string(e.what()).find("invalid UTF-8 byte at index 3"), std::string::npos) << e.what();
    }
    // 0xC3 opens a two-byte sequence that never gets its second byte, so this covers text that is
    // cut short.
    EXPECT_THROW(mManager->SetSettings({{"Icon", "\xc3"}}, "ctx"), nlohmann::json::exception);
    // A valid command afterwards must be the second frame, right after the registration. That
    // shows both that the failed ones sent nothing and that the connection still works.
    mManager->SetState(2, "good");
    mStandIn.Order("wait-frames 2 20000");
    ASSERT_TRUE(mStandIn.WaitFor("frames", "2"));
    EXPECT_EQ(mStandIn.Frames(), (std::vector<std::string>{kRegistration, R"({"context":"good","event":"setState","payload":{"state":2}})"}));
}

TEST_F(DeckConnectionManagerTest, CommandsFromFourThreadsArriveWhole)
{
    // Frames of several kilobytes, so that any interleaving of two writes would cut one.
    constexpr int kThreads = 4;
    // 4 threads of 100 commands plus the registration make the 401 frames awaited below.
    constexpr int kPerThread = 100;
    std::vector<std::thread> threads;
    // t is captured by value, since the loop changes it while the threads already run.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kPerThread; ++i)
            {
                // Length and letter follow from t and i alone, so the check below can rebuild the
                // text. Lengths run from 1000 to 1000 + 97 * 49 = 5753; thread 1 at i = 3 gives
                // 103 % 50 = 3, so 1291 times 'b'.
                const std::string pad(1000 + 97 * ((t * kPerThread + i) % 50), char('a' + t));
                mManager->SetFeedback({{"thread", t}, {"seq", i}, {"pad", pad}}, "ctx" + std::to_string(t));
            }
        });
    for (std::thread& thread : threads)
        thread.join();

    const int total = 1 + kThreads * kPerThread;
    mStandIn.Order("wait-frames " + std::to_string(total) + " 60000");
    ASSERT_TRUE(mStandIn.WaitFor("frames", std::to_string(total))) << mStandIn.Process().StdOut().substr(0, 2000);
    const std::vector<std::string> frames = mStandIn.Frames();
    ASSERT_EQ(frames.size(), size_t(total));
    // next[t] is the number the next frame of thread t must carry. Frames of different threads may
    // mix in any order, but those of one thread may not.
    int next[kThreads] = {};
    for (size_t i = 1; i < frames.size(); ++i)
    {
        const nlohmann::json frame = nlohmann::json::parse(frames[i]);
        const int t = frame["payload"]["thread"].get<int>();
        // Fatal, because t is about to index next.
        ASSERT_TRUE(t >= 0 && t < kThreads) << frames[i].substr(0, 200);
        const int seq = frame["payload"]["seq"].get<int>();
        // A lost, repeated or swapped frame of a thread breaks this count.
        EXPECT_EQ(seq, next[t]++) << "each thread's frames keep their order";
        const std::string pad(1000 + 97 * ((t * kPerThread + seq) % 50), char('a' + t));
        // Rebuilding the whole frame and comparing its text catches a cut or mixed write that
        // would still parse as JSON.
        EXPECT_EQ(frames[i], nlohmann::json({{"context", "ctx" + std::to_string(t)},
                                             {"event", "setFeedback"},
                                             {"payload", {{"thread", t}, {"seq", seq}, {"pad", pad}}}})
                                 .dump());
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kPerThread);
}

TEST_F(DeckConnectionManagerTest, RunReturnsWhenTheApplicationCloses)
{
    // The application ends the connection itself here; 1000 below is the WebSocket status for a
    // normal closure.
    mStandIn.Order("close");
    EXPECT_TRUE(WaitForRunToReturn());
    EXPECT_TRUE(mStandIn.WaitFor("closed", "1 1000"));
    // After the end every command is dropped without a fault.
    mManager->SetState(1, "ctx");
    mManager->SetImage("x", "ctx", 0);
}

TEST_F(DeckConnectionManagerTest, RunReturnsWhenTheApplicationVanishes)
{
    // A killed process sends no closing handshake, so Run has to notice the lost connection by
    // itself.
    mStandIn.Process().Kill(9);
    EXPECT_TRUE(WaitForRunToReturn());
}

TEST(DeckConnectionManager, CommandsBeforeRunAreDroppedAndRunReturnsForAnUnusablePort)
{
    RecordingPlugin plugin;
    // 70000 lies above 65535, the highest port there is; the others are negative or the ends of
    // the int range.
    for (int port : {70000, -1, 2147483647, -2147483647 - 1})
    {
        DeckConnectionManager manager(port, "U", "E");
        manager.Attach(plugin);
        // Nothing is connected yet, so these two must return without sending anything or waiting
        // for a connection.
        manager.SetState(1, "ctx");
        manager.SetFeedback(nullptr, "ctx");
        manager.Run();  // returns: the address is refused
    }
    // A count of 0 is met at once. That is enough here because Run was called on this very thread
    // and has already returned.
    EXPECT_TRUE(plugin.WaitForCalls(0).empty());
}

// An application that stops reading: frames pile up only to the cap, then the connection is
// closed and Run returns, as for any other end.
TEST(DeckConnectionManager, FramesTheApplicationDoesNotReadEndTheConnectionAtTheCap)
{
    auto peer = TestSupport::WebSocketPeer::Python({"noread"});
    ASSERT_GT(peer->Port(), 0);
    DeckConnectionManager manager(peer->Port(), "TESTUUID", "registerPlugin");
    // Set before the thread starts, so the cap of 4 MiB (4 << 20 bytes) holds from the first
    // frame.
    manager.SetMaxUnsentBytes(4 << 20);
    std::mutex lock;
    std::condition_variable changed;
    bool returned = false;
    // The thread uses the manager and these locals by reference, so it has to be joined before
    // they go out of scope.
    std::thread runner([&] {
        manager.Run();
        std::lock_guard<std::mutex> guard(lock);
        returned = true;
        changed.notify_all();
    });
    // Commands sent before the connection exists would be dropped and never count towards the cap.
    ASSERT_TRUE(peer->WaitFor("REQUEST /"));
    const nlohmann::json big = std::string(1 << 20, 's');
    bool ended = false;
    // Each command adds a little over 1 MiB, and what the system's socket buffers take does not
    // count as piled up, so more than four may be needed. The 50 ms pause gives the run thread
    // time to react and limits the loop to about 20 seconds.
    for (int i = 0; i < 400 && !ended; ++i)
    {
        manager.SetSettings(big, "ctx");
        std::unique_lock<std::mutex> guard(lock);
        ended = changed.wait_for(guard, std::chrono::milliseconds(50), [&] { return returned; });
    }
    {
        // Closing may take longer than one pause. If Run has already returned, the predicate holds
        // and this does not wait.
        std::unique_lock<std::mutex> guard(lock);
        ended = changed.wait_for(guard, kDeadline, [&] { return returned; });
    }
    if (!ended)
        peer->Process().Kill(9);  // ends the loop, so the thread can be joined
    runner.join();
    // ended keeps the verdict from before the kill. By now returned is true in either case, so it
    // could not tell the two apart.
    EXPECT_TRUE(ended) << "the connection held every unsent frame";
}
