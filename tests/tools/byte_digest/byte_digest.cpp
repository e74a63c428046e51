// velmora-byte-digest: one line per way of filtering a few images (the plain
// call, the extended call in every format and a padded stride, sessions of
// both models, texture frames of a shared session), each with a digest of the
// bytes it wrote. Two builds whose lists are equal filter those images to the
// same bytes: run it before and after a change that must not change a byte,
// and diff the two lists.

#include <EGL/egl.h>
#include <GLES3/gl31.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_handle.h"
#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "caller_image.h"
#include "host_context.h"

namespace {

using velmora_test::CallerImage;
using velmora_test::RgbImage;

struct Case {
    int srcWidth, srcHeight, smallWidth, smallHeight;
};

// Whole ratios, fractional ratios on odd sizes, the copy path, a wider guide.
const Case kCases[] = {{64, 48, 16, 12}, {101, 77, 33, 25}, {40, 30, 40, 30},
                       {333, 250, 111, 83}, {90, 60, 120, 30}};

const int kFormats[] = {GUIDE_FILTER_GPU_RGB8, GUIDE_FILTER_GPU_RGBA8, GUIDE_FILTER_GPU_BGRA8};
const char* const kFormatNames[] = {"rgb8", "rgba8", "bgra8"};

uint64_t digestOf(const uint8_t* bytes, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

void print(const std::string& what, int status, const uint8_t* bytes, size_t size) {
    std::printf("%-64s %4d %016llx\n", what.c_str(), status,
                static_cast<unsigned long long>(status == 0 ? digestOf(bytes, size) : 0));
}

std::string nameOf(const Case& c) {
    return std::to_string(c.srcWidth) + "x" + std::to_string(c.srcHeight) + "->" +
           std::to_string(c.smallWidth) + "x" + std::to_string(c.smallHeight);
}

GuideFilterGpuOptions optionsOf(int model, int radius) {
    GuideFilterGpuOptions o{};
    o.structSize = sizeof(o);
    o.model = model;
    o.radius = radius;
    return o;
}

// The models and windows a digest covers.
struct Model {
    const char* name;
    int model;
    int radius;
};
const Model kModels[] = {{"cross", GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, 0},
                         {"box2", GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, 2},
                         {"colour", GUIDE_FILTER_GPU_MODEL_COLOR, 0}};

void plainCalls(const Case& c, const RgbImage& input, const RgbImage& guide,
                GuideFilterGpuSession* session) {
    RgbImage out = velmora_test::blankImage(c.srcWidth, c.srcHeight,
                                            velmora_test::imageAlignment(c.srcWidth, c.srcHeight),
                                            velmora_test::kSentinel);
    int status = guideFilterGpu(input.data(), guide.data(), out.data(), c.srcHeight, c.srcWidth,
                                c.smallHeight, c.smallWidth);
    print(nameOf(c) + " guideFilterGpu", status, out.data(), out.bytes.size());
    out.bytes.assign(out.bytes.size(), velmora_test::kSentinel);
    status = guideFilterGpuSessionProcess(session, input.data(), guide.data(), out.data(),
                                          c.srcHeight, c.srcWidth, c.smallHeight, c.smallWidth);
    print(nameOf(c) + " session", status, out.data(), out.bytes.size());
}

// Every format of the input and the output (the guide in the input's), tight and padded.
void extendedCalls(const Case& c, const RgbImage& input, const RgbImage& guide,
                   GuideFilterGpuSession* session) {
    for (int in = 0; in < 3; ++in)
        for (int out = 0; out < 3; ++out)
            for (int padding : {0, 7})
                for (const Model& m : kModels) {
                    const CallerImage i = velmora_test::callerImageOf(input, kFormats[in], padding);
                    const CallerImage g = velmora_test::callerImageOf(guide, kFormats[in], padding);
                    const GuideFilterGpuOptions options = optionsOf(m.model, m.radius);
                    const std::string what = nameOf(c) + " " + kFormatNames[in] + "->" +
                                             kFormatNames[out] + " pad" +
                                             std::to_string(padding) + " " + m.name;
                    for (bool onSession : {false, true}) {
                        CallerImage o = velmora_test::blankCallerImage(
                            c.srcWidth, c.srcHeight, kFormats[out], padding,
                            velmora_test::kSentinel);
                        const int status =
                            onSession ? guideFilterGpuSessionProcessEx(session, &i.image, &g.image,
                                                                       &o.image, &options)
                                      : guideFilterGpuEx(&i.image, &g.image, &o.image, &options);
                        print(what + (onSession ? " session" : " ex"), status, o.buffer->data(),
                              o.buffer->size());
                    }
                }
}

GLuint texture(int width, int height, const std::vector<uint8_t>& rgba, bool immutable) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    if (immutable)
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

std::vector<uint8_t> rgbaOf(const RgbImage& image) {
    std::vector<uint8_t> rgba(static_cast<size_t>(image.width) * image.height * 4, 0x37);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c)
                rgba[(static_cast<size_t>(y) * image.width + x) * 4 + c] =
                    image.bytes[y * image.pitch + x * 3 + c];
    return rgba;
}

std::vector<uint8_t> readBack(GLuint name, int width, int height) {
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return rgba;
}

void textureFrames(const Case& c, const RgbImage& input, const RgbImage& guide,
                   GuideFilterGpuSession* shared) {
    if (c.smallWidth > c.srcWidth || c.smallHeight > c.srcHeight) return;  // refused there
    const std::vector<uint8_t> sentinel(static_cast<size_t>(c.srcWidth) * c.srcHeight * 4, 0xA5);
    for (bool immutable : {false, true})
        for (const Model& m : kModels) {
            const GLuint names[] = {texture(c.srcWidth, c.srcHeight, rgbaOf(input), false),
                                    texture(c.smallWidth, c.smallHeight, rgbaOf(guide), false),
                                    texture(c.srcWidth, c.srcHeight, sentinel, immutable)};
            glFinish();
            const GuideFilterGpuTexture i = {names[0], nullptr, c.srcWidth, c.srcHeight};
            const GuideFilterGpuTexture g = {names[1], nullptr, c.smallWidth, c.smallHeight};
            const GuideFilterGpuTexture o = {names[2], nullptr, c.srcWidth, c.srcHeight};
            const GuideFilterGpuOptions options = optionsOf(m.model, m.radius);
            const int status = guideFilterGpuSessionProcessTextures(shared, &i, &g, &o, &options);
            const std::vector<uint8_t> rgba = readBack(names[2], c.srcWidth, c.srcHeight);
            print(nameOf(c) + " textures " + (immutable ? "immutable " : "mutable ") + m.name,
                  status, rgba.data(), rgba.size());
            glDeleteTextures(3, names);
        }
}

}  // namespace

