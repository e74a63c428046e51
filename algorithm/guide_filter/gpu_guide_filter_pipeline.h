#pragma once

// The passes of the GPU guided filter, shared by CGpuGuideFilter::processStep7
// (which creates and deletes every object within one call) and by owners that
// keep programs and textures across calls. Acquisition (programs, targets) is
// separate from the draws: a step function only binds and draws what it is
// given. Internal to the library (hidden symbols).

#include <string>
#include <vector>

#include <GLES3/gl31.h>

#include "algorithm/guide_filter/gpu_guide_filter.h"
#include "algorithm/velmora_guide_filter.h"

namespace velmora {
namespace guide_pipeline {

constexpr int kPipelineFailed = -11;

// eps of the filter on a GPU class: Arm GPUs take the larger one.
float epsFor(bool armGpu);

// The request guideFilterGpu (and a session frame) makes from the C arguments.
SGuideFilterInfo makeRequest(const unsigned char* input, const unsigned char* guide,
                             unsigned char* output, int srcHeight, int srcWidth, int smallHeight,
                             int smallWidth, float eps);

// What one request asks of the GPU, derived once at the start of a call.
struct FilterGeometry {
    int srcWidth = 0;
    int srcHeight = 0;
    int smallWidth = 0;
    int smallHeight = 0;
    GLfloat texsize[2] = {0.0f, 0.0f};  // one texel of the small size
    bool computeDownscale = false;      // both full sizes strictly larger
    int alignment = 4;                  // pixel-store alignment of input and output rows
};
FilterGeometry deriveGeometry(const SGuideFilterInfo& info);

// Row pitch in bytes of `width` RGB pixels at `alignment`.
size_t rgbRowPitch(int width, int alignment);

// 0, or kPipelineFailed with one error record naming the refused argument.
int validateRequest(const SGuideFilterInfo& info);

// Storage of one render target.
struct TargetFormat {
    GLint internalFormat;
    GLenum format;
    GLenum type;
    GLint filter;  // min and mag filter
};

// Formats chosen for the current context.
struct TargetFormats {
    TargetFormat means;         // inputScaleBlurTexture, guideBlurTexture
    TargetFormat coefficients;  // smallA, smallABlur, smallBBlur
};
// Probes what the context can render to (32-bit float means, else half float;
// RGB16F coefficients, else RGBA16F). Leaves no GL error pending.
TargetFormats chooseTargetFormats();

enum TextureSlot {
    kInputTexture,
    kGuideTexture,
    kInputScaleTexture,
    kInputScaleBlurTexture,
    kGuideBlurTexture,
    kSmallATexture,
    kSmallABlurTexture,
    kSmallBBlurTexture,
    kResultTexture,
    kTextureSlotCount
};

enum TargetKind { kTargetSmallRgb8, kTargetMeans, kTargetCoefficients, kTargetFullRgb8 };

struct SamplerInput {
    const char* sampler;
    TextureSlot texture;
};

// One full-screen quad pass: what it draws with, into what, from what.
struct QuadPass {
    const char* name;
    const char* fragmentShader;
    TextureSlot target;
    TargetKind targetKind;
    bool ninetap;  // sets "offset" and "texsize"
    bool eps;      // sets "EPS" (before the taps)
    int inputCount;
    SamplerInput inputs[4];
    int releasedCount;  // textures no later pass reads
    TextureSlot released[3];
};

// The bilinear copy that replaces the compute downscale when the full size is
// not larger in both axes.
extern const QuadPass kCopyPass;
// Means, coefficient a, mean of a, coefficient b with its mean, combine.
constexpr int kQuadPassCount = 6;
extern const QuadPass kQuadPasses[kQuadPassCount];

// GL objects of one filtering; 0 means none.
struct FilterResources {
    GLuint vertexArray = 0;
    GLuint vertexBuffer = 0;
    GLuint indexBuffer = 0;
    GLuint framebuffer = 0;
    GLuint paramsBuffer = 0;
    GLuint program = 0;  // the program of the step in flight
    GLuint textures[kTextureSlotCount] = {};
};
// Deletes what exists, in the order program, framebuffer, textures, vertex
// array, vertex buffer, index buffer, params buffer; resets every name.
void deleteResources(FilterResources& resources);

// The four downscale bodies.
enum class DownscaleBody { kDivide, kWidthNondivide, kHeightNondivide, kBothNondivide };

// Invocations of one downscale work group along x and y.
struct DownscaleWorkGroup {
    int x;
    int y;
};
// What CGpuGuideFilter::processStep7 dispatches.
constexpr DownscaleWorkGroup kDownscaleWorkGroup = {4, 4};

// Everything the compute downscale of one size pair needs on the CPU side.
struct DownscalePlan {
    DownscaleBody body = DownscaleBody::kDivide;
    std::vector<SGuideFilterParamsInfo> widthTable;
    std::vector<SGuideFilterParamsInfo> heightTable;
    GLint params[4] = {0, 0, 0, 0};  // scale_ratio or wh_params
    int paramCount = 0;              // 2, 3 or 4
    std::string source;              // the assembled compute shader
    DownscaleWorkGroup workGroup = kDownscaleWorkGroup;  // declared in `source`
};
DownscaleBody chooseDownscaleBody(const FilterGeometry& geometry);
// Tables and source text (declaring `workGroup`); the status of calcAreaParams
// (-13) on failure. The arithmetic per output pixel is the same for any group.
int planDownscale(CGpuGuideFilter& filter, const FilterGeometry& geometry, DownscalePlan* plan,
                  DownscaleWorkGroup workGroup = kDownscaleWorkGroup);
// Byte size of the uniform block (0 for the whole-number body).
GLsizeiptr paramsBlockSize(const DownscalePlan& plan);
// With `program` current: binds its block to binding point 0 and fills
// *paramsBuffer with the tables (generating the buffer when the name is 0; the
// whole-number body needs none), then sets the integer uniform.
void bindDownscaleParams(GLuint program, const DownscalePlan& plan, GLuint* paramsBuffer);

// --- steps ----------------------------------------------------------------
// Fills and binds the quad's vertex array (the three names exist).
void setUpQuadGeometry(const FilterResources& resources);
// Defines `texture` from RGB rows at `alignment` (restored to 4 afterwards).
void uploadRgbImage(GLuint texture, int width, int height, const unsigned char* pixels,
                    int alignment);
// Runs `program` (current, parameters bound, declaring `workGroup`) over the
// small size.
void dispatchDownscale(GLuint program, GLuint inputTexture, GLuint inputScaleTexture,
                       const FilterGeometry& geometry,
                       DownscaleWorkGroup workGroup = kDownscaleWorkGroup);
// Storage of a pass target and its size.
TargetFormat targetFormatOf(TargetKind kind, const TargetFormats& formats);
void targetSizeOf(TargetKind kind, const FilterGeometry& geometry, int* width, int* height);
// Sets the format's filter on a target made by the framebuffer helpers (they
// set linear filtering); leaves no texture bound.
void applyTargetFilter(GLuint texture, const TargetFormat& format);
// Attaches `target` to `framebuffer` without creating anything.
void attachTarget(GLuint framebuffer, GLuint target);
// Draws `pass` with `program` into the framebuffer's colour attachment 0,
// sampling `textures` (indexed by TextureSlot).
void drawQuadPass(const QuadPass& pass, GLuint program, GLuint framebuffer,
                  const GLuint* textures, const FilterGeometry& geometry, float eps);
// Reads the bound framebuffer into `output` by the row pitch rule. 0, or
// kPipelineFailed with `output` untouched when a GL error is pending.
int readBackResult(GLuint framebuffer, const FilterGeometry& geometry, unsigned char* output);

}  // namespace guide_pipeline
}  // namespace velmora
