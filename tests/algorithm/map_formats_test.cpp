// One-channel images (R8, R16, R16F, R32F): a map guided by a colour photo,
// a colour guide over a grey photo, a map over a grey photo, against the
// double-precision model of tests/support, per call and on a session, on
// page-end buffers with padded rows and odd sizes, both models, radius 1, 2
// and 8; a constant map stays constant, a map that is an affine function of
// the photo's channels comes back, a float map keeps its unit; the output
// must have the guide's channels.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "cpu_colour_filter.h"
#include "cpu_map_filter.h"
#include "fault_free_test.h"
#include "guarded_buffer.h"

using velmora_test::GuardedBuffer;
using velmora_test::MapPlanes;

namespace {

constexpr int kRgb = GUIDE_FILTER_GPU_RGB8;
constexpr int kR8 = GUIDE_FILTER_GPU_R8;
constexpr int kR16 = GUIDE_FILTER_GPU_R16;
constexpr int kR16f = GUIDE_FILTER_GPU_R16F;
constexpr int kR32f = GUIDE_FILTER_GPU_R32F;
constexpr int kColour = GUIDE_FILTER_GPU_MODEL_COLOR;
constexpr int kPerChannel = GUIDE_FILTER_GPU_MODEL_PER_CHANNEL;
constexpr unsigned char kSentinel = 0xA5;

int channelsOf(int format) { return format == kRgb ? 3 : 1; }
int bytesOf(int format) {
    switch (format) {
        case kRgb: return 3;
        case kR8: return 1;
        case kR32f: return 4;
        default: return 2;
    }
}
bool isFloat(int format) { return format == kR16f || format == kR32f; }

// A frame of `format` on a buffer that ends at a page boundary, rows
// `padding` bytes longer than their pixels, every byte kSentinel first.
struct Frame {
    std::unique_ptr<GuardedBuffer> buffer;
    GuideFilterGpuFrame frame{};

