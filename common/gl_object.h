#pragma once

// Move-only owners of GL object names. Each deletes its object when it goes,
// in the context current at that moment, which must be the one that made it.
// 0 means none and is never deleted. Every name an owner takes or lets go of
// moves the library's count of live objects (gl_object_count.h).

#include <utility>

#include <GLES3/gl31.h>

#include "common/gl_object_count.h"

namespace velmora {

namespace gl_count {
// Moves liveGlObjects() by `delta`.
VELMORA_API void add(long delta) noexcept;
}  // namespace gl_count

// Where a GL call or a helper writes a name: once the call is over (the end of
// the full expression), what it left is counted against what was there. Pass
// it straight to the call; a pointer kept beyond it would escape the count.
class GlNameSlot {
public:
    explicit GlNameSlot(GLuint* name) : name_(name), before_(*name) {}
    ~GlNameSlot() { gl_count::add(long(*name_ != 0) - long(before_ != 0)); }
    GlNameSlot(const GlNameSlot&) = delete;
    GlNameSlot& operator=(const GlNameSlot&) = delete;
    operator GLuint*() const { return name_; }

private:
    GLuint* name_;
    GLuint before_;
};

template <void (*Delete)(GLuint)>
class GlName {
public:
    GlName() = default;
    explicit GlName(GLuint name) : name_(name) { gl_count::add(name != 0); }
    ~GlName() { reset(); }
    GlName(GlName&& other) noexcept : name_(std::exchange(other.name_, 0)) {}
    GlName& operator=(GlName&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    GlName(const GlName&) = delete;
    GlName& operator=(const GlName&) = delete;

    GLuint get() const { return name_; }
    explicit operator bool() const { return name_ != 0; }
    // For the GL calls that write a name (glGen*, the framebuffer helpers):
    // the current object, if any, is deleted first.
    GlNameSlot out() {
        reset();
        return GlNameSlot(&name_);
    }
    // For the helpers that may replace the name, or delete the object and
    // write 0: the name stays owned, whatever they leave there.
    GlNameSlot address() { return GlNameSlot(&name_); }
    // Hands the name over without deleting it (no longer counted).
    GLuint release() {
        gl_count::add(-long(name_ != 0));
        return std::exchange(name_, 0);
    }
    void reset(GLuint name = 0) {
        gl_count::add(long(name != 0) - long(name_ != 0));
        if (name_ != 0) Delete(name_);
        name_ = name;
    }

private:
    GLuint name_ = 0;
};

namespace gl_delete {
inline void texture(GLuint name) { glDeleteTextures(1, &name); }
inline void program(GLuint name) { glDeleteProgram(name); }
inline void buffer(GLuint name) { glDeleteBuffers(1, &name); }
inline void framebuffer(GLuint name) { glDeleteFramebuffers(1, &name); }
inline void vertexArray(GLuint name) { glDeleteVertexArrays(1, &name); }
inline void shader(GLuint name) { glDeleteShader(name); }
inline void sampler(GLuint name) { glDeleteSamplers(1, &name); }
}  // namespace gl_delete

using GlTexture = GlName<gl_delete::texture>;
using GlProgram = GlName<gl_delete::program>;
using GlBuffer = GlName<gl_delete::buffer>;
using GlFramebuffer = GlName<gl_delete::framebuffer>;
using GlVertexArray = GlName<gl_delete::vertexArray>;
using GlShader = GlName<gl_delete::shader>;
using GlSampler = GlName<gl_delete::sampler>;

// One new object from a glGen* entry point.
template <class Owner, void (*Gen)(GLsizei, GLuint*)>
Owner genObject() {
    Owner owner;
    Gen(1, owner.out());
    return owner;
}
inline GlTexture genTexture() { return genObject<GlTexture, glGenTextures>(); }
inline GlBuffer genBuffer() { return genObject<GlBuffer, glGenBuffers>(); }
inline GlVertexArray genVertexArray() { return genObject<GlVertexArray, glGenVertexArrays>(); }
inline GlFramebuffer genFramebuffer() { return genObject<GlFramebuffer, glGenFramebuffers>(); }
inline GlSampler genSampler() { return genObject<GlSampler, glGenSamplers>(); }

}  // namespace velmora
