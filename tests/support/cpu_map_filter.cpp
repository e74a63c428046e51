/*
 * Fits a local linear model from a small image to its guide and applies it at full size, in double
 * precision. mapFilter drives the fit: for each guide channel, meanCoefficients picks a regressor,
 * gathers per-pixel products, box-averages them, solves each box for weights and an offset, then
 * box-averages those. mapFilter samples the result bilinearly and applies it to the full-size
 * input. The remaining functions stand apart from that path: areaMean resizes, and the others
 * convert between stored 8-bit, 16-bit, half or float pixels and the double planes. Nothing is
 * shared between calls; data passes through the MapPlanes arguments and results.
 */
#include "cpu_map_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora_test {
namespace {

// Mean of every value over the (2r+1)x(2r+1) box, coordinates clamped to the edge.
MapPlanes boxMean(const MapPlanes& in, int r) {
    const int n = in.channels;
    // The box is separable, so this pass holds undivided horizontal sums and the next one adds
    // those vertically, costing 2(2r+1) reads a value instead of (2r+1)^2.
    MapPlanes rows(in.width, in.height, n);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            for (int d = -r; d <= r; ++d)
                for (int k = 0; k < n; ++k)
                    rows.at(x, y, k) += in.at(std::clamp(x + d, 0, in.width - 1), y, k);
    MapPlanes out(in.width, in.height, n);
    // Clamping repeats edge pixels instead of dropping them, so the divisor is the full box even
    // at a corner: with r = 1 and x = 0 the columns summed are 0, 0 and 1.
    const double area = static_cast<double>(2 * r + 1) * (2 * r + 1);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            for (int k = 0; k < n; ++k) {
                double sum = 0.0;
                for (int d = -r; d <= r; ++d) sum += rows.at(x, std::clamp(y + d, 0, in.height - 1), k);
                out.at(x, y, k) = sum / area;
            }
    return out;
}

// The regressor of one output channel: `rows` (1 or 3) linear maps of the
// input's channels, rows x inputChannels weights.
struct Regressor {
    int rows = 1;
    double weights[3][3] = {};
};

// The order of the tests matters: a one-channel input is handled first, so the colour model also
// gets a single row there and never indexes channels 1 and 2. Unset weights stay zero.
Regressor regressorOf(const MapFit& fit, int outputChannel) {
    Regressor x;
    const int inputChannels = fit.input->channels;
    if (inputChannels == 1) {
        x.weights[0][0] = 1.0;
    } else if (fit.model == MapModel::kColour) {
        x.rows = 3;
        for (int i = 0; i < 3; ++i) x.weights[i][i] = 1.0;
    } else if (fit.guide->channels == 3) {
        x.weights[0][outputChannel] = 1.0;
    } else {
        x.weights[0][0] = fit.luma.r;
        x.weights[0][1] = fit.luma.g;
        x.weights[0][2] = fit.luma.b;
    }
    return x;
}

// Solves m a = v for a symmetric positive definite m of size n (Gaussian
// elimination with partial pivoting).
void solve(double m[3][3], double v[3], int n, double a[3]) {
    // Both m and v are overwritten. Swapping m[col] with m[pivot] exchanges whole rows, and v must
    // follow so that each equation keeps its right-hand side.
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int row = col + 1; row < n; ++row)
            if (std::fabs(m[row][col]) > std::fabs(m[pivot][col])) pivot = row;
        std::swap(m[col], m[pivot]);
        std::swap(v[col], v[pivot]);
        for (int row = col + 1; row < n; ++row) {
            const double f = m[row][col] / m[col][col];
            for (int k = col; k < n; ++k) m[row][k] -= f * m[col][k];
            v[row] -= f * v[col];
        }
    }
    // Back substitution runs from the last row up, because each row needs the a[k] already found
    // for the columns to its right.
    for (int row = n - 1; row >= 0; --row) {
        double s = v[row];
        for (int k = row + 1; k < n; ++k) s -= m[row][k] * a[k];
        a[row] = s / m[row][row];
    }
}

