// velmora-filter: runs the GPU guided filter on image files.
//   velmora-filter [OPTION]... INPUT GUIDE OUTPUT
//   velmora-filter --make-guide WxH [--grade NAME] [OPTION]... INPUT GUIDE_OUTPUT
//   velmora-filter --side-by-side [OPTION]... OUTPUT IMAGE...

#include <android/log.h>
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algorithm/velmora_gpu_handle.h"
#include "algorithm/velmora_gpu_image.h"
#include "algorithm/velmora_gpu_log.h"
#include "tools/velmora_filter/file_access.h"
#include "tools/velmora_filter/guide_maker.h"
#include "tools/velmora_filter/image_io.h"
#include "tools/velmora_filter/memory_budget.h"
#include "tools/velmora_filter/orientation.h"
#include "tools/velmora_filter/side_by_side.h"

namespace {

using velmora_tools::ImageFormat;
using velmora_tools::ImageMetadata;
using velmora_tools::RgbImage;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kKeepGoing = -1;
constexpr const char* kTimingRecord =
    "test velmora config environment time:%lf, guide filter time:%lf, release time:%lf, "
    "total time:%lf";
constexpr const char* kDefaultGrade = "warm";
// The model of a run that names none, the one the Python module and the Java
// binding fit too (the C interface's own default stays per-channel).
constexpr int kDefaultModel = GUIDE_FILTER_GPU_MODEL_PER_CHANNEL;
constexpr int kSideBySideGap = 8;
// Memory a filter run takes a pixel besides the decoded input, about: the
// output, and the library's full-size textures and read-back on the GPU side
// (llvmpipe keeps them in this process).
constexpr long long kFilterBytesPerPixel = 20;  // llvmpipe, 67 MP: 1.28 GB peak

enum class Mode { Filter, MakeGuide, SideBySide };

struct Options {
    Mode mode = Mode::Filter;
    std::string guideSize;
    std::string grade = kDefaultGrade;
    // Resolved from the two above by checkArguments.
    int guideWidth = 0, guideHeight = 0;
    const velmora_tools::ColourGrade* colourGrade = nullptr;
    bool verbose = false;
    bool quiet = false;
    bool strip = false;
    bool upright = true;
    float eps = 0.0f;  // 0: the library's value for this GPU and model
    int model = kDefaultModel;
    int radius = 0;  // 0: the model's default window
    velmora_tools::EncodeOptions encode;
    std::vector<std::string> operands;
};

struct PhaseTimes {
    bool seen = false;
    double config = 0, filter = 0, release = 0, total = 0;
};

PhaseTimes g_times;
bool g_verbose = false;
bool g_quiet = false;
std::vector<std::string> g_libraryLines;  // errors and warnings, shown after the call

const char* modelName(int model) {
    return model == GUIDE_FILTER_GPU_MODEL_COLOR ? "color" : "per-channel";
}

void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: velmora-filter [OPTION]... INPUT GUIDE OUTPUT\n"
                 "       velmora-filter --make-guide WxH [--grade NAME] [OPTION]... INPUT GUIDE_OUTPUT\n"
                 "       velmora-filter --side-by-side [OPTION]... OUTPUT IMAGE...\n"
                 "Images are PNG or JPEG; the output format follows OUTPUT's extension or --format.\n"
                 "'-' as INPUT reads standard input, as OUTPUT writes standard output.\n"
                 "The guide must not be larger than the input. Grades: %s (default %s).\n"
                 "  --model color|per-channel  fit each output channel from all three input\n"
                 "                       channels (carries black and white, saturation, hue) or\n"
                 "                       from its own channel only (default %s; also colour,\n"
                 "                       per_channel)\n"
                 "  --radius N           box of (2N+1)x(2N+1) guide pixels, 1-32 (default 0: the\n"
                 "                       model's own, a 3x3 box for color)\n"
                 "  --eps E              regularisation in 8-bit steps squared, 0 or more; larger\n"
                 "                       smooths more (default 0: 1 for color; for per-channel the\n"
                 "                       library's, 30 on Arm GPUs, else 1)\n"
                 "  --quality Q          JPEG quality 1-100 (default 95), chroma at full resolution\n"
                 "  --png-compression N  PNG compression level 0-9 (default 4; 9 takes about 13 times\n"
                 "                       as long for files about 6 %% smaller)\n"
                 "  --format png|jpeg    output format (needed for '-')\n"
                 "  --strip              write no ICC profile or EXIF\n"
                 "  --no-autorotate      ignore the EXIF orientation of INPUT and GUIDE\n"
                 "  -q, --quiet          print nothing on success (the library writes errors only)\n"
                 "  -v, --verbose        print every library record\n"
                 "  --version, -h/--help\n",
                 velmora_tools::colourGradeNames().c_str(), kDefaultGrade, modelName(kDefaultModel));
}

