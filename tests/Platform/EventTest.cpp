#include "Platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "Platform/LastError.h"
#include "Platform/Thread.h"
#include "ChildLimits.h"
#include "Sanitizers.h"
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

namespace
{

// Whether the system thread tid is blocked in poll or ppoll right now, as a polling wait that
// found nothing to take is.
bool AsleepInPoll(uint32_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string call;
    in >> call;
    return call == std::to_string(TestSupport::kSyscallPoll) || call == std::to_string(TestSupport::kSyscallPpoll);
}

// Bytes waiting in a pipe's read end.
int Pending(int fd)
{
    int n = -1;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

}  // namespace

// A wait for all over a named manual-reset event M and an unnamed auto-reset one A. M is set as
// the wait begins and reset just before A is set, at every moment of the wait's first look: the
// two were never signalled together, so the wait must sleep on until M is set again.
TEST_F(PlatformNamedEvent, WaitAllNeverTakesANamedManualResetEventResetBeforeTheTake)
{
    Event m(u"manual", true, true);
    Event a(false, false);
    ASSERT_TRUE(m.Valid() && a.Valid());
    constexpr int kPendingResult = -100;
    constexpr int kStop = -1;
    std::atomic<int> go{0};
    std::atomic<int> result{kPendingResult};
    std::atomic<uint32_t> tid{0};
    std::thread waiter([&] {
        tid = CurrentThreadId();
        Event* events[] = {&m, &a};
        for (int trial = 1;; ++trial)
        {
            while (go.load() != kStop && go.load() < trial)
                std::this_thread::yield();
            if (go.load() == kStop)
                return;
            result = WaitForMultiple(events, 2, true, kLong);
        }
    });
    uint32_t seed = 12345;
    int wrongIn = 0;
    for (int trial = 1; trial <= 6000 && wrongIn == 0; ++trial)
    {
        go = trial;
        seed = seed * 1664525u + 1013904223u;
        for (unsigned spin = (seed >> 8) % 20000; spin > 0; --spin)
            std::atomic_signal_fence(std::memory_order_seq_cst);
        m.Reset();
        a.Set();
        // Either the wait returned, wrongly, or it sleeps having seen M reset.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (result.load() == kPendingResult && !AsleepInPoll(tid.load()) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        if (result.load() != kPendingResult)
            wrongIn = trial;
        m.Set();
        while (result.load() == kPendingResult && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(result.exchange(kPendingResult), 0) << "trial " << trial;
        ASSERT_FALSE(a.Wait(0)) << "trial " << trial << ": the wait left A";
    }
    go = kStop;
    waiter.join();
    EXPECT_EQ(wrongIn, 0) << "the wait for all returned with M reset, in trial " << wrongIn;
}

namespace
{

// Polling waits made in a thread's last steps: a thread-local object made before the thread's
// first polling wait is destroyed after whatever that wait left in the thread.
struct LateWaits
{
    struct Seen
    {
        int untaken = -3;  // a wait with nothing signalled
        int taken = -3;    // a wait with the unnamed event set
        int pipeBytes = -1;
    };
    Event* named = nullptr;
    Event* unnamed = nullptr;
    Seen* seen = nullptr;

    ~LateWaits()
    {
        if (!seen)
            return;
        // A pipe made now gets the lowest free numbers, those of whatever the thread closed.
        int fds[2];
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            return;
        const char bytes[16] = {};
        if (write(fds[1], bytes, sizeof(bytes)) == static_cast<ssize_t>(sizeof(bytes)))
        {
            Event* events[] = {named, unnamed};
            seen->untaken = WaitForMultiple(events, 2, false, 0);
            unnamed->Set();
            seen->taken = WaitForMultiple(events, 2, false, 0);
            seen->pipeBytes = Pending(fds[0]);
        }
        close(fds[0]);
        close(fds[1]);
    }
};

thread_local LateWaits tLateWaits;

}  // namespace

// A polling wait in a thread's exit waits as any other and touches no descriptor it does not own.
TEST_F(PlatformNamedEvent, PollingWaitInAThreadsLastStepsOwnsItsDescriptors)
{
    Event named(u"late", true, false);
    Event unnamed(false, false);
    LateWaits::Seen seen;
    std::thread thread([&] {
        tLateWaits.named = &named;
        tLateWaits.unnamed = &unnamed;
        tLateWaits.seen = &seen;
        Event* events[] = {&named, &unnamed};
        EXPECT_EQ(WaitForMultiple(events, 2, false, 0), -1) << "the thread's first polling wait";
    });
    thread.join();
    EXPECT_EQ(seen.untaken, -1) << "a late wait on nothing signalled times out";
    EXPECT_EQ(seen.taken, 1) << "a late wait takes its signalled event";
    EXPECT_EQ(seen.pipeBytes, 16) << "the late waits read from a pipe they do not own";
}

// A forked child polls beside its parent, each on events of its own: a Set in the parent wakes
// the parent's wait, whatever the child's waits drain.
TEST_F(PlatformNamedEvent, ForkedChildWaitsOnDoorbellsOfItsOwn)
{
    Event quit(u"quit", true, false);
    Event parentNamed(u"parent", true, false);
    Event parentUnnamed(false, false);
    Event* events[] = {&parentNamed, &parentUnnamed};
    // The parent thread polls before the fork, so that whatever it keeps for that is inherited.
    ASSERT_EQ(WaitForMultiple(events, 2, false, 1), -1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        Event childUnnamed(false, false);
        Event* mine[] = {&quit, &childUnnamed};
        // Polls until the parent says quit; each wake that is not the quit is drained and waited on.
        for (;;)
        {
            const int result = WaitForMultiple(mine, 2, false, 60000);
            if (result == 0)
                _exit(0);
            if (result != -1 && result != 1)
                _exit(3);
        }
    }
    const uint32_t parentTid = CurrentThreadId();
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    std::thread setter([&] {
        // One Set for each of the parent's waits, made while it sleeps, so that only a ring can
        // wake it.
        for (int sets = 0; !stop.load();)
        {
            if (taken.load() < sets)
            {
                std::this_thread::yield();
                continue;
            }
            while (!stop.load() && !AsleepInPoll(parentTid))
                std::this_thread::yield();
            if (stop.load())
                break;
            parentUnnamed.Set();
            ++sets;
        }
    });
    int missedIn = 0;
    for (int trial = 1; trial <= 300 && missedIn == 0; ++trial)
    {
        // 10 s: far beyond scheduling. A wait that sleeps on with its event set runs into it,
        // and then takes the event as it looks a last time.
        const auto start = std::chrono::steady_clock::now();
        if (WaitForMultiple(events, 2, false, 10000) != 1 || std::chrono::steady_clock::now() - start >= 10s)
            missedIn = trial;
        taken.fetch_add(1);
    }
    stop = true;
    parentUnnamed.Set();
    setter.join();
    quit.Set();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(missedIn, 0) << "the parent's wait slept on with its event set, in trial " << missedIn;
}

namespace
{

// Polls on an event over and over, entering and leaving its list of pollers, until told to stop.
struct Churn
{
    Event* polled;
    Event* beside;  // named manual-reset and never set: every wait polls
    std::atomic<bool> stop{false};

    static uint32_t Run(void* argument)
    {
        auto* churn = static_cast<Churn*>(argument);
        Event* events[] = {churn->polled, churn->beside};
        while (!churn->stop.load(std::memory_order_relaxed))
            WaitForMultiple(events, 2, false, 0);
        return 0;
    }
};

}  // namespace

// A thread suspended wherever it is in its own polling waits on an event delays no other wait on
// that event: the Set wakes the sleeping waiter while the churning thread stays parked.
TEST_F(PlatformNamedEvent, SuspendedPollerDelaysNoOtherWake)
{
    Event polled(false, false);
    Event beside(u"beside", true, false);
    Event waiterBeside(u"waiterBeside", true, false);
    Churn churn{&polled, &beside};
    std::unique_ptr<Thread> churner(Thread::Create(&Churn::Run, &churn, u"churner"));
    ASSERT_TRUE(churner);
    churner->Resume();

    std::mutex mutex;
    std::condition_variable changed;
    int round = 0;     // the waiter's waits begun
    int returned = 0;  // and those that returned 0
    bool quit = false;
    std::atomic<uint32_t> tid{0};
    std::thread waiter([&] {
        tid = CurrentThreadId();
        Event* events[] = {&polled, &waiterBeside};
        for (;;)
        {
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return quit || round > returned; });
                if (quit)
                    return;
            }
            const int result = WaitForMultiple(events, 2, false, kLong);
            std::lock_guard<std::mutex> lock(mutex);
            if (result == 0)
                ++returned;
            changed.notify_all();
        }
    });
    int sleptOnIn = 0;
    for (int trial = 1; trial <= 8000 && sleptOnIn == 0; ++trial)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            round = trial;
        }
        changed.notify_all();
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!AsleepInPoll(tid.load()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        churner->Suspend();
        polled.Set();
        std::unique_lock<std::mutex> lock(mutex);
        // 10 s: far beyond scheduling; a waiter that sleeps on with its event set runs into it.
        if (!changed.wait_for(lock, 10s, [&] { return returned == trial; }))
            sleptOnIn = trial;
        lock.unlock();
        if (sleptOnIn)
            churn.stop = true;  // so that it cannot take the event the waiter slept through
        churner->Resume();
        if (sleptOnIn)
        {
            churner->Wait(kLong);
            polled.Set();
            std::unique_lock<std::mutex> relock(mutex);
            changed.wait_for(relock, 60s, [&] { return returned == trial; });
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        quit = true;
    }
    changed.notify_all();
    waiter.join();
    churn.stop = true;
    EXPECT_TRUE(churner->Wait(kLong));
    EXPECT_EQ(sleptOnIn, 0) << "the waiter slept on with its event set while a poller was parked, in trial "
                            << sleptOnIn;
}

