#pragma once

// The request of a texture frame: the host's textures or EGL images, checked
// before and then inside the session's context, and turned into the names,
// geometry and eps of one run. Internal to the library (hidden symbols).

#include <GLES3/gl31.h>

#include "algorithm/guide_filter/geometry/external_sampling.h"
#include "algorithm/guide_filter/options/filter_options.h"
#include "algorithm/guide_filter/pipeline/filter_pipeline.h"
#include "algorithm/guide_filter/pipeline/filter_request.h"
#include "algorithm/velmora_gpu_session.h"

namespace velmora {
namespace guide_pipeline {

// What a texture frame's image is for: read by the filter, or drawn into.
enum class TextureRole { kSampled, kDrawn };

// Checks what needs no context: the three present, each naming a texture or an
// image, positive sizes in the rules of every frame, the options. 0, or
// kInvalidArgument with a record and the thread's last error naming the
// argument (prefixed by `entry`); `chosen` gets what the options ask.
int checkTextureArguments(const char* entry, const GuideFilterGpuTexture* input,
                          const GuideFilterGpuTexture* guide, const GuideFilterGpuTexture* output,
                          const GuideFilterGpuOptions* options, FilterOptions* chosen);

// The same for an external input, checked as the texture frame whose input
// is `asTexture` (its name or image and size), and its transform: 0 with
// `sampling` set, or kInvalidArgument, recorded.
int checkExternalArguments(const char* entry, const GuideFilterGpuExternalTexture* input,
                           const GuideFilterGpuTexture* guide, const GuideFilterGpuTexture* output,
                           const GuideFilterGpuOptions* options, FilterOptions* chosen,
                           GuideFilterGpuTexture* asTexture, ExternalSampling* sampling);

// In the session's context: `name` is a texture of the share group that binds
// to GL_TEXTURE_EXTERNAL_OES. Leaves no texture bound and no GL error pending.
// 0 or kInvalidArgument, recorded.
int checkExternalTexture(const char* entry, GLuint name);

// In the session's context: `name` is a texture of the share group (asked
// without binding a name that is none, which would make it one), a
// GL_TEXTURE_2D whose level 0 is `width`x`height` of a format `role` takes.
// Leaves no texture bound and no GL error pending. 0 or kInvalidArgument,
// recorded as above with `what` naming the argument.
// `channels`: the texture's colour channels, 3 (RGB8, RGBA8) or 1 (a map's R8 or R16F).
int checkTexture(const char* entry, const char* what, TextureRole role, GLuint name, int width,
                 int height, int* channels);

// The colour channels of a texture frame's three textures.
struct TextureChannels {
    int input = 3;
    int guide = 3;
    int output = 3;
};
// The output has the guide's channels; a one-channel guide and output (a
// map) need a colour input; the bilateral grid takes colour only. 0 or
// kInvalidArgument, recorded as above.
int checkTextureChannels(const char* entry, const TextureChannels& channels,
                         const FilterOptions& options);

// The geometry of a texture frame: the extended calls' (the exact area
// downscale where the tables do not close), for textures of `channels`.
FilterGeometry textureGeometry(const GuideFilterGpuTexture& input,
                               const GuideFilterGpuTexture& guide,
                               const TextureChannels& channels);

}  // namespace guide_pipeline
}  // namespace velmora
