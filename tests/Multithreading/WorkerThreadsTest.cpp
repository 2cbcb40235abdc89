#include "Multithreading/WorkerThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <fstream>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Base/Object.h"
#include "ChildProcess.h"
#include "FailureRecorder.h"
#include "ThreadTestSupport.h"

using namespace Quenstrel::Common;

namespace
{

constexpr unsigned kDeadlineMs = 10000;

class cWorkerThreadsTest : public TestSupport::ThreadTest
{
};

// Holds its pool thread from the moment it starts until the test lets it go.
class GateJob : public cWorkerPacket
{
public:
    void Execute(void*) override
    {
        mStarted.Set();
        mRelease.WaitFor(kDeadlineMs);
    }
    bool WaitStarted() { return mStarted.WaitFor(kDeadlineMs); }
    bool StartedNow() { return mStarted.WaitFor(0); }
    void Release() { mRelease.Set(); }

private:
    cEvent mStarted{true, false, nullptr};
    cEvent mRelease{true, false, nullptr};
};

// Records the data of every run, in the order the runs happen.
class RecordingJob : public cWorkerPacket
{
public:
    void Execute(void* data) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mRuns.push_back(static_cast<int>(reinterpret_cast<intptr_t>(data)));
    }
    std::vector<int> Runs()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mRuns;
    }

private:
    std::mutex mMutex;
    std::vector<int> mRuns;
};

void* Data(int i)
{
    return reinterpret_cast<void*>(intptr_t(i));
}

// A job that lives on references: counts its runs and its deletion.
class ReferencedJob : public cWorkerPacket, public cReferenced
{
public:
    // deleted, when given, is set on deletion, with ranWhenDeleted the runs by then.
    explicit ReferencedJob(std::atomic<int>& deletions, cEvent* deleted = nullptr, int* ranWhenDeleted = nullptr)
        : mDeletions(deletions), mDeleted(deleted), mRanWhenDeleted(ranWhenDeleted)
    {
    }
    ~ReferencedJob() override
    {
        if (mRanWhenDeleted)
            *mRanWhenDeleted = mRuns.load();
        ++mDeletions;
        if (mDeleted)
            mDeleted->Set();
    }
    void Execute(void*) override { ++mRuns; }

private:
    std::atomic<int>& mDeletions;
    cEvent* mDeleted;
    int* mRanWhenDeleted;
    std::atomic<int> mRuns{0};
};

// Waits until the pool is idle, then asks it under its lock: a manual-reset event's wait does
// not consume, so ThreadSanitizer sees no ordering through it, while the lock orders the last
// job's end before what the test does next.
bool WaitIdle(cWorkerThreads& pool, unsigned ms = kDeadlineMs)
{
    return pool.FinishedEvent().WaitFor(ms) && pool.IsFinished();
}

bool IsSignalled(cEvent& manualEvent)
{
    return manualEvent.WaitFor(0);
}

// The order stable_sort gives: highest priority first, sending order within a priority.
std::vector<int> ExpectedOrder(const std::vector<int>& priorities)
{
    std::vector<int> order(priorities.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return priorities[a] > priorities[b]; });
    return order;
}

// Sends jobs of the given priorities while the pool's one thread is held, then lets it run them.
std::vector<int> RunOrder(cWorkerThreads& pool, const std::vector<int>& priorities)
{
    GateJob gate;
    RecordingJob recorder;
    pool.SendPacket(&gate, nullptr, INT_MIN, false);
    EXPECT_TRUE(gate.WaitStarted());
    for (size_t i = 0; i < priorities.size(); ++i)
        pool.SendPacket(&recorder, Data(int(i)), priorities[i], false);
    EXPECT_FALSE(pool.IsFinished());
    gate.Release();
    EXPECT_TRUE(WaitIdle(pool));
    return recorder.Runs();
}

}  // namespace

TEST_F(cWorkerThreadsTest, RunsHighestPriorityFirstAndFirstComeWithinOne)
{
    cWorkerThreads pool(u"Order", 1);
    const std::vector<std::vector<int>> tables = {
        {1, 5, 5, 3},
        {0, -1, 0, -7, 2},
        {INT_MIN, INT_MAX, -1, 0, 1, INT_MAX, INT_MIN},
        {4, 4, 4, 4, 4, 4},
    };
    for (const auto& priorities : tables)
        EXPECT_EQ(RunOrder(pool, priorities), ExpectedOrder(priorities));

    const uint32_t seed = TestSupport::TestSeed();
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> priority(-4, 4);
    std::vector<int> priorities(500);
    for (int& p : priorities)
        p = priority(random);
    EXPECT_EQ(RunOrder(pool, priorities), ExpectedOrder(priorities));
}

