#pragma once

#include <vector>

#include <GLES3/gl31.h>

#include "algorithm/guide_filter/downscale/params_info.h"
#include "algorithm/velmora_guide_filter.h"
#include "common/velmora_export.h"

namespace velmora {

// The guided filter on the GPU, plus the GPU resource operations it is built from.
// Every operation needs an OpenGL ES 3.1 context current on the calling thread,
// except calcAreaParams and rgb2rgbaNEON.
class VELMORA_API CGpuGuideFilter : public CGuideFilter {
public:
    ~CGpuGuideFilter() override;
    int init() override;
    int process(const SGuideFilterInfo& info) override;
    void release() override;

    // Runs the whole pipeline: 0 with the result in info.output, or -11.
    int processStep7(const SGuideFilterInfo& info);

    // Area-downscale table of one axis: 0, or -13 when it needs more than
    // maxSmallBlockCount entries. The outputs are written on success only.
    int calcAreaParams(int srcSize, int dstSize, int maxSmallBlockCount,
                       std::vector<SGuideFilterParamsInfo>& paramsInfo, int* smallBlockCount,
                       int* bigBlockPixelCount, int* bigBlockCount);

    void createFBO(GLuint* fbo, GLuint* texture, int internalFormat, int width, int height,
                   GLenum format, GLenum type);
    void createComputeFBO(GLuint* fbo, GLuint* texture, int internalFormat, int width, int height,
                          GLenum format, GLenum type);
    void attachFBO(GLuint* fbo, GLuint* texture, int internalFormat, int width, int height,
                   GLenum format, GLenum type);
    void createFBOTextures(GLuint* fbo, GLuint* texture0, GLuint* texture1, int internalFormat,
                           int width, int height, GLenum format, GLenum type);

    GLuint loadShader(GLenum type, const char* source);
    GLuint creatProgram(const char* vertexSource, const char* fragmentSource);
    GLuint createComputeProgram(const char* source);

    // Widens packed RGB rows to RGBA rows (alpha 0). Strides in pixels; -1 when
    // a stride is smaller than the width.
    int rgb2rgbaNEON(const unsigned char* src, unsigned char* dst, int width, int height,
                     int srcStride, int dstStride);
};

}  // namespace velmora
