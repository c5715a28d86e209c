/*
 * Runs the PNG, JPEG and GIF codecs over fixture files and pictures made in memory, and compares
 * the pixels with known colours, with a round trip or with libjpeg called directly. Later tests
 * feed in lying headers, cut files and picture bombs, and check the reason given and the growth of
 * the process's memory. Pixels appear in two layouts: rgbaAt gives straight 0xRRGGBBAA, while
 * Bitmap::pixel has alpha in the top byte, then red, green and blue. Noise comes from generators
 * with fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "platform/graphics/Codecs.h"
#include "platform/graphics/ImageSource.h"
#include "tests/platform/graphics/Fixtures.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/PictureBombs.h"

using namespace platform::graphics;
using graphics_test::channelDistance;
using graphics_test::fixture;
using graphics_test::rgbaAt;

namespace {

// The 4x3 picture of make-fixtures.sh, straight 0xRRGGBBAA. The transparent pixel reads back as
// 0 in every channel: its colour is gone once premultiplied.
const uint32_t kBase[12] = {0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0xFFFFFFFF, 0x000000FF, 0x808080FF,
                            0x00FFFFFF, 0xFF00FFFF, 0xFFFF00FF, 0xFF000080, 0x00000000, 0xFF8000FF};

TEST(PngDecode, PaletteSixteenBitAndInterlacedFilesGiveTheSamePixels) {
    for (const char* name : {"rgba.png", "rgba16.png", "interlaced.png", "palette.png"}) {
        SCOPED_TRACE(name);
        std::string error;
        auto bitmap = decodePng(fixture(name), &error);
        ASSERT_TRUE(bitmap) << error;
        ASSERT_EQ(bitmap->width(), 4);
        ASSERT_EQ(bitmap->height(), 3);
        // The index runs row by row across a width of 4: pixel 10 is x 2, y 2, the transparent
        // one.
        for (int i = 0; i < 12; ++i) EXPECT_EQ(rgbaAt(*bitmap, i % 4, i / 4), kBase[i]) << "pixel " << i;
    }
}

TEST(PngDecode, SixteenBitGreyIsReadAsSrgbNotLinear) {
    auto bitmap = decodePng(fixture("gray16.png"));
    ASSERT_TRUE(bitmap);
    // The stored greys must come through with their values unchanged. Taken as linear light and
    // converted to sRGB, the third would rise from 0x80 to about 0xBC.
    const uint32_t expected[] = {0x000000FF, 0x404040FF, 0x808080FF, 0xFFFFFFFF};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(rgbaAt(*bitmap, x, 0), expected[x]);
}

TEST(PngEncode, RoundTripsEveryFormatExactly) {
    auto rgba = *Bitmap::make(7, 5, PixelFormat::Rgba);
    auto gray = *Bitmap::make(7, 5, PixelFormat::Gray);
    auto alpha = *Bitmap::make(7, 5, PixelFormat::Alpha);
    uint32_t seed = 12345;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            // Unsigned arithmetic wraps, which the generator relies on. Colours go through
            // premultiply because the bitmap holds them multiplied by alpha, while PNG stores them
            // straight; the exact comparison below covers the conversion in both directions.
            seed = seed * 1103515245 + 12345;
            rgba.setPixel(x, y, premultiply(seed >> 24, seed >> 16, seed >> 8, uint8_t(seed >> 3)));
            gray.row(y)[x] = uint8_t(seed >> 11);
            alpha.row(y)[x] = uint8_t(seed >> 19);
        }
    EXPECT_EQ(*decodePng(encodePng(rgba)), rgba);
    EXPECT_EQ(decodePng(encodePng(gray))->converted(PixelFormat::Gray), gray);
    EXPECT_EQ(decodePng(encodePng(alpha))->converted(PixelFormat::Alpha), alpha);

    // The bounded writer: the same pixels back within its limit; past it nothing, and it says so.
    bool over = true;
    // The flag starts out true, so the check below also shows that a successful call clears it.
    const auto within = encodePngWithin(rgba, 4096, &over);
    ASSERT_TRUE(within);
    EXPECT_FALSE(over);
    EXPECT_EQ(*decodePng(*within), rgba);
    // One byte less than the file needs is the tightest limit that must fail, which catches a
    // check that is off by one.
    EXPECT_FALSE(encodePngWithin(rgba, within->size() - 1, &over));
    EXPECT_TRUE(over);
    // The flag is still true from the call before. A refusal because of the format is not an
    // overflow, so the call has to set it back to false.
    EXPECT_FALSE(encodePngWithin(gray, 4096, &over)) << "only Rgba bitmaps";
    EXPECT_FALSE(over);
}

TEST(JpegDecode, GreyAndCmykFilesGiveKnownColours) {
    auto gray = decodeJpeg(fixture("gray.jpg"));
    ASSERT_TRUE(gray);
    ASSERT_EQ(gray->bitmap.width(), 128);
    const uint32_t bands[] = {0x000000FF, 0x404040FF, 0x808080FF, 0xFFFFFFFF};
    // Each grey band is 32 pixels wide and is sampled at its middle, x 16, 48, 80 and 112, away
    // from the edges where JPEG blurs one band into the next.
    for (int i = 0; i < 4; ++i) EXPECT_LE(channelDistance(rgbaAt(gray->bitmap, i * 32 + 16, 16), bands[i]), 3) << i;

    auto cmyk = decodeJpeg(fixture("cmyk.jpg"));
    ASSERT_TRUE(cmyk);
    const uint32_t quads[] = {0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0xFFFFFFFF};
    // Samples the centre of each 16x8 quarter: index 3 gives x 24, y 12. The tolerance is wider
    // than for grey because the colours also pass through a conversion from CMYK.
    for (int i = 0; i < 4; ++i)
        EXPECT_LE(channelDistance(rgbaAt(cmyk->bitmap, (i % 2) * 16 + 8, (i / 2) * 8 + 4), quads[i]), 12) << i;
}

TEST(JpegDecode, ReadsTheEightExifOrientations) {
    // Indexed by the EXIF value less one, since EXIF counts from 1: a value of 6 selects Right.
    const ImageOrientation expected[] = {ImageOrientation::Up,          ImageOrientation::UpMirrored,
                                         ImageOrientation::Down,        ImageOrientation::DownMirrored,
                                         ImageOrientation::LeftMirrored, ImageOrientation::Right,
                                         ImageOrientation::RightMirrored, ImageOrientation::Left};
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        auto bytes = fixture("orient" + std::to_string(o) + ".jpg");
        auto jpeg = decodeJpeg(bytes);
        ASSERT_TRUE(jpeg);
        EXPECT_EQ(jpeg->exifOrientation, o);
        // At scale 2.0 two pixels make one point, so 32x16 pixels are 16x8 points. Values 5 to 8
        // include a quarter turn and swap the sides to 8x16.
        Image image = decodeImage(bytes, 2.0);
        EXPECT_EQ(image.orientation(), expected[o - 1]);
        // Stored 32x16 pixels; shown upright the quarter turns stand 8 points wide.
        EXPECT_EQ(image.size(), (o >= 5 ? Size{8, 16} : Size{16, 8}));
    }
}

TEST(JpegEncode, RoundTripsWithinATolerance) {
    auto bitmap = *Bitmap::make(32, 32, PixelFormat::Rgba);
    // A smooth ramp, which JPEG keeps well: x * 8 ends at 248 and so fits a byte. Noise would not
    // stay within the small tolerance below.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) bitmap.setPixel(x, y, premultiply(uint8_t(x * 8), uint8_t(y * 8), 128, 255));
    auto high = encodeJpeg(bitmap, 1.0), low = encodeJpeg(bitmap, 0.1);
    ASSERT_FALSE(high.empty());
    EXPECT_LT(low.size(), high.size());
    auto back = decodeJpeg(high);
    ASSERT_TRUE(back);
    int worst = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) worst = std::max(worst, channelDistance(rgbaAt(bitmap, x, y), rgbaAt(back->bitmap, x, y)));
    EXPECT_LE(worst, 6);
    // A bitmap without pixels gives an empty result.
    EXPECT_FALSE(encodeJpeg(Bitmap(), 0.5).size());
}

// libjpeg's own memory destination with the encoder's settings: the bytes encodeJpeg must give
// (or, progressive, a file of another kind for the decoder).
std::vector<uint8_t> libraryJpeg(const Bitmap& b, int quality, bool progressive = false) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    // The error manager has to be in place before jpeg_create_compress, which can already report
    // an error. The standard handler ends the process on a fatal one.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // A null buffer and a size of zero make the library allocate the output itself and replace it
    // as it grows. Both variables must outlive the compression.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    bool gray = b.format() != PixelFormat::Rgba;
    cinfo.image_width = JDIMENSION(b.width()), cinfo.image_height = JDIMENSION(b.height());
    cinfo.input_components = gray ? 1 : 3;
    cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that is set first. Quality and progression come
    // afterwards, because this call would overwrite them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(b.width()) * cinfo.input_components);
    // There is no increment here: jpeg_write_scanlines advances next_scanline itself.
    while (cinfo.next_scanline < cinfo.image_height) {
        int y = int(cinfo.next_scanline);
        for (int x = 0; x < b.width(); ++x) {
            // Alpha in the top byte is dropped. A single-channel pixel has its value in the low
            // byte.
            uint32_t p = b.pixel(x, y);
            if (gray)
                row[x] = uint8_t(p);
            else
                row[x * 3] = uint8_t(p >> 16), row[x * 3 + 1] = uint8_t(p >> 8), row[x * 3 + 2] = uint8_t(p);
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Copied only after jpeg_finish_compress, which flushes the last bytes and settles the buffer
    // and its size. The buffer comes from malloc and is the caller's, hence the free below.
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

TEST(JpegEncode, BytesAreTheLibrarysOwn) {
    // Noise at full quality grows the output past its first step; an odd grey width has
    // row padding.
    uint32_t seed = 12345;
    // Returns the top byte of the state, as the low bits of such a generator repeat quickly. The
    // order in which several calls within one argument list run is up to the compiler; that does
    // no harm, because both encoders read the same finished bitmap.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u, uint8_t(seed >> 24); };
    auto noise = *Bitmap::makeForOverwrite(301, 207, PixelFormat::Rgba);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, premultiply(next(), next(), next(), 255));
    auto grey = *Bitmap::makeForOverwrite(33, 17, PixelFormat::Gray);
    for (int y = 0; y < grey.height(); ++y) {
        for (int x = 0; x < grey.width(); ++x) grey.row(y)[x] = next();
        // Only the first 33 bytes of a row are written above, so the rest up to the stride must
        // already be zero from the allocation.
        for (int x = grey.width(); x < grey.stride(); ++x) EXPECT_EQ(grey.row(y)[x], 0) << "padding";
    }
    for (const Bitmap* b : {&noise, &grey})
        for (double q : {1.0, 0.5}) {
            auto ours = encodeJpeg(*b, q);
            EXPECT_FALSE(ours.empty());
            if (b == &noise && q == 1.0) { EXPECT_GT(ours.size(), size_t(64 * 1024)); }  // past the first step
            // Maps the quality from 0 to 1 onto the library's scale up to 100 with rounding: 0.5
            // becomes 50.5 and is cut to 50. The encoder has to arrive at the same number for the
            // bytes to match.
            EXPECT_EQ(ours, libraryJpeg(*b, int(q * 100 + 0.5)));
        }
}

// libjpeg's own RGB decode of `jpeg`, row after row.
std::vector<uint8_t> libraryRgb(const std::vector<uint8_t>& jpeg, int* width) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    // Must stand between reading the header, which picks a default, and starting the
    // decompression, which fixes the output. Without it a grey file would give one byte per pixel
    // and not the three that the buffer is sized for.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    *width = int(cinfo.output_width);
    std::vector<uint8_t> rgb(size_t(cinfo.output_width) * cinfo.output_height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // The row's place follows from output_scanline, which jpeg_read_scanlines advances. The
        // cast to size_t comes first so that the product is computed in that width.
        JSAMPROW row = rgb.data() + size_t(cinfo.output_scanline) * cinfo.output_width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return rgb;
}

TEST(JpegDecode, PixelsAreTheLibrarysRgb) {
    // Colour at two qualities (chroma upsampled, odd sizes at the block edges), a grey file and a
    // progressive one: every pixel is the library's RGB, opaque.
    uint32_t seed = 777;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u, uint8_t(seed >> 24); };
    // Red peaks at 60 * 4 + 15 = 255 and green at 36 * 6 = 216, so neither ramp wraps round within
    // the picture.
    auto colour = *Bitmap::makeForOverwrite(61, 37, PixelFormat::Rgba);
    for (int y = 0; y < colour.height(); ++y)
        for (int x = 0; x < colour.width(); ++x)
            colour.setPixel(x, y, premultiply(uint8_t(x * 4 + (next() & 15)), uint8_t(y * 6), next(), 255));
    auto grey = *Bitmap::makeForOverwrite(19, 23, PixelFormat::Gray);
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x) grey.row(y)[x] = uint8_t(x * 13 + (next() & 31));
    const std::vector<std::vector<uint8_t>> files = {encodeJpeg(colour, 1.0), encodeJpeg(colour, 0.4),
                                                     encodeJpeg(grey, 0.9),   libraryJpeg(colour, 75, true),
                                                     fixture("gray.jpg"),     fixture("orient6.jpg")};
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        auto ours = decodeJpeg(files[i]);
        ASSERT_TRUE(ours);
        int width = 0;
        const auto rgb = libraryRgb(files[i], &width);
        ASSERT_EQ(ours->bitmap.width(), width);
        ASSERT_EQ(rgb.size(), size_t(ours->bitmap.width()) * ours->bitmap.height() * 3);
        // Differences are counted and checked once per file, so a broken decoder gives one failure
        // and not one for each pixel.
        size_t differing = 0;
        for (int y = 0; y < ours->bitmap.height(); ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = rgb.data() + (size_t(y) * width + x) * 3;
                // Builds the value that pixel() should return, with full alpha: bytes 0x10, 0x20,
                // 0x30 become 0xFF102030.
                differing += ours->bitmap.pixel(x, y) != (0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
            }
        EXPECT_EQ(differing, 0u);
    }
}

// A little-endian EXIF payload with one IFD0 entry.
std::vector<uint8_t> exif(uint16_t tag, uint16_t type, uint32_t count, uint16_t value, uint16_t entries = 1) {
    // Six bytes of "Exif" marker, then the TIFF header. Its offset of 8 counts from the "II", so
    // the directory starts at byte 14, exactly where the entry count is appended next.
    std::vector<uint8_t> p = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    p.push_back(uint8_t(entries)), p.push_back(uint8_t(entries >> 8));
    auto put16 = [&](uint16_t v) { p.push_back(uint8_t(v)), p.push_back(uint8_t(v >> 8)); };
    // One 12-byte entry: tag, type, a 32-bit count split into two halves, and a four-byte value
    // field. A SHORT fills only the first two bytes of that field, and the last zero pads it.
    put16(tag), put16(type), put16(uint16_t(count)), put16(uint16_t(count >> 16)), put16(value), put16(0);
    return p;
}

TEST(ExifReader, ReadsOnlyWellFormedOrientations) {
    EXPECT_EQ(exifOrientationFromApp1(exif(0x0112, 3, 1, 6)), 6);
    EXPECT_EQ(exifOrientationFromApp1(exif(0x0112, 3, 1, 9)), 0);      // outside 1-8
    EXPECT_EQ(exifOrientationFromApp1(exif(0x0112, 4, 1, 6)), 0);      // LONG, not SHORT
    EXPECT_EQ(exifOrientationFromApp1(exif(0x0110, 3, 1, 6)), 0);      // another tag
    // The tag is a different one on purpose: a reader that found the orientation in the first
    // entry would stop there and never run into the missing ones.
    EXPECT_EQ(exifOrientationFromApp1(exif(0x0110, 3, 1, 6, 60000)), 0);  // entries beyond the payload
    auto cut = exif(0x0112, 3, 1, 6);
    // Leaves 24 of the 28 bytes, so the entry is there up to its count but its value field is
    // gone.
    cut.resize(cut.size() - 4);
    EXPECT_EQ(exifOrientationFromApp1(cut), 0);
    auto bigEndian = std::vector<uint8_t>{'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                                          0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 8, 0, 0};
    EXPECT_EQ(exifOrientationFromApp1(bigEndian), 8);
    auto badOffset = bigEndian;
    // Byte 13 is the low byte of the big-endian directory offset, which goes from 8 to 240, far
    // beyond the 28 bytes of payload.
    badOffset[13] = 0xF0;
    EXPECT_EQ(exifOrientationFromApp1(badOffset), 0);
}

TEST(GifDecode, ComposesFramesWithDisposalTransparencyAndDelays) {
    std::string error;
    auto gif = decodeGif(fixture("disposal.gif"), &error);
    ASSERT_TRUE(gif) << error;
    EXPECT_EQ(gif->width, 4);
    ASSERT_EQ(gif->frames.size(), 4u);
    const uint32_t R = 0xFF0000FF, B = 0x0000FFFF, G = 0x00FF00FF, Y = 0xFFFF00FF, T = 0;
    // Each row is the whole 4x4 canvas as shown at that frame, not just the part the frame draws.
    // In the last one the green corner is red again, the blue corner is still transparent, and one
    // yellow pixel has been added at x 3, y 0.
    const uint32_t expected[4][16] = {
        {R, R, R, R, R, R, R, R, R, R, R, R, R, R, R, R},
        {B, B, R, R, B, B, R, R, R, R, R, R, R, R, R, R},
        {T, T, R, R, T, T, R, R, R, R, G, G, R, R, G, G},  // frame 1 went to the background
        {T, T, R, Y, T, T, R, R, R, R, R, R, R, R, R, R},  // frame 2 restored what was before it
    };
    for (int f = 0; f < 4; ++f) {
        EXPECT_NEAR(gif->frames[size_t(f)].delay, 0.1 * (f + 1), 1e-9);
        EXPECT_TRUE(gif->frames[size_t(f)].hasDelay);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(rgbaAt(gif->frames[size_t(f)].bitmap, i % 4, i / 4), expected[f][i]) << f << "/" << i;
    }
}

TEST(GifDecode, InterlacedRowsLandInOrder) {
    auto gif = decodeGif(fixture("interlaced.gif"));
    ASSERT_TRUE(gif);
    // Even rows are black and odd ones white. An interlaced file of nine rows stores them as 0, 8,
    // 4, 2, 6, 1, 3, 5, 7, so rows left in file order would show five black ones and then four
    // white.
    for (int y = 0; y < 9; ++y) EXPECT_EQ(rgbaAt(gif->frames[0].bitmap, 1, y), y % 2 ? 0xFFFFFFFFu : 0x000000FFu) << y;
}

TEST(ImageSourceTest, CountsFramesAndGivesProperties) {
    ImageSource gif(fixture("disposal.gif"));
    EXPECT_EQ(gif.typeIdentifier(), "com.compuserve.gif");
    ASSERT_EQ(gif.count(), 4u);
    EXPECT_NEAR(*gif.properties(2)->gifDelayTime, 0.3, 1e-9);
    // Frames count from 0, so 4 is one past the last and gives nothing.
    EXPECT_FALSE(gif.frame(4));

    ImageSource jpeg(fixture("orient6.jpg"));
    EXPECT_EQ(jpeg.typeIdentifier(), "public.jpeg");
    ASSERT_EQ(jpeg.count(), 1u);
    EXPECT_EQ(jpeg.properties(0)->orientation, 6);
    // The width as stored: orientation 6 is reported beside it and not applied, or this would be
    // 16.
    EXPECT_EQ(jpeg.properties(0)->pixelWidth, 32);
    EXPECT_FALSE(jpeg.properties(0)->gifDelayTime);

    ImageSource junk(std::vector<uint8_t>{1, 2, 3});
    EXPECT_EQ(junk.count(), 0u);
    EXPECT_FALSE(junk.error().empty());
}

// Headers that claim huge sizes are refused before any pixel buffer exists; cut files give an
// error (or, for GIF, the frames read so far).
TEST(HostileInput, LyingDimensionsAndTruncationGiveErrors) {
    auto png = fixture("rgba.png");
    auto hugePng = png;
    // The width sits at bytes 16 to 19, after the 8-byte signature and the length and type of the
    // first chunk, most significant byte first: 0x000186A0.
    hugePng[16] = 0x00, hugePng[17] = 0x01, hugePng[18] = 0x86, hugePng[19] = 0xA0;  // width 100000
    std::string error;
    EXPECT_FALSE(decodePng(hugePng, &error));
    EXPECT_FALSE(error.empty());
    // The first limit is the longest side, the second the number of pixels. The picture is 4x3, so
    // a side equal to the limit passes; with 3 below, it is refused by its side alone, as its 12
    // pixels are still within 16.
    PixelLimits tiny{4, 16};
    EXPECT_TRUE(decodePng(png, nullptr, tiny));
    EXPECT_FALSE(decodePng(png, &error, PixelLimits{3, 16}));
    EXPECT_NE(error.find("limits"), std::string::npos);

    auto jpeg = fixture("orient1.jpg");
    // 32x16 is 512 pixels and within 1000, so only the side of 32 breaks these limits.
    EXPECT_FALSE(decodeJpeg(jpeg, &error, PixelLimits{16, 1000}));
    EXPECT_NE(error.find("limits"), std::string::npos);

    auto gif = fixture("disposal.gif");
    auto hugeGif = gif;
    hugeGif[6] = hugeGif[7] = hugeGif[8] = hugeGif[9] = 0xFF;  // 65535 x 65535 screen
    EXPECT_FALSE(decodeGif(hugeGif, &error));

    // The cuts run from nothing at all to part of the way into the data. The std::min calls matter
    // because first() must not be asked for more than the span holds.
    for (size_t cut : {size_t(0), size_t(5), size_t(20), size_t(60)}) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(decodePng(std::span(png).first(std::min(cut, png.size()))));
        EXPECT_FALSE(decodeJpeg(std::span(jpeg).first(std::min(cut, jpeg.size()))));
        auto partial = decodeGif(std::span(gif).first(std::min(cut, gif.size())));
        if (partial) { EXPECT_LT(partial->frames.size(), 4u); }
    }
    EXPECT_FALSE(decodePng(Bytes{}));  // no bytes at all (a null pointer)
    EXPECT_FALSE(decodeJpeg(Bytes{}));
    EXPECT_FALSE(decodeGif(Bytes{}));
    EXPECT_EQ(ImageSource({}).count(), 0u);
    std::vector<uint8_t> corrupt = jpeg;
    // The first half stays whole, so the damage falls on the later part of the file and the
    // decoder gets past the opening bytes before it meets any.
    for (size_t i = corrupt.size() / 2; i < corrupt.size(); i += 3) corrupt[i] ^= 0x5A;
    decodeJpeg(corrupt);  // any outcome but a crash or an exit
}

// What a preview and a share picture may be (the SDKs' and the application's own limits are these).
const PixelLimits kPreview{2048, int64_t(1) << 20};
const PixelLimits kShare{4096, int64_t(1) << 23};

// A decode may grow the process by a few MB; the sanitizers' runtimes keep more of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kFewMegabytes = testsupport::PeakMemory::kSlack;
#else
constexpr size_t kFewMegabytes = size_t(4) << 20;
#endif

// Pictures of a few KB that claim or hold 8192x8192, a header whose data cannot hold it, and chunks
// that inflate to megabytes: refused from their header by every decoding path, or decoded without
// their chunks, and in both cases without the process growing.
TEST(HostileInput, PictureBombsCostNoMoreThanAFewMegabytes) {
    for (const auto& bomb : testsupport::pictureBombs()) {
        SCOPED_TRACE(bomb.name);
        EXPECT_LT(bomb.bytes.size(), size_t(400) << 10);
        const auto header = readImageHeader(bomb.bytes);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->type, sniffImageType(bomb.bytes));
        for (const PixelLimits& limits : {kPreview, kShare}) {
            SCOPED_TRACE(limits.maxPixels);
            // Created afresh for each pair of limits and after the header was read, so that the
            // growth covers just the two decoding paths below.
            testsupport::PeakMemory memory;
            std::string error;
            const Image image = decodeImage(bomb.bytes, 1.0, &error, limits);
            ImageSource source(bomb.bytes, limits);
            if (bomb.decodes) {
                EXPECT_EQ(image.pixelWidth(), 16) << error;
                EXPECT_EQ(source.count(), 1u);
            } else {
                EXPECT_TRUE(image.isNull());
                EXPECT_EQ(source.count(), 0u);
                // Both paths must refuse for the same reason, word for word.
                EXPECT_EQ(source.error(), error);
                // A 4096x2048 picture has exactly 1 << 23 pixels, so kShare lets its header pass
                // and the refusal must come from the shortage of data. kPreview already stops it
                // by its side.
                const bool byHeader = !limits.allows(header->width, header->height);
                EXPECT_EQ(refusalByHeader(bomb.bytes, limits).empty(), !byHeader);
                const std::string reason = byHeader ? limits.refusal(header->width, header->height)
                                                    : "bytes of image data cannot hold 4096x2048 pixels";
                EXPECT_NE(error.find(reason), std::string::npos) << error;
                EXPECT_NE(pictureProblem(bomb.bytes, limits), "");
            }
            // At four bytes per pixel 8192x8192 would take 256 MiB, so a path that allocates the
            // bitmap before refusing goes far over this bound.
            EXPECT_LT(memory.growth(), kFewMegabytes);
        }
    }
}

// A picture within the limits costs its own pixels and no second buffer of their size.
TEST(HostileInput, ASoundPictureCostsItsPixelsOnce) {
    const auto png = testsupport::bombs::png(1024, 1024, 8, 6);
    testsupport::PeakMemory memory;
    // 1024x1024 is exactly the 1 << 20 pixels that kPreview allows, so this is the largest square
    // picture that still decodes under it.
    const Image image = decodeImage(png, 1.0, nullptr, kPreview);
    ASSERT_EQ(image.pixelWidth(), 1024);
    EXPECT_EQ(image.bitmap()->pixel(512, 512), 0u);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Leaves 1 MiB for everything besides the bitmap. A second buffer of the same size would bring
    // the growth to 8 MiB.
    EXPECT_LT(memory.growth(), size_t(5) << 20);  // the bitmap is 4 MiB
#endif
}

// The header reader follows each format to its size: a JPEG's frame header after other segments,
// a GIF's first frame when its screen is empty; headers it cannot read give their reason.
TEST(ImageHeaders, SizesComeFromTheHeaderAlone) {
    using testsupport::bombs::appSegments;
    using testsupport::bombs::gif;
    using testsupport::bombs::jpeg;
    // A width of 0 means that the expected size is not written here but taken from what
    // ImageSource reports for the same bytes.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int width, height;
    } cases[] = {
        {"png", fixture("rgba.png"), 4, 3},
        {"jpeg", fixture("orient6.jpg"), 0, 0},
        {"jpeg after a megabyte of segments", jpeg(300, 200, false, appSegments(16), 2), 300, 200},
        {"progressive jpeg", jpeg(64, 48, true), 64, 48},
        {"gif", fixture("disposal.gif"), 0, 0},
        {"gif with an empty screen", gif(0, 0, 30, 20), 30, 20},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto header = readImageHeader(c.bytes);
        ASSERT_TRUE(header);
        if (c.width == 0) {  // a fixture: the size its decoder finds
            ImageSource source(c.bytes);
            ASSERT_TRUE(source.properties(0));
            EXPECT_EQ(header->width, source.properties(0)->pixelWidth);
            EXPECT_EQ(header->height, source.properties(0)->pixelHeight);
        } else {
            EXPECT_EQ(header->width, c.width);
            EXPECT_EQ(header->height, c.height);
        }
    }
    std::string error;
    // A JPEG start marker followed directly by a start of scan: the search for the frame header
    // has to end there and not run on into image data.
    EXPECT_FALSE(readImageHeader(std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xDA, 0, 2}, &error));
    EXPECT_EQ(error, "jpeg: no frame header before the image data");
    auto cut = fixture("rgba.png");
    // Twelve bytes hold the signature and the first chunk's length, so the cut falls just before
    // the chunk's type.
    cut.resize(12);
    EXPECT_FALSE(readImageHeader(cut, &error));
    EXPECT_EQ(error, "png: no IHDR chunk");
    // The signature, a screen descriptor of seven zero bytes and then the trailer. With an empty
    // screen the size would have to come from a first frame, and there is none.
    const std::vector<uint8_t> emptyGif = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0x3B};
    EXPECT_FALSE(readImageHeader(emptyGif, &error));
    EXPECT_EQ(error, "gif: no frame");
    EXPECT_FALSE(readImageHeader(std::vector<uint8_t>{1, 2, 3}, &error));
    EXPECT_EQ(error, "unknown image type");
}

}  // namespace
