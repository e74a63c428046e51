// velmora-map-bench: how close one-channel maps (mattes, masks, depth) come
// to the same map computed at full size, when they are computed at the
// guide's size and carried up along the photo's edges.
//
// For each photo, guide factor (4, 8, 16) and operator (map_operators.h):
// the truth is the operator on the full-size photo, the guide the operator
// on the photo area-downscaled to the guide's size. Each row carries the
// guide to full size: the library's session (a one-channel guide and output
// beside the colour photo), the double-precision fit of the same model
// (tests/support), bilinear upsampling, and OpenCV's ximgproc guidedFilter
// and jointBilateralFilter at full size with the photo as the guide and the
// bilinear map as the source (each at the best setting of a small sweep,
// chosen by its mean PSNR over the photos). Scores: PSNR over the map and
// the mean error, in 8-bit steps, in a band of kBandRadius pixels around the
// truth's edges; the time of one call (median over the photos, OpenCV on
// its thread pool, the session kept open), all in the same run.
//
//   velmora-map-bench [--width N] [--crop OUT.jpg] [--speed] PHOTO...
//
// --width: photos resized to N pixels wide first (default 1600).
// --crop: a side-by-side of a GrabCut mask edge at factor 8 where it lies on
// the photo's edges (see the crop's section): photo | truth |
// bilinear | OpenCV guidedFilter | library colour, each at its best setting.
// --speed: a 12 MP mask session frame against an RGB colour-model frame of
// the same sizes, taking turns in the same run.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include "cpu_map_filter.h"
#include "map_gpu.h"
#include "map_operators.h"
#include "tools/velmora_filter/image_io.h"

