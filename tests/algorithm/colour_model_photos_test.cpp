// The colour model on a photograph whose channels move together, grey and
// muted to 3 % saturation, through every path (guideFilterGpuEx, session
// frames, texture frames) against the double-precision model: where a
// window's covariance is nearly singular, rounding once turned A into
// thousands and the picture into black and white blocks. Then eps: every
// value taken gives the model's picture, from the colour model's smallest
// (0.01) up to the largest float (the box means of the guide), never a black
// frame.
//
// The photograph: "Path" of Debian's plasma-workspace-wallpapers (GPL-2+),
// area-downscaled from 2560x1600 to 480x300 (tests/algorithm/photos/).

#include <EGL/egl.h>
#include <GLES3/gl31.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_session.h"
#include "cpu_colour_filter.h"
#include "cpu_map_filter.h"
#include "host_context.h"
#include "tools/velmora_filter/image_io.h"

namespace {

using velmora_test::ColourPlanes;
using Rows = std::vector<unsigned char>;  // tightly packed RGB rows

constexpr int kColour = GUIDE_FILTER_GPU_MODEL_COLOR;
constexpr int kPerChannel = GUIDE_FILTER_GPU_MODEL_PER_CHANNEL;

struct Photo {
    int width = 0, height = 0;
    Rows rgb;
};

Photo loadedPhoto() {
    velmora_tools::RgbImage image;
    std::string error;
    const bool loaded = velmora_tools::loadImage(VELMORA_TEST_PHOTO, image, error);
    EXPECT_TRUE(loaded) << error;
    return {image.width, image.height, image.pixels};
}

// Each pixel's channels pulled towards its Rec. 601 luma: 0 grey, 1 as it was.
Photo muted(const Photo& photo, double saturation) {
    Photo out = photo;
    for (size_t p = 0; p < photo.rgb.size(); p += 3) {
        const unsigned char* in = &photo.rgb[p];
        const double luma = std::nearbyint(0.299 * in[0] + 0.587 * in[1] + 0.114 * in[2]);
        for (int c = 0; c < 3; ++c)
            out.rgb[p + c] = static_cast<unsigned char>(
                std::clamp(std::nearbyint(luma + saturation * (in[c] - luma)), 0.0, 255.0));
    }
    return out;
}

ColourPlanes planesOf(const Photo& photo) {
    return velmora_test::planesOf(photo.rgb.data(), photo.width, photo.height,
                                  static_cast<size_t>(photo.width) * 3, 3);
}

// A look that mixes channels, as a user grades: out = matrix * in + offset.
struct Edit {
    const char* name;
    double matrix[9];
    double offset[3];  // 8-bit steps
};
const Edit kWarm = {"warm grade", {1.05, 0, 0, 0, 1.0, 0, 0.05, 0, 0.85}, {8, 2, -6}};
const Edit kBlackAndWhite = {
    "black and white", {0.299, 0.587, 0.114, 0.299, 0.587, 0.114, 0.299, 0.587, 0.114}, {0, 0, 0}};

// A request: the photo and the edit of its exact area downscale by 4.
struct Request {
    Photo input, guide;
    ColourPlanes full, shrunk, guidePlanes;

    Request(const Photo& photo, const Edit& edit)
        : input(photo), full(planesOf(photo)),
          shrunk(velmora_test::areaDownscale(full, photo.width / 4, photo.height / 4)) {
        guide.width = shrunk.width;
        guide.height = shrunk.height;
        for (int y = 0; y < guide.height; ++y)
            for (int x = 0; x < guide.width; ++x)
                for (int i = 0; i < 3; ++i) {
                    double v = edit.offset[i];
                    for (int j = 0; j < 3; ++j) v += edit.matrix[i * 3 + j] * 255.0 * shrunk.at(x, y, j);
                    guide.rgb.push_back(
                        static_cast<unsigned char>(std::clamp(std::nearbyint(v), 0.0, 255.0)));
                }
        guidePlanes = planesOf(guide);
    }

    Rows model(int model, int radius, float eps) const {
        const velmora_test::BoxModel box =
            model == kColour ? velmora_test::BoxModel::kColour : velmora_test::BoxModel::kPerChannel;
        return velmora_test::toRgb8(velmora_test::boxFilter(
            {&full, &shrunk, &guidePlanes, box, radius == 0 ? 1 : radius, eps}));
    }
};

GuideFilterGpuImage imageOf(const Photo& photo) {
    return {const_cast<unsigned char*>(photo.rgb.data()), photo.width, photo.height,
            photo.width * 3, GUIDE_FILTER_GPU_RGB8};
}

GuideFilterGpuImage outputOf(Rows& rows, int width, int height) {
    return {rows.data(), width, height, width * 3, GUIDE_FILTER_GPU_RGB8};
}

// The largest channel difference, and the pixels more than `steps` off.
struct Departure {
    int largest = 0;
    int pixelsOver = 0;
};
Departure departureOf(const Rows& got, const Rows& want, int steps) {
    Departure d;
    for (size_t p = 0; p + 2 < want.size(); p += 3) {
        int largest = 0;
        for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(got[p + c] - want[p + c]));
        d.largest = std::max(d.largest, largest);
        d.pixelsOver += largest > steps;
    }
    return d;
}

