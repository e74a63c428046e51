#include "algorithm/guide_filter/transfer/image_transfer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "algorithm/guide_filter/rows/row_convert.h"
#include "common/last_error.h"

namespace velmora {
namespace guide_pipeline {
namespace {

constexpr int kRgbaBytes = 4;
constexpr int kDefaultAlignment = 4;
// Alpha of staged pixels; the shaders read only .rgb.
constexpr uint8_t kOpaque = 0xFF;
// Rows converted on the CPU (uploads through packed RGBA rows, the session's
// read-back) pass a band of about this many bytes at a time, so that the
// staging copies stay small at any image size (a whole 48 MP frame would need
// 192 MB each way). On llvmpipe bands read back faster too: 12 instead of 19
// ms at 12 MP.
constexpr size_t kBandBytes = size_t(1) << 20;

void setPixelStoreAlignment(int alignment) {
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

// How GL walks rows `stride` bytes apart: an alignment, and a row length in
// pixels when the rows are longer than their pixels (0: the width).
struct RowStore {
    int alignment = kDefaultAlignment;
    int rowLength = 0;
};

size_t roundUp(size_t bytes, int alignment) {
    const size_t a = static_cast<size_t>(alignment);
    return (bytes + a - 1) / a * a;
}

// False when no pixel store describes the rows (a stride that is not a whole
// number of pixels beyond what an alignment pads).
bool rowStoreFor(size_t stride, int width, int bytesPerPixel, int preferredAlignment,
                 RowStore* store) {
    const size_t packed = static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel);
    for (int alignment : {preferredAlignment, 4, 1, 2, 8}) {
        if (roundUp(packed, alignment) == stride) {
            *store = {alignment, 0};
            return true;
        }
    }
    const size_t length = stride / static_cast<size_t>(bytesPerPixel);
    if (stride % static_cast<size_t>(bytesPerPixel) != 0 || length > INT_MAX) return false;
    *store = {stride % kDefaultAlignment == 0 ? kDefaultAlignment : 1, static_cast<int>(length)};
    return true;
}

// Runs `transfer` with the pixel store set for `store`, then puts the
// defaults back. Both alignments change together, as the filter always did.
template <typename Transfer>
void withRowStore(const RowStore& store, GLenum rowLengthName, Transfer&& transfer) {
    if (store.alignment != kDefaultAlignment) setPixelStoreAlignment(store.alignment);
    if (store.rowLength != 0) glPixelStorei(rowLengthName, store.rowLength);
    transfer();
    if (store.rowLength != 0) glPixelStorei(rowLengthName, 0);
    if (store.alignment != kDefaultAlignment) setPixelStoreAlignment(kDefaultAlignment);
}

// One packed RGBA row of the result into output row `y`: its alpha from the
// input where the output has one to fill, then into the output's layout.
// The alpha goes through `scratch` first, so an output that is the input
// itself still gets the input's alpha.
void writeResultRow(const uint8_t* rgba, uint8_t* scratch, const OutputView& output, int y) {
    const int width = output.width;
    uint8_t* dst = output.pixels + static_cast<size_t>(y) * output.stride;
    if (output.alphaPixels != nullptr) {
        std::memcpy(scratch, rgba, static_cast<size_t>(width) * kRgbaBytes);
        rows::copyAlphaRow(output.alphaPixels + static_cast<size_t>(y) * output.alphaStride,
                           scratch, width);
        rgba = scratch;
    }
    switch (output.layout) {
        case PixelLayout::kRgb8: rows::rgbaToRgbRow(rgba, dst, width); break;
        case PixelLayout::kRgba8:
            std::memcpy(dst, rgba, static_cast<size_t>(width) * kRgbaBytes);
            break;
        case PixelLayout::kBgra8: rows::swapRedBlueRow(rgba, dst, width); break;
    }
}

// Packed RGBA rows into output rows [first, first + count); the bytes between
// rows are not written.
void writeResultRows(const uint8_t* rgba, const OutputView& output, int first, int count) {
    const size_t rgbaPitch = static_cast<size_t>(output.width) * kRgbaBytes;
    std::vector<uint8_t> scratch(output.alphaPixels != nullptr ? rgbaPitch : 0);
    for (int i = 0; i < count; ++i)
        writeResultRow(rgba + i * rgbaPitch, scratch.data(), output, first + i);
}

// Rows `pitch` bytes apart, already in the output's layout, into output rows
// [first, first + count); the bytes between rows are not written.
void copyRows(const uint8_t* rows, size_t pitch, const OutputView& output, int first, int count) {
    const size_t bytes = static_cast<size_t>(output.width) * bytesPerPixel(output.layout);
    uint8_t* dst = output.pixels + static_cast<size_t>(first) * output.stride;
    if (pitch == bytes && output.stride == bytes) {
        std::memcpy(dst, rows, bytes * static_cast<size_t>(count));
        return;
    }
    for (int i = 0; i < count; ++i)
        std::memcpy(dst + static_cast<size_t>(i) * output.stride, rows + i * pitch, bytes);
}

GLsizeiptr rgbaBytes(int width, int height) {
    return static_cast<GLsizeiptr>(width) * height * kRgbaBytes;
}

// Rows of a band of RGBA8 texel rows `width` texels wide, at most `height`.
int bandRows(int width, int height) {
    const size_t rgbaPitch = static_cast<size_t>(width) * kRgbaBytes;
    return static_cast<int>(
        std::clamp<size_t>(kBandBytes / rgbaPitch, 1, static_cast<size_t>(height)));
}

void setLinearClampFilter() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

// Rows of an RGB8 image that GL reads straight from the caller's rows as
// packedRgbTexels(width) four-byte texels: all or none but the last, whose
// padded texel would read past its 3 * width bytes (the end of the caller's
// buffer). None where the rows are not a whole number of texels apart, or
// closer than a padded row.
int directPackedRows(const ImageView& image) {
    const size_t rowBytes = static_cast<size_t>(image.width) * 3;
    const size_t texelBytes = static_cast<size_t>(packedRgbTexels(image.width)) * kRgbaBytes;
    if (image.stride % kRgbaBytes != 0 || image.stride < texelBytes ||
        image.stride / kRgbaBytes > INT_MAX)
        return 0;
    return texelBytes == rowBytes ? image.height : image.height - 1;
}

// One RGB8 row's bytes into a texel row of `pitch` bytes, the padding zeroed.
void copyPackedRow(const uint8_t* src, uint8_t* dst, int width, size_t pitch) {
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    std::memcpy(dst, src, rowBytes);
    std::memset(dst + rowBytes, 0, pitch - rowBytes);
}

}  // namespace

int bytesPerPixel(PixelLayout layout) { return layout == PixelLayout::kRgb8 ? 3 : kRgbaBytes; }

bool hasAlpha(PixelLayout layout) { return layout != PixelLayout::kRgb8; }

void ImageUpload::define(GLuint texture, const ImageView& image) {
    glBindTexture(GL_TEXTURE_2D, texture);
    setLinearClampFilter();
    RowStore store;
    if (image.layout == PixelLayout::kRgb8 &&
        rowStoreFor(image.stride, image.width, 3, image.alignment, &store)) {
        withRowStore(store, GL_UNPACK_ROW_LENGTH, [&] {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, image.width, image.height, 0, GL_RGB,
                         GL_UNSIGNED_BYTE, image.pixels);
        });
        return;
    }
    const bool direct =
        image.layout == PixelLayout::kRgba8 &&
        rowStoreFor(image.stride, image.width, kRgbaBytes, kDefaultAlignment, &store);
    withRowStore(store, GL_UNPACK_ROW_LENGTH, [&] {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, direct ? image.pixels : nullptr);
    });
    if (!direct) uploadBands(image, 0, false);
}

