/*
 * Runs cImage through loading, drawing, copying and PNG encoding, and checks the results pixel by
 * pixel. Test images are built in memory, written as PNG files into the fixture's folder and
 * loaded from there by library path; what a cImage then holds is seen by encoding it to bytes and
 * decoding those with the platform layer. The fixture starts the GDI module before each of its
 * tests and shuts it down afterwards, while the last test runs without it. Replaced global
 * allocation operators count allocations of one chosen size, which shows whether a pixel buffer
 * was reused.
 */
#include "Imaging/Image.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "Imaging/GdiUtils.h"
#include "Platform/FileSystem.h"
#include "Platform/Image.h"

using namespace Quenstrel::Common;
namespace pf = Quenstrel::Platform;

// Allocations of one size are counted while a test asks for it, so that a test can tell a
// reused pixel buffer from a new one (the heap may well hand out the same address again).
namespace
{
// Zero switches the counting off. Both values are atomic because the replaced operator serves
// every thread of the test program.
std::atomic<size_t> sCountedSize{0};
std::atomic<int> sCountedAllocations{0};
}  // namespace

// The replacement takes its memory from malloc, so free is the matching release here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size)
{
    // Only an exact match counts, so a test sets the byte size of the pixel buffer it watches,
    // such as 64 * 64 * 4 = 16384. The standard operator new[] calls this function, so array
    // allocations are counted too.
    if (size != 0 && size == sCountedSize.load(std::memory_order_relaxed))
        sCountedAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure here; asking for one byte gives a
    // zero-size request a real address.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

// The compiler may call this form when it knows the size. It must be replaced along with the plain
// one, so that every release of this memory ends in free.
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

#pragma GCC diagnostic pop

namespace
{

struct sRgba
{
    uint8_t r, g, b, a;
};

// Fills each pixel separately through Pixel(), in the byte order red, green, blue, alpha that the
// comparisons below also use.
pf::Image Solid(uint32_t width, uint32_t height, sRgba colour)
{
    pf::Image image(width, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            uint8_t* p = image.Pixel(x, y);
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
            p[3] = colour.a;
        }
    return image;
}

class cImageTest : public ::testing::Test
{
protected:
    // The test body's own images are destroyed before TearDown runs, so none of them outlives the
    // module.
    void SetUp() override { cGdiUtils::Startup(); }
    void TearDown() override { cGdiUtils::Shutdown(); }

    // cImage takes library paths while the standard file functions take native ones; this
    // converts, and Native() gives the unconverted form of the same file.
    cString Lib(const std::string& name) const { return cString(pf::PathFromNative(mDir.File(name)).c_str()); }
    std::string Native(const std::string& name) const { return mDir.File(name); }

    // Writes a PNG file through the layer's encoder; returns its library path.
    cString WritePng(const std::string& name, const pf::Image& image)
    {
        const cString path = Lib(name);
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value. After a failed write the path is still returned, and the test fails
        // when it loads the file.
        EXPECT_EQ(pf::SaveImageToFile(image, std::u16string_view(path, size_t(path.Length())), pf::ImageEncoderId::Png),
                  pf::ImageStatus::Ok);
        return path;
    }

    // The image's PNG bytes decoded back.
    static pf::Image Encoded(cImage& image)
    {
        tArray<unsigned char> bytes;
        EXPECT_TRUE(image.SavePng(bytes));
        pf::Image decoded;
        // Taking the address of the first byte needs at least one element. If nothing was encoded,
        // the empty image is returned and the failure above is already recorded.
        if (bytes.Count() > 0)
        {
            EXPECT_EQ(pf::DecodePng(&bytes[0], size_t(bytes.Count()), decoded), pf::ImageStatus::Ok);
        }
        return decoded;
    }

    TestSupport::TempDir mDir;
};

// Compares channel by channel; the default tolerance of 0 demands exact equality, and only blended
// pixels need more.
void ExpectPixel(const pf::Image& image, uint32_t x, uint32_t y, sRgba want, int tolerance = 0)
{
    const uint8_t* p = image.Pixel(x, y);
    const int got[4] = {p[0], p[1], p[2], p[3]};
    const int expected[4] = {want.r, want.g, want.b, want.a};
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(got[c], expected[c], tolerance) << "pixel (" << x << ", " << y << ") channel " << c;
}

}  // namespace

// The plugin's road: base image loaded, icon drawn over it scaled to the whole base, PNG bytes
// out that decode to the composition.
TEST_F(cImageTest, ComposesABaseAndAnIconIntoPngBytes)
{
    const sRgba base{10, 20, 30, 255}, opaque{200, 100, 50, 255}, half{240, 0, 120, 128};
    pf::Image icon = Solid(4, 4, opaque);
    // Row 0 becomes fully transparent but keeps its colour, so a draw that ignored alpha would
    // show up as 200, 100, 50. Row 3 gets the half-transparent colour, copied as four bytes
    // because sRgba has the same layout as a pixel. The rows between stay opaque.
    for (uint32_t x = 0; x < 4; ++x)
    {
        uint8_t* clear = icon.Pixel(x, 0);
        clear[3] = 0;
        std::memcpy(icon.Pixel(x, 3), &half, 4);
    }
    const cString basePath = WritePng("base.png", Solid(4, 4, base));
    const cString iconPath = WritePng("icon.png", icon);

    cImage image, overlay;
    ASSERT_TRUE(image.LoadPng(basePath));
    ASSERT_TRUE(overlay.LoadPng(iconPath));
    EXPECT_EQ(image.Width(), 4u);
    EXPECT_EQ(image.Height(), 4u);
    EXPECT_TRUE(image.Draw(overlay, 0, 0, int(image.Width()), int(image.Height())));
    tArray<unsigned char> bytes;
    ASSERT_TRUE(image.SavePng(bytes));
    ASSERT_GE(bytes.Count(), 8);
    EXPECT_EQ(std::memcmp(&bytes[0], "\x89PNG\r\n\x1a\n", 8), 0);

    pf::Image decoded;
    ASSERT_EQ(pf::DecodePng(&bytes[0], size_t(bytes.Count()), decoded), pf::ImageStatus::Ok);
    ASSERT_EQ(decoded.Width(), 4u);
    ASSERT_EQ(decoded.Height(), 4u);
    // Source-over blending at alpha 128 on an opaque base, with 127 added before the division to
    // round. For red, (240 * 128 + 10 * 127 + 127) / 255 gives 125. The comparison allows a
    // difference of 1, so another way of rounding also passes.
    const auto mix = [](uint8_t s, uint8_t d) { return uint8_t((s * 128 + d * 127 + 127) / 255); };
    for (uint32_t x = 0; x < 4; ++x)
    {
        ExpectPixel(decoded, x, 0, base);
        ExpectPixel(decoded, x, 1, opaque);
        ExpectPixel(decoded, x, 3, {mix(half.r, base.r), mix(half.g, base.g), mix(half.b, base.b), 255}, 1);
    }
}

TEST_F(cImageTest, DrawsScaledIntoARectangleAndClipsIt)
{
    const sRgba base{0, 0, 255, 255}, icon{255, 255, 0, 255};
    cImage image, overlay;
    ASSERT_TRUE(image.LoadPng(WritePng("base.png", Solid(8, 8, base))));
    ASSERT_TRUE(overlay.LoadPng(WritePng("icon.png", Solid(2, 2, icon))));

    // The 2 x 2 icon is enlarged to cover columns and rows 2 to 5.
    EXPECT_TRUE(image.Draw(overlay, 2, 2, 4, 4));
    EXPECT_TRUE(image.Draw(overlay, 6, 6, 5, 5));     // clipped to the image's corner
    EXPECT_TRUE(image.Draw(overlay, 20, 20, 4, 4));   // outside: nothing drawn, no failure
    const pf::Image out = Encoded(image);
    ASSERT_EQ(out.Width(), 8u);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
        {
            // The second rectangle would reach from 6 to 10, but the image ends at 7, so only its
            // 2 x 2 corner is left. Every other pixel must still have the base colour.
            const bool inside = (x >= 2 && x < 6 && y >= 2 && y < 6) || (x >= 6 && y >= 6);
            ExpectPixel(out, x, y, inside ? icon : base);
        }
}

// The plugin loads each state's base image into one value: the same size must not allocate
// a second pixel buffer, and the new file's pixels must replace the old ones.
TEST_F(cImageTest, LoadingTheSameSizeAgainKeepsThePixelBuffer)
{
    // The second colour is translucent, so the check below also shows that its colour channels
    // come through loading and encoding unchanged at alpha 60.
    const sRgba first{1, 2, 3, 255}, second{90, 80, 70, 60};
    const cString a = WritePng("a.png", Solid(64, 64, first));
    const cString b = WritePng("b.png", Solid(64, 64, second));
    const cString c = WritePng("c.png", Solid(32, 16, first));

    cImage image;
    ASSERT_TRUE(image.LoadPng(a));
    // Counting starts only after the first load, whose own buffer must not be included.
    sCountedAllocations = 0;
    sCountedSize = 64 * 64 * 4;
    // The result is kept and asserted later, so that the counting is off again before any
    // assertion runs.
    const bool loaded = image.LoadPng(b);
    sCountedSize = 0;
    ASSERT_TRUE(loaded);
    EXPECT_EQ(sCountedAllocations.load(), 0);
    ExpectPixel(Encoded(image), 63, 63, second);

    sCountedAllocations = 0;
    // The counter-check: a different size needs exactly one new buffer of 32 * 16 * 4 = 2048
    // bytes. Without it, a count of zero above could also mean that the counter never sees pixel
    // buffers.
    sCountedSize = 32 * 16 * 4;
    ASSERT_TRUE(image.LoadPng(c));
    sCountedSize = 0;
    EXPECT_EQ(sCountedAllocations.load(), 1);
    EXPECT_EQ(image.Width(), 32u);
    EXPECT_EQ(image.Height(), 16u);
    ExpectPixel(Encoded(image), 31, 15, first);
}

TEST_F(cImageTest, FailuresReportTheirStatusAndLeaveTheBytesAlone)
{
    std::ofstream(Native("text.png")) << "only text, not an image";
    std::filesystem::create_directory(Native("folder.png"));
    const cString good = WritePng("good.png", Solid(4, 4, {9, 9, 9, 255}));
    struct sCase
    {
        const char* name;
        eImageStatus status;
    } cases[] = {
        {"missing.png", eImageStatus::FileNotFound},
        {"nofolder/x.png", eImageStatus::FileNotFound},
        {"text.png", eImageStatus::UnknownImageFormat},
        {"folder.png", eImageStatus::AccessDenied},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        cImage image;
        // A good image is loaded first, to show that a failed load discards the old picture
        // instead of keeping it.
        ASSERT_TRUE(image.LoadPng(good));
        EXPECT_FALSE(image.LoadPng(Lib(c.name)));
        EXPECT_FALSE(image.IsValid());
        EXPECT_EQ(image.Width(), 0u);
        EXPECT_EQ(image.LastStatus(), c.status);

        // What the plugin does with a missing base image: the encoding fails, the bytes stay.
        tArray<unsigned char> bytes;
        const unsigned char old = 7;
        bytes.Append(&old, 1);
        EXPECT_FALSE(image.SavePng(bytes));
        // The failed encoding replaces the status of the failed load, which is why that status is
        // checked before SavePng is called.
        EXPECT_EQ(image.LastStatus(), eImageStatus::InvalidParameter);
        ASSERT_EQ(bytes.Count(), 1);
        EXPECT_EQ(bytes[0], 7);

        // The same object must be usable again after both failures, with its status back to Ok.
        ASSERT_TRUE(image.LoadPng(good));
        EXPECT_EQ(image.LastStatus(), eImageStatus::Ok);
    }
}

TEST_F(cImageTest, DrawingWithAnInvalidImageOrSizeChangesNothing)
{
    const sRgba base{50, 60, 70, 255};
    cImage image, icon, none;
    ASSERT_TRUE(image.LoadPng(WritePng("base.png", Solid(4, 4, base))));
    ASSERT_TRUE(icon.LoadPng(WritePng("icon.png", Solid(4, 4, {1, 1, 1, 255}))));

    // Covers an empty source, a negative width and an empty target in turn. The status is read
    // from the object drawn on, not from the source.
    EXPECT_FALSE(image.Draw(none, 0, 0, 4, 4));
    EXPECT_EQ(image.LastStatus(), eImageStatus::InvalidParameter);
    EXPECT_FALSE(image.Draw(icon, 0, 0, -1, 4));
    EXPECT_FALSE(none.Draw(icon, 0, 0, 4, 4));
    EXPECT_EQ(none.LastStatus(), eImageStatus::InvalidParameter);
    EXPECT_TRUE(image.IsValid());
    const pf::Image out = Encoded(image);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            ExpectPixel(out, x, y, base);
}

TEST_F(cImageTest, CopiesHaveTheirOwnPixels)
{
    const sRgba base{50, 60, 70, 255}, icon{200, 0, 0, 255};
    cImage original, overlay;
    ASSERT_TRUE(original.LoadPng(WritePng("base.png", Solid(2, 2, base))));
    ASSERT_TRUE(overlay.LoadPng(WritePng("icon.png", Solid(2, 2, icon))));

    cImage copy(original);
    ASSERT_TRUE(copy.Draw(overlay, 0, 0, 2, 2));
    ExpectPixel(Encoded(original), 1, 1, base);
    ExpectPixel(Encoded(copy), 1, 1, icon);

    // Moving takes the pixels away and leaves the source invalid, yet it can be assigned to again,
    // as the next steps do.
    cImage moved(std::move(copy));
    EXPECT_FALSE(copy.IsValid());
    ExpectPixel(Encoded(moved), 0, 0, icon);
    copy = original;
    ExpectPixel(Encoded(copy), 0, 0, base);
    // Releasing the original must not affect the copy assigned from it.
    original.Reset();
    EXPECT_FALSE(original.IsValid());
    ExpectPixel(Encoded(copy), 0, 0, base);
}

// A plain TEST without the fixture, so nothing has started the module. The images are empty as
// well, but the status must be NotInitialized and not InvalidParameter: the module is checked
// before the arguments.
TEST(cImage, EveryOperationNeedsTheModuleStarted)
{
    cImage image, icon;
    EXPECT_FALSE(image.LoadPng(u"\\tmp\\any.png"));
    EXPECT_EQ(image.LastStatus(), eImageStatus::NotInitialized);
    tArray<unsigned char> bytes;
    EXPECT_FALSE(image.SavePng(bytes));
    EXPECT_EQ(image.LastStatus(), eImageStatus::NotInitialized);
    EXPECT_FALSE(image.Draw(icon, 0, 0, 1, 1));
    EXPECT_EQ(image.LastStatus(), eImageStatus::NotInitialized);
}
