#include "tools/velmora_filter/image_io.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>
#include <png.h>

namespace velmora_tools {
namespace {

constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr unsigned char kJpegSignature[] = {0xFF, 0xD8, 0xFF};
constexpr int kJpegQuality = 95;
// A progressive JPEG can carry thousands of tiny scans that take minutes to
// decode; real encoders write about ten.
constexpr int kMaxJpegScans = 500;
// Ancillary PNG chunks (text, ICC profiles) above this are refused.
constexpr png_alloc_size_t kMaxPngChunkBytes = 8 * 1024 * 1024;

bool startsWith(const unsigned char* bytes, size_t size, const unsigned char* prefix,
                size_t prefixSize) {
    return size >= prefixSize && std::memcmp(bytes, prefix, prefixSize) == 0;
}

bool sizeAllowed(long long width, long long height, std::string& error) {
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide ||
        width * height > kMaxImagePixels) {
        error = "image size " + std::to_string(width) + "x" + std::to_string(height) +
                " is outside the supported range (sides up to " + std::to_string(kMaxImageSide) +
                ", up to " + std::to_string(kMaxImagePixels / 1000000) + " megapixels)";
        return false;
    }
    return true;
}

// --- PNG -------------------------------------------------------------------
// The jump buffer lives in libpng's struct and all state that must survive a
// longjmp lives here, outside the frame that calls setjmp.
struct PngDecode {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const unsigned char* bytes = nullptr;
    size_t size = 0;
    size_t offset = 0;
    std::vector<png_bytep> rows;
    std::string error;
};

void pngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<std::string*>(png_get_error_ptr(png));
    *state = message ? message : "unknown error";
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// libpng only warns about an over-long ancillary chunk and then allocates and
// fills a buffer of the length it claims (gigabytes from a few corrupt bytes).
// No allocation of a sound decode comes near this: rows are under 1 MiB and
// chunk data is capped below it.
constexpr png_alloc_size_t kMaxPngAllocationBytes = 2 * kMaxPngChunkBytes;

png_voidp pngAllocate(png_structp, png_alloc_size_t size) {
    return size > kMaxPngAllocationBytes ? nullptr : std::malloc(size);
}

void pngFree(png_structp, png_voidp pointer) { std::free(pointer); }

void pngReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* state = static_cast<PngDecode*>(png_get_io_ptr(png));
    if (count > state->size - state->offset) png_error(png, "file is truncated");
    std::memcpy(out, state->bytes + state->offset, count);
    state->offset += count;
}

// Asks libpng for 8-bit RGB whatever the stored colour type and depth.
void requestRgb8(png_structp png, png_infop info) {
    const int colorType = png_get_color_type(png, info);
    png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_scale_16(png);
    if (colorType & PNG_COLOR_MASK_ALPHA || png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_strip_alpha(png);
    if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
}

bool readPng(PngDecode& state, RgbImage& image) {
    if (setjmp(png_jmpbuf(state.png))) return false;
    png_set_read_fn(state.png, &state, pngReadFromMemory);
    png_set_chunk_malloc_max(state.png, kMaxPngChunkBytes);
    png_read_info(state.png, state.info);
    const long long width = png_get_image_width(state.png, state.info);
    const long long height = png_get_image_height(state.png, state.info);
    if (!sizeAllowed(width, height, state.error)) return false;
    requestRgb8(state.png, state.info);
    if (png_get_rowbytes(state.png, state.info) != static_cast<size_t>(width) * 3) {
        state.error = "unsupported PNG pixel layout";
        return false;
    }
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels.resize(static_cast<size_t>(width) * height * 3);
    state.rows.resize(static_cast<size_t>(height));
    for (size_t y = 0; y < state.rows.size(); ++y)
        state.rows[y] = image.pixels.data() + y * static_cast<size_t>(width) * 3;
    png_read_image(state.png, state.rows.data());
    png_read_end(state.png, nullptr);
    return true;
}

bool decodePng(const unsigned char* bytes, size_t size, RgbImage& image, std::string& error) {
    PngDecode state;
    state.bytes = bytes;
    state.size = size;
    state.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state.error, pngError, pngWarning,
                                         nullptr, pngAllocate, pngFree);
    if (state.png) state.info = png_create_info_struct(state.png);
    const bool ok = state.png && state.info && readPng(state, image);
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    if (!ok) error = "corrupt PNG: " + (state.error.empty() ? "out of memory" : state.error);
    return ok;
}

// --- JPEG ------------------------------------------------------------------
struct JpegErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
};

void jpegErrorExit(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    manager->base.format_message(cinfo, manager->message);
    std::longjmp(manager->jump, 1);
}

// Warnings flag damaged data (a truncated file is padded with grey), so they
// end the decode like errors; trace messages (level > 0) are ignored.
void jpegEmitMessage(j_common_ptr cinfo, int level) {
    if (level < 0) jpegErrorExit(cinfo);
}

void jpegProgress(j_common_ptr cinfo) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompress->progressive_mode && decompress->input_scan_number > kMaxJpegScans) {
        auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
        std::snprintf(manager->message, sizeof manager->message, "more than %d scans",
                      kMaxJpegScans);
        std::longjmp(manager->jump, 1);
    }
}

struct JpegDecode {
    jpeg_decompress_struct cinfo{};
    JpegErrorManager errors;
    jpeg_progress_mgr progress{};
    std::string error;
};

