/*
 * Reads grey PNGs from memory into packed maps and writes maps, or a photo joined with one,
 * through libpng. Both directions go through callbacks, and a libpng error jumps back to the
 * setjmp in the function that began the work, which frees the structs and returns false. Samples
 * are swapped on little-endian machines both ways, so 16-bit values stay in machine order between
 * decoding and encoding.
 */
#include "tools/velmora_filter/map_png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "tools/velmora_filter/file_access.h"

namespace velmora_tools {
namespace {

constexpr size_t kSignatureBytes = 8;
// 8 signature bytes, 4 of length, 4 of type, 4 of width, 4 of height and 1 of depth come before
// it: 25.
constexpr size_t kColourTypeAt = 25;  // in IHDR, after the signature, its length and type, size, depth

struct Reader {
    const std::vector<unsigned char>* bytes;
    size_t offset = 0;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    // Comparing with what is left, not adding to the offset, cannot overflow, and the offset never
    // passes the size. png_error does not return, so the copy below runs only when enough bytes
    // remain.
    if (count > reader->bytes->size() - reader->offset) png_error(png, "file is truncated");
    std::memcpy(out, reader->bytes->data() + reader->offset, count);
    reader->offset += count;
}

void writeToFile(png_structp png, png_bytep data, png_size_t count) {
    if (std::fwrite(data, 1, count, static_cast<FILE*>(png_get_io_ptr(png))) != count)
        png_error(png, "write failed");
}

void flushFile(png_structp png) { std::fflush(static_cast<FILE*>(png_get_io_ptr(png))); }

bool littleEndian() {
    const uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// Rows of `rowBytes` each, `channels` samples of `depth` bits a pixel, as a PNG of `colourType`.
bool encodePng(FILE* file, int width, int height, int depth, int colourType, const unsigned char* rows,
               size_t rowBytes, int compression, std::string& error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // A null `info` ends the test before png_jmpbuf can touch a null `png`. setjmp gives 0 at
    // first; a later png_error, such as one from a short write, lands here again with a nonzero
    // value and takes the same cleanup.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "cannot encode PNG";
        return false;
    }
    png_set_write_fn(png, file, writeToFile, flushFile);
    png_set_compression_level(png, compression);
    png_set_IHDR(png, info, width, height, depth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    // PNG stores 16-bit samples big-endian.
    if (depth == 16 && littleEndian()) png_set_swap(png);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rows + static_cast<size_t>(y) * rowBytes));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

// Looks only at the signature and one header byte, without decoding, so true does not promise that
// the rest is intact. At least 26 bytes are needed for that byte to exist. Palette and RGB files
// give false.
bool isOneChannelPng(const std::vector<unsigned char>& bytes) {
    if (bytes.size() <= kColourTypeAt || png_sig_cmp(bytes.data(), 0, kSignatureBytes) != 0)
        return false;
    const unsigned char colourType = bytes[kColourTypeAt];
    return colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA;
}

bool decodeMapPng(const std::vector<unsigned char>& bytes, MapImage& map, std::string& error) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    Reader reader{&bytes};
    // Declared ahead of the setjmp so that an error jump does not pass over its destructor.
    std::vector<png_bytep> rows;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = "corrupt or truncated PNG";
        return false;
    }
    png_set_read_fn(png, &reader, readFromMemory);
    png_read_info(png, info);
    const long long width = png_get_image_width(png, info);
    const long long height = png_get_image_height(png, info);
    // Checked before the pixels are allocated, so a huge size in the header costs no memory. The
    // product is taken in long long, and passing the check lets both sides be stored as int.
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide ||
        width * height > kMaxImagePixels) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = "PNG size " + std::to_string(width) + "x" + std::to_string(height) + " is out of range";
        return false;
    }
    map.width = static_cast<int>(width);
    map.height = static_cast<int>(height);
    // Taken from the file's own depth before the conversions below: 16 stays 16, while 1, 2, 4 and
    // 8 all become 8. A 1-bit sample of 1 is widened to 255.
    map.bitDepth = png_get_bit_depth(png, info) == 16 ? 16 : 8;
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_strip_alpha(png);
    if (map.bitDepth == 16 && littleEndian()) png_set_swap(png);
    png_set_interlace_handling(png);
    // Has to follow all the conversions requested above, as it makes libpng apply them to the row
    // layout. Each row is then one sample a pixel for grey input, which is what `rowBytes` counts.
    png_read_update_info(png, info);
    const size_t rowBytes = static_cast<size_t>(map.width) * (map.bitDepth / 8);
    map.pixels.assign(rowBytes * map.height, 0);
    rows.resize(map.height);
    // An interlaced image is filled in over several passes, so libpng gets pointers to all rows at
    // once.
    for (int y = 0; y < map.height; ++y) rows[y] = map.pixels.data() + y * rowBytes;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool saveMapPng(const std::string& path, const MapImage& map, int compression, std::string& error) {
    const size_t rowBytes = static_cast<size_t>(map.width) * (map.bitDepth / 8);
    return writeOutputFile(
        path,
        [&](FILE* file, std::string& writeError) {
            return encodePng(file, map.width, map.height, map.bitDepth, PNG_COLOR_TYPE_GRAY,
                             map.pixels.data(), rowBytes, compression, writeError);
        },
        error);
}

// The map must have at least as many pixels as the photo, since one index walks both. Colours are
// copied as they are, not multiplied by the alpha.
bool savePhotoWithAlphaPng(const std::string& path, const RgbImage& photo, const MapImage& map,
                           int compression, std::string& error) {
    std::vector<unsigned char> rgba(static_cast<size_t>(photo.width) * photo.height * 4);
    const int step = map.bitDepth / 8;
    for (size_t i = 0; i < static_cast<size_t>(photo.width) * photo.height; ++i) {
        std::memcpy(&rgba[i * 4], &photo.pixels[i * 3], 3);
        uint16_t value = map.pixels[i * step];
        if (step == 2) std::memcpy(&value, &map.pixels[i * 2], 2);
        // The value is in machine order, so the shift gives the high byte on either kind of
        // machine: 0xABCD becomes 0xAB. An 8-bit value passes unchanged.
        rgba[i * 4 + 3] = static_cast<unsigned char>(step == 2 ? value >> 8 : value);
    }
    return writeOutputFile(
        path,
        [&](FILE* file, std::string& writeError) {
            return encodePng(file, photo.width, photo.height, 8, PNG_COLOR_TYPE_RGBA, rgba.data(),
                             static_cast<size_t>(photo.width) * 4, compression, writeError);
        },
        error);
}

}  // namespace velmora_tools
