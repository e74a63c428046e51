#include "gl_fault_pipeline.h"

#include <GLES3/gl31.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "gl_fault.h"

namespace velmora_test {
namespace fault {
namespace {

struct PipelineLog {
    std::mutex mutex;
    std::vector<int> formats;
    std::vector<std::string> sources;
    int readFormat = 0;
    int readType = 0;
};

PipelineLog& pipelineLog() {
    static PipelineLog log;
    return log;
}

std::atomic<int> g_holdMicroseconds{0};
std::atomic<int> g_drawsInProgress{0};
std::atomic<int> g_mostConcurrentDraws{0};

// Counts the draw as in progress for at least the hold time.
class HeldDraw {
public:
    HeldDraw() {
        const int now = ++g_drawsInProgress;
        int most = g_mostConcurrentDraws.load();
        while (now > most && !g_mostConcurrentDraws.compare_exchange_weak(most, now)) {
        }
    }
    ~HeldDraw() {
        const int hold = g_holdMicroseconds.load();
        if (hold > 0) std::this_thread::sleep_for(std::chrono::microseconds(hold));
        --g_drawsInProgress;
    }
};

const char* const kBrokenShader = "#version 300 es\nthis is not GLSL;\n";

}  // namespace

std::vector<int> texImageFormats() {
    std::lock_guard<std::mutex> lock(pipelineLog().mutex);
    return pipelineLog().formats;
}

std::vector<std::string> shaderSources() {
    std::lock_guard<std::mutex> lock(pipelineLog().mutex);
    return pipelineLog().sources;
}

void clearPipelineLog() {
    PipelineLog& log = pipelineLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.formats.clear();
    log.sources.clear();
    log.readFormat = 0;
    log.readType = 0;
}

void holdDraws(int microseconds) {
    g_holdMicroseconds = microseconds;
    g_mostConcurrentDraws = 0;
}

int mostConcurrentDraws() { return g_mostConcurrentDraws.load(); }

void overrideColorReadFormat(int format, int type) {
    PipelineLog& log = pipelineLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.readFormat = format;
    log.readType = type;
}

}  // namespace fault
}  // namespace velmora_test

using velmora_test::fault::pipelineLog;

extern "C" {

void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
    VELMORA_REAL(glDrawElements);
    long value = 0;
    const bool tripped = velmora_test::fault::trip("glDrawElements", &value);
    velmora_test::fault::HeldDraw held;
    real_glDrawElements(mode, count, type, indices);
    if (tripped) velmora_test::fault::setPendingGlError(static_cast<unsigned>(value));
}

void glShaderSource(GLuint shader, GLsizei count, const GLchar* const* string,
                    const GLint* length) {
    VELMORA_REAL(glShaderSource);
    {
        std::string text;
        for (GLsizei i = 0; i < count; ++i)
            text += length && length[i] >= 0 ? std::string(string[i], length[i]) : string[i];
        std::lock_guard<std::mutex> lock(pipelineLog().mutex);
        pipelineLog().sources.push_back(text);
    }
    if (velmora_test::fault::trip("glShaderSource")) {
        const GLchar* broken = velmora_test::fault::kBrokenShader;
        real_glShaderSource(shader, 1, &broken, nullptr);
        return;
    }
    real_glShaderSource(shader, count, string, length);
}

void glTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,
                  GLint border, GLenum format, GLenum type, const void* pixels) {
    VELMORA_REAL(glTexImage2D);
    {
        std::lock_guard<std::mutex> lock(pipelineLog().mutex);
        pipelineLog().formats.push_back(internalformat);
    }
    real_glTexImage2D(target, level, internalformat, width, height, border, format, type, pixels);
}

void glGetIntegerv(GLenum pname, GLint* data) {
    VELMORA_REAL(glGetIntegerv);
    real_glGetIntegerv(pname, data);
    std::lock_guard<std::mutex> lock(pipelineLog().mutex);
    const auto& log = pipelineLog();
    if (log.readFormat == 0) return;
    if (pname == GL_IMPLEMENTATION_COLOR_READ_FORMAT) *data = log.readFormat;
    if (pname == GL_IMPLEMENTATION_COLOR_READ_TYPE) *data = log.readType;
}

}  // extern "C"
