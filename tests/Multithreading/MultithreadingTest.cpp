#include "Multithreading/Multithreading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "FailureRecorder.h"
#include "Base/Debug.h"
#include "Logging/LogConsoleHandler.h"
#include "Multithreading/Event.h"
#include "Platform/Thread.h"
#include "ThreadTestSupport.h"

using namespace Quenstrel::Common;
using TestSupport::kDeadline;
using TestSupport::RecordingThread;
using namespace std::chrono_literals;

namespace
{

class cMultithreadingTest : public TestSupport::ThreadTest
{
};

// Sets a flag when deleted, so a test sees who deleted it.
class TrackedThread : public RecordingThread
{
public:
    explicit TrackedThread(std::atomic<int>* deletions) : mDeletions(deletions) {}
    ~TrackedThread() override { ++*mDeletions; }

private:
    std::atomic<int>* mDeletions;
};

// Counts its wake-ups; with an idle period of 1 ms it runs all the time.
class BusyThread : public cThread
{
public:
    explicit BusyThread(const char16_t* name = u"Busy") : cThread(name, -1) { SetIdlePeriodic(1); }
    std::atomic<long> mUpdates{0};

protected:
    void OnUpdate() override { ++mUpdates; }
};

// Waits until the thread has been round its loop once, and so has logged its start: the logger
// may go from then on while the thread still runs.
void WaitPastItsStart(RecordingThread* thread)
{
    thread->WakeEvent()->Set();
    ASSERT_TRUE(thread->WaitFor("OnUpdate"));
}

void Pause(int ms)
{
    cEvent never;
    never.WaitFor(ms);
}

bool Frozen(const std::atomic<long>& counter)
{
    const long before = counter.load();
    Pause(100);
    return counter.load() == before;
}

}  // namespace

TEST_F(cMultithreadingTest, CreatingThreadIsMain)
{
    cThread* main = cMultithreading::Instance()->CurrentThread();
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->IsMain());
    EXPECT_EQ(TestSupport::Narrow(main->Name()), "Main");
    EXPECT_EQ(main->State(), tsRunning);
    EXPECT_EQ(main->ID(), Quenstrel::Platform::CurrentThreadId());

    struct Probe : RecordingThread
    {
        std::atomic<cThread*> mSeen{nullptr};
        void OnStart() override
        {
            mSeen = cMultithreading::Instance()->CurrentThread();
            RecordingThread::OnStart();
        }
    } thread;
    thread.Resume();
    ASSERT_TRUE(thread.WaitFor("OnStart"));
    thread.TerminateAndWait();
    EXPECT_EQ(thread.mSeen.load(), &thread);
    EXPECT_FALSE(thread.IsMain());
}

TEST_F(cMultithreadingTest, MainObjectCannotBeTerminated)
{
    TestSupport::FailureRecorder failures;
    cMultithreading::Instance()->CurrentThread()->Terminate();
    EXPECT_NE(failures.Last().find("!mMain"), std::string::npos);
    EXPECT_EQ(cMultithreading::Instance()->CurrentThread()->State(), tsRunning);
}

TEST_F(cMultithreadingTest, UpdateDeletesEndedThreads)
{
    std::atomic<int> deletions{0};
    auto* thread = new TrackedThread(&deletions);
    thread->Resume();
    ASSERT_TRUE(thread->WaitFor("OnStart"));
    thread->Terminate();
    thread->WaitFor(cThread::kInfinite);
    EXPECT_EQ(deletions.load(), 0) << "an ended thread stays until Update";
    cMultithreading::Instance()->Update();
    EXPECT_EQ(deletions.load(), 1);
    cMultithreading::Instance()->Update();
    EXPECT_EQ(deletions.load(), 1);
}