// A host texture of `photo`'s pixels (RGBA8) or an RGBA8 output, in the host's context.
GLuint hostTexture(int width, int height, const Rows* rgb) {
    Rows rgba(static_cast<size_t>(width) * height * 4, 0);
    if (rgb != nullptr)
        for (size_t p = 0; p < rgba.size() / 4; ++p) {
            for (int c = 0; c < 3; ++c) rgba[p * 4 + c] = (*rgb)[p * 3 + c];
            rgba[p * 4 + 3] = 255;
        }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

Rows readRgb(GLuint texture, int width, int height) {
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    Rows rgba(static_cast<size_t>(width) * height * 4, 0);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    Rows rgb;
    for (size_t p = 0; p < rgba.size(); p += 4) rgb.insert(rgb.end(), &rgba[p], &rgba[p + 3]);
    return rgb;
}

// The three paths of one request, on a session that shares the host's context.
class Paths {
public:
    Paths() : host_(velmora_test::HostBinding::kCurrentHere) {
        EXPECT_EQ(host_.setUpFault(), "");
        EXPECT_EQ(guideFilterGpuSessionCreateShared(&session_, host_.display(), host_.context()), 0)
            << guideFilterGpuLastError();
    }
    ~Paths() {
        EXPECT_EQ(guideFilterGpuSessionDestroy(session_), 0);
        EXPECT_EQ(host_.check(), "");
    }

    // "one-shot", "session frame", "texture frame": each path's picture (empty on failure).
    std::vector<std::pair<const char*, Rows>> filter(const Request& r,
                                                     const GuideFilterGpuOptions& options) {
        const int w = r.input.width, h = r.input.height;
        const GuideFilterGpuImage input = imageOf(r.input), guide = imageOf(r.guide);
        Rows oneShot(r.input.rgb.size()), frame(r.input.rgb.size());
        const GuideFilterGpuImage oneShotOut = outputOf(oneShot, w, h), frameOut = outputOf(frame, w, h);
        if (guideFilterGpuEx(&input, &guide, &oneShotOut, &options) != 0) oneShot.clear();
        if (guideFilterGpuSessionProcessEx(session_, &input, &guide, &frameOut, &options) != 0)
            frame.clear();
        const GLuint textures[3] = {hostTexture(w, h, &r.input.rgb),
                                    hostTexture(r.guide.width, r.guide.height, &r.guide.rgb),
                                    hostTexture(w, h, nullptr)};
        const GuideFilterGpuTexture in = {textures[0], nullptr, w, h};
        const GuideFilterGpuTexture small = {textures[1], nullptr, r.guide.width, r.guide.height};
        const GuideFilterGpuTexture out = {textures[2], nullptr, w, h};
        Rows texture;
        if (guideFilterGpuSessionProcessTextures(session_, &in, &small, &out, &options) == 0)
            texture = readRgb(textures[2], w, h);
        glDeleteTextures(3, textures);
        return {{"one-shot", oneShot}, {"session frame", frame}, {"texture frame", texture}};
    }

private:
    velmora_test::HostContext host_;
    GuideFilterGpuSession* session_ = nullptr;
};

// Every path within 2 steps of the model on every pixel, and within 1 on all
// but a few: the half-float coefficients and the float32 statistics.
void expectModelPicture(Paths& paths, const Request& request, int model, int radius, float eps) {
    const Rows want = request.model(model, radius, eps);
    const GuideFilterGpuOptions options = {sizeof(GuideFilterGpuOptions), eps, model, radius, 0, 0, 0.0f};
    for (const auto& [path, got] : paths.filter(request, options)) {
        SCOPED_TRACE(path);
        ASSERT_EQ(got.size(), want.size()) << guideFilterGpuLastError();
        const Departure d = departureOf(got, want, 1);
        std::printf("[ photo    ] %-14s model %d r %d eps %g: largest %d, %d pixels over 1\n", path,
                    model, radius, static_cast<double>(eps), d.largest, d.pixelsOver);
        EXPECT_LE(d.largest, 2);
        EXPECT_LE(d.pixelsOver, static_cast<int>(want.size() / 3 / 1000));
    }
}

TEST(ColourModelPhotos, GreyAndMutedPhotosGiveTheModelsPictureOnEveryPath) {
    const Photo photo = loadedPhoto();
    ASSERT_GT(photo.width, 0);
    Paths paths;
    for (const double saturation : {0.0, 0.03}) {
        for (const Edit* edit : {&kWarm, &kBlackAndWhite}) {
            SCOPED_TRACE(testing::Message() << "saturation " << saturation << ", " << edit->name);
            const Request request(muted(photo, saturation), *edit);
            for (const int radius : {0, 2, 8, 32}) {
                SCOPED_TRACE(testing::Message() << "radius " << radius);
                expectModelPicture(paths, request, kColour, radius, 1.0f);
            }
        }
    }
}

// A matte guided by the grey and the muted photo (a one-channel output from
// a colour input, the colour fit of three weights): the same singular
// covariance, the same model's picture.
TEST(ColourModelPhotos, AMatteOfAGreyPhotoGivesTheModelsPicture) {
    const Photo photo = loadedPhoto();
    ASSERT_GT(photo.width, 0);
    for (const double saturation : {0.0, 0.03}) {
        const Photo input = muted(photo, saturation);
        const ColourPlanes full = planesOf(input);
        const ColourPlanes shrunk = velmora_test::areaDownscale(full, input.width / 4, input.height / 4);
        // The matte: a soft threshold of the luma.
        Rows matte;
        for (size_t p = 0; p < shrunk.values.size(); p += 3) {
            const double luma = 0.299 * shrunk.values[p] + 0.587 * shrunk.values[p + 1] +
                                0.114 * shrunk.values[p + 2];
            matte.push_back(static_cast<unsigned char>(
                std::clamp(std::nearbyint(255.0 * (1.6 * luma - 0.3)), 0.0, 255.0)));
        }
        const auto mapOf = [](const std::vector<double>& values, int w, int h, int channels) {
            velmora_test::MapPlanes planes(w, h, channels);
            planes.values = values;
            return planes;
        };
        const velmora_test::MapPlanes fullMap = mapOf(full.values, full.width, full.height, 3);
        const velmora_test::MapPlanes shrunkMap = mapOf(shrunk.values, shrunk.width, shrunk.height, 3);
        std::vector<double> matteValues(matte.begin(), matte.end());
        for (double& v : matteValues) v /= 255.0;
        const velmora_test::MapPlanes guideMap = mapOf(matteValues, shrunk.width, shrunk.height, 1);
        for (const int radius : {1, 2, 8}) {
            SCOPED_TRACE(testing::Message() << "saturation " << saturation << " radius " << radius);
            const std::vector<uint8_t> want = velmora_test::toUnorm8(velmora_test::mapFilter(
                {&fullMap, &shrunkMap, &guideMap, velmora_test::MapModel::kColour, radius, 1.0}));
            Rows got(want.size(), 0);
            GuideFilterGpuFrame in{}, guide{}, out{};
            in = {sizeof(in), input.width, input.height, GUIDE_FILTER_GPU_RGB8, {}, 0, 0};
            in.planes[0] = {const_cast<unsigned char*>(input.rgb.data()), input.width * 3, 0};
            guide = {sizeof(guide), shrunk.width, shrunk.height, GUIDE_FILTER_GPU_R8, {}, 0, 0};
            guide.planes[0] = {matte.data(), shrunk.width, 0};
            out = {sizeof(out), input.width, input.height, GUIDE_FILTER_GPU_R8, {}, 0, 0};
            out.planes[0] = {got.data(), input.width, 0};
            const GuideFilterGpuOptions options = {sizeof(options), 1.0f, kColour, radius, 0, 0, 0.0f};
            ASSERT_EQ(guideFilterGpuFrameEx(&in, &guide, &out, &options), 0) << guideFilterGpuLastError();
            int largest = 0;
            for (size_t i = 0; i < want.size(); ++i) largest = std::max(largest, std::abs(got[i] - want[i]));
            std::printf("[ matte    ] saturation %.2f r %d: largest %d\n", saturation, radius, largest);
            EXPECT_LE(largest, 2);
        }
    }
}

// From the colour model's smallest eps (0.01; the per-channel model takes
// less) to the largest float: the model's picture, which at a very large eps
// is the box means of the guide; never black with status 0.
TEST(ColourModelPhotos, EveryEpsTakenGivesTheModelsPicture) {
    const Photo photo = loadedPhoto();
    ASSERT_GT(photo.width, 0);
    Paths paths;
    const Request request(muted(photo, 0.03), kWarm);
    for (const float eps : {0.01f, 30.0f, 1e6f, 1.2e24f, 1e25f, FLT_MAX}) {
        for (const int model : {kColour, kPerChannel}) {
            for (const int radius : {1, 8}) {
                SCOPED_TRACE(testing::Message() << "eps " << eps << " model " << model << " radius " << radius);
                expectModelPicture(paths, request, model, radius, eps);
            }
        }
    }
}

}  // namespace
