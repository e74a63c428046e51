#pragma once

#include <string>

namespace velmora_tools {

// A --make-guide size as written: "WxH", "Wx" (the width, the height from the
// input's aspect), "xH" (the reverse) or "P%" (both sides P per cent of the
// input's, 0 < P <= 100, decimals allowed).
struct GuideSize {
    int width = 0;         // 0: from the input's aspect
    int height = 0;        // 0: from the input's aspect
    double percent = 0.0;  // > 0: a share of the input's sides
};

enum class GuideSizeText { Ok, Malformed, TooLarge };

// Whole text only, sides in decimal digits; a side above 65536 (which no
// decoded input has) is too large however many digits it has, so no value
// wraps. `size` is set only when Ok.
GuideSizeText parseGuideSize(const std::string& text, GuideSize& size);

// The pixel size for an input of inputWidth x inputHeight; each side at least 1.
void resolveGuideSize(const GuideSize& size, int inputWidth, int inputHeight, int& width, int& height);

}  // namespace velmora_tools
