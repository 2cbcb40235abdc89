/*
 * Checks the ray queries of cKDTree against answers found without it: a brute-force loop over the
 * items, hits worked out by hand, and exact fractions computed in Python. The tree knows its items
 * only by index and asks a derived class for their boxes and hits, so cBoxTree serves a list of
 * boxes and planes, while cBoundsProbe reduces a tree to a single ray and box test. The order is
 * items, build, rays: cBoxTree passes its item count at the moment of the build, so items added
 * later need another one. Scene and RandomRay supply the mixed random input.
 */
#include "Math/KDTree.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "FailureRecorder.h"
#include "KDTreeTestSupport.h"
#include "MathTestSupport.h"

using namespace Quenstrel::Common;
using KDTreeTest::Distance;
using KDTreeTest::EnterBox;

namespace
{

// Each node points back to its tree through mTree, so nodes cannot simply be shared with a copy; a
// tree can only be moved.
static_assert(!std::is_copy_constructible_v<cKDTree> && !std::is_copy_assignable_v<cKDTree>);

tBox3 Box(cVector3 min, cVector3 max)
{
    return {false, false, min, max};
}

// Items are boxes, hit where a ray enters them. An item whose reported box is infinite (by its
// flag, a NaN or an infinite coordinate) is the plane z = mPlane[i] instead.
class cBoxTree : public cKDTree
{
public:
    std::vector<tBox3> mBoxes;
    // Runs parallel to mBoxes. NaN marks an item that is hit as a box; any other value makes it a
    // plane, so an infinite box needs a plane given in Add.
    std::vector<float> mPlanes;

