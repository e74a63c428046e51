// What any guided filter costs at least on this GPU: the copies and the one
// full-size draw that a frame cannot do without, with everything else left
// out. Both floors keep their GL objects across runs, as a session does.

#include <GLES3/gl31.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "algorithm/guide_filter/rows/row_convert.h"
#include "bench/bench_peers.h"
#include "bench/host_textures.h"

namespace velmora_bench {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr unsigned char kOpaque = 0xFF;
// 10,000,000,000 ns is ten seconds, and the value needs more than 32 bits. The wait has an end so
// that a stalled GPU shows up as an error instead of hanging the bench.
constexpr GLuint64 kWaitNanoseconds = 10000000000ull;

// One full-size draw that writes every output pixel from the same texel of
// the input: the least a pass that reads the input and writes the output does.
class CopyDraw {
public:
    ~CopyDraw() {
        glDeleteProgram(program_);
        glDeleteVertexArrays(1, &vertexArray_);
    }
    bool build() {
        if (program_ != 0) return true;
        // Vertex ids 0, 1 and 2 give (-1, -1), (3, -1) and (-1, 3): one triangle that covers the
        // whole clip square, with no vertex buffer and no diagonal seam where pixels would be
        // shaded twice.
        const char* vertex =
            "#version 300 es\nvoid main() {\n"
            "  vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));\n"
            "  gl_Position = vec4(p, 0.0, 1.0);\n}\n";
        // texelFetch takes the integer pixel position, so no filtering or scaling enters, and row
        // y of the input lands in row y of the output. `image` is never set and keeps its default
        // of unit 0, which is why draw binds the input there.
        const char* fragment =
            "#version 300 es\nprecision highp float;\nuniform highp sampler2D image;\nout vec4 colour;\n"
            "void main() { colour = vec4(texelFetch(image, ivec2(gl_FragCoord.xy), 0).rgb, 1.0); }\n";
        program_ = glCreateProgram();
        for (auto [type, text] : {std::pair<GLenum, const char*>{GL_VERTEX_SHADER, vertex},
                                  std::pair<GLenum, const char*>{GL_FRAGMENT_SHADER, fragment}}) {
            const GLuint shader = glCreateShader(type);
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            glAttachShader(program_, shader);
            // The shader is still attached, so this only marks it for deletion; it goes when the
            // program does.
            glDeleteShader(shader);
        }
        glLinkProgram(program_);
        GLint linked = 0;
        glGetProgramiv(program_, GL_LINK_STATUS, &linked);
        glGenVertexArrays(1, &vertexArray_);
        return linked == GL_TRUE;
    }
    // Into `framebuffer`, whose colour attachment is `width` x `height`.
    void draw(GLuint framebuffer, GLuint input, int width, int height) const {
        // The framebuffer stays bound after the draw, and FrameFloorPeer::run relies on that for
        // its glReadPixels calls.
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, width, height);
        glUseProgram(program_);
        glBindVertexArray(vertexArray_);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, input);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }

private:
    GLuint program_ = 0, vertexArray_ = 0;
};

// Returns 0 when the texture cannot be drawn to, after deleting the unusable framebuffer, so
// callers need only test for zero and have nothing to free.
GLuint framebufferOn(GLuint texture) {
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) glDeleteFramebuffers(1, &framebuffer);
    return complete ? framebuffer : 0;
}

// --- a frame from memory --------------------------------------------------------
// The rows go through the CPU a band of about 1 MiB at a time, both ways: on
// llvmpipe at 12 MP that read back in 12 ms where the whole image through one
// pack buffer took 19, and uploaded as fast.
constexpr size_t kBandBytes = size_t(1) << 20;

