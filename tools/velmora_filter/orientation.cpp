/*
 * Reads and edits EXIF blocks through libexif, and does the geometry that goes with their
 * orientation tag. The three EXIF functions parse the block afresh into an owning handle, and the
 * two that edit it change entries inside that parsed tree, then serialize the tree back to bytes.
 * When there is nothing to change, they return the caller's own bytes instead of a rewritten copy.
 * The pixel turning and the shape comparison work on plain numbers and need no EXIF.
 */
#include "tools/velmora_filter/orientation.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <libexif/exif-data.h>

namespace velmora_tools {
namespace {

constexpr unsigned char kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};

struct ExifDataUnref {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifHandle = std::unique_ptr<ExifData, ExifDataUnref>;

// libexif reads the block as found in a JPEG (header first), leaving tags it
// does not know and everything else where the file had it.
ExifHandle loadExif(const std::vector<unsigned char>& exif) {
    if (exif.empty()) return nullptr;
    // Callers hold the bare TIFF structure, while libexif expects the JPEG form, so the six header
    // bytes go in front here and savedExif takes them off again.
    std::vector<unsigned char> block(kExifHeader, kExifHeader + sizeof kExifHeader);
    block.insert(block.end(), exif.begin(), exif.end());
    ExifHandle data(exif_data_new());
    if (!data) return nullptr;
    // A new ExifData has both options on and libexif acts on them while loading, so they have to
    // be cleared before the load call.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data.get(), block.data(), static_cast<unsigned int>(block.size()));
    return data;
}

// The entry returned belongs to `data` and must not outlive it. The format, count and size checks
// ensure that exif_get_short and exif_set_short have their two bytes to work on.
ExifEntry* orientationEntry(ExifData* data) {
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components != 1 || entry->size < 2)
        return nullptr;
    return entry;
}

// The EXIF block of `data` without its "Exif\0\0" header; empty when libexif
// cannot write it.
std::vector<unsigned char> savedExif(ExifData* data) {
    unsigned char* saved = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data, &saved, &size);
    std::vector<unsigned char> result;
    // The size test comes before memcmp so that six bytes are there to compare. It is strict, so a
    // bare header with nothing after it also gives an empty result.
    if (saved && size > sizeof kExifHeader && std::memcmp(saved, kExifHeader, sizeof kExifHeader) == 0)
        result.assign(saved + sizeof kExifHeader, saved + size);
    std::free(saved);  // libexif's default allocator is malloc
    return result;
}

bool hasThumbnail(const ExifData* data) {
    return data->data != nullptr || data->ifd[EXIF_IFD_1]->count != 0;
}

void dropThumbnail(ExifData* data) {
    std::free(data->data);
    // The pointer is cleared because exif_data_unref would otherwise free the same memory again,
    // and a later save would still find a thumbnail.
    data->data = nullptr;
    data->size = 0;
    // Removing an entry moves the later ones down, so taking index 0 until the count is 0 empties
    // the directory without skipping any.
    ExifContent* ifd1 = data->ifd[EXIF_IFD_1];
    while (ifd1->count != 0) exif_content_remove_entry(ifd1, ifd1->entries[0]);
}

// Sets a pixel size tag to `value` in the tag's own format; a SHORT tag too
// small for it is removed. True when the entry changed.
bool setPixelSize(ExifData* data, ExifTag tag, int value) {
    ExifContent* ifd = data->ifd[EXIF_IFD_EXIF];
    ExifEntry* entry = exif_content_get_entry(ifd, tag);
    if (entry == nullptr || entry->components != 1) return false;
    const ExifByteOrder order = exif_data_get_byte_order(data);
    if (entry->format == EXIF_FORMAT_LONG && entry->size >= 4) {
        // An equal value counts as no change, which lets exifForImage hand back the original
        // bytes.
        if (exif_get_long(entry->data, order) == static_cast<ExifLong>(value)) return false;
        exif_set_long(entry->data, order, static_cast<ExifLong>(value));
        return true;
    }
    if (entry->format == EXIF_FORMAT_SHORT && entry->size >= 2) {
        if (exif_get_short(entry->data, order) == value) return false;
        // A SHORT holds at most 65535: a width of 65535 is stored, while 70000 would wrap to 4464,
        // so that tag is removed instead.
        if (value <= 0xFFFF)
            exif_set_short(entry->data, order, static_cast<ExifShort>(value));
        else
            exif_content_remove_entry(ifd, entry);
        return true;
    }
    return false;
}

}  // namespace

