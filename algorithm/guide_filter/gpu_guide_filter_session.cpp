#include "algorithm/guide_filter/gpu_guide_filter_session.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <EGL/egl.h>
#include <GLES3/gl31.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "algorithm/guide_filter/gpu_guide_filter.h"
#include "algorithm/guide_filter/gpu_guide_filter_pipeline.h"
#include "algorithm/guide_filter/gpu_guide_filter_shaders.h"
#include "common/velmora_log_internal.h"
#include "runtime/opengles/opengles_runtime.h"

namespace velmora {
namespace {

using namespace guide_pipeline;

// Size pairs whose downscale program and tables stay built; a stream rarely
// alternates between more.
constexpr size_t kDownscaleCacheSize = 4;
// llvmpipe runs each compute work group as one task and its invocations row by
// row in SIMD lanes: 4x4 groups of the 1080p downscale cost about 5 ms, wide
// 32x4 ones about 3. 128 invocations is what every OpenGL ES 3.1 context takes.
constexpr DownscaleWorkGroup kSessionDownscaleWorkGroup = {32, 4};

struct SizePair {
    int srcWidth = 0;
    int srcHeight = 0;
    int smallWidth = 0;
    int smallHeight = 0;
};

bool operator==(const SizePair& a, const SizePair& b) {
    return a.srcWidth == b.srcWidth && a.srcHeight == b.srcHeight &&
           a.smallWidth == b.smallWidth && a.smallHeight == b.smallHeight;
}

SizePair sizesOf(const FilterGeometry& g) {
    return {g.srcWidth, g.srcHeight, g.smallWidth, g.smallHeight};
}

// The compute downscale of one size pair: program, tables and their buffer.
struct DownscaleEntry {
    SizePair sizes;
    DownscalePlan plan;
    GLuint program = 0;
    GLuint paramsBuffer = 0;
    uint64_t lastUse = 0;
};

void deleteDownscaleEntry(DownscaleEntry& entry) {
    if (entry.program != 0) glDeleteProgram(entry.program);
    if (entry.paramsBuffer != 0) glDeleteBuffers(1, &entry.paramsBuffer);
    entry.program = entry.paramsBuffer = 0;
}

// One program per distinct fragment text (the three means share one).
struct QuadProgram {
    const char* fragmentShader = nullptr;
    GLuint program = 0;
};
constexpr int kMaxQuadPrograms = kQuadPassCount + 1;

// What the runtime made current, so that it can be bound again when something
// else has taken the thread in between.
struct ContextBinding {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface draw = EGL_NO_SURFACE;
    EGLSurface read = EGL_NO_SURFACE;
};

// guideFilterGpu, or a second runtime, terminates the process's display when it
// ends; the session's context then goes with it (llvmpipe renders nothing in a
// context that outlived its display, and reports no error).
bool displayInitialised(EGLDisplay display) {
    return eglQueryString(display, EGL_VENDOR) != nullptr;
}

// Open sessions of the process: every runtime terminates the one default display
// when it is released, which would take a second session's context along.
std::mutex g_openSessionMutex;
bool g_sessionOpen = false;

bool claimProcessSession() {
    std::lock_guard<std::mutex> lock(g_openSessionMutex);
    if (g_sessionOpen) return false;
    g_sessionOpen = true;
    return true;
}

void releaseProcessSession() {
    std::lock_guard<std::mutex> lock(g_openSessionMutex);
    g_sessionOpen = false;
}

// The texture slots whose size is the full size; every other slot is small.
bool isFullSizeSlot(int slot) { return slot == kInputTexture || slot == kResultTexture; }

const TargetFormat kRgb8Image = {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, GL_LINEAR};
// The uploaded images and the result are kept as RGBA8: the shaders read only
// .rgb, and llvmpipe moves RGBA8 in and out by plain copies, where RGB8 costs a
// per-pixel conversion inside the driver.
const TargetFormat kRgba8Image = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_LINEAR};
constexpr int kRgbaBytes = 4;
constexpr int kRgbBytes = 3;

}  // namespace

struct CGuideFilterSession::State {
    std::thread::id owner;
    OpenGLESRuntime* runtime = nullptr;
    CGpuGuideFilter filter;  // program builders and weight tables
    ContextBinding binding;
    TargetFormats formats{};
    FilterResources resources;  // quad, framebuffer and textures (no program, no params)
    QuadProgram quadPrograms[kMaxQuadPrograms];
    std::vector<DownscaleEntry> downscales;
    uint64_t frameCount = 0;
    // Sizes the textures were made for; 0 when there are none.
    int fullWidth = 0;
    int fullHeight = 0;
    int smallWidth = 0;
    int smallHeight = 0;
    bool smallForCompute = false;
    std::vector<unsigned char> staging;  // RGBA rows of the image being uploaded
    GLuint readBuffer = 0;               // pixel pack buffer of the result
    GLsizeiptr readBufferSize = 0;
};

