// A child forked from a process that uses the library: the GPU driver's
// threads stay in the parent, so in the child the library refuses what would
// wait on them, at once and with a text saying why, and works as before
// where the parent holds no GPU state. Each child runs under a watchdog: a
// hang fails the test instead of blocking it.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_handle.h"
#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "algorithm/velmora_status.h"
#include "common/gl_object_count.h"
#include "child_process.h"
#include "runtime/opengles/opengles_runtime.h"

namespace {

using velmora_test::ChildOutcome;
using velmora_test::describe;
using velmora_test::inChild;

// "name status text" for one call.
std::string line(const char* name, int status) {
    return std::string(name) + " " + std::to_string(status) + " " + guideFilterGpuLastError() + "\n";
}

struct Images {
    std::vector<unsigned char> input = std::vector<unsigned char>(96 * 64 * 3, 90);
    std::vector<unsigned char> guide = std::vector<unsigned char>(32 * 16 * 3, 160);
    std::vector<unsigned char> output = std::vector<unsigned char>(96 * 64 * 3, 0);
    GuideFilterGpuImage in{input.data(), 96, 64, 96 * 3, GUIDE_FILTER_GPU_RGB8};
    GuideFilterGpuImage small{guide.data(), 32, 16, 32 * 3, GUIDE_FILTER_GPU_RGB8};
    GuideFilterGpuImage out{output.data(), 96, 64, 96 * 3, GUIDE_FILTER_GPU_RGB8};

    int oneShot() { return guideFilterGpuEx(&in, &small, &out, nullptr); }
    int frame(GuideFilterGpuSession* session) {
        return guideFilterGpuSessionProcessEx(session, &in, &small, &out, nullptr);
    }
};

// The child's one-shot call: its status and text.
std::string oneShotInChild() {
    Images images;
    return line("oneShot", images.oneShot());
}

// The report's line of `call`: "call status text".
std::string lineOf(const std::string& report, const char* call) {
    const std::string start = std::string(call) + " ";
    for (size_t at = 0; at < report.size(); at = report.find('\n', at) + 1) {
        if (report.compare(at, start.size(), start) == 0)
            return report.substr(at, report.find('\n', at) - at);
        if (report.find('\n', at) == std::string::npos) break;
    }
    return std::string();
}

// A refusal names the fork and what to do instead.
void expectForkText(const std::string& report, const char* call) {
    const std::string text = lineOf(report, call);
    ASSERT_FALSE(text.empty()) << call << " in: " << report;
    EXPECT_NE(text.find("fork"), std::string::npos) << text;
    EXPECT_NE(text.find("spawn"), std::string::npos) << text;
    EXPECT_NE(text.find("after the fork"), std::string::npos) << text;
}

TEST(ForkedChild, WorksWhereTheParentHoldsNoGpuState) {
    // Nothing used yet, then only finished one-shot calls.
    for (const char* state : {"nothing used", "one-shot calls finished"}) {
        const ChildOutcome child = inChild(oneShotInChild);
        ASSERT_FALSE(child.hung) << state << ": " << describe(child);
        EXPECT_EQ(child.exitCode, 0) << state << ": " << describe(child);
        EXPECT_EQ(child.report.rfind("oneShot 0 ", 0), 0u) << state << ": " << describe(child);
        Images images;
        ASSERT_EQ(images.oneShot(), 0) << guideFilterGpuLastError();
    }
}

TEST(ForkedChild, TheParentsSessionIsRefusedAndItsDestroyFreesNothing) {
    GuideFilterGpuSession* session = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0) << guideFilterGpuLastError();
    Images images;
    ASSERT_EQ(images.frame(session), 0) << guideFilterGpuLastError();

    const long sessionObjects = velmora::liveGlObjects();
    ASSERT_GT(sessionObjects, 0);
    const ChildOutcome child = inChild([&] {
        Images childImages;
        std::string report = line("frame", childImages.frame(session));
        report += oneShotInChild();
        GuideFilterGpuSession* created = nullptr;
        report += line("create", guideFilterGpuSessionCreate(&created));
        report += line("destroy", guideFilterGpuSessionDestroy(session));
        return report + "objects " + std::to_string(velmora::liveGlObjects()) + "\n";
    });
    ASSERT_FALSE(child.hung) << describe(child);
    ASSERT_EQ(child.exitCode, 0) << describe(child);
    const std::string refused = " " + std::to_string(GUIDE_FILTER_GPU_SESSION_BAD_HANDLE) + " ";
    for (const char* call : {"frame", "destroy"}) {
        EXPECT_EQ(lineOf(child.report, call).rfind(call + refused, 0), 0u) << child.report;
        expectForkText(child.report, call);
    }
    EXPECT_EQ(lineOf(child.report, "objects"), "objects " + std::to_string(sessionObjects))
        << "the destroy freed GL objects: " << child.report;
    // A new context in the child would wait on the parent's driver: refused, or working.
    for (const char* call : {"oneShot", "create"})
        if (lineOf(child.report, call).rfind(std::string(call) + " 0 ", 0) != 0)
            expectForkText(child.report, call);

    // The parent's session goes on as before.
    EXPECT_EQ(images.frame(session), 0) << guideFilterGpuLastError();
    EXPECT_EQ(guideFilterGpuSessionDestroy(session), 0);
}

TEST(ForkedChild, ADisplayTheLibraryInitialisedIsNotUsedInTheChild) {
    // The framework's runtime object keeps its context, and the display the
    // library initialised, until it is released.
    std::unique_ptr<velmora::OpenGLESRuntime> runtime(
        new velmora::OpenGLESRuntime(nullptr, EGPU_PRECISION_HIGH, true, false));
    ASSERT_TRUE(runtime->isRuntimeAvaliable());
    const ChildOutcome child = inChild([&] {
        std::string report = oneShotInChild();
        runtime.reset();  // the parent's context: forgotten, not destroyed
        return report + "released\n";
    });
    ASSERT_FALSE(child.hung) << describe(child);
    EXPECT_EQ(child.exitCode, 0) << describe(child);
    EXPECT_NE(child.report.find("released"), std::string::npos) << describe(child);
    if (lineOf(child.report, "oneShot").rfind("oneShot 0 ", 0) != 0)
        expectForkText(child.report, "oneShot");
    runtime.reset();
    Images images;
    EXPECT_EQ(images.oneShot(), 0) << guideFilterGpuLastError();
}

}  // namespace
