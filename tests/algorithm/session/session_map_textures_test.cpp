// Texture frames of maps: a host's RGBA8 photo texture with a GL_R8 or
// GL_R16F mask texture as the guide gives, in the host's GL_R8 or GL_R16F
// output texture, what the memory path gives for the same values (R8 frames
// within a step: the quad combine against the compute one; R16F in its half
// float); a host's GL_R8 or GL_R16F input texture is a grey photo, as the same
// values from memory are, its own parameters untouched; mixed channels and
// the grid with a one-channel input are refused.

#include <GLES3/gl31.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "cpu_map_filter.h"
#include "host_context.h"

using velmora_test::HostBinding;
using velmora_test::HostContext;

namespace {

// Runs the same pixels through a session twice, once as memory frames and once as host textures,
// and compares the results pixel by pixel. Pictures are made by formula, uploaded with texture(),
// described to the library by frameOf() or named(), and read back by readRed() or readBytes(). The
// memory result is the reference in the first two tests; the third expects an error code, an exact
// message and an unwritten output. Each test uses one session for all its cases, destroys it after
// the loop and checks the host last. The GL helpers leave the 2D texture and framebuffer bindings
// at 0.
constexpr int kWidth = 129, kHeight = 97, kSmallWidth = 43, kSmallHeight = 33;

// `pixels` is read as tightly packed rows. Null allocates the storage but leaves its contents
// undefined, which is only good for an output. glTexImage2D makes the storage mutable, and only
// level 0 exists.
GLuint texture(GLenum internalFormat, GLenum format, GLenum type, int width, int height,
               const void* pixels) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // A full-size row is 129 bytes in R8 and 258 in R16F, neither a multiple of 4. At GL's default
    // alignment of 4 the rows would be taken as 132 or 260 bytes apart, which shears the picture
    // and can read past the end of the vector. The default is put back after the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The default minifying filter expects mipmaps, so without this a texture with only level 0
    // would be incomplete and sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

// Red of every texel of `name`, read through a framebuffer of the host's.
std::vector<float> readRed(GLuint name, bool halfFloat) {
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
    // The size comes from the constants and not from the texture, so `name` must be kWidth x
    // kHeight. readBytes() takes the size as arguments instead.
    std::vector<float> red(static_cast<size_t>(kWidth) * kHeight);
    if (halfFloat) {
        // GLES guarantees GL_RGBA with GL_FLOAT for reading a float framebuffer and GL_RGBA with
        // GL_UNSIGNED_BYTE for a normalised one. Either way a one-channel texture arrives as four
        // values a texel, with red at i * 4. Reading floats also keeps values above 1, which the
        // half float mask has.
        std::vector<float> rgba(red.size() * 4);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_FLOAT, rgba.data());
        for (size_t i = 0; i < red.size(); ++i) red[i] = rgba[i * 4];
    } else {
        std::vector<uint8_t> rgba(red.size() * 4);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        for (size_t i = 0; i < red.size(); ++i) red[i] = rgba[i * 4] / 255.0f;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return red;
}

// One scene at two sizes: a full-size photo of a red disc on a gradient, and a small soft-edged
// mask of the same disc in bytes and in half floats. `halfMask` takes its size from `mask`, so it
// must stay declared after it.
struct Photo {
    std::vector<uint8_t> rgba = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 4);
    std::vector<uint8_t> mask = std::vector<uint8_t>(static_cast<size_t>(kSmallWidth) * kSmallHeight);
    std::vector<uint16_t> halfMask = std::vector<uint16_t>(mask.size());
    Photo() {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = &rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
                // The disc has radius 30 around (60, 45), and the mask below uses the same centre
                // so that its edge follows the photo's. Outside it the sums stay within a byte:
                // red reaches 40 + 128 = 168, green 90 + 96 = 186, blue 150 + 39 = 189.
                const bool disc = std::hypot(x - 60.0, y - 45.0) < 30.0;
                p[0] = static_cast<uint8_t>(disc ? 220 : 40 + x);
                p[1] = static_cast<uint8_t>(disc ? 60 : 90 + y);
                p[2] = static_cast<uint8_t>(disc ? 50 : 150 + (x * y) % 40);
                p[3] = 255;
            }
        for (int y = 0; y < kSmallHeight; ++y)
            for (int x = 0; x < kSmallWidth; ++x) {
                // Maps a mask texel to the middle of its 3 x 3 block in the photo: texel (20, 15)
                // stands for (61, 46). The width ratio is exactly 129 / 43 = 3; the height ratio
                // 97 / 33 is only close to 3.
                const double d = std::hypot(x * 3.0 + 1 - 60.0, y * 3.0 + 1 - 45.0);
                // A ramp 8 pixels wide across the disc's edge: 1 up to 26 pixels from the centre,
                // 0 from 34 on. At 30 pixels it is 0.5, stored as byte 128 and as half float 1.5.
                const double v = std::clamp((34.0 - d) / 8.0, 0.0, 1.0);
                mask[static_cast<size_t>(y) * kSmallWidth + x] = static_cast<uint8_t>(std::lround(v * 255));
                // Scaled to a peak of 3, so the half float case covers values that an R8 mask
                // cannot hold.
                halfMask[static_cast<size_t>(y) * kSmallWidth + x] = velmora_test::halfOf(static_cast<float>(3.0 * v));
            }
    }
};

