// cGestureRecognizer::Recognize against a loop that only turns the same stroke into its
// axis moves in a std::vector (what any recognizer must at least do), over a 1,000-point
// stroke; and a 10,000-point zig-zag that no gesture fits until nearly every move is dropped,
// against 10 gestures.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "Math/GestureRecognizer.h"

using namespace Quenstrel::Common;

namespace
{

// The fixed seed makes this walk the same on every call, so the recognizer row and the moves-only
// row work on identical points. Each step is up to 30 units either way on both axes, so most steps
// are diagonal.
std::vector<cVector2> Stroke(int count)
{
    std::mt19937 random(9);
    std::uniform_real_distribution<float> step(-30, 30);
    std::vector<cVector2> points;
    cVector2 at(0, 0);
    for (int i = 0; i < count; ++i)
    {
        at += cVector2(step(random), step(random));
        points.push_back(at);
    }
    return points;
}

std::vector<cVector2> ZigZag(int count)
{
    std::mt19937 random(4);
    std::uniform_real_distribution<float> length(6, 60);
    std::vector<cVector2> points;
    cVector2 at(0, 0);
    for (int i = 0; i < count; ++i)
    {
        // Odd points step right and even points step vertically, up and down in turn by sign: i =
        // 0 adds to y, 1 to x, 2 subtracts from y, 3 adds to x. Neighbouring moves therefore never
        // share an axis and cannot be merged into one.
        at += i % 2 ? cVector2(length(random), 0) : cVector2(0, i % 4 == 0 ? length(random) : -length(random));
        points.push_back(at);
    }
    return points;
}

// Clears before appending, so each iteration starts from the same full stroke whatever the
// previous Recognize left in mPoints. Callers pause the timer around it to keep the copying out of
// the result.
void Load(cGestureRecognizer& r, const std::vector<cVector2>& points)
{
    r.mPoints.Clear();
    for (const cVector2& p : points)
        r.mPoints.Append(p);
}

void BM_Recognize1000_Quenstrel(benchmark::State& state)
{
    const auto points = Stroke(1000);
    cGestureRecognizer r;
    r.mGestures.Append(cString(u"RDLU"));
    r.mExact = true;
    for (auto _ : state)
    {
        state.PauseTiming();
        Load(r, points);
        state.ResumeTiming();
        benchmark::DoNotOptimize(r.Recognize());
    }
}

void BM_Recognize1000_MovesOnly(benchmark::State& state)
{
    const auto points = Stroke(1000);
    std::vector<cVector2> moves;
    for (auto _ : state)
    {
        // Clearing keeps the vector's capacity, so only the first iteration pays for growing it.
        moves.clear();
        for (size_t i = 1; i < points.size(); ++i)
        {
            const cVector2 d = points[i] - points[i - 1];
            // The longer axis wins and the other is zeroed; a tie goes to x, so (3, -3) becomes
            // (3, 0).
            moves.push_back(std::fabs(d.x) >= std::fabs(d.y) ? cVector2(d.x, 0) : cVector2(0, d.y));
        }
        benchmark::DoNotOptimize(moves.data());
    }
}

void BM_ZigZag10000_TenGestures(benchmark::State& state)
{
    const auto points = ZigZag(10000);
    cGestureRecognizer r;
    const char16_t* gestures[] = {u"L", u"UL", u"LUL", u"DLDL", u"RRRR", u"LLL", u"UUU", u"DDDDD", u"HHHHHH", u"X"};
    for (const char16_t* g : gestures)
        r.mGestures.Append(cString(g));
    for (auto _ : state)
    {
        state.PauseTiming();
        Load(r, points);
        state.ResumeTiming();
        benchmark::DoNotOptimize(r.Recognize());
    }
    state.SetLabel("must stay under 10 ms");
}

}  // namespace

BENCHMARK(BM_Recognize1000_Quenstrel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Recognize1000_MovesOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZigZag10000_TenGestures)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
