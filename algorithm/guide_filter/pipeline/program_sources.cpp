/*
 * Supplies a pipeline with its GL programs and the downscale's tables in two ways. The per-step
 * source holds one quad program, one compute program and one downscale stage, and drops each when
 * its step reports it is done. The kept source looks programs up by pass name and by shader text,
 * compiles on a miss, and holds a few downscales, replacing the least recently used. Both plan a
 * downscale before compiling its text, and both answer 0 or null on failure, which the caller must
 * test before using the result.
 */
#include "algorithm/guide_filter/pipeline/program_sources.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "algorithm/guide_filter/shaders/gpu_guide_filter_shaders.h"
#include "common/velmora_log_internal.h"

namespace velmora {
namespace guide_pipeline {
namespace {

// Size pairs whose downscale program and tables stay built; a stream rarely
// alternates between more.
constexpr size_t kDownscaleCacheSize = 4;

}  // namespace

// Swapping with an empty temporary frees the storage at the end of the statement, where clear()
// would keep the capacity. Other plan fields, such as body, stay readable.
void releaseTablesAndText(DownscalePlan& plan) {
    std::vector<SGuideFilterParamsInfo>().swap(plan.widthTable);
    std::vector<SGuideFilterParamsInfo>().swap(plan.heightTable);
    std::string().swap(plan.source);
}

AreaTableFunction areaTablesOf(FilterBuilders& builders) {
    // Captures the builders by reference, so the returned function must not outlive them.
    return [&builders](int srcSize, int dstSize, int maxSmallBlockCount,
                       std::vector<SGuideFilterParamsInfo>& paramsInfo, int* smallBlockCount,
                       int* bigBlockPixelCount, int* bigBlockCount) {
        return builders.areaTable(srcSize, dstSize, maxSmallBlockCount, paramsInfo,
                                  smallBlockCount, bigBlockPixelCount, bigBlockCount);
    };
}

// --- PerStepPrograms ---------------------------------------------------------

GLuint PerStepPrograms::quadProgram(const QuadPass& pass) {
    // The name returned stays owned by quad_: it is good until the next call or
    // doneWithQuadProgram. A failed build leaves 0.
    quad_.reset(builders_.quadProgram(QUAD_VERTEX_SHADER, pass.fragmentShader));
    return quad_.get();
}

void PerStepPrograms::doneWithQuadProgram(GLuint) { quad_.reset(); }

DownscaleStage* PerStepPrograms::downscaleStage(const FilterGeometry& geometry,
                                                DownscaleWorkGroup workGroup) {
    if (planRequestDownscale(geometry, workGroup, areaTablesOf(builders_), maxUniformBlockSize_,
                             &stage_.plan) != 0) {
        // The failure flag stays false here, so the caller can tell a plan that failed from a
        // program that did not build.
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

// --- KeptPrograms -------------------------------------------------------------

bool KeptPrograms::buildQuadPrograms(const PassTable& table) {
    std::vector<const QuadPass*> passes = {&kCopyPass};
    for (int i = 0; i < table.count; ++i) passes.push_back(&table.passes[i]);
    for (const QuadPass* pass : passes) {
        // Call this once per object: on a second call the copy pass is already found by name, and
        // the call fails.
        if (programOfPass(*pass) != 0) {  // found by name: a second pass of it would draw wrong
            VELMORA_LOGE("guide filter session pass name %s is not unique", pass->name);
            return false;
        }
        if (quadProgram(*pass) == 0) return false;
    }
    return true;
}

// Compares characters, not pointers, so passes with equal text share one program. Only the pointer
// is stored, so the text must outlive this object.
GLuint KeptPrograms::programOfText(const char* source) const {
    for (const KeptProgram& kept : programs_)
        if (std::strcmp(kept.source, source) == 0) return kept.program.get();
    return 0;
}

GLuint KeptPrograms::programOfPass(const QuadPass& pass) const {
    for (const PassProgram& entry : passPrograms_)
        if (std::strcmp(entry.pass, pass.name) == 0) return entry.program;
    return 0;
}

// Quad and compute programs share one list and the lookup ignores `compute`, so a text must be of
// one kind only. Failed builds are not stored; the next request compiles again.
GLuint KeptPrograms::keptProgramOf(const char* source, bool compute) {
    const GLuint kept = programOfText(source);
    if (kept != 0) return kept;
    GlProgram program(compute ? builders_.computeProgram(source)
                              : builders_.quadProgram(QUAD_VERTEX_SHADER, source));
    if (!program) return 0;
    programs_.push_back({source, std::move(program)});
    return programs_.back().program.get();
}

GLuint KeptPrograms::quadProgram(const QuadPass& pass) {
    const GLuint found = programOfPass(pass);
    if (found != 0) return found;
    const GLuint built = keptProgramOf(pass.fragmentShader, false);
    if (built == 0) {
        VELMORA_LOGE("guide filter session program of the %s pass fail", pass.name);
        return 0;
    }
    // Records a name without owning the program; a new pass with known text adds an entry here but
    // compiles nothing.
    passPrograms_.push_back({pass.name, built});
    return built;
}

GLuint KeptPrograms::computeProgram(const char* source) { return keptProgramOf(source, true); }

// Needs at least one entry. With lastUse values 7, 3, 9, 5 the second entry goes, and pointers to
// its stage become invalid.
void KeptPrograms::evictOldestDownscale() {
    size_t oldest = 0;
    for (size_t i = 1; i < downscales_.size(); ++i)
        if (downscales_[i].lastUse < downscales_[oldest].lastUse) oldest = i;
    downscales_.erase(downscales_.begin() + static_cast<std::ptrdiff_t>(oldest));
}

// The cached downscale of the size pair, built on first use; null on failure.
DownscaleStage* KeptPrograms::downscaleStage(const FilterGeometry& g,
                                             DownscaleWorkGroup workGroup) {
    const PipelineKey key = downscaleKeyOf(g);
    // Advances on every request, even a failing one, so no two entries share a lastUse.
    ++useCount_;
    for (CachedDownscale& entry : downscales_) {
        if (!(entry.key == key)) continue;
        // A key has one entry: the table body, or the exact one where the
        // tables do not close, which only the extended calls accept.
        if (entry.stage->plan.body == DownscaleBody::kExactArea && !g.exactAreaFallback) break;
        entry.lastUse = useCount_;
        return entry.stage.get();
    }
    auto stage = std::make_unique<DownscaleStage>();
    if (planRequestDownscale(g, workGroup, areaTablesOf(builders_), maxUniformBlockSize_,
                             &stage->plan) != 0)
        return nullptr;
    stage->program.reset(builders_.computeProgram(stage->plan.source.c_str()));
    if (!stage->program) {
        VELMORA_LOGE("guide filter session downscale program of %dx%d -> %dx%d fail", g.srcWidth,
                     g.srcHeight, g.smallWidth, g.smallHeight);
        return nullptr;
    }
    stage->plan.source = std::string();  // built; only the tables are needed again
    // Evicting only after the build succeeded means that a failed request costs no cached
    // downscale.
    if (downscales_.size() >= kDownscaleCacheSize) evictOldestDownscale();
    downscales_.push_back({key, useCount_, std::move(stage)});
    return downscales_.back().stage.get();
}

// The pass entries keep their old numbers, so no program may be requested from this object
// afterwards.
void KeptPrograms::abandon() {
    for (KeptProgram& kept : programs_) kept.program.release();
    for (CachedDownscale& entry : downscales_) {
        entry.stage->program.release();
        entry.stage->paramsBuffer.release();
    }
}

}  // namespace guide_pipeline
}  // namespace velmora
