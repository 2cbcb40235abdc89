// Shared by the KD-tree's tests and its fuzz target: where a ray enters a box, the distance
// the tree measures, and the brute-force nearest hit over every item.
#pragma once

#include <cmath>

#include "Math/KDTree.h"

namespace KDTreeTest
{

using namespace Quenstrel::Common;

// The entry point of a ray into a closed box (the origin when it starts inside), in double.
inline bool EnterBox(const tBox3& box, const tStraight3& ray, cVector3& hit)
{
    if (box.empty)
        return false;
    double enter = 0, leave = HUGE_VAL;
    for (int a = 0; a < 3; ++a)
    {
        const double lo = box.min[a], hi = box.max[a], o = ray.origin[a], d = ray.direction[a];
        if (!(lo <= hi) || std::isnan(o) || std::isnan(d))
            return false;
        if (d == 0)
        {
            if (o < lo || o > hi)
                return false;
            continue;
        }
        double t1 = (lo - o) / d, t2 = (hi - o) / d;
        if (t1 > t2)
        {
            const double t = t1;
            t1 = t2;
            t2 = t;
        }
        enter = enter > t1 ? enter : t1;
        leave = leave < t2 ? leave : t2;
        if (enter > leave)
            return false;
    }
    hit = cVector3(float(ray.origin.x + enter * ray.direction.x), float(ray.origin.y + enter * ray.direction.y),
                   float(ray.origin.z + enter * ray.direction.z));
    return true;
}

inline double Distance(const cVector3& p, const tStraight3& ray)
{
    const double dx = double(p.x) - ray.origin.x, dy = double(p.y) - ray.origin.y, dz = double(p.z) - ray.origin.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The nearest of hitTest(i, ray, p) over items 0..count-1, the first of equal ones.
template <typename HitTest>
bool BruteForce(int count, const tStraight3& ray, cVector3& p, HitTest hitTest)
{
    double best = HUGE_VAL;
    bool hit = false;
    for (int i = 0; i < count; ++i)
    {
        cVector3 q;
        if (hitTest(i, ray, q) && Distance(q, ray) < best)
        {
            best = Distance(q, ray);
            p = q;
            hit = true;
        }
    }
    return hit;
}

}  // namespace KDTreeTest
