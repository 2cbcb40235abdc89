// cColorCurve: a colour gradient over time. An embedded tCurve<double> maps time to a fractional
// index into a list of colours; each segment between neighbouring colours blends directly or,
// where its flag says so, in linear light (through the sRGB transfer functions). The owner fills
// the colours and flags directly and hands the curve its keys. One thread at a time; a colour
// curve cannot be copied (its keys have no clone), a move hands keys, colours and flags over.
#pragma once

#include <cstdint>

#include "Animation/Curve.h"
#include "Math/Color.h"

namespace Quenstrel::Common
{

// Stored as given; a value outside these (from stored data) acts as hold.
enum eColorCurveBehaviour : int32_t
{
    ColorCurveBehaviour_Hold = 0,
    ColorCurveBehaviour_Repeat = 1,
    ColorCurveBehaviour_PingPong = 2
};

class QUENSTREL_COMMON_API cColorCurve : public cReferenced
{
public:
    // No colours or flags, both behaviours hold, no keys.
    cColorCurve();
    ~cColorCurve() override;
    cColorCurve(const cColorCurve&) = delete;
    cColorCurve& operator=(const cColorCurve&) = delete;
    // Takes the keys, colours, flags and behaviours; o is left without keys, colours and flags.
    // The reference count and the observers stay with each object.
    cColorCurve(cColorCurve&& o);
    cColorCurve& operator=(cColorCurve&& o);

    eColorCurveBehaviour PreBehaviour() const { return mPreBehaviour; }
    eColorCurveBehaviour PostBehaviour() const { return mPostBehaviour; }
    void SetPreBehaviour(eColorCurveBehaviour b);
    void SetPostBehaviour(eColorCurveBehaviour b);

    // The curve owns the key from then on; returns its index.
    int InsertLerpKey(tCurveKey<double>* key) { return mCurve.InsertKey(key); }
    const tArray<tCurveKey<double>*>& LerpKeys() const { return mCurve.Keys(); }
    void ConvertToSingleArrayKey(double period) { mCurve.ConvertToSingleArrayKey(period); }
    // The first and the last key's time; 0 without keys.
    double StartTime() const;
    double EndTime() const;
    // Deletes the keys and empties the colours and flags; the behaviours stay.
    void Clear();

    // The colour at the curve's index for t: colour 0 at or below index 0 (and for NaN), the last
    // colour at or above the last index, cColor4::Null without colours. Alpha always blends
    // directly.
    cColor4 ValueAt(double t) const;

    tArray<cColor4> mColors;
    // Entry k true: the segment from colour k - 1 to colour k blends in linear light. Entry 0
    // means nothing.
    tArray<bool> mLinearBlend;

private:
    eColorCurveBehaviour mPreBehaviour;
    eColorCurveBehaviour mPostBehaviour;
    tCurve<double> mCurve;
};

}  // namespace Quenstrel::Common
