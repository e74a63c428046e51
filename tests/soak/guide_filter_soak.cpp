// Soak: consecutive guideFilterGpu calls at 640x480 -> 320x240, sampling
// resident memory, open file descriptors and live GL objects every N calls.
//   soak_guide_filter [--calls 500] [--sample-every 100] [--rss-bound-kib 16384]
//
// Bounds (the program exits 1 when one is exceeded):
//   - every call returns 0 and writes the same bytes as the first call;
//   - no GL object is alive at any sample;
//   - the descriptor count never differs from the first sample's;
//   - resident memory grows by at most the RSS bound (16 MiB) from the first
//     sample (taken after the first N calls, when Mesa's caches are warm) to
//     any later one. A leak of one output image per call would add about
//     90 MiB per 100 calls; 500 calls on llvmpipe vary by about 4 MiB. Under
//     AddressSanitizer the bound is off (0): its quarantine holds freed memory
//     by design, and LeakSanitizer checks for leaks at exit instead.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_handle.h"
#include "common/velmora_log.h"
#include "gl_fault.h"
#include "process_sample.h"
#include "../reliability/reliability_images.h"

namespace {

constexpr int kSrcWidth = 640, kSrcHeight = 480, kSmallWidth = 320, kSmallHeight = 240;
struct Options {
    int calls = 500;
    int sampleEvery = 100;
    long rssBoundKiB = 16 * 1024;  // 0: not checked
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--calls") == 0) o.calls = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--sample-every") == 0) o.sampleEvery = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--rss-bound-kib") == 0) o.rssBoundKiB = std::atol(argv[i + 1]);
    }
    if (o.calls < 1 || o.sampleEvery < 1 || o.rssBoundKiB < 0) {
        std::fprintf(stderr, "usage: %s [--calls N] [--sample-every M] [--rss-bound-kib K]\n",
                     argv[0]);
        std::exit(2);
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    velmora::setLogLevel(4);  // errors only: no timing record per call

    using velmora_reliability::TestImage;
    TestImage input(velmora_reliability::fullSizeLayout(kSrcWidth, kSrcHeight), 0);
    TestImage guide(velmora_reliability::guideLayout(kSmallWidth, kSmallHeight), 0);
    TestImage output(velmora_reliability::fullSizeLayout(kSrcWidth, kSrcHeight), 0);
    input.fillPattern(5);
    guide.fillPattern(6);

    std::printf("soak: %d calls of guideFilterGpu %dx%d -> %dx%d, sample every %d\n",
                options.calls, kSrcWidth, kSrcHeight, kSmallWidth, kSmallHeight,
                options.sampleEvery);
    std::printf("%8s %12s %8s %10s\n", "calls", "RSS KiB", "fds", "GL objects");
    std::vector<unsigned char> first;
    velmora_soak::ProcessSample baseline;
    bool haveBaseline = false;
    long maxGrowth = 0;
    int failures = 0;
    for (int call = 1; call <= options.calls; ++call) {
        output.fill(0);
        const int status = guideFilterGpu(input.data(), guide.data(), output.data(), kSrcHeight,
                                          kSrcWidth, kSmallHeight, kSmallWidth);
        if (status != 0) {
            std::printf("call %d returned %d\n", call, status);
            ++failures;
        } else if (first.empty()) {
            first = output.pixels();
        } else if (output.pixels() != first) {
            std::printf("call %d wrote other bytes than the first call\n", call);
            ++failures;
        }
        if (call % options.sampleEvery != 0 && call != options.calls) continue;
        const velmora_soak::ProcessSample s = velmora_soak::sampleProcess();
        std::printf("%8d %12ld %8d %10d\n", call, s.residentKiB, s.openFds, s.liveGlObjects);
        if (!haveBaseline) {
            baseline = s;
            haveBaseline = true;
        }
        const long growth = s.residentKiB - baseline.residentKiB;
        if (growth > maxGrowth) maxGrowth = growth;
        const bool rssExceeded = options.rssBoundKiB > 0 && growth > options.rssBoundKiB;
        if (s.liveGlObjects != 0 || s.openFds != baseline.openFds || rssExceeded) {
            std::printf("bound exceeded at call %d\n", call);
            ++failures;
        }
        if (failures > 0) break;
    }
    std::printf("soak: RSS growth after the first sample %ld KiB (bound %ld%s), fds %d, %s\n",
                maxGrowth, options.rssBoundKiB, options.rssBoundKiB ? "" : ", not checked",
                baseline.openFds, failures ? "FAILED" : "passed");
    return failures ? 1 : 0;
}
