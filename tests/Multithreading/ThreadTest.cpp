#include "Multithreading/Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>

#include "FailureRecorder.h"
#include "Base/Profiler.h"
#include "Multithreading/CriticalSection.h"
#include "Multithreading/Event.h"
#include "Platform/LastError.h"
#include "Platform/Thread.h"
#include "ThreadTestSupport.h"

using namespace Quenstrel::Common;
using TestSupport::kDeadline;
using TestSupport::RecordingThread;
using namespace std::chrono_literals;

namespace
{

class cThreadTest : public TestSupport::ThreadTest
{
};

// Records whether the test had already let it go when its loop started.
class GatedThread : public RecordingThread
{
public:
    std::atomic<bool> mReleased{false};
    std::atomic<bool> mEarly{false};

protected:
    void OnStart() override
    {
        if (!mReleased)
            mEarly = true;
        RecordingThread::OnStart();
    }
};

// Counts its wake-ups; with an idle period of 1 ms it runs all the time.
class BusyThread : public cThread
{
public:
    BusyThread() : cThread(u"Busy", -1) { SetIdlePeriodic(1); }
    std::atomic<long> mUpdates{0};

protected:
    void OnUpdate() override { ++mUpdates; }
};

// True when the counter does not move over a window of ms.
bool Frozen(const std::atomic<long>& counter, int ms = 100)
{
    const long before = counter.load();
    cEvent never;
    never.WaitFor(ms);
    return counter.load() == before;
}

bool Advances(const std::atomic<long>& counter)
{
    const long before = counter.load();
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    cEvent never;
    while (counter.load() == before && std::chrono::steady_clock::now() < end)
        never.WaitFor(1);
    return counter.load() != before;
}

using Duration = std::chrono::steady_clock::duration;

template <class Run>
Duration Timed(Run run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::steady_clock::now() - start;
}

// A suspension that waits out its acknowledgement returns after the time-out of two seconds,
// however fast the machine; an acknowledged one returns once the thread's handler has run, as
// soon as the load lets it. So the suspensions under test are taken in turn with ones that must
// be acknowledged, under the same load, and no more than a tenth of them (the ones a pause hit)
// may take over a hundred times the slowest of those (a thread asleep on a lock takes a few
// times longer than one asleep in its loop's wait under ThreadSanitizer).
::testing::AssertionResult NoSlowerThanAcknowledged(const std::vector<Duration>& tested,
                                                    const std::vector<Duration>& acknowledged)
{
    const Duration slowest = *std::max_element(acknowledged.begin(), acknowledged.end());
    const size_t slow = size_t(std::count_if(tested.begin(), tested.end(), [&](Duration d) { return d > 100 * slowest; }));
    if (slow <= tested.size() / 10)
        return ::testing::AssertionSuccess();
    using Ms = std::chrono::duration<double, std::milli>;
    return ::testing::AssertionFailure() << "suspensions waited out their acknowledgement: " << slow << " of " << tested.size()
                                         << " took over a hundred times the slowest acknowledged one, " << Ms(slowest).count()
                                         << " ms; the slowest took " << Ms(*std::max_element(tested.begin(), tested.end())).count()
                                         << " ms";
}

}  // namespace

TEST_F(cThreadTest, NothingRunsBeforeResume)
{
    GatedThread thread;
    cEvent event;
    thread.Name(&event, "a");
    thread.SetWaitedEvents(&event, nullptr);
    event.Set();
    EXPECT_EQ(thread.State(), tsSuspended);
    thread.WaitFor(100);  // time enough for a thread that was not held back to start
    EXPECT_TRUE(thread.Calls().empty());
    EXPECT_EQ(thread.ID(), 0u);

    thread.mReleased = true;
    thread.Resume();
    EXPECT_EQ(thread.State(), tsRunning);
    ASSERT_TRUE(thread.WaitFor("OnUpdate"));
    EXPECT_FALSE(thread.mEarly);
    EXPECT_NE(thread.ID(), 0u);
    thread.TerminateAndWait();
    const std::vector<std::string> expected{"OnStart", "OnEvent:a", "OnUpdate", "OnTerminate"};
    EXPECT_EQ(thread.Calls(), expected);
}

