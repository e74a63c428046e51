// velmora-filter --batch, run as a program: every photo of a folder or a list
// against single runs of the tool on the same files.

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "photo_fixtures.h"
#include "tool_runs.h"
#include "tools/velmora_filter/guide_maker.h"
#include "tools/velmora_filter/image_io.h"

namespace {

using tool_runs::makeImage;
using tool_runs::RunResult;
using tool_runs::runTool;
using velmora_tools::RgbImage;
using Bytes = std::vector<unsigned char>;
namespace fs = std::filesystem;

// Reads raw bytes, so two files compare equal only when they are identical down to their headers
// and metadata. A file that cannot be opened gives an empty vector and no test failure, which is
// why callers check the exit code of the run first.
Bytes fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Uses EXPECT rather than ASSERT because the function returns a value, and gtest's ASSERT macros
// need a void function. After a failed load the test goes on with whatever loadImage left in the
// image.
RgbImage decoded(const fs::path& path) {
    RgbImage image;
    std::string error;
    EXPECT_TRUE(velmora_tools::loadImage(path.string(), image, error)) << error;
    return image;
}

// A session frame of the per-channel model's default window against a single
// run's: values at most 1 step apart, on at most 0.5 % of them.
void expectNear(const RgbImage& frame, const RgbImage& single, const std::string& what) {
    // The sizes must agree before the loop indexes both buffers with one counter. A failing ASSERT
    // here returns from this helper only; the test that called it carries on.
    ASSERT_EQ(frame.pixels.size(), single.pixels.size()) << what;
    size_t differing = 0;
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
        // The bytes are promoted to int before the subtraction, so 3 against 4 gives -1 and then a
        // step of 1, not a wrapped 255.
        const int step = std::abs(frame.pixels[i] - single.pixels[i]);
        ASSERT_LE(step, 1) << what << " value " << i;
        differing += step != 0;
    }
    // The 0.5 % limit in whole numbers: a 64x48 photo has 9216 values, so 46 may differ (46 * 200
    // = 9200) and 47 may not (9400).
    EXPECT_LE(differing * 200, frame.pixels.size()) << what;
}

// Sorted because directory_iterator promises no order. Every entry is listed, hidden names too, so
// comparing the result with an exact list also shows that no temporary or unexpected file is left.
std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Batch : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time in separate folders. Ids
        // are reused, so whatever an earlier process left under the same name is cleared first.
        dir_ = fs::temp_directory_path() / ("velmora_batch_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        // The folders out and jobs are not made here: the tool has to create its output folder
        // itself.
        for (const char* sub : {"in", "guides", "single"}) fs::create_directories(dir_ / sub);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // A photo and its graded guide (a quarter of its size), in the formats named.
    void addPhoto(const std::string& input, const std::string& guide, int width, int height, unsigned seed) {
        const RgbImage photo = makeImage(width, height, seed);
        // Whole-number division, so 64x48 gives a 16x12 guide. Sides below 4 would give 0.
        RgbImage small = velmora_tools::areaDownscale(photo, width / 4, height / 4);
        // Odd seeds are graded warm and even ones cool, so neighbouring photos get different looks
        // and a guide matched to the wrong photo changes the result.
        velmora_tools::applyColourGrade(small, *velmora_tools::findColourGrade(seed % 2 ? "warm" : "cool"));
        std::string error;
        ASSERT_TRUE(velmora_tools::saveImage(path("in/" + input), photo, error)) << error;
        ASSERT_TRUE(velmora_tools::saveImage(path("guides/" + guide), small, error)) << error;
    }

    // What a single run of the tool writes for one photo.
    RgbImage singleRun(const std::string& input, const std::string& guide, const std::string& output,
                       const std::vector<std::string>& options) {
        // Options go first, then the three operands in the order the tool expects. The written
        // file stays in single/ after the call, because the colour case compares its bytes as well
        // as the returned pixels.
        std::vector<std::string> args = options;
        for (const std::string& operand : {path("in/" + input), path("guides/" + guide), path("single/" + output)})
            args.push_back(operand);
        const RunResult run = runTool(args, dir_);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return decoded(path("single/" + output));
    }

    fs::path dir_;
};

