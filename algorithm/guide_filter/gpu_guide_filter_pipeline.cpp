/*
 * Supplies the fixed data and the single steps of a GPU guided filter. A request is turned into a
 * geometry, whose flag picks either a compute downscale or a bilinear copy to shrink the input.
 * Six quad passes then go from the shrunk input and the guide through means and coefficients to
 * the full-size result. The compute route runs in the order plan, bind parameters, dispatch; a
 * quad draw needs the quad's vertex array bound and its target attached beforehand. The steps keep
 * nothing between calls: they work through their arguments and the state of the current GL
 * context.
 */
#include "algorithm/guide_filter/gpu_guide_filter_pipeline.h"

#include <string>

#include "algorithm/guide_filter/gpu_guide_filter_shaders.h"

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
// Two triangles sharing the diagonal from vertex 1 (bottom right) to vertex 3 (top left), so
// together they cover the whole viewport.
const GLuint QUAD_INDICES[] = {0, 1, 3, 1, 2, 3};
constexpr GLuint kPositionAttribute = 0;
constexpr GLuint kTexCoordAttribute = 1;
constexpr GLsizei kVertexStride = 5 * sizeof(GLfloat);
constexpr GLsizei kQuadIndexCount = 6;

// A cross of radius 2 around the centre, in texels.
constexpr int kTapCount = 9;
// Five taps along x including the centre, then four along y without it, so the centre is taken
// once: 5 + 4 = kTapCount.
const GLfloat TAP_OFFSETS[kTapCount * 2] = {
    -2.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 2.0f, 0.0f,
    0.0f,  -2.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f, 2.0f,
};

constexpr float kDefaultEps = 1.0f;
constexpr float kArmEps = 30.0f;

// Fixed fields of every request; the library reads none of the reserved ones.
constexpr int kReserved0 = 3;
constexpr int kReserved1[4] = {3, 0, 0, 3};
constexpr int kReserved2 = 8;

// Serves both as the reserved capacity of a table and as the block limit handed to calcAreaParams,
// for each axis separately.
constexpr int kMaxTableEntries = 1500;
constexpr GLuint kParamsBindingPoint = 0;
// OpenGL ES takes an image uniform's unit from the shader's layout qualifier, not from
// glUniform1i, so this has to equal the binding the downscale bodies declare.
constexpr GLuint kDownscaleImageUnit = 1;
// Has to stay the size of one vec4 (16 bytes): the tables are copied as raw bytes into std140 vec4
// arrays.
constexpr GLsizeiptr kParamsEntryBytes = sizeof(SGuideFilterParamsInfo);

const TargetFormat kFloatMeans = {GL_RGBA32F, GL_RGBA, GL_FLOAT, GL_NEAREST};
const TargetFormat kHalfRgb = {GL_RGB16F, GL_RGB, GL_HALF_FLOAT, GL_LINEAR};
const TargetFormat kHalfRgba = {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, GL_LINEAR};
const TargetFormat kRgb8 = {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, GL_LINEAR};

// Bounded: a context that is lost keeps reporting GL_CONTEXT_LOST.
constexpr int kMaxDrainedErrors = 16;

