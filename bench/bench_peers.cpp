#include "bench/bench_peers.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl31.h>
#include <android/log.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "algorithm/velmora_gpu_handle.h"
#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"

namespace velmora_bench {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// --- guideFilterGpu ----------------------------------------------------------
constexpr const char* kTimingRecord =
    "test velmora config environment time:%lf, guide filter time:%lf, release time:%lf, "
    "total time:%lf";

struct TimingRecord {
    bool seen = false;
    double config = 0, filter = 0, release = 0;
};
TimingRecord g_record;

// A texture frame's record: time issuing it and waiting on its fence.
constexpr const char* kTextureFrameRecord = "guide filter texture frame time: issue %lf, wait %lf";
double g_textureWaits = 0;  // summed over the frames since it was last cleared
int g_textureRecords = 0;

void timingLogger(const struct __android_logger_data* data, const char* message) {
    double total = 0;
    TimingRecord r;
    double issue = 0, wait = 0;
    if (message && std::sscanf(message, kTimingRecord, &r.config, &r.filter, &r.release, &total) == 4) {
        r.seen = true;
        g_record = r;
    } else if (message && std::sscanf(message, kTextureFrameRecord, &issue, &wait) == 2) {
        g_textureWaits += wait;
        ++g_textureRecords;
    } else if (data->priority >= ANDROID_LOG_WARN) {
        std::fprintf(stderr, "library: %s\n", message ? message : "");
    }
}

class GuideFilterGpuPeer : public Peer {
public:
    std::string name() const override { return "guideFilterGpu"; }
    std::vector<std::string> phaseNames() const override { return {"config", "filter", "release"}; }
    bool prepare(const Workload&, std::string&) override {
        __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
        __android_log_set_logger(timingLogger);
        return true;
    }
    bool run(Workload& w, Sample& sample, std::string& error) override {
        g_record = TimingRecord{};
        const Clock::time_point start = Clock::now();
        const int status = guideFilterGpu(w.input.data(), w.guide.data(), w.output.data(), w.srcHeight,
                                          w.srcWidth, w.smallHeight, w.smallWidth);
        sample.total = msSince(start);
        if (status != 0 || !g_record.seen) {
            error = "guideFilterGpu returned " + std::to_string(status) +
                    (g_record.seen ? "" : " without a timing record");
            return false;
        }
        sample.phases = {g_record.config, g_record.filter, g_record.release};
        return true;
    }
};

// --- guided-filter session ---------------------------------------------------
class SessionPeer : public Peer {
public:
    explicit SessionPeer(int frames) : frames_(frames) {}
    std::string name() const override { return "session"; }
    // Per frame of the stream: the open and close are spread over its frames.
    std::vector<std::string> phaseNames() const override { return {"open", "frames", "close"}; }
    int framesPerRun() const override { return frames_; }
    bool prepare(const Workload& w, std::string&) override {
        reference_ = w.output;  // guideFilterGpu's result
        output_.assign(w.output.size(), 0);
        return true;
    }
    bool run(Workload& w, Sample& sample, std::string& error) override {
        const Clock::time_point start = Clock::now();
        GuideFilterGpuSession* session = nullptr;
        int status = guideFilterGpuSessionCreate(&session);
        const double open = msSince(start);
        for (int i = 0; status == 0 && i < frames_; ++i)
            status = guideFilterGpuSessionProcess(session, w.input.data(), w.guide.data(), output_.data(),
                                                  w.srcHeight, w.srcWidth, w.smallHeight, w.smallWidth);
        const double frames = msSince(start) - open;
        if (session != nullptr && guideFilterGpuSessionDestroy(session) != 0 && status == 0) status = -1;
        sample.total = msSince(start);
        sample.phases = {open, frames, sample.total - open - frames};
        if (status != 0) {
            error = "session returned " + std::to_string(status);
            return false;
        }
        if (output_ != reference_) {
            error = "session output differs from guideFilterGpu's";
            return false;
        }
        return true;
    }

private:
    int frames_;
    std::vector<unsigned char> reference_, output_;
};

// --- memory floor ----------------------------------------------------------
class MemoryFloorPeer : public Peer {
public:
    std::string name() const override { return "memory floor"; }
    bool prepare(const Workload& w, std::string&) override {
        staging_.assign(w.input.size(), 0);
        return true;
    }
    bool run(Workload& w, Sample& sample, std::string&) override {
        const Clock::time_point start = Clock::now();
        std::memcpy(staging_.data(), w.input.data(), w.input.size());
        std::memcpy(w.output.data(), staging_.data(), staging_.size());
        sample.total = msSince(start);
        return true;
    }

private:
    std::vector<unsigned char> staging_;
};

// --- the host's textures --------------------------------------------------
// A host's own context on the default display, current on the bench's thread
// from the first texture peer on (the library restores it after each call).
struct BenchHost {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    bool up() {
        if (context != EGL_NO_CONTEXT) return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
        display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        EGLint major = 0, minor = 0;
        if (!eglInitialize(display, &major, &minor)) return false;
        const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
        context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        return context != EGL_NO_CONTEXT && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
    }
};
BenchHost g_host;

// The workload's images as the host's RGBA8 textures (as a camera or editor
// holds them), and an RGBA8 output.
struct HostTextures {
    GLuint input = 0, guide = 0, output = 0;
    int width = 0, height = 0;
    void make(const Workload& w) {
        release();
        width = w.srcWidth;
        height = w.srcHeight;
        input = rgbaTexture(w.input, w.rowPitch, w.srcWidth, w.srcHeight);
        guide = rgbaTexture(w.guide, w.guidePitch, w.smallWidth, w.smallHeight);
        output = rgbaTexture({}, 0, w.srcWidth, w.srcHeight);
        glFinish();
    }
    void release() {
        const GLuint names[] = {input, guide, output};
        glDeleteTextures(3, names);
        input = guide = output = 0;
    }
    static GLuint rgbaTexture(const std::vector<unsigned char>& rgb, size_t pitch, int width, int height) {
        std::vector<unsigned char> rgba(size_t(width) * height * 4, 255);
        for (int y = 0; !rgb.empty() && y < height; ++y)
            for (int x = 0; x < width; ++x)
                std::memcpy(&rgba[(size_t(y) * width + x) * 4], &rgb[y * pitch + x * 3], 3);
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return texture;
    }
    // True when the output's RGB is `rgb` (rows at `pitch`).
    bool outputEquals(const std::vector<unsigned char>& rgb, size_t pitch) const {
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output, 0);
        std::vector<unsigned char> rgba(size_t(width) * height * 4);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (std::memcmp(&rgba[(size_t(y) * width + x) * 4], &rgb[y * pitch + x * 3], 3) != 0) return false;
        return true;
    }
};

