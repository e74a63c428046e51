#include "tools/velmora_filter/photo_filter.h"

#include <cstdio>
#include <cstdlib>

#include "tools/velmora_filter/memory_budget.h"
#include "tools/velmora_filter/orientation.h"

namespace velmora_tools {
namespace {

// Memory a filter run takes a pixel besides the decoded input, about: the
// output, and the library's full-size textures and read-back on the GPU side
// (llvmpipe keeps them in this process).
constexpr long long kFilterBytesPerPixel = 20;  // llvmpipe, 67 MP: 1.28 GB peak

// A guide made from a photo's stored pixels while the photo is shown turned a
// quarter (EXIF orientation 5 to 8) is the scene sideways: filtered, it would
// lay the guide's scene over the photo's.
bool checkGuideOrientation(const PhotoPair& pair, const std::string& guidePath, std::string& error) {
    const RgbImage &input = pair.input, &guide = pair.guide;
    if (!turnsAQuarter(pair.metadata.turnedBy) ||
        !sameAspect(guide.width, guide.height, input.height, input.width) ||
        sameAspect(guide.width, guide.height, input.width, input.height))
        return true;
    error = guidePath + ": the guide (" + sizeText(guide.width, guide.height) +
            ") has the shape of the input's stored pixels (" + sizeText(input.height, input.width) +
            ") but not of the input as its EXIF orientation " + std::to_string(pair.metadata.turnedBy) +
            " shows it (" + sizeText(input.width, input.height) +
            "): rotate the guide upright like the input, or pass --no-autorotate to filter the stored pixels";
    return false;
}

// The filter fits the guide's colours to the input's pixels at the guide's
// size: a guide of another shape (a crop) puts them beside their edges.
void warnOfAnotherAspect(const RgbImage& input, const RgbImage& guide, std::vector<std::string>& warnings) {
    if (sameAspect(guide.width, guide.height, input.width, input.height)) return;
    const long long across = static_cast<long long>(guide.width) * input.height;
    const long long expected = static_cast<long long>(input.width) * guide.height;
    const long long off = std::llabs(across - expected);
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.1f", 100.0 * static_cast<double>(off) / expected);
    warnings.push_back(std::string("the guide's aspect ratio differs from the input's by ") + percent + " % (" +
                       sizeText(guide.width, guide.height) + " against " +
                       sizeText(input.width, input.height) + "): edges may ghost");
}

// The filter moves the guide's values, not its colours: another profile gives
// other colours.
void warnOfAnotherProfile(const ImageMetadata& input, const ImageMetadata& guide,
                          std::vector<std::string>& warnings) {
    if (guide.icc == input.icc) return;
    const char* how = guide.icc.empty()   ? "is missing (the input has one)"
                      : input.icc.empty() ? "is not the input's (the input has none)"
                                          : "differs from the input's";
    warnings.push_back(std::string("the guide's colour profile ") + how +
                       ": the output keeps the input's profile");
}

}  // namespace

std::string sizeText(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

bool loadPhotoPair(const std::string& inputPath, const std::string& guidePath, const FilterSettings& settings,
                   PhotoPair& pair, std::vector<std::string>& warnings, std::string& error) {
    if (!loadImage(inputPath, pair.input, &pair.metadata, settings.upright, error) ||
        !loadImage(guidePath, pair.guide, &pair.guideMetadata, settings.upright, error) ||
        !checkGuideOrientation(pair, guidePath, error))
        return false;
    for (const auto& [path, metadata] : {std::pair{&inputPath, &pair.metadata}, {&guidePath, &pair.guideMetadata}})
        if (!metadata->droppedExif.empty())
            warnings.push_back(*path + ": damaged EXIF left out (" + metadata->droppedExif + ")");
    const RgbImage &input = pair.input, &guide = pair.guide;
    if (guide.width > input.width || guide.height > input.height) {
        error = "guide " + sizeText(guide.width, guide.height) + " is larger than the input " +
                sizeText(input.width, input.height);
        return false;
    }
    warnOfAnotherAspect(input, guide, warnings);
    warnOfAnotherProfile(pair.metadata, pair.guideMetadata, warnings);
    return fitsInMemory(kFilterBytesPerPixel * input.width * input.height,
                        "filtering " + sizeText(input.width, input.height), error);
}

GuideFilterGpuImage rgbImageOf(const RgbImage& image) {
    return {const_cast<unsigned char*>(image.pixels.data()), image.width, image.height, image.width * 3,
            GUIDE_FILTER_GPU_RGB8};
}

GuideFilterGpuOptions filterOptionsOf(const FilterSettings& settings) {
    return {sizeof(GuideFilterGpuOptions), settings.eps,      settings.model,     settings.radius,
            settings.gridCell,             settings.gridBins, settings.smoothness};
}

ImageMetadata metadataFor(const ImageMetadata& input, const RgbImage& image) {
    ImageMetadata metadata = input;
    metadata.exif = exifForImage(input.exif, image.width, image.height);
    return metadata;
}

EncodeOptions encodeWith(const FilterSettings& settings, const ImageMetadata* metadata) {
    EncodeOptions encode = settings.encode;
    encode.metadata = settings.strip ? nullptr : metadata;
    return encode;
}

bool savePhotoOutput(const std::string& path, const PhotoPair& pair, const RgbImage& output,
                     const FilterSettings& settings, std::string& error) {
    const ImageMetadata written = metadataFor(pair.metadata, output);
    return saveImage(path, output, error, encodeWith(settings, &written));
}

}  // namespace velmora_tools
