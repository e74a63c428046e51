/*
 * Makes altered copies of a photo, such as grey, tinted, brightened or recompressed ones, and
 * shrinks photos to a given width. The per-pixel variants pass a formula to mapped, which rounds
 * and clamps what it returns, while the JPEG variant encodes and decodes a grey copy in memory.
 * photoVariants pairs each function with its label.
 */
#include "photo_variants.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cpu_colour_filter.h"

namespace fidelity {
namespace {

using velmora_tools::RgbImage;

unsigned char byteOf(double v) {
    // The clamp comes before the cast because converting an out-of-range double to a byte is
    // undefined.
    return static_cast<unsigned char>(std::clamp(std::nearbyint(v), 0.0, 255.0));
}

double lumaOf(const unsigned char* rgb) {
    return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
}

// Each pixel's channels as `map` makes them from its bytes and its luma.
template <typename Map>
RgbImage mapped(const RgbImage& photo, Map map) {
    RgbImage out = photo;
    for (size_t p = 0; p < photo.pixels.size(); p += 3) {
        const unsigned char* in = &photo.pixels[p];
        // Luma is rounded once per pixel, so the three channels work from the same whole number.
        const double luma = std::nearbyint(lumaOf(in));
        for (int c = 0; c < 3; ++c) out.pixels[p + c] = byteOf(map(in[c], luma, c));
    }
    return out;
}

RgbImage grey(const RgbImage& photo) {
    return mapped(photo, [](double, double luma, int) { return luma; });
}

RgbImage muted(const RgbImage& photo, double saturation) {
    // At saturation 0.03, pure red (255, 0, 0) has luma 76 and becomes (81, 74, 74).
    return mapped(photo, [saturation](double v, double luma, int) {
        return luma + saturation * (v - luma);
    });
}
RgbImage saturation3(const RgbImage& photo) { return muted(photo, 0.03); }
RgbImage saturation10(const RgbImage& photo) { return muted(photo, 0.10); }

// Grey times a warm tint: an old print.
RgbImage sepia(const RgbImage& photo) {
    static const double tint[3] = {1.0, 0.84, 0.62};
    return mapped(photo, [](double, double luma, int c) { return luma * tint[c]; });
}

// Through libjpeg at quality 80 with its default 2x2 chroma (4:2:0) and back.
RgbImage jpegRoundTrip(const RgbImage& photo, int quality) {
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    // libjpeg's standard handler prints a fatal error and exits the process, so the calls below
    // need no status checks.
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    // With a null buffer and zero size, libjpeg allocates the memory itself and the caller must
    // free it; both values are final only after jpeg_finish_compress.
    jpeg_mem_dest(&c, &bytes, &size);
    c.image_width = static_cast<JDIMENSION>(photo.width);
    c.image_height = static_cast<JDIMENSION>(photo.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first, and they reset the quality, so
    // that is set after.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(
            &photo.pixels[static_cast<size_t>(c.next_scanline) * photo.width * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);

    jpeg_decompress_struct d{};
    d.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes, size);
    jpeg_read_header(&d, TRUE);
    // Reading the header chooses a default output colour space, so the override goes between it
    // and the start of decoding.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    // The copy supplies the dimensions and a buffer of the right size; decoding overwrites its
    // pixels.
    RgbImage out = photo;
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &out.pixels[static_cast<size_t>(d.output_scanline) * out.width * 3];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    // The decoder reads from this buffer, so it is freed only once decoding is over.
    std::free(bytes);
    return out;
}
RgbImage jpegGrey(const RgbImage& photo) { return jpegRoundTrip(grey(photo), 80); }

// One stop brighter: the highlights clip in one channel before the others.
RgbImage plusOneStop(const RgbImage& photo) {
    // For example (200, 100, 50) becomes (255, 200, 100): red clips and the hue shifts.
    return mapped(photo, [](double v, double, int) { return 2.0 * v; });
}

}  // namespace

const std::vector<Variant>& photoVariants() {
    static const std::vector<Variant> variants = {
        {"grey", grey},
        {"saturation 3 %", saturation3},
        {"saturation 10 %", saturation10},
        {"sepia", sepia},
        {"grey, JPEG q80 4:2:0", jpegGrey},
        {"+1 stop (clipped)", plusOneStop},
    };
    return variants;
}

RgbImage resizedToWidth(const RgbImage& photo, int width) {
    // Photos are never enlarged; one already narrow enough comes back as an unchanged copy.
    if (photo.width <= width) return photo;
    // The height keeps the aspect ratio to the nearest pixel: 4000x3000 at width 1000 gives 750.
    const int height = static_cast<int>(std::lround(static_cast<double>(photo.height) * width / photo.width));
    const velmora_test::ColourPlanes planes = velmora_test::areaDownscale(
        velmora_test::planesOf(photo.pixels.data(), photo.width, photo.height,
                               static_cast<size_t>(photo.width) * 3, 3),
        width, height);
    return {width, height, velmora_test::toRgb8(planes)};
}

}  // namespace fidelity
