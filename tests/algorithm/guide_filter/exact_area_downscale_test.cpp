/*
 * Tests the downscale that weights source pixels by integer overlaps and so needs no weight table.
 * The fixture brings up a GL runtime, plans a stage, compiles it, runs it on an uploaded texture
 * and reads the result back as RGBA8. That result is compared with hand-worked values, with a CPU
 * model and with the table-driven body. The plain tests at the end need no context: they cover the
 * size limits, the generated text and the CPU filter model.
 */
#include <GLES3/gl31.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "algorithm/guide_filter/downscale/downscale_program.h"
#include "algorithm/guide_filter/gpu_guide_filter.h"
#include "algorithm/guide_filter/gpu_guide_filter_builders.h"
#include "cpu_guided_filter.h"
#include "runtime/opengles/opengles_runtime.h"
#include "context_limits.h"

namespace {

namespace pipeline = velmora::guide_pipeline;
using pipeline::DownscaleWorkGroup;

// Two shapes of work group, since the result must not depend on how the output is divided among
// groups.
constexpr DownscaleWorkGroup kSquareGroup = {4, 4};
constexpr DownscaleWorkGroup kWideGroup = {32, 4};

pipeline::FilterGeometry geometryOf(int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
    pipeline::FilterGeometry g;
    g.srcWidth = srcWidth;
    g.srcHeight = srcHeight;
    g.smallWidth = dstWidth;
    g.smallHeight = dstHeight;
    return g;
}

struct SourceImage {
    int width;
    int height;
    int channels;  // 3 or 4, tightly packed rows
    std::vector<unsigned char> bytes;
};

// A fixed seed gives the same bytes on each run, so a failing case can be repeated.
std::vector<unsigned char> randomBytes(size_t count, uint32_t seed) {
    std::vector<unsigned char> bytes(count);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(byte(random));
    return bytes;
}

SourceImage randomImage(int width, int height, int channels, uint32_t seed) {
    return {width, height, channels,
            randomBytes(static_cast<size_t>(width) * height * channels, seed)};
}

// An immutable texture holding `image`, nearest filtering.
GLuint uploadSource(const SourceImage& image) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, image.channels == 4 ? GL_RGBA8 : GL_RGB8, image.width,
                   image.height);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Rows are tightly packed, but GL assumes 4-byte row alignment by default. An RGB row 13803
    // pixels wide is 41409 bytes, and GL would skip 3 bytes after each one, shifting the rows and
    // reading past the buffer.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width, image.height,
                    image.channels == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, image.bytes.data());
    // Back to the GL default, because this is context state and would affect later uploads.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

GLuint makeRgba8Target(int width, int height) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Storage is immutable because OpenGL ES 3.1 lets only immutable textures be bound as images
    // for a compute shader to write.
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// Tightly packed RGBA8 rows of `texture` through a framebuffer.
std::vector<unsigned char> readRgba8(GLuint texture, int width, int height) {
    // Image writes from a compute shader are not ordered with framebuffer reads by themselves;
    // without this barrier the read could return old pixels.
    glMemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // Stays zero when the framebuffer is incomplete: the size is still right, but the alpha of 0
    // gives it away where alpha is checked. RGBA rows are always a multiple of 4 bytes, so the
    // default pack alignment adds no padding.
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return pixels;
}

struct Difference {
    int max = 0;
    double mean = 0.0;
    int alphaNot255 = 0;
};

// Over the colour channels; alpha only counted where it is not 255.
Difference compareRgba(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    // The loop runs over the length of a and indexes b with it, so callers must first make sure
    // that the sizes match.
    Difference d;
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) {
            d.alphaNot255 += a[i] != 255;
            continue;
        }
        const int diff = std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
        d.max = std::max(d.max, diff);
        sum += diff;
    }
    // Three of every four bytes are colour, so 16 bytes give 12 samples. Empty input would divide
    // 0 by 0.
    d.mean = sum / (static_cast<double>(a.size()) / 4 * 3);
    return d;
}

