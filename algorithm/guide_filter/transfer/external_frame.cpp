/*
 * Copies an external texture into an owned RGBA8 texture with one compute dispatch. copy() first
 * has defineFrame() reuse or remake that texture, and returns 0 before dispatching if this fails.
 */
#include "algorithm/guide_filter/transfer/external_frame.h"

#include "algorithm/guide_filter/shaders/external_input.h"
#include "algorithm/guide_filter/targets/targets.h"
#include "common/last_error.h"

namespace velmora {
namespace guide_pipeline {
namespace {

constexpr GLuint kFrameImageUnit = 0;
constexpr int kExternalUnit = 0;

// Rounds up so a partial group still covers the last pixels: were the group 8, 1081 pixels would
// take 136.
GLuint groupsOver(int pixels) {
    return static_cast<GLuint>((pixels + kExternalCopyGroup - 1) / kExternalCopyGroup);
}

}  // namespace

bool ExternalFrameCopy::defineFrame(int width, int height) {
    if (frame_ && width == width_ && height == height_) return true;
    // Immutable storage cannot be resized, so a new size needs a new texture name.
    frame_ = genTexture();
    // Clears earlier errors, so the check below sees only this definition's.
    drainGlErrors();
    defineTargetTexture(frame_.get(), Storage::kImmutable, GL_RGBA8, width, height, GL_RGBA,
                        GL_UNSIGNED_BYTE);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (glGetError() != GL_NO_ERROR) {
        // With no texture held, the next call tries again whatever its size.
        frame_.reset();
        setLastError("the %dx%d texture for the copy of the external input could not be made",
                     width, height);
        return false;
    }
    width_ = width;
    height_ = height;
    return true;
}

GLuint ExternalFrameCopy::copy(GLuint program, GLuint external, GLuint sampler,
                               const ExternalSampling& sampling, int width, int height) {
    if (!defineFrame(width, height)) return 0;
    glUseProgram(program);
    bindExternalSampler(program, kExternalUnit, "externalInput", external, &sampler, sampling);
    glBindImageTexture(kFrameImageUnit, frame_.get(), 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
    glDispatchCompute(groupsOver(width), groupsOver(height), 1);
    // Image writes are incoherent: without this, later passes could sample stale texels.
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    glBindImageTexture(kFrameImageUnit, 0, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
    unbindExternalTextures(kExternalUnit + 1);
    // A sampler left on the unit would override the parameters of textures bound there later.
    glBindSampler(kExternalUnit, 0);
    return frame_.get();
}

}  // namespace guide_pipeline
}  // namespace velmora
