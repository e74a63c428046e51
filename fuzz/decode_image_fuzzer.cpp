// Fuzz target: the command-line tool's image loader (decodeImage, with the
// EXIF orientation read and reset through libexif) on arbitrary bytes, seeded
// with tiny valid PNG and JPEG files (make_image_seeds).
//
// Whatever the bytes, decodeImage returns; the sanitizers catch any read or
// write outside its buffers. On success the image has 1 ... kMaxImageSide
// columns and rows, at most kMaxImagePixels pixels and exactly 3 bytes each; on
// failure the image is empty and the reason is one non-empty line. Decoding the
// same bytes twice gives the same pixels (a decoder that used uninitialised
// memory would not). Turning a decoded image by its orientation keeps or swaps
// its sides, and EXIF whose orientation was reset reads as orientation 1.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/velmora_filter/image_io.h"
#include "tools/velmora_filter/orientation.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& error) {
    std::fprintf(stderr, "decodeImage: %s (error text \"%s\")\n", what, error.c_str());
    std::abort();
}

void checkDecoded(const velmora_tools::RgbImage& image, const std::string& error) {
    if (image.width < 1 || image.height < 1 || image.width > velmora_tools::kMaxImageSide ||
        image.height > velmora_tools::kMaxImageSide ||
        static_cast<long long>(image.width) * image.height > velmora_tools::kMaxImagePixels)
        fail("decoded size outside the limits", error);
    if (image.pixels.size() != static_cast<size_t>(image.width) * image.height * 3)
        fail("pixel buffer does not match the size", error);
}

void checkRefused(const velmora_tools::RgbImage& image, const std::string& error) {
    if (image.width != 0 || image.height != 0 || !image.pixels.empty())
        fail("refused data left an image behind", error);
    if (error.empty() || error.find('\n') != std::string::npos)
        fail("refusal without a one-line reason", error);
}

void checkOrientation(const velmora_tools::RgbImage& image, const std::vector<unsigned char>& exif) {
    const int orientation = velmora_tools::exifOrientation(exif);
    if (orientation < 1 || orientation > 8) fail("orientation outside 1 ... 8", "");
    const velmora_tools::RgbImage upright = velmora_tools::orientUpright(image, orientation);
    const bool swapped = orientation >= 5;
    if (upright.width != (swapped ? image.height : image.width) ||
        upright.height != (swapped ? image.width : image.height) || upright.pixels.size() != image.pixels.size())
        fail("turned image has the wrong size", "");
    if (velmora_tools::exifOrientation(velmora_tools::exifWithOrientationReset(exif)) != 1)
        fail("reset EXIF still has an orientation other than 1", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora_tools::RgbImage image;
    velmora_tools::ImageMetadata metadata;
    std::string error;
    const bool ok = velmora_tools::decodeImage(data, size, image, metadata, error);
    if (ok) {
        checkDecoded(image, error);
        checkOrientation(image, metadata.exif);
    } else {
        checkRefused(image, error);
    }

    velmora_tools::RgbImage again;
    std::string againError;
    if (velmora_tools::decodeImage(data, size, again, againError) != ok ||
        again.width != image.width || again.height != image.height || again.pixels != image.pixels)
        fail("a second decode of the same bytes differs", error);
    return 0;
}
