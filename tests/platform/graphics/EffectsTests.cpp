/*
 * Checks QR code generation, enlargement, blur, saturation and tint. QR codes are proved by a
 * round trip: `qrCodeBitmap` builds the symbol and `decodeQr` reads it back with an independent
 * library. The blur tests look at properties such as symmetry and unchanged flat areas rather than
 * at stored reference images.
 */
#include <gtest/gtest.h>

#include <zbar.h>

#include "platform/graphics/Effects.h"
#include "tests/platform/graphics/Fixtures.h"

using namespace platform::graphics;
using graphics_test::rgbaAt;

namespace {

// Decodes QR codes with libzbar (test-only); the bitmap is put on a white margin and enlarged.
std::vector<std::string> decodeQr(const Bitmap& code) {
    using namespace zbar;
    // The added margin equals four modules at this enlargement, the quiet zone a QR reader expects
    // around a symbol whose modules are one pixel wide.
    const int scale = 4, margin = 16;
    int w = code.width() * scale + 2 * margin, h = code.height() * scale + 2 * margin;
    std::vector<uint8_t> grey(size_t(w) * h, 255);
    for (int y = 0; y < code.height() * scale; ++y)
        for (int x = 0; x < code.width() * scale; ++x)
            grey[size_t(y + margin) * w + x + margin] = uint8_t(code.pixel(x / scale, y / scale) & 0xFF);
    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    // `ZBAR_NONE` addresses every symbology, so this switches all of them off before QR alone is
    // switched on. In the reverse order QR would be disabled too.
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_t* image = zbar_image_create();
    // Y800 is one grey byte per pixel with no row padding, which is how `grey` is laid out.
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, unsigned(w), unsigned(h));
    // With no cleanup handler the library does not free the buffer; `grey` keeps ownership and
    // must outlive the image.
    zbar_image_set_data(image, grey.data(), grey.size(), nullptr);
    zbar_scan_image(scanner, image);
    std::vector<std::string> out;
    for (const zbar_symbol_t* s = zbar_image_first_symbol(image); s; s = zbar_symbol_next(s))
        out.emplace_back(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
    // The symbols belong to the image, so their text is copied into `out` before this.
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return out;
}

TEST(QrCode, DecodesToTheExactUtf8Text) {
    for (std::string text : {"https://127.0.0.1/box?id=42", "中文二维码 Quendle 盒子", "x"}) {
        SCOPED_TRACE(text);
        std::string error;
        auto code = qrCodeBitmap(text, &error);
        ASSERT_TRUE(code) << error;
        EXPECT_EQ(code->width(), code->height());
        EXPECT_EQ((code->width() - 2 - 21) % 4, 0);  // 21 + 4k modules, one pixel each, a module of margin
        // Comparing the whole vector also requires that exactly one symbol was found.
        EXPECT_EQ(decodeQr(*code), std::vector<std::string>{text});
    }
}

TEST(QrCode, BeyondCapacityGivesNone) {
    std::string error;
    EXPECT_FALSE(qrCodeBitmap(std::string(1300, 'a'), &error));  // level H holds 1273 bytes
    EXPECT_NE(error.find("capacity"), std::string::npos);
    // The largest text that fits. Lowercase letters force byte mode, so the limit counts one byte
    // per letter.
    EXPECT_TRUE(qrCodeBitmap(std::string(1273, 'a')));
}

TEST(Enlarge, ModulesBecomeCrispSquares) {
    auto code = *qrCodeBitmap("crisp");
    auto big = enlargedWithoutInterpolation(code, 5);
    ASSERT_TRUE(big);
    ASSERT_EQ(big->width(), code.width() * 5);
    for (int y = 0; y < big->height(); ++y)
        for (int x = 0; x < big->width(); ++x) ASSERT_EQ(big->pixel(x, y), code.pixel(x / 5, y / 5)) << x << "," << y;
    EXPECT_EQ(decodeQr(*big), std::vector<std::string>{"crisp"});
    // 0.001 is finite and positive, but would leave less than one pixel of the code.
    for (double bad : {0.0, -2.0, double(NAN), double(INFINITY), 0.001}) EXPECT_FALSE(enlargedWithoutInterpolation(code, bad)) << bad;
}

TEST(Blur, BoxWidthsFollowTheGaussianApproximation) {
    EXPECT_EQ(boxBlurWidth(0), 0);
    EXPECT_EQ(boxBlurWidth(1), 2);   // 1.88 + 0.5
    EXPECT_EQ(boxBlurWidth(3), 6);   // 5.64 + 0.5
    EXPECT_EQ(boxBlurWidth(6), 11);  // 11.28 + 0.5
    EXPECT_EQ(boxBlurWidth(double(NAN)), 0);
}

TEST(Blur, SpreadsSymmetricallyAndKeepsFlatAreas) {
    // Sigma 3 gives a box of 6 and sigma 6 one of 11. An even box has no middle pixel, so passes
    // that did not balance each other would shift the dot and break the symmetry below.
    for (double sigma : {3.0, 6.0}) {  // even and odd box widths
        SCOPED_TRACE(sigma);
        auto dot = *Bitmap::make(41, 41, PixelFormat::Rgba);
        for (int y = 18; y <= 22; ++y)
            for (int x = 18; x <= 22; ++x) dot.setPixel(x, y, 0xFFFFFFFFu);
        Bitmap b = boxBlur(dot, sigma);
        EXPECT_GT(b.pixel(20, 20) >> 24, b.pixel(25, 20) >> 24);
        // The square ends at x = 22, so this pixel is coloured only if the blur reaches six pixels
        // out.
        EXPECT_GT(b.pixel(28, 20) >> 24, 0u);
        for (int d = 1; d < 10; ++d) {
            EXPECT_EQ(b.pixel(20 - d, 20), b.pixel(20 + d, 20)) << d;
            EXPECT_EQ(b.pixel(20, 20 - d), b.pixel(20 + d, 20)) << d;
        }
        auto flat = *Bitmap::make(9, 9, PixelFormat::Rgba);
        flat.fill(premultiply(10, 200, 30, 255));
        // The box of 11 is wider than this 9x9 bitmap. Exact equality means that the area beyond
        // the edges must not be mixed in as transparent.
        EXPECT_EQ(boxBlur(flat, sigma), flat);
    }
}

TEST(Blur, SaturationAndTint) {
    auto b = *Bitmap::make(1, 1, PixelFormat::Rgba);
    b.setPixel(0, 0, premultiply(200, 100, 50, 255));
    Bitmap grey = b;
    applySaturation(grey, 0);
    uint32_t g = grey.pixel(0, 0);
    EXPECT_EQ((g >> 16) & 0xFF, g & 0xFF);
    Bitmap more = b;
    // A factor above 1 pushes channels away from grey: red, the highest, rises above 200 and blue,
    // the lowest, falls below 50.
    applySaturation(more, 1.8);
    EXPECT_GT((more.pixel(0, 0) >> 16) & 0xFF, 200u);
    EXPECT_LT(more.pixel(0, 0) & 0xFF, 50u);

    auto white = *Bitmap::make(4, 4, PixelFormat::Rgba);
    white.fill(0xFFFFFFFFu);
    // Blur and saturation leave plain white unchanged, so only the tint shows: 255 * 0.9 = 229.5,
    // about 0xE6.
    Image out = blurredImage(Image(white, 2.0), 3.0, Color::rgba(0, 0, 0, 0.1), 1.8);
    ASSERT_FALSE(out.isNull());
    EXPECT_EQ(out.scale(), 2.0);
    EXPECT_LE(graphics_test::channelDistance(rgbaAt(*out.bitmap(), 1, 1), 0xE6E6E6FF), 1);  // 10% black over white
    EXPECT_TRUE(blurredImage(Image(), 3, Color::clear(), 1).isNull());
}

}  // namespace