int fail(const std::string& message) {
    std::fprintf(stderr, "velmora-filter: %s\n", message.c_str());
    return kExitFailure;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "velmora-filter: %s (see --help)\n", message.c_str());
    return kExitUsage;
}

std::string oneLine(const char* text) {
    std::string line = text ? text : "";
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// A record's text without the source place the library puts before it
// ("File: …, Func: …() Line: N--- "), which says nothing to a user; -v keeps it.
std::string recordText(const char* message) {
    const std::string line = oneLine(message);
    const size_t end = line.find("--- ");
    if (line.rfind("File: ", 0) != 0 || end == std::string::npos) return line;
    return line.substr(end + 4);
}

// Receives the library's records: keeps the phase timings and errors and
// warnings as one line each; with -v shows every record at once.
void libraryLogger(const struct __android_logger_data* data, const char* message) {
    PhaseTimes t;
    if (message && std::sscanf(message, kTimingRecord, &t.config, &t.filter, &t.release, &t.total) == 4) {
        t.seen = true;
        g_times = t;
    }
    const char* kind = data->priority >= ANDROID_LOG_ERROR  ? "library error: "
                       : data->priority == ANDROID_LOG_WARN ? "library warning: "
                                                            : "library: ";
    if (g_verbose)
        std::fprintf(stderr, "velmora-filter: %s%s\n", kind, oneLine(message).c_str());
    else if (data->priority >= ANDROID_LOG_WARN)
        g_libraryLines.push_back("velmora-filter: " + std::string(kind) + recordText(message));
}

void showLibraryLines() {
    for (const std::string& line : g_libraryLines) std::fprintf(stderr, "%s\n", line.c_str());
    g_libraryLines.clear();
}

// The success report goes to stdout, unless the image itself does.
FILE* reportStream(const std::string& outputPath) {
    if (g_quiet) return nullptr;
    return outputPath == "-" ? stderr : stdout;
}

// Mesa's own warnings (a window system named by DISPLAY that is not there,
// before the library falls back on a headless display) are left to -v.
void quietenDriverWarnings(bool verbose) {
    if (!verbose) setenv("EGL_LOG_LEVEL", "fatal", 0);
}

bool isContextStatus(int status) {
    return status <= GUIDE_FILTER_GPU_EGL_NO_DISPLAY && status >= GUIDE_FILTER_GPU_EGL_MAKE_CURRENT;
}

bool parseNumber(const char* text, int low, int high, int& value) {
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || number < low || number > high) return false;
    value = static_cast<int>(number);
    return true;
}

enum class SizeText { Ok, Malformed, TooLarge };

// One side of a size: decimal digits only, at least 1; a side above
// kMaxImageSide (which no decoded input has) is too large however many digits
// it has, so no value wraps.
SizeText parseSide(const std::string& text, int& side) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return SizeText::Malformed;
    long long value = 0;
    for (const char digit : text) {
        value = value * 10 + (digit - '0');
        if (value > velmora_tools::kMaxImageSide) return SizeText::TooLarge;
    }
    if (value == 0) return SizeText::Malformed;
    side = static_cast<int>(value);
    return SizeText::Ok;
}

// "WxH".
SizeText parseSize(const std::string& text, int& width, int& height) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return SizeText::Malformed;
    const SizeText w = parseSide(text.substr(0, x), width);
    const SizeText h = parseSide(text.substr(x + 1), height);
    if (w == SizeText::Malformed || h == SizeText::Malformed) return SizeText::Malformed;
    return w == SizeText::TooLarge || h == SizeText::TooLarge ? SizeText::TooLarge : SizeText::Ok;
}