TEST_F(cMultithreadingTest, TerminateAndWaitAllThreads)
{
    // With only the main thread there is nothing to wait for.
    cMultithreading::Instance()->TerminateAndWaitAllThreads();

    std::atomic<int> deletions{0};
    auto* running = new TrackedThread(&deletions);
    auto* other = new TrackedThread(&deletions);
    // Never resumed: its owner gave up before starting it. Terminating must not hang on it.
    auto* idle = new TrackedThread(&deletions);
    running->Resume();
    other->Resume();
    ASSERT_TRUE(running->WaitFor("OnStart"));
    ASSERT_TRUE(other->WaitFor("OnStart"));

    cMultithreading::Instance()->TerminateAndWaitAllThreads();
    EXPECT_EQ(running->Count("OnTerminate"), 1u);
    EXPECT_EQ(other->Count("OnTerminate"), 1u);
    EXPECT_TRUE(idle->Calls().empty());
    // Their owners did not ask for the end and still hold them: Update leaves them, and the one
    // never resumed was not touched.
    cMultithreading::Instance()->Update();
    EXPECT_EQ(deletions.load(), 0);
    EXPECT_EQ(idle->State(), tsSuspended);
    for (TrackedThread* thread : {running, other, idle})
    {
        thread->TerminateAndWait();
        delete thread;
    }
    EXPECT_EQ(deletions.load(), 3);
}

// An owner that waited through TerminateAndWait deletes the object itself: Update, on this or
// any thread, leaves it alone, and the registry's destructor takes it only if the owner did not.
TEST_F(cMultithreadingTest, UpdateLeavesAnObjectItsOwnerWaitedForToTheOwner)
{
    std::atomic<int> deletions{0};
    auto* owned = new TrackedThread(&deletions);
    auto* left = new TrackedThread(&deletions);
    for (TrackedThread* thread : {owned, left})
    {
        thread->Resume();
        ASSERT_TRUE(thread->WaitFor("OnStart"));
    }
    owned->TerminateAndWait();
    left->Terminate();
    left->WaitFor(cThread::kInfinite);
    std::thread([] { cMultithreading::Instance()->Update(); }).join();
    EXPECT_EQ(deletions.load(), 1) << "only the object nobody waited to delete";
    EXPECT_EQ(owned->Count("OnTerminate"), 1u);
    delete owned;
    EXPECT_EQ(deletions.load(), 2);
}

// The registry never reaches a thread whose derived part is still being built: shutting the
// threads down in that window neither touches it nor keeps its owner from starting it.
TEST_F(cMultithreadingTest, AThreadStillUnderConstructionIsLeftToItsOwner)
{
    struct SlowlyBuilt : RecordingThread
    {
        SlowlyBuilt(cEvent& baseBuilt, cEvent& go) : RecordingThread(u"Slow")
        {
            baseBuilt.Set();
            go.WaitFor(cEvent::kInfinite);
            mMember = std::make_unique<int>(7);
        }
        void HelpTerminate() override
        {
            RecordingThread::HelpTerminate();
            mSeenMember = *mMember;  // a null dereference for a part not built yet
        }
        std::unique_ptr<int> mMember;
        int mSeenMember = 0;
    };
    cEvent baseBuilt(true, false), go(true, false), started(true, false);
    std::atomic<bool> ended{false};
    std::thread owner([&] {
        SlowlyBuilt thread(baseBuilt, go);
        thread.Resume();
        if (thread.WaitFor("OnStart"))
            started.Set();
        thread.TerminateAndWait();
        EXPECT_EQ(thread.mSeenMember, 7);
        ended = true;
    });
    ASSERT_TRUE(baseBuilt.WaitFor(static_cast<unsigned>(kDeadline.count())));
    cEvent shutDown(true, false);
    std::thread registry([&] {
        cMultithreading::Instance()->TerminateAndWaitAllThreads();
        shutDown.Set();
    });
    const bool returned = shutDown.WaitFor(static_cast<unsigned>(kDeadline.count()));
    go.Set();
    const bool ran = started.WaitFor(static_cast<unsigned>(kDeadline.count()));
    if (!returned || !ran)
    {
        ADD_FAILURE() << (returned ? "the owner's Resume was refused" : "the registry waits for a thread being built");
        std::fflush(stdout);
        std::_Exit(1);
    }
    registry.join();
    owner.join();
    EXPECT_TRUE(ended.load());
}

