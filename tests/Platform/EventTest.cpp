#include "Platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "Platform/LastError.h"
#include "Platform/Thread.h"
#include "ChildLimits.h"
#include "ThreadAsleep.h"

using namespace Quenstrel::Platform;
using namespace std::chrono_literals;

namespace
{

constexpr uint32_t kLong = 30000;  // a deadline no healthy wait comes near

// Unnamed and named events take different paths, and a wait that covers both kinds takes a third.
enum class Kinds
{
    Unnamed,
    Named,
    Mixed,  // events made in turn unnamed and named, so that every wait on several covers both
};

// Every test gets its own named-object directory.
class PlatformEvent : public ::testing::TestWithParam<Kinds>
{
protected:
    void SetUp() override { TestSupport::SetEnv("QUENSTREL_IPC_DIR", mDir.Path()); }

    // An unnamed event or a named one, as the parameter says.
    std::unique_ptr<Event> Make(bool manualReset, bool initialState, const char16_t* name = u"ev")
    {
        const bool named = GetParam() == Kinds::Named || (GetParam() == Kinds::Mixed && mMade++ % 2 == 1);
        return named ? std::make_unique<Event>(name, manualReset, initialState)
                     : std::make_unique<Event>(manualReset, initialState);
    }

    TestSupport::TempDir mDir;
    int mMade = 0;
};

}  // namespace

TEST_P(PlatformEvent, AutoResetStateIsBinary)
{
    auto ev = Make(false, false);
    ASSERT_TRUE(ev->Valid());
    EXPECT_FALSE(ev->Wait(0));
    EXPECT_TRUE(ev->Set());
    EXPECT_TRUE(ev->Set());
    EXPECT_TRUE(ev->Wait(0));
    EXPECT_FALSE(ev->Wait(0)) << "two Sets before a wait release one wait";
}

TEST_P(PlatformEvent, ManualResetStaysSignalledUntilReset)
{
    auto ev = Make(true, false);
    ASSERT_TRUE(ev->Valid());
    ev->Set();
    ev->Set();
    EXPECT_TRUE(ev->Wait(0));
    EXPECT_TRUE(ev->Wait(0));
    EXPECT_TRUE(ev->Reset());
    EXPECT_FALSE(ev->Wait(0));
    EXPECT_TRUE(ev->Reset()) << "resetting an unsignalled event is fine";
}

TEST_P(PlatformEvent, InitialStateIsKept)
{
    auto autoEv = Make(false, true, u"a");
    auto manualEv = Make(true, true, u"m");
    EXPECT_TRUE(autoEv->Wait(0));
    EXPECT_FALSE(autoEv->Wait(0));
    EXPECT_TRUE(manualEv->Wait(0));
    EXPECT_TRUE(manualEv->Wait(0));
}

TEST_P(PlatformEvent, LowestSignalledIndexWinsAndOnlyItIsConsumed)
{
    auto a = Make(false, false, u"a");
    auto b = Make(false, false, u"b");
    auto c = Make(true, false, u"c");
    Event* events[] = {a.get(), b.get(), c.get()};
    b->Set();
    c->Set();
    EXPECT_EQ(WaitForMultiple(events, 3, false, 0), 1);
    EXPECT_EQ(WaitForMultiple(events, 3, false, 0), 2) << "b consumed, manual c stays";
    EXPECT_EQ(WaitForMultiple(events, 3, false, 0), 2);
    a->Set();
    b->Set();
    EXPECT_EQ(WaitForMultiple(events, 3, false, 0), 0);
    EXPECT_TRUE(b->Wait(0)) << "only the winner is consumed";
    c->Reset();
    EXPECT_EQ(WaitForMultiple(events, 3, false, 0), -1);
}

