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

// RGBA rows of the result, `pitch` bytes apart, into output rows [first,
// first + count): their alpha from the input where the output has one to
// fill, then into the output's format. The bytes between rows are not written.
void writeResultRows(uint8_t* rgba, size_t pitch, const OutputView& output, int first,
                     int count) {
    if (output.alphaPixels != nullptr)
        for (int i = 0; i < count; ++i)
            rows::copyAlphaRow(output.alphaPixels + static_cast<size_t>(first + i) * output.alphaStride,
                               rgba + i * pitch, output.width);
    output.format->fromRgbaRows(rgba, pitch, output, first, count);
}

// Rows `pitch` bytes apart, already the bytes of the output's plane, into its
// rows [first, first + count); the bytes between rows are not written.
void copyRows(const uint8_t* rows, size_t pitch, const OutputView& output, int first, int count) {
    const Plane<uint8_t>& plane = output.planes[0];
    const size_t bytes =
        static_cast<size_t>(output.width) * output.format->planes[0].bytesPerPixel;
    uint8_t* dst = plane.row(first);
    if (pitch == bytes && plane.stride == bytes) {
        std::memcpy(dst, rows, bytes * static_cast<size_t>(count));
        return;
    }
    for (int i = 0; i < count; ++i)
        std::memcpy(dst + static_cast<size_t>(i) * plane.stride, rows + i * pitch, bytes);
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

// Linear, or nearest for 32-bit floats (their linear filter needs
// OES_texture_float_linear; the stages fetch their texels).
void setClampFilter(const TexelFormat& texel) {
    const GLint filter = texel.type == GL_FLOAT ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

// A one-channel image read as grey (vec3(r)) by the passes that sample the
// texture as a colour: red in green and blue too. Only for the library's own
// textures (per call).
void readAsGrey() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_G, GL_RED);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
}

constexpr TexelFormat kRgba8Texel = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, kRgbaBytes};

// Rows of a plane (`rowBytes` a row, `stride` apart) that GL reads straight
// from the caller's rows as `texels` four-byte texels: all or none but the
// last, whose padded texel would read past its bytes (the end of the caller's
// buffer). None where the rows are not a whole number of texels apart, or
// closer than a padded row.
int directByteRows(size_t rowBytes, size_t stride, int texels, int height) {
    const size_t texelBytes = static_cast<size_t>(texels) * kRgbaBytes;
    if (stride % kRgbaBytes != 0 || stride < texelBytes || stride / kRgbaBytes > INT_MAX) return 0;
    return texelBytes == rowBytes ? height : height - 1;
}

// One row's bytes into a texel row of `pitch` bytes, the padding zeroed.
void copyByteRow(const uint8_t* src, uint8_t* dst, size_t rowBytes, size_t pitch) {
    std::memcpy(dst, src, rowBytes);
    std::memset(dst + rowBytes, 0, pitch - rowBytes);
}

// The bytes of a row of plane `p` of the image.
size_t planeRowBytes(const ImageView& image, int p) {
    const PlaneFormat& plane = image.format->planes[p];
    return static_cast<size_t>(planeSize(plane, image.width)) * plane.bytesPerPixel;
}

}  // namespace

void ImageUpload::define(GLuint texture, const ImageView& image) {
    glBindTexture(GL_TEXTURE_2D, texture);
    if (image.format->channels == 1) readAsGrey();
    RowStore store;
    const PixelFormat& format = *image.format;
    const TexelFormat* straight = format.straight;
    const Plane<const uint8_t>& plane = image.planes[0];
    if (straight != nullptr &&
        rowStoreFor(plane.stride, image.width, straight->bytes, image.alignment, &store)) {
        setClampFilter(*straight);
        withRowStore(store, GL_UNPACK_ROW_LENGTH, [&] {
            glTexImage2D(GL_TEXTURE_2D, 0, straight->internalFormat, image.width, image.height, 0,
                         straight->format, straight->type, plane.pixels);
        });
        return;
    }
    // Staged into the texels of the format's own form where it stages them
    // itself (a map's values, deeper than 8 bits or floats), else into RGBA8 texels.
    const FormTexture& own = format.input->textures[0];
    const bool ownTexels = format.input->stageRow != nullptr && own.upload != RowUpload::kAsBytes;
    const TexelFormat& texel = ownTexels ? own.texel : kRgba8Texel;
    setClampFilter(texel);
    glTexImage2D(GL_TEXTURE_2D, 0, texel.internalFormat, image.width, image.height, 0, texel.format,
                 texel.type, nullptr);
    uploadBands(image,
                {ownTexels ? format.input->stageRow : format.toRgbaRow, 0, image.width,
                 image.height, &texel},
                0);
}

