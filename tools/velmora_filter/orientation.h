#pragma once

#include <vector>

#include "tools/velmora_filter/image_io.h"

namespace velmora_tools {

// The EXIF orientation tag (1 ... 8) of a TIFF-structured EXIF block; 1 when
// the block is empty, unreadable, or has no valid orientation.
int exifOrientation(const std::vector<unsigned char>& exif);

// The same EXIF with the orientation set to 1. A block without an orientation
// (or one libexif cannot read) comes back unchanged; one libexif can read but
// not write back with orientation 1 comes back empty.
std::vector<unsigned char> exifWithOrientationReset(const std::vector<unsigned char>& exif);

// The same EXIF for an image of width x height written from it: the pixel
// size tags (PixelXDimension, PixelYDimension) say that size, and the
// thumbnail (IFD1 and its JPEG) is dropped, since it shows the input and not
// what was written. A block that needs neither change, or that libexif cannot
// read, comes back unchanged; one it cannot write back comes back empty.
std::vector<unsigned char> exifForImage(const std::vector<unsigned char>& exif, int width,
                                        int height);

// The image as it is meant to be seen when stored with `orientation`:
// 2 mirrored, 3 turned half round, 4 flipped, 5 transposed, 6 turned a
// quarter clockwise, 7 transversed, 8 turned a quarter anticlockwise.
RgbImage orientUpright(const RgbImage& image, int orientation);

// Orientations 5 to 8 turn an image a quarter: its stored width is its height upright.
bool turnsAQuarter(int orientation);

// Whether a width x height image has the shape of an otherWidth x otherHeight
// one, to within 1 %.
bool sameAspect(int width, int height, int otherWidth, int otherHeight);

}  // namespace velmora_tools
