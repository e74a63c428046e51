// GUIDE_FILTER_GPU_YUV420: Android's flexible YUV 4:2:0 (YUV_420_888). Plane
// 0 is Y, a byte a pixel; planes 1 and 2 are U and V at half the width and
// height (rounded up), with one row stride and one pixel stride: 1 for planar
// chroma (I420, YV12), 2 for interleaved (NV12, NV21). The filter works on
// RGB, chroma bilinear at its centred sample positions (the middle of each 2x2
// block of luma), each colour rounded to 8 bits as RGB rows are: a session
// keeps the planes as textures of their own (R8, or RG8 for interleaved
// chroma) and converts where the compute downscale and combine read them; a
// staged upload (per call, the copy path) converts the rows on the CPU. The
// result is held as RGBA8 texels and converted into the output's planes with
// its own colour space and range, chroma averaged over each 2x2 block.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "algorithm/guide_filter/formats/image_views.h"
#include "algorithm/guide_filter/formats/yuv_matrix.h"
#include "algorithm/velmora_gpu_image.h"

namespace velmora {
namespace guide_pipeline {
namespace {

constexpr int kRgbaBytes = 4;
constexpr TexelFormat kRgba8Texel = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, kRgbaBytes};

uint8_t toByte(float value) {
    return static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f) + 0.5f);
}

// The chroma rows around luma row `y` and their weights: the sample of chroma
// row j sits at luma row 2j + 0.5, so row y takes 3/4 of its own chroma row
// and 1/4 of the next one up (even y) or down (odd y), clamped at the edges.
struct ChromaTaps {
    int near, far;
};
ChromaTaps tapsOf(int y, int chromaSize) {
    const int own = y / 2;
    const int other = y % 2 == 0 ? own - 1 : own + 1;
    return {own, std::clamp(other, 0, chromaSize - 1)};
}

float chromaAt(const Plane<const uint8_t>& plane, const ChromaTaps& rows, const ChromaTaps& columns) {
    const auto at = [&](int row, int column) {
        return static_cast<float>(plane.row(row)[static_cast<size_t>(column) * plane.pixelStride]);
    };
    const float nearRow = 0.75f * at(rows.near, columns.near) + 0.25f * at(rows.near, columns.far);
    const float farRow = 0.75f * at(rows.far, columns.near) + 0.25f * at(rows.far, columns.far);
    return 0.75f * nearRow + 0.25f * farRow;
}

void toRgbaRow(const ImageView& image, int y, uint8_t* texels) {
    const YuvMatrix& m = yuvMatrixOf(image.colorSpace, image.range);
    const int chromaWidth = planeSize(1, image.width), chromaHeight = planeSize(1, image.height);
    const ChromaTaps rows = tapsOf(y, chromaHeight);
    const uint8_t* luma = image.planes[0].row(y);
    for (int x = 0; x < image.width; ++x) {
        const ChromaTaps columns = tapsOf(x, chromaWidth);
        const float Y = (luma[static_cast<size_t>(x) * image.planes[0].pixelStride] - m.yOffset) * m.yScale;
        const float U = (chromaAt(image.planes[1], rows, columns) - 128.0f) * m.cScale;
        const float V = (chromaAt(image.planes[2], rows, columns) - 128.0f) * m.cScale;
        uint8_t* texel = texels + static_cast<size_t>(x) * kRgbaBytes;
        texel[0] = toByte(Y + m.rFromV * V);
        texel[1] = toByte(Y - m.gFromU * U - m.gFromV * V);
        texel[2] = toByte(Y + m.bFromU * U);
        texel[3] = 255;
    }
}

// Y of one RGBA texel, and its U and V before the chroma's offset.
struct Yuv {
    float y, u, v;
};
Yuv yuvOf(const YuvMatrix& m, const uint8_t* rgba) {
    const float r = rgba[0], g = rgba[1], b = rgba[2];
    const float luma = m.kr * r + (1.0f - m.kr - m.kb) * g + m.kb * b;
    return {luma, (b - luma) / m.bFromU, (r - luma) / m.rFromV};
}

