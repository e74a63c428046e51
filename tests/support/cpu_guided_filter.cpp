/*
 * Reproduces a guided filter on the CPU in single precision, so that its 8-bit result can be set
 * against the GPU's. cpuGuidedFilter() shrinks the input to the guide's size, takes means over a
 * nine-tap cross, solves a gain and an offset for each pixel and channel, smooths both, and
 * applies them to the full-size input. The rounding steps between the passes are part of the
 * model: moving one changes what the later passes read. Channels are handled independently of each
 * other throughout. The area downscale can also be run alone through cpuExactAreaDownscale().
 */
#include "cpu_guided_filter.h"

#include <algorithm>
#include <cmath>

#include "algorithm/guide_filter/gpu_guide_filter.h"

namespace velmora_test {
namespace {

// Three planes of float values at one size.
struct Planes {
    int width = 0;
    int height = 0;
    // Planar, unlike the interleaved pixels that come in and go out: a whole channel is stored
    // before the next begins.
    std::vector<float> values;  // (channel * height + y) * width + x
    Planes(int w, int h) : width(w), height(h), values(static_cast<size_t>(w) * h * 3, 0.0f) {}
    float& at(int c, int x, int y) { return values[(static_cast<size_t>(c) * height + y) * width + x]; }
    float at(int c, int x, int y) const {
        return values[(static_cast<size_t>(c) * height + y) * width + x];
    }
    // Clamp to edge, as the targets' wrap mode does.
    float clamped(int c, int x, int y) const {
        return at(c, std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1));
    }
};

// pitch is in bytes and may exceed width * channels. With four channels the fourth byte is stepped
// over.
Planes fromPixels(const unsigned char* pixels, int channels, int width, int height, size_t pitch) {
    Planes p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) p.at(c, x, y) = pixels[y * pitch + x * channels + c] / 255.0f;
    return p;
}

Planes fromRgb(const unsigned char* rgb, int width, int height, size_t pitch) {
    return fromPixels(rgb, 3, width, height, pitch);
}

// The 8-bit step an unorm8 store keeps.
float unorm8Step(float v) { return std::nearbyint(std::clamp(v, 0.0f, 1.0f) * 255.0f); }
// Back on the 0..1 scale after the rounding: 0.5 is 127.5 steps, goes to the even 128 and comes
// back as 128 / 255.
float toUnorm8(float v) { return unorm8Step(v) / 255.0f; }

// The rounding is passed as a function so that the storage format can be chosen at run time;
// identity() leaves the plane as it is.
void roundAll(Planes& p, float (*rounding)(float)) {
    for (float& v : p.values) v = rounding(v);
}

// Source pixels and weights of one destination pixel along one axis.
struct Footprint {
    std::vector<int> index;
    std::vector<float> weight;
    float span = 0.0f;  // the divisor along this axis
};

std::vector<Footprint> axisFootprints(int srcSize, int dstSize) {
    std::vector<Footprint> footprints(dstSize);
    // A whole ratio needs no table, so the entry limit does not apply to it. From 8 to 4 pixels, r
    // is 2 and each destination pixel reads two source pixels of weight 1 with span 2.
    if (srcSize % dstSize == 0) {
        const int r = srcSize / dstSize;
        for (int d = 0; d < dstSize; ++d) {
            for (int i = 0; i < r; ++i) {
                footprints[d].index.push_back(d * r + i);
                footprints[d].weight.push_back(1.0f);
            }
            footprints[d].span = static_cast<float>(r);
        }
        return footprints;
    }
    velmora::CGpuGuideFilter filter;
    std::vector<velmora::SGuideFilterParamsInfo> table;
    int n = 0, pixels = 0, blocks = 0;
    // An empty list is the failure signal that areaDownscale() tests for and turns into false.
    if (filter.calcAreaParams(srcSize, dstSize, 1500, table, &n, &pixels, &blocks) != 0) return {};
    for (int d = 0; d < dstSize; ++d) {
        // The table describes one block of n destination pixels over `pixels` source pixels, and
        // the blocks repeat along the axis. With n = 2 and pixels = 3, d = 3 lies in block 1,
        // which starts at source pixel 3, and uses entry 1.
        const int k = d / n;
        const int origin = k * pixels;
        const velmora::SGuideFilterParamsInfo& e = table[d - k * n];
        const int b = static_cast<int>(e.beginIndex);
        const int t = static_cast<int>(e.endIndex);
        Footprint& f = footprints[d];
        // The two end pixels are covered in part and weigh their ratios; those strictly between
        // them are covered whole.
        f.index.push_back(origin + b);
        f.weight.push_back(e.beginRatio);
        for (int i = b + 1; i <= t - 1; ++i) {
            f.index.push_back(origin + i);
            f.weight.push_back(1.0f);
        }
        f.index.push_back(origin + t);
        f.weight.push_back(e.endRatio);
        // The divisor comes from the first entry for all pixels, not from each pixel's own
        // weights. A first footprint of one and a half pixels from 0 gives 1 + 0.5.
        f.span = table[0].endIndex + table[0].endRatio;
    }
    return footprints;
}

