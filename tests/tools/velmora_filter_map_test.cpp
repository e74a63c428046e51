// velmora-filter with a one-channel PNG guide (8 and 16 bits): a one-channel
// PNG of the guide's depth whose values are the library's for the same pixels,
// or with --mask-as-alpha the photo with them as its alpha; --mask-as-alpha
// without a map guide is refused.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_image.h"
#include "tool_runs.h"
#include "tools/velmora_filter/file_access.h"
#include "tools/velmora_filter/image_io.h"
#include "tools/velmora_filter/map_png.h"

namespace {

namespace fs = std::filesystem;
using velmora_tools::MapImage;
using velmora_tools::RgbImage;

// A soft disc of the photo's size / 4, of `bitDepth` bits.
MapImage discMask(int width, int height, int bitDepth) {
    // Size in bytes, so a 16-bit map takes two for each pixel: 24 x 15 pixels give 720.
    MapImage m{width, height, bitDepth, std::vector<unsigned char>(static_cast<size_t>(width) * height * bitDepth / 8)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The centre lies at 45 % of the width, so the disc is not symmetric left to right and
            // a mirrored result would differ.
            const double d = std::hypot(x - width * 0.45, y - height * 0.5);
            // A ramp 3 pixels wide at the disc's edge. For a width of 24 the radius is 7.2: a
            // distance of 7.2 or more gives 0, 5.7 gives 0.5, and 4.2 or less gives 1.
            const double v = std::clamp((width * 0.3 - d) / 3.0, 0.0, 1.0);
            const size_t i = static_cast<size_t>(y) * width + x;
            if (bitDepth == 8) {
                m.pixels[i] = static_cast<unsigned char>(std::lround(v * 255));
            } else {
                const uint16_t u = static_cast<uint16_t>(std::lround(v * 65535));
                // Samples are stored in the machine's own byte order. memcpy writes them because a
                // byte vector may not be accessed through a uint16_t pointer.
                std::memcpy(&m.pixels[i * 2], &u, 2);
            }
        }
    return m;
}

// What the library gives for `photo` and `mask` (the tool's defaults: per-channel, eps of this GPU).
MapImage libraryResult(const RgbImage& photo, const MapImage& mask) {
    const int bytes = mask.bitDepth / 8;
    const int format = bytes == 2 ? GUIDE_FILTER_GPU_R16 : GUIDE_FILTER_GPU_R8;
    MapImage out{photo.width, photo.height, mask.bitDepth,
                 std::vector<unsigned char>(static_cast<size_t>(photo.width) * photo.height * bytes)};
    // The image struct holds a plain pointer for inputs and outputs alike, hence the casts. Rows
    // are packed, with the pitch in bytes: 97 pixels of RGB make 291.
    const GuideFilterGpuImage in = {const_cast<unsigned char*>(photo.pixels.data()), photo.width,
                                    photo.height, photo.width * 3, GUIDE_FILTER_GPU_RGB8};
    const GuideFilterGpuImage small = {const_cast<unsigned char*>(mask.pixels.data()), mask.width,
                                       mask.height, mask.width * bytes, format};
    const GuideFilterGpuImage result = {out.pixels.data(), out.width, out.height, out.width * bytes, format};
    // Zero-filled, so the options not set below stay 0. structSize has to be set by the caller,
    // since it tells the library how large a struct it was given.
    GuideFilterGpuOptions toolDefault{};  // the model the tool fits when given none
    toolDefault.structSize = sizeof toolDefault;
    toolDefault.model = GUIDE_FILTER_GPU_MODEL_COLOR;
    EXPECT_EQ(guideFilterGpuEx(&in, &small, &result, &toolDefault), 0) << guideFilterGpuLastError();
    return out;
}

// The one-channel check comes before decoding, so an RGB file written by mistake is reported as
// such. EXPECT is used because the function returns a value.
MapImage readMap(const std::string& path) {
    std::vector<unsigned char> bytes;
    std::string error;
    MapImage map;
    EXPECT_TRUE(velmora_tools::readInputFile(path, bytes, error)) << error;
    EXPECT_TRUE(velmora_tools::isOneChannelPng(bytes));
    EXPECT_TRUE(velmora_tools::decodeMapPng(bytes, map, error)) << error;
    return map;
}

class FilterToolMaps : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("velmora_filter_maps_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // Both sides are odd, so neither the rows nor the ratio to the 24x15 masks come out even.
        photo_ = tool_runs::makeImage(97, 61, 5);
        std::string error;
        // A fatal failure in SetUp keeps the test body from running without its photo.
        ASSERT_TRUE(velmora_tools::saveImage(path("photo.png"), photo_, error)) << error;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
    RgbImage photo_;
};

TEST_F(FilterToolMaps, AOneChannelGuideGivesAOneChannelPngOfItsDepth) {
    // Both depths use the same file names; the exit code is checked before out.png is read, so a
    // map left by the 8-bit round is not taken for the 16-bit one.
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        const MapImage mask = discMask(24, 15, depth);
        std::string error;
        ASSERT_TRUE(velmora_tools::saveMapPng(path("mask.png"), mask, 4, error)) << error;
        const tool_runs::RunResult run =
            tool_runs::runTool({path("photo.png"), path("mask.png"), path("out.png")}, dir_);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const MapImage out = readMap(path("out.png"));
        EXPECT_EQ(out.bitDepth, depth);
        // Exact equality: PNG loses nothing, and the tool and this process run the same library on
        // the same pixels.
        EXPECT_EQ(out.pixels, libraryResult(photo_, mask).pixels);
    }
}

TEST_F(FilterToolMaps, MaskAsAlphaWritesThePhotoWithTheMap) {
    const MapImage mask = discMask(24, 15, 8);
    std::string error;
    ASSERT_TRUE(velmora_tools::saveMapPng(path("mask.png"), mask, 4, error)) << error;
    const tool_runs::RunResult run = tool_runs::runTool(
        {"--mask-as-alpha", path("photo.png"), path("mask.png"), path("cutout.png")}, dir_);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The RGB decoder drops alpha: the photo's colours come back as they were.
    RgbImage colours;
    ASSERT_TRUE(velmora_tools::loadImage(path("cutout.png"), colours, error)) << error;
    EXPECT_EQ(colours.pixels, photo_.pixels);
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(velmora_tools::readInputFile(path("cutout.png"), bytes, error)) << error;
    // A PNG starts with 8 signature bytes and 8 of chunk length and type. Width and height follow
    // at 16 and 20, the bit depth at 24 and the colour type at 25.
    EXPECT_EQ(bytes.at(25), 6);  // PNG colour type RGBA
    // The photo serves as its own guide here. It is a valid PNG but has three channels, so the
    // refusal rests on the channel count.
    const tool_runs::RunResult refused = tool_runs::runTool(
        {"--mask-as-alpha", path("photo.png"), path("photo.png"), path("bad.png")}, dir_);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "velmora-filter: --mask-as-alpha needs a one-channel PNG guide (a mask)\n");
    EXPECT_FALSE(fs::exists(path("bad.png")));
}

}  // namespace
