// How two outputs differ (declared in bench_peers.h): no library call, so
// that velmora-baseline-server, which links no build of the library, shares it.

#include <algorithm>
#include <cstdlib>

#include "bench/bench_peers.h"

namespace velmora_bench {

bool withinSessionBound(const std::vector<unsigned char>& output,
                        const std::vector<unsigned char>& reference) {
    if (output.size() != reference.size()) return false;
    size_t differing = 0;
    for (size_t i = 0; i < output.size(); ++i) {
        const int step = output[i] > reference[i] ? output[i] - reference[i] : reference[i] - output[i];
        if (step > 1) return false;
        differing += step;
    }
    return differing * 200 <= output.size();
}

RowDifference rowDifference(const Workload& w, const std::vector<unsigned char>& a,
                            const std::vector<unsigned char>& b) {
    RowDifference d;
    for (int y = 0; y < w.srcHeight; ++y)
        for (size_t i = 0; i < size_t(w.srcWidth) * 3; ++i) {
            const size_t at = y * w.rowPitch + i;
            const int step = std::abs(int(a[at]) - int(b[at]));
            d.largest = std::max(d.largest, step);
            d.differing += step != 0;
        }
    d.values = size_t(w.srcWidth) * w.srcHeight * 3;
    return d;
}

}  // namespace velmora_bench
