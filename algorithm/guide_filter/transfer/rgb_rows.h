#pragma once

// RGB <-> RGBA rows for the staged transfers: SSSE3 blocks where the CPU has
// them (x86-64), word loops for the rest. Internal to the library.

#include <cstdint>

namespace velmora {
namespace guide_pipeline {

// `width` RGB pixels into RGBA pixels with alpha `alpha`.
void rgbToRgbaRow(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha);
// `width` RGBA pixels into RGB pixels; nothing past the row is written.
void rgbaToRgbRow(const uint8_t* src, uint8_t* dst, int width);

}  // namespace guide_pipeline
}  // namespace velmora
