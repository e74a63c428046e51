#pragma once

// The textures of one pipeline by slot (passes/quad_passes.h), and who owns
// each: the pipeline, or, for the image slots of a host-texture pipeline, the
// host, whose names are lent for one run. Internal to the library.

#include <GLES3/gl31.h>

#include "algorithm/guide_filter/formats/pixel_format.h"
#include "algorithm/guide_filter/geometry/external_sampling.h"
#include "algorithm/guide_filter/passes/quad_passes.h"
#include "common/gl_object.h"

namespace velmora {
namespace guide_pipeline {

// The host's textures of one run, as names of the pipeline's context (shared
// with the host, or bound to the host's EGL images). The pipeline reads the
// input and the guide through `sampler` (linear, clamped to the edge: the
// filtering of its own image textures), so their parameters stay the host's.
// The input of a pipeline of an external input form is a GL_TEXTURE_EXTERNAL_OES
// name, sampled where `external` says.
struct HostTextures {
    GLuint input = 0;
    GLuint guide = 0;
    GLuint output = 0;
    GLuint sampler = 0;
    ExternalSampling external;
};

// The input, the guide and the result: the slots a host may own.
bool isImageSlot(int slot);

class TextureSlots {
public:
    // `hostImages`: the image slots are the host's (lent run by run).
    explicit TextureSlots(bool hostImages) : hostImages_(hostImages) {}
    TextureSlots(const TextureSlots&) = delete;
    TextureSlots& operator=(const TextureSlots&) = delete;

    bool owns(int slot) const { return !hostImages_ || !isImageSlot(slot); }
    // The name in a slot: the pipeline's texture, or the host's lent one.
    GLuint name(int slot) const { return owns(slot) ? owned_[slot].get() : lent_[slot]; }
    // Every slot's name, indexed by TextureSlot.
    void names(GLuint (&names)[kTextureSlotCount]) const;
    // The pipeline's own texture of a slot it owns.
    GlTexture& owned(int slot) { return owned_[slot]; }
    // Textures 1 and 2 of an input form of planes (always the pipeline's).
    GlTexture& plane(int i) { return planes_[i]; }
    GLuint planeName(int i) const { return planes_[i].get(); }

    // The host's textures in the image slots, and its sampler on the input
    // and the guide, until giveBack().
    void lend(const HostTextures& textures);
    void giveBack();
    // Sampler objects for every slot while the host's images are sampled
    // (0: the texture's own parameters); null for other pipelines, which
    // leave the units' sampler bindings alone.
    const GLuint* samplers() const { return hostImages_ ? samplers_ : nullptr; }
    // Where the lent input is sampled when it is an external texture.
    const ExternalSampling& external() const { return external_; }

    // Deletes the textures of `slots` in one glDeleteTextures call.
    void release(const TextureSlot* slots, int count);
    // Forgets every name without deleting it (its context is gone).
    void abandon();

private:
    const bool hostImages_;
    // Declared before the planes, so that the planes go first.
    GlTexture owned_[kTextureSlotCount];
    GlTexture planes_[kMaxPlanes - 1];
    GLuint lent_[kTextureSlotCount] = {};
    GLuint samplers_[kTextureSlotCount] = {};
    ExternalSampling external_;  // of a lent external input
};

}  // namespace guide_pipeline
}  // namespace velmora