namespace {

void defineTexture(GLuint texture, const TargetFormat& format, int width, int height) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, format.filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, format.filter);
    glTexImage2D(GL_TEXTURE_2D, 0, format.internalFormat, width, height, 0, format.format,
                 format.type, nullptr);
}

// The image store of the compute downscale needs immutable storage.
void defineImmutableRgba8(GLuint texture, int width, int height) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
}

// The storage each slot has in CGpuGuideFilter::processStep7, except the RGBA8
// images (same values, cheaper transfers).
TargetFormat slotFormat(int slot, const TargetFormats& formats) {
    if (slot == kInputTexture || slot == kGuideTexture || slot == kResultTexture)
        return kRgba8Image;
    if (slot == kInputScaleTexture) return kRgb8Image;  // copy path; compute path below
    for (const QuadPass& pass : kQuadPasses)
        if (pass.target == slot) return targetFormatOf(pass.targetKind, formats);
    return kRgb8Image;
}

void deleteTextures(FilterResources& r, bool fullSize) {
    for (int slot = 0; slot < kTextureSlotCount; ++slot) {
        if (isFullSizeSlot(slot) != fullSize || r.textures[slot] == 0) continue;
        glDeleteTextures(1, &r.textures[slot]);
        r.textures[slot] = 0;
    }
}

void makeTextures(CGuideFilterSession::State& s, const FilterGeometry& g, bool fullSize) {
    for (int slot = 0; slot < kTextureSlotCount; ++slot) {
        if (isFullSizeSlot(slot) != fullSize) continue;
        GLuint& texture = s.resources.textures[slot];
        glGenTextures(1, &texture);
        if (slot == kInputScaleTexture && g.computeDownscale)
            defineImmutableRgba8(texture, g.smallWidth, g.smallHeight);
        else if (fullSize)
            defineTexture(texture, slotFormat(slot, s.formats), g.srcWidth, g.srcHeight);
        else
            defineTexture(texture, slotFormat(slot, s.formats), g.smallWidth, g.smallHeight);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Every render target completes the framebuffer (the copy target only on the copy path).
bool targetsComplete(const CGuideFilterSession::State& s, const FilterGeometry& g) {
    bool complete = true;
    for (int slot = kInputScaleTexture; slot < kTextureSlotCount && complete; ++slot) {
        if (slot == kInputScaleTexture && g.computeDownscale) continue;
        attachTarget(s.resources.framebuffer, s.resources.textures[slot]);
        complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    return complete;
}

// Keeps the textures while their sizes stay; makes the ones whose size changed.
int prepareTextures(CGuideFilterSession::State& s, const FilterGeometry& g) {
    const bool fullChanged = s.fullWidth != g.srcWidth || s.fullHeight != g.srcHeight;
    const bool smallChanged = s.smallWidth != g.smallWidth || s.smallHeight != g.smallHeight ||
                              s.smallForCompute != g.computeDownscale;
    if (!fullChanged && !smallChanged) return 0;
    for (bool fullSize : {true, false}) {
        if (fullSize ? !fullChanged : !smallChanged) continue;
        deleteTextures(s.resources, fullSize);
        makeTextures(s, g, fullSize);
    }
    s.fullWidth = s.fullHeight = s.smallWidth = s.smallHeight = 0;  // until complete
    // A texture without storage (out of memory) would fail every later frame.
    if (glGetError() != GL_NO_ERROR || !targetsComplete(s, g)) {
        VELMORA_LOGE("guide filter session targets of %dx%d -> %dx%d are incomplete", g.srcWidth,
                     g.srcHeight, g.smallWidth, g.smallHeight);
        deleteTextures(s.resources, true);
        deleteTextures(s.resources, false);
        return kPipelineFailed;
    }
    s.fullWidth = g.srcWidth;
    s.fullHeight = g.srcHeight;
    s.smallWidth = g.smallWidth;
    s.smallHeight = g.smallHeight;
    s.smallForCompute = g.computeDownscale;
    return 0;
}

// Blocks of four pixels by SSSE3 byte shuffles, about twice as fast as the
// word loops on a 1080p frame; each returns the pixels it did and leaves the
// rest of the row to the word loops. The x86-64 baseline is SSE2 only, so the
// CPU is asked once. Elsewhere they do nothing.
#if defined(__x86_64__)
constexpr int kBlockPixels = 4;

bool hasSsse3() {
    static const bool supported = __builtin_cpu_supports("ssse3");
    return supported;
}

// Each 16-byte load reads four pixels and 4 bytes beyond; those stay in the row.
__attribute__((target("ssse3"))) int widenBlocksSsse3(const unsigned char* src,
                                                      unsigned char* dst, int width) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    for (; x + kBlockPixels + 2 <= width; x += kBlockPixels) {
        const __m128i rgb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * kRgbBytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * kRgbaBytes),
                         _mm_or_si128(_mm_shuffle_epi8(rgb, spread), alpha));
    }
    return x;
}

