#pragma once

// A caller's pixel format as data: what every stage needs of it, in one
// record per format (one file each in this folder), looked up once at the
// door. A stage asks the record how to upload a plane, read a pixel or a row
// segment in GLSL, store and read back a result; none switches on the format.
// docs/formats.md says what a new format provides. Internal to the library.

#include <cstddef>
#include <cstdint>

#include <GLES3/gl31.h>

namespace velmora {
namespace guide_pipeline {

constexpr int kMaxPlanes = 3;

struct ImageView;
struct OutputView;

// One plane of the caller's pixels as the format lays it out.
struct PlaneFormat {
    int bytesPerPixel;  // the plane's own pixel stride
    int sizeShift;      // 0: the frame's size; 1: half of it, rounded up (4:2:0 chroma)
};

// GL storage of a texture and how its texels go up and come back.
struct TexelFormat {
    GLint internalFormat;
    GLenum format;
    GLenum type;
    int bytes;  // a texel's
};

// How a plane's rows reach its texture of a kept pipeline.
enum class RowUpload {
    kStraight,  // GL walks the caller's rows where a pixel store describes them, else staged
    kStaged,    // converted on the CPU into texel rows, a band at a time
    kAsBytes,   // the rows' bytes as four-byte RGBA8 texels (no widening)
    // A plane's pixels as they are, one texel of the texture's own size
    // (R8, RG8) a pixel: straight where a pixel store describes the rows,
    // else copied tight (an interleaved plane's pointer is its lower one).
    kPlaneBytes,
};

// One texture of a form: the caller's plane it holds and that plane's size
// (PlaneFormat::sizeShift), its storage, its width in texels for a plane
// `width` pixels wide, how its rows go up.
struct FormTexture {
    int plane;
    int sizeShift;
    TexelFormat texel;
    int (*texelsPerRow)(int width);
    RowUpload upload;
};

// Stages one texel row of a form's texture from row `y` of the caller's image
// (every plane in reach, so that a texture may draw on several).
using StageRowFn = void (*)(const ImageView& image, int y, uint8_t* texels);

// How an input is held on the GPU where the compute downscale and the compute
// combine read it. Texture 0 is bound as `srcTexture` (downscale) and
// `inputTexture` (combine); texture i > 0 as `srcPlane<i>` and `inputPlane<i>`
// on the units of kFormPlaneUnit.
struct InputForm {
    const char* name;
    int textureCount;
    FormTexture textures[kMaxPlanes];
    // Staged rows of texture 0; null: the format's own widening (toRgbaRow).
    StageRowFn stageRow;
    // GLSL that defines `vec3 fetch(ivec2 pixel)`, a pixel's colour 0..1 (the
    // downscale's bodies declare `srcTexture` before it).
    const char* readPixel;
    // GLSL that declares `inputTexture` (and its planes) and defines
    //     void inputRowAt(highp ivec2 origin, out vec4 pixels[4])
    // the four pixels of a row from `origin` (x a multiple of 4; rgb the
    // colour, a the alpha or 1; pixels past the row's end hold any value).
    const char* readRow;
    // The swizzle the quad passes read texture 0's colour with, where it is
    // not its rgb: "rrr" for a host's one-channel texture, read as grey
    // without a change to the texture's own state (null: rgb).
    const char* quadChannels = nullptr;
    // GLSL that defines
    //     vec3 footprintMean(ivec2 first, ivec2 last, vec3 wx, vec3 wy, float area)
    // the mean colour of the pixels [first, last], pixel (x, y) weighing
    // weight(x, wx) * weight(y, wy) with w.x the first's weight of an axis,
    // w.y (added) the last's and w.z an inner one's, over `area`, their sum:
    // for a format whose neighbouring pixels share their reads (after
    // readPixel, which it may call). Null: the downscale sums fetch() itself.
    const char* readFootprint = nullptr;
};
// Pixels inputRowAt gives (four pixels of packed RGB8 rows are three texels).
constexpr int kInputRowPixels = 4;
// Units of textures 1 and 2 of a form (clear of the passes' and the models' units).
constexpr int kFormPlaneUnit = 6;

// How the compute combine stores a result and the read-back brings it back:
// one texture, image unit 0 of the combine. A format of several planes keeps
// RGBA8 texels there and splits them into its planes as it converts the rows
// (copiedAsBytes false), two rows at a time where its chroma needs them.
struct ResultForm {
    const char* name;
    FormTexture texture;
    // GLSL declaring the image "resultImage".
    const char* images;
    // Either `pixel`, the stored vec4 of `colours[i]` and `alphas[i]`, one
    // texel a pixel; or `storeRow`, GLSL defining
    //     void storeRow(int x, int y, vec3 colours[kColumns], float alphas[kColumns])
    const char* pixel;
    const char* storeRow;
    // Values kept as computed (float formats); else clamped to 0..1.
    bool unclamped;
    // True: the texture's rows are the bytes of the caller's plane 0, copied
    // as they are; false: RGBA8 texels converted by the format's fromRgbaRows.
    bool copiedAsBytes;
};

// What the stages need of one caller format.
struct PixelFormat {
    int id;            // GUIDE_FILTER_GPU_*
    const char* name;  // as callers spell it
    int channels;      // colour channels: 3, or 1 for a map
    bool alpha;        // a fourth channel: an output takes the input's, or the maximum
    bool yuv;          // colorSpace and range are read
    int planeCount;
    PlaneFormat planes[kMaxPlanes];
    // Per call: texture 0 made straight from the caller's rows with this
    // storage where a pixel store describes them (null: always staged).
    const TexelFormat* straight;
    // RGBA8 texels of row `y` of the caller's image (staged uploads).
    StageRowFn toRgbaRow;
    // Rows [first, first + count) of RGBA8 texels `pitch` bytes apart into the
    // caller's output; an even count except at the image's end.
    void (*fromRgbaRows)(const uint8_t* rgba, size_t pitch, const OutputView& output, int first,
                         int count);
    // Per call: read back straight in this format and type when the context
    // offers them (null: through RGBA8).
    const TexelFormat* readStraight;
    const InputForm* input;    // a kept pipeline's input
    const ResultForm* result;  // a kept pipeline's result
};

// The record of `id`, null for an unknown one.
const PixelFormat* pixelFormatOf(int id);
// Every format, for the tools that list what the library generates.
int pixelFormatCount();
const PixelFormat& pixelFormatAt(int index);

// The forms every format may fall back to: RGBA8 texels a pixel as input
// (what the quad passes sample, and host textures); opaque RGBA8 as result
// (a host's texture).
extern const InputForm kRgbaTexelsInput;
extern const ResultForm kOpaqueRgbaResult;
// A camera's external texture of the host's (formats/external_texture.cpp):
// texels fetched, or sampled through a transform that does not keep centres.
extern const InputForm kExternalSampledInput;
// A host's one-channel texture (GL_R8, GL_R16F) as the input: fetched as grey
// (formats/one_channel.cpp).
extern const InputForm kHostGreyTexelsInput;
// The texels fetched at turn 0 to 7 (kTexelTurns of shaders/external_input.h).
const InputForm& externalTexelsInput(int turn);
bool isExternalInput(const InputForm* form);

// How a session holds `image` where the compute stages read it: its format's
// form, or for YUV 4:2:0 the form of its chroma layout and matrix.
const InputForm* inputFormOf(const ImageView& image);
// The YUV 4:2:0 forms, one per chroma layout and matrix (formats/yuv420.cpp).
const InputForm* yuv420InputFormOf(const ImageView& image);
int yuv420InputFormCount();
const InputForm& yuv420InputFormAt(int index);

// A plane's size for a frame of `size`.
inline int planeSize(int sizeShift, int size) { return (size + (1 << sizeShift) - 1) >> sizeShift; }
inline int planeSize(const PlaneFormat& plane, int size) { return planeSize(plane.sizeShift, size); }
inline int texelsAsWide(int width) { return width; }

}  // namespace guide_pipeline
}  // namespace velmora
