/*
 * Fits a coarse grid over x, y and luminance, with an affine colour transform at each vertex, so
 * that the shrunk image maps onto the guide, then applies it to an image by interpolating between
 * vertices. splat gathers the least-squares sums and globalFit reduces them to one transform,
 * which is both the solver's starting point and what the vertices are pulled towards. solve then
 * runs conjugate gradients on the whole grid. Fit and slice place pixels through the same
 * cornersAt, and have to go on doing so. A vertex's 12 values are three rows of four: three colour
 * weights and a constant for each output channel.
 */
#include "cpu_bilateral_grid.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace velmora_test {
namespace {

constexpr double kLuminanceWeight = 4e-7;  // of the second derivative along luminance
constexpr double kGlobalPull = 1e-5;       // towards the global fit
constexpr double kGlobalRidge = 1e-5;      // on the 3x3 part of the global fit
constexpr int kValues = 12;                // a vertex's transform
constexpr int kMaxIterations = 20000;

using Matrix4 = std::array<double, 16>;

double luminanceOf(const ColourPlanes& planes, int x, int y) {
    const double l = 0.25 * planes.at(x, y, 0) + 0.5 * planes.at(x, y, 1) + 0.25 * planes.at(x, y, 2);
    // The weights sum to 1, so a grey keeps its value; the clamp holds colours outside 0..1 within
    // the grid's luminance range.
    return std::clamp(l, 0.0, 1.0);
}

// The cell and the fraction of `position` (in cells, 0..cells) along one axis.
void cellOf(double position, int cells, int* first, double* fraction) {
    *first = std::clamp(static_cast<int>(std::floor(position)), 0, cells - 1);
    *fraction = std::clamp(position - *first, 0.0, 1.0);
}

struct Layout {
    int cx, cy, cz;  // cells
    int nx, ny, nz;  // vertices
    int index(int x, int y, int z) const { return (z * ny + y) * nx + x; }
    int count() const { return nx * ny * nz; }
};

// A partial cell at the edge counts as a whole one: width 100 with cell 16 gives 7 cells and 8
// vertices. cornersAt then spreads the 7 cells over the full width, about 14.3 pixels each.
Layout layoutOf(int width, int height, int cell, int bins) {
    Layout l{};
    l.cx = (width + cell - 1) / cell;
    l.cy = (height + cell - 1) / cell;
    l.cz = bins;
    l.nx = l.cx + 1;
    l.ny = l.cy + 1;
    l.nz = l.cz + 1;
    return l;
}

// The eight vertices around a point and their trilinear weights.
struct Corners {
    int index[8];
    double weight[8];
};

Corners cornersAt(const Layout& l, double u, double v, double luminance) {
    int x, y, z;
    double fx, fy, fz;
    cellOf(u * l.cx, l.cx, &x, &fx);
    cellOf(v * l.cy, l.cy, &y, &fy);
    cellOf(luminance * l.cz, l.cz, &z, &fz);
    Corners c{};
    for (int k = 0; k < 8; ++k) {
        // The bits of k pick the near or far vertex along x, y and luminance: k = 5 is (x + 1, y,
        // z + 1) with weight fx * (1 - fy) * fz. splat takes corner numbers apart in the same way.
        const int dx = k & 1, dy = (k >> 1) & 1, dz = k >> 2;
        c.index[k] = l.index(x + dx, y + dy, z + dz);
        c.weight[k] = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy) * (dz ? fz : 1 - fz);
    }
    return c;
}

// Gauss-Jordan elimination with row pivoting: the steps that turn m into the identity turn r from
// the identity into the inverse. m is a copy because it is used up. On false, *inverse holds a
// half-finished result.
bool invert4(Matrix4 m, Matrix4* inverse) {
    Matrix4& r = *inverse;
    r.fill(0.0);
    for (int i = 0; i < 4; ++i) r[i * 5] = 1.0;
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int row = col + 1; row < 4; ++row)
            if (std::fabs(m[row * 4 + col]) > std::fabs(m[pivot * 4 + col])) pivot = row;
        if (m[pivot * 4 + col] == 0.0) return false;
        for (int k = 0; k < 4; ++k) {
            std::swap(m[col * 4 + k], m[pivot * 4 + k]);
            std::swap(r[col * 4 + k], r[pivot * 4 + k]);
        }
        const double d = m[col * 4 + col];
        for (int k = 0; k < 4; ++k) {
            m[col * 4 + k] /= d;
            r[col * 4 + k] /= d;
        }
        for (int row = 0; row < 4; ++row) {
            if (row == col) continue;
            // Read before the loop, which overwrites this very element when k reaches col.
            const double f = m[row * 4 + col];
            for (int k = 0; k < 4; ++k) {
                m[row * 4 + k] -= f * m[col * 4 + k];
                r[row * 4 + k] -= f * r[col * 4 + k];
            }
        }
    }
    return true;
}

