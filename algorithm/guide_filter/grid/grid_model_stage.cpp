#include "algorithm/guide_filter/grid/grid_model_stage.h"

#include <cstring>

#include "algorithm/guide_filter/shaders/grid_model_shaders.h"
#include "algorithm/velmora_status.h"
#include "common/last_error.h"

namespace velmora {
namespace guide_pipeline {
namespace {

// Weights of the luminance smoothness and of the pull towards the global
// fit, each scaled by the guide pixels of a cell: both are sums over the
// image's area. The x and y smoothness is not: a difference across a cell is
// c times the gradient per guide pixel, summed over the c * c pixels of the
// cell, so its weight is the same at every cell size (and on every grid of
// the coarse-to-fine solve). A coarser grid has a quarter of the vertices
// along luminance and to pull: those weights are four times its finer one's,
// the same energy over the image.
constexpr float kLuminanceSmoothness = 4e-7f;
constexpr float kGlobalPull = 1e-5f;

// A grid of at most this many vertices is solved in one work group, all its
// steps in one dispatch; the coarse-to-fine solve goes down to one.
constexpr int kSmallGridVertices = 2048;
// Steps of each grid: the coarsest from the global fit, the other small ones,
// the larger coarse ones; a run that starts from the kept solution takes the
// finest grid's steps alone (the coarsest's when it is the only one).
constexpr int kCoarsestSteps = 2000;
constexpr int kSmallSteps = 30;
constexpr int kLargeSteps = 12;
// The finest grid of several work groups: up to kFinestSteps, in batches of
// kLargeSteps with the stop read back between them. 12 steps left a one-shot
// call's 21x16-column grid short of the tolerance, and so a session's frames,
// which go on from it, off its picture; 200 reached it.
constexpr int kFinestSteps = 480;

constexpr int kShrunkUnit = 0;
constexpr int kGuideUnit = 1;
// The combine's unit of the global fit, after the grid's three.
constexpr int kGlobalUnit = kCoefficientUnit + 3;
constexpr GLbitfield kStorageBarrier = GL_SHADER_STORAGE_BARRIER_BIT;

// Looked up when needed: the texts are made while the library loads.
const char* sourceOf(int program) {
    const char* const sources[] = {
        GRID_SPLAT_SHADER,      GRID_SPLAT_NEIGHBOURS_SHADER, GRID_LUMP_SHADER,
        GRID_GLOBAL_FIT_SHADER, GRID_START_SHADER,            GRID_REDUCE_SHADER,
        GRID_APPLY_SHADER,      GRID_UPDATE_SHADER,           GRID_DIRECTION_SHADER,
        GRID_STORE_SHADER,      GRID_RESTRICT_SHADER,         GRID_PROLONG_SHADER,
        GRID_SOLVE_SMALL_SHADER};
    return sources[program];
}
const char* const kNames[] = {"splat",     "neighbours' splat", "Gram matrices", "global fit",
                              "start",     "reduction",         "operator",      "update",
                              "direction", "store",             "restriction",   "prolongation",
                              "small solve"};

GlBuffer makeBuffer(GLsizeiptr bytes) {
    GlBuffer buffer;
    glGenBuffers(1, buffer.out());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.get());
    glBufferData(GL_SHADER_STORAGE_BUFFER, bytes, nullptr, GL_DYNAMIC_COPY);
    return buffer;
}

// The global fit's rows, 32-bit floats read by texel fetches.
GlTexture makeGlobalTexture() {
    GlTexture texture;
    glGenTextures(1, texture.out());
    glBindTexture(GL_TEXTURE_2D, texture.get());
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA32F, 3, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

GlTexture makeGridTexture(const int (&cells)[3]) {
    GlTexture texture;
    glGenTextures(1, texture.out());
    glBindTexture(GL_TEXTURE_3D, texture.get());
    glTexStorage3D(GL_TEXTURE_3D, 1, GL_RGBA16F, cells[0] + 1, cells[1] + 1, cells[2] + 1);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    return texture;
}

GLuint groupsOf(int count) { return static_cast<GLuint>((count + kGridGroupSize - 1) / kGridGroupSize); }

}  // namespace

int GridModelStage::Level::groupCount() const { return static_cast<int>(groupsOf(vertexCount())); }

int GridModelStage::prepare(int width, int height) {
    width_ = width;
    height_ = height;
    return 0;
}

// Storage and textures for the shape's grids, when they are not the ones made.
int GridModelStage::prepareGrid(const GridShape& shape) {
    const int cells[3] = {(width_ + shape.cell - 1) / shape.cell,
                          (height_ + shape.cell - 1) / shape.cell, shape.bins};
    if (!levels_.empty() && cells[0] == levels_[0].cells[0] && cells[1] == levels_[0].cells[1] &&
        cells[2] == levels_[0].cells[2])
        return 0;
    dropGrid();
    GLint maxSide = 0;
    GLint64 maxBlock = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &maxSide);
    glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &maxBlock);
    const long long vertices = 1LL * (cells[0] + 1) * (cells[1] + 1) * (cells[2] + 1);
    if (cells[0] + 1 > maxSide || cells[1] + 1 > maxSide || cells[2] + 1 > maxSide ||
        vertices * kGridBlockStride * 16 > maxBlock) {
        VELMORA_FAIL("guide filter bilateral grid of %dx%dx%d vertices (a cell of %d guide "
                     "pixels) is beyond this GPU's GL_MAX_3D_TEXTURE_SIZE %d or "
                     "GL_MAX_SHADER_STORAGE_BLOCK_SIZE %lld; take a larger gridCell",
                     cells[0] + 1, cells[1] + 1, cells[2] + 1, shape.cell, maxSide,
                     static_cast<long long>(maxBlock));
        return GUIDE_FILTER_GPU_PIPELINE_FAILED;
    }
    if (makeLevels(cells) == 0) return 0;
    VELMORA_FAIL("guide filter bilateral grid of %dx%dx%d vertices could not be made",
                 cells[0] + 1, cells[1] + 1, cells[2] + 1);
    dropGrid();
    return GUIDE_FILTER_GPU_PIPELINE_FAILED;
}

