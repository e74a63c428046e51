// Camera frames: an external texture (an EGL image of a host's RGBA texture
// bound at GL_TEXTURE_EXTERNAL_OES, as a SurfaceTexture's buffer is) with
// the camera's transform gives the bytes of the texture frame of the same
// picture turned upright on the CPU; then the refused arguments.

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl31.h>
#include <GLES2/gl2ext.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_session.h"
#include "context_limits.h"
#include "host_context.h"
#include "host_frame_textures.h"
#include "session_frame.h"

using velmora_test::HostBinding;
using velmora_test::HostContext;
using velmora_test::HostFrameTextures;
using velmora_test::Pattern;
using velmora_test::RgbImage;
using velmora_test::kOutputSentinel;

namespace {

// How a camera's transform turns the texture's picture: the matrix, and the
// texel of the W x H texture that output pixel (x, y) shows.
struct Turn {
    const char* what;
    float matrix[16];  // column-major
    bool swapsSides;   // the frame is H x W
    // Takes the texture's own width and height, not the frame's. For the 90 degree rotation of a
    // 250 x 180 texture, output pixel (0, 0) reads column 0, row 179.
    std::function<void(int x, int y, int w, int h, int* column, int* row)> source;
    int crop = 0;      // texels cut from each side by a scale and shift (matrix unused)
};

// Comes off both ends of each side, so a 250 x 180 texture gives a 234 x 164 frame and a 64 x 64
// one gives 48 x 48. It has to stay under half the smallest side in kFrameCases, or the frame has
// no pixels left.
constexpr int kCrop = 8;

// Each row states one mapping twice, as a matrix for the GPU and as a texel lookup for the CPU, so
// the two must change together. In the matrices, elements 0 and 1 are what s adds to s' and t',
// elements 4 and 5 what t adds, and 12 and 13 the shift. The all-zero row has to stay first: the
// refusal tests take kTurns[0].matrix as their starting transform.
const Turn kTurns[] = {
    {"identity (all zeros)", {}, false,
     [](int x, int y, int, int, int* c, int* r) { *c = x, *r = y; }},
    {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false,
     [](int x, int y, int, int, int* c, int* r) { *c = x, *r = y; }},
    // SurfaceTexture's usual matrix: t' = 1 - t.
    {"vertical flip", {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1}, false,
     [](int x, int y, int, int h, int* c, int* r) { *c = x, *r = h - 1 - y; }},
    // s' = t, t' = 1 - s: a sensor mounted at 90 degrees.
    {"90 degree rotation", {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1}, true,
     [](int x, int y, int, int h, int* c, int* r) { *c = y, *r = h - 1 - x; }},
    // s' = 1 - t, t' = s: the other way round (the rows counted from the right).
    {"270 degree rotation", {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1}, true,
     [](int x, int y, int w, int, int* c, int* r) { *c = w - 1 - y, *r = x; }},
    // s' = 1 - s: a front camera's mirror.
    {"horizontal flip", {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1}, false,
     [](int x, int y, int w, int, int* c, int* r) { *c = w - 1 - x, *r = y; }},
    // A crop as SurfaceTexture gives one, a scale and a shift: sampled
    // filtered, on texel centres.
    {"centre crop", {}, false,
     [](int x, int y, int, int, int* c, int* r) { *c = x + kCrop, *r = y + kCrop; }, kCrop},
};

// The matrix of `turn` for a W x H texture.
std::vector<float> matrixOf(const Turn& turn, int w, int h) {
    std::vector<float> m(turn.matrix, turn.matrix + 16);
    // Without a crop the table's matrix holds for textures of any size. A crop counted in texels
    // does not, so its matrix is worked out from w and h below.
    if (turn.crop == 0) return m;
    m.assign(16, 0.0f);
    // For w = 250 the scale is 234 / 250 = 0.936 and the shift 8 / 250 = 0.032. The centre of
    // output column 0, s = 0.5 / 234, then lands on 8.5 / 250, the centre of texel column 8, so
    // filtering blends in no neighbour.
    m[0] = float(w - 2 * turn.crop) / float(w);
    m[5] = float(h - 2 * turn.crop) / float(h);
    m[10] = m[15] = 1.0f;
    m[12] = float(turn.crop) / float(w);
    m[13] = float(turn.crop) / float(h);
    return m;
}

// The picture the output should show: `texture` turned by `turn` on the CPU.
RgbImage turned(const RgbImage& texture, const Turn& turn) {
    // A quarter turn takes the frame's width from the texture's height: 250 x 180 becomes 180 x
    // 250. The crop is taken off after the swap, the same amount on both axes.
    const int w = (turn.swapsSides ? texture.height : texture.width) - 2 * turn.crop;
    const int h = (turn.swapsSides ? texture.width : texture.height) - 2 * turn.crop;
    RgbImage out = velmora_test::blankImage(w, h, 1, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int column = 0, row = 0;
            // The lookup gets the texture's sides even when the frame's are swapped, because the
            // flips count back from the texture's last row or column.
            turn.source(x, y, texture.width, texture.height, &column, &row);
            // Copies one three-byte RGB pixel. Each image is stepped by its own pitch, so the rows
            // need not be equally long or tightly packed.
            std::memcpy(&out.bytes[y * out.pitch + x * 3],
                        &texture.bytes[row * texture.pitch + column * 3], 3);
        }
    return out;
}

// Extension entry points, looked up at run time when the object is made. A non-null pointer from
// eglGetProcAddress does not prove that the extension is supported, so the fixture asks the
// context's extension list before it uses them.
struct ImageCalls {
    PFNEGLCREATEIMAGEKHRPROC create = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(
        eglGetProcAddress("eglCreateImageKHR"));
    PFNEGLDESTROYIMAGEKHRPROC destroy = reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(
        eglGetProcAddress("eglDestroyImageKHR"));
    PFNGLEGLIMAGETARGETTEXTURE2DOESPROC target =
        reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(
            eglGetProcAddress("glEGLImageTargetTexture2DOES"));
};

// A camera's buffer in the host's context: an RGBA texture, its EGL image and
// an external texture bound to that image.
struct CameraTexture {
    // Held by reference, so the ImageCalls object must outlive this one. The fixture's member
    // does, as the cameras are locals of the test bodies.
    const ImageCalls& calls;
    EGLDisplay display;
    GLuint rgba = 0, external = 0;
    EGLImageKHR image = EGL_NO_IMAGE_KHR;

