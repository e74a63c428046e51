/*
 * Fits a local linear model from a small image to its guide and applies that model to the
 * full-size image, as a reference in double precision. boxFilter() drives the fit: products() lays
 * out the raw terms of each small pixel, boxMean() averages them, coefficientsOf() solves for that
 * pixel's coefficients, a second boxMean() smooths these, and bilinearAtCentre() reads them at
 * each full-size pixel. The other public functions convert pixels to and from the 0..1 planes or
 * shrink a picture. No state is kept between calls.
 */
#include "cpu_colour_filter.h"

#include <algorithm>
#include <cmath>

namespace velmora_test {
namespace {

// `count` values a pixel, pixel-interleaved, at one size.
struct Fields {
    int width;
    int height;
    int count;
    std::vector<double> values;

    // The vector starts at zero, which boxMean() relies on when it adds into fresh Fields with +=.
    Fields(int w, int h, int n) : width(w), height(h), count(n), values(static_cast<size_t>(w) * h * n) {}
    double* at(int x, int y) { return &values[(static_cast<size_t>(y) * width + x) * count]; }
    const double* at(int x, int y) const {
        return &values[(static_cast<size_t>(y) * width + x) * count];
    }
};

// Mean of every field over the (2r+1)x(2r+1) box, coordinates clamped to the edge.
Fields boxMean(const Fields& in, int r) {
    // The box splits into a pass along rows and one along columns, so a pixel costs 2 * (2r + 1)
    // reads instead of (2r + 1) squared. This pass leaves plain sums; the division waits for the
    // second one.
    Fields rows(in.width, in.height, in.count);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            for (int d = -r; d <= r; ++d) {
                // Edge pixels are counted again for each tap that falls outside. At x = 0 with r =
                // 2 the columns read are 0, 0, 0, 1, 2, so the divisor n holds at the border too.
                const double* v = in.at(std::clamp(x + d, 0, in.width - 1), y);
                for (int k = 0; k < in.count; ++k) rows.at(x, y)[k] += v[k];
            }
    Fields out(in.width, in.height, in.count);
    const double n = static_cast<double>(2 * r + 1) * (2 * r + 1);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            for (int d = -r; d <= r; ++d) {
                const double* v = rows.at(x, std::clamp(y + d, 0, in.height - 1));
                for (int k = 0; k < in.count; ++k) out.at(x, y)[k] += v[k];
            }
            for (int k = 0; k < in.count; ++k) out.at(x, y)[k] /= n;
        }
    return out;
}

// Fields of the statistics: I (3), p (3), I_i I_j (9), p_i I_j (9).
constexpr int kMeanI = 0;
constexpr int kMeanP = 3;
// Each offset is the sum of the blocks before it: 3 + 3 = 6, 6 + 9 = 15, and 15 + 9 = 24 values in
// all. products() writes and coefficientsOf() reads by the same offsets.
constexpr int kII = 6;
constexpr int kPI = 15;
constexpr int kStatCount = 24;

// Both pictures must have the same size, since guide is read at the coordinates of shrunk.
Fields products(const ColourPlanes& shrunk, const ColourPlanes& guide) {
    Fields f(shrunk.width, shrunk.height, kStatCount);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            double* v = f.at(x, y);
            for (int i = 0; i < 3; ++i) {
                v[kMeanI + i] = shrunk.at(x, y, i);
                v[kMeanP + i] = guide.at(x, y, i);
            }
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    v[kII + i * 3 + j] = shrunk.at(x, y, i) * shrunk.at(x, y, j);
                    // The row is the guide channel and the column the input channel. Unlike the
                    // block above, this one is not symmetric, so swapping i and j would transpose
                    // A.
                    v[kPI + i * 3 + j] = guide.at(x, y, i) * shrunk.at(x, y, j);
                }
        }
    return f;
}

using Matrix3 = double[3][3];

