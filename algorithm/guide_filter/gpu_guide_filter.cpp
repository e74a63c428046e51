#include "algorithm/guide_filter/gpu_guide_filter.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algorithm/guide_filter/gpu_guide_filter_pipeline.h"
#include "algorithm/guide_filter/gpu_guide_filter_shaders.h"
#include "common/velmora_log_internal.h"

namespace velmora {

CGpuGuideFilter::~CGpuGuideFilter() = default;

int CGpuGuideFilter::init() { return 0; }

int CGpuGuideFilter::process(const SGuideFilterInfo& info) { return processStep7(info); }

void CGpuGuideFilter::release() {}

// ---------------------------------------------------------------------------
// Area-downscale tables
//
// All arithmetic is single precision, in the order written: the compute bodies
// rely on entry 0's endIndex + endRatio being the exact ratio the GPU sees.

namespace {

// True when `blocks` small blocks span exactly `pixels` source pixels. The float
// closing test alone also accepts near misses of long patterns, whose repeats
// then drift and whose last footprint reaches past the source.
bool closesBigBlock(int blocks, int pixels, int srcSize, int dstSize) {
    return static_cast<int64_t>(blocks) * srcSize == static_cast<int64_t>(pixels) * dstSize;
}

}  // namespace

int CGpuGuideFilter::calcAreaParams(int srcSize, int dstSize, int maxSmallBlockCount,
                                    std::vector<SGuideFilterParamsInfo>& paramsInfo,
                                    int* smallBlockCount, int* bigBlockPixelCount,
                                    int* bigBlockCount) {
    const float ratio = static_cast<float>(srcSize) / static_cast<float>(dstSize);
    const int ceilRatio = static_cast<int>(std::ceil(ratio));
    const float frac = ratio - std::floor(ratio);
    const float blockSpan = frac + 1.0f;  // rounded once, before the loop
    const int limit = maxSmallBlockCount > 1 ? maxSmallBlockCount : 1;

    paramsInfo.push_back({0.0f, static_cast<float>(ceilRatio - 1), 1.0f, frac});
    int pixelCounter = ceilRatio;
    int lastEntry = 0;
    for (int i = 0;; ++i) {
        const int last = static_cast<int>(paramsInfo[i].endIndex);
        if (last >= srcSize) {
            lastEntry = i;
            break;
        }
        if (i == limit - 1) {
            VELMORA_LOGE("test velmora the src_size's scale no supported count:%d", limit + 1);
            return -13;
        }
        const float freePart = 1.0f - paramsInfo[i].endRatio;
        if (std::fabs(freePart - frac) < 1e-5f &&
            closesBigBlock(i + 2, last + ceilRatio, srcSize, dstSize)) {
            // This block ends on a pixel boundary and closes the big block.
            paramsInfo.push_back({static_cast<float>(last), static_cast<float>(last + ceilRatio - 1),
                                  freePart, 1.0f});
            pixelCounter += ceilRatio;
            lastEntry = i + 1;
            break;
        }
        const float nextPart = blockSpan - freePart;
        if (nextPart > 1.0f) {
            paramsInfo.push_back({static_cast<float>(last), static_cast<float>(last + ceilRatio),
                                  freePart, nextPart - 1.0f});
            pixelCounter += ceilRatio + 1;
        } else {
            paramsInfo.push_back({static_cast<float>(last),
                                  static_cast<float>(last + ceilRatio - 1), freePart, nextPart});
            pixelCounter += ceilRatio;
        }
    }

    SGuideFilterParamsInfo& end = paramsInfo[lastEntry];
    if (static_cast<int>(end.endIndex) >= srcSize) {
        end.endRatio = 1.0f;
        end.endIndex = static_cast<float>(srcSize) - 1.0f;
    }
    if (static_cast<int>(end.endIndex) == srcSize - 1) end.endRatio = 1.0f;

    *smallBlockCount = lastEntry + 1;
    *bigBlockPixelCount = pixelCounter - lastEntry;
    *bigBlockCount = srcSize / (pixelCounter - lastEntry);
    return 0;
}

}  // namespace velmora

