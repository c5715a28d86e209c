// Colour, image, QR-code and locale helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/Libraries/Extensions/CIImage+Easy.h"
#include "app/Libraries/Extensions/NSLocale+Easy.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/UIColor+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIImage+Blur.h"
#include "app/Libraries/Extensions/UIImage+Easy.h"
#include "app/Libraries/Extensions/UIView+Easy.h"
#include "platform/console/Console.h"
#include "platform/graphics/Codecs.h"
#include "platform/graphics/ImageOps.h"
#include "platform/locale/Locale.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/Bundle.h"
#include "platform/ui/Screen.h"
#include "tests/support/TestPaths.h"

namespace quendle {
namespace {

using namespace platform::graphics;

// Opened as binary so that no byte is translated. A file that cannot be opened gives an empty
// vector, which then fails the type checks.
std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Captures console lines for the test's lifetime.
struct ConsoleLines {
    std::vector<std::string> lines;
    ConsoleLines() {
        // The sink keeps a pointer to this object, so the object has to stay where it was built
        // while it is listening.
        platform::Console::setSink([this](const std::string& l) { lines.push_back(l); });
    }
    // Clears the sink and does not bring back an earlier one, so two of these must not overlap.
    ~ConsoleLines() { platform::Console::setSink(nullptr); }
};

// A bitmap whose pixel i (row-major) has red = i + 1 (opaque), so that positions can be read back.
Bitmap numbered(int w, int h) {
    Bitmap b = *Bitmap::make(w, h, PixelFormat::Rgba);
    // The red value is a single byte, so positions are distinct up to 255 pixels. Full alpha
    // matters: premultiplying by anything less would change the numbers that ids() reads back.
    for (int i = 0; i < w * h; ++i) b.setPixel(i % w, i / w, premultiply(uint8_t(i + 1), 0, 0, 255));
    return b;
}

// The reverse of numbered(): takes the red byte, bits 16 to 23, of the pixels row by row. An
// untouched 3 x 2 bitmap gives 1 to 6.
std::vector<int> ids(const Bitmap& b) {
    std::vector<int> out;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) out.push_back(int((b.pixel(x, y) >> 16) & 0xFF));
    return out;
}

// A leading # is read as 0x, and scanning stops at the first character that is not a hex digit, so
// "  #ff0000zz" is still red. A text with no digits to read gives black, not an error.
TEST(ColorHelpers, HexTextsFollowTheScannerRules) {
    const Color red = Color::rgba(1, 0, 0, 1), black = Color::rgba(0, 0, 0, 1), white = Color::rgba(1, 1, 1, 1);
    // Just the low 24 bits make the colour. "123456789" has nine hex digits and is held at the
    // 32-bit maximum, whose low 24 bits are white. "#FFF" is the number 0x000FFF: red 0, green 15,
    // blue 255.
    struct Case {
        const char* text;
        Color expected;
    } cases[] = {
        {"#FF0000", red}, {"0xFF0000", red}, {"0xff0000", red}, {"FF0000", red}, {"  #ff0000zz", red},
        {"", black}, {"xyz", black}, {"##FF0000", black},   // "0x0xFF0000" reads as 0
        {"123456789", white}, {"#FFFFFFFFFF", white},        // beyond 32 bits
        {"#80FF0000", red},                                  // the alpha byte is dropped
        {"#FFF", Color::rgba(0, 15 / 255.0, 1, 1)},          // no short forms
    };
    for (const auto& c : cases) EXPECT_EQ(colorWithHexString(c.text), c.expected) << c.text;
    EXPECT_EQ(colorWithHex(0x7A12FF0000), colorWithHex(0xFF0000));
    EXPECT_EQ(colorWithHex(0x336699, 0.0), Color::rgba(0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 0.0));
    // The alpha is passed through without being limited to the range 0 to 1.
    EXPECT_EQ(colorWithHex(0x336699, 2.5).alpha, 2.5);
}

TEST(ColorHelpers, PaletteAndNamedColours) {
    EXPECT_EQ(separatorColor(), Color::rgba(0x99 / 255.0, 0x99 / 255.0, 0x99 / 255.0, 0.15));
    EXPECT_EQ(selectionColor(), Color::rgba(69 / 255.0, 67 / 255.0, 70 / 255.0, 1));
    EXPECT_EQ(navigationBarTintColor(), colorWithHex(0x2D2A2E));
    EXPECT_EQ(tintColor(), Color::rgba(1, 1, 1, 0.2));
    EXPECT_EQ(iOS7orangeGradientEndColor(), iOS7redGradientStartColor());
    // 0.22f widened to double differs from 0.22, so an exact comparison needs the same
    // single-precision constant on this side.
    EXPECT_EQ(iOS7redColor().green, double(0.22f));  // single-precision constants
    EXPECT_EQ(iOS7blueColor().red, double(26 / 255.0f));
}

// The screen is set to scale 3 so that images made at screen scale can be told from those made at
// scale 1 or at the source's scale. The setting is shared, hence the reset.
struct ImageHelpers : ::testing::Test {
    platform::TemporaryAppContainer container;
    void SetUp() override { platform::ui::Screen::mainScreen()->configure({375, 667}, 3); }
    void TearDown() override { platform::ui::Screen::mainScreen()->reset(); }
};

TEST_F(ImageHelpers, SizesAndCaps) {
    Image wide(*Bitmap::make(100, 50, PixelFormat::Rgba)), tall(*Bitmap::make(50, 100, PixelFormat::Rgba));
    // An image that already fits is not enlarged.
    EXPECT_EQ(sizeToFitSize(wide, {200, 200}), (Size{100, 50}));
    EXPECT_EQ(sizeToFitSize(wide, {80, 80}), (Size{80, 40}));
    EXPECT_EQ(sizeToFitSize(tall, {80, 80}), (Size{40, 80}));
    // The image's longer side alone decides. A 100 x 50 image is brought to width 80 and ends up
    // 40 high, which is more than the 10 allowed.
    EXPECT_EQ(sizeToFitSize(wide, {80, 10}), (Size{80, 40}));
    // A factor of 0.005 would give 0.5 x 0.25, and cutting to whole points leaves nothing.
    EXPECT_EQ(sizeToFitSize(wide, {0.5, 100}), (Size{0, 0}));

    Image small(*Bitmap::make(10, 20, PixelFormat::Rgba));
    // The caps are half of each side less a quarter point: 20 / 2 - 0.25 = 9.75 and 10 / 2 - 0.25
    // = 4.75. That leaves a half-point strip in the middle to stretch.
    EXPECT_EQ(resizableImageWithCenterCapInsets(small).capInsets(), (EdgeInsets{9.75, 4.75, 9.75, 4.75}));
    EXPECT_TRUE(resizableImageWithZeroCapInsets(small).isResizable());

    Image one = imageFromColor(Color::rgba(0, 1, 0, 0.5));
    EXPECT_EQ(one.size(), (Size{1, 1}));
    EXPECT_EQ(one.scale(), 1.0);
    EXPECT_EQ(one.bitmap()->pixel(0, 0), premultiply(0, 255, 0, 128));
    EXPECT_EQ(imageWithCurrentScale(small).scale(), 3.0);
    // Four points at screen scale 3 are 12 pixels. The size is used as given; keeping the 10 x 20
    // proportions would give 2 points, or 6 pixels.
    EXPECT_EQ(imageToFitSize(small, {4, 4}).pixelWidth(), 12);
}

TEST_F(ImageHelpers, ViewsToImages) {
    auto view = platform::ui::View::make({10, 10, 4, 3});
    view->setBackgroundColor(Color::rgba(0, 0, 1, 1));
    view->setTransform(AffineTransform::scale(2, 2));  // frame 8 x 6, bounds 4 x 3
    auto child = platform::ui::View::make({0, 0, 2, 3});
    child->setBackgroundColor(Color::rgba(1, 0, 0, 1));
    view->addSubview(child);
    // The snapshot follows the bounds, not the transformed frame, at screen scale: 4 x 3 points
    // become 12 x 9 pixels. Pixel (11, 8) is thus the far corner, blue because the red child
    // covers just the left half.
    Image snapshot = snapshotImage(*view);
    EXPECT_EQ(snapshot.scale(), 3.0);
    EXPECT_EQ(snapshot.size(), (Size{4, 3}));
    EXPECT_EQ(snapshot.bitmap()->pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(snapshot.bitmap()->pixel(11, 8), 0xFF0000FFu);
    // This one takes its canvas from the frame, 8 x 6, at one pixel per point.
    Image fromView = imageFromView(*view);
    EXPECT_EQ(fromView.scale(), 1.0);
    EXPECT_EQ(fromView.pixelWidth(), 8);
    EXPECT_EQ(fromView.pixelHeight(), 6);
    EXPECT_EQ(fromView.bitmap()->pixel(7, 5), 0u);  // bounds drawn unscaled: the rest stays clear
}

TEST_F(ImageHelpers, CorrectiveRotationOfAThreeByTwoBitmapInAllOrientations) {
    // Stored:  1 2 3 / 4 5 6 (a b c / d e f).
    const std::vector<int> expected[8] = {
        {1, 2, 3, 4, 5, 6},  // up
        {6, 5, 4, 3, 2, 1},  // down
        {3, 6, 2, 5, 1, 4},  // left: a quarter turn counter-clockwise
        {4, 1, 5, 2, 6, 3},  // right: a quarter turn clockwise
        {3, 2, 1, 6, 5, 4},  // up mirrored
        {4, 5, 6, 1, 2, 3},  // down mirrored
        {1, 4, 2, 5, 3, 6},  // left mirrored: the transpose
        {6, 3, 5, 2, 4, 1},  // right mirrored: the transverse
    };
    // The loop number is cast to ImageOrientation, so the rows of expected must stand in the order
    // of the enum's values.
    for (int o = 0; o < 8; ++o) {
        // The source has scale 2 to show that the result does not inherit it.
        Image upright = imageWithCorrectiveRotation(Image(numbered(3, 2), 2.0, ImageOrientation(o)));
        EXPECT_EQ(upright.orientation(), ImageOrientation::Up);
        EXPECT_EQ(upright.scale(), 1.0);
        // The four orientations that swap the axes turn 3 x 2 into 2 x 3. For "left" the rows are
        // then 3 6, 2 5 and 1 4.
        EXPECT_EQ(upright.pixelWidth(), swapsAxes(ImageOrientation(o)) ? 2 : 3) << o;
        EXPECT_EQ(ids(*upright.bitmap()), expected[o]) << "orientation " << o;
    }
}

TEST_F(ImageHelpers, GreyKeepsAlphaAndCountsPoints) {
    auto b = *Bitmap::make(8, 4, PixelFormat::Rgba);  // 4 x 2 points at scale 2
    b.fill(premultiply(255, 0, 0, 255));
    for (int y = 0; y < 4; ++y)
        for (int x = 4; x < 8; ++x) b.setPixel(x, y, 0);  // right half transparent
    Image grey = grayscaledImage(Image(b, 2.0));
    ASSERT_FALSE(grey.isNull());
    // The canvas is sized in points but made at scale 1: 8 pixels at scale 2 are 4 points, and so
    // 4 pixels. Half the resolution is lost.
    EXPECT_EQ(grey.pixelWidth(), 4);  // half the pixel width
    EXPECT_EQ(grey.scale(), 1.0);
    uint8_t r, g, bl, a;
    // Pixels are stored premultiplied, so the colour has to be divided by alpha before its grey
    // level can be judged.
    unpremultiply(grey.bitmap()->pixel(0, 0), r, g, bl, a);
    EXPECT_EQ(a, 255);
    EXPECT_EQ(r, g);
    // Red weighs 0.299 in the usual luminance formula, and 0.299 * 255 is about 76. The tolerance
    // allows for rounding.
    EXPECT_NEAR(r, 76, 1);  // red's luminance
    // This pixel comes from the transparent right half, which must not turn into opaque black or
    // grey.
    EXPECT_EQ(grey.bitmap()->pixel(3, 1) >> 24, 0u);

    Image faded = imageByApplyingAlpha(Image(b, 2.0), 0.5);
    EXPECT_EQ(faded.scale(), 3.0);
    EXPECT_NEAR(double(faded.bitmap()->pixel(0, 0) >> 24), 128, 1);
}

TEST_F(ImageHelpers, WritesUnderDocumentsAndRefusesNamesThatLeaveIt) {
    Image image(numbered(3, 2), 1.0, ImageOrientation::Right);
    std::string png = writeToFileNamed(image, "shot");
    EXPECT_EQ(png, documentsPath() + "/shot.png");
    auto bytes = fileBytes(png);
    EXPECT_EQ(sniffImageType(bytes), ImageType::Png);
    // PNG data is written with the orientation already applied to the pixels, so the file is
    // compared with the upright bitmap and not with the stored one.
    EXPECT_EQ(ids(*decodePng(bytes)), ids(uprightBitmap(numbered(3, 2), ImageOrientation::Right)));

    // The extension is compared with its case: "png" selects PNG, while "PNG" falls through to
    // JPEG although the file is still named .PNG.
    EXPECT_EQ(sniffImageType(fileBytes(writeToFileNamed(image, "upper", "PNG"))), ImageType::Jpeg);
    EXPECT_EQ(sniffImageType(fileBytes(writeToFileNamed(image, "lower", "png"))), ImageType::Png);
    // A number as third argument is the JPEG quality and selects the .jpeg extension; a text there
    // would be the extension itself.
    EXPECT_EQ(writeToFileNamed(image, "q", 0.5), documentsPath() + "/q.jpeg");
    EXPECT_EQ(writeToURLWithLastPathComponent(image, "u", "jpg"), "file://" + documentsPath() + "/u.jpg");
    EXPECT_EQ(sniffImageType(fileBytes(documentsPath() + "/u.jpg")), ImageType::Jpeg);

    ConsoleLines console;
    // The length is given for the last name because a plain literal would end at the embedded zero
    // byte and become the harmless "nul".
    for (const std::string& bad : std::vector<std::string>{"../escape", "a/b", "..", std::string("nul\0x", 5)}) {
        std::string path = writeToFileNamed(image, bad);
        // The path is returned even when the write is refused, so the result does not tell a
        // caller whether a file exists.
        EXPECT_EQ(path, documentsPath() + "/" + bad + ".png");
    }
    // Joining "fine", a dot and "../png" gives "fine.../png", so a slash in the extension adds a
    // directory part and is refused like one in the name.
    EXPECT_EQ(writeToFileNamed(image, "fine", "../png"), documentsPath() + "/fine.../png");
    // One line per refusal: four bad names and one bad extension.
    EXPECT_EQ(console.lines.size(), 5u);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(documentsPath()).parent_path() / "escape.png"));
    // A refused name must not leave its directory part behind either.
    EXPECT_FALSE(std::filesystem::exists(documentsPath() + "/a"));
}

