// The velmora-filter tool, run as a program on images made here, and its guide
// maker against an independent area-mean reference.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <libexif/exif-data.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>

#include "algorithm/velmora_gpu_handle.h"
#include "algorithm/velmora_gpu_image.h"
#include "tools/velmora_filter/guide_maker.h"
#include "tools/velmora_filter/guide_size.h"
#include "photo_fixtures.h"
#include "tool_runs.h"
#include "tools/velmora_filter/file_access.h"
#include "tools/velmora_filter/image_io.h"
#include "tools/velmora_filter/side_by_side.h"

extern char** environ;

namespace {

using velmora_tools::RgbImage;
using Bytes = std::vector<unsigned char>;
namespace fs = std::filesystem;
namespace pf = photo_fixtures;
using tool_runs::makeImage;
using tool_runs::readText;
using tool_runs::RunResult;
using tool_runs::runTool;
using tool_runs::spawnTool;

// The buffers guideFilterGpu expects, built from the row pitch rule itself.
Bytes pitched(const RgbImage& image, size_t pitch) {
    // Padding bytes are filled with 0xEE instead of 0, so that a filter reading past the pixels of
    // a row would be likely to show it. A row of 61 pixels has 183 bytes; with a pitch of 184, one
    // byte of 0xEE follows.
    Bytes rows(pitch * image.height, 0xEE);
    for (int y = 0; y < image.height; ++y)
        std::copy_n(image.pixels.data() + static_cast<size_t>(y) * image.width * 3, image.width * 3,
                    rows.data() + pitch * y);
    return rows;
}

// Works by whole-number division: 183 to a multiple of 4 is 186 / 4 * 4 = 184, while a value that
// is already a multiple stays as it is. The multiple must not be 0.
size_t roundUp(size_t value, size_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// guideFilterGpu called directly on the same images: what the tool writes
// with --model per-channel.
RgbImage filterInProcess(const RgbImage& input, const RgbImage& guide) {
    // The OR keeps the low bits of both sides, so the result is 4 only when width and height are
    // both multiples of 4. 64x48 gives 4; 62x45 gives 2, although a multiple of 4 in one side
    // would not change that.
    const size_t alignment = ((input.width | input.height) & 3) == 0 ? 4 : 2;
    const size_t pitch = roundUp(input.width * 3u, alignment);
    const Bytes in = pitched(input, pitch);
    // The guide's rows are aligned to 4 whatever its size, unlike the input's.
    const Bytes small = pitched(guide, roundUp(guide.width * 3u, 4));
    Bytes out(in.size());
    EXPECT_EQ(guideFilterGpu(in.data(), small.data(), out.data(), input.height, input.width,
                             guide.height, guide.width), 0);
    RgbImage result{input.width, input.height, Bytes(static_cast<size_t>(input.width) * input.height * 3)};
    // Drops the padding again row by row, since RgbImage holds packed rows and is compared as one
    // buffer.
    for (int y = 0; y < input.height; ++y)
        std::copy_n(out.data() + pitch * y, input.width * 3,
                    result.pixels.data() + static_cast<size_t>(y) * input.width * 3);
    return result;
}

// The model the tool fits when given none (the Python module's and Java's too).
constexpr int kToolDefaultModel = GUIDE_FILTER_GPU_MODEL_COLOR;

// The filter with a chosen eps, model, radius and grid (the tool's defaults:
// its default model and the model's own window), through the extended call
// on packed rows.
RgbImage filterWith(const RgbImage& input, const RgbImage& guide, float eps,
                    int model = kToolDefaultModel, int radius = 0, int gridCell = 0,
                    int gridBins = 0) {
    // The result has the input's size; the guide's size affects the filter but not the output.
    RgbImage result{input.width, input.height, Bytes(input.pixels.size())};
    const GuideFilterGpuImage in = {const_cast<unsigned char*>(input.pixels.data()), input.width,
                                    input.height, input.width * 3, GUIDE_FILTER_GPU_RGB8};
    const GuideFilterGpuImage small = {const_cast<unsigned char*>(guide.pixels.data()), guide.width,
                                       guide.height, guide.width * 3, GUIDE_FILTER_GPU_RGB8};
    const GuideFilterGpuImage out = {result.pixels.data(), input.width, input.height,
                                     input.width * 3, GUIDE_FILTER_GPU_RGB8};
    // The fields are given by position, so their order here must follow the struct. A radius, cell
    // or bin count of 0 leaves the choice to the library.
    const GuideFilterGpuOptions options = {sizeof(GuideFilterGpuOptions), eps, model, radius,
                                           gridCell, gridBins, 0.0f};
    EXPECT_EQ(guideFilterGpuEx(&in, &small, &out, &options), 0) << guideFilterGpuLastError();
    return result;
}

class FilterTool : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test gets this folder fresh, because TearDown removes it with all it holds. The
        // process id keeps test programs that run side by side apart.
        dir_ = fs::temp_directory_path() / ("velmora_filter_tool_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // A failing ASSERT leaves only this helper, so the test continues and fails again where the
    // file is needed.
    void save(const std::string& name, const RgbImage& image) {
        std::string error;
        ASSERT_TRUE(velmora_tools::saveImage(path(name), image, error)) << error;
    }
    // A sorted listing of the folder. Tests take it before and after a run and compare the two,
    // which shows both a stray output and a forgotten temporary. It compares names, not contents.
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
        // JPEG changes the pixels, so the guide is read back and the expected picture is computed
        // from what the tool will decode. The input is a PNG and needs no such step.
        ASSERT_TRUE(velmora_tools::loadImage(path("guide.jpg"), guide, error)) << error;

        const RunResult run = runTool({path("in.png"), path("guide.jpg"), path(c.output)}, dir_);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // The report holds timings that vary, so fixed pieces of it are looked for and not the
        // whole line.
        EXPECT_NE(run.out.find("config "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(" ms, total "), std::string::npos) << run.out;

        RgbImage written;
        ASSERT_TRUE(velmora_tools::loadImage(path(c.output), written, error)) << error;
        EXPECT_EQ(written.width, c.width);
        EXPECT_EQ(written.height, c.height);
        // Exact equality, for which the output has to be a lossless PNG.
        EXPECT_EQ(written.pixels, filterWith(input, guide, 0.0f).pixels);
    }
}

// --eps reaches the library; 0 is the model's own value; a refused eps is a usage error.
TEST_F(FilterTool, EpsChoosesTheSmoothing) {
    const RgbImage input = makeImage(61, 45, 12);
    const RgbImage guide = velmora_tools::areaDownscale(input, 21, 15);
    save("in.png", input);
    save("guide.png", guide);
    for (const char* eps : {"200", "0", "2.5"}) {
        SCOPED_TRACE(eps);
        const RunResult run =
            runTool({"--eps", eps, path("in.png"), path("guide.png"), path("out.png")}, dir_);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        RgbImage written;
        std::string error;
        ASSERT_TRUE(velmora_tools::loadImage(path("out.png"), written, error)) << error;
        // The same text goes to the tool and through stof, so both sides work with the same float
        // value.
        EXPECT_EQ(written.pixels, filterWith(input, guide, std::stof(eps)).pixels);
    }
    // Guards the loop above: if eps made no difference on this picture, the comparisons would pass
    // even with the option ignored.
    EXPECT_NE(filterWith(input, guide, 200.0f).pixels, filterWith(input, guide, 0.0f).pixels);
    // A very large eps gives the guide's local means (the colour model once gave a
    // black frame with status 0).
    ASSERT_EQ(runTool({"--model", "color", "--eps", "1e25", path("in.png"), path("guide.png"),
                       path("out.png")},
                      dir_)
                  .exitCode,
              0);
    RgbImage smooth;
    std::string error;
    ASSERT_TRUE(velmora_tools::loadImage(path("out.png"), smooth, error)) << error;
    // One mean over all bytes of all channels. It allows input and guide of different sizes to be
    // compared, and a black frame would give 0.
    const auto meanOf = [](const RgbImage& image) {
        double sum = 0.0;
        for (unsigned char v : image.pixels) sum += v;
        return sum / static_cast<double>(image.pixels.size());
    };
    // The guide is the area mean of the input, so smoothing keeps the overall level; the margin of
    // 2 covers rounding and the edges.
    EXPECT_NEAR(meanOf(smooth), meanOf(guide), 2.0);
    // Covers a negative number, values that parse but are not finite, and a number with text after
    // it. The negative one must be taken as the option's value and not as an option of its own.
    for (const char* eps : {"-1", "nan", "inf", "1x", ""}) {
        const RunResult run =
            runTool({"--eps", eps, path("in.png"), path("guide.png"), path("bad.png")}, dir_);
        EXPECT_EQ(run.exitCode, 2) << eps;
        EXPECT_NE(run.err.find("--eps needs a number of 0 or more"), std::string::npos) << run.err;
    }
}

// --model, --radius and the grid's options reach the library: per-channel is guideFilterGpu's
// filter; refused values are usage errors.
TEST_F(FilterTool, ModelAndRadiusChooseTheFit) {
    const RgbImage input = makeImage(64, 48, 13);
    RgbImage guide = velmora_tools::areaDownscale(input, 16, 12);
    velmora_tools::applyColourGrade(guide, *velmora_tools::findColourGrade("cool"));
    save("in.png", input);
    save("guide.png", guide);
    // The expected pictures are computed by the library in this process while the table is built,
    // before the tool runs. The per-channel rows without a radius use the older call, so they also
    // show that both calls agree.
    const struct {
        std::vector<std::string> options;
        RgbImage expected;
    } cases[] = {
        {{"--model", "per-channel"}, filterInProcess(input, guide)},
        {{"--model", "per_channel"}, filterInProcess(input, guide)},
        {{"--model", "colour"}, filterWith(input, guide, 0.0f, GUIDE_FILTER_GPU_MODEL_COLOR)},
        {{}, filterWith(input, guide, 0.0f, kToolDefaultModel)},
        {{"--model", "color", "--radius", "3"},
         filterWith(input, guide, 0.0f, GUIDE_FILTER_GPU_MODEL_COLOR, 3)},
        {{"--radius", "2", "--model", "per-channel"},
         filterWith(input, guide, 0.0f, GUIDE_FILTER_GPU_MODEL_PER_CHANNEL, 2)},
        {{"--model", "bilateral-grid", "--grid-cell", "8", "--grid-bins", "6"},
         filterWith(input, guide, 0.0f, GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID, 0, 8, 6)},
        {{"--model", "bilateral_grid"},
         filterWith(input, guide, 0.0f, GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID)},
    };
    for (const auto& c : cases) {
        // A copy, since the operands are appended and the options are still needed for the failure
        // label below.
        std::vector<std::string> args = c.options;
        for (const char* operand : {"in.png", "guide.png", "out.png"}) args.push_back(path(operand));
        const RunResult run = runTool(args, dir_);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        RgbImage written;
        std::string error;
        ASSERT_TRUE(velmora_tools::loadImage(path("out.png"), written, error)) << error;
        // The label is the second option word, so a case needs either no options or at least two
        // words.
        EXPECT_EQ(written.pixels, c.expected.pixels) << (c.options.empty() ? "default" : c.options[1]);
    }
    const struct {
        const char* option;
        const char* value;
        const char* text;
    } refused[] = {{"--model", "mono",
                    "--model is color (colour), per-channel (per_channel) or bilateral-grid "
                    "(bilateral_grid)"},
                   {"--grid-cell", "3", "--grid-cell needs a whole number from 4 to 64"},
                   {"--grid-bins", "33", "--grid-bins needs a whole number from 4 to 32"},
                   {"--smoothness", "0", "--smoothness needs a number above 0"},
                   {"--radius", "33", "--radius needs a whole number from 0 to 32"},
                   {"--radius", "-1", "--radius needs a whole number from 0 to 32"}};
    // The numbers lie just outside their ranges, such as 33 against a limit of 32 and 3 against a
    // minimum of 4, so a limit that is off by one is noticed.
    for (const auto& r : refused) {
        const RunResult run =
            runTool({r.option, r.value, path("in.png"), path("guide.png"), path("bad.png")}, dir_);
        EXPECT_EQ(run.exitCode, 2) << r.value;
        EXPECT_NE(run.err.find(r.text), std::string::npos) << run.err;
    }
}

// With a flat input there is no detail to carry over, so the fit comes down to the guide's mean
// colour. The guide has the input's full height and a third of its width, which also tries a ratio
// that differs between the axes.
TEST_F(FilterTool, FlatImagesTakeTheGuideColour) {
    RgbImage input{33, 17, Bytes(33 * 17 * 3)};
    RgbImage guide{11, 17, Bytes(11 * 17 * 3)};
    const unsigned char grey[3] = {90, 90, 90}, orange[3] = {200, 120, 30};
    // Steps by whole pixels, because the channels of one pixel lie next to each other.
    for (size_t p = 0; p < input.pixels.size(); p += 3) std::copy_n(grey, 3, &input.pixels[p]);
    for (size_t p = 0; p < guide.pixels.size(); p += 3) std::copy_n(orange, 3, &guide.pixels[p]);
    save("flat.png", input);
    save("flat_guide.png", guide);
    const RunResult run = runTool({path("flat.png"), path("flat_guide.png"), path("flat_out.png")}, dir_);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    RgbImage written;
    std::string error;
    ASSERT_TRUE(velmora_tools::loadImage(path("flat_out.png"), written, error)) << error;
    // p % 3 is the channel, and the guide's first three bytes hold its one colour. A margin of 1
    // allows for rounding.
    for (size_t p = 0; p < written.pixels.size(); ++p)
        ASSERT_NEAR(written.pixels[p], guide.pixels[p % 3], 1) << "byte " << p;
}

TEST_F(FilterTool, ErrorsAreOneLineAndLeaveNoOutput) {
    save("in.png", makeImage(32, 24, 3));
    save("small.png", makeImage(8, 6, 4));
    save("tall.png", makeImage(8, 25, 5));
    {
        // The PNG signature is right and what follows is not, so the file is recognised as PNG and
        // fails while being decoded. Without the signature it would be refused as an unsupported
        // format.
        std::ofstream(path("broken.png"), std::ios::binary) << "\x89PNG\r\n\x1a\n garbage";
        std::ofstream(path("picture.gif"), std::ios::binary) << "GIF89a\x01\x00\x01\x00";
    }
    // Hostile paths: no file to read, or one too big to read whole.
    fs::create_directory(path("photos.d"));
    fs::create_directory(path("outdir.png"));
    // Nobody writes to this FIFO, so a tool that simply opened it for reading would wait for ever.
    // It has to look at the kind of file first.
    ASSERT_EQ(mkfifo(path("pipe.fifo").c_str(), 0600), 0);
    std::ofstream(path("huge.png")).close();
    // One byte over the limit, the smallest size that must be refused. The file takes hardly any
    // disk space because its contents are a hole.
    fs::resize_file(path("huge.png"), velmora_tools::kMaxInputBytes + 1);  // sparse
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> environment;
        int exitCode;
        const char* message;
        // Left out of most rows, which then get false. It is set where the library writes its own
        // records before the tool's message.
        bool afterLibraryRecords = false;  // else our line is all of stderr
    } cases[] = {
        {"missing input", {"nothing.png", "small.png", "out.png"}, {}, 1, "nothing.png: cannot open"},
        {"corrupt input", {"broken.png", "small.png", "out.png"}, {}, 1, "broken.png: corrupt PNG"},
        {"corrupt guide", {"in.png", "broken.png", "out.png"}, {}, 1, "broken.png: corrupt PNG"},
        {"unsupported input", {"picture.gif", "small.png", "out.png"}, {}, 1, "unsupported format"},
        {"guide larger", {"in.png", "tall.png", "out.png"}, {}, 1, "guide 8x25 is larger than the input 32x24"},
        // Mesa then makes an OpenGL ES 3.0 context, which has no compute shaders.
        {"library fails", {"in.png", "small.png", "out.png"}, {"MESA_GLES_VERSION_OVERRIDE=3.0"}, 1,
         "guide filter failed with status -11: guideFilterGpuEx: the downscale program of", true},
        // glvnd then finds no EGL driver: no display at all, default or headless.
        {"no GPU context", {"in.png", "small.png", "out.png"},
         {"__EGL_VENDOR_LIBRARY_FILENAMES=/velmora-no-such-vendor.json"}, 1,
         "cannot create a GPU context: guideFilterGpuEx: no EGL context could be made (EGL status "},
        {"make-guide larger", {"--make-guide", "33x6", "in.png", "out.png"}, {}, 1, "is larger than the input"},
        {"directory input", {"photos.d", "small.png", "out.png"}, {}, 1, "photos.d: is a directory"},
        {"directory guide", {"in.png", "photos.d", "out.png"}, {}, 1, "photos.d: is a directory"},
        {"directory to make-guide", {"--make-guide", "8x6", "photos.d", "out.png"}, {}, 1, "photos.d: is a directory"},
        {"directory side by side", {"--side-by-side", "out.png", "in.png", "photos.d"}, {}, 1,
         "photos.d: is a directory"},
        {"FIFO input", {"pipe.fifo", "small.png", "out.png"}, {}, 1, "pipe.fifo: not a regular file"},
        {"device input", {"/dev/zero", "small.png", "out.png"}, {}, 1, "/dev/zero: not a regular file"},
        {"input over the cap", {"huge.png", "small.png", "out.png"}, {}, 1,
         "huge.png: larger than the 1024 MiB input limit"},
        {"directory output", {"in.png", "small.png", "outdir.png"}, {}, 1, "outdir.png: is a directory"},
    };
    // Taken once all the files above exist, so that any difference after a run is the tool's
    // doing.
    const std::vector<std::string> before = files();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        // Words with a dot are file names and get the test folder in front; option words and sizes
        // such as 8x6 pass unchanged. /dev/zero has no dot, so it stays the absolute path it is. A
        // new file name without a dot would not be placed in the folder.
        for (const std::string& a : c.args) args.push_back(a.find('.') != std::string::npos ? path(a) : a);
        const RunResult run = runTool(args, dir_, c.environment);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(files(), before);  // no output, no temporary file
        if (c.exitCode == 1) {
            // Our own message is the last line, and it is a single line.
            const std::string last = run.err.substr(run.err.rfind("velmora-filter: "));
            // The first line end is also the last character, so the message is exactly one line.
            EXPECT_EQ(last.find('\n'), last.size() - 1) << run.err;
            if (!c.afterLibraryRecords) {
                // The last message is the whole of stderr, so nothing was written before it.
                EXPECT_EQ(last, run.err);
            }
        }
    }
}

