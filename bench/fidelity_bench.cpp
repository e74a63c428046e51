// velmora-fidelity-bench: how close the filter's picture comes to an edit
// done at full size, on real photographs.
//
// For each photo and edit: the truth is the edit of the full-size photo; the
// guide is the same edit of the photo area-downscaled by 4 or 8 per axis. Each
// row filters the photo with the guide (the library's session, or the double-
// precision box fit of tests/support) and scores the result against the truth
// in PSNR (dB, over all three channels), averaged over the photos.
//
//   velmora-fidelity-bench [--variants-only | --photos-only] [--crop PHOTO X Y OUT.jpg]
//                          [--grid-crop PHOTO X Y OUT.jpg] PHOTO...
//
// --crop writes truth | per-channel | colour of the black-and-white edit at
// factor 4, 200x160 pixels of PHOTO from (X, Y) shown twice as large, side by side;
// --grid-crop truth | colour | bilateral grid of the S tone curve the same way.
// Beside PSNR, "far" counts the pixels whose largest channel error is over 24
// steps. A second table scores the variants of each photo (photo_variants.h),
// resized to 1600 pixels wide, on three edits; last, every case where the
// library's colour model falls more than 0.5 dB below its float64 fit, or has
// more far pixels than the fit (plus 0.002 % of the pixels), is listed.
// --variants-only skips the first table, --photos-only the second.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "cpu_bilateral_grid.h"
#include "cpu_colour_filter.h"
#include "opencv_edits.h"
#include "photo_variants.h"
#include "tools/velmora_filter/image_io.h"

