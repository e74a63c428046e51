// Texture frames: a host context fills input and guide textures, a session
// filters them into the host's output texture, and what the host reads back
// is the memory path's bytes (within the session's bound where the host's
// output is mutable and takes the quad combine). Through a session sharing the host's context
// (texture names) and through a plain session (EGL images of a host context
// that shares nothing); then the refused arguments.

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl31.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "gl_fault.h"
#include "host_context.h"
#include "host_frame_textures.h"
#include "session_frame.h"
#include "context_limits.h"

using velmora_test::Frame;
using velmora_test::HostBinding;
using velmora_test::HostContext;
using velmora_test::RgbImage;
using velmora_test::Sizes;
using velmora_test::HostFrameTextures;
using velmora_test::hostTexture;
using velmora_test::imageTexture;
using velmora_test::kOutputSentinel;
using velmora_test::outputTexture;
using velmora_test::readRgba;

namespace {

// How the host's output compares with the memory path's RGB rows.
enum class Match {
    kExact,  // the same combine on both paths
    kBound,  // the quad combine against the compute one: the session's bound
};

// Success when the host's RGBA output holds the memory path's RGB rows (pitch
// `pitch`), as `match` asks, with alpha 255.
::testing::AssertionResult outputMatches(const std::vector<uint8_t>& rgba,
                                         const std::vector<unsigned char>& rgb, const Sizes& s,
                                         size_t pitch, Match match) {
    // Both copies start as zeros, so whatever the memory path's rows hold between x * 3 and the
    // pitch is left out of the comparison.
    std::vector<unsigned char> got(rgb.size(), 0), want(rgb.size(), 0);
    for (int y = 0; y < s.srcHeight; ++y)
        for (int x = 0; x < s.srcWidth; ++x) {
            // The texture readback has no row padding, unlike the RGB rows. In a 64 wide image the
            // pixel (3, 2) starts at byte (2 * 64 + 3) * 4 = 524.
            const uint8_t* pixel = &rgba[(static_cast<size_t>(y) * s.srcWidth + x) * 4];
            // The RGB rows have no alpha to compare with, so it is checked on its own. The first
            // wrong one ends the comparison and gives its place.
            if (pixel[3] != 255)
                return ::testing::AssertionFailure()
                       << "alpha " << int(pixel[3]) << " at (" << x << ", " << y << ")";
            for (int c = 0; c < 3; ++c) {
                // Both copies use the memory path's layout, so a reported byte offset means the
                // same place in each. With a pitch of 192 the green of (3, 2) is byte 2 * 192 + 3
                // * 3 + 1 = 394.
                got[y * pitch + x * 3 + c] = pixel[c];
                want[y * pitch + x * 3 + c] = rgb[y * pitch + x * 3 + c];
            }
        }
    // The bound check brings its own verdict and message. An exact match instead needs zero
    // differing bytes, and the description of the difference is attached whatever the result.
    if (match == Match::kBound) return velmora_test::withinSessionBound(got, want);
    const velmora_test::ByteDifference d = velmora_test::byteDifference(got, want);
    return (d.differing == 0 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure())
           << d.describe();
}

// The extended frames declare their output rows with this pitch and outputMatches walks them with
// it. Working it out anywhere else risks a comparison that slides by a few bytes on each row.
size_t pitchOf(const Sizes& s) {
    return velmora_test::rgbPitch(s.srcWidth, velmora_test::imageAlignment(s.srcWidth, s.srcHeight));
}

// The image pointer stays null, so the session has to go by the texture name. The name means
// something only to a session that shares objects with the host's context.
GuideFilterGpuTexture named(GLuint texture, int width, int height) {
    return {texture, nullptr, width, height};
}

// Reads the filter through the GL_TEXTURE_2D binding of the active unit and leaves that binding at
// 0, so a caller that still needs a bound texture has to bind it again.
GLint minFilterOf(GLuint texture) {
    GLint filter = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    glBindTexture(GL_TEXTURE_2D, 0);
    return filter;
}

// The sizes are source width and height, then guide width and height. In the first row 240 / 80
// and 180 / 60 are both 3, while 250 / 80 = 3.125 makes the next one fractional in width only.
struct TextureCase {
    const char* what;
    Sizes sizes;
    GLenum inputFormat, guideFormat;
};

// Every downscale body and the copy path, RGB8 and RGBA8 on either side.
const TextureCase kCases[] = {
    {"whole ratios", {240, 180, 80, 60}, GL_RGBA8, GL_RGBA8},
    {"fractional width", {250, 180, 80, 60}, GL_RGB8, GL_RGBA8},
    {"fractional height, odd width", {243, 190, 81, 60}, GL_RGBA8, GL_RGB8},
    {"fractional both", {1001, 999, 320, 240}, GL_RGB8, GL_RGB8},
    {"copy: equal sizes", {64, 48, 64, 48}, GL_RGBA8, GL_RGBA8},
    {"copy: as wide, less high", {64, 48, 64, 40}, GL_RGB8, GL_RGBA8},
    {"exact area: the tables do not close", {4001, 6, 1600, 3}, GL_RGBA8, GL_RGB8},
};

// The memory path's bytes of `frame`: guideFilterGpuSessionProcess, or, for a
// size pair whose tables do not close (which it refuses), the extended frame
// on the same rows.
int memoryFrame(GuideFilterGpuSession* session, const Frame& frame,
                std::vector<unsigned char>& output) {
    // Only a pipeline failure leads on to the extended frame. Success and any other error go
    // straight back, so an argument error is not hidden by a second attempt.
    const int status = frame.run(session, output);
    if (status != GUIDE_FILTER_GPU_PIPELINE_FAILED) return status;
    const Sizes& s = frame.sizes;
    const auto image = [](const RgbImage& rows) {
        // The image struct holds a mutable pointer for inputs and outputs alike, hence the cast.
        // It refers to the frame's own rows without a copy, so the frame has to outlive the call.
        return GuideFilterGpuImage{const_cast<unsigned char*>(rows.data()), rows.width, rows.height,
                                   static_cast<int>(rows.pitch), GUIDE_FILTER_GPU_RGB8};
    };
    const GuideFilterGpuImage input = image(frame.input), guide = image(frame.guide);
    // The second attempt writes into the same buffer as the first, so the caller finds the
    // reference bytes in one place whichever route made them.
    const GuideFilterGpuImage out = {output.data(), s.srcWidth, s.srcHeight,
                                     static_cast<int>(pitchOf(s)), GUIDE_FILTER_GPU_RGB8};
    // Null options here go with the null options of the texture frames that are compared with
    // these bytes. Changing one side alone would compare two different filters.
    return guideFilterGpuSessionProcessEx(session, &input, &guide, &out, nullptr);
}

// One session serves every case and both kinds of output, with a memory frame run on it before the
// texture frames of each size. That way the test also covers switching between sizes, formats and
// paths without a new session.
TEST(SessionTextures, SharedSessionFiltersTheHostsTexturesLikeTheMemoryPath) {
    // The host's context has to be current before anything else, because the texture helpers and
    // readbacks below issue their GL calls in whatever context this thread has.
    HostContext host(HostBinding::kCurrentHere);
    ASSERT_EQ(host.setUpFault(), "");
    GuideFilterGpuSession* session = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreateShared(&session, host.display(), host.context()), 0)
        << guideFilterGpuLastError();
    // Creating a session must hand the host's context back as current. If it did not, the textures
    // made next would land in another context or nowhere.
    ASSERT_EQ(eglGetCurrentContext(), host.context());
    for (const TextureCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const Sizes& s = c.sizes;
        // OpenGL ES 3.1 promises textures of only 2048 texels a side, and the exact area case is
        // 4001 wide, so a case may have to be passed over.
        if (velmora_test::beyondTextureLimit(c.what, s.srcWidth, s.srcHeight)) continue;
        const Frame frame(s);
        std::vector<unsigned char> memory = frame.blankOutput();
        ASSERT_EQ(memoryFrame(session, frame, memory), 0) << guideFilterGpuLastError();

        // OpenGL ES 3.1 lets a shader write as an image only to a texture with immutable storage.
        // The immutable output can therefore take the compute combine and must match exactly,
        // while the mutable one is held to the bound.
        for (bool immutable : {false, true}) {
            SCOPED_TRACE(immutable ? "immutable output" : "mutable output");
            HostFrameTextures t;
            t.input = imageTexture(c.inputFormat, frame.input);
            t.guide = imageTexture(c.guideFormat, frame.guide);
            t.output = outputTexture(s.srcWidth, s.srcHeight, immutable);
            // Taken before the frame, so that the check after it can show the session wrote
            // nothing into the host's input.
            const std::vector<uint8_t> inputBefore = readRgba(t.input, s.srcWidth, s.srcHeight);
            glFinish();  // the host's writes are done before the call
            const GuideFilterGpuTexture input = named(t.input, s.srcWidth, s.srcHeight);
            const GuideFilterGpuTexture guide = named(t.guide, s.smallWidth, s.smallHeight);
            const GuideFilterGpuTexture output = named(t.output, s.srcWidth, s.srcHeight);
            ASSERT_EQ(
                guideFilterGpuSessionProcessTextures(session, &input, &guide, &output, nullptr), 0)
                << guideFilterGpuLastError();
            EXPECT_EQ(eglGetCurrentContext(), host.context());
            EXPECT_TRUE(outputMatches(readRgba(t.output, s.srcWidth, s.srcHeight), memory, s,
                                      pitchOf(s), immutable ? Match::kExact : Match::kBound));
            // Read only, parameters the host's.
            EXPECT_EQ(readRgba(t.input, s.srcWidth, s.srcHeight), inputBefore);
            // The filter is texture state that a sharing session could change under the host. Both
            // textures are expected to still have the nearest filter after the frame.
            EXPECT_EQ(minFilterOf(t.input), GL_NEAREST);
            EXPECT_EQ(minFilterOf(t.output), GL_NEAREST);
            // GL errors stay pending until they are read, so an error raised in the host's context
            // during this pass shows up here.
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
    }
    // The session goes first and the host is checked afterwards, so damage done by the destruction
    // itself is seen too.
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
    EXPECT_EQ(host.check(), "");
}

// Every model and window through every path of one shared session:
// guideFilterGpuEx, the session's extended frame and its texture frame give
// the same bytes, frame after frame as the model and radius change (the
// session's pipelines are kept per window kind, the rest are uniforms).
TEST(SessionTextures, EveryModelAndRadiusGivesOneShotBytesOnEveryPath) {
    HostContext host(HostBinding::kCurrentHere);
    ASSERT_EQ(host.setUpFault(), "");
    GuideFilterGpuSession* session = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreateShared(&session, host.display(), host.context()), 0)
        << guideFilterGpuLastError();
    // The radius runs 0, 2, 2, 0, 8, 0 and the models alternate, so neighbouring frames differ in
    // radius, model or both. State left over from the frame before would show as wrong bytes. The
    // grid row leaves eps and radius at 0 and sets the last three values instead.
    const GuideFilterGpuOptions kOptions[] = {
        {sizeof(GuideFilterGpuOptions), 0.0f, GUIDE_FILTER_GPU_MODEL_COLOR, 0, 0, 0, 0.0f},
        {sizeof(GuideFilterGpuOptions), 1.0f, GUIDE_FILTER_GPU_MODEL_COLOR, 2, 0, 0, 0.0f},
        {sizeof(GuideFilterGpuOptions), 30.0f, GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, 2, 0, 0, 0.0f},
        {sizeof(GuideFilterGpuOptions), 0.0f, GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, 0, 0, 0, 0.0f},
        {sizeof(GuideFilterGpuOptions), 30.0f, GUIDE_FILTER_GPU_MODEL_COLOR, 8, 0, 0, 0.0f},
        {sizeof(GuideFilterGpuOptions), 0.0f, GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID, 0, 8, 6, 2.0f},
    };
    // The first pair is fractional in width, 250 / 80. The second is a copy, with equal widths and
    // a guide 40 high against 48. The session is kept between them, so its last grid frame at one
    // size is followed by a colour frame at the other.
    for (const Sizes& s : {Sizes{250, 180, 80, 60}, Sizes{64, 48, 64, 40}}) {
        const Frame frame(s);
        const auto image = [](const RgbImage& rows) {
            return GuideFilterGpuImage{const_cast<unsigned char*>(rows.data()), rows.width,
                                       rows.height, static_cast<int>(rows.pitch),
                                       GUIDE_FILTER_GPU_RGB8};
        };
        const GuideFilterGpuImage inputImage = image(frame.input), guideImage = image(frame.guide);
        // The textures are made once per size pair and the output serves all six option rows, so
        // each frame has to replace the pixels of the one before.
        HostFrameTextures t;
        t.input = imageTexture(GL_RGBA8, frame.input);
        t.guide = imageTexture(GL_RGB8, frame.guide);
        t.output = outputTexture(s.srcWidth, s.srcHeight);
        glFinish();
        for (const GuideFilterGpuOptions& options : kOptions) {
            SCOPED_TRACE(testing::Message() << s.srcWidth << "x" << s.srcHeight << " model "
                                            << options.model << " radius " << options.radius);
            // The two results have separate buffers, so the session's bytes are held against the
            // one-shot bytes and not against themselves.
            std::vector<unsigned char> oneShot = frame.blankOutput();
            std::vector<unsigned char> sessionFrame = frame.blankOutput();
            const auto outputOf = [&](std::vector<unsigned char>& rows) {
                return GuideFilterGpuImage{rows.data(), s.srcWidth, s.srcHeight,
                                           static_cast<int>(pitchOf(s)), GUIDE_FILTER_GPU_RGB8};
            };
            const GuideFilterGpuImage oneShotOut = outputOf(oneShot), frameOut = outputOf(sessionFrame);
            // This sessionless call is the reference for both comparisons below, made with the
            // same options. An error in it ends the test, since nothing after it would mean much.
            ASSERT_EQ(guideFilterGpuEx(&inputImage, &guideImage, &oneShotOut, &options), 0)
                << guideFilterGpuLastError();
            ASSERT_EQ(guideFilterGpuSessionProcessEx(session, &inputImage, &guideImage, &frameOut,
                                                     &options),
                      0)
                << guideFilterGpuLastError();
            // The memory frame and the texture frame are each measured against the one-shot result
            // rather than against each other, so their deviations do not add up.
            EXPECT_TRUE(velmora_test::withinSessionBound(sessionFrame, oneShot));
            const GuideFilterGpuTexture input = named(t.input, s.srcWidth, s.srcHeight);
            const GuideFilterGpuTexture guide = named(t.guide, s.smallWidth, s.smallHeight);
            const GuideFilterGpuTexture output = named(t.output, s.srcWidth, s.srcHeight);
            ASSERT_EQ(guideFilterGpuSessionProcessTextures(session, &input, &guide, &output,
                                                           &options),
                      0)
                << guideFilterGpuLastError();
            EXPECT_EQ(eglGetCurrentContext(), host.context());
            EXPECT_TRUE(outputMatches(readRgba(t.output, s.srcWidth, s.srcHeight), oneShot, s,
                                      pitchOf(s), Match::kBound));
        }
    }
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
    EXPECT_EQ(host.check(), "");
}

