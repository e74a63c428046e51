#pragma once

// GL_MAX_TEXTURE_SIZE of the contexts the library makes in this process, for
// tables of sizes that a context with a small limit (the OpenGL ES 3.1 minimum
// is 2048) cannot take whole. A row beyond it prints a skip line and is left
// out; scripts/min_driver runs the suite once more with the driver's limit, so
// every row still runs on every other minimum.

namespace velmora_test {

// A limit of the contexts the library makes here (glGetInteger64v of a context
// of the library's own; asked each time).
long long libraryContextLimit(unsigned pname);
// GL_MAX_TEXTURE_SIZE, asked once.
int libraryTextureLimit();
// True (after printing "[ skipped  ] name: ...") when width or height is
// beyond libraryTextureLimit().
bool beyondTextureLimit(const char* name, int width, int height);

}  // namespace velmora_test