// Owns the GL context that the stages run in. The filter is a member, so it is constructed before
// SetUp creates the runtime and destroyed after TearDown has deleted it.
class ExactAreaDownscale : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_ = new velmora::OpenGLESRuntime(nullptr, EGPU_PRECISION_HIGH, true, false);
        // A fatal failure here skips the test body, but TearDown still runs and frees the runtime.
        ASSERT_TRUE(runtime_->isRuntimeAvaliable());
    }
    void TearDown() override {
        runtime_->release();
        delete runtime_;
    }

    // The pipeline's downscale stage of `plan` on `image`, read back as RGBA8.
    std::vector<unsigned char> runStage(pipeline::DownscaleStage& stage, const SourceImage& image,
                                        const pipeline::FilterGeometry& geometry) {
        // Compiles the planned source with the filter's own program builder. An empty result
        // stands for a failure, which callers notice by its size.
        stage.program.reset(filter_.createComputeProgram(stage.plan.source.c_str()));
        if (!stage.program) return {};
        const GLuint source = uploadSource(image);
        const GLuint target = makeRgba8Target(geometry.smallWidth, geometry.smallHeight);
        // Uniform and dispatch calls act on the current program, so it is made current before the
        // parameters are bound and stays so until the dispatch is issued.
        glUseProgram(stage.program.get());
        pipeline::bindDownscaleParams(stage);
        pipeline::dispatchDownscale(stage, source, target, geometry);
        glUseProgram(0);
        // The pixels are copied out before the textures are deleted below.
        std::vector<unsigned char> pixels =
            readRgba8(target, geometry.smallWidth, geometry.smallHeight);
        glDeleteTextures(1, &source);
        glDeleteTextures(1, &target);
        return pixels;
    }

    std::vector<unsigned char> runExact(const SourceImage& image, int dstWidth, int dstHeight,
                                        DownscaleWorkGroup group) {
        const pipeline::FilterGeometry g = geometryOf(image.width, image.height, dstWidth, dstHeight);
        pipeline::DownscaleStage stage;
        // A refused plan returns an empty vector, so the size check in the caller reports it.
        if (pipeline::planExactDownscale(g, group, &stage.plan) != 0) return {};
        return runStage(stage, image, g);
    }

    // The table-driven body of the same size pair; empty when its table does not close.
    std::vector<unsigned char> runTable(const SourceImage& image, int dstWidth, int dstHeight) {
        const pipeline::FilterGeometry g = geometryOf(image.width, image.height, dstWidth, dstHeight);
        pipeline::DownscaleStage stage;
        GLint64 maxBlock = 0;
        // The table body has to know how large a uniform block this driver takes, because its
        // tables may need to go elsewhere.
        glGetInteger64v(GL_MAX_UNIFORM_BLOCK_SIZE, &maxBlock);
        if (pipeline::planDownscale(g, kSquareGroup, velmora::calcAreaParamsOf(filter_), maxBlock,
                                    &stage.plan) != 0)
            return {};
        return runStage(stage, image, g);
    }

    velmora::OpenGLESRuntime* runtime_ = nullptr;
    velmora::CGpuGuideFilter filter_;
};

// A 3 x 3 image to 2 x 2: along each axis the weights are (2, 1) and (1, 2)
// over a divisor of 3, so the centre pixel counts 1/9 in every output and the
// corner pixel 4/9 in its own.
TEST_F(ExactAreaDownscale, WeightsAreTheIntegerOverlaps) {
    SourceImage image{3, 3, 4, std::vector<unsigned char>(3 * 3 * 4, 0)};
    // The index is (y * width + x) * 4 + channel. All other bytes are 0, alpha included, so the
    // 255 expected in each output's alpha must come from the shader and not from averaging.
    image.bytes[(1 * 3 + 1) * 4 + 0] = 225;  // centre, red
    image.bytes[0] = 90;                     // corner (0, 0), red
    image.bytes[(2 * 3 + 2) * 4 + 1] = 27;   // corner (2, 2), green
    for (DownscaleWorkGroup group : {kSquareGroup, kWideGroup}) {
        const std::vector<unsigned char> out = runExact(image, 2, 2, group);
        ASSERT_EQ(out.size(), 16u);
        // The centre adds 225 / 9 = 25 to the red of all four outputs. The first also gets 90 * 4
        // / 9 = 40 from its corner, making 65, and the last gets 27 * 4 / 9 = 12 in green. Each
        // corner pixel lies outside the other three footprints, so it adds nothing there.
        const unsigned char expected[16] = {65, 0, 0, 255, 25, 0, 0, 255,  //
                                            25, 0, 0, 255, 25, 12, 0, 255};
        EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.end()),
                  std::vector<unsigned char>(expected, expected + 16))
            << "group " << group.x << "x" << group.y;
    }
}

struct ModelCase {
    const char* name;
    int srcWidth, srcHeight, dstWidth, dstHeight;
    int channels;
    DownscaleWorkGroup group;
};

