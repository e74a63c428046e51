#pragma once

// A camera's external frame copied, upright, into an RGBA8 texture of the
// session's, for the frames whose passes cannot sample the external texture
// themselves (the copy pass in place of the downscale, the quad combines):
// one full-size compute pass. Kept across frames of the same size. Internal
// to the library.

#include <GLES3/gl31.h>

#include "algorithm/guide_filter/geometry/external_sampling.h"
#include "common/gl_object.h"

namespace velmora {
namespace guide_pipeline {

class ExternalFrameCopy {
public:
    // With the context current: the texture holding the frame of `external`
    // (a GL_TEXTURE_EXTERNAL_OES name) sampled through `sampler` where
    // `sampling` says, `width` x `height`, alpha 1, by `program`
    // (ExternalTexts::copyFrame); ready for sampling. 0 when its texture
    // could not be made (recorded). Leaves nothing bound.
    GLuint copy(GLuint program, GLuint external, GLuint sampler, const ExternalSampling& sampling,
                int width, int height);
    // Forgets the texture's name without deleting it (its context is gone).
    void abandon() { frame_.release(); }

private:
    bool defineFrame(int width, int height);

    GlTexture frame_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace guide_pipeline
}  // namespace velmora
