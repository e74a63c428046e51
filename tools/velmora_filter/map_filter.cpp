/*
 * Runs the filter from files to file: the photo and the guide are loaded, wrapped as GPU image
 * descriptions, filtered into a photo-sized map and saved. The descriptions only point at pixels
 * held by the local images, so those must outlive the filter call. A failed step ends the run with
 * its reason in `error`.
 */
#include "tools/velmora_filter/map_filter.h"

#include "tools/velmora_filter/file_access.h"
#include "tools/velmora_filter/map_png.h"

namespace velmora_tools {

bool isMapGuide(const std::string& path) {
    std::vector<unsigned char> bytes;
    std::string error;
    return path != "-" && readInputFile(path, bytes, error) && isOneChannelPng(bytes);
}

namespace {

// Both read and decode failures come back with the path put in front of their reason.
bool loadMap(const std::string& path, MapImage& map, std::string& error) {
    std::vector<unsigned char> bytes;
    if (readInputFile(path, bytes, error) && decodeMapPng(bytes, map, error)) return true;
    error = path + ": " + error;
    return false;
}

// A borrowed view whose stride is in bytes: a 16-bit map 100 pixels wide gives 200. The const_cast
// lets one helper serve the guide and the output, which the filter writes through.
GuideFilterGpuImage mapImageOf(const MapImage& map) {
    const int bytes = map.bitDepth / 8;
    return {const_cast<unsigned char*>(map.pixels.data()), map.width, map.height, map.width * bytes,
            bytes == 2 ? GUIDE_FILTER_GPU_R16 : GUIDE_FILTER_GPU_R8};
}

}  // namespace

bool filterMapFiles(const MapRequest& request, const FilterSettings& settings, int& status,
                    std::string& error) {
    // Cleared first, so a load, size or save failure leaves 0 and only the filter call can set
    // another value.
    status = 0;
    RgbImage photo;
    MapImage guide;
    if (!loadImage(request.input, photo, nullptr, settings.upright, error) ||
        !loadMap(request.guide, guide, error))
        return false;
    if (guide.width > photo.width || guide.height > photo.height) {
        error = "guide " + sizeText(guide.width, guide.height) + " is larger than the input " +
                sizeText(photo.width, photo.height);
        return false;
    }
    MapImage output{photo.width, photo.height, guide.bitDepth,
                    std::vector<unsigned char>(static_cast<size_t>(photo.width) * photo.height *
                                               (guide.bitDepth / 8))};
    const GuideFilterGpuImage in = rgbImageOf(photo);
    const GuideFilterGpuImage small = mapImageOf(guide);
    const GuideFilterGpuImage out = mapImageOf(output);
    const GuideFilterGpuOptions options = filterOptionsOf(settings);
    status = guideFilterGpuEx(&in, &small, &out, &options);
    if (status != 0) {
        error = std::string("guide filter failed with status ") + std::to_string(status) + ": " +
                guideFilterGpuLastError();
        return false;
    }
    const int compression = settings.encode.pngCompression;
    return request.maskAsAlpha
               ? savePhotoWithAlphaPng(request.output, photo, output, compression, error)
               : saveMapPng(request.output, output, compression, error);
}

}  // namespace velmora_tools