// Every usage error: exit 2, one line naming the program (not the path it was
// started by) and the problem, a pointer to --help, and nothing written.
TEST_F(FilterTool, UsageErrorsExitTwoWithOneLineNamingTheProgram) {
    save("in.png", makeImage(32, 24, 1));
    save("small.png", makeImage(8, 6, 2));
    // The messages are given in full, since stderr is compared as a whole. They name files as in
    // the args column, and the loop below puts in the full paths.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"in.png", "out.png"}, "missing operands (expected INPUT GUIDE OUTPUT)"},
        {{"in.png", "small.png", "out.png", "extra.png"}, "too many operands (expected INPUT GUIDE OUTPUT)"},
        {{"--make-guide", "8x6", "in.png"}, "missing operands (expected INPUT GUIDE_OUTPUT)"},
        {{"--side-by-side", "out.png"}, "missing operands (expected OUTPUT IMAGE...)"},
        {{"--make-guide", "8by6", "in.png", "out.png"}, "bad guide size '8by6' (expected WxH, Wx, xH or P%)"},
        {{"--make-guide", "0x10", "in.png", "out.png"}, "bad guide size '0x10' (expected WxH, Wx, xH or P%)"},
        {{"--make-guide", "8x 6", "in.png", "out.png"}, "bad guide size '8x 6' (expected WxH, Wx, xH or P%)"},
        {{"--make-guide", "+8x6", "in.png", "out.png"}, "bad guide size '+8x6' (expected WxH, Wx, xH or P%)"},
        // 2^32 + 1 wraps to 1 in 32 bits; 65537 is a side no decoded input has.
        {{"--make-guide", "4294967297x1", "in.png", "out.png"},
         "guide size '4294967297x1' is too large (sides up to 65536)"},
        {{"--make-guide", "8x99999999999999999999", "in.png", "out.png"},
         "guide size '8x99999999999999999999' is too large (sides up to 65536)"},
        {{"--make-guide", "65537x6", "in.png", "out.png"},
         "guide size '65537x6' is too large (sides up to 65536)"},
        {{"--make-guide", "8x6", "--grade", "sepia", "in.png", "out.png"},
         "unknown grade 'sepia' (known: warm, cool, mono)"},
        {{"in.png", "small.png", "-"}, "-: standard output needs --format png, jpeg or webp"},
        {{"--side-by-side", "-", "in.png"}, "-: standard output needs --format png, jpeg or webp"},
        {{"in.png", "small.png", "out.bmp"},
         "out.bmp: unsupported output format (use .png, .jpg, .jpeg or .webp, or --format)"},
        {{"-", "-", "out.png"}, "only one image can come from standard input ('-')"},
        {{"--side-by-side", "out.png", "-", "in.png", "-"},
         "only one image can come from standard input ('-')"},
        {{"--quality", "101", "in.png", "small.png", "out.jpg"},
         "--quality needs a whole number from 1 to 100"},
        {{"in.png", "small.png", "-", "--format", "gif"}, "--format is png, jpeg or webp"},
        {{"--frobnicate", "in.png", "small.png", "out.png"}, "unrecognized option '--frobnicate'"},
        {{"-x", "in.png", "small.png", "out.png"}, "invalid option -- 'x'"},
        {{"in.png", "small.png", "out.png", "--eps"}, "option '--eps' requires an argument"},
    };
    const std::vector<std::string> before = files();
    for (const auto& c : cases) {
        std::vector<std::string> args;
        // The same rule as for the error cases above: a dot marks a file name, so sizes, grades
        // and the single dash stay as they are.
        for (const std::string& a : c.args) args.push_back(a.find('.') != std::string::npos ? path(a) : a);
        const RunResult run = runTool(args, dir_);
        SCOPED_TRACE(run.err);
        EXPECT_EQ(run.exitCode, 2);
        std::string expected = std::string("velmora-filter: ") + c.message + " (see --help)\n";
        // Turns "out.bmp: unsupported..." into the same message with the full path. A path ends in
        // the bare name, so the third condition keeps a name that was already replaced from being
        // replaced again inside its own path.
        for (const std::string& a : c.args)  // file operands are named by the path given
            if (a.find('.') != std::string::npos && expected.find(a) != std::string::npos &&
                expected.find(path(a)) == std::string::npos)
                expected.replace(expected.find(a), a.size(), path(a));
        EXPECT_EQ(run.err, expected);
        // With - as output stdout would carry the image, so usage errors must stay out of it.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(files(), before);
    }
}