// ---------------------------------------------------------------------------
// Framebuffer and texture helpers

namespace velmora {
namespace {

const GLint kTargetTextureParameters[][2] = {
    {GL_TEXTURE_MIN_FILTER, GL_LINEAR},
    {GL_TEXTURE_MAG_FILTER, GL_LINEAR},
    {GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE},
    {GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE},
};

enum class Storage { kMutable, kImmutable };

void defineTargetTexture(GLuint texture, Storage storage, int internalFormat, int width,
                         int height, GLenum format, GLenum type) {
    glBindTexture(GL_TEXTURE_2D, texture);
    for (const auto& parameter : kTargetTextureParameters)
        glTexParameteri(GL_TEXTURE_2D, parameter[0], parameter[1]);
    if (storage == Storage::kImmutable)
        glTexStorage2D(GL_TEXTURE_2D, 1, internalFormat, width, height);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, nullptr);
}

// Attaches a new texture at colour attachment 0 of the bound framebuffer.
bool attachNewTexture(GLuint* texture, Storage storage, int internalFormat, int width, int height,
                      GLenum format, GLenum type) {
    glGenTextures(1, texture);
    defineTargetTexture(*texture, storage, internalFormat, width, height, format, type);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *texture, 0);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

bool createTargetFramebuffer(GLuint* fbo, GLuint* texture, Storage storage, int internalFormat,
                             int width, int height, GLenum format, GLenum type) {
    glGenFramebuffers(1, fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    return attachNewTexture(texture, storage, internalFormat, width, height, format, type);
}

void deleteFramebufferAndTextures(GLuint* fbo, GLuint* texture0, GLuint* texture1) {
    glDeleteFramebuffers(1, fbo);
    *fbo = 0;
    for (GLuint* texture : {texture0, texture1}) {
        if (texture == nullptr) continue;
        glDeleteTextures(1, texture);
        *texture = 0;
    }
}

void unbindTarget() {
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

void CGpuGuideFilter::createFBO(GLuint* fbo, GLuint* texture, int internalFormat, int width,
                                int height, GLenum format, GLenum type) {
    if (!createTargetFramebuffer(fbo, texture, Storage::kMutable, internalFormat, width, height,
                                 format, type)) {
        VELMORA_LOGE("test velmora create fbo fail");
        deleteFramebufferAndTextures(fbo, texture, nullptr);
    }
    unbindTarget();
}

void CGpuGuideFilter::createComputeFBO(GLuint* fbo, GLuint* texture, int internalFormat,
                                       int width, int height, GLenum format, GLenum type) {
    if (!createTargetFramebuffer(fbo, texture, Storage::kImmutable, internalFormat, width, height,
                                 format, type)) {
        VELMORA_LOGE("test velmora create fbo fail");
        deleteFramebufferAndTextures(fbo, texture, nullptr);
    }
    unbindTarget();
}

void CGpuGuideFilter::attachFBO(GLuint* fbo, GLuint* texture, int internalFormat, int width,
                                int height, GLenum format, GLenum type) {
    glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    if (!attachNewTexture(texture, Storage::kMutable, internalFormat, width, height, format,
                          type)) {
        VELMORA_LOGE("test velmora create fbo fail");
        deleteFramebufferAndTextures(fbo, texture, nullptr);
    }
    unbindTarget();
}

void CGpuGuideFilter::createFBOTextures(GLuint* fbo, GLuint* texture0, GLuint* texture1,
                                        int internalFormat, int width, int height, GLenum format,
                                        GLenum type) {
    static const GLenum kDrawBuffers[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glGenFramebuffers(1, fbo);
    GLuint textures[2] = {0, 0};
    glGenTextures(2, textures);
    *texture0 = textures[0];
    *texture1 = textures[1];
    glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    for (GLuint texture : textures)
        defineTargetTexture(texture, Storage::kMutable, internalFormat, width, height, format, type);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[0], 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, textures[1], 0);
    glDrawBuffers(2, kDrawBuffers);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        VELMORA_LOGE("test velmora create fbo textures fail");
        deleteFramebufferAndTextures(fbo, texture0, texture1);
    }
    unbindTarget();
}

// ---------------------------------------------------------------------------
// Shader program helpers

namespace {

// The info log in a malloc buffer, or null when it is empty (length 0 or 1) or
// cannot be allocated. The caller frees it.
template <class GetIv, class GetLog>
char* readInfoLog(GLuint object, GetIv getIv, GetLog getLog) {
    GLint length = 0;
    getIv(object, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1) return nullptr;
    char* text = static_cast<char*>(std::malloc(static_cast<size_t>(length)));
    if (text != nullptr) getLog(object, length, nullptr, text);
    return text;
}

char* readShaderLog(GLuint shader) { return readInfoLog(shader, glGetShaderiv, glGetShaderInfoLog); }
char* readProgramLog(GLuint program) {
    return readInfoLog(program, glGetProgramiv, glGetProgramInfoLog);
}

bool isLinked(GLuint program) {
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    return linked != 0;
}

void deleteShaderIfAny(GLuint shader) {
    if (shader != 0) glDeleteShader(shader);
}

}  // namespace

GLuint CGpuGuideFilter::loadShader(GLenum type, const char* source) {
    const GLuint shader = glCreateShader(type);
    if (shader == 0) {
        VELMORA_LOGE("loadShader glCreateShader fail");
        return 0;
    }
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != 0) return shader;
    if (char* log = readShaderLog(shader)) {
        VELMORA_LOGE("test velmora error compiling shader:%s", log);
        std::free(log);
    }
    glDeleteShader(shader);
    return 0;
}

GLuint CGpuGuideFilter::creatProgram(const char* vertexSource, const char* fragmentSource) {
    const GLuint vertexShader = loadShader(GL_VERTEX_SHADER, vertexSource);
    const GLuint fragmentShader = loadShader(GL_FRAGMENT_SHADER, fragmentSource);
    const GLuint program = vertexShader != 0 && fragmentShader != 0 ? glCreateProgram() : 0;
    if (program != 0) {
        glAttachShader(program, vertexShader);
        glAttachShader(program, fragmentShader);
        glLinkProgram(program);
    }
    // Attached shaders are freed with their program; unattached ones now.
    deleteShaderIfAny(vertexShader);
    deleteShaderIfAny(fragmentShader);
    if (program == 0 || isLinked(program)) return program;
    if (char* log = readProgramLog(program)) {
        VELMORA_LOGE("test velmora error linking program:%s", log);
        std::free(log);
    }
    glDeleteProgram(program);
    return 0;
}

GLuint CGpuGuideFilter::createComputeProgram(const char* source) {
    const GLuint shader = loadShader(GL_COMPUTE_SHADER, source);
    if (shader == 0) return 0;
    const GLuint program = glCreateProgram();
    if (program != 0) {
        glAttachShader(program, shader);
        glLinkProgram(program);
    }
    glDeleteShader(shader);
    if (program == 0 || isLinked(program)) return program;
    if (char* log = readProgramLog(program)) {
        VELMORA_LOGE("test velmora create compute program error info:%s", log);
        std::free(log);
    }
    glDeleteProgram(program);
    return 0;
}

// ---------------------------------------------------------------------------
// The pipeline

namespace guide_pipeline {

int validateRequest(const SGuideFilterInfo& info) {
    const struct {
        const char* name;
        const void* pixels;
    } buffers[] = {{"input", info.input}, {"guide", info.guide}, {"output", info.output}};
    for (const auto& buffer : buffers) {
        if (buffer.pixels == nullptr) {
            VELMORA_LOGE("test velmora guide filter refused a null %s buffer", buffer.name);
            return kPipelineFailed;
        }
    }
    GLint maxTextureSize = 0;  // stays 0 without a current context
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    const struct {
        const char* name;
        int value;
    } sizes[] = {{"srcWidth", info.srcWidth},
                 {"srcHeight", info.srcHeight},
                 {"smallWidth", info.smallWidth},
                 {"smallHeight", info.smallHeight}};
    for (const auto& size : sizes) {
        if (size.value < 1 || size.value > maxTextureSize) {
            VELMORA_LOGE("test velmora guide filter refused %s %d, outside 1 to %d", size.name,
                         size.value, static_cast<int>(maxTextureSize));
            return kPipelineFailed;
        }
    }
    return 0;
}

namespace {

void packRgbaRows(const unsigned char* rgba, int width, int height, size_t pitch,
                  unsigned char* rgb) {
    for (int y = 0; y < height; ++y) {
        const unsigned char* src = rgba + static_cast<size_t>(y) * width * 4;
        unsigned char* dst = rgb + static_cast<size_t>(y) * pitch;
        for (int x = 0; x < width; ++x, src += 4, dst += 3) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
    }
}

}  // namespace

int readBackResult(GLuint framebuffer, const FilterGeometry& g, unsigned char* output) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    GLint readFormat = 0;
    GLint readType = 0;
    glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &readFormat);
    glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &readType);
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        VELMORA_LOGE("test velmora read back skipped, gl error 0x%x pending", error);
        return kPipelineFailed;
    }
    // OpenGL ES guarantees only GL_RGBA / GL_UNSIGNED_BYTE besides the
    // implementation's own pair; Mesa rejects GL_RGB read-back of an RGB8 framebuffer.
    const bool direct = readFormat == GL_RGB && readType == GL_UNSIGNED_BYTE;
    std::vector<unsigned char> rgba;
    if (direct) {
        if (g.alignment != 4) {
            glPixelStorei(GL_PACK_ALIGNMENT, g.alignment);
            glPixelStorei(GL_UNPACK_ALIGNMENT, g.alignment);
        }
        glReadPixels(0, 0, g.srcWidth, g.srcHeight, GL_RGB, GL_UNSIGNED_BYTE, output);
        if (g.alignment != 4) {
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        }
    } else {
        rgba.resize(static_cast<size_t>(g.srcWidth) * static_cast<size_t>(g.srcHeight) * 4);
        glReadPixels(0, 0, g.srcWidth, g.srcHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    }
    error = glGetError();
    if (error != GL_NO_ERROR) {
        VELMORA_LOGE("test velmora read back fail gl error 0x%x", error);
        return kPipelineFailed;
    }
    if (!direct)
        packRgbaRows(rgba.data(), g.srcWidth, g.srcHeight, rgbRowPitch(g.srcWidth, g.alignment),
                     output);
    return 0;
}

}  // namespace guide_pipeline