std::string sizeText(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

bool checkOutputFormat(const std::string& path, const Options& options, std::string& error) {
    if (options.encode.format != ImageFormat::Unknown ||
        velmora_tools::formatFromPath(path) != ImageFormat::Unknown)
        return true;
    error = path == "-" ? "-: standard output needs --format png or jpeg"
                        : path + ": unsupported output format (use .png, .jpg or .jpeg, or --format)";
    return false;
}

// Standard input holds one image.
bool readsStandardInputOnce(const std::vector<std::string>& inputs, std::string& error) {
    if (std::count(inputs.begin(), inputs.end(), "-") < 2) return true;
    error = "only one image can come from standard input ('-')";
    return false;
}

// Warnings of a run that still succeeds: to stderr at once, unless quiet.
void warn(const std::string& message) {
    if (!g_quiet) std::fprintf(stderr, "velmora-filter: warning: %s\n", message.c_str());
}

// The decoder left out a damaged EXIF block.
void warnOfDroppedExif(const std::string& path, const ImageMetadata& metadata) {
    if (!metadata.droppedExif.empty())
        warn(path + ": damaged EXIF left out (" + metadata.droppedExif + ")");
}

// The filter fits the guide's colours to the input's pixels at the guide's
// size: a guide of another shape (a crop) puts them beside their edges.
void warnOfAnotherAspect(const RgbImage& input, const RgbImage& guide) {
    if (velmora_tools::sameAspect(guide.width, guide.height, input.width, input.height)) return;
    const long long across = static_cast<long long>(guide.width) * input.height;
    const long long expected = static_cast<long long>(input.width) * guide.height;
    const long long off = std::llabs(across - expected);
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.1f", 100.0 * static_cast<double>(off) / expected);
    warn(std::string("the guide's aspect ratio differs from the input's by ") + percent + " % (" +
         sizeText(guide.width, guide.height) + " against " + sizeText(input.width, input.height) +
         "): edges may ghost");
}

// A guide made from a photo's stored pixels while the photo is shown turned a
// quarter (EXIF orientation 5 to 8) is the scene sideways: filtered, it would
// lay the guide's scene over the photo's.
bool checkGuideOrientation(const RgbImage& input, const ImageMetadata& metadata, const RgbImage& guide,
                           const std::string& guidePath, std::string& error) {
    if (!velmora_tools::turnsAQuarter(metadata.turnedBy) ||
        !velmora_tools::sameAspect(guide.width, guide.height, input.height, input.width) ||
        velmora_tools::sameAspect(guide.width, guide.height, input.width, input.height))
        return true;
    error = guidePath + ": the guide (" + sizeText(guide.width, guide.height) +
            ") has the shape of the input's stored pixels (" + sizeText(input.height, input.width) +
            ") but not of the input as its EXIF orientation " + std::to_string(metadata.turnedBy) +
            " shows it (" + sizeText(input.width, input.height) +
            "): rotate the guide upright like the input, or pass --no-autorotate to filter the stored pixels";
    return false;
}

// The filter moves the guide's values, not its colours: another profile gives
// other colours.
void warnOfAnotherProfile(const ImageMetadata& input, const ImageMetadata& guide) {
    if (guide.icc == input.icc) return;
    const char* how = guide.icc.empty()   ? "is missing (the input has one)"
                      : input.icc.empty() ? "is not the input's (the input has none)"
                                          : "differs from the input's";
    warn(std::string("the guide's colour profile ") + how + ": the output keeps the input's profile");
}

// The input's profile and EXIF for `image`: EXIF then tells the image's own
// size and keeps no thumbnail of the input.
ImageMetadata metadataFor(const ImageMetadata& input, const RgbImage& image) {
    ImageMetadata metadata = input;
    metadata.exif = velmora_tools::exifForImage(input.exif, image.width, image.height);
    return metadata;
}

// The metadata go with the image unless stripped.
velmora_tools::EncodeOptions encodeWith(const Options& options, const ImageMetadata* metadata) {
    velmora_tools::EncodeOptions encode = options.encode;
    encode.metadata = options.strip ? nullptr : metadata;
    return encode;
}

int makeGuide(const Options& options) {
    const std::string& inputPath = options.operands[0];
    const std::string& guidePath = options.operands[1];
    const int width = options.guideWidth, height = options.guideHeight;
    const velmora_tools::ColourGrade* grade = options.colourGrade;
    std::string error;
    RgbImage input;
    ImageMetadata metadata;
    if (!velmora_tools::loadImage(inputPath, input, &metadata, options.upright, error))
        return fail(error);
    warnOfDroppedExif(inputPath, metadata);
    if (width > input.width || height > input.height)
        return fail("guide size " + sizeText(width, height) + " is larger than the input " +
                    sizeText(input.width, input.height));
    RgbImage guide = velmora_tools::areaDownscale(input, width, height);
    velmora_tools::applyColourGrade(guide, *grade);
    const ImageMetadata written = metadataFor(metadata, guide);
    if (!velmora_tools::saveImage(guidePath, guide, error, encodeWith(options, &written)))
        return fail(error);
    if (FILE* report = reportStream(guidePath))
        std::fprintf(report, "guide %s (%s grade) written to %s\n", sizeText(width, height).c_str(),
                     grade->name, guidePath.c_str());
    return kExitOk;
}

int writeSideBySide(const Options& options) {
    const std::string& outputPath = options.operands[0];
    std::string error;
    std::vector<RgbImage> images(options.operands.size() - 1);
    ImageMetadata first;  // its profile describes the picture; no EXIF does
    for (size_t i = 0; i < images.size(); ++i)
        if (!velmora_tools::loadImage(options.operands[i + 1], images[i], i == 0 ? &first : nullptr,
                                      options.upright, error))
            return fail(error);
    warnOfDroppedExif(options.operands[1], first);
    first.exif.clear();
    const RgbImage combined = velmora_tools::sideBySide(images, kSideBySideGap);
    if (combined.width > velmora_tools::kMaxImageSide)
        return fail("side-by-side image would be " + std::to_string(combined.width) + " pixels wide");
    if (!velmora_tools::saveImage(outputPath, combined, error, encodeWith(options, &first)))
        return fail(error);
    if (FILE* report = reportStream(outputPath))
        std::fprintf(report, "%zu %s side by side (%s) written to %s\n", images.size(),
                     images.size() == 1 ? "image" : "images",
                     sizeText(combined.width, combined.height).c_str(), outputPath.c_str());
    return kExitOk;
}

// The one call into the library: packed images in, packed image out, in the
// row layout guideFilterGpu reads and writes. Returns the library's status.
GuideFilterGpuImage rgbImageOf(const RgbImage& image) {
    return {const_cast<unsigned char*>(image.pixels.data()), image.width, image.height,
            image.width * 3, GUIDE_FILTER_GPU_RGB8};
}

// The one call of the library: tightly packed RGB rows in and out.
int runGuidedFilter(const RgbImage& input, const RgbImage& guide, const Options& options,
                    RgbImage& output) {
    output.width = input.width;
    output.height = input.height;
    output.pixels.assign(input.pixels.size(), 0);
    const GuideFilterGpuImage in = rgbImageOf(input);
    const GuideFilterGpuImage small = rgbImageOf(guide);
    const GuideFilterGpuImage out = rgbImageOf(output);
    const GuideFilterGpuOptions filterOptions = {sizeof(GuideFilterGpuOptions), options.eps,
                                                 options.model, options.radius};
    return guideFilterGpuEx(&in, &small, &out, &filterOptions);
}

void reportFilter(FILE* report, const RgbImage& input, const RgbImage& guide, const std::string& outputPath) {
    std::fprintf(report, "filtered %s with a %s guide into %s\n", sizeText(input.width, input.height).c_str(),
                 sizeText(guide.width, guide.height).c_str(), outputPath.c_str());
    if (g_times.seen)
        std::fprintf(report, "config %.3f ms, filter %.3f ms, release %.3f ms, total %.3f ms\n",
                     g_times.config, g_times.filter, g_times.release, g_times.total);
    else
        std::fprintf(report, "timings: not reported by the library\n");
}

int filterFiles(const Options& options) {
    const std::string& inputPath = options.operands[0];
    const std::string& guidePath = options.operands[1];
    const std::string& outputPath = options.operands[2];
    std::string error;
    RgbImage input, guide, output;
    ImageMetadata metadata, guideMetadata;  // the input's is written; the guide's never
    if (!velmora_tools::loadImage(inputPath, input, &metadata, options.upright, error) ||
        !velmora_tools::loadImage(guidePath, guide, &guideMetadata, options.upright, error))
        return fail(error);
    warnOfDroppedExif(inputPath, metadata);
    warnOfDroppedExif(guidePath, guideMetadata);
    if (!checkGuideOrientation(input, metadata, guide, guidePath, error)) return fail(error);
    if (guide.width > input.width || guide.height > input.height)
        return fail("guide " + sizeText(guide.width, guide.height) + " is larger than the input " +
                    sizeText(input.width, input.height));
    warnOfAnotherAspect(input, guide);
    warnOfAnotherProfile(metadata, guideMetadata);
    if (!velmora_tools::fitsInMemory(kFilterBytesPerPixel * input.width * input.height,
                                     "filtering " + sizeText(input.width, input.height), error))
        return fail(error);
    quietenDriverWarnings(options.verbose);

    __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
    __android_log_set_logger(libraryLogger);
    // Quiet: the library writes only what a failure would show.
    if (options.quiet) guideFilterGpuSetLogLevel(GUIDE_FILTER_GPU_LOG_ERROR);
    const int status = runGuidedFilter(input, guide, options, output);
    if (status != 0) {
        // No context is said in one line; the library's records of each EGL
        // step (-v shows them) would only repeat that, cryptically.
        if (isContextStatus(status))
            return fail(std::string("cannot create a GPU context: ") + guideFilterGpuLastError() +
                        " (-v shows each EGL step)");
        // One line: the failure's own text; the records before it are -v's.
        return fail("guide filter failed with status " + std::to_string(status) + ": " +
                    guideFilterGpuLastError());
    }
    if (!g_quiet) showLibraryLines();
    const ImageMetadata written = metadataFor(metadata, output);
    if (!velmora_tools::saveImage(outputPath, output, error, encodeWith(options, &written)))
        return fail(error);
    if (FILE* report = reportStream(outputPath)) reportFilter(report, input, guide, outputPath);
    return kExitOk;
}

int printVersion() {
    std::printf("velmora-filter %s\nlibvelmora_gpu_framework %s\n", VELMORA_FILTER_VERSION,
                getGuideFilterVersion());
    return kExitOk;
}

enum OptionId {
    kOptionVersion = 256,
    kOptionMakeGuide,
    kOptionGrade,
    kOptionSideBySide,
    kOptionQuality,
    kOptionPngCompression,
    kOptionFormat,
    kOptionStrip,
    kOptionNoAutorotate,
    kOptionEps,
    kOptionModel,
    kOptionRadius,
};

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"version", no_argument, nullptr, kOptionVersion},
    {"make-guide", required_argument, nullptr, kOptionMakeGuide},
    {"grade", required_argument, nullptr, kOptionGrade},
    {"side-by-side", no_argument, nullptr, kOptionSideBySide},
    {"quality", required_argument, nullptr, kOptionQuality},
    {"png-compression", required_argument, nullptr, kOptionPngCompression},
    {"format", required_argument, nullptr, kOptionFormat},
    {"strip", no_argument, nullptr, kOptionStrip},
    {"no-autorotate", no_argument, nullptr, kOptionNoAutorotate},
    {"eps", required_argument, nullptr, kOptionEps},
    {"model", required_argument, nullptr, kOptionModel},
    {"radius", required_argument, nullptr, kOptionRadius},
    {nullptr, 0, nullptr, 0},
};

