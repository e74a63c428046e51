#pragma once

// A workload's images in shared memory (a memfd), so that the baseline server
// in a process of its own filters the very bytes the bench holds: the input,
// the guide, then the output, at the workload's row pitches.

#include <cstddef>

#include "bench/bench_peers.h"

namespace velmora_bench {

class SharedImages {
public:
    SharedImages() = default;
    explicit SharedImages(int fd) : fd_(fd) {}  // a memfd made by the other process
    ~SharedImages();
    SharedImages(const SharedImages&) = delete;
    SharedImages& operator=(const SharedImages&) = delete;
    // Makes the memfd (inherited by the processes this one starts).
    bool create();
    // Sizes (when `grow`) and maps the memory for the images of `w`'s sizes.
    bool map(const Workload& w, bool grow);
    int fd() const { return fd_; }
    unsigned char* input() const { return data_; }
    unsigned char* guide() const { return data_ + inputBytes_; }
    unsigned char* output() const { return data_ + inputBytes_ + guideBytes_; }
    size_t inputBytes() const { return inputBytes_; }
    size_t guideBytes() const { return guideBytes_; }

private:
    void unmap();

    int fd_ = -1;
    unsigned char* data_ = nullptr;
    size_t inputBytes_ = 0, guideBytes_ = 0, mapped_ = 0;
};

}  // namespace velmora_bench
