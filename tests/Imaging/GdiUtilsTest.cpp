/*
 * Tests starting and stopping the imaging library, finding encoders by MIME type, and saving
 * images as PNG, JPEG and TIFF. The running state is one static token in cGdiUtils, so each test
 * must leave it at zero; the fixture does this with a start before and a shutdown after each of
 * its tests, and the plain tests do it by hand. Saved files go to a temporary directory and are
 * judged by independent tools, PIL and tiffinfo, or compared byte for byte.
 */
#include "Imaging/GdiUtils.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Debug.h"
#include "ChildProcess.h"
#include "FailureRecorder.h"
#include "Hex.h"
#include "Platform/FileSystem.h"

using namespace Quenstrel::Common;
namespace pf = Quenstrel::Platform;

namespace
{

// Two channels rise across the width and the height, each with a little noise, and the third is
// nearly flat. A sum above 255 wraps around, which does no harm because the saved pixels are
// compared with these same bytes. Every seventh column, starting at 0, is half transparent, so a
// format that loses alpha would show in the comparison.
pf::Image TestImage(uint32_t width, uint32_t height)
{
    pf::Image image(width, height);
    std::mt19937 random(TestSupport::TestSeed());
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            uint8_t* p = image.Pixel(x, y);
            p[0] = uint8_t(x * 255 / width + random() % 6);
            p[1] = uint8_t(y * 255 / height + random() % 6);
            p[2] = uint8_t(random() % 6 + 100);
            p[3] = uint8_t(x % 7 ? 255 : 128);
        }
    return image;
}

