// velmora-filter: runs the GPU guided filter on image files.
//   velmora-filter INPUT GUIDE OUTPUT
//   velmora-filter --make-guide WxH [--grade NAME] INPUT GUIDE_OUTPUT
//   velmora-filter --side-by-side OUTPUT IMAGE...

#include <android/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_handle.h"
#include "tools/velmora_filter/guide_maker.h"
#include "tools/velmora_filter/image_io.h"
#include "tools/velmora_filter/row_layout.h"
#include "tools/velmora_filter/side_by_side.h"

namespace {

using velmora_tools::RgbImage;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr const char* kTimingRecord =
    "test velmora config environment time:%lf, guide filter time:%lf, release time:%lf, "
    "total time:%lf";
constexpr const char* kDefaultGrade = "warm";
constexpr int kSideBySideGap = 8;

struct PhaseTimes {
    bool seen = false;
    double config = 0, filter = 0, release = 0, total = 0;
};

PhaseTimes g_times;
bool g_verbose = false;

void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: velmora-filter [-v] INPUT GUIDE OUTPUT\n"
                 "       velmora-filter --make-guide WxH [--grade NAME] INPUT GUIDE_OUTPUT\n"
                 "       velmora-filter --side-by-side OUTPUT IMAGE...\n"
                 "Images are PNG or JPEG; the output format follows OUTPUT's extension.\n"
                 "The guide must not be larger than the input. Grades: %s (default %s).\n"
                 "  -v  print every library record\n",
                 velmora_tools::colourGradeNames().c_str(), kDefaultGrade);
}

int fail(const std::string& message) {
    std::fprintf(stderr, "velmora-filter: %s\n", message.c_str());
    return kExitFailure;
}