// Each 16-byte store writes four pixels and 4 bytes beyond, which the next
// block (or the word loop) writes again; they stay in the row.
__attribute__((target("ssse3"))) int packBlocksSsse3(const unsigned char* src, unsigned char* dst,
                                                     int width) {
    const __m128i gather = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    for (; x + kBlockPixels + 2 <= width; x += kBlockPixels) {
        const __m128i rgba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * kRgbaBytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * kRgbBytes),
                         _mm_shuffle_epi8(rgba, gather));
    }
    return x;
}

[[maybe_unused]] int widenBlocks(const unsigned char* src, unsigned char* dst, int width) {
    return hasSsse3() ? widenBlocksSsse3(src, dst, width) : 0;
}
int packBlocks(const unsigned char* src, unsigned char* dst, int width) {
    return hasSsse3() ? packBlocksSsse3(src, dst, width) : 0;
}
#else
[[maybe_unused]] int widenBlocks(const unsigned char*, unsigned char*, int) { return 0; }
int packBlocks(const unsigned char*, unsigned char*, int) { return 0; }
#endif

#if !defined(__ARM_NEON)
// One pixel as a 32-bit word, R in the lowest byte (every target is little endian).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "RGBA words are little endian");
constexpr uint32_t kAlphaWord = 0xFF000000u;

// A row by words: each load takes the next pixel's first byte along, which the
// alpha overwrites; the last pixel goes byte by byte so nothing past the row is read.
void widenRowByWords(const unsigned char* src, unsigned char* dst, int width) {
    int x = 0;
    for (; x + 1 < width; ++x, src += kRgbBytes, dst += kRgbaBytes) {
        uint32_t pixel;
        std::memcpy(&pixel, src, sizeof pixel);
        pixel |= kAlphaWord;
        std::memcpy(dst, &pixel, sizeof pixel);
    }
    if (x < width) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 0xFF;
    }
}
#endif

// RGB rows at `pitch` into packed RGBA rows; the alpha is never read. Arm
// builds use the library's NEON converter, one row at a time when the rows
// are not a whole number of pixels apart (odd widths at alignment 2).
void widenRgbRows(CGpuGuideFilter& filter, const unsigned char* rgb, size_t pitch, int width,
                  int height, unsigned char* rgba) {
    const size_t rgbaPitch = static_cast<size_t>(width) * kRgbaBytes;
#if defined(__ARM_NEON)
    if (pitch % kRgbBytes == 0) {
        filter.rgb2rgbaNEON(rgb, rgba, width, height, static_cast<int>(pitch / kRgbBytes), width);
        return;
    }
    for (int y = 0; y < height; ++y)
        filter.rgb2rgbaNEON(rgb + y * pitch, rgba + y * rgbaPitch, width, 1, width, width);
#else
    (void)filter;
    for (int y = 0; y < height; ++y) {
        const int done = widenBlocks(rgb + y * pitch, rgba + y * rgbaPitch, width);
        widenRowByWords(rgb + y * pitch + done * kRgbBytes, rgba + y * rgbaPitch + done * kRgbaBytes,
                        width - done);
    }
#endif
}

// A row of RGBA words into RGB: each store writes the next pixel's first byte
// too, which that pixel then overwrites; the last pixel goes byte by byte so
// nothing past the row is written.
void packRowByWords(const unsigned char* src, unsigned char* dst, int width) {
    int x = 0;
    for (; x + 1 < width; ++x, src += kRgbaBytes, dst += kRgbBytes)
        std::memcpy(dst, src, kRgbaBytes);
    if (x < width) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
}

