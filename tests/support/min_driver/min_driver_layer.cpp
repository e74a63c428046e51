// Test-only layer, preloaded (LD_PRELOAD) in front of Mesa's libGLESv2, that
// makes the context look like an OpenGL ES 3.1 driver with nothing beyond the
// minimums. It wraps the real entry points; scripts/min_driver sets it up
// together with Mesa's own version and extension overrides.
//
//   limits      GL_MAX_UNIFORM_BLOCK_SIZE 16384, GL_MAX_TEXTURE_SIZE 2048,
//               GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS 128 (sizes 128, 128, 64),
//               and they hold: a texture beyond the size is GL_INVALID_VALUE, a
//               program with a larger uniform block or work group does not link.
//   float targets   VELMORA_MIN_DRIVER_FLOAT_TARGETS: "half" (the default) leaves
//               only 16-bit float colour buffers complete, "none" no float colour
//               buffer at all, "all" leaves them to Mesa.
//   float filtering   a draw or dispatch whose program samples a 32-bit float
//               texture with linear filtering aborts the process: without
//               OES_texture_float_linear such a texture is incomplete and reads
//               as black.
//   VELMORA_MIN_DRIVER_TEXTURE_SIZE=driver keeps Mesa's texture size limit.
//
// A limit can be lifted one at a time (VELMORA_MIN_DRIVER_KEEP=ubo,texture,
// invocations) to measure what each minimum changes.

#include <dlfcn.h>

#include <GLES3/gl31.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

constexpr GLint kMaxUniformBlockSize = 16384;
constexpr GLint kMaxTextureSize = 2048;
constexpr GLint kMaxInvocations = 128;
constexpr GLint kMaxWorkGroupSize[3] = {128, 128, 64};

// RTLD_NEXT finds the definition that follows this library in the search order. An ordinary lookup
// could return the wrapper itself, which would then call itself without end.
template <class Fn>
Fn real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
// Declares a static in the function that uses it, so each function looks an entry point up once,
// on its first call.
#define MIN_DRIVER_REAL(fn) static const auto real_##fn = real<decltype(&fn)>(#fn)

enum class FloatTargets { kAll, kHalf, kNone };

// A true flag means the minimum is imposed; the defaults hold when no environment variable is set.
struct Settings {
    bool uniformBlock = true;
    bool textureSize = true;
    bool invocations = true;
    FloatTargets floatTargets = FloatTargets::kHalf;
};

// Commas around both the list and the word make only whole entries match: "ubo" is found in
// "ubo,texture", "ub" is not. Spaces are not trimmed, so "ubo, texture" does not list "texture".
bool listed(const char* list, const char* word) {
    if (list == nullptr) return false;
    const std::string text = std::string(",") + list + ",";
    return text.find(std::string(",") + word + ",") != std::string::npos;
}

// The environment is read once, at first use; later changes to it have no effect.
const Settings& settings() {
    static const Settings s = [] {
        Settings r;
        const char* keep = std::getenv("VELMORA_MIN_DRIVER_KEEP");
        r.uniformBlock = !listed(keep, "ubo");
        r.textureSize = !listed(keep, "texture");
        r.invocations = !listed(keep, "invocations");
        const char* size = std::getenv("VELMORA_MIN_DRIVER_TEXTURE_SIZE");
        // Either variable can lift the texture limit; this one never puts it back.
        if (size != nullptr && std::strcmp(size, "driver") == 0) r.textureSize = false;
        const char* targets = std::getenv("VELMORA_MIN_DRIVER_FLOAT_TARGETS");
        // A value other than "all" or "none" leaves the default, kHalf.
        if (targets != nullptr && std::strcmp(targets, "all") == 0) r.floatTargets = FloatTargets::kAll;
        if (targets != nullptr && std::strcmp(targets, "none") == 0) r.floatTargets = FloatTargets::kNone;
        return r;
    }();
    return s;
}

// One instance serves all threads and contexts of the process, so its fields are read and written
// under the mutex.
struct State {
    std::mutex mutex;
    GLenum pendingError = GL_NO_ERROR;
    std::set<GLuint> refusedPrograms;  // linked by Mesa, beyond a minimum here
    std::string refusalLog;            // of the last refused program
};