TEST_F(cThreadTest, LoopLogsItsStartAndEndUnderItsName)
{
    RecordingThread thread(u"StreamDeckReceiver");
    thread.Resume();
    ASSERT_TRUE(thread.WaitFor("OnStart"));
    thread.TerminateAndWait();
    const std::vector<std::string> expected{"StreamDeckReceiver|2|cThread_ThreadStarted",
                                            "StreamDeckReceiver|2|cThread_ThreadTerminated"};
    EXPECT_EQ(TakeLog(), expected);
}

TEST_F(cThreadTest, EachWaitedEventReachesOnEvent)
{
    RecordingThread thread;
    cEvent a, b, c;
    thread.Name(&a, "a");
    thread.Name(&b, "b");
    thread.Name(&c, "c");
    thread.SetWaitedEvents(&a, &b, &c, nullptr);
    thread.Resume();
    ASSERT_TRUE(thread.WaitFor("OnStart"));
    size_t updates = 0;
    for (cEvent* event : {&b, &a, &c})
    {
        event->Set();
        ASSERT_TRUE(thread.WaitFor("OnUpdate", ++updates));
    }
    thread.WakeEvent()->Set();
    ASSERT_TRUE(thread.WaitFor("OnUpdate", ++updates));
    thread.TerminateAndWait();
    const std::vector<std::string> expected{"OnStart",   "OnEvent:b", "OnUpdate", "OnEvent:a",     "OnUpdate",
                                            "OnEvent:c", "OnUpdate",  "OnUpdate", "OnTerminate"};
    EXPECT_EQ(thread.Calls(), expected) << "the wake event alone calls only OnUpdate";
}

TEST_F(cThreadTest, ArrayFormKeepsTheWakeEventFirst)
{
    RecordingThread thread;
    cEvent a, b;
    thread.Name(&a, "a");
    thread.Name(&b, "b");
    tArray<cEvent*> events;
    events.Append(&a);
    events.Append(&b);
    thread.SetWaitedEvents(events);
    // Both signalled before the first wait: the lower index wins.
    b.Set();
    a.Set();
    thread.Resume();
    ASSERT_TRUE(thread.WaitFor("OnUpdate", 2));
    thread.TerminateAndWait();
    const auto calls = thread.Calls();
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls[1], "OnEvent:a");
    EXPECT_EQ(calls[3], "OnEvent:b");
}

TEST_F(cThreadTest, IdlePeriodCallsOnEventWithNull)
{
    RecordingThread thread;
    thread.SetIdlePeriodic(20);
    thread.Resume();
    ASSERT_TRUE(thread.WaitFor("OnEvent:idle", 3));
    thread.TerminateAndWait();
    const auto calls = thread.Calls();
    ASSERT_GE(calls.size(), 8u);
    EXPECT_EQ(calls.front(), "OnStart");
    EXPECT_EQ(calls.back(), "OnTerminate");
    for (size_t i = 1; i + 1 < calls.size(); i += 2)
    {
        EXPECT_EQ(calls[i], "OnEvent:idle");
        if (i + 2 < calls.size())
        {
            EXPECT_EQ(calls[i + 1], "OnUpdate");
        }
    }
}

TEST_F(cThreadTest, DuplicateWaitedEventIsAFailedCheck)
{
    RecordingThread thread;
    cEvent a;
    struct Case
    {
        const char* what;
        std::vector<cEvent*> events;
    };
    const Case cases[] = {
        {"the same event twice", {&a, &a}},
        {"the wake event", {thread.WakeEvent()}},
    };
    for (const Case& c : cases)
    {
        TestSupport::FailureRecorder failures;
        if (c.events.size() == 2)
            thread.SetWaitedEvents(c.events[0], c.events[1], nullptr);
        else
            thread.SetWaitedEvents(c.events[0], nullptr);
        ASSERT_EQ(failures.Count(), 1u) << c.what;
        EXPECT_NE(failures.Last().find("Duplicated waited event"), std::string::npos) << c.what;
        EXPECT_NE(failures.Last().find("!mWaitedEvents.Contains(event)"), std::string::npos) << c.what;
    }
    // The list given without duplicates passes.
    TestSupport::FailureRecorder failures;
    cEvent b;
    thread.SetWaitedEvents(&a, &b, nullptr);
    EXPECT_EQ(failures.Count(), 0u);
    thread.TerminateAndWait();
}

TEST_F(cThreadTest, TerminateActsOnce)
{
    RecordingThread thread;
    thread.Resume();
    ASSERT_TRUE(thread.WaitFor("OnStart"));
    thread.Terminate();
    thread.Terminate();
    thread.TerminateAndWait();
    EXPECT_EQ(thread.mHelpTerminateCalls.load(), 1);
    EXPECT_EQ(thread.Count("OnTerminate"), 1u);
    EXPECT_EQ(thread.State(), tsTerminating);
}

