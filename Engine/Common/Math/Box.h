// Small geometric values: tBox (an axis-aligned box, the bounds of the KD-tree's items and
// nodes), tStraight (a ray), and tSphere, tPipedon (a parallelepiped) and tCircle, of which only
// the constants are kept here. Only the instantiations on cVector3 (tCircle: cVector2) and
// float exist; their constants are defined once in the library. Plain values, no lock: an
// instance belongs to one thread, copies may cross threads.
#pragma once

#include "Math/Vector.h"

namespace Quenstrel::Common
{

template <typename V, typename T>
struct tBox
{
    bool empty;
    bool infinite;
    V min;
    V max;

    // Empty: nothing, min = max = 0. Infinite: everything, ±FLT_MAX on every axis. Unit: 0..1;
    // CenteredUnit: -0.5..0.5.
    static const tBox Empty, Infinite, Unit, CenteredUnit;

    // Grows the box to take in p: an infinite box stays as it is, an empty one becomes p.
    tBox& Extend(const V& p)
    {
        if (infinite)
            return *this;
        if (empty)
        {
            empty = false;
            min = max = p;
            return *this;
        }
        min = min.Min(p);
        max = max.Max(p);
        return *this;
    }
};

// The half-line origin + s·direction, s ≥ 0.
template <typename V, typename T>
struct tStraight
{
    V origin;
    V direction;
};

template <typename V, typename T>
struct tSphere
{
    bool empty;
    bool infinite;
    V centre;
    T radius;

    // All centred at the origin: radius 0, FLT_MAX and 1.
    static const tSphere Empty, Infinite, Unit;
};

template <typename V, typename T>
struct tPipedon
{
    bool empty;
    bool infinite;
    V origin;
    V edges[3];

    // Empty: all zero. Infinite: origin -FLT_MAX/2 on every axis, edges FLT_MAX along X, Y, Z.
    static const tPipedon Empty, Infinite;
};

template <typename V, typename T>
struct tCircle
{
    V centre;
    T radius;

    // Centred at the origin: radius 0, 1e-5 and 1.
    static const tCircle Null, Empty, Unit;
};

typedef tBox<cVector3, float> tBox3;
typedef tStraight<cVector3, float> tStraight3;

template <> QUENSTREL_COMMON_API const tBox3 tBox3::Empty;
template <> QUENSTREL_COMMON_API const tBox3 tBox3::Infinite;
template <> QUENSTREL_COMMON_API const tBox3 tBox3::Unit;
template <> QUENSTREL_COMMON_API const tBox3 tBox3::CenteredUnit;
template <> QUENSTREL_COMMON_API const tSphere<cVector3, float> tSphere<cVector3, float>::Empty;
template <> QUENSTREL_COMMON_API const tSphere<cVector3, float> tSphere<cVector3, float>::Infinite;
template <> QUENSTREL_COMMON_API const tSphere<cVector3, float> tSphere<cVector3, float>::Unit;
template <> QUENSTREL_COMMON_API const tPipedon<cVector3, float> tPipedon<cVector3, float>::Empty;
template <> QUENSTREL_COMMON_API const tPipedon<cVector3, float> tPipedon<cVector3, float>::Infinite;
template <> QUENSTREL_COMMON_API const tCircle<cVector2, float> tCircle<cVector2, float>::Null;
template <> QUENSTREL_COMMON_API const tCircle<cVector2, float> tCircle<cVector2, float>::Empty;
template <> QUENSTREL_COMMON_API const tCircle<cVector2, float> tCircle<cVector2, float>::Unit;

}  // namespace Quenstrel::Common
