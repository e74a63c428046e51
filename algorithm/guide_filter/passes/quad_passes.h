#pragma once

// The full-screen quad passes of the filter: what each draws, into what and
// from what; the quad they draw; the draw itself. Their texts: the
// *_FRAGMENT_SHADER texts and QUAD_VERTEX_SHADER of
// shaders/gpu_guide_filter_shaders.h. Internal to the library.

#include <GLES3/gl31.h>

#include <string>

#include "algorithm/guide_filter/geometry/filter_geometry.h"
#include "algorithm/guide_filter/targets/targets.h"

namespace velmora {
namespace guide_pipeline {

enum TextureSlot {
    kInputTexture,
    kGuideTexture,
    kInputScaleTexture,
    kInputScaleBlurTexture,
    kGuideBlurTexture,
    kSmallATexture,
    kSmallBTexture,  // a session's b of each small pixel, as a 32-bit float
    kSmallABlurTexture,
    kSmallBBlurTexture,
    kResultTexture,
    kTextureSlotCount
};

// kTargetFloat32: 32-bit floats (or their bits) at the small size.
enum TargetKind { kTargetSmallRgb8, kTargetFloat32, kTargetCoefficients, kTargetFullRgb8 };

constexpr int kMaxPassInputs = 4;  // texture units a pass samples, from unit 0

struct SamplerInput {
    const char* sampler;
    TextureSlot texture;
};

constexpr int kMaxPassTargets = 3;

// One full-screen quad pass: what it draws with, into what, from what.
struct QuadPass {
    const char* name;
    const char* fragmentShader;
    int targetCount;  // colour attachments 0, 1, ... in order
    TextureSlot targets[kMaxPassTargets];
    bool ninetap;  // sets "offset" and "texsize"
    bool eps;      // sets "EPS" (before the taps)
    int inputCount;
    SamplerInput inputs[kMaxPassInputs];
    int releasedCount;  // textures no later pass reads
    TextureSlot released[3];
};

// The bilinear copy that replaces the compute downscale when the full size is
// not larger in both axes.
extern const QuadPass kCopyPass;
// Means, coefficient a, mean of a, coefficient b with its mean, combine.
constexpr int kQuadPassCount = 6;
extern const QuadPass kQuadPasses[kQuadPassCount];
// The session's three draws: a and b (b once per small pixel, kept as a
// 32-bit float), both means of the coefficients, the combine. Within one step
// of kQuadPasses' bytes on at most 0.5 % of values: the coefficients are
// fetched at texel centres, where kQuadPasses filter them there.
constexpr int kFusedPassCount = 3;
extern const QuadPass kFusedPasses[kFusedPassCount];
// Each table with the texts for the targets of `formats`: 32-bit floats as
// bits (RGBA32UI targets); for the session's, half floats rounded toward zero.
const QuadPass* quadPassesFor(const TargetFormats& formats);
const QuadPass* fusedPassesFor(const TargetFormats& formats);

// The texts that read the input (kInputTexture) name its channels in the
// line "#define INPUT_CHANNELS rgb". `passes` with those texts reading them
// as `channels` instead (an input form's quadChannels, e.g. "rrr"), each such
// pass named apart, since a kept program is found by its pass's name; `passes`
// itself for null channels. Made once, kept for the process.
const QuadPass* passesReadingInputAs(const QuadPass* passes, int count, const char* channels);
std::string textReadingInputAs(const char* text, const char* channels);

// The box-window models' one quad pass: the combine, with the means of the
// coefficients that their compute passes made (on a unit of their own).
constexpr int kBoxPassCount = 1;
extern const QuadPass kBoxPasses[kBoxPassCount];
// The same for a map: its one channel (its values' bits in RGBA8, "asBits").
extern const QuadPass kBoxMapPasses[kBoxPassCount];
// The bilateral grid's: the combine that slices its 3D textures.
constexpr int kGridPassCount = 1;
extern const QuadPass kGridPasses[kGridPassCount];

// True when the only texture `pass` reads is the uploaded guide.
bool readsOnlyGuide(const QuadPass& pass);

// What kind of image a texture slot holds, its storage and its size.
TargetKind targetKindOf(TextureSlot slot);
TargetFormat targetFormatOf(TargetKind kind, const TargetFormats& formats);
void targetSizeOf(TargetKind kind, const FilterGeometry& geometry, int* width, int* height);

// Fills `vertexBuffer` and `indexBuffer` with the quad and records its layout
// in `vertexArray`, which stays bound.
void setUpQuadGeometry(GLuint vertexArray, GLuint vertexBuffer, GLuint indexBuffer);

// Draws `pass` with `program` into the framebuffer's colour attachments,
// sampling `textures`, through `samplers` when given (both indexed by
// TextureSlot; null: the units' sampler objects are left as they are).
void drawQuadPass(const QuadPass& pass, GLuint program, GLuint framebuffer,
                  const GLuint* textures, const FilterGeometry& geometry, float eps,
                  const GLuint* samplers = nullptr);

}  // namespace guide_pipeline
}  // namespace velmora