    void Add(const tBox3& box, float plane = NAN)
    {
        mBoxes.push_back(box);
        mPlanes.push_back(plane);
    }
    void Build(int threshold, const tBox3* bounds = nullptr) { _Build(int(mBoxes.size()), threshold, bounds); }
    bool Hit(const tStraight3& ray, cVector3& p) const { return _HitTest(ray, p); }
    bool BruteForce(const tStraight3& ray, cVector3& p) const
    {
        return KDTreeTest::BruteForce(int(mBoxes.size()), ray, p,
                                      [this](int i, const tStraight3& r, cVector3& q) { return _ItemHitTest(i, r, q); });
    }
    const sKDTreeNode* Root() const { return mRoot; }
    int LargestLeaf() const { return mLargestLeaf; }
    // Hands the count on as it is, so that a test can pass one that does not match mBoxes, such as
    // a negative one.
    void RawBuild(int count, int threshold) { _Build(count, threshold, nullptr); }

protected:
    tBox3 _ItemBox(int i) const override { return mBoxes[size_t(i)]; }
    bool _ItemHitTest(int i, const tStraight3& ray, cVector3& hit) const override
    {
        const float plane = mPlanes[size_t(i)];
        if (std::isnan(plane))
            return EnterBox(mBoxes[size_t(i)], ray, hit);
        const double d = ray.direction.z, o = ray.origin.z;
        // A ray parallel to the plane misses it, even when it lies in the plane.
        if (d == 0 || std::isnan(d) || std::isnan(o))
            return false;
        const double t = (plane - o) / d;
        // Written as a negation so that a NaN t is rejected along with planes behind the origin.
        // Infinity divided by infinity gives such a t.
        if (!(t >= 0))
            return false;
        // z is set to the plane itself rather than computed from t, so tests can compare it
        // exactly.
        hit = cVector3(float(ray.origin.x + t * ray.direction.x), float(ray.origin.y + t * ray.direction.y), plane);
        return true;
    }
};

// One infinite item in a root built with the given bounds: the item is tested exactly when
// the ray meets the bounds.
class cBoundsProbe : public cKDTree
{
public:
    // Builds anew for every query. The flag is cleared after the build, so only the hit test that
    // follows can set it. The item reports no hit, and the flag alone carries the answer.
    bool Meets(const tBox3& bounds, const tStraight3& ray)
    {
        _Build(1, 1, &bounds);
        mTested = false;
        cVector3 p;
        _HitTest(ray, p);
        return mTested;
    }

protected:
    tBox3 _ItemBox(int) const override { return tBox3::Infinite; }
    bool _ItemHitTest(int, const tStraight3&, cVector3&) const override
    {
        mTested = true;
        return false;
    }

private:
    // Mutable because the overridden hit test is const.
    mutable bool mTested = false;
};

// Collects the nodes depth first, parent before children. An unbuilt tree has a null root and
// yields nothing.
void Walk(const sKDTreeNode* node, std::vector<const sKDTreeNode*>& out)
{
    if (!node)
        return;
    out.push_back(node);
    Walk(node->mLow, out);
    Walk(node->mHigh, out);
}

// A scene of count items: small boxes, flat quads, points, empty boxes, and a few infinite
// ones (by flag, NaN or infinite coordinates) standing for planes.
void Scene(cBoxTree& tree, int count, MathTest::Random& random)
{
    for (int i = 0; i < count; ++i)
    {
        const cVector3 c = random.Vector(100);
        cVector3 half(random.Uniform(0.05f, 5), random.Uniform(0.05f, 5), random.Uniform(0.05f, 5));
        // Out of a hundred values, 0 to 19 flatten the box on one axis, 20 to 24 shrink it to a
        // point, 25 to 28 pick one special box each, and the rest leave a full box. Small scenes
        // may therefore hold no special item at all.
        const uint32_t kind = random.Bits() % 100;
        if (kind < 20)
            half[int(random.Bits() % 3)] = 0;
        else if (kind < 25)
            half = cVector3(0, 0, 0);
        if (kind == 25)
            tree.Add(tBox3::Empty);
        else if (kind == 26)
            tree.Add(tBox3::Infinite, random.Uniform(-100, 100));
        else if (kind == 27)
            tree.Add(Box({NAN, 0, 0}, {1, 1, 1}), random.Uniform(-100, 100));
        else if (kind == 28)
            tree.Add(Box({0, 0, 0}, {INFINITY, 1, 1}), random.Uniform(-100, 100));
        else
            tree.Add(Box(c - half, c + half));
    }
}

tStraight3 RandomRay(const cBoxTree& tree, MathTest::Random& random)
{
    tStraight3 ray{random.Vector(150), random.Vector(1)};
    const uint32_t kind = random.Bits() % 8;
    if (kind < 4 && !tree.mBoxes.empty())
    {
        // Aimed at an item, so that most rays hit something.
        const tBox3& box = tree.mBoxes[random.Bits() % tree.mBoxes.size()];
        // tBox3::Infinite gets through this check because its corners are -FLT_MAX and FLT_MAX,
        // which are finite. They add up to zero, so the ray is then aimed at the origin.
        if (box.min.IsFinite() && box.max.IsFinite() && !box.empty)
            ray.direction = (box.min + box.max) * 0.5f - ray.origin;
    }
    // Zero components make the ray parallel to the sides of boxes, where a division by the
    // direction would fail. Kind 5 draws an axis twice and may draw the same one, so it clears one
    // or two components.
    if (kind == 4 || kind == 5)
        ray.direction[int(random.Bits() % 3)] = 0;
    if (kind == 5)
        ray.direction[int(random.Bits() % 3)] = 0;
    return ray;
}

}  // namespace

TEST(cKDTree, NearestHitAgreesWithBruteForce)
{
    MathTest::Random random;
    const int counts[] = {0, 1, 2, 5, 40, 500, 10000};
    for (int count : counts)
    {
        cBoxTree tree;
        Scene(tree, count, random);
        for (int threshold : {1, 4, 16})
        {
            tree.Build(threshold);
            for (int r = 0; r < 300; ++r)
            {
                const tStraight3 ray = RandomRay(tree, random);
                cVector3 ours(0, 0, 0), theirs(0, 0, 0);
                const bool hit = tree.Hit(ray, ours), expected = tree.BruteForce(ray, theirs);
                ASSERT_EQ(hit, expected) << count << " items, threshold " << threshold << ", ray " << r;
                if (hit)
                {
                    // Distances are compared instead of points: two items can be hit equally far
                    // away, and the order of testing, which differs between the tree and the loop,
                    // then decides which point is returned.
                    ASSERT_EQ(Distance(ours, ray), Distance(theirs, ray)) << count << " items, threshold " << threshold << ", ray " << r;
                }
            }
        }
    }
}