TEST_F(FilterTool, SideBySideCountsItsImages) {
    save("a.png", makeImage(6, 4, 1));
    save("b.png", makeImage(5, 3, 2));
    const struct {
        std::vector<std::string> images;
        const char* report;
    } cases[] = {{{"a.png"}, "1 image side by side (6x4) written to "},
                 {{"a.png", "b.png"}, "2 images side by side (21x4) written to "}};  // b at height 4: 7 wide, 8 apart
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--side-by-side", path("both.png")};
        for (const std::string& image : c.images) args.push_back(path(image));
        const RunResult run = runTool(args, dir_);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // Compared in full, which covers the singular "1 image" as well as the size.
        EXPECT_EQ(run.out, c.report + path("both.png") + "\n");
    }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines this macro when building with AddressSanitizer. It describes the build of the test,
// which is taken to be the tool's build too.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// The tool takes what the library takes: more than 64 megapixels, a side up to
// GL_MAX_TEXTURE_SIZE (the library names it past that), as far as memory goes
// (an address-space limit stands in for a machine with less memory).
TEST_F(FilterTool, TakesLargeImagesAsFarAsTheGpuAndMemoryGo) {
    // The sizes are chosen for the messages below. 8192 x 8200 pixels of 3 bytes are about 201.5
    // million bytes, or 0.2 GiB. A limit of 150000 KiB is about 0.14 GiB and stops the decoding;
    // 1000000 KiB is about 0.95 GiB and lets it through, but not the 1.3 GiB the filter needs.
    const int kWidth = 8192, kHeight = 8200;  // 67.2 MP
    save("large.png", RgbImage{kWidth, kHeight, Bytes(static_cast<size_t>(kWidth) * kHeight * 3, 90)});
    RgbImage guide{16, 20, Bytes(16 * 20 * 3, 200)};
    save("guide.png", guide);
    // One pixel wider than the limit of 16384 that the expected message names.
    save("wide.png", RgbImage{16385, 2, Bytes(16385 * 2 * 3, 90)});
    save("wide_guide.png", RgbImage{16, 1, Bytes(16 * 3, 200)});
    const struct {
        const char* limit;  // ulimit -v, KiB; "" for none
        const char* input;
        const char* guide;
        int exitCode;
        const char* message;
    } cases[] = {
        {"", "large.png", "guide.png", 0, ""},
        {"150000", "large.png", "guide.png", 1, ": decoding 8192x8200 needs 0.2 GiB of memory, more than the "},
        {"1000000", "large.png", "guide.png", 1, "velmora-filter: filtering 8192x8200 needs 1.3 GiB of memory, more than the "},
        {"", "wide.png", "wide_guide.png", 1, "guideFilterGpuEx: input size 16385x2 is beyond GL_MAX_TEXTURE_SIZE 16384"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.limit);
        // AddressSanitizer reserves terabytes of shadow memory: a tool built
        // with it does not start under an address-space limit.
        if (*c.limit && kAddressSanitizer) continue;
        // Removed before each run so that a picture from an earlier case cannot satisfy or spoil
        // the checks on this one.
        fs::remove(path("out.png"));
        // The limit is set in the shell and inherited by the tool. exec then replaces the shell,
        // so the exit code seen here is the tool's own.
        const std::string limit = *c.limit ? std::string("ulimit -v ") + c.limit + " && " : "";
        // The command is one string that the shell splits again, so the paths in it must not hold
        // spaces or other characters special to the shell.
        const RunResult run = runTool({"-c", limit + "exec " + VELMORA_FILTER_TOOL + " -q " + path(c.input) +
                                                 " " + path(c.guide) + " " + path("out.png")},
                                      dir_, {}, "/bin/sh");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        if (c.exitCode != 0) {
            EXPECT_FALSE(fs::exists(path("out.png")));
            continue;
        }
        RgbImage written;
        std::string error;
        ASSERT_TRUE(velmora_tools::loadImage(path("out.png"), written, error)) << error;
        ASSERT_EQ(written.width, kWidth);
        ASSERT_EQ(written.height, kHeight);
        // A flat input takes the guide's colour everywhere.
        EXPECT_EQ(*std::min_element(written.pixels.begin(), written.pixels.end()), 200);
        EXPECT_EQ(*std::max_element(written.pixels.begin(), written.pixels.end()), 200);
    }
}

