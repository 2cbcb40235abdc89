// Arbitrary bytes as gestures, settings and a stroke (points on a grid, with NaN and infinite
// ones among them, some through MoveTo and some straight into the points): Recognize must end,
// give -1 or an index of a gesture, and that gesture must fit the moves it leaves behind.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Math/GestureRecognizer.h"

using namespace Quenstrel::Common;

namespace
{

bool Fits(char16_t c, const cVector2& m)
{
    switch (c)
    {
    case u'D': case u'd': return m.y > 0;
    case u'U': case u'u': return m.y < 0;
    case u'L': case u'l': return m.x < 0;
    case u'R': case u'r': return m.x > 0;
    case u'H': case u'h': return m.x != 0;
    case u'V': case u'v': return m.y != 0;
    default: return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t at = 0;
    auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    cGestureRecognizer r;
    static const char16_t kLetters[] = u"DULRHVdulrhvX";
    for (int g = byte() % 8; g > 0; --g)
    {
        char16_t text[8];
        const int length = byte() % 8;
        for (int i = 0; i < length; ++i)
            text[i] = kLetters[byte() % 13];
        r.mGestures.Append(cString(text, length));
    }
    const uint8_t flags = byte();
    r.mExact = flags & 1;
    static const float kMinDistances[] = {5, 0, -5, NAN, 1, 20, INFINITY, 0.25f};
    r.mMinDistance = kMinDistances[(flags >> 1) % 8];
    Quenstrel::Common::cDebug::SetFailureHandler([](const char16_t*) {});
    if (flags & 16)
        r.Start({0, 0});
    while (at < size)
    {
        const uint8_t kind = byte();
        const float x = float(int8_t(byte()));
        cVector2 p(x, float(int8_t(byte())));
        if (kind == 1)
            p.x = NAN;
        else if (kind == 2)
            p.y = INFINITY;
        if (kind & 0x80)
            r.mPoints.Append(p);
        else
            r.MoveTo(p);
    }
    const int points = r.mPoints.Count();
    const int result = r.Recognize();
    if (result < -1 || result >= r.mGestures.Count())
        abort();
    if (points >= 2 && r.mPoints.Count() > points - 1)
        abort();
    if (result >= 0)
    {
        const cString& g = r.mGestures[result];
        if (g.Length() != r.mPoints.Count())
            abort();
        for (int i = 0; i < g.Length(); ++i)
            if (!Fits(g[i], r.mPoints[i]))
                abort();
    }
    return 0;
}
