// A camera's external texture (GL_TEXTURE_EXTERNAL_OES) as a session's
// input: not a caller format of rows, but input forms whose one texture is the
// host's, read through the camera's transform by the compute downscale and the
// compute combine (shaders/external_input.h): its texels fetched where the
// transform only flips or turns (a form per turn), else sampled. The pipeline
// binds it at GL_TEXTURE_EXTERNAL_OES with the transform's uniforms.

#include "algorithm/guide_filter/formats/pixel_format.h"
#include "algorithm/guide_filter/shaders/external_input.h"

namespace velmora {
namespace guide_pipeline {
namespace {

// Never made or uploaded by the library: the host's texture.
constexpr TexelFormat kHostTexel = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4};

InputForm externalForm(const char* name, const ExternalTexts& texts) {
    return {name, 1, {{0, 0, kHostTexel, texelsAsWide, RowUpload::kStraight}}, nullptr,
            texts.readPixel, texts.readRow};
}

}  // namespace

extern const InputForm kExternalSampledInput =
    externalForm("a camera's external texture, sampled", kSampledExternalTexts);

const InputForm& externalTexelsInput(int turn) {
    static const InputForm* forms = [] {
        auto* all = new InputForm[kTexelTurns];  // lives as long as the process, as the texts do
        for (int t = 0; t < kTexelTurns; ++t)
            all[t] = externalForm("a camera's external texture, texels fetched", fetchedExternalTexts(t));
        return all;
    }();
    return forms[turn];
}

bool isExternalInput(const InputForm* form) {
    const InputForm* first = &externalTexelsInput(0);
    return form == &kExternalSampledInput || (form >= first && form < first + kTexelTurns);
}

}  // namespace guide_pipeline
}  // namespace velmora
