/*
 * Exercises loading, decoding, drawing and encoding of RGBA images, mostly with PIL in a child
 * Python process as an independent second reader. Pictures are built by small helpers, sent
 * through the library to memory or to files in a temporary directory, and compared byte for byte,
 * or within a tolerance for lossy JPEG. Blending and scaling are checked against pixel values
 * worked out by hand. The fixture holds one imaging start for the length of each of its tests. The
 * first test goes without the fixture, because it must see the library before any start.
 */
#include "Platform/Image.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "Hex.h"
#include "Platform/FileSystem.h"
#include "Platform/LastError.h"

using namespace Quenstrel::Platform;
namespace fs = std::filesystem;

namespace
{

const char kPython[] = "/usr/bin/python3";

// Gives each test a temporary directory and one imaging token. Both path helpers name a file in
// that directory: Lib in the UTF-16 form that the library takes, Native in the byte form for
// standard streams, std::filesystem and child processes. Passing the same name to both is how a
// test writes with one side and reads with the other.
class ImageTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs its checks
    // without a successful start.
    void SetUp() override { ASSERT_EQ(StartImaging(mToken), ImageStatus::Ok); }
    void TearDown() override { StopImaging(mToken); }

    std::u16string Lib(const std::string& name) const { return PathFromNative(mDir.File(name)); }
    std::string Native(const std::string& name) const { return mDir.File(name); }

    // Runs a Python script with PIL and returns its standard output.
    std::string Python(const std::string& script, const std::vector<std::string>& args = {})
    {
        const std::string file = mDir.File("script.py");
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // child must not start before that, or it could read a script that is still incomplete.
        // Each call overwrites the script of the call before.
        std::ofstream(file) << script;
        std::vector<std::string> argv = {file};
        argv.insert(argv.end(), args.begin(), args.end());
        TestSupport::ChildProcess child(kPython, argv);
        const TestSupport::ChildResult result = child.Wait(std::chrono::seconds(60));
        // ASSERT cannot be used in a function that returns a value, so a failed script is recorded
        // together with its error output and the caller goes on with whatever was printed.
        EXPECT_TRUE(result.exited && result.exitCode == 0) << child.StdErr();
        return child.StdOut();
    }

    // The RGBA pixels of an image file as PIL reads them, in hexadecimal.
    std::string PilPixels(const std::string& nativePath)
    {
        // PIL clips 16-bit grey when it converts; the PNG rule scales it.
        return Python("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                      "print(im.format, im.width, im.height)\n"
                      "if im.mode.startswith('I'):\n"
                      "    print(b''.join(bytes((g, g, g, 255)) for g in"
                      " (round(v * 255 / 65535) for v in im.getdata())).hex())\n"
                      "else:\n"
                      "    print(im.convert('RGBA').tobytes().hex())\n",
                      {nativePath});
    }

    uint64_t mToken = 0;
    TestSupport::TempDir mDir;
};

// Fills every byte, alpha included, with the low eight bits of a random number. Such noise shows
// any lost, swapped or rounded channel, which makes it fit for the lossless formats, and it hardly
// compresses.
Image RandomImage(uint32_t width, uint32_t height)
{
    Image image(width, height);
    std::mt19937 random(TestSupport::TestSeed());
    for (size_t i = 0; i < image.Stride() * height; ++i)
        image.Pixels()[i] = uint8_t(random());
    return image;
}

// Smooth colour fields with a little noise: what photographs look like to an encoder.
Image PhotoLikeImage(uint32_t width, uint32_t height)
{
    Image image(width, height);
    std::mt19937 random(TestSupport::TestSeed());
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            uint8_t* p = image.Pixel(x, y);
            // Red grows from left to right, green from top to bottom and blue along the diagonal.
            // At (64, 48) in a 128 by 96 picture the bases are 64 * 255 / 128 = 127, 48 * 255 / 96
            // = 127 and 112 * 127 / 224 = 63, each raised by a noise of 0 to 7.
            p[0] = uint8_t((x * 255) / width + random() % 8);
            p[1] = uint8_t((y * 255) / height + random() % 8);
            p[2] = uint8_t(((x + y) * 127) / (width + height) + random() % 8);
            // Fully opaque, because JPEG has no alpha channel and the colours are compared
            // directly after encoding.
            p[3] = 255;
        }
    return image;
}

