/*
 * Stands in for the draw, dispatch, texture, shader source and integer query entry points,
 * recording what the program passes and altering selected results before or after the driver runs.
 * Test code sets plans through the plain functions, and the extern "C" wrappers read them on their
 * next call. Logs and overrides sit in one record behind a single non-recursive mutex, while draw
 * timing uses atomics outside it. Two helpers serve wrappers of other calls: the framebuffer check
 * relies on formats noted when textures were defined, and the read-back helper converts RGBA
 * pixels to RGB.
 */
#include "gl_fault_pipeline.h"

#include <GLES3/gl31.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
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
    std::map<GLuint, int> textureFormats;  // of every texture defined since the start
    std::set<int> refusedFormats;
    int readType = 0;
    bool rgbReadBack = false;
    int limitName = 0;  // 0: none overridden
    long long limitValue = 0;
};

// Built on first use, so a wrapper that runs during static initialisation still finds a
// constructed log.
PipelineLog& pipelineLog() {
    static PipelineLog log;
    return log;
}

// Kept out of the log's mutex, so threads that draw together are not serialised by being counted.
std::atomic<int> g_holdMicroseconds{0};
std::atomic<int> g_drawsInProgress{0};
std::atomic<int> g_mostConcurrentDraws{0};

// Counts the draw as in progress for at least the hold time.
class HeldDraw {
public:
    HeldDraw() {
        const int now = ++g_drawsInProgress;
        int most = g_mostConcurrentDraws.load();
        // Raises the maximum without losing another thread's larger one. With most 1 and now 2, if
        // another thread stores 3 first, the exchange fails, reloads most as 3, and the loop ends.
        while (now > most && !g_mostConcurrentDraws.compare_exchange_weak(most, now)) {
        }
    }
    ~HeldDraw() {
        const int hold = g_holdMicroseconds.load();
        // The sleep comes before the decrement, so the draw still counts as in progress and draws
        // from other threads can overlap it.
        if (hold > 0) std::this_thread::sleep_for(std::chrono::microseconds(hold));
        --g_drawsInProgress;
    }
};

const char* const kBrokenShader = "#version 300 es\nthis is not GLSL;\n";

// The internal format of the texture bound to GL_TEXTURE_2D, as it is defined.
void noteTextureFormat(int internalFormat) {
    // Asks the driver directly, past this file's own wrapper, so no override can alter the
    // binding. It also runs before the lock is taken, as the wrapper locks the same mutex.
    VELMORA_REAL(glGetIntegerv);
    GLint texture = 0;
    real_glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    std::lock_guard<std::mutex> lock(pipelineLog().mutex);
    // Defining a texture again replaces its entry, so a reused texture name carries its latest
    // format.
    pipelineLog().textureFormats[static_cast<GLuint>(texture)] = internalFormat;
}

}  // namespace

void refuseColorFormat(int internalFormat) {
    std::lock_guard<std::mutex> lock(pipelineLog().mutex);
    pipelineLog().refusedFormats.insert(internalFormat);
}

void clearRefusedColorFormats() {
    std::lock_guard<std::mutex> lock(pipelineLog().mutex);
    pipelineLog().refusedFormats.clear();
}

bool boundFramebufferFormatRefused() {
    {
        std::lock_guard<std::mutex> lock(pipelineLog().mutex);
        // With nothing refused, the framebuffer is not queried at all.
        if (pipelineLog().refusedFormats.empty()) return false;
    }
    constexpr int kAttachments = 4;
    for (int i = 0; i < kAttachments; ++i) {
        GLint type = GL_NONE;
        GLint name = 0;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
        // Renderbuffers and empty attachment points are passed over, since formats are noted for
        // textures alone.
        if (type != GL_TEXTURE) continue;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
        std::lock_guard<std::mutex> lock(pipelineLog().mutex);
        const auto& log = pipelineLog();
        const auto format = log.textureFormats.find(static_cast<GLuint>(name));
        // A texture with no noted format counts as accepted.
        if (format != log.textureFormats.end() && log.refusedFormats.count(format->second)) return true;
    }
    return false;
}

std::vector<int> texImageFormats() {
    std::lock_guard<std::mutex> lock(pipelineLog().mutex);
    return pipelineLog().formats;
}

std::vector<std::string> shaderSources() {
    std::lock_guard<std::mutex> lock(pipelineLog().mutex);
    return pipelineLog().sources;
}

// Leaves textureFormats alone, because textures defined earlier may still be attached later, and
// refusedFormats, which has its own clearing function. Zero in readFormat or limitName is enough
// to switch that override off.
void clearPipelineLog() {
    PipelineLog& log = pipelineLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.formats.clear();
    log.sources.clear();
    log.readFormat = 0;
    log.readType = 0;
    log.limitName = 0;
    log.rgbReadBack = false;
}

void offerRgbReadBack() {
    // Must run before the lock below: it takes the same mutex, and locking it twice on one thread
    // would deadlock.
    overrideColorReadFormat(GL_RGB, GL_UNSIGNED_BYTE);
    std::lock_guard<std::mutex> lock(pipelineLog().mutex);
    pipelineLog().rgbReadBack = true;
}