    // Builds a chain in which each step needs the one before: the RGBA texture holds the picture,
    // the EGL image wraps that texture, and the external texture takes the image as its storage.
    // The host's context must be current, since the GL calls act on whichever context is bound.
    CameraTexture(const ImageCalls& c, const HostContext& host, const RgbImage& picture)
        : calls(c), display(host.display()) {
        rgba = velmora_test::imageTexture(GL_RGBA8, picture);
        // The image covers mip level 0 alone. EGL reads the list as name and value pairs up to
        // EGL_NONE, so the terminator must stay last.
        const EGLint attributes[] = {EGL_GL_TEXTURE_LEVEL_KHR, 0, EGL_NONE};
        // For a GL texture source the client buffer is not an address but the texture's name,
        // widened to pointer size. The context passed along is the one in which that name is
        // valid.
        image = calls.create(display, host.context(), EGL_GL_TEXTURE_2D_KHR,
                             reinterpret_cast<EGLClientBuffer>(static_cast<uintptr_t>(rgba)),
                             attributes);
        glGenTextures(1, &external);
        glBindTexture(GL_TEXTURE_EXTERNAL_OES, external);
        // No pixels are copied here: the external texture and the RGBA texture now refer to the
        // same texels through the image.
        calls.target(GL_TEXTURE_EXTERNAL_OES, static_cast<GLeglImageOES>(image));
        glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
    }
    // Undoes the constructor in reverse order, again with the host's context current. If image
    // creation failed, there is no image to destroy, and glDeleteTextures ignores names that are
    // 0.
    ~CameraTexture() {
        glDeleteTextures(1, &external);
        if (image != EGL_NO_IMAGE_KHR) calls.destroy(display, image);
        glDeleteTextures(1, &rgba);
    }
};

// Describes a camera frame by texture name or by EGL image; callers pass 0 or null for the one
// they leave out. Width and height are those of the upright frame, not of the camera's texture.
// The matrix must hold as many floats as the transform field, which is copied whole.
GuideFilterGpuExternalTexture externalOf(GLuint texture, void* image, int width, int height,
                                         const float* matrix) {
    GuideFilterGpuExternalTexture e{};
    e.structSize = sizeof(GuideFilterGpuExternalTexture);
    e.texture = texture;
    e.eglImage = image;
    e.width = width;
    e.height = height;
    std::memcpy(e.transform, matrix, sizeof(e.transform));
    return e;
}

// Walks the indexed extension list of the current context, so a context must be bound. Whole names
// are compared, and an extension whose name merely begins with the wanted one does not match.
bool contextListsExtension(const char* name) {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
        if (std::strcmp(reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i)), name) == 0)
            return true;
    return false;
}