// A finite decimal number of 0 or more, the whole text.
bool parseEps(const char* text, float& eps) {
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(value) || value < 0.0f)
        return false;
    eps = value;
    return true;
}

// Either spelling of a model, as the Python module and Java take them.
bool parseModel(const std::string& text, int& model) {
    if (text == "color" || text == "colour") model = GUIDE_FILTER_GPU_MODEL_COLOR;
    else if (text == "per-channel" || text == "per_channel") model = GUIDE_FILTER_GPU_MODEL_PER_CHANNEL;
    else return false;
    return true;
}

// One option; kKeepGoing, or the exit code when it ends the run.
int applyOption(int id, const char* value, Options& options) {
    switch (id) {
        case 'h': printUsage(stdout); return kExitOk;
        case kOptionVersion: return printVersion();
        case 'v': options.verbose = true; break;
        case 'q': options.quiet = true; break;
        case kOptionMakeGuide: options.mode = Mode::MakeGuide; options.guideSize = value; break;
        case kOptionGrade: options.grade = value; break;
        case kOptionSideBySide: options.mode = Mode::SideBySide; break;
        case kOptionStrip: options.strip = true; break;
        case kOptionNoAutorotate: options.upright = false; break;
        case kOptionQuality:
            if (!parseNumber(value, 1, 100, options.encode.jpegQuality))
                return usageError("--quality needs a whole number from 1 to 100");
            break;
        case kOptionPngCompression:
            if (!parseNumber(value, 0, 9, options.encode.pngCompression))
                return usageError("--png-compression needs a whole number from 0 to 9");
            break;
        case kOptionEps:
            if (!parseEps(value, options.eps))
                return usageError("--eps needs a number of 0 or more");
            break;
        case kOptionModel:
            if (!parseModel(value, options.model))
                return usageError("--model is color (colour) or per-channel (per_channel)");
            break;
        case kOptionRadius:
            if (!parseNumber(value, 0, 32, options.radius))
                return usageError("--radius needs a whole number from 0 to 32");
            break;
        case kOptionFormat:
            options.encode.format = velmora_tools::formatFromName(value);
            if (options.encode.format == ImageFormat::Unknown)
                return usageError("--format is png or jpeg");
            break;
        default: break;
    }
    return kKeepGoing;
}

