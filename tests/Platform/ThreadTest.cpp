#include "Platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Event.h"
#include "ChildProcess.h"
#include "Platform/LastError.h"
#include "Sanitizers.h"

using namespace Quenstrel::Platform;

namespace
{

constexpr uint32_t kLong = 30000;  // a deadline no healthy wait comes near
constexpr uint32_t kInvalidThreadId = 1444;
constexpr uint32_t kNotEnoughQuota = 1816;

// A created thread that reports its start, then takes its messages whenever it is told to and
// hands them back in order, until it is told to end.
class MessageTaker
{
public:
    MessageTaker()
    {
        mThread.reset(Thread::Create(&MessageTaker::Body, this, u"Taker"));
        if (mThread)
            mThread->Resume();
    }
    ~MessageTaker()
    {
        if (!mThread)
            return;
        mQuit = true;
        mGo.Set();
        mThread->Wait(kInfinite);
    }

    bool Valid() const { return mThread != nullptr; }
    // The ID once the thread has started, 0 when it did not within the deadline.
    uint32_t WaitStarted() { return mStarted.Wait(kLong) ? mThread->Id() : 0; }
    // Lets the thread peek, then take every queued message; returns what it took, oldest first.
    std::vector<ThreadMessage> TakeAll()
    {
        mGo.Set();
        EXPECT_TRUE(mDone.Wait(kLong));
        return mTaken;
    }
    bool PeekSawFirst() const { return mPeekSawFirst; }
    Thread& Handle() { return *mThread; }

private:
    static uint32_t Body(void* argument)
    {
        auto* self = static_cast<MessageTaker*>(argument);
        self->mStarted.Set();
        for (;;)
        {
            self->mGo.Wait(kInfinite);
            if (self->mQuit)
                return 0;
            self->mTaken.clear();
            ThreadMessage peeked, again;
            const bool any = PeekThreadMessage(&peeked);
            self->mPeekSawFirst = !any || (PeekThreadMessage(&again) && again.message == peeked.message);
            ThreadMessage message;
            while (TakeThreadMessage(&message))
                self->mTaken.push_back(message);
            if (any && (self->mTaken.empty() || self->mTaken.front().message != peeked.message))
                self->mPeekSawFirst = false;
            self->mDone.Set();
        }
    }

    Event mStarted{false, false};
    Event mGo{false, false};
    Event mDone{false, false};
    std::atomic<bool> mQuit{false};
    bool mPeekSawFirst = false;
    std::vector<ThreadMessage> mTaken;
    std::unique_ptr<Thread> mThread;
};

uint32_t Nothing(void*)
{
    return 7;
}

}  // namespace

TEST(Thread, MessagesArriveInOrderWithTheirWords)
{
    MessageTaker taker;
    ASSERT_TRUE(taker.Valid());
    const uint32_t id = taker.WaitStarted();
    ASSERT_NE(id, 0u);

    const ThreadMessage sent[] = {
        {0x0400, 0, 0},
        {0x0401, UINTPTR_MAX, INTPTR_MIN},
        {0xFFFFFFFFu, uintptr_t{0x123456789ABCDEF0u}, -1},
    };
    for (const ThreadMessage& m : sent)
        ASSERT_TRUE(PostThreadMessage(id, m.message, m.wParam, m.lParam));
    const std::vector<ThreadMessage> taken = taker.TakeAll();
    ASSERT_EQ(taken.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(taken[i].message, sent[i].message) << i;
        EXPECT_EQ(taken[i].wParam, sent[i].wParam) << i;
        EXPECT_EQ(taken[i].lParam, sent[i].lParam) << i;
    }
    EXPECT_TRUE(taker.PeekSawFirst()) << "a peek leaves the oldest message where it is";
    EXPECT_TRUE(taker.TakeAll().empty());
}

// A post fails with "invalid thread identifier" for an ID of no thread and of one that has
// ended, as soon as its end is seen.
TEST(Thread, PostToAThreadWithoutQueueFails)
{
    std::unique_ptr<Thread> ended(Thread::Create(&Nothing, nullptr, u"Ended"));
    ASSERT_TRUE(ended);
    ended->Resume();
    ASSERT_TRUE(ended->Wait(kLong));
    const uint32_t endedId = ended->Id();
    ASSERT_NE(endedId, 0u);

    const struct
    {
        const char* what;
        uint32_t id;
    } cases[] = {
        {"zero", 0},
        {"ended", endedId},
        {"no thread", 0xFFFFFFF0u},
    };
    for (const auto& c : cases)
    {
        SetLastError(0);
        EXPECT_FALSE(PostThreadMessage(c.id, 1, 2, 3)) << c.what;
        EXPECT_EQ(LastError(), kInvalidThreadId) << c.what;
    }
    EXPECT_NE(KnownErrorText(kInvalidThreadId), nullptr);
}