int GridModelStage::makeLevels(const int (&cells)[3]) {
    Level finest;
    for (int i = 0; i < 3; ++i) finest.cells[i] = cells[i];
    levels_.push_back(std::move(finest));
    while (levels_.back().vertexCount() > kSmallGridVertices &&
           (levels_.back().cells[0] > 1 || levels_.back().cells[1] > 1)) {
        Level coarser;
        coarser.cells[0] = (levels_.back().cells[0] + 1) / 2;
        coarser.cells[1] = (levels_.back().cells[1] + 1) / 2;
        coarser.cells[2] = cells[2];
        levels_.push_back(std::move(coarser));
    }
    for (Level& level : levels_) {
        level.blocks = makeBuffer(static_cast<GLsizeiptr>(level.vertexCount()) * kGridBlockStride * 16);
        level.vectors = makeBuffer(static_cast<GLsizeiptr>(level.vertexCount()) * kGridVectorStride * 16);
    }
    partials_ = makeBuffer(static_cast<GLsizeiptr>(levels_[0].groupCount()) * 16);
    scalars_ = makeBuffer(kGridScalarCount * 16);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    for (GlTexture& texture : grid_) texture = makeGridTexture(cells);
    glBindTexture(GL_TEXTURE_3D, 0);
    global_ = makeGlobalTexture();
    return glGetError() == GL_NO_ERROR ? 0 : GUIDE_FILTER_GPU_PIPELINE_FAILED;
}

void GridModelStage::dropGrid() {
    levels_.clear();
    solved_ = false;
    partials_.reset();
    scalars_.reset();
    for (GlTexture& texture : grid_) texture.reset();
    global_.reset();
}

