// The image set the build draws for the plugin, read back with libpng: every file the plugin
// looks for is there, the base images are opaque and of one size, and the overlays are clear but
// for a shape with hard edges (what the composed-image checks rely on).
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "PluginRun.h"
#include "PngCheck.h"

namespace EndToEnd
{
namespace
{

TEST(ImageSet, BuildDrawsEveryImageThePluginLooksFor)
{
    const std::string images = std::string(QUENSTREL_BUILD_DIR) + "/images/";
    struct Case
    {
        const char* file;
        uint32_t size;
        bool base;
    } cases[] = {
        {"button/general_mute_00@2x.png", 288, true},
        {"button/general_mute_01@2x.png", 288, true},
        {"button/general_dual_record_arm_00@2x.png", 288, true},
        {"button/general_dual_record_arm_01@2x.png", 288, true},
        {"button/general_dual_record_arm_10@2x.png", 288, true},
        {"button/general_dual_record_arm_11@2x.png", 288, true},
        {"overlay/star.png", 288, false},
        {"overlay/ring.png", 288, false},
        {"overlay/cross.png", 144, false},
    };
    std::vector<uint32_t> centres;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        Rgba image;
        std::string error;
        ASSERT_TRUE(LoadPng(images + c.file, image, error)) << error;
        EXPECT_EQ(image.width, c.size);
        EXPECT_EQ(image.height, c.size);
        size_t opaque = 0, clear = 0;
        for (size_t i = 3; i < image.pixels.size(); i += 4)
        {
            opaque += image.pixels[i] == 255;
            clear += image.pixels[i] == 0;
        }
        if (c.base)
        {
            EXPECT_EQ(opaque, size_t(c.size) * c.size);
            const uint8_t* p = image.At(c.size / 2, c.size / 2);
            centres.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
        else
        {
            EXPECT_EQ(opaque + clear, size_t(c.size) * c.size) << "edges must be hard";
            EXPECT_GT(opaque, 0u);
            EXPECT_GT(clear, 0u);
        }
    }
    // Each state of a button looks different from the others.
    EXPECT_NE(centres[0], centres[1]);
    for (size_t i = 2; i < 6; ++i)
        for (size_t j = i + 1; j < 6; ++j)
            EXPECT_NE(centres[i], centres[j]) << i << " " << j;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The image set belongs to the plugin: a build configured without its tests still draws it as
// part of everything it builds, and installs it beside bin/ and lib/. Configured only, and the
// build's commands listed: drawing it needs the library, which is not compiled again here.
TEST(ImageSet, ABuildWithoutTheTestsDrawsAndInstallsItToo)
{
    TempDir dir;
    const std::string build = dir.Path() + "/build";
    ChildProcess configure(QUENSTREL_CMAKE_COMMAND, {"-S", QUENSTREL_SOURCE_DIR, "-B", build, "-G", "Ninja",
                                                     "-DQUENSTREL_TESTS=OFF", "-DQUENSTREL_BENCH=OFF"});
    TestSupport::ChildResult result = configure.Wait(std::chrono::seconds(240));
    ASSERT_TRUE(result.exited && result.exitCode == 0) << configure.StdOut() << configure.StdErr();

    ChildProcess commands(QUENSTREL_CMAKE_COMMAND, {"--build", build, "--", "-t", "commands", "all"});
    result = commands.Wait(std::chrono::seconds(240));
    ASSERT_TRUE(result.exited && result.exitCode == 0) << commands.StdOut() << commands.StdErr();
    EXPECT_NE(commands.StdOut().find("/support/ImageSet " + build + "/images"), std::string::npos)
        << "no command of the build draws the images";

    const std::string install = ReadFile(build + "/cmake_install.cmake");
    EXPECT_NE(install.find("\"${CMAKE_INSTALL_PREFIX}/images\" TYPE DIRECTORY FILES \"" + build + "/images/\""),
              std::string::npos)
        << "the install rule of the images is missing:\n" << install;
}

TEST(PngDataUrl, DecodesOnlyStandardBase64OfAPng)
{
    std::string bytes;
    EXPECT_TRUE(DecodeBase64("TWFuIGlz", bytes));
    EXPECT_EQ(bytes, "Man is");
    EXPECT_TRUE(DecodeBase64("TWE=", bytes));
    EXPECT_EQ(bytes, "Ma");
    EXPECT_TRUE(DecodeBase64("TQ==", bytes));
    EXPECT_EQ(bytes, "M");
    for (const char* bad : {"TQ=", "T===", "TQ==TQ==", "TW-u", "TW_u"})
        EXPECT_FALSE(DecodeBase64(bad, bytes)) << bad;
    Rgba image;
    std::string error;
    EXPECT_FALSE(DecodePngDataUrl("data:image/png;base64,", image, error));
    EXPECT_FALSE(DecodePngDataUrl("data:image/jpeg;base64,TWFu", image, error));
}

}  // namespace
}  // namespace EndToEnd