TEST(Thread, FullQueueRefusesMoreUntilTheThreadTakesSome)
{
    MessageTaker taker;
    const uint32_t id = taker.WaitStarted();
    ASSERT_NE(id, 0u);
    for (int i = 0; i < kThreadMessageQuota; ++i)
        ASSERT_TRUE(PostThreadMessage(id, static_cast<uint32_t>(i), 0, 0)) << i;
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessage(id, 99999, 0, 0));
    EXPECT_EQ(LastError(), kNotEnoughQuota);
    EXPECT_NE(KnownErrorText(kNotEnoughQuota), nullptr);

    const std::vector<ThreadMessage> taken = taker.TakeAll();
    ASSERT_EQ(taken.size(), static_cast<size_t>(kThreadMessageQuota));
    EXPECT_EQ(taken.back().message, static_cast<uint32_t>(kThreadMessageQuota - 1)) << "the refused one is not kept";
    EXPECT_TRUE(PostThreadMessage(id, 1, 0, 0));
}

// Posters on several threads at once: every message arrives, each poster's in its own order.
TEST(Thread, ConcurrentPostersLoseNothing)
{
    MessageTaker taker;
    const uint32_t id = taker.WaitStarted();
    ASSERT_NE(id, 0u);
    constexpr int kPosters = 4;
    constexpr int kEach = 1000;
    std::vector<std::thread> posters;
    std::atomic<int> refused{0};
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i)
                if (!PostThreadMessage(id, static_cast<uint32_t>(p), static_cast<uintptr_t>(i), 0))
                    ++refused;
        });
    for (auto& t : posters)
        t.join();
    EXPECT_EQ(refused.load(), 0);
    const std::vector<ThreadMessage> taken = taker.TakeAll();
    ASSERT_EQ(taken.size(), static_cast<size_t>(kPosters * kEach));
    std::vector<uintptr_t> next(kPosters, 0);
    for (const ThreadMessage& m : taken)
    {
        ASSERT_LT(m.message, static_cast<uint32_t>(kPosters));
        EXPECT_EQ(m.wParam, next[m.message]++) << "poster " << m.message;
    }
}

// A thread the layer did not create has a queue once it looks at it (or opens a handle on
// itself), and loses it when it ends.
TEST(Thread, ForeignThreadGetsItsQueueWhenItLooks)
{
    Event ready(false, false), looked(false, false), release(false, false), done(false, false);
    std::atomic<uint32_t> id{0};
    std::atomic<uint32_t> received{0};
    std::thread foreign([&] {
        id = CurrentThreadId();
        ready.Set();
        release.Wait(kInfinite);
        ThreadMessage message;
        EXPECT_FALSE(PeekThreadMessage(&message));
        looked.Set();
        release.Wait(kInfinite);
        if (TakeThreadMessage(&message))
            received = message.message;
        done.Set();
    });
    ASSERT_TRUE(ready.Wait(kLong));
    EXPECT_FALSE(PostThreadMessage(id, 5, 0, 0)) << "no queue before it looks";
    EXPECT_EQ(LastError(), kInvalidThreadId);
    release.Set();
    ASSERT_TRUE(looked.Wait(kLong));
    EXPECT_TRUE(PostThreadMessage(id, 6, 0, 0));
    release.Set();
    ASSERT_TRUE(done.Wait(kLong));
    foreign.join();
    EXPECT_EQ(received.load(), 6u);
    EXPECT_FALSE(PostThreadMessage(id, 7, 0, 0)) << "its queue went with it";

    std::thread opener([&] {
        std::unique_ptr<Thread> self(Thread::OpenCurrent());
        EXPECT_TRUE(PostThreadMessage(CurrentThreadId(), 8, 0, 0));
        ThreadMessage message;
        EXPECT_TRUE(TakeThreadMessage(&message));
        EXPECT_EQ(message.message, 8u);
    });
    opener.join();
}

TEST(Thread, FailNextCreationsFailsThatManyAndNoMore)
{
    Thread::FailNextCreations(2);
    for (int i = 0; i < 2; ++i)
    {
        SetLastError(0);
        std::unique_ptr<Thread> thread(Thread::Create(&Nothing, nullptr, u"Fail"));
        EXPECT_EQ(thread, nullptr) << i;
        EXPECT_EQ(LastError(), 8u) << i << ": out of threads is out of memory, as on Windows";
    }
    std::unique_ptr<Thread> thread(Thread::Create(&Nothing, nullptr, u"Works"));
    ASSERT_NE(thread, nullptr);
    thread->Resume();
    ASSERT_TRUE(thread->Wait(kLong));
    EXPECT_EQ(thread->ExitCode(), 7u);
}

