#include "algorithm/guide_filter/capabilities/context_capabilities.h"

#include "common/gl_object.h"
#include "common/last_error.h"
#include "runtime/opengles/extension_list.h"
#include "runtime/opengles/shader_program.h"

namespace velmora {
namespace guide_pipeline {
namespace {

// A triangle over the whole viewport from gl_VertexID alone: no buffers.
const char* const kProbeVertexShader = R"(#version 300 es
void main() {
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1)) * 4.0 - 1.0;
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";

// 1 and -1 with three quarters of a half float's step at 1 added: toward zero
// they store as 1 and -1, to nearest as 1 + 1/1024 and its negative.
const char* const kProbeFragmentShader = R"(#version 300 es
precision highp float;
out vec4 colour;
void main() {
    colour = vec4(1.0 + 0.75 / 1024.0, -1.0 - 0.75 / 1024.0, 0.0, 1.0);
}
)";

// Compiles and links the two probe texts. A failure at either compile gives an empty GlProgram,
// which drawProbeTexel tests before it draws.
GlProgram probeProgram() {
    programs::ShaderBuild vertex = programs::compileShader(GL_VERTEX_SHADER, 1, &kProbeVertexShader);
    if (vertex.shader == 0) return GlProgram();
    programs::ShaderBuild fragment =
        programs::compileShader(GL_FRAGMENT_SHADER, 1, &kProbeFragmentShader);
    // The vertex shader never reaches linkProgram on this path, so it is deleted here, or its name
    // would leak.
    if (fragment.shader == 0) {
        glDeleteShader(vertex.shader);
        return GlProgram();
    }
    return GlProgram(programs::linkProgram({vertex.shader, fragment.shader}).program);
}

// The probe's texel as stored in `format`, read back as floats; false when it
// could not be drawn.
bool drawProbeTexel(const TargetFormat& format, GLfloat* stored) {
    GlProgram program = probeProgram();
    GlTexture texture = genTexture();
    GlFramebuffer framebuffer = genFramebuffer();
    // One texel is enough, because the fragment shader writes the same constant everywhere.
    defineTargetTexture(texture.get(), Storage::kMutable, format.internalFormat, 1, 1,
                        format.format, format.type);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.get(), 0);
    // The program is tested first, so a failed build skips the completeness query. An incomplete
    // framebuffer must not be drawn to: the draw and the read would only raise errors.
    const bool drawable =
        program && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (drawable) {
        glViewport(0, 0, 1, 1);
        glUseProgram(program.get());
        // Vertex ids 0, 1 and 2 give the corners (-1,-1), (3,-1) and (-1,3), a triangle that
        // covers the whole viewport and so the one texel.
        glDrawArrays(GL_TRIANGLES, 0, 3);
        // Reading as GL_FLOAT widens the stored half floats without loss, so the caller can
        // compare them exactly.
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, stored);
        glUseProgram(0);
    }
    unbindTarget();
    // An error raised by the texture setup, the draw or the read-back makes the probe fail, even
    // when the framebuffer was complete. The drain after it clears whatever else is pending.
    const bool drawn = drawable && glGetError() == GL_NO_ERROR;
    drainGlErrors();
    return drawn;
}

}  // namespace

ContextCapabilities readContextCapabilities() {
    ContextCapabilities c;  // zeros without a current context: every size is refused
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &c.maxTextureSize);
    glGetInteger64v(GL_MAX_UNIFORM_BLOCK_SIZE, &c.maxUniformBlockSize);
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    c.eglImage = listsExtension(extensions, "GL_OES_EGL_image");
    c.externalTextures = listsExtension(extensions, "GL_OES_EGL_image_external_essl3");
    drainGlErrors();  // without a context glGetString leaves one
    return c;
}

// The flag is set only after the formats are stored, and a second call returns at once without
// making a framebuffer.
void probeRenderTargets(ContextCapabilities* capabilities) {
    if (capabilities->rendersProbed) return;
    capabilities->renders = probeRenderableFormats();
    capabilities->rendersProbed = true;
}

bool probeHalfFloatRounding(ContextCapabilities* capabilities) {
    if (capabilities->roundingProbed) return true;
    const TargetFormat format = chooseKeptTargetFormats(capabilities->renders).coefficients;
    // Without a half-float target nothing is rounded (the filter refuses the context).
    if (format.internalFormat == 0) return true;
    GLfloat stored[4] = {};
    if (!drawProbeTexel(format, stored)) {
        VELMORA_FAIL("guide filter could not draw into a half-float colour buffer (0x%x) to "
                     "learn its rounding", format.internalFormat);
        return false;
    }
    // Any other rounding is taken as to nearest: b is then at most a step away.
    capabilities->quirks.halfFloatsTruncate = stored[0] == 1.0f && stored[1] == -1.0f;
    capabilities->roundingProbed = true;
    return true;
}

void settleQuirks(ContextCapabilities* capabilities, bool armGpu) {
    capabilities->quirks.armEps = armGpu;
    capabilities->quirks = withOverrides(capabilities->quirks);
}

// Depends on the renderable formats alone, so probeRenderTargets has to come first. The probed
// rounding is not copied into this result.
TargetFormats targetFormatsOf(const ContextCapabilities& capabilities) {
    return chooseTargetFormats(capabilities.renders);
}

TargetFormats keptTargetFormatsOf(const ContextCapabilities& capabilities) {
    TargetFormats formats = chooseKeptTargetFormats(capabilities.renders);
    formats.halvesTruncate = capabilities.quirks.halfFloatsTruncate;
    return formats;
}

}  // namespace guide_pipeline
}  // namespace velmora
