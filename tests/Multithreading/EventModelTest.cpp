// The events against a small reference model of their rules, under random schedules: an
// auto-reset event releases one wait per Set, a manual-reset one every wait until Reset, a wait
// for any takes the lowest signalled index, a wait for all takes all or nothing. Rounds of random
// operations run with unnamed events, named ones and both mixed in one wait, on both of the
// kernel's paths (the vector futex wait, and the descriptors that older kernels leave, forced
// here by refusing the call through seccomp in a child process). Besides the rounds, storms of
// concurrent Sets, Resets and waits check that no wait released by a Set is lost, and that a
// waiter may delete its event as soon as its wait returned. In the rounds a bystander thread polls
// on the round's events without ever being satisfied, and is parked across random steps, so that a
// parked thread sits at random points of its waits (and of its start): no step may wait for it. A
// wait for all over a manual-reset event reset between its first look and its take must not
// return. The seed is printed and may be set with QUENSTREL_TEST_SEED.
#include "Multithreading/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "ChildLimits.h"
#include "Platform/Thread.h"

using namespace Quenstrel::Common;
using namespace std::chrono_literals;

namespace
{

// A deadline that no healthy wait comes near, even on a loaded machine under a sanitizer.
constexpr auto kGenerous = 60s;

enum class Kinds
{
    Unnamed,
    Named,
    Mixed,
};

const char* KindName(Kinds kinds)
{
    return kinds == Kinds::Unnamed ? "unnamed" : kinds == Kinds::Named ? "named" : "mixed";
}

uint32_t SystemThreadId()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

// Whether the thread sleeps in the kernel now (state S in its stat line).
bool IsAsleep(uint32_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

std::u16string Utf16(int n)
{
    std::u16string text;
    for (const char c : std::to_string(n))
        text += static_cast<char16_t>(c);
    return text;
}

struct WaitPlan
{
    std::vector<int> events;  // indices into the round's events
    bool all = false;
};

// The reference model: the state of each event, and what a wait does with it.
struct Model
{
    std::vector<bool> manual;
    std::vector<bool> signalled;

    // What the wait returns now, or nothing when it must wait; apply consumes what it takes.
    std::optional<int> Try(const WaitPlan& wait, bool apply)
    {
        if (!wait.all)
        {
            for (size_t k = 0; k < wait.events.size(); ++k)
            {
                const int e = wait.events[k];
                if (signalled[e])
                {
                    if (apply && !manual[e])
                        signalled[e] = false;
                    return static_cast<int>(k);
                }
            }
            return std::nullopt;
        }
        for (const int e : wait.events)
            if (!signalled[e])
                return std::nullopt;
        if (apply)
            for (const int e : wait.events)
                if (!manual[e])
                    signalled[e] = false;
        return 0;
    }
};

std::string Describe(const WaitPlan& wait)
{
    std::ostringstream text;
    text << (wait.all ? "all(" : "any(");
    for (size_t k = 0; k < wait.events.size(); ++k)
        text << (k ? "," : "") << wait.events[k];
    text << ")";
    return text.str();
}

constexpr int kPending = -100;

// One round: a few events, up to four waiting threads and the controller, which alone sets,
// resets and takes, and checks after each step that exactly what the model says happened.
class Round
{
public:
    Round(std::mt19937& rng, Kinds kinds, int number) : mRng(rng)
    {
        const int count = Pick(2, 4);
        for (int i = 0; i < count; ++i)
        {
            const bool manual = Pick(0, 2) == 0;
            const bool initial = Pick(0, 3) == 0;
            const bool named = kinds == Kinds::Named || (kinds == Kinds::Mixed && Pick(0, 1) == 1);
            const std::u16string name = u"model" + Utf16(number) + u"_" + Utf16(i);
            mEvents.push_back(std::make_unique<cEvent>(manual, initial, named ? name.c_str() : nullptr));
            mModel.manual.push_back(manual);
            mModel.signalled.push_back(initial);
            mLog << "event " << i << (manual ? " manual" : " auto") << (named ? " named" : " unnamed")
                 << (initial ? " set" : "") << "\n";
        }
    }

    ~Round()
    {
        StopBystander();
        for (auto& waiter : mWaiters)
            if (waiter->thread.joinable())
                waiter->thread.detach();  // only after a failure: the process reports and goes on
    }

    // Runs the round; an empty text when every step matched the model, else what went wrong.
    std::string Run()
    {
        StartBystander();
        const int steps = Pick(6, 14);
        for (int step = 0; step < steps && mFailure.empty(); ++step)
        {
            const bool park = mBystander && Pick(0, 1) == 0;
            if (park)
                mBystander->Suspend();
            Step();
            if (park)
                mBystander->Resume();
        }
        return Finish();
    }

private:
    // Waits for all of the round's events and one that is never set, without limit of time
    // but never asleep: it enters and leaves their lists of pollers over and over.
    static uint32_t Bystand(void* argument)
    {
        auto* round = static_cast<Round*>(argument);
        cEvent* events[8];
        int count = 0;
        events[count++] = &round->mNever;
        for (auto& event : round->mEvents)
            events[count++] = event.get();
        while (!round->mBystanderStop.load(std::memory_order_relaxed))
            cEvent::WaitForMultiple(events, count, true, 0);
        return 0;
    }

    void StartBystander()
    {
        mBystander.reset(Quenstrel::Platform::Thread::Create(&Bystand, this, u"bystander"));
        if (mBystander)
            mBystander->Resume();
        else
            Fail("no bystander thread");
    }

    void StopBystander()
    {
        if (!mBystander)
            return;
        mBystanderStop.store(true);
        mBystander->ResumeFully();
        if (!mBystander->Wait(60000))
            Fail("the bystander did not end");
        mBystander.reset();
    }

    void Step()
    {
        {
            const int op = Pick(0, 9);
            if (op <= 2 && Pending() < 4)
                StartWaiter();
            else if (op <= 5)
                SetStep(Pick(0, static_cast<int>(mEvents.size()) - 1));
            else if (op == 6)
                ResetStep(Pick(0, static_cast<int>(mEvents.size()) - 1));
            else
                OwnWaitStep();
        }
    }

    std::string Finish()
    {
        // Releases whoever still waits, one missing event at a time.
        for (int guard = 0; mFailure.empty() && Pending() > 0 && guard < 64; ++guard)
        {
            for (auto& waiter : mWaiters)
            {
                if (waiter->result.load() != kPending || waiter->counted)
                    continue;
                for (const int e : waiter->plan.events)
                    if (!mModel.signalled[e])
                    {
                        SetStep(e);
                        break;
                    }
                break;
            }
        }
        if (mFailure.empty() && Pending() > 0)
            Fail("waits left after the round");
        StopBystander();
        if (mFailure.empty())
            for (auto& waiter : mWaiters)
                waiter->thread.join();
        return mFailure.empty() ? std::string() : mFailure + "\n" + mLog.str();
    }

    struct Waiter
    {
        WaitPlan plan;
        std::thread thread;
        std::atomic<uint32_t> tid{0};
        std::atomic<bool> entered{false};
        std::atomic<int> result{kPending};
        bool counted = false;  // its return has been matched against the model
    };

    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(mRng); }

    int Pending() const
    {
        int pending = 0;
        for (const auto& waiter : mWaiters)
            pending += waiter->counted ? 0 : 1;
        return pending;
    }

    void Fail(const std::string& what)
    {
        if (mFailure.empty())
            mFailure = what;
    }

    WaitPlan RandomPlan(bool allowAll)
    {
        WaitPlan plan;
        const int count = static_cast<int>(mEvents.size());
        plan.all = allowAll && Pick(0, 2) == 0;
        const int size = Pick(1, std::min(3, count));
        std::vector<int> order(count);
        for (int i = 0; i < count; ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), mRng);
        plan.events.assign(order.begin(), order.begin() + size);
        // A wait for any may list one event twice; the first place is the one it returns.
        if (!plan.all && Pick(0, 5) == 0)
            plan.events.push_back(plan.events[0]);
        return plan;
    }