int GridModelStage::buildPrograms() {
    for (int i = 0; i < kProgramCount; ++i) {
        if (programs_[i]) continue;
        programs_[i].reset(builders_.computeProgram(sourceOf(i)));
        if (!programs_[i]) {
            setLastError("the program of the bilateral grid's %s pass did not build", kNames[i]);
            return GUIDE_FILTER_GPU_PIPELINE_FAILED;
        }
    }
    return 0;
}

// `program` in use with the shape and weights of level `index`.
GLuint GridModelStage::use(Program program, const Level& level, int index,
                           const GridShape& shape) const {
    const GLuint name = programs_[program].get();
    glUseProgram(name);
    glUniform3i(glGetUniformLocation(name, "vertices"), level.cells[0] + 1, level.cells[1] + 1,
                level.cells[2] + 1);
    const float cellPixels = static_cast<float>(shape.cell) * static_cast<float>(shape.cell);
    const float coarseness = static_cast<float>(1 << (2 * index));
    glUniform3f(glGetUniformLocation(name, "weights"), shape.smoothness,
                kLuminanceSmoothness * cellPixels * coarseness, kGlobalPull * cellPixels * coarseness);
    glUniform1i(glGetUniformLocation(name, "coupled"), index == 0 ? 1 : 0);
    return name;
}

void GridModelStage::bindLevel(const Level& level) const {
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kGridBlocksBinding, level.blocks.get());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kGridVectorsBinding, level.vectors.get());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kGridPartialsBinding, partials_.get());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kGridScalarsBinding, scalars_.get());
}

void GridModelStage::dispatchOver(Program program, const Level& level, int index,
                                  const GridShape& shape) const {
    use(program, level, index, shape);
    glDispatchCompute(groupsOf(level.vertexCount()), 1, 1);
    glMemoryBarrier(kStorageBarrier);
}

void GridModelStage::reduce(int mode, const Level& level, int index,
                            const GridShape& shape) const {
    const GLuint name = use(kReduce, level, index, shape);
    glUniform1i(glGetUniformLocation(name, "mode"), mode);
    glUniform1i(glGetUniformLocation(name, "partialCount"), level.groupCount());
    glDispatchCompute(1, 1, 1);
    glMemoryBarrier(kStorageBarrier);
}

int GridModelStage::run(ComputeProgramSource&, GLuint shrunkInput, GLuint guide,
                        GLuint guideSampler, const FilterRun& run) {
    const GridShape& shape = run.grid;
    if (prepareGrid(shape) != 0 || buildPrograms() != 0) return GUIDE_FILTER_GPU_PIPELINE_FAILED;
    const int coarsest = static_cast<int>(levels_.size()) - 1;
    splat(shrunkInput, guide, guideSampler, shape);
    if (solved_) {
        solveLevel(0, true, coarsest == 0 ? kCoarsestSteps : kFinestSteps, shape, true);
    } else {
        for (int i = 1; i <= coarsest; ++i) restrictTo(i, shape);
        solveLevel(coarsest, false, kCoarsestSteps, shape);
        for (int i = coarsest - 1; i >= 0; --i) {
            prolongTo(i, shape);
            const bool small = levels_[i].vertexCount() <= kSmallGridVertices;
            solveLevel(i, true, small ? kSmallSteps : i == 0 ? kFinestSteps : kLargeSteps, shape, i == 0);
        }
    }
    store(shape);
    unbind();
    solved_ = true;
    return 0;
}

