// cGestureRecognizer: recognises simple pointer strokes (mouse or pen). The owner fills
// mGestures with descriptions made of letters, one per axis-aligned move in y-down
// coordinates: D down, U up, L left, R right, H any horizontal move, V any vertical move
// (ASCII case ignored; any other character makes its gesture unmatchable, and an empty gesture
// never matches). A stroke is recorded with Start and MoveTo and read by Recognize, which
// reduces the points to moves (a tie between |x| and |y| counts as horizontal), joins
// consecutive moves of one direction and returns the index of the first gesture that fits.
// Unless mExact is set, a stroke that fits none loses its shortest move and is tried again, so
// that small wobbles do not spoil a gesture. One thread at a time; copies may cross threads.
#pragma once

#include "Base/Array.h"
#include "Base/String.h"
#include "Math/Vector.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cGestureRecognizer
{
public:
    tClassArray<cString> mGestures;
    bool mExact = false;
    // A point is recorded only this far from the last one (compared squared, so its sign plays
    // no part; a NaN records nothing more after the first point).
    float mMinDistance = 5.0f;
    // The points of the stroke; Recognize turns them into its final moves in place.
    tArray<cVector2> mPoints;

    cGestureRecognizer() = default;

    // Discards the stroke and starts a new one at p.
    void Start(const cVector2& p);
    // Records p when it is at least mMinDistance from the last point. Without a Start before,
    // the failed check "mCount" is reported and p starts the stroke.
    void MoveTo(const cVector2& p);
    // The index of the matching gesture, or -1 (fewer than two points, or nothing fits). The
    // points are consumed: mPoints holds the moves as they stood when the answer was found,
    // and the next stroke begins with Start. A move whose length is NaN is the first to be
    // dropped.
    int Recognize();

private:
    // The first gesture of exactly count letters that fits moves first, next[first], ...
    int Match(const int* next, int first, int count) const;
};

}  // namespace Quenstrel::Common