// Each photo matched to the guide of its stem (any extension), written as the
// input in its format; the colour model's files are a single run's, the
// per-channel model's pixels within its session rule (compared losslessly:
// --format png); --jobs gives the same files.
TEST_F(Batch, FiltersEveryPhotoOfAFolderAsSingleRunsDo) {
    addPhoto("a.png", "a.jpg", 64, 48, 1);
    addPhoto("b.jpg", "b.png", 80, 60, 2);
    addPhoto("c.webp", "c.webp", 48, 64, 3);
    addPhoto("d.PNG", "d.webp", 64, 64, 4);
    // This file must be neither counted nor reported as a failure: the summary below still says 4
    // of 4 and stderr stays empty.
    std::ofstream(path("in/notes.txt")) << "not a photo";
    // A std::map is walked in key order, which here is the order of each case's outputs list. The
    // index that pairs the two below depends on it, so a new photo must take the same place in
    // both.
    const std::map<std::string, std::string> guides = {{"a.png", "a.jpg"}, {"b.jpg", "b.png"},
                                                       {"c.webp", "c.webp"}, {"d.PNG", "d.webp"}};
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> outputs;
    } cases[] = {
        {{"--model", "color"}, {"a.png", "b.jpg", "c.webp", "d.PNG"}},
        {{"--model", "per-channel", "--format", "png"}, {"a.png", "b.png", "c.png", "d.PNG"}},
    };
    for (const auto& c : cases) {
        // The model's name is read from the second option, so each case's options must start with
        // --model and its value.
        const bool colour = c.options[1] == "color";
        SCOPED_TRACE(c.options[1]);
        std::vector<std::string> args = {"--batch"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // Copied before the operands are added, so both runs share the options and differ in
        // --jobs and the output folder.
        std::vector<std::string> jobsArgs = args;
        jobsArgs.insert(jobsArgs.end(), {"--jobs", "3", path("in"), path("guides"), path("jobs")});
        args.insert(args.end(), {path("in"), path("guides"), path("out")});
        const RunResult run = runTool(args, dir_);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");  // no progress line into a pipe
        // rfind with position 0 tests for a prefix; the rest of the line is left uncompared.
        EXPECT_EQ(run.out.rfind("filtered 4 of 4 photos in ", 0), 0u) << run.out;
        EXPECT_EQ(filesIn(dir_ / "out"), c.outputs);
        size_t at = 0;
        for (const auto& [input, guide] : guides) {
            const std::string& output = c.outputs[at++];
            const RgbImage single = singleRun(input, guide, output, c.options);
            if (colour)
                EXPECT_EQ(fileBytes(dir_ / "out" / output), fileBytes(path("single/" + output))) << output;
            else
                expectNear(decoded(dir_ / "out" / output), single, output);
        }
        // These files are compared with those of the first run, so the out folder has to stay
        // until this loop is done.
        const RunResult jobs = runTool(jobsArgs, dir_);
        ASSERT_EQ(jobs.exitCode, 0) << jobs.err;
        EXPECT_NE(jobs.out.find("3 processes"), std::string::npos) << jobs.out;
        for (const std::string& output : c.outputs)
            EXPECT_EQ(fileBytes(dir_ / "jobs" / output), fileBytes(dir_ / "out" / output)) << output;
        // Cleared for the next case: b.jpg and c.webp of the colour run would otherwise stand
        // beside the PNG files of the next one and break its exact listing.
        fs::remove_all(dir_ / "out");
        fs::remove_all(dir_ / "jobs");
    }
}