// Inverse by cofactors, with the determinant expanded along the first row. For a diagonal of 2, 4,
// 5, c00 is 20 and det is 40, so inverse[0][0] is 0.5. The determinant must not be zero, and
// inverse must be a different array from m, which is still read after the first writes.
void invert(const Matrix3 m, Matrix3 inverse) {
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    inverse[0][0] = c00 / det;
    inverse[1][0] = c01 / det;
    inverse[2][0] = c02 / det;
    inverse[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    inverse[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    inverse[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    inverse[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    inverse[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    inverse[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
}

// A (9, row-major: output channel, input channel) and b (3) of one box.
void coefficientsOf(const double* mean, BoxModel model, double eps, double* ab) {
    Matrix3 sigma;
    Matrix3 cross;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Covariance as the mean of products less the product of means. Values 0.2 and 0.6 in
            // equal parts have mean 0.4 and mean square 0.2, which leaves 0.04.
            sigma[i][j] = mean[kII + i * 3 + j] - mean[kMeanI + i] * mean[kMeanI + j];
            cross[i][j] = mean[kPI + i * 3 + j] - mean[kMeanP + i] * mean[kMeanI + j];
        }
    double* a = ab;
    if (model == BoxModel::kPerChannel) {
        for (int i = 0; i < 9; ++i) a[i] = 0.0;
        // Indices 0, 4 and 8 are the diagonal. In a flat box cross is about 0, so with a positive
        // eps the gain is about 0 and the output falls back to the guide's mean.
        for (int i = 0; i < 3; ++i) a[i * 4] = cross[i][i] / (sigma[i][i] + eps);
    } else {
        for (int i = 0; i < 3; ++i) sigma[i][i] += eps;
        Matrix3 inverse;
        invert(sigma, inverse);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                a[i * 3 + j] = cross[i][0] * inverse[0][j] + cross[i][1] * inverse[1][j] +
                               cross[i][2] * inverse[2][j];
    }
    // The offset makes the model map the box's mean input exactly to its mean guide colour.
    for (int i = 0; i < 3; ++i)
        ab[9 + i] = mean[kMeanP + i] - a[i * 3] * mean[kMeanI] - a[i * 3 + 1] * mean[kMeanI + 1] -
                    a[i * 3 + 2] * mean[kMeanI + 2];
}

// Bilinear sample of every field at the centre of pixel (x, y) of a
// dstWidth x dstHeight image, clamped to the edge.
void bilinearAtCentre(const Fields& f, int x, int y, int dstWidth, int dstHeight, double* out) {
    const double u = (x + 0.5) / dstWidth * f.width - 0.5;
    const double v = (y + 0.5) / dstHeight * f.height - 0.5;
    // floor, not a plain cast, because u can be negative. Going from 2 to 4 pixels, x = 0 gives u
    // = -0.25, so x0 is -1 and fu 0.75, and both texels clamp to 0. A cast would give x0 = 0 and
    // fu = -0.25, which extrapolates.
    const int x0 = static_cast<int>(std::floor(u));
    const int y0 = static_cast<int>(std::floor(v));
    const double fu = u - x0;
    const double fv = v - y0;
    const auto texel = [&](int tx, int ty) {
        return f.at(std::clamp(tx, 0, f.width - 1), std::clamp(ty, 0, f.height - 1));
    };
    const double* t00 = texel(x0, y0);
    const double* t10 = texel(x0 + 1, y0);
    const double* t01 = texel(x0, y0 + 1);
    const double* t11 = texel(x0 + 1, y0 + 1);
    for (int k = 0; k < f.count; ++k)
        out[k] = (t00[k] * (1 - fu) + t10[k] * fu) * (1 - fv) + (t01[k] * (1 - fu) + t11[k] * fu) * fv;
}

}  // namespace

ColourPlanes planesOf(const unsigned char* pixels, int width, int height, size_t stride,
                      int channels, bool swapRedBlue) {
    ColourPlanes p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int byte = swapRedBlue ? 2 - c : c;
                p.at(x, y, c) = pixels[y * stride + static_cast<size_t>(x) * channels + byte] / 255.0;
            }
    return p;
}

ColourPlanes areaDownscale(const ColourPlanes& source, int width, int height) {
    ColourPlanes out(width, height);
    const long long sw = source.width;
    const long long sh = source.height;
    for (int y = 0; y < height; ++y) {
        const long long y0 = y * sh;
        const long long y1 = y0 + sh;
        for (int x = 0; x < width; ++x) {
            const long long x0 = x * sw;
            const long long x1 = x0 + sw;
            double sum[3] = {0.0, 0.0, 0.0};
            // Starts at the first source row that overlaps the footprint and stops before one that
            // begins at its end, so each weight is positive. From 3 rows to 2, row 0 covers [0, 3)
            // and takes weights 2 and 1.
            for (long long sy = y0 / height; sy * height < y1; ++sy) {
                const double wy = static_cast<double>(std::min(y1, (sy + 1) * height) -
                                                      std::max(y0, sy * height));
                for (long long sx = x0 / width; sx * width < x1; ++sx) {
                    const double wx = static_cast<double>(std::min(x1, (sx + 1) * width) -
                                                          std::max(x0, sx * width));
                    for (int c = 0; c < 3; ++c)
                        sum[c] += source.at(static_cast<int>(sx), static_cast<int>(sy), c) * wx * wy;
                }
            }
            // The weights along x add up to sw and those along y to sh, so their product is the
            // total weight.
            for (int c = 0; c < 3; ++c) out.at(x, y, c) = sum[c] / (static_cast<double>(sw) * sh);
        }
    }
    return out;
}

ColourPlanes roundedTo8Bits(const ColourPlanes& planes) {
    ColourPlanes out = planes;
    for (double& v : out.values) v = std::nearbyint(std::clamp(v, 0.0, 1.0) * 255.0) / 255.0;
    return out;
}

ColourPlanes boxFilter(const BoxFit& fit) {
    const int w = fit.guide->width;
    const int h = fit.guide->height;
    const Fields means = boxMean(products(*fit.shrunk, *fit.guide), fit.radius);
    // Variances here are on the 0..1 scale, 255 squared times smaller than in 8-bit steps. An eps
    // of 65.025 becomes 0.001.
    const double eps = fit.eps / (255.0 * 255.0);
    Fields coefficients(w, h, 12);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) coefficientsOf(means.at(x, y), fit.model, eps, coefficients.at(x, y));
    const Fields meanCoefficients = boxMean(coefficients, fit.radius);

    const ColourPlanes& input = *fit.input;
    ColourPlanes out(input.width, input.height);
    double ab[12];
    for (int y = 0; y < input.height; ++y)
        for (int x = 0; x < input.width; ++x) {
            // The coefficients are interpolated, not the small result, so fine detail still comes
            // from the full-size input.
            bilinearAtCentre(meanCoefficients, x, y, input.width, input.height, ab);
            for (int i = 0; i < 3; ++i)
                out.at(x, y, i) = ab[i * 3] * input.at(x, y, 0) + ab[i * 3 + 1] * input.at(x, y, 1) +
                                  ab[i * 3 + 2] * input.at(x, y, 2) + ab[9 + i];
        }
    return out;
}

std::vector<unsigned char> toRgb8(const ColourPlanes& planes) {
    std::vector<unsigned char> out(planes.values.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(std::nearbyint(std::clamp(planes.values[i], 0.0, 1.0) * 255.0));
    return out;
}

}  // namespace velmora_test
