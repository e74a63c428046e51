// Profiling layer, preloaded (LD_PRELOAD) in front of Mesa's libGLESv2 by
// scripts/profile_frame: wraps the real entry points of the GPU steps of a
// frame (draws, dispatches, uploads, read-backs, maps), drains the GPU with
// glFinish before each one and times the call and a glFinish after it, so
// each step's time is its own. Steps are summed per call site: a draw or
// dispatch by its program (a hash of its shaders' sources and the names of
// what it reads and writes) and its size, a transfer by its size. The time
// the calling thread spends between two steps is summed as "CPU after" the
// earlier one (the host code around the GL calls, e.g. row conversions).
// At exit prints a table to stderr: per site the calls per frame, the median
// wall and process CPU time per call and their product per frame, with the
// frame count from VELMORA_PROFILE_FRAMES (default 1). Medians, so that the
// first, cold use of a program (shader compilation) does not count.

#include <dlfcn.h>
#include <time.h>

#include <GLES3/gl31.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace {

template <class Fn>
Fn real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
#define PROFILE_REAL(fn) static const auto real_##fn = real<decltype(&fn)>(#fn)

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

constexpr double kShownMs = 0.05;  // sites below this a frame are left out of the table
// Sites called less often than this a frame are the set-up of a run or a
// size (the bench making its host textures), not the frames': left out.
constexpr double kLeastCallsPerFrame = 0.5;

struct Site {
    std::vector<double> wallMs, cpuMs;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Profile {
    std::mutex mutex;
    std::map<std::string, Site> sites;
    std::map<GLuint, std::string> programs;  // label per program name

    void add(const std::string& label, double wallMs, double cpuMs) {
        std::lock_guard<std::mutex> lock(mutex);
        Site& site = sites[label];
        site.wallMs.push_back(wallMs);
        site.cpuMs.push_back(cpuMs);
    }
    ~Profile() { print(); }
    void print();
};

Profile& profile() {
    static Profile p;
    return p;
}

void Profile::print() {
    const char* text = std::getenv("VELMORA_PROFILE_FRAMES");
    const double frames = std::max(1.0, text ? std::atof(text) : 1.0);
    struct Row {
        std::string label;
        double wallMs, cpuMs, calls, meanPerFrame;
    };
    std::vector<Row> rows;
    double totalWall = 0, totalCpu = 0, totalMean = 0;
    int setUpSites = 0;
    for (const auto& [label, site] : sites) {
        const double calls = site.wallMs.size() / frames;
        if (calls < kLeastCallsPerFrame) {
            ++setUpSites;
            continue;
        }
        double sum = 0;
        for (double ms : site.wallMs) sum += ms;
        rows.push_back({label, median(site.wallMs), median(site.cpuMs), calls, sum / frames});
        totalWall += calls * rows.back().wallMs;
        totalCpu += calls * rows.back().cpuMs;
        totalMean += sum / frames;
    }
    std::sort(rows.begin(), rows.end(),
              [](const Row& a, const Row& b) { return a.calls * a.wallMs > b.calls * b.wallMs; });
    std::fprintf(stderr, "\nGPU steps per frame, the GPU drained between them (%g frames)\n", frames);
    std::fprintf(stderr, "%-72s %8s %10s %10s %10s %6s %10s\n", "site", "calls/fr", "ms/call", "ms/frame",
                 "CPU ms/fr", "share", "mean ms/fr");
    for (const Row& r : rows)
        if (r.calls * r.wallMs >= kShownMs)
            std::fprintf(stderr, "%-72s %8.2f %10.3f %10.2f %10.2f %5.1f%% %10.2f\n", r.label.substr(0, 72).c_str(),
                         r.calls, r.wallMs, r.calls * r.wallMs, r.calls * r.cpuMs,
                         100 * r.calls * r.wallMs / totalWall, r.meanPerFrame);
    std::fprintf(stderr, "%-72s %8s %10s %10.2f %10.2f %6s %10.2f\n", "all", "", "", totalWall, totalCpu, "",
                 totalMean);
    std::fprintf(stderr, "(ms/call: median wall time of a call and its glFinish; CPU: the process's, every thread; "
                 "\"CPU after\": the thread's time between a step and the next;\n"
                 " sites under %.2f ms a frame not shown; mean: every call's time over the frames, cold first uses "
                 "and the runs' gaps included;\n %d sites called less than every other frame, the set-up, left out)\n",
                 kShownMs, setUpSites);
}

// The names a shader declares for what it writes and reads.
std::string declaredNames(const std::string& source) {
    static const std::regex declaration(
        R"((?:\bout\s+\w+\s+(\w+)\s*;)|)"
        R"((?:uniform\s+(?:\w+p\s+)?(?:[iu]?sampler\w*|[iu]?image\w*)\s+(\w+)\s*;)|(?:\bbuffer\s+(\w+)))");
    std::string names;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), declaration); it != std::sregex_iterator();
         ++it)
        for (size_t g = 1; g < it->size(); ++g)
            if ((*it)[g].matched) names += (names.empty() ? "" : ",") + (*it)[g].str();
    return names;
}