// The host's EGL image functions (EGL_KHR_image_base).
struct ImageCalls {
    // Extension functions need not be exported by the EGL library, so they are looked up at run
    // time. A lookup may give null, which is why the create pointer is asserted before the images
    // are made.
    PFNEGLCREATEIMAGEKHRPROC create = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(
        eglGetProcAddress("eglCreateImageKHR"));
    PFNEGLDESTROYIMAGEKHRPROC destroy = reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(
        eglGetProcAddress("eglDestroyImageKHR"));
};

// The texture must belong to the given context, since its name is resolved there. The resulting
// image is what lets another context reach the same pixels without sharing names.
EGLImageKHR imageOf(const ImageCalls& calls, EGLDisplay display, EGLContext context,
                    GLuint texture) {
    // Level 0 is the only level wanted, and EGL reads the list up to EGL_NONE.
    const EGLint attributes[] = {EGL_GL_TEXTURE_LEVEL_KHR, 0, EGL_NONE};
    // EGL takes the texture name in the guise of a pointer. Going through uintptr_t widens the
    // 32-bit name to pointer size before the cast.
    return calls.create(display, context, EGL_GL_TEXTURE_2D_KHR,
                        reinterpret_cast<EGLClientBuffer>(static_cast<uintptr_t>(texture)),
                        attributes);
}

