// velmora-downscale-bench [--reps N] [--warmup N]
// Time of one compute area downscale at 12 MP, three ways in one process:
//   table   the table-driven body of the filter (where its weight table closes),
//   exact   the exact area downscale, spans and weights computed in the shader,
//   weights the exact area downscale from per-pixel spans and weights that the
//           CPU computes and uploads into shader storage buffers.
// Each dispatch is bracketed by glFinish. "setup" is the CPU-side work of one
// request before the dispatch (tables or weights, their upload, the uniforms);
// program builds are not timed (an owner keeps its programs). Prints medians
// with min and max and the ratios exact / table and weights / exact.

#include <GLES3/gl31.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "algorithm/guide_filter/downscale/exact_area_downscale.h"
#include "algorithm/guide_filter/gpu_guide_filter.h"
#include "algorithm/guide_filter/gpu_guide_filter_pipeline.h"
#include "algorithm/guide_filter/gpu_guide_filter_shaders.h"
#include "runtime/opengles/opengles_runtime.h"

namespace {

namespace pipeline = velmora::guide_pipeline;
using Clock = std::chrono::steady_clock;

struct SizeCase {
    int srcWidth, srcHeight, dstWidth, dstHeight;
};

constexpr SizeCase kCases[] = {
    {4000, 3000, 1501, 750},   // the weight table refuses the width
    {4000, 3000, 1000, 750},   // whole ratios
    {4000, 3000, 1440, 1080},  // fractional ratios whose tables close
};

constexpr velmora::ExactAreaGroup kGroups[] = {{4, 4}, {32, 4}};

struct Options {
    int repetitions = 15;
    int warmups = 2;
};

struct Stats {
    double median = 0, min = 0, max = 0;
};

Stats statsOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Spans of every destination column, then of every destination row:
// (first source pixel, pixel count, offset of the first weight, 0), and the
// weights normalised so that those of one footprint sum to 1.
const char* const WEIGHTS_BUFFER_BODY = R"(
precision highp int;
uniform sampler2D srcTexture;
layout (rgba8, binding = 1) writeonly uniform highp image2D output_image;
layout (std430, binding = 0) readonly buffer area_spans { ivec4 spans[]; };
layout (std430, binding = 1) readonly buffer area_weights { float weights[]; };
uniform ivec2 dst_size;
void main() {
    ivec2 pos = ivec2(gl_GlobalInvocationID.xy);
    if (pos.x >= dst_size.x || pos.y >= dst_size.y) return;
    ivec4 sx = spans[pos.x];
    ivec4 sy = spans[dst_size.x + pos.y];
    vec3 sum = vec3(0.0);
    for (int j = 0; j < sy.y; ++j) {
        vec3 row = vec3(0.0);
        for (int i = 0; i < sx.y; ++i) {
            row += texelFetch(srcTexture, ivec2(sx.x + i, sy.x + j), 0).rgb * weights[sx.z + i];
        }
        sum += row * weights[sy.z + j];
    }
    imageStore(output_image, pos, vec4(sum, 1.0));
}
)";

struct WeightTables {
    std::vector<GLint> spans;  // four ints per destination column, then per row
    std::vector<GLfloat> weights;
};

void appendAxis(int src, int dst, WeightTables* t) {
    for (int d = 0; d < dst; ++d) {
        const long long begin = static_cast<long long>(d) * src;
        const long long end = begin + src;
        const int first = static_cast<int>(begin / dst);
        const int last = static_cast<int>((end - 1) / dst);
        t->spans.insert(t->spans.end(), {first, last - first + 1, static_cast<GLint>(t->weights.size()), 0});
        for (long long i = first; i <= last; ++i) {
            const long long overlap = std::min(end, (i + 1) * dst) - std::max(begin, i * dst);
            t->weights.push_back(static_cast<GLfloat>(static_cast<double>(overlap) / src));
        }
    }
}

struct GpuObjects {
    GLuint source = 0;
    GLuint target = 0;
    GLuint tableProgram = 0;
    GLuint exactProgram = 0;
    GLuint weightsProgram = 0;
    GLuint buffers[3] = {0, 0, 0};  // table uniforms, spans, weights
};

