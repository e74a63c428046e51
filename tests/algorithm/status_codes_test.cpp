#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <vector>

#include "algorithm/guide_filter/gpu_guide_filter_session.h"
#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "algorithm/velmora_status.h"

extern "C" const int velmora_test_status_codes_from_c[];
extern "C" const int velmora_test_status_code_count_from_c;
extern "C" const size_t velmora_test_c_image_layout[];
extern "C" const int velmora_test_c_formats[];
extern "C" const int velmora_test_c_models[];

namespace {

// The codes the library returns, in the order of the header, as C sees them.
TEST(StatusCodes, CAndCppSeeTheSameDistinctCodes) {
    const std::vector<int> expected = {0, -1, -4, -5, -6, -7, -8, -9, -10, -11, -12, -13, -14, -15,
                                       -16};
    const std::vector<int> fromC(velmora_test_status_codes_from_c,
                                 velmora_test_status_codes_from_c +
                                     velmora_test_status_code_count_from_c);
    EXPECT_EQ(fromC, expected);
    EXPECT_EQ(std::set<int>(fromC.begin(), fromC.end()).size(), fromC.size());
    EXPECT_EQ(velmora::kGuideFilterSessionWrongThread, GUIDE_FILTER_GPU_SESSION_WRONG_THREAD);
}

// The image and option records have one layout in C and C++, and the formats
// are the values bindings rely on.
TEST(PublicHeaders, CAndCppAgreeOnTheImageRecords) {
    const std::vector<size_t> cpp = {
        sizeof(GuideFilterGpuImage),           offsetof(GuideFilterGpuImage, data),
        offsetof(GuideFilterGpuImage, width),  offsetof(GuideFilterGpuImage, height),
        offsetof(GuideFilterGpuImage, rowStride), offsetof(GuideFilterGpuImage, pixelFormat),
        sizeof(GuideFilterGpuOptions),         offsetof(GuideFilterGpuOptions, structSize),
        offsetof(GuideFilterGpuOptions, eps),  offsetof(GuideFilterGpuOptions, model),
        offsetof(GuideFilterGpuOptions, radius), offsetof(GuideFilterGpuOptions, gridCell),
        offsetof(GuideFilterGpuOptions, gridBins), offsetof(GuideFilterGpuOptions, smoothness)};
    EXPECT_EQ(std::vector<size_t>(velmora_test_c_image_layout, velmora_test_c_image_layout + 14),
              cpp);
    // The bilateral grid's fields follow radius, in the order of the header.
    EXPECT_EQ(offsetof(GuideFilterGpuOptions, gridCell), 16u);
    EXPECT_EQ(offsetof(GuideFilterGpuOptions, smoothness), 24u);
    // The first extended calls' record ends with eps: a structSize of 8.
    EXPECT_EQ(offsetof(GuideFilterGpuOptions, model), 8u);
    EXPECT_EQ(std::vector<int>(velmora_test_c_formats, velmora_test_c_formats + 8),
              (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(std::vector<int>(velmora_test_c_models, velmora_test_c_models + 3),
              (std::vector<int>{0, 1, 2}));
}

}  // namespace
