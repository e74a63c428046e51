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

#include "algorithm/guide_filter/pipeline/filter_request.h"
#include "common/gl_object.h"

namespace velmora {
namespace guide_pipeline {

// Pixel layouts of caller images; the filter takes RGB8 today.
enum class PixelLayout { kRgb8 };

// A caller image: `height` rows of `width` pixels, `stride` bytes apart,
// which is what the pixel-store `alignment` gives for such rows (the direct
// GL transfers hand that to the driver).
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
};

// The three images of a request with the row pitch rule of guideFilterGpu.
ImageView inputView(const SGuideFilterInfo& info, const FilterGeometry& geometry);
ImageView guideView(const SGuideFilterInfo& info);
OutputView outputView(const SGuideFilterInfo& info, const FilterGeometry& geometry);

// Defines `texture` (bound, left bound) as GL_RGB from the image; the
// pixel-store alignment is the image's and 4 again afterwards.
void uploadRgbImage(GLuint texture, const ImageView& image);

// Uploads through RGBA rows into an RGBA8 texture that has its storage.
class StagedUpload {
public:
    void upload(GLuint texture, const ImageView& image);

private:
    std::vector<uint8_t> rows_;  // RGBA rows of the image being uploaded
};

// Reads the framebuffer's colour attachment 0 into `output`: as GL_RGB when
// the context offers it, else as RGBA packed on the CPU. 0, or
// kPipelineFailed with `output` untouched when a GL error is pending or the
// read fails.
int readBackDirect(GLuint framebuffer, const OutputView& output);

// Reads through a pixel pack buffer kept across frames. `resultValid` is
// asked once the pixels are mapped, before `output` is written.
class PackBufferReadBack {
public:
    int read(GLuint framebuffer, const OutputView& output,
             const std::function<bool()>& resultValid);
    // Forgets the buffer without deleting it (its context is gone).
    void abandon() { buffer_.release(); }

private:
    GlBuffer buffer_;
    GLsizeiptr size_ = 0;
};

}  // namespace guide_pipeline
}  // namespace velmora