namespace {

using velmora_test::ColourPlanes;
using velmora_tools::RgbImage;

// ---- edits, on the 0..1 scale -------------------------------------------------

double luma(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

// Each output channel a linear mix of the input channels.
ColourPlanes mixed(const ColourPlanes& in, const double (&m)[9]) {
    ColourPlanes out = in;
    for (size_t p = 0; p < in.values.size(); p += 3)
        for (int i = 0; i < 3; ++i)
            out.values[p + i] = m[i * 3] * in.values[p] + m[i * 3 + 1] * in.values[p + 1] +
                                m[i * 3 + 2] * in.values[p + 2];
    return out;
}

ColourPlanes perChannel(const ColourPlanes& in, const std::function<double(double, int)>& curve) {
    ColourPlanes out = in;
    for (size_t p = 0; p < in.values.size(); ++p) out.values[p] = curve(in.values[p], p % 3);
    return out;
}

ColourPlanes blackAndWhite(const ColourPlanes& in) {
    static const double m[9] = {0.299, 0.587, 0.114, 0.299, 0.587, 0.114, 0.299, 0.587, 0.114};
    return mixed(in, m);
}

// A rotation of 30 degrees about the grey axis that keeps the (Rec. 709)
// luma: the hue-rotate matrix of the web's filter effects.
ColourPlanes hueShift(const ColourPlanes& in) {
    const double c = std::cos(M_PI / 6.0);
    const double s = std::sin(M_PI / 6.0);
    const double m[9] = {0.213 + 0.787 * c - 0.213 * s, 0.715 - 0.715 * c - 0.715 * s,
                         0.072 - 0.072 * c + 0.928 * s, 0.213 - 0.213 * c + 0.143 * s,
                         0.715 + 0.285 * c + 0.140 * s, 0.072 - 0.072 * c - 0.283 * s,
                         0.213 - 0.213 * c - 0.787 * s, 0.715 - 0.715 * c + 0.715 * s,
                         0.072 + 0.928 * c + 0.072 * s};
    return mixed(in, m);
}

// Each channel 1.5 times as far from the luma.
ColourPlanes saturation(const ColourPlanes& in) {
    const double k = 1.5;
    const double w[3] = {0.299, 0.587, 0.114};
    double m[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i * 3 + j] = (1.0 - k) * w[j] + (i == j ? k : 0.0);
    return mixed(in, m);
}

// Teal shadows and orange highlights, weighted by the luma.
ColourPlanes splitToning(const ColourPlanes& in) {
    ColourPlanes out = in;
    const double shadow[3] = {-0.05, 0.01, 0.08};
    const double highlight[3] = {0.08, 0.03, -0.06};
    for (size_t p = 0; p < in.values.size(); p += 3) {
        const double l = luma(in.values[p], in.values[p + 1], in.values[p + 2]);
        for (int i = 0; i < 3; ++i)
            out.values[p + i] += shadow[i] * (1 - l) * (1 - l) + highlight[i] * l * l;
    }
    return out;
}

ColourPlanes sCurve(const ColourPlanes& in) {
    return perChannel(in, [](double x, int) { return 0.4 * x + 0.6 * x * x * (3.0 - 2.0 * x); });
}

ColourPlanes gamma(const ColourPlanes& in) {
    return perChannel(in, [](double x, int) { return std::pow(std::max(x, 0.0), 1.0 / 1.4); });
}

ColourPlanes whiteBalance(const ColourPlanes& in) {
    static const double gains[3] = {1.12, 1.0, 0.86};
    return perChannel(in, [](double x, int c) { return x * gains[c]; });
}

// A warm grade: red and a little of it in blue up, blue down, a lift.
ColourPlanes warmGrade(const ColourPlanes& in) {
    static const double m[9] = {1.05, 0.0, 0.0, 0.0, 1.0, 0.0, 0.05, 0.0, 0.85};
    static const double lift[3] = {8.0 / 255.0, 2.0 / 255.0, -6.0 / 255.0};
    ColourPlanes out = mixed(in, m);
    for (size_t p = 0; p < out.values.size(); ++p) out.values[p] += lift[p % 3];
    return out;
}

// Three box passes of `radius` along each axis (about a Gaussian), clamped.
ColourPlanes blurred(const ColourPlanes& in, int radius) {
    ColourPlanes a = in;
    ColourPlanes b = in;
    for (int pass = 0; pass < 6; ++pass) {
        const bool rows = pass % 2 == 0;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    double sum = 0.0;
                    for (int d = -radius; d <= radius; ++d) {
                        const int sx = rows ? std::clamp(x + d, 0, a.width - 1) : x;
                        const int sy = rows ? y : std::clamp(y + d, 0, a.height - 1);
                        sum += a.at(sx, sy, c);
                    }
                    b.at(x, y, c) = sum / (2 * radius + 1);
                }
        std::swap(a, b);
    }
    return a;
}

// Detail against a blur of 1 % of the width, boosted by 60 %.
ColourPlanes localContrast(const ColourPlanes& in) {
    const ColourPlanes base = blurred(in, std::max(1, in.width / 200));
    ColourPlanes out = in;
    for (size_t p = 0; p < in.values.size(); ++p)
        out.values[p] = in.values[p] + 0.6 * (in.values[p] - base.values[p]);
    return out;
}

struct Edit {
    const char* name;
    ColourPlanes (*apply)(const ColourPlanes&);
};

const Edit kEdits[] = {
    {"black and white", blackAndWhite}, {"hue +30°", hueShift},
    {"saturation +50 %", saturation},   {"split toning", splitToning},
    {"S tone curve", sCurve},           {"gamma", gamma},
    {"white balance", whiteBalance},    {"local contrast", localContrast},
    {"CLAHE", fidelity::clahe},         {"edge-aware smoothing", fidelity::edgeAwareSmoothing},
};
constexpr int kEditCount = sizeof(kEdits) / sizeof(kEdits[0]);

// The edits of the variants: the grade users try first, and two more.
const Edit kVariantEdits[] = {
    {"warm grade", warmGrade}, {"black and white", blackAndWhite}, {"S tone curve", sCurve}};
constexpr int kVariantEditCount = sizeof(kVariantEdits) / sizeof(kVariantEdits[0]);

// ---- the pictures scored ----------------------------------------------------------

// An edit's truth and guide at one factor, as 8-bit images.
struct EditedPair {
    RgbImage truth;
    RgbImage guide;
};

RgbImage imageOf(const ColourPlanes& planes) {
    return {planes.width, planes.height, velmora_test::toRgb8(planes)};
}

ColourPlanes planesOf(const RgbImage& image) {
    return velmora_test::planesOf(image.pixels.data(), image.width, image.height,
                                  static_cast<size_t>(image.width) * 3, 3);
}

// What one row of the table filters with.
struct Config {
    const char* name;
    bool gpu;  // the library's session; else the double-precision box fit
    int model;
    int radius;
    float eps;
    bool shrunkTo8Bits = false;  // the fit's shrunk input rounded as the library's is
};

const Config kConfigs[] = {
    {"library per-channel, eps 1", true, GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, 0, 1.0f},
    {"library per-channel, eps 30", true, GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, 0, 30.0f},
    {"library colour, r 1, eps 1", true, GUIDE_FILTER_GPU_MODEL_COLOR, 1, 1.0f},
    {"float64 colour fit, r 1, eps 1", false, GUIDE_FILTER_GPU_MODEL_COLOR, 1, 1.0f},
    {"float64 colour fit, r 1, eps 1, 8-bit shrunk input", false, GUIDE_FILTER_GPU_MODEL_COLOR, 1,
     1.0f, true},
    {"library colour, r 1, eps 30", true, GUIDE_FILTER_GPU_MODEL_COLOR, 1, 30.0f},
    {"float64 colour fit, r 1, eps 30", false, GUIDE_FILTER_GPU_MODEL_COLOR, 1, 30.0f},
    {"library colour, r 2, eps 1", true, GUIDE_FILTER_GPU_MODEL_COLOR, 2, 1.0f},
    {"float64 colour fit, r 2, eps 1", false, GUIDE_FILTER_GPU_MODEL_COLOR, 2, 1.0f},
    {"library colour, r 8, eps 1", true, GUIDE_FILTER_GPU_MODEL_COLOR, 8, 1.0f},
    {"float64 colour fit, r 8, eps 1", false, GUIDE_FILTER_GPU_MODEL_COLOR, 8, 1.0f},
    {"library bilateral grid", true, GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID, 0, 0.0f},
    {"float64 bilateral grid", false, GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID, 0, 0.0f},
};
constexpr int kConfigCount = sizeof(kConfigs) / sizeof(kConfigs[0]);
constexpr int kFactors[] = {4, 8};

const Config kVariantConfigs[] = {
    {"library per-channel", true, GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, 0, 1.0f},
    {"library colour r 1", true, GUIDE_FILTER_GPU_MODEL_COLOR, 1, 1.0f},
    {"float64 fit r 1", false, GUIDE_FILTER_GPU_MODEL_COLOR, 1, 1.0f},
    {"library colour r 2", true, GUIDE_FILTER_GPU_MODEL_COLOR, 2, 1.0f},
    {"float64 fit r 2", false, GUIDE_FILTER_GPU_MODEL_COLOR, 2, 1.0f},
    {"library colour r 8", true, GUIDE_FILTER_GPU_MODEL_COLOR, 8, 1.0f},
    {"float64 fit r 8", false, GUIDE_FILTER_GPU_MODEL_COLOR, 8, 1.0f},
    {"library bilateral grid", true, GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID, 0, 0.0f},
    {"float64 bilateral grid", false, GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID, 0, 0.0f},
};
constexpr int kVariantConfigCount = sizeof(kVariantConfigs) / sizeof(kVariantConfigs[0]);
// The variants' photos are this wide, to keep the bench's time.
constexpr int kVariantWidth = 1600;

GuideFilterGpuImage viewOf(RgbImage& image) {
    return {image.pixels.data(), image.width, image.height, image.width * 3, GUIDE_FILTER_GPU_RGB8};
}

RgbImage filterOnGpu(GuideFilterGpuSession* session, RgbImage photo, RgbImage guide,
                     const Config& config) {
    RgbImage out{photo.width, photo.height, std::vector<unsigned char>(photo.pixels.size())};
    const GuideFilterGpuImage in = viewOf(photo), small = viewOf(guide), result = viewOf(out);
    const GuideFilterGpuOptions options = {sizeof(GuideFilterGpuOptions), config.eps, config.model,
                                           config.radius, 0, 0, 0.0f};
    // The grid's session frames start from the previous frame's grid, here
    // another edit's or photo's: its row is the one-shot call's fit.
    const int status = config.model == GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID
                           ? guideFilterGpuEx(&in, &small, &result, &options)
                           : guideFilterGpuSessionProcessEx(session, &in, &small, &result, &options);
    if (status != 0) {
        std::fprintf(stderr, "velmora-fidelity-bench: %s\n", guideFilterGpuLastError());
        std::exit(1);
    }
    return out;
}

// The double-precision fit, from the unrounded area downscale of the photo.
RgbImage filterOnCpu(const ColourPlanes& photo, const ColourPlanes& shrunk, const RgbImage& guide,
                     const Config& config) {
    const ColourPlanes guidePlanes = planesOf(guide);
    if (config.model == GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID)
        return imageOf(velmora_test::bilateralGridFilter({&photo, &shrunk, &guidePlanes}));
    const ColourPlanes rounded =
        config.shrunkTo8Bits ? velmora_test::roundedTo8Bits(shrunk) : ColourPlanes();
    const velmora_test::BoxModel model = config.model == GUIDE_FILTER_GPU_MODEL_COLOR
                                             ? velmora_test::BoxModel::kColour
                                             : velmora_test::BoxModel::kPerChannel;
    return imageOf(velmora_test::boxFilter(
        {&photo, config.shrunkTo8Bits ? &rounded : &shrunk, &guidePlanes, model, config.radius,
         config.eps}));
}

// The guide upsampled bilinearly at pixel centres: what the filter must beat.
RgbImage bilinearOf(const RgbImage& guide, int width, int height) {
    const ColourPlanes g = planesOf(guide);
    ColourPlanes out(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = std::clamp((x + 0.5) / width * g.width - 0.5, 0.0, g.width - 1.0);
            const double v = std::clamp((y + 0.5) / height * g.height - 0.5, 0.0, g.height - 1.0);
            const int x0 = static_cast<int>(u), y0 = static_cast<int>(v);
            const int x1 = std::min(x0 + 1, g.width - 1), y1 = std::min(y0 + 1, g.height - 1);
            const double fu = u - x0, fv = v - y0;
            for (int c = 0; c < 3; ++c)
                out.at(x, y, c) = (g.at(x0, y0, c) * (1 - fu) + g.at(x1, y0, c) * fu) * (1 - fv) +
                                  (g.at(x0, y1, c) * (1 - fu) + g.at(x1, y1, c) * fu) * fv;
        }
    return imageOf(out);
}

// A picture's score against the truth.
struct Score {
    double psnr = 0.0;
    long long far = 0;  // pixels whose largest channel error is over 24 steps
};

long long farPixels(const RgbImage& a, const RgbImage& b) {
    long long count = 0;
    for (size_t i = 0; i + 2 < a.pixels.size(); i += 3) {
        int largest = 0;
        for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(a.pixels[i + c] - b.pixels[i + c]));
        count += largest > 24;
    }
    return count;
}