// Stores the channels as given, in the order R, G, B, A. Colours are not multiplied by alpha, so a
// pixel with alpha 0 can still carry a colour, which the blending tests depend on.
void SetPixel(Image& image, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    uint8_t* p = image.Pixel(x, y);
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
}

// Copies the four channels into a vector, so that one EXPECT_EQ compares the whole pixel and
// prints all the values when it fails.
std::vector<uint8_t> PixelAt(const Image& image, uint32_t x, uint32_t y)
{
    const uint8_t* p = image.Pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

Image Solid(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    Image image(width, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            SetPixel(image, x, y, r, g, b, a);
    return image;
}

// Reads in binary, byte for byte. A file that cannot be opened gives an empty vector, which then
// fails the caller's comparison.
std::vector<uint8_t> ReadAll(const std::string& nativePath)
{
    std::ifstream in(nativePath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Image, EveryOperationNeedsAStartAndStartsNest)
{
    Image image(2, 2);
    std::vector<uint8_t> bytes;
    // Holds only if every earlier test in this process has given its token back, since the started
    // state is shared by the whole process.
    ASSERT_FALSE(ImagingStarted());
    EXPECT_EQ(SaveImageToMemory(image, bytes, ImageEncoderId::Png), ImageStatus::NotInitialized);
    Image loaded;
    EXPECT_EQ(LoadPngFile(u"\\nothing.png", loaded), ImageStatus::NotInitialized);
    // The image records the status of the failed load too, so a caller that kept only the image
    // can still ask what went wrong.
    EXPECT_EQ(loaded.LastStatus(), ImageStatus::NotInitialized);

    uint64_t first = 0, second = 0;
    ASSERT_EQ(StartImaging(first), ImageStatus::Ok);
    ASSERT_EQ(StartImaging(second), ImageStatus::Ok);
    // Zero is the value a token variable has before any start, so a real token must differ from
    // it, and two starts must be told apart.
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    // One of two starts ends here, so encoding has to go on working. If the repeated stop below
    // were counted as well, it would use up the second start and ImagingStarted would already be
    // false before that token is returned.
    StopImaging(first);
    EXPECT_EQ(SaveImageToMemory(image, bytes, ImageEncoderId::Png), ImageStatus::Ok);
    StopImaging(first);  // a token counts once
    EXPECT_TRUE(ImagingStarted());
    StopImaging(second);
    EXPECT_FALSE(ImagingStarted());
}

TEST_F(ImageTest, EncodersAreListedWithTheirMimeTypes)
{
    uint32_t count = 0, size = 0;
    ASSERT_EQ(GetImageEncodersSize(count, size), ImageStatus::Ok);
    ASSERT_EQ(count, 3u);
    std::vector<ImageEncoderInfo> encoders(count);
    // The caller states the size of its buffer, and one byte less than the size reported above is
    // refused instead of being filled in part.
    EXPECT_EQ(GetImageEncoders(count, size - 1, encoders.data()), ImageStatus::InvalidParameter);
    ASSERT_EQ(GetImageEncoders(count, size, encoders.data()), ImageStatus::Ok);
    // The order is part of what is checked: PNG, then JPEG, then TIFF.
    EXPECT_EQ(std::u16string(encoders[0].mimeType), u"image/png");
    EXPECT_EQ(encoders[0].id, ImageEncoderId::Png);
    EXPECT_EQ(std::u16string(encoders[1].mimeType), u"image/jpeg");
    EXPECT_EQ(std::u16string(encoders[2].mimeType), u"image/tiff");
}

TEST_F(ImageTest, PngToMemoryIsExactlyTheFileAndDecodesToTheSamePixels)
{
    const Image image = RandomImage(37, 23);  // odd sizes, every alpha value
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveImageToMemory(image, bytes, ImageEncoderId::Png), ImageStatus::Ok);
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Guards the two comparisons, which read eight bytes from the front and eight from the end of
    // the buffer.
    ASSERT_GT(bytes.size(), 20u);
    EXPECT_EQ(std::memcmp(bytes.data(), signature, 8), 0);
    // Nothing follows the IEND chunk: its type and CRC are the last eight bytes.
    const uint8_t iend[] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    EXPECT_EQ(std::memcmp(bytes.data() + bytes.size() - 8, iend, 8), 0);

    ASSERT_EQ(SaveImageToFile(image, Lib("out.png"), ImageEncoderId::Png), ImageStatus::Ok);
    // Equal bytes require an encoder whose output depends on the pixels alone; a time stamp or a
    // file name stored in the PNG would break this.
    EXPECT_EQ(ReadAll(Native("out.png")), bytes);
    // PIL returns rows without padding, so this holds only if the stride is exactly four bytes per
    // pixel: 37 * 4 = 148 bytes a row, 3404 bytes in all and twice as many hexadecimal digits.
    EXPECT_EQ(PilPixels(Native("out.png")), "PNG 37 23\n" + TestSupport::Hex(image.Pixels(), image.Stride() * 23) + "\n");

    Image decoded;
    ASSERT_EQ(DecodePng(bytes.data(), bytes.size(), decoded), ImageStatus::Ok);
    ASSERT_EQ(decoded.Width(), 37u);
    ASSERT_EQ(decoded.Height(), 23u);
    // The comparison includes the colours of pixels whose alpha is 0, so neither encoder nor
    // decoder may clear or premultiply them.
    EXPECT_EQ(std::memcmp(decoded.Pixels(), image.Pixels(), image.Stride() * 23), 0);
}

TEST_F(ImageTest, DecodesEveryKindOfPngThatPilWrites)
{
    // Each variant of one picture, written by PIL; our RGBA must equal PIL's.
    Python("import sys\nfrom PIL import Image\n"
           "im = Image.new('RGBA', (19, 11))\n"
           "im.putdata([((x * 13) % 256, (y * 23) % 256, (x * y * 7) % 256, (x * 29 + y * 3) % 256)"
           " for y in range(11) for x in range(19)])\n"
           "d = sys.argv[1]\n"
           "im.save(d + '/rgba.png')\n"
           "im.save(d + '/interlaced.png', interlace=1)\n"
           "im.convert('RGB').save(d + '/rgb.png')\n"
           "im.convert('L').save(d + '/grey.png')\n"
           "im.convert('LA').save(d + '/greyalpha.png')\n"
           "p = im.convert('RGB').quantize(16)\n"
           "p.info['transparency'] = 3\n"
           "p.save(d + '/palette.png', transparency=3)\n"
           "im.convert('I').point(lambda v: v * 200).convert('I;16').save(d + '/grey16.png')\n",
           {mDir.Path()});
    for (const char* name : {"rgba.png", "interlaced.png", "rgb.png", "grey.png", "greyalpha.png", "palette.png", "grey16.png"})
    {
        SCOPED_TRACE(name);
        Image image;
        // Being fatal, this ends the whole loop at the first variant that cannot be loaded,
        // because comparing the pixels of an invalid image would have no meaning.
        ASSERT_EQ(LoadPngFile(Lib(name), image), ImageStatus::Ok);
        EXPECT_EQ(image.LastStatus(), ImageStatus::Ok);
        // The first line that PIL prints holds format and size, so wrong dimensions fail here even
        // where the number of bytes happens to agree.
        EXPECT_EQ(PilPixels(Native(name)), "PNG 19 11\n" + TestSupport::Hex(image.Pixels(), image.Stride() * image.Height()) + "\n");
    }
}

TEST_F(ImageTest, LoadFailuresLeaveAnInvalidImageWithTheStatus)
{
    std::ofstream(Native("text.png")) << "this is not an image, only text";
    std::vector<uint8_t> good;
    ASSERT_EQ(SaveImageToMemory(RandomImage(16, 16), good, ImageEncoderId::Png), ImageStatus::Ok);
    // Random pixels hardly compress, so half of a file for 16 * 16 * 4 = 1024 bytes still holds
    // the signature and the header. The file is therefore recognised as PNG and fails later, in
    // its data, which sets it apart from the text file above.
    std::ofstream(Native("cut.png"), std::ios::binary).write(reinterpret_cast<const char*>(good.data()), std::streamsize(good.size() / 2));
    fs::create_directory(Native("folder.png"));
    // A missing folder counts as a file not found when loading, whereas saving into one reports
    // Win32Error. A folder in the place of the file is denied access in both directions.
    struct Case
    {
        const char* name;
        ImageStatus status;
    } cases[] = {
        {"missing.png", ImageStatus::FileNotFound},
        {"nofolder/x.png", ImageStatus::FileNotFound},
        {"text.png", ImageStatus::UnknownImageFormat},
        {"cut.png", ImageStatus::GenericError},
        {"folder.png", ImageStatus::AccessDenied},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts out valid on purpose: a failed load must drop the earlier picture, not leave old
        // pixels behind that look like a result.
        Image image = RandomImage(4, 4);
        EXPECT_EQ(LoadPngFile(Lib(c.name), image), c.status);
        EXPECT_FALSE(image.IsValid());
        EXPECT_EQ(image.LastStatus(), c.status);
    }
    Image image;
    EXPECT_EQ(LoadPngFile(u"C:\\images\\a.png", image), ImageStatus::FileNotFound);
    // A high surrogate without its partner has no UTF-8 form, so this name cannot be turned into a
    // native path. The load must report that as a missing file.
    const char16_t loneSurrogate[] = {u'x', 0xD800, u'.', u'p', u'n', u'g', 0};
    EXPECT_EQ(LoadPngFile(Lib("") + loneSurrogate, image), ImageStatus::FileNotFound);  // no such name can exist
}

TEST_F(ImageTest, DrawingBlendsSourceOverDestination)
{
    Image base = Solid(4, 4, 255, 0, 0, 255);
    Image overlay(4, 4);  // transparent, colour 0
    SetPixel(overlay, 0, 0, 0, 0, 255, 255);    // opaque blue
    SetPixel(overlay, 1, 0, 0, 255, 0, 0);      // transparent green: shows nothing
    SetPixel(overlay, 2, 0, 0, 255, 0, 128);    // half green
    SetPixel(overlay, 3, 0, 255, 255, 255, 1);  // almost invisible white
    ASSERT_EQ(DrawImage(base, overlay, 0, 0, 4, 4), ImageStatus::Ok);
    EXPECT_EQ(PixelAt(base, 0, 0), (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(PixelAt(base, 1, 0), (std::vector<uint8_t>{255, 0, 0, 255}));
    // Alpha 128 leaves 127/255 of the red, which is 127, and adds 255 * 128/255 = 128 of green.
    EXPECT_EQ(PixelAt(base, 2, 0), (std::vector<uint8_t>{127, 128, 0, 255}));
    // The smallest alpha above zero still has to leave a trace: 255 * 1/255 = 1 in green and blue,
    // while red stays full because both pixels have it at 255.
    EXPECT_EQ(PixelAt(base, 3, 0), (std::vector<uint8_t>{255, 1, 1, 255}));
    // Never set in the overlay, so it is transparent with colour 0 and must not darken the base.
    EXPECT_EQ(PixelAt(base, 3, 3), (std::vector<uint8_t>{255, 0, 0, 255}));

    // Over a transparent destination the source comes out unchanged; over half a source the
    // alphas add up.
    Image clear(1, 1);
    Image half = Solid(1, 1, 10, 20, 30, 128);
    ASSERT_EQ(DrawImage(clear, half, 0, 0, 1, 1), ImageStatus::Ok);
    // The blended colour is divided by the resulting alpha again. Without that step the
    // transparent destination would darken 10, 20, 30 to about half.
    EXPECT_EQ(PixelAt(clear, 0, 0), (std::vector<uint8_t>{10, 20, 30, 128}));
    ASSERT_EQ(DrawImage(clear, half, 0, 0, 1, 1), ImageStatus::Ok);
    // The new alpha is 128 + 128 * 127/255 = 191.75, rounded to 192. Both layers have the same
    // colour, so the colour does not move.
    EXPECT_EQ(PixelAt(clear, 0, 0), (std::vector<uint8_t>{10, 20, 30, 192}));
}

TEST_F(ImageTest, DrawingScalesBilinearlyInPremultipliedForm)
{
    Image base = Solid(4, 4, 255, 0, 0, 255);
    Image overlay(2, 2);
    SetPixel(overlay, 0, 0, 0, 0, 255, 255);  // opaque blue
    SetPixel(overlay, 1, 0, 0, 255, 0, 0);    // transparent green must not tint its neighbours
    SetPixel(overlay, 0, 1, 0, 0, 255, 255);
    SetPixel(overlay, 1, 1, 0, 0, 255, 255);
    // Pixel centres are mapped onto each other: source = (target + 0.5) * 2/4 - 0.5. Target
    // columns 0 to 3 thus sample at -0.25, 0.25, 0.75 and 1.25, and positions outside 0 to 1 are
    // clamped to the edge pixel, which is why the corners come out unmixed.
    ASSERT_EQ(DrawImage(base, overlay, 0, 0, 4, 4), ImageStatus::Ok);
    EXPECT_EQ(PixelAt(base, 0, 0), (std::vector<uint8_t>{0, 0, 255, 255}));  // corners keep their pixel
    EXPECT_EQ(PixelAt(base, 0, 3), (std::vector<uint8_t>{0, 0, 255, 255}));
    // (1, 0) samples 3/4 blue and 1/4 transparent: blue over red at 75 %.
    EXPECT_EQ(PixelAt(base, 1, 0), (std::vector<uint8_t>{64, 0, 191, 255}));
    // (3, 0) is the transparent pixel alone: the base shows.
    EXPECT_EQ(PixelAt(base, 3, 0), (std::vector<uint8_t>{255, 0, 0, 255}));

    // Clipping: only the part inside the target is drawn; outside is no error.
    Image target = Solid(4, 4, 255, 0, 0, 255);
    const Image blue = Solid(2, 2, 0, 0, 255, 255);
    // The 2 by 2 picture covers columns and rows -1 and 0, so (0, 0) is the one target pixel it
    // reaches, and its right and lower neighbours must stay red.
    ASSERT_EQ(DrawImage(target, blue, -1, -1, 2, 2), ImageStatus::Ok);
    EXPECT_EQ(PixelAt(target, 0, 0), (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(PixelAt(target, 1, 0), (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(PixelAt(target, 0, 1), (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(DrawImage(target, blue, 10, 10, 8, 8), ImageStatus::Ok);
    // A negative width is an error and does not mean a mirrored picture. An image without pixels
    // is refused as a source in the same way.
    EXPECT_EQ(DrawImage(target, blue, 0, 0, -2, 2), ImageStatus::InvalidParameter);
    EXPECT_EQ(DrawImage(target, Image(), 0, 0, 2, 2), ImageStatus::InvalidParameter);
}

TEST_F(ImageTest, ButtonRoadLoadsDrawsAndEncodesToMemory)
{
    // A base and an overlay of another size, as files, composed and checked through PIL.
    Image base = Solid(8, 8, 40, 40, 40, 255);
    Image overlay(4, 4);
    for (uint32_t y = 0; y < 4; ++y)
        SetPixel(overlay, 1, y, 255, 255, 255, 255);  // a white bar, two target columns wide
    ASSERT_EQ(SaveImageToFile(base, Lib("base.png"), ImageEncoderId::Png), ImageStatus::Ok);
    ASSERT_EQ(SaveImageToFile(overlay, Lib("overlay.png"), ImageEncoderId::Png), ImageStatus::Ok);

    Image composed, icon;
    ASSERT_EQ(LoadPngFile(Lib("base.png"), composed), ImageStatus::Ok);
    ASSERT_EQ(LoadPngFile(Lib("overlay.png"), icon), ImageStatus::Ok);
    // The overlay is stretched to the size of the base, here from 4 by 4 to 8 by 8, with both
    // pictures taken from their files.
    ASSERT_EQ(DrawImage(composed, icon, 0, 0, int32_t(composed.Width()), int32_t(composed.Height())), ImageStatus::Ok);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SaveImageToMemory(composed, bytes, ImageEncoderId::Png), ImageStatus::Ok);
    // Written with a plain stream, so PIL judges the bytes of the memory encoder and not those of
    // SaveImageToFile.
    std::ofstream(Native("composed.png"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    const std::string pixels = Python("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGBA')\n"
                                      "print(im.size, im.getpixel((0, 0)), im.getpixel((2, 4)), im.getpixel((3, 7)), im.getpixel((7, 7)))\n",
                                      {Native("composed.png")});
    // Target columns 2 and 3 sample the overlay at 0.75 and 1.25: 3/4 of the bar each.
    Image expected = Solid(8, 8, 40, 40, 40, 255);
    // Repeats the composition without any file or encoder. If these pixels are right and the ones
    // from PIL are not, the fault lies in loading or encoding and not in the drawing.
    ASSERT_EQ(DrawImage(expected, icon, 0, 0, 8, 8), ImageStatus::Ok);
    EXPECT_EQ(PixelAt(expected, 0, 0), (std::vector<uint8_t>{40, 40, 40, 255}));
    EXPECT_EQ(PixelAt(expected, 7, 7), (std::vector<uint8_t>{40, 40, 40, 255}));
    const std::vector<uint8_t> bar = PixelAt(expected, 2, 4);
    // Exactly 40 + 161.25 = 201.25, rounded down. Columns 1 and 4 get the remaining quarter of the
    // bar each, so the probes at 0 and 7 lie outside its blur.
    EXPECT_EQ(bar, (std::vector<uint8_t>{201, 201, 201, 255}));  // 40 + 3/4 of 215
    EXPECT_EQ(pixels, "(8, 8) (40, 40, 40, 255) (201, 201, 201, 255) (201, 201, 201, 255) (40, 40, 40, 255)\n");
}

TEST_F(ImageTest, JpegQualityChangesTheSizeAndStaysInRange)
{
    const Image photo = PhotoLikeImage(128, 96);
    const EncoderParameter low{EncoderParameterKind::Quality, 10};
    const EncoderParameter high{EncoderParameterKind::Quality, 95};
    std::vector<uint8_t> small, large;
    ASSERT_EQ(SaveImageToMemory(photo, small, ImageEncoderId::Jpeg, &low, 1), ImageStatus::Ok);
    ASSERT_EQ(SaveImageToMemory(photo, large, ImageEncoderId::Jpeg, &high, 1), ImageStatus::Ok);
    // Both encodings come from the same picture, so quality alone can account for the difference
    // in size.
    EXPECT_LT(small.size(), large.size());
    ASSERT_GE(small.size(), 2u);
    // FF D8 is the marker that opens every JPEG stream.
    EXPECT_EQ(small[0], 0xFF);
    EXPECT_EQ(small[1], 0xD8);

    ASSERT_EQ(SaveImageToFile(photo, Lib("photo.jpg"), ImageEncoderId::Jpeg, &high, 1), ImageStatus::Ok);
    // Prints two lines: format, size and mode first, then the largest difference among the three
    // channels at (64, 48) from the original values passed as arguments. The centre of the picture
    // is smooth, so a faithful encoder stays close there.
    const std::string info = Python("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                    "print(im.format, im.size, im.mode)\n"
                                    "print(max(abs(a - b) for a, b in zip(im.getpixel((64, 48)), map(int, sys.argv[2:]))))\n",
                                    {Native("photo.jpg"), std::to_string(photo.Pixel(64, 48)[0]),
                                     std::to_string(photo.Pixel(64, 48)[1]), std::to_string(photo.Pixel(64, 48)[2])});
    EXPECT_EQ(info.substr(0, info.find('\n')), "JPEG (128, 96) RGB");
    EXPECT_LE(std::stoi(info.substr(info.find('\n') + 1)), 12);  // quality 95 stays close
    const EncoderParameter tooHigh{EncoderParameterKind::Quality, 101};
    EXPECT_EQ(SaveImageToMemory(photo, small, ImageEncoderId::Jpeg, &tooHigh, 1), ImageStatus::InvalidParameter);
    // The vector still held the low-quality picture, so being empty now shows that a refused call
    // clears its output.
    EXPECT_TRUE(small.empty());
    const EncoderParameter lzw{EncoderParameterKind::Compression, kCompressionLzw};
    // A parameter of a kind that the chosen encoder does not have is refused, not silently
    // ignored.
    EXPECT_EQ(SaveImageToMemory(photo, small, ImageEncoderId::Jpeg, &lzw, 1), ImageStatus::InvalidParameter);
}

TEST_F(ImageTest, TiffUsesLzwAndKeepsThePixels)
{
    const Image image = RandomImage(33, 17);
    const EncoderParameter lzw{EncoderParameterKind::Compression, kCompressionLzw};
    ASSERT_EQ(SaveImageToFile(image, Lib("out.tif"), ImageEncoderId::Tiff, &lzw, 1), ImageStatus::Ok);
    TestSupport::ChildProcess tiffinfo("/usr/bin/tiffinfo", {Native("out.tif")});
    // Waits for the tool to end before its output is read, as a partial output might lack the line
    // searched for.
    ASSERT_TRUE(tiffinfo.Wait(std::chrono::seconds(60)).exited);
    EXPECT_NE(tiffinfo.StdOut().find("Compression Scheme: LZW"), std::string::npos) << tiffinfo.StdOut();
    // LZW loses nothing, so even random pixels must return exactly. Because alpha is random too,
    // this also shows that the colours are stored without being multiplied by it.
    EXPECT_EQ(PilPixels(Native("out.tif")), "TIFF 33 17\n" + TestSupport::Hex(image.Pixels(), image.Stride() * 17) + "\n");
    const EncoderParameter other{EncoderParameterKind::Compression, 3};
    std::vector<uint8_t> bytes;
    // Any compression value the encoder does not take must fail, so that the caller never gets a
    // file packed differently from what was asked.
    EXPECT_EQ(SaveImageToMemory(image, bytes, ImageEncoderId::Tiff, &other, 1), ImageStatus::InvalidParameter);
}

TEST_F(ImageTest, SaveFailuresWriteNothing)
{
    // Filled beforehand, so that the empty vector afterwards proves the call cleared it.
    std::vector<uint8_t> bytes = {1, 2, 3};
    EXPECT_EQ(SaveImageToMemory(Image(), bytes, ImageEncoderId::Png), ImageStatus::InvalidParameter);
    EXPECT_TRUE(bytes.empty());

    const Image image = RandomImage(8, 8);
    std::ofstream(Native("locked.png")) << "old";
    ASSERT_TRUE(SetFileAttributes(Lib("locked.png"), kFileAttributeReadOnly));
    // Reset first, so the 5 read below can come from nothing but this save.
    SetLastError(0);
    EXPECT_EQ(SaveImageToFile(image, Lib("locked.png"), ImageEncoderId::Png), ImageStatus::AccessDenied);
    EXPECT_EQ(LastError(), 5u);
    // The old content survives, so the refusal has to come before the file is truncated.
    EXPECT_EQ(ReadAll(Native("locked.png")), (std::vector<uint8_t>{'o', 'l', 'd'}));

    fs::create_directory(Native("folder.png"));
    EXPECT_EQ(SaveImageToFile(image, Lib("folder.png"), ImageEncoderId::Png), ImageStatus::AccessDenied);
    SetLastError(0);
    // A missing folder is a missing path, as when Windows creates a file there.
    EXPECT_EQ(SaveImageToFile(image, Lib("missing/x.png"), ImageEncoderId::Png), ImageStatus::Win32Error);
    EXPECT_EQ(LastError(), 3u);
    EXPECT_FALSE(fs::exists(Native("missing")));
}
