#include "common/last_error.h"

#include <cstdarg>
#include <cstdio>

namespace velmora {
namespace {

// A fixed buffer: nothing to allocate when a failure is reported, nothing to
// free when the thread ends.
constexpr int kLastErrorBytes = 512;
thread_local char t_lastError[kLastErrorBytes] = "";
thread_local bool t_reported = false;  // the text is a report's, not a note's

void writeText(const char* format, va_list arguments) {
    std::vsnprintf(t_lastError, sizeof t_lastError, format, arguments);
}

}  // namespace

void clearLastError() {
    t_lastError[0] = '\0';
    t_reported = false;
}

void setLastError(const char* format, ...) {
    if (t_lastError[0] != '\0') return;
    va_list arguments;
    va_start(arguments, format);
    writeText(format, arguments);
    va_end(arguments);
}

void setReportedError(const char* format, ...) {
    if (t_reported) return;
    t_reported = true;
    va_list arguments;
    va_start(arguments, format);
    writeText(format, arguments);
    va_end(arguments);
}

int endCall(int status) {
    if (status == 0) clearLastError();
    return status;
}

const char* lastError() { return t_lastError; }

}  // namespace velmora
