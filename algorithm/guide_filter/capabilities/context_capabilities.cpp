#include "algorithm/guide_filter/capabilities/context_capabilities.h"

#include <iterator>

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

GlProgram probeProgram() {
    programs::ShaderBuild vertex = programs::compileShader(GL_VERTEX_SHADER, 1, &kProbeVertexShader);
    if (vertex.shader == 0) return GlProgram();
    programs::ShaderBuild fragment =
        programs::compileShader(GL_FRAGMENT_SHADER, 1, &kProbeFragmentShader);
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
    defineTargetTexture(texture.get(), Storage::kMutable, format.internalFormat, 1, 1,
                        format.format, format.type);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.get(), 0);
    const bool drawable =
        program && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (drawable) {
        glViewport(0, 0, 1, 1);
        glUseProgram(program.get());
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, stored);
        glUseProgram(0);
    }
    unbindTarget();
    const bool drawn = drawable && glGetError() == GL_NO_ERROR;
    drainGlErrors();
    return drawn;
}

}  // namespace

ContextCapabilities readContextCapabilities() {
    ContextCapabilities c;  // zeros without a current context: every size is refused
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &c.maxTextureSize);
    glGetInteger64v(GL_MAX_UNIFORM_BLOCK_SIZE, &c.maxUniformBlockSize);
    glGetIntegerv(GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, &c.maxComputeInvocations);
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    c.colorBufferFloat = listsExtension(extensions, "GL_EXT_color_buffer_float");
    c.colorBufferHalfFloat = listsExtension(extensions, "GL_EXT_color_buffer_half_float");
    c.filtersFloat32 = listsExtension(extensions, "GL_OES_texture_float_linear");
    c.eglImage = listsExtension(extensions, "GL_OES_EGL_image");
    c.externalTextures = listsExtension(extensions, "GL_OES_EGL_image_external_essl3");
    drainGlErrors();  // without a context glGetString leaves one
    return c;
}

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
    capabilities->halvesTruncate = stored[0] == 1.0f && stored[1] == -1.0f;
    capabilities->roundingProbed = true;
    return true;
}

TargetFormats targetFormatsOf(const ContextCapabilities& capabilities) {
    return chooseTargetFormats(capabilities.renders);
}

TargetFormats keptTargetFormatsOf(const ContextCapabilities& capabilities) {
    TargetFormats formats = chooseKeptTargetFormats(capabilities.renders);
    formats.halvesTruncate = capabilities.halvesTruncate;
    return formats;
}

const DriverQuirk kDriverQuirks[] = {
    {"Mesa", "refuses glReadPixels of GL_RGB from an RGB8 framebuffer (GL_INVALID_OPERATION)",
     "the result is read as GL_RGBA and repacked, unless the driver names GL_RGB as its read "
     "format (readBackDirect)"},
    {"Mesa", "renders RGBA16F with EXT_color_buffer_half_float hidden, and keeps "
     "EXT_color_buffer_float's behaviour out of the strings when told to hide it",
     "colour buffers are chosen by a framebuffer's completeness, never by the extension strings "
     "(probeRenderableFormats)"},
    {"every OpenGL ES 3.1 driver without EXT_color_buffer_float",
     "renders no RGBA32F; half floats round to nearest on most GPUs (llvmpipe truncates)",
     "the means keep their 32-bit floats as bits in RGBA32UI; coefficient a is computed from "
     "the nine taps of its own pass, never from stored means (chooseTargetFormats)"},
    {"every OpenGL ES 3.1 driver without EXT_color_buffer_half_float",
     "renders no float colour buffer at all",
     "guideFilterGpu and a session's open are refused with a text (canFilterOn)"},
    {"every OpenGL ES 3.1 driver", "promises 16 KiB uniform blocks; the weight tables reach "
     "41,984 bytes", "tables beyond GL_MAX_UNIFORM_BLOCK_SIZE go to a storage block of the same "
     "layout (planDownscale)"},
    {"every OpenGL ES 3.1 driver", "promises 128 invocations a compute work group",
     "the downscale's groups are 4x4 (guideFilterGpu) and 32x4 (sessions)"},
    {"every OpenGL ES 3.1 driver without OES_texture_float_linear",
     "makes a linearly filtered 32-bit float texture incomplete (it reads as black)",
     "32-bit float means are filtered nearest and read at texel centres (applyTargetFilter)"},
    {"Mali; llvmpipe for texelFetch of RGBA8",
     "evaluates lowp samplers (GLSL ES's default) at 16 bits, or honours the qualifier",
     "every sampler of every text is declared highp"},
    {"ANGLE, SwiftShader", "refuse pbuffer texture attributes on configs without "
     "EGL_BIND_TO_TEXTURE_RGB", "the pbuffer fallback asks for none (nothing binds it)"},
    {"llvmpipe", "stores a fragment's floats in half-float colour buffers rounded toward zero "
     "(GPUs round to nearest)", "a session rounds coefficient a as its target will, known from "
     "one texel drawn at open, before it makes b from it (probeHalfFloatRounding)"},
    {"llvmpipe", "samples RGB16F about three times slower than RGBA16F",
     "a session's kept coefficients are RGBA16F where they render (chooseKeptTargetFormats)"},
    {"Arm GPUs (GL_VENDOR \"ARM\")", "the filter's historical eps",
     "eps 30 where the caller gives none, else 1 (epsFor)"},
};
const int kDriverQuirkCount = static_cast<int>(std::size(kDriverQuirks));

}  // namespace guide_pipeline
}  // namespace velmora
