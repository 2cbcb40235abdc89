// Helpers of the thread, registry and logging tests: a fixture that gives each test its own
// thread registry and logger (the thread running the test becomes "Main"), and a cThread that
// records its hooks so that tests can wait for them and check their order.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Logging/LogQueueHandler.h"
#include "Logging/Logger.h"
#include "Multithreading/Multithreading.h"
#include "Multithreading/Thread.h"
#include "ThreadAsleep.h"

namespace TestSupport
{

constexpr std::chrono::milliseconds kDeadline{10000};

inline std::string Narrow(const char16_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

class ThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Quenstrel::Common::cMultithreading::Create();
        Quenstrel::Common::cLogger::Create();
        mLog = new Quenstrel::Common::cLogQueueHandler;  // owned by the logger
    }
    void TearDown() override
    {
        Quenstrel::Common::cLogger::Done();
        Quenstrel::Common::cMultithreading::Done();
    }

    // The queued log lines as "source|level|message", oldest first.
    std::vector<std::string> TakeLog()
    {
        std::vector<std::string> lines;
        Quenstrel::Common::sLogItem item;
        while (mLog->FetchItem(item))
            lines.push_back(Narrow(item.mSource) + "|" + std::to_string(item.mLevel) + "|" + Narrow(item.mMessage));
        return lines;
    }

    Quenstrel::Common::cLogQueueHandler* mLog = nullptr;
};

// Records the hooks of its loop as "OnStart", "OnEvent:<name>" (null: "OnEvent:idle"),
// "OnUpdate" and "OnTerminate"; events get names with Name(). HelpTerminate runs on the
// terminating thread, in no fixed order with the loop, so it is only counted.
class RecordingThread : public Quenstrel::Common::cThread
{
public:
    explicit RecordingThread(const char16_t* name = u"Worker") : cThread(name, -1) {}

    void Name(Quenstrel::Common::cEvent* event, const std::string& name) { mNames[event] = name; }
    using cThread::WakeEvent;

    std::vector<std::string> Calls() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls;
    }
    size_t Count(const std::string& call) const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        size_t n = 0;
        for (const auto& c : mCalls)
            n += c == call ? 1 : 0;
        return n;
    }
    // Waits until call has been recorded at least times times.
    bool WaitFor(const std::string& call, size_t times = 1, std::chrono::milliseconds timeout = kDeadline) const
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] {
            size_t n = 0;
            for (const auto& c : mCalls)
                n += c == call ? 1 : 0;
            return n >= times;
        });
    }
    using cThread::WaitFor;

    std::atomic<int> mHelpTerminateCalls{0};

protected:
    void Record(const std::string& call)
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mCalls.push_back(call);
        }
        mChanged.notify_all();
    }
    void HelpTerminate() override { ++mHelpTerminateCalls; }
    void OnStart() override { Record("OnStart"); }
    void OnTerminate() override { Record("OnTerminate"); }
    void OnEvent(Quenstrel::Common::cEvent* event) override
    {
        Record(event ? "OnEvent:" + (mNames.count(event) ? mNames.at(event) : std::string("?")) : "OnEvent:idle");
    }
    void OnUpdate() override { Record("OnUpdate"); }

private:
    std::map<Quenstrel::Common::cEvent*, std::string> mNames;
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<std::string> mCalls;
};

}  // namespace TestSupport