int main() {
    velmora_test::HostContext host(velmora_test::HostBinding::kCurrentHere);
    if (!host.setUpFault().empty()) {
        std::fprintf(stderr, "no host context: %s\n", host.setUpFault().c_str());
        return 1;
    }
    GuideFilterGpuSession* session = nullptr;
    GuideFilterGpuSession* shared = nullptr;
    if (guideFilterGpuSessionCreate(&session) != 0 ||
        guideFilterGpuSessionCreateShared(&shared, host.display(), host.context()) != 0) {
        std::fprintf(stderr, "no session: %s\n", guideFilterGpuLastError());
        return 1;
    }
    for (const Case& c : kCases) {
        const int alignment = velmora_test::imageAlignment(c.srcWidth, c.srcHeight);
        const RgbImage input = velmora_test::patternImage(velmora_test::Pattern::kTexture,
                                                          c.srcWidth, c.srcHeight, alignment, 3);
        const RgbImage guide =
            velmora_test::guideFor(velmora_test::Pattern::kTexture, c.smallWidth, c.smallHeight, 3);
        plainCalls(c, input, guide, session);
        extendedCalls(c, input, guide, session);
        textureFrames(c, input, guide, shared);
    }
    guideFilterGpuSessionDestroy(session);
    guideFilterGpuSessionDestroy(shared);
    return 0;
}