// y(4) = m x(4) for each of the three channels of a transform.
void apply4(const Matrix4& m, const double* x, double* y) {
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 4; ++i) {
            double s = 0.0;
            for (int j = 0; j < 4; ++j) s += m[i * 4 + j] * x[c * 4 + j];
            y[c * 4 + i] = s;
        }
}

// The normal equations of the sliced transforms: between vertices u and v
// (the eight corners of a pixel's cell) sum w_u w_v [I;1][I;1]^T, and per
// vertex sum w [I;1] O_c; with sum w [I;1][I;1]^T per vertex for the global fit.
constexpr int kNeighbours = 27;  // the 3x3x3 vertices around a vertex, itself at 13
// Offsets of -1..1 as base-3 digits, x fastest: (1, 0, -1) gives 5. applySystem decodes the slot
// with n % 3, n / 3 % 3 and n / 9, so the two orders must change together.
int neighbourOf(int dx, int dy, int dz) { return ((dz + 1) * 3 + (dy + 1)) * 3 + (dx + 1); }

// gram, weighted by w alone, serves only the global fit; coupling, weighted by the product of two
// corners' weights, is the matrix that gets solved. right serves both.
struct DataTerm {
    std::vector<Matrix4> gram;
    std::vector<Matrix4> coupling;  // kNeighbours a vertex
    std::vector<double> right;      // kValues a vertex
};

DataTerm splat(const Layout& l, const ColourPlanes& shrunk, const ColourPlanes& guide) {
    DataTerm d;
    d.gram.assign(static_cast<size_t>(l.count()), Matrix4{});
    d.coupling.assign(static_cast<size_t>(l.count()) * kNeighbours, Matrix4{});
    d.right.assign(static_cast<size_t>(l.count()) * kValues, 0.0);
    for (int y = 0; y < shrunk.height; ++y)
        for (int x = 0; x < shrunk.width; ++x) {
            // Colours are centred on 0.5, which makes a transform's constant its output at
            // mid-grey. sliceBilateralGrid subtracts the same 0.5, and the two must agree.
            const double in[4] = {shrunk.at(x, y, 0) - 0.5, shrunk.at(x, y, 1) - 0.5,
                                  shrunk.at(x, y, 2) - 0.5, 1.0};
            const Corners c = cornersAt(l, (x + 0.5) / shrunk.width, (y + 0.5) / shrunk.height,
                                        luminanceOf(shrunk, x, y));
            for (int k = 0; k < 8; ++k) {
                const double w = c.weight[k];
                if (w == 0.0) continue;
                Matrix4& g = d.gram[static_cast<size_t>(c.index[k])];
                double* r = &d.right[static_cast<size_t>(c.index[k]) * kValues];
                for (int i = 0; i < 4; ++i) {
                    for (int j = 0; j < 4; ++j) g[i * 4 + j] += w * in[i] * in[j];
                    for (int ch = 0; ch < 3; ++ch) r[ch * 4 + i] += w * in[i] * guide.at(x, y, ch);
                }
                for (int m = 0; m < 8; ++m) {
                    if (c.weight[m] == 0.0) continue;
                    // Two corners of one cell are at most one vertex apart on each axis, so a pair
                    // always has a slot among the 27: k = 1 and m = 6 are (-1, 1, 1) apart, slot
                    // 24.
                    const int n = neighbourOf((m & 1) - (k & 1), ((m >> 1) & 1) - ((k >> 1) & 1),
                                              (m >> 2) - (k >> 2));
                    Matrix4& h = d.coupling[static_cast<size_t>(c.index[k]) * kNeighbours + n];
                    const double wm = w * c.weight[m];
                    for (int i = 0; i < 16; ++i) h[i] += wm * in[i / 4] * in[i % 4];
                }
            }
        }
    return d;
}

