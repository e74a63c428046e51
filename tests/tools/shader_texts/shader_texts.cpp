// Writes every GLSL text the library can generate into a directory, one file
// per text, named <name>.<stage> (vert, frag, comp): the quad pass texts, and
// the compute downscale of each body for a table of size pairs, at both
// work-group sizes, with the weight tables in a uniform block and, where they
// exceed the OpenGL ES 3.1 minimum of a uniform block, in a storage block,
// storing 8 bits or (the box windows') 32-bit floats, reading the input one
// texel a pixel or as the session's packed RGB8 rows; the box windows' texts;
// and the session's compute combine of each model, store and input layout.
// scripts/lib/glsl.sh compiles them with glslangValidator.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "algorithm/guide_filter/downscale/area_params.h"
#include "algorithm/guide_filter/downscale/downscale_program.h"
#include "algorithm/guide_filter/passes/quad_passes.h"
#include "algorithm/guide_filter/shaders/box_model_shaders.h"
#include "algorithm/guide_filter/shaders/grid_model_shaders.h"
#include "algorithm/guide_filter/combine/compute_combine.h"
#include "algorithm/guide_filter/formats/pixel_format.h"
#include "algorithm/guide_filter/shaders/external_input.h"
#include "algorithm/guide_filter/shaders/gpu_guide_filter_shaders.h"
#include "algorithm/velmora_gpu_image.h"