// Rows [first, first + count) of the result: count is even but at the
// image's end, so every 2x2 chroma block has its rows here.
void fromRgbaRows(const uint8_t* rgba, size_t pitch, const OutputView& output, int first,
                  int count) {
    const YuvMatrix& m = yuvMatrixOf(output.colorSpace, output.range);
    for (int pair = 0; pair < count; pair += 2) {
        const int rows = std::min(2, count - pair);
        const uint8_t* top = rgba + static_cast<size_t>(pair) * pitch;
        const int y = first + pair;
        for (int x = 0; x < output.width; x += 2) {
            const int columns = std::min(2, output.width - x);
            float uSum = 0.0f, vSum = 0.0f;
            for (int dy = 0; dy < rows; ++dy)
                for (int dx = 0; dx < columns; ++dx) {
                    const Yuv p = yuvOf(m, top + dy * pitch + static_cast<size_t>(x + dx) * kRgbaBytes);
                    output.planes[0].row(y + dy)[static_cast<size_t>(x + dx) * output.planes[0].pixelStride] =
                        toByte(p.y / m.yScale + m.yOffset);
                    uSum += p.u;
                    vSum += p.v;
                }
            const float n = static_cast<float>(rows * columns);
            const size_t c = static_cast<size_t>(x / 2);
            output.planes[1].row(y / 2)[c * output.planes[1].pixelStride] =
                toByte(uSum / n / m.cScale + 128.0f);
            output.planes[2].row(y / 2)[c * output.planes[2].pixelStride] =
                toByte(vSum / n / m.cScale + 128.0f);
        }
    }
}

const ResultForm kConvertedRgbaResult = {
    "RGBA8 texels, converted into the planes",
    {0, 0, kRgba8Texel, texelsAsWide, RowUpload::kStraight},
    "layout (rgba8, binding = 0) writeonly uniform highp image2D resultImage;\n",
    "vec4(colours[i], 1.0)",
    nullptr,
    false,
    false,
};

// --- the session's planes on the GPU --------------------------------------

constexpr TexelFormat kR8Texel = {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1};
constexpr TexelFormat kRg8Texel = {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2};
constexpr FormTexture kLumaTexture = {0, 0, kR8Texel, texelsAsWide, RowUpload::kPlaneBytes};

// How the chroma planes lie: their textures, and the GLSL swizzle of U, V.
enum ChromaLayout { kPlanar, kUvInterleaved, kVuInterleaved, kChromaLayouts };
constexpr int kMatrixCount = 6;  // three colour spaces, two ranges

// The conversion, the matrix's numbers pasted in: rgbCodesOf in 8-bit steps,
// neither clamped nor rounded; rgbOfYuv rounded to 8-bit steps as the staged
// rows are.
std::string convertText(const YuvMatrix& m) {
    char text[768];
    std::snprintf(text, sizeof text,
                  "vec3 rgbCodesOf(float luma, vec2 chroma) {\n"
                  "    float y = (luma * 255.0 - %.9f) * %.9f;\n"
                  "    vec2 c = (chroma * 255.0 - 128.0) * %.9f;\n"
                  "    return vec3(y + %.9f * c.y, y - %.9f * c.x - %.9f * c.y, y + %.9f * c.x);\n"
                  "}\n"
                  "vec3 rgbOfYuv(float luma, vec2 chroma) {\n"
                  "    return floor(clamp(rgbCodesOf(luma, chroma), 0.0, 255.0) + 0.5) / 255.0;\n"
                  "}\n",
                  m.yOffset, m.yScale, m.cScale, m.rFromV, m.gFromU, m.gFromV, m.bFromU);
    return text;
}

// The chroma texel of each plane at `texel`, as (U, V).
std::string chromaText(ChromaLayout layout, const std::string& a, const std::string& b) {
    std::string text = "uniform highp sampler2D " + a + ";\n";
    if (layout == kPlanar) text += "uniform highp sampler2D " + b + ";\n";
    text += "vec2 chromaAt(highp ivec2 texel) {\n";
    if (layout == kPlanar)
        return text + "    return vec2(texelFetch(" + a + ", texel, 0).r, texelFetch(" + b +
               ", texel, 0).r);\n}\n";
    return text + "    return texelFetch(" + a + ", texel, 0)." +
           (layout == kUvInterleaved ? "rg" : "gr") + ";\n}\n";
}

