// cKDTree's nearest hit against the brute-force search of every item, over random boxes and
// rays from around the scene (half aimed at an item's centre), the ratio read per ray; and the build of 100,000 items against
// one std::sort of their centres along X.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "Math/KDTree.h"

using namespace Quenstrel::Common;

namespace
{

// Times nearest-hit queries and tree building over random boxes. cBoxes owns the boxes and serves
// them to the base tree by index through its two overrides, and both searches judge a single box
// with this slab test, which narrows one entry-to-exit interval axis by axis. Build has to run
// before Hit, while BruteForce needs only the boxes. Fixed seeds give both searches the same scene
// and rays.
bool EnterBox(const tBox3& box, const tStraight3& ray, cVector3& hit)
{
    // Both count in lengths of the direction, which need not be a unit vector. Starting enter at 0
    // rejects boxes behind the origin and makes the origin itself the hit when it lies inside the
    // box.
    float enter = 0, leave = INFINITY;
    for (int a = 0; a < 3; ++a)
    {
        const float o = ray.origin[a], d = ray.direction[a];
        if (d == 0)
        {
            // A parallel ray never crosses these two faces, and dividing by zero would give NaN
            // for an origin on a face. Only the origin's place between the faces decides, the
            // faces included.
            if (o < box.min[a] || o > box.max[a])
                return false;
            continue;
        }
        float t1 = (box.min[a] - o) / d, t2 = (box.max[a] - o) / d;
        // A negative direction meets the max face first: origin 5, d -2 and a slab from 1 to 3
        // give t1 = 2 and t2 = 1, which must change places.
        if (t1 > t2)
            std::swap(t1, t2);
        enter = std::max(enter, t1);
        leave = std::min(leave, t2);
        if (enter > leave)
            return false;
    }
    hit = ray.origin + ray.direction * enter;
    return true;
}

class cBoxes : public cKDTree
{
public:
    std::vector<tBox3> mBoxes;

    explicit cBoxes(int count, unsigned seed)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> at(-100, 100), size(0.1f, 2);
        for (int i = 0; i < count; ++i)
        {
            // h is half the size, so the edges of a box are 0.2 to 4 long.
            const cVector3 c(at(random), at(random), at(random)), h(size(random), size(random), size(random));
            mBoxes.push_back({false, false, c - h, c + h});
        }
    }
    void Build(int threshold) { _Build(int(mBoxes.size()), threshold, nullptr); }
    bool Hit(const tStraight3& ray, cVector3& p) const { return _HitTest(ray, p); }
    bool BruteForce(const tStraight3& ray, cVector3& p) const
    {
        float best = FLT_MAX;
        bool hit = false;
        for (int i = 0; i < int(mBoxes.size()); ++i)
        {
            cVector3 q;
            // The strict comparison keeps the lowest index among equally near boxes. Without a hit
            // p is left as the caller had it.
            if (EnterBox(mBoxes[size_t(i)], ray, q) && (q - ray.origin).Length() < best)
            {
                best = (q - ray.origin).Length();
                p = q;
                hit = true;
            }
        }
        return hit;
    }

protected:
    tBox3 _ItemBox(int i) const override { return mBoxes[size_t(i)]; }
    bool _ItemHitTest(int i, const tStraight3& ray, cVector3& hit) const override { return EnterBox(mBoxes[size_t(i)], ray, hit); }
};

std::vector<tStraight3> Rays(const cBoxes& boxes, int count)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> at(-150, 150), dir(-1, 1);
    std::vector<tStraight3> rays;
    for (int i = 0; i < count; ++i)
    {
        tStraight3 ray{{at(random), at(random), at(random)}, {dir(random), dir(random), dir(random)}};
        if (i % 2 == 0)
        {
            const tBox3& b = boxes.mBoxes[random() % boxes.mBoxes.size()];
            // Runs from the origin to the box's centre and so reaches it at t = 1. The random
            // direction drawn above is replaced, but its draws still advance the generator.
            ray.direction = (b.min + b.max) * 0.5f - ray.origin;
        }
        rays.push_back(ray);
    }
    return rays;
}

void BM_HitTest_KDTree(benchmark::State& state)
{
    cBoxes boxes(int(state.range(0)), 3);
    boxes.Build(4);
    const auto rays = Rays(boxes, int(state.range(1)));
    for (auto _ : state)
    {
        int hits = 0;
        for (const tStraight3& ray : rays)
        {
            cVector3 p;
            hits += boxes.Hit(ray, p);
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

void BM_HitTest_BruteForce(benchmark::State& state)
{
    cBoxes boxes(int(state.range(0)), 3);
    const auto rays = Rays(boxes, int(state.range(1)));
    for (auto _ : state)
    {
        int hits = 0;
        for (const tStraight3& ray : rays)
        {
            cVector3 p;
            hits += boxes.BruteForce(ray, p);
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

void BM_Build_KDTree(benchmark::State& state)
{
    cBoxes boxes(int(state.range(0)), 7);
    for (auto _ : state)
        boxes.Build(4);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Build_SortCentres(benchmark::State& state)
{
    cBoxes boxes(int(state.range(0)), 7);
    std::vector<float> centres;
    for (auto _ : state)
    {
        // Refilled each time, as the sort leaves the values in order and a second run would
        // otherwise time sorted input. The filling is part of the measured time.
        centres.clear();
        for (const tBox3& b : boxes.mBoxes)
            centres.push_back((b.min.x + b.max.x) * 0.5f);
        std::sort(centres.begin(), centres.end());
        benchmark::DoNotOptimize(centres.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// Items, rays. The brute force over 100,000 items takes a tenth of the rays; compare per ray.
BENCHMARK(BM_HitTest_KDTree)->Args({10000, 100000})->Args({100000, 100000})->Unit(benchmark::kMillisecond);
// Both pairs come to 10^9 box tests a pass (10,000 × 100,000 and 100,000 × 10,000), hence the
// single iteration.
BENCHMARK(BM_HitTest_BruteForce)->Args({10000, 100000})->Args({100000, 10000})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Build_KDTree)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build_SortCentres)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