// A stream of `frames` texture frames through a session that shares the
// host's context (create, the frames, destroy), per frame; every output is
// checked against guideFilterGpu's bytes, so it runs after that peer.
class TextureSessionPeer : public Peer {
public:
    explicit TextureSessionPeer(int frames) : frames_(frames) {}
    ~TextureSessionPeer() override { textures_.release(); }
    std::string name() const override { return "session textures"; }
    std::vector<std::string> phaseNames() const override { return {"open", "frames", "close", "wait"}; }
    int framesPerRun() const override { return frames_; }
    bool prepare(const Workload& w, std::string& error) override {
        __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
        __android_log_set_logger(timingLogger);
        if (!g_host.up()) {
            error = "no host context";
            return false;
        }
        reference_ = w.output;
        rowPitch_ = w.rowPitch;
        textures_.make(w);
        input_ = {textures_.input, nullptr, w.srcWidth, w.srcHeight};
        guide_ = {textures_.guide, nullptr, w.smallWidth, w.smallHeight};
        output_ = {textures_.output, nullptr, w.srcWidth, w.srcHeight};
        return true;
    }
    bool run(Workload&, Sample& sample, std::string& error) override {
        g_textureWaits = 0;
        g_textureRecords = 0;
        const Clock::time_point start = Clock::now();
        GuideFilterGpuSession* session = nullptr;
        int status = guideFilterGpuSessionCreateShared(&session, g_host.display, g_host.context);
        const double open = msSince(start);
        for (int i = 0; status == 0 && i < frames_; ++i)
            status = guideFilterGpuSessionProcessTextures(session, &input_, &guide_, &output_, nullptr);
        const double frames = msSince(start) - open;
        if (session != nullptr && guideFilterGpuSessionDestroy(session) != 0 && status == 0) status = -1;
        sample.total = msSince(start);
        sample.phases = {open, frames, sample.total - open - frames, g_textureWaits};
        if (status != 0 || g_textureRecords != frames_) {
            error = "texture frames returned " + std::to_string(status) + ": " + guideFilterGpuLastError();
            return false;
        }
        if (!textures_.outputEquals(reference_, rowPitch_)) {
            error = "texture frame output differs from guideFilterGpu's";
            return false;
        }
        return true;
    }

private:
    int frames_;
    HostTextures textures_;
    GuideFilterGpuTexture input_{}, guide_{}, output_{};
    std::vector<unsigned char> reference_;
    size_t rowPitch_ = 0;
};