void ImageUpload::replace(GLuint texture, const ImageView& image) {
    RowStore store;
    glBindTexture(GL_TEXTURE_2D, texture);
    if (image.layout == PixelLayout::kRgba8 &&
        rowStoreFor(image.stride, image.width, kRgbaBytes, kDefaultAlignment, &store)) {
        withRowStore(store, GL_UNPACK_ROW_LENGTH, [&] {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width, image.height, GL_RGBA,
                            GL_UNSIGNED_BYTE, image.pixels);
        });
    } else {
        uploadBands(image, 0, false);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

void ImageUpload::replacePackedRgb(GLuint texture, const ImageView& image) {
    glBindTexture(GL_TEXTURE_2D, texture);
    const int direct = directPackedRows(image);
    if (direct > 0) {
        RowStore store;
        rowStoreFor(image.stride, packedRgbTexels(image.width), kRgbaBytes, kDefaultAlignment,
                    &store);
        withRowStore(store, GL_UNPACK_ROW_LENGTH, [&] {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, packedRgbTexels(image.width), direct,
                            GL_RGBA, GL_UNSIGNED_BYTE, image.pixels);
        });
    }
    uploadBands(image, direct, true);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void ImageUpload::uploadBands(const ImageView& image, int first, bool packed) {
    if (first >= image.height) return;
    const int texels = packed ? packedRgbTexels(image.width) : image.width;
    const int band = bandRows(texels, image.height - first);
    for (int y = first; y < image.height; y += band) {
        const int rows = std::min(band, image.height - y);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, texels, rows, GL_RGBA, GL_UNSIGNED_BYTE,
                        stagedRows(image, y, rows, packed));
    }
}

