/*
 * Resolves each texture slot to a GL name and moves ownership in and out of the slots. A run on
 * host textures is bracketed by lend and giveBack, and name() reads the lent names in between.
 */
#include "algorithm/guide_filter/pipeline/texture_slots.h"

namespace velmora {
namespace guide_pipeline {

bool isImageSlot(int slot) {
    return slot == kInputTexture || slot == kGuideTexture || slot == kResultTexture;
}

void TextureSlots::names(GLuint (&names)[kTextureSlotCount]) const {
    for (int slot = 0; slot < kTextureSlotCount; ++slot) names[slot] = name(slot);
}

// The output gets no sampler because it is drawn into, not sampled.
void TextureSlots::lend(const HostTextures& textures) {
    lent_[kInputTexture] = textures.input;
    lent_[kGuideTexture] = textures.guide;
    lent_[kResultTexture] = textures.output;
    samplers_[kInputTexture] = textures.sampler;
    samplers_[kGuideTexture] = textures.sampler;
    external_ = textures.external;
}

void TextureSlots::giveBack() {
    for (int slot = 0; slot < kTextureSlotCount; ++slot) lent_[slot] = samplers_[slot] = 0;
}

// `count` must not exceed kTextureSlotCount, the size of the local array. Slots holding 0 are
// harmless, since glDeleteTextures ignores that name.
void TextureSlots::release(const TextureSlot* slots, int count) {
    if (count == 0) return;
    GLuint released[kTextureSlotCount];
    for (int i = 0; i < count; ++i) released[i] = owned_[slots[i]].release();
    glDeleteTextures(count, released);
}

void TextureSlots::abandon() {
    for (GlTexture& texture : owned_) texture.release();
    for (GlTexture& texture : planes_) texture.release();
}

}  // namespace guide_pipeline
}  // namespace velmora
