#include "algorithm/guide_filter/transfer/image_transfer.h"

#include "algorithm/guide_filter/rows/row_convert.h"
#include "common/velmora_log_internal.h"

namespace velmora {
namespace guide_pipeline {
namespace {

constexpr int kRgbaBytes = 4;
constexpr int kDefaultAlignment = 4;
// Alpha of staged pixels; the shaders read only .rgb.
constexpr uint8_t kOpaque = 0xFF;

void setPixelStoreAlignment(int alignment) {
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

// Packed RGBA rows into the output's RGB rows; the bytes between rows are not written.
void packRgbaRows(const uint8_t* rgba, const OutputView& output) {
    const size_t rgbaPitch = static_cast<size_t>(output.width) * kRgbaBytes;
    for (int y = 0; y < output.height; ++y)
        rows::rgbaToRgbRow(rgba + y * rgbaPitch, output.pixels + y * output.stride, output.width);
}

GLsizeiptr rgbaBytes(int width, int height) {
    return static_cast<GLsizeiptr>(width) * height * kRgbaBytes;
}

}  // namespace

ImageView inputView(const SGuideFilterInfo& info, const FilterGeometry& g) {
    return {info.input, g.srcWidth, g.srcHeight, rgbRowPitch(g.srcWidth, g.alignment),
            g.alignment, PixelLayout::kRgb8};
}

ImageView guideView(const SGuideFilterInfo& info) {
    return {info.guide, info.smallWidth, info.smallHeight,
            rgbRowPitch(info.smallWidth, kDefaultAlignment), kDefaultAlignment, PixelLayout::kRgb8};
}

OutputView outputView(const SGuideFilterInfo& info, const FilterGeometry& g) {
    return {info.output, g.srcWidth, g.srcHeight, rgbRowPitch(g.srcWidth, g.alignment),
            g.alignment, PixelLayout::kRgb8};
}

void uploadRgbImage(GLuint texture, const ImageView& image) {
    const int alignment = image.alignment;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    if (alignment != kDefaultAlignment) setPixelStoreAlignment(alignment);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, image.width, image.height, 0, GL_RGB, GL_UNSIGNED_BYTE,
                 image.pixels);
    if (alignment != kDefaultAlignment) setPixelStoreAlignment(kDefaultAlignment);
}

void StagedUpload::upload(GLuint texture, const ImageView& image) {
    const size_t rgbaPitch = static_cast<size_t>(image.width) * kRgbaBytes;
    rows_.resize(rgbaPitch * static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y)
        rows::rgbToRgbaRow(image.pixels + y * image.stride, rows_.data() + y * rgbaPitch, image.width,
                     kOpaque);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE,
                    rows_.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

int readBackDirect(GLuint framebuffer, const OutputView& output) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    GLint readFormat = 0;
    GLint readType = 0;
    glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &readFormat);
    glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &readType);
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        VELMORA_LOGE("test velmora read back skipped, gl error 0x%x pending", error);
        return kPipelineFailed;
    }
    // OpenGL ES guarantees only GL_RGBA / GL_UNSIGNED_BYTE besides the
    // implementation's own pair; Mesa rejects GL_RGB read-back of an RGB8 framebuffer.
    const bool direct = readFormat == GL_RGB && readType == GL_UNSIGNED_BYTE;
    const int alignment = output.alignment;
    std::vector<uint8_t> rgba;
    if (direct) {
        if (alignment != kDefaultAlignment) setPixelStoreAlignment(alignment);
        glReadPixels(0, 0, output.width, output.height, GL_RGB, GL_UNSIGNED_BYTE, output.pixels);
        if (alignment != kDefaultAlignment) setPixelStoreAlignment(kDefaultAlignment);
    } else {
        rgba.resize(static_cast<size_t>(rgbaBytes(output.width, output.height)));
        glReadPixels(0, 0, output.width, output.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    }
    error = glGetError();
    if (error != GL_NO_ERROR) {
        VELMORA_LOGE("test velmora read back fail gl error 0x%x", error);
        return kPipelineFailed;
    }
    if (!direct) packRgbaRows(rgba.data(), output);
    return 0;
}

int PackBufferReadBack::read(GLuint framebuffer, const OutputView& output,
                             const std::function<bool()>& resultValid) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        VELMORA_LOGE("guide filter session read back skipped, gl error 0x%x pending", error);
        return kPipelineFailed;
    }
    const GLsizeiptr size = rgbaBytes(output.width, output.height);
    if (!buffer_) buffer_ = genBuffer();
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer_.get());
    if (size_ != size) {
        glBufferData(GL_PIXEL_PACK_BUFFER, size, nullptr, GL_STREAM_READ);
        size_ = size;
    }
    glReadPixels(0, 0, output.width, output.height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    const void* rgba = glGetError() == GL_NO_ERROR
                           ? glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, size, GL_MAP_READ_BIT)
                           : nullptr;
    const bool valid = rgba != nullptr && resultValid();
    if (valid) packRgbaRows(static_cast<const uint8_t*>(rgba), output);
    if (rgba != nullptr) glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (!valid) {
        VELMORA_LOGE("guide filter session read back fail");
        size_ = 0;  // defined anew next time
        return kPipelineFailed;
    }
    return 0;
}

}  // namespace guide_pipeline
}  // namespace velmora