TEST_F(cThreadTest, HelpTerminateRunsOnTheTerminatingThread)
{
    struct Helper : RecordingThread
    {
        std::atomic<cThread*> mCaller{nullptr};
        void HelpTerminate() override { mCaller = Current(); }
    } thread;
    thread.Resume();
    thread.TerminateAndWait();
    EXPECT_EQ(thread.mCaller.load(), cThread::Current());
    EXPECT_TRUE(cThread::Current()->IsMain());
}

TEST_F(cThreadTest, ThreadNeverResumedEndsWithoutItsLoop)
{
    for (bool wait : {false, true})
    {
        RecordingThread thread;
        if (wait)
        {
            thread.TerminateAndWait();
        }
        else
        {
            thread.Terminate();
            thread.WaitFor(cThread::kInfinite);
        }
        EXPECT_TRUE(thread.Handle()->Ended());
        EXPECT_TRUE(thread.Calls().empty());
        EXPECT_EQ(thread.mHelpTerminateCalls.load(), 1);
    }
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(cThreadTest, TerminateLiftsASuspension)
{
    RecordingThread thread;
    thread.Resume();
    ASSERT_TRUE(thread.WaitFor("OnStart"));
    thread.Suspend();
    thread.Suspend();
    EXPECT_EQ(thread.State(), tsSuspended);
    thread.TerminateAndWait();
    EXPECT_EQ(thread.Count("OnTerminate"), 1u);
}

TEST_F(cThreadTest, TerminateAndWaitOnItselfDoesNotWait)
{
    struct SelfEnding : RecordingThread
    {
        void OnUpdate() override
        {
            TerminateAndWait();
            RecordingThread::OnUpdate();
        }
    } thread;
    thread.Resume();
    thread.WakeEvent()->Set();
    ASSERT_TRUE(thread.Handle()->Wait(static_cast<uint32_t>(kDeadline.count())));
    EXPECT_EQ(thread.Count("OnTerminate"), 1u);
    thread.WaitFor(cThread::kInfinite);
}

TEST_F(cThreadTest, ManyThreadsWaitForOneEnd)
{
    RecordingThread thread;
    thread.Resume();
    std::atomic<int> returned{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            thread.WaitFor(cThread::kInfinite);
            ++returned;
        });
    ASSERT_TRUE(thread.WaitFor("OnStart"));
    EXPECT_EQ(returned.load(), 0);
    thread.Terminate();
    for (auto& w : waiters)
        w.join();
    EXPECT_EQ(returned.load(), 4);
}

TEST_F(cThreadTest, SuspendCountsAsWindowsDoes)
{
    BusyThread thread;
    thread.Resume();
    ASSERT_TRUE(Advances(thread.mUpdates));

    thread.Suspend();
    thread.Suspend();
    EXPECT_EQ(thread.State(), tsSuspended);
    EXPECT_TRUE(Frozen(thread.mUpdates));
    thread.Resume();
    EXPECT_EQ(thread.State(), tsSuspended) << "one Resume of two Suspends";
    EXPECT_TRUE(Frozen(thread.mUpdates));
    thread.Resume();
    EXPECT_EQ(thread.State(), tsRunning);
    EXPECT_TRUE(Advances(thread.mUpdates));
    thread.TerminateAndWait();
}

TEST_F(cThreadTest, PlatformCountsAndReturnValues)
{
    BusyThread thread;
    Quenstrel::Platform::Thread* handle = thread.Handle();
    EXPECT_FALSE(handle->Started());
    EXPECT_EQ(handle->Suspend(), 1) << "created suspended";
    EXPECT_EQ(handle->Resume(), 2);
    EXPECT_EQ(handle->Resume(), 1);
    EXPECT_TRUE(handle->Started());
    EXPECT_EQ(handle->Resume(), 0) << "a running thread stays at 0";
    ASSERT_TRUE(Advances(thread.mUpdates));
    EXPECT_EQ(handle->Suspend(), 0);
    EXPECT_EQ(handle->Suspend(), 1);
    EXPECT_TRUE(Frozen(thread.mUpdates));
    EXPECT_EQ(handle->ResumeFully(), 2);
    EXPECT_TRUE(Advances(thread.mUpdates));
    thread.TerminateAndWait();
    EXPECT_EQ(handle->ExitCode(), 0u);
}