// Built on first use, so a wrapper called during static initialisation already finds it.
State& state() {
    static State s;
    return s;
}

void setPendingError(GLenum error) {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Keeps the first error until glGetError fetches it, as a GL error flag does; later ones are
    // dropped.
    if (state().pendingError == GL_NO_ERROR) state().pendingError = error;
}

// Takes the mutex itself. It is not recursive, so a caller must not hold it already.
bool isRefused(GLuint program) {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().refusedPrograms.count(program) != 0;
}

// Raises SIGABRT, which a parent process can tell from a normal exit. The message is flushed first
// because abort() need not flush streams.
[[noreturn]] void failDraw(const char* call, const std::string& why) {
    std::fprintf(stderr, "min-driver layer: %s %s\n", call, why.c_str());
    std::fflush(stderr);
    std::abort();
}

// Only ever lowers a value: 16384 replaces 65536, while a driver limit already below the minimum
// passes through. Other names are left alone.
void clampLimit(GLenum pname, GLint64* value) {
    const Settings& s = settings();
    if (pname == GL_MAX_UNIFORM_BLOCK_SIZE && s.uniformBlock && *value > kMaxUniformBlockSize)
        *value = kMaxUniformBlockSize;
    if (pname == GL_MAX_TEXTURE_SIZE && s.textureSize && *value > kMaxTextureSize)
        *value = kMaxTextureSize;
    if (pname == GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS && s.invocations && *value > kMaxInvocations)
        *value = kMaxInvocations;
}

// The limit itself is allowed: 2048 by 2048 passes, 2049 by 1 does not.
bool beyondTextureSize(GLsizei width, GLsizei height) {
    return settings().textureSize && (width > kMaxTextureSize || height > kMaxTextureSize);
}

// Asked of the attached shaders: GL_COMPUTE_WORK_GROUP_SIZE of another
// program would leave an error for the caller.
bool isComputeProgram(GLuint program) {
    GLuint shaders[8];
    GLsizei count = 0;
    glGetAttachedShaders(program, 8, &count, shaders);
    for (GLsizei i = 0; i < count; ++i) {
        GLint type = 0;
        glGetShaderiv(shaders[i], GL_SHADER_TYPE, &type);
        // One is enough, since a compute shader cannot be linked together with other stages.
        if (type == GL_COMPUTE_SHADER) return true;
    }
    return false;
}

