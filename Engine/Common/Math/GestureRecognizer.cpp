#include "Math/GestureRecognizer.h"

#include <cmath>
#include <queue>
#include <vector>

namespace Quenstrel::Common
{

namespace
{

bool Fits(char16_t letter, const cVector2& move)
{
    if (letter >= u'a' && letter <= u'z')
        letter = char16_t(letter - (u'a' - u'A'));
    switch (letter)
    {
    case u'D': return move.y > 0;
    case u'U': return move.y < 0;
    case u'L': return move.x < 0;
    case u'R': return move.x > 0;
    case u'H': return move.x != 0;
    case u'V': return move.y != 0;
    default: return false;
    }
}

// Adds k to j when both go the same way on one axis.
bool Merge(cVector2& j, const cVector2& k)
{
    if ((j.x > 0 && k.x > 0) || (j.x < 0 && k.x < 0))
    {
        j.x += k.x;
        return true;
    }
    if ((j.y > 0 && k.y > 0) || (j.y < 0 && k.y < 0))
    {
        j.y += k.y;
        return true;
    }
    return false;
}

struct sDropCandidate
{
    float length;
    int index;
    unsigned version;
};

// Orders the shortest (a NaN before every number) and then the first at the top of the heap.
struct sLonger
{
    bool operator()(const sDropCandidate& a, const sDropCandidate& b) const
    {
        const bool nanA = std::isnan(a.length), nanB = std::isnan(b.length);
        if (nanA != nanB)
            return nanB;
        if (!nanA && a.length != b.length)
            return a.length > b.length;
        return a.index > b.index;
    }
};

float Length(const cVector2& m)
{
    return std::fabs(m.x) + std::fabs(m.y);
}

}  // namespace

void cGestureRecognizer::Start(const cVector2& p)
{
    mPoints.Clear();
    mPoints.Append(p);
}

void cGestureRecognizer::MoveTo(const cVector2& p)
{
    const int mCount = mPoints.Count();
    QASSERT(mCount);
    if (mCount == 0)
    {
        mPoints.Append(p);
        return;
    }
    const cVector2 d = p - mPoints[mCount - 1];
    if (d.x * d.x + d.y * d.y >= mMinDistance * mMinDistance)
        mPoints.Append(p);
}

int cGestureRecognizer::Match(const int* next, int first, int count) const
{
    for (int g = 0; g < mGestures.Count(); ++g)
    {
        const cString& gesture = mGestures[g];
        if (gesture.Length() != count)
            continue;
        int i = 0, m = first;
        while (i < count && Fits(gesture[i], mPoints[m]))
        {
            ++i;
            m = next[m];
        }
        if (i == count)
            return g;
    }
    return -1;
}

int cGestureRecognizer::Recognize()
{
    const int n = mPoints.Count();
    if (n < 2)
    {
        // No moves: the stroke is consumed all the same.
        mPoints.Clear();
        return -1;
    }

    // Moves in place, each on the axis of its larger step; then one pass joins every run of
    // one direction. Joining never changes a move's direction, so no two neighbours of the
    // result join any more.
    cVector2 previous = mPoints[0];
    int count = 0;
    for (int i = 1; i < n; ++i)
    {
        const cVector2 point = mPoints[i];
        const cVector2 d = point - previous;
        previous = point;
        const cVector2 move = std::fabs(d.x) >= std::fabs(d.y) ? cVector2(d.x, 0.0f) : cVector2(0.0f, d.y);
        if (count == 0 || !Merge(mPoints[count - 1], move))
            mPoints[count++] = move;
    }
    mPoints.SetCount(count);

    std::vector<int> next(static_cast<size_t>(count)), prev(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        next[size_t(i)] = i + 1;
        prev[size_t(i)] = i - 1;
    }
    next[size_t(count) - 1] = -1;

    int result = Match(next.data(), 0, count);
    if (result >= 0 || mExact)
        return result;

    // Dropping a move makes its two neighbours adjacent, and only they can join: one heap of
    // lengths finds each shortest move, stale entries told apart by a version per move.
    std::vector<unsigned> version(size_t(count), 0);
    std::priority_queue<sDropCandidate, std::vector<sDropCandidate>, sLonger> heap;
    for (int i = 0; i < count; ++i)
        heap.push({Length(mPoints[i]), i, 0});
    int first = 0, left = count;
    while (left > 0 && result < 0)
    {
        sDropCandidate c = heap.top();
        heap.pop();
        if (c.version != version[size_t(c.index)])
            continue;
        const int i = c.index, a = prev[size_t(i)], b = next[size_t(i)];
        version[size_t(i)] = ~0u;
        --left;
        auto unlink = [&](int k) {
            const int p = prev[size_t(k)], q = next[size_t(k)];
            if (p >= 0)
                next[size_t(p)] = q;
            else
                first = q;
            if (q >= 0)
                prev[size_t(q)] = p;
        };
        unlink(i);
        if (a >= 0 && b >= 0 && Merge(mPoints[a], mPoints[b]))
        {
            unlink(b);
            version[size_t(b)] = ~0u;
            --left;
            heap.push({Length(mPoints[a]), a, ++version[size_t(a)]});
        }
        if (left > 0)
            result = Match(next.data(), first, left);
    }

    // The moves that stand, in order, as the stroke's record.
    int w = 0;
    for (int m = left > 0 ? first : -1; m >= 0; m = next[size_t(m)])
        mPoints[w++] = mPoints[m];
    mPoints.SetCount(w);
    return result;
}

}  // namespace Quenstrel::Common
