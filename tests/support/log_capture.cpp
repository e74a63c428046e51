/*
 * Redirects liblog's process-wide logger into one shared list. Creating a LogCapture empties the
 * list and installs the callback; queries read under the mutex, since other threads may log
 * meanwhile. Destruction switches to the stderr logger.
 */
#include "log_capture.h"

#include <android/log.h>

#include <mutex>
#include <sstream>

namespace velmora_test {
namespace {

std::mutex g_mutex;
std::vector<LogRecord> g_records;

void captureLogger(const struct __android_logger_data* data, const char* message) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Null becomes an empty string, as std::string cannot be built from null.
    g_records.push_back({data->priority, data->tag ? data->tag : "", message ? message : ""});
}

}  // namespace

LogCapture::LogCapture() {
    // Records of an earlier capture outlive it in the shared list, so they are dropped first.
    clear();
    __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
    __android_log_set_logger(captureLogger);
}

LogCapture::~LogCapture() { __android_log_set_logger(__android_log_stderr_logger); }

std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_records;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.clear();
}

int LogCapture::count(const std::string& needle, int priority) const {
    std::lock_guard<std::mutex> lock(g_mutex);
    int n = 0;
    for (const LogRecord& r : g_records)
        if ((priority == 0 || r.priority == priority) && r.text.find(needle) != std::string::npos) ++n;
    return n;
}

std::string LogCapture::dump() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::ostringstream out;
    for (const LogRecord& r : g_records) out << r.priority << ' ' << r.tag << ": " << r.text << '\n';
    return out.str();
}

}  // namespace velmora_test
