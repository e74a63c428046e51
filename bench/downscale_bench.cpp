// velmora-downscale-bench [--reps N] [--warmup N]
// Part one: whole session frames at 12 MP (guideFilterGpuSessionProcessEx)
// for guide sizes one pixel apart, one whose weight tables close (the table
// body runs) and one whose tables do not (the exact area downscale runs);
// everything else in the frame is the same work. Part two: the time of one
// compute area downscale at 12 MP, three ways in one process:
//   table   the table-driven body of the filter (where its weight table closes),
//   exact   the exact area downscale, spans and weights computed in the shader,
//   weights the exact area downscale from per-pixel footprints (first and last
//           source pixel, their weights) that the CPU computes and uploads into
//           a shader storage buffer;
//   packed  the table body (the exact one where the table refuses) reading the
//           same pixels as a session uploads RGB8 rows: their bytes in an RGBA8
//           texture of ceil(3W/4) texels a row.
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

#include "algorithm/guide_filter/downscale/downscale_program.h"
#include "algorithm/guide_filter/formats/packed_rgb_rows.h"
#include "algorithm/guide_filter/gpu_guide_filter.h"
#include "algorithm/guide_filter/gpu_guide_filter_builders.h"
#include "algorithm/guide_filter/shaders/gpu_guide_filter_shaders.h"
#include "algorithm/guide_filter/transfer/image_transfer.h"
#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "bench/bench_stats.h"
#include "runtime/opengles/opengles_runtime.h"

namespace {

namespace pipeline = velmora::guide_pipeline;
using Clock = std::chrono::steady_clock;
using velmora_bench::Stats;
using velmora_bench::statsOf;

struct SizeCase {
    int srcWidth, srcHeight, dstWidth, dstHeight;
};

constexpr SizeCase kCases[] = {
    {4000, 3000, 1501, 750},   // the weight table refuses the width
    {4000, 3000, 1000, 750},   // whole ratios
    {4000, 3000, 1440, 1080},  // fractional ratios whose tables close
};

// The work groups of guideFilterGpu and of a session frame.
constexpr pipeline::DownscaleWorkGroup kGroups[] = {{4, 4}, {32, 4}};

struct Options {
    int repetitions = 21;
    int warmups = 2;
};

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Footprints of every destination column, then of every destination row, as
// (first source pixel, last source pixel, weight of the first, weight of the
// last, 0 when it is the first); inner pixels weigh inner_weight. Weights are divided by the source
// size of their axis, so those of one footprint sum to 1. The same summation
// as the exact body, with the integer span arithmetic replaced by one read.
const char* const WEIGHTS_BUFFER_BODY = R"(
uniform sampler2D srcTexture;
layout (rgba8, binding = 1) writeonly uniform highp image2D output_image;
layout (std430, binding = 0) readonly buffer area_footprints { vec4 footprints[]; };
uniform ivec2 dst_size;
uniform vec2 inner_weight;
vec3 fetch(int x, int y) {
    return texelFetch(srcTexture, ivec2(x, y), 0).rgb;
}
vec3 rowSum(int y, int first, int last, vec2 weights) {
    vec3 inner = vec3(0.0);
    for (int x = first + 1; x < last; ++x) {
        inner += fetch(x, y);
    }
    return fetch(first, y) * weights.x + inner * inner_weight.x + fetch(last, y) * weights.y;
}
void main() {
    ivec2 pos = ivec2(gl_GlobalInvocationID.xy);
    if (pos.x >= dst_size.x || pos.y >= dst_size.y) return;
    vec4 fx = footprints[pos.x];
    vec4 fy = footprints[dst_size.x + pos.y];
    int firstX = int(fx.x), lastX = int(fx.y), firstY = int(fy.x), lastY = int(fy.y);
    vec3 inner = vec3(0.0);
    for (int y = firstY + 1; y < lastY; ++y) {
        inner += rowSum(y, firstX, lastX, fx.zw);
    }
    vec3 sum = rowSum(firstY, firstX, lastX, fx.zw) * fy.z + inner * inner_weight.y +
               rowSum(lastY, firstX, lastX, fx.zw) * fy.w;
    imageStore(output_image, pos, vec4(sum, 1.0));
}
)";

void appendFootprints(int src, int dst, std::vector<GLfloat>* footprints) {
    for (int d = 0; d < dst; ++d) {
        const long long begin = static_cast<long long>(d) * src;
        const long long end = begin + src;
        const long long first = begin / dst;
        const long long last = (end - 1) / dst;
        const long long firstWeight = std::min(end, (first + 1) * dst) - begin;
        const long long lastWeight = last > first ? end - last * dst : 0;
        footprints->insert(footprints->end(),
                           {static_cast<GLfloat>(first), static_cast<GLfloat>(last),
                            static_cast<GLfloat>(static_cast<double>(firstWeight) / src),
                            static_cast<GLfloat>(static_cast<double>(lastWeight) / src)});
    }
}

