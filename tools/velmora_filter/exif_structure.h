#pragma once

#include <string>
#include <vector>

namespace velmora_tools {

// Why a TIFF-structured EXIF block ("II*\0..." or "MM\0*...") cannot be
// walked by a reader without leaving it, or "" when it can: the header, then
// every IFD reached from IFD0 (the chain of next IFDs and the EXIF, GPS and
// interoperability IFDs) must lie inside the block with all its entries, each
// value stored outside an entry must too, and no IFD may be reached twice.
std::string exifStructureProblem(const std::vector<unsigned char>& exif);

}  // namespace velmora_tools