// Packed RGBA rows into RGB rows at `pitch`; the bytes between rows are not written.
void packRgbaRows(const unsigned char* rgba, int width, int height, size_t pitch,
                  unsigned char* rgb) {
    const size_t rgbaPitch = static_cast<size_t>(width) * kRgbaBytes;
    for (int y = 0; y < height; ++y) {
        const int done = packBlocks(rgba + y * rgbaPitch, rgb + y * pitch, width);
        packRowByWords(rgba + y * rgbaPitch + done * kRgbaBytes, rgb + y * pitch + done * kRgbBytes,
                       width - done);
    }
}

void uploadRgbImage(CGuideFilterSession::State& s, GLuint texture, int width, int height,
                    const unsigned char* pixels, size_t pitch) {
    s.staging.resize(static_cast<size_t>(width) * height * kRgbaBytes);
    widenRgbRows(s.filter, pixels, pitch, width, height, s.staging.data());
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE,
                    s.staging.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The result (attached to the framebuffer) into `output` through the pack
// buffer; `output` is written only when the read succeeded.
int readBackFrame(CGuideFilterSession::State& s, const FilterGeometry& g, unsigned char* output) {
    glBindFramebuffer(GL_FRAMEBUFFER, s.resources.framebuffer);
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        VELMORA_LOGE("guide filter session read back skipped, gl error 0x%x pending", error);
        return kPipelineFailed;
    }
    const GLsizeiptr size = static_cast<GLsizeiptr>(g.srcWidth) * g.srcHeight * kRgbaBytes;
    if (s.readBuffer == 0) glGenBuffers(1, &s.readBuffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, s.readBuffer);
    if (s.readBufferSize != size) {
        glBufferData(GL_PIXEL_PACK_BUFFER, size, nullptr, GL_STREAM_READ);
        s.readBufferSize = size;
    }
    glReadPixels(0, 0, g.srcWidth, g.srcHeight, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    const void* rgba = glGetError() == GL_NO_ERROR
                           ? glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, size, GL_MAP_READ_BIT)
                           : nullptr;
    // Checked last: a display terminated during the frame leaves a blank result.
    const bool valid = rgba != nullptr && displayInitialised(s.binding.display);
    if (valid)
        packRgbaRows(static_cast<const unsigned char*>(rgba), g.srcWidth, g.srcHeight,
                     rgbRowPitch(g.srcWidth, g.alignment), output);
    if (rgba != nullptr) glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (!valid) {
        VELMORA_LOGE("guide filter session read back fail");
        s.readBufferSize = 0;  // defined anew next time
        return kPipelineFailed;
    }
    return 0;
}

void evictOldestDownscale(std::vector<DownscaleEntry>& entries) {
    size_t oldest = 0;
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i].lastUse < entries[oldest].lastUse) oldest = i;
    deleteDownscaleEntry(entries[oldest]);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(oldest));
}

// The cached downscale of the size pair, built on first use; null on failure.
DownscaleEntry* downscaleFor(CGuideFilterSession::State& s, const FilterGeometry& g) {
    const SizePair sizes = sizesOf(g);
    for (DownscaleEntry& entry : s.downscales) {
        if (!(entry.sizes == sizes)) continue;
        entry.lastUse = s.frameCount;
        return &entry;
    }
    DownscaleEntry entry;
    entry.sizes = sizes;
    entry.lastUse = s.frameCount;
    if (planDownscale(s.filter, g, &entry.plan, kSessionDownscaleWorkGroup) != 0) return nullptr;
    entry.program = s.filter.createComputeProgram(entry.plan.source.c_str());
    if (entry.program == 0) {
        VELMORA_LOGE("guide filter session downscale program of %dx%d -> %dx%d fail", g.srcWidth,
                     g.srcHeight, g.smallWidth, g.smallHeight);
        return nullptr;
    }
    entry.plan.source = std::string();  // built; only the tables are needed again
    if (s.downscales.size() >= kDownscaleCacheSize) evictOldestDownscale(s.downscales);
    s.downscales.push_back(std::move(entry));
    return &s.downscales.back();
}

int downscaleByCompute(CGuideFilterSession::State& s, const FilterGeometry& g) {
    DownscaleEntry* entry = downscaleFor(s, g);
    if (entry == nullptr) return kPipelineFailed;
    glUseProgram(entry->program);
    bindDownscaleParams(entry->program, entry->plan, &entry->paramsBuffer);
    dispatchDownscale(entry->program, s.resources.textures[kInputTexture],
                      s.resources.textures[kInputScaleTexture], g, entry->plan.workGroup);
    return 0;
}