// False when a weight table cannot be made (as the GPU refuses the request).
bool areaDownscale(const Planes& src, Planes* dst) {
    const std::vector<Footprint> fx = axisFootprints(src.width, dst->width);
    const std::vector<Footprint> fy = axisFootprints(src.height, dst->height);
    if (fx.empty() || fy.empty()) return false;
    const int dstWidth = dst->width;
    const int dstHeight = dst->height;
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < dstHeight; ++y)
            for (int x = 0; x < dstWidth; ++x) {
                // Single precision, so the order in which the terms are added can affect the last
                // bits of the result.
                float sum = 0.0f;
                for (size_t i = 0; i < fx[x].index.size(); ++i)
                    for (size_t j = 0; j < fy[y].index.size(); ++j)
                        sum += src.at(c, fx[x].index[i], fy[y].index[j]) * fx[x].weight[i] *
                               fy[y].weight[j];
                dst->at(c, x, y) = sum / (fx[x].span * fy[y].span);
            }
    return true;
}

// One destination pixel's source pixels along an axis with integer weights:
// the overlap of [d * src, (d + 1) * src) with [i * dst, (i + 1) * dst).
struct ExactSpan {
    int first = 0;
    std::vector<long long> weight;
};

std::vector<ExactSpan> exactSpans(int srcSize, int dstSize) {
    std::vector<ExactSpan> spans(dstSize);
    for (int d = 0; d < dstSize; ++d) {
        const long long begin = static_cast<long long>(d) * srcSize;
        const long long end = begin + srcSize;
        spans[d].first = static_cast<int>(begin / dstSize);
        // The - 1 keeps out a source pixel that starts just where the span ends. From 4 to 2, d =
        // 0 ends at 4, so last is 3 / 2 = 1; without it pixel 2 would enter with weight 0.
        const int last = static_cast<int>((end - 1) / dstSize);
        // From 3 to 2, d = 1 spans [3, 6): pixel 1 covers [2, 4) and weighs 1, pixel 2 covers [4,
        // 6) and weighs 2. The weights add up to srcSize.
        for (int i = spans[d].first; i <= last; ++i)
            spans[d].weight.push_back(std::min(end, (i + 1LL) * dstSize) -
                                      std::max(begin, static_cast<long long>(i) * dstSize));
    }
    return spans;
}

// Unrounded means on the 0..1 scale.
void exactAreaDownscale(const Planes& src, Planes* dst) {
    const std::vector<ExactSpan> sx = exactSpans(src.width, dst->width);
    const std::vector<ExactSpan> sy = exactSpans(src.height, dst->height);
    // Row weights add up to the source width and column weights to its height, so one divisor
    // serves each destination pixel.
    const double area = static_cast<double>(src.width) * src.height;
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < dst->height; ++y)
            for (int x = 0; x < dst->width; ++x) {
                double sum = 0.0;
                for (size_t j = 0; j < sy[y].weight.size(); ++j) {
                    double row = 0.0;
                    for (size_t i = 0; i < sx[x].weight.size(); ++i)
                        row += static_cast<double>(src.at(c, sx[x].first + static_cast<int>(i),
                                                          sy[y].first + static_cast<int>(j))) *
                               static_cast<double>(sx[x].weight[i]);
                    sum += row * static_cast<double>(sy[y].weight[j]);
                }
                dst->at(c, x, y) = static_cast<float>(sum / area);
            }
}