struct OperandRule {
    size_t count;
    bool orMore;
    const char* names;
};

OperandRule operandRule(Mode mode) {
    switch (mode) {
        case Mode::MakeGuide: return {2, false, "INPUT GUIDE_OUTPUT"};
        case Mode::SideBySide: return {2, true, "OUTPUT IMAGE..."};
        case Mode::Filter: break;
    }
    return {3, false, "INPUT GUIDE OUTPUT"};
}

bool checkOperandCount(const Options& options, std::string& error) {
    const OperandRule rule = operandRule(options.mode);
    const size_t count = options.operands.size();
    if (count < rule.count)
        error = std::string("missing operands (expected ") + rule.names + ")";
    else if (count > rule.count && !rule.orMore)
        error = std::string("too many operands (expected ") + rule.names + ")";
    return error.empty();
}

bool resolveGuideMaking(Options& options, std::string& error) {
    switch (parseSize(options.guideSize, options.guideWidth, options.guideHeight)) {
        case SizeText::Ok: break;
        case SizeText::Malformed:
            error = "bad guide size '" + options.guideSize + "' (expected WxH)";
            return false;
        case SizeText::TooLarge:
            error = "guide size '" + options.guideSize + "' is too large (sides up to " +
                    std::to_string(velmora_tools::kMaxImageSide) + ")";
            return false;
    }
    options.colourGrade = velmora_tools::findColourGrade(options.grade);
    if (options.colourGrade == nullptr) {
        error = "unknown grade '" + options.grade + "' (known: " +
                velmora_tools::colourGradeNames() + ")";
        return false;
    }
    return true;
}

