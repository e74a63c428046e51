/*
 * Reads PNG, JPEG and WebP files into packed 8-bit RGB with their ICC and EXIF blocks, and writes
 * such images back. loadImage reads the bytes, decodeImage picks the decoder by the leading bytes
 * and filters the metadata, and loadImage then turns the image upright if asked. saveImage settles
 * the format, checks the pixel buffer and lets encodeImage write through writeOutputFile. libpng
 * and libjpeg report errors by longjmp, so each has a state struct owned by the function that
 * creates and destroys the library object, while a separate function calls setjmp and does the
 * work.
 */
#include "tools/velmora_filter/image_io.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>
#include <png.h>

#include "tools/velmora_filter/exif_structure.h"
#include "tools/velmora_filter/file_access.h"
#include "tools/velmora_filter/memory_budget.h"
#include "tools/velmora_filter/orientation.h"
#include "tools/velmora_filter/webp_io.h"

namespace velmora_tools {
namespace {

constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr unsigned char kJpegSignature[] = {0xFF, 0xD8, 0xFF};
constexpr unsigned char kJpegExifPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
// A JPEG marker holds at most 65533 bytes of data.
constexpr size_t kMaxJpegMarkerBytes = 65533;
// The name stored beside an embedded profile in a PNG; readPngMetadata fetches the name but does
// not use it.
constexpr char kPngProfileName[] = "ICC Profile";
// A progressive JPEG can carry thousands of tiny scans that take minutes to
// decode; real encoders write about ten.
constexpr int kMaxJpegScans = 500;
// Ancillary PNG chunks (text, ICC profiles) above this are refused.
constexpr png_alloc_size_t kMaxPngChunkBytes = 8 * 1024 * 1024;

// The size is compared first, so a file shorter than the prefix is never read past its end.
bool startsWith(const unsigned char* bytes, size_t size, const unsigned char* prefix,
                size_t prefixSize) {
    return size >= prefixSize && std::memcmp(bytes, prefix, prefixSize) == 0;
}

// Called by each decoder once the header is read and before pixels are allocated. The sides are
// tested before the product, and all of it is done in long long, so the multiplications cannot
// overflow.
bool sizeAllowed(long long width, long long height, std::string& error) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide ||
        width * height > kMaxImagePixels) {
        error = "image size " + size + " is beyond the decoder's limits (sides up to " +
                std::to_string(kMaxImageSide) + ", up to " +
                std::to_string(kMaxImagePixels / 1000000) + " megapixels)";
        return false;
    }
    return fitsInMemory(width * height * 3, "decoding " + size, error);
}

// A refusal is passed on as it is, because the file may be sound; anything else is worded as
// damage, such as "corrupt PNG: file is truncated".
std::string decodeFailure(const char* format, const std::string& refusal,
                          const std::string& error) {
    return refusal.empty() ? std::string("corrupt ") + format + ": " + error : refusal;
}

// Only an RGB profile describes the RGB pixels written out; a grey or CMYK
// one would be wrong on them.
bool describesRgb(const std::vector<unsigned char>& icc) {
    // An ICC profile starts with a 128-byte header, whose bytes 16 to 19 name the colour space,
    // followed by a 4-byte tag count: hence at least 132 bytes. An empty profile fails the size
    // test, so data() is not read.
    return icc.size() >= 132 && std::memcmp(icc.data() + 16, "RGB ", 4) == 0;
}

// --- PNG -------------------------------------------------------------------
// The jump buffer lives in libpng's struct and all state that must survive a
// longjmp lives here, outside the frame that calls setjmp.
struct PngDecode {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const unsigned char* bytes = nullptr;
    size_t size = 0;
    // Bytes already handed to libpng; never more than `size`.
    size_t offset = 0;
    std::vector<png_bytep> rows;
    ImageMetadata metadata;
    // Registered as libpng's error pointer, so pngError writes its message here.
    std::string error;
    std::string refusal;  // a size the decoder does not take: the file may be sound
};