// The library falls back on a headless display by itself;// The library falls back on a headless display by itself; the tool sets no
// EGL platform of its own.
TEST_F(FilterTool, RunsWithoutAUsableDisplayOrAPlatformChosen) {
    save("in.png", makeImage(16, 8, 3));
    save("small.png", makeImage(8, 4, 4));
    const std::vector<std::string> environments[] = {
        {"EGL_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"},
        {"EGL_PLATFORM", "DISPLAY=:87", "WAYLAND_DISPLAY"},  // no X server there
        {"EGL_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY=velmora-no-such-compositor"},
    };
    for (const auto& environment : environments) {
        // The trace names the last two entries, since the first is the same in all three.
        SCOPED_TRACE(environment[1] + " " + environment[2]);
        // Ensures that the file found below was written by this run and not by the one before.
        fs::remove(path("out.png"));
        const RunResult run = runTool({path("in.png"), path("small.png"), path("out.png")}, dir_, environment);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // Falling back must also be silent: not even a warning may reach stderr.
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(fs::exists(path("out.png")));
    }
}

// -q lowers the library's own level to errors: with -v beside it, the debug
// records (the timing record among them) are no longer even written.
TEST_F(FilterTool, QuietLeavesTheLibraryItsErrorsOnly) {
    save("in.png", makeImage(16, 8, 3));
    save("small.png", makeImage(8, 4, 4));
    const std::string timing = "velmora-filter: library: test velmora config environment time:";
    // Run first to show that -v does produce the timing record under this exact prefix. Otherwise
    // the search for its absence below would also pass if the wording had changed.
    const RunResult verbose = runTool({"-v", path("in.png"), path("small.png"), path("out.png")}, dir_);
    ASSERT_EQ(verbose.exitCode, 0) << verbose.err;
    EXPECT_NE(verbose.err.find(timing), std::string::npos) << verbose.err;
    // Both options are given, and -q prevails. The search is for the common prefix of library
    // records, so it covers more than the timing line.
    const RunResult quiet = runTool({"-v", "-q", path("in.png"), path("small.png"), path("out.png")}, dir_);
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("velmora-filter: library: "), std::string::npos) << quiet.err;
    EXPECT_EQ(quiet.out, "");
}

// A failed filter is one line, with or without -q, naming no source file of the
// library; -v still shows the library's records with their places.
TEST_F(FilterTool, AFailedFilterIsOneLine) {
    save("in.png", makeImage(64, 48, 3));
    save("small.png", makeImage(16, 12, 4));
    save("wide.png", makeImage(16400, 4, 5));  // beyond llvmpipe's GL_MAX_TEXTURE_SIZE 16384
    // 4100x1 has the same shape as 16400x4. Another shape would add an aspect warning in the run
    // without -q and break the count of one line.
    save("wide_guide.png", makeImage(4100, 1, 6));
    const struct {
        const char* input;
        const char* guide;
        std::vector<std::string> environment;
        const char* text;
    } cases[] = {
        // An OpenGL ES 3.0 context: the downscale program cannot be made.
        {"in.png", "small.png", {"MESA_GLES_VERSION_OVERRIDE=3.0"}, "guide filter failed with status -11: "},
        {"wide.png", "wide_guide.png", {}, "is beyond GL_MAX_TEXTURE_SIZE 16384"},
    };
    for (const auto& c : cases) {
        // --strip stands for a run without -q: it changes the metadata of an output and none is
        // written here, so the two runs should report alike.
        for (const char* flag : {"-q", "--strip"}) {
            SCOPED_TRACE(std::string(c.input) + " " + flag);
            const RunResult run =
                runTool({flag, path(c.input), path(c.guide), path("out.png")}, dir_, c.environment);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_EQ(run.err.rfind("velmora-filter: ", 0), 0u) << run.err;
            EXPECT_NE(run.err.find(c.text), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("File: "), std::string::npos) << run.err;
            EXPECT_EQ(run.out, "");
        }
    }
    // The same failure as in the first case, now with -v, where the place in the library's source
    // is wanted.
    const RunResult verbose = runTool({"-v", path("in.png"), path("small.png"), path("out.png")}, dir_,
                                      {"MESA_GLES_VERSION_OVERRIDE=3.0"});
    EXPECT_NE(verbose.err.find("library error: File: algorithm/velmora_gpu_handle.cpp, Func: "
                               "filterImages()"),
              std::string::npos) << verbose.err;
}

// Area mean by brute force: repeat every source pixel dst times along each
// axis, then average blocks of src x src; exact for any ratio.
RgbImage areaMeanReference(const RgbImage& image, int width, int height) {
    RgbImage out{width, height, Bytes(static_cast<size_t>(width) * height * 3)};
    for (int oy = 0; oy < height; ++oy)
        for (int ox = 0; ox < width; ++ox)
            for (int c = 0; c < 3; ++c) {
                // For 40 to 13 columns, the source row is thought of as 520 fine columns and each
                // output column takes 40 of them. Output column 0 covers fine columns 0 to 39, and
                // fx / 13 maps these to source columns 0, 1 and 2 with 13 each and column 3 with
                // 1: exactly its overlap.
                long long sum = 0;
                for (int fy = oy * image.height; fy < (oy + 1) * image.height; ++fy)
                    for (int fx = ox * image.width; fx < (ox + 1) * image.width; ++fx)
                        sum += image.pixels[(static_cast<size_t>(fy / height) * image.width + fx / width) * 3 + c];
                // Each block is image.width fine columns by image.height fine rows, whatever the
                // output size, so this is the number of values summed.
                const double mean = static_cast<double>(sum) / (image.width * image.height);
                out.pixels[(static_cast<size_t>(oy) * width + ox) * 3 + c] = static_cast<unsigned char>(std::lround(mean));
            }
    return out;
}

TEST(GuideMaker, AreaDownscaleMatchesAreaMeansForWholeAndFractionalRatios) {
    // Halves, two fractional ratios, a single pixel holding the mean of the whole picture, and the
    // unchanged size, where nothing may be altered beyond the margin.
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
    // The ratios are 40 / 13 and 30 / 9, neither whole, so source pixels on a border must be
    // shared between output pixels.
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
        // The usual luma weights for red, green and blue, which add up to 1, so white stays white.
        // They are applied to means already rounded to whole values; the margin of 1.5 covers that
        // rounding and the tool's own.
        const double luma = 0.299 * mean.pixels[p] + 0.587 * mean.pixels[p + 1] + 0.114 * mean.pixels[p + 2];
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(guide.pixels[p + c], luma, 1.5) << "pixel " << p / 3;
    }
}

// The mono grade's guide, filtered with the tool's defaults, gives grey.
// A guide's size: both sides, one side and the input's aspect, or a share of both.
TEST(GuideSize, ParsedAndResolvedAgainstTheInput) {
    // With one side given the other follows the aspect: x6 gives 40 * 6 / 30 = 8. Shares are
    // rounded to the nearest pixel: 25% of 30 is 7.5 and becomes 8, 12.5% is 3.75 and becomes 4. A
    // side is at least 1, so 1% of 40x30, which is 0.4 by 0.3, still gives 1x1.
    const struct {
        const char* text;
        int width, height;  // for a 40 x 30 input
    } taken[] = {{"10x3", 10, 3}, {"20x", 20, 15}, {"x6", 8, 6}, {"25%", 10, 8},
                 {"12.5%", 5, 4}, {"100%", 40, 30}, {"1%", 1, 1}, {"x1", 1, 1}};
    for (const auto& t : taken) {
        velmora_tools::GuideSize size;
        ASSERT_EQ(velmora_tools::parseGuideSize(t.text, size), velmora_tools::GuideSizeText::Ok) << t.text;
        int width = 0, height = 0;
        velmora_tools::resolveGuideSize(size, 40, 30, width, height);
        EXPECT_EQ(width, t.width) << t.text;
        EXPECT_EQ(height, t.height) << t.text;
    }
    // None of these has one of the accepted forms. 65537xx is among them although its number is
    // also too large: the form decides before the size does.
    for (const char* refused : {"", "x", "8by6", "0x10", "10x0", "-5x5", "+5x5", "5x5x", " 5x5", "5 x5",
                                "0%", "101%", "%", "-1%", "1e1%", "nan%", "25", "25%%", "65537xx"}) {
        velmora_tools::GuideSize size;
        EXPECT_EQ(velmora_tools::parseGuideSize(refused, size), velmora_tools::GuideSizeText::Malformed)
            << "'" << refused << "'";
    }
    // These have a correct form and a side above 65536. The number of twenty nines does not fit in
    // 64 bits, so it must be recognised as too large while parsing and not wrap round to a smaller
    // value.
    for (const char* large : {"65537x1", "x65537", "99999999999999999999x"}) {
        velmora_tools::GuideSize size;
        EXPECT_EQ(velmora_tools::parseGuideSize(large, size), velmora_tools::GuideSizeText::TooLarge) << large;
    }
}