// Owners make, resume, terminate, wait for and delete threads while other threads run Update and
// TerminateAndWaitAllThreads without pause: no object is used after it was freed or freed twice
// (the sanitizers watch), nobody waits for ever, and every object is deleted once.
TEST_F(cMultithreadingTest, OwnersAndTheRegistryOverlapInAnyOrder)
{
    constexpr int kOwners = 4;
    constexpr int kRounds = 150;
    std::atomic<bool> stop{false};
    std::atomic<int> deletions{0};
    std::vector<std::thread> sweepers;
    sweepers.emplace_back([&] {
        while (!stop)
            cMultithreading::Instance()->Update();
    });
    sweepers.emplace_back([&] {
        while (!stop)
            cMultithreading::Instance()->TerminateAndWaitAllThreads();
    });
    cEvent done(true, false);
    std::atomic<int> ownersLeft{kOwners};
    std::vector<std::thread> owners;
    for (int o = 0; o < kOwners; ++o)
        owners.emplace_back([&, o] {
            for (int round = 0; round < kRounds; ++round)
            {
                auto* thread = new TrackedThread(&deletions);
                switch ((round + o) % 4)
                {
                case 0:  // the usual owner: wait, then delete
                    thread->Resume();
                    thread->TerminateAndWait();
                    delete thread;
                    break;
                case 1:  // an owner that lets its thread go, to the registry
                    thread->Resume();
                    thread->Terminate();
                    break;
                case 2:  // waited for on another thread than the deleting one
                    thread->Resume();
                    std::thread([thread] { thread->TerminateAndWait(); }).join();
                    delete thread;
                    break;
                default:  // given up before it was started
                    delete thread;
                    break;
                }
            }
            if (--ownersLeft == 0)
                done.Set();
        });
    const bool finished = done.WaitFor(60000);
    if (!finished)
    {
        ADD_FAILURE() << "an owner or the registry waits for ever";
        std::fflush(stdout);
        std::_Exit(1);
    }
    for (std::thread& owner : owners)
        owner.join();
    stop = true;
    for (std::thread& sweeper : sweepers)
        sweeper.join();
    // What the owners let go and Update has not taken yet goes with the registry.
    cLogger::Done();
    cMultithreading::Done();
    EXPECT_EQ(deletions.load(), kOwners * kRounds);
    cMultithreading::Create();
    cLogger::Create();
}

// A thread object whose system thread could not be made counts as ended at once: shutting the
// threads down does not wait for it, and Update deletes it. Its owner may also delete it itself.
TEST_F(cMultithreadingTest, ThreadThatCouldNotBeMadeIsNeitherWaitedForNorLeaked)
{
    // An Update while a derived constructor still runs, as one on any other thread may come.
    struct UpdatedWhileBuilt : TrackedThread
    {
        explicit UpdatedWhileBuilt(std::atomic<int>* deletions) : TrackedThread(deletions)
        {
            cMultithreading::Instance()->Update();
            mBuilt = true;
        }
        bool mBuilt = false;
    };
    std::atomic<int> deletions{0};
    auto* running = new TrackedThread(&deletions);
    running->Resume();
    ASSERT_TRUE(running->WaitFor("OnStart"));
    UpdatedWhileBuilt* failed[2] = {};
    {
        TestSupport::FailureRecorder failures;
        Quenstrel::Platform::Thread::FailNextCreations(2);
        failed[0] = new UpdatedWhileBuilt(&deletions);
        failed[1] = new UpdatedWhileBuilt(&deletions);
        Quenstrel::Platform::Thread::FailNextCreations(0);
        ASSERT_EQ(failures.Count(), 2u);
        EXPECT_NE(failures.Last().find("hThread"), std::string::npos);
    }
    ASSERT_EQ(deletions.load(), 0) << "an Update deleted an object under construction";
    for (UpdatedWhileBuilt* thread : failed)
    {
        EXPECT_TRUE(thread->mBuilt);
        EXPECT_EQ(thread->Handle(), nullptr);
        thread->Resume();
        EXPECT_EQ(thread->State(), tsTerminating);
    }
    cMultithreading::Instance()->Update();
    EXPECT_EQ(deletions.load(), 0) << "an object that could not be made is its owner's until it lets it go";

    // Waited for: the owner's to delete.
    failed[1]->TerminateAndWait();
    cMultithreading::Instance()->Update();
    EXPECT_EQ(deletions.load(), 0);
    delete failed[1];
    EXPECT_EQ(deletions.load(), 1);

    // Run elsewhere, so that a registry that waits for ever fails the test instead of hanging it.
    cEvent done(true, false);
    std::thread shutdown([&] {
        cMultithreading::Instance()->TerminateAndWaitAllThreads();
        done.Set();
    });
    if (!done.WaitFor(static_cast<unsigned>(kDeadline.count())))
    {
        ADD_FAILURE() << "TerminateAndWaitAllThreads waits for a thread that never existed";
        std::fflush(stdout);
        std::_Exit(1);
    }
    shutdown.join();
    EXPECT_EQ(running->Count("OnTerminate"), 1u);

    // Let go by Terminate alone, twice: Update's to delete, once.
    failed[0]->Terminate();
    failed[0]->Terminate();
    cMultithreading::Instance()->Update();
    EXPECT_EQ(deletions.load(), 2) << "the object let go is deleted; the one shut down is its owner's";
    cMultithreading::Instance()->Update();
    delete running;
    EXPECT_EQ(deletions.load(), 3);
}