std::vector<unsigned char> toRgba8(const Planes& p) {
    // The fill value supplies the alpha, as the loop below writes the three colour bytes only.
    std::vector<unsigned char> out(static_cast<size_t>(p.width) * p.height * 4, 255);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c)
                out[(static_cast<size_t>(y) * p.width + x) * 4 + c] =
                    static_cast<unsigned char>(unorm8Step(p.at(c, x, y)));
    return out;
}

// Bilinear sample at the centre of pixel (x, y) of a dstWidth x dstHeight target.
float bilinearAtCentre(const Planes& p, int c, int x, int y, int dstWidth, int dstHeight) {
    // Pixel centres are matched, not corners. From 2 to 4 pixels, x = 1 gives u = 0.25, so the
    // sample takes 0.75 of pixel 0 and 0.25 of pixel 1.
    const float u = (x + 0.5f) / dstWidth * p.width - 0.5f;
    const float v = (y + 0.5f) / dstHeight * p.height - 0.5f;
    const int x0 = static_cast<int>(std::floor(u));
    const int y0 = static_cast<int>(std::floor(v));
    const float fu = u - x0;
    const float fv = v - y0;
    const float top = p.clamped(c, x0, y0) * (1 - fu) + p.clamped(c, x0 + 1, y0) * fu;
    const float bottom = p.clamped(c, x0, y0 + 1) * (1 - fu) + p.clamped(c, x0 + 1, y0 + 1) * fu;
    return top * (1 - fv) + bottom * fv;
}

// Each sample reads at most four source pixels, so a strong reduction skips pixels instead of
// averaging them.
Planes bilinearResize(const Planes& src, int dstWidth, int dstHeight) {
    Planes dst(dstWidth, dstHeight);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < dstHeight; ++y)
            for (int x = 0; x < dstWidth; ++x)
                dst.at(c, x, y) = bilinearAtCentre(src, c, x, y, dstWidth, dstHeight);
    return dst;
}

// The horizontal arm holds the centre and the vertical arm leaves it out, so the centre is counted
// once and the weights are equal.
constexpr int kTaps[9][2] = {{-2, 0}, {-1, 0}, {0, 0}, {1, 0}, {2, 0},
                             {0, -2}, {0, -1}, {0, 1}, {0, 2}};

// Nine-tap cross mean of f(c, x, y) with clamped coordinates.
template <class F>
Planes crossMean(int width, int height, F f) {
    // f is called with coordinates already clamped and may compute its value on the spot, as the
    // call for meanB does.
    Planes out(width, height);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                float sum = 0.0f;
                for (const auto& tap : kTaps) {
                    const int tx = std::clamp(x + tap[0], 0, width - 1);
                    const int ty = std::clamp(y + tap[1], 0, height - 1);
                    sum += f(c, tx, ty);
                }
                out.at(c, x, y) = sum / 9.0f;
            }
    return out;
}

float identity(float v) { return v; }

}  // namespace

size_t rgbPitch(int width, int alignment) {
    const size_t bytes = static_cast<size_t>(width) * 3;
    // Rounds up to the next multiple: 5 pixels are 15 bytes, and at alignment 4 that is 18 / 4 * 4
    // = 16. The alignment must be positive.
    return (bytes + alignment - 1) / alignment * alignment;
}

// The low two bits of the OR are clear only when both sizes have them clear: 8 | 6 is 14, and 14 &
// 3 is 2, so the result is 2.
int imageAlignment(int width, int height) { return ((width | height) & 3) == 0 ? 4 : 2; }

std::vector<unsigned char> cpuExactAreaDownscale(const unsigned char* pixels, int channels,
                                                 size_t pitch, int srcWidth, int srcHeight,
                                                 int dstWidth, int dstHeight) {
    Planes dst(dstWidth, dstHeight);
    exactAreaDownscale(fromPixels(pixels, channels, srcWidth, srcHeight, pitch), &dst);
    return toRgba8(dst);
}

float roundToHalf(float value) {
    if (!std::isfinite(value) || value == 0.0f) return value;
    const float magnitude = std::fabs(value);
    // 65520 lies midway between 65504, the largest finite half, and 65536. The tie goes up, so
    // from there on the result is infinite.
    if (magnitude >= 65520.0f) return std::copysign(INFINITY, value);
    int exponent = 0;
    std::frexp(magnitude, &exponent);                 // magnitude in [2^(e-1), 2^e)
    const int quantumExponent = std::max(exponent - 11, -24);  // 10 mantissa bits; subnormals 2^-24
    const float quantum = std::ldexp(1.0f, quantumExponent);
    // Dividing by a power of two is exact here, so nearbyint makes the only rounding. For 1.0 the
    // exponent is 1 and the quantum 2^-10, the step between halves from 1 to 2.
    return std::nearbyint(value / quantum) * quantum;
}

