/*
 * Tests how images are decoded, loaded and saved as PNG, JPEG and WebP: pixels kept, other colour
 * types turned into 8-bit RGB, and bad data refused with a reason. Most decoder inputs are built
 * in memory with the codec libraries themselves, so they do not rest on the tools' own encoder,
 * and go through decodeGuarded(). Tests that need files use the ImageFiles fixture, whose
 * directory is made before and removed after each test. Lossless paths are compared byte for byte,
 * lossy ones within a small bound.
 */
#include "tools/velmora_filter/image_io.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <sys/resource.h>

#include "guarded_buffer.h"
#include "photo_fixtures.h"

namespace {

using velmora_tools::RgbImage;
using Bytes = std::vector<unsigned char>;

// The standard fixes the output of mt19937, so a seed gives the same pixels everywhere. Each byte
// is the low 8 bits of one draw, and with such noise a shifted row or swapped channel is plain to
// see.
RgbImage randomImage(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    RgbImage image{width, height, Bytes(static_cast<size_t>(width) * height * 3)};
    for (unsigned char& b : image.pixels) b = static_cast<unsigned char>(rng());
    return image;
}

// Decodes from a buffer that ends at an inaccessible page, so any read past
// the data faults.
bool decodeGuarded(const Bytes& bytes, RgbImage& image, std::string& error) {
    velmora_test::GuardedBuffer buffer(bytes.size());
    if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
    // Empty input arrives as a null pointer with size 0, so the decoder has to check the size
    // before it reads.
    return velmora_tools::decodeImage(bytes.empty() ? nullptr : buffer.data(), bytes.size(), image, error);
}

// libpng hands over the file in pieces through this callback; the I/O pointer is the Bytes given
// to png_set_write_fn, and each piece is appended.
void appendBytes(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// A PNG of any colour type and depth, straight from libpng; `rows` holds the
// packed samples as libpng stores them (16-bit samples big-endian).
Bytes encodeRawPng(int width, int height, int colorType, int bitDepth, const Bytes& rows,
                   const std::vector<png_color>& palette = {}) {
    // No error handler and no jump point are set, so a libpng error ends the test process. Pass
    // only size, type and depth combinations that PNG allows.
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendBytes, nullptr);
    png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be set before png_write_info, which writes the chunks that precede the
    // image data.
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    // The row length follows from the data, which covers packed depths too: two 1-bit pixels make
    // one byte. `rows` must hold `height` rows of equal length, and height must not be 0.
    const size_t pitch = rows.size() / height;
    for (int y = 0; y < height; ++y) png_write_row(png, rows.data() + pitch * y);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes encodeGreyJpeg(int width, int height, const Bytes& grey) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output and may move it as it grows; the caller owns the final buffer.
    jpeg_mem_dest(&cinfo, &data, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    // Derives its settings from in_color_space, so it must come after that field and before the
    // quality.
    jpeg_set_defaults(&cinfo);
    // Quality 100 makes the quantisation steps 1, leaving mostly rounding error in the samples.
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < height; ++y) {
        // The row type is not const, but compression just reads the samples.
        JSAMPROW row = const_cast<JSAMPROW>(grey.data()) + y * width;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // `data` and `size` are final once jpeg_finish_compress has flushed the stream. Copy before
    // the free below.
    Bytes out(data, data + size);
    jpeg_destroy_compress(&cinfo);
    std::free(data);
    return out;
}

// A file that cannot be opened reads as empty, so a comparison with expected contents fails
// instead of passing.
Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("velmora_image_io_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Counts the entries directly in the directory, so a temporary file left behind by a save
    // raises the number.
    size_t fileCount() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_),
                                                 std::filesystem::directory_iterator()));
    }
    std::filesystem::path dir_;
};

// A smooth ramp, which lossy encoders keep within a few steps.
RgbImage smoothRamp() {
    RgbImage ramp{64, 48, Bytes(64 * 48 * 3)};
    // The largest value is 63 * 2 + 47 + 2 * 40 = 253, so the cast does not wrap and the ramp has
    // no sudden jump.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c) ramp.pixels[(y * 64 + x) * 3 + c] = static_cast<unsigned char>(x * 2 + y + c * 40);
    return ramp;
}