// The downscale's pixel: chroma bilinear from its centred samples, 3/4 of
// the pixel's own and 1/4 of the next one towards it in each axis (clamped at
// the edges), mixed in floats from fetched texels as the staged rows mix them
// (a texture unit's filtering of 8-bit texels is coarser: llvmpipe's is up to
// a chroma step off, which the fit can carry to two steps of the output).
const char* const kDownscalePixel = R"(
vec3 fetch(ivec2 pixel) {
    highp ivec2 own = pixel / 2;
    highp ivec2 last = textureSize(srcPlane1, 0) - 1;
    highp ivec2 other = clamp(own + 2 * (pixel - 2 * own) - 1, ivec2(0), last);
    vec2 nearRow = 0.75 * chromaAt(own) + 0.25 * chromaAt(ivec2(other.x, own.y));
    vec2 farRow = 0.75 * chromaAt(ivec2(own.x, other.y)) + 0.25 * chromaAt(other);
    return rgbOfYuv(texelFetch(srcTexture, pixel, 0).r, 0.75 * nearRow + 0.25 * farRow);
}
)";

// A footprint's mean colour from the means of its Y and chroma: the
// conversion is affine, so that the mean of the converted pixels is the
// conversion of the means wherever no pixel of the footprint leaves the RGB
// cube (no clamp), which holds when the box of the footprint's Y and chroma
// codes converts inside it (checked at the box's corners). Then each Y texel
// is fetched once and each chroma texel once, weighing its share of the
// footprint's bilinear chroma: 3/4 of the two pixels of its own column (row)
// and 1/4 of the one on either side, the edges' clamped taps on the edge
// sample. Elsewhere the pixels are converted one by one, as fetch() gives
// them. The one difference to the pixels' mean is their rounding to 8-bit
// steps: half a step at most, averaged out where the pixels differ.
const char* const kDownscaleFootprint = R"(
float footprintWeight(int i, int first, int last, vec3 w) {
    return (i == first ? w.x : 0.0) + (i == last ? w.y : 0.0) +
           (i > first && i < last ? w.z : 0.0);
}
float chromaWeight(int j, int first, int last, vec3 w) {
    return 0.75 * (footprintWeight(2 * j, first, last, w) + footprintWeight(2 * j + 1, first, last, w)) +
           0.25 * (footprintWeight(2 * j - 1, first, last, w) + footprintWeight(2 * j + 2, first, last, w));
}
// One axis's chroma samples [begin, end]: every one but the two at either
// end lies among inner pixels only, and weighs twice an inner pixel.
struct ChromaAxis {
    int begin, end;
    vec4 edges;  // the weights of begin, begin + 1, end - 1, end
    float inner;
};
ChromaAxis chromaAxisOf(int first, int last, vec3 w) {
    int begin = (first - 1) >> 1;
    int end = (last + 1) >> 1;
    return ChromaAxis(begin, end,
                      vec4(chromaWeight(begin, first, last, w), chromaWeight(begin + 1, first, last, w),
                           chromaWeight(end - 1, first, last, w), chromaWeight(end, first, last, w)),
                      2.0 * w.z);
}
float sampleWeight(int i, ChromaAxis a) {
    return i == a.begin ? a.edges.x : i == a.begin + 1 ? a.edges.y :
           i == a.end - 1 ? a.edges.z : i == a.end ? a.edges.w : a.inner;
}
// Row y of the footprint, weighed along x, its codes' range kept.
float lumaRow(int y, int first, int last, vec3 w, inout vec2 range) {
    float inner = 0.0;
    for (int x = first + 1; x < last; ++x) {
        float value = texelFetch(srcTexture, ivec2(x, y), 0).r;
        inner += value;
        range = vec2(min(range.x, value), max(range.y, value));
    }
    float a = texelFetch(srcTexture, ivec2(first, y), 0).r;
    float b = texelFetch(srcTexture, ivec2(last, y), 0).r;
    range = vec2(min(range.x, min(a, b)), max(range.y, max(a, b)));
    return a * w.x + inner * w.z + b * w.y;
}
bool convertsInside(vec2 luma, vec2 lowChroma, vec2 highChroma) {
    vec3 low = min(min(rgbCodesOf(luma.x, lowChroma), rgbCodesOf(luma.x, highChroma)),
                   min(rgbCodesOf(luma.x, vec2(lowChroma.x, highChroma.y)),
                       rgbCodesOf(luma.x, vec2(highChroma.x, lowChroma.y))));
    vec3 high = max(max(rgbCodesOf(luma.y, lowChroma), rgbCodesOf(luma.y, highChroma)),
                    max(rgbCodesOf(luma.y, vec2(lowChroma.x, highChroma.y)),
                        rgbCodesOf(luma.y, vec2(highChroma.x, lowChroma.y))));
    return all(greaterThanEqual(low, vec3(0.0))) && all(lessThanEqual(high, vec3(255.0)));
}
vec3 footprintMean(ivec2 first, ivec2 last, vec3 wx, vec3 wy, float area) {
    vec2 lumaRange = vec2(1.0, 0.0);
    float inner = 0.0;
    for (int y = first.y + 1; y < last.y; ++y) inner += lumaRow(y, first.x, last.x, wx, lumaRange);
    float luma = lumaRow(first.y, first.x, last.x, wx, lumaRange) * wy.x + inner * wy.z +
                 lumaRow(last.y, first.x, last.x, wx, lumaRange) * wy.y;
    ChromaAxis ax = chromaAxisOf(first.x, last.x, wx);
    ChromaAxis ay = chromaAxisOf(first.y, last.y, wy);
    highp ivec2 lastSample = textureSize(srcPlane1, 0) - 1;
    vec2 chroma = vec2(0.0);
    vec2 lowChroma = vec2(1.0), highChroma = vec2(0.0);
    for (int j = ay.begin; j <= ay.end; ++j) {
        vec2 row = vec2(0.0);
        for (int i = ax.begin; i <= ax.end; ++i) {
            vec2 value = chromaAt(clamp(ivec2(i, j), ivec2(0), lastSample));
            row += sampleWeight(i, ax) * value;
            lowChroma = min(lowChroma, value);
            highChroma = max(highChroma, value);
        }
        chroma += sampleWeight(j, ay) * row;
    }
    if (convertsInside(lumaRange, lowChroma, highChroma))
        return clamp(rgbCodesOf(luma / area, chroma / area), 0.0, 255.0) / 255.0;
    vec3 sum = vec3(0.0);
    for (int y = first.y; y <= last.y; ++y) {
        vec3 row = vec3(0.0);
        for (int x = first.x; x <= last.x; ++x)
            row += footprintWeight(x, first.x, last.x, wx) * fetch(ivec2(x, y));
        sum += footprintWeight(y, first.y, last.y, wy) * row;
    }
    return sum / area;
}
)";

