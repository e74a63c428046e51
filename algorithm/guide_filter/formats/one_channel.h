#pragma once

// What the one-channel formats (R8, R16, R16F, R32F: masks, mattes, depth
// maps, grey photographs) share. The stages read such an image as grey
// (vec3(r)): a one-channel input is a grey photo to the three-channel passes,
// and a guide's map is its red. The per-call combine of a map draws the 32
// bits of each value into RGBA8 texels (no float colour buffer needed) and
// the format turns them into its values on the CPU; a session's compute
// combine stores them likewise, or as the caller's bytes. Internal to the
// library.

#include <cstdint>

#include "algorithm/guide_filter/formats/image_views.h"

namespace velmora {
namespace guide_pipeline {

// GLSL of a one-texel-a-pixel input form whose texture holds the value in red.
extern const char* const kGreyReadPixel;
extern const char* const kGreyReadRow;

// One RGBA8 texel a pixel holding the value's float bits (unclamped): turned
// into the output's values by its fromRgbaRows, or copied as they are (R32F).
extern const ResultForm kFloatBitsResult;
extern const ResultForm kFloatBitsCopiedResult;

// The value of float bits texel `x` of a row of RGBA8 texels.
float floatOfTexel(const uint8_t* texels, int x);

// Rows of float bits texels into the output's rows, each value stored by `store`.
using StoreValueFn = void (*)(float value, uint8_t* pixel);
void fromFloatBitsRows(const uint8_t* rgba, size_t pitch, const OutputView& output, int first,
                       int count, StoreValueFn store);

// RGBA8 texels of row `y` as grey, alpha 255: each value (0..1, clamped) by `valueAt`.
using ValueAtFn = float (*)(const uint8_t* row, int x);
void greyRgbaRow(const ImageView& image, int y, uint8_t* texels, ValueAtFn valueAt);

// Rows of 32-bit float texels: each value by `valueAt` (a staged R32F form).
void floatRow(const ImageView& image, int y, uint8_t* texels, ValueAtFn valueAt);

// The row functions of a one-channel format whose values `valueAt` reads and
// `store` writes: grey RGBA8 staging, 32-bit float staging, the per-call
// read-back of float bits; and a row's pixels as they are (straight forms).
template <ValueAtFn valueAt, StoreValueFn store>
struct MapRows {
    static void toRgbaRow(const ImageView& image, int y, uint8_t* texels) {
        greyRgbaRow(image, y, texels, valueAt);
    }
    static void toFloatRow(const ImageView& image, int y, uint8_t* texels) {
        floatRow(image, y, texels, valueAt);
    }
    static void fromRgbaRows(const uint8_t* rgba, size_t pitch, const OutputView& output, int first,
                             int count) {
        fromFloatBitsRows(rgba, pitch, output, first, count, store);
    }
};
void copyPixelRow(const ImageView& image, int y, uint8_t* texels);

// The nearest 8-bit or 16-bit step of a value clamped to 0..1.
uint8_t unorm8Of(float value);
uint16_t unorm16Of(float value);

}  // namespace guide_pipeline
}  // namespace velmora