// Largest difference of any one sample. It walks the length of `a`, so callers first assert that
// both sizes agree.
int largestStep(const RgbImage& a, const RgbImage& b) {
    int worst = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(a.pixels[i] - b.pixels[i]));
    return worst;
}

TEST_F(ImageFiles, PngRoundTripIsExactAndJpegIsClose) {
    // A row of 37 pixels is 111 bytes, not a multiple of 4, so a mistaken row alignment would
    // shift the pixels.
    const RgbImage original = randomImage(37, 23, 7);
    std::string error;
    RgbImage back;
    ASSERT_TRUE(velmora_tools::saveImage(path("a.PNG"), original, error)) << error;
    ASSERT_TRUE(velmora_tools::loadImage(path("a.PNG"), back, error)) << error;
    EXPECT_EQ(back.width, 37);
    EXPECT_EQ(back.height, 23);
    EXPECT_EQ(back.pixels, original.pixels);

    // A smooth ramp survives JPEG quality 95 within a few steps.
    const RgbImage ramp = smoothRamp();
    ASSERT_TRUE(velmora_tools::saveImage(path("b.jpeg"), ramp, error)) << error;
    ASSERT_TRUE(velmora_tools::loadImage(path("b.jpeg"), back, error)) << error;
    ASSERT_EQ(back.pixels.size(), ramp.pixels.size());
    const int worst = largestStep(back, ramp);
    EXPECT_LE(worst, 6);
    EXPECT_EQ(fileCount(), 2u);  // no temporary files left
}

// libwebp's own lossless encoder: the decoder must give its pixels back exactly.
Bytes encodeLosslessWebp(const RgbImage& image) {
    uint8_t* encoded = nullptr;
    // Returns the size and allocates the output, which has to go back through WebPFree.
    const size_t size = WebPEncodeLosslessRGB(image.pixels.data(), image.width, image.height,
                                              image.width * 3, &encoded);
    Bytes bytes(encoded, encoded + size);
    WebPFree(encoded);
    return bytes;
}

TEST_F(ImageFiles, WebpIsReadExactlyAndWrittenCloseWithItsMetadata) {
    const RgbImage original = randomImage(37, 23, 8);
    RgbImage back;
    std::string error;
    ASSERT_TRUE(decodeGuarded(encodeLosslessWebp(original), back, error)) << error;
    EXPECT_EQ(back.width, 37);
    EXPECT_EQ(back.height, 23);
    EXPECT_EQ(back.pixels, original.pixels);

    // Written lossy at quality 95, with the profile and EXIF as chunks.
    const RgbImage ramp = smoothRamp();
    velmora_tools::ImageMetadata metadata;
    metadata.icc = photo_fixtures::makeIccProfile(200);
    metadata.exif = photo_fixtures::makeExif(1);
    velmora_tools::EncodeOptions options;
    // The options keep a pointer, so `metadata` must live until the save returns.
    options.metadata = &metadata;
    ASSERT_TRUE(velmora_tools::saveImage(path("c.WebP"), ramp, error, options)) << error;
    velmora_tools::ImageMetadata read;
    ASSERT_TRUE(velmora_tools::loadImage(path("c.WebP"), back, &read, false, error)) << error;
    ASSERT_EQ(back.pixels.size(), ramp.pixels.size());
    const int worst = largestStep(back, ramp);
    // Twice the bound of the JPEG test. Lossy WebP stores chroma at half resolution, which costs
    // more on a coloured ramp.
    EXPECT_LE(worst, 12);
    // The pixels are lossy but the metadata is not: both blocks must come back byte for byte.
    EXPECT_EQ(read.icc, metadata.icc);
    EXPECT_EQ(read.exif, metadata.exif);
}

struct PngCase {
    const char* name;
    int colorType;
    int bitDepth;
    Bytes samples;   // two pixels, as stored
    Bytes expected;  // the same two pixels as 8-bit RGB
};