TEST_F(FilterTool, MakeGuideTakesOneSideOrAShare) {
    save("in.png", makeImage(40, 30, 11));
    // The same sizes as in the parser's table for a 40x30 input, here taken from the command line
    // to the written file.
    for (const auto& [size, expected] : {std::pair<const char*, const char*>{"25%", "10x8"}, {"20x", "20x15"}, {"x6", "8x6"}}) {
        const RunResult run = runTool({"--make-guide", size, path("in.png"), path("g.png")}, dir_);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        RgbImage guide;
        std::string error;
        ASSERT_TRUE(velmora_tools::loadImage(path("g.png"), guide, error)) << error;
        EXPECT_EQ(std::to_string(guide.width) + "x" + std::to_string(guide.height), expected) << size;
    }
}

// The colour model carries a black-and-white look (the per-channel one cannot).
TEST_F(FilterTool, MonoGuideGivesAGreyPicture) {
    save("in.png", makeImage(96, 72, 4));
    ASSERT_EQ(runTool({"--make-guide", "24x18", "--grade", "mono", path("in.png"), path("g.png")},
                      dir_).exitCode, 0);
    const RunResult run =
        runTool({"--model", "color", path("in.png"), path("g.png"), path("out.png")}, dir_);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    RgbImage out;
    std::string error;
    ASSERT_TRUE(velmora_tools::loadImage(path("out.png"), out, error)) << error;
    // The largest spread between the channels of one pixel, over the whole picture. Grey means
    // equal channels, so this measures tint independently of brightness.
    int worst = 0;
    for (size_t p = 0; p < out.pixels.size(); p += 3) {
        const auto [low, high] = std::minmax({out.pixels[p], out.pixels[p + 1], out.pixels[p + 2]});
        worst = std::max(worst, high - low);
    }
    // The three channels are rounded separately, so they may end 1 apart.
    EXPECT_LE(worst, 1);
}

TEST(SideBySide, ScalesToTheFirstHeightAndKeepsOrder) {
    // The first image sets the height of 4. The 2x2 image is doubled to 4x4 and the 12x8 one
    // halved to 6x4, so one call covers enlarging and reducing. The total width is 6 + 3 + 4 + 3 +
    // 6 = 22.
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
        // Dividing by 2 maps columns 0 and 1 to source column 0 and columns 2 and 3 to column 1.
        // The values are exact, so blending between neighbours would fail here.
        for (int x = 0; x < 4; ++x) EXPECT_EQ(at(6 + gap + x, y), of(small, x / 2, y / 2));  // pixels repeated
        EXPECT_EQ(at(out.width - 1, y), (Bytes{200, 200, 200}));  // area mean of a flat image
    }
}

// --- photographs: orientation, metadata, pipes, signals, output paths -------

RgbImage rotateClockwise(const RgbImage& image) {
    // Width and height change places. The pixel at column x, row y comes from column y, row height
    // - 1 - x: in a 3x2 image the new top left corner is the old bottom left one, at column 0, row
    // 1.
    RgbImage out{image.height, image.width, Bytes(image.pixels.size())};
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            std::copy_n(&image.pixels[(static_cast<size_t>(image.height - 1 - x) * image.width + y) * 3], 3,
                        &out.pixels[(static_cast<size_t>(y) * out.width + x) * 3]);
    return out;
}

RgbImage mirror(const RgbImage& image) {
    // Reads from the original and writes to the copy. Within a single buffer the second half of a
    // row would read pixels already overwritten.
    RgbImage out = image;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            std::copy_n(&image.pixels[(static_cast<size_t>(y) * image.width + image.width - 1 - x) * 3], 3,
                        &out.pixels[(static_cast<size_t>(y) * image.width + x) * 3]);
    return out;
}

// `steps`: 'r' turns a quarter clockwise, 'm' mirrors left to right.
RgbImage transform(RgbImage image, const std::string& steps) {
    // Steps apply from left to right, so "rm" turns first and mirrors afterwards; the other order
    // gives a different picture. Any letter but r mirrors.
    for (char step : steps) image = step == 'r' ? rotateClockwise(image) : mirror(image);
    return image;
}

// For each EXIF orientation: what a viewer does to the stored pixels, and how
// a camera stores an upright picture (the inverse).
const char* const kShows[9] = {"", "", "m", "rr", "rrm", "rm", "r", "rrrm", "rrr"};
// The index is the EXIF orientation from 1 to 8, and entry 0 is a filler. The rows differ from the
// ones above at 6 and 8 alone: one quarter turn is undone by three. The mirrored forms and the
// half turn each undo themselves.
const char* const kStores[9] = {"", "", "m", "rr", "rrm", "rm", "rrr", "rrrm", "r"};

int orientationTag(const Bytes& exif) {
    // libexif expects this six-byte header in front of the TIFF data, and the blocks compared in
    // these tests come without it.
    Bytes block = {'E', 'x', 'i', 'f', 0, 0};
    block.insert(block.end(), exif.begin(), exif.end());
    ExifData* data = exif_data_new_from_data(block.data(), static_cast<unsigned>(block.size()));
    // The entry belongs to data, so its value has to be read before the unref below frees both. A
    // block that cannot be parsed or has no orientation gives 0, which is not a valid orientation.
    ExifEntry* entry = data ? exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION) : nullptr;
    const int value = entry ? exif_get_short(entry->data, exif_data_get_byte_order(data)) : 0;
    if (data) exif_data_unref(data);
    return value;
}

bool contains(const Bytes& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// Loads the pixels as they lie in the file, without turning them by the EXIF orientation. The
// other loadImage call could hide a picture that was stored the wrong way round.
RgbImage loadStored(const std::string& file) {
    RgbImage image;
    std::string error;
    EXPECT_TRUE(velmora_tools::loadImage(file, image, nullptr, false, error)) << error;
    return image;
}

TEST_F(FilterTool, TurnsInputAndGuideUprightByTheirOrientation) {
    struct Case {
        int orientation;
        const char* inputName;
    } cases[] = {{1, "in.png"}, {2, "in.png"}, {3, "in.png"}, {4, "in.png"}, {5, "in.png"},
                 {6, "in.png"}, {7, "in.png"}, {8, "in.png"}, {6, "in.jpg"}, {8, "in.jpg"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.orientation) + " " + c.inputName);
        const RgbImage upright = makeImage(40, 24, c.orientation);
        RgbImage guide = velmora_tools::areaDownscale(upright, 10, 6);
        velmora_tools::applyColourGrade(guide, *velmora_tools::findColourGrade("warm"));
        // Maps 1 to 2 and so on, with 8 going back to 1. If the tool applied the input's
        // orientation to the guide, the two would no longer match.
        const int guideOrientation = c.orientation % 8 + 1;  // another one, so both are turned
        const Bytes exif = pf::makeExif(c.orientation), guideExif = pf::makeExif(guideOrientation, "GuideCam");
        // For the orientations 5 to 8 the stored picture is 24x40, while the upright one is 40x24.
        const RgbImage stored = transform(upright, kStores[c.orientation]);
        if (velmora_tools::formatFromPath(c.inputName) == velmora_tools::ImageFormat::Png)
            pf::writeRgbPng(path(c.inputName), stored, &exif);
        else
            pf::writeRgbJpeg(path(c.inputName), stored, &exif);
        pf::writeRgbPng(path("guide.png"), transform(guide, kStores[guideOrientation]), &guideExif);

        const RunResult run = runTool({path(c.inputName), path("guide.png"), path("out.png")}, dir_);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // The reference: the decoded stored pixels turned as a viewer would.
        const RgbImage reference = transform(loadStored(path(c.inputName)), kShows[c.orientation]);
        // Holds for PNG only, since JPEG does not give back the exact pixels. For JPEG the
        // reference is what was decoded from the file, turned afterwards.
        if (velmora_tools::formatFromPath(c.inputName) == velmora_tools::ImageFormat::Png) {
            ASSERT_EQ(reference.pixels, upright.pixels);  // the two tables undo each other
        }
        const RgbImage written = loadStored(path("out.png"));
        EXPECT_EQ(written.width, 40);
        EXPECT_EQ(written.height, 24);
        // The upright guide is used as it was made: it went through a PNG, so turning it back
        // restores the same bytes.
        EXPECT_EQ(written.pixels, filterWith(reference, guide, 0.0f).pixels);
        const pf::FileMetadata kept = pf::readMetadata(path("out.png"));
        // The pixels are written upright, so the tag must say 1. Keeping the old value would make
        // a viewer turn the picture a second time.
        EXPECT_EQ(orientationTag(kept.exif), 1);
        EXPECT_TRUE(contains(kept.exif, pf::kMake) && contains(kept.exif, pf::kTakenAt));
        if (c.orientation == 1) {
            EXPECT_EQ(kept.exif, exif);  // nothing to reset: kept as it was
        }
    }
}