// The counterpart of named: the name is 0, which counts as no name, so the image alone identifies
// the texture.
GuideFilterGpuTexture imaged(EGLImageKHR image, int width, int height) {
    return {0, image, width, height};
}

TEST(SessionTextures, PlainSessionFiltersEglImagesOfAHostThatSharesNothing) {
    HostContext host(HostBinding::kCurrentHere);
    ASSERT_EQ(host.setUpFault(), "");
    const ImageCalls calls;
    ASSERT_NE(calls.create, nullptr);
    GuideFilterGpuSession* session = nullptr;
    // Nothing of the host is passed in, so the two contexts have no common names and the frames
    // below can reach the host's pixels only through images.
    ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0) << guideFilterGpuLastError();
    for (const TextureCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const Sizes& s = c.sizes;
        if (velmora_test::beyondTextureLimit(c.what, s.srcWidth, s.srcHeight)) continue;
        HostFrameTextures t;
        // The output texture lives through both seeds and merely gets a new image each time,
        // whereas input and guide are replaced. The second frame must therefore overwrite the
        // first one's result.
        t.output = outputTexture(s.srcWidth, s.srcHeight);
        // Two frames on the same images: the second finds its bindings kept
        // and sees the host's new pixels.
        for (uint32_t seed : {1u, 2u}) {
            // A different seed gives the second frame other pixels, so a result kept from the
            // first frame would not match its reference.
            const Frame frame(s, seed);
            std::vector<unsigned char> memory = frame.blankOutput();
            ASSERT_EQ(memoryFrame(session, frame, memory), 0) << guideFilterGpuLastError();
            // In the first pass both names are still 0, which glDeleteTextures ignores. In the
            // second they are the textures of the previous seed, whose images were destroyed at
            // the end of that pass.
            glDeleteTextures(1, &t.input);
            glDeleteTextures(1, &t.guide);
            t.input = imageTexture(c.inputFormat, frame.input);
            t.guide = imageTexture(c.guideFormat, frame.guide);
            EGLImageKHR images[] = {imageOf(calls, host.display(), host.context(), t.input),
                                    imageOf(calls, host.display(), host.context(), t.guide),
                                    imageOf(calls, host.display(), host.context(), t.output)};
            // A missing image must stop the test here, or the frame would fail for a reason that
            // has nothing to do with the session.
            for (EGLImageKHR image : images) ASSERT_NE(image, EGL_NO_IMAGE_KHR);
            // The session reads from another context, and nothing orders its commands after the
            // host's. Finishing here makes the uploads complete before the pixels are used.
            glFinish();
            const GuideFilterGpuTexture input = imaged(images[0], s.srcWidth, s.srcHeight);
            const GuideFilterGpuTexture guide = imaged(images[1], s.smallWidth, s.smallHeight);
            const GuideFilterGpuTexture output = imaged(images[2], s.srcWidth, s.srcHeight);
            ASSERT_EQ(guideFilterGpuSessionProcessTextures(session, &input, &guide, &output,
                                                           nullptr),
                      0)
                << guideFilterGpuLastError();
            EXPECT_EQ(eglGetCurrentContext(), host.context());
            EXPECT_TRUE(outputMatches(readRgba(t.output, s.srcWidth, s.srcHeight), memory, s,
                                      pitchOf(s), Match::kBound))
                << "seed " << seed;
            // The handles are about to be destroyed: their values may come back.
            for (EGLImageKHR image : images) {
                // This must run before the destroy, while the handle still stands for this image.
                // It is done for all three, as the session was given each of them.
                EXPECT_EQ(guideFilterGpuSessionForgetImage(session, image), 0);
                calls.destroy(host.display(), image);
            }
        }
    }
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
    EXPECT_EQ(host.check(), "");
}