    Frame(int width, int height, int format, int padding) {
        const int rowBytes = width * bytesOf(format);
        const size_t size = static_cast<size_t>(height - 1) * (rowBytes + padding) + rowBytes;
        buffer = std::make_unique<GuardedBuffer>(size);
        std::memset(buffer->data(), kSentinel, size);
        frame.structSize = sizeof(frame);
        frame.width = width;
        frame.height = height;
        frame.pixelFormat = format;
        frame.planes[0] = {buffer->data(), rowBytes + padding, 0};
    }
    unsigned char* at(int x, int y) const {
        return buffer->data() + static_cast<size_t>(y) * frame.planes[0].rowStride +
               static_cast<size_t>(x) * bytesOf(frame.pixelFormat);
    }
    // Padding bytes that are no longer kSentinel.
    int touchedPadding() const {
        int touched = 0;
        const int rowBytes = frame.width * bytesOf(frame.pixelFormat);
        for (int y = 0; y + 1 < frame.height; ++y)
            for (int i = rowBytes; i < frame.planes[0].rowStride; ++i)
                touched += buffer->data()[static_cast<size_t>(y) * frame.planes[0].rowStride + i] != kSentinel;
        return touched;
    }
};

// `planes` stored in `format` (integer formats rounded to their steps, floats as they are).
Frame frameOf(const MapPlanes& planes, int format, int padding) {
    Frame f(planes.width, planes.height, format, padding);
    for (int y = 0; y < planes.height; ++y)
        for (int x = 0; x < planes.width; ++x) {
            unsigned char* p = f.at(x, y);
            for (int c = 0; c < planes.channels; ++c) {
                const double v = planes.at(x, y, c);
                if (format == kRgb || format == kR8) {
                    p[c] = static_cast<unsigned char>(std::nearbyint(std::clamp(v, 0.0, 1.0) * 255));
                } else if (format == kR16) {
                    const uint16_t u = static_cast<uint16_t>(std::nearbyint(std::clamp(v, 0.0, 1.0) * 65535));
                    std::memcpy(p, &u, 2);
                } else if (format == kR16f) {
                    const uint16_t h = velmora_test::halfOf(static_cast<float>(v));
                    std::memcpy(p, &h, 2);
                } else {
                    const float value = static_cast<float>(v);
                    std::memcpy(p, &value, 4);
                }
            }
        }
    return f;
}

// The values a frame holds, as the model reads them.
MapPlanes planesOf(const Frame& f) {
    const GuideFilterGpuFrame& fr = f.frame;
    const size_t stride = static_cast<size_t>(fr.planes[0].rowStride);
    if (isFloat(fr.pixelFormat))
        return velmora_test::planesOfFloat(fr.planes[0].data, fr.width, fr.height, stride,
                                           fr.pixelFormat == kR16f);
    const int channels = channelsOf(fr.pixelFormat);
    return velmora_test::planesOfUnorm(fr.planes[0].data, fr.width, fr.height, stride, channels,
                                       fr.pixelFormat == kR16 ? 2 : 1, channels);
}

// A photo-like colour image: discs of colour over a gradient, and a little
// texture (of `period` pixels), running another way in each channel so that
// the channels do not move together.
constexpr double kWaves[3][2] = {{0.5, 0.9}, {0.9, -0.4}, {-0.3, 0.8}};
MapPlanes photo(int width, int height, double period = 7.0, double amplitude = 0.04) {
    MapPlanes p(width, height, 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = (x + 0.5) / width, v = (y + 0.5) / height;
            double rgb[3] = {0.2 + 0.5 * u, 0.3 + 0.4 * v, 0.6 - 0.3 * u};
            const double d1 = std::hypot(u - 0.35, v - 0.45), d2 = std::hypot(u - 0.7, v - 0.6);
            if (d1 < 0.22) rgb[0] = 0.9, rgb[1] = 0.25, rgb[2] = 0.2;
            if (d2 < 0.16) rgb[0] = 0.15, rgb[1] = 0.7, rgb[2] = 0.35;
            for (int c = 0; c < 3; ++c)
                p.at(x, y, c) = rgb[c] + amplitude * std::sin((kWaves[c][0] * x + kWaves[c][1] * y) * 6.28 / period + c);
        }
    return p;
}

MapPlanes greyOf(const MapPlanes& rgb) {
    MapPlanes g(rgb.width, rgb.height, 1);
    for (int y = 0; y < rgb.height; ++y)
        for (int x = 0; x < rgb.width; ++x)
            g.at(x, y, 0) = 0.299 * rgb.at(x, y, 0) + 0.587 * rgb.at(x, y, 1) + 0.114 * rgb.at(x, y, 2);
    return g;
}

// A soft key of the red disc's colour on the shrunk photo, times `scale`.
MapPlanes keyMap(const MapPlanes& shrunk, double scale) {
    MapPlanes m(shrunk.width, shrunk.height, 1);
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) {
            const double d = std::hypot(shrunk.at(x, y, 0) - 0.9, shrunk.at(x, y, 1) - 0.25);
            m.at(x, y, 0) = scale * std::clamp(1.0 - (d - 0.1) / 0.4, 0.0, 1.0);
        }
    return m;
}

// A colour guide over a grey photo: a warm tone of its values.
MapPlanes warmGuide(const MapPlanes& shrunkGrey) {
    MapPlanes m(shrunkGrey.width, shrunkGrey.height, 3);
    for (size_t i = 0; i < shrunkGrey.values.size(); ++i) {
        const double g = shrunkGrey.values[i];
        m.values[i * 3] = 0.05 + 0.9 * g;
        m.values[i * 3 + 1] = 0.02 + 0.8 * g;
        m.values[i * 3 + 2] = 0.6 * g;
    }
    return m;
}

enum class Path { kFrameEx, kSession };

int filter(Path path, GuideFilterGpuSession* session, const Frame& in, const Frame& guide,
           const Frame& out, int model, int radius, float eps = 1.0f) {
    GuideFilterGpuOptions options{};
    options.structSize = sizeof(options);
    options.eps = eps;
    options.model = model;
    options.radius = radius;
    return path == Path::kFrameEx
               ? guideFilterGpuFrameEx(&in.frame, &guide.frame, &out.frame, &options)
               : guideFilterGpuSessionProcessFrame(session, &in.frame, &guide.frame, &out.frame,
                                                   &options);
}