GLuint makeTexture(GLenum internalFormat, int width, int height) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, internalFormat, width, height);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return texture;
}

GLuint makeSource(int width, int height) {
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
    unsigned state = 12345;
    for (unsigned char& b : pixels) b = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);
    const GLuint texture = makeTexture(GL_RGB8, width, height);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

void deleteObjects(GpuObjects& o) {
    for (GLuint program : {o.tableProgram, o.exactProgram, o.weightsProgram})
        if (program != 0) glDeleteProgram(program);
    glDeleteBuffers(3, o.buffers);
    const GLuint textures[] = {o.source, o.target};
    glDeleteTextures(2, textures);
    o = GpuObjects{};
}

std::string weightsSource(velmora::ExactAreaGroup group) {
    return std::string(velmora::COMPUTE_SHADER_HEADER) + "\nlayout (local_size_x =" +
           std::to_string(group.x) + ",local_size_y =" + std::to_string(group.y) +
           ",local_size_z = 1) in;\n" + WEIGHTS_BUFFER_BODY;
}

void uploadStorage(GLuint buffer, GLuint binding, GLsizeiptr bytes, const void* data) {
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    glBufferData(GL_SHADER_STORAGE_BUFFER, bytes, data, GL_STATIC_DRAW);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffer);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

// One way of downscaling: what it does on the CPU per request, then the dispatch.
struct Method {
    const char* name;
    GLuint program;
    std::function<void()> setup;
    std::function<void()> dispatch;
};

struct Timing {
    Stats setup;
    Stats dispatch;
};

Timing timeMethod(const Method& m, const Options& options) {
    std::vector<double> setup, dispatch;
    glUseProgram(m.program);
    for (int i = 0; i < options.warmups + options.repetitions; ++i) {
        glFinish();
        Clock::time_point start = Clock::now();
        m.setup();
        const double setupMs = millisecondsSince(start);
        glFinish();
        start = Clock::now();
        m.dispatch();
        glFinish();
        const double dispatchMs = millisecondsSince(start);
        if (i < options.warmups) continue;
        setup.push_back(setupMs);
        dispatch.push_back(dispatchMs);
    }
    glUseProgram(0);
    return {statsOf(setup), statsOf(dispatch)};
}

void printTiming(const SizeCase& c, velmora::ExactAreaGroup g, const char* name, const Timing& t) {
    std::printf("%4dx%-4d -> %4dx%-4d %2dx%-2d %-8s %9.2f %9.2f %9.2f %9.3f\n", c.srcWidth, c.srcHeight,
                c.dstWidth, c.dstHeight, g.x, g.y, name, t.dispatch.median, t.dispatch.min,
                t.dispatch.max, t.setup.median);
}

