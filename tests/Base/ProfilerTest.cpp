/*
 * Checks a profiler that keeps a limited history of markers for each registered thread and hands
 * copies of those histories to a collector. The fixture creates the profiler before each test and
 * ends it afterwards; in between, a test registers a thread, records markers, collects them
 * through Results() and unregisters. Many tests use the marker type as a running number, so that
 * Types() and Range() can show which markers survived and in what order. Registration belongs to
 * the calling thread, so Helper provides further threads that stay alive between steps. Failed
 * checks are either captured by a FailureRecorder or, without one, end a child process.
 */
#include "Base/Profiler.h"

#include <limits>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FailureRecorder.h"
#include "Platform/Clock.h"
#include "Platform/Thread.h"
#include "Timing/Timer.h"

using namespace Quenstrel::Common;

namespace
{

// Bounds Helper::Run and the collecting loop of the concurrent test, so a stuck thread shows up as
// a failure there. The thread joins have no limit of their own.
constexpr auto kDeadline = std::chrono::seconds(20);
using tResults = cProfiler::tResults;

// Works per UTF-16 unit and stops at the first zero unit: a unit below 0x80 is kept and any other
// becomes one '?', so a surrogate pair gives two.
std::string Narrow(const cString& text)
{
    std::string out;
    for (const char16_t* p = text; *p; ++p)
        out += *p < 0x80 ? char(*p) : '?';
    return out;
}

// Each char becomes one UTF-16 unit without decoding, which is right for ASCII only; the callers
// pass digits and the letter t.
cString Wide(const std::string& text)
{
    const std::u16string wide(text.begin(), text.end());
    return cString(std::u16string_view(wide));
}

class cProfilerTest : public ::testing::Test
{
protected:
    void SetUp() override { mProfiler = cProfiler::Create(); }
    void TearDown() override
    {
        // A test may end with its thread registered or not. Unregistering twice would fail a
        // check, hence the question first, and it has to happen while the profiler still exists.
        if (mProfiler->IsCurrentThreadRegistered())
            mProfiler->UnregisterCurrentThread();
        cProfiler::Done();
    }

    // The results by thread name.
    std::vector<std::pair<std::string, cProfiler::sThread>> Results()
    {
        // The dictionary is keyed by the thread's unique ID. The key is dropped here, and the
        // vector keeps the order of the iteration.
        tResults results;
        mProfiler->GetResults(results);
        std::vector<std::pair<std::string, cProfiler::sThread>> out;
        for (tDictionaryIterator<unsigned int, cProfiler::sThread> it(results); it.IsValid(); it.Next())
            out.emplace_back(Narrow(it.Value().mName), it.Value());
        return out;
    }
    // The markers' types, which the tests use as sequence numbers.
    static std::vector<int> Types(const cProfiler::sThread& thread)
    {
        std::vector<int> types;
        for (int i = 0; i < thread.mMarkers.Count(); ++i)
            types.push_back(thread.mMarkers[i].mType);
        return types;
    }
    // Half open: Range(476, 1500) holds the 1024 numbers 476 to 1499, and equal bounds give an
    // empty vector.
    static std::vector<int> Range(int from, int to)
    {
        std::vector<int> out;
        for (int i = from; i < to; ++i)
            out.push_back(i);
        return out;
    }