// A floor and a wall have no thickness: they must overlap the halves they lie in, or the
// first split drops them.
TEST(cKDTree, FlatItemsSurviveTheSplits)
{
    cBoxTree tree;
    tree.Add(Box({-10, -10, 0}, {10, 10, 0}));  // the floor
    tree.Add(Box({-10, 5, 0}, {10, 5, 8}));     // a wall
    tree.Add(Box({2, 2, 3}, {3, 3, 4}));
    tree.Add(Box({-3, -3, 3}, {-2, -2, 4}));
    tree.Add(Box({7, -7, 0}, {7, -7, 0}));      // a point on the floor
    // A threshold of 1 makes the build split this small scene, which is what could lose a flat
    // item.
    tree.Build(1);
    const struct
    {
        // Each ray has one nearest hit that is easy to read off. The last one, going down at (2.5,
        // 2.5), enters the small box at its top, z = 4, before it could reach the floor at 0.
        tStraight3 ray;
        cVector3 hit;
    } cases[] = {
        {{{0, 0, 10}, {0, 0, -1}}, {0, 0, 0}},
        {{{-8, -8, 10}, {0, 0, -1}}, {-8, -8, 0}},
        {{{0, -5, 4}, {0, 1, 0}}, {0, 5, 4}},
        {{{7, -7, 10}, {0, 0, -1}}, {7, -7, 0}},
        {{{2.5f, 2.5f, 10}, {0, 0, -1}}, {2.5f, 2.5f, 4}},
    };
    for (const auto& c : cases)
    {
        cVector3 p(0, 0, 0);
        ASSERT_TRUE(tree.Hit(c.ray, p)) << c.hit;
        EXPECT_EQ(p, c.hit);
    }
}

TEST(cKDTree, NonFiniteItemBoxesCountAsInfinite)
{
    // The four ways to be infinite: the flag, a NaN in min, a NaN in max, and an infinite
    // coordinate without the flag.
    const tBox3 infinite[] = {tBox3::Infinite, Box({NAN, 0, 0}, {1, 1, 1}), Box({0, 0, 0}, {1, NAN, 1}),
                              Box({-INFINITY, 0, 0}, {1, 1, 1})};
    for (const tBox3& first : infinite)
    {
        cBoxTree tree;
        tree.Add(first, -50);
        tree.Add(Box({4, 4, 4}, {5, 5, 5}));
        tree.Add(Box({-5, -5, -5}, {-4, -4, -4}));
        for (int threshold : {1, 16})
        {
            tree.Build(threshold);
            ASSERT_TRUE(tree.Root()->mBox.infinite);
            cVector3 p;
            // Both the box and the plane at z = -50 lie on this ray; going down from 10 it meets
            // the box top at 5 first.
            ASSERT_TRUE(tree.Hit({{4.5f, 4.5f, 10}, {0, 0, -1}}, p));
            EXPECT_EQ(p, cVector3(4.5f, 4.5f, 5));
            // The plane of the infinite item is found wherever the ray crosses it.
            ASSERT_TRUE(tree.Hit({{1000, -1000, 0}, {0, 0, -1}}, p));
            EXPECT_EQ(p, cVector3(1000, -1000, -50));
        }
        // One infinite item does not keep the tree a single leaf.
        tree.Build(1);
        // The two finite boxes part, and the infinite item goes along with each: two items per
        // leaf. An unsplit tree would show 3.
        EXPECT_EQ(tree.LargestLeaf(), 2);
    }
}