void runCase(velmora::CGpuGuideFilter& filter, const SizeCase& c, velmora::ExactAreaGroup group,
             const Options& options) {
    GpuObjects o;
    o.source = makeSource(c.srcWidth, c.srcHeight);
    o.target = makeTexture(GL_RGBA8, c.dstWidth, c.dstHeight);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenBuffers(3, o.buffers);
    const velmora::ExactAreaSizes sizes = {c.srcWidth, c.srcHeight, c.dstWidth, c.dstHeight};

    pipeline::FilterGeometry geometry;
    geometry.srcWidth = c.srcWidth;
    geometry.srcHeight = c.srcHeight;
    geometry.smallWidth = c.dstWidth;
    geometry.smallHeight = c.dstHeight;
    pipeline::DownscalePlan plan;
    const pipeline::DownscaleWorkGroup tableGroup = {group.x, group.y};
    const bool tableCloses = pipeline::planDownscale(filter, geometry, &plan, tableGroup) == 0;
    if (tableCloses) o.tableProgram = filter.createComputeProgram(plan.source.c_str());
    o.exactProgram = filter.createComputeProgram(velmora::exactAreaDownscaleSource(group).c_str());
    o.weightsProgram = filter.createComputeProgram(weightsSource(group).c_str());

    std::vector<Method> methods;
    if (o.tableProgram != 0) {
        methods.push_back({"table", o.tableProgram,
                           [&] {
                               pipeline::DownscalePlan fresh;
                               pipeline::planDownscale(filter, geometry, &fresh, tableGroup);
                               pipeline::bindDownscaleParams(o.tableProgram, fresh, &o.buffers[0]);
                           },
                           [&] { pipeline::dispatchDownscale(o.tableProgram, o.source, o.target, geometry, tableGroup); }});
    }
    methods.push_back({"exact", o.exactProgram, [] {},
                       [&] { velmora::dispatchExactAreaDownscale(o.exactProgram, o.source, o.target, sizes, group); }});
    methods.push_back({"weights", o.weightsProgram,
                       [&] {
                           WeightTables t;
                           appendAxis(c.srcWidth, c.dstWidth, &t);
                           appendAxis(c.srcHeight, c.dstHeight, &t);
                           uploadStorage(o.buffers[1], 0, t.spans.size() * sizeof(GLint), t.spans.data());
                           uploadStorage(o.buffers[2], 1, t.weights.size() * sizeof(GLfloat), t.weights.data());
                           glUniform2i(glGetUniformLocation(o.weightsProgram, "dst_size"), c.dstWidth, c.dstHeight);
                       },
                       [&] {
                           glActiveTexture(GL_TEXTURE0);
                           glBindTexture(GL_TEXTURE_2D, o.source);
                           glUniform1i(glGetUniformLocation(o.weightsProgram, "srcTexture"), 0);
                           glBindImageTexture(1, o.target, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
                           glDispatchCompute((c.dstWidth + group.x - 1) / group.x,
                                             (c.dstHeight + group.y - 1) / group.y, 1);
                           glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
                       }});

    double table = 0, exact = 0, weights = 0;
    for (const Method& m : methods) {
        if (m.program == 0) {
            std::printf("%s: program failed to build\n", m.name);
            continue;
        }
        const Timing t = timeMethod(m, options);
        printTiming(c, group, m.name, t);
        const double median = t.dispatch.median;
        (std::strcmp(m.name, "table") == 0 ? table : std::strcmp(m.name, "exact") == 0 ? exact : weights) = median;
    }
    if (!tableCloses) std::printf("%27s %-8s refused: a weight table needs more than 1500 entries\n", "", "table");
    if (table > 0 && exact > 0) std::printf("%27s exact / table   %.3f\n", "", exact / table);
    if (exact > 0 && weights > 0) std::printf("%27s weights / exact %.3f\n", "", weights / exact);
    if (glGetError() != GL_NO_ERROR) std::printf("%27s GL error pending after the case\n", "");
    deleteObjects(o);
}

bool parseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--reps") == 0 && hasValue) options->repetitions = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--warmup") == 0 && hasValue) options->warmups = std::atoi(argv[++i]);
        else return false;
    }
    return options->repetitions > 0 && options->warmups >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        std::fprintf(stderr, "usage: velmora-downscale-bench [--reps N] [--warmup N]\n");
        return 2;
    }
    velmora::OpenGLESRuntime runtime(nullptr, EGPU_PRECISION_HIGH, true, false);
    if (!runtime.isRuntimeAvaliable()) {
        std::fprintf(stderr, "no OpenGL ES context\n");
        return 1;
    }
    std::printf("GL_RENDERER %s, %d repetitions after %d warm-ups\n",
                reinterpret_cast<const char*>(glGetString(GL_RENDERER)), options.repetitions,
                options.warmups);
    std::printf("%-27s %-8s %9s %9s %9s %9s\n", "case (work group)", "method", "median ms", "min ms",
                "max ms", "setup ms");
    velmora::CGpuGuideFilter filter;
    for (const SizeCase& c : kCases)
        for (velmora::ExactAreaGroup group : kGroups) runCase(filter, c, group, options);
    runtime.release();
    return 0;
}
