// Texture frames of maps: a host's RGBA8 photo texture with a GL_R8 or
// GL_R16F mask texture as the guide gives, in the host's GL_R8 or GL_R16F
// output texture, what the memory path gives for the same values (R8 frames
// within a step: the quad combine against the compute one; R16F in its half
// float); a one-channel input texture and mixed channels are refused.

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

constexpr int kWidth = 129, kHeight = 97, kSmallWidth = 43, kSmallHeight = 33;

GLuint texture(GLenum internalFormat, GLenum format, GLenum type, int width, int height,
               const void* pixels) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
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
    std::vector<float> red(static_cast<size_t>(kWidth) * kHeight);
    if (halfFloat) {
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

struct Photo {
    std::vector<uint8_t> rgba = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 4);
    std::vector<uint8_t> mask = std::vector<uint8_t>(static_cast<size_t>(kSmallWidth) * kSmallHeight);
    std::vector<uint16_t> halfMask = std::vector<uint16_t>(mask.size());
    Photo() {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = &rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
                const bool disc = std::hypot(x - 60.0, y - 45.0) < 30.0;
                p[0] = static_cast<uint8_t>(disc ? 220 : 40 + x);
                p[1] = static_cast<uint8_t>(disc ? 60 : 90 + y);
                p[2] = static_cast<uint8_t>(disc ? 50 : 150 + (x * y) % 40);
                p[3] = 255;
            }
        for (int y = 0; y < kSmallHeight; ++y)
            for (int x = 0; x < kSmallWidth; ++x) {
                const double d = std::hypot(x * 3.0 + 1 - 60.0, y * 3.0 + 1 - 45.0);
                const double v = std::clamp((34.0 - d) / 8.0, 0.0, 1.0);
                mask[static_cast<size_t>(y) * kSmallWidth + x] = static_cast<uint8_t>(std::lround(v * 255));
                halfMask[static_cast<size_t>(y) * kSmallWidth + x] = velmora_test::halfOf(static_cast<float>(3.0 * v));
            }
    }
};

GuideFilterGpuTexture named(GLuint name, int width, int height) {
    GuideFilterGpuTexture t{};
    t.texture = name;
    t.width = width;
    t.height = height;
    return t;
}

GuideFilterGpuFrame frameOf(const void* data, int width, int height, int format, int bytes) {
    GuideFilterGpuFrame f{};
    f.structSize = sizeof(f);
    f.width = width;
    f.height = height;
    f.pixelFormat = format;
    f.planes[0] = {const_cast<void*>(data), width * bytes, 0};
    return f;
}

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
        const void* mask = halfFloat ? static_cast<const void*>(photo.halfMask.data()) : photo.mask.data();
        std::vector<uint8_t> memory(static_cast<size_t>(kWidth) * kHeight * bytes);
        const GuideFilterGpuFrame in = frameOf(photo.rgba.data(), kWidth, kHeight, GUIDE_FILTER_GPU_RGBA8, 4);
        const GuideFilterGpuFrame small = frameOf(mask, kSmallWidth, kSmallHeight, format, bytes);
        const GuideFilterGpuFrame out = frameOf(memory.data(), kWidth, kHeight, format, bytes);
        ASSERT_EQ(guideFilterGpuSessionProcessFrame(session, &in, &small, &out, &options), 0)
            << guideFilterGpuLastError();

        const GLenum internal = halfFloat ? GL_R16F : GL_R8;
        const GLenum type = halfFloat ? GL_HALF_FLOAT : GL_UNSIGNED_BYTE;
        const std::vector<uint16_t> sentinel(static_cast<size_t>(kWidth) * kHeight, 0x3c00);
        const GLuint input = texture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, kWidth, kHeight, photo.rgba.data());
        const GLuint guide = texture(internal, GL_RED, type, kSmallWidth, kSmallHeight, mask);
        const GLuint output = texture(internal, GL_RED, type, kWidth, kHeight, sentinel.data());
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
            if (halfFloat) std::memcpy(&h, &memory[i * 2], 2);
            const double want = halfFloat ? velmora_test::floatOfHalf(h) : memory[i] / 255.0;
            largest = std::max(largest, std::fabs(got[i] - want));
        }
        // R8: a step; R16F: a step of its half float at 3 (2^-9), the quad combine's rounding.
        EXPECT_LE(largest, halfFloat ? 1.0 / 512 + 1e-6 : 1.0 / 255 + 1e-6);
        const GLuint names[] = {input, guide, output};
        glDeleteTextures(3, names);
    }
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
    EXPECT_EQ(host.check(), "");
}

TEST(SessionMapTextures, RefuseAGreyInputTextureAndMixedChannels) {
    HostContext host(HostBinding::kCurrentHere);
    ASSERT_EQ(host.setUpFault(), "");
    GuideFilterGpuSession* session = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreateShared(&session, host.display(), host.context()), 0);
    const Photo photo;
    const std::vector<uint8_t> grey(static_cast<size_t>(kWidth) * kHeight, 9);
    const GLuint rgba = texture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, kWidth, kHeight, photo.rgba.data());
    const GLuint r8 = texture(GL_R8, GL_RED, GL_UNSIGNED_BYTE, kWidth, kHeight, grey.data());
    const GLuint mask = texture(GL_R8, GL_RED, GL_UNSIGNED_BYTE, kSmallWidth, kSmallHeight, photo.mask.data());
    const GLuint rgbaGuide = texture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, kSmallWidth, kSmallHeight, photo.rgba.data());
    const GLuint out = texture(GL_R8, GL_RED, GL_UNSIGNED_BYTE, kWidth, kHeight, grey.data());
    const struct {
        GLuint input, guide, output;
        const char* text;
    } cases[] = {
        {r8, rgbaGuide, rgba, "guideFilterGpuSessionProcessTextures: input texture has one channel; a grey "
                              "input goes as a frame (GUIDE_FILTER_GPU_R8 ... R32F)"},
        {rgba, rgbaGuide, out, "guideFilterGpuSessionProcessTextures: output texture has 1 channel, the "
                               "guide texture 3"},
    };
    for (const auto& c : cases) {
        const GuideFilterGpuTexture tin = named(c.input, kWidth, kHeight);
        const GuideFilterGpuTexture tguide = named(c.guide, kSmallWidth, kSmallHeight);
        const GuideFilterGpuTexture tout = named(c.output, kWidth, kHeight);
        EXPECT_EQ(guideFilterGpuSessionProcessTextures(session, &tin, &tguide, &tout, nullptr),
                  GUIDE_FILTER_GPU_INVALID_ARGUMENT);
        EXPECT_STREQ(guideFilterGpuLastError(), c.text);
    }
    EXPECT_EQ(readRed(out, false), std::vector<float>(grey.size(), 9 / 255.0f));
    const GLuint names[] = {rgba, r8, mask, rgbaGuide, out};
    glDeleteTextures(5, names);
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
    EXPECT_EQ(host.check(), "");
}

}  // namespace
