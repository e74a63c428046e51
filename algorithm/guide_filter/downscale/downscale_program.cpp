/*
 * Works in two phases. Planning is plain CPU work: the remainders of source by small size pick a
 * body, the axes that do not divide get a weight table, and the tables, integer parameters and
 * shader text are gathered in one DownscalePlan. The GL phase then uploads the tables, sets the
 * uniform and dispatches. Both phases share the plan, so block layout, binding numbers, image
 * format and group size in the text must agree with what the GL calls pass. The program is built
 * from the plan's source between the phases, and parameters are bound before the dispatch.
 */
#include "algorithm/guide_filter/downscale/downscale_program.h"

#include <climits>

#include "algorithm/guide_filter/downscale/area_params.h"
#include "algorithm/guide_filter/shaders/external_input.h"
#include "algorithm/guide_filter/shaders/gpu_guide_filter_shaders.h"
#include "algorithm/guide_filter/targets/targets.h"

namespace velmora {
namespace guide_pipeline {
namespace {

constexpr int kMaxTableEntries = 1500;
// Must equal the "binding = 0" that assembleDownscaleSource writes for a storage block.
constexpr GLuint kParamsBindingPoint = 0;
// Must equal the "binding = 1" of the output image in both layout strings of withOutputFormat.
constexpr GLuint kDownscaleImageUnit = 1;
// Four floats, 16 bytes: the stride of the vec4 arrays in the block, so the tables can be uploaded
// as they lie in memory.
constexpr GLsizeiptr kParamsEntryBytes = sizeof(SGuideFilterParamsInfo);

// The table of one axis into a vector reserved for the largest table, so that
// filling it never reallocates.
int fillTable(const AreaTableFunction& areaTable, int srcSize, int dstSize,
              std::vector<SGuideFilterParamsInfo>* table, int* count, int* pixels) {
    table->reserve(kMaxTableEntries);
    int smallBlockCount = 0;
    int bigBlockPixelCount = 0;
    int bigBlockCount = 0;
    // The big block count is dropped because no shader parameter carries it. A refused table
    // leaves the locals at 0, and the caller stops on the status.
    const int status = areaTable(srcSize, dstSize, kMaxTableEntries, *table, &smallBlockCount,
                                 &bigBlockPixelCount, &bigBlockCount);
    *count = smallBlockCount;
    *pixels = bigBlockPixelCount;
    return status;
}

// The bodies declare an rgba8 output image; a float one takes its place.
std::string withOutputFormat(std::string body, GLenum outputFormat) {
    const std::string rgba8 = "layout (rgba8, binding = 1)";
    // The body must contain the rgba8 text character for character: find would otherwise give npos
    // and replace would throw std::out_of_range.
    if (outputFormat == GL_RGBA32F)
        body.replace(body.find(rgba8), rgba8.size(), "layout (rgba32f, binding = 1)");
    return body;
}

// Joins the shader from the plan alone, so tables, storageBlock, outputFormat, workGroup and
// inputForm must all be set before the call.
std::string assembleDownscaleSource(const DownscalePlan& plan, const char* body) {
    std::string text = COMPUTE_SHADER_HEADER;
    text += "\n";
    text += "layout (local_size_x =" + std::to_string(plan.workGroup.x) +
            ",local_size_y =" + std::to_string(plan.workGroup.y) + ",local_size_z = 1) in;\n";
    if (!plan.widthTable.empty() || !plan.heightTable.empty()) {
        // The uniform form carries no binding in its text, so bindDownscaleParams assigns it
        // through the API. Width comes before height here, and the upload keeps that order.
        text += plan.storageBlock ? "layout (std430, binding = 0) readonly buffer filter_params {\n"
                                  : "layout (std140) uniform filter_params {\n";
        // An empty table gets no array, since GLSL does not allow an array of size 0.
        if (!plan.widthTable.empty())
            text += "vec4 w_params_info[" + std::to_string(plan.widthTable.size()) + "];\n";
        if (!plan.heightTable.empty())
            text += "vec4 h_params_info[" + std::to_string(plan.heightTable.size()) + "];\n";
        text += "};\n";
    }
    // The prototype goes ahead of the body because GLSL needs a declaration before a call, while
    // the definition is appended after it.
    const char* footprint = plan.inputForm->readFootprint;
    if (footprint != nullptr)
        text += "#define VELMORA_FOOTPRINT_MEAN 1\n"
                "vec3 footprintMean(ivec2 first, ivec2 last, vec3 wx, vec3 wy, float area);\n";
    text += withOutputFormat(body, plan.outputFormat);
    text += plan.inputForm->readPixel;
    if (footprint != nullptr) text += footprint;
    // GLSL ES wants #extension lines ahead of ordinary code, yet the input form's text is joined
    // last.
    return extensionsFirst(text);
}

const char* bodyText(DownscaleBody body) {
    switch (body) {
        case DownscaleBody::kDivide: return DOWNSCALE_DIVIDE_BODY;
        case DownscaleBody::kWidthNondivide: return DOWNSCALE_W_NONDIVIDE_BODY;
        case DownscaleBody::kHeightNondivide: return DOWNSCALE_H_NONDIVIDE_BODY;
        case DownscaleBody::kBothNondivide: return DOWNSCALE_WH_NONDIVIDE_BODY;
        case DownscaleBody::kExactArea: return EXACT_AREA_DOWNSCALE_BODY;
    }
    // Reached only by a value outside the enumerators, as each of them returns above.
    return DOWNSCALE_DIVIDE_BODY;
}

void setDownscaleUniform(GLuint program, const DownscalePlan& plan) {
    // Tested before paramCount: this body also has four parameters, and the switch would send them
    // to wh_params instead of area_sizes.
    if (plan.body == DownscaleBody::kExactArea) {
        glUniform4iv(glGetUniformLocation(program, "area_sizes"), 1, plan.params);
        return;
    }
    switch (plan.paramCount) {
        case 2: glUniform2iv(glGetUniformLocation(program, "scale_ratio"), 1, plan.params); break;
        case 3: glUniform3iv(glGetUniformLocation(program, "wh_params"), 1, plan.params); break;
        default: glUniform4iv(glGetUniformLocation(program, "wh_params"), 1, plan.params); break;
    }
}

bool axisFits(int src, int dst) {
    // Widened before multiplying so that the test itself cannot overflow: 46340 x 46340 =
    // 2147395600 passes, 46341 x 46341 = 2147488281 does not.
    return src > 0 && dst > 0 && static_cast<long long>(src) * dst <= INT_MAX;
}

// calcAreaParams without its record: a table that does not close is not a
// failure where the exact downscale takes over.
int silentAreaTable(int srcSize, int dstSize, int maxSmallBlockCount,
                    std::vector<SGuideFilterParamsInfo>& paramsInfo, int* smallBlockCount,
                    int* bigBlockPixelCount, int* bigBlockCount) {
    int refusedCount = 0;
    return calcAreaParams(srcSize, dstSize, maxSmallBlockCount, paramsInfo, smallBlockCount,
                          bigBlockPixelCount, bigBlockCount, &refusedCount);
}

}  // namespace

// The small sizes must not be 0, as they are divisors here. For 1920x1080 to 480x250 the width
// leaves 0 and the height leaves 80, so only the height needs a table.
DownscaleBody chooseDownscaleBody(const FilterGeometry& g) {
    const bool wholeWidth = g.srcWidth % g.smallWidth == 0;
    const bool wholeHeight = g.srcHeight % g.smallHeight == 0;
    if (!wholeWidth && !wholeHeight) return DownscaleBody::kBothNondivide;
    if (wholeWidth && wholeHeight) return DownscaleBody::kDivide;
    return wholeHeight ? DownscaleBody::kWidthNondivide : DownscaleBody::kHeightNondivide;
}

// Expects a plan with empty tables, because they are appended to and not cleared. On failure the
// plan stays partly filled and has no new source.
int planDownscale(const FilterGeometry& g, DownscaleWorkGroup workGroup,
                  const AreaTableFunction& areaTable, GLint64 maxUniformBlockSize,
                  DownscalePlan* plan) {
    plan->body = chooseDownscaleBody(g);
    plan->workGroup = workGroup;
    plan->outputFormat = g.floatInputScale ? GL_RGBA32F : GL_RGBA8;
    plan->inputForm = g.inputForm;
    const bool widthTable = plan->body == DownscaleBody::kWidthNondivide ||
                            plan->body == DownscaleBody::kBothNondivide;
    const bool heightTable = plan->body == DownscaleBody::kHeightNondivide ||
                             plan->body == DownscaleBody::kBothNondivide;
    int nw = 0, pw = 0, nh = 0, ph = 0;
    if (widthTable) {
        const int status =
            fillTable(areaTable, g.srcWidth, g.smallWidth, &plan->widthTable, &nw, &pw);
        if (status != 0) return status;
    }
    if (heightTable) {
        const int status =
            fillTable(areaTable, g.srcHeight, g.smallHeight, &plan->heightTable, &nh, &ph);
        if (status != 0) return status;
    }
    // Truncated for an axis that has a table (1080 / 250 gives 4), but the switch reads a ratio
    // only for an axis that divides evenly.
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
        // Same slots as the width case with the axes exchanged: the table's two counts first, then
        // the whole ratio of the other axis, 1920 / 480 = 4 in the example.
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
        case DownscaleBody::kExactArea:
            break;  // not a table body: planExactDownscale
    }
    // 41,984 bytes at most (1500 + 1124 entries), beyond the 16 KiB that
    // OpenGL ES 3.1 promises for a uniform block; storage blocks are core in
    // compute shaders and hold the same values, so the bytes do not change.
    plan->storageBlock = paramsBlockSize(*plan) > maxUniformBlockSize;
    // Comes last because the text depends on the table sizes and on storageBlock.
    plan->source = assembleDownscaleSource(*plan, bodyText(plan->body));
    return 0;
}

bool exactAreaDownscaleFits(const FilterGeometry& g) {
    return axisFits(g.srcWidth, g.smallWidth) && axisFits(g.srcHeight, g.smallHeight);
}

int planExactDownscale(const FilterGeometry& g, DownscaleWorkGroup workGroup,
                       DownscalePlan* plan) {
    // Checked before the reset, so a refusal leaves the plan as it was. The reset drops any table
    // left by a failed planDownscale, which would otherwise add a params block to the text and a
    // size to paramsBlockSize.
    if (!exactAreaDownscaleFits(g)) return kPipelineFailed;
    *plan = DownscalePlan{};
    plan->body = DownscaleBody::kExactArea;
    plan->workGroup = workGroup;
    plan->outputFormat = g.floatInputScale ? GL_RGBA32F : GL_RGBA8;
    plan->inputForm = g.inputForm;
    plan->params[0] = g.srcWidth;
    plan->params[1] = g.srcHeight;
    plan->params[2] = g.smallWidth;
    plan->params[3] = g.smallHeight;
    plan->paramCount = 4;
    plan->source = assembleDownscaleSource(*plan, bodyText(plan->body));
    return 0;
}

int planRequestDownscale(const FilterGeometry& g, DownscaleWorkGroup workGroup,
                         const AreaTableFunction& areaTable, GLint64 maxUniformBlockSize,
                         DownscalePlan* plan) {
    if (!g.exactAreaFallback)
        return planDownscale(g, workGroup, areaTable, maxUniformBlockSize, plan);
    // Any nonzero status leads to the exact plan. If that does not fit either, the caller gets
    // kPipelineFailed and not the table's status.
    if (planDownscale(g, workGroup, silentAreaTable, maxUniformBlockSize, plan) == 0) return 0;
    return planExactDownscale(g, workGroup, plan);
}

GLsizeiptr paramsBlockSize(const DownscalePlan& plan) {
    return kParamsEntryBytes *
           static_cast<GLsizeiptr>(plan.widthTable.size() + plan.heightTable.size());
}

void bindDownscaleParams(DownscaleStage& stage) {
    const DownscalePlan& plan = stage.plan;
    const GLuint program = stage.program.get();
    const GLsizeiptr size = paramsBlockSize(plan);
    if (size > 0) {
        // A storage block's binding is declared in the text.
        const GLenum target = plan.storageBlock ? GL_SHADER_STORAGE_BUFFER : GL_UNIFORM_BUFFER;
        if (!plan.storageBlock)
            glUniformBlockBinding(program, glGetUniformBlockIndex(program, "filter_params"),
                                  kParamsBindingPoint);
        // Made once and kept by the stage; later calls only give it new storage.
        if (!stage.paramsBuffer) stage.paramsBuffer = genBuffer();
        const GLuint buffer = stage.paramsBuffer.get();
        glBindBuffer(target, buffer);
        // Allocates room for both tables at once, so the bound range and the two partial uploads
        // below stay inside the buffer.
        glBufferData(target, size, nullptr, GL_STATIC_DRAW);
        glBindBuffer(target, 0);
        glBindBufferRange(target, kParamsBindingPoint, buffer, 0, size);
        glBindBuffer(target, buffer);
        // The width table first, the height table right after it (vec4 stride
        // 16 in std140 and std430 alike).
        const GLsizeiptr widthBytes =
            kParamsEntryBytes * static_cast<GLsizeiptr>(plan.widthTable.size());
        if (widthBytes > 0) glBufferSubData(target, 0, widthBytes, plan.widthTable.data());
        if (!plan.heightTable.empty()) {
            // Starts where the width table ends: 100 width entries put it at byte 1600, just where
            // h_params_info follows w_params_info[100].
            glBufferSubData(target, widthBytes,
                            kParamsEntryBytes * static_cast<GLsizeiptr>(plan.heightTable.size()),
                            plan.heightTable.data());
        }
        // Clears only the general binding; the indexed one made by glBindBufferRange stays for the
        // dispatch.
        glBindBuffer(target, 0);
    }
    // The glUniform calls act on the current program, so the stage's program must be in use by
    // now.
    setDownscaleUniform(program, plan);
}

void dispatchDownscale(const DownscaleStage& stage, GLuint inputTexture, GLuint inputScaleTexture,
                       const FilterGeometry& g, const GLuint* inputSampler,
                       const GLuint* planeTextures, const ExternalSampling* external) {
    const DownscaleWorkGroup group = stage.plan.workGroup;
    if (external != nullptr)
        bindExternalSampler(stage.program.get(), 0, "externalInput", inputTexture, inputSampler,
                            *external);
    else
        bindSampler(stage.program.get(), 0, "srcTexture", inputTexture, inputSampler);
    static const char* const kPlaneSamplers[] = {"srcPlane1", "srcPlane2"};
    // Texture 0 is bound above, so texture i takes planeTextures[i - 1]. The array must be given
    // when the form has more than one texture, and the names allow three in all.
    for (int i = 1; i < stage.plan.inputForm->textureCount; ++i)
        bindSampler(stage.program.get(), kFormPlaneUnit + i - 1, kPlaneSamplers[i - 1],
                    planeTextures[i - 1], inputSampler);
    glBindImageTexture(kDownscaleImageUnit, inputScaleTexture, 0, GL_FALSE, 0, GL_WRITE_ONLY,
                       stage.plan.outputFormat);
    // Rounds up so that the edge is covered: 250 pixels in groups of 4 take 63 groups, or 252
    // invocations, the last two outside the image.
    glDispatchCompute((g.smallWidth + group.x - 1) / group.x,
                      (g.smallHeight + group.y - 1) / group.y, 1);
    // Without this barrier, later image loads or texture fetches might not see the stored pixels.
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
}

}  // namespace guide_pipeline
}  // namespace velmora
