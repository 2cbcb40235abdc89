// The peer helper every networking test stands on, against a python3 peer that answers what it
// is told, when it is told: a late answer must fail its own command and never be read as the
// next one's, and a port answer must name a port.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <chrono>
#include <string>

#include "PeerProcess.h"

using TestSupport::PeerProcess;
using std::chrono::milliseconds;

namespace
{

// "say TEXT" answers TEXT; "after MS TEXT" answers TEXT MS milliseconds later.
const char* kEchoScript = R"PY(
import sys, time
print("ready", flush=True)
for line in sys.stdin:
    command, _, text = line.rstrip("\n").partition(" ")
    if command == "after":
        ms, _, text = text.partition(" ")
        time.sleep(int(ms) / 1000.0)
    print(text, flush=True)
)PY";

}  // namespace

TEST(PeerProcessTest, ALateAnswerFailsItsCommandAndBreaksThePeer)
{
    auto peer = TestSupport::StartPythonPeer("echo peer", {"-c", kEchoScript}, "ready");
    ASSERT_TRUE(peer->Ready());
    ASSERT_EQ(peer->Do("say on time", "on"), "on time");

    std::string answer;
    EXPECT_NONFATAL_FAILURE(answer = peer->Do("after 10000 first", "first", milliseconds(300)), "no answer to");
    EXPECT_EQ(answer.rfind("broken: ", 0), 0u) << answer;
    EXPECT_FALSE(peer->Ready());
    // The late "first" must not be taken for this command's answer.
    const std::string next = peer->Do("say second", "second");
    EXPECT_EQ(next.rfind("broken: no answer to \"after 10000 first\"", 0), 0u) << next;
}

TEST(PeerProcessTest, PortAnswersNameAPortOrFail)
{
    auto peer = TestSupport::StartPythonPeer("echo peer", {"-c", kEchoScript}, "ready");
    ASSERT_TRUE(peer->Ready());
    struct sCase
    {
        std::string answer;
        int port;  // -1: no port, the command fails
    } cases[] = {
        {"port 1", 1},    {"port 65535", 65535}, {"port 0", -1},   {"port 65536", -1}, {"port -1", -1},
        {"port 80x", -1}, {"port ", -1},         {"port 099999", -1}, {"error [Errno 98]", -1},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.answer);
        int port = 0;
        if (c.port > 0)
            port = peer->DoPort("say " + c.answer, "port ");
        else
            EXPECT_NONFATAL_FAILURE(port = peer->DoPort("say " + c.answer, "port "), c.answer);
        EXPECT_EQ(port, c.port);
        EXPECT_TRUE(peer->Ready());  // an answer that came keeps the peer in step
    }
}

TEST(PeerProcessTest, APeerThatNeverStartsFailsAndIsSentNothing)
{
    std::unique_ptr<PeerProcess> peer;
    EXPECT_NONFATAL_FAILURE(
        peer.reset(new PeerProcess("silent peer", TestSupport::kPython3, {"-c", "import time; time.sleep(600)"}, "ready",
                                   milliseconds(300))),
        "no first line within 300 ms");
    EXPECT_FALSE(peer->Ready());
    EXPECT_EQ(peer->StartPort("port "), -1);
    EXPECT_EQ(peer->Do("say x", "x").rfind("broken: ", 0), 0u);
}
