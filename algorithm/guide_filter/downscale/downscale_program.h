#pragma once

// The compute downscale of one size pair: which body, its weight tables, the
// generated source, its uniform block and the dispatch. Its texts: the bodies
// DOWNSCALE_*_BODY and EXACT_AREA_DOWNSCALE_BODY (shaders/gpu_guide_filter_shaders.h),
// the pixel read of the input's form (formats/). Internal to the library.

#include <functional>
#include <string>
#include <vector>

#include <GLES3/gl31.h>

#include "algorithm/guide_filter/downscale/params_info.h"
#include "algorithm/guide_filter/geometry/external_sampling.h"
#include "algorithm/guide_filter/geometry/filter_geometry.h"
#include "algorithm/velmora_status.h"
#include "common/gl_object.h"

namespace velmora {
namespace guide_pipeline {

// The bodies the downscale text is made from: whole ratios on both axes, a
// table for the width, for the height, or for both; or the exact area
// downscale, which needs no table.
enum class DownscaleBody {
    kDivide,
    kWidthNondivide,
    kHeightNondivide,
    kBothNondivide,
    kExactArea
};

// Invocations of one downscale work group along x and y.
struct DownscaleWorkGroup {
    int x;
    int y;
};

// Everything the compute downscale of one size pair needs on the CPU side.
struct DownscalePlan {
    DownscaleBody body = DownscaleBody::kDivide;
    std::vector<SGuideFilterParamsInfo> widthTable;
    std::vector<SGuideFilterParamsInfo> heightTable;
    GLint params[4] = {0, 0, 0, 0};  // scale_ratio, wh_params or area_sizes
    int paramCount = 0;              // 2, 3 or 4
    std::string source;              // the assembled compute shader
    DownscaleWorkGroup workGroup = {4, 4};  // declared in `source`
    GLenum outputFormat = GL_RGBA8;         // of the image it stores, declared in `source`
    // The tables as a shader storage block (binding 0, std430: the same
    // layout) where they do not fit GL_MAX_UNIFORM_BLOCK_SIZE.
    bool storageBlock = false;
    // How it reads the input (FilterGeometry::inputForm).
    const InputForm* inputForm = &kRgbaTexelsInput;
};
DownscaleBody chooseDownscaleBody(const FilterGeometry& geometry);
// What fills one axis's table, with the contract of calcAreaParams (the
// filter's member, which also writes the record of a table too long).
using AreaTableFunction =
    std::function<int(int srcSize, int dstSize, int maxSmallBlockCount,
                      std::vector<SGuideFilterParamsInfo>& paramsInfo, int* smallBlockCount,
                      int* bigBlockPixelCount, int* bigBlockCount)>;
// Tables (by `areaTable`) and source text (declaring `workGroup`); on failure
// the status of the table (GUIDE_FILTER_GPU_TABLE_TOO_LONG). The arithmetic
// per output pixel is the same for any group.
// `maxUniformBlockSize`: GL_MAX_UNIFORM_BLOCK_SIZE of the context (tables
// beyond it go to a storage block).
int planDownscale(const FilterGeometry& geometry, DownscaleWorkGroup workGroup,
                  const AreaTableFunction& areaTable, GLint64 maxUniformBlockSize,
                  DownscalePlan* plan);
// True when the exact body's 32-bit integer spans cannot overflow for the
// size pair: src * dst <= INT32_MAX on each axis (any pair up to 32768).
bool exactAreaDownscaleFits(const FilterGeometry& geometry);
// The exact area downscale of the size pair (no table, no uniform block);
// kPipelineFailed when the pair does not fit.
int planExactDownscale(const FilterGeometry& geometry, DownscaleWorkGroup workGroup,
                       DownscalePlan* plan);
// The plan a request gets: the table plan by `areaTable`, or, when the
// geometry allows the exact downscale, the table plan where the tables close
// (found without a record) and the exact plan where they do not.
int planRequestDownscale(const FilterGeometry& geometry, DownscaleWorkGroup workGroup,
                         const AreaTableFunction& areaTable, GLint64 maxUniformBlockSize,
                         DownscalePlan* plan);
// Byte size of the uniform block (0 for the whole-number body).
GLsizeiptr paramsBlockSize(const DownscalePlan& plan);

// A built downscale: the plan, its program and the buffer of its tables.
struct DownscaleStage {
    DownscalePlan plan;
    GlProgram program;
    GlBuffer paramsBuffer;  // made by the first bindDownscaleParams that needs one
};
// With the stage's program current: binds its block to binding point 0, fills
// the params buffer with the tables (the whole-number body needs none), then
// sets the integer uniform.
void bindDownscaleParams(DownscaleStage& stage);
// Runs the stage's program (current, parameters bound) over the small size,
// from `inputTexture` (through the sampler object `inputSampler` when given)
// and, for an input form of several textures, `planeTextures` (its textures
// 1, 2), into the image `inputScaleTexture`; an external input
// (isExternalInput) is sampled as `external` says.
void dispatchDownscale(const DownscaleStage& stage, GLuint inputTexture, GLuint inputScaleTexture,
                       const FilterGeometry& geometry, const GLuint* inputSampler = nullptr,
                       const GLuint* planeTextures = nullptr,
                       const ExternalSampling* external = nullptr);

}  // namespace guide_pipeline
}  // namespace velmora
