// PNG encoding to memory and the plugin's button road (decode base and overlay, draw, encode)
// against libpng's own simplified interface at its default settings. The road runs through the
// layer with fresh images and through cImage with one reused image, as the plugin composes the
// states of a button.
#include <cmath>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <png.h>

#include "Base/Array.h"
#include "Base/String.h"
#include "ChildProcess.h"
#include "Imaging/Image.h"
#include "Platform/FileSystem.h"
#include "Platform/Image.h"

using namespace Quenstrel::Platform;

namespace
{

struct Imaging
{
    Imaging() { StartImaging(token); }
    ~Imaging() { StopImaging(token); }
    uint64_t token = 0;
};
Imaging sImaging;

// Button-like artwork: a shaded rounded face with a soft edge, opaque inside.
Image ButtonBase(uint32_t size)
{
    Image image(size, size);
    const float c = float(size) / 2.0f, r = float(size) * 0.45f;
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
        {
            const float d = std::hypot(float(x) - c, float(y) - c);
            uint8_t* p = image.Pixel(x, y);
            const float shade = 1.0f - float(y) / float(size) * 0.5f;
            p[0] = uint8_t(60 * shade);
            p[1] = uint8_t(70 * shade);
            p[2] = uint8_t(90 * shade);
            p[3] = uint8_t(std::fmax(0.0f, std::fmin(1.0f, r - d + 0.5f)) * 255.0f);
        }
    return image;
}

// An icon: a ring with anti-aliased edges on transparency.
Image Overlay(uint32_t size)
{
    Image image(size, size);
    const float c = float(size) / 2.0f, r = float(size) * 0.3f, w = float(size) * 0.06f;
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
        {
            const float d = std::fabs(std::hypot(float(x) - c, float(y) - c) - r);
            uint8_t* p = image.Pixel(x, y);
            p[0] = 250;
            p[1] = 200;
            p[2] = 40;
            p[3] = uint8_t(std::fmax(0.0f, std::fmin(1.0f, w - d)) * 255.0f);
        }
    return image;
}

std::vector<uint8_t> PeerEncode(const Image& image)
{
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    png.width = image.Width();
    png.height = image.Height();
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> bytes(PNG_IMAGE_PNG_SIZE_MAX(png));
    png_alloc_size_t size = bytes.size();
    png_image_write_to_memory(&png, bytes.data(), &size, 0, image.Pixels(), 0, nullptr);
    bytes.resize(size);
    return bytes;
}

void BM_PngEncode(benchmark::State& state)
{
    const Image image = ButtonBase(uint32_t(state.range(0)));
    std::vector<uint8_t> bytes;
    for (auto _ : state)
    {
        SaveImageToMemory(image, bytes, ImageEncoderId::Png);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_PngEncode)->Arg(144)->Arg(288)->Unit(benchmark::kMicrosecond);

void BM_PngEncodePeer(benchmark::State& state)
{
    const Image image = ButtonBase(uint32_t(state.range(0)));
    std::vector<uint8_t> bytes;
    for (auto _ : state)
    {
        bytes = PeerEncode(image);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_PngEncodePeer)->Arg(144)->Arg(288)->Unit(benchmark::kMicrosecond);

// One button state as the plugin makes it: base and overlay files loaded, the overlay drawn
// over the base, the result encoded to memory.
void BM_ButtonState(benchmark::State& state)
{
    const uint32_t size = uint32_t(state.range(0));
    TestSupport::TempDir dir;
    const std::u16string base = PathFromNative(dir.File("base.png"));
    const std::u16string overlay = PathFromNative(dir.File("overlay.png"));
    SaveImageToFile(ButtonBase(size), base, ImageEncoderId::Png);
    SaveImageToFile(Overlay(size), overlay, ImageEncoderId::Png);
    std::vector<uint8_t> bytes;
    for (auto _ : state)
    {
        Image composed, icon;
        LoadPngFile(base, composed);
        LoadPngFile(overlay, icon);
        DrawImage(composed, icon, 0, 0, int32_t(composed.Width()), int32_t(composed.Height()));
        SaveImageToMemory(composed, bytes, ImageEncoderId::Png);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_ButtonState)->Arg(144)->Arg(288)->Unit(benchmark::kMicrosecond);

// The same road through cImage: the overlay loaded once, one image reused for every state.
void BM_ButtonStateImage(benchmark::State& state)
{
    const uint32_t size = uint32_t(state.range(0));
    TestSupport::TempDir dir;
    const std::u16string base = PathFromNative(dir.File("base.png"));
    const std::u16string overlay = PathFromNative(dir.File("overlay.png"));
    SaveImageToFile(ButtonBase(size), base, ImageEncoderId::Png);
    SaveImageToFile(Overlay(size), overlay, ImageEncoderId::Png);
    const Quenstrel::Common::cString basePath(base.c_str()), overlayPath(overlay.c_str());
    Quenstrel::Common::cImage composed, icon;
    icon.LoadPng(overlayPath);
    Quenstrel::Common::tArray<unsigned char> bytes;
    for (auto _ : state)
    {
        composed.LoadPng(basePath);
        composed.Draw(icon, 0, 0, int(composed.Width()), int(composed.Height()));
        composed.SavePng(bytes);
        benchmark::DoNotOptimize(&bytes[0]);
    }
    state.counters["bytes"] = double(bytes.Count());
}
BENCHMARK(BM_ButtonStateImage)->Arg(144)->Arg(288)->Unit(benchmark::kMicrosecond);

// The draw alone, same size and scaled.
void BM_Draw(benchmark::State& state)
{
    const uint32_t size = uint32_t(state.range(0));
    Image base = ButtonBase(size);
    const Image icon = Overlay(state.range(1) ? size / 2 : size);
    for (auto _ : state)
    {
        DrawImage(base, icon, 0, 0, int32_t(size), int32_t(size));
        benchmark::DoNotOptimize(base.Pixels());
    }
}
BENCHMARK(BM_Draw)->Args({288, 0})->Args({288, 1})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
