// Soak: consecutive guideFilterGpu calls at 640x480 -> 320x240, sampling
// resident memory, the heap in use, open file descriptors and live GL objects
// every N calls.
//   soak_guide_filter [--calls 500] [--sample-every 100] [--memory-bounds on|off]
//
// Bounds (the program exits 1 when one is exceeded); growth is measured from
// the first sample, taken after N calls when Mesa's caches are warm:
//   - every call returns 0 and writes the same bytes as the first call;
//   - no GL object is alive at any sample;
//   - the descriptor count never differs from the first sample's;
//   - the heap in use grows by at most kHeapBytesPerCall a call. Measured on
//     llvmpipe: about 265 bytes a call, which glibc and Mesa keep each time a
//     call's eglTerminate unloads the driver and the next eglInitialize loads
//     it again (0 when the driver is kept loaded). Losing one 24 KB weight
//     table a call would exceed it a hundredfold;
//   - resident memory grows by at most kResidentGrowthKiB over the run (one
//     lost output image a call would add about 90 MiB per 100 calls; 500
//     calls on llvmpipe vary by 4 to 9 MiB, mostly in the driver's threads).
// --memory-bounds off drops the last two: under AddressSanitizer the
// quarantine holds freed memory by design and mallinfo2 is not served, and
// LeakSanitizer checks for leaks at exit instead.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algorithm/velmora_gpu_handle.h"
#include "common/velmora_log.h"
#include "gl_fault_pipeline.h"
#include "process_sample.h"
#include "../reliability/reliability_images.h"

namespace {

constexpr int kSrcWidth = 640, kSrcHeight = 480, kSmallWidth = 320, kSmallHeight = 240;
constexpr long kHeapBytesPerCall = 1024;
constexpr long kResidentGrowthKiB = 24 * 1024;

struct Options {
    int calls = 500;
    int sampleEvery = 100;
    bool memoryBounds = true;
};

Options parse(int argc, char** argv) {
    Options o;
    bool ok = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--calls") == 0)
            o.calls = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--sample-every") == 0)
            o.sampleEvery = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--memory-bounds") == 0)
            o.memoryBounds = std::strcmp(argv[i + 1], "off") != 0;
        else
            ok = false;
    }
    if (!ok || argc % 2 == 0 || o.calls < 1 || o.sampleEvery < 1) {
        std::fprintf(stderr, "usage: %s [--calls N] [--sample-every M] [--memory-bounds on|off]\n",
                     argv[0]);
        std::exit(2);
    }
    return o;
}

struct Growth {
    long residentKiB = 0;
    long heapBytes = 0;
};

// The bound a sample exceeds, or nullptr.
const char* exceededBound(const Options& o, const velmora_soak::ProcessSample& first,
                          const velmora_soak::ProcessSample& s, long callsSinceFirst,
                          const Growth& growth) {
    if (s.liveGlObjects != 0) return "GL objects alive";
    if (s.openFds != first.openFds) return "descriptor count changed";
    if (!o.memoryBounds) return nullptr;
    if (growth.heapBytes > kHeapBytesPerCall * callsSinceFirst) return "heap growth";
    if (growth.residentKiB > kResidentGrowthKiB) return "resident memory growth";
    return nullptr;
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
    std::printf("%8s %10s %10s %5s %10s\n", "calls", "RSS KiB", "heap KiB", "fds", "GL objects");
    std::vector<unsigned char> firstOutput;
    velmora_soak::ProcessSample first;
    int firstCall = 0;
    Growth worst;
    const char* failure = nullptr;
    for (int call = 1; call <= options.calls && failure == nullptr; ++call) {
        output.fill(0);
        const int status = guideFilterGpu(input.data(), guide.data(), output.data(), kSrcHeight,
                                          kSrcWidth, kSmallHeight, kSmallWidth);
        // The fault layer logs every shader text; that log is not the library's.
        velmora_test::fault::clearPipelineLog();
        if (status != 0) {
            std::printf("call %d returned %d\n", call, status);
            failure = "a call failed";
        } else if (firstOutput.empty()) {
            firstOutput = output.pixels();
        } else if (output.pixels() != firstOutput) {
            std::printf("call %d wrote other bytes than the first call\n", call);
            failure = "output changed";
        }
        if (call % options.sampleEvery != 0 && call != options.calls) continue;
        const velmora_soak::ProcessSample s = velmora_soak::sampleProcess();
        std::printf("%8d %10ld %10ld %5d %10d\n", call, s.residentKiB, s.heapBytes / 1024,
                    s.openFds, s.liveGlObjects);
        if (firstCall == 0) {
            first = s;
            firstCall = call;
        }
        const Growth growth{s.residentKiB - first.residentKiB, s.heapBytes - first.heapBytes};
        if (growth.residentKiB > worst.residentKiB) worst.residentKiB = growth.residentKiB;
        if (growth.heapBytes > worst.heapBytes) worst.heapBytes = growth.heapBytes;
        if (failure == nullptr) failure = exceededBound(options, first, s, call - firstCall, growth);
        if (failure != nullptr) std::printf("bound exceeded at call %d: %s\n", call, failure);
    }
    const long measuredCalls = options.calls - firstCall;
    std::printf("soak: after the first sample RSS +%ld KiB (bound %ld KiB), heap +%ld bytes = "
                "%.0f bytes a call (bound %ld)%s, fds %d, %s\n",
                worst.residentKiB, kResidentGrowthKiB, worst.heapBytes,
                measuredCalls > 0 ? double(worst.heapBytes) / measuredCalls : 0.0,
                kHeapBytesPerCall, options.memoryBounds ? "" : " [memory bounds off]",
                first.openFds, failure ? "FAILED" : "passed");
    return failure ? 1 : 0;
}
