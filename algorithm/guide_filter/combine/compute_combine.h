#pragma once

// The session's full-size combine as a compute dispatch (texts in
// shaders/combine_shaders.h): each invocation covers four pixels of a row
// and stores them in the caller's layout. Internal to the library.

#include <GLES3/gl31.h>

#include "algorithm/guide_filter/geometry/filter_geometry.h"
#include "algorithm/guide_filter/shaders/combine_shaders.h"
#include "algorithm/guide_filter/transfer/image_transfer.h"

namespace velmora {
namespace guide_pipeline {

// What the combine stores for an output of `layout`.
CombineStore combineStoreOf(PixelLayout layout);

// True when `texture` has immutable RGBA8 storage, which imageStore can
// write; other textures keep the quad combine. Leaves no texture bound on
// the active unit and none of the texture's parameters changed.
bool isImmutableRgba8(GLuint texture);

// Binds `result` as image 0 of `program` (in use, its samplers bound) and
// dispatches the combine over the full size of `geometry`; then orders the
// reads of the result (read-back, sampling) after its stores. Leaves no
// image bound.
void dispatchComputeCombine(GLuint program, GLuint result, const FilterGeometry& geometry);

}  // namespace guide_pipeline
}  // namespace velmora