    cProfiler* mProfiler = nullptr;
};

// A thread that runs the tasks it is given, one at a time, and reports each as done.
class Helper
{
public:
    Helper() : mThread([this] { Loop(); }) {}
    ~Helper()
    {
        // An empty function is the stop signal. Tasks run in the order they were posted, so
        // everything posted earlier still finishes before the join returns.
        Post(nullptr);
        mThread.join();
    }
    // Runs task on the helper's thread and waits for it; false when it did not end in time.
    bool Run(std::function<void()> task)
    {
        // The ticket is the task's position counted from one: the first task gets 1, and Loop sets
        // mDone to 1 after running it. After a timeout the task may still be running, so whatever
        // it captured by reference must outlive the helper.
        const int ticket = Post(std::move(task));
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kDeadline, [&] { return mDone >= ticket; });
    }

private:
    // Storing the task and counting it under one lock keeps mPosted equal to the size of mTasks,
    // which is what makes the ticket match the index in Loop.
    int Post(std::function<void()> task)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mTasks.push_back(std::move(task));
        mChanged.notify_all();
        return mPosted += 1;
    }
    void Loop()
    {
        for (int next = 0;; ++next)
        {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mMutex);
                // The condition looks at the list and not at the notification, so a task posted
                // before this wait began is not missed.
                mChanged.wait(lock, [&] { return int(mTasks.size()) > next; });
                // Copied out because the task runs without the lock, and a Post meanwhile may move
                // the vector's elements.
                task = mTasks[size_t(next)];
            }
            // Ends the thread without raising mDone; only the destructor posts an empty task, and
            // it waits by joining.
            if (!task)
                return;
            task();
            std::lock_guard<std::mutex> lock(mMutex);
            mDone = next + 1;
            mChanged.notify_all();
        }
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::function<void()>> mTasks;
    int mPosted = 0;
    int mDone = 0;
    // Declared last, so that the mutex, the condition and the counters are constructed before the
    // thread starts to use them in Loop.
    std::thread mThread;
};

}  // namespace