TEST_F(FilterTool, NoAutorotateKeepsTheStoredPixelsAndOrientation) {
    const RgbImage stored = transform(makeImage(40, 24, 3), kStores[6]);
    // Made from the stored 24x40 pixels and written without EXIF, so input and guide agree in
    // shape when neither is turned.
    const RgbImage guide = velmora_tools::areaDownscale(stored, 6, 10);
    const Bytes exif = pf::makeExif(6);
    pf::writeRgbPng(path("in.png"), stored, &exif);
    pf::writeRgbPng(path("guide.png"), guide);
    const RunResult run = runTool({"--no-autorotate", path("in.png"), path("guide.png"), path("out.png")}, dir_);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const RgbImage written = loadStored(path("out.png"));
    EXPECT_EQ(written.width, 24);
    EXPECT_EQ(written.pixels, filterWith(stored, guide, 0.0f).pixels);
    // The tag still says 6 because the pixels are still stored turned. The block is compared byte
    // for byte, so nothing else in it may change either.
    EXPECT_EQ(pf::readMetadata(path("out.png")).exif, exif);
}

// A guide made from the stored pixels of a photo shown turned a quarter is the
// scene sideways: refused with both ways out, and taken with --no-autorotate.
TEST_F(FilterTool, RefusesAGuideOfTheStoredPixelsOfATurnedPhoto) {
    const RgbImage upright = makeImage(40, 24, 9);
    // The four orientations that swap width and height, the ones where a guide of the stored
    // pixels has a recognisably different shape.
    for (int orientation : {5, 6, 7, 8}) {
        SCOPED_TRACE(orientation);
        const RgbImage stored = transform(upright, kStores[orientation]);  // 24 x 40
        const Bytes exif = pf::makeExif(orientation);
        pf::writeRgbPng(path("in.png"), stored, &exif);
        pf::writeRgbPng(path("guide.png"), velmora_tools::areaDownscale(stored, 6, 10));
        // The --no-autorotate run at the end of the previous round wrote this file, and the check
        // for its absence would otherwise fail.
        fs::remove(path("out.png"));
        // -q must not silence this, since it is an error and not a warning. Both runs are to give
        // the same single line.
        for (const char* flag : {"-q", "--strip"}) {
            const RunResult run = runTool({flag, path("in.png"), path("guide.png"), path("out.png")}, dir_);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err, "velmora-filter: " + path("guide.png") +
                                   ": the guide (6x10) has the shape of the input's stored pixels (24x40) "
                                   "but not of the input as its EXIF orientation " + std::to_string(orientation) +
                                   " shows it (40x24): rotate the guide upright like the input, or pass "
                                   "--no-autorotate to filter the stored pixels\n");
            EXPECT_FALSE(fs::exists(path("out.png")));
        }
        const RunResult storedPixels =
            runTool({"--no-autorotate", path("in.png"), path("guide.png"), path("out.png")}, dir_);
        EXPECT_EQ(storedPixels.exitCode, 0) << storedPixels.err;
    }
    // Turned half round the shape is the same; a square photo has one shape either way.
    const Bytes halfRound = pf::makeExif(3);
    // A half turn keeps 40x24, so the shapes agree and the run is accepted with a guide that is
    // already upright.
    pf::writeRgbPng(path("in.png"), transform(upright, kStores[3]), &halfRound);
    pf::writeRgbPng(path("guide.png"), velmora_tools::areaDownscale(upright, 10, 6));
    EXPECT_EQ(runTool({path("in.png"), path("guide.png"), path("out.png")}, dir_).exitCode, 0);
    // For a square the shape cannot tell a turned guide from an upright one, so the tool has to
    // accept it.
    const RgbImage square = makeImage(32, 32, 10);
    const Bytes quarter = pf::makeExif(6);
    pf::writeRgbPng(path("in.png"), transform(square, kStores[6]), &quarter);
    pf::writeRgbPng(path("guide.png"), velmora_tools::areaDownscale(square, 8, 8));
    EXPECT_EQ(runTool({path("in.png"), path("guide.png"), path("out.png")}, dir_).exitCode, 0);
}

TEST_F(FilterTool, KeepsTheInputsProfileAndExifByteForByteUnlessStripped) {
    const RgbImage input = makeImage(32, 24, 5);
    const RgbImage guide = velmora_tools::areaDownscale(input, 8, 6);
    const Bytes icc = pf::makeIccProfile(), exif = pf::makeExif(1);
    // The guide gets a profile and EXIF of its own, different from the input's, so a mix-up of the
    // two files would show in the comparisons.
    const Bytes guideIcc = pf::makeIccProfile(300, 9), guideExif = pf::makeExif(1, "GuideCam");
    pf::writeRgbPng(path("in.png"), input, &exif, &icc);
    pf::writeRgbJpeg(path("in.jpg"), input, &exif, &icc);
    pf::writeRgbPng(path("guide.png"), guide, &guideExif, &guideIcc);
    struct Case {
        const char* input;
        const char* output;
        // The table covers PNG and JPEG in each direction. The two formats store both blocks in
        // different ways, so copying between them means unwrapping and wrapping again.
        bool strip;
    } cases[] = {{"in.png", "out.png", false}, {"in.png", "out.jpg", false}, {"in.jpg", "out.png", false},
                 {"in.jpg", "out.jpg", false}, {"in.jpg", "out.png", true},  {"in.png", "out.jpg", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output + (c.strip ? " --strip" : ""));
        std::vector<std::string> args = {path(c.input), path("guide.png"), path(c.output)};
        if (c.strip) args.push_back("--strip");
        const RunResult run = runTool(args, dir_);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const pf::FileMetadata kept = pf::readMetadata(path(c.output));
        // Without --strip the profile must be the input's to the byte; with it, none may be left,
        // not even the guide's.
        EXPECT_EQ(kept.icc, c.strip ? Bytes{} : icc);
        EXPECT_EQ(kept.exif, c.strip ? Bytes{} : exif);
        if (std::string(c.output) == "out.jpg") {
            // JPEG output must hold colour at the full resolution and not at a reduced one,
            // whether or not metadata is stripped.
            EXPECT_TRUE(kept.fullChroma);
        }
    }
}

// A damaged EXIF block (one a reader cannot walk without leaving it) is left
// out of the output with a warning naming the file; the image still filters.
TEST_F(FilterTool, LeavesOutDamagedExifWithAWarning) {
    const RgbImage input = makeImage(32, 24, 4);
    save("guide.png", velmora_tools::areaDownscale(input, 8, 6));
    // In TIFF layout, bytes 4 to 7 hold the offset of IFD0 and byte 8 its entry count. Entries of
    // 12 bytes start at 10, each with its value or offset in the last 4, so 18 belongs to the
    // first and 42 to the third, which points to the EXIF IFD. Writing 8 at 42 makes that IFD lead
    // back to IFD0, and a length of 60 ends inside it.
    const Bytes sound = pf::makeExif(1);  // IFD0 at 8 (3 entries), EXIF IFD at 50, values from 68
    const struct {
        const char* name;
        std::function<void(Bytes&)> damage;
        bool pngKeepsIt;  // libpng itself drops an eXIf chunk without a byte order mark
    } cases[] = {
        {"no byte order mark", [](Bytes& b) { b[0] = b[1] = 'X'; }, false},
        {"IFD0 beyond the block", [](Bytes& b) { pf::put32(b, 4, 4000); }, true},
        {"more entries than the block holds", [](Bytes& b) { pf::put16(b, 8, 200); }, true},
        {"a value beyond the block", [](Bytes& b) { pf::put32(b, 18, static_cast<unsigned>(b.size()) - 4); }, true},
        {"EXIF IFD beyond the block", [](Bytes& b) { pf::put32(b, 42, 5000); }, true},
        {"IFDs in a loop", [](Bytes& b) { pf::put32(b, 42, 8); }, true},
        {"cut short", [](Bytes& b) { b.resize(60); }, true},
    };
    for (const auto& c : cases)
        for (const char* name : {"in.jpg", "in.png"}) {
            SCOPED_TRACE(std::string(c.name) + " in " + name);
            // A fresh copy for each run, so the damages do not add up.
            Bytes damaged = sound;
            c.damage(damaged);
            const bool png = std::string(name) == "in.png";
            if (png) pf::writeRgbPng(path(name), input, &damaged);
            else pf::writeRgbJpeg(path(name), input, &damaged);
            // Filtering and --make-guide both write metadata, and both have to leave the damaged
            // block out.
            for (const std::vector<std::string>& args :
                 {std::vector<std::string>{path(name), path("guide.png"), path("out.png")},
                  std::vector<std::string>{"--make-guide", "8x6", path(name), path("out.png")}}) {
                const RunResult run = runTool(args, dir_);
                ASSERT_EQ(run.exitCode, 0) << run.err;
                EXPECT_EQ(pf::readMetadata(path("out.png")).exif, Bytes{});
                const std::string warning = "velmora-filter: warning: " + path(name) + ": damaged EXIF left out (";
                // Where libpng has already dropped the chunk the tool sees no EXIF at all, so
                // there is nothing to warn about; the output is without EXIF in either case.
                if (!png || c.pngKeepsIt) {
                    EXPECT_EQ(run.err.rfind(warning, 0), 0u) << run.err;
                }
            }
        }
}