// Serves reading and writing alike, since both register a std::string as the error pointer. libpng
// does not allow an error handler to return, so it jumps to the setjmp in readPng or writePng.
void pngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<std::string*>(png_get_error_ptr(png));
    *state = message ? message : "unknown error";
    png_longjmp(png, 1);
}

// Does nothing on purpose: without a handler libpng would print its warnings to stderr.
void pngWarning(png_structp, png_const_charp) {}

// libpng only warns about an over-long ancillary chunk and then allocates and
// fills a buffer of the length it claims (gigabytes from a few corrupt bytes).
// No allocation of a sound decode comes near this: rows are under 1 MiB and
// chunk data is capped below it.
constexpr png_alloc_size_t kMaxPngAllocationBytes = 2 * kMaxPngChunkBytes;

// A null result is how libpng learns that an allocation failed. The image's pixels do not come
// through here, as they live in a std::vector, so the cap does not limit the image size.
png_voidp pngAllocate(png_structp, png_alloc_size_t size) {
    return size > kMaxPngAllocationBytes ? nullptr : std::malloc(size);
}

void pngFree(png_structp, png_voidp pointer) { std::free(pointer); }

void pngReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* state = static_cast<PngDecode*>(png_get_io_ptr(png));
    // Compares with the bytes left, so the sum of offset and count cannot wrap. png_error does not
    // return, so the copy below runs only when all `count` bytes are there.
    if (count > state->size - state->offset) png_error(png, "file is truncated");
    std::memcpy(out, state->bytes + state->offset, count);
    state->offset += count;
}

// Asks libpng for 8-bit RGB whatever the stored colour type and depth.
void requestRgb8(png_structp png, png_infop info) {
    const int colorType = png_get_color_type(png, info);
    png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_scale_16(png);
    // A tRNS chunk counts as alpha here because the expansion above turns it into an alpha
    // channel; left in, it would make four bytes per pixel.
    if (colorType & PNG_COLOR_MASK_ALPHA || png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_strip_alpha(png);
    if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    // Lets png_read_image merge the passes of an interlaced file into full rows; it must be set
    // before the update below.
    png_set_interlace_handling(png);
    // Applies the requests above to `info`, so that png_get_rowbytes in readPng reports the size
    // of the converted rows.
    png_read_update_info(png, info);
}

// The pointers libpng returns belong to its info struct, so the bytes are copied before decodePng
// destroys it. A missing chunk leaves its vector empty.
void readPngMetadata(PngDecode& state) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    if (png_get_iCCP(state.png, state.info, &name, &compression, &profile, &profileSize))
        state.metadata.icc.assign(profile, profile + profileSize);
    png_bytep exif = nullptr;
    png_uint_32 exifSize = 0;
    if (png_get_eXIf_1(state.png, state.info, &exifSize, &exif))
        state.metadata.exif.assign(exif, exif + exifSize);
}

bool readPng(PngDecode& state, RgbImage& image) {
    // An error in any libpng call below comes back here with pngError's message already in
    // state.error. The vectors being filled belong to the callers' frames, so they are still
    // released normally after a jump.
    if (setjmp(png_jmpbuf(state.png))) return false;
    png_set_read_fn(state.png, &state, pngReadFromMemory);
    png_set_chunk_malloc_max(state.png, kMaxPngChunkBytes);
    png_read_info(state.png, state.info);
    const long long width = png_get_image_width(state.png, state.info);
    const long long height = png_get_image_height(state.png, state.info);
    if (!sizeAllowed(width, height, state.refusal)) return false;
    requestRgb8(state.png, state.info);
    // The row pointers below are width * 3 bytes apart, so a longer row would run into the next
    // one and, at the end, past the buffer.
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
    png_read_end(state.png, state.info);  // an eXIf chunk may follow the pixels
    readPngMetadata(state);
    return true;
}