GLuint programOf(const CGuideFilterSession::State& s, const QuadPass& pass) {
    for (const QuadProgram& quad : s.quadPrograms)
        if (quad.fragmentShader == pass.fragmentShader) return quad.program;
    return 0;
}

void runQuadPass(CGuideFilterSession::State& s, const QuadPass& pass, const FilterGeometry& g,
                 float eps) {
    attachTarget(s.resources.framebuffer, s.resources.textures[pass.target]);
    drawQuadPass(pass, programOf(s, pass), s.resources.framebuffer, s.resources.textures, g, eps);
}

// True when the only texture `pass` reads is the uploaded guide.
bool readsOnlyGuide(const QuadPass& pass) {
    for (int i = 0; i < pass.inputCount; ++i)
        if (pass.inputs[i].texture != kGuideTexture) return false;
    return true;
}

void runQuadPasses(CGuideFilterSession::State& s, const FilterGeometry& g, float eps,
                   bool guideOnly) {
    for (const QuadPass& pass : kQuadPasses)
        if (readsOnlyGuide(pass) == guideOnly) runQuadPass(s, pass, g, eps);
}

// The passes that need only the guide go first and are flushed, so that the
// GPU (llvmpipe's threads) works on them while the input is widened and uploaded.
int filterFrame(CGuideFilterSession::State& s, const SGuideFilterInfo& info) {
    const FilterGeometry g = deriveGeometry(info);
    ++s.frameCount;
    if (prepareTextures(s, g) != 0) return kPipelineFailed;
    glBindVertexArray(s.resources.vertexArray);
    uploadRgbImage(s, s.resources.textures[kGuideTexture], g.smallWidth, g.smallHeight,
                   info.guide, rgbRowPitch(g.smallWidth, 4));
    runQuadPasses(s, g, info.eps, true);
    glFlush();
    uploadRgbImage(s, s.resources.textures[kInputTexture], g.srcWidth, g.srcHeight, info.input,
                   rgbRowPitch(g.srcWidth, g.alignment));
    if (g.computeDownscale) {
        if (downscaleByCompute(s, g) != 0) return kPipelineFailed;
    } else {
        runQuadPass(s, kCopyPass, g, info.eps);
    }
    runQuadPasses(s, g, info.eps, false);
    return readBackFrame(s, g, info.output);
}

// Builds the program of every distinct fragment text of the copy and quad passes.
bool buildQuadPrograms(CGuideFilterSession::State& s) {
    const QuadPass* passes[kMaxQuadPrograms] = {&kCopyPass};
    for (int i = 0; i < kQuadPassCount; ++i) passes[i + 1] = &kQuadPasses[i];
    int built = 0;
    for (const QuadPass* pass : passes) {
        if (programOf(s, *pass) != 0) continue;
        const GLuint program = s.filter.creatProgram(QUAD_VERTEX_SHADER, pass->fragmentShader);
        if (program == 0) {
            VELMORA_LOGE("guide filter session program of the %s pass fail", pass->name);
            return false;
        }
        s.quadPrograms[built++] = {pass->fragmentShader, program};
    }
    return true;
}

void setUpQuad(CGuideFilterSession::State& s) {
    FilterResources& r = s.resources;
    glGenVertexArrays(1, &r.vertexArray);
    glGenBuffers(1, &r.vertexBuffer);
    glGenBuffers(1, &r.indexBuffer);
    setUpQuadGeometry(r);
    glGenFramebuffers(1, &r.framebuffer);
}

void deleteGlObjects(CGuideFilterSession::State& s) {
    for (QuadProgram& quad : s.quadPrograms) {
        if (quad.program != 0) glDeleteProgram(quad.program);
        quad = QuadProgram();
    }
    for (DownscaleEntry& entry : s.downscales) deleteDownscaleEntry(entry);
    s.downscales.clear();
    deleteResources(s.resources);
    if (s.readBuffer != 0) glDeleteBuffers(1, &s.readBuffer);
    s.readBuffer = 0;
    s.readBufferSize = 0;
    glUseProgram(0);
    glBindVertexArray(0);
    s.fullWidth = s.fullHeight = s.smallWidth = s.smallHeight = 0;
}

ContextBinding currentBinding() {
    return {eglGetCurrentDisplay(), eglGetCurrentContext(), eglGetCurrentSurface(EGL_DRAW),
            eglGetCurrentSurface(EGL_READ)};
}

