/*
 * Moves still WebP images between file bytes and packed 8-bit RGB, carrying the ICC profile and
 * EXIF along. Decoding walks the container's chunks first, for metadata and to turn animations
 * away, and only then sizes the buffer and decodes the pixels. Encoding compresses the pixels,
 * wraps the result in a new container when metadata is given, and writes the bytes to an open
 * file. Failures return false with a one-line error.
 */
#include "tools/velmora_filter/webp_io.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <memory>

namespace velmora_tools {
namespace {

constexpr unsigned char kExifPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr int kWebpMaxSide = 16383;  // the format's own limit

struct DemuxDeleter {
    void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};
struct MuxDeleter {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

// Takes the first chunk of that name, or returns nothing if there is none. The iterator only
// points at the bytes, so they are copied before it is released.
std::vector<unsigned char> chunkBytes(WebPDemuxer* demuxer, const char* fourcc) {
    WebPChunkIterator chunk;
    if (!WebPDemuxGetChunk(demuxer, fourcc, 1, &chunk)) return {};
    std::vector<unsigned char> bytes(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
    return bytes;
}

// Some writers put JPEG's "Exif\0\0" before the TIFF structure.
std::vector<unsigned char> tiffOf(std::vector<unsigned char> exif) {
    // A block starting "Exif\0\0II*" comes out starting "II*"; one that already begins with the
    // TIFF structure passes through as it is.
    if (exif.size() >= sizeof kExifPrefix && std::memcmp(exif.data(), kExifPrefix, sizeof kExifPrefix) == 0)
        exif.erase(exif.begin(), exif.begin() + sizeof kExifPrefix);
    return exif;
}

bool readMetadata(const unsigned char* bytes, size_t size, ImageMetadata& metadata, std::string& error) {
    const WebPData data = {bytes, size};
    // The demuxer reads from `bytes` without copying, so the caller's buffer has to stay alive
    // while it is in use.
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demuxer(WebPDemux(&data));
    if (!demuxer) {
        error = "corrupt WebP: its chunks cannot be read";
        return false;
    }
    const uint32_t flags = WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS);
    if (flags & ANIMATION_FLAG) {
        error = "animated WebP is not supported (a still image is)";
        return false;
    }
    // The flags come from the container's header, and a chunk is looked up only when its flag is
    // set; otherwise the field keeps what the caller had in it.
    if (flags & ICCP_FLAG) metadata.icc = chunkBytes(demuxer.get(), "ICCP");
    if (flags & EXIF_FLAG) metadata.exif = tiffOf(chunkBytes(demuxer.get(), "EXIF"));
    return true;
}

bool setChunk(WebPMux* mux, const char* fourcc, const std::vector<unsigned char>& bytes) {
    // Empty metadata is a success with nothing to do, so the file gets no zero-length chunk.
    if (bytes.empty()) return true;
    const WebPData data = {bytes.data(), bytes.size()};
    return WebPMuxSetChunk(mux, fourcc, &data, 1) == WEBP_MUX_OK;
}

// The encoded image with the metadata's chunks, assembled into `out`.
bool withMetadata(const uint8_t* encoded, size_t size, const ImageMetadata& metadata, WebPData& out) {
    const WebPData image = {encoded, size};
    std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&image, 1));
    return mux && setChunk(mux.get(), "ICCP", metadata.icc) && setChunk(mux.get(), "EXIF", metadata.exif) &&
           WebPMuxAssemble(mux.get(), &out) == WEBP_MUX_OK;
}

}  // namespace

bool isWebp(const unsigned char* bytes, size_t size) {
    // The length test comes first because the second tag occupies bytes 8 to 11; bytes 4 to 7 hold
    // the size and are not compared.
    return size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0;
}

bool webpSize(const unsigned char* bytes, size_t size, int& width, int& height) {
    return WebPGetInfo(bytes, size, &width, &height) != 0;
}

bool decodeWebp(const unsigned char* bytes, size_t size, RgbImage& image, ImageMetadata& metadata,
                std::string& error) {
    // Running this first rejects an animation before any pixel memory is allocated. It also means
    // `metadata` may already be filled when a later step fails.
    if (!readMetadata(bytes, size, metadata, error)) return false;
    int width = 0, height = 0;
    if (!webpSize(bytes, size, width, height)) {
        error = "corrupt WebP: no readable header";
        return false;
    }
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * height * 3);
    // The stride of width * 3 leaves no padding between rows, as the resize above assumes.
    if (!WebPDecodeRGBInto(bytes, size, image.pixels.data(), image.pixels.size(), width * 3)) {
        error = "corrupt WebP: its pixels cannot be decoded";
        return false;
    }
    return true;
}

bool encodeWebp(FILE* file, const RgbImage& image, const EncodeOptions& options, std::string& error) {
    if (image.width > kWebpMaxSide || image.height > kWebpMaxSide) {
        error = "WebP takes sides up to " + std::to_string(kWebpMaxSide) + " pixels, not " +
                std::to_string(image.width) + "x" + std::to_string(image.height);
        return false;
    }
    // Starts as null so that WebPFree is harmless if encoding fails before allocating anything.
    uint8_t* encoded = nullptr;
    const size_t size = WebPEncodeRGB(image.pixels.data(), image.width, image.height, image.width * 3,
                                      static_cast<float>(options.jpegQuality), &encoded);
    if (size == 0) {
        WebPFree(encoded);
        error = "WebP encoding failed";
        return false;
    }
    WebPData assembled;
    // Zeroing lets WebPDataClear run on every path below, including when there is no metadata and
    // nothing is assembled.
    WebPDataInit(&assembled);
    const bool ok = !options.metadata || withMetadata(encoded, size, *options.metadata, assembled);
    const uint8_t* bytes = options.metadata ? assembled.bytes : encoded;
    const size_t length = options.metadata ? assembled.size : size;
    // `ok` is tested first, so a failed assembly writes nothing to the file. A short write counts
    // as failure. The file is neither flushed nor closed here; that stays with the caller.
    const bool written = ok && std::fwrite(bytes, 1, length, file) == length;
    WebPDataClear(&assembled);
    WebPFree(encoded);
    if (!ok) error = "WebP encoding failed: its metadata cannot be added";
    else if (!written) error = "WebP writing failed";
    return ok && written;
}

}  // namespace velmora_tools