namespace
{

// Sets the event it is handed, once each time it is told to.
struct Setter
{
    Event go{false, false};
    std::atomic<Event*> target{nullptr};
    std::atomic<bool> stop{false};

    static uint32_t Run(void* argument)
    {
        auto* setter = static_cast<Setter*>(argument);
        while (setter->go.Wait(kInfinite) && !setter->stop.load())
            setter->target.load()->Set();
        return 0;
    }
};

}  // namespace

// A waiter deletes its event as soon as its wait returned, while the thread whose Set released it
// is parked, maybe still inside that Set: the deletion waits for no parked thread.
TEST_F(PlatformNamedEvent, DeletingAnEventWaitsForNoParkedSetter)
{
    Event beside(u"beside", true, false);  // never set: the wait polls, and the Set rings it
    Setter setter;
    std::unique_ptr<Thread> thread(Thread::Create(&Setter::Run, &setter, u"setter"));
    ASSERT_TRUE(thread);
    thread->Resume();
    std::mutex mutex;
    std::condition_variable changed;
    int deleted = 0;
    int hungIn = 0;
    bool quit = false;
    // Resumes the setter when a deletion has not come back 10 s after its trial began, far beyond
    // scheduling, so that the deletion can end and the test report.
    int watched = 0;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            changed.wait(lock, [&] { return quit || watched > deleted; });
            if (quit)
                return;
            const int trial = watched;
            if (!changed.wait_for(lock, 10s, [&] { return deleted >= trial; }))
            {
                hungIn = trial;
                thread->ResumeFully();
                changed.wait(lock, [&] { return deleted >= trial; });
            }
        }
    });
    for (int trial = 1; trial <= 2000 && hungIn == 0; ++trial)
    {
        auto* event = new Event(false, false);
        setter.target = event;
        setter.go.Set();
        // Polls without sleeping, so that the wait returns while the Set may still be ringing it.
        Event* events[] = {event, &beside};
        int result;
        while ((result = WaitForMultiple(events, 2, false, 0)) == -1)
        {
        }
        ASSERT_EQ(result, 0);
        thread->Suspend();
        {
            std::lock_guard<std::mutex> lock(mutex);
            watched = trial;
        }
        changed.notify_all();
        delete event;
        {
            std::lock_guard<std::mutex> lock(mutex);
            deleted = trial;
        }
        changed.notify_all();
        thread->Resume();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        quit = true;
    }
    changed.notify_all();
    watchdog.join();
    setter.stop = true;
    setter.go.Set();
    EXPECT_TRUE(thread->Wait(kLong));
    EXPECT_EQ(hungIn, 0) << "deleting the event waited for the parked setter, in trial " << hungIn;
}

