/*
 * Keeps a workload's three images back to back in one memfd mapping, which map() replaces whenever
 * the sizes change.
 */
#include "bench/shared_images.h"

#include <sys/mman.h>
#include <unistd.h>

namespace velmora_bench {

SharedImages::~SharedImages() {
    unmap();
    if (fd_ >= 0) close(fd_);
}

bool SharedImages::create() {
    fd_ = memfd_create("velmora-bench-images", 0);
    return fd_ >= 0;
}

void SharedImages::unmap() {
    if (data_ != nullptr) munmap(data_, mapped_);
    data_ = nullptr;
    mapped_ = 0;
}

bool SharedImages::map(const Workload& w, bool grow) {
    unmap();
    inputBytes_ = w.rowPitch * w.srcHeight;
    guideBytes_ = w.guidePitch * w.smallHeight;
    // Input and output are the same size: pitches of 5760 and 1920 with 1080 and 360 rows give 2 *
    // 6220800 + 691200 = 13132800 bytes.
    const size_t bytes = 2 * inputBytes_ + guideBytes_;
    if (grow && ftruncate(fd_, off_t(bytes)) != 0) return false;
    void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (data == MAP_FAILED) return false;
    data_ = static_cast<unsigned char*>(data);
    mapped_ = bytes;
    return true;
}

}  // namespace velmora_bench
