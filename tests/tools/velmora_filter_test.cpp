// The velmora-filter tool, run as a program on images made here, and its guide
// maker against an independent area-mean reference.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "algorithm/velmora_gpu_handle.h"
#include "tools/velmora_filter/guide_maker.h"
#include "tools/velmora_filter/image_io.h"
#include "tools/velmora_filter/side_by_side.h"

extern char** environ;

namespace {

using velmora_tools::RgbImage;
using Bytes = std::vector<unsigned char>;
namespace fs = std::filesystem;

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the tool with `args`; `environment` entries ("NAME=value") replace or
// add to the test's own environment, and a bare "NAME" removes it.
RunResult runTool(const std::vector<std::string>& args, const fs::path& dir,
                  const std::vector<std::string>& environment = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& o : environment) {
            const std::string name = o.substr(0, o.find('=')) + "=";
            replaced |= entry.compare(0, name.size(), name) == 0;
        }
        if (!replaced) env.push_back(entry);
    }
    for (const std::string& o : environment)
        if (o.find('=') != std::string::npos) env.push_back(o);
    std::vector<char*> argv = {const_cast<char*>(VELMORA_FILTER_TOOL)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string outPath = (dir / "stdout.txt").string(), errPath = (dir / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    RunResult result;
    const int spawned = posix_spawn(&pid, VELMORA_FILTER_TOOL, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    result.out = readText(outPath);
    result.err = readText(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return result;
}

RgbImage makeImage(int width, int height, unsigned seed) {
    // Smooth ramps with a hard vertical edge and some noise, so the filter's
    // edge-keeping and colour transfer both show.
    std::mt19937 rng(seed);
    RgbImage image{width, height, Bytes(static_cast<size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int base = (x < width / 2 ? 40 : 180) + c * 20 + y;
                image.pixels[(static_cast<size_t>(y) * width + x) * 3 + c] =
                    static_cast<unsigned char>(std::min(255, base + static_cast<int>(rng() % 16)));
            }
    return image;
}

// The buffers guideFilterGpu expects, built from the row pitch rule itself.
Bytes pitched(const RgbImage& image, size_t pitch) {
    Bytes rows(pitch * image.height, 0xEE);
    for (int y = 0; y < image.height; ++y)
        std::copy_n(image.pixels.data() + static_cast<size_t>(y) * image.width * 3, image.width * 3,
                    rows.data() + pitch * y);
    return rows;
}

size_t roundUp(size_t value, size_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// The library called directly on the same images: what the tool must write.
RgbImage filterInProcess(const RgbImage& input, const RgbImage& guide) {
    const size_t alignment = ((input.width | input.height) & 3) == 0 ? 4 : 2;
    const size_t pitch = roundUp(input.width * 3u, alignment);
    const Bytes in = pitched(input, pitch);
    const Bytes small = pitched(guide, roundUp(guide.width * 3u, 4));
    Bytes out(in.size());
    EXPECT_EQ(guideFilterGpu(in.data(), small.data(), out.data(), input.height, input.width,
                             guide.height, guide.width), 0);
    RgbImage result{input.width, input.height, Bytes(static_cast<size_t>(input.width) * input.height * 3)};
    for (int y = 0; y < input.height; ++y)
        std::copy_n(out.data() + pitch * y, input.width * 3,
                    result.pixels.data() + static_cast<size_t>(y) * input.width * 3);
    return result;
}

class FilterTool : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("velmora_filter_tool_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    void save(const std::string& name, const RgbImage& image) {
        std::string error;
        ASSERT_TRUE(velmora_tools::saveImage(path(name), image, error)) << error;
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir_;
};

TEST_F(FilterTool, WritesWhatTheLibraryComputesForEachRowPitch) {
    struct Case {
        int width, height, guideWidth, guideHeight;
        const char* output;
    } cases[] = {
        {64, 48, 16, 12, "out4.png"},  // rows aligned to 4
        {62, 45, 20, 15, "out2.png"},  // rows of 186 bytes: aligned to 2, not 4
        {61, 45, 21, 15, "out1.png"},  // odd width: one padding byte per row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const RgbImage input = makeImage(c.width, c.height, 11);
        RgbImage guide = velmora_tools::areaDownscale(input, c.guideWidth, c.guideHeight);
        velmora_tools::applyColourGrade(guide, *velmora_tools::findColourGrade("cool"));
        save("in.png", input);
        save("guide.jpg", guide);
        std::string error;
        ASSERT_TRUE(velmora_tools::loadImage(path("guide.jpg"), guide, error)) << error;

        const RunResult run = runTool({path("in.png"), path("guide.jpg"), path(c.output)}, dir_);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("config "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(" ms, total "), std::string::npos) << run.out;

        RgbImage written;
        ASSERT_TRUE(velmora_tools::loadImage(path(c.output), written, error)) << error;
        EXPECT_EQ(written.width, c.width);
        EXPECT_EQ(written.height, c.height);
        EXPECT_EQ(written.pixels, filterInProcess(input, guide).pixels);
    }
}

TEST_F(FilterTool, FlatImagesTakeTheGuideColour) {
    RgbImage input{33, 17, Bytes(33 * 17 * 3)};
    RgbImage guide{11, 17, Bytes(11 * 17 * 3)};
    const unsigned char grey[3] = {90, 90, 90}, orange[3] = {200, 120, 30};
    for (size_t p = 0; p < input.pixels.size(); p += 3) std::copy_n(grey, 3, &input.pixels[p]);
    for (size_t p = 0; p < guide.pixels.size(); p += 3) std::copy_n(orange, 3, &guide.pixels[p]);
    save("flat.png", input);
    save("flat_guide.png", guide);
    const RunResult run = runTool({path("flat.png"), path("flat_guide.png"), path("flat_out.png")}, dir_);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    RgbImage written;
    std::string error;
    ASSERT_TRUE(velmora_tools::loadImage(path("flat_out.png"), written, error)) << error;
    for (size_t p = 0; p < written.pixels.size(); ++p)
        ASSERT_NEAR(written.pixels[p], guide.pixels[p % 3], 1) << "byte " << p;
}

TEST_F(FilterTool, ErrorsAreOneLineAndLeaveNoOutput) {
    save("in.png", makeImage(32, 24, 3));
    save("small.png", makeImage(8, 6, 4));
    save("tall.png", makeImage(8, 25, 5));
    save("wide.png", makeImage(4001, 4, 6));  // to 1600x2: a table the library refuses
    save("wide_guide.png", makeImage(1600, 2, 7));
    {
        std::ofstream(path("broken.png"), std::ios::binary) << "\x89PNG\r\n\x1a\n garbage";
        std::ofstream(path("picture.gif"), std::ios::binary) << "GIF89a\x01\x00\x01\x00";
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> environment;
        int exitCode;
        const char* message;
    } cases[] = {
        {"missing input", {"nothing.png", "small.png", "out.png"}, {}, 1, "nothing.png: cannot open"},
        {"corrupt input", {"broken.png", "small.png", "out.png"}, {}, 1, "broken.png: corrupt PNG"},
        {"corrupt guide", {"in.png", "broken.png", "out.png"}, {}, 1, "broken.png: corrupt PNG"},
        {"unsupported input", {"picture.gif", "small.png", "out.png"}, {}, 1, "unsupported format"},
        {"unsupported output", {"in.png", "small.png", "out.bmp"}, {}, 1, "unsupported output format"},
        {"guide larger", {"in.png", "tall.png", "out.png"}, {}, 1, "guide 8x25 is larger than the input 32x24"},
        {"library fails", {"wide.png", "wide_guide.png", "out.png"}, {}, 1,
         "guide filter failed with status -11"},
        {"no GPU context", {"in.png", "small.png", "out.png"}, {"EGL_PLATFORM=none"}, 1,
         "cannot create a GPU context with EGL_PLATFORM=none; on a machine without a display try "
         "EGL_PLATFORM=surfaceless"},
        {"too few arguments", {"in.png", "out.png"}, {}, 2, "usage:"},
        {"bad guide size", {"--make-guide", "8by6", "in.png", "out.png"}, {}, 1, "bad guide size"},
        {"unknown grade", {"--make-guide", "8x6", "--grade", "sepia", "in.png", "out.png"}, {}, 1,
         "unknown grade 'sepia'"},
        {"make-guide larger", {"--make-guide", "33x6", "in.png", "out.png"}, {}, 1, "is larger than the input"},
    };
    const std::vector<std::string> before = files();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(a.find('.') != std::string::npos ? path(a) : a);
        const RunResult run = runTool(args, dir_, c.environment);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(files(), before);  // no output, no temporary file
        if (c.exitCode == 1) {
            // Our own message is the last line, and it is a single line.
            const std::string last = run.err.substr(run.err.rfind("velmora-filter: "));
            EXPECT_EQ(last.find('\n'), last.size() - 1) << run.err;
        }
    }
}

TEST_F(FilterTool, ChoosesTheSurfacelessPlatformWithoutADisplay) {
    save("in.png", makeImage(16, 8, 3));
    save("small.png", makeImage(8, 4, 4));
    const RunResult run = runTool({path("in.png"), path("small.png"), path("out.png")}, dir_,
                                  {"EGL_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::exists(path("out.png")));
}

TEST_F(FilterTool, LibraryErrorsAreShownAsOneLineEach) {
    save("in.png", makeImage(4001, 4, 3));
    save("small.png", makeImage(1600, 2, 4));
    const RunResult run = runTool({path("in.png"), path("small.png"), path("out.png")}, dir_);
    EXPECT_EQ(run.exitCode, 1);
    std::istringstream lines(run.err);
    int libraryLines = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("velmora-filter: library error: File: ", 0) == 0) ++libraryLines;
    EXPECT_GE(libraryLines, 1) << run.err;
    EXPECT_NE(run.err.find("library error: File: algorithm/velmora_gpu_handle.cpp, Func: guideFilterGpu()"),
              std::string::npos) << run.err;
}

// Area mean by brute force: repeat every source pixel dst times along each
// axis, then average blocks of src x src; exact for any ratio.
RgbImage areaMeanReference(const RgbImage& image, int width, int height) {
    RgbImage out{width, height, Bytes(static_cast<size_t>(width) * height * 3)};
    for (int oy = 0; oy < height; ++oy)
        for (int ox = 0; ox < width; ++ox)
            for (int c = 0; c < 3; ++c) {
                long long sum = 0;
                for (int fy = oy * image.height; fy < (oy + 1) * image.height; ++fy)
                    for (int fx = ox * image.width; fx < (ox + 1) * image.width; ++fx)
                        sum += image.pixels[(static_cast<size_t>(fy / height) * image.width + fx / width) * 3 + c];
                const double mean = static_cast<double>(sum) / (image.width * image.height);
                out.pixels[(static_cast<size_t>(oy) * width + ox) * 3 + c] = static_cast<unsigned char>(std::lround(mean));
            }
    return out;
}

TEST(GuideMaker, AreaDownscaleMatchesAreaMeansForWholeAndFractionalRatios) {
    const std::pair<int, int> sizes[] = {{20, 15}, {7, 5}, {13, 9}, {1, 1}, {40, 30}};
    const RgbImage image = makeImage(40, 30, 9);
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const RgbImage ours = velmora_tools::areaDownscale(image, width, height);
        const RgbImage reference = areaMeanReference(image, width, height);
        ASSERT_EQ(ours.pixels.size(), reference.pixels.size());
        for (size_t i = 0; i < ours.pixels.size(); ++i)
            ASSERT_NEAR(ours.pixels[i], reference.pixels[i], 1) << "byte " << i;  // rounding of ties
    }
}

TEST_F(FilterTool, MakeGuideWritesTheGradedAreaMean) {
    const RgbImage input = makeImage(40, 30, 2);
    save("in.png", input);
    const RunResult run = runTool({"--make-guide", "13x9", "--grade", "mono", path("in.png"), path("g.png")}, dir_);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    RgbImage guide;
    std::string error;
    ASSERT_TRUE(velmora_tools::loadImage(path("g.png"), guide, error)) << error;
    const RgbImage mean = areaMeanReference(input, 13, 9);
    ASSERT_EQ(guide.pixels.size(), mean.pixels.size());
    for (size_t p = 0; p < mean.pixels.size(); p += 3) {
        const double luma = 0.299 * mean.pixels[p] + 0.587 * mean.pixels[p + 1] + 0.114 * mean.pixels[p + 2];
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(guide.pixels[p + c], luma, 1.5) << "pixel " << p / 3;
    }
}

TEST(SideBySide, ScalesToTheFirstHeightAndKeepsOrder) {
    const RgbImage first = makeImage(6, 4, 1);
    RgbImage small{2, 2, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}};
    RgbImage large{12, 8, Bytes(12 * 8 * 3, 200)};
    const int gap = 3;
    const RgbImage out = velmora_tools::sideBySide({first, small, large}, gap);
    ASSERT_EQ(out.height, 4);
    ASSERT_EQ(out.width, 6 + gap + 4 + gap + 6);
    auto at = [&](int x, int y) { return Bytes(&out.pixels[(y * out.width + x) * 3], &out.pixels[(y * out.width + x) * 3 + 3]); };
    auto of = [](const RgbImage& image, int x, int y) {
        return Bytes(&image.pixels[(y * image.width + x) * 3], &image.pixels[(y * image.width + x) * 3 + 3]);
    };
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) EXPECT_EQ(at(x, y), of(first, x, y));
        for (int x = 6; x < 6 + gap; ++x) EXPECT_EQ(at(x, y), (Bytes{255, 255, 255}));
        for (int x = 0; x < 4; ++x) EXPECT_EQ(at(6 + gap + x, y), of(small, x / 2, y / 2));  // pixels repeated
        EXPECT_EQ(at(out.width - 1, y), (Bytes{200, 200, 200}));  // area mean of a flat image
    }
}

}  // namespace
