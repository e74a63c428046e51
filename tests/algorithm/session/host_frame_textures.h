#pragma once

// Textures as a host makes them in its current context, for the texture and
// external frame tests: filled from RGB rows, outputs pre-filled with a
// sentinel, and read back as RGBA.

#include <GLES3/gl31.h>

#include <cstdint>
#include <vector>

#include "../guide_filter/filter_test_images.h"

namespace velmora_test {

constexpr uint8_t kHostAlpha = 0x37;       // alpha of the host's RGBA inputs: ignored
constexpr uint8_t kOutputSentinel = 0xA5;  // what the host's output holds before a frame

// One frame's textures, made in the host's current context.
struct HostFrameTextures {
    GLuint input = 0, guide = 0, output = 0;
    ~HostFrameTextures() {
        const GLuint names[] = {input, guide, output};
        glDeleteTextures(3, names);
    }
};

// RGB rows (pitch `image.pitch`) as tightly packed RGBA or RGB rows.
inline std::vector<uint8_t> packedRows(const RgbImage& image, bool rgba) {
    const int channels = rgba ? 4 : 3;
    std::vector<uint8_t> rows(static_cast<size_t>(image.width) * image.height * channels);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            uint8_t* to = &rows[(static_cast<size_t>(y) * image.width + x) * channels];
            const uint8_t* from = &image.bytes[y * image.pitch + x * 3];
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            if (rgba) to[3] = kHostAlpha;
        }
    return rows;
}

// A host texture as a host would make it: its own storage and its own
// (nearest) filtering, which the filter must not use.
inline GLuint hostTexture(GLenum internalFormat, int width, int height, const void* pixels) {
    const bool rgba = internalFormat == GL_RGBA8;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, rgba ? GL_RGBA : GL_RGB,
                 GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

inline GLuint imageTexture(GLenum internalFormat, const RgbImage& image) {
    const std::vector<uint8_t> rows = packedRows(image, internalFormat == GL_RGBA8);
    return hostTexture(internalFormat, image.width, image.height, rows.data());
}

// The host's output: mutable storage (the quad combine draws into it), or
// immutable RGBA8 storage (the compute combine stores into it).
inline GLuint outputTexture(int width, int height, bool immutable = false) {
    const std::vector<uint8_t> sentinel(static_cast<size_t>(width) * height * 4, kOutputSentinel);
    if (!immutable) return hostTexture(GL_RGBA8, width, height, sentinel.data());
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE,
                    sentinel.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// RGBA of a texture's level 0, read in the host's current context.
inline std::vector<uint8_t> readRgba(GLuint texture, int width, int height) {
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 0);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return pixels;
}

}  // namespace velmora_test