// EXIF describes the image it goes with: the size written (after turning it
// upright, or for a guide), and no thumbnail of the input's colours.
TEST_F(FilterTool, ExifTellsTheWrittenSizeAndKeepsNoThumbnail) {
    const RgbImage stored = makeImage(24, 16, 6);  // orientation 6: upright it is 16x24
    const Bytes thumbnail(300, 0x42);
    const Bytes exif = pf::makeCameraExif(6, 24, 16, thumbnail);
    // Checks the fixture itself: the input does carry a thumbnail, so the zeros found at the end
    // come from the tool.
    ASSERT_EQ(pf::readExifFacts(exif).thumbnailBytes, thumbnail.size());
    pf::writeRgbJpeg(path("in.jpg"), stored, &exif);
    // The guide is made for the upright 16x24 view. The stored 24x16 pixels get a guide of their
    // own further down.
    save("guide.png", velmora_tools::areaDownscale(makeImage(16, 24, 7), 4, 6));
    // The size in EXIF follows what is written: 16x24 once turned upright, 24x16 with orientation
    // 6 when left as stored, and 8x12 for a guide made from the photo, although its EXIF comes
    // from a larger picture.
    const struct {
        std::vector<std::string> args;
        const char* output;
        int orientation;
        long width, height;
    } cases[] = {
        {{path("in.jpg"), path("guide.png")}, "out.png", 1, 16, 24},
        {{path("in.jpg"), path("guide.png")}, "out.jpg", 1, 16, 24},
        {{"--no-autorotate", path("in.jpg"), path("stored_guide.png")}, "kept.png", 6, 24, 16},
        {{"--make-guide", "8x12", path("in.jpg")}, "made_guide.jpg", 1, 8, 12},
    };
    save("stored_guide.png", velmora_tools::areaDownscale(stored, 6, 4));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = c.args;
        args.push_back(path(c.output));
        const RunResult run = runTool(args, dir_);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const pf::ExifFacts facts = pf::readExifFacts(pf::readMetadata(path(c.output)).exif);
        EXPECT_EQ(facts.orientation, c.orientation);
        EXPECT_EQ(facts.pixelWidth, c.width);
        EXPECT_EQ(facts.pixelHeight, c.height);
        EXPECT_EQ(facts.thumbnailBytes, 0u);
        // IFD1 is the directory that describes the thumbnail. It must go together with the image
        // data, or it would point to bytes that are no longer there.
        EXPECT_EQ(facts.ifd1Entries, 0u);
    }
}

