/*
 * Builds shader programs and framebuffers through the filter's GL helpers on a live context and
 * checks what each call leaves behind. The fixture starts a runtime first, because the helpers
 * need a current context, then resets the fault counters so that the counts belong to the test.
 * Successful calls must log nothing and return usable objects with the bindings back at 0. Failed
 * calls must log their one error record, return 0 names and leave no live GL object of their own.
 * Log captures and the object counts give the evidence, and table rows choose the helper and the
 * expected record.
 */
#include <GLES3/gl31.h>
#include <android/log.h>
#include <gtest/gtest.h>

#include <string>

#include "algorithm/guide_filter/gpu_guide_filter.h"
#include "gl_fault.h"
#include "log_capture.h"
#include "runtime/opengles/opengles_runtime.h"

namespace fault = velmora_test::fault;

namespace {

// Writes vTexCoord, which kFragment reads; this pair links, while kFragmentUnmatched asks for a
// varying that is not here.
const char* const kVertex = R"(#version 300 es
layout (location = 0) in vec3 aPosition;
out vec2 vTexCoord;
void main() { gl_Position = vec4(aPosition, 1.0); vTexCoord = aPosition.xy; }
)";
const char* const kFragment = R"(#version 300 es
precision highp float;
in vec2 vTexCoord;
out vec4 fragColor;
void main() { fragColor = vec4(vTexCoord, 0.0, 1.0); }
)";
// Fails in the fragment stage, after kVertex has compiled, so the finished vertex shader has to be
// cleaned up as well.
const char* const kFragmentSyntaxError = R"(#version 300 es
precision highp float;
out vec4 fragColor;
void main() { fragColor = vec4(1.0) +; }
)";
// Reads a varying that kVertex does not write.
const char* const kFragmentUnmatched = R"(#version 300 es
precision highp float;
in vec3 vNormal;
out vec4 fragColor;
void main() { fragColor = vec4(vNormal, 1.0); }
)";
const char* const kCompute = R"(#version 310 es
layout (local_size_x = 4, local_size_y = 4, local_size_z = 1) in;
layout (rgba8, binding = 1) writeonly uniform highp image2D output_image;
void main() { imageStore(output_image, ivec2(gl_GlobalInvocationID.xy), vec4(1.0)); }
)";
// A body on its own: no version line, so GLSL ES 1.00 without compute shaders.
const char* const kComputeWithoutVersion = R"(
layout (local_size_x = 4, local_size_y = 4, local_size_z = 1) in;
void main() {}
)";

// Quad and compute programs share the compile prefix but have separate link prefixes, so a link
// record also tells which helper wrote it.
constexpr const char* kCompileRecord = "test velmora error compiling shader:";
constexpr const char* kLinkRecord = "test velmora error linking program:";
constexpr const char* kComputeLinkRecord = "test velmora create compute program error info:";

// glGetError hands back one error flag per call, so one call may not clear them all. The limit of
// 16 keeps a context that reports errors without end from hanging the test.
void drainGlErrors() {
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// A current context from the library's own runtime, as a host gets it.
class GpuResourceHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        // Assigned before the assertion below, because TearDown runs even when SetUp fails and
        // uses the pointer unchecked.
        runtime_ = new velmora::OpenGLESRuntime(nullptr, EGPU_PRECISION_HIGH, true, false);
        ASSERT_TRUE(runtime_->isRuntimeAvaliable());
        // Comes after the runtime is up, so that GL objects made during its start do not enter the
        // test's counts.
        fault::reset();
    }
    void TearDown() override {
        // Errors are drained before the runtime is released, since glGetError needs the context.
        // The last reset keeps a fault armed by one test from reaching the next.
        drainGlErrors();
        runtime_->release();
        delete runtime_;
        fault::reset();
    }

    // The info-log part of the one record that contains `prefix`.
    std::string recordText(const velmora_test::LogCapture& capture, const char* prefix) {
        for (const auto& record : capture.records()) {
            const size_t at = record.text.find(prefix);
            if (at != std::string::npos) return record.text.substr(at + std::string(prefix).size());
        }
        // Without a match the result is empty, so the caller's length check fails too instead of
        // passing on unrelated text.
        return {};
    }

    // Owned by the fixture: SetUp allocates it, TearDown releases and then deletes it.
    velmora::OpenGLESRuntime* runtime_ = nullptr;
    velmora::CGpuGuideFilter filter_;
};