namespace
{

// Looks at its own queue without pause until told to stop.
struct Peeker
{
    std::atomic<bool> stop{false};
    Event started{true, false};

    static uint32_t Body(void* argument)
    {
        auto* self = static_cast<Peeker*>(argument);
        ThreadMessage message;
        PeekThreadMessage(&message);
        self->started.Set();
        while (!self->stop.load())
            PeekThreadMessage(&message);
        return 0;
    }
};

}  // namespace

// A thread suspended while it looks at its queue must not hold the queues' lock: a post to any
// thread would wait for its resume, and the resume for the post.
TEST(Thread, ASuspendedThreadHoldsUpNoPost)
{
    Peeker peeker;
    std::unique_ptr<Thread> thread(Thread::Create(&Peeker::Body, &peeker, u"Peeker"));
    ASSERT_TRUE(thread);
    thread->Resume();
    ASSERT_TRUE(peeker.started.Wait(kLong));
    MessageTaker target;
    const uint32_t targetId = target.WaitStarted();
    ASSERT_NE(targetId, 0u);
    for (int round = 0; round < 2000; ++round)
    {
        ASSERT_EQ(thread->Suspend(), 0);
        Event posted(true, false);
        std::thread poster([&] {
            PostThreadMessage(targetId, 0x400, 0, 0);
            posted.Set();
        });
        const bool done = posted.Wait(kLong);
        thread->Resume();
        poster.join();
        ASSERT_TRUE(done) << "round " << round << ": the post waited for the suspended thread";
        if (round % 500 == 499)
            target.TakeAll();  // stays below the quota
    }
    peeker.stop = true;
    thread->Wait(kInfinite);
}

// A thread suspended as soon as its gate opens may still be starting: in the system's start-up,
// a sanitizer's or the layer's own, which allocate. Parked there it would hold the allocator's
// locks, and the next thread to start would wait for its resume. Each trial resumes a few threads
// and suspends them at random moments of their start, then starts another, which must run while
// they stay parked.
TEST(Thread, ASuspendAtTheStartHoldsUpNoOtherThreadsStart)
{
    constexpr int kParked = 8;
    std::mt19937 rng(TestSupport::TestSeed());
    int heldUpIn = 0;
    for (int trial = 1; trial <= 300 && heldUpIn == 0; ++trial)
    {
        std::unique_ptr<Thread> parked[kParked];
        for (auto& thread : parked)
        {
            thread.reset(Thread::Create(&Nothing, nullptr, u"Parked"));
            ASSERT_TRUE(thread);
        }
        for (auto& thread : parked)
        {
            thread->Resume();
            for (unsigned spin = rng() % 5000; spin > 0; --spin)
                std::atomic_signal_fence(std::memory_order_seq_cst);
            thread->Suspend();
        }
        std::unique_ptr<Thread> next(Thread::Create(&Nothing, nullptr, u"Next"));
        ASSERT_TRUE(next);
        next->Resume();
        if (!next->Wait(60000))
            heldUpIn = trial;
        for (auto& thread : parked)
        {
            thread->Resume();
            EXPECT_TRUE(thread->Wait(kLong));
        }
        EXPECT_TRUE(next->Wait(kLong));
    }
    EXPECT_EQ(heldUpIn, 0) << "a thread's start waited for threads parked in their own, in trial " << heldUpIn;
}

// --- system threads ---------------------------------------------------------------------------

// A forked child has only the thread that forked: its Create starts a thread of its own.
TEST(Thread, ACreateInAForkedChildRunsItsThread)
{
#if TEST_THREAD_SANITIZER
    GTEST_SKIP() << "ThreadSanitizer starts no thread in the child of a process with threads";
#endif
    std::unique_ptr<Thread> ended(Thread::Create(&Nothing, nullptr, u"BeforeFork"));
    ASSERT_TRUE(ended);
    ended->Resume();
    ASSERT_TRUE(ended->Wait(kLong));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        Thread* thread = Thread::Create(&Nothing, nullptr, u"InTheChild");
        if (!thread)
            _exit(2);
        thread->Resume();
        _exit(thread->Wait(10000) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the child's thread never ran";
}

// An ended thread's system thread goes with it: none stays behind for later threads.
TEST(Thread, AnEndedThreadsSystemThreadGoes)
{
    std::unique_ptr<Thread> thread(Thread::Create(&Nothing, nullptr, u"SoonIdle"));
    ASSERT_TRUE(thread);
    thread->Resume();
    ASSERT_TRUE(thread->Wait(kLong));
    const std::string task = "/proc/self/task/" + std::to_string(thread->Id());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (access(task.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(access(task.c_str(), F_OK), 0) << "the system thread of an ended thread is still there after a minute";
}
