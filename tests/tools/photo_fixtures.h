/*
 * Builds metadata blocks, embeds them in image files and extracts them again, so a test can
 * compare what went in with what a tool kept. EXIF travels between the functions as a bare TIFF
 * block: the JPEG writer adds the six-byte "Exif" prefix and the JPEG reader strips it, while PNG
 * stores the block as it is. ICC profiles pass through whole, and the libraries split, join or
 * compress them. The writers attach metadata before the first pixel row, because both formats
 * place it there. Little-endian helpers serve the TIFF data and a big-endian one serves ICC.
 */
#pragma once
// Photo-like files written and read straight through libjpeg and libpng, so
// the tool's own encoder and decoder are not what checks them: EXIF blocks,
// ICC profiles, CMYK JPEGs.

#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/velmora_filter/image_io.h"

namespace photo_fixtures {

using Bytes = std::vector<unsigned char>;

// With their terminating zeros these take 14 and 20 bytes, more than the 4 that fit inside a TIFF
// entry, so makeExif stores them after the directories.
constexpr const char* kMake = "VelmoraCam X1";
constexpr const char* kTakenAt = "2026:12:20 10:11:12";

// Overwrites bytes in place, low byte first; the vector must already reach past the field.
inline void put16(Bytes& b, size_t at, unsigned v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}
inline void put32(Bytes& b, size_t at, unsigned v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
// A TIFF entry is 12 bytes: tag, type, count, then the value itself if it fits in 4 bytes, or else
// its offset. Little-endian order lets a SHORT be written with put32, since orientation 6 becomes
// 06 00 00 00 and the reader takes the first two bytes.
inline void putEntry(Bytes& b, size_t at, unsigned tag, unsigned type, unsigned count, unsigned value) {
    put16(b, at, tag);
    put16(b, at + 2, type);
    put32(b, at + 4, count);
    put32(b, at + 8, value);
}

// A little-endian TIFF block: IFD0 with Make, Orientation and a pointer to an
// EXIF IFD holding DateTimeOriginal.
inline Bytes makeExif(int orientation, const char* make = kMake) {
    // A directory is a 2-byte entry count, 12 bytes per entry and a 4-byte link to the next one.
    // With the default make, IFD0 is at 8 and takes 42 bytes, the EXIF IFD is at 50 and takes 18,
    // the make is at 68, the time at 82, and the block ends at 102. A make needs at least four
    // characters, because a shorter one belongs inside the entry.
    const size_t ifd0 = 8, ifd0Size = 2 + 3 * 12 + 4;
    const size_t exifIfd = ifd0 + ifd0Size, exifIfdSize = 2 + 12 + 4;
    const size_t makeAt = exifIfd + exifIfdSize, makeCount = std::strlen(make) + 1;
    const size_t takenAt = makeAt + makeCount, takenCount = std::strlen(kTakenAt) + 1;
    // The zero fill also supplies both next-directory links, where 0 means that none follows.
    Bytes b(takenAt + takenCount, 0);
    b[0] = b[1] = 'I';
    put16(b, 2, 42);
    put32(b, 4, ifd0);
    put16(b, ifd0, 3);
    // TIFF wants the entries of a directory in ascending tag order, so a new tag has to go in its
    // sorted place and the count above has to grow.
    putEntry(b, ifd0 + 2, 0x010F, 2, makeCount, makeAt);          // Make, ASCII
    putEntry(b, ifd0 + 14, 0x0112, 3, 1, orientation);             // Orientation, SHORT
    putEntry(b, ifd0 + 26, 0x8769, 4, 1, exifIfd);                 // EXIF IFD pointer
    put16(b, exifIfd, 1);
    putEntry(b, exifIfd + 2, 0x9003, 2, takenCount, takenAt);      // DateTimeOriginal
    std::memcpy(&b[makeAt], make, makeCount);
    std::memcpy(&b[takenAt], kTakenAt, takenCount);
    return b;
}

// A camera's EXIF, made by libexif: the orientation, the stored pixel size
// (PixelXDimension / PixelYDimension, LONG) and a JPEG thumbnail in IFD1.
inline Bytes makeCameraExif(int orientation, int width, int height, const Bytes& thumbnail) {
    ExifData* data = exif_data_new();
    // The order is chosen before any value is stored, because the setters below encode their bytes
    // with it.
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_INTEL);
    const ExifByteOrder order = exif_data_get_byte_order(data);
    ExifEntry* entry = exif_entry_new();
    // The entry joins its directory before it is initialized, since libexif finds the byte order
    // through the parent. The directory takes its own reference, so the unref below gives up only
    // the local one.
    exif_content_add_entry(data->ifd[EXIF_IFD_0], entry);
    exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
    exif_set_short(entry->data, order, static_cast<ExifShort>(orientation));
    exif_entry_unref(entry);
    const struct {
        ExifTag tag;
        int value;
    } sizes[] = {{EXIF_TAG_PIXEL_X_DIMENSION, width}, {EXIF_TAG_PIXEL_Y_DIMENSION, height}};
    for (const auto& size : sizes) {
        entry = exif_entry_new();
        exif_content_add_entry(data->ifd[EXIF_IFD_EXIF], entry);
        exif_entry_initialize(entry, size.tag);
        // Format, count, size and buffer are changed together so that the entry describes exactly
        // one 4-byte LONG, whatever the initialization chose.
        entry->format = EXIF_FORMAT_LONG;
        entry->components = 1;
        entry->size = 4;
        entry->data = static_cast<unsigned char*>(std::realloc(entry->data, 4));
        exif_set_long(entry->data, order, static_cast<ExifLong>(size.value));
        exif_entry_unref(entry);
    }
    // libexif frees this buffer along with the data object, so it gets its own malloc copy rather
    // than a pointer into the caller's vector. When saving, the library adds the IFD1 entries that
    // locate the thumbnail.
    data->data = static_cast<unsigned char*>(std::malloc(thumbnail.size()));
    std::memcpy(data->data, thumbnail.data(), thumbnail.size());
    data->size = static_cast<unsigned int>(thumbnail.size());
    unsigned char* saved = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data, &saved, &size);
    exif_data_unref(data);
    Bytes block(saved + 6, saved + size);  // without the "Exif\0\0" of a JPEG segment
    std::free(saved);
    return block;
}

