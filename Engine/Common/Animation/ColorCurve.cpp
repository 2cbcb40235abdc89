/*
 * Turns a time into a colour in two steps: the embedded curve gives a fractional index, then its
 * whole part picks two neighbouring colours and its fraction blends them. Each behaviour is held
 * twice, as given and as the curve's own code, so the setters write both.
 */
#include "Animation/ColorCurve.h"

#include <utility>

#include "Math/ColorSpace.h"

namespace Quenstrel::Common
{

namespace
{

// eColorCurveBehaviour to the curve's codes.
const int kCurveCodes[3] = {CurveBehaviour_Hold, CurveBehaviour_Repeat, CurveBehaviour_PingPong};

int CurveCode(eColorCurveBehaviour b)
{
    // The two enums number differently: hold is 0 here but 1 in the curve, where 0 means zero and
    // unknown codes repeat.
    return b >= 0 && b < 3 ? kCurveCodes[b] : CurveBehaviour_Hold;
}

void MoveColours(cColorCurve& to, cColorCurve& from)
{
    // Copies, then empties the source, so the same object on both sides would lose its colours.
    to.mColors = from.mColors;
    to.mLinearBlend = from.mLinearBlend;
    from.mColors.Clear();
    from.mLinearBlend.Clear();
}

}  // namespace

cColorCurve::cColorCurve() : mPreBehaviour(ColorCurveBehaviour_Hold), mPostBehaviour(ColorCurveBehaviour_Hold)
{
    // A new tCurve starts with zero behaviours, which would give index 0, the first colour, even
    // after the last key.
    mCurve.mPreBehaviour = CurveBehaviour_Hold;
    mCurve.mPostBehaviour = CurveBehaviour_Hold;
}

cColorCurve::~cColorCurve() = default;

cColorCurve::cColorCurve(cColorCurve&& o)
    : cReferenced(), mPreBehaviour(o.mPreBehaviour), mPostBehaviour(o.mPostBehaviour), mCurve(std::move(o.mCurve))
{
    MoveColours(*this, o);
}

cColorCurve& cColorCurve::operator=(cColorCurve&& o)
{
    if (this != &o)
    {
        mPreBehaviour = o.mPreBehaviour;
        mPostBehaviour = o.mPostBehaviour;
        mCurve = std::move(o.mCurve);
        MoveColours(*this, o);
    }
    return *this;
}

void cColorCurve::SetPreBehaviour(eColorCurveBehaviour b)
{
    mPreBehaviour = b;
    mCurve.mPreBehaviour = CurveCode(b);
}

void cColorCurve::SetPostBehaviour(eColorCurveBehaviour b)
{
    mPostBehaviour = b;
    mCurve.mPostBehaviour = CurveCode(b);
}

double cColorCurve::StartTime() const
{
    const tArray<tCurveKey<double>*>& keys = mCurve.Keys();
    return keys.Count() ? keys[0]->mTime : 0.0;
}

double cColorCurve::EndTime() const
{
    const tArray<tCurveKey<double>*>& keys = mCurve.Keys();
    return keys.Count() ? keys[keys.Count() - 1]->mTime : 0.0;
}

void cColorCurve::Clear()
{
    mCurve.Clear();
    mColors.Clear();
    mLinearBlend.Clear();
}

cColor4 cColorCurve::ValueAt(double t) const
{
    const int n = mColors.Count();
    if (n == 0)
        return cColor4::Null;
    const double p = mCurve.ValueAt(t);
    // Compared in double before any conversion: NaN and far indices never reach the int.
    if (!(p > 0.0))
        return mColors[0];
    // With one colour every index above 0 ends here, so i + 1 below stays in range.
    if (p >= double(n - 1))
        return mColors[n - 1];
    const int i = int(p);
    const float f = float(p - i);
    // An index of 1.25 gives i = 1 and f = 0.25, and flag 2 decides the blend; a missing flag
    // means direct.
    if (mLinearBlend.Count() > i + 1 && mLinearBlend[i + 1])
        return cColorSpace::GammaToSRGB(
            cColorSpace::GammaFromSRGB(mColors[i]).Lerp(cColorSpace::GammaFromSRGB(mColors[i + 1]), f));
    return mColors[i].Lerp(mColors[i + 1], f);
}

}  // namespace Quenstrel::Common