TEST(cKDTree, BuildShapes)
{
    cBoxTree tree;
    cVector3 p;
    // Asking before any build is allowed and finds nothing, the same as a build without items.
    EXPECT_FALSE(tree.Hit({{0, 0, 0}, {1, 0, 0}}, p));
    tree.Build(4);
    EXPECT_FALSE(tree.Hit({{0, 0, 0}, {1, 0, 0}}, p));
    EXPECT_EQ(tree.LargestLeaf(), 0);

    // Four items under a threshold of four: one leaf.
    for (int i = 0; i < 4; ++i)
        tree.Add(Box({float(i) * 10, 0, 0}, {float(i) * 10 + 1, 1, 1}));
    tree.Build(4);
    EXPECT_EQ(tree.LargestLeaf(), 4);
    EXPECT_EQ(tree.Root()->mLow, nullptr);
    // The boxes lie 10 apart and are 1 wide, so splitting can bring every leaf down to a single
    // item.
    tree.Build(1);
    EXPECT_EQ(tree.LargestLeaf(), 1);

    // Nested boxes all hold the mean centre: nothing separates them.
    cBoxTree nested;
    for (int i = 1; i <= 5; ++i)
        nested.Add(Box({-float(i), -float(i), -float(i)}, {float(i), float(i), float(i) + 1}));
    // Every centre is (0, 0, 0.5), and every box reaches across it on all axes. A split there
    // would put all five into both halves, so the root stays a leaf in spite of the threshold of
    // 1.
    nested.Build(1);
    EXPECT_EQ(nested.LargestLeaf(), 5);
    EXPECT_EQ(nested.Root()->mLow, nullptr);

    // A flat single item: the root is raised to 1e-5 on its flat axis and kept on the others.
    cBoxTree flat;
    flat.Add(Box({1, 2, 3}, {4, 5, 3}));
    flat.Build(1);
    const tBox3& root = flat.Root()->mBox;
    EXPECT_EQ(root.min, cVector3(1, 2, 3));
    EXPECT_EQ(root.max, cVector3(4, 5, 3 + 1e-5f));

    // Items outside given bounds are left out.
    cBoxTree bounded;
    bounded.Add(Box({0, 0, 0}, {1, 1, 1}));
    bounded.Add(Box({20, 0, 0}, {21, 1, 1}));
    bounded.Add(Box({0.5f, 0.5f, 0.5f}, {2, 2, 2}));
    const tBox3 bounds = Box({-1, -1, -1}, {10, 10, 10});
    bounded.Build(1, &bounds);
    EXPECT_FALSE(bounded.Hit({{20.5f, 0.5f, 10}, {0, 0, -1}}, p));
    // At (0.2, 0.2) only the first box is in the way, since the third begins at 0.5.
    EXPECT_TRUE(bounded.Hit({{0.2f, 0.2f, 10}, {0, 0, -1}}, p));
}

// Both points are 1 from the origin and equally far along (1, 1, 0). Swapping them swaps the
// answer, which shows that the order of the items decides and not the coordinates. A threshold of
// 4 keeps the two items in one leaf.
TEST(cKDTree, EqualDistancesKeepTheFirstTested)
{
    // Two items whose hit points differ at one distance: the one earlier in the leaf wins.
    class cTwo : public cKDTree
    {
    public:
        cVector3 mHits[2];
        bool Hit(cVector3& p) { _Build(2, 4, nullptr); return _HitTest({{0, 0, 0}, {1, 1, 0}}, p); }

    protected:
        tBox3 _ItemBox(int) const override { return Box({-1, -1, -1}, {1, 1, 1}); }
        bool _ItemHitTest(int i, const tStraight3&, cVector3& hit) const override
        {
            hit = mHits[i];
            return true;
        }
    } two;
    two.mHits[0] = {1, 0, 0};
    two.mHits[1] = {0, 1, 0};
    cVector3 p;
    ASSERT_TRUE(two.Hit(p));
    EXPECT_EQ(p, cVector3(1, 0, 0));
    std::swap(two.mHits[0], two.mHits[1]);
    ASSERT_TRUE(two.Hit(p));
    EXPECT_EQ(p, cVector3(0, 1, 0));
}

// A threshold below 1 is reported once and then acts as 1, so the tree has to match the reference
// built with 1, down to the exact hit points. A negative count gives an empty tree.
TEST(cKDTree, ThresholdsAndCountsBelowTheirRange)
{
    MathTest::Random random;
    cBoxTree reference;
    Scene(reference, 300, random);
    reference.Build(1);
    for (int threshold : {0, -7, INT_MIN})
    {
        TestSupport::FailureRecorder failures;
        cBoxTree tree;
        tree.mBoxes = reference.mBoxes;
        tree.mPlanes = reference.mPlanes;
        tree.Build(threshold);
        EXPECT_TRUE(failures.Saw(u"pItemsPerCellThresh > 0"));
        EXPECT_EQ(failures.Count(), 1u);
        EXPECT_EQ(tree.LargestLeaf(), reference.LargestLeaf());
        for (int r = 0; r < 100; ++r)
        {
            const tStraight3 ray = RandomRay(tree, random);
            cVector3 a(0, 0, 0), b(0, 0, 0);
            ASSERT_EQ(tree.Hit(ray, a), reference.Hit(ray, b));
            ASSERT_EQ(a, b);
        }
    }
    cBoxTree tree;
    tree.mBoxes = reference.mBoxes;
    tree.mPlanes = reference.mPlanes;
    tree.RawBuild(-5, 4);
    cVector3 p;
    EXPECT_FALSE(tree.Hit({{0, 0, 0}, {0, 0, 1}}, p));
    EXPECT_EQ(tree.LargestLeaf(), 0);
}