bool decodePng(const unsigned char* bytes, size_t size, RgbImage& image, ImageMetadata& metadata,
               std::string& error) {
    // Lives in this frame, outside the one that calls setjmp, so it can be read and cleaned up
    // after a jump.
    PngDecode state;
    state.bytes = bytes;
    state.size = size;
    state.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state.error, pngError, pngWarning,
                                         nullptr, pngAllocate, pngFree);
    if (state.png) state.info = png_create_info_struct(state.png);
    const bool ok = state.png && state.info && readPng(state, image);
    // Runs on success and failure alike, and copes with structs that were never created. A failure
    // that left neither message nor refusal is reported as "out of memory".
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    if (!ok)
        error = decodeFailure("PNG", state.refusal,
                              state.error.empty() ? "out of memory" : state.error);
    if (ok) metadata = std::move(state.metadata);
    return ok;
}

// --- JPEG ------------------------------------------------------------------
struct JpegErrorManager {
    // Must stay the first member: the callbacks get a pointer to `base` through cinfo->err and
    // cast it to the whole manager.
    jpeg_error_mgr base;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    // Read by jpegEmitMessage only; readJpegMetadata turns it off while it looks for a profile.
    bool warningsEndDecode = true;
};

// libjpeg expects this handler not to return. The message is formatted before the jump, since the
// frames that hold its details are gone afterwards.
void jpegErrorExit(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    manager->base.format_message(cinfo, manager->message);
    std::longjmp(manager->jump, 1);
}

// Warnings flag damaged data (a truncated file is padded with grey), so they
// end the decode like errors; trace messages (level > 0) are ignored.
void jpegEmitMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && reinterpret_cast<JpegErrorManager*>(cinfo->err)->warningsEndDecode)
        jpegErrorExit(cinfo);
}

// libjpeg calls this at intervals while it decodes, which makes it the place to stop a long decode
// from inside. With the limit of 500, scan 501 of a progressive file ends it; other files are not
// limited.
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
    // Points to `errors` and `progress` in this same struct once decodeJpeg has set it up, so a
    // JpegDecode must not be copied or moved after that.
    jpeg_decompress_struct cinfo{};
    JpegErrorManager errors;
    jpeg_progress_mgr progress{};
    ImageMetadata metadata;
    // One row of four-byte pixels, used for CMYK files only. It is kept here because a longjmp out
    // of readJpegRows would skip the destructor of a local vector.
    std::vector<unsigned char> cmykRow;
    std::string error;
    std::string refusal;  // a size the decoder does not take: the file may be sound
};

// Ends the decode the way a libjpeg error does, with a message of our own. Valid only while
// readJpeg, which called setjmp, is still running.
[[noreturn]] void jpegFail(JpegDecode& state, const char* message) {
    std::snprintf(state.errors.message, sizeof state.errors.message, "%s", message);
    std::longjmp(state.errors.jump, 1);
}

// The EXIF block of the first APP1 segment that holds one, and the ICC
// profile spread over APP2 segments. A damaged profile is left out; it does
// not make the image unreadable.
void readJpegMetadata(JpegDecode& state) {
    for (jpeg_saved_marker_ptr m = state.cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length > sizeof kJpegExifPrefix &&
            std::memcmp(m->data, kJpegExifPrefix, sizeof kJpegExifPrefix) == 0) {
            // The prefix is cut off, so that `exif` starts at the TIFF header, as
            // exifStructureProblem expects.
            state.metadata.exif.assign(m->data + sizeof kJpegExifPrefix, m->data + m->data_length);
            break;
        }
    JOCTET* profile = nullptr;
    unsigned int profileSize = 0;
    // libjpeg warns about a profile whose segments do not fit together, and with the flag on that
    // warning would end the whole decode.
    state.errors.warningsEndDecode = false;
    if (jpeg_read_icc_profile(&state.cinfo, &profile, &profileSize))
        state.metadata.icc.assign(profile, profile + profileSize);
    // Back on before the pixels are read, where a warning means damaged image data.
    state.errors.warningsEndDecode = true;
    // libjpeg allocates the joined profile with malloc and leaves it to the caller; without a
    // profile this frees a null pointer.
    std::free(profile);
}

