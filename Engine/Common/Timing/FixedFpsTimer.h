// cFixedFpsTimer paces a loop (a renderer's, a simulation's) at a fixed tick rate: each
// WaitForNextTick blocks until the next tick is due and advances the tick state of the cTimer
// base (index, ID, time, delta, disjoint flag). The rate is a tick period set by the caller or
// the period of a vsync provider. Four ways to wait, in order of precedence: simulation (the
// tick time moves by one period, no waiting), unlimited (the current time, no waiting), the
// provider's vertical blank, and internal timing (whole-millisecond sleeps to within 3 ms of
// the tick, then a spin on the clock), which puts each tick a whole number of periods after
// the previous tick time, so the grid runs on from wherever SetTickPeriod or ForceNextTick
// last put it. A tick period that is not a positive finite number cannot be paced: such
// ticks are taken at once at the current time, each one disjoint.
//
// The option "nowaitvblank" in cSystemInfo's options (true, or an array whose first element is
// true), read at construction, keeps the timer on internal timing with the provider's period.
// Overslept ticks are logged at level 2.
//
// Threads: a timer belongs to the thread that ticks it; nothing is locked. It holds one
// reference to its provider (a copy holds its own), and provider counts are atomic, so timers
// on different threads may share one provider.
#pragma once

#include <cstdint>

#include "Platform/Platform.h"
#include "Timing/Timer.h"

namespace Quenstrel::Common
{

class cVSyncProvider;

class QUENSTREL_COMMON_API cFixedFpsTimer : public cTimer
{
public:
    // 30 ticks per second on internal timing, tick index and ID 1, a disjoint time.
    cFixedFpsTimer();
    cFixedFpsTimer(const cFixedFpsTimer& other);
    cFixedFpsTimer& operator=(const cFixedFpsTimer& other);
    ~cFixedFpsTimer() override;

    // The pacing: the period (the provider's, with its interlace flag, when one is set and this
    // is not a simulation) times pSubframes, doubled for an interlaced period when ticks come
    // once per frame. Restarts the tick grid at the current time, with a disjoint time.
    void SetTickPeriod(double pPeriod, int pSubframes, bool pInterlaced, bool pSimulation);
    // 60 per second on the clock without waiting; with a scheduled provider, keeps its pace.
    void SetUnlimited();
    // Takes a reference to pProvider (dropping the old one) and paces by its period. Null leaves
    // the period as it is, on internal timing.
    void SetVSyncProvider(cVSyncProvider* pProvider);
    // Whether an interlaced period ticks once per field (the default) or once per frame; takes
    // effect at the next SetTickPeriod.
    void SetFieldPeriod(bool pFieldPeriod) { mFieldPeriod = pFieldPeriod; }

    // Waits for the next tick and advances the tick state. The text is not used.
    void WaitForNextTick(const char16_t* pUnused = nullptr);
    // Ticks at pTime, or at the current tick time if that is later or pTime is not finite,
    // without waiting.
    void ForceNextTick(double pTime);
    // The tick state only (index, ID, time, delta, disjoint flag), not the pacing.
    void CopyStateFrom(const cFixedFpsTimer& other) { cTimer::CopyStateFrom(other); }

    cVSyncProvider* VSyncProvider() const { return mVSyncProvider; }
    bool IsUnlimited() const { return mUnlimited; }
    double BaseTickPeriod() const { return mBaseTickPeriod; }
    int Subframes() const { return mSubframes; }
    double TickPeriod() const { return mTickPeriod; }
    bool IsInterlaced() const { return mInterlaced; }
    // The timecode frame-rate base of the tick rate (see cTimecode::FrameRateToBase).
    unsigned int TimecodeBase() const { return mTimecodeBase; }
    bool Simulation() const { return mSimulation; }

private:
    void WaitInternal();
    // Index, ID and disjoint flag from mCurrentTickDeltaTime.
    void Finalize();

    bool mFieldPeriod = true;
    cVSyncProvider* mVSyncProvider = nullptr;
    bool mFromProvider = false;
    bool mUnlimited = false;
    double mBaseTickPeriod = 1.0 / 30.0;
    int32_t mSubframes = 1;
    double mTickPeriod = 1.0 / 30.0;
    bool mInterlaced = false;
    uint32_t mTimecodeBase = 30;
    bool mSimulation = false;
    bool mWaitForVBlank = true;
};

}  // namespace Quenstrel::Common
