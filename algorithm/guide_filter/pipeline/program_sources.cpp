#include "algorithm/guide_filter/pipeline/program_sources.h"

#include <string>
#include <vector>

#include "algorithm/guide_filter/shaders/gpu_guide_filter_shaders.h"

namespace velmora {
namespace guide_pipeline {

void releaseTablesAndText(DownscalePlan& plan) {
    std::vector<SGuideFilterParamsInfo>().swap(plan.widthTable);
    std::vector<SGuideFilterParamsInfo>().swap(plan.heightTable);
    std::string().swap(plan.source);
}

AreaTableFunction areaTablesOf(FilterBuilders& builders) {
    return [&builders](int srcSize, int dstSize, int maxSmallBlockCount,
                       std::vector<SGuideFilterParamsInfo>& paramsInfo, int* smallBlockCount,
                       int* bigBlockPixelCount, int* bigBlockCount) {
        return builders.areaTable(srcSize, dstSize, maxSmallBlockCount, paramsInfo,
                                  smallBlockCount, bigBlockPixelCount, bigBlockCount);
    };
}

// --- PerStepPrograms ---------------------------------------------------------

GLuint PerStepPrograms::quadProgram(const QuadPass& pass) {
    quad_.reset(builders_.quadProgram(QUAD_VERTEX_SHADER, pass.fragmentShader));
    return quad_.get();
}

void PerStepPrograms::doneWithQuadProgram(GLuint) { quad_.reset(); }

DownscaleStage* PerStepPrograms::downscaleStage(const FilterGeometry& geometry,
                                                DownscaleWorkGroup workGroup) {
    if (planRequestDownscale(geometry, workGroup, areaTablesOf(builders_), maxUniformBlockSize_,
                             &stage_.plan) != 0) {
        releaseTablesAndText(stage_.plan);
        return nullptr;
    }
    stage_.program.reset(builders_.computeProgram(stage_.plan.source.c_str()));
    if (!stage_.program) {
        downscaleProgramFailed_ = true;
        releaseTablesAndText(stage_.plan);
        return nullptr;
    }
    return &stage_;
}

GLuint PerStepPrograms::computeProgram(const char* source) {
    compute_.reset(builders_.computeProgram(source));
    return compute_.get();
}

void PerStepPrograms::doneWithComputeProgram(GLuint) { compute_.reset(); }

// The uniform buffer holds its own copy of the tables; only the buffer stays.
void PerStepPrograms::doneWithDownscale(DownscaleStage& stage) {
    stage.program.reset();
    releaseTablesAndText(stage.plan);
}

}  // namespace guide_pipeline
}  // namespace velmora