bool isCmyk(const jpeg_decompress_struct& cinfo) {
    return cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
}

// libjpeg gives CMYK (YCCK already turned into it) but no RGB. Files with an
// Adobe segment, as Photoshop writes them, store the inks inverted (255 = no
// ink); the others store them plainly. Without a CMYK profile to convert
// through, the naive R = (1 - C)(1 - K) is what is left.
void cmykRowToRgb(const unsigned char* cmyk, unsigned char* rgb, size_t width, bool inverted) {
    for (size_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        // After this step 255 means no ink for either kind of file, so `k` and `ink` hold the
        // light let through, 255 - K and 255 - C.
        const int k = inverted ? cmyk[3] : 255 - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            const int ink = inverted ? cmyk[c] : 255 - cmyk[c];
            // Adding 127 rounds to the nearest value: 200 and 128 give (25600 + 127) / 255 = 100.
            // The largest case, (65025 + 127) / 255, is 255, so the result fits a byte.
            rgb[c] = static_cast<unsigned char>((ink * k + 127) / 255);
        }
    }
}

void readJpegRows(JpegDecode& state, RgbImage& image) {
    jpeg_decompress_struct& cinfo = state.cinfo;
    const size_t pitch = static_cast<size_t>(cinfo.output_width) * 3;
    const bool cmyk = cinfo.out_color_space == JCS_CMYK;
    if (cmyk) state.cmykRow.resize(static_cast<size_t>(cinfo.output_width) * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Taken before jpeg_read_scanlines, which advances output_scanline; the conversion below
        // still needs the address of the row just read.
        unsigned char* rgb = image.pixels.data() + pitch * cinfo.output_scanline;
        // RGB rows are decoded straight into the image, CMYK rows into the spare row first, since
        // they need four bytes per pixel where the image has three.
        JSAMPROW row = cmyk ? state.cmykRow.data() : rgb;
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (cmyk) cmykRowToRgb(row, rgb, cinfo.output_width, cinfo.saw_Adobe_marker);
    }
}

bool readJpeg(JpegDecode& state, const unsigned char* bytes, size_t size, RgbImage& image) {
    jpeg_decompress_struct& cinfo = state.cinfo;
    // Set before the first libjpeg call that can fail here; errors, fatal warnings, the scan limit
    // and jpegFail all land in this branch.
    if (setjmp(state.errors.jump)) {
        state.error = state.errors.message;
        return false;
    }
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
    // Must come before jpeg_read_header, which otherwise skips these segments without keeping
    // them. The limit of 0xFFFF keeps each one whole.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    // The header has given the size but no pixels are allocated yet. On refusal the reason is in
    // state.refusal and state.error stays empty.
    if (!sizeAllowed(cinfo.image_width, cinfo.image_height, state.refusal)) return false;
    readJpegMetadata(state);
    // Must be set between reading the header and jpeg_start_decompress, which fixes the output
    // layout.
    cinfo.out_color_space = isCmyk(cinfo) ? JCS_CMYK : JCS_RGB;  // RGB also widens greyscale
    jpeg_start_decompress(&cinfo);
    // The buffers are sized for exactly three or four bytes per pixel, so any other count must
    // stop here.
    if (cinfo.output_components != (cinfo.out_color_space == JCS_CMYK ? 4 : 3))
        jpegFail(state, "unsupported colour space");
    image.width = static_cast<int>(cinfo.output_width);
    image.height = static_cast<int>(cinfo.output_height);
    image.pixels.resize(static_cast<size_t>(cinfo.output_width) * 3 * cinfo.output_height);
    readJpegRows(state, image);
    // Reads on to the end-of-image marker, so a warning raised there still fails the decode.
    jpeg_finish_decompress(&cinfo);
    return true;
}

