/*
 * Builds a texture-pattern input and guide from a set of sizes and a seed, then hands the same
 * pixels to guideFilterGpu, to a session handle or, as a filled-in request, to a session object.
 * The expected bytes are empty until makeReference has run, so a test calls it before comparing.
 * Outputs start from blankOutput, which lets untouched tell afterwards whether a call wrote to
 * them.
 */
#pragma once

// One frame for the session tests: its images, a sentinel-filled output and
// guideFilterGpu's result to compare a session's bytes with.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "../guide_filter/filter_test_images.h"
#include "byte_difference.h"
#include "algorithm/velmora_gpu_handle.h"
#include "algorithm/velmora_gpu_session.h"
#include "algorithm/velmora_guide_filter.h"

namespace velmora_test {

struct Sizes {
    int srcWidth, srcHeight, smallWidth, smallHeight;
};

// One frame's images, a sentinel-filled output and guideFilterGpu's result.
struct Frame {
    Sizes sizes;
    RgbImage input, guide;
    std::vector<unsigned char> expected;

    explicit Frame(const Sizes& s, uint32_t seed = 1) : sizes(s) {
        const int alignment = velmora_test::imageAlignment(s.srcWidth, s.srcHeight);
        input = velmora_test::patternImage(Pattern::kTexture, s.srcWidth, s.srcHeight, alignment,
                                           seed);
        guide = velmora_test::guideFor(Pattern::kTexture, s.smallWidth, s.smallHeight, seed);
    }
    // Takes the alignment from the same source sizes as the constructor does, so the output's rows
    // are laid out like the input's.
    std::vector<unsigned char> blankOutput() const {
        const int alignment = velmora_test::imageAlignment(sizes.srcWidth, sizes.srcHeight);
        const size_t pitch = velmora_test::rgbPitch(sizes.srcWidth, alignment);
        return std::vector<unsigned char>(
            velmora_test::imageBytes(sizes.srcWidth, sizes.srcHeight, pitch),
            velmora_test::kSentinel);
    }
    // A failed ASSERT_EQ returns from this method alone; the calling test carries on.
    void makeReference() {
        expected = blankOutput();
        ASSERT_EQ(guideFilterGpu(input.data(), guide.data(), expected.data(), sizes.srcHeight,
                                 sizes.srcWidth, sizes.smallHeight, sizes.smallWidth),
                  0);
    }
    int run(GuideFilterGpuSession* session, std::vector<unsigned char>& output) const {
        return guideFilterGpuSessionProcess(session, input.data(), guide.data(), output.data(),
                                            sizes.srcHeight, sizes.srcWidth, sizes.smallHeight,
                                            sizes.smallWidth);
    }
    // The request borrows this frame's pixels and the caller's output, so both must outlive its
    // use.
    SGuideFilterInfo request(unsigned char* output) const {
        SGuideFilterInfo info{};
        info.srcWidth = sizes.srcWidth;
        info.srcHeight = sizes.srcHeight;
        info.smallWidth = sizes.smallWidth;
        info.smallHeight = sizes.smallHeight;
        info.eps = 1.0f;
        info.input = input.data();
        info.guide = guide.data();
        info.output = output;
        return info;
    }
};

// An empty vector counts as untouched, and a result byte equal to the sentinel looks unwritten.
inline bool untouched(const std::vector<unsigned char>& output) {
    for (unsigned char b : output)
        if (b != velmora_test::kSentinel) return false;
    return true;
}

}  // namespace velmora_test