// Called on a registered thread, the shutdown of the threads ends the others, terminates the
// caller and returns: a thread cannot wait for its own end.
TEST_F(cMultithreadingTest, TerminateAndWaitAllThreadsOnAWorkerEndsTheOthersAndReturns)
{
    class Caller : public RecordingThread
    {
    public:
        Caller() : RecordingThread(u"Caller") { SetWaitedEvents(&mGo, nullptr); }
        cEvent mGo;
        cEvent mReturned{true, false};

    protected:
        void OnEvent(cEvent* event) override
        {
            RecordingThread::OnEvent(event);
            if (event != &mGo)
                return;
            cMultithreading::Instance()->TerminateAndWaitAllThreads();
            mReturned.Set();
        }
    };
    auto* other = new RecordingThread(u"Other");
    auto* caller = new Caller;
    for (RecordingThread* thread : {static_cast<RecordingThread*>(other), static_cast<RecordingThread*>(caller)})
    {
        thread->Resume();
        ASSERT_TRUE(thread->WaitFor("OnStart"));
    }
    caller->mGo.Set();
    if (!caller->mReturned.WaitFor(static_cast<unsigned>(kDeadline.count())))
    {
        ADD_FAILURE() << "TerminateAndWaitAllThreads on a worker waits for that worker's own end";
        std::fflush(stdout);
        std::_Exit(1);
    }
    EXPECT_EQ(other->Count("OnTerminate"), 1u) << "the other thread had ended when the call returned";
    EXPECT_TRUE(caller->WaitFor("OnTerminate")) << "the caller was not terminated";
    for (RecordingThread* thread : {static_cast<RecordingThread*>(other), static_cast<RecordingThread*>(caller)})
    {
        thread->TerminateAndWait();
        delete thread;
    }
}

// Deleting a thread never resumed returns at once and lets another thread's wait on its end
// return; the thread runs nothing.
TEST_F(cMultithreadingTest, DeletingAThreadNeverResumedReleasesAWaitOnIt)
{
    std::atomic<int> deletions{0};
    auto* thread = new TrackedThread(&deletions);
    std::atomic<uint32_t> waiterId{0};
    cEvent waitReturned(true, false), deleted(true, false);
    std::thread waiter([&] {
        waiterId = Quenstrel::Platform::CurrentThreadId();
        thread->WaitFor(cThread::kInfinite);
        waitReturned.Set();
    });
    while (waiterId.load() == 0)
        std::this_thread::yield();
    // Inside the wait before the delete: a wait begun on a deleted object has no meaning.
    ASSERT_TRUE(TestSupport::WaitUntilAsleep(waiterId.load()));
    std::thread deleter([&] {
        delete thread;
        deleted.Set();
    });
    const bool deleteReturned = deleted.WaitFor(static_cast<unsigned>(kDeadline.count()));
    const bool waitDone = waitReturned.WaitFor(static_cast<unsigned>(kDeadline.count()));
    if (!deleteReturned || !waitDone)
    {
        ADD_FAILURE() << (deleteReturned ? "the wait never returned" : "the delete waits for the wait, which waits for the delete");
        std::fflush(stdout);
        std::_Exit(1);
    }
    waiter.join();
    deleter.join();
    EXPECT_EQ(deletions.load(), 1);
}

