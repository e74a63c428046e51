#include "common/last_error.h"

#include <cstdarg>
#include <cstdio>

namespace velmora {
namespace {

// A fixed buffer: nothing to allocate when a failure is reported, nothing to
// free when the thread ends.
constexpr int kLastErrorBytes = 512;
thread_local char t_lastError[kLastErrorBytes] = "";

}  // namespace

void clearLastError() { t_lastError[0] = '\0'; }

void setLastError(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(t_lastError, sizeof t_lastError, format, arguments);
    va_end(arguments);
}

bool hasLastError() { return t_lastError[0] != '\0'; }

const char* lastError() { return t_lastError; }

}  // namespace velmora