namespace
{

// Waits for all of an unnamed auto-reset event and a named manual-reset one over and over without
// sleeping. The named event is set and reset by a thread of its own as fast as can be, so that a
// wait that takes the auto-reset event often finds the FIFO drained at its second look, a system
// call at whose return a suspension is carried out, and gives the event back.
struct AllTaker
{
    Event* taken;
    Event* churned;
    std::atomic<bool> stop{false};
    std::atomic<int> waits{0};  // waits returned

    static uint32_t Run(void* argument)
    {
        auto* self = static_cast<AllTaker*>(argument);
        Event* events[] = {self->taken, self->churned};
        while (!self->stop.load(std::memory_order_relaxed))
        {
            WaitForMultiple(events, 2, true, 0);
            self->waits.fetch_add(1);
        }
        return 0;
    }
};

}  // namespace

// A thread suspended inside a wait for all, between taking an event and giving it back, would
// hold it from every other wait until resumed. Each trial sets X, parks the taker at a random
// moment and takes X if it is there; a give-back once the taker goes on can only be of a take
// made before it was parked.
TEST_F(PlatformNamedEvent, ASuspendedWaitForAllHoldsNoEventItTook)
{
    Event x(false, false);
    Event churned(u"churned", true, false);
    std::atomic<bool> stopChurn{false};
    std::thread churn([&] {
        while (!stopChurn.load(std::memory_order_relaxed))
        {
            churned.Set();
            churned.Reset();
        }
    });
    AllTaker taker{&x, &churned};
    std::unique_ptr<Thread> thread(Thread::Create(&AllTaker::Run, &taker, u"AllTaker"));
    ASSERT_TRUE(thread);
    thread->Resume();
    std::mt19937 rng(TestSupport::TestSeed());
    int heldIn = 0;
    for (int trial = 1; trial <= 2000 && heldIn == 0; ++trial)
    {
        x.Set();
        for (unsigned spin = rng() % 20000; spin > 0; --spin)
            std::atomic_signal_fence(std::memory_order_seq_cst);
        ASSERT_EQ(thread->Suspend(), 0);
        const bool there = x.Wait(0);
        const int before = taker.waits.load();
        thread->Resume();
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (taker.waits.load() <= before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_GT(taker.waits.load(), before) << "the taker never went on";
        if (!there && x.Wait(0))
            heldIn = trial;
    }
    taker.stop = true;
    EXPECT_TRUE(thread->Wait(kLong));
    stopChurn = true;
    churn.join();
    EXPECT_EQ(heldIn, 0) << "a parked wait for all held an event it had taken, in trial " << heldIn;
}

// A thread suspended inside a Set, between its change of the event and its wakes, would keep
// whoever sleeps on the event asleep until resumed. A manual-reset event has a waiter asleep on
// its word and one polling beside a named event; the Set wakes the first with a system call, at
// whose return a suspension is carried out, and then rings the second. Each trial lets the setter
// set and parks it at a random moment: once the event is set, the polling waiter must return
// while the setter stays parked.
TEST_F(PlatformNamedEvent, ASuspendedSetKeepsNoSleeperAsleep)
{
    Setter setter;
    Event event(true, false);
    Event beside(u"beside", true, false);  // never set: the second waiter polls
    setter.target = &event;
    std::unique_ptr<Thread> thread(Thread::Create(&Setter::Run, &setter, u"Setter"));
    ASSERT_TRUE(thread);
    thread->Resume();
    std::mutex mutex;
    std::condition_variable changed;
    int round = 0;
    int returned[2] = {0, 0};
    bool quit = false;
    std::atomic<uint32_t> tids[2] = {{0}, {0}};
    std::vector<std::thread> waiters;
    for (int k = 0; k < 2; ++k)
        waiters.emplace_back([&, k] {
            tids[k] = CurrentThreadId();
            Event* events[] = {&event, &beside};
            for (;;)
            {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(lock, [&] { return quit || round > returned[k]; });
                    if (quit)
                        return;
                }
                const int result = WaitForMultiple(events, k == 0 ? 1 : 2, false, kInfinite);
                std::lock_guard<std::mutex> lock(mutex);
                if (result == 0)
                    ++returned[k];
                changed.notify_all();
            }
        });
    std::mt19937 rng(TestSupport::TestSeed());
    int asleepIn = 0;
    for (int trial = 1; trial <= 3000 && asleepIn == 0; ++trial)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            round = trial;
        }
        changed.notify_all();
        while (tids[0].load() == 0 || tids[1].load() == 0)
            std::this_thread::yield();
        ASSERT_TRUE(TestSupport::WaitUntilAsleepIn(tids[0].load(), {TestSupport::kSyscallFutex}));
        ASSERT_TRUE(TestSupport::WaitUntilAsleepIn(tids[1].load(), {TestSupport::kSyscallPoll, TestSupport::kSyscallPpoll}));
        setter.go.Set();
        for (unsigned spin = rng() % 20000; spin > 0; --spin)
            std::atomic_signal_fence(std::memory_order_seq_cst);
        ASSERT_EQ(thread->Suspend(), 0);
        // Set, with the setter parked: the polling waiter must return all the same. A minute is
        // far beyond any wake.
        if (event.Wait(0))
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!changed.wait_for(lock, 60s, [&] { return returned[1] == trial; }))
                asleepIn = trial;
        }
        thread->Resume();
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return returned[0] == trial && returned[1] == trial; }))
            << "the waiters never returned, in trial " << trial;
        event.Reset();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        quit = true;
    }
    changed.notify_all();
    for (auto& waiter : waiters)
        waiter.join();
    setter.stop = true;
    setter.go.Set();
    EXPECT_TRUE(thread->Wait(kLong));
    EXPECT_EQ(asleepIn, 0) << "a polling waiter slept on with its event set while the setter was parked, in trial "
                           << asleepIn;
}

