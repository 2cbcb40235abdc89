#include "Multithreading/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "FailureRecorder.h"
#include "ChildProcess.h"
#include "Platform/Thread.h"
#include "ThreadAsleep.h"

using namespace Quenstrel::Common;

TEST(cEvent, DefaultIsAutoResetAndUnsignalled)
{
    cEvent ev;
    EXPECT_FALSE(ev.Peek());
    ev.Set();
    EXPECT_TRUE(ev.Peek());
    EXPECT_FALSE(ev.Peek()) << "Peek consumes an auto-reset event";
    cEvent manual(true, true);
    EXPECT_TRUE(manual.Peek());
    EXPECT_TRUE(manual.WaitFor(0));
    manual.Reset();
    EXPECT_FALSE(manual.Peek());
}

// The waiter is asleep before the Set: a wait that begins on a signalled event returns without
// being woken, so a Set that wakes nobody would pass.
TEST(cEvent, InfiniteWaitEndsWithSet)
{
    cEvent ev;
    std::atomic<uint32_t> waiterId{0};
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    bool woken = false;
    std::thread waiter([&] {
        waiterId = Quenstrel::Platform::CurrentThreadId();
        const bool result = ev.WaitFor(cEvent::kInfinite);
        std::lock_guard<std::mutex> lock(mutex);
        woken = result;
        returned = true;
        changed.notify_all();
    });
    while (waiterId.load() == 0)
        std::this_thread::yield();
    EXPECT_TRUE(TestSupport::WaitUntilAsleep(waiterId.load())) << "the waiter never fell asleep";
    ev.Set();
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return returned; }))
    {
        // The waiter sleeps for good: it cannot be joined.
        ADD_FAILURE() << "the Set did not wake the waiting thread";
        std::fflush(stdout);
        std::_Exit(1);
    }
    lock.unlock();
    waiter.join();
    EXPECT_TRUE(woken);
}

TEST(cEvent, WaitForMultiplePicksTheLowestSignalled)
{
    cEvent a, b, c(true);
    cEvent* events[] = {&a, &b, &c};
    EXPECT_EQ(cEvent::WaitForMultiple(events, 3, false, 0), -1);
    c.Set();
    b.Set();
    EXPECT_EQ(cEvent::WaitForMultiple(events, 3, false, 0), 1);
    EXPECT_EQ(cEvent::WaitForMultiple(events, 3, false, 0), 2);
    EXPECT_TRUE(c.Peek()) << "the manual-reset event stays signalled";
}

// The count is checked before anything is read: the arrays here are shorter than the counts.
TEST(cEvent, WaitForMultipleRefusesCountsOutsideOneTo64)
{
    cEvent a(false, true);
    cEvent* one[] = {&a};
    EXPECT_EQ(cEvent::WaitForMultiple(one, 0, false, 0), -2);
    EXPECT_EQ(cEvent::WaitForMultiple(one, -5, false, 0), -2);
    EXPECT_EQ(cEvent::WaitForMultiple(one, 65, false, 0), -2);
    EXPECT_EQ(cEvent::WaitForMultiple(one, 1000000, false, 0), -2);
    EXPECT_EQ(cEvent::WaitForMultiple(nullptr, 1, false, 0), -2);
    EXPECT_EQ(cEvent::WaitForMultiple(one, 1, false, 0), 0) << "and nothing was consumed before";
}

// A wait for all that lists one event twice could never be satisfied: it fails at once, also
// without a time limit, and leaves the event as it was.
TEST(cEvent, WaitForAllWithAnEventTwiceFailsAtOnce)
{
    cEvent a(false, true);
    cEvent* twice[] = {&a, &a};
    EXPECT_EQ(cEvent::WaitForMultiple(twice, 2, true, cEvent::kInfinite), -2);
    EXPECT_EQ(cEvent::WaitForMultiple(twice, 2, false, 0), 0) << "a wait for any still takes it";
}

TEST(cEvent, ANameOpensTheExistingEvent)
{
    TestSupport::TempDir dir;
    TestSupport::SetEnv("QUENSTREL_IPC_DIR", dir.Path());
    cEvent first(false, false, u"TestProcessData");
    cEvent second(false, true, u"TestProcessData");
    EXPECT_FALSE(first.Peek()) << "opening keeps the existing state";
    second.Set();
    EXPECT_TRUE(first.Peek());
}

TEST(cEvent, FailuresAreAssertions)
{
    TestSupport::TempDir dir;
    TestSupport::SetEnv("QUENSTREL_IPC_DIR", dir.Path());
    TestSupport::FailureRecorder recorder;
    cEvent bad(false, false, u"no/such");
    ASSERT_EQ(recorder.Count(), 1u);
    EXPECT_NE(recorder.Last().find("File: Event.cpp\n"), std::string::npos) << recorder.Last();
    EXPECT_NE(recorder.Last().find("\n\nExpression: hEvent"), std::string::npos) << recorder.Last();
    bad.Set();
    EXPECT_NE(recorder.Last().find("\n\nExpression: SetEvent(hEvent)"), std::string::npos) << recorder.Last();
    bad.Reset();
    EXPECT_NE(recorder.Last().find("\n\nExpression: ResetEvent(hEvent)"), std::string::npos) << recorder.Last();
    EXPECT_FALSE(bad.Peek());
}
