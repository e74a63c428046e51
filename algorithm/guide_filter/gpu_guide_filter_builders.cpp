/*
 * Lets the pipeline build tables, render targets and programs through a CGpuGuideFilter without
 * naming its members. Arguments and results pass through unchanged, so the failure rules are those
 * of the filter: a status for tables, 0 for programs, and no return value for targets.
 */
#include "algorithm/guide_filter/gpu_guide_filter_builders.h"

namespace velmora {

// Each forwards to the member whose name its records must carry.

int GpuGuideFilterBuilders::areaTable(int srcSize, int dstSize, int maxSmallBlockCount,
                                      std::vector<SGuideFilterParamsInfo>& paramsInfo,
                                      int* smallBlockCount, int* bigBlockPixelCount,
                                      int* bigBlockCount) {
    // A nonzero status means the table was refused and the outputs were not written.
    return filter_.calcAreaParams(srcSize, dstSize, maxSmallBlockCount, paramsInfo,
                                  smallBlockCount, bigBlockPixelCount, bigBlockCount);
}

void GpuGuideFilterBuilders::createTarget(GLuint* fbo, GLuint* texture, int internalFormat,
                                          int width, int height, GLenum format, GLenum type) {
    filter_.createFBO(fbo, texture, internalFormat, width, height, format, type);
}

void GpuGuideFilterBuilders::createComputeTarget(GLuint* fbo, GLuint* texture,
                                                 int internalFormat, int width, int height,
                                                 GLenum format, GLenum type) {
    // Differs from createTarget in giving the texture immutable storage, which image stores
    // require.
    filter_.createComputeFBO(fbo, texture, internalFormat, width, height, format, type);
}

void GpuGuideFilterBuilders::attachTarget(GLuint* fbo, GLuint* texture, int internalFormat,
                                          int width, int height, GLenum format, GLenum type) {
    // Here fbo is an input: it must already name a framebuffer.
    filter_.attachFBO(fbo, texture, internalFormat, width, height, format, type);
}

GLuint GpuGuideFilterBuilders::quadProgram(const char* vertexSource, const char* fragmentSource) {
    // Gives 0 when either source fails to compile.
    return filter_.creatProgram(vertexSource, fragmentSource);
}

GLuint GpuGuideFilterBuilders::computeProgram(const char* source) {
    return filter_.createComputeProgram(source);
}

}  // namespace velmora
