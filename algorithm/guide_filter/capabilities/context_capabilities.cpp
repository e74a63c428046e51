#include "algorithm/guide_filter/capabilities/context_capabilities.h"

#include <iterator>

#include "runtime/opengles/extension_list.h"

namespace velmora {
namespace guide_pipeline {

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
    drainGlErrors();  // without a context glGetString leaves one
    return c;
}

void probeRenderTargets(ContextCapabilities* capabilities) {
    if (capabilities->rendersProbed) return;
    capabilities->renders = probeRenderableFormats();
    capabilities->rendersProbed = true;
}

TargetFormats targetFormatsOf(const ContextCapabilities& capabilities) {
    return chooseTargetFormats(capabilities.renders);
}

TargetFormats keptTargetFormatsOf(const ContextCapabilities& capabilities) {
    return chooseKeptTargetFormats(capabilities.renders);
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
    {"llvmpipe", "samples RGB16F about three times slower than RGBA16F",
     "a session's kept coefficients are RGBA16F where they render (chooseKeptTargetFormats)"},
    {"Arm GPUs (GL_VENDOR \"ARM\")", "the filter's historical eps",
     "eps 30 where the caller gives none, else 1 (epsFor)"},
};
const int kDriverQuirkCount = static_cast<int>(std::size(kDriverQuirks));

}  // namespace guide_pipeline
}  // namespace velmora
