#pragma once

// Further wrappers of the fault layer (gl_fault.h) for the filter pipeline.
//   glDrawElements   draws, then, when tripped, leaves GL error `value` pending
//                    (a draw that ran out of memory). It can also hold each draw
//                    open a while and record how many threads were drawing at once.
//   glShaderSource   when tripped, compiles a text with a syntax error instead.
//   glTexImage2D     passes through; the internal formats are logged.
//   glGetIntegerv    passes through, except an overridden colour read format;
//                    GL_MAX_TEXTURE_SIZE is counted as "glGetIntegerv(GL_MAX_TEXTURE_SIZE)".
//   glGetInteger64v  passes through; GL_MAX_UNIFORM_BLOCK_SIZE is counted as
//                    "glGetInteger64v(GL_MAX_UNIFORM_BLOCK_SIZE)".

#include <GLES3/gl31.h>

#include <string>
#include <vector>

namespace velmora_test {
namespace fault {

// Internal formats of the glTexImage2D calls and the texts of the
// glShaderSource calls since clearPipelineLog().
std::vector<int> texImageFormats();
std::vector<std::string> shaderSources();
void clearPipelineLog();

// Each draw lasts at least `microseconds` more (0: off); the most draws seen
// in progress at the same time since then.
void holdDraws(int microseconds);
int mostConcurrentDraws();

// As a driver whose own read format of an RGB8 framebuffer is GL_RGB: the
// override above names it, and glReadPixels of GL_RGB / GL_UNSIGNED_BYTE reads
// GL_RGBA and packs three bytes a pixel into the caller's rows by the pack
// state (GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH), as such a driver writes them.
void offerRgbReadBack();
// For the glReadPixels wrapper: true when it read the pixels this way
// (counted as "glReadPixels(GL_RGB)").
bool readPixelsAsOfferedRgb(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                            GLenum type, void* pixels);

// glGetIntegerv and glGetInteger64v answer `value` for `pname` until
// clearPipelineLog() (one limit at a time, e.g. GL_MAX_UNIFORM_BLOCK_SIZE).
void overrideLimit(int pname, long long value);

// GL_IMPLEMENTATION_COLOR_READ_FORMAT / _TYPE answer these (0, 0: the driver's).
void overrideColorReadFormat(int format, int type);

// glCheckFramebufferStatus answers GL_FRAMEBUFFER_UNSUPPORTED for a
// framebuffer with a colour attachment of this internal format (given to
// glTexImage2D or glTexStorage2D), as a driver without the format's colour
// buffers does, until reset().
void refuseColorFormat(int internalFormat);
// For the glCheckFramebufferStatus wrapper: true when the bound framebuffer
// has an attachment of a refused format.
bool boundFramebufferFormatRefused();
void clearRefusedColorFormats();

}  // namespace fault
}  // namespace velmora_test