// "fs 1a2b3c4d inputScaleBlur,guideBlur,..." for the program in use.
std::string programLabel(GLuint program) {
    GLuint shaders[4] = {};
    GLsizei count = 0;
    glGetAttachedShaders(program, 4, &count, shaders);
    unsigned hash = 2166136261u;
    std::string kind = "program", names;
    for (GLsizei i = 0; i < count; ++i) {
        GLint type = 0, length = 0;
        glGetShaderiv(shaders[i], GL_SHADER_TYPE, &type);
        glGetShaderiv(shaders[i], GL_SHADER_SOURCE_LENGTH, &length);
        std::string source(size_t(std::max(length, 1)), '\0');
        glGetShaderSource(shaders[i], length, nullptr, source.data());
        for (unsigned char c : source) hash = (hash ^ c) * 16777619u;
        if (type == GL_VERTEX_SHADER) continue;
        kind = type == GL_COMPUTE_SHADER ? "cs" : "fs";
        names = declaredNames(source);
    }
    char label[32];
    std::snprintf(label, sizeof label, "%s %08x ", kind.c_str(), hash);
    return label + names;
}

std::string currentProgramLabel() {
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    Profile& p = profile();
    std::lock_guard<std::mutex> lock(p.mutex);
    auto [it, added] = p.programs.try_emplace(GLuint(program));
    if (added) it->second = programLabel(GLuint(program));
    return it->second;
}

std::string viewportSize() {
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    return std::to_string(viewport[2]) + "x" + std::to_string(viewport[3]);
}

// The calling thread's end of its last step, and that step's label.
thread_local double t_lastEnd = -1, t_lastEndCpu = 0;
thread_local std::string t_lastLabel;

// Drains the GPU, then times `call` and a glFinish after it under `label`.
template <class Call>
void timedStep(const std::string& label, Call call) {
    PROFILE_REAL(glFinish);
    const double arrived = nowMs(), arrivedCpu = processCpuMs();
    if (t_lastEnd >= 0) profile().add("CPU after " + t_lastLabel, arrived - t_lastEnd, arrivedCpu - t_lastEndCpu);
    real_glFinish();
    const double drained = nowMs(), drainedCpu = processCpuMs();
    profile().add("drain before " + label, drained - arrived, drainedCpu - arrivedCpu);
    call();
    real_glFinish();
    t_lastEnd = nowMs();
    t_lastEndCpu = processCpuMs();
    profile().add(label, t_lastEnd - drained, t_lastEndCpu - drainedCpu);
    t_lastLabel = label;
}

std::string sizeOf(GLsizei width, GLsizei height) { return std::to_string(width) + "x" + std::to_string(height); }

}  // namespace

extern "C" {

void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
    PROFILE_REAL(glDrawElements);
    timedStep("draw " + viewportSize() + " " + currentProgramLabel(),
              [&] { real_glDrawElements(mode, count, type, indices); });
}

void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    PROFILE_REAL(glDrawArrays);
    timedStep("draw " + viewportSize() + " " + currentProgramLabel(), [&] { real_glDrawArrays(mode, first, count); });
}

void glDispatchCompute(GLuint x, GLuint y, GLuint z) {
    PROFILE_REAL(glDispatchCompute);
    timedStep("dispatch " + std::to_string(x) + "x" + std::to_string(y) + "x" + std::to_string(z) + " groups " +
                  currentProgramLabel(),
              [&] { real_glDispatchCompute(x, y, z); });
}

void glTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                     GLenum type, const void* pixels) {
    PROFILE_REAL(glTexSubImage2D);
    GLint unpackBuffer = 0;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    timedStep("glTexSubImage2D " + sizeOf(width, height) + (unpackBuffer ? " from a buffer" : ""),
              [&] { real_glTexSubImage2D(target, level, x, y, width, height, format, type, pixels); });
}

void glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels) {
    PROFILE_REAL(glReadPixels);
    GLint packBuffer = 0;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
    timedStep("glReadPixels " + sizeOf(width, height) + (packBuffer ? " into a buffer" : " into memory"),
              [&] { real_glReadPixels(x, y, width, height, format, type, pixels); });
}

void* glMapBufferRange(GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access) {
    PROFILE_REAL(glMapBufferRange);
    void* mapped = nullptr;
    timedStep("glMapBufferRange " + std::to_string(length / 1024) + " KiB",
              [&] { mapped = real_glMapBufferRange(target, offset, length, access); });
    return mapped;
}

}  // extern "C"