// What llvmpipe needs at least for a full-size texture frame: one draw that
// samples the host's input into its output, then a fence wait. Any filter
// that writes the output from the input on this GPU does this much.
class LlvmpipeFloorPeer : public Peer {
public:
    ~LlvmpipeFloorPeer() override {
        textures_.release();
        glDeleteProgram(program_);
        glDeleteVertexArrays(1, &vertexArray_);
        glDeleteFramebuffers(1, &framebuffer_);
    }
    std::string name() const override { return "llvmpipe floor"; }
    bool prepare(const Workload& w, std::string& error) override {
        if (!g_host.up() || !buildProgram()) {
            error = "no host context or copy program";
            return false;
        }
        textures_.make(w);
        return true;
    }
    bool run(Workload&, Sample& sample, std::string& error) override {
        const Clock::time_point start = Clock::now();
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures_.output, 0);
        glViewport(0, 0, textures_.width, textures_.height);
        glUseProgram(program_);
        glBindVertexArray(vertexArray_);
        glBindTexture(GL_TEXTURE_2D, textures_.input);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        const GLenum waited = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 10000000000ull);
        glDeleteSync(fence);
        sample.total = msSince(start);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (waited != GL_ALREADY_SIGNALED && waited != GL_CONDITION_SATISFIED) {
            error = "fence wait failed";
            return false;
        }
        return true;
    }

private:
    bool buildProgram() {
        if (program_ != 0) return true;
        const char* vertex =
            "#version 300 es\nout vec2 uv;\nvoid main() {\n"
            "  vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));\n"
            "  uv = p * 0.5 + 0.5;\n  gl_Position = vec4(p, 0.0, 1.0);\n}\n";
        const char* fragment =
            "#version 300 es\nprecision highp float;\nin vec2 uv;\nuniform sampler2D image;\n"
            "out vec4 colour;\nvoid main() { colour = vec4(texture(image, uv).rgb, 1.0); }\n";
        program_ = glCreateProgram();
        for (auto [type, text] : {std::pair<GLenum, const char*>{GL_VERTEX_SHADER, vertex},
                                  std::pair<GLenum, const char*>{GL_FRAGMENT_SHADER, fragment}}) {
            const GLuint shader = glCreateShader(type);
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            glAttachShader(program_, shader);
            glDeleteShader(shader);
        }
        glLinkProgram(program_);
        GLint linked = 0;
        glGetProgramiv(program_, GL_LINK_STATUS, &linked);
        glGenVertexArrays(1, &vertexArray_);
        glGenFramebuffers(1, &framebuffer_);
        return linked == GL_TRUE;
    }
    HostTextures textures_;
    GLuint program_ = 0, vertexArray_ = 0, framebuffer_ = 0;
};

}  // namespace

std::unique_ptr<Peer> makeTextureSessionPeer(int frames) { return std::make_unique<TextureSessionPeer>(frames); }
std::unique_ptr<Peer> makeLlvmpipeFloorPeer() { return std::make_unique<LlvmpipeFloorPeer>(); }
std::unique_ptr<Peer> makeGuideFilterGpuPeer() { return std::make_unique<GuideFilterGpuPeer>(); }
std::unique_ptr<Peer> makeSessionPeer(int frames) { return std::make_unique<SessionPeer>(frames); }
std::unique_ptr<Peer> makeMemoryFloorPeer() { return std::make_unique<MemoryFloorPeer>(); }

}  // namespace velmora_bench