    int Wait(const WaitPlan& plan, unsigned ms)
    {
        cEvent* events[8];
        for (size_t k = 0; k < plan.events.size(); ++k)
            events[k] = mEvents[plan.events[k]].get();
        return cEvent::WaitForMultiple(events, static_cast<int>(plan.events.size()), plan.all, ms);
    }

    bool HasWaitForAll() const
    {
        for (const auto& waiter : mWaiters)
            if (!waiter->counted && waiter->plan.all)
                return true;
        return false;
    }

    // At most one wait for all waits at a time, so that what a step releases is one outcome.
    void StartWaiter()
    {
        auto waiter = std::make_unique<Waiter>();
        waiter->plan = RandomPlan(!HasWaitForAll());
        Waiter* w = waiter.get();
        mLog << "start " << mWaiters.size() << " " << Describe(w->plan) << "\n";
        mWaiters.push_back(std::move(waiter));
        w->thread = std::thread([this, w] {
            w->tid.store(SystemThreadId());
            w->entered.store(true);
            const int result = Wait(w->plan, cEvent::kInfinite);
            {
                std::lock_guard<std::mutex> lock(mMutex);
                w->result.store(result);
            }
            mReturned.notify_all();
        });
        if (const std::optional<int> now = mModel.Try(w->plan, true))
            ExpectReturns({{w, *now}}, "its events were signalled");
        else
            Settle();
    }

