// What a reduced context changes in the filter's output: `write DIR` filters
// 1080p and 12 MP pairs (tight RGB8 through guideFilterGpuEx) on the context
// this process gets and writes each output, or the refusal's text, to DIR;
// `compare REFERENCE DIR` prints, per pair, the largest and the mean
// difference in 8-bit steps of DIR's outputs to REFERENCE's.
// scripts/min_driver_differences runs it once per reduced capability.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_image.h"
#include "guide_filter/filter_test_images.h"

namespace {

using velmora_test::Pattern;

struct PairCase {
    const char* name;
    int srcWidth, srcHeight, smallWidth, smallHeight;
    Pattern pattern;
};

// Whole and fractional ratios, and tables beyond 16 KiB (1021x577,
// 1499x1125, 1333x1000), on a photo-like image (flat bright regions with
// fine noise: the variance cancels) and a textured one.
const PairCase kPairs[] = {
    {"1080p_640x360_photo", 1920, 1080, 640, 360, Pattern::kPhoto},
    {"1080p_640x360_texture", 1920, 1080, 640, 360, Pattern::kTexture},
    {"1080p_1021x577_photo", 1920, 1080, 1021, 577, Pattern::kPhoto},
    {"1080p_1021x577_texture", 1920, 1080, 1021, 577, Pattern::kTexture},
    {"12MP_1000x750_photo", 4000, 3000, 1000, 750, Pattern::kPhoto},
    {"12MP_1000x750_texture", 4000, 3000, 1000, 750, Pattern::kTexture},
    {"12MP_1499x1125_photo", 4000, 3000, 1499, 1125, Pattern::kPhoto},
    {"12MP_1333x1000_texture", 4000, 3000, 1333, 1000, Pattern::kTexture},
};

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& path, const void* data, size_t size) {
    std::ofstream file(path, std::ios::binary);
    file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(file);
}

int writeOutputs(const std::string& dir) {
    for (const PairCase& p : kPairs) {
        velmora_test::RgbImage input =
            velmora_test::patternImage(p.pattern, p.srcWidth, p.srcHeight, 1, 1);
        velmora_test::RgbImage guide =
            velmora_test::guideFor(p.pattern, p.smallWidth, p.smallHeight, 1);
        std::vector<unsigned char> output(static_cast<size_t>(p.srcWidth) * p.srcHeight * 3);
        GuideFilterGpuImage in = {input.data(), p.srcWidth, p.srcHeight, p.srcWidth * 3,
                                  GUIDE_FILTER_GPU_RGB8};
        GuideFilterGpuImage small = {guide.data(), p.smallWidth,
                                     p.smallHeight, static_cast<int>(guide.pitch),
                                     GUIDE_FILTER_GPU_RGB8};
        GuideFilterGpuImage out = {output.data(), p.srcWidth, p.srcHeight, p.srcWidth * 3,
                                   GUIDE_FILTER_GPU_RGB8};
        const std::string base = dir + "/" + p.name;
        if (guideFilterGpuEx(&in, &small, &out, nullptr) != 0) {
            const std::string error = guideFilterGpuLastError();
            if (!writeFile(base + ".refused", error.data(), error.size())) return 1;
            continue;
        }
        if (!writeFile(base + ".rgb", output.data(), output.size())) return 1;
    }
    return 0;
}

int compareOutputs(const std::string& reference, const std::string& dir) {
    for (const PairCase& p : kPairs) {
        const std::string refused = readFile(dir + "/" + p.name + ".refused");
        if (!refused.empty()) {
            std::printf("| %s | refused: %s |\n", p.name, refused.c_str());
            continue;
        }
        const std::string a = readFile(reference + "/" + p.name + ".rgb");
        const std::string b = readFile(dir + "/" + p.name + ".rgb");
        if (a.empty() || a.size() != b.size()) {
            std::printf("| %s | missing output |\n", p.name);
            continue;
        }
        int largest = 0;
        double sum = 0.0;
        size_t differing = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            const int d = std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
            largest = std::max(largest, d);
            sum += d;
            differing += d > 1;
        }
        std::printf("| %s | max %d | mean %.5f | >1 step %.3f %% |\n", p.name, largest,
                    sum / static_cast<double>(a.size()),
                    100.0 * static_cast<double>(differing) / static_cast<double>(a.size()));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 3) return writeOutputs(argv[2]);
    if (mode == "compare" && argc == 4) return compareOutputs(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s write DIR | compare REFERENCE DIR\n", argv[0]);
    return 2;
}