TEST_F(cThreadTest, SuspendOfItselfIsAFailedCheck)
{
    struct SelfSuspending : RecordingThread
    {
        void OnUpdate() override
        {
            Suspend();
            RecordingThread::OnUpdate();
        }
    } thread;
    TestSupport::FailureRecorder failures;
    thread.Resume();
    thread.WakeEvent()->Set();
    ASSERT_TRUE(thread.WaitFor("OnUpdate"));
    EXPECT_NE(failures.Last().find("Current() != this"), std::string::npos);
    thread.TerminateAndWait();
}

TEST_F(cThreadTest, FailingWaitIsLoggedOnceAndBacksOff)
{
    RecordingThread thread(u"Failing");
    // More events than a wait takes: every wait fails.
    std::vector<std::unique_ptr<cEvent>> owned;
    tArray<cEvent*> events;
    for (int i = 0; i < 64; ++i)
    {
        owned.push_back(std::make_unique<cEvent>());
        events.Append(owned.back().get());
    }
    thread.SetWaitedEvents(events);
    thread.Resume();
    ASSERT_TRUE(thread.WaitFor("OnUpdate", 5));
    const auto start = std::chrono::steady_clock::now();
    const size_t before = thread.Count("OnUpdate");
    cEvent never;
    never.WaitFor(100);
    const size_t updates = thread.Count("OnUpdate") - before;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    thread.TerminateAndWait();
    EXPECT_LE(updates, static_cast<size_t>(elapsed.count()) + 1) << "at least 1 ms between failing waits";
    size_t errors = 0;
    for (const auto& line : TakeLog())
        errors += line.rfind("Failing|6|", 0) == 0 ? 1 : 0;
    EXPECT_EQ(errors, 1u);
}

TEST_F(cThreadTest, CurrentAndCurrentName)
{
    struct Naming : RecordingThread
    {
        Naming() : RecordingThread(u"Named") {}
        std::atomic<cThread*> mCurrent{nullptr};
        std::string mName;
        void OnStart() override
        {
            mCurrent = Current();
            mName = TestSupport::Narrow(CurrentName());
            RecordingThread::OnStart();
        }
    } thread;
    thread.Resume();
    ASSERT_TRUE(thread.WaitFor("OnStart"));
    thread.TerminateAndWait();
    EXPECT_EQ(thread.mCurrent.load(), &thread);
    EXPECT_EQ(thread.mName, "Named");
    EXPECT_EQ(TestSupport::Narrow(cThread::CurrentName()), "Main");

    std::string foreign;
    cThread* foreignCurrent = &thread;
    std::thread([&] {
        foreign = TestSupport::Narrow(cThread::CurrentName());
        foreignCurrent = cThread::Current();
    }).join();
    EXPECT_EQ(foreign, "Sys");
    EXPECT_EQ(foreignCurrent, nullptr);
}

TEST_F(cThreadTest, SuspendRightAfterResumeDoesNotWaitOutItsAcknowledgement)
{
    // A Suspend that comes before the resumed thread has left its parking gets no second signal
    // handler call; it must see that the thread is still parked rather than wait for one. Each
    // round first suspends the thread while it runs, which its handler must acknowledge.
    BusyThread thread;
    thread.Resume();
    std::vector<Duration> acknowledged, rightAfterResume;
    for (int i = 0; i < 50; ++i)
    {
        ASSERT_TRUE(Advances(thread.mUpdates));
        acknowledged.push_back(Timed([&] { thread.Suspend(); }));
        thread.Resume();
        rightAfterResume.push_back(Timed([&] { thread.Suspend(); }));
        thread.Resume();
    }
    thread.Suspend();
    EXPECT_TRUE(Frozen(thread.mUpdates));
    thread.Resume();
    EXPECT_TRUE(Advances(thread.mUpdates));
    thread.TerminateAndWait();
    EXPECT_TRUE(NoSlowerThanAcknowledged(rightAfterResume, acknowledged));
}

