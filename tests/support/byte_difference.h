#pragma once

// How far two images of the same bytes apart are: how many bytes differ, by
// how much at most, and where first. Session frames may differ from
// guideFilterGpu's bytes by one step on a few values (their combine
// interpolates the coefficients itself); that bound is checked through this.

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora_test {

struct ByteDifference {
    size_t compared = 0;
    size_t differing = 0;
    size_t beyondOneStep = 0;  // bytes more than one step apart
    int largest = 0;     // the largest difference of one byte
    long first = -1;     // index of the first differing byte, -1: none
    double fraction() const { return compared == 0 ? 0.0 : double(differing) / double(compared); }
    std::string describe() const;
};

// Byte by byte over the whole of both (of different sizes: all differ).
ByteDifference byteDifference(const std::vector<unsigned char>& a,
                              const std::vector<unsigned char>& b);

// Session bytes against guideFilterGpu's: at most one step, on at most this
// share of the values.
constexpr double kSessionStepShare = 0.005;
bool withinSessionBound(const ByteDifference& d);
// The bound on any input: where the guide has nothing to do with a
// hard-edged input the coefficients are extreme, and a value may be up to
// kSessionLargestStep steps off, on at most kSessionBeyondOneShare of them
// (within one step, as before, on all others).
constexpr int kSessionLargestStep = 3;
constexpr double kSessionBeyondOneShare = 0.0001;
bool withinSessionBoundOnAnyInput(const ByteDifference& d);
// Success when `output` is within that bound of `expected`; either way the
// message gives the share measured.
::testing::AssertionResult withinSessionBound(const std::vector<unsigned char>& output,
                                              const std::vector<unsigned char>& expected);

}  // namespace velmora_test