// The largest difference of the output's values from the model's, in units
// of `unit` (an 8-bit step of the map's range); integer formats against the
// model's rounded values.
double largestDifference(const Frame& out, const MapPlanes& model, double unit) {
    const MapPlanes got = planesOf(out);
    double largest = 0.0;
    const int format = out.frame.pixelFormat;
    const double steps = format == kR16 ? 65535.0 : 255.0;
    for (size_t i = 0; i < got.values.size(); ++i) {
        double expected = model.values[i];
        if (!isFloat(format)) expected = std::nearbyint(std::clamp(expected, 0.0, 1.0) * steps) / steps;
        largest = std::max(largest, std::fabs(got.values[i] - expected) / unit);
    }
    return largest * (1.0 - 1e-6);  // a whole step stays one
}

struct MapCase {
    const char* name;
    int inputFormat, guideFormat;  // the output in the guide's
    int srcWidth, srcHeight, smallWidth, smallHeight;
    int padding;
    int model, radius;
    double scale;  // of the map (a float map in metres)
    double tolerance;  // in 8-bit steps of the map's range
};

// Every format as input, guide and output, both models, radius 1 (the
// default 0 too), 2 and 8, padded and tight rows, odd sizes.
const MapCase kCases[] = {
    {"R8 mask, colour", kRgb, kR8, 161, 121, 40, 30, 3, kColour, 0, 1.0, 1.0},
    {"R8 mask, per-channel (luma)", kRgb, kR8, 97, 61, 33, 20, 0, kPerChannel, 0, 1.0, 1.0},
    {"R16 matte, colour, r 2", kRgb, kR16, 101, 75, 25, 19, 2, kColour, 2, 1.0, 0.25},
    {"R16F depth in metres, colour, r 8", kRgb, kR16f, 130, 98, 65, 49, 6, kColour, 8, 12.0, 0.25},
    {"R32F depth in metres, per-channel, r 2", kRgb, kR32f, 99, 67, 33, 22, 4, kPerChannel, 2,
     30.0, 0.25},
    {"R8 input, RGB guide, colour", kR8, kRgb, 111, 83, 37, 28, 1, kColour, 1, 1.0, 1.0},
    {"R16 input, RGB guide, per-channel", kR16, kRgb, 90, 60, 30, 20, 2, kPerChannel, 2, 1.0, 1.0},
    {"R16F input, R8 guide", kR16f, kR8, 77, 53, 26, 18, 2, kColour, 1, 1.0, 1.0},
    {"R32F input, R32F guide, r 8", kR32f, kR32f, 120, 90, 40, 30, 0, kPerChannel, 8, 1.0, 0.25},
};

using MapFormats = velmora_test::FaultFreeTest;

TEST(MapModel, GivesTheColourModelsPictureForThreeChannels) {
    // Two independent double-precision models of the same fits.
    const MapPlanes full = photo(45, 33);
    const MapPlanes shrunk = velmora_test::areaMean(full, 15, 11);
    MapPlanes guide = shrunk;
    for (double& v : guide.values) v = 0.8 * v * v + 0.1;
    velmora_test::ColourPlanes f(45, 33), s(15, 11), g(15, 11);
    f.values = full.values;
    s.values = shrunk.values;
    g.values = guide.values;
    for (auto [map, colour] : {std::pair{velmora_test::MapModel::kColour, velmora_test::BoxModel::kColour},
                               std::pair{velmora_test::MapModel::kPerChannel, velmora_test::BoxModel::kPerChannel}}) {
        const MapPlanes a = velmora_test::mapFilter({&full, &shrunk, &guide, map, 2, 1.0});
        const velmora_test::ColourPlanes b = velmora_test::boxFilter({&f, &s, &g, colour, 2, 1.0});
        for (size_t i = 0; i < a.values.size(); ++i) ASSERT_NEAR(a.values[i], b.values[i], 1e-9);
    }
}

