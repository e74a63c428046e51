// Soak: consecutive guideFilterGpu calls at 640x480 -> 320x240, or with
// --session the frames of one session over six size pairs, sampling resident
// memory, the heap in use, open file descriptors and live GL objects every N
// calls.
//   soak_guide_filter [--calls 500] [--sample-every 100] [--memory-bounds on|off]
//                     [--session on|off]
//
// Bounds (the program exits 1 when one is exceeded); growth is measured from
// the first sample, taken after N calls when Mesa's caches are warm:
//   - every call returns 0 and writes the same bytes as the first call of its
//     size pair (a session's frames: as guideFilterGpu with the same request);
//   - no GL object is alive at any sample; a session's objects (its pipeline
//     and four cached downscale stages) never outnumber the most it had during
//     its first two rounds of size pairs, and none is alive once it is destroyed;
//   - the library's own count of live GL objects is the fault layer's;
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
//
// The session cycles through its six size pairs five frames each: more pairs
// than its downscale cache keeps, so every change of pair evicts an entry.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "algorithm/velmora_gpu_handle.h"
#include "algorithm/velmora_gpu_session.h"
#include "common/velmora_log.h"
#include "byte_difference.h"
#include "gl_fault_pipeline.h"
#include "process_sample.h"
#include "../reliability/reliability_images.h"

