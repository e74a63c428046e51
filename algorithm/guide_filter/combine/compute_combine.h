#pragma once

// The session's full-size combine as a compute dispatch (texts in
// shaders/combine_shaders.h): each invocation covers four pixels of a row,
// read as the input's form holds them, and stores them as the result's form
// holds them. Internal to the library.

#include <GLES3/gl31.h>

#include "algorithm/guide_filter/formats/pixel_format.h"
#include "algorithm/guide_filter/geometry/filter_geometry.h"
#include "algorithm/guide_filter/shaders/combine_shaders.h"

namespace velmora {
namespace guide_pipeline {

// The text of the combine of `model` from `input` into `result`, built on
// first use and kept for the life of the process.
const char* computeCombineText(CombineModel model, const InputForm& input,
                               const ResultForm& result);

// True when `texture` has immutable RGBA8 storage, which imageStore can
// write; other textures keep the quad combine. Leaves no texture bound on
// the active unit and none of the texture's parameters changed.
bool isImmutableRgba8(GLuint texture);

// Binds `result` (the texture of the geometry's result form) as image 0 of
// `program` (in use, its samplers bound) and dispatches the combine over the
// full size of `geometry`; then orders the reads of the result (read-back,
// sampling) after its stores. Leaves no image bound.
void dispatchComputeCombine(GLuint program, GLuint result, const FilterGeometry& geometry);

}  // namespace guide_pipeline
}  // namespace velmora