// A file that cannot be opened gives an empty result and no error, so a save that never happened
// shows up as a mismatch when compared with real contents.
std::vector<uint8_t> ReadAll(const std::string& nativePath)
{
    std::ifstream in(nativePath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Paths come in two forms: Lib gives the library its own string type, Native gives the same file
// to streams and child processes. TearDown also runs after a failed assertion, so the token is
// cleared for the next test.
class cGdiUtilsTest : public ::testing::Test
{
protected:
    void SetUp() override { cGdiUtils::Startup(); }
    void TearDown() override { cGdiUtils::Shutdown(); }

    cString Lib(const std::string& name) const { return cString(pf::PathFromNative(mDir.File(name)).c_str()); }
    std::string Native(const std::string& name) const { return mDir.File(name); }

    std::string Run(const std::string& program, const std::vector<std::string>& args)
    {
        TestSupport::ChildProcess child(program, args);
        const TestSupport::ChildResult result = child.Wait(std::chrono::seconds(60));
        EXPECT_TRUE(result.exited && result.exitCode == 0) << child.StdErr();
        return child.StdOut();
    }

    // RGBA pixels of a file as PIL decodes them.
    std::string PilPixels(const std::string& nativePath)
    {
        // The first line gives format, width and height, the second the pixels as hex. Because
        // that hex is compared directly with the image memory, the image must hold its bytes in
        // the order red, green, blue, alpha and have no padding at the ends of its rows.
        return Run("/usr/bin/python3", {"-c",
                                        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                        "print(im.format, im.width, im.height)\nprint(im.convert('RGBA').tobytes().hex())\n",
                                        nativePath});
    }

    TestSupport::TempDir mDir;
};

}  // namespace

TEST(cGdiUtils, StartupShutdownAndStartupAgain)
{
    EXPECT_EQ(cGdiUtils::sToken, 0u);
    cGdiUtils::Startup();
    EXPECT_NE(cGdiUtils::sToken, 0u);
    EXPECT_TRUE(pf::ImagingStarted());
    cGdiUtils::Shutdown();
    EXPECT_EQ(cGdiUtils::sToken, 0u);
    EXPECT_FALSE(pf::ImagingStarted());
    cGdiUtils::Startup();
    pf::Image image(4, 4);
    tArray<unsigned char> bytes;
    // Saving after the second start shows that a shutdown does not leave the encoders unusable.
    EXPECT_TRUE(cGdiUtils::SavePng(&image, bytes));
    cGdiUtils::Shutdown();
}

TEST(cGdiUtils, MisuseIsAnAssertionFailure)
{
    // The recorder notes each failed check and lets the code run on, so misuse can be followed
    // past the point where it would otherwise end the process.
    TestSupport::FailureRecorder failures;
    cGdiUtils::Shutdown();
    EXPECT_TRUE(failures.Saw(u"sToken"));
    cGdiUtils::Startup();
    // Kept so that the first start can still be ended by its own token, since the next Startup
    // goes on in spite of the failed check. Shutdown ends one start and StopImaging the other, and
    // only then must imaging be off.
    const uint64_t first = cGdiUtils::sToken;
    cGdiUtils::Startup();  // goes on behind the failed check, as under a debugger
    EXPECT_TRUE(failures.Saw(u"!sToken"));
    cGdiUtils::Shutdown();
    pf::StopImaging(first);
    EXPECT_FALSE(pf::ImagingStarted());
    EXPECT_EQ(cGdiUtils::sToken, 0u);
}

TEST(cGdiUtilsDeathTest, ShutdownWithoutStartupEndsTheProcess)
{
    // The call runs in a child process without a recorder, so the failed check really ends it. The
    // exit code and the text on standard error must both match.
    EXPECT_EXIT(cGdiUtils::Shutdown(), ::testing::ExitedWithCode(3), "Expression: sToken");
}

TEST_F(cGdiUtilsTest, FindImageEncoderIdMatchesTheMimeTypeExactly)
{
    const pf::ImageEncoderId* png = cGdiUtils::FindImageEncoderID(u"image/png");
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(*png, pf::ImageEncoderId::Png);
    EXPECT_EQ(cGdiUtils::FindImageEncoderID(u"image/png"), png);  // the same entry every time
    ASSERT_NE(cGdiUtils::FindImageEncoderID(u"image/jpeg"), nullptr);
    EXPECT_EQ(*cGdiUtils::FindImageEncoderID(u"image/tiff"), pf::ImageEncoderId::Tiff);
    EXPECT_EQ(cGdiUtils::FindImageEncoderID(u"IMAGE/PNG"), nullptr);
    EXPECT_EQ(cGdiUtils::FindImageEncoderID(u"image/webp"), nullptr);
    // The unknown and the wrongly cased names asked for above have added nothing to the table.
    EXPECT_EQ(cGdiUtils::sImageEncoders.Count(), 3);
}

TEST_F(cGdiUtilsTest, SavePngToMemoryHoldsExactlyThePng)
{
    pf::Image image = TestImage(31, 17);
    tArray<unsigned char> bytes;
    const unsigned char stale[5000] = {};
    // The raw pixels take 31 * 17 * 4 = 2108 bytes, so 5000 old bytes are expected to reach well
    // past the end of the PNG.
    bytes.Append(stale, 5000);  // a longer old content must not survive behind the PNG
    ASSERT_TRUE(cGdiUtils::SavePng(&image, bytes));
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const uint8_t iend[] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    // Guards the two comparisons below, which read eight bytes from the front and eight from the
    // back.
    ASSERT_GT(bytes.Count(), 16);
    EXPECT_EQ(std::memcmp(&bytes.First(), signature, 8), 0);
    // A PNG ends with its IEND chunk, so finding it in the last eight bytes shows that the array
    // was cut to the new length.
    EXPECT_EQ(std::memcmp(&bytes.First() + bytes.Count() - 8, iend, 8), 0);

    ASSERT_TRUE(cGdiUtils::SavePng(&image, Lib("same.png")));
    const std::vector<uint8_t> file = ReadAll(Native("same.png"));
    // The lengths must agree first, because the comparison below runs over the file's length in
    // both buffers.
    ASSERT_EQ(file.size(), size_t(bytes.Count()));
    EXPECT_EQ(std::memcmp(file.data(), &bytes.First(), file.size()), 0);
    EXPECT_EQ(PilPixels(Native("same.png")), "PNG 31 17\n" + TestSupport::Hex(image.Pixels(), image.Stride() * 17) + "\n");
}

TEST_F(cGdiUtilsTest, FailedSavesReportTheStatusOnTheImage)
{
    pf::Image invalid;
    tArray<unsigned char> bytes;
    const unsigned char old[3] = {1, 2, 3};
    bytes.Append(old, 3);
    EXPECT_FALSE(cGdiUtils::SavePng(&invalid, bytes));
    EXPECT_EQ(invalid.LastStatus(), pf::ImageStatus::InvalidParameter);
    // A failed save leaves the caller's array alone; it is not emptied first.
    EXPECT_EQ(bytes.Count(), 3);

    pf::Image image = TestImage(8, 8);
    // A quality of 101 is refused as a parameter, while a missing directory gives Win32Error. Each
    // save puts its own status on the image, so it has to be read before the next one.
    EXPECT_FALSE(cGdiUtils::SaveJpeg(&image, Lib("q.jpg"), 101));
    EXPECT_EQ(image.LastStatus(), pf::ImageStatus::InvalidParameter);
    EXPECT_FALSE(cGdiUtils::SavePng(&image, Lib("missing/x.png")));
    EXPECT_EQ(image.LastStatus(), pf::ImageStatus::Win32Error);
    EXPECT_FALSE(cGdiUtils::SaveTiff(&invalid, Lib("x.tif")));
    // Without an image there is nowhere to put a status, so false is all the caller gets.
    EXPECT_FALSE(cGdiUtils::SavePng(nullptr, bytes));
}

TEST_F(cGdiUtilsTest, JpegQualityAndTiffCompression)
{
    pf::Image image = TestImage(160, 120);
    ASSERT_TRUE(cGdiUtils::SaveJpeg(&image, Lib("low.jpg"), 10));
    ASSERT_TRUE(cGdiUtils::SaveJpeg(&image, Lib("high.jpg"), 95));
    EXPECT_LT(ReadAll(Native("low.jpg")).size(), ReadAll(Native("high.jpg")).size());
    // The first 13 characters are the line with format and size. The pixels are left out because
    // JPEG does not keep them exactly, unlike the LZW-compressed TIFF below, which must return
    // them all.
    EXPECT_EQ(PilPixels(Native("high.jpg")).substr(0, 13), "JPEG 160 120\n");

    ASSERT_TRUE(cGdiUtils::SaveTiff(&image, Lib("out.tif")));
    EXPECT_NE(Run("/usr/bin/tiffinfo", {Native("out.tif")}).find("Compression Scheme: LZW"), std::string::npos);
    EXPECT_EQ(PilPixels(Native("out.tif")), "TIFF 160 120\n" + TestSupport::Hex(image.Pixels(), image.Stride() * 120) + "\n");
}

TEST_F(cGdiUtilsTest, ConcurrentJpegSavesKeepTheirOwnQuality)
{
    const pf::Image image = TestImage(96, 64);
    const unsigned qualities[] = {5, 35, 65, 95};
    std::vector<std::vector<uint8_t>> reference;
    for (unsigned quality : qualities)
    {
        // Saving writes a status to the image, so the const original is copied for each save here
        // and for each thread below.
        pf::Image copy = image;
        ASSERT_TRUE(cGdiUtils::SaveJpeg(&copy, Lib("ref" + std::to_string(quality) + ".jpg"), quality));
        reference.push_back(ReadAll(Native("ref" + std::to_string(quality) + ".jpg")));
    }
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread keeps to its own image copy, file names and quality, so the encoder
            // behind SaveJpeg is what they share. A quality leaking from one save into another
            // would give bytes that differ from the reference made beforehand on a single thread.
            pf::Image copy = image;
            for (int round = 0; round < 20; ++round)
                cGdiUtils::SaveJpeg(&copy, Lib("t" + std::to_string(t) + "_" + std::to_string(round) + ".jpg"), qualities[t]);
        });
    for (std::thread& thread : threads)
        thread.join();
    // The threads do not check what SaveJpeg returned; a failed save is caught here, because its
    // file then does not match the reference.
    for (size_t t = 0; t < 4; ++t)
        for (int round = 0; round < 20; ++round)
            ASSERT_EQ(ReadAll(Native("t" + std::to_string(t) + "_" + std::to_string(round) + ".jpg")), reference[t])
                << "quality " << qualities[t] << ", round " << round;
}
