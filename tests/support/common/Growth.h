// How a test shows that work grows linearly on a machine of any speed and load: the same work
// at a size n and at k times n is timed in the same run, in turn, and each keeps its fastest
// try. Load slows both alike, and a try slowed more than the other is dropped, so the ratio is
// near k for linear work and near k * k for quadratic work, however fast the machine.
#pragma once

#include <algorithm>
#include <ctime>
#include <functional>

namespace TestSupport
{

// The fastest of tries timings of large() over the fastest of small(), each run tries times in
// turn with the other.
inline double GrowthRatio(const std::function<void()>& small, const std::function<void()>& large, int tries = 3)
{
    // Processor time, not the wall clock: the time the process spends waiting for a core on a
    // loaded machine is none of the work's.
    const auto seconds = [](const std::function<void()>& run) {
        const std::clock_t start = std::clock();
        run();
        return double(std::clock() - start) / CLOCKS_PER_SEC;
    };
    double bestSmall = 0, bestLarge = 0;
    for (int i = 0; i < tries; ++i)
    {
        const double s = seconds(small), l = seconds(large);
        bestSmall = i == 0 ? s : std::min(bestSmall, s);
        bestLarge = i == 0 ? l : std::min(bestLarge, l);
    }
    // A clock too coarse for the small run must not divide by zero.
    return bestLarge / std::max(bestSmall, 1e-9);
}

}  // namespace TestSupport