// A thread its owner let go with Terminate stays Update's to delete when TerminateAndWaitAllThreads
// meets it while it ends: the shutdown did not end it, so it keeps nothing for the owner.
TEST_F(cMultithreadingTest, AThreadLetGoStaysUpdatesWhenTheShutdownMeetsItEnding)
{
    class SlowToEnd : public TrackedThread
    {
    public:
        using TrackedThread::TrackedThread;
        cEvent mEnding{true, false};
        cEvent mGo{true, false};

    protected:
        void OnTerminate() override
        {
            mEnding.Set();
            mGo.WaitFor(cEvent::kInfinite);
            TrackedThread::OnTerminate();
        }
    };
    std::atomic<int> deletions{0};
    auto* thread = new SlowToEnd(&deletions);
    thread->Resume();
    ASSERT_TRUE(thread->WaitFor("OnStart"));
    thread->Terminate();  // let go: the object is Update's from its end on
    ASSERT_TRUE(thread->mEnding.WaitFor(static_cast<unsigned>(kDeadline.count())));
    std::atomic<uint32_t> shutdownId{0};
    cEvent returned(true, false);
    std::thread shutdown([&] {
        shutdownId = Quenstrel::Platform::CurrentThreadId();
        cMultithreading::Instance()->TerminateAndWaitAllThreads();
        returned.Set();
    });
    while (shutdownId.load() == 0)
        std::this_thread::yield();
    // The shutdown waits for the ending thread before it may end.
    EXPECT_TRUE(TestSupport::WaitUntilAsleep(shutdownId.load()));
    thread->mGo.Set();
    if (!returned.WaitFor(static_cast<unsigned>(kDeadline.count())))
    {
        ADD_FAILURE() << "TerminateAndWaitAllThreads never returned";
        std::fflush(stdout);
        std::_Exit(1);
    }
    shutdown.join();
    cMultithreading::Instance()->Update();
    EXPECT_EQ(deletions.load(), 1) << "a thread its owner let go stays until the registry's destructor";
}

TEST_F(cMultithreadingTest, DestructorEndsWhatIsLeft)
{
    std::atomic<int> deletions{0};
    auto* running = new TrackedThread(&deletions);
    running->Resume();
    WaitPastItsStart(running);
    new TrackedThread(&deletions);  // never resumed
    auto* ended = new TrackedThread(&deletions);
    ended->TerminateAndWait();

    cLogger::Done();
    cMultithreading::Done();
    EXPECT_EQ(deletions.load(), 3);
    cMultithreading::Create();
    cLogger::Create();
}

TEST_F(cMultithreadingTest, DestructorOnAThreadWithoutObjectIsAFailedCheck)
{
    std::atomic<int> deletions{0};
    auto* running = new TrackedThread(&deletions);
    running->Resume();
    WaitPastItsStart(running);
    cLogger::Done();
    {
        TestSupport::FailureRecorder failures;
        std::thread([] { cMultithreading::Done(); }).join();
        EXPECT_NE(failures.Last().find("mCurrentThread->IsMain()"), std::string::npos);
    }
    EXPECT_FALSE(cMultithreading::HasInstance());
    EXPECT_EQ(deletions.load(), 1);
    cMultithreading::Create();
    cLogger::Create();
}