namespace {

using velmora_bench::kOperatorCount;
using velmora_bench::kOperators;
using velmora_bench::MapConfig;
using velmora_test::MapPlanes;

constexpr int kFactors[] = {4, 8, 16};
constexpr int kFactorCount = 3;
constexpr int kBandRadius = 3;
constexpr int kEdgeStep = 24;  // a jump of the truth of at least this many steps is an edge

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// ---- scores --------------------------------------------------------------------------

double psnr(const cv::Mat& a, const cv::Mat& b) {
    const double mse = cv::norm(a, b, cv::NORM_L2SQR) / static_cast<double>(a.total());
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The pixels within kBandRadius of an edge of the truth.
cv::Mat edgeBandOf(const cv::Mat& truth) {
    cv::Mat gradient;
    cv::morphologyEx(truth, gradient, cv::MORPH_GRADIENT, cv::Mat::ones(3, 3, CV_8U));
    cv::Mat band = gradient >= kEdgeStep;
    cv::dilate(band, band, cv::Mat::ones(2 * kBandRadius + 1, 2 * kBandRadius + 1, CV_8U));
    return band;
}

double bandError(const cv::Mat& out, const cv::Mat& truth, const cv::Mat& band) {
    if (cv::countNonZero(band) == 0) return 0.0;
    cv::Mat difference;
    cv::absdiff(out, truth, difference);
    return cv::mean(difference, band)[0];
}

// One row's scores over the photos, for one operator at one factor.
struct Cell {
    double psnr = 0.0;
    double band = 0.0;
    std::vector<double> milliseconds;
    int count = 0;
    void add(double p, double b, double ms) {
        psnr += p;
        band += b;
        milliseconds.push_back(ms);
        ++count;
    }
    double medianMs() const {
        std::vector<double> t = milliseconds;
        std::sort(t.begin(), t.end());
        return t.empty() ? 0.0 : t[t.size() / 2];
    }
};

// Rows by name, each with a cell per (operator, factor); rows in the order first scored.
struct Table {
    std::vector<std::string> rows;
    std::map<std::string, std::vector<Cell>> cells;
    Cell& at(const std::string& row, int op, int factor) {
        auto [it, made] = cells.try_emplace(row, std::vector<Cell>(kOperatorCount * kFactorCount));
        if (made) rows.push_back(row);
        return it->second[static_cast<size_t>(op * kFactorCount + factor)];
    }
};

// ---- the CPU peers -------------------------------------------------------------------

cv::Mat bilinearOf(const cv::Mat& guide, const cv::Size& size) {
    cv::Mat out;
    cv::resize(guide, out, size, 0, 0, cv::INTER_LINEAR);
    return out;
}

// A setting of a swept peer, scaled by the factor where it is a distance.
struct Sweep {
    const char* peer;
    double distance;  // radius (guidedFilter) or sigmaSpace (jointBilateralFilter), x factor
    double strength;  // eps in 8-bit steps squared, or sigmaColor in steps
};

const Sweep kSweeps[] = {
    {"OpenCV guidedFilter", 1.0, 1},    {"OpenCV guidedFilter", 1.0, 10},
    {"OpenCV guidedFilter", 1.0, 100},  {"OpenCV guidedFilter", 1.0, 1000},
    {"OpenCV guidedFilter", 0.5, 10},   {"OpenCV guidedFilter", 2.0, 10},
    {"OpenCV guidedFilter", 2.0, 100},  {"OpenCV guidedFilter", 4.0, 100},
    {"OpenCV guidedFilter", 0.5, 1000}, {"OpenCV guidedFilter", 2.0, 1000},
    {"OpenCV guidedFilter", 1.0, 10000},
    {"OpenCV jointBilateralFilter", 0.5, 12}, {"OpenCV jointBilateralFilter", 0.5, 30},
    {"OpenCV jointBilateralFilter", 1.0, 6},  {"OpenCV jointBilateralFilter", 1.0, 12},
    {"OpenCV jointBilateralFilter", 1.0, 30}, {"OpenCV jointBilateralFilter", 0.5, 60},
    {"OpenCV jointBilateralFilter", 1.0, 60}, {"OpenCV jointBilateralFilter", 1.0, 120},
    {"OpenCV jointBilateralFilter", 1.0, 250},
};

std::string sweepName(const Sweep& s) {
    char name[96];
    const bool guided = std::strcmp(s.peer, "OpenCV guidedFilter") == 0;
    std::snprintf(name, sizeof(name), "%s, %s %.1f x factor, %s %g", s.peer,
                  guided ? "radius" : "sigmaSpace", s.distance, guided ? "eps" : "sigmaColor",
                  s.strength);
    return name;
}

cv::Mat runSweep(const Sweep& s, const cv::Mat& photo, const cv::Mat& bilinear, int factor) {
    cv::Mat out;
    const double distance = std::max(1.0, s.distance * factor);
    if (std::strcmp(s.peer, "OpenCV guidedFilter") == 0)
        cv::ximgproc::guidedFilter(photo, bilinear, out, static_cast<int>(std::lround(distance)),
                                   s.strength, -1);
    else
        cv::ximgproc::jointBilateralFilter(photo, bilinear, out, -1, s.strength, distance);
    return out;
}

// ---- the library and its fit ---------------------------------------------------------

const MapConfig kConfigs[] = {
    {"colour", true, 1, 1.0f},  {"colour", true, 2, 1.0f},
    {"colour", true, 1, 30.0f}, {"colour", true, 1, 100.0f}, {"colour", true, 1, 1000.0f},
    {"colour", true, 1, 10000.0f}, {"colour", true, 2, 100.0f},
    {"per-channel (luma)", false, 1, 1.0f},
};

std::string configName(const MapConfig& c, bool gpu) {
    char name[96];
    std::snprintf(name, sizeof(name), "%s %s, r %d, eps %g", gpu ? "library" : "float64 fit",
                  c.name, c.radius, c.eps);
    return name;
}

MapPlanes planesOf(const cv::Mat& image) {
    return velmora_test::planesOfUnorm(image.data, image.cols, image.rows, image.step, image.channels(),
                                       1, image.channels());
}

cv::Mat float64Fit(const MapPlanes& photo, const MapPlanes& shrunk, const cv::Mat& guide,
                   const MapConfig& c) {
    const MapPlanes guidePlanes = planesOf(guide);
    const MapPlanes out = velmora_test::mapFilter(
        {&photo, &shrunk, &guidePlanes,
         c.colour ? velmora_test::MapModel::kColour : velmora_test::MapModel::kPerChannel, c.radius,
         c.eps});
    return cv::Mat(photo.height, photo.width, CV_8UC1, velmora_test::toUnorm8(out).data()).clone();
}

// ---- one photo -----------------------------------------------------------------------

struct Scorer {
    Table table;
    velmora_bench::MapSession session;

    void score(const std::string& row, int op, int f, const cv::Mat& out, const cv::Mat& truth,
               const cv::Mat& band, double ms) {
        table.at(row, op, f).add(psnr(out, truth), bandError(out, truth, band), ms);
    }

    void scoreMap(const cv::Mat& photo, const MapPlanes& photoPlanes, const MapPlanes& shrunk,
                  const cv::Mat& truth, const cv::Mat& guide, int op, int f) {
        const cv::Mat band = edgeBandOf(truth);
        auto start = std::chrono::steady_clock::now();
        const cv::Mat bilinear = bilinearOf(guide, photo.size());
        score("bilinear", op, f, bilinear, truth, band, millisecondsSince(start));
        for (const Sweep& s : kSweeps) {
            start = std::chrono::steady_clock::now();
            const cv::Mat out = runSweep(s, photo, bilinear, kFactors[f]);
            score(sweepName(s), op, f, out, truth, band, millisecondsSince(start));
        }
        for (const MapConfig& c : kConfigs) {
            double ms = 0.0;
            const cv::Mat out = session.filter(photo, guide, c, ms);
            score(configName(c, true), op, f, out, truth, band, ms);
            start = std::chrono::steady_clock::now();
            score(configName(c, false), op, f, float64Fit(photoPlanes, shrunk, guide, c), truth,
                  band, millisecondsSince(start));
        }
    }

    void scorePhoto(const cv::Mat& photo) {
        const velmora_bench::MapSeed seed = velmora_bench::seedOf(photo);
        const MapPlanes photoPlanes = planesOf(photo);
        cv::Mat truths[kOperatorCount];
        for (int op = 0; op < kOperatorCount; ++op) truths[op] = kOperators[op].apply(photo, seed);
        for (int f = 0; f < kFactorCount; ++f) {
            const cv::Size small(photo.cols / kFactors[f], photo.rows / kFactors[f]);
            const MapPlanes shrunk = velmora_test::areaMean(photoPlanes, small.width, small.height);
            cv::Mat shrunkPhoto;
            cv::resize(photo, shrunkPhoto, small, 0, 0, cv::INTER_AREA);
            for (int op = 0; op < kOperatorCount; ++op)
                scoreMap(photo, photoPlanes, shrunk, truths[op],
                         kOperators[op].apply(shrunkPhoto, seed), op, f);
        }
    }
};

// ---- the tables ----------------------------------------------------------------------

bool isSwept(const std::string& row) { return row.rfind("OpenCV", 0) == 0; }

// The rows of each peer's sweep: OpenCV's, and the library's colour model
// (its settings of kConfigs) with its double-precision fit.
constexpr const char* kSweptPeers[] = {"library colour", "float64 fit colour", "OpenCV guidedFilter",
                                       "OpenCV jointBilateralFilter"};

// The swept row of `peer` with the best mean PSNR for one operator at one factor.
const std::string* bestOf(Table& table, const char* peer, int op, int f) {
    const std::string* best = nullptr;
    double bestPsnr = -1.0;
    for (const std::string& row : table.rows) {
        if (row.rfind(peer, 0) != 0) continue;
        const Cell& c = table.at(row, op, f);
        if (c.count > 0 && c.psnr / c.count > bestPsnr) {
            bestPsnr = c.psnr / c.count;
            best = &row;
        }
    }
    return best;
}

void printCell(const Cell& c) {
    std::printf(" %.2f / %.2f / %.0f |", c.psnr / c.count, c.band / c.count, c.medianMs());
}

void printTables(Table& table, int photos) {
    for (int f = 0; f < kFactorCount; ++f) {
        std::printf("\nGuide 1/%d per axis, mean of %d photos: PSNR (dB) / edge-band error (8-bit "
                    "steps, within %d px of the truth's edges) / ms a call\n\n| |",
                    kFactors[f], photos, kBandRadius);
        for (const auto& op : kOperators) std::printf(" %s |", op.name);
        std::printf("\n|---|");
        for (int op = 0; op < kOperatorCount; ++op) std::printf("---:|");
        std::printf("\n");
        for (const std::string& row : table.rows) {
            if (isSwept(row)) continue;
            std::printf("| %s |", row.c_str());
            for (int op = 0; op < kOperatorCount; ++op) printCell(table.at(row, op, f));
            std::printf("\n");
        }
        for (const char* peer : kSweptPeers) {
            std::printf("| %s, best of its sweep |", peer);
            for (int op = 0; op < kOperatorCount; ++op) printCell(table.at(*bestOf(table, peer, op, f), op, f));
            std::printf("\n");
        }
        std::printf("\nBest settings (by mean PSNR):\n\n");
        for (int op = 0; op < kOperatorCount; ++op)
            for (const char* peer : kSweptPeers)
                std::printf("- %s: %s\n", kOperators[op].name, bestOf(table, peer, op, f)->c_str());
    }
}

bool load(const std::string& path, int width, cv::Mat& photo) {
    velmora_tools::RgbImage image;
    std::string error;
    if (!velmora_tools::loadImage(path, image, error)) {
        std::fprintf(stderr, "velmora-map-bench: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    const cv::Mat full(image.height, image.width, CV_8UC3, image.pixels.data());
    const int height = static_cast<int>(std::lround(static_cast<double>(image.height) * width / image.width));
    cv::resize(full, photo, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    return true;
}

// ---- the crop ------------------------------------------------------------------------

// The crop shows a GrabCut mask edge at factor 8, each peer at the best
// setting of its sweep, in the 200x160 window (of any photo, on a grid of
// 20 px) with the most of the truth's edge on a visible edge of the photo:
// the largest count of the truth's edge pixels where the photo's grey
// changes by at least kPhotoEdgeStep within 3x3 (an object's outline, not a
// cut through a smooth or blurred area, nor the operator's border).
constexpr int kPhotoEdgeStep = 48;
constexpr int kCropOperator = 1;  // GrabCut mask
constexpr int kCropFactor = 1;    // 1/8

struct Crop {
    double edge = -1.0;  // the truth's edge pixels on the photo's edges
    std::string photo;
    cv::Rect area;
    std::vector<cv::Mat> panels;  // photo, truth, bilinear, guidedFilter, library (RGB)
};

// The window of `weights` (floats per pixel) with the largest sum, and that sum.
cv::Rect windowOfMost(const cv::Mat& weights, double& most) {
    const cv::Size size(std::min(200, weights.cols), std::min(160, weights.rows));
    cv::Mat sums;
    cv::integral(weights, sums, CV_64F);
    cv::Rect best(0, 0, size.width, size.height);
    most = -1e300;
    for (int y = 0; y + size.height <= weights.rows; y += 20)
        for (int x = 0; x + size.width <= weights.cols; x += 20) {
            const double sum = sums.at<double>(y + size.height, x + size.width) -
                               sums.at<double>(y, x + size.width) -
                               sums.at<double>(y + size.height, x) + sums.at<double>(y, x);
            if (sum > most) {
                most = sum;
                best = cv::Rect(x, y, size.width, size.height);
            }
        }
    return best;
}

template <typename T, size_t N, typename Name>
const T& settingNamed(const T (&settings)[N], const std::string& name, Name nameOf) {
    for (const T& s : settings)
        if (nameOf(s) == name) return s;
    return settings[0];
}

void considerCrop(velmora_bench::MapSession& session, const cv::Mat& photo, const std::string& path,
                  const Sweep& sweep, const MapConfig& config, Crop& crop) {
    const int factor = kFactors[kCropFactor];
    const velmora_bench::MapSeed seed = velmora_bench::seedOf(photo);
    cv::Mat small;
    cv::resize(photo, small, cv::Size(photo.cols / factor, photo.rows / factor), 0, 0, cv::INTER_AREA);
    const cv::Mat truth = kOperators[kCropOperator].apply(photo, seed);
    const cv::Mat guide = kOperators[kCropOperator].apply(small, seed);
    const cv::Mat bilinear = bilinearOf(guide, photo.size());
    const cv::Mat guided = runSweep(sweep, photo, bilinear, factor);
    double ms = 0.0;
    const cv::Mat library = session.filter(photo, guide, config, ms);
    cv::Mat grey, photoEdges, truthEdges, onPhotoEdges;
    cv::cvtColor(photo, grey, cv::COLOR_RGB2GRAY);
    cv::morphologyEx(grey, photoEdges, cv::MORPH_GRADIENT, cv::Mat::ones(3, 3, CV_8U));
    cv::morphologyEx(truth, truthEdges, cv::MORPH_GRADIENT, cv::Mat::ones(3, 3, CV_8U));
    const cv::Mat bothEdges = (truthEdges >= kEdgeStep) & (photoEdges >= kPhotoEdgeStep);
    bothEdges.convertTo(onPhotoEdges, CV_32F, 1.0 / 255);
    // Inside the operator's border of background (a cut of its own, not an outline).
    const int bx = photo.cols / 16 + kBandRadius + 1, by = photo.rows / 16 + kBandRadius + 1;
    const cv::Rect inner(bx, by, photo.cols - 2 * bx, photo.rows - 2 * by);
    double most = 0.0;
    const cv::Rect area = windowOfMost(onPhotoEdges(inner), most) + inner.tl();
    if (most <= crop.edge) return;
    crop.edge = most;
    crop.photo = path;
    crop.area = area;
    crop.panels = {photo(area).clone()};
    for (const cv::Mat& map : {truth, bilinear, guided, library}) {
        cv::Mat rgb;
        cv::cvtColor(map(area), rgb, cv::COLOR_GRAY2RGB);
        crop.panels.push_back(rgb);
    }
}

bool saveCrop(const Crop& crop, const std::string& path) {
    velmora_tools::RgbImage out;
    const int zoom = 2, gap = 8;
    const cv::Rect& area = crop.area;
    out.width = static_cast<int>(crop.panels.size()) * (area.width * zoom + gap) - gap;
    out.height = area.height * zoom;
    out.pixels.assign(static_cast<size_t>(out.width) * out.height * 3, 255);
    for (size_t i = 0; i < crop.panels.size(); ++i)
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < area.width * zoom; ++x)
                std::memcpy(&out.pixels[(static_cast<size_t>(y) * out.width +
                                         i * (area.width * zoom + gap) + x) * 3],
                            crop.panels[i].ptr<unsigned char>(y / zoom) + (x / zoom) * 3, 3);
    std::string error;
    velmora_tools::EncodeOptions options;
    options.jpegQuality = 92;
    if (velmora_tools::saveImage(path, out, error, options)) return true;
    std::fprintf(stderr, "velmora-map-bench: %s\n", error.c_str());
    return false;
}


bool writeCrop(Scorer& scorer, const std::vector<std::string>& photos, int width,
               const std::string& path) {
    const Sweep& sweep = settingNamed(
        kSweeps, *bestOf(scorer.table, "OpenCV guidedFilter", kCropOperator, kCropFactor), sweepName);
    const MapConfig& config = settingNamed(
        kConfigs, *bestOf(scorer.table, "library colour", kCropOperator, kCropFactor),
        [](const MapConfig& c) { return configName(c, true); });
    Crop crop;
    for (const std::string& photoPath : photos) {
        cv::Mat photo;
        if (!load(photoPath, width, photo)) return false;
        considerCrop(scorer.session, photo, photoPath, sweep, config, crop);
    }
    if (!saveCrop(crop, path)) return false;
    std::printf("\ncrop of %s at (%d, %d), %dx%d: photo | truth | bilinear | %s | %s (%.0f edge pixels "
                "on the photo's edges) written to %s\n",
                crop.photo.c_str(), crop.area.x, crop.area.y, crop.area.width, crop.area.height,
                sweepName(sweep).c_str(), configName(config, true).c_str(), crop.edge, path.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> photos;
    std::string cropPath;
    int width = 1600;
    bool speed = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--width") == 0 && i + 1 < argc)
            width = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--crop") == 0 && i + 1 < argc)
            cropPath = argv[++i];
        else if (std::strcmp(argv[i], "--speed") == 0)
            speed = true;
        else
            photos.push_back(argv[i]);
    }
    if ((photos.empty() && !speed) || width < 64) {
        std::fprintf(stderr, "usage: velmora-map-bench [--width N] [--crop OUT.jpg] [--speed] PHOTO...\n");
        return 2;
    }
    Scorer scorer;
    if (!scorer.session.open()) return 1;
    std::printf("OpenCV %s, %d threads\n", CV_VERSION, cv::getNumThreads());
    for (const std::string& path : photos) {
        cv::Mat photo;
        if (!load(path, width, photo)) return 1;
        std::printf("%s: %dx%d\n", path.c_str(), photo.cols, photo.rows);
        std::fflush(stdout);
        scorer.scorePhoto(photo);
    }
    if (!photos.empty()) printTables(scorer.table, static_cast<int>(photos.size()));
    if (!cropPath.empty() && !photos.empty() && !writeCrop(scorer, photos, width, cropPath)) return 1;
    if (speed && !velmora_bench::printMaskFrameSpeed(scorer.session)) return 1;
    return 0;
}
