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
    std::vector<unsigned char> block(kExifHeader, kExifHeader + sizeof kExifHeader);
    block.insert(block.end(), exif.begin(), exif.end());
    ExifHandle data(exif_data_new());
    if (!data) return nullptr;
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data.get(), block.data(), static_cast<unsigned int>(block.size()));
    return data;
}

ExifEntry* orientationEntry(ExifData* data) {
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components != 1 || entry->size < 2)
        return nullptr;
    return entry;
}

}  // namespace

int exifOrientation(const std::vector<unsigned char>& exif) {
    const ExifHandle data = loadExif(exif);
    ExifEntry* entry = data ? orientationEntry(data.get()) : nullptr;
    if (!entry) return 1;
    const int value = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
    return value >= 1 && value <= 8 ? value : 1;
}

std::vector<unsigned char> exifWithOrientationReset(const std::vector<unsigned char>& exif) {
    const ExifHandle data = loadExif(exif);
    ExifEntry* entry = data ? orientationEntry(data.get()) : nullptr;
    if (!entry) return exif;
    exif_set_short(entry->data, exif_data_get_byte_order(data.get()), 1);
    unsigned char* saved = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data.get(), &saved, &size);
    std::vector<unsigned char> result;
    if (saved && size > sizeof kExifHeader && std::memcmp(saved, kExifHeader, sizeof kExifHeader) == 0)
        result.assign(saved + sizeof kExifHeader, saved + size);
    std::free(saved);  // libexif's default allocator is malloc
    // Pixels already turned must not be turned again by a viewer: EXIF that
    // would still say otherwise is dropped.
    if (exifOrientation(result) != 1) result.clear();
    return result;
}

RgbImage orientUpright(const RgbImage& image, int orientation) {
    if (orientation < 2 || orientation > 8) return image;
    const bool swapsSides = orientation >= 5;
    RgbImage out;
    out.width = swapsSides ? image.height : image.width;
    out.height = swapsSides ? image.width : image.height;
    out.pixels.resize(image.pixels.size());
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
            std::memcpy(&out.pixels[(static_cast<size_t>(y) * out.width + x) * 3],
                        &image.pixels[(static_cast<size_t>(sy) * image.width + sx) * 3], 3);
        }
    return out;
}

}  // namespace velmora_tools
