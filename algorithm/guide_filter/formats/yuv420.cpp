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

// The conversion, the matrix's numbers pasted in; rounded to 8-bit steps as
// the staged rows are.
std::string convertText(const YuvMatrix& m) {
    char text[768];
    std::snprintf(text, sizeof text,
                  "vec3 rgbOfYuv(float luma, vec2 chroma) {\n"
                  "    float y = (luma * 255.0 - %.9f) * %.9f;\n"
                  "    vec2 c = (chroma * 255.0 - 128.0) * %.9f;\n"
                  "    vec3 rgb = vec3(y + %.9f * c.y, y - %.9f * c.x - %.9f * c.y, y + %.9f * c.x);\n"
                  "    return floor(clamp(rgb, 0.0, 255.0) + 0.5) / 255.0;\n"
                  "}\n",
                  m.yOffset, m.yScale, m.cScale, m.rFromV, m.gFromU, m.gFromV, m.bFromU);
    return text;
}

// The 2x2 chroma samples with `corner` (in samples) between them, as U and
// V: x (left, bottom), y (right, bottom), z (right, top), w (left, top), rows
// counted down the frame; one gather of each plane or component (clamped to
// the edge, so the taps past an edge are the edge's sample).
std::string chromaText(ChromaLayout layout, const std::string& a, const std::string& b) {
    std::string text = "uniform highp sampler2D " + a + ";\n";
    if (layout == kPlanar) text += "uniform highp sampler2D " + b + ";\n";
    text += "void chromaBlock(highp ivec2 corner, out vec4 u, out vec4 v) {\n"
            "    highp vec2 at = vec2(corner) / vec2(textureSize(" + a + ", 0));\n";
    if (layout == kPlanar)
        return text + "    u = textureGather(" + a + ", at, 0);\n    v = textureGather(" + b +
               ", at, 0);\n}\n";
    const bool uFirst = layout == kUvInterleaved;
    return text + "    u = textureGather(" + a + ", at, " + (uFirst ? "0" : "1") + ");\n" +
           "    v = textureGather(" + a + ", at, " + (uFirst ? "1" : "0") + ");\n}\n";
}

// The downscale's pixel: chroma bilinear from its centred samples, 3/4 of
// the pixel's own and 1/4 of the next one towards it in each axis (clamped at
// the edges), mixed in floats from the gathered samples as the staged rows mix
// them (a texture unit's filtering of 8-bit texels is coarser: llvmpipe's is
// up to a chroma step off, which the fit can carry to two steps of the
// output). The four taps of a pixel are the 2x2 block around the corner at
// half its position, rounded up.
const char* const kDownscalePixel = R"(
vec3 fetch(ivec2 pixel) {
    vec4 u, v;
    chromaBlock((pixel + 1) >> 1, u, v);
    // Even columns (rows) have their own sample right of (below) the corner.
    bvec2 even = equal(pixel & 1, ivec2(0));
    vec2 nearAndFar = vec2(0.75, 0.25);
    vec2 h = even.x ? nearAndFar.yx : nearAndFar;  // left, right
    vec2 top = h.x * vec2(u.w, v.w) + h.y * vec2(u.z, v.z);
    vec2 bottom = h.x * vec2(u.x, v.x) + h.y * vec2(u.y, v.y);
    vec2 chroma = even.y ? 0.75 * bottom + 0.25 * top : 0.75 * top + 0.25 * bottom;
    return rgbOfYuv(texelFetch(srcTexture, pixel, 0).r, chroma);
}
)";