TEST_P(PlatformEvent, WaitAllWaitsForEveryEvent)
{
    auto a = Make(false, false, u"a");
    auto b = Make(true, false, u"b");
    Event* events[] = {a.get(), b.get()};
    a->Set();
    EXPECT_EQ(WaitForMultiple(events, 2, true, 0), -1);
    EXPECT_TRUE(a->Wait(0)) << "a failed wait-all consumes nothing";
    a->Set();
    std::thread setter([&] { b->Set(); });
    EXPECT_EQ(WaitForMultiple(events, 2, true, kLong), 0);
    setter.join();
    EXPECT_FALSE(a->Wait(0));
    EXPECT_TRUE(b->Wait(0));
}

// One object cannot be taken twice at once: a wait for all that lists it twice, signalled or not,
// fails at once instead of spinning to its deadline, and consumes nothing. A wait for any of them
// still takes it.
TEST_P(PlatformEvent, WaitAllRefusesAnEventListedTwice)
{
    const char16_t* const names[2][2] = {{u"a0", u"a1"}, {u"m0", u"m1"}};
    for (bool manualReset : {false, true})
        for (bool signalled : {false, true})
        {
            const std::string what = std::string(manualReset ? "manual" : "auto") + (signalled ? ", set" : ", unset");
            auto ev = Make(manualReset, signalled, names[manualReset][signalled]);
            auto other = Make(false, true, u"other");
            other->Set();
            Event* events[] = {other.get(), ev.get(), ev.get()};
            SetLastError(0);
            EXPECT_EQ(WaitForMultiple(events, 3, true, kLong), -2) << what;
            EXPECT_EQ(LastError(), 87u) << what;
            EXPECT_EQ(WaitForMultiple(events, 3, true, kInfinite), -2) << what;
            EXPECT_TRUE(other->Wait(0)) << what << ": nothing is consumed";
            EXPECT_EQ(ev->Wait(0), signalled) << what;
            if (signalled)
            {
                ev->Set();
                EXPECT_EQ(WaitForMultiple(events + 1, 2, false, 0), 0) << what;
            }
        }
}

TEST_P(PlatformEvent, TimedOutWaitReturnsMinusOne)
{
    auto ev = Make(false, false);
    Event* events[] = {ev.get()};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForMultiple(events, 1, false, 50), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms) << "the deadline is not cut short";
}

// The waiter is asleep before the Set: a wait that begins on a signalled event returns without
// being woken, so a Set that wakes nobody would pass.
TEST_P(PlatformEvent, SetWakesAWaitingThread)
{
    auto ev = Make(false, false);
    std::atomic<uint32_t> waiterId{0};
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    int result = -3;
    std::thread waiter([&] {
        waiterId = CurrentThreadId();
        Event* events[] = {ev.get()};
        const int index = WaitForMultiple(events, 1, false, kInfinite);
        std::lock_guard<std::mutex> lock(mutex);
        result = index;
        returned = true;
        changed.notify_all();
    });
    while (waiterId.load() == 0)
        std::this_thread::yield();
    EXPECT_TRUE(TestSupport::WaitUntilAsleep(waiterId.load())) << "the waiter never fell asleep";
    ev->Set();
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, 60s, [&] { return returned; }))
    {
        // The waiter sleeps for good: it cannot be joined.
        ADD_FAILURE() << "the Set did not wake the waiting thread";
        std::fflush(stdout);
        std::_Exit(1);
    }
    lock.unlock();
    waiter.join();
    EXPECT_EQ(result, 0);
}

// Several threads wait on one auto-reset event; every Set must release exactly one of them. A
// manual-reset quit event, which wakes them all, ends them.
TEST_P(PlatformEvent, EachSetReleasesExactlyOneWaiter)
{
    auto ev = Make(false, false, u"work");
    auto ack = Make(false, false, u"ack");
    auto quit = Make(true, false, u"quit");
    constexpr int kSets = 300;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            Event* events[] = {ev.get(), quit.get()};
            while (WaitForMultiple(events, 2, false, kInfinite) == 0)
            {
                ++released;
                ack->Set();
            }
        });
    for (int i = 0; i < kSets; ++i)
    {
        ev->Set();
        ASSERT_TRUE(ack->Wait(kLong));
    }
    quit->Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(released, kSets);
    EXPECT_FALSE(ack->Wait(0));
}

