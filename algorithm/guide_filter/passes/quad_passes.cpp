/*
 * Describes the guide filter's fragment passes as tables of data and draws any one of them as a
 * quad over its whole target. A table is first chosen for the GPU's target formats, then may be
 * copied with the input's channels reordered, and its passes are handed in order to drawQuadPass,
 * since later ones read the slots earlier ones wrote. Texture slots tie it together: a slot gives
 * the target's kind, and the kind gives its format and size. The derived tables are built once, on
 * first use, and kept, so the pointers handed out stay good.
 */
#include "algorithm/guide_filter/passes/quad_passes.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "algorithm/guide_filter/shaders/box_model_shaders.h"
#include "algorithm/guide_filter/shaders/gpu_guide_filter_shaders.h"
#include "algorithm/guide_filter/shaders/grid_model_shaders.h"

namespace velmora {
namespace guide_pipeline {
namespace {

// Position (x, y, z) then texture coordinate (u, v). Vertex (-1, -1) carries
// (0, 0), so the first row of every texture lands in the first row of the target.
const GLfloat QUAD_VERTICES[] = {
    1.0f,  1.0f,  0.0f, 1.0f, 1.0f,  //
    1.0f,  -1.0f, 0.0f, 1.0f, 0.0f,  //
    -1.0f, -1.0f, 0.0f, 0.0f, 0.0f,  //
    -1.0f, 1.0f,  0.0f, 0.0f, 1.0f,
};
// Two triangles sharing the diagonal from vertex 1 to vertex 3. Both wind clockwise, so under GL's
// default front face the quad shows only while back faces are not culled.
const GLuint QUAD_INDICES[] = {0, 1, 3, 1, 2, 3};
constexpr GLuint kPositionAttribute = 0;
constexpr GLuint kTexCoordAttribute = 1;
constexpr GLsizei kVertexStride = 5 * sizeof(GLfloat);
constexpr GLsizei kQuadIndexCount = 6;

// A cross of radius 2 around the centre, in texels.
constexpr int kTapCount = 9;
// Five taps along x, then four along y: the centre is in the first row alone, so it is not counted
// twice.
const GLfloat TAP_OFFSETS[kTapCount * 2] = {
    -2.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 2.0f, 0.0f,
    0.0f,  -2.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f, 2.0f,
};

}  // namespace

// The shrink to the working size: the input is full size, the target slot is a small one, and the
// viewport follows the target.
const QuadPass kCopyPass = {
    "copy", COPY_FRAGMENT_SHADER, 1, {kInputScaleTexture}, false, false,
    1, {{"srcTexture", kInputTexture}}, 0, {},
};

// The last count and list of a pass are the slots released after it, so a slot is listed at its
// last reader. "mean of a" reads kSmallATexture but does not list it, because the pass for b still
// needs it. A reordered or added pass must move these entries too.
const QuadPass kQuadPasses[kQuadPassCount] = {
    {"mean of input", MEAN_FRAGMENT_SHADER, 1, {kInputScaleBlurTexture}, true, false,
     1, {{"srcTexture", kInputScaleTexture}}, 0, {}},
    {"mean of guide", MEAN_FRAGMENT_SHADER, 1, {kGuideBlurTexture}, true, false,
     1, {{"srcTexture", kGuideTexture}}, 0, {}},
    {"coefficient a", SMALL_A_FRAGMENT_SHADER, 1, {kSmallATexture}, true, true,
     2, {{"srcTexture0", kInputScaleTexture}, {"srcTexture1", kGuideTexture}},
     2, {kInputScaleTexture, kGuideTexture}},
    {"mean of a", MEAN_FRAGMENT_SHADER, 1, {kSmallABlurTexture}, true, false,
     1, {{"srcTexture", kSmallATexture}}, 0, {}},
    {"coefficient b and its mean", SMALL_B_BLUR_FRAGMENT_SHADER, 1, {kSmallBBlurTexture}, true,
     false, 3,
     {{"srcTexture0", kInputScaleBlurTexture},
      {"srcTexture1", kGuideBlurTexture},
      {"srcTexture2", kSmallATexture}},
     3, {kInputScaleBlurTexture, kGuideBlurTexture, kSmallATexture}},
    {"combine", RESULT_FRAGMENT_SHADER, 1, {kResultTexture}, false, false, 3,
     {{"srcTexture0", kSmallABlurTexture},
      {"srcTexture1", kSmallBBlurTexture},
      {"srcTexture2", kInputTexture}},
     3, {kSmallABlurTexture, kSmallBBlurTexture, kInputTexture}},
};

// Kept targets only: nothing is released between passes.
const QuadPass kFusedPasses[kFusedPassCount] = {
    {"coefficients a and b", A_AND_B_FRAGMENT_SHADER, 2, {kSmallATexture, kSmallBTexture}, false,
     true, 2, {{"srcTexture0", kInputScaleTexture}, {"srcTexture1", kGuideTexture}}, 0, {}},
    {"means of the coefficients", MEANS_OF_COEFFICIENTS_FRAGMENT_SHADER, 2,
     {kSmallABlurTexture, kSmallBBlurTexture}, false, false, 2,
     {{"srcTexture0", kSmallATexture}, {"srcTexture1", kSmallBTexture}}, 0, {}},
    {"combine", FETCHED_RESULT_FRAGMENT_SHADER, 1, {kResultTexture}, false, false, 3,
     {{"srcTexture0", kSmallABlurTexture},
      {"srcTexture1", kSmallBBlurTexture},
      {"srcTexture2", kInputTexture}},
     0, {}},
};

// Only the input is listed, on unit 0; the coefficients are bound separately, on the units from
// kCoefficientUnit up.
const QuadPass kBoxPasses[kBoxPassCount] = {
    {"box combine", BOX_COMBINE_FRAGMENT_SHADER, 1, {kResultTexture}, false, false, 1,
     {{"srcTexture0", kInputTexture}}, 0, {}},
};

const QuadPass kBoxMapPasses[kBoxPassCount] = {
    {"box map combine", BOX_MAP_COMBINE_FRAGMENT_SHADER, 1, {kResultTexture}, false, false, 1,
     {{"srcTexture0", kInputTexture}}, 0, {}},
};

const QuadPass kGridPasses[kGridPassCount] = {
    {"grid combine", GRID_COMBINE_FRAGMENT_SHADER, 1, {kResultTexture}, false, false, 1,
     {{"srcTexture0", kInputTexture}}, 0, {}},
};

namespace {

// The text of `pass` for targets that hold 32-bit floats as bits (`bits`)
// and round half floats toward zero (`truncates`).
const char* shaderFor(const QuadPass& pass, bool bits, bool truncates) {
    // The comparisons below are of addresses, not of characters, so a pass must still point at the
    // original text. One already rewritten by passesReadingInputAs would match nothing and keep
    // its text.
    const char* const shader = pass.fragmentShader;
    if (shader == A_AND_B_FRAGMENT_SHADER) {
        if (truncates) return bits ? A_AND_B_BITS_TRUNCATED_FRAGMENT_SHADER
                                   : A_AND_B_TRUNCATED_FRAGMENT_SHADER;
        return bits ? A_AND_B_BITS_FRAGMENT_SHADER : shader;
    }
    if (!bits) return shader;
    // Three passes share the mean's text, so the target decides: the means of input and guide go
    // to 32-bit float slots and take the bits text, while the mean of a goes to a coefficient slot
    // and keeps the plain one.
    if (shader == MEAN_FRAGMENT_SHADER && targetKindOf(pass.targets[0]) == kTargetFloat32)
        return MEAN_BITS_FRAGMENT_SHADER;
    // This pass writes a coefficient slot, but two of its inputs are 32-bit float means, so it
    // must read them as bits.
    if (shader == SMALL_B_BLUR_FRAGMENT_SHADER) return SMALL_B_BLUR_BITS_FRAGMENT_SHADER;
    if (shader == MEANS_OF_COEFFICIENTS_FRAGMENT_SHADER)
        return MEANS_OF_COEFFICIENTS_BITS_FRAGMENT_SHADER;
    return shader;
}

template <int kCount>
using PassArray = std::array<QuadPass, kCount>;

// A copy of the table in which only the texts may differ; slots, flags and release lists stay as
// they were.
template <int kCount>
PassArray<kCount> withShaders(const QuadPass (&passes)[kCount], bool bits, bool truncates) {
    PassArray<kCount> out;
    for (int i = 0; i < kCount; ++i) {
        out[i] = passes[i];
        out[i].fragmentShader = shaderFor(passes[i], bits, truncates);
    }
    return out;
}

}  // namespace

// guideFilterGpu's texts do not depend on the rounding.
const QuadPass* quadPassesFor(const TargetFormats& formats) {
    static const PassArray<kQuadPassCount> bits = withShaders(kQuadPasses, true, false);
    return float32AsBits(formats) ? bits.data() : kQuadPasses;
}

const QuadPass* fusedPassesFor(const TargetFormats& formats) {
    // Indexed by bits, then by truncation: plain floats with truncated halves take tables[0][1].
    // All four are made at the first call.
    static const PassArray<kFusedPassCount> tables[2][2] = {
        {withShaders(kFusedPasses, false, false), withShaders(kFusedPasses, false, true)},
        {withShaders(kFusedPasses, true, false), withShaders(kFusedPasses, true, true)},
    };
    return tables[float32AsBits(formats)][formats.halvesTruncate].data();
}

namespace {

bool readsInput(const QuadPass& pass) {
    for (int i = 0; i < pass.inputCount; ++i)
        if (pass.inputs[i].texture == kInputTexture) return true;
    return false;
}

// A table of passes reading the input as other channels, with the texts and
// names its passes point into.
struct InputReadingPasses {
    std::vector<std::string> texts;
    std::vector<std::string> names;
    std::vector<QuadPass> passes;
};

}  // namespace

// The match is on the whole line with its line break; "bgr" turns it into "#define INPUT_CHANNELS
// bgr".
std::string textReadingInputAs(const char* text, const char* channels) {
    std::string out = text;
    replaceAll(out, "#define INPUT_CHANNELS rgb\n",
               std::string("#define INPUT_CHANNELS ") + channels + "\n");
    return out;
}

// The made tables are keyed by the table's address and the channels' characters, not by `count`: a
// given table must come with the same count each time, as the first call fixes the copy's length.
// Null channels give back the table itself.
const QuadPass* passesReadingInputAs(const QuadPass* passes, int count, const char* channels) {
    if (channels == nullptr) return passes;
    static std::mutex mutex;
    static std::map<std::pair<const QuadPass*, std::string>, std::unique_ptr<InputReadingPasses>>
        made;
    // Held through the making, so a second thread asking for the same entry waits for the finished
    // table.
    const std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<InputReadingPasses>& entry = made[{passes, channels}];
    if (entry) return entry->passes.data();
    entry = std::make_unique<InputReadingPasses>();
    // The passes keep pointers into these strings. Without the room reserved, a growing vector
    // would move them, and a short string holds its characters within itself, so its pointer would
    // dangle.
    entry->texts.reserve(count);
    entry->names.reserve(count);
    for (int i = 0; i < count; ++i) {
        QuadPass pass = passes[i];
        // Other passes are copied unchanged: of the six in kQuadPasses, only "combine" reads the
        // full-size input.
        if (readsInput(pass)) {
            entry->texts.push_back(textReadingInputAs(pass.fragmentShader, channels));
            entry->names.push_back(std::string(pass.name) + " of the input as " + channels);
            pass.fragmentShader = entry->texts.back().c_str();
            pass.name = entry->names.back().c_str();
        }
        entry->passes.push_back(pass);
    }
    return entry->passes.data();
}

// In kQuadPasses this holds for "mean of guide" alone. A pass with no inputs would also give true.
bool readsOnlyGuide(const QuadPass& pass) {
    for (int i = 0; i < pass.inputCount; ++i)
        if (pass.inputs[i].texture != kGuideTexture) return false;
    return true;
}

// The switch names each slot and has no default, so a compiler can warn when a new one is not
// placed. The slots that leave by the break are small RGB8.
TargetKind targetKindOf(TextureSlot slot) {
    switch (slot) {
        case kInputScaleBlurTexture:
        case kGuideBlurTexture:
        case kSmallBTexture: return kTargetFloat32;
        case kSmallATexture:
        case kSmallABlurTexture:
        case kSmallBBlurTexture: return kTargetCoefficients;
        case kInputTexture:
        case kResultTexture: return kTargetFullRgb8;
        case kGuideTexture:
        case kInputScaleTexture:
        case kTextureSlotCount: break;
    }
    return kTargetSmallRgb8;
}

// Only the float kinds depend on the GPU's formats; both RGB8 kinds are fixed.
TargetFormat targetFormatOf(TargetKind kind, const TargetFormats& formats) {
    switch (kind) {
        case kTargetFloat32: return formats.float32;
        case kTargetCoefficients: return formats.coefficients;
        case kTargetSmallRgb8:
        case kTargetFullRgb8: return kRgb8Target;
    }
    return kRgb8Target;
}

void targetSizeOf(TargetKind kind, const FilterGeometry& g, int* width, int* height) {
    const bool full = kind == kTargetFullRgb8;
    *width = full ? g.srcWidth : g.smallWidth;
    *height = full ? g.srcHeight : g.smallHeight;
}

// The vertex array must be bound first, as it records the index buffer and the attribute layout,
// and each attribute takes the vertex buffer bound at its call. It is left bound.
void setUpQuadGeometry(GLuint vertexArray, GLuint vertexBuffer, GLuint indexBuffer) {
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(QUAD_VERTICES), QUAD_VERTICES, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(QUAD_INDICES), QUAD_INDICES, GL_STATIC_DRAW);
    glVertexAttribPointer(kPositionAttribute, 3, GL_FLOAT, GL_FALSE, kVertexStride, nullptr);
    glEnableVertexAttribArray(kPositionAttribute);
    // The coordinates follow the three position floats, 12 bytes into each 20-byte vertex.
    glVertexAttribPointer(kTexCoordAttribute, 2, GL_FLOAT, GL_FALSE, kVertexStride,
                          reinterpret_cast<const void*>(3 * sizeof(GLfloat)));
    glEnableVertexAttribArray(kTexCoordAttribute);
}

// Needs the quad's vertex array bound and the targets already attached to `framebuffer`;
// `textures`, and `samplers` when given, are indexed by slot, not by input. Bindings are left as
// they are after the draw.
void drawQuadPass(const QuadPass& pass, GLuint program, GLuint framebuffer,
                  const GLuint* textures, const FilterGeometry& g, float eps,
                  const GLuint* samplers) {
    int width = 0;
    int height = 0;
    // The first target sets the viewport for all, so the targets of one pass must share a size;
    // "coefficients a and b" mixes two kinds, but both are small.
    targetSizeOf(targetKindOf(pass.targets[0]), g, &width, &height);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);
    glUseProgram(program);
    // Uniforms go to the program in use, so these calls must follow glUseProgram.
    if (pass.eps) glUniform1f(glGetUniformLocation(program, "EPS"), eps);
    if (pass.ninetap) {
        glUniform2fv(glGetUniformLocation(program, "offset"), kTapCount, TAP_OFFSETS);
        glUniform2fv(glGetUniformLocation(program, "texsize"), 1, g.texsize);
    }
    // An input's place in the list is also its texture unit, so a pass with one input leaves unit
    // 1 and up to the coefficients.
    for (int i = 0; i < pass.inputCount; ++i) {
        const TextureSlot slot = pass.inputs[i].texture;
        bindSampler(program, i, pass.inputs[i].sampler, textures[slot],
                    samplers != nullptr ? &samplers[slot] : nullptr);
    }
    glDrawElements(GL_TRIANGLES, kQuadIndexCount, GL_UNSIGNED_INT, nullptr);
}

}  // namespace guide_pipeline
}  // namespace velmora