// Only the name and size are filled in; the other fields stay zero. The size given here must match
// the texture's storage.
GuideFilterGpuTexture named(GLuint name, int width, int height) {
    GuideFilterGpuTexture t{};
    t.texture = name;
    t.width = width;
    t.height = height;
    return t;
}

// Describes packed rows in one plane, with `bytes` per pixel: an RGBA8 photo row is 129 * 4 = 516
// bytes. The frame only points at `data`, so the buffer must outlive the call that uses it.
GuideFilterGpuFrame frameOf(const void* data, int width, int height, int format, int bytes) {
    GuideFilterGpuFrame f{};
    f.structSize = sizeof(f);
    f.width = width;
    f.height = height;
    f.pixelFormat = format;
    // The same plane type serves inputs and outputs and holds a non-const pointer, hence the cast.
    // Only a frame passed as the output may be written through, so that one must come from a
    // writable buffer.
    f.planes[0] = {const_cast<void*>(data), width * bytes, 0};
    return f;
}

// The memory frame runs first in each pass and sets the expected values; the texture frame then
// gets the same photo, mask and options.
TEST(SessionMapTextures, FilterTheHostsMaskTexturesLikeTheMemoryPath) {
    HostContext host(HostBinding::kCurrentHere);
    ASSERT_EQ(host.setUpFault(), "");
    GuideFilterGpuSession* session = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreateShared(&session, host.display(), host.context()), 0)
        << guideFilterGpuLastError();
    const Photo photo;
    GuideFilterGpuOptions options{};
    options.structSize = sizeof(options);
    options.model = GUIDE_FILTER_GPU_MODEL_COLOR;
    for (bool halfFloat : {false, true}) {
        SCOPED_TRACE(halfFloat ? "GL_R16F" : "GL_R8");
        const int format = halfFloat ? GUIDE_FILTER_GPU_R16F : GUIDE_FILTER_GPU_R8;
        const int bytes = halfFloat ? 2 : 1;
        // The two vectors have unrelated element types, so one side is cast to give the
        // conditional a common pointer type.
        const void* mask = halfFloat ? static_cast<const void*>(photo.halfMask.data()) : photo.mask.data();
        // Held as raw bytes for both formats, so an R16F result takes two entries per pixel.
        std::vector<uint8_t> memory(static_cast<size_t>(kWidth) * kHeight * bytes);
        const GuideFilterGpuFrame in = frameOf(photo.rgba.data(), kWidth, kHeight, GUIDE_FILTER_GPU_RGBA8, 4);
        const GuideFilterGpuFrame small = frameOf(mask, kSmallWidth, kSmallHeight, format, bytes);
        const GuideFilterGpuFrame out = frameOf(memory.data(), kWidth, kHeight, format, bytes);
        ASSERT_EQ(guideFilterGpuSessionProcessFrame(session, &in, &small, &out, &options), 0)
            << guideFilterGpuLastError();

        const GLenum internal = halfFloat ? GL_R16F : GL_R8;
        const GLenum type = halfFloat ? GL_HALF_FLOAT : GL_UNSIGNED_BYTE;
        // Known contents for the output before the frame, so that a call which reports success but
        // writes nothing does not match. As GL_HALF_FLOAT each value is 1.0; the R8 upload reads
        // only the first half of the buffer, as bytes.
        const std::vector<uint16_t> sentinel(static_cast<size_t>(kWidth) * kHeight, 0x3c00);
        const GLuint input = texture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, kWidth, kHeight, photo.rgba.data());
        const GLuint guide = texture(internal, GL_RED, type, kSmallWidth, kSmallHeight, mask);
        const GLuint output = texture(internal, GL_RED, type, kWidth, kHeight, sentinel.data());
        // The session works through a context shared with the host's. Uploads made in one context
        // must be complete before another can rely on them.
        glFinish();
        const GuideFilterGpuTexture tin = named(input, kWidth, kHeight);
        const GuideFilterGpuTexture tguide = named(guide, kSmallWidth, kSmallHeight);
        const GuideFilterGpuTexture tout = named(output, kWidth, kHeight);
        ASSERT_EQ(guideFilterGpuSessionProcessTextures(session, &tin, &tguide, &tout, &options), 0)
            << guideFilterGpuLastError();
        const std::vector<float> got = readRed(output, halfFloat);
        double largest = 0.0;
        for (size_t i = 0; i < got.size(); ++i) {
            uint16_t h = 0;
            // Copied out bytewise because the vector holds uint8_t, which may not be read through
            // a uint16_t pointer.
            if (halfFloat) std::memcpy(&h, &memory[i * 2], 2);
            // Both sides are brought to the same scale, R8 as byte / 255 and R16F as its own
            // value. The 1e-6 in the limits below absorbs the difference between float and double
            // division.
            const double want = halfFloat ? velmora_test::floatOfHalf(h) : memory[i] / 255.0;
            largest = std::max(largest, std::fabs(got[i] - want));
        }
        // R8: a step; R16F: a step of its half float at 3 (2^-9), the quad combine's rounding.
        EXPECT_LE(largest, halfFloat ? 1.0 / 512 + 1e-6 : 1.0 / 255 + 1e-6);
        const GLuint names[] = {input, guide, output};
        glDeleteTextures(3, names);
    }
    // Destroyed before host.check(), so the check sees the host as the session's destruction
    // leaves it.
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
    EXPECT_EQ(host.check(), "");
}