    void SetStep(int e)
    {
        mLog << "set " << e << "\n";
        const bool was = mModel.signalled[e];
        mModel.signalled[e] = true;
        mEvents[e]->Set();
        if (was)
        {
            Settle();
            return;
        }
        // Who may go now: for an auto-reset event exactly one of them, for a manual-reset one all.
        std::vector<std::pair<Waiter*, int>> eligible;
        for (auto& waiter : mWaiters)
        {
            if (waiter->counted)
                continue;
            Model probe = mModel;
            if (const std::optional<int> result = probe.Try(waiter->plan, false))
                eligible.emplace_back(waiter.get(), *result);
        }
        if (eligible.empty())
        {
            Settle();
            return;
        }
        if (mModel.manual[e])
        {
            for (auto& [waiter, result] : eligible)
                mModel.Try(waiter->plan, true);
            ExpectReturns(eligible, "a manual-reset Set releases every wait it satisfies");
            return;
        }
        Waiter* winner = WaitForOneOf(eligible);
        if (!winner)
            return;
        for (auto& [waiter, result] : eligible)
            if (waiter == winner)
            {
                mModel.Try(waiter->plan, true);
                ExpectReturns({{waiter, result}}, "an auto-reset Set releases one wait");
            }
    }

    void ResetStep(int e)
    {
        mLog << "reset " << e << "\n";
        mModel.signalled[e] = false;
        mEvents[e]->Reset();
        Settle();
    }

    // The controller's own wait, with a time-out or none at all: nobody else sets anything, so
    // the model knows the answer.
    void OwnWaitStep()
    {
        const WaitPlan plan = RandomPlan(true);
        const unsigned ms = static_cast<unsigned>(Pick(0, 1) == 0 ? 0 : Pick(1, 15));
        const std::optional<int> expected = mModel.Try(plan, true);
        const int result = Wait(plan, ms);
        mLog << "own " << Describe(plan) << " " << ms << " ms: " << result << "\n";
        if (result != expected.value_or(-1))
            Fail("own wait " + Describe(plan) + " returned " + std::to_string(result) + ", the model says " +
                 std::to_string(expected.value_or(-1)));
    }