TEST_F(ImageHelpers, AnimatedGifDurations) {
    auto three = fileBytes(testsupport::testPath("GRAPHICS_FIXTURES") + "/three.gif");
    Image gif = animatedGIFWithData(three);
    ASSERT_EQ(gif.frames().size(), 3u);
    // A frame without a delay counts as 0.1 s. The product is formed in single precision and then
    // widened, so 0.3 written as a double would not compare equal.
    EXPECT_EQ(gif.duration(), double(3.0f * 0.1f));  // no delays: 0.3 s
    EXPECT_EQ(gif.frames()[0].scale(), 3.0);
    EXPECT_NEAR(animatedGIFWithData(fileBytes(testsupport::testPath("GRAPHICS_FIXTURES") + "/disposal.gif")).duration(), 1.0, 1e-9);
    EXPECT_TRUE(animatedGIFWithData(std::nullopt).isNull());
    EXPECT_TRUE(animatedGIFWithData(platform::Data{1, 2, 3}).isNull());
}

TEST_F(ImageHelpers, ScalingAndByteLimits) {
    // Noise compresses badly, which keeps the JPEG large enough for a byte limit to bite. The
    // fixed seed makes the picture the same on each run.
    Bitmap noisy = *Bitmap::make(200, 100, PixelFormat::Rgba);
    uint32_t seed = 7;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            seed = seed * 1664525 + 1013904223;  // before the call: its arguments are unsequenced
            noisy.setPixel(x, y, premultiply(uint8_t(seed), uint8_t(seed >> 8), uint8_t(seed >> 16), 255));
        }
    Image image(noisy, 2.0);
    size_t n = JPEGRepresentation(image, 1.0).size();
    // Size in bytes goes roughly with area, so a quarter of the bytes means half of each side. A
    // further 0.001 is taken off, and 200 * 0.499 = 99.8 is cut to 99.
    Image scaled = scanedImageWithMaxBytes(image, n / 4);
    EXPECT_EQ(scaled.pixelWidth(), int(200 * (0.5f - 0.001f)));  // 0.499: 99 pixels
    EXPECT_EQ(scaled.scale(), 1.0);
    EXPECT_EQ(scanedImageWithMaxBytes(image, n), image);  // within the limit: the receiver

    // The factor 0.001 is positive and finite but leaves 200 * 0.001 = 0.2 pixels, so it fails for
    // want of an image and not as an invalid number.
    for (double bad : {0.0, -1.0, double(NAN), double(INFINITY), 0.001}) {
        EXPECT_TRUE(cgScaledImageWithScaleFactor(image, bad).isNull()) << bad;
        // The 0.001 case is replaced by 0.0 here, so this test says nothing about how the UI
        // variant treats tiny factors.
        EXPECT_TRUE(uiScaledImageWithScaleFactor(image, bad == 0.001 ? 0.0 : bad).isNull()) << bad;
    }
    Image ui = uiScaledImageWithScaleFactor(image, 0.5);
    // This variant scales points, not pixels: 200 x 100 pixels at scale 2 are 100 x 50 points,
    // halved to 50 x 25 and drawn at screen scale.
    EXPECT_EQ(ui.size(), (Size{50, 25}));
    EXPECT_EQ(ui.scale(), 3.0);
    EXPECT_EQ(imageWithBlur(image).size(), image.size());
}

