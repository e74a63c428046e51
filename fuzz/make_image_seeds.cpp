// Writes the seed corpus of decode_image_fuzzer: tiny valid PNG files of every
// colour type the loader converts (RGB, grey of 1 and 8 bits, grey + alpha,
// palette with transparency, interlaced 16-bit RGBA) and JPEG files (baseline
// RGB, greyscale, progressive), each a few pixels large, plus one-row images
// at and just past the loader's side limit (kMaxImageSide).
//   make_image_seeds DIR

#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "tools/velmora_filter/image_io.h"

namespace {

// channels must agree with colorType: pngRow sizes a row from channels, while libpng derives the
// bytes it reads from colorType and bitDepth.
struct PngSeed {
    const char* name;
    int width, height, bitDepth, colorType, interlace;
    int channels;  // samples per pixel
};

constexpr PngSeed kPngSeeds[] = {
    {"rgb8.png", 3, 2, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, 3},
    {"grey1.png", 9, 2, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, 1},
    {"grey8.png", 2, 3, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, 1},
    {"grey_alpha8.png", 2, 2, 8, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_INTERLACE_NONE, 2},
    {"palette8.png", 3, 3, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, 1},
    {"rgba16_interlaced.png", 5, 4, 16, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7, 4},
    {"rgb8_1x1.png", 1, 1, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, 3},
    {"grey1_widest.png", velmora_tools::kMaxImageSide, 1, 1, PNG_COLOR_TYPE_GRAY,
     PNG_INTERLACE_NONE, 1},
    {"grey1_too_wide.png", velmora_tools::kMaxImageSide + 1, 1, 1, PNG_COLOR_TYPE_GRAY,
     PNG_INTERLACE_NONE, 1},
};

// Row bytes of a pattern that varies in every sample.
std::vector<unsigned char> pngRow(const PngSeed& seed, int y) {
    const size_t bits = static_cast<size_t>(seed.width) * seed.channels * seed.bitDepth;
    // Rounds up to whole bytes, as a PNG row ends on a byte boundary: the 9 one-bit pixels of
    // grey1.png take (9 + 7) / 8 = 2 bytes.
    std::vector<unsigned char> row((bits + 7) / 8);
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>(37 * i + 91 * y);
    // Palette samples are indices, one per byte at depth 8, and must stay below the 4 colours
    // writePng defines. Row 1 of palette8.png starts as 91, 128, 165 and becomes 3, 0, 1.
    if (seed.colorType == PNG_COLOR_TYPE_PALETTE)
        for (unsigned char& v : row) v %= 4;
    return row;
}

bool writePng(const std::string& path, const PngSeed& seed) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by a longjmp to this point, where setjmp then yields non-zero and ok
    // is false. The && order keeps png_jmpbuf away from a null png.
    bool ok = png && info && !setjmp(png_jmpbuf(png));
    if (ok) {
        png_init_io(png, file);
        png_set_IHDR(png, info, seed.width, seed.height, seed.bitDepth, seed.colorType,
                     seed.interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Must precede png_write_info, which writes the palette chunks. alpha covers indices 0
        // (transparent) and 1 (about half); by the PNG standard indices 2 and 3 are opaque.
        if (seed.colorType == PNG_COLOR_TYPE_PALETTE) {
            const png_color palette[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 99, 199}};
            const png_byte alpha[2] = {0, 128};
            png_set_PLTE(png, info, palette, 4);
            png_set_tRNS(png, info, alpha, 2, nullptr);
        }
        png_write_info(png, info);
        std::vector<std::vector<unsigned char>> rows;
        std::vector<png_bytep> pointers;
        for (int y = 0; y < seed.height; ++y) rows.push_back(pngRow(seed, y));
        for (auto& row : rows) pointers.push_back(row.data());
        // Needs all rows at once because Adam7 goes over the image in several passes, so rows has
        // to own the bytes until this returns.
        png_write_image(png, pointers.data());
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    // fclose comes first so that the file is closed even when ok is false; it also flushes, so a
    // write error may show up only here.
    return std::fclose(file) == 0 && ok;
}

struct JpegSeed {
    const char* name;
    int width, height, components;  // 4: CMYK
    bool progressive;
    bool exif;
};

constexpr JpegSeed kJpegSeeds[] = {
    {"rgb.jpg", 8, 8, 3, false, false},
    {"grey.jpg", 4, 5, 1, false, false},
    {"rgb_progressive.jpg", 9, 7, 3, true, false},
    {"cmyk.jpg", 8, 8, 4, false, false},
    {"rgb_exif_orientation6.jpg", 6, 4, 3, false, true},
};

// "Exif\0\0", then a big-endian TIFF block whose IFD0 holds one entry:
// Orientation (SHORT) = 6.
constexpr unsigned char kExifSegment[] = {
    'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
    0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};

// Every count other than 4 and 3 maps to greyscale, where libjpeg accepts only 1 component.
J_COLOR_SPACE colourSpaceOf(int components) {
    return components == 4 ? JCS_CMYK : components == 3 ? JCS_RGB : JCS_GRAYSCALE;
}

bool writeJpeg(const std::string& path, const JpegSeed& seed) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);  // exits on error: fine for a seed writer
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = seed.width;
    cinfo.image_height = seed.height;
    cinfo.input_components = seed.components;
    cinfo.in_color_space = colourSpaceOf(seed.components);
    // Picks the file's colour space from in_color_space, so that field is set before; it also
    // resets quality and scan settings, so those calls follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    if (seed.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // A marker has to be written after jpeg_start_compress and before the first scanline; APP1 is
    // the segment that carries Exif.
    if (seed.exif) jpeg_write_marker(&cinfo, JPEG_APP0 + 1, kExifSegment, sizeof kExifSegment);
    std::vector<unsigned char> row(static_cast<size_t>(seed.width) * seed.components);
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<unsigned char>(29 * i + 53 * cinfo.next_scanline);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(file) == 0;
}

