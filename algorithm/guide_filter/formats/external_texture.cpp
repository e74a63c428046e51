// A camera's external texture (GL_TEXTURE_EXTERNAL_OES) as a session's
// input: not a caller format of rows, but an input form whose one texture is
// the host's, sampled through the camera's transform by the compute downscale
// and the compute combine (shaders/external_input.h). The pipeline binds it
// at GL_TEXTURE_EXTERNAL_OES with the transform's uniforms.

#include "algorithm/guide_filter/formats/pixel_format.h"
#include "algorithm/guide_filter/shaders/external_input.h"

namespace velmora {
namespace guide_pipeline {
namespace {

// Never made or uploaded by the library: the host's texture.
constexpr TexelFormat kHostTexel = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4};

}  // namespace

extern const InputForm kExternalTextureInput = {
    "a camera's external texture",
    1,
    {{0, 0, kHostTexel, texelsAsWide, RowUpload::kStraight}},
    nullptr,
    EXTERNAL_READ_PIXEL,
    EXTERNAL_READ_ROW,
};

}  // namespace guide_pipeline
}  // namespace velmora