double psnr(const RgbImage& a, const RgbImage& b) {
    double sum = 0.0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = static_cast<double>(a.pixels[i]) - b.pixels[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.pixels.size());
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// ---- the table ----------------------------------------------------------------------

// Sums over the photos: [factor][row][column].
struct Table {
    int rows, columns;
    std::vector<Score> sums;
    int photos = 0;
    Table(int rowCount, int columnCount)
        : rows(rowCount), columns(columnCount),
          sums(2 * static_cast<size_t>(rowCount) * columnCount) {}
    Score& at(int factor, int row, int column) {
        return sums[(static_cast<size_t>(factor) * rows + row) * columns + column];
    }
    void add(int factor, int row, int column, const Score& score) {
        Score& sum = at(factor, row, column);
        sum.psnr += score.psnr;
        sum.far += score.far;
    }
};

// Every case where the library's colour model falls short of its float64 fit.
struct Check {
    int cases = 0;
    int failures = 0;
    double worstGap = -99.0;    // dB the library is below the fit
    double worstExcess = -1.0;  // far pixels over the fit's, % of the pixels
    std::vector<std::string> failed;

    void compare(const std::string& name, const Score& library, const Score& fit, long long pixels) {
        ++cases;
        const double gap = fit.psnr - library.psnr;
        const double excess = 100.0 * static_cast<double>(library.far - fit.far) / pixels;
        worstGap = std::max(worstGap, gap);
        worstExcess = std::max(worstExcess, excess);
        if (gap <= 0.5 && excess <= 0.002) return;
        ++failures;
        char line[256];
        std::snprintf(line, sizeof line, "%s: %.2f dB below the fit, far %lld against %lld", name.c_str(),
                      gap, library.far, fit.far);
        failed.push_back(line);
    }
};

// Library rows and the fit rows they are held to, by the rows' names.
void compareRows(Check& check, const std::string& name, const Config* configs, int count,
                 const std::vector<Score>& scores, long long pixels) {
    for (int lib = 0; lib < count; ++lib) {
        if (!configs[lib].gpu || configs[lib].model != GUIDE_FILTER_GPU_MODEL_COLOR) continue;
        for (int fit = 0; fit < count; ++fit)
            if (!configs[fit].gpu && !configs[fit].shrunkTo8Bits &&
                configs[fit].radius == configs[lib].radius && configs[fit].eps == configs[lib].eps)
                check.compare(name + ", " + configs[lib].name, scores[lib], scores[fit], pixels);
    }
}

// Every row's score of one edit of one photo at one factor, the bilinear guide's last.
std::vector<Score> scoresOf(GuideFilterGpuSession* session, const RgbImage& photo,
                            const ColourPlanes& full, const ColourPlanes& shrunk, const Edit& edit,
                            const Config* configs, int count) {
    const RgbImage truth = imageOf(edit.apply(full));
    const RgbImage guide = imageOf(edit.apply(shrunk));
    // The CPU fits run beside the GPU's frames.
    std::vector<std::future<RgbImage>> cpu(count);
    for (int c = 0; c < count; ++c)
        if (!configs[c].gpu)
            cpu[c] = std::async(std::launch::async, filterOnCpu, std::cref(full), std::cref(shrunk),
                                std::cref(guide), std::cref(configs[c]));
    std::vector<Score> scores;
    for (int c = 0; c <= count; ++c) {
        const RgbImage out = c == count               ? bilinearOf(guide, photo.width, photo.height)
                             : configs[c].gpu ? filterOnGpu(session, photo, guide, configs[c])
                                              : cpu[c].get();
        scores.push_back({psnr(out, truth), farPixels(out, truth)});
    }
    return scores;
}

// One photo's edits at both factors into `table`'s rows `row0`... (one an edit).
void scorePhoto(GuideFilterGpuSession* session, const RgbImage& photo, const std::string& name,
                const Edit* edits, int editCount, const Config* configs, int count, int row0,
                Table& table, Check& check) {
    const ColourPlanes full = planesOf(photo);
    const long long pixels = static_cast<long long>(photo.width) * photo.height;
    for (int f = 0; f < 2; ++f) {
        const ColourPlanes shrunk = velmora_test::areaDownscale(full, photo.width / kFactors[f],
                                                                photo.height / kFactors[f]);
        for (int e = 0; e < editCount; ++e) {
            const std::vector<Score> scores =
                scoresOf(session, photo, full, shrunk, edits[e], configs, count);
            for (int c = 0; c <= count; ++c) table.add(f, row0 + e, c, scores[c]);
            compareRows(check, name + ", " + edits[e].name + ", factor " + std::to_string(kFactors[f]),
                        configs, count, scores, pixels);
        }
    }
}

// Rows are the configs, columns the edits: the first table.
void printPhotoTable(Table& table) {
    std::printf("\nPSNR against the edit at full size (dB), mean of %d photos, guide 1/4 per axis "
                "(1/8 in brackets); then far pixels, summed over the photos\n\n| |",
                table.photos);
    for (const Edit& edit : kEdits) std::printf(" %s |", edit.name);
    std::printf("\n|---|");
    for (int e = 0; e < kEditCount; ++e) std::printf("---:|");
    std::printf("\n");
    for (int row = 0; row <= kConfigCount; ++row) {
        std::printf("| %s |", row < kConfigCount ? kConfigs[row].name : "bilinear guide");
        for (int e = 0; e < kEditCount; ++e)
            std::printf(" %.1f (%.1f) |", table.at(0, e, row).psnr / table.photos,
                        table.at(1, e, row).psnr / table.photos);
        std::printf("\n");
    }
    std::printf("\n| far pixels |");
    for (const Edit& edit : kEdits) std::printf(" %s |", edit.name);
    std::printf("\n|---|");
    for (int e = 0; e < kEditCount; ++e) std::printf("---:|");
    std::printf("\n");
    for (int row = 0; row < kConfigCount; ++row) {
        std::printf("| %s |", kConfigs[row].name);
        for (int e = 0; e < kEditCount; ++e)
            std::printf(" %lld (%lld) |", table.at(0, e, row).far, table.at(1, e, row).far);
        std::printf("\n");
    }
}

// Rows are variant and edit, columns the configs, one table a factor.
void printVariantTable(Table& table) {
    const std::vector<fidelity::Variant>& variants = fidelity::photoVariants();
    for (int f = 0; f < 2; ++f) {
        std::printf("\nVariants, %d px wide: PSNR (dB, mean of %d photos) / far pixels (sum), "
                    "guide 1/%d per axis, eps 1\n\n| variant | edit |",
                    kVariantWidth, table.photos, kFactors[f]);
        for (const Config& config : kVariantConfigs) std::printf(" %s |", config.name);
        std::printf("\n|---|---|");
        for (int c = 0; c < kVariantConfigCount; ++c) std::printf("---:|");
        std::printf("\n");
        for (int row = 0; row < table.rows; ++row) {
            std::printf("| %s | %s |", variants[row / kVariantEditCount].name,
                        kVariantEdits[row % kVariantEditCount].name);
            for (int c = 0; c < kVariantConfigCount; ++c)
                std::printf(" %.1f / %lld |", table.at(f, row, c).psnr / table.photos,
                            table.at(f, row, c).far);
            std::printf("\n");
        }
    }
}

void printCheck(const Check& check) {
    std::printf("\nColour model against its float64 fit: %d of %d cases within 0.5 dB and 0.002 %% "
                "far pixels; worst %.2f dB below, worst far excess %.4f %%\n",
                check.cases - check.failures, check.cases, check.worstGap, check.worstExcess);
    for (const std::string& line : check.failed) std::printf("  %s\n", line.c_str());
}

// ---- the crop -------------------------------------------------------------------------

// Where a crop is taken: its corner in the photo and its size there.
struct CropArea {
    int x0, y0, width, height;
};
constexpr int kCropZoom = 2;

// The area of `image` with each pixel shown kCropZoom x kCropZoom times.
RgbImage cropOf(const RgbImage& image, const CropArea& area) {
    const int width = area.width * kCropZoom, height = area.height * kCropZoom;
    RgbImage crop{width, height, std::vector<unsigned char>(static_cast<size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memcpy(&crop.pixels[(static_cast<size_t>(y) * width + x) * 3],
                        &image.pixels[(static_cast<size_t>(area.y0 + y / kCropZoom) * image.width +
                                       area.x0 + x / kCropZoom) * 3],
                        3);
    return crop;
}

// Images of one height side by side, 8 white columns apart.
RgbImage sideBySide(const std::vector<RgbImage>& images) {
    const int gap = 8;
    int width = -gap;
    for (const RgbImage& image : images) width += image.width + gap;
    const int height = images[0].height;
    RgbImage out{width, height, std::vector<unsigned char>(static_cast<size_t>(width) * height * 3, 255)};
    int x0 = 0;
    for (const RgbImage& image : images) {
        for (int y = 0; y < height; ++y)
            std::memcpy(&out.pixels[(static_cast<size_t>(y) * width + x0) * 3],
                        &image.pixels[static_cast<size_t>(y) * image.width * 3],
                        static_cast<size_t>(image.width) * 3);
        x0 += image.width + gap;
    }
    return out;
}

// Truth | each of `configs` on `edit` at factor 4, 200x160 pixels from (x, y).
bool writeCrop(GuideFilterGpuSession* session, const RgbImage& photo, int x, int y,
               const std::string& path, ColourPlanes (*edit)(const ColourPlanes&),
               const std::vector<const Config*>& configs) {
    const ColourPlanes full = planesOf(photo);
    const ColourPlanes shrunk = velmora_test::areaDownscale(full, photo.width / 4, photo.height / 4);
    const RgbImage guide = imageOf(edit(shrunk));
    const int w = std::min(200, photo.width), h = std::min(160, photo.height);
    const CropArea area = {std::clamp(x, 0, photo.width - w), std::clamp(y, 0, photo.height - h), w, h};
    std::vector<RgbImage> panels = {cropOf(imageOf(edit(full)), area)};
    for (const Config* config : configs)
        panels.push_back(cropOf(filterOnGpu(session, photo, guide, *config), area));
    const RgbImage crops = sideBySide(panels);
    std::string error;
    velmora_tools::EncodeOptions options;
    options.jpegQuality = 90;
    if (velmora_tools::saveImage(path, crops, error, options)) return true;
    std::fprintf(stderr, "velmora-fidelity-bench: %s\n", error.c_str());
    return false;
}

// The file's name, or for a wallpaper's size-named image (.../Path/contents/images/2560x1600.jpg) its folder's.
std::string photoName(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
        parts.push_back(path.substr(start, slash - start));
    const std::string file = path.substr(start);
    const bool sizeNamed = !file.empty() && file[0] >= '0' && file[0] <= '9';
    return sizeNamed && parts.size() >= 3 ? parts[parts.size() - 3] : file;
}

bool load(const std::string& path, RgbImage& image) {
    std::string error;
    if (velmora_tools::loadImage(path, image, error)) return true;
    std::fprintf(stderr, "velmora-fidelity-bench: %s: %s\n", path.c_str(), error.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> photos;
    std::string cropPhoto, cropPath, gridCropPhoto, gridCropPath;
    int cropX = 0, cropY = 0, gridCropX = 0, gridCropY = 0;
    bool variantsOnly = false, photosOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--variants-only") == 0) {
            variantsOnly = true;
        } else if (std::strcmp(argv[i], "--photos-only") == 0) {
            photosOnly = true;
        } else if (std::strcmp(argv[i], "--crop") == 0 && i + 4 < argc) {
            cropPhoto = argv[++i];
            cropX = std::atoi(argv[++i]);
            cropY = std::atoi(argv[++i]);
            cropPath = argv[++i];
        } else if (std::strcmp(argv[i], "--grid-crop") == 0 && i + 4 < argc) {
            gridCropPhoto = argv[++i];
            gridCropX = std::atoi(argv[++i]);
            gridCropY = std::atoi(argv[++i]);
            gridCropPath = argv[++i];
        } else {
            photos.push_back(argv[i]);
        }
    }
    if (photos.empty() && cropPhoto.empty() && gridCropPhoto.empty()) {
        std::fprintf(stderr, "usage: velmora-fidelity-bench [--variants-only | --photos-only] [--crop PHOTO X Y "
                             "OUT.jpg] [--grid-crop PHOTO X Y OUT.jpg] PHOTO...\n");
        return 2;
    }
    GuideFilterGpuSession* session = nullptr;
    if (guideFilterGpuSessionCreate(&session) != 0) {
        std::fprintf(stderr, "velmora-fidelity-bench: %s\n", guideFilterGpuLastError());
        return 1;
    }
    const std::vector<fidelity::Variant>& variants = fidelity::photoVariants();
    Table photoTable(kEditCount, kConfigCount + 1);
    Table variantTable(static_cast<int>(variants.size()) * kVariantEditCount, kVariantConfigCount + 1);
    Check check;
    for (const std::string& path : photos) {
        RgbImage photo;
        if (!load(path, photo)) return 1;
        std::printf("%s: %dx%d\n", path.c_str(), photo.width, photo.height);
        std::fflush(stdout);
        const std::string name = photoName(path);
        if (!variantsOnly) {
            scorePhoto(session, photo, name, kEdits, kEditCount, kConfigs, kConfigCount, 0,
                       photoTable, check);
            ++photoTable.photos;
        }
        if (photosOnly) continue;
        const RgbImage resized = fidelity::resizedToWidth(photo, kVariantWidth);
        for (size_t v = 0; v < variants.size(); ++v)
            scorePhoto(session, variants[v].make(resized), name + " " + variants[v].name,
                       kVariantEdits, kVariantEditCount, kVariantConfigs, kVariantConfigCount,
                       static_cast<int>(v) * kVariantEditCount, variantTable, check);
        ++variantTable.photos;
    }
    if (!photos.empty()) {
        if (!variantsOnly) printPhotoTable(photoTable);
        if (!photosOnly) printVariantTable(variantTable);
        printCheck(check);
    }
    RgbImage photo;
    const Config* const colour = &kConfigs[2];
    const Config* const grid = &kConfigs[kConfigCount - 2];
    const bool cropped =
        (cropPhoto.empty() || (load(cropPhoto, photo) &&
                               writeCrop(session, photo, cropX, cropY, cropPath, blackAndWhite,
                                         {&kConfigs[0], colour}))) &&
        (gridCropPhoto.empty() || (load(gridCropPhoto, photo) &&
                                   writeCrop(session, photo, gridCropX, gridCropY, gridCropPath,
                                             sCurve, {colour, grid})));
    guideFilterGpuSessionDestroy(session);
    return cropped ? 0 : 1;
}