// The combine's four pixels of a row: chroma bilinear from its centred
// samples, 3/4 of a pixel's own and 1/4 of the next one towards it in each
// axis (clamped at the edges), mixed in floats from fetched texels as the
// staged rows mix them; the four pixels share the four chroma columns around
// them (half the fetches of four pixels on their own).
const char* const kCombineRow = R"(
void inputRowAt(highp ivec2 origin, out vec4 pixels[4]) {
    highp int lastX = textureSize(inputTexture, 0).x - 1;
    highp ivec2 last = textureSize(inputPlane1, 0) - 1;
    highp int c = origin.x / 2;
    highp int own = origin.y / 2;
    highp int other = clamp(own + 2 * (origin.y - 2 * own) - 1, 0, last.y);
    vec2 columns[4];
    for (int i = 0; i < 4; ++i) {
        highp int x = clamp(c - 1 + i, 0, last.x);
        columns[i] = 0.75 * chromaAt(ivec2(x, own)) + 0.25 * chromaAt(ivec2(x, other));
    }
    vec2 chroma[4];
    chroma[0] = 0.75 * columns[1] + 0.25 * columns[0];
    chroma[1] = 0.75 * columns[1] + 0.25 * columns[2];
    chroma[2] = 0.75 * columns[2] + 0.25 * columns[1];
    chroma[3] = 0.75 * columns[2] + 0.25 * columns[3];
    for (int i = 0; i < 4; ++i) {
        float luma = texelFetch(inputTexture, ivec2(min(origin.x + i, lastX), origin.y), 0).r;
        pixels[i] = vec4(rgbOfYuv(luma, chroma[i]), 1.0);
    }
}
)";