// The arguments of one texture frame, each replaceable by a refused one.
struct FrameArguments {
    // These are filled in by RefusalTextures::valid, and a refusal row then spoils one aspect of
    // them.
    GuideFilterGpuTexture input, guide, output;
    // The options are acceptable as they stand, so a row that changes one field is refused for
    // that field and no other.
    GuideFilterGpuOptions options = {sizeof(GuideFilterGpuOptions), 0.0f, GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, 0,
                                     0, 0, 0.0f};
    // A row can set this to null to pass no input at all. The guide and the output have no such
    // pointer, as the tests pass their addresses directly.
    const GuideFilterGpuTexture* inputArgument = &input;
    // Null by default, so editing options has no effect on the call until a row points this at
    // them.
    const GuideFilterGpuOptions* optionsArgument = nullptr;
};

// Textures of the refusal rows, made in the host's context.
struct RefusalTextures {
    // The refusal texts spell these sizes out, as in "63x48 differs from its texture's 64x48" and
    // "65x24 is larger", so changing a constant here means changing those texts as well.
    static constexpr int kWidth = 64, kHeight = 48, kGuideWidth = 32, kGuideHeight = 24;
    HostFrameTextures frame;
    GLuint cubeMap = 0, halfFloat = 0, srgb = 0, rgbOutput = 0, neverBound = 0;