TEST(PlatformEvent, CountOutsideOneTo64Fails)
{
    Event ev(false, true);
    std::vector<Event*> many(65, &ev);
    EXPECT_EQ(WaitForMultiple(many.data(), 0, false, 0), -2);
    EXPECT_EQ(WaitForMultiple(many.data(), -1, false, 0), -2);
    EXPECT_EQ(WaitForMultiple(many.data(), 65, false, 0), -2);
    EXPECT_EQ(WaitForMultiple(many.data(), 64, false, 0), 0);
    Event* withNull[] = {&ev, nullptr};
    EXPECT_EQ(WaitForMultiple(withNull, 2, false, 0), -2);
    EXPECT_EQ(WaitForMultiple(nullptr, 1, false, 0), -2);
}

// Two threads hand a token back and forth many times, each wait also covering an event that is
// never set. The main thread starts its wait a little later each round (busy, not asleep), so
// that the partner's Set lands at every moment of a wait that is going to sleep. A lost wake-up
// leaves a wait hanging until its deadline.
TEST_P(PlatformEvent, NoSetIsLostToAWaitGoingToSleep)
{
    auto ping = Make(false, false, u"ping");
    auto idle = Make(true, false, u"idle");
    auto pong = Make(false, false, u"pong");
    auto quiet = Make(false, false, u"quiet");
    constexpr int kRounds = 5000;
    std::atomic<int> answered{0};
    std::thread partner([&] {
        Event* events[] = {idle.get(), ping.get()};
        for (int i = 0; i < kRounds; ++i)
        {
            if (WaitForMultiple(events, 2, false, kLong) != 1)
                return;
            ++answered;
            pong->Set();
        }
    });
    Event* events[] = {quiet.get(), pong.get()};
    int round = 0;
    for (; round < kRounds; ++round)
    {
        ping->Set();
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::microseconds(round % 40))
        {
        }
        if (WaitForMultiple(events, 2, false, kLong) != 1)
            break;
    }
    partner.join();
    EXPECT_EQ(round, kRounds);
    EXPECT_EQ(answered, kRounds);
    EXPECT_FALSE(ping->Wait(0));
    EXPECT_FALSE(pong->Wait(0));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlatformEvent, ::testing::Values(Kinds::Unnamed, Kinds::Named, Kinds::Mixed),
                         [](const ::testing::TestParamInfo<Kinds>& info) {
                             return info.param == Kinds::Named ? "Named" : info.param == Kinds::Mixed ? "Mixed" : "Unnamed";
                         });

class PlatformNamedEvent : public ::testing::Test
{
protected:
    void SetUp() override { TestSupport::SetEnv("QUENSTREL_IPC_DIR", mDir.Path()); }
    TestSupport::TempDir mDir;
};

TEST_F(PlatformNamedEvent, SameNameIsOneEvent)
{
    Event first(u"shared", false, false);
    Event second(u"shared", false, true);  // opens: the initial state is the creator's
    ASSERT_TRUE(first.Valid() && second.Valid());
    EXPECT_FALSE(second.Wait(0));
    first.Set();
    EXPECT_TRUE(second.Wait(0));
    EXPECT_FALSE(first.Wait(0));
}

TEST_F(PlatformNamedEvent, WaitAllRefusesOneNameOpenedTwice)
{
    Event first(u"shared", false, true);
    Event second(u"shared", false, false);
    Event third(u"another", false, true);
    Event* same[] = {&first, &second};
    SetLastError(0);
    EXPECT_EQ(WaitForMultiple(same, 2, true, kLong), -2);
    EXPECT_EQ(LastError(), 87u);
    EXPECT_TRUE(second.Wait(0)) << "nothing is consumed";
    first.Set();
    Event* distinct[] = {&first, &third};
    EXPECT_EQ(WaitForMultiple(distinct, 2, true, 0), 0);
}

