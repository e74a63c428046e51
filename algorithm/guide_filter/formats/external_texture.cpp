// A camera's external texture (GL_TEXTURE_EXTERNAL_OES) as a session's
// input: not a caller format of rows, but two input forms whose one texture is
// the host's, read through the camera's transform by the compute downscale and
// the compute combine (shaders/external_input.h): its texels fetched where the
// transform only flips or turns (at the pixel itself for the identity), else
// sampled. The pipeline binds it at
// GL_TEXTURE_EXTERNAL_OES with the transform's uniforms.

#include "algorithm/guide_filter/formats/pixel_format.h"
#include "algorithm/guide_filter/shaders/external_input.h"

namespace velmora {
namespace guide_pipeline {
namespace {

// Never made or uploaded by the library: the host's texture.
constexpr TexelFormat kHostTexel = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4};

}  // namespace

extern const InputForm kExternalTexelsInput = {
    "a camera's external texture, texels fetched",
    1,
    {{0, 0, kHostTexel, texelsAsWide, RowUpload::kStraight}},
    nullptr,
    kFetchedExternalTexts.readPixel,
    kFetchedExternalTexts.readRow,
};

extern const InputForm kExternalUprightInput = {
    "a camera's external texture, upright, texels fetched",
    1,
    {{0, 0, kHostTexel, texelsAsWide, RowUpload::kStraight}},
    nullptr,
    kUprightExternalTexts.readPixel,
    kUprightExternalTexts.readRow,
};

extern const InputForm kExternalSampledInput = {
    "a camera's external texture, sampled",
    1,
    {{0, 0, kHostTexel, texelsAsWide, RowUpload::kStraight}},
    nullptr,
    kSampledExternalTexts.readPixel,
    kSampledExternalTexts.readRow,
};

}  // namespace guide_pipeline
}  // namespace velmora