// The low half of a key used to be a signed counter: 2^31 packets without an idle moment
// overflowed it. Unsigned, it crosses that point with the order kept.
TEST_F(cWorkerThreadsTest, PacketCounterCrossesItsMiddleInOrder)
{
    class cPool : public cWorkerThreads
    {
    public:
        using cWorkerThreads::cWorkerThreads;
        using cWorkerThreads::SetPacketCounter;
    };
    cPool pool(u"Counter", 1);
    GateJob gate;
    RecordingJob recorder;
    pool.SendPacket(&gate, nullptr, 0, false);
    ASSERT_TRUE(gate.WaitStarted());
    pool.SetPacketCounter(0x80000001u);
    for (int i = 0; i < 4; ++i)
        pool.SendPacket(&recorder, Data(i), 0, false);
    gate.Release();
    ASSERT_TRUE(WaitIdle(pool));
    EXPECT_EQ(recorder.Runs(), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(cWorkerThreadsTest, EightThreadsRunEveryJobOnce)
{
    cWorkerThreads pool(u"Many", 8);
    ASSERT_EQ(pool.NumThreads(), 8);
    const int count = 100000;
    const uint32_t seed = TestSupport::TestSeed();
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> priority(-100, 100);

    class CountingJob : public cWorkerPacket
    {
    public:
        explicit CountingJob(int count) : mRuns(count) {}
        void Execute(void* data) override { ++mRuns[size_t(reinterpret_cast<intptr_t>(data))]; }
        std::vector<std::atomic<int>> mRuns;
    } job(count);

    for (int i = 0; i < count; ++i)
        pool.SendPacket(&job, Data(i), priority(random), false);
    ASSERT_TRUE(WaitIdle(pool, kDeadlineMs * 6));
    EXPECT_TRUE(pool.IsFinished());
    int wrong = 0;
    for (const auto& runs : job.mRuns)
        wrong += runs.load() == 1 ? 0 : 1;
    EXPECT_EQ(wrong, 0);
}

// Enough waiting jobs make every thread busy, one job per thread; a thread that gets free takes
// the next waiting job.
TEST_F(cWorkerThreadsTest, EveryThreadGetsBusyOneJobEach)
{
    cWorkerThreads pool(u"Busy", 4);
    GateJob gates[6];
    for (GateJob& gate : gates)
        pool.SendPacket(&gate, nullptr, 0, false);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(gates[i].WaitStarted()) << i;
    EXPECT_FALSE(gates[4].StartedNow());
    gates[0].Release();
    EXPECT_TRUE(gates[4].WaitStarted());
    EXPECT_FALSE(gates[5].StartedNow());
    for (GateJob& gate : gates)
        gate.Release();
    EXPECT_TRUE(WaitIdle(pool));
}

// Jobs sent one or two at a time to an idle pool: each send must wake a sleeping thread, also
// while another is on its way back to sleep.
TEST_F(cWorkerThreadsTest, EverySendToAnIdlePoolIsServed)
{
    cWorkerThreads pool(u"Trickle", 4);
    RecordingJob recorder;
    for (int round = 0; round < 2000; ++round)
    {
        pool.SendPacket(&recorder, Data(round), 0, false);
        if (round % 3 == 0)
            pool.SendPacket(&recorder, Data(round), 1, false);
        ASSERT_TRUE(WaitIdle(pool)) << round;
    }
    EXPECT_EQ(recorder.Runs().size(), 2000u + 667u);
}

TEST_F(cWorkerThreadsTest, IsFinishedAndTheFinishedEventFollowTheWork)
{
    cWorkerThreads pool(u"Steps", 2);
    EXPECT_TRUE(pool.IsFinished());
    EXPECT_TRUE(IsSignalled(pool.FinishedEvent()));

    GateJob first, second;
    pool.SendPacket(&first, nullptr, 0, false);
    EXPECT_FALSE(pool.IsFinished());  // busy before any thread has woken
    EXPECT_FALSE(IsSignalled(pool.FinishedEvent()));
    ASSERT_TRUE(first.WaitStarted());
    pool.SendPacket(&second, nullptr, 0, false);
    ASSERT_TRUE(second.WaitStarted());
    first.Release();
    EXPECT_FALSE(pool.IsFinished());  // the second still runs
    EXPECT_FALSE(IsSignalled(pool.FinishedEvent()));
    second.Release();
    ASSERT_TRUE(WaitIdle(pool));
    EXPECT_TRUE(pool.IsFinished());
    EXPECT_TRUE(IsSignalled(pool.FinishedEvent()));  // manual reset: a wait leaves it set
}

// Jobs waiting when the queue is cancelled never run; referenced ones lose the pool's
// reference at once; the running job goes on and the pool is idle only when it ends. The packet
// event left set by the cancelled jobs gives the thread an empty wake-up, which changes nothing.
TEST_F(cWorkerThreadsTest, CancelAllPacketsWhileAJobRuns)
{
    cWorkerThreads pool(u"Cancel", 1);
    GateJob gate;
    RecordingJob recorder;
    std::atomic<int> deletions{0};
    pool.SendPacket(&gate, nullptr, 0, false);
    ASSERT_TRUE(gate.WaitStarted());
    for (int i = 0; i < 5; ++i)
    {
        pool.SendPacket(&recorder, Data(i), i, false);
        pool.SendPacket(new ReferencedJob(deletions), nullptr, i, true);
    }
    pool.CancelAllPackets();
    EXPECT_EQ(deletions.load(), 5);
    EXPECT_FALSE(pool.IsFinished());
    EXPECT_FALSE(IsSignalled(pool.FinishedEvent()));
    gate.Release();
    ASSERT_TRUE(WaitIdle(pool));
    EXPECT_TRUE(pool.IsFinished());
    EXPECT_TRUE(recorder.Runs().empty());

    pool.SendPacket(&recorder, Data(7), 0, false);
    ASSERT_TRUE(WaitIdle(pool));
    EXPECT_EQ(recorder.Runs(), std::vector<int>{7});
    EXPECT_TRUE(pool.IsFinished());

    pool.CancelAllPackets();  // idle: nothing to drop, still finished
    EXPECT_TRUE(pool.IsFinished());
    EXPECT_TRUE(IsSignalled(pool.FinishedEvent()));
}

TEST_F(cWorkerThreadsTest, ThreadsCarryThePoolsName)
{
    struct sCase
    {
        int mThreads;
        std::vector<std::string> mNames;
    };
    for (const sCase& c : {sCase{3, {"Decode-00", "Decode-01", "Decode-02"}}, sCase{1, {"Decode"}}})
    {
        cWorkerThreads pool(u"Decode", c.mThreads);
        EXPECT_EQ(TestSupport::Narrow(pool.Name()), "Decode");
        ASSERT_EQ(pool.NumThreads(), c.mThreads);
        // Every thread busy at once: each has started and so has its name and ID.
        std::vector<std::unique_ptr<GateJob>> gates;
        for (int i = 0; i < c.mThreads; ++i)
        {
            gates.push_back(std::make_unique<GateJob>());
            pool.SendPacket(gates.back().get(), nullptr, 0, false);
        }
        for (auto& gate : gates)
            ASSERT_TRUE(gate->WaitStarted());
        std::vector<std::string> names, system;
        for (tListIterator<cWorkerThread*> it(pool.Threads()); it.IsValid(); it.Next())
        {
            names.push_back(TestSupport::Narrow(it.Value()->Name()));
            std::ifstream comm("/proc/self/task/" + std::to_string(it.Value()->ID()) + "/comm");
            std::string line;
            std::getline(comm, line);
            system.push_back(line);
        }
        EXPECT_EQ(names, c.mNames);
        EXPECT_EQ(system, c.mNames);
        for (auto& gate : gates)
            gate->Release();
        EXPECT_TRUE(WaitIdle(pool));  // before the gates go
    }
}

TEST_F(cWorkerThreadsTest, ReferencedJobLivesOnThePoolsReference)
{
    cWorkerThreads pool(u"Refs", 2);
    std::atomic<int> deletions{0};
    cEvent deleted;
    int ranWhenDeleted = -1;
    pool.SendPacket(new ReferencedJob(deletions, &deleted, &ranWhenDeleted), nullptr, 0, true);
    ASSERT_TRUE(deleted.WaitFor(kDeadlineMs));
    EXPECT_EQ(ranWhenDeleted, 1);
    EXPECT_EQ(deletions.load(), 1);

    // A holder of its own keeps it; not referenced, the pool never touches the count.
    ReferencedJob* held = new ReferencedJob(deletions);
    held->AddRef();
    pool.SendPacket(held, nullptr, 0, true);
    pool.SendPacket(held, nullptr, 0, false);
    ASSERT_TRUE(WaitIdle(pool));
    EXPECT_EQ(held->RefCount(), 1);
    EXPECT_EQ(deletions.load(), 1);
    held->Release();
    EXPECT_EQ(deletions.load(), 2);
}

// A job that lives on the pool's reference alone is deleted before the pool counts as idle: a
// caller that waits for the finished event may then tear down what the job's destructor uses.
TEST_F(cWorkerThreadsTest, TheLastReferencesDestructorEndsBeforeThePoolIsIdle)
{
    struct SlowToGo : cWorkerPacket, cReferenced
    {
        SlowToGo(cEvent& entered, cEvent& leave, std::atomic<bool>& gone) : mEntered(entered), mLeave(leave), mGone(gone) {}
        ~SlowToGo() override
        {
            mEntered.Set();
            mLeave.WaitFor(kDeadlineMs);
            mGone = true;
        }
        void Execute(void*) override {}
        cEvent& mEntered;
        cEvent& mLeave;
        std::atomic<bool>& mGone;
    };
    cWorkerThreads pool(u"Last", 1);
    cEvent entered(true, false), leave(true, false);
    std::atomic<bool> gone{false};
    pool.SendPacket(new SlowToGo(entered, leave, gone), nullptr, 0, true);
    ASSERT_TRUE(entered.WaitFor(kDeadlineMs));
    // While the destructor runs the pool is busy; what comes first is shown by the flag.
    EXPECT_FALSE(pool.FinishedEvent().WaitFor(200)) << "idle while the job's destructor still runs";
    leave.Set();
    ASSERT_TRUE(WaitIdle(pool));
    EXPECT_TRUE(gone.load());
}

// The destructor stops every thread before it waits: jobs running then finish first, and no
// waiting job starts any more; the waiting ones are dropped with the pool's references.
TEST_F(cWorkerThreadsTest, DestructorLetsRunningJobsFinishAndDropsWaitingOnes)
{
    // Runs until its own thread has been asked to stop, that is until the destructor is under way.
    class StopAwareJob : public cWorkerPacket
    {
    public:
        void Execute(void*) override
        {
            mStarted.Set();
            cEvent never;
            for (int i = 0; i < int(kDeadlineMs) && cThread::Current()->State() != tsTerminating; ++i)
                never.WaitFor(1);
            mSawStop = cThread::Current()->State() == tsTerminating;
            mFinished = true;
        }
        cEvent mStarted{true, false, nullptr};
        std::atomic<bool> mSawStop{false};
        std::atomic<bool> mFinished{false};
    };

    auto* pool = new cWorkerThreads(u"Ending", 2);
    StopAwareJob running[2];
    for (auto& job : running)
        pool->SendPacket(&job, nullptr, 10, false);
    for (auto& job : running)
        ASSERT_TRUE(job.mStarted.WaitFor(kDeadlineMs));
    RecordingJob waiting;
    std::atomic<int> deletions{0};
    for (int i = 0; i < 6; ++i)
    {
        pool->SendPacket(&waiting, Data(i), 0, false);
        pool->SendPacket(new ReferencedJob(deletions), nullptr, 0, true);
    }
    delete pool;
    for (auto& job : running)
    {
        EXPECT_TRUE(job.mFinished.load());
        EXPECT_TRUE(job.mSawStop.load());
    }
    EXPECT_TRUE(waiting.Runs().empty());
    EXPECT_EQ(deletions.load(), 6);
}

TEST_F(cWorkerThreadsTest, NullPacketAndNoThreadsAreAssertionFailures)
{
    TestSupport::FailureRecorder failures;
    {
        cWorkerThreads pool(u"Null", 1);
        // A failed check parks every other thread where it is while the recorder takes the text.
        // The pool's thread, still starting, may be parked inside the allocator, whose lock the
        // recorder then waits for: a hang that only timing decides. It runs a job first and is
        // then idle in its wait.
        RecordingJob first;
        pool.SendPacket(&first, Data(1), 0, false);
        ASSERT_TRUE(WaitIdle(pool));
        pool.SendPacket(nullptr, nullptr, 0, false);
        EXPECT_TRUE(failures.Saw(u"pPacket"));
        EXPECT_TRUE(pool.IsFinished());
        EXPECT_TRUE(IsSignalled(pool.FinishedEvent()));
    }
    failures.Reset();
    for (int count : {0, -3})
    {
        cWorkerThreads pool(u"Empty", count);
        EXPECT_TRUE(failures.Saw(u"pNumThreads > 0"));
        EXPECT_EQ(pool.NumThreads(), 0);
    }
}

using cWorkerThreadsDeathTest = cWorkerThreadsTest;

// Deleting the pool from one of its jobs would wait for that job for ever.
TEST_F(cWorkerThreadsDeathTest, DeletionFromOwnJobIsFatalAndNamesThePool)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    class DeletingJob : public cWorkerPacket
    {
    public:
        void Execute(void* pool) override { delete static_cast<cWorkerThreads*>(pool); }
    };
    EXPECT_EXIT(
        {
            auto* pool = new cWorkerThreads(u"SelfDeleting", 2);
            DeletingJob job;
            pool->SendPacket(&job, pool, 0, false);
            cEvent never;
            never.WaitFor(kDeadlineMs);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "SelfDeleting");
}

TEST_F(cWorkerThreadsDeathTest, ThrowingJobEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    class ThrowingJob : public cWorkerPacket
    {
    public:
        void Execute(void*) override { throw std::runtime_error("job failed"); }
    };
    EXPECT_EXIT(
        {
            cWorkerThreads pool(u"Thrower", 1);
            ThrowingJob job;
            pool.SendPacket(&job, nullptr, 0, false);
            cEvent never;
            never.WaitFor(kDeadlineMs);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "Thrower");
}
