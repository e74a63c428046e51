#pragma once

// Shader texts of the bilateral-grid model: compute passes at the grid's
// size that splat the normal equations of the shrunk input against the guide
// into the grid's vertices, fit the global affine transform, solve the
// smoothed system by preconditioned conjugate gradients and store the
// transforms in three 3D textures, and the full-size combine that slices
// them. They need only what every OpenGL ES 3.1 context has: 128-invocation
// work groups, four storage blocks a shader, three image uniforms, texel
// fetches of 32-bit float textures and linear filtering of RGBA16F ones.
// Internal to the library.

namespace velmora {

// Invocations of a work group, one a vertex (and of the one-group passes);
// the splat's, one a column of vertices, in groups small enough that a grid
// of a few thousand columns keeps every core busy.
constexpr int kGridGroupSize = 128;
constexpr int kGridSplatGroupSize = 16;
constexpr int kGridSplatDirections = 4;

// Storage blocks: per vertex the data term and its preconditioner
// (kGridBlockStride vec4s), the solver's vectors (kGridVectorStride vec4s),
// a partial sum a work group (or the other grid of a restriction or a
// prolongation), and the solver's scalars.
constexpr int kGridBlocksBinding = 0;
constexpr int kGridVectorsBinding = 1;
constexpr int kGridPartialsBinding = 2;
constexpr int kGridScalarsBinding = 3;
constexpr int kGridBlockStride = 53;
constexpr int kGridVectorStride = 15;
constexpr int kGridScalarCount = 8;

// What the reduction pass makes of the partial sums ("mode").
constexpr int kGridReduceStart = 0;  // the first r . z
constexpr int kGridReduceAlpha = 1;  // the step length from p . q
constexpr int kGridReduceBeta = 2;   // the direction's weight from the new r . z

// Per column of vertices (x and y): the normal equations of the sliced
// transforms (units 0 and 1: "shrunk", "guide"), the column's own terms; then
// those between it and its neighbour towards each of kGridSplatDirections
// (the work groups' y).
extern const char* const GRID_SPLAT_SHADER;
extern const char* const GRID_SPLAT_NEIGHBOURS_SHADER;
// Per vertex of the finest grid: its Gram matrix from its blocks.
extern const char* const GRID_LUMP_SHADER;
// One group: the global affine fit, the solver's start.
extern const char* const GRID_GLOBAL_FIT_SHADER;
// Per vertex: the preconditioner, the start ("warm": the kept solution,
// else the global fit), its residual, the first direction.
extern const char* const GRID_START_SHADER;
// One group: the partial sums into the scalars, as "mode" says.
extern const char* const GRID_REDUCE_SHADER;
// Per vertex, one step of the solver each: q = H p; x and r stepped, z = M^-1 r;
// p = z + beta p.
extern const char* const GRID_APPLY_SHADER;
extern const char* const GRID_UPDATE_SHADER;
extern const char* const GRID_DIRECTION_SHADER;
// Per vertex of a coarser grid: its data term from the finer one's
// (binding 2, "finerVertices").
extern const char* const GRID_RESTRICT_SHADER;
// Per vertex of a finer grid: its start from the coarser one's solution
// (binding 2, "coarserVertices").
extern const char* const GRID_PROLONG_SHADER;
// One group: "steps" steps of the solver on a small grid.
extern const char* const GRID_SOLVE_SMALL_SHADER;
// Per vertex: the transforms as half floats into images 0 to 2 (one an
// output channel: its row of A, then b; every transform acts on the colour
// centred on 0.5, where its b stays within the output's range).
extern const char* const GRID_STORE_SHADER;
// Full size: the three 3D textures sampled at the pixel's position and
// luminance, out = A * (input - 0.5) + b.
extern const char* const GRID_COMBINE_FRAGMENT_SHADER;
// The part of the compute combine that does the same (combine_shaders.cpp).
extern const char* const GRID_COMBINE_COEFFICIENTS;

}  // namespace velmora