// Why a program Mesa linked would not link at the minimums ("" when it would).
std::string refusalOf(GLuint program) {
    // The wrapper would answer from refusedPrograms, which during a relink still holds the verdict
    // on the previous link. A program refused before would then look unlinked and be let through.
    MIN_DRIVER_REAL(glGetProgramiv);
    MIN_DRIVER_REAL(glGetActiveUniformBlockiv);
    GLint linked = GL_FALSE;
    real_glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) return "";
    const Settings& s = settings();
    GLint blocks = 0;
    real_glGetProgramiv(program, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
    for (GLint i = 0; s.uniformBlock && i < blocks; ++i) {
        GLint size = 0;
        real_glGetActiveUniformBlockiv(program, i, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
        if (size > kMaxUniformBlockSize)
            return "uniform block of " + std::to_string(size) + " bytes is beyond GL_MAX_UNIFORM_BLOCK_SIZE " +
                   std::to_string(kMaxUniformBlockSize);
    }
    if (!s.invocations || !isComputeProgram(program)) return "";
    GLint group[3] = {0, 0, 0};
    real_glGetProgramiv(program, GL_COMPUTE_WORK_GROUP_SIZE, group);
    // Both tests are needed. A group of 1 x 1 x 128 has only 128 invocations but passes 64 on the
    // last axis; one of 128 x 2 x 1 fits each axis but has 256 invocations.
    for (int axis = 0; axis < 3; ++axis)
        if (group[axis] > kMaxWorkGroupSize[axis]) return "work group size beyond GL_MAX_COMPUTE_WORK_GROUP_SIZE";
    // The axes are within bounds by now, so the product is at most 128 * 128 * 64 = 1048576 and
    // cannot overflow.
    if (group[0] * group[1] * group[2] > kMaxInvocations)
        return "work group of " + std::to_string(group[0] * group[1] * group[2]) +
               " invocations is beyond GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS " + std::to_string(kMaxInvocations);
    return "";
}

bool isFloat32(GLint internalFormat) {
    return internalFormat == GL_RGBA32F || internalFormat == GL_RGB32F ||
           internalFormat == GL_RG32F || internalFormat == GL_R32F;
}

// GL_NEAREST_MIPMAP_LINEAR counts as linear, because it blends two mipmap levels even though it
// takes one texel from each.
bool filtersLinearly(GLint minFilter, GLint magFilter) {
    return magFilter != GL_NEAREST ||
           (minFilter != GL_NEAREST && minFilter != GL_NEAREST_MIPMAP_NEAREST);
}

bool isSampler2D(GLenum type) {
    return type == GL_SAMPLER_2D || type == GL_INT_SAMPLER_2D || type == GL_UNSIGNED_INT_SAMPLER_2D;
}

// The internal format and filters of what texture unit `unit` samples as a 2D texture.
struct SampledTexture {
    GLuint texture = 0;
    GLint internalFormat = 0;
    GLint minFilter = 0;
    GLint magFilter = 0;
};

// Texture and sampler bindings are queried for the active unit only, so the unit is switched here
// and put back before returning. Otherwise the caller's next glBindTexture would hit the wrong
// unit.
SampledTexture sampledAt(GLint unit) {
    MIN_DRIVER_REAL(glGetIntegerv);
    SampledTexture t;
    GLint active = 0;
    real_glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + unit);
    GLint name = 0;
    real_glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    t.texture = static_cast<GLuint>(name);
    // With no texture bound the fields stay zero, and checkSamplers passes over the unit.
    if (t.texture != 0) {
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &t.internalFormat);
        GLint sampler = 0;
        real_glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
        // A sampler object bound to the unit overrides the texture's own filters, so its values
        // are the ones that count.
        if (sampler != 0) {
            glGetSamplerParameteriv(sampler, GL_TEXTURE_MIN_FILTER, &t.minFilter);
            glGetSamplerParameteriv(sampler, GL_TEXTURE_MAG_FILTER, &t.magFilter);
        } else {
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &t.minFilter);
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &t.magFilter);
        }
    }
    glActiveTexture(static_cast<GLenum>(active));
    return t;
}

// Goes from each active 2D sampler uniform to its texture unit and on to the texture bound there
// at the time of the call, so bindings changed since the last draw are seen.
void checkSamplers(const char* call, GLuint program) {
    MIN_DRIVER_REAL(glGetProgramiv);
    GLint uniforms = 0;
    real_glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniforms);
    for (GLint i = 0; i < uniforms; ++i) {
        char name[256];
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
        if (!isSampler2D(type)) continue;
        GLint unit = 0;
        // The value of a sampler uniform is the number of its texture unit.
        glGetUniformiv(program, glGetUniformLocation(program, name), &unit);
        const SampledTexture t = sampledAt(unit);
        // All three must hold: a bound texture, a 32-bit float format and linear filtering.
        // RGBA16F with linear filtering passes, and so does RGBA32F with nearest.
        if (t.texture != 0 && isFloat32(t.internalFormat) && filtersLinearly(t.minFilter, t.magFilter))
            failDraw(call, std::string("samples the 32-bit float texture ") + std::to_string(t.texture) +
                               " (" + name + ", unit " + std::to_string(unit) +
                               ") with linear filtering, which OES_texture_float_linear would allow");
    }
}

// A colour attachment of the bound draw framebuffer that the float-target
// setting refuses (0: none).
GLint refusedAttachment() {
    MIN_DRIVER_REAL(glGetIntegerv);
    const FloatTargets mode = settings().floatTargets;
    if (mode == FloatTargets::kAll) return 0;
    GLint framebuffer = 0;
    real_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    // The default framebuffer has no numbered colour attachments to ask about.
    if (framebuffer == 0) return 0;
    GLint attachments = 0;
    real_glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &attachments);
    for (GLint i = 0; i < attachments; ++i) {
        const GLenum attachment = GL_COLOR_ATTACHMENT0 + i;
        GLint objectType = GL_NONE;
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &objectType);
        // Must come before the queries below, which would raise a GL error on an empty attachment
        // and leave it for the caller.
        if (objectType == GL_NONE) continue;
        GLint componentType = 0;
        GLint redSize = 0;
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment,
                                              GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE, &componentType);
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment,
                                              GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, &redSize);
        // Normalised and integer attachments stop here, so no setting refuses them.
        if (componentType != GL_FLOAT) continue;
        // In kHalf mode the red size decides: RGBA16F has 16 bits and passes, RGBA32F has 32 and
        // is refused. In kNone mode both are refused.
        if (mode == FloatTargets::kNone || redSize > 16) return static_cast<GLint>(attachment);
    }
    return 0;
}

