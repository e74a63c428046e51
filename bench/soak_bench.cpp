// velmora-soak: a long run of mixed calls, the way an app uses the library for
// hours: one-shot guideFilterGpuEx calls between the frames of a session, both
// models, the size pair changing every few calls, and now and then the session
// closed for a stretch of one-shot calls alone (each of which then initialises
// and terminates the display) before a new one opens. Every N calls it prints
// resident memory, the heap in use and the library's own count of live GL
// objects; at the end the slope of resident memory after the first sample
// (least squares, KB per 1,000 calls).
//   velmora-soak [--calls 100000] [--sample-every 10000]
// Exits 1 when a call fails or GL objects stay alive after the last session.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "common/gl_object_count.h"
#include "common/velmora_log.h"
#include "bench/resident_memory.h"

namespace {

struct SizePair {
    int srcWidth, srcHeight, smallWidth, smallHeight;
};
// Whole and fractional ratios, one odd width: each pair its own downscale.
constexpr SizePair kSizes[] = {{160, 120, 40, 30},  {200, 150, 50, 38}, {256, 192, 64, 48},
                               {123, 77, 41, 26},   {320, 240, 80, 60}, {96, 96, 24, 24},
                               {240, 135, 80, 45}};
constexpr int kCallsPerPair = 7;         // then the next pair
constexpr int kOneShotEvery = 10;      // while a session is open, every 10th call is one-shot
// Calls from one session's open to the next; a divisor of the sampling period,
// so that every sample is taken at the same point of a round.
constexpr int kRound = 2500;
constexpr int kWithoutSession = 250;   // the last calls of a round: one-shot, no session open

struct Options {
    long calls = 100000;
    long sampleEvery = 10000;
};

Options parse(int argc, char** argv) {
    Options o;
    bool ok = argc % 2 == 1;
    for (int i = 1; ok && i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--calls") == 0)
            o.calls = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--sample-every") == 0)
            o.sampleEvery = std::atol(argv[i + 1]);
        else
            ok = false;
    }
    if (!ok || o.calls < 1 || o.sampleEvery < 1) {
        std::fprintf(stderr, "usage: %s [--calls N] [--sample-every M]\n", argv[0]);
        std::exit(2);
    }
    return o;
}

// One size pair's RGB8 images, filled once.
struct Images {
    SizePair sizes;
    std::vector<unsigned char> input, guide, output;

    explicit Images(const SizePair& p)
        : sizes(p),
          input(size_t(p.srcWidth) * p.srcHeight * 3),
          guide(size_t(p.smallWidth) * p.smallHeight * 3),
          output(input.size()) {
        unsigned state = unsigned(p.srcWidth * 31 + p.smallHeight);
        for (unsigned char& v : input) v = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);
        for (unsigned char& v : guide) v = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);
    }
    GuideFilterGpuImage image(std::vector<unsigned char>& bytes, int width, int height) {
        return {bytes.data(), width, height, width * 3, GUIDE_FILTER_GPU_RGB8};
    }
};

// The call's options: the models in turn, now and then a wider box.
GuideFilterGpuOptions optionsOf(long call) {
    const int model = call % 2 == 0 ? GUIDE_FILTER_GPU_MODEL_PER_CHANNEL : GUIDE_FILTER_GPU_MODEL_COLOR;
    const int radius = call % 13 == 0 ? 2 : 0;
    GuideFilterGpuOptions options{};
    options.structSize = int(sizeof(GuideFilterGpuOptions));
    options.model = model;
    options.radius = radius;
    return options;
}

int filterOnce(std::vector<Images>& all, GuideFilterGpuSession* session, long call) {
    Images& images = all[size_t(call / kCallsPerPair) % all.size()];
    const SizePair& p = images.sizes;
    const GuideFilterGpuImage input = images.image(images.input, p.srcWidth, p.srcHeight);
    const GuideFilterGpuImage guide = images.image(images.guide, p.smallWidth, p.smallHeight);
    const GuideFilterGpuImage output = images.image(images.output, p.srcWidth, p.srcHeight);
    const GuideFilterGpuOptions options = optionsOf(call);
    if (session == nullptr || call % kOneShotEvery == 0)
        return guideFilterGpuEx(&input, &guide, &output, &options);
    return guideFilterGpuSessionProcessEx(session, &input, &guide, &output, &options);
}

struct Sample {
    long calls;
    long residentKiB;
    long heapKiB;
    long glObjects;
    long mostGlObjects;  // since the sample before
    double seconds;
};

// Least-squares slope of resident memory, KB per 1,000 calls.
double residentSlope(const std::vector<Sample>& samples) {
    const double n = double(samples.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Sample& s : samples) {
        const double x = double(s.calls) / 1000.0, y = double(s.residentKiB) * 1.024;  // KB
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0.0 : (n * sxy - sx * sy) / d;
}

Sample sampleNow(long calls, long mostGlObjects, std::chrono::steady_clock::time_point start) {
    const struct mallinfo2 heap = mallinfo2();
    return {calls, velmora_bench::statusKilobytes("VmRSS"),
            long((heap.uordblks + heap.hblkhd) / 1024), velmora::liveGlObjects(), mostGlObjects,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    velmora::setLogLevel(4);  // errors only: no timing record per call
    std::vector<Images> all(std::begin(kSizes), std::end(kSizes));
    std::printf("velmora-soak: %ld mixed calls (rounds of %d: session frames with every %dth "
                "call one-shot, then %d one-shot calls with no session open; both models; %zu "
                "size pairs, %d calls each in turn), sample every %ld\n",
                options.calls, kRound, kOneShotEvery, kWithoutSession, all.size(), kCallsPerPair,
                options.sampleEvery);
    std::printf("%9s %9s %9s %10s %12s %9s\n", "calls", "RSS KiB", "heap KiB", "GL objects",
                "(most since)", "seconds");
    const auto start = std::chrono::steady_clock::now();
    GuideFilterGpuSession* session = nullptr;
    std::vector<Sample> samples;
    long failures = 0;
    long mostGlObjects = 0;
    for (long call = 1; call <= options.calls; ++call) {
        const long inRound = (call - 1) % kRound;
        if (inRound == 0 && guideFilterGpuSessionCreate(&session) != 0) {
            std::printf("call %ld: no session: %s\n", call, guideFilterGpuLastError());
            return 1;
        }
        if (inRound == kRound - kWithoutSession) {
            guideFilterGpuSessionDestroy(session);
            session = nullptr;
        }
        const int status = filterOnce(all, session, call);
        if (status != 0 && failures++ < 10)
            std::printf("call %ld returned %d: %s\n", call, status, guideFilterGpuLastError());
        mostGlObjects = std::max(mostGlObjects, velmora::liveGlObjects());
        if (call % options.sampleEvery != 0 && call != options.calls) continue;
        samples.push_back(sampleNow(call, mostGlObjects, start));
        mostGlObjects = 0;
        const Sample& s = samples.back();
        std::printf("%9ld %9ld %9ld %10ld %12ld %9.0f\n", s.calls, s.residentKiB, s.heapKiB,
                    s.glObjects, s.mostGlObjects, s.seconds);
        std::fflush(stdout);
    }
    if (session != nullptr) guideFilterGpuSessionDestroy(session);
    const long left = velmora::liveGlObjects();
    std::printf("velmora-soak: %ld failed calls; GL objects alive after the last session: %ld; "
                "resident memory from the first sample on: %+.2f KB per 1,000 calls (%zu "
                "samples)\n",
                failures, left, residentSlope(samples), samples.size());
    return failures == 0 && left == 0 ? 0 : 1;
}