// Against the CPU model of the exact downscale, including pairs whose weight
// table does not close within its 1500 entries.
TEST_F(ExactAreaDownscale, MatchesTheCpuModelForAnySizePair) {
    // Each output pixel needs its own entry when the sizes share no factor: 4000 to 1501 would
    // take 1501 entries, one too many. The exact body must handle such widths, equal lengths on
    // one axis and pairs that do close, with 3 and 4 channels.
    const ModelCase cases[] = {
        {"12 MP to 1501x750 (table refuses the width)", 4000, 3000, 1501, 750, 3, kSquareGroup},
        {"1080p to 1919x1079 (table refuses both)", 1920, 1080, 1919, 1079, 4, kWideGroup},
        {"13803 to 13271 wide", 13803, 3, 13271, 2, 3, kWideGroup},
        {"odd sizes 7x5 to 3x2", 7, 5, 3, 2, 4, kSquareGroup},
        {"equal heights 640x480 to 640x240", 640, 480, 640, 240, 3, kWideGroup},
        {"equal widths 480x640 to 240x640", 480, 640, 240, 640, 4, kSquareGroup},
        {"closing pair 1080x1920 to 480x1080", 1080, 1920, 480, 1080, 3, kSquareGroup},
    };
    uint32_t seed = 1;
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Some devices cannot hold the widest sources, so those cases are left out. The seed
        // advances only for cases that run, so a skipped case changes the random images of the
        // ones after it.
        if (velmora_test::beyondTextureLimit(c.name, c.srcWidth, c.srcHeight)) continue;
        ASSERT_TRUE(pipeline::exactAreaDownscaleFits(
            geometryOf(c.srcWidth, c.srcHeight, c.dstWidth, c.dstHeight)));
        const SourceImage image = randomImage(c.srcWidth, c.srcHeight, c.channels, seed++);
        const std::vector<unsigned char> gpu = runExact(image, c.dstWidth, c.dstHeight, c.group);
        const std::vector<unsigned char> model = velmora_test::cpuExactAreaDownscale(
            image.bytes.data(), c.channels, static_cast<size_t>(c.srcWidth) * c.channels,
            c.srcWidth, c.srcHeight, c.dstWidth, c.dstHeight);
        // Also catches a failed plan or program, whose result is empty, before the comparison
        // indexes both buffers.
        ASSERT_EQ(gpu.size(), model.size());
        const Difference d = compareRgba(gpu, model);
        std::printf("[ model    ] %-44s max %d mean %.5f\n", c.name, d.max, d.mean);
        // One step of difference is allowed for rounding a mean to 8 bits; a wrong weight or a
        // shifted footprint on random pixels would show as far more.
        EXPECT_LE(d.max, 1);
        EXPECT_EQ(d.alphaNot255, 0);
    }
}

// Where the weight table closes, both downscales compute the same means.
TEST_F(ExactAreaDownscale, AgreesWithTheTableBodyWhereTheTableCloses) {
    // 4000 to 1440 and 3000 to 1080 both reduce to 25 : 9, so those tables close after 9 entries.
    // The other cases cover whole ratios on both axes and a single fractional one.
    const ModelCase cases[] = {
        {"both fractional 4000x3000 to 1440x1080", 4000, 3000, 1440, 1080, 3, kWideGroup},
        {"whole ratios 4000x3000 to 1000x750", 4000, 3000, 1000, 750, 4, kSquareGroup},
        {"fractional height 1920x1080 to 960x480", 1920, 1080, 960, 480, 3, kSquareGroup},
    };
    uint32_t seed = 100;
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SourceImage image = randomImage(c.srcWidth, c.srcHeight, c.channels, seed++);
        const std::vector<unsigned char> exact = runExact(image, c.dstWidth, c.dstHeight, c.group);
        // The table body runs with the square group even where the exact body uses the wide one.
        const std::vector<unsigned char> table = runTable(image, c.dstWidth, c.dstHeight);
        // Needed before the size check: two empty results would have equal sizes, and the
        // comparison would then find a largest difference of 0 and pass.
        ASSERT_FALSE(table.empty());
        ASSERT_EQ(exact.size(), table.size());
        const Difference d = compareRgba(exact, table);
        std::printf("[ table    ] %-44s max %d mean %.5f\n", c.name, d.max, d.mean);
        EXPECT_LE(d.max, 1);
    }
}

