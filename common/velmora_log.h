#pragma once

#include <cstdint>

#include "common/velmora_export.h"

namespace velmora {

// Process-wide log level. Records of a class are written while the level is at
// most the class threshold: debug 1, warning 3, error 4. Any value is stored.
enum EVELMORA_LOG_LEVEL : int32_t {
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_WARN = 3,
    LOG_LEVEL_ERROR = 4,
};

VELMORA_API void setLogLevelInternal(EVELMORA_LOG_LEVEL level);
VELMORA_API void setLogLevel(int level);
// The level variable itself, so a host may also write through it. The library
// reads and sets it atomically; a plain write through this reference is not, so a
// host that changes the level while other threads use the library calls setLogLevel.
VELMORA_API EVELMORA_LOG_LEVEL& getLogLevel();

}  // namespace velmora