TEST_F(PlatformNamedEvent, IsAPrivateFifoInTheDirectory)
{
    Event ev(u"Caf\u00e9ProcessData", false, false);
    ASSERT_TRUE(ev.Valid());
    const auto path = std::filesystem::u8path(mDir.File("Caf\xc3\xa9ProcessData"));
    const auto status = std::filesystem::symlink_status(path);
    EXPECT_EQ(status.type(), std::filesystem::file_type::fifo);
    EXPECT_EQ(status.permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(PlatformNamedEvent, RefusesBadNamesAndForeignObjects)
{
    {
        std::ofstream(mDir.File("plain")) << "x";
    }
    std::filesystem::create_directory(mDir.File("dir"));
    Event target(u"target", false, false);
    std::filesystem::create_symlink(mDir.File("target"), mDir.File("link"));
    struct Case
    {
        const char16_t* name;
        const char* why;
    };
    const Case cases[] = {
        {u"a/b", "a name with a separator"},
        {u"", "an empty name"},
        {u"plain", "a regular file"},
        {u"dir", "a directory"},
        {u"link", "a link, even to a FIFO"},
    };
    for (const Case& c : cases)
    {
        SetLastError(0);
        Event ev(c.name, false, false);
        EXPECT_FALSE(ev.Valid()) << c.why;
        EXPECT_NE(LastError(), 0u) << c.why;
        EXPECT_FALSE(ev.Set()) << c.why;
        EXPECT_FALSE(ev.Wait(0)) << c.why;
    }
    EXPECT_FALSE(std::filesystem::exists(mDir.File("a")));
}

// The peer speaks the binding with raw system calls; either side may create the FIFO first.
TEST_F(PlatformNamedEvent, SharedWithAnotherProcessCreatedByEitherSide)
{
    for (bool peerFirst : {true, false})
    {
        SCOPED_TRACE(peerFirst ? "peer creates" : "we create");
        const std::u16string name = peerFirst ? u"PeerFirst" : u"UsFirst";
        TestSupport::ChildProcess peer(TestSupport::SupportProgram("EventPeer"),
                                       {peerFirst ? "PeerFirst" : "UsFirst"});
        ASSERT_TRUE(peer.Started());
        std::unique_ptr<Event> ev;
        if (!peerFirst)
            ev = std::make_unique<Event>(name.c_str(), false, false);
        peer.WriteStdin("open\nset\nset\n");
        ASSERT_TRUE(peer.WaitForStdOut("opened\nset\nset\n", 30s)) << peer.StdOut();
        if (peerFirst)
            ev = std::make_unique<Event>(name.c_str(), false, false);
        ASSERT_TRUE(ev->Valid());
        EXPECT_TRUE(ev->Wait(kLong));
        EXPECT_FALSE(ev->Wait(0)) << "the peer's two Sets are one";

        peer.WriteStdin("wait 30000\n");
        ev->Set();
        EXPECT_TRUE(peer.WaitForStdOut("signalled\n", 30s)) << peer.StdOut();
        EXPECT_FALSE(ev->Wait(0)) << "the peer consumed it";
        peer.WriteStdin("quit\n");
        EXPECT_TRUE(peer.Wait(30s).exited);
    }
}

// Kernels before 5.16 have no vector futex wait. A wait on unnamed events then sleeps on their
// descriptors instead: it still times out, and still sees a Set from another thread. The child
// process refuses the call as such a kernel does.
void WaitWithoutTheVectorFutexCall()
{
    if (!TestSupport::RefuseVectorWait())
        _exit(20);
    Event a(false, false), b(false, false);
    Event* both[] = {&a, &b};
    if (WaitForMultiple(both, 2, false, 50) != -1)
        _exit(11);
    std::thread setter([&] { b.Set(); });
    const int result = WaitForMultiple(both, 2, false, kLong);
    setter.join();
    _exit(result == 1 ? 0 : 12);
}

TEST(PlatformEventKernel, WaitsOnUnnamedEventsWithoutTheVectorFutexCall)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(WaitWithoutTheVectorFutexCall(), ::testing::ExitedWithCode(0), "");
}