TEST(ExactAreaDownscaleLimits, IntegerSpansMustFitIn32Bits) {
    // The length of an axis times its output length decides. 32768 * 32768 = 1,073,741,824 fits a
    // signed 32-bit integer, while 65536 * 32769 = 2,147,549,184 exceeds the maximum of
    // 2,147,483,647. Both axes are checked, and zero or negative lengths are refused as well.
    EXPECT_TRUE(pipeline::exactAreaDownscaleFits(geometryOf(32768, 32768, 32768, 32768)));
    EXPECT_TRUE(pipeline::exactAreaDownscaleFits(geometryOf(16384, 1, 16383, 1)));
    EXPECT_FALSE(pipeline::exactAreaDownscaleFits(geometryOf(65536, 8, 32769, 4)));
    EXPECT_FALSE(pipeline::exactAreaDownscaleFits(geometryOf(8, 65536, 4, 32769)));
    EXPECT_FALSE(pipeline::exactAreaDownscaleFits(geometryOf(0, 8, 4, 4)));
    EXPECT_FALSE(pipeline::exactAreaDownscaleFits(geometryOf(8, 8, 4, -1)));
    pipeline::DownscalePlan plan;
    // The planner must refuse these sizes too, so that a caller who skips the fit check gets an
    // error instead of a shader whose integers overflow.
    EXPECT_NE(pipeline::planExactDownscale(geometryOf(65536, 8, 32769, 4), kWideGroup, &plan), 0);
}

TEST(ExactAreaDownscaleSource, DeclaresTheWorkGroupItIsGiven) {
    pipeline::DownscalePlan plan;
    ASSERT_EQ(pipeline::planExactDownscale(geometryOf(1920, 1080, 1919, 1079), kWideGroup, &plan), 0);
    EXPECT_EQ(plan.body, pipeline::DownscaleBody::kExactArea);
    // The overlaps are worked out from the sizes alone, so the plan carries no tables and its
    // parameter block has size 0.
    EXPECT_TRUE(plan.widthTable.empty() && plan.heightTable.empty());
    EXPECT_EQ(pipeline::paramsBlockSize(plan), 0);
    const std::string& text = plan.source;
    EXPECT_EQ(text.rfind("#version 310 es\n", 0), 0u);
    // The group is 32 x 4 here, so a generator that always wrote 4 x 4 would fail.
    EXPECT_NE(text.find("layout (local_size_x =32,local_size_y =4,local_size_z = 1) in;\n"),
              std::string::npos);
    EXPECT_NE(text.find("uniform ivec4 area_sizes;"), std::string::npos);
}

// The filter model with the exact downscale: the same image as with the table
// where both compute the same means (area 9 never rounds a tie), and an image
// where the table refuses the width (1600 entries).
TEST(ExactAreaDownscaleModel, FilterModelTakesTheExactDownscaleWhenAskedTo) {
    using velmora_test::AreaDownscale;
    struct Pair {
        int srcWidth, srcHeight, smallWidth, smallHeight;
    };
    // The first pair has whole ratios of 3 on both axes. In the second, 4001 and 1600 share no
    // factor, so the width would need 1600 entries, over the limit of 1500.
    for (const Pair p : {Pair{90, 60, 30, 20}, Pair{4001, 6, 1600, 3}}) {
        SCOPED_TRACE(p.srcWidth);
        const int alignment = velmora_test::imageAlignment(p.srcWidth, p.srcHeight);
        const size_t pitch = velmora_test::rgbPitch(p.srcWidth, alignment);
        const std::vector<unsigned char> input = randomBytes(pitch * p.srcHeight, 7);
        const std::vector<unsigned char> guide =
            randomBytes(velmora_test::rgbPitch(p.smallWidth, 4) * p.smallHeight, 8);
        velmora_test::CpuFilterRequest request{input.data(), guide.data(), p.srcWidth,
                                               p.srcHeight, p.smallWidth, p.smallHeight, 1.0f,
                                               velmora_test::MeanStorage::kFloat32};
        // Both runs use the same request, and only the downscale choice changes between them, so a
        // difference can come from nothing else.
        const std::vector<unsigned char> table = velmora_test::cpuGuidedFilter(request);
        request.downscale = AreaDownscale::kExact;
        const std::vector<unsigned char> exact = velmora_test::cpuGuidedFilter(request);
        // Every row but the last takes a full pitch; the last ends after its pixels, without
        // padding. This holds for both pairs, so the exact downscale gives a full image even where
        // the table run returns nothing.
        ASSERT_EQ(exact.size(), (p.srcHeight - 1) * pitch + p.srcWidth * 3);
        // A mean over 9 pixels is n / 9, which can't end in one half: 2n would have to equal 9
        // times an odd number. Both downscales therefore round the same way, and the images can be
        // compared for equality.
        if (p.srcWidth % p.smallWidth == 0)
            EXPECT_EQ(exact, table);
        else
            EXPECT_TRUE(table.empty());
    }
}

}  // namespace
