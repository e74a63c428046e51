// GUIDE_FILTER_GPU_R16F: an IEEE half float a pixel (a map or depth in any
// unit; values are not clamped). An R16F texture straight from the caller's
// rows; results come back as float bits, rounded to the nearest half float
// on the CPU.

#include <cmath>
#include <cstring>

#include "algorithm/guide_filter/formats/one_channel.h"
#include "algorithm/velmora_gpu_image.h"

namespace velmora {
namespace guide_pipeline {
namespace {

float floatOfHalf(uint16_t bits) {
    const float sign = (bits & 0x8000) != 0 ? -1.0f : 1.0f;
    const int exponent = (bits >> 10) & 0x1f;
    const int mantissa = bits & 0x3ff;
    if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
    if (exponent == 31) return mantissa != 0 ? NAN : sign * INFINITY;
    return sign * std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
}

// The nearest half float (ties to even); beyond its range, infinity.
uint16_t halfOf(float value) {
    const uint16_t sign = std::signbit(value) ? 0x8000 : 0;
    if (std::isnan(value)) return 0x7e00;
    const float magnitude = std::fabs(value);
    if (magnitude >= 65520.0f) return sign | 0x7c00;
    if (magnitude <= 0x1p-25f) return sign;  // zero, and what rounds to it (ties to even)
    int exponent = 0;
    std::frexp(magnitude, &exponent);  // magnitude in [2^(e-1), 2^e)
    const int quantum = exponent - 11 < -24 ? -24 : exponent - 11;
    const int steps = static_cast<int>(std::nearbyint(std::ldexp(magnitude, -quantum)));
    // Below 2^-14 the steps are the subnormals' bits; above, the steps of
    // [2^(e-1), 2^e) add to the biased exponent's bits (a carry into the
    // next exponent included).
    if (quantum == -24) return sign | static_cast<uint16_t>(steps);
    return sign | static_cast<uint16_t>(((exponent - 1 + 15) << 10) + steps - 1024);
}

float valueAt(const uint8_t* row, int x) {
    uint16_t v;
    std::memcpy(&v, row + static_cast<size_t>(x) * sizeof(v), sizeof(v));
    return floatOfHalf(v);
}

void storeValue(float value, uint8_t* pixel) {
    const uint16_t v = halfOf(value);
    std::memcpy(pixel, &v, sizeof(v));
}

using Rows = MapRows<valueAt, storeValue>;

constexpr TexelFormat kR16fTexel = {GL_R16F, GL_RED, GL_HALF_FLOAT, 2};

const InputForm kR16fInput = {
    "R16F texels",
    1,
    {{0, 0, kR16fTexel, texelsAsWide, RowUpload::kStraight}},
    copyPixelRow,
    kGreyReadPixel,
    kGreyReadRow,
};

}  // namespace

extern const PixelFormat kR16fFormat = {
    GUIDE_FILTER_GPU_R16F, "GUIDE_FILTER_GPU_R16F", 1, false, false, 1, {{2, 0}},
    &kR16fTexel, Rows::toRgbaRow, Rows::fromRgbaRows, nullptr, &kR16fInput, &kFloatBitsResult,
};

}  // namespace guide_pipeline
}  // namespace velmora
