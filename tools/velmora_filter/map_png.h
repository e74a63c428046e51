#pragma once

// One-channel PNG maps (masks, mattes, depth) for velmora-filter: a grey
// PNG of 8 or 16 bits read and written as it is stored, and a photo written
// with a map as its alpha.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/velmora_filter/image_io.h"

namespace velmora_tools {

// `bitDepth` 8 or 16; 16-bit values in the machine's byte order, rows packed.
struct MapImage {
    int width = 0;
    int height = 0;
    int bitDepth = 8;
    std::vector<unsigned char> pixels;  // width * height * bitDepth / 8 bytes
};

// True when `bytes` are a PNG of one channel (grey, with or without alpha).
bool isOneChannelPng(const std::vector<unsigned char>& bytes);

// A grey PNG (its alpha dropped; below 8 bits widened to 8). Returns false with
// a one-line reason.
bool decodeMapPng(const std::vector<unsigned char>& bytes, MapImage& map, std::string& error);

// A grey PNG of the map's depth; `photo` (the map's size) with the map as its
// alpha, 8 bits a channel (a 16-bit map's high byte). Whole or not at all.
bool saveMapPng(const std::string& path, const MapImage& map, int compression, std::string& error);
bool savePhotoWithAlphaPng(const std::string& path, const RgbImage& photo, const MapImage& map,
                           int compression, std::string& error);

}  // namespace velmora_tools