// Per guide texel: X (d), p, X X^T (d x d), p X (d) for one output channel.
int statisticCount(int d) { return d + 1 + d * d + d; }

// Products are stored per pixel before any averaging, since a covariance needs the mean of the
// product and not the product of means. For d = 3 the 16 values are X at 0-2, p at 3, X X^T at
// 4-12 and p X at 13-15; for d = 1 there are 4. coefficientsOf reads the same offsets, so the two
// must change together.
MapPlanes statisticsOf(const MapFit& fit, const Regressor& x, int outputChannel) {
    const MapPlanes& shrunk = *fit.shrunk;
    const int d = x.rows;
    MapPlanes s(shrunk.width, shrunk.height, statisticCount(d));
    for (int py = 0; py < s.height; ++py)
        for (int px = 0; px < s.width; ++px) {
            double value[3] = {};
            for (int i = 0; i < d; ++i)
                for (int c = 0; c < shrunk.channels; ++c)
                    value[i] += x.weights[i][c] * shrunk.at(px, py, c);
            const double p = fit.guide->at(px, py, outputChannel);
            double* out = s.pixel(px, py);
            for (int i = 0; i < d; ++i) out[i] = value[i];
            out[d] = p;
            for (int i = 0; i < d; ++i)
                for (int j = 0; j < d; ++j) out[d + 1 + i * d + j] = value[i] * value[j];
            for (int i = 0; i < d; ++i) out[d + 1 + d * d + i] = p * value[i];
        }
    return s;
}

// The fit's weights on the input's channels (inputChannels) and b, from one box's means.
void coefficientsOf(const double* mean, const Regressor& x, int inputChannels, double eps,
                    double* weightsAndB) {
    const int d = x.rows;
    double sigma[3][3];
    double cross[3];
    for (int i = 0; i < d; ++i) {
        // Covariance as mean of product minus product of means.
        for (int j = 0; j < d; ++j) sigma[i][j] = mean[d + 1 + i * d + j] - mean[i] * mean[j];
        // A positive eps keeps the matrix invertible in a flat box. There the covariances are
        // about zero, so the weights come out near 0 and b near the mean of p.
        sigma[i][i] += eps;
        cross[i] = mean[d + 1 + d * d + i] - mean[d] * mean[i];
    }
    double a[3];
    solve(sigma, cross, d, a);
    double b = mean[d];
    for (int i = 0; i < d; ++i) b -= a[i] * mean[i];
    // Folds the regressor back into weights on the input's own channels, so the caller needs no
    // knowledge of which regressor was used. With a luma regressor and a[0] = 2, the red weight is
    // 2 * luma.r.
    for (int c = 0; c < inputChannels; ++c) {
        weightsAndB[c] = 0.0;
        for (int i = 0; i < d; ++i) weightsAndB[c] += a[i] * x.weights[i][c];
    }
    weightsAndB[inputChannels] = b;
}

// Bilinear sample of every value at the centre of pixel (x, y) of a
// dstWidth x dstHeight image, clamped to the edge.
void bilinearAtCentre(const MapPlanes& f, int x, int y, int dstWidth, int dstHeight, double* out) {
    // Maps pixel centres to texel centres. For x = 0, dstWidth = 4 and f.width = 2, u = 0.5 / 4 *
    // 2 - 0.5 = -0.25.
    const double u = (x + 0.5) / dstWidth * f.width - 0.5;
    const double v = (y + 0.5) / dstHeight * f.height - 0.5;
    // floor, not a plain cast, because u can be negative: -0.25 gives x0 = -1 and fu = 0.75, and
    // both taps then clamp to texel 0. Truncation would give x0 = 0 and a negative fu.
    const int x0 = static_cast<int>(std::floor(u));
    const int y0 = static_cast<int>(std::floor(v));
    const double fu = u - x0;
    const double fv = v - y0;
    const auto texel = [&](int tx, int ty, int k) {
        return f.at(std::clamp(tx, 0, f.width - 1), std::clamp(ty, 0, f.height - 1), k);
    };
    for (int k = 0; k < f.channels; ++k)
        out[k] = (texel(x0, y0, k) * (1 - fu) + texel(x0 + 1, y0, k) * fu) * (1 - fv) +
                 (texel(x0, y0 + 1, k) * (1 - fu) + texel(x0 + 1, y0 + 1, k) * fu) * fv;
}