const uint8_t* ImageUpload::stagedRows(const ImageView& image, int first, int count,
                                       bool packed) {
    const int texels = packed ? packedRgbTexels(image.width) : image.width;
    const size_t pitch = static_cast<size_t>(texels) * kRgbaBytes;
    rows_.resize(pitch * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const uint8_t* src = image.pixels + static_cast<size_t>(first + i) * image.stride;
        uint8_t* dst = rows_.data() + i * pitch;
        if (packed) {
            copyPackedRow(src, dst, image.width, pitch);
            continue;
        }
        switch (image.layout) {
            case PixelLayout::kRgb8: rows::rgbToRgbaRow(src, dst, image.width, kOpaque); break;
            case PixelLayout::kRgba8: std::memcpy(dst, src, pitch); break;
            case PixelLayout::kBgra8: rows::swapRedBlueRow(src, dst, image.width); break;
        }
    }
    return rows_.data();
}

int readBackDirect(GLuint framebuffer, const OutputView& output) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    GLint readFormat = 0;
    GLint readType = 0;
    glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &readFormat);
    glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &readType);
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        VELMORA_FAIL("test velmora read back skipped, gl error 0x%x pending", error);
        return kPipelineFailed;
    }
    // OpenGL ES guarantees only GL_RGBA / GL_UNSIGNED_BYTE besides the
    // implementation's own pair; Mesa rejects GL_RGB read-back of an RGB8 framebuffer.
    RowStore store;
    const bool direct = readFormat == GL_RGB && readType == GL_UNSIGNED_BYTE &&
                        output.layout == PixelLayout::kRgb8 &&
                        rowStoreFor(output.stride, output.width, 3, output.alignment, &store);
    std::vector<uint8_t> rgba;
    if (direct) {
        withRowStore(store, GL_PACK_ROW_LENGTH, [&] {
            glReadPixels(0, 0, output.width, output.height, GL_RGB, GL_UNSIGNED_BYTE,
                         output.pixels);
        });
    } else {
        rgba.resize(static_cast<size_t>(rgbaBytes(output.width, output.height)));
        glReadPixels(0, 0, output.width, output.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    }
    error = glGetError();
    if (error != GL_NO_ERROR) {
        VELMORA_FAIL("test velmora read back fail gl error 0x%x", error);
        return kPipelineFailed;
    }
    if (!direct) writeResultRows(rgba.data(), output, 0, output.height);
    return 0;
}

int resultTexelWidth(PixelLayout layout, int width) {
    return layout == PixelLayout::kRgb8 ? packedRgbTexels(width) : width;
}

int PackBufferReadBack::read(GLuint framebuffer, const OutputView& output,
                             const std::function<bool()>& resultValid) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        VELMORA_FAIL("guide filter session read back skipped, gl error 0x%x pending", error);
        return kPipelineFailed;
    }
    const int texels = resultTexelWidth(output.layout, output.width);
    const int band = bandRows(texels, output.height);
    const GLsizeiptr size = rgbaBytes(texels, band);
    if (!buffer_) buffer_ = genBuffer();
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer_.get());
    if (size_ != size) {
        glBufferData(GL_PIXEL_PACK_BUFFER, size, nullptr, GL_STREAM_READ);
        size_ = size;
    }
    bool valid = true;
    for (int y = 0; valid && y < output.height; y += band) {
        const int rows = std::min(band, output.height - y);
        valid = readBand(output, texels, y, rows, y == 0 ? resultValid : nullptr);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (!valid) {
        VELMORA_FAIL("guide filter session read back fail");
        size_ = 0;  // defined anew next time
        return kPipelineFailed;
    }
    return 0;
}

bool PackBufferReadBack::readBand(const OutputView& output, int texels, int first, int count,
                                  const std::function<bool()>& resultValid) {
    glReadPixels(0, first, texels, count, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    const void* rows =
        glGetError() == GL_NO_ERROR
            ? glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, rgbaBytes(texels, count), GL_MAP_READ_BIT)
            : nullptr;
    const bool valid = rows != nullptr && (!resultValid || resultValid());
    if (valid)
        copyRows(static_cast<const uint8_t*>(rows), rgbaBytes(texels, 1), output, first, count);
    if (rows != nullptr) glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    return valid;
}

}  // namespace guide_pipeline
}  // namespace velmora