bool decodeJpeg(const unsigned char* bytes, size_t size, RgbImage& image, ImageMetadata& metadata,
                std::string& error) {
    JpegDecode state;
    // Must be in place before jpeg_create_decompress, which can already report an error through
    // it.
    state.cinfo.err = jpeg_std_error(&state.errors.base);
    state.errors.base.error_exit = jpegErrorExit;
    state.errors.base.emit_message = jpegEmitMessage;
    state.progress.progress_monitor = jpegProgress;
    jpeg_create_decompress(&state.cinfo);
    // Set only now because jpeg_create_decompress clears the struct, apart from the error manager.
    state.cinfo.progress = &state.progress;
    const bool ok = readJpeg(state, bytes, size, image);
    jpeg_destroy_decompress(&state.cinfo);
    if (!ok) error = decodeFailure("JPEG", state.refusal, state.error);
    if (ok) metadata = std::move(state.metadata);
    return ok;
}

// --- encoders --------------------------------------------------------------
struct PngEncode {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Kept outside writePng's frame, so that a jump out of it does not skip the vector's
    // destructor.
    std::vector<png_bytep> rows;
    std::string error;
};

// Only attaches the blocks to `info`; png_write_info writes them, so this must run before it.
void setPngMetadata(png_structp png, png_infop info, const ImageMetadata& metadata) {
    if (!metadata.icc.empty())  // libpng leaves out, with a warning, a profile it finds unsound
        png_set_iCCP(png, info, kPngProfileName, PNG_COMPRESSION_TYPE_BASE, metadata.icc.data(),
                     static_cast<png_uint_32>(metadata.icc.size()));
    if (!metadata.exif.empty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(metadata.exif.size()),
                       const_cast<png_bytep>(metadata.exif.data()));
}

bool writePng(PngEncode& state, FILE* file, const RgbImage& image, const EncodeOptions& options) {
    if (setjmp(png_jmpbuf(state.png))) return false;
    png_init_io(state.png, file);
    // Turns errors that libpng holds to be harmless into warnings, so that a rejected profile does
    // not cost the image.
    png_set_benign_errors(state.png, 1);
    png_set_compression_level(state.png, options.pngCompression);
    png_set_IHDR(state.png, state.info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (options.metadata) setPngMetadata(state.png, state.info, *options.metadata);
    png_write_info(state.png, state.info);
    state.rows.resize(static_cast<size_t>(image.height));
    for (size_t y = 0; y < state.rows.size(); ++y)
        state.rows[y] = const_cast<png_bytep>(image.pixels.data()) + y * image.width * 3;
    png_write_image(state.png, state.rows.data());
    // The null info means no further chunks: the metadata already went out ahead of the pixels.
    png_write_end(state.png, nullptr);
    return true;
}

bool encodePng(FILE* file, const RgbImage& image, const EncodeOptions& options, std::string& error) {
    PngEncode state;
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state.error, pngError, pngWarning);
    if (state.png) state.info = png_create_info_struct(state.png);
    const bool ok = state.png && state.info && writePng(state, file, image, options);
    // Reached after a failed write as well, because the jump ends inside writePng.
    png_destroy_write_struct(&state.png, &state.info);
    if (!ok) error = "PNG encoding failed: " + state.error;
    return ok;
}

struct JpegEncode {
    jpeg_compress_struct cinfo{};
    JpegErrorManager errors;
    // The prefix and the EXIF block joined, as jpeg_write_marker takes the data of a segment in
    // one piece.
    std::vector<unsigned char> exifSegment;
};