// The parameters of the host's texture the library must not change.
std::vector<GLint> parametersOf(GLuint name) {
    // These belong to the texture object, which both contexts share, so a swizzle or filter set by
    // the session would change how the host samples its texture afterwards.
    static const GLenum kParameters[] = {
        GL_TEXTURE_MIN_FILTER,   GL_TEXTURE_MAG_FILTER,   GL_TEXTURE_WRAP_S,
        GL_TEXTURE_WRAP_T,       GL_TEXTURE_SWIZZLE_R,    GL_TEXTURE_SWIZZLE_G,
        GL_TEXTURE_SWIZZLE_B,    GL_TEXTURE_SWIZZLE_A,    GL_TEXTURE_BASE_LEVEL,
        GL_TEXTURE_MAX_LEVEL,    GL_TEXTURE_COMPARE_MODE,
    };
    std::vector<GLint> values;
    glBindTexture(GL_TEXTURE_2D, name);
    for (GLenum parameter : kParameters) {
        // Starts at 0 so that a query which fails yields the same value before and after the
        // frame, not an indeterminate one.
        GLint value = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, parameter, &value);
        values.push_back(value);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return values;
}

// RGBA8 bytes of every texel of `name` (width x height), through a framebuffer of the host's.
std::vector<uint8_t> readBytes(GLuint name, int width, int height) {
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
    // Four bytes a texel whatever the format of `name`; for an R8 texture only the red byte
    // carries data. Rows are a multiple of 4 long, so the default pack alignment adds no padding.
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return rgba;
}

