/*
 * Feeds short timestamp sequences into the three timing classes and checks the state each call
 * leaves for the next. A dejitterer remembers where the last sample ended; Apply compares the new
 * stamp with that end, may rewrite the stamp in place, and returns true when the stream broke. The
 * video and audio pair derives its thresholds from a frame rate, and a video break also clears the
 * audio end. The delta adjuster holds one value until a run of large deltas makes it start over.
 * Since results depend on earlier calls, the order of steps within a sequence matters.
 */
#include "Timing/Dejitterer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "ChildProcess.h"
#include "FailureRecorder.h"

using namespace Quenstrel::Common;

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One Apply call: its three inputs, then the stamp and return value it must give. Steps of a case
// share one dejitterer, so each starts from the end the step before it left.
struct sStep
{
    double mStamp;
    double mDuration;
    bool mDetectOnly;
    // The stamp after the call. It differs from mStamp just where the call snapped.
    double mExpectedStamp;
    bool mDiscontinuity;
};

struct sStreamCase
{
    const char* mName;
    double mThreshold;
    std::vector<sStep> mSteps;
};

}  // namespace

TEST(cDejitterer, SnapsCloseStampsOntoThePreviousEnd)
{
    // In "close stamps join" the first sample ends at 1.04, so 1.0405 becomes 1.04 and ends at
    // 1.08, which 1.081 then takes. An end of 0 or below is treated as no end, so a stamp exactly
    // on it still restarts. The 0.25 cases use values a double holds exactly and durations of 0,
    // which keep the end at 1.0 and test the limit without rounding; nextafter gives the smallest
    // stamp beyond it.
    const std::vector<sStreamCase> cases = {
        {"first sample is a discontinuity", 0.02, {{1.0, 0.04, false, 1.0, true}}},
        {"close stamps join", 0.02,
         {{1.0, 0.04, false, 1.0, true}, {1.0405, 0.04, false, 1.0 + 0.04, false},
          {1.081, 0.04, false, 1.0 + 0.04 + 0.04, false}}},
        {"a far stamp restarts from itself", 0.02,
         {{1.0, 0.04, false, 1.0, true}, {1.2, 0.04, false, 1.2, true}, {1.2395, 0.04, false, 1.2 + 0.04, false}}},
        {"an end at 0 counts as none", 0.02,
         {{-0.04, 0.04, false, -0.04, true}, {0.0, 0.04, false, 0.0, true}, {0.041, 0.04, false, 0.04, false}}},
        {"a negative end counts as none", 0.5,
         {{-1.0, 0.5, false, -1.0, true}, {-0.5, 0.5, false, -0.5, true}}},
        {"exactly the threshold snaps", 0.25,
         {{1.0, 0.0, false, 1.0, true}, {1.25, 0.0, false, 1.0, false}, {0.75, 0.0, false, 1.0, false}}},
        {"just past the threshold does not", 0.25,
         {{1.0, 0.0, false, 1.0, true}, {std::nextafter(1.25, 2.0), 0.0, false, std::nextafter(1.25, 2.0), true}}},
        {"detect only keeps every stamp and ends from it", 0.02,
         {{1.0, 0.04, true, 1.0, true}, {1.0405, 0.04, true, 1.0405, false}, {1.0805, 0.04, true, 1.0805, false},
          {1.2, 0.04, true, 1.2, true}}},
        {"detect only and snapping mix", 0.02,
         {{1.0, 0.04, false, 1.0, true}, {1.0405, 0.04, true, 1.0405, false},
          {1.0815, 0.04, false, 1.0405 + 0.04, false}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mName);
        cDejitterer dejitterer;
        dejitterer.SetThreshold(c.mThreshold);
        // A new dejitterer reports -1 for having no end yet.
        double end = -1.0;
        for (size_t i = 0; i < c.mSteps.size(); ++i)
        {
            SCOPED_TRACE(i);
            const sStep& step = c.mSteps[i];
            double stamp = step.mStamp;
            EXPECT_EQ(dejitterer.Apply(stamp, step.mDuration, step.mDetectOnly), step.mDiscontinuity);
            EXPECT_DOUBLE_EQ(stamp, step.mExpectedStamp);
            // The expected time is the end from before this call, even when the call found a
            // discontinuity.
            EXPECT_EQ(dejitterer.ExpectedTimestamp(), end);
            // The new end builds on the stamp as returned, so a snapped stamp does not carry its
            // jitter into the next comparison.
            EXPECT_EQ(dejitterer.EndTimestamp(), stamp + step.mDuration);
            end = dejitterer.EndTimestamp();
        }
    }
}

TEST(cDejitterer, ResetForgetsTheEndButKeepsTheThreshold)
{
    cDejitterer dejitterer;
    dejitterer.SetThreshold(0.5);
    double stamp = 1.0;
    dejitterer.Apply(stamp, 1.0, false);
    dejitterer.Reset();
    EXPECT_EQ(dejitterer.EndTimestamp(), -1.0);
    EXPECT_EQ(dejitterer.ExpectedTimestamp(), -1.0);
    // The end before the reset was 2.0, only 0.4 away, so this stamp would have snapped had the
    // reset kept it.
    stamp = 2.4;
    EXPECT_TRUE(dejitterer.Apply(stamp, 1.0, false));
    stamp = 3.8;
    EXPECT_FALSE(dejitterer.Apply(stamp, 1.0, false));  // 0.4 away: the threshold is still 0.5
    EXPECT_EQ(stamp, 3.4);
}

// A stream whose stamps wobble within 0.9 of the threshold around the running end comes back
// exactly on it; one jump in it gives exactly one discontinuity, and detect-only changes no stamp.
TEST(cDejitterer, JitteryStreamComesBackGapFree)
{
    const uint32_t seed = TestSupport::TestSeed();
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const double threshold = 0.02, duration = 1.0 / 48.0;
    // The margin of a tenth, 0.002 s, absorbs the rounding that builds up in the running end over
    // thousands of additions, while the ideal time comes from one multiplication.
    std::uniform_real_distribution<double> jitter(-0.9 * threshold, 0.9 * threshold);
    const int count = 5000, jumpAt = 3100;

    cDejitterer snapping, detecting;
    snapping.SetThreshold(threshold);
    detecting.SetThreshold(threshold);
    int snapDiscontinuities = 0, detectDiscontinuities = 0;
    for (int i = 0; i < count; ++i)
    {
        const double ideal = 10.0 + i * duration + (i >= jumpAt ? 3.0 : 0.0);
        // The sequence starts where its first stamp is: that one has no jitter.
        const double wobble = jitter(random);
        const double raw = i == 0 || i == jumpAt ? ideal : ideal + wobble;
        double stamp = raw;
        // Read before Apply, which moves the end on.
        const double end = snapping.EndTimestamp();
        if (snapping.Apply(stamp, duration, false))
        {
            ++snapDiscontinuities;
            EXPECT_TRUE(i == 0 || i == jumpAt) << i;
            EXPECT_EQ(stamp, raw);
        }
        else
        {
            ASSERT_EQ(stamp, end) << i;
        }
        // The detecting instance gets its own copy of the raw stamp, as the first call may have
        // rewritten the other one.
        double kept = raw;
        detectDiscontinuities += detecting.Apply(kept, duration, true) ? 1 : 0;
        ASSERT_EQ(kept, raw) << i;
    }
    EXPECT_EQ(snapDiscontinuities, 2);
    // Only a lower bound holds here: detect-only ends follow the raw stamps, so two opposite
    // wobbles add up. With 0.018 each way the gap is 0.036, over the threshold of 0.02.
    EXPECT_GE(detectDiscontinuities, 2);
}

// A stamp that is not a number or infinite never snaps, nor does the good one after it; the
// stream joins again from there.
TEST(cDejitterer, NonFiniteStampBreaksTheStreamOnce)
{
    for (double bad : {kNaN, kInf, -kInf})
    {
        SCOPED_TRACE(bad);
        cDejitterer dejitterer;
        double stamp = 1.0;
        EXPECT_TRUE(dejitterer.Apply(stamp, 0.04, false));
        stamp = 1.041;
        EXPECT_FALSE(dejitterer.Apply(stamp, 0.04, false));
        stamp = bad;
        EXPECT_TRUE(dejitterer.Apply(stamp, 0.04, false));
        // The end after a bad stamp is not finite either, so there is nothing to join and 1.12
        // starts afresh. The next stamp, 1.161, is 0.001 from the new end 1.16 and snaps.
        stamp = 1.12;
        EXPECT_TRUE(dejitterer.Apply(stamp, 0.04, false));
        EXPECT_EQ(stamp, 1.12);
        stamp = 1.161;
        EXPECT_FALSE(dejitterer.Apply(stamp, 0.04, false));
        EXPECT_EQ(stamp, 1.12 + 0.04);
    }
}

TEST(cVideoAudioDejitterer, StartsAsThirtyFramesWithoutSnapping)
{
    cVideoAudioDejitterer fresh, reset;
    // The two factors are multiplied by the frame period: 0.5 / 30 gives the video threshold of
    // 1/60 and 1.5 / 30 the audio threshold of 0.05.
    reset.Reset(30, 0.5, 1.5, false);
    EXPECT_EQ(fresh.VideoPeriod(), reset.VideoPeriod());
    EXPECT_EQ(fresh.VideoThreshold(), reset.VideoThreshold());
    EXPECT_EQ(fresh.AudioThreshold(), reset.AudioThreshold());
    EXPECT_EQ(fresh.SnapVideo(), reset.SnapVideo());
    EXPECT_DOUBLE_EQ(fresh.VideoThreshold(), 1.0 / 60.0);
    EXPECT_DOUBLE_EQ(fresh.AudioThreshold(), 0.05);
    EXPECT_EQ(fresh.ExpectedVideoTimestamp(), -1.0);
    EXPECT_EQ(fresh.AudioEndTimestamp(), -1.0);
    EXPECT_EQ(fresh.ExpectedAudioTimestamp(), -1.0);
}

TEST(cVideoAudioDejitterer, VideoSnapsOnlyWhenAskedAndItsJumpRestartsAudio)
{
    for (bool snap : {false, true})
    {
        SCOPED_TRACE(snap);
        cVideoAudioDejitterer d;
        d.Reset(25, 0.5, 1.5, snap);  // period 0.04, video threshold 0.02, audio 0.06
        double video = 2.0;
        EXPECT_TRUE(d.ApplyVideo(video));
        video = 2.05;
        EXPECT_FALSE(d.ApplyVideo(video));
        // 2.05 is 0.01 from the end 2.04, so it counts as continuous either way; the flag decides
        // only whether the stamp is rewritten.
        EXPECT_DOUBLE_EQ(video, snap ? 2.04 : 2.05);
        EXPECT_DOUBLE_EQ(d.ExpectedVideoTimestamp(), 2.04);
        EXPECT_DOUBLE_EQ(d.VideoEndTimestamp(), video + 0.04);

        // Audio has its own end, so its first stamp is a discontinuity although video is already
        // running.
        double audio = 2.0;
        EXPECT_TRUE(d.ApplyAudio(audio, 0.1));
        audio = 2.15;  // within 0.06 of 2.1: always snapped
        EXPECT_FALSE(d.ApplyAudio(audio, 0.1));
        EXPECT_DOUBLE_EQ(audio, 2.1);

        video = 5.0;
        EXPECT_TRUE(d.ApplyVideo(video));
        EXPECT_EQ(video, 5.0);
        EXPECT_EQ(d.AudioEndTimestamp(), -1.0);
        EXPECT_EQ(d.ExpectedAudioTimestamp(), -1.0);
        audio = 2.2;  // on the old audio end, but the audio side has started over
        EXPECT_TRUE(d.ApplyAudio(audio, 0.1));
        EXPECT_EQ(audio, 2.2);
    }
}

TEST(cVideoAudioDejitterer, NonFiniteStampsBreakBothSidesOnce)
{
    for (double bad : {kNaN, kInf, -kInf})
    {
        SCOPED_TRACE(bad);
        cVideoAudioDejitterer d;
        d.Reset(25, 0.5, 1.5, true);
        double video = 1.0;
        d.ApplyVideo(video);
        video = bad;
        EXPECT_TRUE(d.ApplyVideo(video));
        video = 1.08;
        EXPECT_TRUE(d.ApplyVideo(video));
        video = 1.125;
        EXPECT_FALSE(d.ApplyVideo(video));
        EXPECT_DOUBLE_EQ(video, 1.12);

        // Audio runs after the video steps because a video discontinuity would clear its end. With
        // video quiet, the breaks seen here come from the audio stamps alone.
        double audio = 1.0;
        d.ApplyAudio(audio, 0.1);
        audio = bad;
        EXPECT_TRUE(d.ApplyAudio(audio, 0.1));
        audio = 1.2;
        EXPECT_TRUE(d.ApplyAudio(audio, 0.1));
        audio = 1.31;
        EXPECT_FALSE(d.ApplyAudio(audio, 0.1));
        EXPECT_DOUBLE_EQ(audio, 1.3);
    }
}

// A frame rate of 0 used to make every threshold infinite, so every later video stamp snapped
// onto an infinite end.
TEST(cVideoAudioDejitterer, BadFrameRateKeepsPeriodAndThresholds)
{
    for (double rate : {0.0, -0.0, -30.0, kNaN, kInf, -kInf})
    {
        SCOPED_TRACE(rate);
        cVideoAudioDejitterer d;
        d.Reset(25, 0.5, 1.5, true);
        // Both sides get a running end first, so the -1 checks below show that a rejected rate
        // still clears them.
        double video = 1.0;
        d.ApplyVideo(video);
        double audio = 1.0;
        d.ApplyAudio(audio, 0.1);

        // Created after the valid Reset, so the one failure counted belongs to the bad rate.
        TestSupport::FailureRecorder failures;
        d.Reset(rate, 0.5, 1.5, true);
        EXPECT_EQ(failures.Count(), 1u);
        EXPECT_DOUBLE_EQ(d.VideoPeriod(), 0.04);
        EXPECT_DOUBLE_EQ(d.VideoThreshold(), 0.02);
        EXPECT_DOUBLE_EQ(d.AudioThreshold(), 0.06);
        EXPECT_EQ(d.ExpectedVideoTimestamp(), -1.0);
        EXPECT_EQ(d.VideoEndTimestamp(), -1.0);
        EXPECT_EQ(d.AudioEndTimestamp(), -1.0);

        video = 3.0;
        EXPECT_TRUE(d.ApplyVideo(video));
        // 3.0 restarts because the ends were cleared; this stamp is the one that tests the
        // threshold, being 3.96 from the end 3.04.
        video = 7.0;
        EXPECT_TRUE(d.ApplyVideo(video));
        EXPECT_EQ(video, 7.0);
    }
}

TEST(cDeltaAdjuster, HoldsItsValueUntilTenLargeDeltasInARow)
{
    struct sCase
    {
        const char* mName;
        std::vector<double> mDeltas;
        double mExpected;
    };
    // Deltas count as large by size, not sign, so alternating 1 and -1 make one run. The tenth in
    // a row drops the value to 0.0, and the next delta is taken as if it were the first, here 0.7.
    // A small delta sets the count back: nine large, one small and nine large again leave 0.1 in
    // place.
    const std::vector<sCase> cases = {
        {"nothing yet", {}, 0.0},
        {"the first delta is taken", {0.1}, 0.1},
        {"a large first delta is taken too", {-2.0}, -2.0},
        {"small deltas change nothing", {0.1, 0.2, -0.25}, 0.1},
        {"nine large then a small", {0.1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.0}, 0.1},
        {"a small one ends the run", {0.1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.0, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0.1},
        {"the tenth large restarts", {0.1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1}, 0.0},
        {"the eleventh becomes current", {0.1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 0.7}, 0.7},
        {"the threshold itself is large", {0.1, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.05}, 0.05},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mName);
        cDeltaAdjuster adjuster;
        for (double delta : c.mDeltas)
            adjuster.Update(delta);
        // Exact equality works because a delta is taken over whole, never averaged with others.
        EXPECT_EQ(adjuster.Current(), c.mExpected);
    }
}

TEST(cDeltaAdjuster, ResetAndThreshold)
{
    cDeltaAdjuster adjuster;
    adjuster.SetThreshold(5.0);
    adjuster.Update(1.0);
    // Twenty updates are twice the run that would restart the value, so it stays only because 4.9
    // is below the threshold of 5.0.
    for (int i = 0; i < 20; ++i)
        adjuster.Update(4.9);
    EXPECT_EQ(adjuster.Current(), 1.0);
    adjuster.Reset();
    EXPECT_EQ(adjuster.Current(), 0.0);
    // Taken at once as the first delta after the reset, which leaves the threshold at 5.0.
    adjuster.Update(4.9);
    EXPECT_EQ(adjuster.Current(), 4.9);
    EXPECT_EQ(adjuster.Threshold(), 5.0);
}
