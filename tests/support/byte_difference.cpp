/*
 * Measures how far two byte buffers are apart in one pass, then judges that measurement against
 * one of two bounds. The bound checks and the text read only the ByteDifference, not the bytes.
 * The gtest form chains the three steps, so a passing and a failing result carry the same measured
 * line.
 */
#include "byte_difference.h"

#include <cstdio>
#include <cstdlib>

namespace velmora_test {

std::string ByteDifference::describe() const {
    char text[160];
    std::snprintf(text, sizeof text,
                  "%zu of %zu bytes differ (%.4f %%), %zu by more than 1, by at most %d, first "
                  "at %ld",
                  differing, compared, 100.0 * fraction(), beyondOneStep, largest, first);
    return text;
}

ByteDifference byteDifference(const std::vector<unsigned char>& a,
                              const std::vector<unsigned char>& b) {
    ByteDifference d;
    d.compared = a.size() > b.size() ? a.size() : b.size();
    // 10 bytes against 12 count as 12 of 12 differing, by 255, which puts them outside both
    // bounds.
    if (a.size() != b.size()) {
        d.differing = d.compared;
        d.largest = 255;
        d.first = 0;
        return d;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const int step = std::abs(int(a[i]) - int(b[i]));
        if (step == 0) continue;
        if (d.first < 0) d.first = static_cast<long>(i);
        ++d.differing;
        if (step > 1) ++d.beyondOneStep;
        if (step > d.largest) d.largest = step;
    }
    return d;
}

// Of 1000 values 5 may be one step off and a sixth fails. Two empty buffers pass, as their
// fraction is 0.
bool withinSessionBound(const ByteDifference& d) {
    return d.largest <= 1 && d.fraction() <= kSessionStepShare;
}

bool withinSessionBoundOnAnyInput(const ByteDifference& d) {
    // Larger steps have a share of their own: of 20000 values 2 may be two or three steps off, and
    // they also count among the 100 that may differ at all.
    const double beyondOne = d.compared == 0 ? 0.0 : double(d.beyondOneStep) / double(d.compared);
    return d.largest <= kSessionLargestStep && d.fraction() <= kSessionStepShare &&
           beyondOne <= kSessionBeyondOneShare;
}

::testing::AssertionResult withinSessionBound(const std::vector<unsigned char>& output,
                                              const std::vector<unsigned char>& expected) {
    const ByteDifference d = byteDifference(output, expected);
    return (withinSessionBound(d) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure())
           << d.describe();
}

}  // namespace velmora_test