// An 8x8 JPEG whose frame header claims one row more than the loader takes
// (JPEG has no checksum, so the header alone changes).
bool writeTooTallJpeg(const std::string& path) {
    // Not progressive, so the frame header is SOF0; a progressive file has SOF2 and the search
    // below would find nothing.
    const JpegSeed seed = {"", 8, 8, 3, false, false};
    if (!writeJpeg(path, seed)) return false;
    std::vector<unsigned char> bytes;
    if (FILE* in = std::fopen(path.c_str(), "rb")) {
        for (int c; (c = std::fgetc(in)) != EOF;) bytes.push_back(static_cast<unsigned char>(c));
        std::fclose(in);
    }
    const int height = velmora_tools::kMaxImageSide + 1;
    // The bound keeps i + 6 inside the buffer. If the file could not be read back, bytes is empty,
    // the loop is skipped and the result is false.
    for (size_t i = 0; i + 6 < bytes.size(); ++i) {
        if (bytes[i] != 0xFF || bytes[i + 1] != 0xC0) continue;  // SOF0: length, precision, height
        // The height is a big-endian 16-bit field 5 bytes after the marker's start: 300 would be
        // stored as 1, 44. A side limit of 65535 or more would not fit.
        bytes[i + 5] = static_cast<unsigned char>(height >> 8);
        bytes[i + 6] = static_cast<unsigned char>(height & 0xFF);
        FILE* out = std::fopen(path.c_str(), "wb");
        if (!out) return false;
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        return std::fclose(out) == 0 && written;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    int failures = 0;
    // A failed file adds 1 and the loop goes on to the next. DIR must already exist, since fopen
    // creates no directories.
    for (const PngSeed& seed : kPngSeeds) failures += !writePng(dir + "/" + seed.name, seed);
    for (const JpegSeed& seed : kJpegSeeds) failures += !writeJpeg(dir + "/" + seed.name, seed);
    failures += !writeTooTallJpeg(dir + "/rgb_too_tall.jpg");
    if (failures) std::fprintf(stderr, "make_image_seeds: %d seeds not written\n", failures);
    return failures ? 1 : 0;
}