bool readJpeg(JpegDecode& state, const unsigned char* bytes, size_t size, RgbImage& image) {
    jpeg_decompress_struct& cinfo = state.cinfo;
    if (setjmp(state.errors.jump)) {
        state.error = state.errors.message;
        return false;
    }
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    if (!sizeAllowed(cinfo.image_width, cinfo.image_height, state.error)) return false;
    cinfo.out_color_space = JCS_RGB;  // also widens greyscale
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3) {
        std::snprintf(state.errors.message, sizeof state.errors.message, "unsupported colour space");
        std::longjmp(state.errors.jump, 1);
    }
    const size_t pitch = static_cast<size_t>(cinfo.output_width) * 3;
    image.width = static_cast<int>(cinfo.output_width);
    image.height = static_cast<int>(cinfo.output_height);
    image.pixels.resize(pitch * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.pixels.data() + pitch * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

bool decodeJpeg(const unsigned char* bytes, size_t size, RgbImage& image, std::string& error) {
    JpegDecode state;
    state.cinfo.err = jpeg_std_error(&state.errors.base);
    state.errors.base.error_exit = jpegErrorExit;
    state.errors.base.emit_message = jpegEmitMessage;
    state.progress.progress_monitor = jpegProgress;
    jpeg_create_decompress(&state.cinfo);
    state.cinfo.progress = &state.progress;
    const bool ok = readJpeg(state, bytes, size, image);
    jpeg_destroy_decompress(&state.cinfo);
    if (!ok) error = "corrupt JPEG: " + state.error;
    return ok;
}

// --- encoders --------------------------------------------------------------
struct PngEncode {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<png_bytep> rows;
    std::string error;
};

bool writePng(PngEncode& state, FILE* file, const RgbImage& image) {
    if (setjmp(png_jmpbuf(state.png))) return false;
    png_init_io(state.png, file);
    png_set_IHDR(state.png, state.info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(state.png, state.info);
    state.rows.resize(static_cast<size_t>(image.height));
    for (size_t y = 0; y < state.rows.size(); ++y)
        state.rows[y] = const_cast<png_bytep>(image.pixels.data()) + y * image.width * 3;
    png_write_image(state.png, state.rows.data());
    png_write_end(state.png, nullptr);
    return true;
}

bool encodePng(FILE* file, const RgbImage& image, std::string& error) {
    PngEncode state;
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state.error, pngError, pngWarning);
    if (state.png) state.info = png_create_info_struct(state.png);
    const bool ok = state.png && state.info && writePng(state, file, image);
    png_destroy_write_struct(&state.png, &state.info);
    if (!ok) error = "PNG encoding failed: " + state.error;
    return ok;
}

struct JpegEncode {
    jpeg_compress_struct cinfo{};
    JpegErrorManager errors;
};

bool writeJpeg(JpegEncode& state, FILE* file, const RgbImage& image) {
    jpeg_compress_struct& cinfo = state.cinfo;
    if (setjmp(state.errors.jump)) return false;
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t pitch = static_cast<size_t>(image.width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data()) + pitch * cinfo.next_scanline;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

bool encodeJpeg(FILE* file, const RgbImage& image, std::string& error) {
    JpegEncode state;
    state.cinfo.err = jpeg_std_error(&state.errors.base);
    state.errors.base.error_exit = jpegErrorExit;
    jpeg_create_compress(&state.cinfo);
    const bool ok = writeJpeg(state, file, image);
    jpeg_destroy_compress(&state.cinfo);
    if (!ok) error = std::string("JPEG encoding failed: ") + state.errors.message;
    return ok;
}

std::string lowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

bool encodeToFile(FILE* file, ImageFormat format, const RgbImage& image, std::string& error) {
    return format == ImageFormat::Png ? encodePng(file, image, error)
                                      : encodeJpeg(file, image, error);
}

}  // namespace

bool decodeImage(const unsigned char* bytes, size_t size, RgbImage& image, std::string& error) {
    image = RgbImage{};
    bool ok = false;
    if (!bytes || size == 0)
        error = "empty file";
    else if (startsWith(bytes, size, kPngSignature, sizeof kPngSignature))
        ok = decodePng(bytes, size, image, error);
    else if (startsWith(bytes, size, kJpegSignature, sizeof kJpegSignature))
        ok = decodeJpeg(bytes, size, image, error);
    else
        error = "unsupported format (only PNG and JPEG are read)";
    if (!ok) image = RgbImage{};
    return ok;
}

bool loadImage(const std::string& path, RgbImage& image, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                           std::istreambuf_iterator<char>());
    if (file.bad()) {
        error = path + ": read error";
        return false;
    }
    if (!decodeImage(bytes.data(), bytes.size(), image, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

ImageFormat formatFromPath(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return ImageFormat::Unknown;
    const std::string extension = lowerCase(path.substr(dot + 1));
    if (extension == "png") return ImageFormat::Png;
    if (extension == "jpg" || extension == "jpeg") return ImageFormat::Jpeg;
    return ImageFormat::Unknown;
}

bool saveImage(const std::string& path, const RgbImage& image, std::string& error) {
    const ImageFormat format = formatFromPath(path);
    if (format == ImageFormat::Unknown) {
        error = path + ": unsupported output format (use .png, .jpg or .jpeg)";
        return false;
    }
    if (image.width < 1 || image.height < 1 ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height * 3) {
        error = path + ": no image to write";
        return false;
    }
    std::string temporary = path + ".tmp-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        error = path + ": cannot create: " + std::strerror(errno);
        return false;
    }
    fchmod(fd, 0666 & ~currentUmask());  // mkstemp creates 0600
    bool ok = false;
    if (FILE* file = fdopen(fd, "wb")) {
        ok = encodeToFile(file, format, image, error);
        if (std::fclose(file) != 0 && ok) {
            error = std::string("write error: ") + std::strerror(errno);
            ok = false;
        }
    } else {
        error = std::string("cannot open: ") + std::strerror(errno);
        close(fd);
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = std::string("cannot rename: ") + std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        std::remove(temporary.c_str());
        error = path + ": " + error;
    }
    return ok;
}

}  // namespace velmora_tools
