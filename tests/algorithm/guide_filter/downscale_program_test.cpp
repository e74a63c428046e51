/*
 * Checks the compute shader that guideFilterGpu builds for its downscale, by way of the fault
 * hooks that record shader sources, refuse GL calls and override limits. One test compares the
 * start of the generated text for each mix of whole and fractional ratios. The other runs the full
 * filter twice with different uniform block limits and expects equal output bytes wherever the
 * tables are stored.
 */
#include <GLES3/gl31.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algorithm/velmora_gpu_handle.h"
#include "algorithm/velmora_gpu_image.h"
#include "filter_test_images.h"
#include "gl_fault.h"
#include "gl_fault_pipeline.h"
#include "log_capture.h"
#include "context_limits.h"

namespace fault = velmora_test::fault;

namespace {

// Compared byte for byte, odd spacing included, so a change of whitespace or work-group size in
// the generator has to be repeated here.
const std::string kHeader =
    "#version 310 es\n    precision highp float;\n  \n"
    "layout (local_size_x =4,local_size_y =4,local_size_z = 1) in;\n";
const std::string kBodyStart =
    "\nuniform highp sampler2D srcTexture;\n"
    "layout (rgba8, binding = 1) writeonly uniform highp image2D output_image;\n";

struct SourceCase {
    const char* name;
    int srcWidth, srcHeight, smallWidth, smallHeight;
    const char* block;         // between the work-group line and the body
    const char* integerParam;  // the body's integer uniform
};

// The compute text generated for a size pair, captured as it goes to the
// driver; the program object is then refused so the call stops there.
TEST(DownscaleProgram, TextDeclaresExactlyTheTablesOfTheSizePair) {
    // An axis gets a table only when its ratio is fractional, with one vec4 per entry. 1080 to 480
    // reduces to 9 : 4 and needs 4 entries; 1920 to 1080 reduces to 16 : 9 and needs 9. The
    // integer uniform grows with the tables: ivec2 for none, ivec3 for one and ivec4 for two.
    const SourceCase cases[] = {
        {"whole ratios", 1920, 1080, 640, 360, "", "uniform ivec2 scale_ratio;\n"},
        {"fractional width", 1080, 1920, 480, 960,
         "layout (std140) uniform filter_params {\nvec4 w_params_info[4];\n};\n",
         "uniform ivec3 wh_params;\n"},
        {"fractional height", 1920, 1080, 960, 480,
         "layout (std140) uniform filter_params {\nvec4 h_params_info[4];\n};\n",
         "uniform ivec3 wh_params;\n"},
        {"both fractional", 1080, 1920, 480, 1080,
         "layout (std140) uniform filter_params {\nvec4 w_params_info[4];\nvec4 h_params_info[9];\n};\n",
         "uniform ivec4 wh_params;\n"},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        fault::reset();
        fault::clearPipelineLog();
        fault::failCall("glCreateProgram");
        const int alignment = velmora_test::imageAlignment(c.srcWidth, c.srcHeight);
        const velmora_test::RgbImage input =
            velmora_test::blankImage(c.srcWidth, c.srcHeight, alignment, 100);
        const velmora_test::RgbImage guide =
            velmora_test::blankImage(c.smallWidth, c.smallHeight, 4, 100);
        velmora_test::RgbImage output = velmora_test::blankImage(c.srcWidth, c.srcHeight, alignment, 0);
        velmora_test::LogCapture capture;
        EXPECT_EQ(guideFilterGpu(input.data(), guide.data(), output.data(), c.srcHeight, c.srcWidth,
                                 c.smallHeight, c.smallWidth),
                  -11);
        const std::vector<std::string> sources = fault::shaderSources();
        // A single source shows that the call gave up at the first program and generated no later
        // stage.
        ASSERT_EQ(sources.size(), 1u);
        const std::string expected = kHeader + c.block + kBodyStart + c.integerParam;
        // Only the declarations are pinned; the rest of the body may change freely.
        EXPECT_EQ(sources[0].substr(0, expected.size()), expected);
        // The failed call must also have released whatever GL objects it had created by then.
        EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());
    }
}

// Tables of 1021 + 577 entries (25,568 bytes) beyond a 16 KiB uniform block
// go to a storage block, and the output keeps the bytes of the driver's limit
// (a uniform block where the driver takes one of that size).
TEST(DownscaleProgram, TablesBeyondTheUniformBlockLimitKeepTheBytes) {
    // 1021 shares no factor with 1920, nor 577 with 1080, so neither table closes before the last
    // output pixel and each has one entry per pixel. An entry takes 16 bytes, the size of a vec4.
    constexpr long long kTableBytes = (1021 + 577) * 16;
    const long long driverLimit = velmora_test::libraryContextLimit(GL_MAX_UNIFORM_BLOCK_SIZE);
    const int srcWidth = 1920, srcHeight = 1080, smallWidth = 1021, smallHeight = 577;
    const int alignment = velmora_test::imageAlignment(srcWidth, srcHeight);
    velmora_test::RgbImage input = velmora_test::patternImage(velmora_test::Pattern::kPhoto,
                                                              srcWidth, srcHeight, alignment, 3);
    velmora_test::RgbImage guide =
        velmora_test::guideFor(velmora_test::Pattern::kPhoto, smallWidth, smallHeight, 3);
    std::vector<unsigned char> outputs[2];
    const long long limits[2] = {0, 16384};  // 0: the driver's
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(limits[run]);
        fault::reset();
        fault::clearPipelineLog();
        // Set after the reset and before the call, since the context reads its limits when the
        // filter starts.
        if (limits[run] != 0) fault::overrideLimit(GL_MAX_UNIFORM_BLOCK_SIZE, limits[run]);
        velmora_test::RgbImage output = velmora_test::blankImage(srcWidth, srcHeight, alignment, 0);
        ASSERT_EQ(guideFilterGpu(input.data(), guide.data(), output.data(), srcHeight, srcWidth,
                                 smallHeight, smallWidth),
                  0)
            << guideFilterGpuLastError();
        outputs[run] = output.bytes;
        bool storage = false;
        // The log holds the sources of all stages, so one match anywhere is enough.
        for (const std::string& source : fault::shaderSources())
            storage = storage || source.find("readonly buffer filter_params") != std::string::npos;
        // With 16384 the tables cannot fit and storage is expected. The other run depends on the
        // device: a driver limit of 65536 keeps the uniform block, while one of 16384 uses storage
        // in both runs.
        EXPECT_EQ(storage, (limits[run] != 0 ? limits[run] : driverLimit) < kTableBytes);
    }
    fault::clearPipelineLog();
    EXPECT_TRUE(outputs[0] == outputs[1]);
}

}  // namespace
