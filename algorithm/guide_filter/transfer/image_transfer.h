#pragma once

// Moving images between the caller's buffers and the filter's textures, as
// the images' format records say (formats/). Internal to the library.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <GLES3/gl31.h>

#include "algorithm/guide_filter/formats/image_views.h"
#include "algorithm/velmora_status.h"
#include "common/gl_object.h"

namespace velmora {
namespace guide_pipeline {

// Uploads caller images: straight from the caller's rows where GL can read
// them as they are, else through rows staged (converted, or copied) and
// uploaded a band of rows at a time. The pixel store is at its defaults
// (alignment 4, no row length) again afterwards.
class ImageUpload {
public:
    // Defines `texture` (bound, left bound) from the image, one texel a
    // pixel: in the format's straight storage where a pixel store describes
    // the caller's rows, else RGBA8 rows staged by the format; linear
    // filtering, clamped to the edge.
    void define(GLuint texture, const ImageView& image);
    // Replaces the pixels of `texture`, the form's texture `t` with its
    // storage, from the image's plane t.plane as t.upload says. Rows that go
    // up as their bytes are read straight from the caller's rows where GL can
    // read them as four-byte texels (never reading past a row's bytes in the
    // last row), the others copied into a band. `stage`: the form's staging
    // of texture 0, null for the format's own.
    void replace(GLuint texture, const ImageView& image, const FormTexture& t,
                 StageRowFn stage = nullptr);

private:
    // How band rows are made: staged by a function, or the plane's bytes.
    struct Staging {
        StageRowFn stage;  // null: the bytes of plane `plane`
        int plane;
        int texels;  // a texel row's
        int height;  // rows of the plane
        const TexelFormat* texel;  // the texture's (null: RGBA8)
    };
    // Rows [first, height) of a kPlaneBytes texture's plane, copied tight.
    void uploadPlaneRows(const Plane<const uint8_t>& plane, const FormTexture& t, int texels,
                         int height, int first);
    // Rows [first, height) into the bound texture, band by band through rows_.
    void uploadBands(const ImageView& image, const Staging& staging, int first);
    // Rows [first, first + count) of the image staged in rows_, one texel
    // row of the texture each.
    const uint8_t* stagedRows(const ImageView& image, const Staging& staging, int first,
                              int count);
    std::vector<uint8_t> rows_;  // texel rows of the band being uploaded
};

// Reads the framebuffer's colour attachment 0 into `output`: straight in the
// format's read-back storage when the context offers it and a pixel store
// describes the output's rows, else as RGBA converted by the format. 0, or
// kPipelineFailed with `output` untouched when a GL error is pending or the
// read fails.
int readBackDirect(GLuint framebuffer, const OutputView& output);

// Reads through a pixel pack buffer kept across frames, one band of rows at a
// time (the buffer holds one band). The framebuffer holds texture 0 of
// `form` from its first column: the output's own bytes, copied row by row,
// or RGBA8 texels that the output's format converts. `resultValid` is asked
// once the first band is mapped, before `output` is written: on
// kPipelineFailed the output is untouched when the first band failed, and
// holds the frame's result in the rows before the band that failed otherwise.
class PackBufferReadBack {
public:
    int read(GLuint framebuffer, const OutputView& output, const ResultForm& form,
             const std::function<bool()>& resultValid);
    // Forgets the buffer without deleting it (its context is gone).
    void abandon() { buffer_.release(); }

private:
    // Rows [first, first + count), `texels` wide, through the bound buffer into `output`;
    // false when GL fails or `resultValid` (when given) says no.
    bool readBand(const OutputView& output, const ResultForm& form, int texels, int first,
                  int count, const std::function<bool()>& resultValid);
    GlBuffer buffer_;
    GLsizeiptr size_ = 0;
    std::vector<uint8_t> converted_;  // a band of a format that converts rows
};

}  // namespace guide_pipeline
}  // namespace velmora