namespace {

using namespace guide_pipeline;

// One processStep7 call: what it was asked, what it chose and what it holds.
struct PipelineRun {
    explicit PipelineRun(const SGuideFilterInfo& request)
        : info(request), geometry(deriveGeometry(request)) {}
    ~PipelineRun() { deleteResources(resources); }
    PipelineRun(const PipelineRun&) = delete;
    PipelineRun& operator=(const PipelineRun&) = delete;

    const SGuideFilterInfo& info;
    FilterGeometry geometry;
    TargetFormats formats{};
    FilterResources resources;
    bool downscaleProgramFailed = false;
    DownscaleBody downscaleBody = DownscaleBody::kDivide;
};

void setUpQuad(PipelineRun& run) {
    FilterResources& r = run.resources;
    glGenVertexArrays(1, &r.vertexArray);
    glGenBuffers(1, &r.vertexBuffer);
    glGenBuffers(1, &r.indexBuffer);
    setUpQuadGeometry(r);
}

void uploadSources(PipelineRun& run) {
    const FilterGeometry& g = run.geometry;
    GLuint* textures = run.resources.textures;
    glGenTextures(1, &textures[kInputTexture]);
    uploadRgbImage(textures[kInputTexture], g.srcWidth, g.srcHeight, run.info.input, g.alignment);
    glGenTextures(1, &textures[kGuideTexture]);
    uploadRgbImage(textures[kGuideTexture], g.smallWidth, g.smallHeight, run.info.guide, 4);
}

int downscaleByCompute(CGpuGuideFilter& filter, PipelineRun& run) {
    const FilterGeometry& g = run.geometry;
    FilterResources& r = run.resources;
    filter.createComputeFBO(&r.framebuffer, &r.textures[kInputScaleTexture], GL_RGBA8,
                            g.smallWidth, g.smallHeight, GL_RGBA, GL_UNSIGNED_BYTE);
    if (r.framebuffer == 0 || r.textures[kInputScaleTexture] == 0) return kPipelineFailed;
    DownscalePlan plan;
    if (planDownscale(filter, g, &plan) != 0) return kPipelineFailed;
    run.downscaleBody = plan.body;
    r.program = filter.createComputeProgram(plan.source.c_str());
    if (r.program == 0) {
        run.downscaleProgramFailed = true;
        return kPipelineFailed;
    }
    glUseProgram(r.program);
    bindDownscaleParams(r.program, plan, &r.paramsBuffer);
    dispatchDownscale(r.program, r.textures[kInputTexture], r.textures[kInputScaleTexture], g);
    glDeleteProgram(r.program);
    r.program = 0;
    return 0;
}

// Makes the pass's target on the pipeline's framebuffer (creating the
// framebuffer for the copy pass). False when a helper handed back no names.
bool acquireTarget(CGpuGuideFilter& filter, PipelineRun& run, const QuadPass& pass) {
    FilterResources& r = run.resources;
    GLuint* target = &r.textures[pass.target];
    const TargetFormat format = targetFormatOf(pass.targetKind, run.formats);
    int width = 0;
    int height = 0;
    targetSizeOf(pass.targetKind, run.geometry, &width, &height);
    if (r.framebuffer == 0)
        filter.createFBO(&r.framebuffer, target, format.internalFormat, width, height,
                         format.format, format.type);
    else
        filter.attachFBO(&r.framebuffer, target, format.internalFormat, width, height,
                         format.format, format.type);
    if (r.framebuffer == 0 || *target == 0) return false;
    applyTargetFilter(*target, format);
    return true;
}

void releaseInputsOf(PipelineRun& run, const QuadPass& pass) {
    if (pass.releasedCount == 0) return;
    GLuint names[3];
    for (int i = 0; i < pass.releasedCount; ++i) {
        names[i] = run.resources.textures[pass.released[i]];
        run.resources.textures[pass.released[i]] = 0;
    }
    glDeleteTextures(pass.releasedCount, names);
}

int runQuadPass(CGpuGuideFilter& filter, PipelineRun& run, const QuadPass& pass) {
    FilterResources& r = run.resources;
    if (!acquireTarget(filter, run, pass)) return kPipelineFailed;
    r.program = filter.creatProgram(QUAD_VERTEX_SHADER, pass.fragmentShader);
    if (r.program == 0) return kPipelineFailed;
    drawQuadPass(pass, r.program, r.framebuffer, r.textures, run.geometry, run.info.eps);
    glDeleteProgram(r.program);
    r.program = 0;
    releaseInputsOf(run, pass);
    return 0;
}

int runPipeline(CGpuGuideFilter& filter, PipelineRun& run) {
    run.formats = chooseTargetFormats();
    setUpQuad(run);
    uploadSources(run);
    int status = run.geometry.computeDownscale ? downscaleByCompute(filter, run)
                                               : runQuadPass(filter, run, kCopyPass);
    for (int i = 0; status == 0 && i < kQuadPassCount; ++i)
        status = runQuadPass(filter, run, kQuadPasses[i]);
    if (status != 0) return status;
    return readBackResult(run.resources.framebuffer, run.geometry, run.info.output);
}

}  // namespace

int CGpuGuideFilter::processStep7(const SGuideFilterInfo& info) {
    if (validateRequest(info) != 0) return kPipelineFailed;
    try {
        PipelineRun run(info);  // deletes every GL object of the call on every exit
        const int status = runPipeline(*this, run);
        if (run.downscaleProgramFailed) {
            if (run.downscaleBody == DownscaleBody::kBothNondivide)
                VELMORA_LOGE("test velmora create nondivide program_1 fail");
            else
                VELMORA_LOGE("test velmora create divide program_1 fail");
        }
        return status == 0 ? 0 : kPipelineFailed;
    } catch (...) {
        // Weight tables, shader text or the read-back buffer could not be allocated.
        return kPipelineFailed;
    }
}

}  // namespace velmora
