/*
 * Shrinks RGB images by area averaging and recolours them with a small table of named grades. The
 * downscale runs in two passes, across and then down, both using the weights from areaTaps and
 * passing unrounded doubles between them. A grade is looked up by name and then applied to the
 * image in place. Both paths end in toByte, which rounds and clamps.
 */
#include "tools/velmora_filter/guide_maker.h"

#include <algorithm>
#include <cmath>

namespace velmora_tools {
namespace {

// Each matrix row makes one output channel. "warm" turns (100, 100, 100) into 110 + 4 + 10 = 124,
// 102 + 4 = 106 and 82 - 6 = 76.
constexpr ColourGrade kColourGrades[] = {
    // Lifted reds, a touch more green, dimmer blues: a golden-hour look.
    {"warm", {{1.10f, 0.04f, 0.0f}, {0.0f, 1.02f, 0.0f}, {0.0f, 0.0f, 0.82f}}, {10.0f, 4.0f, -6.0f}},
    {"cool", {{0.86f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.03f}, {0.0f, 0.04f, 1.10f}}, {-4.0f, 2.0f, 12.0f}},
    // Rec. 601 luma in all three channels.
    {"mono", {{0.299f, 0.587f, 0.114f}, {0.299f, 0.587f, 0.114f}, {0.299f, 0.587f, 0.114f}},
     {0.0f, 0.0f, 0.0f}},
};

struct Tap {
    int index;
    double weight;
};

// Source pixels covered by output pixel `o` of `dst` along an axis of `src`
// pixels, with weights that sum to 1.
std::vector<Tap> areaTaps(int o, int src, int dst) {
    // With src = 5 and dst = 2 the scale is 2.5: output 0 takes pixels 0, 1, 2 with weights 0.4,
    // 0.4, 0.2, and output 1 takes pixels 2, 3, 4 with 0.2, 0.4, 0.4.
    const double scale = static_cast<double>(src) / dst;
    const double begin = o * scale;
    const double end = (o + 1) * scale;
    std::vector<Tap> taps;
    // `i < src` keeps a rounded-up `end` from reaching past the last source pixel.
    for (int i = static_cast<int>(std::floor(begin)); i < end && i < src; ++i) {
        const double covered = std::min<double>(i + 1, end) - std::max<double>(i, begin);
        if (covered > 0) taps.push_back({i, covered / scale});
    }
    return taps;
}

// Clamps before narrowing, as 256 would otherwise wrap to 0.
unsigned char toByte(double value) {
    return static_cast<unsigned char>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

// The intermediate has the new width but the old height; rounding happens once, at the end.
RgbImage areaDownscale(const RgbImage& image, int width, int height) {
    // Columns first into doubles, then rows.
    std::vector<double> columns(static_cast<size_t>(width) * image.height * 3);
    for (int x = 0; x < width; ++x) {
        const std::vector<Tap> taps = areaTaps(x, image.width, width);
        for (int y = 0; y < image.height; ++y)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (const Tap& t : taps)
                    sum += t.weight * image.pixels[(static_cast<size_t>(y) * image.width + t.index) * 3 + c];
                columns[(static_cast<size_t>(y) * width + x) * 3 + c] = sum;
            }
    }
    RgbImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const std::vector<Tap> taps = areaTaps(y, image.height, height);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (const Tap& t : taps) sum += t.weight * columns[(static_cast<size_t>(t.index) * width + x) * 3 + c];
                out.pixels[(static_cast<size_t>(y) * width + x) * 3 + c] = toByte(sum);
            }
    }
    return out;
}

// The match is case-sensitive, and the pointer refers to the static table, so it stays valid.
const ColourGrade* findColourGrade(const std::string& name) {
    for (const ColourGrade& grade : kColourGrades)
        if (name == grade.name) return &grade;
    return nullptr;
}

std::string colourGradeNames() {
    std::string names;
    for (const ColourGrade& grade : kColourGrades) names += (names.empty() ? "" : ", ") + std::string(grade.name);
    return names;
}

void applyColourGrade(RgbImage& image, const ColourGrade& grade) {
    for (size_t p = 0; p + 2 < image.pixels.size(); p += 3) {
        // All three inputs are copied first, because the loop overwrites channels that later rows
        // still need.
        const double in[3] = {double(image.pixels[p]), double(image.pixels[p + 1]), double(image.pixels[p + 2])};
        for (int c = 0; c < 3; ++c)
            image.pixels[p + c] = toByte(grade.matrix[c][0] * in[0] + grade.matrix[c][1] * in[1] +
                                         grade.matrix[c][2] * in[2] + grade.offset[c]);
    }
}

}  // namespace velmora_tools
