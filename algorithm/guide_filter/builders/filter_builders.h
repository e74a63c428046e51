#pragma once

// What the pipeline's stages need from above: the operations whose records
// carry the names of CGpuGuideFilter's public members (its File, Func and
// Line), so that a table too long, a target or a program that could not be
// made is reported as that member's failure. The stages call through this
// interface; the class's adapter (gpu_guide_filter_builders.h) forwards to
// the members. Internal to the library.

#include <vector>

#include <GLES3/gl31.h>

#include "algorithm/guide_filter/downscale/downscale_program.h"
#include "algorithm/guide_filter/downscale/params_info.h"

namespace velmora {
namespace guide_pipeline {

class FilterBuilders {
public:
    // calcAreaParams: the table of one axis, recorded when too long.
    virtual int areaTable(int srcSize, int dstSize, int maxSmallBlockCount,
                          std::vector<SGuideFilterParamsInfo>& paramsInfo, int* smallBlockCount,
                          int* bigBlockPixelCount, int* bigBlockCount) = 0;
    // createFBO, createComputeFBO and attachFBO: 0 in every name on failure.
    virtual void createTarget(GLuint* fbo, GLuint* texture, int internalFormat, int width,
                              int height, GLenum format, GLenum type) = 0;
    virtual void createComputeTarget(GLuint* fbo, GLuint* texture, int internalFormat, int width,
                                     int height, GLenum format, GLenum type) = 0;
    virtual void attachTarget(GLuint* fbo, GLuint* texture, int internalFormat, int width,
                              int height, GLenum format, GLenum type) = 0;
    // creatProgram and createComputeProgram: the program, or 0.
    virtual GLuint quadProgram(const char* vertexSource, const char* fragmentSource) = 0;
    virtual GLuint computeProgram(const char* source) = 0;

protected:
    ~FilterBuilders() = default;
};

// The builders' areaTable as the downscale's table function.
AreaTableFunction areaTablesOf(FilterBuilders& builders);

}  // namespace guide_pipeline
}  // namespace velmora
