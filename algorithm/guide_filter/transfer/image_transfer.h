#pragma once

// Moving images between the caller's buffers and the filter's textures.
// Images are described by views, so that row strides and pixel layouts other
// than packed RGB8 plug in here without touching the passes. Internal to the
// library.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <GLES3/gl31.h>

#include "algorithm/velmora_status.h"
#include "common/gl_object.h"

namespace velmora {
namespace guide_pipeline {

// Pixel layouts of caller images, 8 bits a channel in the order of the name.
enum class PixelLayout { kRgb8, kRgba8, kBgra8 };
int bytesPerPixel(PixelLayout layout);
bool hasAlpha(PixelLayout layout);

// A caller image: `height` rows of `width` pixels, `stride` bytes apart.
// `alignment` is the pixel-store alignment tried first for such rows (the
// row rule of guideFilterGpu gives it; the direct GL transfers hand it to the
// driver when it describes the rows).
struct ImageView {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    size_t stride = 0;
    int alignment = 4;
    PixelLayout layout = PixelLayout::kRgb8;
};
struct OutputView {
    uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    size_t stride = 0;
    int alignment = 4;
    PixelLayout layout = PixelLayout::kRgb8;
    // Four-channel outputs take their alpha from here (the input, of the same
    // size, with an alpha channel); null: alpha 255.
    const uint8_t* alphaPixels = nullptr;
    size_t alphaStride = 0;
};

// The three images of one run.
struct FilterImages {
    ImageView input;
    ImageView guide;
    OutputView output;
};

// Uploads caller images: straight from the caller's rows where GL can read
// them as they are, else through packed RGBA rows converted and uploaded a
// band of rows at a time. The pixel store is at its defaults (alignment 4, no
// row length) again afterwards.
class ImageUpload {
public:
    // Defines `texture` (bound, left bound) from the image: GL_RGB for RGB8
    // rows, else RGBA8; linear filtering, clamped to the edge.
    void define(GLuint texture, const ImageView& image);
    // Replaces the pixels of `texture`, an RGBA8 texture with its storage.
    void replace(GLuint texture, const ImageView& image);

private:
    // Into rows of the bound texture, band by band through rows_.
    void uploadRgbaBands(const ImageView& image);
    // Rows [first, first + count) of the image as packed RGBA rows in rows_.
    const uint8_t* rgbaRows(const ImageView& image, int first, int count);
    std::vector<uint8_t> rows_;  // RGBA rows of the band being uploaded
};

// Reads the framebuffer's colour attachment 0 into `output`: as GL_RGB when
// the context offers it and the output is RGB8 rows it can describe, else as
// RGBA converted on the CPU. 0, or
// kPipelineFailed with `output` untouched when a GL error is pending or the
// read fails.
int readBackDirect(GLuint framebuffer, const OutputView& output);

// Reads through a pixel pack buffer kept across frames, one band of rows at a
// time (the buffer holds one band). The framebuffer holds the output's own
// bytes in RGBA8 texels from its first column (resultTexelWidth of them a
// row), so each row is copied as it is. `resultValid` is asked once the first
// band is mapped, before `output` is written: on kPipelineFailed the output
// is untouched when the first band failed, and holds the frame's result in
// the rows before the band that failed otherwise.
// Texels of an RGBA8 row that hold a row of `width` pixels of `layout`:
// RGB8 rows packed, four pixels in three texels.
int resultTexelWidth(PixelLayout layout, int width);

class PackBufferReadBack {
public:
    int read(GLuint framebuffer, const OutputView& output,
             const std::function<bool()>& resultValid);
    // Forgets the buffer without deleting it (its context is gone).
    void abandon() { buffer_.release(); }

private:
    // Rows [first, first + count), `texels` wide, through the bound buffer into `output`;
    // false when GL fails or `resultValid` (when given) says no.
    bool readBand(const OutputView& output, int texels, int first, int count,
                  const std::function<bool()>& resultValid);
    GlBuffer buffer_;
    GLsizeiptr size_ = 0;
};

}  // namespace guide_pipeline
}  // namespace velmora