// One combination of formats and sizes; the flags choose the input's format, the channels shared
// by guide and output, and how the output's storage is made.
struct GreyInputCase {
    const char* what;
    int width, height, smallWidth, smallHeight;
    bool halfFloat;     // GL_R16F input, else GL_R8
    bool maskGuide;     // GL_R8 guide and output, else RGBA8
    bool immutableOut;  // an RGBA8 output of glTexStorage2D: the compute combine
};

// The compute downscale and the copy, the quad combine of a map and of a
// colour output, and the compute combine.
const GreyInputCase kGreyInputCases[] = {
    {"R8 input, colour guide", kWidth, kHeight, kSmallWidth, kSmallHeight, false, false, false},
    {"R16F input, colour guide", kWidth, kHeight, kSmallWidth, kSmallHeight, true, false, false},
    {"R8 input, mask guide", kWidth, kHeight, kSmallWidth, kSmallHeight, false, true, false},
    {"R16F input, mask guide", kWidth, kHeight, kSmallWidth, kSmallHeight, true, true, false},
    {"R8 input, compute combine", kWidth, kHeight, kSmallWidth, kSmallHeight, false, false, true},
    {"R16F input, compute combine", kWidth, kHeight, kSmallWidth, kSmallHeight, true, false, true},
    {"R8 input, copy: as wide", kWidth, kHeight, kWidth, kSmallHeight, false, true, false},
};