// The means of A_k and b_k of every output channel at the guide's size.
MapPlanes meanCoefficients(const MapFit& fit) {
    const int ci = fit.input->channels;
    const int cg = fit.guide->channels;
    // eps is given in squared 8-bit steps while the planes are on the 0..1 scale, hence the
    // division by 255 twice.
    const double eps = fit.eps / (255.0 * 255.0);
    // Each output channel owns a block of ci + 1 values, its weights followed by b; three channels
    // in and out make 12 values a pixel. mapFilter indexes by the same layout.
    MapPlanes coefficients(fit.guide->width, fit.guide->height, cg * (ci + 1));
    for (int k = 0; k < cg; ++k) {
        const Regressor x = regressorOf(fit, k);
        const MapPlanes means = boxMean(statisticsOf(fit, x, k), fit.radius);
        for (int y = 0; y < means.height; ++y)
            for (int px = 0; px < means.width; ++px)
                coefficientsOf(means.pixel(px, y), x, ci, eps, coefficients.pixel(px, y) + k * (ci + 1));
    }
    return boxMean(coefficients, fit.radius);
}

}  // namespace

// Works in integer units where a source pixel is `width` wide and a destination pixel is `sw`
// wide, so the overlaps are exact. Shrinking 3 columns to 2, destination 0 spans [0, 3): source 0
// overlaps by 2 and source 1 by 1, and the weights sum to 3. Over both axes they sum to sw * sh,
// the final divisor.
MapPlanes areaMean(const MapPlanes& source, int width, int height) {
    MapPlanes out(width, height, source.channels);
    const long long sw = source.width;
    const long long sh = source.height;
    for (int y = 0; y < height; ++y) {
        const long long y0 = y * sh, y1 = y0 + sh;
        for (int x = 0; x < width; ++x) {
            const long long x0 = x * sw, x1 = x0 + sw;
            for (long long sy = y0 / height; sy * height < y1; ++sy) {
                const double wy = static_cast<double>(std::min(y1, (sy + 1) * height) - std::max(y0, sy * height));
                for (long long sx = x0 / width; sx * width < x1; ++sx) {
                    const double wx = static_cast<double>(std::min(x1, (sx + 1) * width) - std::max(x0, sx * width));
                    for (int c = 0; c < source.channels; ++c)
                        out.at(x, y, c) += source.at(static_cast<int>(sx), static_cast<int>(sy), c) * wx * wy;
                }
            }
            for (int c = 0; c < source.channels; ++c) out.at(x, y, c) /= static_cast<double>(sw) * sh;
        }
    }
    return out;
}

// The fit comes from the shrunk image, but the weights multiply the full-size input, which is how
// fine detail reaches the output.
MapPlanes mapFilter(const MapFit& fit) {
    const int ci = fit.input->channels;
    const int cg = fit.guide->channels;
    const MapPlanes coefficients = meanCoefficients(fit);
    const MapPlanes& input = *fit.input;
    MapPlanes out(input.width, input.height, cg);
    std::vector<double> ab(coefficients.channels);
    for (int y = 0; y < input.height; ++y)
        for (int x = 0; x < input.width; ++x) {
            bilinearAtCentre(coefficients, x, y, input.width, input.height, ab.data());
            for (int k = 0; k < cg; ++k) {
                const double* c = &ab[k * (ci + 1)];
                double v = c[ci];
                for (int i = 0; i < ci; ++i) v += c[i] * input.at(x, y, i);
                out.at(x, y, k) = v;
            }
        }
    return out;
}

std::vector<uint8_t> toUnorm8(const MapPlanes& planes) {
    std::vector<uint8_t> out(planes.values.size());
    // Clamping comes before the cast because converting an out-of-range double to an integer type
    // is undefined. Under the default rounding mode ties go to even: 0.5 becomes 127.5, then 128.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(std::nearbyint(std::clamp(planes.values[i], 0.0, 1.0) * 255.0));
    return out;
}