// The finest grid's data term and the global fit (in the scalars).
void GridModelStage::splat(GLuint shrunkInput, GLuint guide, GLuint guideSampler,
                           const GridShape& shape) {
    const Level& finest = levels_[0];
    bindLevel(finest);
    const GLuint program = use(kSplat, finest, 0, shape);
    glActiveTexture(GL_TEXTURE0 + kShrunkUnit);
    glBindTexture(GL_TEXTURE_2D, shrunkInput);
    glBindSampler(kShrunkUnit, 0);
    glActiveTexture(GL_TEXTURE0 + kGuideUnit);
    glBindTexture(GL_TEXTURE_2D, guide);
    glBindSampler(kGuideUnit, guideSampler);
    glUniform1i(glGetUniformLocation(program, "shrunk"), kShrunkUnit);
    glUniform1i(glGetUniformLocation(program, "guide"), kGuideUnit);
    glUniform2i(glGetUniformLocation(program, "guideSize"), width_, height_);
    const int columns = (finest.cells[0] + 1) * (finest.cells[1] + 1);
    const GLuint groups = static_cast<GLuint>((columns + kGridSplatGroupSize - 1) / kGridSplatGroupSize);
    glDispatchCompute(groups, 1, 1);
    const GLuint neighbours = use(kSplatNeighbours, finest, 0, shape);
    glUniform1i(glGetUniformLocation(neighbours, "shrunk"), kShrunkUnit);
    glUniform1i(glGetUniformLocation(neighbours, "guide"), kGuideUnit);
    glUniform2i(glGetUniformLocation(neighbours, "guideSize"), width_, height_);
    glDispatchCompute(groups, kGridSplatDirections, 1);
    glMemoryBarrier(kStorageBarrier);
    dispatchOver(kLump, finest, 0, shape);
    use(kGlobalFit, finest, 0, shape);
    glBindImageTexture(0, global_.get(), 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA32F);
    glDispatchCompute(1, 1, 1);
    glMemoryBarrier(kStorageBarrier | GL_TEXTURE_FETCH_BARRIER_BIT);
}

// Level `index`'s data term from level index - 1's.
void GridModelStage::restrictTo(int index, const GridShape& shape) {
    const Level& finer = levels_[static_cast<size_t>(index) - 1];
    fromOtherLevel(kRestrict, index, "finerVertices", finer, finer.blocks.get(), shape);
}

// Level `index`'s start from level index + 1's solution.
void GridModelStage::prolongTo(int index, const GridShape& shape) {
    const Level& coarser = levels_[static_cast<size_t>(index) + 1];
    fromOtherLevel(kProlong, index, "coarserVertices", coarser, coarser.vectors.get(), shape);
}

// `program` over level `index`'s vertices, reading `buffer` of `other`
// (its shape as `uniform`) on the partials' binding.
void GridModelStage::fromOtherLevel(Program program, int index, const char* uniform,
                                    const Level& other, GLuint buffer, const GridShape& shape) {
    const Level& level = levels_[static_cast<size_t>(index)];
    bindLevel(level);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kGridPartialsBinding, buffer);
    const GLuint name = use(program, level, index, shape);
    glUniform3i(glGetUniformLocation(name, uniform), other.cells[0] + 1, other.cells[1] + 1,
                other.cells[2] + 1);
    glDispatchCompute(groupsOf(level.vertexCount()), 1, 1);
    glMemoryBarrier(kStorageBarrier);
}

// Whether the solver has stopped: the scalars read back (the GPU drained up
// to the last step issued).
bool GridModelStage::hasStopped() const {
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glBindBuffer(GL_COPY_READ_BUFFER, scalars_.get());
    const GLintptr offset = kGridStoppedScalar * 16;
    const void* mapped = glMapBufferRange(GL_COPY_READ_BUFFER, offset, sizeof(float), GL_MAP_READ_BIT);
    float stopped = 0.0f;
    if (mapped) std::memcpy(&stopped, mapped, sizeof stopped);
    if (mapped) glUnmapBuffer(GL_COPY_READ_BUFFER);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return stopped != 0.0f;
}