// A block too big for one APP1 segment cannot be carried by a JPEG at all.
void writeJpegMetadata(JpegEncode& state, const ImageMetadata& metadata) {
    // With the 6-byte prefix the largest block that fits is 65533 - 6 = 65527 bytes; a larger one
    // is left out and the image is still written.
    if (!metadata.exif.empty() &&
        metadata.exif.size() + sizeof kJpegExifPrefix <= kMaxJpegMarkerBytes) {
        state.exifSegment.assign(kJpegExifPrefix, kJpegExifPrefix + sizeof kJpegExifPrefix);
        state.exifSegment.insert(state.exifSegment.end(), metadata.exif.begin(), metadata.exif.end());
        jpeg_write_marker(&state.cinfo, JPEG_APP0 + 1, state.exifSegment.data(),
                          static_cast<unsigned int>(state.exifSegment.size()));
    }
    // Needs no such test for a single segment, since libjpeg splits the profile over several APP2
    // segments.
    if (!metadata.icc.empty())
        jpeg_write_icc_profile(&state.cinfo, metadata.icc.data(),
                               static_cast<unsigned int>(metadata.icc.size()));
}

bool writeJpeg(JpegEncode& state, FILE* file, const RgbImage& image, const EncodeOptions& options) {
    jpeg_compress_struct& cinfo = state.cinfo;
    if (setjmp(state.errors.jump)) return false;
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Derives its settings from in_color_space, which must therefore be set already, and
    // overwrites quality and sampling, which must therefore follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, options.jpegQuality, TRUE);
    for (int c = 0; c < cinfo.num_components; ++c)  // 4:4:4: colour edges stay sharp
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg takes extra markers only between jpeg_start_compress and the first row.
    if (options.metadata) writeJpegMetadata(state, *options.metadata);
    const size_t pitch = static_cast<size_t>(image.width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        // The cast is needed because libjpeg's row type is not const; compression only reads the
        // row. next_scanline is advanced by each write.
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data()) + pitch * cinfo.next_scanline;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

bool encodeJpeg(FILE* file, const RgbImage& image, const EncodeOptions& options, std::string& error) {
    JpegEncode state;
    state.cinfo.err = jpeg_std_error(&state.errors.base);
    // emit_message keeps libjpeg's default here, so a warning does not end the encode as it does
    // the decode.
    state.errors.base.error_exit = jpegErrorExit;
    jpeg_create_compress(&state.cinfo);
    const bool ok = writeJpeg(state, file, image, options);
    jpeg_destroy_compress(&state.cinfo);
    if (!ok) error = std::string("JPEG encoding failed: ") + state.errors.message;
    return ok;
}

// Takes the size from the header first, so that the limits shared with PNG and JPEG are applied
// before decodeWebp is called.
bool decodeCheckedWebp(const unsigned char* bytes, size_t size, RgbImage& image, ImageMetadata& metadata,
                       std::string& error) {
    int width = 0, height = 0;
    if (!webpSize(bytes, size, width, height)) {
        error = "corrupt WebP: no readable header";
        return false;
    }
    return sizeAllowed(width, height, error) && decodeWebp(bytes, size, image, metadata, error);
}

// Changes ASCII letters only and does not depend on the locale.
std::string lowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

// Both outputs are reset first, so nothing of an earlier image survives. The format is judged by
// the leading bytes and never by a file name, so a JPEG named .png still decodes.
bool decodeImage(const unsigned char* bytes, size_t size, RgbImage& image, ImageMetadata& metadata,
                 std::string& error) {
    image = RgbImage{};
    metadata = ImageMetadata{};
    bool ok = false;
    if (!bytes || size == 0)
        error = "empty file";
    else if (startsWith(bytes, size, kPngSignature, sizeof kPngSignature))
        ok = decodePng(bytes, size, image, metadata, error);
    else if (startsWith(bytes, size, kJpegSignature, sizeof kJpegSignature))
        ok = decodeJpeg(bytes, size, image, metadata, error);
    else if (isWebp(bytes, size))
        ok = decodeCheckedWebp(bytes, size, image, metadata, error);
    else
        error = "unsupported format (only PNG, JPEG and WebP are read)";
    // A decoder may fail after it has sized the image and filled some rows; the caller gets an
    // empty image instead of a partial one.
    if (!ok) image = RgbImage{};
    if (!describesRgb(metadata.icc)) metadata.icc.clear();
    // A damaged block would be copied into the output as it is.
    if (!metadata.exif.empty()) metadata.droppedExif = exifStructureProblem(metadata.exif);
    // The reason stays in droppedExif, so the caller can tell a dropped block from one that was
    // never there.
    if (!metadata.droppedExif.empty()) metadata.exif.clear();
    return ok;
}

bool decodeImage(const unsigned char* bytes, size_t size, RgbImage& image, std::string& error) {
    ImageMetadata ignored;
    return decodeImage(bytes, size, image, ignored, error);
}

bool loadImage(const std::string& path, RgbImage& image, ImageMetadata* metadata, bool upright,
               std::string& error) {
    std::vector<unsigned char> bytes;
    if (!readInputFile(path, bytes, error)) return false;
    ImageMetadata found;
    if (!decodeImage(bytes.data(), bytes.size(), image, found, error)) {
        // Only decode errors get the path here; readInputFile has already put it in front of its
        // own.
        error = path + ": " + error;
        return false;
    }
    // 1 stands for an image that needs no turning, and is also used when the caller did not ask
    // for an upright one.
    const int orientation = upright ? exifOrientation(found.exif) : 1;
    if (orientation != 1) {
        image = orientUpright(image, orientation);
        // The pixels are upright now, so the old tag, copied into an output, would make a viewer
        // turn them a second time.
        found.exif = exifWithOrientationReset(found.exif);
        found.turnedBy = orientation;
    }
    if (metadata) *metadata = std::move(found);
    return true;
}

bool loadImage(const std::string& path, RgbImage& image, std::string& error) {
    return loadImage(path, image, nullptr, true, error);
}

ImageFormat formatFromName(const std::string& name) {
    const std::string lower = lowerCase(name);
    if (lower == "png") return ImageFormat::Png;
    if (lower == "jpg" || lower == "jpeg") return ImageFormat::Jpeg;
    if (lower == "webp") return ImageFormat::Webp;
    return ImageFormat::Unknown;
}

ImageFormat formatFromPath(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    // A dot before the last slash belongs to a folder: "a.b/photo" has its dot at 1 and its slash
    // at 3, so it has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return ImageFormat::Unknown;
    return formatFromName(path.substr(dot + 1));
}

// The default case also takes Unknown and writes a JPEG; saveImage settles the format before it
// calls this.
bool encodeImage(FILE* file, const RgbImage& image, const EncodeOptions& options,
                 std::string& error) {
    switch (options.format) {
        case ImageFormat::Png: return encodePng(file, image, options, error);
        case ImageFormat::Webp: return encodeWebp(file, image, options, error);
        default: return encodeJpeg(file, image, options, error);
    }
}

bool saveImage(const std::string& path, const RgbImage& image, std::string& error,
               const EncodeOptions& options) {
    EncodeOptions chosen = options;
    // A format given by the caller wins over the extension. "-" has no extension, so standard
    // output depends on the option.
    if (chosen.format == ImageFormat::Unknown) chosen.format = formatFromPath(path);
    if (chosen.format == ImageFormat::Unknown) {
        error = path + (path == "-" ? ": standard output needs --format png, jpeg or webp"
                                    : ": unsupported output format (use .png, .jpg, .jpeg or .webp)");
        return false;
    }
    // The encoders compute row addresses from width and height without checking the buffer, so its
    // size must match exactly here.
    if (image.width < 1 || image.height < 1 ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height * 3) {
        error = path + ": no image to write";
        return false;
    }
    // The encoder's message goes into `why`, and writeOutputFile adds the path. A false result
    // from the encoder also keeps an incomplete file from replacing an existing regular one.
    return writeOutputFile(
        path, [&](FILE* file, std::string& why) { return encodeImage(file, image, chosen, why); }, error);
}

}  // namespace velmora_tools
