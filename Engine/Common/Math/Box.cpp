/*
 * Defines the shared constants of the box, sphere, parallelepiped and circle templates, in each
 * type's own field order: for the first three, the empty and infinite flags and then the geometry.
 */
#include "Math/Box.h"

#include <cfloat>

namespace Quenstrel::Common
{

// The flag alone marks it empty: with min = max = 0 it would otherwise be the box of the origin
// point.
template <> const tBox3 tBox3::Empty = {true, false, {0, 0, 0}, {0, 0, 0}};
template <> const tBox3 tBox3::Infinite = {false, true, {-FLT_MAX, -FLT_MAX, -FLT_MAX}, {FLT_MAX, FLT_MAX, FLT_MAX}};
template <> const tBox3 tBox3::Unit = {false, false, {0, 0, 0}, {1, 1, 1}};
template <> const tBox3 tBox3::CenteredUnit = {false, false, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};

template <> const tSphere<cVector3, float> tSphere<cVector3, float>::Empty = {true, false, {0, 0, 0}, 0.0f};
template <> const tSphere<cVector3, float> tSphere<cVector3, float>::Infinite = {false, true, {0, 0, 0}, FLT_MAX};
template <> const tSphere<cVector3, float> tSphere<cVector3, float>::Unit = {false, false, {0, 0, 0}, 1.0f};

template <>
const tPipedon<cVector3, float> tPipedon<cVector3, float>::Empty = {true, false, {0, 0, 0}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
// The far corner is -FLT_MAX/2 + FLT_MAX = FLT_MAX/2 on each axis, so origin plus edges stays
// finite.
template <>
const tPipedon<cVector3, float> tPipedon<cVector3, float>::Infinite = {
    false, true, {-FLT_MAX / 2, -FLT_MAX / 2, -FLT_MAX / 2}, {{FLT_MAX, 0, 0}, {0, FLT_MAX, 0}, {0, 0, FLT_MAX}}};

template <> const tCircle<cVector2, float> tCircle<cVector2, float>::Null = {{0, 0}, 0.0f};
// A circle has no empty flag, so only the tiny radius tells it from Null.
template <> const tCircle<cVector2, float> tCircle<cVector2, float>::Empty = {{0, 0}, 1e-5f};
template <> const tCircle<cVector2, float> tCircle<cVector2, float>::Unit = {{0, 0}, 1.0f};

}  // namespace Quenstrel::Common
