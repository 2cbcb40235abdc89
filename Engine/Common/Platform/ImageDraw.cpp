/*
 * Draws one image over another in place. The rectangle is clipped first; then a rectangle of the
 * source's own size is blended pixel for pixel, and any other size is sampled bilinearly. For
 * scaling, the column taps are worked out once and shared by all rows, while each row gets its own
 * tap. Both paths blend partly transparent pixels through BlendOver, so they follow the same
 * formula.
 */
#include "Platform/Image.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace Quenstrel::Platform
{

namespace
{

// Clamps before converting, since a float outside the byte range has no defined conversion, and
// rounds to nearest: 127.5 becomes 128.
uint8_t ToByte(float value)
{
    if (value <= 0.0f)
        return 0;
    if (value >= 255.0f)
        return 255;
    return uint8_t(value + 0.5f);
}

// Source over destination, both with straight alpha. The source colour comes premultiplied
// (sr, sg, sb <= sa), everything in 0 to 255.
inline void BlendOver(uint8_t* d, float sr, float sg, float sb, float sa)
{
    // Besides saving work, this keeps oa above 0 for the division below.
    if (sa <= 0.0f)
        return;
    const float keep = 1.0f - sa / 255.0f;
    const float da = float(d[3]) * keep;  // what shows of the destination
    const float oa = sa + da;
    // Turns the premultiplied sum back into straight colour. Red 128 at alpha 128 over opaque
    // blue: da is 127, oa 255, scale 1, giving (128, 0, 127, 255).
    const float scale = 255.0f / oa;
    const float dw = da / 255.0f;
    d[0] = ToByte((sr + float(d[0]) * dw) * scale);
    d[1] = ToByte((sg + float(d[1]) * dw) * scale);
    d[2] = ToByte((sb + float(d[2]) * dw) * scale);
    d[3] = ToByte(oa);
}

inline void BlendPixel(uint8_t* d, const uint8_t* s)
{
    const uint8_t a = s[3];
    if (a == 255)
    {
        std::memcpy(d, s, 4);
        return;
    }
    if (a == 0)
        return;
    const float f = float(a) / 255.0f;
    BlendOver(d, float(s[0]) * f, float(s[1]) * f, float(s[2]) * f, float(a));
}

struct Tap
{
    uint32_t i0;
    uint32_t i1;
    float f;  // weight of i1
};

// Source coordinate of destination index d when `count` destination pixels cover `size` source
// pixels, pixel centres mapped onto each other.
Tap MakeTap(int64_t d, int64_t count, uint32_t size)
{
    // With 4 pixels over 2, d = 0 gives -0.25, clamped to 0; d = 1 gives 0.25, a quarter of pixel
    // 1; d = 3 gives 1.25, clamped to 1.
    float s = (float(d) + 0.5f) * float(size) / float(count) - 0.5f;
    if (s < 0.0f)
        s = 0.0f;
    const float last = float(size - 1);
    if (s > last)
        s = last;
    Tap tap;
    tap.i0 = uint32_t(s);
    // On the last source pixel both taps name the same one, so nothing past the edge is read.
    tap.i1 = tap.i0 + 1 < size ? tap.i0 + 1 : tap.i0;
    tap.f = s - float(tap.i0);
    return tap;
}

}  // namespace

ImageStatus DrawImage(Image& target, const Image& source, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!ImagingStarted())
        return ImageStatus::NotInitialized;
    if (!target.IsValid() || !source.IsValid() || width < 0 || height < 0)
        return ImageStatus::InvalidParameter;
    // Worked in 64 bits because x + width can exceed int32_t. With x = -10, width 50 and a target
    // 30 wide, columns 0 to 29 are drawn.
    const int64_t x0 = std::max<int64_t>(x, 0);
    const int64_t y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(x) + width, target.Width());
    const int64_t y1 = std::min<int64_t>(int64_t(y) + height, target.Height());
    if (x0 >= x1 || y0 >= y1)
        return ImageStatus::Ok;

    if (uint32_t(width) == source.Width() && uint32_t(height) == source.Height())
    {
        for (int64_t ty = y0; ty < y1; ++ty)
        {
            uint8_t* d = target.Pixel(uint32_t(x0), uint32_t(ty));
            // Skips what was clipped off: with x = -10 the source starts at column 10.
            const uint8_t* s = source.Pixel(uint32_t(x0 - x), uint32_t(ty - y));
            for (int64_t tx = x0; tx < x1; ++tx, d += 4, s += 4)
                BlendPixel(d, s);
        }
        return ImageStatus::Ok;
    }

    std::vector<Tap> columns;
    try
    {
        // Allocated before any pixel is written, so OutOfMemory leaves the target unchanged.
        columns.resize(size_t(x1 - x0));
    }
    catch (const std::bad_alloc&)
    {
        return ImageStatus::OutOfMemory;
    }
    // Taps use the offset in the unclipped rectangle and its full width, so clipping does not
    // shift the picture.
    for (int64_t tx = x0; tx < x1; ++tx)
        columns[size_t(tx - x0)] = MakeTap(tx - x, width, source.Width());
    for (int64_t ty = y0; ty < y1; ++ty)
    {
        const Tap row = MakeTap(ty - y, height, source.Height());
        const uint8_t* r0 = source.Pixel(0, row.i0);
        const uint8_t* r1 = source.Pixel(0, row.i1);
        uint8_t* d = target.Pixel(uint32_t(x0), uint32_t(ty));
        for (const Tap& column : columns)
        {
            const uint8_t* p[4] = {r0 + column.i0 * 4, r0 + column.i1 * 4, r1 + column.i0 * 4, r1 + column.i1 * 4};
            const float w[4] = {(1.0f - column.f) * (1.0f - row.f), column.f * (1.0f - row.f), (1.0f - column.f) * row.f,
                                column.f * row.f};
            // Filtered in premultiplied form, so transparent neighbours lend no colour.
            float r = 0, g = 0, b = 0, a = 0;
            for (int k = 0; k < 4; ++k)
            {
                const float wa = w[k] * float(p[k][3]);
                r += float(p[k][0]) * wa;
                g += float(p[k][1]) * wa;
                b += float(p[k][2]) * wa;
                a += wa;
            }
            // The colour sums carry an extra factor of 255 from alpha. Opaque red and a clear
            // pixel at half weight each give r = 32512.5, passed on as 127.5 with alpha 127.5.
            BlendOver(d, r / 255.0f, g / 255.0f, b / 255.0f, a);
            d += 4;
        }
    }
    return ImageStatus::Ok;
}

}  // namespace Quenstrel::Platform