std::string oneLine(const char* text) {
    std::string line = text ? text : "";
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// Receives the library's records: keeps the phase timings, shows errors and
// warnings as one line each.
void libraryLogger(const struct __android_logger_data* data, const char* message) {
    PhaseTimes t;
    if (message && std::sscanf(message, kTimingRecord, &t.config, &t.filter, &t.release, &t.total) == 4) {
        t.seen = true;
        g_times = t;
    }
    if (data->priority >= ANDROID_LOG_ERROR)
        std::fprintf(stderr, "velmora-filter: library error: %s\n", oneLine(message).c_str());
    else if (data->priority == ANDROID_LOG_WARN)
        std::fprintf(stderr, "velmora-filter: library warning: %s\n", oneLine(message).c_str());
    else if (g_verbose)
        std::fprintf(stderr, "velmora-filter: library: %s\n", oneLine(message).c_str());
}

// Mesa's EGL picks a window-system platform by default; without a display
// only the surfaceless one works.
void selectHeadlessPlatform() {
    if (!std::getenv("EGL_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("EGL_PLATFORM", "surfaceless", 0);
}

bool parseSize(const std::string& text, int& width, int& height) {
    char tail = 0;
    return std::sscanf(text.c_str(), "%dx%d%c", &width, &height, &tail) == 2 && width > 0 &&
           height > 0;
}

std::string sizeText(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

bool checkOutputFormat(const std::string& path, std::string& error) {
    if (velmora_tools::formatFromPath(path) != velmora_tools::ImageFormat::Unknown) return true;
    error = path + ": unsupported output format (use .png, .jpg or .jpeg)";
    return false;
}

int makeGuide(const std::string& size, const std::string& gradeName, const std::string& inputPath,
              const std::string& guidePath) {
    int width = 0, height = 0;
    if (!parseSize(size, width, height)) return fail("bad guide size '" + size + "' (expected WxH)");
    const velmora_tools::ColourGrade* grade = velmora_tools::findColourGrade(gradeName);
    if (!grade)
        return fail("unknown grade '" + gradeName + "' (known: " + velmora_tools::colourGradeNames() + ")");
    std::string error;
    RgbImage input;
    if (!checkOutputFormat(guidePath, error) || !velmora_tools::loadImage(inputPath, input, error))
        return fail(error);
    if (width > input.width || height > input.height)
        return fail("guide size " + sizeText(width, height) + " is larger than the input " +
                    sizeText(input.width, input.height));
    RgbImage guide = velmora_tools::areaDownscale(input, width, height);
    velmora_tools::applyColourGrade(guide, *grade);
    if (!velmora_tools::saveImage(guidePath, guide, error)) return fail(error);
    std::printf("guide %s (%s grade) written to %s\n", sizeText(width, height).c_str(), grade->name,
                guidePath.c_str());
    return kExitOk;
}

int writeSideBySide(const std::string& outputPath, const std::vector<std::string>& imagePaths) {
    std::string error;
    if (!checkOutputFormat(outputPath, error)) return fail(error);
    std::vector<RgbImage> images(imagePaths.size());
    for (size_t i = 0; i < imagePaths.size(); ++i)
        if (!velmora_tools::loadImage(imagePaths[i], images[i], error)) return fail(error);
    const RgbImage combined = velmora_tools::sideBySide(images, kSideBySideGap);
    if (combined.width > velmora_tools::kMaxImageSide)
        return fail("side-by-side image would be " + std::to_string(combined.width) + " pixels wide");
    if (!velmora_tools::saveImage(outputPath, combined, error)) return fail(error);
    std::printf("%zu images side by side (%s) written to %s\n", images.size(),
                sizeText(combined.width, combined.height).c_str(), outputPath.c_str());
    return kExitOk;
}

int filterFiles(const std::string& inputPath, const std::string& guidePath,
                const std::string& outputPath) {
    std::string error;
    RgbImage input, guide;
    if (!checkOutputFormat(outputPath, error) || !velmora_tools::loadImage(inputPath, input, error) ||
        !velmora_tools::loadImage(guidePath, guide, error))
        return fail(error);
    if (guide.width > input.width || guide.height > input.height)
        return fail("guide " + sizeText(guide.width, guide.height) + " is larger than the input " +
                    sizeText(input.width, input.height));

    const int alignment = velmora_tools::fullSizeRowAlignment(input.width, input.height);
    const std::vector<unsigned char> inputRows = velmora_tools::toPitchedRows(input, alignment);
    const std::vector<unsigned char> guideRows =
        velmora_tools::toPitchedRows(guide, velmora_tools::kGuideRowAlignment);
    std::vector<unsigned char> outputRows(inputRows.size(), 0);

    __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
    __android_log_set_logger(libraryLogger);
    const int status = guideFilterGpu(inputRows.data(), guideRows.data(), outputRows.data(),
                                      input.height, input.width, guide.height, guide.width);
    if (status != 0) return fail("guide filter failed with status " + std::to_string(status));

    const RgbImage output =
        velmora_tools::fromPitchedRows(outputRows, input.width, input.height, alignment);
    if (!velmora_tools::saveImage(outputPath, output, error)) return fail(error);
    std::printf("filtered %s with a %s guide into %s\n", sizeText(input.width, input.height).c_str(),
                sizeText(guide.width, guide.height).c_str(), outputPath.c_str());
    if (g_times.seen)
        std::printf("config %.3f ms, filter %.3f ms, release %.3f ms, total %.3f ms\n",
                    g_times.config, g_times.filter, g_times.release, g_times.total);
    else
        std::printf("timings: not reported by the library\n");
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
        printUsage(stdout);
        return kExitOk;
    }
    if (!args.empty() && args[0] == "--make-guide") {
        if (args.size() == 6 && args[2] == "--grade") return makeGuide(args[1], args[3], args[4], args[5]);
        if (args.size() == 4) return makeGuide(args[1], kDefaultGrade, args[2], args[3]);
        printUsage(stderr);
        return kExitUsage;
    }
    if (!args.empty() && args[0] == "--side-by-side") {
        if (args.size() >= 3) return writeSideBySide(args[1], {args.begin() + 2, args.end()});
        printUsage(stderr);
        return kExitUsage;
    }
    if (!args.empty() && args[0] == "-v") {
        g_verbose = true;
        args.erase(args.begin());
    }
    if (args.size() != 3) {
        printUsage(stderr);
        return kExitUsage;
    }
    selectHeadlessPlatform();
    return filterFiles(args[0], args[1], args[2]);
}