// Decides which tests run: the SessionExternal ones skip when the context lacks it, and the last
// test of the file skips when the context has it.
constexpr const char* kExternalExtension = "GL_OES_EGL_image_external_essl3";

struct FrameCase {
    const char* what;
    int width, height;            // of the camera's texture
    int guideWidth, guideHeight;  // of the upright frame's guide
    bool immutableOutput;         // the direct route needs one (and a downscale)
};

const FrameCase kFrameCases[] = {
    {"sampled in the passes", 250, 180, 80, 60, true},
    {"sampled in the passes, odd sizes", 243, 191, 81, 61, true},
    {"copied first: mutable output", 250, 180, 80, 60, false},
    {"copied first: the guide as wide as the frame", 64, 64, 64, 40, true},
};

// Members are built in the order they are declared: the host binds its context first, then the
// entry points are looked up. The session is destroyed in TearDown, while the host still exists.
class SessionExternal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(host.setUpFault(), "");
        // Created against the host's context, so that texture names made by the host mean the same
        // objects in the session.
        ASSERT_EQ(guideFilterGpuSessionCreateShared(&session, host.display(), host.context()), 0)
            << guideFilterGpuLastError();
        // Skipping leaves SetUp early, but TearDown still runs and destroys the session made just
        // above.
        if (!contextListsExtension(kExternalExtension)) {
            GTEST_SKIP() << "the host's context has no " << kExternalExtension;
        }
        ASSERT_NE(calls.target, nullptr);
    }
    void TearDown() override {
        // Still null when SetUp stopped before or at the session's creation, in which case there
        // is nothing to destroy.
        if (session != nullptr) {
            EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
        }
        // Checked after the destroy, so that the destroy too has to leave the host's state as it
        // was.
        EXPECT_EQ(host.check(), "");
    }
    HostContext host{HostBinding::kCurrentHere};
    const ImageCalls calls;
    GuideFilterGpuSession* session = nullptr;
};

// For each frame size, turn and model, the picture turned on the CPU goes through the plain
// texture call to give the wanted bytes. The unturned camera texture then goes through the
// external call with the matching matrix and must give the same bytes, with no tolerance.
TEST_F(SessionExternal, CameraFramesComeOutUprightAsTheTextureFrameOfTheTurnedPicture) {
    const GuideFilterGpuOptions perChannel = {sizeof(GuideFilterGpuOptions), 0.0f,
                                              GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, 0, 0, 0, 0.0f};
    for (const FrameCase& c : kFrameCases) {
        const RgbImage picture =
            velmora_test::patternImage(Pattern::kTexture, c.width, c.height, 1, 7);
        // One camera serves all turns of a frame size. Its texels stay the same, and only the
        // matrix and the frame's size change.
        CameraTexture camera(calls, host, picture);
        ASSERT_NE(camera.image, EGL_NO_IMAGE_KHR);
        for (const Turn& turn : kTurns) {
            const RgbImage upright = turned(picture, turn);
            const int w = upright.width, h = upright.height;
            // The guide turns with the frame, so 80 x 60 becomes 60 x 80 for a quarter turn. The
            // minimum matters for the crop of the 64 x 64 texture: its frame is 48 x 48, and a
            // guide 64 wide would be refused as larger than the frame, so it becomes 48 x 40.
            const int gw = std::min(w, turn.swapsSides ? c.guideHeight : c.guideWidth);
            const int gh = std::min(h, turn.swapsSides ? c.guideWidth : c.guideHeight);
            for (const GuideFilterGpuOptions* options : {&perChannel,
                                                         static_cast<const GuideFilterGpuOptions*>(nullptr)}) {
                SCOPED_TRACE(testing::Message() << c.what << ", " << turn.what << ", "
                                                << (options ? "per-channel" : "colour model"));
                HostFrameTextures t;
                t.input = velmora_test::imageTexture(GL_RGBA8, upright);
                t.guide = velmora_test::imageTexture(
                    GL_RGB8, velmora_test::guideFor(Pattern::kTexture, gw, gh, 7));
                t.output = velmora_test::outputTexture(w, h, c.immutableOutput);
                // A second output of the same kind, so both calls write to equal targets. It does
                // not belong to `t` and is deleted by hand at the end of the round.
                const GLuint cameraOutput = velmora_test::outputTexture(w, h, c.immutableOutput);
                // Completes the host's uploads before another context of the share group reads the
                // textures; without it their contents need not be visible there yet.
                glFinish();
                const GuideFilterGpuTexture input = {t.input, nullptr, w, h};
                const GuideFilterGpuTexture guide = {t.guide, nullptr, gw, gh};
                const GuideFilterGpuTexture output = {t.output, nullptr, w, h};
                const GuideFilterGpuTexture toCamera = {cameraOutput, nullptr, w, h};
                ASSERT_EQ(guideFilterGpuSessionProcessTextures(session, &input, &guide, &output,
                                                               options),
                          0)
                    << guideFilterGpuLastError();
                const std::vector<uint8_t> want = velmora_test::readRgba(t.output, w, h);
                // The same frame by the external name and by the EGL image.
                const std::vector<float> matrix = matrixOf(turn, c.width, c.height);
                // The size given is the upright frame's, while the matrix was built from the
                // camera texture's sides. For a 90 degree turn of 250 x 180 that means a 180 x 250
                // frame.
                const GuideFilterGpuExternalTexture byName =
                    externalOf(camera.external, nullptr, w, h, matrix.data());
                const GuideFilterGpuExternalTexture byImage =
                    externalOf(0, camera.image, w, h, matrix.data());
                for (const GuideFilterGpuExternalTexture* frame : {&byName, &byImage}) {
                    ASSERT_EQ(guideFilterGpuSessionProcessExternal(session, frame, &guide,
                                                                   &toCamera, options),
                              0)
                        << guideFilterGpuLastError();
                    // The session has to hand the host's context back, and the read-back just
                    // below depends on it.
                    EXPECT_EQ(eglGetCurrentContext(), host.context());
                    EXPECT_TRUE(velmora_test::byteDifference(
                                    velmora_test::readRgba(cameraOutput, w, h), want)
                                    .differing == 0)
                        << (frame == &byName ? "by name: " : "by image: ")
                        << velmora_test::byteDifference(velmora_test::readRgba(cameraOutput, w, h),
                                                        want)
                               .describe();
                }
                glDeleteTextures(1, &cameraOutput);
                EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            }
        }
        // Has to come while the image still exists: the camera's destructor destroys it at the end
        // of this round, but the session lives on into the next frame size.
        EXPECT_EQ(guideFilterGpuSessionForgetImage(session, camera.image), 0);
    }
}

