// tCurve<T>: an animation curve, a time-sorted list of owned keys, each of which computes the
// curve's value for the times after the key before it up to its own time, with behaviours that
// extend the curve before the first and after the last key. tCurveKey<T> is the polymorphic key;
// tCurveArrayKey<T> is the library's own, a uniformly sampled table that
// ConvertToSingleArrayKey puts in place of a run of keys. The library uses tCurve<double> (the
// colour curves' index over time). A curve and its keys belong to one thread at a time; a curve
// cannot be copied (the keys have no clone), a move hands its keys over.
#pragma once

#include <cmath>

#include "Base/Array.h"
#include "Base/Debug.h"
#include "Base/Object.h"

namespace Quenstrel::Common
{

// What a curve gives outside its keys. Any other code, negative ones too, repeats like
// CurveBehaviour_Repeat.
enum eCurveBehaviour : int
{
    CurveBehaviour_Zero = 0,
    CurveBehaviour_Hold = 1,
    CurveBehaviour_Linear = 2,
    CurveBehaviour_Repeat = 3,
    // Each period shifted by the last key's value minus the first key's.
    CurveBehaviour_RepeatOffset = 4,
    // Every other period mirrored.
    CurveBehaviour_PingPong = 5
};

template <typename T>
class tCurveKey
{
public:
    virtual ~tCurveKey() = default;
    // The key's value at t, for the times its curve hands it.
    virtual T ValueAt(double t) const = 0;

    double mTime = 0.0;
    // The value at mTime, which the hold and extrapolation rules use.
    T mValue = T();
};

template <typename T>
class tCurveArrayKey : public tCurveKey<T>
{
public:
    ~tCurveArrayKey() override = default;
    // Linear between the samples at (t + mTimeOffset)·mSampleRate; the first sample before
    // them (and for NaN), the last after them, 0 without samples.
    T ValueAt(double t) const override
    {
        const int n = mSamples.Count();
        if (n == 0)
            return T();
        const double x = (t + mTimeOffset) * mSampleRate;
        // Compared in double, so that no out-of-range or NaN position reaches the conversion.
        if (!(x >= 0.0))
            return T(mSamples[0]);
        if (x >= double(n - 1))
            return T(mSamples[n - 1]);
        const int i = int(x);
        return T(mSamples[i] + (mSamples[i + 1] - mSamples[i]) * float(x - i));
    }

    double mTimeOffset = 0.0;
    // Samples per time unit.
    double mSampleRate = 1.0;
    tArray<float> mSamples;
};

template <typename T>
class tCurve : public cReferenced
{
public:
    tCurve() = default;
    ~tCurve() override { Clear(); }
    tCurve(const tCurve&) = delete;
    tCurve& operator=(const tCurve&) = delete;
    // Takes the keys, the behaviours and the default; o is left without keys. The reference
    // count and the observers stay with each object.
    tCurve(tCurve&& o) : cReferenced(), mPreBehaviour(o.mPreBehaviour), mPostBehaviour(o.mPostBehaviour), mDefaultValue(o.mDefaultValue)
    {
        TakeKeys(o);
    }
    tCurve& operator=(tCurve&& o)
    {
        if (this != &o)
        {
            Clear();
            mPreBehaviour = o.mPreBehaviour;
            mPostBehaviour = o.mPostBehaviour;
            mDefaultValue = o.mDefaultValue;
            TakeKeys(o);
        }
        return *this;
    }

    const tArray<tCurveKey<T>*>& Keys() const { return mKeys; }

    // Deletes every key, the last first.
    void Clear()
    {
        for (int i = mKeys.Count() - 1; i >= 0; --i)
            delete mKeys[i];
        mKeys.Clear();
    }

    // The index of the first key whose time is at least t: 0 for t at or before the first key,
    // the count after the last.
    int FindKey(double t) const
    {
        const int n = mKeys.Count();
        if (n == 0 || t <= mKeys[0]->mTime)
            return 0;
        if (t > mKeys[n - 1]->mTime)
            return n;
        int lo = 0, hi = n - 1;
        if (hi < 2)
            return hi;
        while (hi - lo > 1)
        {
            const int mid = (lo + hi) / 2;
            if (mKeys[mid]->mTime >= t)
                hi = mid;
            else
                lo = mid;
        }
        return hi;
    }

    // Takes ownership of pKey and inserts it where its time belongs; returns its index. A key
    // at the time of an existing one is an assertion failure and goes in before it. A null key
    // is an assertion failure too and gives -1.
    int InsertKey(tCurveKey<T>* pKey)
    {
        if (!pKey)
        {
            QASSERT(pKey);
            return -1;
        }
        const int i = FindKey(pKey->mTime);
        QASSERT_MSG(i == mKeys.Count() || pKey->mTime != mKeys[i]->mTime, u"Key with the same time value already exists");
        mKeys.Insert(i, &pKey, 1);
        return i;
    }

