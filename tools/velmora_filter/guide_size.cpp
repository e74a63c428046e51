#include "tools/velmora_filter/guide_size.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace velmora_tools {
namespace {

constexpr long kMaxSide = 65536;

// Digits only (no sign, no spaces), 1 to kMaxSide.
bool parseSide(const std::string& text, int& side) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < 1 || value > kMaxSide) return false;
    side = static_cast<int>(value);
    return true;
}

bool parsePercent(const std::string& text, double& percent) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || errno != 0 || !(value > 0.0) || value > 100.0) return false;
    percent = value;
    return true;
}

int scaled(int side, double factor) {
    return std::max(1, static_cast<int>(std::lround(side * factor)));
}

}  // namespace

bool parseGuideSize(const std::string& text, GuideSize& size) {
    GuideSize parsed;
    if (!text.empty() && text.back() == '%') {
        if (!parsePercent(text.substr(0, text.size() - 1), parsed.percent)) return false;
    } else {
        const size_t x = text.find('x');
        if (x == std::string::npos || text.find('x', x + 1) != std::string::npos) return false;
        const std::string width = text.substr(0, x), height = text.substr(x + 1);
        if (width.empty() && height.empty()) return false;
        if (!width.empty() && !parseSide(width, parsed.width)) return false;
        if (!height.empty() && !parseSide(height, parsed.height)) return false;
    }
    size = parsed;
    return true;
}

void resolveGuideSize(const GuideSize& size, int inputWidth, int inputHeight, int& width, int& height) {
    if (size.percent > 0.0) {
        width = scaled(inputWidth, size.percent / 100.0);
        height = scaled(inputHeight, size.percent / 100.0);
        return;
    }
    width = size.width ? size.width : scaled(inputWidth, static_cast<double>(size.height) / inputHeight);
    height = size.height ? size.height : scaled(inputHeight, static_cast<double>(size.width) / inputWidth);
}

}  // namespace velmora_tools