// Moving a tree hands its nodes over; every node answers to the new tree, and the source,
// destroyed at once, takes nothing with it (AddressSanitizer watches).
TEST(cKDTree, MovedTreeOwnsItsNodes)
{
    MathTest::Random random;
    auto source = std::make_unique<cBoxTree>();
    Scene(*source, 2000, random);
    source->Build(4);
    std::vector<tStraight3> rays;
    std::vector<cVector3> hits;
    for (int r = 0; r < 200; ++r)
    {
        rays.push_back(RandomRay(*source, random));
        cVector3 p(0, 0, 0);
        source->Hit(rays.back(), p);
        hits.push_back(p);
    }
    // True only if every node names the given tree as its owner. A tree without nodes counts as a
    // failure, or losing them all in the move would pass.
    auto answersTo = [](const cBoxTree& tree) {
        std::vector<const sKDTreeNode*> nodes;
        Walk(tree.Root(), nodes);
        for (const sKDTreeNode* node : nodes)
            if (node->mTree != &tree)
                return false;
        return !nodes.empty();
    };
    // The move takes the item lists of cBoxTree along with the nodes, as the moved tree still
    // needs them to answer its hit tests.
    cBoxTree moved(std::move(*source));
    source.reset();
    EXPECT_TRUE(answersTo(moved));
    cBoxTree assigned;
    // Gives the target nodes of its own, so that the assignment has to replace an existing tree
    // and not just fill an empty one.
    assigned.Add(Box({0, 0, 0}, {1, 1, 1}));
    assigned.Build(1);
    assigned = std::move(moved);
    EXPECT_TRUE(answersTo(assigned));
    EXPECT_EQ(moved.Root(), nullptr);
    ASSERT_NE(assigned.Root(), nullptr);
    for (size_t r = 0; r < rays.size(); ++r)
    {
        cVector3 p(0, 0, 0);
        assigned.Hit(rays[r], p);
        // The same nodes are searched in the same order as before the move, so the points must be
        // identical, not merely equally far.
        ASSERT_EQ(p, hits[r]) << r;
    }
}