TEST_F(cThreadTest, SystemSeesTheNameCutTo15Bytes)
{
    struct Case
    {
        const char16_t* name;
        const char* system;
    };
    // "\u00E9" is two bytes in UTF-8: a cut never splits it.
    const Case cases[] = {
        {u"Short", "Short"},
        {u"StreamDeckReceiverThread", "StreamDeckRecei"},
        {u"AbcdefghijklmN\u00E9", "AbcdefghijklmN"},
    };
    for (const Case& c : cases)
    {
        RecordingThread thread(c.name);
        thread.Resume();
        ASSERT_TRUE(thread.WaitFor("OnStart"));
        std::ifstream comm("/proc/self/task/" + std::to_string(thread.ID()) + "/comm");
        std::string system;
        std::getline(comm, system);
        thread.TerminateAndWait();
        EXPECT_EQ(system, c.system);
    }
}

TEST_F(cThreadTest, SuspendedWaitingThreadSeesItsEventOnlyAfterResume)
{
    RecordingThread thread;
    cEvent a;
    thread.Name(&a, "a");
    thread.SetWaitedEvents(&a, nullptr);
    thread.Resume();
    ASSERT_TRUE(thread.WaitFor("OnStart"));
    thread.Suspend();  // parks it inside its wait
    a.Set();
    EXPECT_FALSE(thread.WaitFor("OnEvent:a", 1, 200ms));
    thread.Resume();
    EXPECT_TRUE(thread.WaitFor("OnEvent:a"));
    thread.TerminateAndWait();
}

TEST_F(cThreadTest, FreshThreadsAreSuspendedAtOnce)
{
    // Each round suspends a new thread right after its start, when it makes its first waits: the
    // suspension must be acknowledged by the thread, not waited out. The same thread, settled
    // asleep in its loop's wait, is suspended again for the measure beside it.
    std::vector<Duration> fresh, settled;
    for (int round = 0; round < 20; ++round)
    {
        RecordingThread thread;
        thread.Resume();
        ASSERT_TRUE(thread.WaitFor("OnStart"));
        fresh.push_back(Timed([&] { thread.Suspend(); }));
        EXPECT_EQ(thread.State(), tsSuspended) << "round " << round;
        thread.Resume();
        thread.WakeEvent()->Set();
        ASSERT_TRUE(thread.WaitFor("OnUpdate"));
        ASSERT_TRUE(TestSupport::WaitUntilAsleep(thread.ID()));
        settled.push_back(Timed([&] { thread.Suspend(); }));
        thread.Resume();
        thread.TerminateAndWait();
    }
    EXPECT_TRUE(NoSlowerThanAcknowledged(fresh, settled));
}

TEST_F(cThreadTest, ThreadWaitingForALockIsSuspendedWhereItWaits)
{
    struct Locker : RecordingThread
    {
        explicit Locker(const cCriticalSection* lock) : mLock(lock) {}
        const cCriticalSection* mLock;
        std::atomic<bool> mEntered{false};
        void OnUpdate() override
        {
            RecordingThread::OnUpdate();
            cBlockLocker hold(*mLock);
            mEntered = true;
        }
    };
    // Each round suspends a new thread asleep on the lock, in turn with a thread asleep in its
    // loop's wait, whose suspension is acknowledged, for the measure beside it.
    RecordingThread idle(u"Idle");
    idle.Resume();
    ASSERT_TRUE(idle.WaitFor("OnStart"));
    std::vector<Duration> onTheLock, inItsWait;
    cCriticalSection lock;
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round)
    {
        lock.Enter();
        Locker thread(&lock);
        thread.Resume();
        thread.WakeEvent()->Set();
        ASSERT_TRUE(thread.WaitFor("OnUpdate"));
        // Asleep in the lock's futex wait (system call 202) before it is suspended.
        const std::string syscallFile = "/proc/self/task/" + std::to_string(thread.ID()) + "/syscall";
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        std::string call;
        cEvent never;
        while (call != "202" && std::chrono::steady_clock::now() < end)
        {
            std::ifstream file(syscallFile);
            file >> call;
            never.WaitFor(1);
        }
        if (call != "202")
        {
            lock.Leave();
            thread.TerminateAndWait();
            FAIL() << "the thread never waited for the lock";
        }
        ASSERT_TRUE(TestSupport::WaitUntilAsleep(idle.ID()));
        inItsWait.push_back(Timed([&] { idle.Suspend(); }));
        idle.Resume();

        onTheLock.push_back(Timed([&] { thread.Suspend(); }));
        lock.Leave();
        if (round == kRounds - 1)
        {
            never.WaitFor(200);
            EXPECT_FALSE(thread.mEntered) << "a suspended thread took the lock";
        }
        thread.Resume();
        const auto resumed = std::chrono::steady_clock::now() + kDeadline;
        while (!thread.mEntered && std::chrono::steady_clock::now() < resumed)
            never.WaitFor(1);
        EXPECT_TRUE(thread.mEntered);
        thread.TerminateAndWait();
    }
    idle.TerminateAndWait();
    EXPECT_TRUE(NoSlowerThanAcknowledged(onTheLock, inItsWait));
}

