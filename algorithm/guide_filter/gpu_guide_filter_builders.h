#pragma once

// CGpuGuideFilter's members as the pipeline's builders. Internal to the
// library.

#include "algorithm/guide_filter/gpu_guide_filter.h"
#include "algorithm/guide_filter/builders/filter_builders.h"

namespace velmora {

// Every operation forwards to the member of the same purpose, so that its
// records keep that member's File, Func and Line: the reason the stages call
// up into the class at all. The class holds no state, so any instance serves.
class GpuGuideFilterBuilders final : public guide_pipeline::FilterBuilders {
public:
    int areaTable(int srcSize, int dstSize, int maxSmallBlockCount,
                  std::vector<SGuideFilterParamsInfo>& paramsInfo, int* smallBlockCount,
                  int* bigBlockPixelCount, int* bigBlockCount) override;
    void createTarget(GLuint* fbo, GLuint* texture, int internalFormat, int width, int height,
                      GLenum format, GLenum type) override;
    void createComputeTarget(GLuint* fbo, GLuint* texture, int internalFormat, int width,
                             int height, GLenum format, GLenum type) override;
    void attachTarget(GLuint* fbo, GLuint* texture, int internalFormat, int width, int height,
                      GLenum format, GLenum type) override;
    GLuint quadProgram(const char* vertexSource, const char* fragmentSource) override;
    GLuint computeProgram(const char* source) override;

private:
    CGpuGuideFilter filter_;
};

// `filter`'s calcAreaParams as a downscale table function, for code that
// plans a downscale outside a pipeline (inline: the class's member is the
// only symbol it needs).
inline guide_pipeline::AreaTableFunction calcAreaParamsOf(CGpuGuideFilter& filter) {
    return [&filter](int srcSize, int dstSize, int maxSmallBlockCount,
                     std::vector<SGuideFilterParamsInfo>& paramsInfo, int* smallBlockCount,
                     int* bigBlockPixelCount, int* bigBlockCount) {
        return filter.calcAreaParams(srcSize, dstSize, maxSmallBlockCount, paramsInfo,
                                     smallBlockCount, bigBlockPixelCount, bigBlockCount);
    };
}

}  // namespace velmora