// The ray against a node's box, through a one-item tree built with those bounds: exact
// answers from python's rational arithmetic for touches of faces, edges and corners.
TEST(cKDTree, RayMeetsBoxAsRationalArithmeticSays)
{
    const tBox3 unit = tBox3::Unit;
    struct sCase
    {
        tBox3 box;
        tStraight3 ray;
    };
    std::vector<sCase> cases = {
        {unit, {{0, -1, 0.5f}, {0, 1, 0}}},     // in the plane of a face
        {unit, {{0, -1, 1}, {0, 1, 0}}},        // along an edge
        {unit, {{-1e-7f, -1, 1}, {0, 1, 0}}},   // just beside it
        {unit, {{-1, 1, 0.5f}, {1, -1, 0}}},    // across an edge
        {unit, {{-1, 1, 1}, {1, -1, -1}}},      // through a corner only
        {unit, {{-1, 1.0000001f, 1}, {1, -1, -1}}},
        {unit, {{0.5f, 0.5f, 0.5f}, {0, 0, 0}}},  // a zero direction inside
        {unit, {{1, 0.5f, 0.5f}, {0, 0, 0}}},     // on a face
        {unit, {{1, 1, 1}, {-0.0f, 0, -0.0f}}},   // on a corner
        {unit, {{1.5f, 0.5f, 0.5f}, {0, 0, 0}}},  // outside
        {unit, {{2, 0.5f, 0.5f}, {1, 0, 0}}},     // pointing away
        {unit, {{2, 0.5f, 0.5f}, {-1, 0, 0}}},
        {unit, {{1, 0.5f, 0.5f}, {1, 0, 0}}},     // leaving from a face
        {unit, {{0, 0.5f, 0.5f}, {-0.0f, 1, 0}}},
        {Box({0, 0, 0}, {1, 1, 0}), {{0.5f, 0.5f, 5}, {0.1f, 0, -1}}},  // a flat box
        {Box({0, 0, 0}, {1, 1, 0}), {{0.5f, 0.5f, 5}, {1, 0, -1}}},
        {Box({1, 0, 0}, {0, 1, 1}), {{-1, 0.5f, 0.5f}, {1, 0, 0}}},     // inside out
        {Box({-1e-30f, 0, 0}, {1e-30f, 1, 1}), {{-3, 0.5f, 0.5f}, {1e-20f, 0, 0}}},
    };
    MathTest::Random random;
    // Draws multiples of a quarter from -range to range: for 2, the integers -8 to 8 divided by 4.
    // Floats hold these exactly, and so coarse a grid makes rays touch faces, edges and corners
    // often.
    auto coordinate = [&](int range) { return float(int(random.Bits() % uint32_t(8 * range + 1)) - 4 * range) / 4; };
    for (int i = 0; i < 3000; ++i)
    {
        sCase c;
        for (int a = 0; a < 3; ++a)
        {
            float lo = coordinate(2), hi = coordinate(2);
            if (lo > hi)
                std::swap(lo, hi);
            c.box.min[a] = lo;
            c.box.max[a] = hi;
            c.ray.origin[a] = coordinate(4);
            c.ray.direction[a] = float(int(random.Bits() % 5) - 2);
        }
        c.box.empty = c.box.infinite = false;
        // Every third case is replaced by arbitrary floats, with min at or below zero and max at
        // or above it, so the box is never inside out.
        if (i % 3 == 0)
        {
            // Anywhere, with no care for exactness.
            for (int a = 0; a < 3; ++a)
            {
                c.box.min[a] = random.Uniform(-10, 0);
                c.box.max[a] = random.Uniform(0, 10);
                c.ray.origin[a] = random.Uniform(-20, 20);
                c.ray.direction[a] = random.Uniform(-1, 1);
            }
        }
        cases.push_back(c);
    }

    std::ostringstream input;
    char buffer[64];
    for (const sCase& c : cases)
    {
        const float values[] = {c.box.min.x, c.box.min.y, c.box.min.z, c.box.max.x, c.box.max.y, c.box.max.z,
                                c.ray.origin.x, c.ray.origin.y, c.ray.origin.z, c.ray.direction.x, c.ray.direction.y, c.ray.direction.z};
        for (float v : values)
        {
            // Hexadecimal notation writes a float without rounding, so the script works on exactly
            // the values the tree is given.
            std::snprintf(buffer, sizeof buffer, "%a ", double(v));
            input << buffer;
        }
        input << "\n";
    }
    // Narrows the ray to the stretch between enter and leave, axis by axis, starting at 0 so that
    // nothing behind the origin counts. A zero direction only asks whether the origin lies between
    // the faces. Touching counts: from (-1, 1, 0.5) along (1, -1, 0), x allows 1 to 2 and y allows
    // 0 to 1 in the unit box, so enter and leave are both 1 and the edge is met.
    const std::string script = R"(
import sys
from fractions import Fraction
out = []
for line in sys.stdin:
    v = [Fraction(float.fromhex(t)) for t in line.split()]
    lo, hi, o, d = v[0:3], v[3:6], v[6:9], v[9:12]
    enter, leave, ok = Fraction(0), None, True
    for a in range(3):
        if lo[a] > hi[a]:
            ok = False
        elif d[a] == 0:
            ok = ok and lo[a] <= o[a] <= hi[a]
        else:
            t1, t2 = sorted(((lo[a] - o[a]) / d[a], (hi[a] - o[a]) / d[a]))
            enter = max(enter, t1)
            leave = t2 if leave is None else min(leave, t2)
    ok = ok and (leave is None or enter <= leave)
    out.append('1' if ok else '0')
print(''.join(out))
)";
    const std::string answers = MathTest::RunPython(script, input.str());
    // One character per case, followed by the newline from print. A script that stopped early is
    // caught here, before answers is indexed.
    ASSERT_GE(answers.size(), cases.size());
    cBoundsProbe probe;
    for (size_t i = 0; i < cases.size(); ++i)
        ASSERT_EQ(probe.Meets(cases[i].box, cases[i].ray), answers[i] == '1')
            << "case " << i << ": box " << cases[i].box.min << " " << cases[i].box.max << ", ray " << cases[i].ray.origin
            << " " << cases[i].ray.direction;

    // No rational for these: a NaN starts nowhere and meets only infinite boxes; an infinite
    // direction is its limit.
    const struct
    {
        tBox3 box;
        tStraight3 ray;
        bool meets;
    } special[] = {
        {unit, {{0.5f, 0.5f, 0.5f}, {NAN, 0, 0}}, false},
        {unit, {{NAN, 0.5f, 0.5f}, {1, 0, 0}}, false},
        {tBox3::Infinite, {{NAN, 0.5f, 0.5f}, {NAN, 0, 0}}, true},
        {unit, {{-5, 0.5f, 0.5f}, {INFINITY, 0, 0}}, true},
        {unit, {{5, 0.5f, 0.5f}, {INFINITY, 1, 0}}, false},
        {unit, {{5, 0.5f, 0.5f}, {-INFINITY, 1, 0}}, true},
        {unit, {{-INFINITY, 0.5f, 0.5f}, {1, 0, 0}}, false},
        {tBox3::Empty, {{0, 0, 0}, {0, 0, 0}}, false},
    };
    // An infinite component outweighs the finite ones: from x = 5 the direction (INFINITY, 1, 0)
    // leads away from the unit box and (-INFINITY, 1, 0) into it.
    for (const auto& c : special)
        EXPECT_EQ(probe.Meets(c.box, c.ray), c.meets) << c.ray.origin << " " << c.ray.direction;
}

