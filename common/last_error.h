#pragma once

// The calling thread's text of its last failed call, as guideFilterGpuLastError
// hands it out. Internal to the library.
//
// One way to report a failure: the status is returned, and
// - the step that fails reports it: an error record and the same text
//   (VELMORA_FAIL). The first report of a call stands; what fails after it is
//   a consequence.
// - where the records are fixed already (guideFilterGpu's, the filter's
//   members'), a step only notes the text (setLastError), and so does an entry
//   point whose steps said nothing, naming itself and the status. A note
//   fills in only while the call has no text, and gives way to a report.
// Every entry point clears the text when it starts, and a call that succeeds
// ends with none (endCall): a step on its way may record what it met, such as
// a teardown on a display the host terminated, without the call failing.

#include "common/velmora_log_internal.h"

namespace velmora {

void clearLastError();
// printf-style; cut at the buffer's size. A note: kept out by any text the
// call has already.
void setLastError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text of a report (VELMORA_FAIL): replaces a note, not an earlier report.
void setReportedError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// An entry point's status, passed through; a success (0) clears the text.
int endCall(int status);
// The thread's text; "" when nothing failed since the last clear.
const char* lastError();

}  // namespace velmora

// Reports a failure: its record, and its text unless the call has reported one.
#define VELMORA_FAIL(fmt, ...)                              \
    do {                                                    \
        ::velmora::setReportedError(fmt, ##__VA_ARGS__);    \
        VELMORA_LOGE(fmt, ##__VA_ARGS__);                   \
    } while (0)
