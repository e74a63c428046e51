#pragma once

// Caller-side image buffers for the reliability tests: the row layout the
// library expects, patterned pixels, and a sentinel that shows every byte the
// library must not touch (row padding and a tail past the last pixel).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "guarded_buffer.h"

namespace velmora_reliability {

constexpr unsigned char kSentinel = 0xA5;
// Sentinel bytes after the last pixel of every output buffer.
constexpr size_t kTailBytes = 64;

struct Layout {
    int width = 0;
    int height = 0;
    size_t pitch = 0;  // bytes from one row to the next
    // (height - 1) rows at the pitch plus the last row's pixels.
    size_t bytes() const {
        return height < 1 || width < 1 ? 0 : (height - 1) * pitch + 3 * static_cast<size_t>(width);
    }
};

// Input and output rows: 3 x width rounded up to 4 when width and height are
// both multiples of 4, else to 2.
inline Layout fullSizeLayout(int width, int height) {
    const size_t alignment = ((width | height) & 3) == 0 ? 4 : 2;
    const size_t row = 3 * static_cast<size_t>(width > 0 ? width : 0);
    return {width, height, (row + alignment - 1) / alignment * alignment};
}

// Guide rows: 3 x width rounded up to 4.
inline Layout guideLayout(int width, int height) {
    const size_t row = 3 * static_cast<size_t>(width > 0 ? width : 0);
    return {width, height, (row + 3) / 4 * 4};
}

// An image at the end of a page-guarded buffer: a read or write beyond its
// last byte (beyond the tail, if any) faults at once.
class TestImage {
public:
    TestImage(const Layout& layout, size_t tail)
        : layout_(layout), buffer_(layout.bytes() + tail + (layout.bytes() == 0)) {
        fill(kSentinel);
    }

    unsigned char* data() const { return buffer_.data(); }
    const Layout& layout() const { return layout_; }

    void fill(unsigned char value) {
        for (size_t i = 0; i < buffer_.size(); ++i) buffer_.data()[i] = value;
    }

    // Pixels of a fixed pattern that varies along rows, columns and channels;
    // padding and tail keep the sentinel.
    void fillPattern(unsigned seed) {
        for (int y = 0; y < layout_.height; ++y)
            for (int x = 0; x < 3 * layout_.width; ++x)
                data()[y * layout_.pitch + x] =
                    static_cast<unsigned char>((x * 7 + y * 13 + seed * 31 + (x * y) % 17) & 0xFF);
    }

    bool allSentinel() const {
        for (size_t i = 0; i < buffer_.size(); ++i)
            if (buffer_.data()[i] != kSentinel) return false;
        return true;
    }

    // Row padding and the tail still hold the sentinel.
    bool outsidePixelsUntouched() const {
        for (size_t i = 0; i < buffer_.size(); ++i) {
            const bool pixel = i < layout_.bytes() && i % layout_.pitch < 3 * size_t(layout_.width);
            if (!pixel && buffer_.data()[i] != kSentinel) return false;
        }
        return true;
    }

    // The pixels, rows packed without gaps.
    std::vector<unsigned char> pixels() const {
        std::vector<unsigned char> out;
        for (int y = 0; y < layout_.height; ++y)
            out.insert(out.end(), data() + y * layout_.pitch,
                       data() + y * layout_.pitch + 3 * layout_.width);
        return out;
    }

private:
    Layout layout_;
    velmora_test::GuardedBuffer buffer_;
};

}  // namespace velmora_reliability