struct ExternalArguments {
    GuideFilterGpuExternalTexture input;
    GuideFilterGpuTexture guide, output;
    // Points at this object's own input unless a refusal sets it to null. A copy of the struct
    // would still point at the original's input, so it is built and used in place.
    const GuideFilterGpuExternalTexture* inputArgument = &input;
};

// One edit to an otherwise unchanged argument set, and a piece of the error text it must produce.
// The lambda also gets the name of the camera's GL_TEXTURE_2D texture, for the row that passes the
// wrong kind of name.
struct ExternalRefusal {
    const char* what;
    std::function<void(ExternalArguments&, GLuint rgbaTexture)> refuse;
    const char* text;
};

const ExternalRefusal kRefusals[] = {
    {"null input", [](ExternalArguments& a, GLuint) { a.inputArgument = nullptr; },
     "input is null"},
    {"structSize too small", [](ExternalArguments& a, GLuint) { a.input.structSize = 8; },
     "input.structSize 8 is below"},
    {"neither name nor image", [](ExternalArguments& a, GLuint) { a.input.texture = 0; },
     "input has neither a texture name nor an EGL image"},
    {"a GL_TEXTURE_2D name", [](ExternalArguments& a, GLuint rgba) { a.input.texture = rgba; },
     "is not a GL_TEXTURE_EXTERNAL_OES"},
    {"unknown name", [](ExternalArguments& a, GLuint) { a.input.texture = 4000000; },
     "no texture of the session's share group"},
    {"projective transform", [](ExternalArguments& a, GLuint) {
         // The starting transform is all zeros, so the diagonal is filled in first to make a real
         // identity.
         a.input.transform[0] = a.input.transform[5] = a.input.transform[15] = 1.0f;
         // Element 3 feeds s into the fourth coordinate, which becomes 1 + 0.5 s and varies across
         // the picture, so the transform is no longer affine.
         a.input.transform[3] = 0.5f;
     },
     "input.transform is not finite, or not affine"},
    {"NaN in the transform", [](ExternalArguments& a, GLuint) { a.input.transform[12] = NAN; },
     "input.transform is not finite"},
    {"output not the frame's size", [](ExternalArguments& a, GLuint) { a.output.width = 63; },
     "output size 63x64 differs from the input's"},
    {"guide larger than the frame", [](ExternalArguments& a, GLuint) { a.guide.height = 65; },
     "guide size 32x65 is larger"},
};