    // Needs a current context with the host's objects, as every line below makes GL calls. The
    // fixture and the plain session test both set up the host first.
    RefusalTextures() {
        // One buffer serves every upload: 64 * 48 * 4 = 12288 bytes cover the RGBA8 input, and the
        // RGB8 textures need less, 64 * 48 * 3 = 9216 at most.
        const std::vector<uint8_t> grey(kWidth * kHeight * 4, 0x80);
        frame.input = hostTexture(GL_RGBA8, kWidth, kHeight, grey.data());
        frame.guide = hostTexture(GL_RGB8, kGuideWidth, kGuideHeight, grey.data());
        frame.output = outputTexture(kWidth, kHeight);
        rgbOutput = hostTexture(GL_RGB8, kWidth, kHeight, grey.data());
        glGenTextures(1, &cubeMap);
        glBindTexture(GL_TEXTURE_CUBE_MAP, cubeMap);
        // The faces of a cube map must be square, so the width is given twice and kHeight plays no
        // part.
        glTexStorage2D(GL_TEXTURE_CUBE_MAP, 1, GL_RGBA8, kWidth, kWidth);
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        for (auto [name, format] : {std::pair<GLuint*, GLenum>{&halfFloat, GL_RGBA16F},
                                    std::pair<GLuint*, GLenum>{&srgb, GL_SRGB8_ALPHA8}}) {
            // These two get storage but no pixels. The refusal rows use them for their formats
            // alone, so their contents do not matter.
            glGenTextures(1, name);
            glBindTexture(GL_TEXTURE_2D, *name);
            glTexStorage2D(GL_TEXTURE_2D, 1, format, kWidth, kHeight);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        // A generated name becomes a texture object only when it is first bound, so nothing may
        // bind this one. The refusal test checks with glIsTexture that the session did not either.
        glGenTextures(1, &neverBound);  // a name, but no texture yet
        glFinish();
    }
    ~RefusalTextures() {
        const GLuint names[] = {cubeMap, halfFloat, srgb, rgbOutput, neverBound};
        // The count has to follow the list above. The textures in frame are not part of it.
        glDeleteTextures(5, names);
    }
    // Each caller gets a fresh set that the session accepts, so a refusal can come only from the
    // change made to it afterwards.
    FrameArguments valid() const {
        FrameArguments a;
        a.input = named(frame.input, kWidth, kHeight);
        a.guide = named(frame.guide, kGuideWidth, kGuideHeight);
        a.output = named(frame.output, kWidth, kHeight);
        return a;
    }
};

struct Refusal {
    const char* what;
    std::function<void(FrameArguments&, const RefusalTextures&)> refuse;
    // Matched as a part of the message, so a row may give just the words that identify its reason.
    const char* text;  // in the last error
};

// Each row breaks one rule and keeps the others where it can. The 63 wide row, for instance,
// narrows input and output together: they still agree with each other, so only the comparison with
// the real 64 wide texture can object.
const Refusal kRefusals[] = {
    {"null input", [](FrameArguments& a, const RefusalTextures&) { a.inputArgument = nullptr; },
     "input is null"},
    {"neither name nor image",
     [](FrameArguments& a, const RefusalTextures&) { a.guide.texture = 0; },
     "guide has neither a texture name nor an EGL image"},
    {"unknown name", [](FrameArguments& a, const RefusalTextures&) { a.input.texture = 4000000; },
     "no texture of the session's share group"},
    {"name without a texture",
     [](FrameArguments& a, const RefusalTextures& t) { a.guide.texture = t.neverBound; },
     "guide texture"},
    {"cube map", [](FrameArguments& a, const RefusalTextures& t) { a.input.texture = t.cubeMap; },
     "is not a GL_TEXTURE_2D"},
    {"half-float input",
     [](FrameArguments& a, const RefusalTextures& t) { a.input.texture = t.halfFloat; },
     "input texture"},
    {"sRGB input", [](FrameArguments& a, const RefusalTextures& t) { a.input.texture = t.srgb; },
     "not RGB8, RGBA8, R8 or R16F"},
    {"RGB8 output",
     [](FrameArguments& a, const RefusalTextures& t) { a.output.texture = t.rgbOutput; },
     "not RGBA8, R8 or R16F"},
    {"sizes not the textures'",
     [](FrameArguments& a, const RefusalTextures&) { a.input.width = a.output.width = 63; },
     "input size 63x48 differs from its texture's 64x48"},
    {"output size not the input's",
     [](FrameArguments& a, const RefusalTextures&) { a.output.height = 47; },
     "output size 64x47 differs from the input's"},
    {"guide larger than the input",
     [](FrameArguments& a, const RefusalTextures&) { a.guide.width = 65; },
     "guide size 65x24 is larger"},
    {"output is the input",
     [](FrameArguments& a, const RefusalTextures&) { a.output = a.input; }, "output is also input"},
    {"options too short",
     [](FrameArguments& a, const RefusalTextures&) {
         a.options.structSize = 1;
         // Without this the call would get null options and the change above would go unnoticed.
         a.optionsArgument = &a.options;
     },
     "options.structSize 1"},
    {"negative eps",
     [](FrameArguments& a, const RefusalTextures&) {
         a.options.eps = -1.0f;
         a.optionsArgument = &a.options;
     },
     "options.eps"},
    {"unknown model",
     [](FrameArguments& a, const RefusalTextures&) {
         a.options.model = 5;
         a.optionsArgument = &a.options;
     },
     "options.model 5 is not"},
    {"radius beyond 32",
     [](FrameArguments& a, const RefusalTextures&) {
         // The accepted range ends at 32, and the message is expected to repeat the value that was
         // given.
         a.options.radius = 40;
         a.optionsArgument = &a.options;
     },
     "options.radius 40 is outside 0 to 32"},
};

// A host bound here, the refusal rows' textures in its context and a session
// sharing it; afterwards the session goes and the host must be intact.
class SharedSessionFrames : public ::testing::Test {
protected:
    // When an assertion fails here, GoogleTest skips the test body but still runs TearDown, so the
    // session may be null there.
    void SetUp() override {
        ASSERT_EQ(host.setUpFault(), "");
        ASSERT_EQ(guideFilterGpuSessionCreateShared(&session, host.display(), host.context()), 0)
            << guideFilterGpuLastError();
    }
    void TearDown() override {
        // Injected failures are lifted first, so that they cannot hit the calls that destroy the
        // session.
        velmora_test::fault::reset();
        if (session != nullptr) {
            EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
        }
        EXPECT_EQ(host.check(), "");
    }
    // Members are built in this order and destroyed in reverse: the host has to precede the
    // textures so that its context exists both when they are made and when they are deleted.
    HostContext host{HostBinding::kCurrentHere};
    const RefusalTextures textures;  // made once the host is current
    GuideFilterGpuSession* session = nullptr;
};

// All rows go through one session with no valid frame between them, so a refusal that left the
// session in a bad state would disturb the rows after it or the valid frame at the end.
TEST_F(SharedSessionFrames, RefusedArgumentsDrawNothingAndLeaveTheHostsObjects) {
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.what);
        FrameArguments a = textures.valid();
        r.refuse(a, textures);
        EXPECT_EQ(guideFilterGpuSessionProcessTextures(session, a.inputArgument, &a.guide,
                                                       &a.output, a.optionsArgument),
                  GUIDE_FILTER_GPU_INVALID_ARGUMENT);
        // The status is the same for every row, so the text is what shows that the intended check
        // refused the call and not an earlier one.
        EXPECT_NE(std::string(guideFilterGpuLastError()).find(r.text), std::string::npos)
            << guideFilterGpuLastError();
        EXPECT_EQ(eglGetCurrentContext(), host.context());
        const std::vector<uint8_t> output =
            readRgba(textures.frame.output, RefusalTextures::kWidth, RefusalTextures::kHeight);
        // The output must still hold the sentinel in every byte. This works across rows only
        // because no row is allowed to draw.
        EXPECT_EQ(output, std::vector<uint8_t>(output.size(), kOutputSentinel));
        EXPECT_EQ(minFilterOf(textures.frame.input), GL_NEAREST);
        EXPECT_EQ(glIsTexture(textures.neverBound), GL_FALSE);
    }
    // The same session filters the valid frame afterwards.
    FrameArguments a = textures.valid();
    // This frame has to come last, because it overwrites the sentinel that the rows rely on.
    EXPECT_EQ(guideFilterGpuSessionProcessTextures(session, &a.input, &a.guide, &a.output, nullptr),
              0)
        << guideFilterGpuLastError();
    // A successful call also clears the error text that the refusals left behind.
    EXPECT_EQ(std::string(guideFilterGpuLastError()), "");
}

