#pragma once

#include <cstdint>

#include "common/velmora_export.h"

namespace velmora {

// A file's bytes (allocated with new[], owned by the caller) and their count.
struct SResourcesInfo {
    char* data;
    uint32_t size;
};

class VELMORA_API CFileReader {
public:
    CFileReader() = default;
    ~CFileReader() = default;

    bool readFile(const char* path, SResourcesInfo& info);
};

}  // namespace velmora