namespace {

namespace pipeline = velmora::guide_pipeline;

struct SizePair {
    int srcWidth, srcHeight, smallWidth, smallHeight;
};

// Every body, tables short and at their longest, and pairs whose tables
// exceed 16 KiB (a storage block at the minimum).
const SizePair kPairs[] = {
    {1920, 1080, 640, 360},   {1080, 1920, 480, 960},   {1920, 1080, 960, 480},
    {1080, 1920, 480, 1080},  {4000, 3000, 1000, 750},  {4000, 3000, 1440, 1080},
    {1920, 1080, 1021, 577},  {4000, 3000, 1499, 1125}, {4000, 3000, 1333, 1000},
    {4000, 3000, 1501, 750},  {1920, 1080, 1919, 1079}, {7, 5, 3, 2},
    {4001, 6, 1600, 3},       {13803, 10, 13271, 9},
};
const pipeline::DownscaleWorkGroup kGroups[] = {{4, 4}, {32, 4}};
const long long kUniformBlockLimits[] = {16384, 65536};

int tables(int srcSize, int dstSize, int maxSmallBlockCount,
           std::vector<velmora::SGuideFilterParamsInfo>& paramsInfo, int* smallBlockCount,
           int* bigBlockPixelCount, int* bigBlockCount) {
    return pipeline::calcAreaParams(srcSize, dstSize, maxSmallBlockCount,
                                    paramsInfo, smallBlockCount, bigBlockPixelCount,
                                    bigBlockCount, nullptr);
}

bool write(const std::string& directory, const std::string& name, const std::string& text) {
    std::ofstream file(directory + "/" + name);
    file << text;
    return static_cast<bool>(file);
}

// The plan a request of the extended API gets, for a context of `limit`; with
// `floatOutput` the box windows' (an rgba32f image); reading the input as
// `input` holds it (texels a pixel, the session's packed RGB8 rows, a camera's
// external texture).
enum class Input { kTexels, kPacked, kExternal, kExternalUpright, kExternalSampled };
std::string downscaleText(const SizePair& p, pipeline::DownscaleWorkGroup group, long long limit,
                          bool floatOutput, Input input, std::string* body) {
    pipeline::FilterGeometry g;
    g.floatInputScale = floatOutput;
    if (input == Input::kPacked) g.inputForm = pipeline::pixelFormatOf(GUIDE_FILTER_GPU_RGB8)->input;
    // A quarter turn (both axes' fetches rewritten) and the upright texels.
    if (input == Input::kExternal)
        g.inputForm = &pipeline::externalTexelsInput(velmora::kTurnSwapsAxes | velmora::kTurnFlipsX);
    if (input == Input::kExternalUpright) g.inputForm = &pipeline::externalTexelsInput(0);
    if (input == Input::kExternalSampled) g.inputForm = &pipeline::kExternalSampledInput;
    g.srcWidth = p.srcWidth;
    g.srcHeight = p.srcHeight;
    g.smallWidth = p.smallWidth;
    g.smallHeight = p.smallHeight;
    pipeline::DownscalePlan plan;
    if (pipeline::planDownscale(g, group, tables, limit, &plan) != 0 &&
        pipeline::planExactDownscale(g, group, &plan) != 0)
        return "";
    const char* const kBodies[] = {"divide", "width", "height", "both", "exact"};
    *body = kBodies[static_cast<int>(plan.body)];
    if (plan.storageBlock) *body += "_storage";
    if (floatOutput) *body += "_float";
    if (input == Input::kPacked) *body += "_packed";
    if (input == Input::kExternal) *body += "_external";
    if (input == Input::kExternalUpright) *body += "_external_upright";
    if (input == Input::kExternalSampled) *body += "_external_sampled";
    return plan.source;
}

// The downscale text of one plan into `directory`; false when the pair has
// none or the file cannot be written.
bool writeDownscale(const std::string& directory, const SizePair& p,
                    pipeline::DownscaleWorkGroup group, long long limit, bool floatOutput,
                    Input input) {
    std::string body;
    const std::string text = downscaleText(p, group, limit, floatOutput, input, &body);
    if (text.empty()) {
        std::fprintf(stderr, "%dx%d -> %dx%d has no downscale\n", p.srcWidth, p.srcHeight,
                     p.smallWidth, p.smallHeight);
        return false;
    }
    const std::string name = "downscale_" + std::to_string(p.srcWidth) + "x" +
                             std::to_string(p.srcHeight) + "_" + std::to_string(p.smallWidth) +
                             "x" + std::to_string(p.smallHeight) + "_" + std::to_string(group.x) +
                             "x" + std::to_string(group.y) + "_" + body + ".comp";
    return write(directory, name, text);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string directory = argv[1];
    struct Named {
        const char* name;
        const char* text;
    };
    const Named quads[] = {
        {"quad.vert", velmora::QUAD_VERTEX_SHADER},
        {"copy.frag", velmora::COPY_FRAGMENT_SHADER},
        {"mean.frag", velmora::MEAN_FRAGMENT_SHADER},
        {"mean_bits.frag", velmora::MEAN_BITS_FRAGMENT_SHADER},
        {"small_a.frag", velmora::SMALL_A_FRAGMENT_SHADER},
        {"small_b_blur.frag", velmora::SMALL_B_BLUR_FRAGMENT_SHADER},
        {"small_b_blur_bits.frag", velmora::SMALL_B_BLUR_BITS_FRAGMENT_SHADER},
        {"result.frag", velmora::RESULT_FRAGMENT_SHADER},
        {"a_and_b.frag", velmora::A_AND_B_FRAGMENT_SHADER},
        {"a_and_b_bits.frag", velmora::A_AND_B_BITS_FRAGMENT_SHADER},
        {"a_and_b_truncated.frag", velmora::A_AND_B_TRUNCATED_FRAGMENT_SHADER},
        {"a_and_b_bits_truncated.frag", velmora::A_AND_B_BITS_TRUNCATED_FRAGMENT_SHADER},
        {"means_of_coefficients.frag", velmora::MEANS_OF_COEFFICIENTS_FRAGMENT_SHADER},
        {"means_of_coefficients_bits.frag", velmora::MEANS_OF_COEFFICIENTS_BITS_FRAGMENT_SHADER},
        {"fetched_result.frag", velmora::FETCHED_RESULT_FRAGMENT_SHADER},
        {"box_combine.frag", velmora::BOX_COMBINE_FRAGMENT_SHADER},
        {"box_map_combine.frag", velmora::BOX_MAP_COMBINE_FRAGMENT_SHADER},
        {"box_statistics_rows.comp", velmora::BOX_STATISTICS_ROWS_SHADER},
        {"box_coefficients.comp", velmora::BOX_COEFFICIENTS_SHADER},
        {"box_coefficient_rows.comp", velmora::BOX_COEFFICIENT_ROWS_SHADER},
        {"box_coefficient_means.comp", velmora::BOX_COEFFICIENT_MEANS_SHADER},
        {"box_direct_coefficients.comp", velmora::BOX_DIRECT_COEFFICIENTS_SHADER},
        {"box_direct_means.comp", velmora::BOX_DIRECT_MEANS_SHADER},
        {"external_frame_copy_sampled.comp", velmora::kSampledExternalTexts.copyFrame},
        {"grid_combine.frag", velmora::GRID_COMBINE_FRAGMENT_SHADER},
        {"grid_splat.comp", velmora::GRID_SPLAT_SHADER},
        {"grid_global_fit.comp", velmora::GRID_GLOBAL_FIT_SHADER},
        {"grid_start.comp", velmora::GRID_START_SHADER},
        {"grid_reduce.comp", velmora::GRID_REDUCE_SHADER},
        {"grid_apply.comp", velmora::GRID_APPLY_SHADER},
        {"grid_update.comp", velmora::GRID_UPDATE_SHADER},
        {"grid_direction.comp", velmora::GRID_DIRECTION_SHADER},
        {"grid_store.comp", velmora::GRID_STORE_SHADER},
        {"grid_restrict.comp", velmora::GRID_RESTRICT_SHADER},
        {"grid_prolong.comp", velmora::GRID_PROLONG_SHADER},
        {"grid_solve_small.comp", velmora::GRID_SOLVE_SMALL_SHADER},
    };
    int written = 0;
    for (const Named& q : quads) {
        if (!write(directory, q.name, q.text)) return 1;
        ++written;
    }
    // The external frame's copy at every turn of its texels.
    for (int t = 0; t < velmora::kTexelTurns; ++t) {
        if (!write(directory, "external_frame_copy_turn" + std::to_string(t) + ".comp",
                   velmora::fetchedExternalTexts(t).copyFrame))
            return 1;
        ++written;
    }
    // The quad texts that read the input, reading a host's one-channel texture as grey.
    for (const Named& q : quads) {
        const std::string grey =
            pipeline::textReadingInputAs(q.text, pipeline::kHostGreyTexelsInput.quadChannels);
        if (grey == q.text) continue;
        if (!write(directory, std::string("grey_input_") + q.name, grey)) return 1;
        ++written;
    }
    // The map fits' passes (the colour and per-channel ones are named above).
    const char* const kMapFits[] = {"map_colour", "map_luma"};
    const char* const kSteps[] = {"statistics_rows", "coefficients", "coefficient_rows",
                                  "coefficient_means", "direct_coefficients", "direct_means"};
    for (int f = 0; f < 2; ++f)
        for (int step = 0; step < 6; ++step) {
            const std::string name = std::string("box_") + kMapFits[f] + "_" + kSteps[step] + ".comp";
            const auto fit = static_cast<velmora::BoxFit>(static_cast<int>(velmora::BoxFit::kMapColour) + f);
            if (!write(directory, name, velmora::boxShaderText(fit, static_cast<velmora::BoxStep>(step))))
                return 1;
            ++written;
        }
    // Every combine a session may build: each model from each input form into
    // each result form.
    const char* const kModels[] = {"per_channel", "box_window", "bilateral_grid", "map"};
    static_assert(sizeof(kModels) / sizeof(kModels[0]) == velmora::kCombineModelCount,
                  "a name for every combine model");
    std::vector<const pipeline::InputForm*> inputs = {&pipeline::kRgbaTexelsInput,
                                                      &pipeline::kExternalSampledInput};
    for (int t = 0; t < velmora::kTexelTurns; ++t) inputs.push_back(&pipeline::externalTexelsInput(t));
    for (int i = 0; i < pipeline::yuv420InputFormCount(); ++i)
        inputs.push_back(&pipeline::yuv420InputFormAt(i));
    std::vector<const pipeline::ResultForm*> results = {&pipeline::kOpaqueRgbaResult};
    for (int f = 0; f < pipeline::pixelFormatCount(); ++f) {
        const pipeline::PixelFormat& format = pipeline::pixelFormatAt(f);
        if (std::find(inputs.begin(), inputs.end(), format.input) == inputs.end())
            inputs.push_back(format.input);
        results.push_back(format.result);
    }
    for (int m = 0; m < velmora::kCombineModelCount; ++m)
        for (size_t r = 0; r < results.size(); ++r)
            for (size_t i = 0; i < inputs.size(); ++i) {
                const std::string name = std::string("combine_") + kModels[m] + "_result" +
                                         std::to_string(r) + "_input" + std::to_string(i) +
                                         ".comp";
                if (!write(directory, name,
                           pipeline::computeCombineText(static_cast<velmora::CombineModel>(m),
                                                        *inputs[i], *results[r])))
                    return 1;
                ++written;
            }
    for (const SizePair& p : kPairs)
        for (const pipeline::DownscaleWorkGroup& group : kGroups)
            for (long long limit : kUniformBlockLimits)
                for (bool floatOutput : {false, true})
                    for (Input input : {Input::kTexels, Input::kPacked, Input::kExternal,
                                        Input::kExternalUpright, Input::kExternalSampled}) {
                        if (!writeDownscale(directory, p, group, limit, floatOutput, input))
                            return 1;
                        ++written;
                    }
    std::printf("%d texts in %s\n", written, directory.c_str());
    return 0;
}
