#pragma once

// The bench's stand-in for a host that holds its images as GPU textures: its
// own context on the default display, and the workload's images as RGBA8
// textures in it.

#include <EGL/egl.h>
#include <GLES3/gl31.h>

#include <cstddef>
#include <vector>

#include "bench/bench_peers.h"

namespace velmora_bench {

// The host's context, current on the bench's thread from the first texture
// peer on (the library restores it after each call).
struct BenchHost {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    // Makes the context (once) and makes it current; false when it cannot.
    bool up();
};
BenchHost& benchHost();

// The workload's images as the host's RGBA8 textures (as a camera or editor
// holds them), and an RGBA8 output.
struct HostTextures {
    GLuint input = 0, guide = 0, output = 0;
    int width = 0, height = 0;
    ~HostTextures() { release(); }
    void make(const Workload& w);
    void release();
    // The output's RGB as rows at `pitch` (padding zero).
    void outputRgb(std::vector<unsigned char>& rgb, size_t pitch) const;
    // True when the output's RGB is `rgb` (rows at `pitch`) within a session's bound.
    bool outputMatches(const std::vector<unsigned char>& rgb, size_t pitch) const;
};

// A camera's buffer as the host holds it: `rgba`'s EGL image bound to an
// external texture (GL_TEXTURE_EXTERNAL_OES), as a SurfaceTexture's is.
struct ExternalTexture {
    GLuint texture = 0;
    void* image = nullptr;  // EGLImageKHR
    ~ExternalTexture() { release(); }
    // False when the host has no EGL images or external textures.
    bool make(GLuint rgba);
    void release();
};

// An RGBA8 texture with storage for `width` x `height`, filled from RGB rows
// at `pitch` unless `rgb` is empty.
GLuint rgbaTexture(const std::vector<unsigned char>& rgb, size_t pitch, int width, int height);

}  // namespace velmora_bench
