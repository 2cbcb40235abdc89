// ImageSet: writes the plugin's small image set, drawn here from plain shapes, into an images
// folder: the base image of every state of two buttons and a few overlay icons. The build puts
// one set beside the program's folder; the demo, the end-to-end tests and the benchmarks make
// their own. Encoding goes through the library's image module, so the files are what the plugin
// itself would write; tests read them back with an independent decoder.
//
// Usage: ImageSet FOLDER [SIZE]      (SIZE: the side of the base images, default 288)
//
// FOLDER/button/general_mute_0{0,1}@2x.png                  a two-state button named "mute"
// FOLDER/button/general_dual_record_arm_{00,01,10,11}@2x.png  a four-state button "record_arm"
// FOLDER/overlay/{cross,ring,star}.png                     icons; "cross" is half the size, so
//                                                          it is scaled up when composed
//
// The base images are opaque, one flat colour per state inside a darker frame. The overlays are
// transparent but for a white shape; their edges are hard (alpha 0 or 255), so a composed pixel is
// either the base's or the overlay's.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include "Platform/CodePage.h"
#include "Platform/FileSystem.h"
#include "Platform/Image.h"

namespace
{

using Quenstrel::Platform::Image;

struct Rgb
{
    uint8_t r, g, b;
};

void Fill(Image& image, Rgb inner, Rgb frame)
{
    uint32_t n = image.Width();
    uint32_t border = n / 12;
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x)
        {
            bool edge = x < border || y < border || x >= n - border || y >= n - border;
            Rgb c = edge ? frame : inner;
            uint8_t* p = image.Pixel(x, y);
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = 255;
        }
}

// Sets every pixel whose centre lies inside the shape to opaque white; the rest stays transparent.
template <typename Inside>
void Shape(Image& image, Inside inside)
{
    uint32_t n = image.Width();
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x)
        {
            // Coordinates from -1 to 1 across the image.
            double u = (x + 0.5) * 2.0 / n - 1.0, v = (y + 0.5) * 2.0 / n - 1.0;
            if (inside(u, v))
            {
                uint8_t* p = image.Pixel(x, y);
                p[0] = p[1] = p[2] = p[3] = 255;
            }
        }
}

bool InsideStar(double u, double v)
{
    // Polar form: the radius limit swings between the inner and the outer radius, five times
    // round, with a point straight up.
    double r = std::sqrt(u * u + v * v);
    double a = std::atan2(v, u) + M_PI / 2;
    double sector = 2 * M_PI / 5;
    double t = std::fabs(std::fmod(a + 10 * sector, sector) / sector - 0.5) * 2;  // 1 at a point
    return r <= 0.3 + 0.4 * t;
}

bool Save(const Image& image, const std::u16string& path)
{
    auto status = Quenstrel::Platform::SaveImageToFile(image, path, Quenstrel::Platform::ImageEncoderId::Png);
    if (status != Quenstrel::Platform::ImageStatus::Ok)
    {
        fprintf(stderr, "ImageSet: cannot write %s (status %u)\n", Quenstrel::Platform::Utf16ToUtf8(path).c_str(), unsigned(status));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        fprintf(stderr, "usage: ImageSet FOLDER [SIZE]\n");
        return 2;
    }
    std::string folder = argv[1];
    uint32_t size = argc == 3 ? uint32_t(strtoul(argv[2], nullptr, 10)) : 288;
    if (size < 12 || size > 4096)
    {
        fprintf(stderr, "ImageSet: SIZE must be 12 to 4096\n");
        return 2;
    }
    for (const std::string& dir : {folder, folder + "/button", folder + "/overlay"})
        mkdir(dir.c_str(), 0755);

    uint64_t token = 0;
    if (Quenstrel::Platform::StartImaging(token) != Quenstrel::Platform::ImageStatus::Ok)
        return 1;
    std::u16string root = Quenstrel::Platform::PathFromNative(folder);

    bool ok = true;
    const Rgb frame{24, 24, 28};
    const Rgb mute[2] = {{70, 70, 80}, {200, 40, 40}};
    for (int i = 0; i < 2; ++i)
    {
        Image base(size, size);
        Fill(base, mute[i], frame);
        ok &= Save(base, root + u"/button/general_mute_0" + char16_t(u'0' + i) + u"@2x.png");
    }
    // Index: bit 1 the secondary indicator, bit 0 the primary one.
    const Rgb dual[4] = {{70, 70, 80}, {40, 170, 70}, {230, 130, 20}, {230, 210, 40}};
    for (int i = 0; i < 4; ++i)
    {
        Image base(size, size);
        Fill(base, dual[i], frame);
        std::u16string bits{char16_t(u'0' + (i >> 1)), char16_t(u'0' + (i & 1))};
        ok &= Save(base, root + u"/button/general_dual_record_arm_" + bits + u"@2x.png");
    }

    Image star(size, size), ring(size, size), cross(size / 2, size / 2);
    Shape(star, InsideStar);
    Shape(ring, [](double u, double v) {
        double r = std::sqrt(u * u + v * v);
        return r >= 0.45 && r <= 0.7;
    });
    Shape(cross, [](double u, double v) { return std::fabs(u - v) < 0.25 || std::fabs(u + v) < 0.25; });
    ok &= Save(star, root + u"/overlay/star.png");
    ok &= Save(ring, root + u"/overlay/ring.png");
    ok &= Save(cross, root + u"/overlay/cross.png");

    Quenstrel::Platform::StopImaging(token);
    return ok ? 0 : 1;
}
