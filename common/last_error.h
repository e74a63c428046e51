#pragma once

// The calling thread's text of its last failure, as guideFilterGpuLastError
// hands it out. Every entry point clears it when it starts; a failure sets it
// and writes the same text as an error record. Internal to the library.

#include "common/velmora_log_internal.h"

namespace velmora {

void clearLastError();
// printf-style; cut at the buffer's size.
void setLastError(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool hasLastError();
// The thread's text; "" when nothing failed since the last clear.
const char* lastError();

}  // namespace velmora

// Records a failure and makes it the thread's last error.
#define VELMORA_FAIL(fmt, ...)                              \
    do {                                                    \
        ::velmora::setLastError(fmt, ##__VA_ARGS__);        \
        VELMORA_LOGE(fmt, ##__VA_ARGS__);                   \
    } while (0)