    // Waits for each of the waiters to return with its result, then for the others to sleep.
    void ExpectReturns(const std::vector<std::pair<Waiter*, int>>& returns, const char* why)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        const bool all = mReturned.wait_for(lock, kGenerous, [&] {
            for (const auto& [waiter, result] : returns)
                if (waiter->result.load() == kPending)
                    return false;
            return true;
        });
        lock.unlock();
        for (const auto& [waiter, result] : returns)
        {
            waiter->counted = true;
            const int got = waiter->result.load();
            mLog << "  returned " << Describe(waiter->plan) << ": " << got << "\n";
            if (!all && got == kPending)
                Fail(std::string("a wait that must return did not (") + why + "): " + Describe(waiter->plan));
            else if (got != result)
                Fail("a wait returned " + std::to_string(got) + ", the model says " + std::to_string(result) + ": " +
                     Describe(waiter->plan));
        }
        Settle();
    }

    Waiter* WaitForOneOf(const std::vector<std::pair<Waiter*, int>>& eligible)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        Waiter* winner = nullptr;
        mReturned.wait_for(lock, kGenerous, [&] {
            for (const auto& [waiter, result] : eligible)
                if (waiter->result.load() != kPending)
                    winner = waiter;
            return winner != nullptr;
        });
        if (!winner)
            Fail("no wait returned after an auto-reset Set that one of them must take");
        return winner;
    }

    // Every wait still pending must go to sleep and stay pending: one that returns now returned
    // where the model says it must not. A wait asleep in the kernel has seen the words as they
    // are, so the next step acts on waits in a known state.
    void Settle()
    {
        const auto deadline = std::chrono::steady_clock::now() + kGenerous;
        for (auto& waiter : mWaiters)
        {
            if (waiter->counted)
                continue;
            for (;;)
            {
                if (waiter->result.load() != kPending)
                {
                    Fail("a wait returned " + std::to_string(waiter->result.load()) + " where the model says it waits: " +
                         Describe(waiter->plan));
                    waiter->counted = true;
                    break;
                }
                if (waiter->entered.load() && IsAsleep(waiter->tid.load()))
                    break;
                if (std::chrono::steady_clock::now() > deadline)
                {
                    Fail("a wait never went to sleep: " + Describe(waiter->plan));
                    return;
                }
                std::this_thread::sleep_for(200us);
            }
        }
    }

    std::mt19937& mRng;
    std::vector<std::unique_ptr<cEvent>> mEvents;
    // Named, so that the bystander's wait polls and enters the unnamed events' lists.
    cEvent mNever{true, false, u"modelNever"};
    std::unique_ptr<Quenstrel::Platform::Thread> mBystander;
    std::atomic<bool> mBystanderStop{false};
    Model mModel;
    std::vector<std::unique_ptr<Waiter>> mWaiters;
    std::mutex mMutex;
    std::condition_variable mReturned;
    std::ostringstream mLog;
    std::string mFailure;
};

std::string RunRounds(Kinds kinds, int rounds, uint32_t seed)
{
    TestSupport::TempDir dir;
    TestSupport::SetEnv("QUENSTREL_IPC_DIR", dir.Path());
    std::mt19937 rng(seed);
    for (int r = 0; r < rounds; ++r)
    {
        Round round(rng, kinds, r);
        const std::string failure = round.Run();
        if (!failure.empty())
            return std::string(KindName(kinds)) + " round " + std::to_string(r) + " (seed " + std::to_string(seed) +
                   "): " + failure;
    }
    return {};
}

// Storms: threads that set, reset and wait at once, with no quiet step in between.

// Waiters wait on a manual-reset event, without limit, while it is set and reset as fast as can
// be; in a mixed wait a named event that is never set sits beside it. Once the event stays set,
// every waiter must return: a Reset must not leave it set while its waiters sleep.
std::string ManualResetStorm(Kinds kinds, uint32_t seed)
{
    TestSupport::TempDir dir;
    TestSupport::SetEnv("QUENSTREL_IPC_DIR", dir.Path());
    cEvent manual(true, false, kinds == Kinds::Named ? u"stormManual" : nullptr);
    cEvent other(false, false, kinds == Kinds::Unnamed ? nullptr : u"stormOther");
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    constexpr int kWaiters = 4;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            cEvent* events[] = {&other, &manual};
            while (!stop.load())
                cEvent::WaitForMultiple(events, 2, false, cEvent::kInfinite);
            done.fetch_add(1);
        });
    std::mt19937 rng(seed);
    std::thread resetter([&] {
        for (int i = 0; i < 20000; ++i)
        {
            manual.Reset();
            if (rng() % 4 == 0)
                std::this_thread::yield();
        }
    });
    for (int i = 0; i < 20000; ++i)
        manual.Set();
    resetter.join();
    stop.store(true);
    manual.Set();
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (done.load() < kWaiters && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    const int returned = done.load();
    for (auto& waiter : waiters)
        returned == kWaiters ? waiter.join() : waiter.detach();
    if (returned != kWaiters)
        return std::string(KindName(kinds)) + ": " + std::to_string(kWaiters - returned) +
               " waits asleep on a set manual-reset event";
    return {};
}