TEST_F(GpuResourceHelpers, ProgramsThatCompileAndLink) {
    velmora_test::LogCapture capture;
    const GLuint quad = filter_.creatProgram(kVertex, kFragment);
    const GLuint compute = filter_.createComputeProgram(kCompute);
    ASSERT_NE(quad, 0u);
    ASSERT_NE(compute, 0u);
    // glUseProgram raises GL_INVALID_OPERATION for a program that has not linked, so the error
    // check after both calls proves the two links, not just nonzero names.
    glUseProgram(quad);
    glUseProgram(compute);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Deselects the compute program before deletion; GL only marks a program that is still in use
    // and keeps it alive.
    glUseProgram(0);
    EXPECT_TRUE(capture.records().empty()) << capture.dump();
    // The shader objects go with their programs.
    EXPECT_EQ(fault::liveGlObjects().shaders, 0);
    glDeleteProgram(quad);
    glDeleteProgram(compute);
    EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());
}

struct BuildFailure {
    const char* name;
    const char* vertex;    // null: a compute program of `fragment`
    const char* fragment;
    const char* record;
    // 0 when a stage does not compile, because no program object is requested then; 1 when the
    // build gets as far as linking.
    int programsCreated;
};

TEST_F(GpuResourceHelpers, FailedBuildsReportTheDriverLogAndKeepNothing) {
    const BuildFailure cases[] = {
        {"fragment syntax error", kVertex, kFragmentSyntaxError, kCompileRecord, 0},
        {"compute body without a version line", nullptr, kComputeWithoutVersion, kCompileRecord, 0},
        {"stages that do not match", kVertex, kFragmentUnmatched, kLinkRecord, 1},
    };
    for (const BuildFailure& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts start afresh for each row, otherwise the program made by one row would show up in
        // the next row's created count.
        fault::reset();
        velmora_test::LogCapture capture;
        const GLuint program = c.vertex ? filter_.creatProgram(c.vertex, c.fragment)
                                        : filter_.createComputeProgram(c.fragment);
        EXPECT_EQ(program, 0u);
        // The empty text matches every error record, so this is the total. With the next check it
        // proves that the expected record is the only error.
        EXPECT_EQ(capture.count("", ANDROID_LOG_ERROR), 1) << capture.dump();
        EXPECT_EQ(capture.count(c.record, ANDROID_LOG_ERROR), 1) << capture.dump();
        // The text after the prefix must be longer than five characters, which shows that the
        // driver's info log was appended and not just the fixed message.
        EXPECT_GT(recordText(capture, c.record).size(), 5u) << "no driver text";
        EXPECT_EQ(fault::createdGlObjects().programs, c.programsCreated);
        EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());
    }
}

// A uniform block larger than the context allows compiles but does not link.
TEST_F(GpuResourceHelpers, ComputeProgramOverTheBlockLimitFailsToLink) {
    GLint maxBlockSize = 0;
    glGetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &maxBlockSize);
    // The limit is in bytes and a std140 vec4 takes 16, so limit / 16 + 1 elements is one too
    // many. With a limit of 16384 the array gets 1025 elements, 16400 bytes.
    const std::string source = std::string("#version 310 es\n") +
                               "layout (local_size_x = 4, local_size_y = 4, local_size_z = 1) in;\n"
                               "layout (std140) uniform filter_params {\nvec4 w_params_info[" +
                               std::to_string(maxBlockSize / 16 + 1) +
                               "];\n};\n"
                               "layout (rgba8, binding = 1) writeonly uniform highp image2D o;\n"
                               "void main() { imageStore(o, ivec2(0), w_params_info[int(gl_LocalInvocationIndex)]); }\n";
    velmora_test::LogCapture capture;
    EXPECT_EQ(filter_.createComputeProgram(source.c_str()), 0u);
    EXPECT_EQ(capture.count(kComputeLinkRecord, ANDROID_LOG_ERROR), 1) << capture.dump();
    EXPECT_EQ(capture.count("", ANDROID_LOG_ERROR), 1) << capture.dump();
    EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());
}

