// velmora-filter: runs the GPU guided filter on image files.
//   velmora-filter [OPTION]... INPUT GUIDE OUTPUT
//   velmora-filter --make-guide SIZE [--grade NAME] [OPTION]... INPUT GUIDE_OUTPUT
//   velmora-filter --side-by-side [OPTION]... OUTPUT IMAGE...
//   velmora-filter --batch [--jobs N] [OPTION]... INPUT_DIR GUIDE_DIR OUTPUT_DIR
//   velmora-filter --batch --list FILE [--jobs N] [OPTION]...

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
#include "tools/velmora_filter/batch_list.h"
#include "tools/velmora_filter/batch_run.h"
#include "tools/velmora_filter/file_access.h"
#include "tools/velmora_filter/guide_maker.h"
#include "tools/velmora_filter/guide_size.h"
#include "tools/velmora_filter/image_io.h"
#include "tools/velmora_filter/map_filter.h"
#include "tools/velmora_filter/photo_filter.h"
#include "tools/velmora_filter/side_by_side.h"

namespace {

using velmora_tools::ImageFormat;
using velmora_tools::ImageMetadata;
using velmora_tools::RgbImage;
using velmora_tools::sizeText;

// The exit codes a caller of the tool sees: 0 for success, 1 for a run that failed and 2 for
// arguments that were refused.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Not an exit code: applyOption and parseOptions return it to say that the run goes on, so it must
// stay different from the three codes above.
constexpr int kKeepGoing = -1;
// Used as a sscanf pattern on each library record, so its words have to match the library's timing
// line. If they drift apart nothing fails: g_times.seen stays false and the report says that the
// timings were not reported.
constexpr const char* kTimingRecord =
    "test velmora config environment time:%lf, guide filter time:%lf, release time:%lf, "
    "total time:%lf";
constexpr const char* kDefaultGrade = "warm";
// The model of a run that names none, the one the Python module and the Java
// binding fit too: the colour model, which carries the looks that mix channels
// and holds on grey, muted and clipped photos (the C interface's own default
// stays per-channel, guideFilterGpu's filter).
constexpr int kDefaultModel = GUIDE_FILTER_GPU_MODEL_COLOR;
constexpr int kSideBySideGap = 8;

// Each of the three mode options simply overwrites Options::mode, so the last one on the command
// line wins. Filter is what remains when none is given.
enum class Mode { Filter, MakeGuide, SideBySide, Batch };
constexpr int kMaxJobs = 64;

// What a run filters with unless its options say otherwise: the tool's model.
velmora_tools::FilterSettings defaultFilterSettings() {
    velmora_tools::FilterSettings settings;
    // Only the model is replaced; every other setting keeps the default that FilterSettings gives
    // it. An explicit --model overwrites this later in applyOption.
    settings.model = kDefaultModel;
    return settings;
}

// Everything the command line says. parseOptions fills and checks it once; the mode functions then
// get it as const and rely on those checks instead of repeating them.
struct Options {
    Mode mode = Mode::Filter;
    std::string guideSizeText;
    std::string grade = kDefaultGrade;
    // Resolved from the two above by checkArguments.
    velmora_tools::GuideSize guideSize;
    // Set only in MakeGuide mode and null in every other. resolveGuideMaking refuses an unknown
    // grade, which is why makeGuide can dereference it without a test.
    const velmora_tools::ColourGrade* colourGrade = nullptr;
    bool verbose = false;
    bool quiet = false;
    bool maskAsAlpha = false;  // a map guide: the photo with the map as alpha
    // Also holds what is not about filtering proper: the encoder settings, `strip` and `upright`,
    // which the guide and side-by-side modes use as well.
    velmora_tools::FilterSettings filter = defaultFilterSettings();
    std::string listFile;  // --batch --list FILE
    // 1 doubles as "not given": checkArguments looks for a value other than 1 to find a --jobs
    // without --batch.
    int jobs = 1;
    // What each position means depends on the mode: OUTPUT comes first for --side-by-side and last
    // for filtering. checkOperandCount has made sure of the number before any code indexes it.
    std::vector<std::string> operands;
};

// The phases in milliseconds, as reportFilter prints them. `seen` tells real timings from the
// zeros of a run whose timing record never came.
struct PhaseTimes {
    bool seen = false;
    double config = 0, filter = 0, release = 0, total = 0;
};

// These are globals because libraryLogger gets no argument through which a caller could hand it
// its own state.
PhaseTimes g_times;
// Copies of the options of the same names, set by main before any mode runs. The logger, warn and
// reportStream read them, having no Options at hand.
bool g_verbose = false;
bool g_quiet = false;
std::vector<std::string> g_libraryLines;  // errors and warnings, shown after the call

// Only tells the colour model from the rest, which is enough for its one use, naming kDefaultModel
// in the help. A default of the bilateral grid would need a name of its own here.
const char* modelName(int model) {
    return model == GUIDE_FILTER_GPU_MODEL_COLOR ? "color" : "per-channel";
}

// The text is a printf format, so a literal percent sign is written twice. Its three %s take, in
// this order, the grade names, the default grade and the default model; a new placeholder has to
// keep text and arguments in step.
void printUsage(FILE* out) {
    std::fprintf(out,
                 "usage: velmora-filter [OPTION]... INPUT GUIDE OUTPUT\n"
                 "       velmora-filter --make-guide SIZE [--grade NAME] [OPTION]... INPUT GUIDE_OUTPUT\n"
                 "       velmora-filter --side-by-side [OPTION]... OUTPUT IMAGE...\n"
                 "       velmora-filter --batch [--jobs N] [OPTION]... INPUT_DIR GUIDE_DIR OUTPUT_DIR\n"
                 "       velmora-filter --batch --list FILE [--jobs N] [OPTION]...\n"
                 "Images are PNG, JPEG or WebP; the output format follows OUTPUT's extension or --format.\n"
                 "'-' as INPUT reads standard input, as OUTPUT writes standard output.\n"
                 "The guide must not be larger than the input. Grades: %s (default %s).\n"
                 "A guide SIZE is WxH, Wx or xH (the other side from the input's aspect) or P%%.\n"
                 "  --batch              filter every photo of INPUT_DIR with the guide of its name\n"
                 "                       in GUIDE_DIR into OUTPUT_DIR (named as the input, in its\n"
                 "                       format unless --format), or each INPUT GUIDE OUTPUT line\n"
                 "                       of --list FILE, with one GPU session\n"
                 "  --jobs N             with --batch: N processes, a session each (default 1)\n"
                 "  --model color|per-channel|bilateral-grid  fit each output channel from all\n"
                 "                       three input channels (carries black and white,\n"
                 "                       saturation, hue), from its own channel only, or by a\n"
                 "                       grid of colour transforms over position and luminance\n"
                 "                       (carries tone curves too) (default %s; also colour,\n"
                 "                       per_channel, bilateral_grid)\n"
                 "  --grid-cell N        bilateral grid: cell side in guide pixels, 4-64 (default 16)\n"
                 "  --grid-bins N        bilateral grid: luminance bins, 4-32 (default 8)\n"
                 "  --smoothness S       bilateral grid: weight of the smoothness along x and y,\n"
                 "                       above 0 (default 1)\n"
                 "  --radius N           box of (2N+1)x(2N+1) guide pixels, 1-32 (default 0: the\n"
                 "                       model's own, a 3x3 box for color)\n"
                 "  --eps E              regularisation in 8-bit steps squared, 0 or more (0.01 or\n"
                 "                       more for color); larger smooths more (default 0: 1 for\n"
                 "                       color; for per-channel the library's, 30 on Arm GPUs,\n"
                 "                       else 1)\n"
                 "  --quality Q          JPEG and WebP quality 1-100 (default 95), JPEG chroma at full\n"
                 "                       resolution\n"
                 "  --png-compression N  PNG compression level 0-9 (default 4; 9 takes about 13 times\n"
                 "                       as long for files about 6 %% smaller)\n"
                 "  --format png|jpeg|webp  output format (needed for '-')\n"
                 "  --strip              write no ICC profile or EXIF\n"
                 "A one-channel PNG GUIDE (8 or 16 bits: a mask, matte or depth map) gives a\n"
                 "one-channel PNG OUTPUT of its depth, its edges on the photo's.\n"
                 "  --mask-as-alpha      with such a guide: write the photo with the map as its\n"
                 "                       alpha (RGBA PNG)\n"
                 "  --no-autorotate      ignore the EXIF orientation of INPUT and GUIDE\n"
                 "  -q, --quiet          print nothing on success; a failure is one line\n"
                 "  -v, --verbose        print every library record\n"
                 "  --version, -h/--help\n",
                 velmora_tools::colourGradeNames().c_str(), kDefaultGrade, modelName(kDefaultModel));
}

// Returns the exit code so that a caller can print and leave in one statement. It ignores --quiet,
// since a failure is always said.
int fail(const std::string& message) {
    std::fprintf(stderr, "velmora-filter: %s\n", message.c_str());
    return kExitFailure;
}

// Like fail, but for arguments that cannot be run: it points to the help and gives exit code 2.
int usageError(const std::string& message) {
    std::fprintf(stderr, "velmora-filter: %s (see --help)\n", message.c_str());
    return kExitUsage;
}

std::string oneLine(const char* text) {
    // A null text becomes an empty line, as building a std::string from a null pointer is
    // undefined.
    std::string line = text ? text : "";
    // Line breaks become spaces before the end is trimmed, so a closing newline goes as well:
    // "a\nb\n" turns into "a b " and then "a b".
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// A record's text without the source place the library puts before it
// ("File: …, Func: …() Line: N--- "), which says nothing to a user; -v keeps it.
std::string recordText(const char* message) {
    const std::string line = oneLine(message);
    // The first "--- " ends the source place. From "File: a.cpp, Func: f() Line: 12--- bad size"
    // this leaves "bad size"; the 4 added below is the length of the marker.
    const size_t end = line.find("--- ");
    // rfind with position 0 can match only at the start, so this asks whether the line begins with
    // "File: ". Both signs are needed: a message that merely contains "--- " is kept whole.
    if (line.rfind("File: ", 0) != 0 || end == std::string::npos) return line;
    return line.substr(end + 4);
}

// Receives the library's records: keeps the phase timings and errors and
// warnings as one line each; with -v shows every record at once.
void libraryLogger(const struct __android_logger_data* data, const char* message) {
    // Parsed into a local first, because sscanf may fill some of the numbers before it meets a
    // mismatch. Only a record with all four replaces g_times, and a later one replaces an earlier.
    PhaseTimes t;
    if (message && std::sscanf(message, kTimingRecord, &t.config, &t.filter, &t.release, &t.total) == 4) {
        t.seen = true;
        g_times = t;
    }
    // Everything from ERROR upwards, fatal records included, counts as an error; below WARN there
    // is only the plain prefix.
    const char* kind = data->priority >= ANDROID_LOG_ERROR  ? "library error: "
                       : data->priority == ANDROID_LOG_WARN ? "library warning: "
                                                            : "library: ";
    // A record is either printed now or kept for later, never both, so showLibraryLines has
    // nothing to repeat after a verbose run. Without -v a record below WARN is dropped here,
    // though its timings have been taken above.
    if (g_verbose)
        std::fprintf(stderr, "velmora-filter: %s%s\n", kind, oneLine(message).c_str());
    else if (data->priority >= ANDROID_LOG_WARN)
        g_libraryLines.push_back("velmora-filter: " + std::string(kind) + recordText(message));
}

void showLibraryLines() {
    for (const std::string& line : g_libraryLines) std::fprintf(stderr, "%s\n", line.c_str());
    // Emptied after printing, so that a second call would not show the same lines again.
    g_libraryLines.clear();
}

// The success report goes to stdout, unless the image itself does.
FILE* reportStream(const std::string& outputPath) {
    // Null means that no report is wanted; callers test for it before they print.
    if (g_quiet) return nullptr;
    // With "-" the image bytes go to standard output, and a line of text among them would spoil
    // the image.
    return outputPath == "-" ? stderr : stdout;
}

// Mesa's own warnings (a window system named by DISPLAY that is not there,
// before the library falls back on a headless display) are left to -v.
void quietenDriverWarnings(bool verbose) {
    // The last argument 0 keeps a value the user has already set. The callers do this before they
    // call the filter, since the variable has to be in place when EGL starts.
    if (!verbose) setenv("EGL_LOG_LEVEL", "fatal", 0);
}

bool isContextStatus(int status) {
    // A range test on the library's status codes, with NO_DISPLAY as its upper end and
    // MAKE_CURRENT as its lower. Any code numbered between the two is reported as a missing GPU
    // context, so a new status of another kind must lie outside.
    return status <= GUIDE_FILTER_GPU_EGL_NO_DISPLAY && status >= GUIDE_FILTER_GPU_EGL_MAKE_CURRENT;
}

// Takes a whole decimal number from low to high, both included, and leaves `value` as it was on
// failure.
bool parseNumber(const char* text, int low, int high, int& value) {
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    // `end == text` means no digits at all, and a character left at `end` refuses text such as
    // "12x". A number too long for strtol comes back as the largest or smallest long, which the
    // callers' small bounds turn away without a look at errno.
    if (end == text || *end != '\0' || number < low || number > high) return false;
    value = static_cast<int>(number);
    return true;
}

bool checkOutputFormat(const std::string& path, const Options& options, std::string& error) {
    // A format given by --format settles it whatever the name says: "out.tif" passes with --format
    // png and is refused without it.
    if (options.filter.encode.format != ImageFormat::Unknown ||
        velmora_tools::formatFromPath(path) != ImageFormat::Unknown)
        return true;
    error = path == "-" ? "-: standard output needs --format png, jpeg or webp"
                        : path + ": unsupported output format (use .png, .jpg, .jpeg or .webp, or --format)";
    return false;
}

// Standard input holds one image.
bool readsStandardInputOnce(const std::vector<std::string>& inputs, std::string& error) {
    // The stream can be read through only once, so a second "-" would find nothing left. One "-"
    // among the inputs is fine, at any position.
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

// The metadata go with the image unless stripped.
velmora_tools::EncodeOptions encodeWith(const Options& options, const ImageMetadata* metadata) {
    return velmora_tools::encodeWith(options.filter, metadata);
}

// Makes a guide to try out without an outside editor: the input is loaded, shrunk to the asked
// size, graded and saved. The GPU library is not called.
int makeGuide(const Options& options) {
    const std::string& inputPath = options.operands[0];
    const std::string& guidePath = options.operands[1];
    const velmora_tools::ColourGrade* grade = options.colourGrade;
    std::string error;
    RgbImage input;
    ImageMetadata metadata;
    if (!velmora_tools::loadImage(inputPath, input, &metadata, options.filter.upright, error))
        return fail(error);
    warnOfDroppedExif(inputPath, metadata);
    int width = 0, height = 0;
    // The size can be settled only now, because Wx, xH and P% depend on the input: "800x" on a
    // 4000x3000 photo means 800x600. With autorotation the sides are those of the turned photo.
    velmora_tools::resolveGuideSize(options.guideSize, input.width, input.height, width, height);
    // The filter takes no guide larger than its input, so none is made here either. A guide of
    // exactly the input's size passes.
    if (width > input.width || height > input.height)
        return fail("guide size " + sizeText(width, height) + " is larger than the input " +
                    sizeText(input.width, input.height));
    RgbImage guide = velmora_tools::areaDownscale(input, width, height);
    velmora_tools::applyColourGrade(guide, *grade);
    // Kept in a named variable because EncodeOptions holds the metadata as a pointer, which must
    // stay valid until saveImage returns.
    const ImageMetadata written = velmora_tools::metadataFor(metadata, guide);
    if (!velmora_tools::saveImage(guidePath, guide, error, encodeWith(options, &written)))
        return fail(error);
    if (FILE* report = reportStream(guidePath))
        std::fprintf(report, "guide %s (%s grade) written to %s\n", sizeText(width, height).c_str(),
                     grade->name, guidePath.c_str());
    return kExitOk;
}

// Loads all images, joins them into one and saves that. One image that cannot be read ends the run
// before anything is written.
int writeSideBySide(const Options& options) {
    const std::string& outputPath = options.operands[0];
    std::string error;
    // Operand 0 is the output, so images[i] comes from operand i + 1. The operand check asks for
    // at least two, which leaves at least one image here.
    std::vector<RgbImage> images(options.operands.size() - 1);
    ImageMetadata first;  // its profile describes the picture; no EXIF does
    // Metadata are asked for only with the first image; the others pass null, so a damaged EXIF
    // block in one of them gives no warning.
    for (size_t i = 0; i < images.size(); ++i)
        if (!velmora_tools::loadImage(options.operands[i + 1], images[i], i == 0 ? &first : nullptr,
                                      options.filter.upright, error))
            return fail(error);
    warnOfDroppedExif(options.operands[1], first);
    // The EXIF describes one photo and not the joined picture, so it is cleared, while the ICC
    // profile in `first` goes on to the encoder.
    first.exif.clear();
    const RgbImage combined = velmora_tools::sideBySide(images, kSideBySideGap);
    // The same bound the decoder puts on a side, 65536, so that the tool does not write an image
    // too wide for it to read back.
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

// The one call of the library: tightly packed RGB rows in and out.
int runGuidedFilter(const RgbImage& input, const RgbImage& guide, const Options& options,
                    RgbImage& output) {
    output.width = input.width;
    output.height = input.height;
    // The buffer must have its full size before rgbImageOf is called on it below, since the
    // library writes its result through `out`. It is as large as the input's, 3 bytes a pixel:
    // 36,000,000 for 4000x3000.
    output.pixels.assign(input.pixels.size(), 0);
    const GuideFilterGpuImage in = velmora_tools::rgbImageOf(input);
    const GuideFilterGpuImage small = velmora_tools::rgbImageOf(guide);
    const GuideFilterGpuImage out = velmora_tools::rgbImageOf(output);
    const GuideFilterGpuOptions filterOptions = velmora_tools::filterOptionsOf(options.filter);
    return guideFilterGpuEx(&in, &small, &out, &filterOptions);
}

void reportFilter(FILE* report, const RgbImage& input, const RgbImage& guide, const std::string& outputPath) {
    std::fprintf(report, "filtered %s with a %s guide into %s\n", sizeText(input.width, input.height).c_str(),
                 sizeText(guide.width, guide.height).c_str(), outputPath.c_str());
    // Without a matched timing record the numbers would all be 0, so the report says that they are
    // missing instead of showing them.
    if (g_times.seen)
        std::fprintf(report, "config %.3f ms, filter %.3f ms, release %.3f ms, total %.3f ms\n",
                     g_times.config, g_times.filter, g_times.release, g_times.total);
    else
        std::fprintf(report, "timings: not reported by the library\n");
}

// A one-channel PNG guide (a mask, matte or depth map): a one-channel PNG out.
int filterMap(const Options& options) {
    // The fields are filled by position: photo, map, output, then whether the map becomes the
    // photo's alpha.
    const velmora_tools::MapRequest request{options.operands[0], options.operands[1],
                                            options.operands[2], options.maskAsAlpha};
    quietenDriverWarnings(options.verbose);
    if (options.quiet) guideFilterGpuSetLogLevel(GUIDE_FILTER_GPU_LOG_ERROR);
    // Comes back beside the text of the error, so that a GPU context that could not be made is
    // told apart from other failures and gets the library's own words.
    int status = 0;
    std::string error;
    if (!velmora_tools::filterMapFiles(request, options.filter, status, error))
        return isContextStatus(status)
                   ? fail(std::string("cannot create a GPU context: ") + guideFilterGpuLastError())
                   : fail(error);
    if (FILE* report = reportStream(request.output))
        std::fprintf(report, "filtered a map into %s\n", request.output.c_str());
    return kExitOk;
}

// The default mode: one photo, one guide, one output. Loading, filtering and saving follow each
// other, and the first that fails ends the run with one line.
int filterFiles(const Options& options) {
    const std::string& inputPath = options.operands[0];
    const std::string& guidePath = options.operands[1];
    const std::string& outputPath = options.operands[2];
    // The guide file itself chooses the path, not an option. This comes before the check of
    // --mask-as-alpha, which is therefore refused only with a guide that is not a map.
    if (velmora_tools::isMapGuide(guidePath)) return filterMap(options);
    if (options.maskAsAlpha) return fail("--mask-as-alpha needs a one-channel PNG guide (a mask)");
    std::string error;
    velmora_tools::PhotoPair pair;
    std::vector<std::string> warnings;
    if (!velmora_tools::loadPhotoPair(inputPath, guidePath, options.filter, pair, warnings, error))
        return fail(error);
    // The loader collects its warnings instead of printing them, so that warn can apply --quiet in
    // one place.
    for (const std::string& warning : warnings) warn(warning);
    // References into `pair`, not copies: the pair has to outlive them, and savePhotoOutput needs
    // it whole below.
    const RgbImage &input = pair.input, &guide = pair.guide;
    RgbImage output;
    quietenDriverWarnings(options.verbose);

    // The threshold and the logger have to be set before the library runs: records written earlier
    // would miss libraryLogger, and with them the timings for the report.
    __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
    __android_log_set_logger(libraryLogger);
    // Quiet: the library writes only what a failure would show.
    if (options.quiet) guideFilterGpuSetLogLevel(GUIDE_FILTER_GPU_LOG_ERROR);
    const int status = runGuidedFilter(input, guide, options, output);
    // On failure the kept library lines are not shown; the message carries the library's last
    // error. A missing context is tested first, as it has a wording of its own.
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
    // Warnings and errors of a run that succeeded all the same. After -v the list is empty, as
    // each record was printed when it came.
    if (!g_quiet) showLibraryLines();
    if (!velmora_tools::savePhotoOutput(outputPath, pair, output, options.filter, error))
        return fail(error);
    // Reported only after the save, so the line never names an output that was not written.
    if (FILE* report = reportStream(outputPath)) reportFilter(report, input, guide, outputPath);
    return kExitOk;
}

// The photos of a batch, from its folders or its list; the library's records
// only with -v (a photo's failure says its own text).
int filterBatch(const Options& options) {
    std::vector<velmora_tools::BatchItem> items;
    std::string error;
    // Empty with --list, where operandRule allows no operands. The three indexes below are used
    // only without a list, when exactly three are required.
    const std::vector<std::string>& dirs = options.operands;
    const bool listed = options.listFile.empty()
                            ? velmora_tools::listBatchDirectories(dirs[0], dirs[1], dirs[2], options.filter.encode.format,
                                                                  items, error)
                            : velmora_tools::readBatchList(options.listFile, options.filter.encode.format, items, error);
    // The whole batch is listed before the GPU is touched, so a folder or list that cannot be used
    // fails at once.
    if (!listed) return fail(error);
    quietenDriverWarnings(options.verbose);
    if (!options.verbose) guideFilterGpuSetLogLevel(GUIDE_FILTER_GPU_LOG_OFF);
    // The result of runBatch is the exit code of the process.
    return velmora_tools::runBatch(items, options.filter, options.jobs, options.quiet);
}

int printVersion() {
    std::printf("velmora-filter %s\nlibvelmora_gpu_framework %s\n", VELMORA_FILTER_VERSION,
                getGuideFilterVersion());
    return kExitOk;
}

// These start at 256, above every character value, so that an option with only a long name cannot
// be mistaken for 'h', 'v' or 'q', nor for the '?' and ':' that getopt returns for its problems.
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
    kOptionGridCell,
    kOptionGridBins,
    kOptionSmoothness,
    kOptionBatch,
    kOptionList,
    kOptionJobs,
    kOptionMaskAsAlpha,
};

// With the third field null, getopt_long returns the fourth, the id for applyOption.
// required_argument guarantees a value there. Unique beginnings work too, such as --qual for
// --quality, so a new name can make a shortened one ambiguous. The row of zeros must stay last, as
// it ends the search.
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
    {"grid-cell", required_argument, nullptr, kOptionGridCell},
    {"grid-bins", required_argument, nullptr, kOptionGridBins},
    {"smoothness", required_argument, nullptr, kOptionSmoothness},
    {"batch", no_argument, nullptr, kOptionBatch},
    {"list", required_argument, nullptr, kOptionList},
    {"jobs", required_argument, nullptr, kOptionJobs},
    {"mask-as-alpha", no_argument, nullptr, kOptionMaskAsAlpha},
    {nullptr, 0, nullptr, 0},
};

// A finite decimal number of 0 or more, the whole text.
bool parseEps(const char* text, float& eps) {
    char* end = nullptr;
    // strtof sets errno on a number out of range but does not clear it on success, so an old error
    // would refuse a good number.
    errno = 0;
    const float value = std::strtof(text, &end);
    // "1e99" fails by errno and "inf" by isfinite. "nan" needs isfinite as well, because it is not
    // below 0 in a comparison.
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(value) || value < 0.0f)
        return false;
    eps = value;
    return true;
}

// Either spelling of a model, as the Python module and Java take them.
bool parseModel(const std::string& text, int& model) {
    // The names are compared exactly, so "Color" is refused. `model` changes only on a match.
    if (text == "color" || text == "colour") model = GUIDE_FILTER_GPU_MODEL_COLOR;
    else if (text == "per-channel" || text == "per_channel") model = GUIDE_FILTER_GPU_MODEL_PER_CHANNEL;
    else if (text == "bilateral-grid" || text == "bilateral_grid")
        model = GUIDE_FILTER_GPU_MODEL_BILATERAL_GRID;
    else return false;
    return true;
}

// One option; kKeepGoing, or the exit code when it ends the run.
int applyOption(int id, const char* value, Options& options) {
    // `value` is null for an option without an argument, so only the cases whose table row says
    // required_argument may use it.
    switch (id) {
        // Ends the run at once with success: later options are not read, and missing operands do
        // not matter.
        case 'h': printUsage(stdout); return kExitOk;
        case kOptionVersion: return printVersion();
        case 'v': options.verbose = true; break;
        case 'q': options.quiet = true; break;
        case kOptionMakeGuide: options.mode = Mode::MakeGuide; options.guideSizeText = value; break;
        case kOptionGrade: options.grade = value; break;
        case kOptionSideBySide: options.mode = Mode::SideBySide; break;
        case kOptionStrip: options.filter.strip = true; break;
        case kOptionMaskAsAlpha: options.maskAsAlpha = true; break;
        case kOptionBatch: options.mode = Mode::Batch; break;
        // Only remembers the file and does not choose the mode; checkArguments refuses a list
        // without --batch.
        case kOptionList: options.listFile = value; break;
        case kOptionJobs:
            if (!parseNumber(value, 1, kMaxJobs, options.jobs))
                return usageError("--jobs needs a whole number from 1 to " + std::to_string(kMaxJobs));
            break;
        case kOptionNoAutorotate: options.filter.upright = false; break;
        case kOptionQuality:
            if (!parseNumber(value, 1, 100, options.filter.encode.jpegQuality))
                return usageError("--quality needs a whole number from 1 to 100");
            break;
        case kOptionPngCompression:
            if (!parseNumber(value, 0, 9, options.filter.encode.pngCompression))
                return usageError("--png-compression needs a whole number from 0 to 9");
            break;
        case kOptionEps:
            if (!parseEps(value, options.filter.eps))
                return usageError("--eps needs a number of 0 or more");
            break;
        case kOptionModel:
            if (!parseModel(value, options.filter.model))
                return usageError("--model is color (colour), per-channel (per_channel) or "
                                  "bilateral-grid (bilateral_grid)");
            break;
        case kOptionRadius:
            // 0 is let through on purpose, as it asks for the model's own radius. The largest, 32,
            // gives a box of 65x65 guide pixels.
            if (!parseNumber(value, 0, 32, options.filter.radius))
                return usageError("--radius needs a whole number from 0 to 32");
            break;
        case kOptionGridCell:
            if (!parseNumber(value, 4, 64, options.filter.gridCell))
                return usageError("--grid-cell needs a whole number from 4 to 64");
            break;
        case kOptionGridBins:
            if (!parseNumber(value, 4, 32, options.filter.gridBins))
                return usageError("--grid-bins needs a whole number from 4 to 32");
            break;
        case kOptionSmoothness:
            // parseEps accepts 0, which --eps needs for its default, so the smoothness has to
            // refuse it in a test of its own.
            if (!parseEps(value, options.filter.smoothness) || options.filter.smoothness == 0.0f)
                return usageError("--smoothness needs a number above 0");
            break;
        case kOptionFormat:
            options.filter.encode.format = velmora_tools::formatFromName(value);
            // Unknown in this field means "by the output's extension", so a misspelt name must
            // stop the run here rather than pass for no choice at all.
            if (options.filter.encode.format == ImageFormat::Unknown)
                return usageError("--format is png, jpeg or webp");
            break;
        default: break;
    }
    return kKeepGoing;
}

// How many operands a mode takes: exactly `count`, or at least that many with `orMore`. `names`
// goes into the error message.
struct OperandRule {
    size_t count;
    bool orMore;
    const char* names;
};

OperandRule operandRule(const Options& options) {
    switch (options.mode) {
        case Mode::Batch:
            // With a list the paths come from its lines, so any operand at all is one too many.
            if (!options.listFile.empty()) return {0, false, "none besides --list FILE"};
            return {3, false, "INPUT_DIR GUIDE_DIR OUTPUT_DIR"};
        case Mode::MakeGuide: return {2, false, "INPUT GUIDE_OUTPUT"};
        case Mode::SideBySide: return {2, true, "OUTPUT IMAGE..."};
        // Left without a default so that a compiler can warn when a new mode has no rule;
        // filtering takes the rule after the switch.
        case Mode::Filter: break;
    }
    return {3, false, "INPUT GUIDE OUTPUT"};
}

bool checkOperandCount(const Options& options, std::string& error) {
    const OperandRule rule = operandRule(options);
    const size_t count = options.operands.size();
    if (count < rule.count)
        error = std::string("missing operands (expected ") + rule.names + ")";
    else if (count > rule.count && !rule.orMore)
        error = std::string("too many operands (expected ") + rule.names + ")";
    // The result is read from the text, so `error` has to be empty on entry; parseOptions passes a
    // fresh string.
    return error.empty();
}

// Turns the texts of --make-guide and --grade into the values makeGuide works with. The size stays
// relative where it was given so, since no image has been read yet.
bool resolveGuideMaking(Options& options, std::string& error) {
    switch (velmora_tools::parseGuideSize(options.guideSizeText, options.guideSize)) {
        case velmora_tools::GuideSizeText::Ok: break;
        case velmora_tools::GuideSizeText::Malformed:
            error = "bad guide size '" + options.guideSizeText + "' (expected WxH, Wx, xH or P%)";
            return false;
        case velmora_tools::GuideSizeText::TooLarge:
            error = "guide size '" + options.guideSizeText + "' is too large (sides up to " +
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
    // Looked at before the operands, so that a forgotten --batch is named as such and not as a
    // wrong number of operands. If both options are there, the message names --list.
    if (options.mode != Mode::Batch && (!options.listFile.empty() || options.jobs != 1)) {
        error = std::string(options.listFile.empty() ? "--jobs" : "--list") + " needs --batch";
        return false;
    }
    // Has to come before the switch, whose cases index the operands without looking at their
    // number.
    if (!checkOperandCount(options, error)) return false;
    const std::vector<std::string>& operands = options.operands;
    switch (options.mode) {
        case Mode::MakeGuide:
            // No check of standard input here: this mode reads a single image.
            return resolveGuideMaking(options, error) &&
                   checkOutputFormat(operands[1], options, error);
        case Mode::SideBySide:
            // The output is left out of the count, so one image may come from standard input while
            // the result goes to standard output.
            return checkOutputFormat(operands[0], options, error) &&
                   readsStandardInputOnce({operands.begin() + 1, operands.end()}, error);
        case Mode::Batch: return true;
        case Mode::Filter: break;
    }
    return checkOutputFormat(operands[2], options, error) &&
           readsStandardInputOnce({operands[0], operands[1]}, error);
}

// getopt's own messages would name the program by the path it was started
// by; these name it as every other message does.
std::string getoptProblem(int id, char** argv) {
    // getopt has already stepped past the long option it complains about, so that option is the
    // argument before optind.
    const std::string option = argv[optind - 1];
    if (id == ':') return "option '" + option + "' requires an argument";
    // An unknown short letter is in optopt, which is 0 after an unknown long name. The letter is
    // taken from there because several can share one argument, as in -vx.
    if (optopt != 0) return std::string("invalid option -- '") + static_cast<char>(optopt) + "'";
    return "unrecognized option '" + option + "'";
}

int parseOptions(int argc, char** argv, Options& options) {
    opterr = 0;  // its problems are reported below, as usage errors
    // The leading ':' in the short options makes getopt return ':' for a missing argument instead
    // of '?', which lets getoptProblem word the two cases differently.
    for (int id; (id = getopt_long(argc, argv, ":hvq", kLongOptions, nullptr)) != -1;) {
        if (id == '?' || id == ':') return usageError(getoptProblem(id, argv));
        const int exitCode = applyOption(id, optarg, options);
        if (exitCode != kKeepGoing) return exitCode;
    }
    // getopt_long moves operands behind the options as it goes, so options may stand among or
    // after them, and what is left starts at optind. A lone "-" counts as an operand, which lets
    // it name the standard streams.
    options.operands.assign(argv + optind, argv + argc);
    std::string error;
    if (!checkArguments(options, error)) return usageError(error);
    return kKeepGoing;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int exitCode = parseOptions(argc, argv, options);
    // Covers both ends: 0 after --help or --version and 2 after a usage error. No image has been
    // opened by then.
    if (exitCode != kKeepGoing) return exitCode;
    g_verbose = options.verbose;
    g_quiet = options.quiet;
    // Set up before any mode starts writing, so that a signal during a save finds the handling in
    // place.
    velmora_tools::removeTemporaryOutputOnSignals();
    // Each mode function returns the exit code of the process; filtering, the default, follows the
    // switch.
    switch (options.mode) {
        case Mode::MakeGuide: return makeGuide(options);
        case Mode::SideBySide: return writeSideBySide(options);
        case Mode::Batch: return filterBatch(options);
        case Mode::Filter: break;
    }
    return filterFiles(options);
}