TEST(tBox, ConstantsAndExtension)
{
    EXPECT_TRUE(tBox3::Empty.empty && !tBox3::Empty.infinite);
    EXPECT_TRUE(tBox3::Infinite.infinite && !tBox3::Infinite.empty);
    // The corners are finite, so the flag and not the coordinates tells that this box is infinite.
    EXPECT_EQ(tBox3::Infinite.min, cVector3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
    EXPECT_EQ(tBox3::Infinite.max, cVector3(FLT_MAX, FLT_MAX, FLT_MAX));
    EXPECT_EQ(tBox3::Unit.max, cVector3(1, 1, 1));
    EXPECT_EQ(tBox3::CenteredUnit.min, cVector3(-0.5f, -0.5f, -0.5f));
    EXPECT_EQ((tSphere<cVector3, float>::Infinite.radius), FLT_MAX);
    EXPECT_EQ((tPipedon<cVector3, float>::Infinite.origin), cVector3(-FLT_MAX / 2, -FLT_MAX / 2, -FLT_MAX / 2));
    EXPECT_EQ((tCircle<cVector2, float>::Empty.radius), 1e-5f);

    const struct
    {
        tBox3 box;
        cVector3 point;
        cVector3 min, max;
        bool empty, infinite;
    } cases[] = {
        {tBox3::Empty, {3, -2, 1}, {3, -2, 1}, {3, -2, 1}, false, false},
        {tBox3::Infinite, {3, -2, 1}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}, {FLT_MAX, FLT_MAX, FLT_MAX}, false, true},
        {tBox3::Unit, {3, -2, 0.5f}, {0, -2, 0}, {3, 1, 1}, false, false},
    };
    for (const auto& c : cases)
    {
        tBox3 box = c.box;
        // The first point turns an empty box into that point and clears the flag, while an
        // infinite box stays as it is. On the unit box (3, -2, 0.5) moves only the max of x and
        // the min of y, since 0.5 is already inside.
        box.Extend(c.point);
        EXPECT_EQ(box.min, c.min);
        EXPECT_EQ(box.max, c.max);
        EXPECT_EQ(box.empty, c.empty);
        EXPECT_EQ(box.infinite, c.infinite);
    }
}