// The least-squares affine transform over every pixel (the splat weights of
// a pixel sum to 1, so the sums of the vertices' terms are the pixels' sums).
std::array<double, kValues> globalFit(const DataTerm& d) {
    Matrix4 gram{};
    double right[kValues] = {};
    for (size_t v = 0; v < d.gram.size(); ++v) {
        for (int i = 0; i < 16; ++i) gram[i] += d.gram[v][i];
        for (int i = 0; i < kValues; ++i) right[i] += d.right[v * kValues + i];
    }
    // gram[15] is the sum of the weights, hence the pixel count, so the ridge keeps its strength
    // relative to the data: 100 x 100 pixels add 0.1. Without it an image of a single colour would
    // give a singular matrix.
    for (int i = 0; i < 3; ++i) gram[i * 5] += kGlobalRidge * gram[15];
    Matrix4 inverse;
    std::array<double, kValues> t{};
    // With no pixels the matrix is all zero, the inversion fails and the transform stays zero.
    if (invert4(gram, &inverse)) apply4(inverse, right, t.data());
    return t;
}

// The weights are ws for differences in x and y, wz for curvature along luminance and we for the
// pull to the global fit. data is borrowed and must outlive the System.
struct System {
    Layout l;
    const DataTerm* data;
    double ws, wz, we;
};

// The coefficient of vertex level m in the luminance term's diagonal.
double luminanceDiagonal(int m, int cz) {
    // Level m appears in the stencils centred on m - 1, m and m + 1 with coefficients 1, -2, 1,
    // whose squares add up here. The end levels are no centres: with cz = 8, level 0 gives 1,
    // level 1 gives 5 and level 4 gives 6.
    double d = 0.0;
    if (m - 1 >= 1 && m - 1 <= cz - 1) d += 1.0;
    if (m >= 1 && m <= cz - 1) d += 4.0;
    if (m + 1 >= 1 && m + 1 <= cz - 1) d += 1.0;
    return d;
}