// A guide of another shape (a crop ghosts the edges) or another colour profile
// still filters, with one warning line for each; -q leaves them out.
TEST_F(FilterTool, WarnsOfAGuideOfAnotherAspectOrProfile) {
    // The input's ratio is 2. A guide of 101x50 has 2.02, 1 % more, and passes; 103x50 has 2.06
    // and is warned about as 3.0 %; 50x30 has 1.667, which is 16.7 % less.
    const RgbImage input = makeImage(200, 100, 3);
    const Bytes icc = pf::makeIccProfile(300, 1), otherIcc = pf::makeIccProfile(300, 2);
    pf::writeRgbPng(path("in.png"), input, nullptr, &icc);
    const std::string aspect =
        "velmora-filter: warning: the guide's aspect ratio differs from the input's by ";
    const std::string profile = "velmora-filter: warning: the guide's colour profile ";
    const struct {
        const char* name;
        int width, height;
        const Bytes* icc;
        std::vector<std::string> warnings;
    } cases[] = {
        {"same shape and profile", 50, 25, &icc, {}},
        {"1 % wider", 101, 50, &icc, {}},
        {"3 % wider", 103, 50, &icc, {aspect + "3.0 % (103x50 against 200x100): edges may ghost"}},
        {"a crop", 50, 30, &icc, {aspect + "16.7 % (50x30 against 200x100): edges may ghost"}},
        {"another profile", 50, 25, &otherIcc,
         {profile + "differs from the input's: the output keeps the input's profile"}},
        {"no profile", 50, 25, nullptr,
         {profile + "is missing (the input has one): the output keeps the input's profile"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null profile pointer writes a guide without a profile, which must be worded
        // differently from one with another profile.
        pf::writeRgbPng(path("guide.png"), velmora_tools::areaDownscale(input, c.width, c.height),
                        nullptr, c.icc);
        const RunResult run = runTool({path("in.png"), path("guide.png"), path("out.png")}, dir_);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // The whole of stderr is built and compared, so a warning too many fails as well as one
        // too few. An empty list expects silence.
        std::string expected;
        for (const std::string& warning : c.warnings) expected += warning + "\n";
        EXPECT_EQ(run.err, expected);
        // Whatever profile the guide has, the output carries the input's.
        EXPECT_EQ(pf::readMetadata(path("out.png")).icc, icc);
        const RunResult quiet = runTool({"-q", path("in.png"), path("guide.png"), path("out.png")}, dir_);
        EXPECT_EQ(quiet.err, "");
    }
}

// The side-by-side image carries the first image's profile.
TEST_F(FilterTool, SideBySideKeepsTheFirstImagesProfile) {
    const Bytes icc = pf::makeIccProfile(300, 3);
    pf::writeRgbPng(path("a.png"), makeImage(12, 8, 1), nullptr, &icc);
    // Saved without a profile, so the one found in the output can only be the first image's.
    save("b.png", makeImage(6, 4, 2));
    for (const char* output : {"both.png", "both.jpg"}) {
        const RunResult run = runTool({"--side-by-side", path(output), path("a.png"), path("b.png")}, dir_);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(pf::readMetadata(path(output)).icc, icc) << output;
        // EXIF is not carried over here: the joined picture is no longer the photo that such a
        // block would describe.
        EXPECT_EQ(pf::readMetadata(path(output)).exif, Bytes{}) << output;
    }
}

TEST_F(FilterTool, OptionsGoAnywhere) {
    save("in.png", makeImage(64, 48, 8));
    save("guide.png", makeImage(16, 12, 9));
    const std::string in = path("in.png"), guide = path("guide.png");
    // Options stand before, between and after the operands, with their value attached by an equals
    // sign or as a word of its own.
    const RunResult low = runTool({in, "-q", guide, "--quality=40", path("low.jpg")}, dir_);
    const RunResult high = runTool({in, guide, path("high.jpg")}, dir_);
    const RunResult stored = runTool({"--png-compression", "0", in, guide, path("stored.png"), "-q"}, dir_);
    const RunResult packed = runTool({in, guide, "--png-compression", "9", "-q", path("packed.png")}, dir_);
    for (const RunResult* run : {&low, &high, &stored, &packed}) EXPECT_EQ(run->exitCode, 0) << run->err;
    EXPECT_EQ(low.out, "");  // -q
    EXPECT_NE(high.out.find("filtered 64x48 with a 16x12 guide"), std::string::npos) << high.out;
    EXPECT_LT(fs::file_size(path("low.jpg")), fs::file_size(path("high.jpg")));
    // Level 0 stores without compressing and 9 compresses most, so the sizes must differ while the
    // pixels compared next are the same.
    EXPECT_GT(fs::file_size(path("stored.png")), fs::file_size(path("packed.png")));
    EXPECT_EQ(loadStored(path("stored.png")).pixels, loadStored(path("packed.png")).pixels);
    // The default level is 4: zlib's 6 takes about 3 times as long for 3 % less
    // (velmora-png-bench).
    const RunResult byDefault = runTool({in, guide, "-q", path("default.png")}, dir_);
    const RunResult four = runTool({in, guide, "-q", "--png-compression", "4", path("four.png")}, dir_);
    ASSERT_EQ(byDefault.exitCode, 0) << byDefault.err;
    ASSERT_EQ(four.exitCode, 0) << four.err;
    EXPECT_EQ(readText(path("default.png")), readText(path("four.png")));
    // Shows that the level does change the file, without which the equality above would say
    // nothing about the default.
    EXPECT_NE(readText(path("default.png")), readText(path("packed.png")));
    // --make-guide comes last, yet it decides that the two operands are an input and a guide to
    // write. The operands can therefore be interpreted only after all options are read.
    const RunResult grade = runTool({in, "--grade", "mono", path("g.png"), "--make-guide", "8x6"}, dir_);
    EXPECT_EQ(grade.exitCode, 0) << grade.err;

    const RunResult version = runTool({"--version"}, dir_);
    EXPECT_EQ(version.exitCode, 0);
    // The version comes from the library itself, so the tool has to print that of the library and
    // not just its own.
    EXPECT_NE(version.out.find(std::string("libvelmora_gpu_framework ") + getGuideFilterVersion()),
              std::string::npos) << version.out;
    EXPECT_EQ(version.out.rfind("velmora-filter ", 0), 0u) << version.out;
}

TEST_F(FilterTool, ReadsStandardInputAndWritesStandardOutputThroughPipes) {
    const RgbImage input = makeImage(48, 32, 4);
    const Bytes exif = pf::makeExif(1);
    pf::writeRgbJpeg(path("in.jpg"), input, &exif);
    save("guide.png", velmora_tools::areaDownscale(input, 12, 8));
    // The same photo and guide through ordinary files, as the reference for both pipe cases.
    ASSERT_EQ(runTool({path("in.jpg"), path("guide.png"), path("direct.png")}, dir_).exitCode, 0);
    const std::string tool = VELMORA_FILTER_TOOL;
    struct Case {
        const char* name;
        // cat on either side makes stdin and stdout real pipes, in which the tool cannot seek or
        // ask for a length. File names are relative, hence the cd before the command runs.
        std::string command;
    } cases[] = {
        {"input from a pipe", "cat in.jpg | " + tool + " - guide.png - --format png | cat > piped.png"},
        {"guide from a pipe", "cat guide.png | " + tool + " --format=png in.jpg - - | cat > piped.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path("piped.png"));
        const RunResult run = runTool({"-c", "cd " + dir_.string() + " && " + c.command}, dir_, {}, "/bin/sh");
        // A shell reports the status of the last command in a pipeline, here cat. Whether the tool
        // did its work is shown by the comparison of the files.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readText(path("piped.png")), readText(path("direct.png")));  // the report went to stderr
        EXPECT_NE(run.err.find("filtered 48x32"), std::string::npos) << run.err;
        EXPECT_EQ(pf::readMetadata(path("piped.png")).exif, exif);
    }
}

bool isTemporaryName(const std::string& name) { return name.rfind(".velmora-", 0) == 0; }

// The file in `dir` that process `pid` has open for writing, as /proc shows
// it: "dir/.velmora-XXXXXX" for a named temporary, "dir/#123 (deleted)" for
// an unnamed one. Waits up to 30 s for the write to begin.
std::string awaitOpenOutput(pid_t pid, const fs::path& dir) {
    // The closing slash keeps a folder whose name merely begins the same from matching.
    const std::string prefix = dir.string() + "/";
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    // 30000 rounds with a pause of 1 ms each. An empty result means that no output was seen, which
    // the caller has to check.
    for (int attempt = 0; attempt < 30000; ++attempt) {
        // Errors are expected and passed over: the process may have ended, or a descriptor may
        // have been closed between listing and reading it. Such a link gives an empty target,
        // which does not match the prefix.
        std::error_code ignored;
        for (const auto& fd : fs::directory_iterator(fds, ignored)) {
            const std::string target = fs::read_symlink(fd.path(), ignored).string();
            // The tool also has its input open in this folder. Inputs are told apart by these two
            // names, so a test that uses another input name must add it here.
            if (target.rfind(prefix, 0) == 0 && target.find("in.png") == std::string::npos &&
                target.find("big.png") == std::string::npos)
                return target.substr(prefix.size());
        }
        usleep(1000);
    }
    return "";
}

// Whether this folder's file system makes unnamed files (O_TMPFILE).
bool makesUnnamedFiles(const fs::path& dir) {
    // Tries it on the folder itself, since support depends on the file system and not just on the
    // kernel. The file has no name and is gone once it is closed.
    const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// The tool's environment with the layer that refuses unnamed files preloaded
// (after whatever the test run preloads), so that it writes through a named
// temporary as on file systems without O_TMPFILE.
std::vector<std::string> withoutUnnamedFiles() {
    // The loader accepts several libraries separated by colons. Replacing the variable would lose
    // what is already preloaded, so the layer is added behind it.
    const char* preloaded = getenv("LD_PRELOAD");
    return {std::string("LD_PRELOAD=") + (preloaded && *preloaded ? std::string(preloaded) + ":" : "") +
            VELMORA_NO_TMPFILE_LAYER};
}

// Stopped at any point of its write, the tool leaves no output and no
// temporary: an unnamed file vanishes with the process whatever ends it, even
// SIGKILL; a named temporary (file systems without unnamed files) is removed
// on SIGINT and SIGTERM.
TEST_F(FilterTool, InterruptedWriteLeavesNeitherTemporaryNorOutput) {
    // A large noisy image at the strongest compression: the write lasts long
    // enough to stop the tool while its temporary file is there.
    save("big.png", makeImage(2400, 1600, 1));
    const bool unnamed = makesUnnamedFiles(dir_);
    // SIGKILL is paired with the unnamed file alone: no handler can run on it, so a named
    // temporary could not be removed.
    const struct {
        int signal;
        bool named;
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGKILL, false}, {SIGINT, true}, {SIGTERM, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.named ? ", named temporary" : ", unnamed file"));
        if (!c.named && !unnamed) continue;  // skipped below
        // The guide asked for is as large as the input, so there is as much as possible to
        // compress and the write lasts.
        const pid_t pid = spawnTool({"--make-guide", "2400x1600", "--png-compression", "9", path("big.png"),
                                     path("out.png")}, c.named ? withoutUnnamedFiles() : std::vector<std::string>{},
                                    "/dev/null", "/dev/null");
        ASSERT_GT(pid, 0);
        const std::string open = awaitOpenOutput(pid, dir_);
        int status = 0;
        // Freezes the tool while its output is open, so the checks on the file do not race with
        // the end of the write.
        kill(pid, SIGSTOP);
        // WUNTRACED makes waitpid return for a stopped child too. If the tool had already ended,
        // the WIFSTOPPED check would fail instead of the test going on with a finished process.
        ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
        ASSERT_TRUE(WIFSTOPPED(status));
        ASSERT_FALSE(open.empty()) << "no output file seen open";
        if (c.named) {
            EXPECT_TRUE(isTemporaryName(open)) << open;
            EXPECT_TRUE(fs::exists(dir_ / open)) << "the write ended before the stop";
        } else {
            // The suffix has 10 characters, so it must stand at the very end. If it is absent,
            // find gives npos and the comparison fails.
            EXPECT_EQ(open.find(" (deleted)"), open.size() - 10) << open;  // no name in the folder
        }
        // A stopped process does not act on SIGINT or SIGTERM until it is continued, so the signal
        // is left pending and takes effect at SIGCONT. SIGKILL works at once.
        kill(pid, c.signal);
        kill(pid, SIGCONT);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A tool that cleans up in a handler must then still end by the same signal, so that a
        // calling shell can tell an interruption from an ordinary failure.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal);  // ended by the signal itself
        for (const std::string& name : files()) EXPECT_FALSE(isTemporaryName(name)) << name;
        EXPECT_FALSE(fs::exists(path("out.png")));
    }
    // Placed after the loop so that the cases with named temporaries have run and been checked
    // even where the others are impossible.
    if (!unnamed) GTEST_SKIP() << dir_ << ": this file system makes no unnamed files (O_TMPFILE)";
}

// Both ways of writing put the whole image in place, replacing what was there.
TEST_F(FilterTool, WritesThroughUnnamedAndNamedTemporaries) {
    save("in.png", makeImage(32, 24, 6));
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "unnamed file");
        // Starts with other contents in place, so this run has to replace a file, while the one to
        // new.png below creates one.
        std::ofstream(path("out.png")) << "old";
        const RunResult run = runTool({"--make-guide", "8x6", path("in.png"), path("out.png")}, dir_,
                                      named ? withoutUnnamedFiles() : std::vector<std::string>{});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(loadStored(path("out.png")).width, 8);
        const RunResult fresh = runTool({"--make-guide", "8x6", path("in.png"), path("new.png")}, dir_,
                                        named ? withoutUnnamedFiles() : std::vector<std::string>{});
        ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
        // The same bytes whether a file was replaced or created, so nothing of the old contents is
        // left over.
        EXPECT_EQ(readText(path("new.png")), readText(path("out.png")));
        // Removed so that the second round again writes to a name that does not exist.
        fs::remove(path("new.png"));
        for (const std::string& name : files()) EXPECT_FALSE(isTemporaryName(name)) << name;
    }
}

TEST_F(FilterTool, OutputKeepsItsLongNameItsLinkAndItsMode) {
    save("in.png", makeImage(32, 24, 6));
    // Many file systems allow names of up to 255 bytes. A temporary named after the output with a
    // few characters added would not fit, so its name must not be built that way.
    const std::string longName = std::string(250, 'n') + ".png";  // 254 characters
    fs::create_symlink("real.png", path("link.png"));  // dangling until the first write
    {
        std::ofstream(path("private.png")) << "old";
    }
    // Readable and writable by the owner alone. A replacement file made with default permissions
    // would open the picture to others.
    fs::permissions(path("private.png"), fs::perms::owner_read | fs::perms::owner_write);
    // The link appears twice: the first write has to create its missing target, the second to
    // replace a target that exists.
    const char* outputs[] = {longName.c_str(), "link.png", "link.png", "private.png"};
    for (const char* output : outputs) {
        SCOPED_TRACE(output);
        const RunResult run = runTool({"--make-guide", "8x6", path("in.png"), path(output)}, dir_);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(loadStored(path(output)).width, 8);
    }
    // The link itself must survive. Renaming a temporary onto it would put a plain file in its
    // place and leave real.png unwritten.
    EXPECT_TRUE(fs::is_symlink(path("link.png")));
    EXPECT_EQ(loadStored(path("real.png")).width, 8);
    EXPECT_EQ(fs::status(path("private.png")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    for (const std::string& name : files()) EXPECT_FALSE(isTemporaryName(name)) << name;
}

}  // namespace
