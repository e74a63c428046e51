/*
 * Builds and caches the combine's shader text, tells whether a texture can take its image stores,
 * and dispatches it over the full-size result. The text is keyed by model and forms, and the
 * program made from it must be in use with its samplers bound before the dispatch.
 */
#include "algorithm/guide_filter/combine/compute_combine.h"

#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace velmora {
namespace guide_pipeline {
namespace {

constexpr GLuint kResultImageUnit = 0;

GLuint groupsOver(int pixels, int pixelsPerInvocation, int invocationsPerGroup) {
    // Both divisions round up so a partial run of pixels still gets an invocation: 1921 pixels at
    // 4 each need 481 invocations, and at 8 a group, 61 groups.
    const int invocations = (pixels + pixelsPerInvocation - 1) / pixelsPerInvocation;
    return static_cast<GLuint>((invocations + invocationsPerGroup - 1) / invocationsPerGroup);
}

static_assert(kCombineColumns == kInputRowPixels, "an invocation covers what inputRowAt gives");

}  // namespace

const char* computeCombineText(CombineModel model, const InputForm& input,
                               const ResultForm& result) {
    using Key = std::tuple<CombineModel, const InputForm*, const ResultForm*>;
    // Kept for the process: sessions keep programs by their texts' addresses.
    static std::mutex mutex;
    static std::map<Key, std::string> texts;
    std::lock_guard<std::mutex> lock(mutex);
    // Forms are compared by address, not content, so each must keep its address and contents for
    // the process. Map nodes never move and a filled text is not rewritten, which keeps the
    // returned pointer valid after the lock is released.
    std::string& text = texts[Key(model, &input, &result)];
    if (text.empty())
        text = combineText(model, {input.readRow, result.images, result.pixel, result.storeRow,
                                   result.unclamped});
    return text.c_str();
}

bool isImmutableRgba8(GLuint texture) {
    GLint immutable = GL_FALSE;
    GLint internalFormat = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
    glBindTexture(GL_TEXTURE_2D, 0);
    // OpenGL ES binds only immutable textures as images, so the RGBA8 format alone is not enough.
    return immutable == GL_TRUE && internalFormat == GL_RGBA8;
}

void dispatchComputeCombine(GLuint program, GLuint result, const FilterGeometry& g) {
    const GLenum format = static_cast<GLenum>(g.resultForm->texture.texel.internalFormat);
    glUniform2i(glGetUniformLocation(program, "fullSize"), g.srcWidth, g.srcHeight);
    glBindImageTexture(kResultImageUnit, result, 0, GL_FALSE, 0, GL_WRITE_ONLY, format);
    glDispatchCompute(groupsOver(g.srcWidth, kCombineColumns, kCombineGroupX),
                      groupsOver(g.srcHeight, 1, kCombineGroupY), 1);
    // Read back through a framebuffer, or sampled by the host.
    glMemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
    glBindImageTexture(kResultImageUnit, 0, 0, GL_FALSE, 0, GL_WRITE_ONLY, format);
}

}  // namespace guide_pipeline
}  // namespace velmora
