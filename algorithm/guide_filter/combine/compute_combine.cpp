/*
 * Runs the combine as a compute dispatch into an RGBA8 image. combineStoreOf picks the store order
 * for the caller's layout, isImmutableRgba8 tells whether a texture can be the image, and
 * dispatchComputeCombine binds it, dispatches and orders later reads.
 */
#include "algorithm/guide_filter/combine/compute_combine.h"

namespace velmora {
namespace guide_pipeline {
namespace {

constexpr GLuint kResultImageUnit = 0;

// Rounds up twice so that a partial group still covers the edge: 1001 pixels at 4 an invocation
// make 251 invocations, and at 8 a group 32 groups.
GLuint groupsOver(int pixels, int pixelsPerInvocation, int invocationsPerGroup) {
    const int invocations = (pixels + pixelsPerInvocation - 1) / pixelsPerInvocation;
    return static_cast<GLuint>((invocations + invocationsPerGroup - 1) / invocationsPerGroup);
}

}  // namespace

CombineStore combineStoreOf(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::kRgb8: return CombineStore::kPackedRgb;
        case PixelLayout::kRgba8: return CombineStore::kRgba;
        case PixelLayout::kBgra8: return CombineStore::kBgra;
    }
    // Reached only by a value outside the enumeration.
    return CombineStore::kRgba;
}

bool isImmutableRgba8(GLuint texture) {
    GLint immutable = GL_FALSE;
    GLint internalFormat = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
    glBindTexture(GL_TEXTURE_2D, 0);
    return immutable == GL_TRUE && internalFormat == GL_RGBA8;
}

void dispatchComputeCombine(GLuint program, GLuint result, const FilterGeometry& g) {
    glUniform2i(glGetUniformLocation(program, "fullSize"), g.srcWidth, g.srcHeight);
    glBindImageTexture(kResultImageUnit, result, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
    glDispatchCompute(groupsOver(g.srcWidth, kCombineColumns, kCombineGroupX),
                      groupsOver(g.srcHeight, 1, kCombineGroupY), 1);
    // Read back through a framebuffer, or sampled by the host.
    glMemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
    // Unbinding the image keeps later shaders from writing to the result through this unit.
    glBindImageTexture(kResultImageUnit, 0, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
}

}  // namespace guide_pipeline
}  // namespace velmora