// What an EXIF block says about the image it goes with, read by libexif.
struct ExifFacts {
    int orientation = 0;  // 0: no tag
    long pixelWidth = -1, pixelHeight = -1;  // -1: no tag
    size_t thumbnailBytes = 0;
    unsigned ifd1Entries = 0;
};

inline ExifFacts readExifFacts(const Bytes& exif) {
    ExifFacts facts;
    // libexif expects the JPEG segment's prefix, which the blocks here lack, so it is put back
    // before parsing.
    Bytes block = {'E', 'x', 'i', 'f', 0, 0};
    block.insert(block.end(), exif.begin(), exif.end());
    ExifData* data = exif_data_new_from_data(block.data(), static_cast<unsigned int>(block.size()));
    if (data == nullptr) return facts;
    const ExifByteOrder order = exif_data_get_byte_order(data);
    // The entry still belongs to the data object, so its value is copied out before the unref at
    // the end.
    if (ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION))
        facts.orientation = exif_get_short(e->data, order);
    // EXIF allows the pixel sizes as SHORT or LONG. The format picks the reader, because reading a
    // 2-byte SHORT as a LONG would run past its data.
    const auto number = [&](ExifTag tag) -> long {
        ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], tag);
        if (e == nullptr) return -1;
        return e->format == EXIF_FORMAT_SHORT ? exif_get_short(e->data, order)
                                              : static_cast<long>(exif_get_long(e->data, order));
    };
    facts.pixelWidth = number(EXIF_TAG_PIXEL_X_DIMENSION);
    facts.pixelHeight = number(EXIF_TAG_PIXEL_Y_DIMENSION);
    facts.thumbnailBytes = data->size;
    facts.ifd1Entries = data->ifd[EXIF_IFD_1]->count;
    exif_data_unref(data);
    return facts;
}