TEST_F(MapFormats, MatchTheModelPerCallAndOnASession) {
    GuideFilterGpuSession* session = nullptr;
    ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0) << guideFilterGpuLastError();
    for (const MapCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const bool greyInput = channelsOf(c.inputFormat) == 1;
        const MapPlanes colourPhoto = photo(c.srcWidth, c.srcHeight);
        const Frame in = frameOf(greyInput ? greyOf(colourPhoto) : colourPhoto, c.inputFormat, c.padding);
        const MapPlanes full = planesOf(in);
        const MapPlanes shrunk = velmora_test::areaMean(full, c.smallWidth, c.smallHeight);
        const MapPlanes wanted = channelsOf(c.guideFormat) == 3
                                     ? warmGuide(shrunk)
                                     : keyMap(greyInput ? velmora_test::areaMean(colourPhoto, c.smallWidth, c.smallHeight) : shrunk, c.scale);
        const Frame guide = frameOf(wanted, c.guideFormat, c.padding + 1);
        const MapPlanes guidePlanes = planesOf(guide);
        const MapPlanes model = velmora_test::mapFilter(
            {&full, &shrunk, &guidePlanes,
             c.model == kColour ? velmora_test::MapModel::kColour : velmora_test::MapModel::kPerChannel,
             std::max(c.radius, 1), 1.0});
        for (Path path : {Path::kFrameEx, Path::kSession}) {
            SCOPED_TRACE(path == Path::kFrameEx ? "guideFilterGpuFrameEx" : "session");
            const Frame out(c.srcWidth, c.srcHeight, c.guideFormat, c.padding);
            ASSERT_EQ(filter(path, session, in, guide, out, c.model, c.radius), 0)
                << guideFilterGpuLastError();
            const double d = largestDifference(out, model, c.scale / 255.0);
            EXPECT_LE(d, c.tolerance);
            EXPECT_EQ(out.touchedPadding(), 0);
        }
    }
    guideFilterGpuSessionDestroy(session);
}

// Maps whose fit is known without the model: a constant stays that constant,
// and an affine function of the photo's channels comes back as that function
// of the full-size photo (within an 8-bit step; its texture wide enough to be
// seen at the guide's size, eps small), in both unit and metres.
constexpr float kAffineEps = 0.25f;
TEST_F(MapFormats, KeepConstantAndAffineMaps) {
    const int w = 151, h = 113, sw = 50, sh = 37;
    const Frame in = frameOf(photo(w, h, 40.0, 0.08), kRgb, 0);
    const MapPlanes full = planesOf(in);
    const MapPlanes shrunk = velmora_test::areaMean(full, sw, sh);
    const auto affine = [](const double* rgb) { return 0.2 + 0.5 * rgb[0] - 0.3 * rgb[1] + 0.4 * rgb[2]; };
    struct Known {
        const char* name;
        std::function<double(const double*)> map;
        int format;
        double scale;
    } known[] = {
        {"constant R8", [](const double*) { return 0.3; }, kR8, 1.0},
        {"constant R32F metres", [](const double*) { return 7.25; }, kR32f, 1.0},
        {"affine R16", affine, kR16, 1.0},
        {"affine R32F x 20", [&](const double* rgb) { return 20.0 * affine(rgb); }, kR32f, 20.0},
    };
    for (const Known& k : known) {
        SCOPED_TRACE(k.name);
        MapPlanes wanted(sw, sh, 1), truth(w, h, 1);
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x) wanted.at(x, y, 0) = k.map(shrunk.pixel(x, y));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) truth.at(x, y, 0) = k.map(full.pixel(x, y));
        const Frame guide = frameOf(wanted, k.format, 0);
        const Frame out(w, h, k.format, 0);
        GuideFilterGpuSession* session = nullptr;
        ASSERT_EQ(guideFilterGpuSessionCreate(&session), 0);
        ASSERT_EQ(filter(Path::kSession, session, in, guide, out, kColour, 1, kAffineEps), 0)
            << guideFilterGpuLastError();
        guideFilterGpuSessionDestroy(session);
        EXPECT_LE(largestDifference(out, truth, k.scale / 255.0), 1.0);
    }
}

TEST_F(MapFormats, RefuseAnOutputWithOtherChannelsThanTheGuide) {
    const Frame in(40, 30, kRgb, 0), guide(10, 8, kR8, 0), out(40, 30, kRgb, 0);
    EXPECT_EQ(filter(Path::kFrameEx, nullptr, in, guide, out, kColour, 0),
              GUIDE_FILTER_GPU_INVALID_ARGUMENT);
    EXPECT_STREQ(guideFilterGpuLastError(),
                 "guideFilterGpuFrameEx: output.pixelFormat GUIDE_FILTER_GPU_RGB8 has 3 channels, "
                 "the guide's GUIDE_FILTER_GPU_R8 1");
    EXPECT_EQ(out.touchedPadding(), 0);
}

}  // namespace