void checkDraw(const char* call) {
    GLint program = 0;
    MIN_DRIVER_REAL(glGetIntegerv);
    real_glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    if (program == 0) return;
    // glUseProgram turns such a program away, but one already in use can be relinked into a
    // refused one.
    if (isRefused(static_cast<GLuint>(program))) failDraw(call, "with a program that did not link");
    checkSamplers(call, static_cast<GLuint>(program));
}

// Repeats at the draw what glCheckFramebufferStatus would have said, so a caller that never asked
// for the status is stopped too.
void checkFramebuffer(const char* call) {
    const GLint attachment = refusedAttachment();
    if (attachment != 0)
        failDraw(call, "into a float colour attachment 0x" + std::to_string(attachment) +
                           " that is not colour-renderable here");
}

}  // namespace

extern "C" {

void glGetIntegerv(GLenum pname, GLint* data) {
    MIN_DRIVER_REAL(glGetIntegerv);
    real_glGetIntegerv(pname, data);
    if (data == nullptr) return;
    // Widened so that both integer queries share clampLimit. When a query returns several values,
    // only the first passes through here, and a name without a limit keeps it unchanged.
    GLint64 value = *data;
    clampLimit(pname, &value);
    *data = static_cast<GLint>(value);
}

void glGetInteger64v(GLenum pname, GLint64* data) {
    MIN_DRIVER_REAL(glGetInteger64v);
    real_glGetInteger64v(pname, data);
    if (data != nullptr) clampLimit(pname, data);
}

void glGetIntegeri_v(GLenum target, GLuint index, GLint* data) {
    MIN_DRIVER_REAL(glGetIntegeri_v);
    real_glGetIntegeri_v(target, index, data);
    // The index test guards the three-element table; a larger index is left to the driver's own
    // error.
    if (data != nullptr && target == GL_MAX_COMPUTE_WORK_GROUP_SIZE && index < 3 &&
        settings().invocations && *data > kMaxWorkGroupSize[index])
        *data = kMaxWorkGroupSize[index];
}

GLenum glGetError(void) {
    MIN_DRIVER_REAL(glGetError);
    {
        // An error set by this layer is reported before the driver's. After a refused texture the
        // first call returns GL_INVALID_VALUE, and the next has only the driver's flag to report.
        std::lock_guard<std::mutex> lock(state().mutex);
        const GLenum pending = state().pendingError;
        state().pendingError = GL_NO_ERROR;
        if (pending != GL_NO_ERROR) {
            real_glGetError();  // one error a call, as GL reports them
            return pending;
        }
    }
    return real_glGetError();
}

void glTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,
                  GLint border, GLenum format, GLenum type, const void* pixels) {
    MIN_DRIVER_REAL(glTexImage2D);
    // Returns before the driver sees the call, so the texture keeps its previous state, as after a
    // real GL error.
    if (beyondTextureSize(width, height)) return setPendingError(GL_INVALID_VALUE);
    real_glTexImage2D(target, level, internalformat, width, height, border, format, type, pixels);
}

void glTexStorage2D(GLenum target, GLsizei levels, GLenum internalformat, GLsizei width,
                    GLsizei height) {
    MIN_DRIVER_REAL(glTexStorage2D);
    if (beyondTextureSize(width, height)) return setPendingError(GL_INVALID_VALUE);
    real_glTexStorage2D(target, levels, internalformat, width, height);
}