TEST(DecodeImage, PngColourTypesBecomeRgb8) {
    // The palette case stores indices 1, 0, so its expected pixels are these entries in reverse
    // order.
    const std::vector<png_color> palette = {{10, 20, 30}, {200, 100, 50}};
    // Grey 1 packs its pixels from the top bit: 0x40 is 0 then 1, which widen to 0 and 255. Alpha
    // is dropped, not blended, so grey 90 at alpha 0 stays 90. Of 16-bit samples 0x8000 becomes
    // 128 and 0x1234 becomes 18, the same by keeping the high byte or by dividing by 257.
    const PngCase cases[] = {
        {"grey 8", PNG_COLOR_TYPE_GRAY, 8, {17, 240}, {17, 17, 17, 240, 240, 240}},
        {"grey 1", PNG_COLOR_TYPE_GRAY, 1, {0x40}, {0, 0, 0, 255, 255, 255}},
        {"grey alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, {90, 0, 91, 255}, {90, 90, 90, 91, 91, 91}},
        {"rgba", PNG_COLOR_TYPE_RGBA, 8, {1, 2, 3, 0, 4, 5, 6, 128}, {1, 2, 3, 4, 5, 6}},
        {"rgb 16", PNG_COLOR_TYPE_RGB, 16, {0xFF, 0xFF, 0, 0, 0x80, 0x00, 0x12, 0x34, 0, 0, 0xFF, 0xFF},
         {255, 0, 128, 18, 0, 255}},
        {"palette", PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, {200, 100, 50, 10, 20, 30}},
    };
    for (const PngCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A palette is passed for the palette type alone, as PNG forbids one in grey images.
        const Bytes png = encodeRawPng(2, 1, c.colorType, c.bitDepth, c.samples,
                                       c.colorType == PNG_COLOR_TYPE_PALETTE ? palette : std::vector<png_color>{});
        RgbImage image;
        std::string error;
        ASSERT_TRUE(decodeGuarded(png, image, error)) << error;
        EXPECT_EQ(image.width, 2);
        EXPECT_EQ(image.height, 1);
        EXPECT_EQ(image.pixels, c.expected);
    }
}

TEST(DecodeImage, GreyJpegBecomesRgb) {
    const Bytes grey = {0, 60, 120, 250, 0, 60, 120, 250};
    RgbImage image;
    std::string error;
    ASSERT_TRUE(decodeGuarded(encodeGreyJpeg(4, 2, grey), image, error)) << error;
    ASSERT_EQ(image.pixels.size(), 4u * 2 * 3);
    for (size_t p = 0; p < grey.size(); ++p) {
        // The value may be off by the JPEG's loss, but the three channels must be equal, since
        // they come from one stored component.
        EXPECT_NEAR(image.pixels[p * 3], grey[p], 2);
        EXPECT_EQ(image.pixels[p * 3], image.pixels[p * 3 + 1]);
        EXPECT_EQ(image.pixels[p * 3], image.pixels[p * 3 + 2]);
    }
}

// Rewrites the IHDR size of a PNG and fixes its CRC, so only the size check
// can refuse it.
Bytes withPngSize(Bytes png, uint32_t width, uint32_t height) {
    const size_t ihdr = 8 + 8;  // signature, then chunk length and type
    for (int i = 0; i < 4; ++i) {
        // PNG numbers are big-endian: 65537 is written as 0, 1, 0, 1.
        png[ihdr + i] = static_cast<unsigned char>(width >> (24 - 8 * i));
        png[ihdr + 4 + i] = static_cast<unsigned char>(height >> (24 - 8 * i));
    }
    // A chunk's CRC covers its type and data but not its length: 4 + 13 bytes from offset 12. It
    // is stored right after the data, at 16 + 13 = 29.
    const uLong crc = crc32(0, png.data() + 12, 4 + 13);
    for (int i = 0; i < 4; ++i) png[ihdr + 13 + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
    return png;
}

TEST(DecodeImage, RefusesDamagedAndOversizedData) {
    const RgbImage source = randomImage(16, 9, 3);
    const Bytes png = encodeRawPng(16, 9, PNG_COLOR_TYPE_RGB, 8, source.pixels);
    Bytes jpeg;
    {
        Bytes grey(64 * 32, 128);
        jpeg = encodeGreyJpeg(64, 32, grey);
    }
    Bytes flipped = png;
    flipped[png.size() / 2] ^= 0x55;  // inside IDAT: CRC or zlib error

    // Each entry pairs bad bytes with a part of the message they must give. 17000 x 17000 is 289
    // million pixels with both sides far below 65537, so it is refused for its pixel count, not
    // for a side.
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    } cases[] = {
        {"empty", {}, "empty"},
        {"text", {'h', 'e', 'l', 'l', 'o'}, "unsupported format"},
        {"gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, "unsupported format"},
        {"png signature only", Bytes(png.begin(), png.begin() + 8), "corrupt PNG"},
        {"png flipped byte", flipped, "corrupt PNG"},
        {"png too wide", withPngSize(png, 65537, 9), "beyond the decoder's limits"},
        {"png too many pixels", withPngSize(png, 17000, 17000), "beyond the decoder's limits"},
        {"jpeg without end", Bytes(jpeg.begin(), jpeg.end() - 40), "corrupt JPEG"},
        {"jpeg markers only", {0xFF, 0xD8, 0xFF, 0xD9}, "corrupt JPEG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a valid 1x1 image, so the checks below show that a failed decode clears what
        // the caller passed in.
        RgbImage image{1, 1, Bytes(3)};
        std::string error;
        EXPECT_FALSE(decodeGuarded(c.bytes, image, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(image.width, 0);
        EXPECT_TRUE(image.pixels.empty());
    }
}

// Peak resident memory of this process so far, in KiB.
long peakRssKib() {
    // ru_maxrss is in KiB on Linux. It is a high-water mark of the whole process and does not fall
    // when memory is freed.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(DecodeImage, ForgedChunkLengthIsRefusedWithoutAllocatingIt) {
    // A 2x3 grey header, then a chunk of type zTXt whose length field
    // ("iCCP" read as a number) claims 1.7 GB: a fuzzer's find.
    const Bytes forged = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x08, 0x00, 0x00, 0x00,
        0x00, 0x9C, 0x81, 0x81, 0x5D, 0x69, 0x43, 0x43, 0x50, 0x7A, 0x54, 0x58, 0x74, 0x49,
        0x44, 0x41, 0x54, 0x00, 0x00, 0x10, 0x11, 0x49, 0x44, 0x41, 0x54, 0x4E};
    RgbImage image;
    std::string error;
    EXPECT_FALSE(decodeGuarded(forged, image, error));
    EXPECT_NE(error.find("corrupt PNG"), std::string::npos) << error;
    // Memory used by earlier tests in this process counts as well. 512 * 1024 KiB is 512 MiB,
    // which leaves room for them and is still far below the claimed length.
    EXPECT_LT(peakRssKib(), 512 * 1024) << "the claimed chunk length was allocated";
}

TEST(DecodeImage, EveryTruncationOfAValidFileIsRefused) {
    const Bytes png = encodeRawPng(16, 9, PNG_COLOR_TYPE_RGB, 8, randomImage(16, 9, 5).pixels);
    const Bytes jpeg = encodeGreyJpeg(24, 16, Bytes(24 * 16, 77));
    const Bytes webp = encodeLosslessWebp(randomImage(16, 9, 6));
    for (const Bytes* file : {&png, &jpeg, &webp}) {
        RgbImage image;
        std::string error;
        // The whole file must decode first; otherwise the refusals below would prove nothing about
        // the cut.
        ASSERT_TRUE(decodeGuarded(*file, image, error)) << error;
        // The last bytes of a PNG are the IEND chunk, which libpng reads;
        // a JPEG's last two are its end marker.
        for (size_t size = 0; size < file->size(); ++size) {
            // Each prefix is copied to a guarded buffer of its own size, so reading on past the
            // cut faults instead of finding the rest of the file.
            const Bytes prefix(file->begin(), file->begin() + size);
            EXPECT_FALSE(decodeGuarded(prefix, image, error)) << "prefix of " << size << " bytes";
        }
    }
}

TEST(FormatFromPath, ExtensionsInAnyCase) {
    using velmora_tools::ImageFormat;
    // The unknown ones cover a name without a dot, a dot in a directory name, and a known
    // extension that is not the last.
    const std::pair<const char*, ImageFormat> cases[] = {
        {"a.png", ImageFormat::Png},        {"dir/A.PNG", ImageFormat::Png},
        {"b.jpg", ImageFormat::Jpeg},       {"c.JPEG", ImageFormat::Jpeg},
        {"f.webp", ImageFormat::Webp},      {"g.WebP", ImageFormat::Webp},
        {"d.bmp", ImageFormat::Unknown},    {"png", ImageFormat::Unknown},
        {"x.png/out", ImageFormat::Unknown}, {"e.png.txt", ImageFormat::Unknown},
    };
    for (const auto& [path, format] : cases) EXPECT_EQ(velmora_tools::formatFromPath(path), format) << path;
}

TEST_F(ImageFiles, FailedSaveLeavesTargetUntouched) {
    std::string error;
    {
        // The temporary stream closes at the end of the statement, so "old" is on disk before the
        // save is tried.
        std::ofstream(path("keep.png")) << "old";
    }
    // 4 x 4 pixels need 48 bytes. The extension is a supported one, so the save has to fail on the
    // image itself.
    const RgbImage broken{4, 4, Bytes(5)};  // fewer bytes than 4 x 4 pixels
    EXPECT_FALSE(velmora_tools::saveImage(path("keep.png"), broken, error));
    EXPECT_EQ(readFile(path("keep.png")), (Bytes{'o', 'l', 'd'}));
    EXPECT_FALSE(velmora_tools::saveImage(path("out.bmp"), randomImage(2, 2, 1), error));
    EXPECT_NE(error.find("unsupported output format"), std::string::npos) << error;
    EXPECT_FALSE(velmora_tools::saveImage(path("missing/out.png"), randomImage(2, 2, 1), error));
    // Just keep.png is left: the failed saves made no target, no temporary file and no missing
    // directory.
    EXPECT_EQ(fileCount(), 1u);

    RgbImage image;
    EXPECT_FALSE(velmora_tools::loadImage(path("nothing.png"), image, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

TEST_F(ImageFiles, CmykJpegsBecomeRgb) {
    // Flat 8x8 blocks of ink amounts, so the JPEG's loss stays small.
    const unsigned char inks[][4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 128, 255, 0}, {40, 80, 120, 100}};
    const int width = 8 * 4, height = 8;
    struct Case {
        const char* name;
        J_COLOR_SPACE stored;
        bool adobe;  // an Adobe segment: the inks are stored inverted, as Photoshop does
    } cases[] = {{"Adobe CMYK", JCS_CMYK, true}, {"Adobe YCCK", JCS_YCCK, true}, {"plain CMYK", JCS_CMYK, false}};
    const Bytes cmykProfile = [] {
        Bytes p = photo_fixtures::makeIccProfile(200);
        // Bytes 16 to 19 of an ICC header name the profile's colour space.
        std::memcpy(&p[16], "CMYK", 4);
        return p;
    }();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes samples(static_cast<size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < 4; ++k) {
                    const unsigned char ink = inks[x / 8][k];
                    // With the Adobe segment an ink of 40 is stored as 215; the decoder has to
                    // undo this, or light and dark would swap.
                    samples[(static_cast<size_t>(y) * width + x) * 4 + k] = c.adobe ? 255 - ink : ink;
                }
        // Each case overwrites the same file, so it must be loaded before the next one is written.
        photo_fixtures::writeJpeg(path("cmyk.jpg"), width, height, samples, 4, JCS_CMYK, nullptr,
                                  &cmykProfile, c.adobe, c.stored);
        RgbImage image;
        velmora_tools::ImageMetadata metadata;
        std::string error;
        ASSERT_TRUE(velmora_tools::loadImage(path("cmyk.jpg"), image, &metadata, true, error)) << error;
        ASSERT_EQ(image.width, width);
        for (int x = 0; x < width; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                const unsigned char* ink = inks[x / 8];
                // Each ink dims its channel and black dims all three. Inks 40, 80, 120 with black
                // 100 give red 215 * 155 / 255, about 131, then green 106 and blue 82.
                const double expected = (255 - ink[ch]) * (255 - ink[3]) / 255.0;
                // Row 4 lies in the middle of the 8-pixel height and stands for the whole column,
                // as the ink varies with x alone.
                EXPECT_NEAR(image.pixels[(4 * width + x) * 3 + ch], expected, 3) << "x " << x << " channel " << ch;
            }
        EXPECT_TRUE(metadata.icc.empty());  // a CMYK profile does not describe RGB pixels
    }
}

}  // namespace