// For each case the memory path filters the grey values first, then the texture path does, and the
// input's parameters are compared across the texture call.
TEST(SessionMapTextures, FilterTheHostsGreyInputTexturesLikeTheMemoryPath) {
    HostContext host(HostBinding::kCurrentHere);
    ASSERT_EQ(host.setUpFault(), "");
    GuideFilterGpuSession* session = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreateShared(&session, host.display(), host.context()), 0)
        << guideFilterGpuLastError();
    GuideFilterGpuOptions options{};
    options.structSize = sizeof(options);
    options.model = GUIDE_FILTER_GPU_MODEL_COLOR;
    for (const GreyInputCase& c : kGreyInputCases) {
        SCOPED_TRACE(c.what);
        const size_t pixels = static_cast<size_t>(c.width) * c.height;
        const size_t smallPixels = static_cast<size_t>(c.smallWidth) * c.smallHeight;
        // A grey photo with a bright disc; a guide that lifts it in colour or as a mask.
        std::vector<uint8_t> grey(pixels);
        std::vector<uint16_t> halfGrey(pixels);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const bool disc = std::hypot(x - 60.0, y - 45.0) < 30.0;
                // Background values run from 30 to 119 and the disc is 210, so everything fits a
                // byte. The half float copy holds v / 255, the value GL gives when sampling the R8
                // texel, so both formats describe the same grey.
                const uint8_t v = static_cast<uint8_t>(disc ? 210 : 30 + (x + 2 * y) % 90);
                grey[static_cast<size_t>(y) * c.width + x] = v;
                halfGrey[static_cast<size_t>(y) * c.width + x] = velmora_test::halfOf(v / 255.0f);
            }
        // Guide and output always share this count; the last test shows that differing counts are
        // refused.
        const int channels = c.maskGuide ? 1 : 4;
        std::vector<uint8_t> small(smallPixels * channels);
        for (int y = 0; y < c.smallHeight; ++y)
            for (int x = 0; x < c.smallWidth; ++x) {
                // Texel centres are scaled by the case's own ratio, so this also holds for the
                // case whose guide is as wide as the input. With a 43 x 33 guide, texel (20, 15)
                // lands at about (61.5, 45.6), inside the disc.
                const double fx = (x + 0.5) * c.width / c.smallWidth;
                const double fy = (y + 0.5) * c.height / c.smallHeight;
                const double d = std::clamp((34.0 - std::hypot(fx - 60.0, fy - 45.0)) / 8.0, 0.0, 1.0);
                uint8_t* p = &small[(static_cast<size_t>(y) * c.smallWidth + x) * channels];
                // Inside the disc a colour guide is (240, 140, 50), outside it is (0, 40, 200).
                // The channels move in different directions, so a result that stayed grey would
                // not fit. A mask guide keeps only the first value.
                p[0] = static_cast<uint8_t>(std::lround(d * 240));
                if (channels == 4) {
                    p[1] = static_cast<uint8_t>(std::lround(40 + d * 100));
                    p[2] = static_cast<uint8_t>(std::lround(200 - d * 150));
                    p[3] = 255;
                }
            }
        const int inFormat = c.halfFloat ? GUIDE_FILTER_GPU_R16F : GUIDE_FILTER_GPU_R8;
        const int smallFormat = c.maskGuide ? int{GUIDE_FILTER_GPU_R8} : int{GUIDE_FILTER_GPU_RGBA8};
        const void* inData = c.halfFloat ? static_cast<const void*>(halfGrey.data()) : grey.data();
        std::vector<uint8_t> memory(pixels * channels);
        const GuideFilterGpuFrame in = frameOf(inData, c.width, c.height, inFormat, c.halfFloat ? 2 : 1);
        const GuideFilterGpuFrame guideFrame = frameOf(small.data(), c.smallWidth, c.smallHeight, smallFormat, channels);
        const GuideFilterGpuFrame out = frameOf(memory.data(), c.width, c.height, smallFormat, channels);
        ASSERT_EQ(guideFilterGpuSessionProcessFrame(session, &in, &guideFrame, &out, &options), 0)
            << guideFilterGpuLastError();

        const GLuint input = c.halfFloat
                                 ? texture(GL_R16F, GL_RED, GL_HALF_FLOAT, c.width, c.height, halfGrey.data())
                                 : texture(GL_R8, GL_RED, GL_UNSIGNED_BYTE, c.width, c.height, grey.data());
        const GLenum internal = c.maskGuide ? GLenum{GL_R8} : GLenum{GL_RGBA8};
        const GLenum format = c.maskGuide ? GLenum{GL_RED} : GLenum{GL_RGBA};
        const GLuint guide = texture(internal, format, GL_UNSIGNED_BYTE, c.smallWidth, c.smallHeight, small.data());
        GLuint output = 0;
        // GLES 3.1 lets a shader write to a texture as an image only if its storage is immutable,
        // so the outputs made by texture() cannot take the compute combine.
        if (c.immutableOut) {
            glGenTextures(1, &output);
            glBindTexture(GL_TEXTURE_2D, output);
            glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, c.width, c.height);
            glBindTexture(GL_TEXTURE_2D, 0);
        } else {
            output = texture(internal, format, GL_UNSIGNED_BYTE, c.width, c.height, nullptr);
        }
        // Taken after the input is fully set up and before the session sees it, so any difference
        // later comes from the texture call.
        const std::vector<GLint> before = parametersOf(input);
        glFinish();
        const GuideFilterGpuTexture tin = named(input, c.width, c.height);
        const GuideFilterGpuTexture tguide = named(guide, c.smallWidth, c.smallHeight);
        const GuideFilterGpuTexture tout = named(output, c.width, c.height);
        ASSERT_EQ(guideFilterGpuSessionProcessTextures(session, &tin, &tguide, &tout, &options), 0)
            << guideFilterGpuLastError();
        EXPECT_EQ(parametersOf(input), before);
        const std::vector<uint8_t> got = readBytes(output, c.width, c.height);
        // `got` has four bytes a texel and `memory` has `channels`, hence the two index strides. A
        // mask output is compared in red only, a colour output in red, green and blue.
        int largest = 0;
        for (size_t i = 0; i < pixels; ++i)
            for (int k = 0; k < (c.maskGuide ? 1 : 3); ++k)
                largest = std::max(largest, std::abs(got[i * 4 + k] - memory[i * channels + k]));
        // The quad combine against the memory path's compute one: a step.
        EXPECT_LE(largest, 1);
        // Not a black or red-only picture: the grey reaches every channel.
        EXPECT_GT(*std::max_element(got.begin(), got.end()), 100);
        // Pixel (10, 10) lies outside the disc, where the input grey is 30 + (10 + 20) % 90 = 60
        // and the guide's blue is 200. Blue must therefore rise above 60: a plain copy of the grey
        // gives exactly 60 and a red-only result gives 0.
        if (!c.maskGuide) {
            EXPECT_GT(got[(static_cast<size_t>(10) * c.width + 10) * 4 + 2], 60);
        }
        const GLuint names[] = {input, guide, output};
        glDeleteTextures(3, names);
    }
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
    EXPECT_EQ(host.check(), "");
}