// 0 when the session's context is current on this thread (made so again when
// the host has bound another context in between).
int bindContext(const CGuideFilterSession::State& s) {
    const ContextBinding& b = s.binding;
    if (!displayInitialised(b.display)) {
        VELMORA_LOGE("guide filter session lost its EGL display (terminated by another "
                     "runtime or guideFilterGpu); close it and open a new one");
        return kPipelineFailed;
    }
    if (eglGetCurrentContext() == b.context) return 0;
    if (eglMakeCurrent(b.display, b.draw, b.read, b.context) == EGL_TRUE) return 0;
    VELMORA_LOGE("guide filter session cannot make its context current, egl error: %d",
                 eglGetError());
    return kPipelineFailed;
}

void releaseRuntime(CGuideFilterSession::State& s) {
    if (s.runtime == nullptr) return;
    s.runtime->release();
    delete s.runtime;
    s.runtime = nullptr;
}

// Without its context the GL objects are gone already or unreachable; deleting
// them in another context would hit that context's objects.
void closeOnThisThread(CGuideFilterSession::State& s) {
    const bool usable = s.runtime != nullptr && s.runtime->isRuntimeAvaliable();
    if (usable && displayInitialised(s.binding.display)) {
        if (bindContext(s) == 0) deleteGlObjects(s);
    } else if (usable && eglGetCurrentContext() == s.binding.context) {
        eglReleaseThread();  // the display is gone: unbind what is left of the context
    }
    releaseRuntime(s);
}

// Opens everything on the calling thread; false leaves what it made for close.
bool openOnThisThread(CGuideFilterSession::State& s) {
    s.owner = std::this_thread::get_id();
    s.runtime = new OpenGLESRuntime(nullptr, EGPU_PRECISION_HIGH, true, false);
    if (!s.runtime->isRuntimeAvaliable()) return false;
    s.binding = currentBinding();
    s.formats = chooseTargetFormats();
    setUpQuad(s);
    return buildQuadPrograms(s);
}

}  // namespace

CGuideFilterSession::CGuideFilterSession() = default;

CGuideFilterSession::~CGuideFilterSession() {
    if (state == nullptr) return;
    if (state->owner != std::this_thread::get_id()) {
        // Its context is current on the owner's thread; nothing can be freed from here.
        VELMORA_LOGE("guide filter session destroyed off its thread, its context is left");
        state->runtime = nullptr;
        return;
    }
    close();
}

int CGuideFilterSession::open() {
    if (state != nullptr) {
        VELMORA_LOGE("guide filter session is already open");
        return kPipelineFailed;
    }
    if (!claimProcessSession()) {
        VELMORA_LOGE("guide filter session refused: another session is open in this process");
        return kPipelineFailed;
    }
    try {
        state.reset(new State);
        if (openOnThisThread(*state)) return 0;
    } catch (...) {
        // Allocation failure: nothing leaves the library.
    }
    VELMORA_LOGE("guide filter session open fail");
    if (state != nullptr) close();
    else releaseProcessSession();
    return kPipelineFailed;
}

int CGuideFilterSession::process(const SGuideFilterInfo& info) {
    if (state == nullptr) {
        VELMORA_LOGE("guide filter session is not open");
        return kPipelineFailed;
    }
    if (state->owner != std::this_thread::get_id()) {
        VELMORA_LOGE("guide filter session used off the thread that opened it");
        return kGuideFilterSessionWrongThread;
    }
    if (bindContext(*state) != 0) return kPipelineFailed;
    if (validateRequest(info) != 0) return kPipelineFailed;
    try {
        return filterFrame(*state, info) == 0 ? 0 : kPipelineFailed;
    } catch (...) {
        return kPipelineFailed;  // weight tables or the read-back buffer
    }
}

float CGuideFilterSession::defaultEps() const {
    const bool armGpu =
        state != nullptr && state->runtime != nullptr && state->runtime->isArmPlatform();
    return epsFor(armGpu);
}

int CGuideFilterSession::close() {
    if (state == nullptr) return 0;
    if (state->owner != std::this_thread::get_id()) {
        VELMORA_LOGE("guide filter session closed off the thread that opened it");
        return kGuideFilterSessionWrongThread;
    }
    closeOnThisThread(*state);
    state.reset();
    releaseProcessSession();
    return 0;
}

bool CGuideFilterSession::isOpen() const { return state != nullptr; }

bool CGuideFilterSession::isOwnerThread() const {
    return state != nullptr && state->owner == std::this_thread::get_id();
}

}  // namespace velmora
