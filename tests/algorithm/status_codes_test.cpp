#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "algorithm/guide_filter/gpu_guide_filter_session.h"
#include "algorithm/velmora_gpu_session.h"
#include "algorithm/velmora_status.h"

extern "C" const int velmora_test_status_codes_from_c[];
extern "C" const int velmora_test_status_code_count_from_c;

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

}  // namespace