// What the arguments alone show, before any file is opened: each a usage error.
bool checkArguments(Options& options, std::string& error) {
    if (!checkOperandCount(options, error)) return false;
    const std::vector<std::string>& operands = options.operands;
    switch (options.mode) {
        case Mode::MakeGuide:
            return resolveGuideMaking(options, error) &&
                   checkOutputFormat(operands[1], options, error);
        case Mode::SideBySide:
            return checkOutputFormat(operands[0], options, error) &&
                   readsStandardInputOnce({operands.begin() + 1, operands.end()}, error);
        case Mode::Filter: break;
    }
    return checkOutputFormat(operands[2], options, error) &&
           readsStandardInputOnce({operands[0], operands[1]}, error);
}

// getopt's own messages would name the program by the path it was started
// by; these name it as every other message does.
std::string getoptProblem(int id, char** argv) {
    const std::string option = argv[optind - 1];
    if (id == ':') return "option '" + option + "' requires an argument";
    if (optopt != 0) return std::string("invalid option -- '") + static_cast<char>(optopt) + "'";
    return "unrecognized option '" + option + "'";
}

int parseOptions(int argc, char** argv, Options& options) {
    opterr = 0;  // its problems are reported below, as usage errors
    for (int id; (id = getopt_long(argc, argv, ":hvq", kLongOptions, nullptr)) != -1;) {
        if (id == '?' || id == ':') return usageError(getoptProblem(id, argv));
        const int exitCode = applyOption(id, optarg, options);
        if (exitCode != kKeepGoing) return exitCode;
    }
    options.operands.assign(argv + optind, argv + argc);
    std::string error;
    if (!checkArguments(options, error)) return usageError(error);
    return kKeepGoing;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int exitCode = parseOptions(argc, argv, options);
    if (exitCode != kKeepGoing) return exitCode;
    g_verbose = options.verbose;
    g_quiet = options.quiet;
    velmora_tools::removeTemporaryOutputOnSignals();
    switch (options.mode) {
        case Mode::MakeGuide: return makeGuide(options);
        case Mode::SideBySide: return writeSideBySide(options);
        case Mode::Filter: break;
    }
    return filterFiles(options);
}