TEST_F(GpuResourceHelpers, NoShaderObjectMeansNoProgram) {
    // Arguments are the value to return, the calls to let through and the calls to fail. The
    // vertex shader's call passes and the second returns 0, so the live count below also shows
    // that the vertex shader was deleted.
    fault::failCall("glCreateShader", 0, 1, 1);  // the fragment shader
    velmora_test::LogCapture capture;
    EXPECT_EQ(filter_.creatProgram(kVertex, kFragment), 0u);
    EXPECT_EQ(capture.count("loadShader glCreateShader fail", ANDROID_LOG_ERROR), 1);
    EXPECT_EQ(fault::createdGlObjects().programs, 0);
    EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());
}

enum class Helper { kCreate, kComputeTarget, kAttach, kTwoTextures };

struct TargetCase {
    const char* name;
    Helper helper;
    GLint internalFormat;
    // The compute target row passes GL_NONE for both, as immutable storage is described by its
    // sized internal format alone.
    GLenum format, type;
    int width, height;
};

GLint boundTexture() {
    // Starts at -1, which no query result here uses, so a query that fails cannot pass for
    // "nothing bound", which is 0.
    GLint name = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    return name;
}

GLint boundFramebuffer() {
    GLint name = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &name);
    return name;
}

TEST_F(GpuResourceHelpers, FramebufferHelpersOnRenderableFormats) {
    const TargetCase cases[] = {
        {"createFBO RGB8", Helper::kCreate, GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, 17, 9},
        {"createComputeFBO RGBA8", Helper::kComputeTarget, GL_RGBA8, GL_NONE, GL_NONE, 17, 9},
        {"attachFBO RGB16F", Helper::kAttach, GL_RGB16F, GL_RGB, GL_HALF_FLOAT, 17, 9},
        {"attachFBO RGBA32F", Helper::kAttach, GL_RGBA32F, GL_RGBA, GL_FLOAT, 5, 3},
        {"createFBOTextures RGBA8", Helper::kTwoTextures, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 8, 8},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        fault::reset();
        velmora_test::LogCapture capture;
        GLuint fbo = 0, texture = 0, second = 0, earlier = 0;
        // attachFBO works on a framebuffer that already exists, so one is made first with its own
        // texture, kept in earlier to see what happens to it.
        if (c.helper == Helper::kAttach) {
            filter_.createFBO(&fbo, &earlier, GL_RGB, c.width, c.height, GL_RGB, GL_UNSIGNED_BYTE);
            ASSERT_NE(fbo, 0u);
        }
        switch (c.helper) {
            case Helper::kCreate:
                filter_.createFBO(&fbo, &texture, c.internalFormat, c.width, c.height, c.format, c.type);
                break;
            case Helper::kComputeTarget:
                filter_.createComputeFBO(&fbo, &texture, c.internalFormat, c.width, c.height, c.format, c.type);
                break;
            case Helper::kAttach:
                filter_.attachFBO(&fbo, &texture, c.internalFormat, c.width, c.height, c.format, c.type);
                break;
            case Helper::kTwoTextures:
                filter_.createFBOTextures(&fbo, &texture, &second, c.internalFormat, c.width, c.height, c.format, c.type);
                break;
        }
        EXPECT_TRUE(capture.records().empty()) << capture.dump();
        ASSERT_NE(fbo, 0u);
        ASSERT_NE(texture, 0u);
        // The helpers have to unbind what they bound; later GL calls would otherwise act on the
        // new texture or framebuffer by accident.
        EXPECT_EQ(boundTexture(), 0);
        EXPECT_EQ(boundFramebuffer(), 0);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        GLint attached = 0;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
        // In the attachFBO row this also proves the swap: the colour attachment now names the new
        // texture, no longer the earlier one.
        EXPECT_EQ(static_cast<GLuint>(attached), texture);
        if (c.helper == Helper::kTwoTextures) {
            ASSERT_NE(second, 0u);
            // Attaching a second texture is not enough: unless draw buffer 1 points at attachment
            // 1, the second fragment output is discarded.
            GLint drawBuffer = 0;
            glGetIntegerv(GL_DRAW_BUFFER1, &drawBuffer);
            EXPECT_EQ(drawBuffer, GL_COLOR_ATTACHMENT1);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (c.helper == Helper::kComputeTarget) {
            // Immutable storage: usable as the downscale's rgba8 image.
            glBindTexture(GL_TEXTURE_2D, texture);
            GLint immutable = 0;
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
            EXPECT_EQ(immutable, GL_TRUE);
            glBindTexture(GL_TEXTURE_2D, 0);
            // OpenGL ES 3.1 accepts only immutable textures as images, so a missing glTexStorage2D
            // would surface as an error here.
            glBindImageTexture(1, texture, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
        if (c.helper == Helper::kAttach) {
            EXPECT_TRUE(glIsTexture(earlier)) << "the replaced texture stays the caller's";
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // Names that a row did not fill are 0, which glDeleteTextures ignores, so one list serves
        // all helpers.
        const GLuint textures[] = {texture, second, earlier};
        glDeleteTextures(3, textures);
        glDeleteFramebuffers(1, &fbo);
        EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());
    }
}

// Zero width, zero height and both at once: a texture without texels cannot make a complete
// framebuffer, so each helper has to take its failure exit.
TEST_F(GpuResourceHelpers, FramebufferHelpersOnSizeZero) {
    const struct {
        const char* name;
        Helper helper;
        const char* record;
    } cases[] = {
        {"createFBO", Helper::kCreate, "test velmora create fbo fail"},
        {"createComputeFBO", Helper::kComputeTarget, "test velmora create fbo fail"},
        {"attachFBO", Helper::kAttach, "test velmora create fbo fail"},
        {"createFBOTextures", Helper::kTwoTextures, "test velmora create fbo textures fail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GLuint fbo = 0, texture = 0, second = 0, earlier = 0;
        if (c.helper == Helper::kAttach) {
            filter_.createFBO(&fbo, &earlier, GL_RGB, 4, 4, GL_RGB, GL_UNSIGNED_BYTE);
            ASSERT_NE(fbo, 0u);
        }
        // Resets after the setup above, so that the earlier texture, still alive at the final
        // check, is not counted against the helper.
        fault::reset();
        velmora_test::LogCapture capture;
        switch (c.helper) {
            case Helper::kCreate:
                filter_.createFBO(&fbo, &texture, GL_RGB, 0, 4, GL_RGB, GL_UNSIGNED_BYTE);
                break;
            case Helper::kComputeTarget:
                filter_.createComputeFBO(&fbo, &texture, GL_RGBA8, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE);
                break;
            case Helper::kAttach:
                filter_.attachFBO(&fbo, &texture, GL_RGB16F, 0, 0, GL_RGB, GL_HALF_FLOAT);
                break;
            case Helper::kTwoTextures:
                filter_.createFBOTextures(&fbo, &texture, &second, GL_RGBA, 0, 4, GL_RGBA, GL_UNSIGNED_BYTE);
                break;
        }
        // Immutable storage of size zero raises GL_INVALID_VALUE; cleared here so that it does not
        // leak into the next row.
        drainGlErrors();
        EXPECT_EQ(capture.count(c.record, ANDROID_LOG_ERROR), 1) << capture.dump();
        EXPECT_EQ(capture.records().size(), 1u) << capture.dump();
        // Names are zeroed on failure, so a caller that deletes or tests them later does not touch
        // stale objects.
        EXPECT_EQ(fbo, 0u);
        EXPECT_EQ(texture, 0u);
        EXPECT_EQ(second, 0u);
        EXPECT_EQ(boundTexture(), 0);
        EXPECT_EQ(boundFramebuffer(), 0);
        // What the call made is gone; for attachFBO the caller's framebuffer too.
        EXPECT_EQ(fault::liveGlObjects().total(), 0) << fault::describe(fault::liveGlObjects());
        // The failed attachFBO leaves this texture with the caller, so the test deletes it itself.
        if (earlier != 0) glDeleteTextures(1, &earlier);
    }
}

}  // namespace
