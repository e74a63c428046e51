// velmora-png-bench: what each PNG compression level of velmora-filter costs
// and gains on a photograph-like image: encode time and file size per level,
// as ratios against level 6 (zlib's own default) measured in the same run.
//   velmora-png-bench [--input IMAGE | --size WxH] [--reps N]
// Without --input the image is made here: smooth shading, a hard edge and a
// step of noise, as a denoised photograph filtered by the tool looks.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "tools/velmora_filter/image_io.h"

namespace {

constexpr int kPeerLevel = 6;

// Smooth shading, a hard edge and a step of noise.
velmora_tools::RgbImage photoLike(int width, int height) {
    velmora_tools::RgbImage image{width, height,
                                  std::vector<unsigned char>(static_cast<size_t>(width) * height * 3)};
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                float v = 128.0f + 100.0f * std::sin(x / 300.0f + c) * std::cos(y / 200.0f);
                v += (x > width / 2 ? 30.0f : 0.0f) + noise(rng);
                image.pixels[(static_cast<size_t>(y) * width + x) * 3 + c] =
                    static_cast<unsigned char>(std::fmin(255.0f, std::fmax(0.0f, v)));
            }
    return image;
}

struct Encoded {
    double milliseconds;
    size_t bytes;
};

Encoded encodeOnce(const velmora_tools::RgbImage& image, int level) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&buffer, &size);
    velmora_tools::EncodeOptions options;
    options.format = velmora_tools::ImageFormat::Png;
    options.pngCompression = level;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = velmora_tools::encodeImage(memory, image, options, error);
    std::fclose(memory);
    const auto end = std::chrono::steady_clock::now();
    std::free(buffer);
    if (!ok) {
        std::fprintf(stderr, "velmora-png-bench: %s\n", error.c_str());
        std::exit(1);
    }
    return {std::chrono::duration<double, std::milli>(end - start).count(), size};
}

}  // namespace

int main(int argc, char** argv) {
    int width = 4000, height = 3000, reps = 3;
    std::string input;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0) std::sscanf(argv[i + 1], "%dx%d", &width, &height);
        if (std::strcmp(argv[i], "--reps") == 0) reps = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--input") == 0) input = argv[i + 1];
    }
    velmora_tools::RgbImage image;
    std::string error;
    if (input.empty()) {
        image = photoLike(width, height);
    } else if (!velmora_tools::loadImage(input, image, error)) {
        std::fprintf(stderr, "velmora-png-bench: %s\n", error.c_str());
        return 1;
    }
    width = image.width;
    height = image.height;
    std::vector<std::vector<double>> times(10);
    std::vector<size_t> sizes(10);
    for (int rep = 0; rep < reps; ++rep)  // levels take turns, run by run
        for (int level = 0; level <= 9; ++level) {
            const Encoded e = encodeOnce(image, level);
            times[level].push_back(e.milliseconds);
            sizes[level] = e.bytes;
        }
    const double peerTime = velmora_bench::statsOf(times[kPeerLevel]).median;
    std::printf("PNG encode of %s (%dx%d), median of %d runs\n",
                input.empty() ? "a photograph-like image" : input.c_str(), width, height, reps);
    std::printf("| level | ms | MB | time / level %d | size / level %d |\n", kPeerLevel, kPeerLevel);
    std::printf("|---:|---:|---:|---:|---:|\n");
    for (int level = 0; level <= 9; ++level) {
        const double ms = velmora_bench::statsOf(times[level]).median;
        std::printf("| %d | %.0f | %.2f | %.2f | %.3f |\n", level, ms, sizes[level] / 1e6,
                    ms / peerTime, static_cast<double>(sizes[level]) / sizes[kPeerLevel]);
    }
    return 0;
}