// ICC numbers are stored high byte first, the reverse of put32.
inline void putBig32(Bytes& b, size_t at, unsigned v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// An RGB display profile with one private tag of `payload` bytes: big enough
// (over 64 KiB) that a JPEG needs two APP2 segments for it.
inline Bytes makeIccProfile(size_t payload = 70000, unsigned char seed = 1) {
    // The tag data starts after the 128-byte header, a 4-byte tag count and one 12-byte table
    // entry: 128 + 4 + 12 = 144.
    const size_t tagAt = 144;
    Bytes p(tagAt + payload, 0);
    putBig32(p, 0, static_cast<unsigned>(p.size()));
    // Fills three adjacent fields at once: device class at 12, colour space at 16 and connection
    // space at 20.
    std::memcpy(&p[12], "mntrRGB XYZ ", 12);
    putBig32(p, 8, 0x04300000);                  // version 4.3
    std::memcpy(&p[36], "acsp", 4);
    putBig32(p, 68, 0x0000F6D6);                 // D50 illuminant
    putBig32(p, 72, 0x00010000);
    putBig32(p, 76, 0x0000D32D);
    putBig32(p, 128, 1);                         // one tag
    std::memcpy(&p[132], "vlmr", 4);
    putBig32(p, 136, static_cast<unsigned>(tagAt));
    putBig32(p, 140, static_cast<unsigned>(payload));
    // The default profile has 70,144 bytes and a JPEG segment carries at most 65,519 of them,
    // leaving 4,625 for the second. The pattern repeats every 256 bytes, and 65,519 is no multiple
    // of that, so segments joined in the wrong order would not match. Different seeds give
    // profiles of equal size but different content.
    for (size_t i = tagAt; i < p.size(); ++i) p[i] = static_cast<unsigned char>(i * 31 + seed);
    return p;
}

inline void writeAll(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// `components` bytes per pixel in `colourSpace`; with `adobe` false the
// Adobe segment libjpeg writes for CMYK is left out.
inline void writeJpeg(const std::string& path, int width, int height, const Bytes& samples,
                      int components, J_COLOR_SPACE colourSpace, const Bytes* exif = nullptr,
                      const Bytes* icc = nullptr, bool adobe = true,
                      J_COLOR_SPACE stored = JCS_UNKNOWN) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    FILE* file = std::fopen(path.c_str(), "wb");
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = colourSpace;
    jpeg_set_defaults(&cinfo);
    // This follows jpeg_set_defaults, which would overwrite the choice. JCS_UNKNOWN keeps
    // libjpeg's own: RGB is stored as YCbCr, and CMYK stays CMYK.
    if (stored != JCS_UNKNOWN) jpeg_set_colorspace(&cinfo, stored);
    // Both calls above set this flag, so it has to be assigned after them. When true, it adds an
    // Adobe segment to RGB photos too.
    cinfo.write_Adobe_marker = adobe;
    jpeg_set_quality(&cinfo, 100, TRUE);
    // By default libjpeg halves the chroma resolution of YCbCr; 1x1 sampling keeps colours from
    // spreading across pixels. Setting the colour space resets these factors, so the loop comes
    // later.
    for (int c = 0; c < cinfo.num_components; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    if (exif) {
        Bytes segment = {'E', 'x', 'i', 'f', 0, 0};
        segment.insert(segment.end(), exif->begin(), exif->end());
        // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline. A
        // segment holds at most 65,533 bytes, the prefix included, so the EXIF block may have up
        // to 65,527.
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, segment.data(), static_cast<unsigned>(segment.size()));
    }
    if (icc) jpeg_write_icc_profile(&cinfo, icc->data(), static_cast<unsigned>(icc->size()));
    for (int y = 0; y < height; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data()) + static_cast<size_t>(y) * width * components;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // libjpeg does not close the file. jpeg_finish_compress has to come first, as it writes out
    // the last buffered bytes.
    std::fclose(file);
}

inline void writeRgbJpeg(const std::string& path, const velmora_tools::RgbImage& image,
                         const Bytes* exif = nullptr, const Bytes* icc = nullptr) {
    writeJpeg(path, image.width, image.height, image.pixels, 3, JCS_RGB, exif, icc);
}

inline void writeRgbPng(const std::string& path, const velmora_tools::RgbImage& image,
                        const Bytes* exif = nullptr, const Bytes* icc = nullptr) {
    FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Profile and EXIF are attached before png_write_info, which writes them ahead of the pixels.
    // A null pointer leaves the chunk out.
    if (icc) png_set_iCCP(png, info, "test", 0, icc->data(), static_cast<png_uint_32>(icc->size()));
    if (exif) png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif->size()), const_cast<png_bytep>(exif->data()));
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, image.pixels.data() + static_cast<size_t>(y) * image.width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// An empty vector means the file carries no such block. For a PNG, fullChroma stays false.
struct FileMetadata {
    Bytes icc, exif;
    bool fullChroma = false;  // JPEG: every component sampled 1x1
};

inline FileMetadata readJpegMetadata(const std::string& path) {
    FileMetadata found;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    FILE* file = std::fopen(path.c_str(), "rb");
    jpeg_stdio_src(&cinfo, file);
    // libjpeg discards application segments unless told to keep them before the header is read.
    // APP1 holds EXIF and APP2 the ICC pieces; 0xFFFF keeps each segment whole.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
            found.exif.assign(m->data + 6, m->data + m->data_length);
    // jpeg_read_icc_profile joins the APP2 pieces by their sequence numbers and returns a malloc
    // buffer that the caller frees. Without a profile the pointer stays null, which free accepts.
    JOCTET* icc = nullptr;
    unsigned int iccSize = 0;
    if (jpeg_read_icc_profile(&cinfo, &icc, &iccSize)) found.icc.assign(icc, icc + iccSize);
    std::free(icc);
    found.fullChroma = true;
    for (int c = 0; c < cinfo.num_components; ++c)
        found.fullChroma &= cinfo.comp_info[c].h_samp_factor == 1 && cinfo.comp_info[c].v_samp_factor == 1;
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    return found;
}

inline FileMetadata readPngMetadata(const std::string& path) {
    FileMetadata found;
    FILE* file = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    // Reads through to the end of the file, so chunks that follow the pixels are found as well.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_charp name = nullptr;
    int compression = 0;
    // The profile and EXIF pointers refer to memory owned by info, so both are copied before the
    // structs are destroyed.
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileSize))
        found.icc.assign(profile, profile + profileSize);
    png_bytep exif = nullptr;
    png_uint_32 exifSize = 0;
    if (png_get_eXIf_1(png, info, &exifSize, &exif)) found.exif.assign(exif, exif + exifSize);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return found;
}

// The extension decides, not the content: whatever is not named as a PNG is read as a JPEG.
inline FileMetadata readMetadata(const std::string& path) {
    return velmora_tools::formatFromPath(path) == velmora_tools::ImageFormat::Png ? readPngMetadata(path)
                                                                                  : readJpegMetadata(path);
}

}  // namespace photo_fixtures