namespace
{

// The event a forked child's signal handler sets.
Event* gSetBySignal = nullptr;

void SetOnSignal(int)
{
    gSetBySignal->Set();
}

// Whether thread tid of process pid is blocked in poll or ppoll right now.
bool ProcessAsleepInPoll(pid_t pid, pid_t tid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
    std::string call;
    in >> call;
    return call == std::to_string(TestSupport::kSyscallPoll) || call == std::to_string(TestSupport::kSyscallPpoll);
}

}  // namespace

// A forked child has only the thread that forked: a list of pollers that another thread of the
// parent held at the fork is held by nobody in the child. Each trial forks while threads of the
// parent enter and leave an event's list and another sets the event, ringing them with the list
// held; the child's polling wait on that event, without limit of time, must enter the list too
// and be woken by a Set, made by its signal handler once the wait sleeps. A child that does not
// sleep in its wait within a minute, or does not end within a minute after the Set, is killed.
// (The Set comes from a signal handler: a thread started in the child could wait for ever on an
// allocator lock that a thread of the parent held at the fork.)
TEST_F(PlatformNamedEvent, ForkedChildWaitsOnAListHeldAtTheFork)
{
#if TEST_THREAD_SANITIZER
    GTEST_SKIP() << "under ThreadSanitizer the signal handler of a child forked from a process with threads "
                    "does not run while the child sleeps in poll";
#endif
    Event polled(false, false);
    Event beside(u"beside", true, false);
    constexpr int kChurners = 4;
    Churn churns[kChurners] = {{&polled, &beside}, {&polled, &beside}, {&polled, &beside}, {&polled, &beside}};
    std::vector<std::thread> churners;
    for (auto& churn : churns)
        churners.emplace_back([&churn] { Churn::Run(&churn); });
    std::atomic<bool> stopSetting{false};
    std::thread setting([&] {
        while (!stopSetting.load(std::memory_order_relaxed))
            polled.Set();
    });
    gSetBySignal = &polled;
    int hungIn = 0;
    int failedIn = 0;
    for (int trial = 1; trial <= 500 && hungIn == 0 && failedIn == 0; ++trial)
    {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            signal(SIGUSR1, &SetOnSignal);
            polled.Reset();
            Event* events[] = {&polled, &beside};
            _exit(WaitForMultiple(events, 2, false, kInfinite) == 0 ? 0 : 1);
        }
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!ProcessAsleepInPoll(child, child) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        kill(child, SIGUSR1);
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
        ASSERT_GE(pidfd, 0);
        pollfd ended{pidfd, POLLIN, 0};
        int polledChild;
        while ((polledChild = poll(&ended, 1, 60000)) < 0 && errno == EINTR)
        {
        }
        if (polledChild == 0)
        {
            hungIn = trial;
            kill(child, SIGKILL);
        }
        close(pidfd);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (!hungIn && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            failedIn = trial;
    }
    stopSetting = true;
    setting.join();
    for (auto& churn : churns)
        churn.stop = true;
    for (auto& churner : churners)
        churner.join();
    EXPECT_EQ(hungIn, 0) << "the child's wait never ended, in trial " << hungIn;
    EXPECT_EQ(failedIn, 0) << "the child's wait failed, in trial " << failedIn;
}