// A photo that fails is named, its output not written, the others are;
// exit 1; -q leaves the failures' lines only.
TEST_F(Batch, FailuresAreNamedAndLeaveNothingPartial) {
    addPhoto("good.png", "good.png", 64, 48, 5);
    // The guide has another stem than the photo, so the search for orphan.* finds nothing.
    addPhoto("orphan.png", "other.png", 64, 48, 6);
    std::ofstream(path("in/broken.png")) << "no image";
    // A guide of the right stem exists, so this photo fails on its own contents and not for want
    // of a guide.
    std::ofstream(path("guides/broken.png")) << "no image";
    addPhoto("large.png", "large.png", 32, 24, 7);
    // Replaces the 8x6 guide that addPhoto has just written with the 64x48 photo good.png, which
    // is larger than the 32x24 input. The copy must therefore come after addPhoto.
    fs::copy_file(path("in/good.png"), path("guides/large.png"), fs::copy_options::overwrite_existing);
    for (int jobs : {1, 2}) {
        for (const char* quiet : {"-v", "-q"}) {
            SCOPED_TRACE(std::to_string(jobs) + " " + quiet);
            // Without this, good.png of the round before would satisfy the listing even if this
            // run wrote nothing.
            fs::remove_all(dir_ / "out");
            const RunResult run = runTool({"--batch", quiet, "--jobs", std::to_string(jobs), path("in"),
                                           path("guides"), path("out")}, dir_);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(filesIn(dir_ / "out"), std::vector<std::string>{"good.png"});  // no temporary left
            for (const std::string& line : {path("in/broken.png") + ": unsupported format",
                                            path("in/large.png") + ": guide 64x48 is larger than the input 32x24",
                                            path("in/orphan.png") + ": no guide orphan.* in " + path("guides")})
                EXPECT_NE(run.err.find("velmora-filter: " + line), std::string::npos) << run.err;
            // The closing line names the failed photos in the order of their names, with two
            // processes as with one.
            EXPECT_NE(run.err.find("velmora-filter: 3 of 4 photos failed: " + path("in/broken.png") + ", " +
                                   path("in/large.png") + ", " + path("in/orphan.png") + "\n"),
                      std::string::npos) << run.err;
            if (std::string(quiet) == "-q") {
                EXPECT_EQ(run.out, "");
                // Three failures and the closing line make 4. Under -v other records may share
                // stderr, so the count is checked for -q alone.
                EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 4) << run.err;
            } else {
                EXPECT_NE(run.out.find("filtered 1 of 4 photos"), std::string::npos) << run.out;
            }
        }
    }
}

// --list: a triple a line, tabs where paths hold spaces; comments and blank
// lines skipped; a line of another shape is refused with its number.
TEST_F(Batch, AListNamesEachTriple) {
    addPhoto("one.png", "one.png", 64, 48, 8);
    addPhoto("two words.jpg", "two.png", 64, 48, 9);
    // The first triple is split at spaces, two of them counting as one separator. The second uses
    // tabs, so "two words.jpg" and "two out.png" stay whole, and its line ends in \r\n, which must
    // not become part of the output's name. The first form needs a temporary folder whose path has
    // no space.
    std::ofstream(path("list.txt")) << "# input guide output\n"
                                    << path("in/one.png") << " " << path("guides/one.png") << "  " << path("one.webp")
                                    << "\n\n"
                                    << path("in/two words.jpg") << "\t" << path("guides/two.png") << "\t"
                                    << path("two out.png") << "\r\n";
    const RunResult run = runTool({"--batch", "--model", "color", "--list", path("list.txt")}, dir_);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The listed output lies directly in dir_ while the single run writes into single/, so the two
    // files of the same name do not overwrite each other.
    EXPECT_EQ(decoded(path("one.webp")).pixels, singleRun("one.png", "one.png", "one.webp", {"--model", "color"}).pixels);
    EXPECT_EQ(decoded(path("two out.png")).pixels,
              singleRun("two words.jpg", "two.png", "two.png", {"--model", "color"}).pixels);

    // Both lines have the wrong shape, one with 2 fields and one with 4. The exact comparison
    // below shows that the first is reported and the run ends there.
    std::ofstream(path("bad.txt")) << path("in/one.png") << " " << path("one.png") << "\n"
                                   << "a b c d\n";
    const RunResult bad = runTool({"--batch", "--list", path("bad.txt")}, dir_);
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "velmora-filter: " + path("bad.txt") + ":1: expected INPUT GUIDE OUTPUT, found 2 fields\n");
}