// Each Set of an auto-reset event, made once the previous one was taken, is taken by exactly one
// of several waiters; none is lost to a waiter that drained it for the others.
std::string AutoResetHandOff(Kinds kinds)
{
    TestSupport::TempDir dir;
    TestSupport::SetEnv("QUENSTREL_IPC_DIR", dir.Path());
    cEvent event(false, false, kinds == Kinds::Named ? u"handoff" : nullptr);
    cEvent quit(true, false, kinds == Kinds::Unnamed ? nullptr : u"handoffQuit");
    std::mutex mutex;
    std::condition_variable changed;
    int taken = 0;
    constexpr int kWaiters = 3;
    constexpr int kSets = 3000;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            cEvent* events[] = {&quit, &event};
            while (cEvent::WaitForMultiple(events, 2, false, cEvent::kInfinite) == 1)
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++taken;
                changed.notify_all();
            }
        });
    std::string failure;
    for (int i = 1; i <= kSets && failure.empty(); ++i)
    {
        event.Set();
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, kGenerous, [&] { return taken >= i; }))
            failure = std::string(KindName(kinds)) + ": Set " + std::to_string(i) + " was never taken";
        else if (taken > i)
            failure = std::string(KindName(kinds)) + ": one Set was taken twice";
    }
    quit.Set();
    for (auto& waiter : waiters)
        failure.empty() ? waiter.join() : waiter.detach();
    return failure;
}

// A waiter deletes its event as soon as its wait returned, as the end of a rendezvous does,
// while the Set that released it may still be returning (AddressSanitizer sees any late touch).
std::string DeleteAfterRendezvous(Kinds kinds)
{
    TestSupport::TempDir dir;
    TestSupport::SetEnv("QUENSTREL_IPC_DIR", dir.Path());
    for (int i = 0; i < 3000; ++i)
    {
        const bool named = kinds == Kinds::Named || (kinds == Kinds::Mixed && i % 2 == 1);
        const std::u16string name = u"rendezvous" + Utf16(i);
        auto* event = new cEvent(i % 3 == 0, false, named ? name.c_str() : nullptr);
        // In the mixed kind the other half waits beside a named event, so that it polls.
        auto* beside = kinds == Kinds::Mixed ? new cEvent(false, false, u"rendezvousBeside") : nullptr;
        std::atomic<bool> ok{false};
        std::thread waiter([&] {
            cEvent* events[] = {event, beside};
            ok = cEvent::WaitForMultiple(events, beside ? 2 : 1, false, cEvent::kInfinite) == 0;
            delete event;
        });
        if (i % 2 == 0)
            std::this_thread::yield();
        event->Set();
        waiter.join();
        delete beside;
        if (!ok)
            return std::string(KindName(kinds)) + ": a released wait failed";
    }
    return {};
}