// glGetError reports and clears one flag a call, so it is repeated until nothing is left or the
// bound is reached.
void drainGlErrors() {
    for (int i = 0; i < kMaxDrainedErrors && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Tries the format on a throwaway 4x4 texture. A format the context refuses leaves the texture
// without storage, so the framebuffer is incomplete and the answer is false; the GL error this
// raises stays pending for the caller to drain. The 2D texture and framebuffer bindings end up at
// 0, not at what they were.
bool isColorRenderable(const TargetFormat& target) {
    constexpr int kProbeSize = 4;
    GLuint texture = 0;
    GLuint framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, target.internalFormat, kProbeSize, kProbeSize, 0, target.format,
                 target.type, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    return complete;
}

// A name the linked program does not use gives -1, which the glUniform calls ignore without an
// error, so a misspelt name shows up only in the picture.
GLint uniformLocation(GLuint program, const char* name) {
    return glGetUniformLocation(program, name);
}

// `program` must be current, because glUniform1i writes to the current program. The unit stays
// active afterwards, so a later glBindTexture acts on it.
void bindSampler(GLuint program, int unit, const char* sampler, GLuint texture) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform1i(uniformLocation(program, sampler), unit);
}

void setPixelStoreAlignment(int alignment) {
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

// Fills the table of one axis. The count and pixel outputs are written whatever the status, so
// check the status before using them; the number of big blocks is dropped.
int reserveAndFill(CGpuGuideFilter& filter, int srcSize, int dstSize,
                   std::vector<SGuideFilterParamsInfo>* table, int* count, int* pixels) {
    table->reserve(kMaxTableEntries);
    int smallBlockCount = 0;
    int bigBlockPixelCount = 0;
    int bigBlockCount = 0;
    const int status = filter.calcAreaParams(srcSize, dstSize, kMaxTableEntries, *table,
                                             &smallBlockCount, &bigBlockPixelCount, &bigBlockCount);
    *count = smallBlockCount;
    *pixels = bigBlockPixelCount;
    return status;
}

// Table lengths are written into the text, so a program fits only plans with the same lengths.
// With tables of 3 and 5 entries the block declares w_params_info[3], then h_params_info[5];
// bindDownscaleParams uploads in that same order.
std::string assembleDownscaleSource(const DownscalePlan& plan, const char* body) {
    std::string text = COMPUTE_SHADER_HEADER;
    text += "\n";
    text += "layout (local_size_x =" + std::to_string(plan.workGroup.x) +
            ",local_size_y =" + std::to_string(plan.workGroup.y) + ",local_size_z = 1) in;\n";
    // GLSL does not allow a uniform block without members, so the whole-number body gets no block.
    if (!plan.widthTable.empty() || !plan.heightTable.empty()) {
        text += "layout (std140) uniform filter_params {\n";
        if (!plan.widthTable.empty())
            text += "vec4 w_params_info[" + std::to_string(plan.widthTable.size()) + "];\n";
        if (!plan.heightTable.empty())
            text += "vec4 h_params_info[" + std::to_string(plan.heightTable.size()) + "];\n";
        text += "};\n";
    }
    text += body;
    return text;
}

const char* bodyText(DownscaleBody body) {
    switch (body) {
        case DownscaleBody::kDivide: return DOWNSCALE_DIVIDE_BODY;
        case DownscaleBody::kWidthNondivide: return DOWNSCALE_W_NONDIVIDE_BODY;
        case DownscaleBody::kHeightNondivide: return DOWNSCALE_H_NONDIVIDE_BODY;
        case DownscaleBody::kBothNondivide: return DOWNSCALE_WH_NONDIVIDE_BODY;
    }
    return DOWNSCALE_DIVIDE_BODY;
}

// The component count must match the type the body declares, or GL rejects the call: two integers
// go to scale_ratio, three or four to wh_params. `program` must be current.
void setDownscaleUniform(GLuint program, const DownscalePlan& plan) {
    switch (plan.paramCount) {
        case 2: glUniform2iv(uniformLocation(program, "scale_ratio"), 1, plan.params); break;
        case 3: glUniform3iv(uniformLocation(program, "wh_params"), 1, plan.params); break;
        default: glUniform4iv(uniformLocation(program, "wh_params"), 1, plan.params); break;
    }
}

}  // namespace

// Releases nothing: the combine pass still samples the full-size input at the end.
const QuadPass kCopyPass = {
    "copy", COPY_FRAGMENT_SHADER, kInputScaleTexture, kTargetSmallRgb8, false, false,
    1, {{"srcTexture", kInputTexture}}, 0, {},
};

// The order matters, since passes sample what earlier ones drew. An input's position in its list
// is also its texture unit. A texture is released by the last pass that reads it: the small
// coefficient a, for example, outlives the mean of a because coefficient b reads it too. When
// adding or moving a pass, recheck the released lists.
const QuadPass kQuadPasses[kQuadPassCount] = {
    {"mean of input", MEAN_FRAGMENT_SHADER, kInputScaleBlurTexture, kTargetMeans, true, false,
     1, {{"srcTexture", kInputScaleTexture}}, 0, {}},
    {"mean of guide", MEAN_FRAGMENT_SHADER, kGuideBlurTexture, kTargetMeans, true, false,
     1, {{"srcTexture", kGuideTexture}}, 0, {}},
    {"coefficient a", SMALL_A_FRAGMENT_SHADER, kSmallATexture, kTargetCoefficients, true, true,
     4,
     {{"srcTexture0", kInputScaleTexture},
      {"srcTexture1", kInputScaleBlurTexture},
      {"srcTexture2", kGuideTexture},
      {"srcTexture3", kGuideBlurTexture}},
     2, {kInputScaleTexture, kGuideTexture}},
    {"mean of a", MEAN_FRAGMENT_SHADER, kSmallABlurTexture, kTargetCoefficients, true, false,
     1, {{"srcTexture", kSmallATexture}}, 0, {}},
    {"coefficient b and its mean", SMALL_B_BLUR_FRAGMENT_SHADER, kSmallBBlurTexture,
     kTargetCoefficients, true, false, 3,
     {{"srcTexture0", kInputScaleBlurTexture},
      {"srcTexture1", kGuideBlurTexture},
      {"srcTexture2", kSmallATexture}},
     3, {kInputScaleBlurTexture, kGuideBlurTexture, kSmallATexture}},
    {"combine", RESULT_FRAGMENT_SHADER, kResultTexture, kTargetFullRgb8, false, false, 3,
     {{"srcTexture0", kSmallABlurTexture},
      {"srcTexture1", kSmallBBlurTexture},
      {"srcTexture2", kInputTexture}},
     3, {kSmallABlurTexture, kSmallBBlurTexture, kInputTexture}},
};

float epsFor(bool armGpu) { return armGpu ? kArmEps : kDefaultEps; }

// Heights come before widths in the parameters, the reverse of the order in which the fields are
// filled.
SGuideFilterInfo makeRequest(const unsigned char* input, const unsigned char* guide,
                             unsigned char* output, int srcHeight, int srcWidth, int smallHeight,
                             int smallWidth, float eps) {
    SGuideFilterInfo info{};
    info.smallWidth = smallWidth;
    info.smallHeight = smallHeight;
    info.reserved0 = kReserved0;
    info.srcWidth = srcWidth;
    info.srcHeight = srcHeight;
    for (int i = 0; i < 4; ++i) info.reserved1[i] = kReserved1[i];
    info.reserved2 = kReserved2;
    info.eps = eps;
    info.guide = guide;
    info.input = input;
    info.output = output;
    return info;
}

// The small sizes must not be zero: they are divisors here and again in the downscale planning.
FilterGeometry deriveGeometry(const SGuideFilterInfo& info) {
    FilterGeometry g;
    g.srcWidth = info.srcWidth;
    g.srcHeight = info.srcHeight;
    g.smallWidth = info.smallWidth;
    g.smallHeight = info.smallHeight;
    g.texsize[0] = 1.0f / static_cast<float>(info.smallWidth);
    g.texsize[1] = 1.0f / static_cast<float>(info.smallHeight);
    // One equal axis is enough to rule compute out: 1920x1080 to 1920x540 takes the copy pass.
    g.computeDownscale = info.srcWidth > info.smallWidth && info.srcHeight > info.smallHeight;
    // The low two bits of the OR are clear only when both sizes are multiples of 4. So 640x480
    // gives 4, while 642x480 and 640x482 give 2.
    g.alignment = ((info.srcWidth | info.srcHeight) & 3) == 0 ? 4 : 2;
    return g;
}

// Rounds up to the next multiple, as GL does for rows of bytes: width 641 at alignment 2 is 1923
// bytes, so the pitch is 1924. Widening before the multiplication keeps large widths from
// overflowing int.
size_t rgbRowPitch(int width, int alignment) {
    const size_t bytes = static_cast<size_t>(width) * 3;
    const size_t a = static_cast<size_t>(alignment);
    return (bytes + a - 1) / a * a;
}

TargetFormats chooseTargetFormats() {
    TargetFormats formats;
    // GL_RGB16F is colour-renderable only optionally (EXT_color_buffer_half_float).
    formats.coefficients = isColorRenderable(kHalfRgb) ? kHalfRgb : kHalfRgba;
    // 32-bit float means keep E[I*I] - mean*mean from cancelling; half float
    // only where the context cannot render to it.
    formats.means = isColorRenderable(kFloatMeans) ? kFloatMeans : formats.coefficients;
    // Refused probes leave errors behind, which a later glGetError check would take for a failure
    // of its own. Errors pending from before the call are swallowed as well.
    drainGlErrors();
    return formats;
}

// Needs the context that owns the names to be current. Since every name is reset to 0, a second
// call deletes nothing.
void deleteResources(FilterResources& r) {
    if (r.program != 0) glDeleteProgram(r.program);
    if (r.framebuffer != 0) glDeleteFramebuffers(1, &r.framebuffer);
    GLuint textures[kTextureSlotCount];
    GLsizei textureCount = 0;
    // Packs the existing names together so that one call deletes them, whichever slots were
    // filled.
    for (GLuint& texture : r.textures) {
        if (texture != 0) textures[textureCount++] = texture;
        texture = 0;
    }
    if (textureCount > 0) glDeleteTextures(textureCount, textures);
    if (r.vertexArray != 0) glDeleteVertexArrays(1, &r.vertexArray);
    if (r.vertexBuffer != 0) glDeleteBuffers(1, &r.vertexBuffer);
    if (r.indexBuffer != 0) glDeleteBuffers(1, &r.indexBuffer);
    if (r.paramsBuffer != 0) glDeleteBuffers(1, &r.paramsBuffer);
    r.program = r.framebuffer = r.vertexArray = r.vertexBuffer = r.indexBuffer = r.paramsBuffer = 0;
}

// An axis needs a weight table when its ratio is not whole. For 1920x1080 to 640x500, 1920 % 640
// is 0 but 1080 % 500 is 80, so the height body is chosen.
DownscaleBody chooseDownscaleBody(const FilterGeometry& g) {
    const bool wholeWidth = g.srcWidth % g.smallWidth == 0;
    const bool wholeHeight = g.srcHeight % g.smallHeight == 0;
    if (!wholeWidth && !wholeHeight) return DownscaleBody::kBothNondivide;
    if (wholeWidth && wholeHeight) return DownscaleBody::kDivide;
    return wholeHeight ? DownscaleBody::kWidthNondivide : DownscaleBody::kHeightNondivide;
}

// Pass a fresh plan: the table of an axis that divides evenly is not cleared, and a leftover one
// would still be declared and uploaded. On failure the parameters and source are left unset.
int planDownscale(CGpuGuideFilter& filter, const FilterGeometry& g, DownscalePlan* plan,
                  DownscaleWorkGroup workGroup) {
    plan->body = chooseDownscaleBody(g);
    plan->workGroup = workGroup;
    const bool widthTable = plan->body == DownscaleBody::kWidthNondivide ||
                            plan->body == DownscaleBody::kBothNondivide;
    const bool heightTable = plan->body == DownscaleBody::kHeightNondivide ||
                             plan->body == DownscaleBody::kBothNondivide;
    int nw = 0, pw = 0, nh = 0, ph = 0;
    if (widthTable) {
        const int status = reserveAndFill(filter, g.srcWidth, g.smallWidth, &plan->widthTable, &nw, &pw);
        if (status != 0) return status;
    }
    if (heightTable) {
        const int status =
            reserveAndFill(filter, g.srcHeight, g.smallHeight, &plan->heightTable, &nh, &ph);
        if (status != 0) return status;
    }
    // Truncated for an axis that does not divide, but the cases below use a ratio only for an axis
    // that does.
    const int widthRatio = g.srcWidth / g.smallWidth;
    const int heightRatio = g.srcHeight / g.smallHeight;
    switch (plan->body) {
        case DownscaleBody::kDivide:
            plan->params[0] = widthRatio;
            plan->params[1] = heightRatio;
            plan->paramCount = 2;
            break;
        case DownscaleBody::kWidthNondivide:
            plan->params[0] = nw;
            plan->params[1] = pw;
            plan->params[2] = heightRatio;
            plan->paramCount = 3;
            break;
        // The axis with the table comes first, so the order is swapped against the width case:
        // 1920x1080 to 640x500 gives {nh, ph, 3}.
        case DownscaleBody::kHeightNondivide:
            plan->params[0] = nh;
            plan->params[1] = ph;
            plan->params[2] = widthRatio;
            plan->paramCount = 3;
            break;
        case DownscaleBody::kBothNondivide:
            plan->params[0] = nw;
            plan->params[1] = pw;
            plan->params[2] = nh;
            plan->params[3] = ph;
            plan->paramCount = 4;
            break;
    }
    // Comes last because the text is built from the finished tables and the work group.
    plan->source = assembleDownscaleSource(*plan, bodyText(plan->body));
    return 0;
}

GLsizeiptr paramsBlockSize(const DownscalePlan& plan) {
    return kParamsEntryBytes *
           static_cast<GLsizeiptr>(plan.widthTable.size() + plan.heightTable.size());
}

// Every call reallocates the buffer's storage, so a kept name can serve a plan of another size.
void bindDownscaleParams(GLuint program, const DownscalePlan& plan, GLuint* paramsBuffer) {
    const GLsizeiptr size = paramsBlockSize(plan);
    if (size > 0) {
        glUniformBlockBinding(program, glGetUniformBlockIndex(program, "filter_params"),
                              kParamsBindingPoint);
        if (*paramsBuffer == 0) glGenBuffers(1, paramsBuffer);
        glBindBuffer(GL_UNIFORM_BUFFER, *paramsBuffer);
        glBufferData(GL_UNIFORM_BUFFER, size, nullptr, GL_STATIC_DRAW);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        // Binding the range before the data arrives is fine: the binding point refers to the
        // buffer, not to a copy of its contents.
        glBindBufferRange(GL_UNIFORM_BUFFER, kParamsBindingPoint, *paramsBuffer, 0, size);
        glBindBuffer(GL_UNIFORM_BUFFER, *paramsBuffer);
        // The width table first, the height table right after it (std140 vec4 stride 16).
        const GLsizeiptr widthBytes = kParamsEntryBytes * static_cast<GLsizeiptr>(plan.widthTable.size());
        if (widthBytes > 0) glBufferSubData(GL_UNIFORM_BUFFER, 0, widthBytes, plan.widthTable.data());
        // Starts where the width table ends: byte 48 after 3 width entries, byte 0 when there is
        // no width table.
        if (!plan.heightTable.empty()) {
            glBufferSubData(GL_UNIFORM_BUFFER, widthBytes,
                            kParamsEntryBytes * static_cast<GLsizeiptr>(plan.heightTable.size()),
                            plan.heightTable.data());
        }
        // Clears only the general binding; the indexed one set above stays for the dispatch.
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
    }
    // Outside the size check, because the whole-number body has no tables but still needs its
    // ratios.
    setDownscaleUniform(program, plan);
}

// The vertex array has to be bound first, as it records the index buffer and attribute setup that
// follow. It stays bound, and drawQuadPass relies on that.
void setUpQuadGeometry(const FilterResources& r) {
    glBindVertexArray(r.vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, r.vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(QUAD_VERTICES), QUAD_VERTICES, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r.indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(QUAD_INDICES), QUAD_INDICES, GL_STATIC_DRAW);
    glVertexAttribPointer(kPositionAttribute, 3, GL_FLOAT, GL_FALSE, kVertexStride, nullptr);
    glEnableVertexAttribArray(kPositionAttribute);
    // Texture coordinates start after the three position floats, 12 bytes into each 20-byte
    // vertex.
    glVertexAttribPointer(kTexCoordAttribute, 2, GL_FLOAT, GL_FALSE, kVertexStride,
                          reinterpret_cast<const void*>(3 * sizeof(GLfloat)));
    glEnableVertexAttribArray(kTexCoordAttribute);
}

void uploadRgbImage(GLuint texture, int width, int height, const unsigned char* pixels,
                    int alignment) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // 4 is GL's initial alignment and the value assumed between calls, so only other values need
    // setting and restoring.
    if (alignment != 4) setPixelStoreAlignment(alignment);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    if (alignment != 4) setPixelStoreAlignment(4);
}