// Posted messages wait in the thread's queue; the loop, woken by its own event, takes them in
// order. Before the thread has started and after it has ended a post fails.
TEST_F(cThreadTest, PostMessageReachesTheThreadsQueue)
{
    struct Taking : RecordingThread
    {
        void OnUpdate() override
        {
            Quenstrel::Platform::ThreadMessage message;
            while (Quenstrel::Platform::TakeThreadMessage(&message))
                Record("Message:" + std::to_string(message.message) + ":" + std::to_string(message.wParam) + ":" +
                       std::to_string(message.lParam));
            RecordingThread::OnUpdate();
        }
    } thread;
    Quenstrel::Platform::SetLastError(0);
    EXPECT_EQ(thread.PostMessageW(1, 0, 0), 0) << "not started yet";
    EXPECT_EQ(Quenstrel::Platform::LastError(), 1444u);

    thread.Resume();
    ASSERT_TRUE(thread.WaitFor("OnStart"));
    EXPECT_EQ(thread.PostMessageW(0x0400, 7, -7), 1);
    EXPECT_EQ(thread.PostMessageW(0x0401, 8, 9), 1);
    thread.WakeEvent()->Set();
    ASSERT_TRUE(thread.WaitFor("Message:1025:8:9"));
    const auto calls = thread.Calls();
    ASSERT_GE(calls.size(), 3u);
    const std::vector<std::string> messages(calls.begin() + 1, calls.begin() + 3);
    EXPECT_EQ(messages, (std::vector<std::string>{"Message:1024:7:-7", "Message:1025:8:9"}));

    thread.TerminateAndWait();
    Quenstrel::Platform::SetLastError(0);
    EXPECT_EQ(thread.PostMessageW(2, 0, 0), 0) << "ended";
    EXPECT_EQ(Quenstrel::Platform::LastError(), 1444u);

    // The main thread's object has its queue too.
    cThread* main = cThread::Current();
    ASSERT_TRUE(main && main->IsMain());
    EXPECT_EQ(main->PostMessageW(3, 4, 5), 1);
    Quenstrel::Platform::ThreadMessage message;
    ASSERT_TRUE(Quenstrel::Platform::TakeThreadMessage(&message));
    EXPECT_EQ(message.message, 3u);
    EXPECT_EQ(message.wParam, 4u);
    EXPECT_EQ(message.lParam, 5);
}

// The system gives the ID of an ended thread to a thread it makes later. A post to the ended
// object must fail as for any ended thread, not land in the newcomer's queue. The reuse is forced
// through the kernel's ns_last_pid, which only root may write; elsewhere the test skips.
TEST_F(cThreadTest, PostToAnEndedThreadNeverReachesTheThreadThatGotItsId)
{
    RecordingThread ended(u"Ended");
    ended.Resume();
    ASSERT_TRUE(ended.WaitFor("OnStart"));
    const uint32_t id = ended.ID();
    ended.TerminateAndWait();

    // Other processes may take the ID first: a few tries.
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        {
            std::ofstream lastPid("/proc/sys/kernel/ns_last_pid");
            if (!(lastPid << (id - 1)).flush())
                GTEST_SKIP() << "the next thread ID cannot be chosen here (needs root)";
        }
        cEvent looked(true, false), posted(true, false);
        // Atomic: a manual-reset event's wait shows ThreadSanitizer no order.
        std::atomic<bool> reused{false}, reached{false};
        std::thread newcomer([&] {
            reused = Quenstrel::Platform::CurrentThreadId() == id;
            Quenstrel::Platform::ThreadMessage message;
            Quenstrel::Platform::PeekThreadMessage(&message);  // its queue is made now
            looked.Set();
            posted.WaitFor(cEvent::kInfinite);
            reached = Quenstrel::Platform::PeekThreadMessage(&message);
        });
        ASSERT_TRUE(looked.WaitFor(static_cast<unsigned>(kDeadline.count())));
        if (reused)
        {
            Quenstrel::Platform::SetLastError(0);
            EXPECT_EQ(ended.PostMessageW(0x0400, 1, 2), 0);
            EXPECT_EQ(Quenstrel::Platform::LastError(), 1444u);
        }
        posted.Set();
        newcomer.join();
        if (reused)
        {
            EXPECT_FALSE(reached) << "the post reached an unrelated thread";
            return;
        }
    }
    GTEST_SKIP() << "the ended thread's ID was not given out again";
}

