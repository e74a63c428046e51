#pragma once

// Internal to the library.

namespace velmora {

// True when the space-separated extension string `list` names `name` whole:
// EGL_KHR_create_context is not found in EGL_KHR_create_context_no_error, nor
// GL_OES_EGL_image in GL_OES_EGL_image_external. False for a null list and
// for a null or empty name.
bool listsExtension(const char* list, const char* name);

}  // namespace velmora