class FrameFloorPeer : public Peer {
public:
    ~FrameFloorPeer() override { release(); }
    std::string name() const override { return "frame floor"; }
    std::vector<std::string> phaseNames() const override { return {"widen+upload", "draw", "read+narrow"}; }
    bool prepare(const Workload& w, std::string& error) override {
        // The order matters: up() makes the context current, and build() issues GL calls that need
        // one.
        if (!benchHost().up() || !copy_.build()) {
            error = "no host context or copy program";
            return false;
        }
        release();  // the last case's
        width_ = w.srcWidth;
        height_ = w.srcHeight;
        // rgbaPitch() reads width_, so the sizes must be set first. A 4000 x 3000 image has rows
        // of 16000 bytes, so 1048576 / 16000 gives 65 rows a band: 46 full bands and a last one of
        // 10 rows. The lower limit of 1 keeps the loops in run moving when a single row exceeds
        // the band size.
        bandRows_ = int(std::clamp<size_t>(kBandBytes / rgbaPitch(), 1, size_t(height_)));
        input_ = rgbaTexture({}, 0, width_, height_);
        output_ = rgbaTexture({}, 0, width_, height_);
        framebuffer_ = framebufferOn(output_);
        glGenBuffers(1, &packBuffer_);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer_);
        glBufferData(GL_PIXEL_PACK_BUFFER, bandBytes(), nullptr, GL_STREAM_READ);
        // While a pack buffer is bound, glReadPixels takes its pointer as an offset into that
        // buffer, so a binding left here would break reads into plain memory such as
        // HostTextures::outputRgb.
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        rows_.assign(size_t(bandBytes()), 0);
        // The error check catches what the framebuffer status cannot, such as a pack buffer that
        // got no storage.
        if (framebuffer_ == 0 || glGetError() != GL_NO_ERROR) {
            error = "frame floor targets incomplete";
            return false;
        }
        return true;
    }
    bool run(Workload& w, Sample& sample, std::string& error) override {
        const Clock::time_point start = Clock::now();
        glBindTexture(GL_TEXTURE_2D, input_);
        for (int y = 0; y < height_; y += bandRows_) {
            const int rows = std::min(bandRows_, height_ - y);
            for (int i = 0; i < rows; ++i)
                velmora::rows::rgbToRgbaRow(&w.input[(y + i) * w.rowPitch], &rows_[i * rgbaPitch()], width_, kOpaque);
            // GL has taken the pixels from rows_ by the time this returns, so the next band may
            // overwrite it. Rows of four-byte pixels also meet the default unpack alignment
            // without padding.
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width_, rows, GL_RGBA, GL_UNSIGNED_BYTE, rows_.data());
        }
        // The calls have returned, but the GPU may still be working on the transfer; whatever is
        // left counts towards the draw phase.
        const double uploaded = msSince(start);
        copy_.draw(framebuffer_, input_, width_, height_);
        glFinish();  // the read-back would wait here anyway; this times the draw apart
        const double drawn = msSince(start);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer_);
        bool read = true;
        for (int y = 0; read && y < height_; y += bandRows_) {
            const int rows = std::min(bandRows_, height_ - y);
            // With the pack buffer bound, nullptr means offset 0: each band goes to the start of
            // the same buffer, so the band before must be converted and unmapped by now.
            glReadPixels(0, y, width_, rows, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            const auto* rgba = static_cast<const unsigned char*>(
                glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(rows) * rgbaPitch(), GL_MAP_READ_BIT));
            // A failed map clears `read`, which skips the conversion and the unmap and ends the
            // outer loop; the bindings are still reset below before the failure is reported.
            read = rgba != nullptr;
            for (int i = 0; read && i < rows; ++i)
                velmora::rows::rgbaToRgbRow(rgba + i * rgbaPitch(), &w.output[(y + i) * w.rowPitch], width_);
            if (read) glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        }
        sample.total = msSince(start);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // All three marks count from the same start, so the phases are differences and add up to
        // the total: marks at 5, 7 and 15 ms give 5, 2 and 8. Their order must match phaseNames().
        sample.phases = {uploaded, drawn - uploaded, sample.total - drawn};
        if (!read) error = "read-back failed";
        return read;
    }
    // A copy: its output is its input.
    bool verify(const Workload& w, std::string& error) override {
        // Without a reference the loop checks no row and the case passes. Only the width x 3
        // colour bytes are compared, so row padding cannot cause a mismatch.
        for (int y = 0; !w.reference.empty() && y < height_; ++y)
            if (std::memcmp(&w.output[y * w.rowPitch], &w.input[y * w.rowPitch], size_t(width_) * 3) != 0) {
                error = "frame floor output is not its input";
                return false;
            }
        return true;
    }

private:
    // GL ignores the name 0 when deleting, so this works before the first prepare and after a
    // failed one. Zeroing the names keeps a second call from deleting names that GL may have given
    // out again. The copy program is left alone and serves the next case.
    void release() {
        const GLuint textures[] = {input_, output_};
        glDeleteTextures(2, textures);
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteBuffers(1, &packBuffer_);
        input_ = output_ = framebuffer_ = packBuffer_ = 0;
    }
    // Widened before multiplying, so the offsets built from it in run are computed in size_t and
    // not in int.
    size_t rgbaPitch() const { return size_t(width_) * 4; }
    GLsizeiptr bandBytes() const { return GLsizeiptr(bandRows_) * rgbaPitch(); }
    CopyDraw copy_;
    int width_ = 0, height_ = 0, bandRows_ = 0;
    GLuint input_ = 0, output_ = 0, framebuffer_ = 0, packBuffer_ = 0;
    std::vector<unsigned char> rows_;
};

// --- a frame of the host's textures ---------------------------------------------
class DrawFloorPeer : public Peer {
public:
    ~DrawFloorPeer() override { glDeleteFramebuffers(1, &framebuffer_); }
    std::string name() const override { return "draw floor"; }
    // Must come before prepare, which attaches the output texture made here to its framebuffer.
    bool makeHostImages(const Workload& w, std::string& error) override {
        if (!benchHost().up()) {
            error = "no host context";
            return false;
        }
        textures_.make(w);
        return true;
    }
    bool prepare(const Workload&, std::string& error) override {
        // The old framebuffer refers to the previous case's output texture, so it cannot be kept
        // when the textures are made anew.
        glDeleteFramebuffers(1, &framebuffer_);  // the last case's
        framebuffer_ = copy_.build() ? framebufferOn(textures_.output) : 0;
        if (framebuffer_ == 0) error = "no copy program or framebuffer";
        return framebuffer_ != 0;
    }
    bool run(Workload&, Sample& sample, std::string& error) override {
        const Clock::time_point start = Clock::now();
        copy_.draw(framebuffer_, textures_.input, textures_.width, textures_.height);
        GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        // The flush bit sends the draw and the fence to the GPU; without it the wait could sit on
        // commands that were never submitted. This waits for the draw to complete without reading
        // any pixels back.
        const GLenum waited = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, kWaitNanoseconds);
        glDeleteSync(fence);
        sample.total = msSince(start);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // The fence may have signalled before the wait began or during it, and both count as done.
        // A timeout or a failed wait is an error, and the fence has already been deleted on either
        // path.
        if (waited != GL_ALREADY_SIGNALED && waited != GL_CONDITION_SATISFIED) {
            error = "fence wait failed";
            return false;
        }
        return true;
    }

private:
    CopyDraw copy_;
    HostTextures textures_;
    GLuint framebuffer_ = 0;
};

}  // namespace

std::unique_ptr<Peer> makeFrameFloorPeer() { return std::make_unique<FrameFloorPeer>(); }
std::unique_ptr<Peer> makeDrawFloorPeer() { return std::make_unique<DrawFloorPeer>(); }

}  // namespace velmora_bench