// q = H p: the data term's blocks, the x and y differences, the luminance
// second differences, the pull.
void applySystem(const System& s, const std::vector<double>& p, std::vector<double>& q) {
    // q is overwritten while p is still being read, so they must be different vectors.
    const Layout& l = s.l;
    for (int z = 0; z < l.nz; ++z)
        for (int y = 0; y < l.ny; ++y)
            for (int x = 0; x < l.nx; ++x) {
                const int v = l.index(x, y, z);
                const double* pv = &p[static_cast<size_t>(v) * kValues];
                double* qv = &q[static_cast<size_t>(v) * kValues];
                const auto at = [&](int xx, int yy, int zz) {
                    return &p[static_cast<size_t>(l.index(xx, yy, zz)) * kValues];
                };
                for (int i = 0; i < kValues; ++i) qv[i] = 0.0;
                for (int n = 0; n < kNeighbours; ++n) {
                    const int xx = x + n % 3 - 1, yy = y + n / 3 % 3 - 1, zz = z + n / 9 - 1;
                    if (xx < 0 || xx >= l.nx || yy < 0 || yy >= l.ny || zz < 0 || zz >= l.nz) continue;
                    double product[kValues];
                    apply4(s.data->coupling[static_cast<size_t>(v) * kNeighbours + n], at(xx, yy, zz), product);
                    for (int i = 0; i < kValues; ++i) qv[i] += product[i];
                }
                // Each pair is visited from both ends, which keeps H symmetric, as conjugate
                // gradients need. A border vertex simply has fewer terms.
                const int nbr[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
                for (const auto& n : nbr) {
                    if (n[0] < 0 || n[0] >= l.nx || n[1] < 0 || n[1] >= l.ny) continue;
                    const double* pn = at(n[0], n[1], z);
                    for (int i = 0; i < kValues; ++i) qv[i] += s.ws * (pv[i] - pn[i]);
                }
                // Stencils centred on k = z - 1, z, z + 1, where 1 <= k <= cz - 1.
                const int coef[3] = {1, -2, 1};
                // The second difference is multiplied by this level's own coefficient in it: k = z
                // - 1 takes coef[2] = 1, k = z takes -2. The range check also keeps k - 1 and k +
                // 1 on the grid, and with a single bin no stencil is left. A transform changing
                // linearly with luminance costs nothing.
                for (int k = z - 1; k <= z + 1; ++k) {
                    if (k < 1 || k > l.cz - 1) continue;
                    const double c = coef[z - k + 1];
                    const double* a = at(x, y, k - 1);
                    const double* b = at(x, y, k);
                    const double* d = at(x, y, k + 1);
                    for (int i = 0; i < kValues; ++i)
                        qv[i] += s.wz * c * (a[i] - 2.0 * b[i] + d[i]);
                }
                for (int i = 0; i < kValues; ++i) qv[i] += s.we * pv[i];
            }
}

// One sum per channel: values 0 to 3 of a vertex go to out[0], 4 to 7 to out[1], 8 to 11 to
// out[2]. No term of H mixes channels, so solve can run three independent solutions side by side,
// each with its own alpha and beta.
void dots(const std::vector<double>& a, const std::vector<double>& b, double out[3]) {
    out[0] = out[1] = out[2] = 0.0;
    for (size_t i = 0; i < a.size(); ++i) out[(i % kValues) / 4] += a[i] * b[i];
}

// Preconditioned conjugate gradients on H x = rhs from `x`, at most
// `iterations` steps or until every channel's residual has fallen by 1e-12.
void solve(const System& s, const std::vector<double>& rhs, int iterations, std::vector<double>& x) {
    const Layout& l = s.l;
    const DataTerm& data = *s.data;
    const size_t n = static_cast<size_t>(l.count());
    // Block-Jacobi preconditioner.
    std::vector<Matrix4> pre(n);
    for (int z = 0; z < l.nz; ++z)
        for (int y = 0; y < l.ny; ++y)
            for (int xx = 0; xx < l.nx; ++xx) {
                // Rebuilds the diagonal that applySystem applies implicitly, so a change to a term
                // there belongs here too. A corner vertex has 2 neighbours, an inner one 4.
                const int neighbours = (xx > 0) + (xx < l.nx - 1) + (y > 0) + (y < l.ny - 1);
                const double diagonal = s.ws * neighbours + s.wz * luminanceDiagonal(z, l.cz) + s.we;
                Matrix4 m = data.coupling[static_cast<size_t>(l.index(xx, y, z)) * kNeighbours +
                                          neighbourOf(0, 0, 0)];
                // diagonal includes the positive pull weight, so even the block of a vertex that
                // no pixel touches can be inverted.
                for (int i = 0; i < 4; ++i) m[i * 5] += diagonal;
                invert4(m, &pre[static_cast<size_t>(l.index(xx, y, z))]);
            }
    std::vector<double> r(n * kValues), zv(n * kValues), p, q(n * kValues);
    applySystem(s, x, q);
    double rhsNorm[3] = {};
    dots(rhs, rhs, rhsNorm);
    for (size_t i = 0; i < r.size(); ++i) r[i] = rhs[i] - q[i];
    for (size_t v = 0; v < n; ++v) apply4(pre[v], &r[v * kValues], &zv[v * kValues]);
    p = zv;
    double rz[3];
    dots(r, zv, rz);
    for (int iteration = 0; iteration < iterations; ++iteration) {
        double rr[3];
        dots(r, r, rr);
        bool done = true;
        // These are squared norms, hence 1e-24 for a fall of 1e-12. The floor keeps the threshold
        // above zero for a channel whose right side is zero.
        for (int c = 0; c < 3; ++c) done = done && rr[c] <= 1e-24 * std::max(rhsNorm[c], 1e-30);
        if (done) break;
        applySystem(s, p, q);
        double pq[3], alpha[3];
        dots(p, q, pq);
        // A channel already solved exactly has a zero direction; a step of 0 leaves it alone while
        // the others go on, where 0 / 0 would fill it with NaN.
        for (int c = 0; c < 3; ++c) alpha[c] = pq[c] > 0.0 ? rz[c] / pq[c] : 0.0;
        for (size_t i = 0; i < x.size(); ++i) {
            const int c = static_cast<int>((i % kValues) / 4);
            x[i] += alpha[c] * p[i];
            r[i] -= alpha[c] * q[i];
        }
        for (size_t v = 0; v < n; ++v) apply4(pre[v], &r[v * kValues], &zv[v * kValues]);
        double rzNew[3], beta[3];
        dots(r, zv, rzNew);
        for (int c = 0; c < 3; ++c) {
            // beta needs the previous rz, so rz is replaced only afterwards.
            beta[c] = rz[c] > 0.0 ? rzNew[c] / rz[c] : 0.0;
            rz[c] = rzNew[c];
        }
        for (size_t i = 0; i < p.size(); ++i) p[i] = zv[i] + beta[(i % kValues) / 4] * p[i];
    }
}

// The pull we * (T - global) is split: applySystem adds the part with T, and the constant part
// moves to this side.
std::vector<double> rightSide(const System& s, const std::array<double, kValues>& global) {
    const size_t n = static_cast<size_t>(s.l.count());
    std::vector<double> rhs(n * kValues);
    for (size_t v = 0; v < n; ++v)
        for (int i = 0; i < kValues; ++i)
            rhs[v * kValues + i] = s.data->right[v * kValues + i] + s.we * global[static_cast<size_t>(i)];
    return rhs;
}

}  // namespace

