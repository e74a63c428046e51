// Uses the C entry points and a framework class through the installed headers;
// exits 0 when the version, a log-level round trip, a tiny filter call and the same
// frame through a session work.
#include <cstdio>
#include <cstring>
#include <vector>

#include "algorithm/guide_filter/gpu_guide_filter.h"
#include "algorithm/velmora_gpu_handle.h"
#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "common/velmora_log.h"

int main() {
    const char* version = getGuideFilterVersion();
    if (std::strcmp(version, "1.0.0.1") != 0) {
        std::fprintf(stderr, "unexpected version %s\n", version);
        return 1;
    }
    velmora::setLogLevel(velmora::LOG_LEVEL_ERROR);
    if (velmora::getLogLevel() != velmora::LOG_LEVEL_ERROR) {
        std::fprintf(stderr, "log level did not stick\n");
        return 1;
    }
    // 8 x 8 grey input, 4 x 4 orange guide: every output pixel is orange.
    const unsigned char orange[3] = {200, 120, 30};
    std::vector<unsigned char> input(8 * 8 * 3, 90), guide(4 * 4 * 3), output(8 * 8 * 3, 0);
    for (size_t i = 0; i < guide.size(); ++i) guide[i] = orange[i % 3];
    const int status = guideFilterGpu(input.data(), guide.data(), output.data(), 8, 8, 4, 4);
    if (status != 0) {
        std::fprintf(stderr, "guideFilterGpu returned %d\n", status);
        return 1;
    }
    for (size_t i = 0; i < output.size(); ++i)
        if (output[i] + 1 < orange[i % 3] || output[i] > orange[i % 3] + 1) {
            std::fprintf(stderr, "byte %zu is %d, expected %d\n", i, output[i], orange[i % 3]);
            return 1;
        }
    // The same frame through a session gives the same bytes.
    GuideFilterGpuSession* session = nullptr;
    std::vector<unsigned char> sessionOutput(output.size(), 0);
    if (guideFilterGpuSessionCreate(&session) != 0 ||
        guideFilterGpuSessionProcess(session, input.data(), guide.data(), sessionOutput.data(), 8,
                                     8, 4, 4) != 0 ||
        guideFilterGpuSessionDestroy(session) != 0 || sessionOutput != output) {
        std::fprintf(stderr, "the session frame failed or differs\n");
        return 1;
    }
    // The extended call on the same images, RGB8 at the rule's rows, gives the same bytes.
    std::vector<unsigned char> exOutput(output.size(), 0);
    const GuideFilterGpuImage in = {input.data(), 8, 8, 8 * 3, GUIDE_FILTER_GPU_RGB8};
    const GuideFilterGpuImage small = {guide.data(), 4, 4, 4 * 3, GUIDE_FILTER_GPU_RGB8};
    const GuideFilterGpuImage out = {exOutput.data(), 8, 8, 8 * 3, GUIDE_FILTER_GPU_RGB8};
    if (guideFilterGpuEx(&in, &small, &out, nullptr) != 0 || exOutput != output) {
        std::fprintf(stderr, "the extended call failed or differs: %s\n", guideFilterGpuLastError());
        return 1;
    }
    std::printf("velmora consumer: version %s, filter, session and extended call ok\n", version);
    return 0;
}
