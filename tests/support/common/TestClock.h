// A clock for tests: installed as the process's clock source while it lives, restoring the
// source it replaced when it goes (so nested test clocks must end in reverse order). It starts
// at the counter of the clock it replaces, so cTimer's times go on from where they were. Each
// Counter() read returns the current value and then moves it on by the step (a spin loop on
// the clock ends without real time passing); Sleep(ms) moves it by ms milliseconds at once;
// Advance moves it by any amount. Every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/Clock.h"

namespace TestSupport
{

class TestClock final : public Quenstrel::Platform::ClockSource
{
public:
    static constexpr int64_t kNanosecondsPerMs = 1000000;

    explicit TestClock(int64_t stepNs = 1000)
        : mNow(Quenstrel::Platform::ClockCounter()), mStep(stepNs)
    {
        mPrevious = Quenstrel::Platform::InstallClockSource(this);
    }
    ~TestClock() override { Quenstrel::Platform::InstallClockSource(mPrevious); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    int64_t Counter() override { return mNow.fetch_add(mStep.load(std::memory_order_relaxed)); }
    void Sleep(uint32_t ms) override
    {
        mSleptMs.fetch_add(ms);
        mNow.fetch_add(int64_t(ms) * kNanosecondsPerMs + mOvershoot.load(std::memory_order_relaxed));
    }

    void Advance(int64_t ns) { mNow.fetch_add(ns); }
    void SetStep(int64_t ns) { mStep.store(ns, std::memory_order_relaxed); }
    // Added to every Sleep.
    void SetSleepOvershoot(int64_t ns) { mOvershoot.store(ns, std::memory_order_relaxed); }
    // The value the next read returns, without stepping.
    int64_t Peek() const { return mNow.load(); }
    // Milliseconds asked for by Sleep calls so far.
    uint64_t SleptMs() const { return mSleptMs.load(); }

private:
    std::atomic<int64_t> mNow;
    std::atomic<int64_t> mStep;
    std::atomic<int64_t> mOvershoot{0};
    std::atomic<uint64_t> mSleptMs{0};
    Quenstrel::Platform::ClockSource* mPrevious = nullptr;
};

}  // namespace TestSupport