// The preconditioner and the residual of the start (`warm`: the level's
// transforms, else the global fit), then `steps` steps; `stopsEarly`: the
// stop read back at the start and after every kLargeSteps steps, and no more
// steps issued once it is there (which a session's still scene, started from
// its converged grid, is at its start): the steps' dispatches would do no
// work, and cost their launches.
void GridModelStage::solveLevel(int index, bool warm, int steps, const GridShape& shape,
                                bool stopsEarly) {
    const Level& level = levels_[static_cast<size_t>(index)];
    bindLevel(level);
    const GLuint start = use(kStart, level, index, shape);
    glUniform1i(glGetUniformLocation(start, "warm"), warm ? 1 : 0);
    glDispatchCompute(groupsOf(level.vertexCount()), 1, 1);
    glMemoryBarrier(kStorageBarrier);
    if (level.vertexCount() <= kSmallGridVertices) {
        const GLuint small = use(kSolveSmall, level, index, shape);
        glUniform1i(glGetUniformLocation(small, "steps"), steps);
        glDispatchCompute(1, 1, 1);
        glMemoryBarrier(kStorageBarrier);
        return;
    }
    reduce(kGridReduceStart, level, index, shape);
    for (int step = 0; step < steps; ++step) {
        if (stopsEarly && step % kLargeSteps == 0 && hasStopped()) return;
        dispatchOver(kApply, level, index, shape);
        reduce(kGridReduceAlpha, level, index, shape);
        dispatchOver(kUpdate, level, index, shape);
        reduce(kGridReduceBeta, level, index, shape);
        dispatchOver(kDirection, level, index, shape);
    }
}

// The finest grid's transforms into the textures.
void GridModelStage::store(const GridShape& shape) {
    const Level& finest = levels_[0];
    bindLevel(finest);
    use(kStore, finest, 0, shape);
    for (int i = 0; i < 3; ++i)
        glBindImageTexture(static_cast<GLuint>(i), grid_[i].get(), 0, GL_TRUE, 0, GL_WRITE_ONLY,
                           GL_RGBA16F);
    glDispatchCompute(groupsOf(finest.vertexCount()), 1, 1);
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
}

// No buffer, image or texture of the stage stays bound.
void GridModelStage::unbind() const {
    for (GLuint i = 0; i < 4; ++i) glBindBufferBase(GL_SHADER_STORAGE_BUFFER, i, 0);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    for (GLuint i = 0; i < 3; ++i) glBindImageTexture(i, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
    for (int unit : {kGuideUnit, kShrunkUnit}) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindSampler(static_cast<GLuint>(unit), 0);
    }
}

void GridModelStage::bindCoefficients(GLuint program) const {
    static const char* const kSamplers[3] = {"gridR", "gridG", "gridB"};
    glUseProgram(program);
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + kCoefficientUnit + i);
        glBindTexture(GL_TEXTURE_3D, grid_[i].get());
        glBindSampler(static_cast<GLuint>(kCoefficientUnit + i), 0);
        glUniform1i(glGetUniformLocation(program, kSamplers[i]), kCoefficientUnit + i);
    }
    glActiveTexture(GL_TEXTURE0 + kGlobalUnit);
    glBindTexture(GL_TEXTURE_2D, global_.get());
    glBindSampler(kGlobalUnit, 0);
    glUniform1i(glGetUniformLocation(program, "gridGlobal"), kGlobalUnit);
    const int* cells = levels_.empty() ? nullptr : levels_[0].cells;
    glUniform3f(glGetUniformLocation(program, "gridCells"), cells ? static_cast<float>(cells[0]) : 1.0f,
                cells ? static_cast<float>(cells[1]) : 1.0f, cells ? static_cast<float>(cells[2]) : 1.0f);
}

void GridModelStage::abandon() {
    for (GlProgram& program : programs_) program.release();
    for (Level& level : levels_) {
        level.blocks.release();
        level.vectors.release();
    }
    levels_.clear();
    partials_.release();
    scalars_.release();
    for (GlTexture& texture : grid_) texture.release();
    global_.release();
    solved_ = false;
}

}  // namespace guide_pipeline
}  // namespace velmora
