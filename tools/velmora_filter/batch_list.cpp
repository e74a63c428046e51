/*
 * Turns two folders or a list file into batch items, each holding its paths or the text of a
 * problem. Both entry points append to the caller's vector and finish with the same check for
 * outputs claimed twice. A defect of one photo, such as a missing guide, marks that item and
 * leaves the others usable. A defect of the whole batch, such as an unreadable folder or a
 * malformed line, fills the error text and returns false.
 */
#include "tools/velmora_filter/batch_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace velmora_tools {
namespace fs = std::filesystem;
namespace {

// The error_code overload does not throw: an entry whose type cannot be determined simply counts
// as no image.
bool isImageFile(const fs::directory_entry& entry) {
    std::error_code ignored;
    return entry.is_regular_file(ignored) && formatFromPath(entry.path().filename().string()) != ImageFormat::Unknown;
}

// The image files of a folder, by name.
bool imageFiles(const std::string& dir, std::vector<fs::path>& files, std::string& error) {
    std::error_code failure;
    if (!fs::is_directory(dir, failure)) {
        error = dir + ": not a directory";
        return false;
    }
    // increment(failure) replaces ++, which would throw. A failed step also ends the loop, so the
    // test of failure below is what tells a broken listing from a complete one.
    for (fs::directory_iterator it(dir, failure), end; !failure && it != end; it.increment(failure))
        if (isImageFile(*it)) files.push_back(it->path());
    if (failure) {
        error = dir + ": " + failure.message();
        return false;
    }
    // Directory iteration has no defined order. Sorting makes runs repeatable and decides which of
    // two photos with the same output keeps it.
    std::sort(files.begin(), files.end());
    return true;
}

const char* extensionOf(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png: return ".png";
        case ImageFormat::Jpeg: return ".jpg";
        case ImageFormat::Webp: return ".webp";
        case ImageFormat::Unknown: break;
    }
    return "";
}

// The output of `input` in outputDir: its name, in `format` when one is given
// and the name's extension says another.
std::string outputFor(const fs::path& input, const std::string& outputDir, ImageFormat format) {
    fs::path name = input.filename();
    // A name already in the requested format keeps its extension as spelled; a.png with Jpeg
    // requested becomes a.jpg.
    if (format != ImageFormat::Unknown && formatFromPath(name.string()) != format)
        name.replace_extension(extensionOf(format));
    return (fs::path(outputDir) / name).string();
}

bool prepareOutputDirectory(const std::string& inputDir, const std::string& outputDir, std::string& error) {
    std::error_code failure;
    // create_directory makes one level only, so the parent must exist. It returns false without an
    // error if the directory has appeared meanwhile, hence the extra test of failure.
    if (!fs::exists(outputDir, failure) && !fs::create_directory(outputDir, failure) && failure) {
        error = outputDir + ": cannot create the directory: " + failure.message();
        return false;
    }
    if (!fs::is_directory(outputDir, failure)) {
        error = outputDir + ": not a directory";
        return false;
    }
    // This compares the directories themselves, not their spelling, so "in" and "./in" match. Both
    // must exist, which is why it follows the creation.
    if (fs::equivalent(inputDir, outputDir, failure)) {
        error = outputDir + ": the output directory is the input directory (the photos would be overwritten)";
        return false;
    }
    return true;
}

// Two photos that would write one file: the later ones are refused.
void refuseSharedOutputs(std::vector<BatchItem>& items) {
    // The map points into items, so the vector must not grow or shrink during this loop. Items
    // that already have a problem write nothing and claim no output.
    std::map<std::string, const BatchItem*> writers;
    for (BatchItem& item : items) {
        if (!item.problem.empty()) continue;
        const auto [it, first] = writers.emplace(item.output, &item);
        // With Png requested, in/a.jpg and in/a.png both lead to out/a.png: a.jpg sorts first and
        // keeps it, and a.png gets the problem naming a.jpg.
        if (!first) item.problem = "its output " + item.output + " is " + it->second->input + "'s too";
        else if (item.output == item.input) item.problem = "its output is the input itself";
    }
}

// A single tab switches the whole line to tab splitting, so spaces stay inside paths. Empty fields
// are dropped, so several tabs in a row separate like one.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream stream(line);
    if (line.find('\t') != std::string::npos) {
        for (std::string field; std::getline(stream, field, '\t');)
            if (!field.empty()) fields.push_back(field);
    } else {
        for (std::string field; stream >> field;) fields.push_back(field);
    }
    return fields;
}

}  // namespace

bool listBatchDirectories(const std::string& inputDir, const std::string& guideDir,
                          const std::string& outputDir, ImageFormat format, std::vector<BatchItem>& items,
                          std::string& error) {
    std::vector<fs::path> inputs, guides;
    if (!imageFiles(inputDir, inputs, error) || !imageFiles(guideDir, guides, error) ||
        !prepareOutputDirectory(inputDir, outputDir, error))
        return false;
    if (inputs.empty()) {
        error = inputDir + ": no PNG, JPEG or WebP file";
        return false;
    }
    // A multimap keeps every guide of a stem, so that a.png beside a.jpg is counted as two and
    // refused rather than one being picked silently.
    std::multimap<std::string, std::string> guidesByStem;
    for (const fs::path& guide : guides) guidesByStem.emplace(guide.stem().string(), guide.string());
    for (const fs::path& input : inputs) {
        BatchItem item{input.string(), "", outputFor(input, outputDir, format), ""};
        const std::string stem = input.stem().string();
        const size_t count = guidesByStem.count(stem);
        if (count == 0) item.problem = "no guide " + stem + ".* in " + guideDir;
        else if (count > 1) item.problem = "several guides " + stem + ".* in " + guideDir;
        else item.guide = guidesByStem.find(stem)->second;
        items.push_back(std::move(item));
    }
    refuseSharedOutputs(items);
    return true;
}

bool readBatchList(const std::string& path, ImageFormat format, std::vector<BatchItem>& items,
                   std::string& error) {
    std::ifstream file(path);
    if (!file) {
        error = path + ": cannot be read";
        return false;
    }
    int number = 0;
    for (std::string line; std::getline(file, line);) {
        ++number;
        // getline removes only the newline; a carriage return left from a CRLF file would become
        // part of the output path.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> fields = fieldsOf(line);
        // fieldsOf never returns an empty field, so reading the first character of the first one
        // is valid.
        if (fields.empty() || fields[0][0] == '#') continue;
        if (fields.size() != 3) {
            error = path + ":" + std::to_string(number) + ": expected INPUT GUIDE OUTPUT, found " +
                    std::to_string(fields.size()) + " fields";
            return false;
        }
        BatchItem item{fields[0], fields[1], fields[2], ""};
        if (format == ImageFormat::Unknown && formatFromPath(item.output) == ImageFormat::Unknown)
            item.problem = "unsupported output format " + item.output + " (use .png, .jpg, .jpeg or .webp, or --format)";
        items.push_back(std::move(item));
    }
    // getline stops the loop at the end of the file and on a read error alike; bad() singles out
    // the error, so a partly read list is not accepted.
    if (file.bad()) {
        error = path + ": cannot be read";
        return false;
    }
    if (items.empty()) {
        error = path + ": lists no photo";
        return false;
    }
    refuseSharedOutputs(items);
    return true;
}

}  // namespace velmora_tools