struct YuvForms {
    std::string readPixel[kChromaLayouts][kMatrixCount];
    std::string readRow[kChromaLayouts][kMatrixCount];
    InputForm forms[kChromaLayouts][kMatrixCount];
};

InputForm formOf(ChromaLayout layout, const std::string& readPixel, const std::string& readRow) {
    InputForm form{"YUV 4:2:0 planes", layout == kPlanar ? 3 : 2, {kLumaTexture}, nullptr,
                   readPixel.c_str(), readRow.c_str()};
    form.readFootprint = kDownscaleFootprint;
    if (layout == kPlanar) {
        form.textures[1] = {1, 1, kR8Texel, texelsAsWide, RowUpload::kPlaneBytes};
        form.textures[2] = {2, 1, kR8Texel, texelsAsWide, RowUpload::kPlaneBytes};
    } else {
        form.textures[1] = {layout == kUvInterleaved ? 1 : 2, 1, kRg8Texel, texelsAsWide,
                            RowUpload::kPlaneBytes};
    }
    return form;
}

const YuvForms& yuvForms() {
    static const YuvForms* forms = [] {
        auto* all = new YuvForms;  // lives as long as the process: programs keep its texts
        for (int l = 0; l < kChromaLayouts; ++l)
            for (int m = 0; m < kMatrixCount; ++m) {
                const ChromaLayout layout = static_cast<ChromaLayout>(l);
                const std::string convert = convertText(yuvMatrixOf(m / 2, m % 2));
                all->readPixel[l][m] =
                    convert + chromaText(layout, "srcPlane1", "srcPlane2") + kDownscalePixel;
                all->readRow[l][m] = "uniform highp sampler2D inputTexture;\n" + convert +
                                     chromaText(layout, "inputPlane1", "inputPlane2") + kCombineRow;
                all->forms[l][m] = formOf(layout, all->readPixel[l][m], all->readRow[l][m]);
            }
        return all;
    }();
    return *forms;
}

}  // namespace

const InputForm* yuv420InputFormOf(const ImageView& image) {
    const Plane<const uint8_t>& u = image.planes[1];
    const Plane<const uint8_t>& v = image.planes[2];
    const ChromaLayout layout =
        u.pixelStride == 1 ? kPlanar : (v.pixels == u.pixels + 1 ? kUvInterleaved : kVuInterleaved);
    const int matrix = image.colorSpace * 2 + (image.range == GUIDE_FILTER_GPU_RANGE_FULL ? 1 : 0);
    return &yuvForms().forms[layout][matrix];
}

int yuv420InputFormCount() { return kChromaLayouts * kMatrixCount; }
const InputForm& yuv420InputFormAt(int index) {
    return yuvForms().forms[index / kMatrixCount][index % kMatrixCount];
}

extern const PixelFormat kYuv420Format = {
    GUIDE_FILTER_GPU_YUV420, "GUIDE_FILTER_GPU_YUV420", 3, false, true, 3, {{1, 0}, {1, 1}, {1, 1}},
    nullptr, toRgbaRow, fromRgbaRows, nullptr, &kRgbaTexelsInput, &kConvertedRgbaResult,
};

}  // namespace guide_pipeline
}  // namespace velmora