// A wait for all that finds both events signalled but loses one of them to another wait gives
// back what it took; a Reset of that event made meanwhile must stand. In the mixed kind the lost
// event is named; in the named kind the reset one is named and the lost one unnamed, which the
// wait takes before any token, so that a token is never given back for a lost unnamed event.
std::string WaitAllGiveBackKeepsAReset(Kinds kinds, uint32_t seed)
{
    TestSupport::TempDir dir;
    TestSupport::SetEnv("QUENSTREL_IPC_DIR", dir.Path());
    cEvent x(false, false, kinds == Kinds::Named ? u"giveBackX" : nullptr);
    cEvent y(false, false, kinds == Kinds::Mixed ? u"giveBackY" : nullptr);
    std::atomic<bool> quit{false};
    std::atomic<int> taken{0};
    std::atomic<int> done{0};
    std::atomic<uint32_t> allTid{0}, oneTid{0};
    std::thread all([&] {
        allTid = SystemThreadId();
        cEvent* events[] = {&x, &y};
        while (cEvent::WaitForMultiple(events, 2, true, cEvent::kInfinite) == 0 && !quit.load())
            taken.fetch_add(1);
        done.fetch_add(1);
    });
    std::thread one([&] {
        oneTid = SystemThreadId();
        while (y.WaitFor(cEvent::kInfinite) && !quit.load())
            taken.fetch_add(1);
        done.fetch_add(1);
    });
    std::mt19937 rng(seed);
    std::string failure;
    const auto asleep = [&] {
        const auto deadline = std::chrono::steady_clock::now() + kGenerous;
        while (!(allTid.load() && oneTid.load() && IsAsleep(allTid.load()) && IsAsleep(oneTid.load())))
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(100us);
        }
        return true;
    };
    for (int i = 1; i <= 1500 && failure.empty(); ++i)
    {
        x.Set();
        y.Set();
        for (unsigned spin = rng() % 3000; spin > 0; --spin)
            std::atomic_signal_fence(std::memory_order_seq_cst);
        x.Reset();
        const auto deadline = std::chrono::steady_clock::now() + kGenerous;
        while (taken.load() < i && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        if (taken.load() != i)
            failure = "y was taken " + std::to_string(taken.load()) + " times after " + std::to_string(i) + " Sets";
        else if (!asleep())
            failure = "the waits never went to sleep";
        else if (x.Peek())
            failure = "a Reset was undone by the give-back of a wait for all";
    }
    quit.store(true);
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (done.load() < 2 && std::chrono::steady_clock::now() < deadline)
    {
        x.Set();
        y.Set();
        std::this_thread::sleep_for(1ms);
    }
    if (done.load() == 2)
    {
        all.join();
        one.join();
    }
    else
    {
        all.detach();
        one.detach();
        failure += " (and the waits did not end)";
    }
    return failure.empty() ? failure : std::string(KindName(kinds)) + ": " + failure;
}