// Each case breaks one rule and keeps the other, so the message shows which check refused it.
TEST(SessionMapTextures, RefuseTheGridWithAGreyInputTextureAndMixedChannels) {
    HostContext host(HostBinding::kCurrentHere);
    ASSERT_EQ(host.setUpFault(), "");
    GuideFilterGpuSession* session = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreateShared(&session, host.display(), host.context()), 0);
    const Photo photo;
    const std::vector<uint8_t> grey(static_cast<size_t>(kWidth) * kHeight, 9);
    const GLuint rgba = texture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, kWidth, kHeight, photo.rgba.data());
    const GLuint r8 = texture(GL_R8, GL_RED, GL_UNSIGNED_BYTE, kWidth, kHeight, grey.data());
    const GLuint mask = texture(GL_R8, GL_RED, GL_UNSIGNED_BYTE, kSmallWidth, kSmallHeight, photo.mask.data());
    // Takes the first 43 * 33 * 4 bytes of the larger photo. The picture is scrambled, which does
    // not matter because both calls must be refused.
    const GLuint rgbaGuide = texture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, kSmallWidth, kSmallHeight, photo.rgba.data());
    const GLuint out = texture(GL_R8, GL_RED, GL_UNSIGNED_BYTE, kWidth, kHeight, grey.data());
    GuideFilterGpuOptions grid{};
    grid.structSize = sizeof(grid);
    grid.model = GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID;
    // In the first case guide and output agree, leaving the one-channel input as the fault. In the
    // second the input is colour, as the grid needs, but the output has one channel; RGBA8 counts
    // as three, without its alpha.
    const struct {
        GLuint input, guide, output;
        const char* text;
    } cases[] = {
        {r8, rgbaGuide, rgba, "guideFilterGpuSessionProcessTextures: the bilateral grid takes "
                              "three-channel images, not a one-channel input"},
        {rgba, rgbaGuide, out, "guideFilterGpuSessionProcessTextures: output texture has 1 channel, the "
                               "guide texture 3"},
    };
    for (const auto& c : cases) {
        const GuideFilterGpuTexture tin = named(c.input, kWidth, kHeight);
        const GuideFilterGpuTexture tguide = named(c.guide, kSmallWidth, kSmallHeight);
        const GuideFilterGpuTexture tout = named(c.output, kWidth, kHeight);
        EXPECT_EQ(guideFilterGpuSessionProcessTextures(session, &tin, &tguide, &tout, &grid),
                  GUIDE_FILTER_GPU_INVALID_ARGUMENT);
        // Read straight after the refused call, before another library call can replace the text.
        EXPECT_STREQ(guideFilterGpuLastError(), c.text);
    }
    // `out` was filled with 9 and was the second case's output, so a refused call must not have
    // written to it. Exact equality works because readRed() also computes 9 / 255.0f.
    EXPECT_EQ(readRed(out, false), std::vector<float>(grey.size(), 9 / 255.0f));
    const GLuint names[] = {rgba, r8, mask, rgbaGuide, out};
    glDeleteTextures(5, names);
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
    EXPECT_EQ(host.check(), "");
}

}  // namespace
