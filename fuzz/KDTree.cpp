// Arbitrary bytes as a small scene of boxes (flat ones, points, empty and infinite ones among
// them) on a grid of quarter units, built with an arbitrary threshold and optional bounds, and
// rays against it: the tree's nearest hit must be the brute-force search's, hit or miss and
// distance, and nothing may crash or leak. At most 12 items, so that a scene whose items all
// straddle each other stays small.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../tests/Math/KDTreeTestSupport.h"

namespace
{

using namespace Quenstrel::Common;
using KDTreeTest::Distance;
using KDTreeTest::EnterBox;

struct cReader
{
    const uint8_t* data;
    size_t size;
    bool More() const { return size > 0; }
    uint8_t Byte()
    {
        if (!size)
            return 0;
        --size;
        return *data++;
    }
    float Coordinate() { return float(int8_t(Byte())) / 4; }
};

// Infinite items are hit nowhere: only that they do not break the tree matters here.
class cScene : public cKDTree
{
public:
    std::vector<tBox3> mBoxes;
    void Build(int threshold, const tBox3* bounds) { _Build(int(mBoxes.size()), threshold, bounds); }
    bool Hit(const tStraight3& ray, cVector3& p) const { return _HitTest(ray, p); }
    bool BruteForce(const tStraight3& ray, cVector3& p) const
    {
        return KDTreeTest::BruteForce(int(mBoxes.size()), ray, p,
                                      [this](int i, const tStraight3& r, cVector3& q) { return _ItemHitTest(i, r, q); });
    }

protected:
    tBox3 _ItemBox(int i) const override { return mBoxes[size_t(i)]; }
    bool _ItemHitTest(int i, const tStraight3& ray, cVector3& hit) const override
    {
        const tBox3& box = mBoxes[size_t(i)];
        if (box.infinite || !box.min.IsFinite() || !box.max.IsFinite())
            return false;
        return EnterBox(box, ray, hit);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cReader in{data, size};
    cScene scene;
    const int count = in.Byte() % 13;
    const int threshold = in.Byte() % 6;  // 0 is reported and builds as 1
    const bool bounded = in.Byte() % 4 == 0;
    for (int i = 0; i < count; ++i)
    {
        const uint8_t kind = in.Byte();
        tBox3 box{false, false, {in.Coordinate(), in.Coordinate(), in.Coordinate()}, {0, 0, 0}};
        for (int a = 0; a < 3; ++a)
            box.max[a] = box.min[a] + (kind & (1 << a) ? 0.0f : float(in.Byte() % 64) / 4);
        if (kind % 29 == 8)
            box = tBox3::Empty;
        else if (kind % 29 == 9)
            box = tBox3::Infinite;
        else if (kind % 29 == 10)
            box.min.y = NAN;
        scene.mBoxes.push_back(box);
    }
    tBox3 bounds{false, false, {in.Coordinate(), in.Coordinate(), in.Coordinate()}, {0, 0, 0}};
    for (int a = 0; a < 3; ++a)
        bounds.max[a] = bounds.min[a] + float(in.Byte()) / 4;
    // Failed checks report and go on here, as under a debugger.
    Quenstrel::Common::cDebug::SetFailureHandler([](const char16_t*) {});
    scene.Build(threshold, bounded ? &bounds : nullptr);
    while (in.More())
    {
        const tStraight3 ray{{in.Coordinate(), in.Coordinate(), in.Coordinate()},
                             {float(int(in.Byte() % 7) - 3), float(int(in.Byte() % 7) - 3), float(int(in.Byte() % 7) - 3)}};
        cVector3 ours(0, 0, 0), theirs(0, 0, 0);
        const bool hit = scene.Hit(ray, ours), expected = scene.BruteForce(ray, theirs);
        // Items outside given bounds are left out by design: only the unbounded tree must agree.
        if (!bounded && (hit != expected || (hit && Distance(ours, ray) != Distance(theirs, ray))))
            abort();
        if (bounded && hit && !expected)
            abort();
    }
    return 0;
}