void ImageUpload::replace(GLuint texture, const ImageView& image, const FormTexture& t,
                          StageRowFn stage) {
    glBindTexture(GL_TEXTURE_2D, texture);
    const Plane<const uint8_t>& plane = image.planes[t.plane];
    const int width = planeSize(image.format->planes[t.plane], image.width);
    const int height = planeSize(image.format->planes[t.plane], image.height);
    const int texels = t.texelsPerRow(width);
    int direct = 0;
    RowStore store;
    if (t.upload == RowUpload::kAsBytes) {
        direct = directByteRows(planeRowBytes(image, t.plane), plane.stride, texels, height);
        if (direct > 0) rowStoreFor(plane.stride, texels, t.texel.bytes, kDefaultAlignment, &store);
    } else if (t.upload == RowUpload::kPlaneBytes) {
        if (rowStoreFor(plane.stride, texels, t.texel.bytes, 1, &store)) direct = height;
    } else if (t.upload == RowUpload::kStraight) {
        const TexelFormat* straight = image.format->straight;
        const bool same = straight != nullptr && straight->internalFormat == t.texel.internalFormat;
        if (same && rowStoreFor(plane.stride, texels, t.texel.bytes, kDefaultAlignment, &store))
            direct = height;
    }
    if (direct > 0) {
        withRowStore(store, GL_UNPACK_ROW_LENGTH, [&] {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texels, direct, t.texel.format, t.texel.type,
                            plane.pixels);
        });
    }
    if (t.upload == RowUpload::kPlaneBytes) {
        uploadPlaneRows(plane, t, texels, height, direct);
        glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    const bool bytes = t.upload == RowUpload::kAsBytes;
    const StageRowFn staging = bytes ? nullptr : (stage != nullptr ? stage : image.format->toRgbaRow);
    uploadBands(image, {staging, t.plane, texels, height, &t.texel}, direct);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void ImageUpload::uploadPlaneRows(const Plane<const uint8_t>& plane, const FormTexture& t,
                                  int texels, int height, int first) {
    if (first >= height) return;
    const size_t rowBytes = static_cast<size_t>(texels) * t.texel.bytes;
    rows_.resize(rowBytes * static_cast<size_t>(height - first));
    for (int y = first; y < height; ++y)
        std::memcpy(rows_.data() + (y - first) * rowBytes, plane.row(y), rowBytes);
    withRowStore({1, 0}, GL_UNPACK_ROW_LENGTH, [&] {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, texels, height - first, t.texel.format,
                        t.texel.type, rows_.data());
    });
}

void ImageUpload::uploadBands(const ImageView& image, const Staging& staging, int first) {
    if (first >= staging.height) return;
    const int band = bandRows(staging.texels, staging.height - first);
    const TexelFormat& texel = staging.texel != nullptr ? *staging.texel : kRgba8Texel;
    // Staged rows are tight: one-byte texels need an alignment of 1.
    if (texel.bytes != kRgbaBytes) setPixelStoreAlignment(1);
    for (int y = first; y < staging.height; y += band) {
        const int rows = std::min(band, staging.height - y);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, staging.texels, rows, texel.format, texel.type,
                        stagedRows(image, staging, y, rows));
    }
    if (texel.bytes != kRgbaBytes) setPixelStoreAlignment(kDefaultAlignment);
}

const uint8_t* ImageUpload::stagedRows(const ImageView& image, const Staging& staging, int first,
                                       int count) {
    const int texelBytes = staging.texel != nullptr ? staging.texel->bytes : kRgbaBytes;
    const size_t pitch = static_cast<size_t>(staging.texels) * texelBytes;
    rows_.resize(pitch * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        uint8_t* dst = rows_.data() + i * pitch;
        if (staging.stage != nullptr)
            staging.stage(image, first + i, dst);
        else
            copyByteRow(image.planes[staging.plane].row(first + i), dst,
                        planeRowBytes(image, staging.plane), pitch);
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
    const TexelFormat* straight = output.format->readStraight;
    const bool direct =
        straight != nullptr && readFormat == static_cast<GLint>(straight->format) &&
        readType == static_cast<GLint>(straight->type) &&
        rowStoreFor(output.planes[0].stride, output.width, straight->bytes, output.alignment,
                    &store);
    std::vector<uint8_t> rgba;
    if (direct) {
        withRowStore(store, GL_PACK_ROW_LENGTH, [&] {
            glReadPixels(0, 0, output.width, output.height, straight->format, straight->type,
                         output.planes[0].pixels);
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
    if (!direct)
        writeResultRows(rgba.data(), static_cast<size_t>(output.width) * kRgbaBytes, output, 0,
                        output.height);
    return 0;
}

int PackBufferReadBack::read(GLuint framebuffer, const OutputView& output, const ResultForm& form,
                             const std::function<bool()>& resultValid) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        VELMORA_FAIL("guide filter session read back skipped, gl error 0x%x pending", error);
        return kPipelineFailed;
    }
    const int texels = form.texture.texelsPerRow(output.width);
    int band = bandRows(texels, output.height);
    // A format that converts rows may take two at a time (4:2:0 chroma).
    if (!form.copiedAsBytes && band < output.height) band += band & 1;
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
        valid = readBand(output, form, texels, y, rows, y == 0 ? resultValid : nullptr);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (!valid) {
        VELMORA_FAIL("guide filter session read back fail");
        size_ = 0;  // defined anew next time
        return kPipelineFailed;
    }
    return 0;
}

bool PackBufferReadBack::readBand(const OutputView& output, const ResultForm& form, int texels,
                                  int first, int count,
                                  const std::function<bool()>& resultValid) {
    glReadPixels(0, first, texels, count, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    const void* rows =
        glGetError() == GL_NO_ERROR
            ? glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, rgbaBytes(texels, count), GL_MAP_READ_BIT)
            : nullptr;
    const bool valid = rows != nullptr && (!resultValid || resultValid());
    const size_t pitch = static_cast<size_t>(rgbaBytes(texels, 1));
    if (valid && form.copiedAsBytes)
        copyRows(static_cast<const uint8_t*>(rows), pitch, output, first, count);
    else if (valid) {
        // The mapping is read-only; the alpha goes in on a copy.
        const uint8_t* band = static_cast<const uint8_t*>(rows);
        converted_.assign(band, band + pitch * static_cast<size_t>(count));
        writeResultRows(converted_.data(), pitch, output, first, count);
    }
    if (rows != nullptr) glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    return valid;
}

}  // namespace guide_pipeline
}  // namespace velmora
