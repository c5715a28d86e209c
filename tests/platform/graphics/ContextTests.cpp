/*
 * Checks the drawing layer by rendering tiny scenes and reading back exact or nearly exact pixels.
 * A typical test makes a context in points at a scale, sets state, draws, takes `bitmap()` and
 * compares pixels through `rgbaAt`, which packs red in the top byte and alpha in the lowest.
 * Shrinking and bitmap memory are tested on bitmaps directly, without a context. The image context
 * stack is state shared beyond one test, so its test starts and finishes with no current context.
 * The named image test works on real PNG files in a temporary directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/graphics/Context.h"
#include "platform/graphics/ImageOps.h"
#include "tests/platform/graphics/Fixtures.h"

using namespace platform::graphics;
using graphics_test::channelDistance;
using graphics_test::rgbaAt;

namespace {

// These follow the byte order of `rgbaAt`: FF red, 00 green, 00 blue, FF alpha. `Bitmap::pixel`
// and `setPixel` keep alpha in the top byte instead, so the two kinds of value must not be mixed.
constexpr uint32_t kRed = 0xFF0000FF, kClear = 0;

TEST(BitmapContext, PointsMapToPixelsAtTheScaleAndRefuseBadScales) {
    auto c = Context::make({3, 2}, 2.0);
    ASSERT_TRUE(c);
    c->setFillColor(Color::rgba(1, 0, 0));
    c->fillRect({1, 0, 1, 1});
    Bitmap b = c->bitmap();
    ASSERT_EQ(b.width(), 6);
    ASSERT_EQ(b.height(), 4);
    // At scale 2 the one-point square at (1, 0) becomes pixels x 2 to 3 and y 0 to 1. Checking the
    // whole bitmap also catches paint that spills outside the square.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(rgbaAt(b, x, y), (x >= 2 && x < 4 && y < 2) ? kRed : kClear) << x << "," << y;
    // NaN needs its own case because every ordered comparison with it is false, so a test such as
    // `scale <= 0` would let it through.
    for (double bad : {0.0, -1.0, double(NAN), double(INFINITY)}) EXPECT_FALSE(Context::make({3, 2}, bad));
    EXPECT_FALSE(Context::make({0, 2}, 1.0));
}

TEST(BitmapContext, AlphaBlendModesAndGroupOpacity) {
    auto c = Context::make({4, 1}, 1.0);
    c->setFillColor(Color::rgba(0, 0, 1));
    c->fillRect({0, 0, 4, 1});
    c->setAlpha(0.5);
    c->setFillColor(Color::rgba(1, 0, 0));
    c->fillRect({0, 0, 1, 1});  // half red over blue
    // Alpha and blend mode persist between draws, so each is put back before the next case;
    // otherwise the multiply would be applied at half strength.
    c->setAlpha(1);
    c->setBlendMode(BlendMode::Multiply);
    c->setFillColor(Color::rgba(0.5, 0.5, 0.5));
    c->fillRect({1, 0, 1, 1});  // blue times grey
    c->setBlendMode(BlendMode::Normal);
    // Two overlapping rectangles in one group at half opacity: the overlap is no darker.
    c->beginTransparencyLayer();
    // Half white over blue gives (0.5, 0.5, 1), or 0x8080FFFF. If the opacity were applied to each
    // rectangle rather than to the finished group, pixel 3 would be three quarters white and
    // differ from pixel 2.
    c->setFillColor(Color::rgba(1, 1, 1));
    c->fillRect({2, 0, 2, 1});
    c->fillRect({3, 0, 1, 1});
    c->endTransparencyLayer(0.5);
    Bitmap b = c->bitmap();
    EXPECT_LE(channelDistance(rgbaAt(b, 0, 0), 0x800080FF), 1);
    EXPECT_LE(channelDistance(rgbaAt(b, 1, 0), 0x000080FF), 1);
    EXPECT_EQ(rgbaAt(b, 2, 0), rgbaAt(b, 3, 0));
    EXPECT_LE(channelDistance(rgbaAt(b, 2, 0), 0x8080FFFF), 1);
}

TEST(BitmapContext, ClipsToRoundedPathsAndToMasks) {
    auto c = Context::make({10, 10}, 1.0);
    c->save();
    // Radius 5 turns the 10x10 square into a circle. The point of pixel (0, 0) nearest the centre
    // is (1, 1), about 5.66 away, so the pixel lies wholly outside and must be exactly clear,
    // without a partly covered edge.
    c->clip(Path::roundedRect({0, 0, 10, 10}, 5));
    c->setFillColor(Color::rgba(1, 0, 0));
    c->fillRect({0, 0, 10, 10});
    c->restore();
    Bitmap b = c->bitmap();
    EXPECT_EQ(rgbaAt(b, 0, 0), kClear);  // corner cut away
    EXPECT_EQ(rgbaAt(b, 5, 5), kRed);

    // A 2x1 alpha mask: left opaque, right clear.
    auto mask = *Bitmap::make(2, 1, PixelFormat::Alpha);
    mask.row(0)[0] = 255;
    auto m = Context::make({4, 2}, 1.0);
    m->save();
    // The mask is stretched to 4x2, two pixels across for each mask pixel. Without interpolation
    // its edge stays hard at x = 2, which the exact comparisons below rely on.
    m->setInterpolation(InterpolationQuality::None);
    m->clipToMask({0, 0, 4, 2}, Image(mask));
    m->setFillColor(Color::rgba(1, 0, 0));
    m->fillRect({0, 0, 4, 2});
    m->restore();
    m->fillRect({0, 1, 4, 1});  // the mask ended with restore()
    Bitmap mb = m->bitmap();
    EXPECT_EQ(rgbaAt(mb, 0, 0), kRed);
    EXPECT_EQ(rgbaAt(mb, 3, 0), kClear);
    // Black rather than red: the fill colour was set after `save()`, so `restore()` brought back
    // the initial opaque black along with the unmasked clip.
    EXPECT_EQ(rgbaAt(mb, 3, 1), 0x000000FFu);
}

TEST(BitmapContext, ImagesDrawUprightWithTheChosenInterpolation) {
    // 3x2 stored bitmap with distinct pixels.
    auto stored = *Bitmap::make(3, 2, PixelFormat::Rgba);
    for (int i = 0; i < 6; ++i) stored.setPixel(i % 3, i / 3, premultiply(uint8_t(40 * i), uint8_t(255 - 40 * i), 7, 255));
    for (int o = 0; o < 8; ++o) {
        SCOPED_TRACE(o);
        Image image(stored, 1.0, ImageOrientation(o));
        // The context takes its size from the image, so the comparison with `uprightBitmap` also
        // proves that `size()` describes the image after its orientation is applied.
        auto c = Context::make(image.size(), 1.0);
        c->setInterpolation(InterpolationQuality::None);
        c->drawImage(image, {{0, 0}, image.size()});
        EXPECT_EQ(c->bitmap(), uprightBitmap(stored, ImageOrientation(o)));
        // The upright pixels for encoders: the image's own bitmap when it is stored upright.
        auto pixels = uprightPixels(image);
        EXPECT_EQ(*pixels, uprightBitmap(stored, ImageOrientation(o)));
        // Only `Up` may give back the image's own bitmap; the other seven orientations must yield
        // a different one.
        EXPECT_EQ(pixels == image.bitmap(), o == int(ImageOrientation::Up));
    }
    EXPECT_FALSE(uprightPixels(Image()));
    // No interpolation: each pixel becomes a crisp 3x3 block; high quality blends the edge.
    Image two(*Bitmap::fromStraightRgba(std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}.data(), 2, 1));
    for (auto q : {InterpolationQuality::None, InterpolationQuality::High}) {
        auto c = Context::make({6, 3}, 1.0);
        c->setInterpolation(q);
        // Two pixels across six make the colour edge fall between x = 2 and x = 3, the two columns
        // examined below.
        c->drawImage(two, {0, 0, 6, 3});
        Bitmap b = c->bitmap();
        if (q == InterpolationQuality::None) {
            EXPECT_EQ(rgbaAt(b, 2, 1), kRed);
            EXPECT_EQ(rgbaAt(b, 3, 1), 0x0000FFFFu);
        } else {
            EXPECT_NE(rgbaAt(b, 2, 1), kRed);
        }
    }
}

// A part of a bitmap whose edges fall inside pixels: each output pixel is the mean of the input
// area it covers, those edge pixels counted by the share they cover; a part that does not fit is
// refused.
TEST(ImageOps, ShrinkingAPartAveragesTheAreaItCovers) {
    auto in = *Bitmap::makeForOverwrite(37, 23, PixelFormat::Rgba);
    // A fixed seed gives the same noise on every run. The shift by 8 puts the generator's upper 24
    // bits into the colour channels, as its low bits are the least random, and alpha is forced to
    // opaque.
    uint32_t seed = 3;
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x) in.setPixel(x, y, 0xFF000000u | ((seed = seed * 1664525 + 1013904223) >> 8));
    // The right edge is 23.85 and the bottom 18.8, inside 37x23. An output pixel covers about
    // 2.943 by 3.46 input pixels, so the first spans x 3.25 to 6.193 and y 1.5 to 4.96.
    const Rect part{3.25, 1.5, 20.6, 17.3};
    const int W = 7, H = 5;
    auto out = shrinkBitmap(in, part, W, H);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width(), W);
    ASSERT_EQ(out->height(), H);
    // The covered share of pixel i by the span [a, b).
    auto cover = [](int i, double a, double b) { return std::max(0.0, std::min<double>(i + 1, b) - std::max<double>(i, a)); };
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i) {
            const double a = part.origin.x + i * part.size.width / W, b = part.origin.x + (i + 1) * part.size.width / W;
            const double c = part.origin.y + j * part.size.height / H, d = part.origin.y + (j + 1) * part.size.height / H;
            double sum[3] = {0, 0, 0}, area = 0;
            // Truncation equals rounding down here because the coordinates are not negative;
            // `ceil` gives the exclusive end, so partly covered pixels on both sides are visited.
            for (int y = int(c); y < int(std::ceil(d)); ++y)
                for (int x = int(a); x < int(std::ceil(b)); ++x) {
                    const double w = cover(x, a, b) * cover(y, c, d);
                    for (int k = 0; k < 3; ++k) sum[k] += w * ((in.pixel(x, y) >> (8 * k)) & 0xFF);
                    area += w;
                }
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(double((out->pixel(i, j) >> (8 * k)) & 0xFF), sum[k] / area, 1.0) << i << "," << j << " " << k;
            EXPECT_EQ(out->pixel(i, j) >> 24, 0xFFu);
        }
    // The whole bitmap as the part is the plain shrink.
    EXPECT_EQ(*shrinkBitmap(in, Rect{0, 0, 37, 23}, W, H), *shrinkBitmap(in, W, H));
    const double nan = std::nan("");
    // In order: starts left of the bitmap, ends at x = 37.5 of 37, ends at y = 23.25 of 23, is
    // narrower than the 7 output pixels, and has a NaN origin or height.
    const Rect refused[] = {{-0.5, 0, 10, 10}, {30, 0, 7.5, 10}, {0, 14, 10, 9.25}, {0, 0, 6.5, 10}, {nan, 0, 10, 10},
                            {0, 0, 10, nan}};
    for (const Rect& r : refused) EXPECT_FALSE(shrinkBitmap(in, r, W, H)) << r.origin.x << "," << r.origin.y;
    EXPECT_FALSE(shrinkBitmap(in.converted(PixelFormat::Gray), part, W, H));
}

// Large pixel buffers are mapped on their own: a cleared one reads zero even where a freed large
// bitmap had pixels just before, copies carry every byte, and row padding stays zero.
TEST(BitmapMemory, LargeBitmapsStartClearAndCopyWhole) {
    for (int round = 0; round < 2; ++round) {
        // Each round's bitmap is freed at the closing brace, leaving dirty memory that the
        // allocator may hand to the next request.
        auto dirty = *Bitmap::makeForOverwrite(3000, 3000, PixelFormat::Rgba);
        std::memset(dirty.data(), 0xA5, size_t(dirty.stride()) * dirty.height());
    }
    auto clear = *Bitmap::make(3000, 3000, PixelFormat::Rgba);
    const size_t bytes = size_t(clear.stride()) * clear.height();
    EXPECT_EQ(std::count(clear.data(), clear.data() + bytes, 0), std::ptrdiff_t(bytes));
    // A width of 4099 one-byte pixels leaves a single padding byte in the 4100-byte row, at index
    // 4099. The `memset` below stops at the width, so that byte must already be zero although the
    // pixels were not cleared.
    auto grey = *Bitmap::makeForOverwrite(4099, 8200, PixelFormat::Gray);
    ASSERT_EQ(grey.stride(), 4100);
    for (int y = 0; y < grey.height(); ++y) {
        // The value changes from row to row, so a copy with shifted rows would not compare equal.
        std::memset(grey.row(y), y & 0xFF, size_t(grey.width()));
        ASSERT_EQ(grey.row(y)[4099], 0) << y;
    }
    const Bitmap copy = grey;
    EXPECT_EQ(copy, grey);
    EXPECT_EQ(std::memcmp(copy.data(), grey.data(), size_t(grey.stride()) * grey.height()), 0);
}

TEST(BitmapContext, StretchedCapsKeepTheirPixels) {
    // 3x3 image: border red, centre blue; caps of one pixel stretched to 9x9.
    auto bm = *Bitmap::make(3, 3, PixelFormat::Rgba);
    bm.fill(premultiply(255, 0, 0, 255));
    bm.setPixel(1, 1, premultiply(0, 0, 255, 255));
    Image image = Image(bm).resizable({1, 1, 1, 1});
    auto c = Context::make({9, 9}, 1.0);
    c->drawResizableImage(image, {0, 0, 9, 9});
    Bitmap b = c->bitmap();
    EXPECT_EQ(rgbaAt(b, 0, 4), kRed);
    EXPECT_EQ(rgbaAt(b, 8, 8), kRed);
    EXPECT_EQ(rgbaAt(b, 4, 4), 0x0000FFFFu);
    // The one-pixel caps leave pixels 1 to 7 for the stretched centre. This one touches the border
    // on two sides, so any blending of red into the centre would show here.
    EXPECT_EQ(rgbaAt(b, 1, 7), 0x0000FFFFu);
}

TEST(BitmapContext, GradientsGreyAndAlphaContexts) {
    auto c = Context::make({11, 1}, 1.0);
    // The ends sit on the centres of the first and last pixels. Pixel 5 has its centre at 5.5, and
    // (5.5 - 0.5) / 10 = 0.5, hence mid grey.
    c->drawLinearGradient({{Color::rgba(0, 0, 0), Color::rgba(1, 1, 1)}, {}}, {0.5, 0}, {10.5, 0});
    Bitmap b = c->bitmap();
    EXPECT_LE(channelDistance(rgbaAt(b, 5, 0), 0x808080FF), 2);

    auto g = Context::make({2, 1}, 1.0, PixelFormat::Gray);
    g->setFillColor(Color::rgba(1, 1, 1, 0.5));
    g->fillRect({0, 0, 1, 1});
    Bitmap gb = g->bitmap();
    EXPECT_EQ(gb.format(), PixelFormat::Gray);
    EXPECT_NEAR(gb.row(0)[0], 128, 1);  // drawn over black
    EXPECT_EQ(gb.row(0)[1], 0);

    auto a = Context::make({2, 1}, 1.0, PixelFormat::Alpha);
    a->setFillColor(Color::rgba(0.3, 0.2, 0.1, 0.25));
    a->fillRect({1, 0, 1, 1});
    Bitmap ab = a->bitmap();
    EXPECT_EQ(ab.format(), PixelFormat::Alpha);
    EXPECT_EQ(ab.row(0)[0], 0);
    // An alpha context keeps coverage and drops the colour: 0.25 * 255 = 63.75, about 64.
    EXPECT_NEAR(ab.row(0)[1], 64, 1);
}

TEST(ContextStack, ImageContextsNestAndEnd) {
    EXPECT_EQ(currentContext(), nullptr);
    ASSERT_TRUE(beginImageContext({2, 2}, false, 2.0));
    Context* outer = currentContext();
    ASSERT_TRUE(beginImageContext({1, 1}, true, 1.0));
    EXPECT_NE(currentContext(), outer);
    Image inner = imageFromCurrentImageContext();
    EXPECT_EQ(rgbaAt(*inner.bitmap(), 0, 0), 0x000000FFu);  // opaque starts black
    endImageContext();
    EXPECT_EQ(currentContext(), outer);
    currentContext()->setFillColor(Color::rgba(1, 0, 0));
    currentContext()->fillRect({0, 0, 2, 2});
    // The image has to be taken before `endImageContext()`, which removes the context it is read
    // from.
    Image image = imageFromCurrentImageContext();
    endImageContext();
    EXPECT_EQ(currentContext(), nullptr);
    EXPECT_EQ(image.scale(), 2.0);
    EXPECT_EQ(image.size(), (Size{2, 2}));
    // Two points at scale 2 make four pixels, so (3, 3) is the last one and proves that the fill
    // reached the far corner.
    EXPECT_EQ(rgbaAt(*image.bitmap(), 3, 3), kRed);
    // A refused begin pushes nothing: there is no image to take afterwards, and no matching end is
    // called.
    EXPECT_FALSE(beginImageContext({0, 0}, false, 1.0));
    EXPECT_TRUE(imageFromCurrentImageContext().isNull());
}

}  // namespace

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/graphics/Codecs.h"
#include "platform/graphics/NamedImages.h"

namespace {

TEST(NamedImages, PicksTheFileOfTheScreensScaleElseAPlaceholder) {
    // The process id keeps test processes running at the same time out of each other's files.
    auto dir = std::filesystem::temp_directory_path() / ("named-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto write = [&](const std::string& file, int w) {
        auto b = *Bitmap::make(w, w, PixelFormat::Rgba);
        b.fill(0xFF00FF00u);
        auto png = encodePng(b);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before an image is loaded from it.
        std::ofstream(dir / file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    };
    // The three files hold 10, 20 and 30 pixels, so each is 10 points wide at its own scale. The
    // pixel count then tells which file was picked.
    write("Logo.png", 10);
    write("Logo@2x.png", 20);
    write("Logo@3x.png", 30);
    write("Only@2x.png", 8);
    // A name may carry its `.png` ending; the loaded image reports it without, as "Logo".
    Image three = loadNamedImage(dir.string(), "Logo", 3), two = loadNamedImage(dir.string(), "Logo.png", 2);
    EXPECT_EQ(three.scale(), 3.0);
    EXPECT_EQ(three.size(), (Size{10, 10}));
    EXPECT_EQ(two.scale(), 2.0);
    EXPECT_EQ(two.name(), "Logo");
    EXPECT_EQ(loadNamedImage(dir.string(), "Only", 3).scale(), 2.0);  // the nearest file there is
    EXPECT_TRUE(loadNamedImage(dir.string(), "Missing", 2).isNull());
    EXPECT_TRUE(loadNamedImage(dir.string(), "../Logo", 2).isNull());
    std::filesystem::remove_all(dir);

    Image placeholder = placeholderImage({22, 11}, 2, "BackButton");
    EXPECT_EQ(placeholder.pixelWidth(), 44);
    EXPECT_EQ(placeholder.name(), "BackButton");
    EXPECT_EQ(placeholder.bitmap()->pixel(0, 5) >> 24, 0xFFu);  // visible, not blank
    EXPECT_TRUE(placeholderImage({0, 10}, 2).isNull());
}

}  // namespace