void dispatchDownscale(GLuint program, GLuint inputTexture, GLuint inputScaleTexture,
                       const FilterGeometry& g, DownscaleWorkGroup workGroup) {
    bindSampler(program, 0, "srcTexture", inputTexture);
    // OpenGL ES accepts only textures with immutable storage here, so the target must have been
    // made with glTexStorage2D.
    glBindImageTexture(kDownscaleImageUnit, inputScaleTexture, 0, GL_FALSE, 0, GL_WRITE_ONLY,
                       GL_RGBA8);
    // Rounds up so the edge is covered: 270 rows in groups of 4 take 68 groups, or 272 rows. Image
    // stores to the two rows outside are discarded.
    glDispatchCompute((g.smallWidth + workGroup.x - 1) / workGroup.x,
                      (g.smallHeight + workGroup.y - 1) / workGroup.y, 1);
    // Without the texture fetch bit, the passes that sample the shrunk input could read it before
    // the shader's writes are visible.
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
}

TargetFormat targetFormatOf(TargetKind kind, const TargetFormats& formats) {
    switch (kind) {
        case kTargetMeans: return formats.means;
        case kTargetCoefficients: return formats.coefficients;
        case kTargetSmallRgb8:
        case kTargetFullRgb8: return kRgb8;
    }
    return kRgb8;
}

