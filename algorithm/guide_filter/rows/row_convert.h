#pragma once

// Pixel-row converters between the packed 8-bit layouts the filter moves
// through (RGB, RGBA, BGRA). Every function has a plain variant (_C) and, per
// architecture, SIMD variants of the same signature that convert whole blocks
// and leave the tail of the row to the plain one, so all variants write the
// same bytes. None reads or writes a byte outside the row it is given. Source
// and destination must not overlap, except that swapRedBlueRow may convert in
// place (src == dst). Widths below 1 convert nothing.
//
// The unqualified functions dispatch to the best variant of this CPU, chosen
// once. Internal to the library (hidden symbols).

#include <cstdint>
#include <vector>

namespace velmora {
namespace rows {

// RGB to RGBA; every alpha byte written is `alpha`.
using RgbToRgbaRowFn = void (*)(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha);
// RGBA to RGB; the alpha is dropped.
using RgbaToRgbRowFn = void (*)(const uint8_t* src, uint8_t* dst, int width);
// RGBA to BGRA (and back): red and blue exchanged, green and alpha kept.
using SwapRedBlueRowFn = void (*)(const uint8_t* src, uint8_t* dst, int width);
// The alpha of each RGBA pixel of `rgbaWithAlpha` into the same pixel of
// `dst4`; the other three bytes of `dst4` keep their values.
using CopyAlphaRowFn = void (*)(const uint8_t* rgbaWithAlpha, uint8_t* dst4, int width);

void rgbToRgbaRow(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha);
void rgbaToRgbRow(const uint8_t* src, uint8_t* dst, int width);
void swapRedBlueRow(const uint8_t* src, uint8_t* dst, int width);
void copyAlphaRow(const uint8_t* rgbaWithAlpha, uint8_t* dst4, int width);

void rgbToRgbaRow_C(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha);
void rgbaToRgbRow_C(const uint8_t* src, uint8_t* dst, int width);
void swapRedBlueRow_C(const uint8_t* src, uint8_t* dst, int width);
void copyAlphaRow_C(const uint8_t* rgbaWithAlpha, uint8_t* dst4, int width);

#if defined(__x86_64__)
// Callable only where the CPU has SSSE3 (see rowVariants).
void rgbToRgbaRow_SSSE3(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha);
void rgbaToRgbRow_SSSE3(const uint8_t* src, uint8_t* dst, int width);
void swapRedBlueRow_SSSE3(const uint8_t* src, uint8_t* dst, int width);
void copyAlphaRow_SSSE3(const uint8_t* rgbaWithAlpha, uint8_t* dst4, int width);
#endif

#if defined(__aarch64__)
// Advanced SIMD is part of the arm64 baseline.
void rgbToRgbaRow_NEON(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha);
void rgbaToRgbRow_NEON(const uint8_t* src, uint8_t* dst, int width);
void swapRedBlueRow_NEON(const uint8_t* src, uint8_t* dst, int width);
void copyAlphaRow_NEON(const uint8_t* rgbaWithAlpha, uint8_t* dst4, int width);
#endif

struct RowFunctions {
    RgbToRgbaRowFn rgbToRgba;
    RgbaToRgbRowFn rgbaToRgb;
    SwapRedBlueRowFn swapRedBlue;
    CopyAlphaRowFn copyAlpha;
};

struct RowVariant {
    const char* name;  // "C", "SSSE3", "NEON"
    RowFunctions rows;
    bool available;  // this CPU can run it
};

// Every variant built for this architecture, the plain one first and the
// preferred one last.
const std::vector<RowVariant>& rowVariants();

// The variant the unqualified functions use now.
const RowVariant& activeRowVariant();

// Test switch: true makes the unqualified functions use the plain variant.
void forcePlainRows(bool plain);

}  // namespace rows
}  // namespace velmora
