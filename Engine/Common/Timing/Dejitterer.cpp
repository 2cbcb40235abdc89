/*
 * Both dejitterers run one comparison, ApplyStamp, each on its own fields: it takes a stamp and
 * the end left by the previous sample, and writes back the stamp, the new end and the end it
 * compared with. An end of -1 means no previous sample, so setting it is how a reset makes the
 * next stamp a discontinuity. The delta adjuster shares none of this state.
 */
#include "Timing/Dejitterer.h"

#include <cmath>

#include "Base/Debug.h"

namespace Quenstrel::Common
{

namespace
{

// The shared rule: a stamp close to a previous end (one above 0) is snapped onto it.
bool ApplyStamp(double& timestamp, double duration, double threshold, bool snap, double& end, double& expected)
{
    expected = end;
    bool discontinuity = true;
    // With an end of 1.00 and a threshold of 0.02, a stamp of 1.015 is close, while 1.03 starts a
    // new sequence.
    if (end > 0.0 && std::fabs(timestamp - end) <= threshold)
    {
        if (snap)
            timestamp = end;
        discontinuity = false;
    }
    // Built on the stamp as snapped, so small errors do not add up from sample to sample.
    end = timestamp + duration;
    return discontinuity;
}

}  // namespace

void cDejitterer::Reset()
{
    mEndTimestamp = -1.0;
    mExpectedTimestamp = -1.0;
}

bool cDejitterer::Apply(double& pTimestamp, double pDuration, bool pDetectOnly)
{
    return ApplyStamp(pTimestamp, pDuration, mThreshold, !pDetectOnly, mEndTimestamp, mExpectedTimestamp);
}

void cVideoAudioDejitterer::Reset(double pFrameRate, double pVideoThreshold, double pAudioThreshold, bool pSnapVideo)
{
    const bool validRate = pFrameRate > 0.0 && std::isfinite(pFrameRate);
    QASSERT(validRate);
    if (validRate)
    {
        mVideoPeriod = 1.0 / pFrameRate;
        mVideoThreshold = mVideoPeriod * pVideoThreshold;
        mAudioThreshold = mVideoPeriod * pAudioThreshold;
    }
    mSnapVideo = pSnapVideo;
    Reset();
}

void cVideoAudioDejitterer::Reset()
{
    mVideoEndTimestamp = -1.0;
    mExpectedVideoTimestamp = -1.0;
    mAudioEndTimestamp = -1.0;
    mExpectedAudioTimestamp = -1.0;
}

bool cVideoAudioDejitterer::ApplyVideo(double& pTimestamp)
{
    const bool discontinuity =
        ApplyStamp(pTimestamp, mVideoPeriod, mVideoThreshold, mSnapVideo, mVideoEndTimestamp, mExpectedVideoTimestamp);
    if (discontinuity)
    {
        // The old audio end belongs to the sequence that video has just left.
        mAudioEndTimestamp = -1.0;
        mExpectedAudioTimestamp = -1.0;
    }
    return discontinuity;
}

bool cVideoAudioDejitterer::ApplyAudio(double& pTimestamp, double pDuration)
{
    return ApplyStamp(pTimestamp, pDuration, mAudioThreshold, true, mAudioEndTimestamp, mExpectedAudioTimestamp);
}

void cDeltaAdjuster::Reset()
{
    mRestart = true;
    mCurrent = 0.0;
    mLargeCount = 0;
}

void cDeltaAdjuster::Update(double pDelta)
{
    if (mRestart)
    {
        mCurrent = pDelta;
        mRestart = false;
        return;
    }
    if (std::fabs(pDelta) >= mThreshold)
    {
        // Reset also clears the count. The delta that triggers it is dropped; the following one
        // becomes current.
        if (++mLargeCount >= kLargeDeltasToRestart)
            Reset();
    }
    else
    {
        mLargeCount = 0;
    }
}

}  // namespace Quenstrel::Common