// Everything the tool writes to a terminal (stdout and stderr both), until it ends.
std::string runOnTerminal(const std::vector<std::string>& args, int& exitCode) {
    // forkpty gives the child a new terminal as its stdin, stdout and stderr and hands this
    // process the other end. The tool therefore sees a real terminal, which the pipes of the other
    // runs cannot offer.
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // execv takes pointers to non-const characters but does not write through them. They point
        // into args, which outlives the call, and the list must end in a null pointer.
        std::vector<char*> argv = {const_cast<char*>(VELMORA_FILTER_TOOL)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(VELMORA_FILTER_TOOL, argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, which would otherwise run or be written twice.
        _exit(127);
    }
    std::string text;
    char buffer[4096];
    // Reads until the tool's end closes, which Linux reports as an error on this side rather than
    // as end of file; both end the loop. Reading comes before waitpid because a tool that fills
    // the terminal's buffer would block, and the wait would not return.
    for (ssize_t n; pid > 0 && (n = read(terminal, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    int status = 0;
    // Gives -1 when the fork failed or a signal ended the tool, so neither passes for exit code 0.
    exitCode = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (terminal >= 0) close(terminal);
    return text;
}

// On a terminal a progress line is drawn and cleared again before the summary;
// with -q nothing but failures is shown there either.
TEST_F(Batch, AProgressLineOnATerminalOnly) {
    addPhoto("a.png", "a.png", 64, 48, 10);
    addPhoto("b.png", "b.png", 64, 48, 11);
    int exitCode = -1;
    // The terminal turns each \n into \r\n, so the expected texts below avoid line ends. In them
    // \r returns to the first column and \033[K erases to the end of the line.
    const std::string shown = runOnTerminal({"--batch", path("in"), path("guides"), path("out")}, exitCode);
    EXPECT_EQ(exitCode, 0) << shown;
    EXPECT_NE(shown.find("\r\033[Kvelmora-filter: 1 of 2 photos, last " + path("in/a.png")), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("\r\033[Kvelmora-filter: 2 of 2 photos, last " + path("in/b.png") + "\r\033[K"),
              std::string::npos) << shown;
    EXPECT_NE(shown.find("filtered 2 of 2 photos"), std::string::npos) << shown;
    const std::string quiet = runOnTerminal({"--batch", "-q", path("in"), path("guides"), path("out")}, exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(quiet, "");
}

// Exit code 2 marks a wrong command line, 1 a command line that is well formed but cannot be
// carried out. No photo is added, so the folder in is empty, and the case with in as output too
// shows that this check comes before the search for photos. The list l.txt does not exist either:
// the operand errors are found without opening it.
TEST_F(Batch, UsageErrorsComeBeforeAnyPhoto) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string text;
    } cases[] = {
        {{"--batch", path("in"), path("guides")}, 2, "missing operands (expected INPUT_DIR GUIDE_DIR OUTPUT_DIR)"},
        {{"--batch", "--list", path("l.txt"), path("in")}, 2, "too many operands (expected none besides --list FILE)"},
        {{"--list", path("l.txt"), "a", "b", "c"}, 2, "--list needs --batch"},
        {{"--jobs", "2", "a", "b", "c.png"}, 2, "--jobs needs --batch"},
        {{"--batch", "--jobs", "0", path("in"), path("guides"), path("out")}, 2, "--jobs needs a whole number from 1 to 64"},
        {{"--batch", path("in"), path("guides"), path("in")}, 1, "the output directory is the input directory"},
        {{"--batch", path("in"), path("guides"), path("out")}, 1, path("in") + ": no PNG, JPEG or WebP file"},
        {{"--batch", path("missing"), path("guides"), path("out")}, 1, path("missing") + ": not a directory"},
    };
    for (const auto& c : cases) {
        const RunResult run = runTool(c.args, dir_);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.text;
        EXPECT_NE(run.err.find(c.text), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

}  // namespace
