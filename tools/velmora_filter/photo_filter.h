#pragma once

#include <string>
#include <vector>

#include "algorithm/velmora_gpu_image.h"
#include "tools/velmora_filter/image_io.h"

namespace velmora_tools {

// What filtering a photo is asked, whether one run does it or a batch.
struct FilterSettings {
    float eps = 0.0f;  // 0: the library's value for this GPU and model
    int model = GUIDE_FILTER_GPU_MODEL_PER_CHANNEL;
    int radius = 0;  // 0: the model's default window
    int gridCell = 0;  // 0: the bilateral grid's defaults
    int gridBins = 0;
    float smoothness = 0.0f;
    EncodeOptions encode;
    bool strip = false;   // no ICC profile or EXIF written
    bool upright = true;  // the EXIF orientation applied on reading
};

// A photo and its guide, read and checked, ready for the GPU.
struct PhotoPair {
    RgbImage input, guide;
    ImageMetadata metadata, guideMetadata;  // the input's is written; the guide's never
};

// "640x480".
std::string sizeText(int width, int height);

// Reads both images and refuses a pair the filter cannot take or would get
// wrong (a guide larger than the input, one made from the stored pixels of a
// photo turned a quarter, a photo beyond the memory available). A pair it takes
// with a likely flaw (another aspect ratio, another colour profile, a damaged
// EXIF block left out) adds a one-line warning each. `error` is one line.
bool loadPhotoPair(const std::string& inputPath, const std::string& guidePath, const FilterSettings& settings,
                   PhotoPair& pair, std::vector<std::string>& warnings, std::string& error);

// Tightly packed RGB rows as the library's image.
GuideFilterGpuImage rgbImageOf(const RgbImage& image);
GuideFilterGpuOptions filterOptionsOf(const FilterSettings& settings);

// The input's profile and EXIF for `image`: EXIF then tells the image's own
// size and keeps no thumbnail of the input.
ImageMetadata metadataFor(const ImageMetadata& input, const RgbImage& image);

// The settings' encoding, with `metadata` unless stripped.
EncodeOptions encodeWith(const FilterSettings& settings, const ImageMetadata* metadata);

// Writes the filtered picture of `pair` whole or not at all, with the input's
// metadata unless stripped.
bool savePhotoOutput(const std::string& path, const PhotoPair& pair, const RgbImage& output,
                     const FilterSettings& settings, std::string& error);

}  // namespace velmora_tools