int exifOrientation(const std::vector<unsigned char>& exif) {
    const ExifHandle data = loadExif(exif);
    ExifEntry* entry = data ? orientationEntry(data.get()) : nullptr;
    if (!entry) return 1;
    const int value = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
    // Values outside 1 to 8, such as 0 or 9, count as upright.
    return value >= 1 && value <= 8 ? value : 1;
}

std::vector<unsigned char> exifWithOrientationReset(const std::vector<unsigned char>& exif) {
    const ExifHandle data = loadExif(exif);
    ExifEntry* entry = data ? orientationEntry(data.get()) : nullptr;
    if (!entry) return exif;
    // The entry points into the parsed tree, so this write is what savedExif serializes on the
    // next line.
    exif_set_short(entry->data, exif_data_get_byte_order(data.get()), 1);
    std::vector<unsigned char> result = savedExif(data.get());
    // Pixels already turned must not be turned again by a viewer: EXIF that
    // would still say otherwise is dropped.
    if (exifOrientation(result) != 1) result.clear();
    return result;
}

std::vector<unsigned char> exifForImage(const std::vector<unsigned char>& exif, int width,
                                        int height) {
    const ExifHandle data = loadExif(exif);
    if (!data) return exif;
    bool changed = hasThumbnail(data.get());
    if (changed) dropThumbnail(data.get());
    // `|=` does not short-circuit, so both tags are set even when the thumbnail or the width has
    // already made a change.
    changed |= setPixelSize(data.get(), EXIF_TAG_PIXEL_X_DIMENSION, width);
    changed |= setPixelSize(data.get(), EXIF_TAG_PIXEL_Y_DIMENSION, height);
    return changed ? savedExif(data.get()) : exif;
}

RgbImage orientUpright(const RgbImage& image, int orientation) {
    if (orientation < 2 || orientation > 8) return image;
    const bool swapsSides = orientation >= 5;
    RgbImage out;
    out.width = swapsSides ? image.height : image.width;
    out.height = swapsSides ? image.width : image.height;
    out.pixels.resize(image.pixels.size());
    // Each output pixel looks up its source. With orientation 6 and a stored 3x2 image, the output
    // is 2x3: (0, 0) reads stored (0, 1), the bottom left, and (1, 0) reads stored (0, 0), so the
    // stored left column becomes the top row.
    const int lastX = image.width - 1, lastY = image.height - 1;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;  // the stored pixel shown at (x, y)
            switch (orientation) {
                case 2: sx = lastX - x; break;
                case 3: sx = lastX - x; sy = lastY - y; break;
                case 4: sy = lastY - y; break;
                case 5: sx = y; sy = x; break;
                case 6: sx = y; sy = lastY - x; break;
                case 7: sx = lastX - y; sy = lastY - x; break;
                case 8: sx = lastX - y; sy = x; break;
            }
            // Widening `y` and `sy` first keeps the index out of int range limits on large images.
            // Rows are packed, three bytes a pixel, with no padding.
            std::memcpy(&out.pixels[(static_cast<size_t>(y) * out.width + x) * 3],
                        &image.pixels[(static_cast<size_t>(sy) * image.width + sx) * 3], 3);
        }
    return out;
}

bool turnsAQuarter(int orientation) { return orientation >= 5 && orientation <= 8; }

bool sameAspect(int width, int height, int otherWidth, int otherHeight) {
    // Cross products compare the ratios without division or rounding. For 400x300 against
    // 4000x3008, across is 1203200 and expected 1200000; the difference of 3200 times 100 is
    // 320000, below expected, so the shapes match. Against 4000x3100 the difference is 40000, and
    // 4000000 exceeds 1200000.
    const long long across = static_cast<long long>(width) * otherHeight;
    const long long expected = static_cast<long long>(otherWidth) * height;
    return std::llabs(across - expected) * 100 <= expected;
}

}  // namespace velmora_tools