// A plain session shares no objects with the host: a texture name would be
// one of the session's own. And an image the driver refuses (as a driver that
// checks an image's display refuses one of another display) is refused too.
// Mesa's software driver checks no image handle: it takes an image of another
// display as it is, and a pointer that is no image at all crashes inside it.
TEST(SessionTextures, PlainSessionRefusesNamesAndImagesTheDriverRefuses) {
    HostContext host(HostBinding::kCurrentHere);
    ASSERT_EQ(host.setUpFault(), "");
    const ImageCalls calls;
    const RefusalTextures textures;
    GuideFilterGpuSession* session = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0) << guideFilterGpuLastError();
    FrameArguments a = textures.valid();
    EGLImageKHR images[] = {imageOf(calls, host.display(), host.context(), textures.frame.input),
                            imageOf(calls, host.display(), host.context(), textures.frame.guide),
                            imageOf(calls, host.display(), host.context(), textures.frame.output)};
    // Kept before a.guide is replaced by its image, since the first row needs the guide as a plain
    // texture name.
    const GuideFilterGpuTexture guideName = a.guide;
    a.input = imaged(images[0], a.input.width, a.input.height);
    a.guide = imaged(images[1], a.guide.width, a.guide.height);
    a.output = imaged(images[2], a.output.width, a.output.height);
    glFinish();
    // In the first row only the guide is at fault and no call is made to fail. In the second all
    // three arguments are valid images and the binding call fails instead.
    const struct {
        const char* what;
        bool refuseImage;
        const char* text;
    } rows[] = {
        {"guide as a texture name", false, "shares no objects with the host"},
        {"input image refused by the driver", true, "input EGL image"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        velmora_test::fault::reset();
        if (row.refuseImage)
            velmora_test::fault::failCall("glEGLImageTargetTexture2DOES", GL_INVALID_VALUE, 0, -1);
        const GuideFilterGpuTexture guide = row.refuseImage ? a.guide : guideName;
        // Makes the session take the input image afresh, so that the injected failure is met and
        // not bypassed by a binding it kept. In the first row no frame has run yet, so forgetting
        // an image the session never saw must also return 0.
        EXPECT_EQ(guideFilterGpuSessionForgetImage(session, images[0]), 0);
        EXPECT_EQ(guideFilterGpuSessionProcessTextures(session, &a.input, &guide, &a.output,
                                                       nullptr),
                  GUIDE_FILTER_GPU_INVALID_ARGUMENT);
        EXPECT_NE(std::string(guideFilterGpuLastError()).find(row.text), std::string::npos)
            << guideFilterGpuLastError();
        EXPECT_EQ(eglGetCurrentContext(), host.context());
        const std::vector<uint8_t> output =
            readRgba(textures.frame.output, RefusalTextures::kWidth, RefusalTextures::kHeight);
        EXPECT_EQ(output, std::vector<uint8_t>(output.size(), kOutputSentinel));
    }
    velmora_test::fault::reset();
    // Refused once, the image is taken when the driver takes it.
    EXPECT_EQ(guideFilterGpuSessionProcessTextures(session, &a.input, &a.guide, &a.output, nullptr),
              0)
        << guideFilterGpuLastError();
    // The session is gone before the images are destroyed, so here no image has to be forgotten
    // first.
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
    for (EGLImageKHR image : images) calls.destroy(host.display(), image);
    EXPECT_EQ(host.check(), "");
}