// On false nothing has been read or counted, and the caller still has to do the read itself.
bool readPixelsAsOfferedRgb(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                            GLenum type, void* pixels) {
    {
        std::lock_guard<std::mutex> lock(pipelineLog().mutex);
        if (!pipelineLog().rgbReadBack) return false;
    }
    if (format != GL_RGB || type != GL_UNSIGNED_BYTE || pixels == nullptr) return false;
    noteCall("glReadPixels(GL_RGB)");
    VELMORA_REAL(glReadPixels);
    VELMORA_REAL(glGetIntegerv);
    GLint alignment = 4;
    GLint rowLength = 0;
    real_glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    real_glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
    std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4);
    // Makes the temporary rows tightly packed at four bytes a pixel, whatever the caller's pack
    // state, which is put back after the read.
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    real_glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
    const size_t rowBytes = static_cast<size_t>(rowLength > 0 ? rowLength : width) * 3;
    // Rounds the row up to the pack alignment. Width 5 with no row length gives 15 bytes, and
    // alignment 4 makes the pitch (15 + 3) / 4 * 4 = 16.
    const size_t pitch = (rowBytes + alignment - 1) / alignment * alignment;
    auto* out = static_cast<unsigned char*>(pixels);
    // Drops alpha and leaves the padding bytes untouched. With width 5 and pitch 16, row 1, column
    // 2 goes from rgba offset 28 to out offset 22.
    for (GLsizei row = 0; row < height; ++row)
        for (GLsizei col = 0; col < width; ++col)
            for (int c = 0; c < 3; ++c)
                out[row * pitch + col * 3 + c] = rgba[(static_cast<size_t>(row) * width + col) * 4 + c];
    return true;
}

// A second call replaces the first limit, even for a different pname.
void overrideLimit(int pname, long long value) {
    PipelineLog& log = pipelineLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.limitName = pname;
    log.limitValue = value;
}

// Restarts the maximum but not the in-progress count, which draws still under way will decrement
// themselves.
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

using velmora_test::fault::noteTextureFormat;
using velmora_test::fault::pipelineLog;

namespace {

// A draw or dispatch of `name`, held and counted as in progress; a fault set
// on it leaves its value as the pending GL error.
template <typename Call>
void heldDraw(const char* name, Call&& call) {
    long value = 0;
    const bool tripped = velmora_test::fault::trip(name, &value);
    // Lives until the function returns, so the hold covers the call and the setting of the error.
    velmora_test::fault::HeldDraw held;
    call();
    if (tripped) velmora_test::fault::setPendingGlError(static_cast<unsigned>(value));
}

}  // namespace

extern "C" {

void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
    VELMORA_REAL(glDrawElements);
    heldDraw("glDrawElements", [&] { real_glDrawElements(mode, count, type, indices); });
}

// Shares the counters with glDrawElements, so a dispatch overlapping a draw counts as two.
void glDispatchCompute(GLuint x, GLuint y, GLuint z) {
    VELMORA_REAL(glDispatchCompute);
    heldDraw("glDispatchCompute", [&] { real_glDispatchCompute(x, y, z); });
}

void glTexStorage2D(GLenum target, GLsizei levels, GLenum internalformat, GLsizei width,
                    GLsizei height) {
    VELMORA_REAL(glTexStorage2D);
    noteTextureFormat(static_cast<int>(internalformat));
    real_glTexStorage2D(target, levels, internalformat, width, height);
}

void glShaderSource(GLuint shader, GLsizei count, const GLchar* const* string,
                    const GLint* length) {
    VELMORA_REAL(glShaderSource);
    {
        std::string text;
        // A null length array or a negative entry means a null-terminated string. Lengths {3, -1}
        // with "abcdef" and "xy" log "abcxy".
        for (GLsizei i = 0; i < count; ++i)
            text += length && length[i] >= 0 ? std::string(string[i], length[i]) : string[i];
        std::lock_guard<std::mutex> lock(pipelineLog().mutex);
        pipelineLog().sources.push_back(text);
    }
    // The caller's own text is already logged, so a tripped call still shows it. The failure
    // surfaces when the shader is compiled, not here.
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
    noteTextureFormat(internalformat);
    {
        std::lock_guard<std::mutex> lock(pipelineLog().mutex);
        pipelineLog().formats.push_back(internalformat);
    }
    real_glTexImage2D(target, level, internalformat, width, height, border, format, type, pixels);
}

void glGetIntegerv(GLenum pname, GLint* data) {
    VELMORA_REAL(glGetIntegerv);
    if (pname == GL_MAX_TEXTURE_SIZE) velmora_test::fault::noteCall("glGetIntegerv(GL_MAX_TEXTURE_SIZE)");
    // The driver answers first and an override then writes over its result. The lock that follows
    // means this wrapper must not be called with the log's mutex held.
    real_glGetIntegerv(pname, data);
    std::lock_guard<std::mutex> lock(pipelineLog().mutex);
    const auto& log = pipelineLog();
    if (log.limitName != 0 && static_cast<GLenum>(log.limitName) == pname)
        *data = static_cast<GLint>(log.limitValue);
    if (log.readFormat == 0) return;
    if (pname == GL_IMPLEMENTATION_COLOR_READ_FORMAT) *data = log.readFormat;
    if (pname == GL_IMPLEMENTATION_COLOR_READ_TYPE) *data = log.readType;
}

void glGetInteger64v(GLenum pname, GLint64* data) {
    VELMORA_REAL(glGetInteger64v);
    if (pname == GL_MAX_UNIFORM_BLOCK_SIZE)
        velmora_test::fault::noteCall("glGetInteger64v(GL_MAX_UNIFORM_BLOCK_SIZE)");
    real_glGetInteger64v(pname, data);
    std::lock_guard<std::mutex> lock(pipelineLog().mutex);
    const auto& log = pipelineLog();
    if (log.limitName != 0 && static_cast<GLenum>(log.limitName) == pname) *data = log.limitValue;
}

}  // extern "C"