// A footprint's mean colour, its pixels converted one by one as fetch()
// converts them, in quads of two columns and two rows from an odd one (2i - 1,
// 2i): the four pixels of a quad share one gathered chroma block (their own
// samples and the next ones towards them) and one gathered Y block. Only the
// quad's pixels inside the footprint are converted.
const char* const kDownscaleFootprint = R"(
float footprintWeight(int i, int first, int last, vec3 w) {
    return (i == first ? w.x : 0.0) + (i == last ? w.y : 0.0) +
           (i > first && i < last ? w.z : 0.0);
}
vec3 weighed(float weight, float luma, vec2 chroma) {
    return weight > 0.0 ? weight * rgbOfYuv(luma, chroma) : vec3(0.0);
}
vec3 footprintMean(ivec2 first, ivec2 last, vec3 wx, vec3 wy, float area) {
    highp vec2 lumaSize = vec2(textureSize(srcTexture, 0));
    ivec2 begin = (first + 1) >> 1;
    ivec2 end = (last + 1) >> 1;
    vec3 sum = vec3(0.0);
    for (int k = begin.y; k <= end.y; ++k) {
        float wTop = footprintWeight(2 * k - 1, first.y, last.y, wy);
        float wBottom = footprintWeight(2 * k, first.y, last.y, wy);
        for (int i = begin.x; i <= end.x; ++i) {
            float wLeft = footprintWeight(2 * i - 1, first.x, last.x, wx);
            float wRight = footprintWeight(2 * i, first.x, last.x, wx);
            vec4 luma = textureGather(srcTexture, vec2(2 * i, 2 * k) / lumaSize, 0);
            vec4 u, v;
            chromaBlock(ivec2(i, k), u, v);
            // The left (odd) column's own sample is the left one, the right's the right one.
            vec2 topLeft = vec2(u.w, v.w), topRight = vec2(u.z, v.z);
            vec2 bottomLeft = vec2(u.x, v.x), bottomRight = vec2(u.y, v.y);
            vec2 leftOfTop = 0.75 * topLeft + 0.25 * topRight;
            vec2 rightOfTop = 0.25 * topLeft + 0.75 * topRight;
            vec2 leftOfBottom = 0.75 * bottomLeft + 0.25 * bottomRight;
            vec2 rightOfBottom = 0.25 * bottomLeft + 0.75 * bottomRight;
            sum += weighed(wTop * wLeft, luma.w, 0.75 * leftOfTop + 0.25 * leftOfBottom) +
                   weighed(wTop * wRight, luma.z, 0.75 * rightOfTop + 0.25 * rightOfBottom) +
                   weighed(wBottom * wLeft, luma.x, 0.75 * leftOfBottom + 0.25 * leftOfTop) +
                   weighed(wBottom * wRight, luma.y, 0.75 * rightOfBottom + 0.25 * rightOfTop);
        }
    }
    return sum / area;
}
)";

// The combine's four pixels of a row: chroma bilinear from its centred
// samples, 3/4 of a pixel's own and 1/4 of the next one towards it in each
// axis (clamped at the edges), mixed in floats from gathered samples as the
// staged rows mix them; the four pixels share the four chroma columns around
// them, two gathered blocks of the pixels' own chroma row and the next one
// towards them.
const char* const kCombineRow = R"(
void inputRowAt(highp ivec2 origin, out vec4 pixels[4]) {
    highp int c = origin.x / 2;
    highp int cornerRow = (origin.y + 1) >> 1;
    bool even = (origin.y & 1) == 0;  // its own row below the corner
    vec4 u0, v0, u1, v1;
    chromaBlock(ivec2(c, cornerRow), u0, v0);
    chromaBlock(ivec2(c + 2, cornerRow), u1, v1);
    // Per column: the top and bottom samples (w, z / x, y of a block).
    vec4 uTop = vec4(u0.w, u0.z, u1.w, u1.z), uBottom = vec4(u0.x, u0.y, u1.x, u1.y);
    vec4 vTop = vec4(v0.w, v0.z, v1.w, v1.z), vBottom = vec4(v0.x, v0.y, v1.x, v1.y);
    vec4 uOwn = even ? uBottom : uTop, uOther = even ? uTop : uBottom;
    vec4 vOwn = even ? vBottom : vTop, vOther = even ? vTop : vBottom;
    vec2 columns[4];
    for (int i = 0; i < 4; ++i)
        columns[i] = 0.75 * vec2(uOwn[i], vOwn[i]) + 0.25 * vec2(uOther[i], vOther[i]);
    vec2 chroma[4];
    chroma[0] = 0.75 * columns[1] + 0.25 * columns[0];
    chroma[1] = 0.75 * columns[1] + 0.25 * columns[2];
    chroma[2] = 0.75 * columns[2] + 0.25 * columns[1];
    chroma[3] = 0.75 * columns[2] + 0.25 * columns[3];
    // The row's Y: the top rows (w, z) of two gathered 2x2 blocks.
    highp vec2 lumaSize = vec2(textureSize(inputTexture, 0));
    vec4 left = textureGather(inputTexture, vec2(origin + 1) / lumaSize, 0);
    vec4 right = textureGather(inputTexture, vec2(origin + ivec2(3, 1)) / lumaSize, 0);
    vec4 luma = vec4(left.w, left.z, right.w, right.z);
    for (int i = 0; i < 4; ++i) pixels[i] = vec4(rgbOfYuv(luma[i], chroma[i]), 1.0);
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