// A texture frame is complete only when its fence says so: a fence that cannot
// be made or waited on fails the frame (-11), and the host gets its context back.
TEST_F(SharedSessionFrames, FailedFenceFailsTheFrame) {
    FrameArguments a = textures.valid();
    const struct {
        const char* function;
        // What the failing function returns: glFenceSync reports failure with 0, and
        // glClientWaitSync with GL_WAIT_FAILED.
        long value;
        const char* text;
    } rows[] = {
        {"glFenceSync", 0, "fence fail"},
        {"glClientWaitSync", GL_WAIT_FAILED, "wait fail"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.function);
        // Lifts the previous row's failure, so that only one of the two functions fails at a time.
        // Otherwise the failing glFenceSync would keep the second row from ever reaching its wait.
        velmora_test::fault::reset();
        velmora_test::fault::failCall(row.function, row.value);
        EXPECT_EQ(guideFilterGpuSessionProcessTextures(session, &a.input, &a.guide, &a.output,
                                                       nullptr),
                  GUIDE_FILTER_GPU_PIPELINE_FAILED);
        EXPECT_NE(std::string(guideFilterGpuLastError()).find(row.text), std::string::npos)
            << guideFilterGpuLastError();
        EXPECT_EQ(eglGetCurrentContext(), host.context());
    }
    velmora_test::fault::reset();
    // A failed fence must not spoil the session: with the failures lifted, the same arguments
    // succeed.
    EXPECT_EQ(guideFilterGpuSessionProcessTextures(session, &a.input, &a.guide, &a.output, nullptr),
              0)
        << guideFilterGpuLastError();
}

