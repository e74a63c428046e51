#pragma once

// Plain CPU model of the GPU guided filter, pass by pass, in single precision:
// area downscale from the same weight tables (or the exact area downscale, in
// double, or a bilinear copy), nine-tap cross means with clamp-to-edge,
// coefficients a and b, their means, bilinear upsampling at pixel centres and
// 8-bit rounding. Intermediates are rounded where the GPU stores them: 8 bits
// for the shrunk input, half floats for the coefficients, and the chosen
// storage for the two means.

#include <cstddef>
#include <vector>

namespace velmora_test {

enum class MeanStorage { kFloat32, kHalf };
// Which compute downscale the model follows: the weight tables (refusing sizes
// whose table needs more than 1500 entries) or the exact area downscale.
enum class AreaDownscale { kTable, kExact };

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
    AreaDownscale downscale = AreaDownscale::kTable;
};

// The filtered image, rows at imageAlignment(srcWidth, srcHeight); padding bytes 0.
// Empty when the table downscale is asked for and a weight table would need
// more than 1500 entries.
std::vector<unsigned char> cpuGuidedFilter(const CpuFilterRequest& request);

// Exact area downscale of 8-bit rows (`channels` 3 or 4, alpha ignored) to
// tightly packed RGBA8 with alpha 255: integer spans and weights (source pixel
// i covers [i * dst, (i + 1) * dst) in units of 1 / dst), accumulated in
// double, divided by src width * src height, rounded to the nearest of
// value * 255 (ties to even). An rgba8 store may give either neighbour of
// value * 255 (nearest is only preferred): llvmpipe gives the lower one for
// fractions up to about 0.6, so a GPU result can be 1 step below the model.
std::vector<unsigned char> cpuExactAreaDownscale(const unsigned char* pixels, int channels,
                                                 size_t pitch, int srcWidth, int srcHeight,
                                                 int dstWidth, int dstHeight);

// Nearest half float, ties to even (what the GPU stores in a 16-bit float target).
float roundToHalf(float value);

}  // namespace velmora_test