std::vector<uint16_t> toUnorm16(const MapPlanes& planes) {
    std::vector<uint16_t> out(planes.values.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint16_t>(std::nearbyint(std::clamp(planes.values[i], 0.0, 1.0) * 65535.0));
    return out;
}

MapPlanes planesOfUnorm(const void* pixels, int width, int height, size_t stride, int channels,
                        int bytesPerChannel, int keep) {
    MapPlanes p(width, height, keep);
    const auto* bytes = static_cast<const unsigned char*>(pixels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < keep; ++c) {
                // The pixel step uses `channels`, not `keep`, so trailing channels such as alpha
                // are skipped. `stride` is in bytes and may include row padding.
                const unsigned char* at = bytes + y * stride + (static_cast<size_t>(x) * channels + c) * bytesPerChannel;
                if (bytesPerChannel == 1) {
                    p.at(x, y, c) = *at / 255.0;
                } else {
                    uint16_t v;
                    // memcpy, since a row may start at an address not aligned for uint16_t.
                    std::memcpy(&v, at, 2);
                    p.at(x, y, c) = v / 65535.0;
                }
            }
    return p;
}

MapPlanes planesOfFloat(const void* pixels, int width, int height, size_t stride, bool half) {
    MapPlanes p(width, height, 1);
    const auto* bytes = static_cast<const unsigned char*>(pixels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char* at = bytes + y * stride + static_cast<size_t>(x) * (half ? 2 : 4);
            if (half) {
                uint16_t v;
                std::memcpy(&v, at, 2);
                p.at(x, y, 0) = floatOfHalf(v);
            } else {
                float v;
                std::memcpy(&v, at, 4);
                p.at(x, y, 0) = v;
            }
        }
    return p;
}

uint16_t halfOf(float value) {
    const uint16_t sign = std::signbit(value) ? 0x8000 : 0;
    const float magnitude = std::fabs(value);
    if (std::isnan(value)) return 0x7e00;
    // 65520 is halfway between the largest half, 65504, and 65536, so it and everything above
    // become infinity.
    if (magnitude >= 65520.0f) return sign | 0x7c00;
    if (magnitude < std::ldexp(1.0f, -25)) return sign;  // rounds to zero (ties to even)
    int exponent = 0;
    std::frexp(magnitude, &exponent);  // magnitude in [2^(e-1), 2^e)
    // A half has 11 significant bits, so the step is 2^(e-11), but never finer than 2^-24. The
    // floor also covers the lowest normal range, from 2^-14: there steps reaches 1024, and 0x0400
    // already reads as exponent field 1, so returning steps directly is right.
    const int quantumExponent = std::max(exponent - 11, -24);
    const float steps = std::nearbyint(magnitude / std::ldexp(1.0f, quantumExponent));
    // Subnormals are steps of 2^-24; normal numbers 1.mantissa x 2^(e-1).
    if (quantumExponent == -24) return sign | static_cast<uint16_t>(steps);
    const int biased = exponent - 1 + 15;
    const int mantissa = static_cast<int>(steps) - 1024;  // steps in [1024, 2048]
    // Added rather than OR-ed, so that rounding up to 2048 steps carries into the exponent: 1.9999
    // gives biased 15 and mantissa 1024, which sum to 0x4000, or 2.0.
    return sign | static_cast<uint16_t>((biased << 10) + mantissa);
}

float floatOfHalf(uint16_t bits) {
    const float sign = (bits & 0x8000) ? -1.0f : 1.0f;
    const int exponent = (bits >> 10) & 0x1f;
    const int mantissa = bits & 0x3ff;
    // An exponent field of zero has no implicit leading 1, so the mantissa alone counts steps of
    // 2^-24; this also gives signed zero.
    if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
    if (exponent == 31) return mantissa ? NAN : sign * INFINITY;
    // The 25 is the exponent bias 15 plus 10 mantissa bits: 0x3c00 gives 1024 * 2^-10 = 1.
    return sign * std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
}

}  // namespace velmora_test
