#pragma once

#include <string>
#include <vector>

#include "tools/velmora_filter/image_io.h"

namespace velmora_tools {

// One photo of a batch: its input, guide and output paths, or the reason it
// cannot be filtered, found while listing (no guide of its name, an output
// another photo writes too).
struct BatchItem {
    std::string input, guide, output;
    std::string problem;
};

// Every PNG, JPEG and WebP file of inputDir (by extension, in name order),
// each matched to the guide in guideDir with the same name stem and any of
// those extensions; its output in outputDir is named as the input, with the
// extension of `format` unless that is Unknown. Creates outputDir when it is
// missing; refuses outputDir being inputDir. `error` is one line.
bool listBatchDirectories(const std::string& inputDir, const std::string& guideDir,
                          const std::string& outputDir, ImageFormat format, std::vector<BatchItem>& items,
                          std::string& error);

// A list file: one "INPUT GUIDE OUTPUT" a line, separated by tabs where the
// line has a tab (paths with spaces), else by spaces; blank lines and lines
// starting with '#' are skipped. An output whose format neither its extension
// nor `format` tells is a problem of that item. `error` names the line.
bool readBatchList(const std::string& path, ImageFormat format, std::vector<BatchItem>& items,
                   std::string& error);

}  // namespace velmora_tools
