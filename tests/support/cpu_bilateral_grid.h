#pragma once

// Plain CPU model of the bilateral-grid filter, in double precision. A grid
// over x, y and the luminance 0.25 R + 0.5 G + 0.25 B of the shrunk input:
// ceil(width / cell) x ceil(height / cell) x bins cells, a vertex at every
// corner, each holding a 3x4 affine colour transform of the colour centred
// on mid-grey. The transforms minimise
//   sum over guide pixels p of |(sum over vertices v of w_v(p) T_v) [I(p) - 0.5; 1] - O(p)|^2
//   + smoothness * sum over x and y neighbours |T_u - T_v|^2
//   + 4e-7 * S * sum over luminance triples |T_(k-1) - 2 T_k + T_(k+1)|^2
//   + 1e-5 * S * sum over vertices |T_v - T_global|^2
// (the transform sliced at p, as the full-size pass slices it, fitted to the
// guide) with w_v(p) the trilinear weight of p at v, I the shrunk input, O
// the guide, S = cell * cell the guide pixels of a cell, and T_global the
// least-squares affine fit over the whole image (a 1e-5 ridge on its 3x3
// part); the last term keeps vertices that no pixel reaches near T_global.
// The x and y term is a gradient per guide pixel (a difference over the cell
// divided by cell) summed over the cell's S pixels: its weight is the same
// at every cell size, where the other two, sums over the area, take S.
// Solved by conjugate gradients preconditioned with each vertex's 4x4 block,
// from T_global, to convergence. At full size each pixel slices the grid
// trilinearly at its own position and luminance and applies the transform.
// The model the GPU approximates; used by the tests and the fidelity bench.

#include <vector>

#include "cpu_colour_filter.h"

namespace velmora_test {

struct GridFit {
    const ColourPlanes* input;   // full size
    const ColourPlanes* shrunk;  // the input at the guide's size
    const ColourPlanes* guide;
    int cell = 16;
    int bins = 8;
    double smoothness = 1.0;
};

// Vertices along each axis and their transforms: (z * ny + y) * nx + x,
// 12 values each, output channel c's row (A_c0, A_c1, A_c2, b_c) at 4 c:
// out_c = A_c (input - 0.5) + b_c.
struct Grid {
    int nx = 0;
    int ny = 0;
    int nz = 0;
    std::vector<double> transforms;
};

// The solved grid at the guide's size.
Grid fitBilateralGrid(const GridFit& fit);

// `grid` sliced and applied at the input's size: 0..1, unclamped, unrounded.
ColourPlanes sliceBilateralGrid(const Grid& grid, const ColourPlanes& input);

// Both steps.
ColourPlanes bilateralGridFilter(const GridFit& fit);

}  // namespace velmora_test
