#pragma once

// Plain CPU model of the GPU guided filter, pass by pass, in single precision:
// area downscale from the same weight tables (or a bilinear copy), nine-tap
// cross means with clamp-to-edge, coefficients a and b, their means, bilinear
// upsampling at pixel centres and 8-bit rounding. Intermediates are rounded
// where the GPU stores them: 8 bits for the shrunk input, half floats for the
// coefficients, and the chosen storage for the two means.

#include <cstddef>
#include <vector>

namespace velmora_test {

enum class MeanStorage { kFloat32, kHalf };

// Row pitch of `width` RGB pixels at `alignment` bytes.
size_t rgbPitch(int width, int alignment);
// The alignment the filter uses for input and output rows: 4 when both sizes
// are multiples of 4, else 2.
int imageAlignment(int width, int height);

struct CpuFilterRequest {
    const unsigned char* input;  // srcWidth x srcHeight, rows at imageAlignment()
    const unsigned char* guide;  // smallWidth x smallHeight, rows at 4
    int srcWidth;
    int srcHeight;
    int smallWidth;
    int smallHeight;
    float eps;
    MeanStorage means;
};

// The filtered image, rows at imageAlignment(srcWidth, srcHeight); padding bytes 0.
// Empty when a weight table would need more than 1500 entries.
std::vector<unsigned char> cpuGuidedFilter(const CpuFilterRequest& request);

// Nearest half float, ties to even (what the GPU stores in a 16-bit float target).
float roundToHalf(float value);

}  // namespace velmora_test
