#pragma once

#include <cstddef>

namespace velmora_test {

// A buffer whose last byte sits right before an inaccessible page, so that a
// read or write one byte past its end faults at once.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t size);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    unsigned char* data() const { return data_; }
    size_t size() const { return size_; }

private:
    void* mapping_ = nullptr;
    size_t mappingSize_ = 0;
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace velmora_test