    // The curve's value at t. Without keys, or for a NaN time, mDefaultValue. Outside the keys
    // (t = the last key's time included) the side's behaviour applies; an infinite time, and a
    // repeat over keys that all share one time, give the side's end value.
    T ValueAt(double t) const
    {
        const int n = mKeys.Count();
        if (n == 0 || std::isnan(t))
            return mDefaultValue;
        const tCurveKey<T>& first = *mKeys[0];
        const tCurveKey<T>& last = *mKeys[n - 1];
        const double t0 = first.mTime, t1 = last.mTime;
        if (n == 1)
        {
            if ((t < t0 && mPreBehaviour == CurveBehaviour_Zero) || (t > t0 && mPostBehaviour == CurveBehaviour_Zero))
                return T();
            return first.mValue;
        }
        if (t0 <= t && t < t1)
            return mKeys[FindKey(t)]->ValueAt(t);

        const bool before = t < t0;
        const int code = before ? mPreBehaviour : mPostBehaviour;
        const T hold = before ? first.mValue : last.mValue;
        if (code == CurveBehaviour_Zero)
            return T();
        if (code == CurveBehaviour_Hold || std::isinf(t))
            return hold;
        if (code == CurveBehaviour_Linear)
        {
            const double h = double(0.001f);
            if (before)
                return first.mValue + (mKeys[1]->ValueAt(t0 + h) - first.mValue) / h * (t - t0);
            return last.mValue + (last.mValue - mKeys[n - 1]->ValueAt(t1 - h)) / h * (t - t1);
        }

        const double span = t1 - t0;
        if (!(span > 0.0))
            return hold;
        // The period count stays in double: far times would overflow an integer.
        const double k = std::floor((t - t0) / span);
        double tp = std::fmod(t - t0, span);
        if (tp < 0.0)
            tp += span;
        tp += t0;
        if (code == CurveBehaviour_PingPong && std::fmod(k, 2.0) != 0.0)
            tp = t1 - (tp - t0);
        T value = mKeys[FindKey(tp)]->ValueAt(tp);
        if (code == CurveBehaviour_RepeatOffset)
            value += (last.mValue - first.mValue) * k;
        return value;
    }

    // Replaces keys 1 to n - 1 by one array key sampled every period or so (a whole number of
    // steps over the keys' span, at least 1 and at most 2^24). A period that is not above 0 is
    // an assertion failure; it, fewer than two keys, or keys that all share one time change
    // nothing.
    void ConvertToSingleArrayKey(double pPeriod)
    {
        QASSERT(pPeriod > 0.0f);
        if (!(pPeriod > 0.0))
            return;
        const int n = mKeys.Count();
        if (n < 2)
            return;
        const double t0 = mKeys[0]->mTime, t1 = mKeys[n - 1]->mTime;
        const double span = t1 - t0;
        if (!(span > 0.0))
            return;
        double steps = std::trunc(span / pPeriod + 0.5);
        if (!(steps >= 1.0))
            steps = 1.0;
        if (steps > kMaxSteps)
            steps = kMaxSteps;
        const int m = int(steps);
        const double step = span / m;

        tCurveArrayKey<T>* key = new tCurveArrayKey<T>();
        key->mSamples.SetCount(m + 1);
        // t1 itself falls under the post behaviour, and the accumulated time lands on either
        // side of it: the table ends with the last key's own value at t1, as the keys do.
        const T last = mKeys[n - 1]->ValueAt(t1);
        double time = t0;
        for (int i = 0; i <= m; ++i, time += step)
            key->mSamples[i] = float(i < m && time < t1 ? ValueAt(time) : last);
        key->mTime = t1;
        key->mValue = T(key->mSamples[m]);
        key->mTimeOffset = -t0;
        key->mSampleRate = m / span;

        for (int i = n - 1; i >= 1; --i)
            delete mKeys[i];
        mKeys.SetCount(1);
        mKeys.Append(key);
    }

    int mPreBehaviour = CurveBehaviour_Zero;
    int mPostBehaviour = CurveBehaviour_Zero;
    // The value of a curve without keys.
    T mDefaultValue = T();

private:
    static constexpr double kMaxSteps = 16777216.0;

    void TakeKeys(tCurve& o)
    {
        if (o.mKeys.Count())
            mKeys.Append(&o.mKeys[0], o.mKeys.Count());
        o.mKeys.Clear();
    }

    tArray<tCurveKey<T>*> mKeys;
};

}  // namespace Quenstrel::Common
