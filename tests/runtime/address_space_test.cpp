// Under a process address-space limit (ulimit -v) too small for the GPU
// driver's context and compiles, a call fails with a status and a text that
// says what to set, instead of the driver crashing the process; at the limit
// the text names, the same calls work (1920x1080 frames: larger ones need more). Each runs in a child with its own limit.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "algorithm/velmora_status.h"
#include "child_process.h"

namespace {

using velmora_test::ChildOutcome;
using velmora_test::describe;
using velmora_test::inChild;

constexpr long kMiB = 1024 * 1024;

// The sanitizers reserve terabytes of shadow address space: no limit of this
// size lets such a process run at all.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct Frame {
    int width, height;
    std::vector<unsigned char> input, guide, output;
    Frame(int w, int h)
        : width(w), height(h), input(size_t(w) * h * 3, 90), guide(size_t(w / 4) * (h / 4) * 3, 150),
          output(input.size()) {}
    GuideFilterGpuImage in() { return {input.data(), width, height, width * 3, GUIDE_FILTER_GPU_RGB8}; }
    GuideFilterGpuImage small() {
        return {guide.data(), width / 4, height / 4, width / 4 * 3, GUIDE_FILTER_GPU_RGB8};
    }
    GuideFilterGpuImage out() { return {output.data(), width, height, width * 3, GUIDE_FILTER_GPU_RGB8}; }
};

std::string line(const char* call, int status) {
    return std::string(call) + " " + std::to_string(status) + " " + guideFilterGpuLastError() + "\n";
}

// A 1920x1080 one-shot call, then a session's per-channel and colour frames
// of that size, under `limitMiB`.
ChildOutcome callsUnder(long limitMiB) {
    return inChild(
        [limitMiB] {
            const rlimit limit = {rlim_t(limitMiB) * kMiB, rlim_t(limitMiB) * kMiB};
            if (setrlimit(RLIMIT_AS, &limit) != 0) return std::string("setrlimit failed\n");
            Frame hd(1920, 1080);
            GuideFilterGpuImage in = hd.in(), small = hd.small(), out = hd.out();
            std::string report = line("oneShot", guideFilterGpuEx(&in, &small, &out, nullptr));
            GuideFilterGpuSession* session = nullptr;
            const int created = guideFilterGpuSessionCreate(&session);
            report += line("create", created);
            if (created == 0) {
                GuideFilterGpuOptions colour{};
                colour.structSize = sizeof(GuideFilterGpuOptions);
                colour.model = GUIDE_FILTER_GPU_MODEL_COLOR;
                report += line("frame", guideFilterGpuSessionProcessEx(session, &in, &small, &out, nullptr));
                report += line("colour", guideFilterGpuSessionProcessEx(session, &in, &small, &out, &colour));
                guideFilterGpuSessionDestroy(session);
            }
            return report;
        },
        120);
}

// The limit a refusal asks for: "at least N MiB".
long askedMiB(const std::string& report) {
    const size_t at = report.find("at least ");
    return at == std::string::npos ? 0 : std::atol(report.c_str() + at + 9);
}

TEST(AddressSpaceLimit, BelowWhatTheDriverNeedsACallFailsWithATextNotACrash) {
    if (kSanitized) GTEST_SKIP() << "a sanitized process runs under no address-space limit";
    // 256 MiB is below what any machine's figure asks (the figure grows with
    // the CPU count); 1 and 2 GiB are refused or enough depending on the machine.
    for (const long limitMiB : {256L, 1024L, 2048L}) {
        SCOPED_TRACE("ulimit -v of " + std::to_string(limitMiB) + " MiB");
        const ChildOutcome child = callsUnder(limitMiB);
        ASSERT_FALSE(child.hung) << describe(child);
        ASSERT_EQ(child.signal, 0) << describe(child);
        EXPECT_EQ(child.exitCode, 0) << describe(child);
        const long asked = askedMiB(child.report);
        if (limitMiB == 256) {
            EXPECT_GT(asked, 0) << child.report;
        }
        if (asked == 0) continue;  // enough on this machine: every call worked
        EXPECT_GT(asked, limitMiB) << child.report;
        EXPECT_EQ(child.report.rfind("oneShot " + std::to_string(GUIDE_FILTER_GPU_EGL_CONTEXT) + " ", 0), 0u)
            << child.report;
        EXPECT_NE(child.report.find("ulimit -v"), std::string::npos) << child.report;
    }
}

TEST(AddressSpaceLimit, AtTheLimitTheTextNamesEveryCallWorks) {
    if (kSanitized) GTEST_SKIP() << "a sanitized process runs under no address-space limit";
    const long asked = askedMiB(callsUnder(256).report);
    ASSERT_GT(asked, 256);
    const ChildOutcome child = callsUnder(asked);
    ASSERT_FALSE(child.hung) << describe(child);
    ASSERT_EQ(child.signal, 0) << describe(child);
    EXPECT_EQ(child.report.substr(0, 10), "oneShot 0 ") << child.report;
    EXPECT_NE(child.report.find("create 0 "), std::string::npos) << child.report;
    EXPECT_NE(child.report.find("frame 0 "), std::string::npos) << child.report;
    EXPECT_NE(child.report.find("colour 0 "), std::string::npos) << child.report;
}

}  // namespace