TEST_F(SessionExternal, RefusedArgumentsDrawNothing) {
    constexpr int kSide = 64;
    const RgbImage picture = velmora_test::patternImage(Pattern::kTexture, kSide, kSide, 1, 3);
    CameraTexture camera(calls, host, picture);
    HostFrameTextures t;
    t.guide = velmora_test::imageTexture(GL_RGB8,
                                         velmora_test::guideFor(Pattern::kTexture, 32, 32, 3));
    t.output = velmora_test::outputTexture(kSide, kSide, true);
    glFinish();
    for (const ExternalRefusal& r : kRefusals) {
        SCOPED_TRACE(r.what);
        // Built afresh for each row, so that one row's edit does not carry over into the next.
        ExternalArguments a{externalOf(camera.external, nullptr, kSide, kSide,
                                       kTurns[0].matrix),
                            {t.guide, nullptr, 32, 32},
                            {t.output, nullptr, kSide, kSide}};
        r.refuse(a, camera.rgba);
        EXPECT_EQ(guideFilterGpuSessionProcessExternal(session, a.inputArgument, &a.guide,
                                                       &a.output, nullptr),
                  GUIDE_FILTER_GPU_INVALID_ARGUMENT);
        EXPECT_NE(std::string(guideFilterGpuLastError()).find(r.text), std::string::npos)
            << guideFilterGpuLastError();
        EXPECT_EQ(eglGetCurrentContext(), host.context());
        // One output texture serves all rows. It must still hold the sentinel in each byte, so a
        // refusal that drew anything would show up here.
        const std::vector<uint8_t> output = velmora_test::readRgba(t.output, kSide, kSide);
        EXPECT_EQ(output, std::vector<uint8_t>(output.size(), kOutputSentinel));
    }
    // A plain session shares no names with the host, but takes the image.
    GuideFilterGpuSession* plain = nullptr;
    // Local to this test and destroyed by hand below, as TearDown only knows the fixture's own
    // session.
    ASSERT_EQ(guideFilterGpuSessionCreate(&plain), 0) << guideFilterGpuLastError();
    GuideFilterGpuExternalTexture input =
        externalOf(camera.external, nullptr, kSide, kSide, kTurns[0].matrix);
    const GuideFilterGpuTexture guide = {t.guide, nullptr, 32, 32};
    const GuideFilterGpuTexture output = {t.output, nullptr, kSide, kSide};
    EXPECT_EQ(guideFilterGpuSessionProcessExternal(plain, &input, &guide, &output, nullptr),
              GUIDE_FILTER_GPU_INVALID_ARGUMENT);
    EXPECT_NE(std::string(guideFilterGpuLastError()).find("shares no objects"), std::string::npos)
        << guideFilterGpuLastError();
    EXPECT_EQ(guideFilterGpuSessionDestroy(plain), 0);
    EXPECT_EQ(eglGetCurrentContext(), host.context());
}

// Where the driver has no external textures in GLSL ES 3 (ctest runs this
// with the extension hidden), a camera frame is refused with a text saying so.
TEST(SessionExternalWithoutTheExtension, IsRefusedSayingWhy) {
    // Sets up its own host instead of using the fixture, whose SetUp would skip in just the
    // situation tested here.
    HostContext host(HostBinding::kCurrentHere);
    ASSERT_EQ(host.setUpFault(), "");
    if (contextListsExtension(kExternalExtension)) {
        GTEST_SKIP() << "the context has " << kExternalExtension;
    }
    GuideFilterGpuSession* session = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreateShared(&session, host.display(), host.context()), 0)
        << guideFilterGpuLastError();
    HostFrameTextures t;
    // An ordinary output texture stands in as the camera's. The test therefore needs the missing
    // extension to be reported ahead of the wrong kind of texture, which has a message of its own.
    t.input = velmora_test::outputTexture(64, 48);
    t.guide = velmora_test::outputTexture(32, 24);
    t.output = velmora_test::outputTexture(64, 48);
    const GuideFilterGpuExternalTexture input = externalOf(t.input, nullptr, 64, 48, kTurns[0].matrix);
    const GuideFilterGpuTexture guide = {t.guide, nullptr, 32, 24};
    const GuideFilterGpuTexture output = {t.output, nullptr, 64, 48};
    EXPECT_EQ(guideFilterGpuSessionProcessExternal(session, &input, &guide, &output, nullptr),
              GUIDE_FILTER_GPU_INVALID_ARGUMENT);
    EXPECT_NE(std::string(guideFilterGpuLastError()).find("has no GL_OES_EGL_image_external_essl3"),
              std::string::npos)
        << guideFilterGpuLastError();
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
    EXPECT_EQ(host.check(), "");
}

}  // namespace