std::vector<unsigned char> cpuGuidedFilter(const CpuFilterRequest& r) {
    const int alignment = imageAlignment(r.srcWidth, r.srcHeight);
    const size_t pitch = rgbPitch(r.srcWidth, alignment);
    const Planes input = fromRgb(r.input, r.srcWidth, r.srcHeight, pitch);
    const Planes guide = fromRgb(r.guide, r.smallWidth, r.smallHeight, rgbPitch(r.smallWidth, 4));
    const int w = r.smallWidth;
    const int h = r.smallHeight;

    // Both sides must shrink for an area downscale. If either stays equal or grows, the bilinear
    // copy is used and r.downscale has no effect.
    const bool compute = r.srcWidth > w && r.srcHeight > h;
    Planes inputScale(w, h);
    if (!compute)
        inputScale = bilinearResize(input, w, h);
    else if (r.downscale == AreaDownscale::kExact)
        exactAreaDownscale(input, &inputScale);
    else if (!areaDownscale(input, &inputScale))
        return {};
    // Must come before the means and the sums of products, which all have to see the same 8-bit
    // values.
    roundAll(inputScale, toUnorm8);

    float (*meanRounding)(float) = r.means == MeanStorage::kHalf ? roundToHalf : identity;
    Planes meanI = crossMean(w, h, [&](int c, int x, int y) { return inputScale.at(c, x, y); });
    roundAll(meanI, meanRounding);
    Planes meanG = crossMean(w, h, [&](int c, int x, int y) { return guide.at(c, x, y); });
    roundAll(meanG, meanRounding);

    const float eps = r.eps / (255.0f * 255.0f);
    Planes a(w, h);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float sII = 0.0f, sIG = 0.0f;
                for (const auto& tap : kTaps) {
                    const float i = inputScale.clamped(c, x + tap[0], y + tap[1]);
                    const float g = guide.clamped(c, x + tap[0], y + tap[1]);
                    sII += i * i;
                    sIG += i * g;
                }
                // Multiplies by a rounded 1/9 where crossMean() divides by 9; in single precision
                // the two can differ in the last bit.
                sII *= 1.0f / 9.0f;
                sIG *= 1.0f / 9.0f;
                const float mI = meanI.at(c, x, y);
                // The mean has been through its storage rounding while sII has not, so a flat
                // patch need not give a variance of exactly 0.
                const float varI = sII - mI * mI;
                const float covIG = sIG - mI * meanG.at(c, x, y);
                a.at(c, x, y) = covIG / (varI + eps);
            }
    // Must come before the next two means, since both meanA and the offset in meanB are built from
    // the rounded gain.
    roundAll(a, roundToHalf);

    Planes meanA = crossMean(w, h, [&](int c, int x, int y) { return a.at(c, x, y); });
    roundAll(meanA, roundToHalf);
    // The offset of a single pixel is not rounded; only its mean is, just below.
    Planes meanB = crossMean(w, h, [&](int c, int x, int y) {
        return meanG.at(c, x, y) - a.at(c, x, y) * meanI.at(c, x, y);
    });
    roundAll(meanB, roundToHalf);

    // The last row carries no padding. A 5 x 2 image has alignment 2 and pitch 16, which makes 16
    // + 15 = 31 bytes.
    std::vector<unsigned char> out((r.srcHeight - 1) * pitch + r.srcWidth * 3, 0);
    for (int y = 0; y < r.srcHeight; ++y)
        for (int x = 0; x < r.srcWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                const float A = bilinearAtCentre(meanA, c, x, y, r.srcWidth, r.srcHeight);
                const float B = bilinearAtCentre(meanB, c, x, y, r.srcWidth, r.srcHeight);
                const float v = std::clamp(A * input.at(c, x, y) + B, 0.0f, 1.0f);
                out[y * pitch + x * 3 + c] = static_cast<unsigned char>(std::nearbyint(v * 255.0f));
            }
    return out;
}

}  // namespace velmora_test