void targetSizeOf(TargetKind kind, const FilterGeometry& g, int* width, int* height) {
    const bool full = kind == kTargetFullRgb8;
    *width = full ? g.srcWidth : g.smallWidth;
    *height = full ? g.srcHeight : g.smallHeight;
}

void applyTargetFilter(GLuint texture, const TargetFormat& format) {
    if (format.filter == GL_LINEAR) return;  // what the framebuffer helpers set
    // 32-bit float textures filter linearly only with OES_texture_float_linear;
    // the means are sampled at texel centres, where nearest gives the same value.
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, format.filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, format.filter);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Leaves the framebuffer bound and does not check that it is complete.
void attachTarget(GLuint framebuffer, GLuint target) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
}

// Expects the quad's vertex array bound and the pass's target already attached to `framebuffer`.
// Blending, scissor and depth state are not touched, so whatever the context has set applies to
// the draw.
void drawQuadPass(const QuadPass& pass, GLuint program, GLuint framebuffer,
                  const GLuint* textures, const FilterGeometry& g, float eps) {
    int width = 0;
    int height = 0;
    targetSizeOf(pass.targetKind, g, &width, &height);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // Must match the attached texture's size, or the quad covers only part of it.
    glViewport(0, 0, width, height);
    // Has to precede the uniforms below, which go to the current program.
    glUseProgram(program);
    if (pass.eps) glUniform1f(uniformLocation(program, "EPS"), eps);
    if (pass.ninetap) {
        glUniform2fv(uniformLocation(program, "offset"), kTapCount, TAP_OFFSETS);
        glUniform2fv(uniformLocation(program, "texsize"), 1, g.texsize);
    }
    // The attached target must not be among these textures, as sampling what is being drawn is
    // undefined in GL; the pass tables here keep to that.
    for (int i = 0; i < pass.inputCount; ++i)
        bindSampler(program, i, pass.inputs[i].sampler, textures[pass.inputs[i].texture]);
    glDrawElements(GL_TRIANGLES, kQuadIndexCount, GL_UNSIGNED_INT, nullptr);
}

}  // namespace guide_pipeline
}  // namespace velmora
