// Animation and colour curves and the colour models on any input: key times and values, query
// times, behaviour codes, sampling periods and colour components may be anything, NaN and
// infinities included. Under the sanitizers nothing may overflow a conversion or read out of
// bounds; a curve of finite keys that holds, repeats or ping-pongs stays within its key values;
// the cylindrical models stay in 0..1 and the normalised signed forms are never below 0 or NaN.
// Failed checks (duplicate key times, a period not above 0) are recorded, not fatal, as the
// library carries on after them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Animation/ColorCurve.h"
#include "Base/Debug.h"
#include "Math/ColorSpaceHSX.h"

using namespace Quenstrel::Common;

namespace
{

void Check(bool pCondition)
{
    if (!pCondition)
        std::abort();
}

class LinearKey : public tCurveKey<double>
{
public:
    LinearKey(double prevTime, double prevValue, double time, double value) : mPrevTime(prevTime), mPrevValue(prevValue)
    {
        mTime = time;
        mValue = value;
    }
    double ValueAt(double t) const override
    {
        if (!(mTime > mPrevTime))
            return mValue;
        double f = (t - mPrevTime) / (mTime - mPrevTime);
        f = f < 0 ? 0 : f > 1 ? 1 : f;
        // Kept between the two values, which rounding of the blend can leave by an ulp.
        const double v = mPrevValue + (mValue - mPrevValue) * f;
        return std::fmin(std::fmax(v, std::fmin(mPrevValue, mValue)), std::fmax(mPrevValue, mValue));
    }

private:
    double mPrevTime, mPrevValue;
};

struct Reader
{
    const uint8_t* data;
    size_t size;
    template <typename T>
    bool Next(T& out)
    {
        if (size < sizeof(T))
            return false;
        std::memcpy(&out, data, sizeof(T));
        data += sizeof(T);
        size -= sizeof(T);
        return true;
    }
};

bool InUnit(const cVector3& v) { return v.x >= 0 && v.x <= 1 && v.y >= 0 && v.y <= 1 && v.z >= 0 && v.z <= 1; }
bool NotNegative(const cVector3& v) { return v.x >= 0 && v.y >= 0 && v.z >= 0; }

void Colours(const float* f)
{
    const cColor4 c(f[0], f[1], f[2], f[3]);
    const cVector3 v(f[0], f[1], f[2]);
    typedef cColorSpaceHSX H;
    Check(InUnit(H::ToHSV(c)) && InUnit(H::ToHSL(c)) && InUnit(H::ToHSI(c)));
    const cColor4 hsv = H::FromHSV(v, 1), hsl = H::FromHSL(v, 1);
    Check(InUnit({hsv.r, hsv.g, hsv.b}) && InUnit({hsl.r, hsl.g, hsl.b}));
    Check(NotNegative(H::ToLab(c)) && NotNegative(H::ToLabHunter(c)) && NotNegative(H::ToLuv(c)) && NotNegative(H::ToLCH(c)));
    volatile float sink = H::FromHSI(v, 1).r + H::FromLab(v, 1).r + H::FromLabHunter(v, 1).r + H::FromLuv(v, 1).r +
                          H::FromLCH(v, 1).r + H::FromXYZ(v, 1).r + H::FromYUV(v, 1).r + H::ToCMYK(c).x +
                          H::FromCMYK(cVector4(f[0], f[1], f[2], f[3]), 1).r + H::ToYUV(c).x;
    (void)sink;
    cColorSpace cs(eRGBSpace(int32_t(std::fabs(f[0]) < 1e6f ? f[0] : 0)), eRGBGamma(3), eYUVSpace(int32_t(f[1] > 0 && f[1] < 1e6f ? f[1] : -1)),
                   eYUVRange(0));
    cs.AutoComplete(eGammaUsage(1));
    Check(cs.mRGBSpace >= 1 && cs.mRGBSpace < RGBSpace_Count && cs.mYUVSpace >= 1 && cs.mYUVSpace < YUVSpace_Count &&
          cs.mYUVRange >= 1 && cs.mYUVRange < YUVRange_Count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize)
{
    static const bool kInstalled = (cDebug::SetFailureHandler([](const char16_t*) {}), true);
    (void)kInstalled;
    Reader in{pData, pSize};

    float components[4];
    if (!in.Next(components))
        return 0;
    Colours(components);

    int32_t codes[2];
    uint8_t keyCount;
    if (!in.Next(codes) || !in.Next(keyCount))
        return 0;
    tCurve<double> curve;
    cColorCurve colours;
    curve.mPreBehaviour = codes[0];
    curve.mPostBehaviour = codes[1];
    colours.SetPreBehaviour(eColorCurveBehaviour(codes[0]));
    colours.SetPostBehaviour(eColorCurveBehaviour(codes[1]));
    for (int i = 0; i < 3; ++i)
        colours.mColors.Append(cColor4(i * 0.5f, 0, 1, 1));
    colours.mLinearBlend.Append(true);
    colours.mLinearBlend.Append(true);

    bool finite = true;
    double lo = INFINITY, hi = -INFINITY, prevTime = 0, prevValue = 0;
    for (int i = 0; i < keyCount % 16; ++i)
    {
        double key[2];
        if (!in.Next(key))
            break;
        // Far from overflow, so that the keys' own arithmetic stays finite.
        finite = finite && std::fabs(key[0]) < 1e150 && std::fabs(key[1]) < 1e150;
        lo = std::fmin(lo, key[1]);
        hi = std::fmax(hi, key[1]);
        if (i == 0)
        {
            prevTime = key[0];
            prevValue = key[1];
        }
        curve.InsertKey(new LinearKey(prevTime, prevValue, key[0], key[1]));
        colours.InsertLerpKey(new LinearKey(prevTime, prevValue, key[0], key[1]));
        prevTime = key[0];
        prevValue = key[1];
    }

    double period = 0;
    const bool convert = in.Next(period);
    double t;
    while (in.Next(t))
    {
        const double v = curve.ValueAt(t);
        if (finite && curve.Keys().Count() && std::fabs(t) < 1e150 && (codes[0] == 1 || codes[0] == 3 || codes[0] == 5) &&
            (codes[1] == 1 || codes[1] == 3 || codes[1] == 5))
            Check(v >= lo && v <= hi);
        (void)colours.ValueAt(t);
    }
    if (convert && curve.Keys().Count() >= 2)
    {
        const double span = curve.Keys()[curve.Keys().Count() - 1]->mTime - curve.Keys()[0]->mTime;
        // The cap of 2^24 steps is for the unit tests; here it would only slow the search.
        if (!(span / period > 1e5))
        {
            curve.ConvertToSingleArrayKey(period);
            colours.ConvertToSingleArrayKey(period);
            (void)curve.ValueAt(span * 0.5);
            (void)colours.ValueAt(span * 0.5);
        }
    }
    return 0;
}