// cell and bins must be at least 1, and the guide must cover the shrunk image, as splat reads both
// at the same pixel. fit.input is not read here.
Grid fitBilateralGrid(const GridFit& fit) {
    const ColourPlanes& shrunk = *fit.shrunk;
    const Layout l = layoutOf(shrunk.width, shrunk.height, fit.cell, fit.bins);
    const DataTerm data = splat(l, shrunk, *fit.guide);
    const std::array<double, kValues> global = globalFit(data);
    // The data term grows with the pixels in a cell, so these two weights are scaled by the cell's
    // area to keep their balance with it: cell 16 gives a pull of 1e-5 * 256 = 0.00256. The
    // smoothness is used as given.
    const double cellPixels = static_cast<double>(fit.cell) * fit.cell;
    const System s{l, &data, fit.smoothness, kLuminanceWeight * cellPixels,
                   kGlobalPull * cellPixels};
    const size_t n = static_cast<size_t>(l.count());
    std::vector<double> x(n * kValues);
    // With the same transform everywhere the differences, the curvature and the pull are all zero,
    // which leaves the solver only the misfit to the data.
    for (size_t v = 0; v < n; ++v)
        for (int i = 0; i < kValues; ++i) x[v * kValues + i] = global[static_cast<size_t>(i)];
    solve(s, rightSide(s, global), kMaxIterations, x);
    Grid grid;
    grid.nx = l.nx;
    grid.ny = l.ny;
    grid.nz = l.nz;
    grid.transforms = std::move(x);
    return grid;
}

ColourPlanes sliceBilateralGrid(const Grid& grid, const ColourPlanes& input) {
    Layout l{};
    l.nx = grid.nx;
    l.ny = grid.ny;
    l.nz = grid.nz;
    // Recovers the cell counts from the vertex counts. The image's size plays no part in them, so
    // a grid fitted on a small image can be applied to a larger one.
    l.cx = grid.nx - 1;
    l.cy = grid.ny - 1;
    l.cz = grid.nz - 1;
    ColourPlanes out(input.width, input.height);
    for (int y = 0; y < input.height; ++y)
        for (int x = 0; x < input.width; ++x) {
            // The level is chosen by the input's own luminance, so neighbouring pixels of
            // different brightness can get different transforms, even within one cell in x and y.
            const Corners c = cornersAt(l, (x + 0.5) / input.width, (y + 0.5) / input.height,
                                        luminanceOf(input, x, y));
            double t[kValues] = {};
            for (int k = 0; k < 8; ++k) {
                const double* v = &grid.transforms[static_cast<size_t>(c.index[k]) * kValues];
                for (int i = 0; i < kValues; ++i) t[i] += c.weight[k] * v[i];
            }
            for (int ch = 0; ch < 3; ++ch) {
                // Starts from the constant and adds the three weighted colours. The result is not
                // clamped and may fall outside 0..1.
                double v = t[ch * 4 + 3];
                for (int j = 0; j < 3; ++j) v += t[ch * 4 + j] * (input.at(x, y, j) - 0.5);
                out.at(x, y, ch) = v;
            }
        }
    return out;
}

ColourPlanes bilateralGridFilter(const GridFit& fit) {
    return sliceBilateralGrid(fitBilateralGrid(fit), *fit.input);
}

}  // namespace velmora_test
