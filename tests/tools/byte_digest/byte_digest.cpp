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
#include "session/host_frame_textures.h"

namespace {

using velmora_test::CallerImage;
using velmora_test::RgbImage;

// One image pair: the size of the input and output, then the size of the guide. Width comes first
// here, while the plain library calls take height first.
struct Case {
    int srcWidth, srcHeight, smallWidth, smallHeight;
};

// Whole ratios, fractional ratios on odd sizes, the copy path, a wider guide.
const Case kCases[] = {{64, 48, 16, 12}, {101, 77, 33, 25}, {40, 30, 40, 30},
                       {333, 250, 111, 83}, {90, 60, 120, 30}};

// Indexed together with kFormatNames, so both lists must keep the same order and length.
const int kFormats[] = {GUIDE_FILTER_GPU_RGB8, GUIDE_FILTER_GPU_RGBA8, GUIDE_FILTER_GPU_BGRA8};
const char* const kFormatNames[] = {"rgb8", "rgba8", "bgra8"};

// Folds the bytes in order, with unsigned arithmetic wrapping modulo 2^64. The multiplier is odd,
// so each step can be undone, and two buffers of equal size that differ in one byte get different
// digests.
uint64_t digestOf(const uint8_t* bytes, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

// A failed call prints digest 0, whatever its output buffer holds, so the line then depends on the
// status alone. The label is padded to 64 characters and a longer one is not cut.
void print(const std::string& what, int status, const uint8_t* bytes, size_t size) {
    std::printf("%-64s %4d %016llx\n", what.c_str(), status,
                static_cast<unsigned long long>(status == 0 ? digestOf(bytes, size) : 0));
}

std::string nameOf(const Case& c) {
    return std::to_string(c.srcWidth) + "x" + std::to_string(c.srcHeight) + "->" +
           std::to_string(c.smallWidth) + "x" + std::to_string(c.smallHeight);
}

// Value-initialised first, so the fields not set here are zero on every run and cannot bring stray
// bytes into a digest.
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
// "cross" and "box2" share a model and differ in the radius alone.
const Model kModels[] = {{"cross", GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, 0},
                         {"box2", GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, 2},
                         {"colour", GUIDE_FILTER_GPU_MODEL_COLOR, 0}};

// Filters one pair through the one-off call and then through the session, giving two lines that
// should be read as separate paths.
void plainCalls(const Case& c, const RgbImage& input, const RgbImage& guide,
                GuideFilterGpuSession* session) {
    // The digest covers the whole byte vector, so sentinel bytes that a call leaves alone count
    // too, and a change in which bytes are written shows up.
    RgbImage out = velmora_test::blankImage(c.srcWidth, c.srcHeight,
                                            velmora_test::imageAlignment(c.srcWidth, c.srcHeight),
                                            velmora_test::kSentinel);
    int status = guideFilterGpu(input.data(), guide.data(), out.data(), c.srcHeight, c.srcWidth,
                                c.smallHeight, c.smallWidth);
    print(nameOf(c) + " guideFilterGpu", status, out.data(), out.bytes.size());
    // Without this refill, bytes the session call leaves alone would still hold the first call's
    // result.
    out.bytes.assign(out.bytes.size(), velmora_test::kSentinel);
    status = guideFilterGpuSessionProcess(session, input.data(), guide.data(), out.data(),
                                          c.srcHeight, c.srcWidth, c.smallHeight, c.smallWidth);
    print(nameOf(c) + " session", status, out.data(), out.bytes.size());
}

// Every format of the input and the output (the guide in the input's), tight and padded.
void extendedCalls(const Case& c, const RgbImage& input, const RgbImage& guide,
                   GuideFilterGpuSession* session) {
    // The loops make 3 * 3 * 2 * 3 = 54 combinations, each run twice, so one case prints 108
    // lines.
    for (int in = 0; in < 3; ++in)
        for (int out = 0; out < 3; ++out)
            for (int padding : {0, 7})
                for (const Model& m : kModels) {
                    const CallerImage i = velmora_test::callerImageOf(input, kFormats[in], padding);
                    const CallerImage g = velmora_test::callerImageOf(guide, kFormats[in], padding);
                    const GuideFilterGpuOptions options = optionsOf(m.model, m.radius);
                    // Names every loop variable, so a differing line in the two lists points at
                    // one combination.
                    const std::string what = nameOf(c) + " " + kFormatNames[in] + "->" +
                                             kFormatNames[out] + " pad" +
                                             std::to_string(padding) + " " + m.name;
                    // Both paths get the same images and options; the output is made anew for
                    // each, so neither sees the other's bytes.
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

void textureFrames(const Case& c, const RgbImage& input, const RgbImage& guide,
                   GuideFilterGpuSession* shared) {
    // Either side being larger is enough: 90x60 with a 120x30 guide is skipped, while 40x30 with
    // an equal guide runs.
    if (c.smallWidth > c.srcWidth || c.smallHeight > c.srcHeight) return;  // refused there
    for (bool immutable : {false, true})
        for (const Model& m : kModels) {
            velmora_test::HostFrameTextures t;
            t.input = velmora_test::imageTexture(GL_RGBA8, input);
            t.guide = velmora_test::imageTexture(GL_RGBA8, guide);
            t.output = velmora_test::outputTexture(c.srcWidth, c.srcHeight, immutable);
            // The session works in another context that shares these textures. GL promises it the
            // uploaded contents once the uploads have completed, so wait for them here.
            glFinish();
            const GuideFilterGpuTexture i = {t.input, nullptr, c.srcWidth, c.srcHeight};
            const GuideFilterGpuTexture g = {t.guide, nullptr, c.smallWidth, c.smallHeight};
            const GuideFilterGpuTexture o = {t.output, nullptr, c.srcWidth, c.srcHeight};
            const GuideFilterGpuOptions options = optionsOf(m.model, m.radius);
            const int status = guideFilterGpuSessionProcessTextures(shared, &i, &g, &o, &options);
            // Read back on the host's context, also after a failed call; print() then ignores the
            // bytes.
            const std::vector<uint8_t> rgba = velmora_test::readRgba(t.output, c.srcWidth, c.srcHeight);
            print(nameOf(c) + " textures " + (immutable ? "immutable " : "mutable ") + m.name,
                  status, rgba.data(), rgba.size());
        }
}

}  // namespace

int main() {
    // Comes first because the texture frames make GL calls on this thread and the shared session
    // needs the host's display and context. Being a local of main, it also outlives both sessions.
    velmora_test::HostContext host(velmora_test::HostBinding::kCurrentHere);
    if (!host.setUpFault().empty()) {
        std::fprintf(stderr, "no host context: %s\n", host.setUpFault().c_str());
        return 1;
    }
    GuideFilterGpuSession* session = nullptr;
    GuideFilterGpuSession* shared = nullptr;
    // The second session is not attempted when the first fails, so the message printed belongs to
    // the call that failed.
    if (guideFilterGpuSessionCreate(&session) != 0 ||
        guideFilterGpuSessionCreateShared(&shared, host.display(), host.context()) != 0) {
        std::fprintf(stderr, "no session: %s\n", guideFilterGpuLastError());
        return 1;
    }
    for (const Case& c : kCases) {
        const int alignment = velmora_test::imageAlignment(c.srcWidth, c.srcHeight);
        // Pattern and seed are fixed, so each run starts from the same images, which comparing two
        // lists depends on.
        const RgbImage input = velmora_test::patternImage(velmora_test::Pattern::kTexture,
                                                          c.srcWidth, c.srcHeight, alignment, 3);
        const RgbImage guide =
            velmora_test::guideFor(velmora_test::Pattern::kTexture, c.smallWidth, c.smallHeight, 3);
        // The same two sessions serve all the cases, so their lines also cover what a session
        // carries from one size to the next. Reordering the cases or calls changes what is
        // compared.
        plainCalls(c, input, guide, session);
        extendedCalls(c, input, guide, session);
        textureFrames(c, input, guide, shared);
    }
    guideFilterGpuSessionDestroy(session);
    guideFilterGpuSessionDestroy(shared);
    // Filter calls that fail do not change the exit code; their status stands in their own line.
    return 0;
}
