#pragma once

// Median, min and max of repeated timings, shared by the benchmarks.

#include <algorithm>
#include <vector>

namespace velmora_bench {

struct Stats {
    double median = 0, min = 0, max = 0;
};

inline Stats statsOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

}  // namespace velmora_bench