// --- every thread starts afresh --------------------------------------------------------------------

namespace
{

// A host's C++ thread_local: each thread starts with its first value and destroys it at its end.
struct HostThreadLocal
{
    int mValue = 1;
    ~HostThreadLocal();
};

// Never destroyed: the last thread's destructor may still notify while the process exits.
struct ThreadLocalEndCount
{
    std::mutex lock;
    std::condition_variable changed;
    int ends = 0;
};

ThreadLocalEndCount& EndCount()
{
    static ThreadLocalEndCount* count = new ThreadLocalEndCount;
    return *count;
}

HostThreadLocal::~HostThreadLocal()
{
    ThreadLocalEndCount& count = EndCount();
    std::lock_guard<std::mutex> lock(count.lock);
    ++count.ends;
    count.changed.notify_all();
}

thread_local HostThreadLocal tHostValue;

int ThreadLocalEnds()
{
    ThreadLocalEndCount& count = EndCount();
    std::lock_guard<std::mutex> lock(count.lock);
    return count.ends;
}

bool WaitForThreadLocalEnds(int ends)
{
    ThreadLocalEndCount& count = EndCount();
    std::unique_lock<std::mutex> lock(count.lock);
    return count.changed.wait_for(lock, kDeadline, [&] { return count.ends >= ends; });
}

// One thread of a sequence: as it starts it looks at every per-thread state, then leaves each
// behind changed, for a successor that would find it if it ran on the same system thread.
class GenerationThread : public cThread
{
public:
    GenerationThread(const cString& name, Quenstrel::Platform::ThreadLocalSlot* slot,
                     const Quenstrel::Platform::Thread* previous)
        : cThread(name, -1), mSlot(slot), mPrevious(previous)
    {
    }

    Quenstrel::Platform::ThreadLocalSlot* mSlot;
    // The handle of the thread before, which has ended; null for the first.
    const Quenstrel::Platform::Thread* mPrevious;
    // The states this thread found other than a new thread's.
    std::vector<std::string> mStale;
    bool mLooked = false;

protected:
    void OnStart() override;
};

struct ThreadState
{
    const char* name;
    // On the thread, as it starts: whether the state is a new thread's.
    bool (*fresh)(GenerationThread& thread);
    // Then: changes it, as a thread's work may.
    void (*leave)(GenerationThread& thread);
};

const ThreadState kThreadStates[] = {
    {"a thread-local slot is null", [](GenerationThread& t) { return t.mSlot->Get() == nullptr; },
     [](GenerationThread& t) { t.mSlot->Set(&t); }},
    {"Current() is the new object, under its name",
     [](GenerationThread& t) {
         return cThread::Current() == &t &&
                std::u16string(cThread::CurrentName()) == std::u16string(static_cast<const char16_t*>(t.Name()));
     },
     [](GenerationThread&) {}},
    {"the ended thread's handle is not the current one",
     [](GenerationThread& t) { return (!t.mPrevious || !t.mPrevious->IsCurrent()) && t.Handle()->IsCurrent(); },
     [](GenerationThread&) {}},
    {"not registered with the profiler", [](GenerationThread&) { return !cProfiler::Instance()->IsCurrentThreadRegistered(); },
     [](GenerationThread& t) {
         if (!cProfiler::Instance()->IsCurrentThreadRegistered())
             cProfiler::Instance()->RegisterCurrentThread(t.Name());
     }},
    {"a C++ thread_local has its first value", [](GenerationThread&) { return tHostValue.mValue == 1; },
     [](GenerationThread&) { tHostValue.mValue = 2; }},
    {"the message queue is empty",
     [](GenerationThread&) {
         Quenstrel::Platform::ThreadMessage message;
         return !Quenstrel::Platform::PeekThreadMessage(&message);
     },
     [](GenerationThread&) { Quenstrel::Platform::PostThreadMessage(Quenstrel::Platform::CurrentThreadId(), 0x400, 1, 2); }},
    {"the system knows it by its new name",
     [](GenerationThread& t) {
         std::ifstream comm("/proc/self/task/" + std::to_string(Quenstrel::Platform::CurrentThreadId()) + "/comm");
         std::string name;
         std::getline(comm, name);
         return name == TestSupport::Narrow(t.Name());
     },
     [](GenerationThread&) { pthread_setname_np(pthread_self(), "LeftBehind"); }},
    {"no last error", [](GenerationThread&) { return Quenstrel::Platform::LastError() == 0; },
     [](GenerationThread&) { Quenstrel::Platform::SetLastError(87); }},
    {"the signal mask a thread starts with",
     [](GenerationThread&) {
         sigset_t mask;
         pthread_sigmask(SIG_SETMASK, nullptr, &mask);
         return sigismember(&mask, SIGUSR2) == 0;
     },
     [](GenerationThread&) {
         sigset_t usr2;
         sigemptyset(&usr2);
         sigaddset(&usr2, SIGUSR2);
         pthread_sigmask(SIG_BLOCK, &usr2, nullptr);
     }},
};

void GenerationThread::OnStart()
{
    for (const ThreadState& state : kThreadStates)
        if (!state.fresh(*this))
            mStale.push_back(state.name);
    for (const ThreadState& state : kThreadStates)
        state.leave(*this);
    mLooked = true;
}

}  // namespace