TEST_F(ImageHelpers, QrCodesAndTheirCrispEnlargement) {
    Image code = QRCodeImageFromString("中文 Quendle");
    ASSERT_FALSE(code.isNull());
    Image big = nonInterpolatedUIImageWitiScale(code, 4);
    // The enlarged pixels are stored upside down and the orientation makes up for it, so they have
    // to be turned upright before being compared with the code.
    EXPECT_EQ(big.orientation(), ImageOrientation::DownMirrored);
    EXPECT_EQ(big.scale(), 1.0);
    // An empty bitmap stands in when there is no result, so that the width check reports the
    // failure instead of a null dereference.
    Bitmap shown = uprightImage(big).bitmap() ? *uprightImage(big).bitmap() : Bitmap();
    ASSERT_EQ(shown.width(), code.pixelWidth() * 4);
    // Each pixel of the code must become an exact 4 x 4 block: shown pixel (7, 2) equals code
    // pixel (1, 0). Smoothing would leave grey edges and fail here.
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) ASSERT_EQ(shown.pixel(x, y), code.bitmap()->pixel(x / 4, y / 4));
    EXPECT_TRUE(nonInterpolatedUIImageWitiScale(code, -1).isNull());
    EXPECT_TRUE(nonInterpolatedUIImageWitiScale(code, 0.01).isNull());  // no pixels

    ConsoleLines console;
    // A QR code holds at most 2953 bytes, and lower-case letters need the byte mode, so 3000 of
    // them cannot fit. The result is null and the reason goes to the console.
    EXPECT_TRUE(QRCodeImageFromString(std::string(3000, 'q')).isNull());
    ASSERT_EQ(console.lines.size(), 1u);
    EXPECT_NE(console.lines[0].find("capacity"), std::string::npos);
}