TEST(SessionTextures, CreateSharedRefusesWhatIsNoContextOfAnInitialisedDisplay) {
    HostContext host(HostBinding::kCurrentHere);
    ASSERT_EQ(host.setUpFault(), "");
    // Device enumeration is an EGL extension, so the function may be missing. The row that needs a
    // second display is then skipped.
    auto queryDevices =
        reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    EGLDeviceEXT device = nullptr;
    EGLint devices = 0;
    EGLDisplay uninitialised = EGL_NO_DISPLAY;
    // Getting a display does not initialise it, and the test never calls eglInitialize on this
    // one.
    if (queryDevices != nullptr && queryDevices(1, &device, &devices) && devices > 0)
        uninitialised = eglGetPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
    static int notAContext = 0;
    const struct {
        const char* what;
        void* display;
        void* context;
        const char* text;
    } rows[] = {
        {"null display", nullptr, host.context(), "eglDisplay is null"},
        {"null share context", host.display(), nullptr, "eglShareContext is null"},
        {"not a context", host.display(), &notAContext, "is not a context of eglDisplay"},
        {"display nobody initialised", uninitialised, host.context(),
         "is not an initialised EGL display"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Without a second display the last row has the same null display and the same context as
        // the first. Only the expected text tells them apart: "is not an initialised" begins with
        // i, "eglDisplay is null" with e. Rewording either text can break this skip.
        if (row.display == EGL_NO_DISPLAY && row.context == host.context() &&
            uninitialised == EGL_NO_DISPLAY && row.text[0] == 'i')
            continue;  // no second display here
        // The handle starts out non-null, so finding it null afterwards proves that the refused
        // call wrote to it. The test itself does not use the pointer as a session.
        GuideFilterGpuSession* session = &*reinterpret_cast<GuideFilterGpuSession*>(&notAContext);
        EXPECT_EQ(guideFilterGpuSessionCreateShared(&session, row.display, row.context),
                  GUIDE_FILTER_GPU_INVALID_ARGUMENT);
        EXPECT_EQ(session, nullptr);
        EXPECT_NE(std::string(guideFilterGpuLastError()).find(row.text), std::string::npos)
            << guideFilterGpuLastError();
        EXPECT_EQ(eglGetCurrentContext(), host.context());
    }
    if (uninitialised != EGL_NO_DISPLAY) {
        EXPECT_EQ(eglQueryString(uninitialised, EGL_VERSION), nullptr);  // still not initialised
        // The query on an uninitialised display leaves an EGL error behind, which is read here so
        // that it does not remain for later checks.
        eglGetError();
    }
    // With no place to store the handle the status is the bad handle one, not the invalid argument
    // one of the rows above.
    EXPECT_EQ(guideFilterGpuSessionCreateShared(nullptr, host.display(), host.context()),
              GUIDE_FILTER_GPU_SESSION_BAD_HANDLE);
    EXPECT_EQ(host.check(), "");
}

}  // namespace