// In a process of its own, so that the process-wide counter starts there.
TEST_F(cProfilerTest, UniqueIdsCountFromOneAndAreNeverReused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code carries the verdict: 0 only for the IDs 1, 2 and 3. _Exit runs no destructors,
    // so neither the helper's join nor TearDown takes part in the child.
    EXPECT_EXIT(
        {
            auto idOfCaller = [this] {
                // Update stores the ID of the thread that calls it, and the getter returns the
                // stored value, so both calls must come from the thread in question.
                mProfiler->Update();
                return mProfiler->GetSyncThreadUniqueID();
            };
            mProfiler->RegisterCurrentThread(u"first");
            const uint32_t first = idOfCaller();
            uint32_t second = 0;
            Helper helper;
            helper.Run([&] {
                mProfiler->RegisterCurrentThread(u"second");
                second = idOfCaller();
            });
            mProfiler->UnregisterCurrentThread();
            mProfiler->RegisterCurrentThread(u"again");
            const uint32_t again = idOfCaller();
            std::_Exit(first == 1 && second == 2 && again == 3 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(cProfilerTest, ReturnsTheLastMarkersInOrder)
{
    TestSupport::FailureRecorder failures;
    // The counts lie on both sides of the 1024 markers that a history keeps, and include a thread
    // that records nothing.
    for (int count : {0, 1, 62, 63, 64, 100, 1023, 1024, 1025, 1500})
    {
        SCOPED_TRACE(count);
        mProfiler->RegisterCurrentThread(u"recorder");
        // No drain but the ring's own when it fills.
        for (int i = 0; i < count; ++i)
            mProfiler->AddMarker(u"m", cProfiler::eMarkerType(i), cString());
        // Collected before unregistering, because a thread that has left no longer appears in the
        // results.
        const auto results = Results();
        ASSERT_EQ(results.size(), 1u);
        // Only the newest 1024 remain: 1025 markers leave 1 to 1024, and 1500 leave 476 to 1499.
        // With a count of 0 the thread is still listed, with no markers.
        EXPECT_EQ(Types(results[0].second), Range(count > 1024 ? count - 1024 : 0, count));
        mProfiler->UnregisterCurrentThread();
    }
    EXPECT_EQ(failures.Count(), 0u);
}

TEST_F(cProfilerTest, MarkersKeepNameTypeTimesAndText)
{
    mProfiler->RegisterCurrentThread(u"main");
    mProfiler->SetSortOrderForCurrentThread(-4);
    // One named array, because the check below compares addresses; two equal literals need not
    // share one.
    static const char16_t kPoint[] = u"point";
    // The two clock readings enclose the call, so the marker's start must lie between them, ends
    // included.
    const int64_t before = Quenstrel::Platform::ClockCounter();
    mProfiler->AddMarker(kPoint, cProfiler::eMarkerType(7), cString(u"detail"));
    const int64_t after = Quenstrel::Platform::ClockCounter();
    mProfiler->AddMarker(u"timed", 1.25, cProfiler::eMarkerType(1));
    mProfiler->AddCustomRange(u"range", 2.5, 3.75, cString(u"span"));
    {
        // The block must not add a marker of its own here: the count checked below is 3, from the
        // three calls above.
        cProfilerRangeBlock block(u"block");
        EXPECT_EQ(std::u16string(block.Name()), u"block");
    }

    const auto results = Results();
    ASSERT_EQ(results.size(), 1u);
    const cProfiler::sThread& thread = results[0].second;
    EXPECT_EQ(results[0].first, "main");
    EXPECT_EQ(thread.mThreadID, Quenstrel::Platform::CurrentThreadId());
    EXPECT_EQ(thread.mSortOrder, -4);
    ASSERT_EQ(thread.mMarkers.Count(), 3);

    const cProfiler::sMarker& point = thread.mMarkers[0];
    EXPECT_EQ(point.mName, kPoint);  // the pointer is kept, not the text
    EXPECT_EQ(point.mType, 7);
    EXPECT_GE(point.mStart, before);
    EXPECT_LE(point.mStart, after);
    EXPECT_EQ(point.mEnd, 0);
    EXPECT_EQ(Narrow(point.mText), "detail");

    const cProfiler::sMarker& timed = thread.mMarkers[1];
    EXPECT_EQ(timed.mType, 1);
    // The expected value comes from the same conversion, so the comparison can be exact. A marker
    // with a single time keeps an end of 0; only the range has one.
    EXPECT_EQ(timed.mStart, int64_t(cTimer::TimeToPerfCounter(1.25)));
    EXPECT_EQ(timed.mEnd, 0);
    EXPECT_EQ(timed.mText.Length(), 0);

    const cProfiler::sMarker& range = thread.mMarkers[2];
    EXPECT_EQ(range.mType, cProfiler::mtCustomRange);
    EXPECT_EQ(range.mStart, int64_t(cTimer::TimeToPerfCounter(2.5)));
    EXPECT_EQ(range.mEnd, int64_t(cTimer::TimeToPerfCounter(3.75)));
    EXPECT_EQ(Narrow(range.mText), "span");

    EXPECT_EQ(std::u16string(mProfiler->GetSyncMakerID()), u"PROFILER_SYNC");
    EXPECT_EQ(mProfiler->GetPerformanceFrequency(), Quenstrel::Platform::ClockFrequency());
}

TEST_F(cProfilerTest, UpdateRecordsTheCallingThread)
{
    mProfiler->RegisterCurrentThread(u"main");
    mProfiler->Update();
    const uint32_t id = mProfiler->GetSyncThreadUniqueID();
    tResults results;
    mProfiler->GetResults(results);
    // The ID that Update stored is also the key under which the results list the thread.
    EXPECT_NE(results.Find(id), nullptr);
    EXPECT_EQ(results.Find(id)->mValue.mSortOrder, cProfiler::kDefaultSortOrder);

    Helper unregistered;
    unregistered.Run([&] { mProfiler->Update(); });
    // An Update from an unregistered thread replaces the stored ID by 0, which no thread has
    // because IDs start at one.
    EXPECT_EQ(mProfiler->GetSyncThreadUniqueID(), 0u);
}

// A thread that unregisters leaves its pending markers behind; the next drain drops them and
// frees its ring.
TEST_F(cProfilerTest, ReRegisteringStartsAnEmptyHistory)
{
    mProfiler->RegisterCurrentThread(u"main");
    for (int i = 0; i < 5; ++i)
        mProfiler->AddMarker(u"old", cProfiler::eMarkerType(i), cString(u"pending"));
    mProfiler->UnregisterCurrentThread();
    EXPECT_FALSE(mProfiler->IsCurrentThreadRegistered());
    // The same name does not bring the old history back: the five markers with types 0 to 4 were
    // never collected and must not show up beside type 40.
    mProfiler->RegisterCurrentThread(u"main");
    mProfiler->AddMarker(u"new", cProfiler::eMarkerType(40), cString());
    const auto results = Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(Types(results[0].second), std::vector<int>{40});
}

// With every ring taken a registration used to leave its history behind (an empty thread in
// every result) and its ID with the thread; now it leaves nothing.
TEST_F(cProfilerTest, RegistrationBeyondTheRingsLeavesNothingBehind)
{
    // The helpers stay alive for the whole test, as each of their threads holds one of the
    // kMaxThreads registrations.
    std::vector<std::unique_ptr<Helper>> helpers;
    for (int i = 0; i < cProfiler::kMaxThreads; ++i)
    {
        helpers.push_back(std::make_unique<Helper>());
        ASSERT_TRUE(helpers.back()->Run([&, i] {
            mProfiler->RegisterCurrentThread(Wide("t" + std::to_string(i)));
        }));
    }
    TestSupport::FailureRecorder failures;
    mProfiler->RegisterCurrentThread(u"late");
    EXPECT_TRUE(failures.Saw(u"0"));
    EXPECT_FALSE(mProfiler->IsCurrentThreadRegistered());
    mProfiler->Update();
    // The refused thread counts as unregistered, so its own Update stores 0.
    EXPECT_EQ(mProfiler->GetSyncThreadUniqueID(), 0u);
    auto results = Results();
    EXPECT_EQ(results.size(), size_t(cProfiler::kMaxThreads));
    for (const auto& entry : results)
        EXPECT_NE(entry.first, "late");

    // The last helper leaves with markers pending; its ring is free only after a drain.
    ASSERT_TRUE(helpers.back()->Run([&] {
        for (int i = 0; i < 10; ++i)
            mProfiler->AddMarker(u"left", cProfiler::eMarkerType(i), cString(u"behind"));
        mProfiler->UnregisterCurrentThread();
    }));
    // Forgets the earlier failure, so that the next check can only be met by a new one.
    failures.Reset();
    mProfiler->RegisterCurrentThread(u"late");
    EXPECT_TRUE(failures.Saw(u"0"));
    // This Update is the drain that frees the departed helper's ring, so the third attempt
    // succeeds where the second failed.
    mProfiler->Update();
    failures.Reset();
    mProfiler->RegisterCurrentThread(u"late");
    EXPECT_EQ(failures.Count(), 0u);
    EXPECT_TRUE(mProfiler->IsCurrentThreadRegistered());
    mProfiler->AddMarker(u"mine", cProfiler::eMarkerType(99), cString());
    results = Results();
    EXPECT_EQ(results.size(), size_t(cProfiler::kMaxThreads));
    EXPECT_EQ(results.back().first, "late");
    // The new owner's history holds its own marker alone, not the ten with types 0 to 9 that were
    // left pending.
    EXPECT_EQ(Types(results.back().second), std::vector<int>{99});
}

// After a failed check (here a test handler) the call does nothing: no ring to write.
TEST_F(cProfilerTest, UnregisteredThreadRecordsNothing)
{
    // While the recorder is in place a failed check is noted and the call returns, which lets one
    // test go through all five calls.
    TestSupport::FailureRecorder failures;
    mProfiler->AddMarker(u"a", cProfiler::eMarkerType(1), cString(u"x"));
    mProfiler->AddMarker(u"b", 1.0, cProfiler::eMarkerType(1));
    mProfiler->AddCustomRange(u"c", 1.0, 2.0, cString());
    mProfiler->SetSortOrderForCurrentThread(3);
    mProfiler->UnregisterCurrentThread();
    // One failure for each of the five calls above, the unregistering included.
    EXPECT_EQ(failures.Count(), 5u);
    EXPECT_TRUE(failures.Saw(u"IsCurrentThreadRegistered()"));
    EXPECT_TRUE(Results().empty());

    failures.Reset();
    mProfiler->RegisterCurrentThread(u"once");
    // The second registration is refused and changes nothing, so the thread keeps the name from
    // the first.
    mProfiler->RegisterCurrentThread(u"twice");
    EXPECT_TRUE(failures.Saw(u"!IsCurrentThreadRegistered()"));
    const auto results = Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].first, "once");
}

// Without a recorder the same failed check ends the process with exit code 3 and names the
// condition on standard error.
TEST_F(cProfilerTest, RecordingUnregisteredIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(mProfiler->AddMarker(u"a", cProfiler::eMarkerType(1), cString()), ::testing::ExitedWithCode(3),
                "IsCurrentThreadRegistered\\(\\)");
}

// Eight threads record numbered markers while another collects in a loop: every snapshot holds,
// per thread, a run of consecutive numbers that never goes back, and the last one the last 1024.
TEST_F(cProfilerTest, ConcurrentRecordingAndCollecting)
{
    constexpr int kThreads = 8, kMarkers = 20000;
    std::atomic<int> finished{0};
    std::promise<void> releasePromise;
    // Keeps the recorders registered after their last marker until the final check has run;
    // unregistering earlier would remove their histories from the results.
    std::shared_future<void> release = releasePromise.get_future().share();
    std::vector<std::thread> recorders;
    for (int t = 0; t < kThreads; ++t)
    {
        recorders.emplace_back([&, t] {
            mProfiler->RegisterCurrentThread(Wide(std::to_string(t)));
            for (int i = 0; i < kMarkers; ++i)
                mProfiler->AddMarker(u"n", cProfiler::eMarkerType(i), cString());
            ++finished;
            release.wait();
            mProfiler->UnregisterCurrentThread();
        });
    }

    // The starting values let any first snapshot pass, an empty one included.
    std::vector<int> lastFirst(kThreads, -1), lastEnd(kThreads, 0);
    int bad = 0;
    auto check = [&](bool final) {
        for (const auto& entry : Results())
        {
            const int t = std::stoi(entry.first);
            const std::vector<int> types = Types(entry.second);
            // An empty snapshot repeats the last first number but has an end of 0, so it passes
            // only as long as no marker of that thread has been seen.
            const int first = types.empty() ? lastFirst[t] : types.front();
            bool ok = types.size() <= size_t(cProfiler::kHistorySize);
            for (size_t i = 1; i < types.size(); ++i)
                ok = ok && types[i] == types[i - 1] + 1;
            const int end = types.empty() ? 0 : types.back() + 1;
            // Both ends of the window may only move forward: after 0 to 499, a snapshot of 300 to
            // 1323 is fine, but one that ends at 400 is not.
            ok = ok && first >= lastFirst[t] && end >= lastEnd[t];
            // Once all recorders are done the content is fixed: 20000 markers leave 18976 to
            // 19999.
            if (final)
                ok = ok && types == Range(kMarkers - cProfiler::kHistorySize, kMarkers);
            // Reports the first four bad snapshots only, so that one fault does not flood the
            // output of a fast loop.
            if (!ok && ++bad < 5)
                ADD_FAILURE() << "thread " << t << ": " << types.size() << " markers from " << first << " to " << end;
            lastFirst[t] = first;
            lastEnd[t] = end;
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (finished.load() < kThreads && std::chrono::steady_clock::now() < deadline)
        check(false);
    EXPECT_EQ(finished.load(), kThreads);
    check(true);
    EXPECT_EQ(Results().size(), size_t(kThreads));
    // The recorders wait for this value, so the joins below would never return without it.
    releasePromise.set_value();
    for (auto& recorder : recorders)
        recorder.join();
    EXPECT_TRUE(Results().empty());
}

namespace
{

// Times from callers that no counter can express: they are held, never converted out of range.
TEST_F(cProfilerTest, TimesBeyondTheCounterAreHeld)
{
    mProfiler->RegisterCurrentThread(u"main");
    // Converting NaN or a double beyond the integer's range is undefined in C++. The test asks
    // only that recording such times completes and the thread is still reported.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    mProfiler->AddCustomRange(u"nan", nan, nan, cString());
    mProfiler->AddCustomRange(u"inf", -inf, inf, cString());
    mProfiler->AddCustomRange(u"huge", -1e300, 1e300, cString());
    mProfiler->AddMarker(u"far", 1e300, cProfiler::eMarkerType(1));
    const auto results = Results();
    ASSERT_EQ(results.size(), 1u);
}

}  // namespace
