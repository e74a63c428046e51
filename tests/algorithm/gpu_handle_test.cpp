/*
 * One call made alone gives the reference bytes, then four threads repeat the same request three
 * times each while draws are held. A call counts as failed on a nonzero status or on bytes that
 * differ from the reference, and the test also demands that draws really overlapped.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "algorithm/velmora_gpu_handle.h"
#include "gl_fault_pipeline.h"
#include "guide_filter/filter_test_images.h"

using velmora_test::Pattern;
using velmora_test::RgbImage;

namespace {

// Calls from several threads share the process's default EGL display: they run
// at the same time, and none tears the display down under another.
TEST(GuideFilterGpuEntry, CallsFromSeveralThreadsAllSucceed) {
    constexpr int kWidth = 96, kHeight = 64, kSmallWidth = 32, kSmallHeight = 16;
    const RgbImage input = velmora_test::patternImage(Pattern::kTexture, kWidth, kHeight, 4, 9);
    const RgbImage guide = velmora_test::guideFor(Pattern::kTexture, kSmallWidth, kSmallHeight, 9);
    RgbImage reference = velmora_test::blankImage(kWidth, kHeight, 4, 0);
    ASSERT_EQ(guideFilterGpu(input.data(), guide.data(), reference.data(), kHeight, kWidth,
                             kSmallHeight, kSmallWidth),
              0);

    // Held draws make sure the calls overlap.
    velmora_test::fault::holdDraws(3000);
    constexpr int kThreads = 4;
    constexpr int kCallsPerThread = 3;
    // Both vectors get their full size before a thread starts, and thread t touches only element
    // t, so no lock is needed.
    std::vector<RgbImage> outputs(kThreads, velmora_test::blankImage(kWidth, kHeight, 4, 0));
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it; the rest outlives the threads, which
        // are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCallsPerThread; ++i) {
                const int status = guideFilterGpu(input.data(), guide.data(), outputs[t].data(),
                                                  kHeight, kWidth, kSmallHeight, kSmallWidth);
                // Adds 0 or 1 per call, so a thread's count ends between 0 and 3.
                failures[t] += status != 0 || outputs[t].bytes != reference.bytes;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Without this check, calls that ran one after another would pass too.
    EXPECT_GT(velmora_test::fault::mostConcurrentDraws(), 1);
    velmora_test::fault::holdDraws(0);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