void glLinkProgram(GLuint program) {
    MIN_DRIVER_REAL(glLinkProgram);
    real_glLinkProgram(program);
    // Worked out before the lock is taken, so no GL query runs while the mutex is held.
    const std::string why = refusalOf(program);
    std::lock_guard<std::mutex> lock(state().mutex);
    if (why.empty()) {
        // Each link is judged afresh: a program refused earlier becomes usable once it is relinked
        // within the limits.
        state().refusedPrograms.erase(program);
        return;
    }
    state().refusedPrograms.insert(program);
    state().refusalLog = "min-driver layer: " + why;
}

void glGetProgramiv(GLuint program, GLenum pname, GLint* params) {
    MIN_DRIVER_REAL(glGetProgramiv);
    // Only these two answers are replaced; a refused program's other properties still come from
    // the driver, which did link it.
    if (isRefused(program) && (pname == GL_LINK_STATUS || pname == GL_INFO_LOG_LENGTH)) {
        // isRefused has released the mutex by now, so it can be taken again. The log length below
        // includes the terminating null, as GL counts it.
        std::lock_guard<std::mutex> lock(state().mutex);
        *params = pname == GL_LINK_STATUS ? GL_FALSE
                                          : static_cast<GLint>(state().refusalLog.size() + 1);
        return;
    }
    real_glGetProgramiv(program, pname, params);
}

void glGetProgramInfoLog(GLuint program, GLsizei bufSize, GLsizei* length, GLchar* infoLog) {
    MIN_DRIVER_REAL(glGetProgramInfoLog);
    // A size of zero or less goes to the driver, since the copy below needs room for at least the
    // terminating null.
    if (!isRefused(program) || bufSize <= 0) {
        real_glGetProgramInfoLog(program, bufSize, length, infoLog);
        return;
    }
    std::lock_guard<std::mutex> lock(state().mutex);
    const std::string& log = state().refusalLog;
    // Cuts the log to fit: a size of 8 gives at most 7 characters and the null. The reported
    // length leaves the null out, unlike GL_INFO_LOG_LENGTH.
    const GLsizei n = std::min<GLsizei>(bufSize - 1, static_cast<GLsizei>(log.size()));
    std::memcpy(infoLog, log.data(), static_cast<size_t>(n));
    infoLog[n] = '\0';
    if (length != nullptr) *length = n;
}

void glUseProgram(GLuint program) {
    MIN_DRIVER_REAL(glUseProgram);
    // GL gives this error for a program that is not linked, and the program in use before stays
    // current.
    if (isRefused(program)) return setPendingError(GL_INVALID_OPERATION);
    real_glUseProgram(program);
}

void glDeleteProgram(GLuint program) {
    MIN_DRIVER_REAL(glDeleteProgram);
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // GL may hand the name out again, and the new program must not start out refused. Erasing
        // comes before the real delete, so the name is not yet free at that point.
        state().refusedPrograms.erase(program);
    }
    real_glDeleteProgram(program);
}

GLenum glCheckFramebufferStatus(GLenum target) {
    MIN_DRIVER_REAL(glCheckFramebufferStatus);
    const GLenum status = real_glCheckFramebufferStatus(target);
    // The driver's own verdict goes first. A read framebuffer is exempt, because the float
    // settings concern drawing; GL_FRAMEBUFFER here means the draw binding, the one
    // refusedAttachment() inspects.
    if (status != GL_FRAMEBUFFER_COMPLETE || target == GL_READ_FRAMEBUFFER) return status;
    return refusedAttachment() != 0 ? GL_FRAMEBUFFER_UNSUPPORTED : status;
}

void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    MIN_DRIVER_REAL(glDrawArrays);
    // The checks run before the real call, so a refused draw aborts without having written
    // anything.
    checkDraw("glDrawArrays");
    checkFramebuffer("glDrawArrays");
    real_glDrawArrays(mode, first, count);
}

void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
    MIN_DRIVER_REAL(glDrawElements);
    checkDraw("glDrawElements");
    checkFramebuffer("glDrawElements");
    real_glDrawElements(mode, count, type, indices);
}

void glDispatchCompute(GLuint x, GLuint y, GLuint z) {
    MIN_DRIVER_REAL(glDispatchCompute);
    // A dispatch writes to no framebuffer attachment, so only the program and its samplers are
    // checked.
    checkDraw("glDispatchCompute");
    real_glDispatchCompute(x, y, z);
}

}  // extern "C"