namespace {

struct SizePair {
    int srcWidth, srcHeight, smallWidth, smallHeight;
};
constexpr SizePair kCallSizes = {640, 480, 320, 240};
// Whole and fractional ratios, all compute downscales.
constexpr SizePair kSessionSizes[] = {{120, 90, 40, 30},  {125, 91, 40, 30}, {130, 90, 40, 30},
                                      {120, 95, 40, 30},  {121, 91, 40, 30}, {100, 80, 50, 40}};
constexpr int kFramesPerPair = 5;
// Frames over which a session's GL object count sets its ceiling: two rounds of
// pairs, the second with the downscale cache full.
constexpr int kCeilingFrames = 2 * kFramesPerPair * static_cast<int>(std::size(kSessionSizes));
constexpr long kHeapBytesPerCall = 1024;
constexpr long kResidentGrowthKiB = 24 * 1024;

struct Options {
    int calls = 500;
    int sampleEvery = 100;
    bool memoryBounds = true;
    bool session = false;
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
        else if (std::strcmp(argv[i], "--session") == 0)
            o.session = std::strcmp(argv[i + 1], "off") != 0;
        else
            ok = false;
    }
    if (!ok || argc % 2 == 0 || o.calls < 1 || o.sampleEvery < 1) {
        std::fprintf(stderr,
                     "usage: %s [--calls N] [--sample-every M] [--memory-bounds on|off] "
                     "[--session on|off]\n",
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
                          const Growth& growth, int objectCeiling) {
    if (s.liveGlObjects > objectCeiling) return o.session ? "GL objects grew" : "GL objects alive";
    if (s.libraryGlObjects != s.liveGlObjects) return "the library's GL object count is wrong";
    if (s.openFds != first.openFds) return "descriptor count changed";
    if (!o.memoryBounds) return nullptr;
    if (growth.heapBytes > kHeapBytesPerCall * callsSinceFirst) return "heap growth";
    if (growth.residentKiB > kResidentGrowthKiB) return "resident memory growth";
    return nullptr;
}

// One size pair's images and the bytes its calls must write (empty until the
// first call, for the guideFilterGpu soak).
struct Case {
    SizePair sizes;
    velmora_reliability::TestImage input, guide, output;
    std::vector<unsigned char> expected;

    explicit Case(const SizePair& p, unsigned seed)
        : sizes(p),
          input(velmora_reliability::fullSizeLayout(p.srcWidth, p.srcHeight), 0),
          guide(velmora_reliability::guideLayout(p.smallWidth, p.smallHeight), 0),
          output(velmora_reliability::fullSizeLayout(p.srcWidth, p.srcHeight), 0) {
        input.fillPattern(seed);
        guide.fillPattern(seed + 1);
    }
    int filter(GuideFilterGpuSession* session) {
        output.fill(0);
        const SizePair& p = sizes;
        if (session == nullptr)
            return guideFilterGpu(input.data(), guide.data(), output.data(), p.srcHeight,
                                  p.srcWidth, p.smallHeight, p.smallWidth);
        return guideFilterGpuSessionProcess(session, input.data(), guide.data(), output.data(),
                                            p.srcHeight, p.srcWidth, p.smallHeight, p.smallWidth);
    }
};

std::vector<std::unique_ptr<Case>> makeCases(bool session) {
    std::vector<std::unique_ptr<Case>> cases;
    if (!session) {
        cases.push_back(std::make_unique<Case>(kCallSizes, 5));
        return cases;
    }
    unsigned seed = 5;
    for (const SizePair& p : kSessionSizes) {
        cases.push_back(std::make_unique<Case>(p, seed++));
        // The session's frames must be within a step of guideFilterGpu's bytes.
        Case& c = *cases.back();
        if (c.filter(nullptr) == 0) c.expected = c.output.pixels();
    }
    return cases;
}

// The failure of one call, or nullptr.
const char* filterOnce(Case& c, GuideFilterGpuSession* session, int call) {
    const int status = c.filter(session);
    // The fault layer logs every shader text; that log is not the library's.
    velmora_test::fault::clearPipelineLog();
    if (status != 0) {
        std::printf("call %d returned %d\n", call, status);
        return "a call failed";
    }
    if (c.expected.empty()) {
        c.expected = c.output.pixels();
    } else if (session ? !velmora_test::withinSessionBound(
                             velmora_test::byteDifference(c.output.pixels(), c.expected))
                       : c.output.pixels() != c.expected) {
        std::printf("call %d wrote other bytes than %s\n", call,
                    session ? "guideFilterGpu's, beyond the session's bound" : "the first call");
        return "output changed";
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    velmora::setLogLevel(4);  // errors only: no timing record per call

    std::vector<std::unique_ptr<Case>> cases = makeCases(options.session);
    GuideFilterGpuSession* session = nullptr;
    if (options.session && guideFilterGpuSessionCreate(&session) != 0) {
        std::printf("soak: the session cannot be created\n");
        return 1;
    }
    if (options.session)
        std::printf("soak: %d frames of one session over %zu size pairs, %d frames each in "
                    "turn, sample every %d\n",
                    options.calls, cases.size(), kFramesPerPair, options.sampleEvery);
    else
        std::printf("soak: %d calls of guideFilterGpu %dx%d -> %dx%d, sample every %d\n",
                    options.calls, kCallSizes.srcWidth, kCallSizes.srcHeight,
                    kCallSizes.smallWidth, kCallSizes.smallHeight, options.sampleEvery);
    std::printf("%8s %10s %10s %5s %10s %8s\n", "calls", "RSS KiB", "heap KiB", "fds",
                "GL objects", "counted");
    velmora_soak::ProcessSample first;
    int firstCall = 0;
    Growth worst;
    int objectCeiling = 0;
    const char* failure = nullptr;
    for (int call = 1; call <= options.calls && failure == nullptr; ++call) {
        Case& c = *cases[static_cast<size_t>((call - 1) / kFramesPerPair) % cases.size()];
        failure = filterOnce(c, session, call);
        if (call <= kCeilingFrames && session != nullptr)
            objectCeiling =
                std::max(objectCeiling, velmora_test::fault::liveGlObjects().total());
        if (call % options.sampleEvery != 0 && call != options.calls) continue;
        const velmora_soak::ProcessSample s = velmora_soak::sampleProcess();
        std::printf("%8d %10ld %10ld %5d %10d %8ld\n", call, s.residentKiB, s.heapBytes / 1024,
                    s.openFds, s.liveGlObjects, s.libraryGlObjects);
        if (firstCall == 0) {
            first = s;
            firstCall = call;
        }
        const Growth growth{s.residentKiB - first.residentKiB, s.heapBytes - first.heapBytes};
        if (growth.residentKiB > worst.residentKiB) worst.residentKiB = growth.residentKiB;
        if (growth.heapBytes > worst.heapBytes) worst.heapBytes = growth.heapBytes;
        if (failure == nullptr)
            failure = exceededBound(options, first, s, call - firstCall, growth, objectCeiling);
        if (failure != nullptr) std::printf("bound exceeded at call %d: %s\n", call, failure);
    }
    if (session != nullptr) {
        const int destroyed = guideFilterGpuSessionDestroy(session);
        const int live = velmora_test::fault::liveGlObjects().total();
        const long counted = velmora::liveGlObjects();
        std::printf("soak: session's GL objects at most %d (ceiling of its first %d frames); "
                    "destroyed (%d), GL objects alive afterwards %d (the library counts %ld)\n",
                    objectCeiling, kCeilingFrames, destroyed, live, counted);
        if (failure == nullptr && (destroyed != 0 || live != 0 || counted != 0))
            failure = "session left objects";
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