TEST(LocaleHelpers, CountryCurrencyAndLanguage) {
    // The language list and, further down, the current locale are shared by the whole process;
    // both are saved before being changed and put back afterwards.
    auto languages = platform::Bundle::preferredLanguages();
    platform::Bundle::setPreferredLanguages({});
    EXPECT_EQ(preferredLanguage(), "en");
    // An empty first entry is treated like an empty list and falls back to "en".
    platform::Bundle::setPreferredLanguages({""});
    EXPECT_EQ(preferredLanguage(), "en");
    platform::Bundle::setPreferredLanguages({"zh-Hans-CN", "en"});
    EXPECT_EQ(preferredLanguage(), "zh-Hans-CN");
    platform::Bundle::setPreferredLanguages(languages);

    platform::Locale saved = platform::Locale::current();
    platform::Locale::setCurrent(platform::Locale("zh_CN"));
    EXPECT_EQ(currentCountryCode(), "CN");
    EXPECT_EQ(currentCountryCodeLowercaseString(), "cn");
    EXPECT_EQ(currentLanguageCode(), "zh");
    EXPECT_EQ(currentCurrencyCode(), "CNY");
    EXPECT_EQ(currentCurrencySymbol(), "¥");
    EXPECT_EQ(currentCountry(), "中国");
    EXPECT_TRUE(inChina());
    // The name comes out in the country's own language, not in that of the current zh_CN locale,
    // just as de_DE gives "Deutschland" below.
    EXPECT_EQ(displayNameFromCountryCode(platform::Value("US")), "United States");
    // With a null code the current locale's country is used.
    EXPECT_EQ(displayNameFromCountryCode(platform::Value()), "中国");
    platform::Locale::setCurrent(platform::Locale("en_US"));
    EXPECT_FALSE(inChina());
    EXPECT_EQ(country(platform::Locale("de_DE")), "Deutschland");
    EXPECT_EQ(countryCode(platform::Locale("de_DE")), "DE");
    platform::Locale::setCurrent(saved);

    EXPECT_EQ(currencySymbolFromCurrencyCode("USD"), "$");
    EXPECT_EQ(currencySymbolFromCurrencyCode("EUR"), "€");
    EXPECT_FALSE(currencySymbolFromCurrencyCode("QQQ"));

    // Created this late so that it collects just what countryNames() prints.
    ConsoleLines console;
    auto names = countryNames();
    EXPECT_GT(names.size(), 200u);
    EXPECT_NE(std::find(names.begin(), names.end(), "China"), names.end());
    EXPECT_GE(console.lines.size(), names.size());
    // The tab at index 2 shows that a printed line begins with the two-letter country code.
    EXPECT_EQ(console.lines[0].find('\t'), 2u);
}

}  // namespace
}  // namespace quendle
