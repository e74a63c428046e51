#pragma once

// The bilateral-grid model at the guide's size: a grid over x, y and the
// luminance of the input scale whose vertices hold 3x4 affine colour
// transforms, fitted on the GPU and stored as three RGBA16F 3D textures that
// the combine slices at each full-size pixel's position and luminance.
//
// The fit: the data term of the sliced transforms splatted into blocks
// between each vertex and its neighbours, the global affine fit, then
// preconditioned conjugate gradients against the x, y and luminance
// smoothness, coarse to fine: grids of half the cells along x and y each
// take the vertices' own Gram matrices summed from the finer one, the
// coarsest (small enough for one work group) is solved from the global fit,
// and each solution starts the next finer grid's steps, which stop at a
// tolerance of the right side. The storage and the textures are kept
// while the grid's shape stays, and so is the solution: the next run starts
// from it on the finest grid alone (a stream's frames change little).
// Internal to the library.

#include <vector>

#include <GLES3/gl31.h>

#include "algorithm/guide_filter/model/coefficient_stage.h"
#include "algorithm/guide_filter/builders/filter_builders.h"
#include "common/gl_object.h"

namespace velmora {
namespace guide_pipeline {

class GridModelStage final : public CoefficientStage {
public:
    // Its programs come from `builders` and stay with the stage: the solve
    // alternates five of them for dozens of steps.
    explicit GridModelStage(FilterBuilders& builders) : builders_(builders) {}
    int prepare(int width, int height) override;
    // `programs` is not asked: see the constructor.
    int run(ComputeProgramSource& programs, GLuint shrunkInput, GLuint guide, GLuint guideSampler,
            const FilterRun& run) override;
    // The three 3D textures as "gridR", "gridG" and "gridB", and "gridCells".
    void bindCoefficients(GLuint program) const override;
    CombineModel combineModel() const override { return CombineModel::kBilateralGrid; }
    void abandon() override;

private:
    enum Program {
        kSplat, kSplatNeighbours, kLump, kGlobalFit, kStart, kReduce, kApply, kUpdate,
        kDirection, kStore, kRestrict, kProlong, kSolveSmall, kProgramCount
    };
    // One grid of the coarse-to-fine solve; level 0 the finest.
    struct Level {
        int cells[3] = {};  // x, y, luminance
        GlBuffer blocks;
        GlBuffer vectors;
        int vertexCount() const { return (cells[0] + 1) * (cells[1] + 1) * (cells[2] + 1); }
        int groupCount() const;
    };
    int prepareGrid(const GridShape& shape);
    int makeLevels(const int (&cells)[3]);
    void dropGrid();  // deletes the grid's storage and textures
    int buildPrograms();
    GLuint use(Program program, const Level& level, int index, const GridShape& shape) const;
    void bindLevel(const Level& level) const;
    void dispatchOver(Program program, const Level& level, int index, const GridShape& shape) const;
    void reduce(int mode, const Level& level, int index, const GridShape& shape) const;
    void splat(GLuint shrunkInput, GLuint guide, GLuint guideSampler, const GridShape& shape);
    void restrictTo(int index, const GridShape& shape);
    void prolongTo(int index, const GridShape& shape);
    void fromOtherLevel(Program program, int index, const char* uniform, const Level& other,
                        GLuint buffer, const GridShape& shape);
    bool hasStopped() const;
    void solveLevel(int index, bool warm, int steps, const GridShape& shape, bool stopsEarly = false);
    void store(const GridShape& shape);
    void unbind() const;

    FilterBuilders& builders_;
    int width_ = 0;
    int height_ = 0;
    std::vector<Level> levels_;  // empty: no grid made
    bool solved_ = false;  // the finest grid holds a solution of this shape
    GlProgram programs_[kProgramCount];
    GlBuffer partials_;
    GlBuffer scalars_;
    GlTexture grid_[3];   // each vertex's transform less the global fit, half floats
    GlTexture global_;    // the global fit
};

}  // namespace guide_pipeline
}  // namespace velmora