TEST_F(cMultithreadingTest, SuspendThreadsFromAWorkerSparesOnlyTheCaller)
{
    BusyThread other;
    other.Resume();

    // The suspender looks at the main thread while it is held: the main thread spins on a
    // counter the whole time.
    struct Suspender : cThread
    {
        Suspender(cThread* main, BusyThread* other, std::atomic<long>* mainCounter)
            : cThread(u"Suspender", -1), mMain(main), mOther(other), mMainCounter(mainCounter)
        {
        }
        using cThread::WakeEvent;
        cThread* mMain;
        BusyThread* mOther;
        std::atomic<long>* mMainCounter;
        std::atomic<bool> mMainFrozen{false}, mOtherFrozen{false}, mDone{false};
        std::atomic<eThreadState> mMainState{tsRunning}, mOtherState{tsRunning}, mOwnState{tsSuspended};

        void OnUpdate() override
        {
            if (mDone)
                return;
            cMultithreading* registry = cMultithreading::Instance();
            registry->SuspendThreads();
            mMainState = mMain->State();
            mOtherState = mOther->State();
            mOwnState = State();
            mMainFrozen = Frozen(*mMainCounter);
            mOtherFrozen = Frozen(mOther->mUpdates);
            registry->ResumeThreads();
            mDone = true;
        }
    };
    std::atomic<long> mainCounter{0};
    Suspender suspender(cMultithreading::Instance()->CurrentThread(), &other, &mainCounter);
    suspender.Resume();
    suspender.WakeEvent()->Set();
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!suspender.mDone && std::chrono::steady_clock::now() < end)
        ++mainCounter;
    ASSERT_TRUE(suspender.mDone);
    EXPECT_TRUE(suspender.mMainFrozen);
    EXPECT_TRUE(suspender.mOtherFrozen);
    EXPECT_EQ(suspender.mMainState.load(), tsSuspended);
    EXPECT_EQ(suspender.mOtherState.load(), tsSuspended);
    EXPECT_EQ(suspender.mOwnState.load(), tsRunning);
    EXPECT_EQ(cMultithreading::Instance()->CurrentThread()->State(), tsRunning);
    EXPECT_EQ(other.State(), tsRunning);
    suspender.TerminateAndWait();
    other.TerminateAndWait();
}

TEST_F(cMultithreadingTest, SuspendThreadsDoesNotHangOnAHeldLock)
{
    // The worker holds its own lock while it waits: a fatal error elsewhere must still suspend it.
    struct Holder : BusyThread
    {
        Holder() : BusyThread(u"Holder") {}
        cEvent mHolding{true, false}, mRelease{true, false};
        void OnStart() override
        {
            Lock();
            mHolding.Set();
            mRelease.WaitFor(cEvent::kInfinite);
            Unlock();
        }
    } holder;
    holder.Resume();
    ASSERT_TRUE(holder.mHolding.WaitFor(static_cast<unsigned>(kDeadline.count())));

    // Should the suspension wait for the lock without bound, the watchdog lets the holder go
    // after a minute, far beyond any load: the test then fails where it would hang.
    cEvent returned{true, false};
    std::atomic<bool> hung{false};
    std::thread watchdog([&] {
        if (!returned.WaitFor(60000))
        {
            hung = true;
            holder.mRelease.Set();
        }
    });
    cMultithreading::Instance()->SuspendThreads();
    EXPECT_EQ(holder.State(), tsSuspended);
    cMultithreading::Instance()->ResumeThreads();
    returned.Set();
    watchdog.join();
    EXPECT_FALSE(hung) << "the suspension waited for the held lock";
    EXPECT_EQ(holder.State(), tsRunning);
    holder.mRelease.Set();
    holder.TerminateAndWait();
}

namespace
{

// What the fatal path looked like from inside: taken by a test handler in place of ending the
// process.
struct FatalView
{
    std::atomic<cThread*> mMain{nullptr};
    std::atomic<BusyThread*> mBusy{nullptr};
    std::atomic<eThreadState> mMainState{tsRunning};
    std::atomic<bool> mBusyFrozen{false};
    std::u16string mText;
};
FatalView* gFatalView = nullptr;

void LookAtTheFatalPath(const char16_t* text)
{
    gFatalView->mText = text;
    gFatalView->mMainState = gFatalView->mMain.load()->State();
    gFatalView->mBusyFrozen = Frozen(gFatalView->mBusy.load()->mUpdates);
}

}  // namespace

