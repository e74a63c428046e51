#include "algorithm/guide_filter/pipeline/filter_request.h"

#include "common/last_error.h"

namespace velmora {
namespace guide_pipeline {
namespace {

constexpr float kDefaultEps = 1.0f;
constexpr float kArmEps = 30.0f;

// Fixed fields of every request; the library reads none of the reserved ones.
constexpr int kReserved0 = 3;
constexpr int kReserved1[4] = {3, 0, 0, 3};
constexpr int kReserved2 = 8;

}  // namespace

float epsFor(bool armGpu) { return armGpu ? kArmEps : kDefaultEps; }

SGuideFilterInfo makeRequest(const unsigned char* input, const unsigned char* guide,
                             unsigned char* output, int srcHeight, int srcWidth, int smallHeight,
                             int smallWidth, float eps) {
    SGuideFilterInfo info{};
    info.smallWidth = smallWidth;
    info.smallHeight = smallHeight;
    info.reserved0 = kReserved0;
    info.srcWidth = srcWidth;
    info.srcHeight = srcHeight;
    for (int i = 0; i < 4; ++i) info.reserved1[i] = kReserved1[i];
    info.reserved2 = kReserved2;
    info.eps = eps;
    info.guide = guide;
    info.input = input;
    info.output = output;
    return info;
}

int validateRequest(const SGuideFilterInfo& info) {
    const struct {
        const char* name;
        const void* pixels;
    } buffers[] = {{"input", info.input}, {"guide", info.guide}, {"output", info.output}};
    for (const auto& buffer : buffers) {
        if (buffer.pixels == nullptr) {
            VELMORA_FAIL("test velmora guide filter refused a null %s buffer", buffer.name);
            return kPipelineFailed;
        }
    }
    GLint maxTextureSize = 0;  // stays 0 without a current context
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    const struct {
        const char* name;
        int value;
    } sizes[] = {{"srcWidth", info.srcWidth},
                 {"srcHeight", info.srcHeight},
                 {"smallWidth", info.smallWidth},
                 {"smallHeight", info.smallHeight}};
    for (const auto& size : sizes) {
        if (size.value < 1 || size.value > maxTextureSize) {
            VELMORA_FAIL("test velmora guide filter refused %s %d, outside 1 to %d", size.name,
                         size.value, static_cast<int>(maxTextureSize));
            return kPipelineFailed;
        }
    }
    return 0;
}

FilterGeometry deriveGeometry(const SGuideFilterInfo& info) {
    return geometryOf(info.srcWidth, info.srcHeight, info.smallWidth, info.smallHeight);
}

FilterGeometry geometryOf(int srcWidth, int srcHeight, int smallWidth, int smallHeight) {
    FilterGeometry g;
    g.srcWidth = srcWidth;
    g.srcHeight = srcHeight;
    g.smallWidth = smallWidth;
    g.smallHeight = smallHeight;
    g.texsize[0] = 1.0f / static_cast<float>(smallWidth);
    g.texsize[1] = 1.0f / static_cast<float>(smallHeight);
    g.computeDownscale = srcWidth > smallWidth && srcHeight > smallHeight;
    g.alignment = ((srcWidth | srcHeight) & 3) == 0 ? 4 : 2;
    return g;
}

size_t rgbRowPitch(int width, int alignment) {
    const size_t bytes = static_cast<size_t>(width) * 3;
    const size_t a = static_cast<size_t>(alignment);
    return (bytes + a - 1) / a * a;
}

}  // namespace guide_pipeline
}  // namespace velmora
