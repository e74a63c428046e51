#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace velmora_tools {

// 8-bit RGB, rows packed without gaps (3 x width bytes each), first row first.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
};

// What a photo carries besides its pixels, as stored in the file.
struct ImageMetadata {
    std::vector<unsigned char> icc;   // ICC profile; kept only when it describes RGB data
    std::vector<unsigned char> exif;  // EXIF as a TIFF structure ("II*\0..." or "MM\0*...")
    std::string droppedExif;          // why the file's EXIF block was left out ("" if it was not)
    int turnedBy = 1;  // the EXIF orientation loadImage turned the pixels by (1: none)
};

enum class ImageFormat { Unknown, Png, Jpeg, Webp };

// Decoder limits, beyond what a GPU takes: the library refuses a side over its
// GL_MAX_TEXTURE_SIZE (16384 on llvmpipe and most phones) and says so. Within
// them the decoder also checks that the pixels fit in memory before it
// allocates them, so a forged header cannot make it take what is not there.
constexpr int kMaxImageSide = 65536;
constexpr long long kMaxImagePixels = 16384LL * 16384;

// PNG, JPEG or WebP, chosen by the bytes' signature. Grey, grey + alpha, palette,
// RGBA, 16-bit and CMYK images come out as 8-bit RGB (alpha is dropped).
// Returns false with a one-line reason for empty, truncated, corrupt,
// oversized or unknown data; `image` is then left empty. Never aborts the
// process. The pixels are as stored, whatever the EXIF orientation says. An
// EXIF block that is damaged (see exifStructureProblem) is left out, and
// metadata.droppedExif says why.
bool decodeImage(const unsigned char* bytes, size_t size, RgbImage& image, std::string& error);
bool decodeImage(const unsigned char* bytes, size_t size, RgbImage& image, ImageMetadata& metadata,
                 std::string& error);

// Reads a file ("-" is standard input; see readInputFile) and decodes it.
// With `upright`, the pixels are turned by the EXIF orientation and the
// orientation kept in `metadata` says 1.
bool loadImage(const std::string& path, RgbImage& image, std::string& error);
bool loadImage(const std::string& path, RgbImage& image, ImageMetadata* metadata, bool upright,
               std::string& error);

// Format named by the file name's extension (.png, .jpg, .jpeg, .webp; any case).
ImageFormat formatFromPath(const std::string& path);
// "png", "jpeg" (or "jpg") or "webp" (any case); Unknown otherwise.
ImageFormat formatFromName(const std::string& name);

struct EncodeOptions {
    ImageFormat format = ImageFormat::Unknown;  // Unknown: by the output's extension
    int jpegQuality = 95;                       // 1 ... 100: JPEG (chroma at full resolution), WebP
    int pngCompression = 4;                     // zlib level 0 ... 9; 6 costs 3x for 3 %
    const ImageMetadata* metadata = nullptr;    // ICC profile and EXIF to embed
};

// Encodes to an open stream (PNG: iCCP and eXIf chunks; JPEG: APP2 and APP1).
bool encodeImage(FILE* file, const RgbImage& image, const EncodeOptions& options,
                 std::string& error);

// Encodes and writes `path` through writeOutputFile: the whole new image or
// nothing ("-" is standard output, which needs options.format).
bool saveImage(const std::string& path, const RgbImage& image, std::string& error,
               const EncodeOptions& options = {});

}  // namespace velmora_tools