// Threads made, run and ended one after the other, each while the one before is still open: every
// one finds each per-thread state as a new thread has it, and each destroys its thread_local
// values at its end.
TEST_F(cThreadTest, EveryThreadStartsAfresh)
{
    constexpr int kGenerations = 64;
    cProfiler::Create();
    Quenstrel::Platform::ThreadLocalSlot slot;
    ASSERT_TRUE(slot.Valid());
    const int endsBefore = ThreadLocalEnds();
    int generations = 0;
    GenerationThread* previous = nullptr;
    for (int generation = 0; generation < kGenerations; ++generation)
    {
        generations = generation + 1;
        const std::string name = "Gen" + std::to_string(generation);
        auto* thread = new GenerationThread(cString(std::u16string(name.begin(), name.end()).c_str()), &slot,
                                            previous ? previous->Handle() : nullptr);
        thread->Resume();
        thread->TerminateAndWait();
        EXPECT_TRUE(thread->mLooked) << name;
        for (const std::string& stale : thread->mStale)
            ADD_FAILURE() << name << ": not fresh: " << stale;
        delete previous;
        previous = thread;
        if (!thread->mStale.empty())
            break;
    }
    delete previous;
    // Not waited for thread by thread: a system thread kept for the next one would end, and
    // destroy its values, once no next one came for a while.
    EXPECT_TRUE(WaitForThreadLocalEnds(endsBefore + generations))
        << ThreadLocalEnds() - endsBefore << " of " << generations << " threads destroyed their thread_local at their end";
    cProfiler::Done();
}

namespace
{

// What a cThread's system thread sees of itself while it destroys its thread_local values, after
// its loop; by then the owner may have deleted the object.
struct ExitSight
{
    std::mutex mutex;
    std::condition_variable seen;
    bool done = false;
    cThread* current = nullptr;
    std::string name;
};
ExitSight gExitSight;

struct ExitWitness
{
    bool armed = false;
    ~ExitWitness()
    {
        if (!armed)
            return;
        cThread* current = cThread::Current();
        std::lock_guard<std::mutex> lock(gExitSight.mutex);
        gExitSight.current = current;
        // The name is read only from a thread without object: the object may be freed.
        gExitSight.name = current ? "(an object)" : TestSupport::Narrow(cThread::CurrentName());
        gExitSight.done = true;
        gExitSight.seen.notify_all();
    }
};

}  // namespace

TEST_F(cThreadTest, AThreadWhoseLoopIsOverHasNoObject)
{
    struct Witnessed : RecordingThread
    {
        Witnessed() : RecordingThread(u"Witnessed") {}
        void OnStart() override
        {
            thread_local ExitWitness witness;
            witness.armed = true;
            RecordingThread::OnStart();
        }
    };
    auto* thread = new Witnessed;
    thread->Resume();
    ASSERT_TRUE(thread->WaitFor("OnStart"));
    thread->TerminateAndWait();
    delete thread;

    std::unique_lock<std::mutex> lock(gExitSight.mutex);
    ASSERT_TRUE(gExitSight.seen.wait_for(lock, kDeadline, [] { return gExitSight.done; }))
        << "the thread's thread_local value was never destroyed";
    EXPECT_EQ(gExitSight.current, nullptr);
    EXPECT_EQ(gExitSight.name, "Sys");
}
