// Time-stamp smoothing for media streams. Samples (video frames, audio blocks) arrive with time
// stamps that wobble around the gap-free sequence; a dejitterer remembers where the previous
// sample ended, snaps a new stamp that lies close enough onto that end, so that consecutive
// samples join without gaps or overlaps, and reports a stamp further away as a discontinuity
// that starts a new sequence. cDejitterer serves one stream, cVideoAudioDejitterer a video
// stream and the audio that belongs to it (a video jump restarts the audio), and cDeltaAdjuster
// holds a correction value until enough large deltas in a row disprove it.
//
// Times are seconds; an end of 0 or less counts as none, so a stamp that is not a number or
// infinite never snaps and the stamp after it starts afresh. All three are plain values that
// copy every field; none is thread-safe: each belongs to the thread of its stream.
#pragma once

#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cDejitterer
{
public:
    void SetThreshold(double pThreshold) { mThreshold = pThreshold; }
    // Forgets the previous sample; the threshold stays.
    void Reset();
    // True for a discontinuity: there was no previous end, or pTimestamp lies further than the
    // threshold from it. Otherwise pTimestamp becomes the previous end unless pDetectOnly. The
    // next expected stamp is pTimestamp (as possibly snapped) plus pDuration.
    bool Apply(double& pTimestamp, double pDuration, bool pDetectOnly);

    double EndTimestamp() const { return mEndTimestamp; }
    // The end that the stamp last applied was compared with.
    double ExpectedTimestamp() const { return mExpectedTimestamp; }

private:
    double mThreshold = 0.02;
    double mEndTimestamp = -1.0;
    double mExpectedTimestamp = -1.0;
};

class QUENSTREL_COMMON_API cVideoAudioDejitterer
{
public:
    // The video period becomes 1 / pFrameRate and the thresholds that many frames
    // (pVideoThreshold, pAudioThreshold); every time stamp is forgotten. A frame rate that is
    // not a positive finite number is an assertion failure and keeps the previous period and
    // thresholds: an infinite threshold would snap every later stamp onto an infinite end.
    void Reset(double pFrameRate, double pVideoThreshold, double pAudioThreshold, bool pSnapVideo);
    // Forgets every time stamp; rate, thresholds and snapping stay.
    void Reset();
    // True for a discontinuity, which also restarts the audio side. A stamp within the video
    // threshold of the previous frame's end is snapped onto it only when snapping was asked for.
    bool ApplyVideo(double& pTimestamp);
    // As cDejitterer::Apply with the audio threshold; a close stamp is always snapped.
    bool ApplyAudio(double& pTimestamp, double pDuration);

    double VideoPeriod() const { return mVideoPeriod; }
    bool SnapVideo() const { return mSnapVideo; }
    double VideoThreshold() const { return mVideoThreshold; }
    double AudioThreshold() const { return mAudioThreshold; }
    double VideoEndTimestamp() const { return mVideoEndTimestamp; }
    double ExpectedVideoTimestamp() const { return mExpectedVideoTimestamp; }
    double AudioEndTimestamp() const { return mAudioEndTimestamp; }
    double ExpectedAudioTimestamp() const { return mExpectedAudioTimestamp; }

private:
    // The values Reset(30, 0.5, 1.5, false) gives.
    double mVideoPeriod = 1.0 / 30.0;
    bool mSnapVideo = false;
    double mVideoThreshold = 1.0 / 30.0 * 0.5;
    double mVideoEndTimestamp = -1.0;
    double mExpectedVideoTimestamp = -1.0;
    double mAudioThreshold = 1.0 / 30.0 * 1.5;
    double mAudioEndTimestamp = -1.0;
    double mExpectedAudioTimestamp = -1.0;
};

class QUENSTREL_COMMON_API cDeltaAdjuster
{
public:
    static constexpr int kLargeDeltasToRestart = 10;

    void SetThreshold(double pThreshold) { mThreshold = pThreshold; }
    // The next update takes its delta as the current value.
    void Reset();
    // After a restart the delta becomes Current(). Later, a delta of at least the threshold in
    // magnitude counts as large; the tenth large one in a row restarts the adjuster (Current()
    // 0 until the next update), and a small one ends the run. Current() changes only on restart.
    void Update(double pDelta);

    double Current() const { return mCurrent; }
    double Threshold() const { return mThreshold; }

private:
    double mThreshold = 0.3;
    bool mRestart = true;
    double mCurrent = 0.0;
    int mLargeCount = 0;
};

}  // namespace Quenstrel::Common