// A wait for all over a manual-reset event M and an auto-reset one A (listed in either order, with
// a second manual-reset event that stays set in the mixed kind). M is set as the wait begins and
// reset just before A is set, at random moments of the wait's first look and take: the two were
// never signalled together, so the wait must sleep on until M is set again, and then take A.
std::string WaitAllWithAResetBetween(Kinds kinds, uint32_t seed)
{
    TestSupport::TempDir dir;
    TestSupport::SetEnv("QUENSTREL_IPC_DIR", dir.Path());
    cEvent m(true, true, kinds == Kinds::Unnamed ? nullptr : u"resetM");
    cEvent a(false, false, kinds == Kinds::Named ? u"resetA" : nullptr);
    cEvent steady(true, true, kinds == Kinds::Mixed ? u"resetSteady" : nullptr);
    std::mt19937 rng(seed);
    constexpr int kPendingResult = -100;
    constexpr int kStop = -1;
    std::atomic<int> go{0};
    std::atomic<int> result{kPendingResult};
    std::atomic<uint32_t> tid{0};
    std::atomic<bool> swapped{false};
    std::thread waiter([&] {
        tid = SystemThreadId();
        for (int trial = 1;; ++trial)
        {
            while (go.load() != kStop && go.load() < trial)
                std::this_thread::yield();
            if (go.load() == kStop)
                return;
            cEvent* events[] = {swapped.load() ? &a : &m, swapped.load() ? &m : &a, &steady};
            result = cEvent::WaitForMultiple(events, kinds == Kinds::Mixed ? 3 : 2, true, cEvent::kInfinite);
        }
    });
    std::string failure;
    for (int trial = 1; trial <= 800 && failure.empty(); ++trial)
    {
        swapped = rng() % 2 == 0;
        const unsigned spins = rng() % 20000;
        go = trial;
        for (unsigned spin = spins; spin > 0; --spin)
            std::atomic_signal_fence(std::memory_order_seq_cst);
        m.Reset();
        a.Set();
        const auto deadline = std::chrono::steady_clock::now() + kGenerous;
        while (result.load() == kPendingResult && !IsAsleep(tid.load()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        if (result.load() != kPendingResult)
            failure = "the wait for all returned with M reset, in trial " + std::to_string(trial);
        m.Set();
        while (result.load() == kPendingResult && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        const int got = result.exchange(kPendingResult);
        if (failure.empty() && got != 0)
            failure = "the wait for all returned " + std::to_string(got) + " in trial " + std::to_string(trial);
        if (failure.empty() && a.Peek())
            failure = "the wait for all left A, in trial " + std::to_string(trial);
        if (failure.empty() && !m.Peek())
            failure = "the wait for all took the manual-reset M, in trial " + std::to_string(trial);
    }
    go = kStop;
    waiter.join();
    return failure.empty() ? failure : std::string(KindName(kinds)) + ": " + failure;
}

// Each check over every kind of event; an empty text when all held.
enum class Check
{
    Rounds,
    ManualResetStorm,
    AutoResetHandOff,
    DeleteAfterRendezvous,
    WaitAllGiveBack,
    WaitAllReset,
};

std::string RunCheck(Check check, uint32_t seed)
{
    for (const Kinds kinds : {Kinds::Unnamed, Kinds::Named, Kinds::Mixed})
    {
        std::string failure;
        switch (check)
        {
        case Check::Rounds:
            failure = RunRounds(kinds, 60, seed);
            break;
        case Check::ManualResetStorm:
            failure = ManualResetStorm(kinds, seed);
            break;
        case Check::AutoResetHandOff:
            failure = AutoResetHandOff(kinds);
            break;
        case Check::DeleteAfterRendezvous:
            failure = DeleteAfterRendezvous(kinds);
            break;
        case Check::WaitAllGiveBack:
            failure = WaitAllGiveBackKeepsAReset(kinds, seed);
            break;
        case Check::WaitAllReset:
            failure = WaitAllWithAResetBetween(kinds, seed);
            break;
        }
        if (!failure.empty())
            return failure;
    }
    return {};
}

void RunWithoutTheVectorWait(Check check, uint32_t seed)
{
    if (!TestSupport::RefuseVectorWait())
    {
        fprintf(stderr, "seccomp refused\n");
        _exit(20);
    }
    const std::string failure = RunCheck(check, seed);
    if (!failure.empty())
    {
        fprintf(stderr, "%s\n", failure.c_str());
        _exit(1);
    }
    _exit(0);
}

// Each check twice: on the vector futex wait, and in a child process whose kernel refuses it.
class cEventModel : public ::testing::TestWithParam<Check>
{
};

}  // namespace

TEST_P(cEventModel, HoldsWithTheVectorFutexWait)
{
    const std::string failure = RunCheck(GetParam(), TestSupport::TestSeed());
    EXPECT_TRUE(failure.empty()) << failure;
}

TEST_P(cEventModel, HoldsWithoutTheVectorFutexWait)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const uint32_t seed = TestSupport::TestSeed();
    EXPECT_EXIT(RunWithoutTheVectorWait(GetParam(), seed), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Checks, cEventModel,
                         ::testing::Values(Check::Rounds, Check::ManualResetStorm, Check::AutoResetHandOff,
                                           Check::DeleteAfterRendezvous, Check::WaitAllGiveBack,
                                           Check::WaitAllReset),
                         [](const ::testing::TestParamInfo<Check>& info) {
                             switch (info.param)
                             {
                             case Check::Rounds:
                                 return "RandomRounds";
                             case Check::ManualResetStorm:
                                 return "ManualResetStorm";
                             case Check::AutoResetHandOff:
                                 return "AutoResetHandOff";
                             case Check::DeleteAfterRendezvous:
                                 return "DeleteAfterRendezvous";
                             case Check::WaitAllGiveBack:
                                 return "WaitAllGiveBack";
                             case Check::WaitAllReset:
                                 return "WaitAllReset";
                             }
                             return "";
                         });
