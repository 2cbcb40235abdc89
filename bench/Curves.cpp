// tCurve<double>::ValueAt over 1,000 linear keys against the plain peer, std::upper_bound over
// the key times followed by the found key's value, on the same random times; the same curve
// after ConvertToSingleArrayKey against that peer; and 10,000 inserts in random order. The
// peer's results are checked against ours once before timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "Animation/Curve.h"

using namespace Quenstrel::Common;

namespace
{

// Times evaluating and building a keyed curve. A single sSetup, made on first use, holds the key
// times, values and queries along with two equal sets of LinearKey objects, one inserted in the
// curve and one kept in peerKeys for the binary search. The lookup benchmarks share its queries,
// and the converted curve is built separately because the conversion changes it. The insertion
// benchmark stands apart with its own times.
const int kKeys = 1000;
const int kTimes = 4096;

void Require(bool ok, const char* what)
{
    if (!ok)
    {
        std::fprintf(stderr, "results differ: %s\n", what);
        std::exit(1);
    }
}

// Each key carries the point before it, so it can evaluate the segment that ends at it without
// access to its neighbours. With a previous point (0, 0) and its own at (2, 1), ValueAt(0.5) gives
// 0 + 1 * 0.5 / 2 = 0.25.
class LinearKey : public tCurveKey<double>
{
public:
    LinearKey(double prevTime, double prevValue, double time, double value) : mPrevTime(prevTime), mPrevValue(prevValue)
    {
        mTime = time;
        mValue = value;
    }
    double ValueAt(double t) const override
    {
        // A key that is its own predecessor has a segment of zero length; the test returns its
        // value instead of dividing by zero.
        return mTime == mPrevTime ? mValue : mPrevValue + (mValue - mPrevValue) * (t - mPrevTime) / (mTime - mPrevTime);
    }

private:
    double mPrevTime, mPrevValue;
};

struct sSetup
{
    std::vector<double> times, values, queries;
    std::vector<LinearKey*> peerKeys;
    tCurve<double> curve;

    sSetup()
    {
        std::mt19937 random(12345);
        std::uniform_real_distribution<double> value(-1, 1), gap(0.5, 1.5);
        double t = 0;
        for (int i = 0; i < kKeys; ++i)
        {
            times.push_back(t);
            values.push_back(value(random));
            // Gaps of at least 0.5 keep the times strictly ascending, which upper_bound relies on.
            t += gap(random);
        }
        for (int i = 0; i < kKeys; ++i)
        {
            // The first key has no predecessor and uses itself, giving the zero-length segment
            // that ValueAt handles.
            const int p = i ? i - 1 : 0;
            curve.InsertKey(new LinearKey(times[p], values[p], times[i], values[i]));
            peerKeys.push_back(new LinearKey(times[p], values[p], times[i], values[i]));
        }
        // The range is half-open, so a query lies below the last time and upper_bound finds a key
        // rather than the end.
        std::uniform_real_distribution<double> query(times.front(), times.back());
        for (int i = 0; i < kTimes; ++i)
            queries.push_back(query(random));
    }

    // The key after q's place; the random queries never fall on a key time, where upper_bound
    // would take the next key and the curve the one at q.
    double Peer(double q) const
    {
        // With times 0, 1.2 and 2.1, a query of 1.5 finds 2.1 at index 2, and that key's segment
        // runs from 1.2 to 2.1.
        const auto it = std::upper_bound(times.begin(), times.end(), q);
        return peerKeys[it - times.begin()]->ValueAt(q);
    }
};

sSetup& Setup()
{
    static sSetup* setup = new sSetup();
    return *setup;
}

void BM_ValueAt_Curve(benchmark::State& state)
{
    sSetup& s = Setup();
    // Equality is exact, without a tolerance, since both sides hold keys built from the same four
    // numbers.
    for (double q : s.queries)
        Require(s.curve.ValueAt(q) == s.Peer(q), "ValueAt");
    for (auto _ : state)
        for (double q : s.queries)
            benchmark::DoNotOptimize(s.curve.ValueAt(q));
    state.SetItemsProcessed(state.iterations() * kTimes);
}

void BM_ValueAt_UpperBound(benchmark::State& state)
{
    sSetup& s = Setup();
    for (auto _ : state)
        for (double q : s.queries)
            benchmark::DoNotOptimize(s.Peer(q));
    state.SetItemsProcessed(state.iterations() * kTimes);
}

void BM_ValueAt_SingleArrayKey(benchmark::State& state)
{
    sSetup& s = Setup();
    tCurve<double> curve;
    for (int i = 0; i < kKeys; ++i)
    {
        const int p = i ? i - 1 : 0;
        curve.InsertKey(new LinearKey(s.times[p], s.values[p], s.times[i], s.values[i]));
    }
    curve.ConvertToSingleArrayKey(0.01);
    // Here the values need only agree within 0.01, the same figure that was passed to the
    // conversion.
    for (double q : s.queries)
        Require(std::fabs(curve.ValueAt(q) - s.Peer(q)) < 1e-2, "ValueAt after conversion");
    for (auto _ : state)
        for (double q : s.queries)
            benchmark::DoNotOptimize(curve.ValueAt(q));
    state.SetItemsProcessed(state.iterations() * kTimes);
}

void BM_InsertKey_RandomOrder(benchmark::State& state)
{
    std::vector<double> times(10000);
    for (int i = 0; i < 10000; ++i)
        times[i] = i;
    std::shuffle(times.begin(), times.end(), std::mt19937(12345));
    // Every iteration inserts in the same shuffled order, and allocating the keys and destroying
    // the curve count towards the time.
    for (auto _ : state)
    {
        tCurve<double> curve;
        for (double t : times)
            curve.InsertKey(new LinearKey(t, 0, t, 0));
        benchmark::DoNotOptimize(curve.Keys().Count());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}

}  // namespace

BENCHMARK(BM_ValueAt_Curve);
BENCHMARK(BM_ValueAt_UpperBound);
BENCHMARK(BM_ValueAt_SingleArrayKey);
BENCHMARK(BM_InsertKey_RandomOrder)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