struct GpuObjects {
    GLuint source = 0;
    GLuint target = 0;
    pipeline::DownscaleStage table;  // the pipeline's stages, as a session keeps them
    pipeline::DownscaleStage exact;
    GLuint weightsProgram = 0;
    GLuint footprints = 0;
    GLuint packedSource = 0;
    pipeline::DownscaleStage packed;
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

std::vector<unsigned char> sourcePixels(int width, int height) {
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
    unsigned state = 12345;
    for (unsigned char& b : pixels) b = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);
    return pixels;
}

GLuint makeSource(int width, int height) {
    const std::vector<unsigned char> pixels = sourcePixels(width, height);
    const GLuint texture = makeTexture(GL_RGB8, width, height);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// The same pixels as a session frame uploads RGB8 rows.
GLuint makePackedSource(int width, int height) {
    const std::vector<unsigned char> pixels = sourcePixels(width, height);
    const int texels = pipeline::packedRgbTexels(width);
    const size_t pitch = static_cast<size_t>(texels) * 4;
    std::vector<unsigned char> rows(pitch * height, 0);
    for (int y = 0; y < height; ++y)
        std::memcpy(rows.data() + y * pitch, pixels.data() + static_cast<size_t>(y) * width * 3,
                    static_cast<size_t>(width) * 3);
    const GLuint texture = makeTexture(GL_RGBA8, texels, height);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texels, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

void deleteObjects(GpuObjects& o) {
    if (o.weightsProgram != 0) glDeleteProgram(o.weightsProgram);
    glDeleteBuffers(1, &o.footprints);
    const GLuint textures[] = {o.source, o.target, o.packedSource};
    glDeleteTextures(3, textures);
    o.table = pipeline::DownscaleStage{};
    o.exact = pipeline::DownscaleStage{};
    o.packed = pipeline::DownscaleStage{};
    o.weightsProgram = 0;
    o.footprints = 0;
}

std::string weightsSource(pipeline::DownscaleWorkGroup group) {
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

// Round-robin: every repetition times each method once, so that load from
// other processes falls on all of them alike.
std::vector<Timing> timeMethods(const std::vector<Method>& methods, const Options& options) {
    std::vector<std::vector<double>> setup(methods.size()), dispatch(methods.size());
    for (int i = 0; i < options.warmups + options.repetitions; ++i) {
        for (size_t m = 0; m < methods.size(); ++m) {
            glUseProgram(methods[m].program);
            glFinish();
            Clock::time_point start = Clock::now();
            methods[m].setup();
            const double setupMs = millisecondsSince(start);
            glFinish();
            start = Clock::now();
            methods[m].dispatch();
            glFinish();
            const double dispatchMs = millisecondsSince(start);
            if (i < options.warmups) continue;
            setup[m].push_back(setupMs);
            dispatch[m].push_back(dispatchMs);
        }
    }
    glUseProgram(0);
    std::vector<Timing> timings;
    for (size_t m = 0; m < methods.size(); ++m)
        timings.push_back({statsOf(setup[m]), statsOf(dispatch[m])});
    return timings;
}

std::vector<unsigned char> readTarget(GLuint texture, int width, int height) {
    glMemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4, 0);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return pixels;
}

// Largest step between what each method writes and what the exact body
// writes: the timings compare methods that compute the same image.
void printAgreement(const std::vector<Method>& methods, GLuint target, const SizeCase& c) {
    std::vector<std::vector<unsigned char>> outputs;
    for (const Method& m : methods) {
        glUseProgram(m.program);
        m.setup();
        m.dispatch();
        outputs.push_back(readTarget(target, c.dstWidth, c.dstHeight));
    }
    glUseProgram(0);
    const size_t exact = std::strcmp(methods[0].name, "exact") == 0 ? 0 : 1;
    for (size_t m = 0; m < methods.size(); ++m) {
        if (m == exact) continue;
        int largest = 0;
        for (size_t i = 0; i < outputs[m].size(); ++i)
            largest = std::max(largest, std::abs(outputs[m][i] - outputs[exact][i]));
        std::printf("%27s %-8s max step from exact %d\n", "", methods[m].name, largest);
    }
}

void printTiming(const SizeCase& c, pipeline::DownscaleWorkGroup g, const char* name, const Timing& t) {
    std::printf("%4dx%-4d -> %4dx%-4d %2dx%-2d %-8s %9.2f %9.2f %9.2f %9.3f\n", c.srcWidth, c.srcHeight,
                c.dstWidth, c.dstHeight, g.x, g.y, name, t.dispatch.median, t.dispatch.min,
                t.dispatch.max, t.setup.median);
}

void runCase(velmora::CGpuGuideFilter& filter, const SizeCase& c, pipeline::DownscaleWorkGroup group,
             const Options& options) {
    GpuObjects o;
    o.source = makeSource(c.srcWidth, c.srcHeight);
    o.target = makeTexture(GL_RGBA8, c.dstWidth, c.dstHeight);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenBuffers(1, &o.footprints);

    pipeline::FilterGeometry geometry;
    geometry.srcWidth = c.srcWidth;
    geometry.srcHeight = c.srcHeight;
    geometry.smallWidth = c.dstWidth;
    geometry.smallHeight = c.dstHeight;
    const pipeline::AreaTableFunction tables = velmora::calcAreaParamsOf(filter);
    GLint64 maxBlock = 0;
    glGetInteger64v(GL_MAX_UNIFORM_BLOCK_SIZE, &maxBlock);
    const bool tableCloses =
        pipeline::planDownscale(geometry, group, tables, maxBlock, &o.table.plan) == 0;
    if (tableCloses) o.table.program.reset(filter.createComputeProgram(o.table.plan.source.c_str()));
    pipeline::planExactDownscale(geometry, group, &o.exact.plan);
    o.exact.program.reset(filter.createComputeProgram(o.exact.plan.source.c_str()));
    o.weightsProgram = filter.createComputeProgram(weightsSource(group).c_str());
    pipeline::FilterGeometry packedGeometry = geometry;
    packedGeometry.inputForm = pipeline::pixelFormatOf(GUIDE_FILTER_GPU_RGB8)->input;
    if (tableCloses)
        pipeline::planDownscale(packedGeometry, group, tables, maxBlock, &o.packed.plan);
    else
        pipeline::planExactDownscale(packedGeometry, group, &o.packed.plan);
    o.packed.program.reset(filter.createComputeProgram(o.packed.plan.source.c_str()));
    o.packedSource = makePackedSource(c.srcWidth, c.srcHeight);

    // The table's setup is what a request pays without a cached stage: the
    // tables, then the uniform block. The exact body has one uniform.
    std::vector<Method> methods;
    if (o.table.program) {
        methods.push_back({"table", o.table.program.get(),
                           [&] {
                               o.table.plan = pipeline::DownscalePlan{};
                               pipeline::planDownscale(geometry, group, tables, maxBlock,
                                                       &o.table.plan);
                               pipeline::bindDownscaleParams(o.table);
                           },
                           [&] { pipeline::dispatchDownscale(o.table, o.source, o.target, geometry); }});
    }
    methods.push_back({"exact", o.exact.program.get(), [&] { pipeline::bindDownscaleParams(o.exact); },
                       [&] { pipeline::dispatchDownscale(o.exact, o.source, o.target, geometry); }});
    methods.push_back({"weights", o.weightsProgram,
                       [&] {
                           std::vector<GLfloat> footprints;
                           appendFootprints(c.srcWidth, c.dstWidth, &footprints);
                           appendFootprints(c.srcHeight, c.dstHeight, &footprints);
                           uploadStorage(o.footprints, 0, footprints.size() * sizeof(GLfloat), footprints.data());
                           glUniform2i(glGetUniformLocation(o.weightsProgram, "dst_size"), c.dstWidth, c.dstHeight);
                           glUniform2f(glGetUniformLocation(o.weightsProgram, "inner_weight"),
                                       static_cast<GLfloat>(static_cast<double>(c.dstWidth) / c.srcWidth),
                                       static_cast<GLfloat>(static_cast<double>(c.dstHeight) / c.srcHeight));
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
    methods.push_back({"packed", o.packed.program.get(), [&] { pipeline::bindDownscaleParams(o.packed); },
                       [&] { pipeline::dispatchDownscale(o.packed, o.packedSource, o.target, geometry); }});

    for (const Method& m : methods) {
        if (m.program == 0) {
            std::printf("%s: program failed to build\n", m.name);
            deleteObjects(o);
            return;
        }
    }
    const std::vector<Timing> timings = timeMethods(methods, options);
    double table = 0, exact = 0, weights = 0, packed = 0;
    for (size_t m = 0; m < methods.size(); ++m) {
        printTiming(c, group, methods[m].name, timings[m]);
        const double median = timings[m].dispatch.median;
        const std::string name = methods[m].name;
        (name == "table" ? table : name == "exact" ? exact : name == "packed" ? packed : weights) = median;
    }
    printAgreement(methods, o.target, c);
    if (!tableCloses) std::printf("%27s %-8s refused: a weight table needs more than 1500 entries\n", "", "table");
    if (table > 0 && exact > 0) std::printf("%27s exact / table   %.3f\n", "", exact / table);
    if (exact > 0 && weights > 0) std::printf("%27s weights / exact %.3f\n", "", weights / exact);
    const double unpacked = tableCloses ? table : exact;
    if (unpacked > 0 && packed > 0)
        std::printf("%27s packed / %s  %.3f\n", "", tableCloses ? "table" : "exact", packed / unpacked);
    if (glGetError() != GL_NO_ERROR) std::printf("%27s GL error pending after the case\n", "");
    deleteObjects(o);
}

// Session frames of one guide size, `count` of them after `warmups`.
std::vector<double> timeFrames(GuideFilterGpuSession* session, const GuideFilterGpuImage& input,
                               const GuideFilterGpuImage& guide, const GuideFilterGpuImage& output,
                               int warmups, int count) {
    std::vector<double> times;
    for (int i = 0; i < warmups + count; ++i) {
        const Clock::time_point start = Clock::now();
        if (guideFilterGpuSessionProcessEx(session, &input, &guide, &output, nullptr) != 0) {
            std::printf("frame failed: %s\n", guideFilterGpuLastError());
            return {};
        }
        if (i >= warmups) times.push_back(millisecondsSince(start));
    }
    return times;
}

struct FramePair {
    const char* tableBody;  // what the table-closing size runs
    int tableWidth, tableHeight;
    int exactWidth, exactHeight;  // one pixel off: its tables do not close
};

// The sizes alternate in blocks (a session remakes its textures when the
// sizes change), so that load from other processes falls on both alike.
void runFramePairs(const Options& options) {
    constexpr int kWidth = 4000, kHeight = 3000, kRounds = 3;
    const FramePair pairs[] = {{"one table", 1500, 750, 1501, 750},
                               {"whole ratios", 2000, 1500, 1999, 1500}};
    std::vector<unsigned char> input(static_cast<size_t>(kWidth) * kHeight * 3);
    unsigned state = 54321;
    for (unsigned char& b : input) b = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);
    std::vector<unsigned char> output(input.size());
    std::vector<unsigned char> guide(input.size() / 4);
    GuideFilterGpuSession* session = nullptr;
    if (guideFilterGpuSessionCreate(&session) != 0) {
        std::printf("no session: %s\n", guideFilterGpuLastError());
        return;
    }
    const GuideFilterGpuImage in = {input.data(), kWidth, kHeight, kWidth * 3, GUIDE_FILTER_GPU_RGB8};
    const GuideFilterGpuImage out = {output.data(), kWidth, kHeight, kWidth * 3, GUIDE_FILTER_GPU_RGB8};
    std::printf("%-14s %-22s %9s %9s %9s\n", "frames 4000x3000", "guide (downscale)", "median ms", "min ms", "max ms");
    const int perBlock = std::max(1, options.repetitions / kRounds);
    for (const FramePair& p : pairs) {
        const GuideFilterGpuImage table = {guide.data(), p.tableWidth, p.tableHeight, p.tableWidth * 3, GUIDE_FILTER_GPU_RGB8};
        const GuideFilterGpuImage exact = {guide.data(), p.exactWidth, p.exactHeight, p.exactWidth * 3, GUIDE_FILTER_GPU_RGB8};
        std::vector<double> tableTimes, exactTimes;
        for (int round = 0; round < kRounds; ++round) {
            const std::vector<double> t = timeFrames(session, in, table, out, options.warmups, perBlock);
            const std::vector<double> e = timeFrames(session, in, exact, out, options.warmups, perBlock);
            if (t.empty() || e.empty()) break;
            tableTimes.insert(tableTimes.end(), t.begin(), t.end());
            exactTimes.insert(exactTimes.end(), e.begin(), e.end());
        }
        if (tableTimes.empty() || exactTimes.empty()) continue;
        const Stats t = statsOf(tableTimes), e = statsOf(exactTimes);
        std::printf("%-14s %4dx%-4d (%-12s) %9.2f %9.2f %9.2f\n", "", p.tableWidth, p.tableHeight, p.tableBody, t.median, t.min, t.max);
        std::printf("%-14s %4dx%-4d (%-12s) %9.2f %9.2f %9.2f\n", "", p.exactWidth, p.exactHeight, "exact area", e.median, e.min, e.max);
        std::printf("%-14s exact frame / table frame %.3f\n", "", e.median / t.median);
    }
    guideFilterGpuSessionDestroy(session);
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
    runFramePairs(options);  // before the runtime below: one display user at a time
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
        for (pipeline::DownscaleWorkGroup group : kGroups) runCase(filter, c, group, options);
    runtime.release();
    return 0;
}
