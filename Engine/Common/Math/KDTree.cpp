#include "Math/KDTree.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace Quenstrel::Common
{

namespace
{

enum class eKind : uint8_t
{
    Empty,
    Infinite,
    Finite
};

// An item's box as the build reads it, asked of the derived class once per build.
struct sItem
{
    cVector3 min, max;
    eKind kind;
};

sItem ReadItem(const tBox3& box)
{
    sItem item{box.min, box.max, eKind::Finite};
    if (box.empty)
        item.kind = eKind::Empty;
    else if (box.infinite || !box.min.IsFinite() || !box.max.IsFinite())
        item.kind = eKind::Infinite;
    return item;
}

// Touching is no overlap on an axis where the item has extent, so that neighbours do not
// straddle; an item flat on an axis (a floor, a wall, a point) overlaps where it lies, or it
// would overlap no half at all and drop out of the tree. This is one axis of a finite item
// against a half that is neither empty nor infinite.
inline bool OverlapsOn(const sItem& item, const tBox3& half, int a)
{
    const float lo = item.min[a] > half.min[a] ? item.min[a] : half.min[a];
    const float hi = item.max[a] < half.max[a] ? item.max[a] : half.max[a];
    return item.min[a] == item.max[a] ? hi >= lo : hi > lo;
}

// All three axes are compared, or only the axis a node is split on when the item is known to
// overlap the node, whose halves differ from it on that axis alone.
inline bool Overlaps(const sItem& item, const tBox3& half, bool whole, int axis)
{
    if (item.kind == eKind::Empty || half.empty)
        return false;
    if (item.kind == eKind::Infinite || half.infinite)
        return true;
    if (!whole)
        return OverlapsOn(item, half, axis);
    return OverlapsOn(item, half, 0) && OverlapsOn(item, half, 1) && OverlapsOn(item, half, 2);
}

// The low or high half of box at c on one axis. A half of an infinite box is the finite box
// of ±FLT_MAX, so that one infinite item does not keep the tree a single leaf; a half that a
// centre outside the box turns inside out is empty.
tBox3 Half(const tBox3& box, int axis, float c, bool low)
{
    tBox3 half = box.infinite ? tBox3::Infinite : box;
    half.infinite = false;
    if (low)
        half.max[axis] = c;
    else
        half.min[axis] = c;
    if (half.min[axis] > half.max[axis])
        half.empty = true;
    return half;
}

bool SameBox(const tBox3& a, const tBox3& b)
{
    return a.empty == b.empty && a.infinite == b.infinite && a.min == b.min && a.max == b.max;
}

// An array of exactly count elements, with no room to spare.
void SizeExactly(tArray<int>& items, int count)
{
    items.SetAllocUnit(1);
    items.SetCount(count);
}

// Drops an inner node's items with their buffer, which Clear would keep.
void Release(tArray<int>& items)
{
    items.~tArray<int>();
    new (&items) tArray<int>();
}

// The ray as the box test reads it. A ray with a NaN, or starting at infinity, starts
// nowhere: it meets only infinite boxes. An infinite direction becomes its limit, the signs of
// its infinite components.
struct sRay
{
    double o[3], d[3];
    bool nowhere;
};

sRay PrepareRay(const tStraight3& ray)
{
    sRay r{};
    bool infiniteDirection = false;
    for (int a = 0; a < 3; ++a)
    {
        const float o = ray.origin[a], d = ray.direction[a];
        if (std::isnan(d) || !std::isfinite(o))
            r.nowhere = true;
        infiniteDirection = infiniteDirection || std::isinf(d);
        r.o[a] = o;
        r.d[a] = d;
    }
    if (infiniteDirection)
        for (double& d : r.d)
            d = std::isinf(d) ? std::copysign(1.0, d) : 0.0;
    return r;
}

// Whether the half-line meets the closed box: its origin in it, or its path through a face,
// an edge or a corner. In double the coordinate differences of floats of like magnitude are
// exact and the crossing parameters keep their order, so a touch counts as one.
bool Meets(const sRay& r, const tBox3& box)
{
    if (box.empty)
        return false;
    if (box.infinite)
        return true;
    if (r.nowhere)
        return false;
    double enter = 0.0, leave = HUGE_VAL;
    for (int a = 0; a < 3; ++a)
    {
        const double lo = box.min[a], hi = box.max[a], o = r.o[a], d = r.d[a];
        if (!(lo <= hi))
            return false;
        if (d == 0.0)
        {
            if (o < lo || o > hi)
                return false;
            continue;
        }
        double t1 = (lo - o) / d, t2 = (hi - o) / d;
        if (t1 > t2)
            std::swap(t1, t2);
        if (t1 > enter)
            enter = t1;
        if (t2 < leave)
            leave = t2;
        if (enter > leave)
            return false;
    }
    return true;
}

// A stack of nodes that lives on the machine stack while the tree is shallow.
class cNodeStack
{
public:
    void Push(sKDTreeNode* node)
    {
        if (mCount < kLocal)
            mLocal[mCount] = node;
        else
            mMore.push_back(node);
        ++mCount;
    }
    bool Empty() const { return mCount == 0; }
    sKDTreeNode* Pop()
    {
        --mCount;
        if (mCount < kLocal)
            return mLocal[mCount];
        sKDTreeNode* node = mMore.back();
        mMore.pop_back();
        return node;
    }

private:
    static constexpr int kLocal = 64;
    sKDTreeNode* mLocal[kLocal];
    int mCount = 0;
    std::vector<sKDTreeNode*> mMore;
};

}  // namespace

sKDTreeNode::~sKDTreeNode()
{
    cNodeStack pending;
    if (mLow)
        pending.Push(mLow);
    if (mHigh)
        pending.Push(mHigh);
    while (!pending.Empty())
    {
        sKDTreeNode* node = pending.Pop();
        if (node->mLow)
            pending.Push(node->mLow);
        if (node->mHigh)
            pending.Push(node->mHigh);
        node->mLow = node->mHigh = nullptr;
        delete node;
    }
}

cKDTree::~cKDTree()
{
    delete mRoot;
}

cKDTree::cKDTree(cKDTree&& other) noexcept : mRoot(other.mRoot), mLargestLeaf(other.mLargestLeaf)
{
    other.mRoot = nullptr;
    other.mLargestLeaf = 0;
    Repoint();
}

cKDTree& cKDTree::operator=(cKDTree&& other) noexcept
{
    if (this != &other)
    {
        delete mRoot;
        mRoot = other.mRoot;
        mLargestLeaf = other.mLargestLeaf;
        other.mRoot = nullptr;
        other.mLargestLeaf = 0;
        Repoint();
    }
    return *this;
}

void cKDTree::Repoint()
{
    cNodeStack pending;
    if (mRoot)
        pending.Push(mRoot);
    while (!pending.Empty())
    {
        sKDTreeNode* node = pending.Pop();
        node->mTree = this;
        if (node->mLow)
            pending.Push(node->mLow);
        if (node->mHigh)
            pending.Push(node->mHigh);
    }
}

void cKDTree::_Build(int pItemCount, int pItemsPerCellThresh, const tBox3* pBounds)
{
    QASSERT(pItemsPerCellThresh > 0);
    const int threshold = pItemsPerCellThresh > 0 ? pItemsPerCellThresh : 1;
    const int count = pItemCount > 0 ? pItemCount : 0;

    delete mRoot;
    mRoot = nullptr;
    mLargestLeaf = 0;

    std::vector<sItem> items;
    items.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        items.push_back(ReadItem(_ItemBox(i)));

    tBox3 box;
    if (pBounds)
    {
        box = *pBounds;
        if (!box.empty && !box.infinite && !(box.min == box.min && box.max == box.max))
            box = tBox3::Infinite;
    }
    else
    {
        box = tBox3::Empty;
        for (int i = 0; i < count && !box.infinite; ++i)
        {
            if (items[size_t(i)].kind == eKind::Infinite)
                box = tBox3::Infinite;
            else if (items[size_t(i)].kind == eKind::Finite)
                box.Extend(items[size_t(i)].min).Extend(items[size_t(i)].max);
        }
        // Only a thinner extent is raised: rewriting every max as min + extent could round a
        // face off an item lying on it.
        if (!box.empty && !box.infinite)
            for (int a = 0; a < 3; ++a)
                if (!(box.max[a] - box.min[a] >= 1e-5f))
                    box.max[a] = box.min[a] + 1e-5f;
    }

    mRoot = new sKDTreeNode(this, box);
    SizeExactly(mRoot->mItems, count);
    for (int i = 0; i < count; ++i)
        mRoot->mItems[i] = i;

    cNodeStack pending;
    pending.Push(mRoot);
    while (!pending.Empty())
    {
        sKDTreeNode* node = pending.Pop();
        for (;;)
        {
            // The root's items may lie outside it (given bounds) or overlap nothing (inside-out
            // boxes); below it every item overlaps its node.
            const bool whole = node == mRoot;
            const int n = node->mItems.Count();
            bool leaf = n <= threshold;
            tBox3 halves[2];
            int lowCount = 0, highCount = 0, axis = 0;
            if (!leaf)
            {
                double sum[3] = {0, 0, 0};
                for (int k = 0; k < n; ++k)
                {
                    const sItem& item = items[size_t(node->mItems[k])];
                    if (item.kind == eKind::Finite)
                        for (int a = 0; a < 3; ++a)
                            sum[a] += (double(item.min[a]) + double(item.max[a])) * 0.5;
                }
                const cVector3 c(float(sum[0] / n), float(sum[1] / n), float(sum[2] / n));

                int bestAxis = -1, bestStraddlers = 0, bestImbalance = 0, bestLow = 0, bestHigh = 0;
                for (int a = 0; a < 3; ++a)
                {
                    const tBox3 low = Half(node->mBox, a, c[a], true), high = Half(node->mBox, a, c[a], false);
                    int straddlers = 0, balance = 0, lowOnly = 0, highOnly = 0;
                    for (int k = 0; k < n; ++k)
                    {
                        const sItem& item = items[size_t(node->mItems[k])];
                        const bool l = Overlaps(item, low, whole, a), h = Overlaps(item, high, whole, a);
                        if (l && h)
                            ++straddlers;
                        else if (l)
                            --balance, ++lowOnly;
                        else
                            ++balance, highOnly += h;
                    }
                    if (bestAxis < 0 || straddlers < bestStraddlers)
                    {
                        bestAxis = a;
                        bestStraddlers = straddlers;
                        bestImbalance = balance < 0 ? -balance : balance;
                        bestLow = lowOnly + straddlers;
                        bestHigh = highOnly + straddlers;
                        halves[0] = low;
                        halves[1] = high;
                    }
                }
                lowCount = bestLow;
                axis = bestAxis;
                highCount = bestHigh;
                leaf = bestStraddlers == n || bestImbalance == n ||
                       // A half that takes every item and is the node's own box would be split
                       // the same way again, for ever.
                       (lowCount == n && SameBox(halves[0], node->mBox)) ||
                       (highCount == n && SameBox(halves[1], node->mBox));
            }
            if (leaf)
            {
                if (n > mLargestLeaf)
                    mLargestLeaf = n;
                break;
            }

            node->mLow = new sKDTreeNode(this, halves[0]);
            node->mHigh = new sKDTreeNode(this, halves[1]);
            SizeExactly(node->mLow->mItems, lowCount);
            SizeExactly(node->mHigh->mItems, highCount);
            int l = 0, h = 0;
            for (int k = 0; k < n; ++k)
            {
                const int index = node->mItems[k];
                const sItem& item = items[size_t(index)];
                if (Overlaps(item, halves[0], whole, axis))
                    node->mLow->mItems[l++] = index;
                if (Overlaps(item, halves[1], whole, axis))
                    node->mHigh->mItems[h++] = index;
            }
            Release(node->mItems);
            pending.Push(node->mLow);
            node = node->mHigh;
        }
    }
}

bool cKDTree::_HitTest(const tStraight3& pRay, cVector3& pHitPoint) const
{
    if (!mRoot)
        return false;
    const sRay ray = PrepareRay(pRay);
    double best = HUGE_VAL;
    bool hit = false;
    cNodeStack pending;
    pending.Push(mRoot);
    while (!pending.Empty())
    {
        const sKDTreeNode* node = pending.Pop();
        if (!Meets(ray, node->mBox))
            continue;
        for (int k = 0; k < node->mItems.Count(); ++k)
        {
            cVector3 p;
            if (!_ItemHitTest(node->mItems[k], pRay, p))
                continue;
            const double dx = double(p.x) - pRay.origin.x, dy = double(p.y) - pRay.origin.y,
                         dz = double(p.z) - pRay.origin.z;
            const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (distance < best)
            {
                best = distance;
                pHitPoint = p;
                hit = true;
            }
        }
        // Low before high: pushed last, popped first.
        if (node->mHigh)
            pending.Push(node->mHigh);
        if (node->mLow)
            pending.Push(node->mLow);
    }
    return hit;
}

}  // namespace Quenstrel::Common
