/*
 * Maps whole pages for the data plus one inaccessible page and places the buffer flush against
 * that page; the destructor unmaps both together.
 */
#include "guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace velmora_test {

GuardedBuffer::GuardedBuffer(size_t size) : size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t dataPages = (size + page - 1) / page;
    mappingSize_ = (dataPages + 1) * page;
    mapping_ = mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                    -1, 0);
    if (mapping_ == MAP_FAILED) std::abort();
    unsigned char* guard = static_cast<unsigned char*>(mapping_) + dataPages * page;
    if (mprotect(guard, page, PROT_NONE) != 0) std::abort();
    // Slack goes before the data: with 4096-byte pages, a size of 100 starts at offset 3996.
    data_ = guard - size;
}

GuardedBuffer::~GuardedBuffer() { munmap(mapping_, mappingSize_); }

}  // namespace velmora_test