TEST_F(cMultithreadingTest, FatalErrorNamesTheThreadLogsAndHoldsTheOthers)
{
    BusyThread busy;
    busy.Resume();
    FatalView view;
    view.mMain = cMultithreading::Instance()->CurrentThread();
    view.mBusy = &busy;
    gFatalView = &view;

    struct Failing : RecordingThread
    {
        Failing() : RecordingThread(u"Worker") {}
        void OnUpdate() override
        {
            QASSERT_MSG(1 + 1 == 3, u"boom");
            RecordingThread::OnUpdate();
        }
    } failing;
    std::atomic<long> mainCounter{0};
    {
        TestSupport::FailureHandlerScope handler(&LookAtTheFatalPath);
        failing.Resume();
        failing.WakeEvent()->Set();
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (failing.Count("OnUpdate") == 0 && std::chrono::steady_clock::now() < end)
            ++mainCounter;
    }
    failing.TerminateAndWait();
    busy.TerminateAndWait();
    gFatalView = nullptr;

    const std::string text(view.mText.begin(), view.mText.end());
    EXPECT_EQ(text.rfind("boom\n\nFile: "), 0u) << text;
    const std::string tail = "\n\nThread: Worker";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(view.mMainState.load(), tsSuspended);
    EXPECT_TRUE(view.mBusyFrozen);
    EXPECT_EQ(busy.State(), tsTerminating);

    bool logged = false;
    for (const auto& line : TakeLog())
        if (line.rfind("Worker|6|boom\n\nFile: ", 0) == 0)
            logged = line.size() >= tail.size() && line.substr(line.size() - tail.size()) == tail;
    EXPECT_TRUE(logged) << "the message is logged at level 6 with its thread line";
}

namespace
{

// A thread object made by a thread of its own while a message holds the others.
struct MadeMeanwhile
{
    cEvent mMake{true, false};
    cEvent mMade{true, false};
    std::atomic<RecordingThread*> mThread{nullptr};
};
MadeMeanwhile* gMadeMeanwhile = nullptr;

void MakeAThreadMeanwhile(const char16_t*)
{
    gMadeMeanwhile->mMake.Set();
    // The maker waits for the registry, which the message holds: it cannot finish now.
    gMadeMeanwhile->mMade.WaitFor(300);
}

}  // namespace

TEST_F(cMultithreadingTest, AThreadMadeDuringAMessageIsNotResumedWithTheOthers)
{
    MadeMeanwhile made;
    gMadeMeanwhile = &made;
    std::thread maker([&] {
        made.mMake.WaitFor(cEvent::kInfinite);
        made.mThread = new RecordingThread(u"Meanwhile");
        made.mMade.Set();
    });
    {
        TestSupport::FailureHandlerScope handler(&MakeAThreadMeanwhile);
        QASSERT_MSG(false, u"a message while a thread is made");
    }
    maker.join();
    gMadeMeanwhile = nullptr;
    RecordingThread* thread = made.mThread.load();
    ASSERT_NE(thread, nullptr);
    // Made suspended, it stays so until its owner resumes it: nothing of its loop has run.
    EXPECT_EQ(thread->State(), tsSuspended);
    EXPECT_FALSE(thread->WaitFor("OnStart", 1, std::chrono::milliseconds(200)));
    thread->Resume();
    EXPECT_TRUE(thread->WaitFor("OnStart"));
    thread->TerminateAndWait();
    delete thread;
}

TEST_F(cMultithreadingTest, FatalErrorOnAForeignThreadNamesSys)
{
    TestSupport::FailureRecorder failures;
    std::thread([] { QASSERT(false); }).join();
    const std::string text = failures.Last();
    const std::string tail = "\n\nThread: Sys";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(cMultithreading::Instance()->CurrentThread()->State(), tsRunning) << "resumed afterwards";
}

TEST_F(cMultithreadingTest, FatalErrorOnAWorkerEndsTheProcessWithItsLogLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Failing : cThread
    {
        Failing() : cThread(u"Worker", -1) {}
        using cThread::WakeEvent;
        void OnUpdate() override { QASSERT_MSG(1 + 1 == 3, u"boom"); }
    };
    EXPECT_EXIT(
        {
            cDebug::sAssertDialogEnabled = false;
            new cLogConsoleHandler;
            BusyThread busy;  // held by the failure, it must not keep the process alive
            busy.Resume();
            // Past its start line: parked while it logged, it would hold the logger's lock, and
            // the fatal text would go out unformatted (as it must then).
            const auto end = std::chrono::steady_clock::now() + kDeadline;
            while (busy.mUpdates.load() == 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::yield();
            Failing failing;
            failing.Resume();
            failing.WakeEvent()->Set();
            failing.WaitFor(cThread::kInfinite);
        },
        ::testing::ExitedWithCode(3), "\\[Worker\\] \\*\\*\\*\\* boom\n\nFile: .*\n\nThread: Worker\n");
}
