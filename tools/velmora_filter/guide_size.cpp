/*
 * Turns the text of a guide size into numbers, and those into pixel sides for a given input.
 * parseGuideSize picks the percentage or the two-sided form by the last character, parses into a
 * local copy and hands it over only when the whole text is good. resolveGuideSize then fills in
 * what the text left open, so it expects a size that parsed as Ok and input sides above zero.
 */
#include "tools/velmora_filter/guide_size.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace velmora_tools {
namespace {

constexpr long kMaxSide = 65536;

// Digits only (no sign, no spaces), at least 1.
GuideSizeText parseSide(const std::string& text, int& side) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return GuideSizeText::Malformed;
    long value = 0;
    for (const char digit : text) {
        value = value * 10 + (digit - '0');
        // Tested after each digit, so a long text cannot overflow `value`: "65537" ends here at
        // its fifth digit.
        if (value > kMaxSide) return GuideSizeText::TooLarge;
    }
    if (value == 0) return GuideSizeText::Malformed;
    side = static_cast<int>(value);
    return GuideSizeText::Ok;
}

// Both given sides, or the worse of their problems.
GuideSizeText parseSides(const std::string& width, const std::string& height, GuideSize& size) {
    if (width.empty() && height.empty()) return GuideSizeText::Malformed;
    const GuideSizeText w = width.empty() ? GuideSizeText::Ok : parseSide(width, size.width);
    const GuideSizeText h = height.empty() ? GuideSizeText::Ok : parseSide(height, size.height);
    // Malformed outranks TooLarge: "99999x0" is Malformed, since 0 is no side.
    if (w == GuideSizeText::Malformed || h == GuideSizeText::Malformed) return GuideSizeText::Malformed;
    return w == GuideSizeText::TooLarge || h == GuideSizeText::TooLarge ? GuideSizeText::TooLarge
                                                                          : GuideSizeText::Ok;
}

bool parsePercent(const std::string& text, double& percent) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the second dot of "1.2.3" and converts nothing of a lone ".", so `end` is
    // not at the terminator in either case.
    if (*end != '\0' || errno != 0 || !(value > 0.0) || value > 100.0) return false;
    percent = value;
    return true;
}

// Rounds to the nearest pixel but never to none: 3 pixels at 10% give 0.3, which becomes 1.
int scaled(int side, double factor) {
    return std::max(1, static_cast<int>(std::lround(side * factor)));
}

}  // namespace

GuideSizeText parseGuideSize(const std::string& text, GuideSize& size) {
    GuideSize parsed;
    GuideSizeText result = GuideSizeText::Malformed;
    if (!text.empty() && text.back() == '%') {
        if (parsePercent(text.substr(0, text.size() - 1), parsed.percent)) result = GuideSizeText::Ok;
    } else {
        const size_t x = text.find('x');
        // Splits at the first 'x'; a second one stays in the height text and makes it Malformed.
        if (x != std::string::npos) result = parseSides(text.substr(0, x), text.substr(x + 1), parsed);
    }
    if (result == GuideSizeText::Ok) size = parsed;
    return result;
}

void resolveGuideSize(const GuideSize& size, int inputWidth, int inputHeight, int& width, int& height) {
    if (size.percent > 0.0) {
        width = scaled(inputWidth, size.percent / 100.0);
        height = scaled(inputHeight, size.percent / 100.0);
        return;
    }
    // The open side takes the scale of the given one: "400x" for a 3000x2000 input gives a height
    // of 2000 * 400 / 3000 = 266.67, so 267.
    width = size.width ? size.width : scaled(inputWidth, static_cast<double>(size.height) / inputHeight);
    height = size.height ? size.height : scaled(inputHeight, static_cast<double>(size.width) / inputWidth);
}

}  // namespace velmora_tools
