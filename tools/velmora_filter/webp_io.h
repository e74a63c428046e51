#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "tools/velmora_filter/image_io.h"

namespace velmora_tools {

// "RIFF", a size, "WEBP".
bool isWebp(const unsigned char* bytes, size_t size);

// The still image's size from its header; false for data libwebp cannot read.
bool webpSize(const unsigned char* bytes, size_t size, int& width, int& height);

// Decodes a still WebP (lossy or lossless; alpha is dropped) into 8-bit RGB,
// with its ICC profile and EXIF (the TIFF structure). The caller has checked
// the size webpSize gave. An animation is refused.
bool decodeWebp(const unsigned char* bytes, size_t size, RgbImage& image, ImageMetadata& metadata,
                std::string& error);

// Lossy WebP at options.jpegQuality (1-100), with ICC and EXIF chunks.
bool encodeWebp(FILE* file, const RgbImage& image, const EncodeOptions& options, std::string& error);

}  // namespace velmora_tools
