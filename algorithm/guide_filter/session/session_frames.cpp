#include "algorithm/guide_filter/session/session_frames.h"

#include <EGL/egl.h>
#include <GLES3/gl31.h>
#include <GLES2/gl2ext.h>

#include "algorithm/guide_filter/combine/compute_combine.h"
#include "algorithm/guide_filter/pipeline/texture_request.h"
#include "algorithm/guide_filter/shaders/external_input.h"
#include "algorithm/velmora_status.h"
#include "common/last_error.h"
#include "runtime/opengles/display_owner.h"

namespace velmora {
namespace session {
namespace {

using namespace guide_pipeline;

// The session's name of one texture of a texture frame (the host's own name,
// or the binding of its EGL image), checked for its role: 0 or kInvalidArgument.
int nameOf(SessionState& s, const char* entry, const char* what, TextureRole role,
           const GuideFilterGpuTexture& texture, GLuint* name, int* channels) {
    // In a context of its own a host's name would be one of the session's textures.
    if (texture.texture != 0 && !s.sharesHostObjects) {
        VELMORA_FAIL("%s: %s is texture name %u, but this session shares no objects with the host "
                     "(made by guideFilterGpuSessionCreate: pass an EGL image, or create the "
                     "session with guideFilterGpuSessionCreateShared)",
                     entry, what, texture.texture);
        return kInvalidArgument;
    }
    *name = texture.texture != 0 ? texture.texture
                                 : s.images.textureOf(entry, what, texture.eglImage);
    if (*name == 0) return kInvalidArgument;
    return checkTexture(entry, what, role, *name, texture.width, texture.height, channels);
}


// The session's name of a camera frame's external texture (the host's name,
// or the external binding of its EGL image): 0 or kInvalidArgument.
int externalNameOf(SessionState& s, const char* entry, const GuideFilterGpuTexture& input,
                   GLuint* name) {
    if (!s.capabilities.externalTextures) {
        VELMORA_FAIL("%s: this context has no GL_OES_EGL_image_external_essl3, so it cannot "
                     "sample external textures", entry);
        return kInvalidArgument;
    }
    if (input.texture != 0 && !s.sharesHostObjects) {
        VELMORA_FAIL("%s: input is texture name %u, but this session shares no objects with the "
                     "host (pass an EGL image, or create the session with "
                     "guideFilterGpuSessionCreateShared)", entry, input.texture);
        return kInvalidArgument;
    }
    *name = input.texture != 0
                ? input.texture
                : s.images.textureOf(entry, "input", input.eglImage, GL_TEXTURE_EXTERNAL_OES);
    if (*name == 0) return kInvalidArgument;
    return checkExternalTexture(entry, *name);
}
}  // namespace

using namespace guide_pipeline;

int filterFrame(SessionState& s, FilterGeometry geometry, const FilterImages& images,
                const FilterRun& run) {
    geometry.inputForm =
        geometry.computeDownscale ? inputFormOf(images.input) : &kRgbaTexelsInput;
    geometry.resultForm = images.output.format->result;
    // A map guide in its own form (deeper than 8 bits, or floats).
    if (images.guide.format->channels == 1) geometry.guideForm = images.guide.format->input;
    FilterPipeline* pipeline =
        s.pipelines.pipelineFor(geometry, run, s.formats, s.builders, *s.programs);
    if (pipeline == nullptr) return kPipelineFailed;
    // Checked last: a display terminated during the frame leaves a blank result.
    const EGLDisplay display = s.own.getDisplay();
    return pipeline->run(images, run, [display] { return isDisplayInitialised(display); });
}

namespace {

// The guide and the output of a texture or camera frame as the session's
// names, their channels checked against the options, and the sampler the
// host's images are read through: 0 or kInvalidArgument.
int nameGuideAndOutput(SessionState& s, const char* entry, const GuideFilterGpuTexture& guide,
                       const GuideFilterGpuTexture& output, const FilterOptions& options,
                       HostTextures* host, TextureChannels* channels) {
    int status =
        nameOf(s, entry, "guide", TextureRole::kSampled, guide, &host->guide, &channels->guide);
    if (status == 0)
        status = nameOf(s, entry, "output", TextureRole::kDrawn, output, &host->output,
                        &channels->output);
    if (status == 0) status = checkTextureChannels(entry, *channels, options);
    if (status != 0) return status;
    if (!s.hostSampler) s.hostSampler = makeTargetSampler();
    host->sampler = s.hostSampler.get();
    return 0;
}

}  // namespace

int filterTextures(SessionState& s, const char* entry, const GuideFilterGpuTexture& input,
                   const GuideFilterGpuTexture& guide, const GuideFilterGpuTexture& output,
                   const FilterOptions& options) {
    HostTextures host;
    TextureChannels channels;
    int status = nameOf(s, entry, "input", TextureRole::kSampled, input, &host.input, &channels.input);
    if (status == 0) status = nameGuideAndOutput(s, entry, guide, output, options, &host, &channels);
    if (status != 0) return status;
    const FilterRun run = runOf(options, s.capabilities.quirks.armEps);
    FilterPipeline* pipeline = s.texturePipelines.pipelineFor(
        textureGeometry(input, guide, channels), run, s.formats, s.builders, *s.programs);
    if (pipeline == nullptr) return kPipelineFailed;
    return pipeline->runOnTextures(host, run);
}

namespace {

// The turn of a transform that keeps texel centres: texel axis 0 follows the
// frame's y where the axes swap, and counts down from the last texel where its
// step is negative.
int texelTurnOf(const ExternalSampling& sampling) {
    const int* x = sampling.texelStepX;
    const int* y = sampling.texelStepY;
    return (x[0] == 0 ? kTurnSwapsAxes : 0) | (x[0] + y[0] < 0 ? kTurnFlipsX : 0) |
           (x[1] + y[1] < 0 ? kTurnFlipsY : 0);
}

}  // namespace

int filterExternal(SessionState& s, const char* entry, const GuideFilterGpuTexture& input,
                   const ExternalSampling& sampling, const GuideFilterGpuTexture& guide,
                   const GuideFilterGpuTexture& output, const FilterOptions& options) {
    HostTextures host;
    GLuint external = 0;
    TextureChannels channels;
    int status = externalNameOf(s, entry, input, &external);
    if (status == 0) status = nameGuideAndOutput(s, entry, guide, output, options, &host, &channels);
    if (status != 0) return status;
    FilterGeometry geometry = textureGeometry(input, guide, channels);
    if (geometry.computeDownscale && isImmutableRgba8(host.output)) {
        geometry.inputForm = sampling.onTexelCentres ? &externalTexelsInput(texelTurnOf(sampling))
                                                     : &kExternalSampledInput;
        host.input = external;
        host.external = sampling;
    } else {
        const ExternalTexts& texts = sampling.onTexelCentres ? fetchedExternalTexts(texelTurnOf(sampling))
                                                             : kSampledExternalTexts;
        const GLuint program = s.programs->computeProgram(texts.copyFrame);
        if (program == 0) return kPipelineFailed;
        host.input = s.externalCopy.copy(program, external, host.sampler, sampling, input.width,
                                         input.height);
        if (host.input == 0) return kPipelineFailed;
    }
    const FilterRun run = runOf(options, s.capabilities.quirks.armEps);
    FilterPipeline* pipeline = s.texturePipelines.pipelineFor(geometry, run, s.formats, s.builders,
                                                              *s.programs);
    if (pipeline == nullptr) return kPipelineFailed;
    return pipeline->runOnTextures(host, run);
}

}  // namespace session
}  // namespace velmora
