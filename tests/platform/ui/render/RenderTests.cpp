/*
 * Renders small view trees to bitmaps and checks them in two ways: against stored PNG goldens with
 * a small tolerance, and by reading single pixels whose values follow from the geometry. One table
 * of scenes feeds both kinds of test; its entries build a fresh tree in a test environment whose
 * clock they may advance, and tests pick them by position or by name. Other tests build controls,
 * windows and image files directly to cover control states, image lookup, window order and
 * screenshots. Tests that change shared state, such as the console sink, the main bundle or the
 * visible windows, put it back before they end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/console/Console.h"
#include "platform/graphics/Codecs.h"
#include "platform/graphics/Text.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/SmallControls.h"
#include "platform/ui/controls/TableViewCell.h"
#include "platform/ui/controls/TextField.h"
#include "platform/ui/controls/TextView.h"
#include "platform/ui/render/Renderer.h"
#include "platform/storage/Bundle.h"
#include "tests/support/TestPaths.h"

namespace platform::ui {
namespace {

using graphics::Bitmap;
using graphics::Context;
using graphics::Image;

// A custom view drawing through the current context.
class DrawingView : public View, public DrawsContent {
public:
    // Must be set before the view is rendered, since calling an empty `std::function` throws.
    std::function<void(Context&, const Rect&)> draw;
    void drawContent(Context& c, const Rect& bounds) const override {
        // The renderer has to make its context current before calling this, because drawing code
        // may ask for the current context instead of using the parameter, as the `custom_dot`
        // scene does.
        ASSERT_EQ(graphics::currentContext(), &c);
        draw(c, bounds);
    }
};

// Asks the renderer to blur what lies behind it and to lay a white tint of 30 percent over the
// result.
class BlurView : public View, public BlursBackground {
public:
    double blurRadius() const override { return 3; }
    Color blurTint() const override { return Color::rgba(1, 1, 1, 0.3); }
};

// Passing `std::nullopt` gives a view without a background, for scenes where only the border, the
// contents or the children should show.
std::shared_ptr<View> box(const Rect& frame, std::optional<Color> color) {
    auto v = View::make(frame);
    v->setBackgroundColor(color);
    return v;
}

Image checkerImage() {  // 4 x 2 pixels: red/blue checks
    Bitmap b = *Bitmap::make(4, 2, graphics::PixelFormat::Rgba);
    // The colour follows the parity of x + y: (0, 0) is red, (1, 0) and (0, 1) are blue. Values
    // are written as 0xAARRGGBB.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) b.setPixel(x, y, (x + y) % 2 ? 0xFF0000FFu : 0xFFFF0000u);
    return Image(b, 1.0);
}

// The scale is 1, so a pixel is a point: the default image is 2 x 2 points, and anything larger on
// screen has been stretched.
Image solidImage(uint32_t argb, int w = 2, int h = 2) {
    Bitmap b = *Bitmap::make(w, h, graphics::PixelFormat::Rgba);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.setPixel(x, y, argb);
    return Image(b, 1.0);
}

// A button with a title on a stretched background image, optionally highlighted.
std::shared_ptr<Button> sampleButton(bool highlighted) {
    auto button = Button::make(ButtonType::Custom, {4, 4, 52, 22});
    // Zero insets leave no fixed edges, so the whole image stretches over the button.
    button->setBackgroundImage(solidImage(0xFF3366CCu).resizable({0, 0, 0, 0}));
    button->setTitle(std::string("Go"));
    button->titleLabel()->setFont(graphics::Font::systemFont(12));
    button->setHighlighted(highlighted);
    // Places the title and the images now, so the button is ready to be drawn even when it is
    // rendered as a root of its own.
    button->layoutIfNeeded();
    return button;
}

// A text field showing `text` (secure or not) on a white root.
std::shared_ptr<View> fieldScene(const std::string& text, bool secure) {
    auto root = box({0, 0, 80, 24}, Color::rgba(1, 1, 1));
    auto field = TextField::make({2, 2, 76, 20});
    field->setBorderStyle(TextBorderStyle::RoundedRect);
    field->setFont(graphics::Font::systemFont(12));
    field->setSecureTextEntry(secure);
    field->setText(text);
    root->addSubview(field);
    return root;
}

// Builds the arc with the graphics path, which knows centre, radius and angles, and copies its
// elements into the path type that shape layers take.
BezierPath arcPath(Point c, double r, double a0, double a1) {
    graphics::Path p;
    p.arc(c, r, a0, a1);
    BezierPath b;
    for (const auto& e : p.elements()) {
        if (e.op == graphics::Path::Op::Move) b.moveTo(e.points[0]);
        else if (e.op == graphics::Path::Op::Line) b.lineTo(e.points[0]);
        else if (e.op == graphics::Path::Op::Curve) b.curveTo(e.points[2], e.points[0], e.points[1]);
    }
    return b;
}

// The name is also the file name of the golden, so renaming a scene needs its PNG renamed too. The
// scale is in pixels per point.
struct Scene {
    const char* name;
    double scale;
    std::function<std::shared_ptr<View>(testing::TestEnvironment&)> build;
};

// Fully opaque colours, so that tests can compare whole pixels: the green's 0.8 becomes 204, which
// is the 0xCC in 0xFF00CC00.
const Color kRed = Color::rgba(1, 0, 0), kGreen = Color::rgba(0, 0.8, 0), kBlue = Color::rgba(0, 0, 1),
            kWhite = Color::rgba(1, 1, 1), kGrey = Color::rgba(0.2, 0.2, 0.2);

// The order is part of the contract: `SemanticsBehindTheGoldens` takes entries 0, 1, 2 and 10 by
// index, so new scenes belong at the end. Every call returns the builders only; a tree exists once
// `build` has run.
std::vector<Scene> scenes() {
    return {
        {"borders", 2,
         [](auto&) {
             auto root = box({0, 0, 40, 30}, kWhite);
             auto v = box({5, 5, 30, 20}, kRed);
             v->layer()->setBorderWidth(2);
             v->layer()->setBorderColor(kBlue);
             v->layer()->setCornerRadius(6);
             root->addSubview(v);
             auto hair = box({5, 27, 30, 2}, std::nullopt);
             hair->layer()->setBorderWidth(0.5);  // one physical pixel at scale 2
             hair->layer()->setBorderColor(kGrey);
             root->addSubview(hair);
             return root;
         }},
        {"corner_clipping", 2,
         [](auto&) {
             auto root = box({0, 0, 40, 40}, kWhite);
             auto clip = box({5, 5, 30, 30}, kBlue);
             clip->layer()->setCornerRadius(12);
             clip->setClipsToBounds(true);
             // Starts outside the clipping view and is wider than it, so in the clip's own
             // coordinates it covers everything down to y = 15. The green therefore meets both
             // upper rounded corners, and the lower half stays blue.
             clip->addSubview(box({-10, -10, 60, 25}, kGreen));
             root->addSubview(clip);
             return root;
         }},
        {"group_opacity", 2,
         [](auto&) {
             auto root = box({0, 0, 40, 30}, kWhite);
             auto group = box({0, 0, 40, 30}, std::nullopt);
             // The alpha sits on the parent, so its children have to be drawn together first and
             // faded as one picture.
             group->setAlpha(0.5);
             group->addSubview(box({5, 5, 20, 20}, kRed));
             group->addSubview(box({15, 5, 20, 20}, kRed));  // the overlap is no darker
             root->addSubview(group);
             return root;
         }},
        {"rotation", 2,
         [](auto&) {
             auto root = box({0, 0, 40, 40}, kWhite);
             auto v = box({10, 10, 20, 20}, kBlue);
             // The turned square measures about 28.3 points from corner to corner, which still
             // fits the 40-point root.
             v->setTransform(AffineTransform::rotation(M_PI / 4));
             root->addSubview(v);
             return root;
         }},
        {"content_modes", 2,
         [](auto&) {
             auto root = box({0, 0, 60, 20}, kWhite);
             // The 4 x 2 image in a 16 x 16 view gives three different sizes: 16 x 8 when fitted,
             // 32 x 16 when filling and 4 x 2 when centred. The grey background shows where the
             // image does not reach.
             ContentMode modes[] = {ContentMode::ScaleAspectFit, ContentMode::ScaleAspectFill, ContentMode::Center};
             for (int i = 0; i < 3; ++i) {
                 auto v = box({2.0 + i * 20, 2, 16, 16}, kGrey);
                 v->setContentMode(modes[i]);
                 setLayerContents(*v->layer(), checkerImage());
                 root->addSubview(v);
             }
             return root;
         }},
        {"stretched_pixel", 2,
         [](auto&) {
             auto root = box({0, 0, 40, 20}, kWhite);
             auto v = box({4, 4, 32, 12}, std::nullopt);
             Bitmap one = *Bitmap::make(1, 1, graphics::PixelFormat::Rgba);
             one.setPixel(0, 0, graphics::premultiply(0, 128, 255, 255));
             // A single pixel stretched to 32 x 12 points must stay one even colour, with no
             // fading towards its edges.
             setLayerContents(*v->layer(), Image(one).resizable({0, 0, 0, 0}));
             root->addSubview(v);
             return root;
         }},
        {"chinese_text", 2,
         [](auto&) {
             auto root = box({0, 0, 60, 50}, kWhite);
             auto text = View::create<DrawingView>();
             text->setFrame({2, 2, 56, 46});
             text->draw = [](Context& c, const Rect& bounds) {
                 graphics::TextStyle style;
                 style.font = graphics::Font::systemFont(12);
                 // Chinese and Latin text in a width of 56 points has to wrap, which covers line
                 // breaks between characters that have no spaces.
                 graphics::drawText(c, "中文换行测试 Quendle", bounds, style);
             };
             root->addSubview(text);
             return root;
         }},
        {"custom_dot", 2,
         [](auto&) {
             auto root = box({0, 0, 20, 20}, kWhite);
             auto dot = View::create<DrawingView>();
             dot->setFrame({0, 0, 20, 20});
             dot->draw = [](Context&, const Rect& bounds) {
                 // Draws through the current context and leaves the parameter unused, to cover
                 // that second way of reaching the canvas.
                 auto* c = graphics::currentContext();
                 c->setFillColor(kRed);
                 c->fillEllipse(bounds.insetBy(5, 5));
             };
             root->addSubview(dot);
             return root;
         }},
        {"shape_arc", 2,
         [](auto&) {
             auto root = box({0, 0, 30, 30}, kWhite);
             auto shape = ShapeLayer::make();
             shape->setFrame({0, 0, 30, 30});
             // A full turn that starts at the top, at -90 degrees, and ends at 270. With the
             // stroke end at 0.75 below, only three quarters of the ring are drawn.
             shape->setPath(arcPath({15, 15}, 10, -M_PI / 2, 3 * M_PI / 2));
             shape->setFillColor(std::nullopt);
             shape->setStrokeColor(kBlue);
             shape->setLineWidth(3);
             shape->setStrokeEnd(0.75);
             root->layer()->addSublayer(shape);
             return root;
         }},
        {"blur_view", 2,
         [](auto&) {
             auto root = box({0, 0, 40, 20}, kWhite);
             // Stripes 2.5 points wide, one every 5 points, cover the whole width. The blur lies
             // over the right half only, so the golden holds both sharp and blurred stripes.
             for (int i = 0; i < 8; ++i) root->addSubview(box({i * 5.0, 0, 2.5, 20}, kBlue));
             auto blur = View::create<BlurView>();
             blur->setFrame({20, 0, 20, 20});
             root->addSubview(blur);
             return root;
         }},
        {"alert_fade", 2,
         [](testing::TestEnvironment& env) {
             auto root = box({0, 0, 40, 30}, kWhite);
             auto alert = box({5, 5, 30, 20}, kGrey);
             alert->layer()->setCornerRadius(4);
             root->addSubview(alert);
             // The alpha is set to 0 straight away inside the animation, yet the render must show
             // the value of the moment. The result depends on the environment's clock, so the same
             // `env` has to stay alive until the rendering is done.
             View::animate(0.2, [&] { alert->setAlpha(0); });
             env.advance(0.1);  // half way through the fade
             return root;
         }},
        {"scale_three", 3,
         [](auto&) {
             auto root = box({0, 0, 20, 20}, kWhite);
             auto v = box({2, 2, 16, 16}, kGreen);  // on whole pixels: the border is one crisp pixel
             // A third of a point is one pixel at scale 3, and the view's edge at 2 points falls
             // on pixel 6.
             v->layer()->setBorderWidth(1.0 / 3);
             v->layer()->setBorderColor(kRed);
             root->addSubview(v);
             return root;
         }},
        {"label", 2,
         [](auto&) {
             auto root = box({0, 0, 80, 60}, kWhite);
             auto left = Label::make({2, 2, 76, 16}, "Left");
             left->setFont(graphics::Font::systemFont(12));
             auto centre = Label::make({2, 18, 76, 16}, "Centre");
             centre->setFont(graphics::Font::boldSystemFont(12));
             centre->setTextAlignment(TextAlignment::Center);
             centre->setTextColor(kBlue);
             auto cut = Label::make({2, 34, 76, 24}, "A long line that is cut at its tail");
             cut->setFont(graphics::Font::systemFont(10));
             // The text is longer than two lines of this width, so the second line has to end in a
             // cut.
             cut->setNumberOfLines(2);
             for (auto& l : {left, centre, cut}) root->addSubview(l);
             return root;
         }},
        {"button_normal", 2,
         [](auto&) {
             auto root = box({0, 0, 60, 30}, kWhite);
             root->addSubview(sampleButton(false));
             return root;
         }},
        {"button_highlighted", 2,
         [](auto&) {
             auto root = box({0, 0, 60, 30}, kWhite);
             root->addSubview(sampleButton(true));
             return root;
         }},
        {"image_view_frame", 2,
         [](testing::TestEnvironment& env) {
             auto root = box({0, 0, 30, 20}, kWhite);
             auto image = ImageView::make(Rect{5, 2, 20, 16});
             image->setImage(solidImage(0xFF000000u));
             image->setContentMode(ContentMode::ScaleAspectFit);
             // Three frames in 0.3 s last 0.1 s each, so 0.15 s falls in the middle of the second,
             // the green 4 x 2 image. Fitted into 20 x 16 points it measures 20 x 10, which tells
             // it apart from the black image set above.
             image->setAnimationImages(
                 {checkerImage(), solidImage(0xFF00CC00u, 4, 2), solidImage(0xFFFF0000u)});
             image->setAnimationDuration(0.3);
             image->startAnimating();
             env.advance(0.15);  // the second frame, fitted
             root->addSubview(image);
             return root;
         }},
        {"text_field", 2,
         [](auto&) {
             auto root = box({0, 0, 80, 48}, Color::rgba(0.9, 0.9, 0.9));
             // Two states side by side: an empty field that shows its placeholder and a filled one
             // with the other border style.
             auto hint = TextField::make({2, 2, 76, 20});
             hint->setBorderStyle(TextBorderStyle::RoundedRect);
             hint->setFont(graphics::Font::systemFont(12));
             hint->setPlaceholder("Name");
             auto typed = TextField::make({2, 26, 76, 20});
             typed->setBorderStyle(TextBorderStyle::Line);
             typed->setFont(graphics::Font::systemFont(12));
             typed->setText("Typed");
             root->addSubview(hint);
             root->addSubview(typed);
             return root;
         }},
        {"secure_field", 2, [](auto&) { return fieldScene("Secret1", true); }},
        {"text_view", 2,
         [](auto&) {
             auto root = box({0, 0, 60, 50}, kWhite);
             auto text = TextView::make({0, 0, 60, 50});
             text->setText("Several words wrap onto lines");
             root->addSubview(text);
             return root;
         }},
        {"small_controls", 2,
         [](auto&) {
             auto root = box({0, 0, 120, 110}, kGrey);
             auto off = Switch::make({2, 2, 51, 31});
             auto on = Switch::make({60, 2, 51, 31});
             on->setOn(true);
             auto slider = Slider::make({2, 36, 116, 31});
             slider->setValue(0.25f);
             auto progress = ProgressView::make();
             progress->setFrame({4, 72, 112, 2});
             progress->setProgress(0.6f);
             auto pages = PageControl::make({2, 76, 60, 30});
             pages->setNumberOfPages(3);
             pages->setCurrentPage(1);
             auto spinner = ActivityIndicatorView::make(ActivityIndicatorViewStyle::White);
             spinner->setFrame({80, 80, 20, 20});
             spinner->startAnimating();
             // The common base type lets one loop add controls of different classes.
             std::vector<std::shared_ptr<View>> all{off, on, slider, progress, pages, spinner};
             for (const auto& v : all) root->addSubview(v);
             return root;
         }},
        {"effect_view", 2,
         [](auto&) {
             auto root = box({0, 0, 40, 20}, kWhite);
             for (int i = 0; i < 8; ++i) root->addSubview(box({i * 5.0, 0, 2.5, 20}, kBlue));
             // Uses the same stripes as `blur_view`, so the two goldens differ only by the style
             // of the view on the right half.
             root->addSubview(VisualEffectView::make(BlurEffect{BlurEffectStyle::Dark}, {20, 0, 20, 20}));
             return root;
         }},
        {"cell_separator", 2,
         [](auto&) {
             auto root = box({0, 0, 60, 20}, kWhite);
             auto cell = TableViewCell::make(TableViewCellStyle::Default, "");
             cell->setFrame({0, 0, 60, 20});
             cell->contentView()->setBackgroundColor(kGreen);  // the line lies over the content
             root->addSubview(cell);
             return root;
         }},
    };
}

// A file that cannot be opened yields an empty vector, not an error. The golden test relies on the
// decoder turning that down and then reports the golden as missing.
std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(RenderGoldens, SmallScenesMatchTheirGoldens) {
    // With the value 1 the test writes the goldens instead of comparing with them.
    const char* update = std::getenv("QUENDLE_UPDATE_GOLDENS");
    for (const auto& scene : scenes()) {
        SCOPED_TRACE(scene.name);
        // A new environment for each scene keeps the time one scene has advanced from reaching the
        // next.
        testing::TestEnvironment env;
        auto root = scene.build(env);
        RenderOptions options;
        options.scale = scene.scale;
        Image first = renderView(*root, options), second = renderView(*root, options);
        ASSERT_FALSE(first.isNull());
        EXPECT_EQ(*first.bitmap(), *second.bitmap()) << "renders must repeat to the byte";
        // Into a reused frame buffer, drawn twice: the same bytes again.
        auto frame = Context::make(root->bounds().size, scene.scale);
        // Drawing twice into one buffer shows that a render starts from a cleared frame. If old
        // pixels stayed, translucent edges would be blended over themselves and grow denser.
        renderView(*root, *frame);
        renderView(*root, *frame);
        EXPECT_EQ(frame->bitmap(), *first.bitmap());
        std::string path = testsupport::testPath("RENDER_GOLDENS") + "/" + scene.name + ".png";
        // Reached only after the repeat checks, so these run in update mode as well. The
        // comparison with the golden is all that is skipped.
        if (update && std::string(update) == "1") {
            ASSERT_TRUE(Screenshot::write(path, first));
            continue;
        }
        auto golden = graphics::decodePng(readAll(path));
        ASSERT_TRUE(golden) << "missing golden " << path << " (QUENDLE_UPDATE_GOLDENS=1 writes it)";
        // The sizes are asserted before the loops, which read both bitmaps with the golden's
        // coordinates and would otherwise run outside the smaller one.
        ASSERT_EQ(golden->width(), first.pixelWidth());
        ASSERT_EQ(golden->height(), first.pixelHeight());
        int worst = 0;
        for (int y = 0; y < golden->height(); ++y)
            for (int x = 0; x < golden->width(); ++x) {
                uint32_t a = golden->pixel(x, y), b = first.bitmap()->pixel(x, y);
                // Compares the four 8-bit channels one by one and keeps the largest difference in
                // the picture. The casts to `int` matter: unsigned subtraction would wrap for a
                // darker pixel. Values of 0x12 and 0x15 differ by 3, which is just accepted.
                for (int s = 0; s < 32; s += 8) worst = std::max(worst, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
            }
        EXPECT_LE(worst, 3) << "differs from " << path;
    }
}

// Reads a pixel of a rendered image as 0xAARRGGBB premultiplied.
uint32_t at(const Image& image, int x, int y) { return image.bitmap()->pixel(x, y); }

// States in single pixels what the goldens only show as pictures. At scale 2 a pixel is half a
// point, so pixel (40, 20) is point (20, 10).
TEST(Renderer, SemanticsBehindTheGoldens) {
    testing::TestEnvironment env;
    RenderOptions options;
    options.scale = 2;
    // Group opacity: the overlap of two half-transparent children equals either alone.
    auto group = scenes()[2].build(env);
    Image g = renderView(*group, options);
    // The three pixels are points 7, 20 and 30 across: the first child alone, the overlap from 15
    // to 25, and the second child alone. Fading each child by itself would make the overlap
    // denser, 0.75 instead of 0.5.
    EXPECT_EQ(at(g, 14, 20), at(g, 40, 20));
    EXPECT_EQ(at(g, 40, 20), at(g, 60, 20));
    EXPECT_NE(at(g, 40, 20), 0xFFFFFFFFu);

    // The fade at 0.1 s of 0.2 s shows the alert at half alpha over white.
    auto fade = scenes()[10].build(env);
    uint32_t mid = at(renderView(*fade, options), 40, 30);
    // The grey's red channel is 0.2 * 255 = 51, and half of it over white gives (51 + 255) / 2 =
    // 153.
    EXPECT_NEAR(double((mid >> 16) & 0xFF), (0.2 * 255 + 255) / 2, 2);
    // Brings the clock to 0.3 s, past the end of the 0.2 s fade, so the same tree must now show
    // plain white.
    env.advance(0.2);
    EXPECT_EQ(at(renderView(*fade, options), 40, 30), 0xFFFFFFFFu);

    // Corner clipping: the clipped child does not reach the rounded corner.
    auto clip = scenes()[1].build(env);
    Image c = renderView(*clip, options);
    // Pixel (11, 11) is inside the view's square, which starts at pixel 10, but beyond the
    // rounding of 12 points. The next check, well inside the clip, shows that the child is drawn
    // at all.
    EXPECT_EQ(at(c, 11, 11), 0xFFFFFFFFu);
    EXPECT_EQ(at(c, 40, 20), 0xFF00CC00u);

    // The border lies inside the bounds: the pixel just outside stays white.
    auto borders = scenes()[0].build(env);
    Image b = renderView(*borders, options);
    // The view's left edge is at 5 points, so pixel 10 is its first and already belongs to the
    // blue border.
    EXPECT_EQ(at(b, 9, 30), 0xFFFFFFFFu);
    EXPECT_EQ(at(b, 10, 30), 0xFF0000FFu);
}

// The scene's root rendered at scale 2, by name.
Image renderScene(testing::TestEnvironment& env, const std::string& name) {
    for (const auto& scene : scenes())
        if (scene.name == name) {
            RenderOptions options;
            options.scale = scene.scale;
            return renderView(*scene.build(env), options);
        }
    // `ADD_FAILURE` marks the test as failed without returning, so a null image is still handed
    // back. A caller that reads pixels from it must ask for a name that exists.
    ADD_FAILURE() << "no scene " << name;
    return {};
}

TEST(ControlLooks, SecureFieldsShowBulletsOnly) {
    testing::TestEnvironment env;
    RenderOptions options;
    options.scale = 2;
    Image secure = renderView(*fieldScene("Secret1", true), options);
    // Exactly what a plain field showing seven bullets shows: nothing of the secret's glyphs.
    Image bullets = renderView(*fieldScene("\u2022\u2022\u2022\u2022\u2022\u2022\u2022", false), options);
    EXPECT_EQ(*secure.bitmap(), *bullets.bitmap());
    // The two inequalities give the equality above its meaning: glyphs and bullets do look
    // different, and the field is not simply blank.
    EXPECT_NE(*secure.bitmap(), *renderView(*fieldScene("Secret1", false), options).bitmap());
    EXPECT_NE(*secure.bitmap(), *renderView(*fieldScene("", true), options).bitmap()) << "the bullets show";
}

TEST(ControlLooks, ButtonsDrawTheirState) {
    testing::TestEnvironment env;
    Image normal = renderScene(env, "button_normal"), highlighted = renderScene(env, "button_highlighted");
    // Pixel (12, 12) is point (6, 6), just inside the button's corner at (4, 4) and clear of the
    // centred title.
    uint32_t plain = at(normal, 12, 12), dark = at(highlighted, 12, 12);
    EXPECT_EQ(plain, 0xFF3366CCu) << "the background image fills the button";
    EXPECT_LT(dark & 0xFF, plain & 0xFF) << "highlighted without an image of its own: darkened";
    EXPECT_EQ(at(highlighted, 4, 4), 0xFFFFFFFFu) << "nothing outside the button";
    // A highlighted background of its own is shown as it is.
    auto own = sampleButton(true);
    own->setBackgroundImage(solidImage(0xFFFF0000u), ControlState::Highlighted);
    RenderOptions options;
    options.scale = 2;
    // Here the button is the root itself, so pixel (4, 4) lies inside it. In the scenes the same
    // pixel falls in the white margin.
    EXPECT_EQ(at(renderView(*own, options), 4, 4), 0xFFFF0000u);
    own->setHighlighted(false);
    EXPECT_EQ(at(renderView(*own, options), 4, 4), 0xFF3366CCu);
    // An image of no highlighted state darkens too.
    auto icon = Button::make(ButtonType::Custom, {0, 0, 20, 20});
    icon->setImage(solidImage(0xFFFFFFFFu, 10, 10));
    icon->layoutIfNeeded();
    // The 10 x 10 image sits in the middle of a 20 x 20 button, so pixel (20, 20) hits it and
    // pixel (1, 1) hits empty, transparent background.
    EXPECT_EQ(at(renderView(*icon, options), 20, 20), 0xFFFFFFFFu);
    icon->setHighlighted(true);
    EXPECT_LT(at(renderView(*icon, options), 20, 20) & 0xFF, 0xFFu);
    EXPECT_EQ(at(renderView(*icon, options), 1, 1), 0u) << "only the image darkens";
}

TEST(ControlLooks, ImageViewsShowTheFrameOfTheMoment) {
    testing::TestEnvironment env;
    auto image = ImageView::make(Rect{0, 0, 4, 4});
    image->setImage(solidImage(0xFF000000u));
    image->setAnimationImages({solidImage(0xFFFF0000u), solidImage(0xFF00FF00u), solidImage(0xFF0000FFu)});
    // Shared by three images, this shows each for 0.1 s.
    image->setAnimationDuration(0.3);
    image->setAnimationRepeatCount(1);
    RenderOptions options;
    options.scale = 1;
    EXPECT_EQ(at(renderView(*image, options), 1, 1), 0xFF000000u) << "the image while not animating";
    image->startAnimating();
    // The frames in turn, then the image again once the one repeat is over.
    for (auto [t, colour] :
         {std::pair{0.05, 0xFFFF0000u}, {0.1, 0xFF00FF00u}, {0.1, 0xFF0000FFu}, {0.1, 0xFF000000u}}) {
        // The times are steps, not moments: the clock reads 0.05, 0.15, 0.25 and 0.35 s. The first
        // three fall in the middle of a frame, away from the changes, and the last lies past the
        // single run of 0.3 s.
        env.advance(t);
        EXPECT_EQ(at(renderView(*image, options), 1, 1), colour) << "after " << t;
    }
}

TEST(ControlLooks, NamedImagesComeFromPngFilesInTheBundleOrItsImagesFolder) {
    testing::TestEnvironment env;
    Screen::mainScreen()->reset();  // scale 2
    // The process id keeps test runs that overlap on one machine out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("render-bundle-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The two files differ in colour, so the pixel read later tells which one was loaded.
    for (auto [file, argb] : {std::pair{"Dot.png", 0xFFFF0000u}, {"Dot@2x.png", 0xFF00FF00u}}) {
        auto png = graphics::encodePng(*solidImage(argb, 4, 4).bitmap());
        std::ofstream(dir / file, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }
    // The build's pictures live in the bundle's Images folder.
    std::filesystem::create_directories(dir / "Images");
    auto arrow = graphics::encodePng(*solidImage(0xFF0000FFu, 6, 4).bitmap());
    std::ofstream(dir / "Images" / "Arrow@3x.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(arrow.data()), std::streamsize(arrow.size()));
    // Not PNG pictures under PNG names: a JPEG and text.
    const char jpeg[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00";
    // Written with an explicit length because the bytes contain zeros. The 1 taken off is the
    // terminator that the compiler adds to the literal.
    std::ofstream(dir / "Images" / "Photo@2x.png", std::ios::binary).write(jpeg, sizeof jpeg - 1);
    std::ofstream(dir / "Images" / "Note@2x.png") << "not a picture";
    std::vector<std::string> console;
    // The sink refers to a local vector, so it has to be taken away before the test returns.
    Console::setSink([&](const std::string& m) { console.push_back(m); });
    Bundle::setMainBundle(Bundle::bundleWithPath(dir.string()));
    // Clears what earlier lookups have left behind, so the names are looked up in the bundle set
    // just above.
    resetImageCatalog();
    Image dot = imageNamed("Dot.png");
    ASSERT_FALSE(dot.isNull());
    EXPECT_EQ(dot.scale(), 2) << "the file for the screen's scale";
    // Four pixels at scale 2 are two points. The name below comes back without its extension.
    EXPECT_EQ(dot.size(), (Size{2, 2}));
    EXPECT_EQ(dot.name(), "Dot");
    EXPECT_EQ(dot.bitmap()->pixel(0, 0), 0xFF00FF00u);
    // Only a file for scale 3 exists. The image keeps that scale instead of taking the screen's,
    // so its 6 x 4 pixels measure 2 x 4/3 points.
    Image arrow3 = imageNamed("Arrow");
    ASSERT_FALSE(arrow3.isNull());
    EXPECT_EQ(arrow3.scale(), 3) << "the nearest scale there is";
    EXPECT_EQ(arrow3.size(), (Size{2, 4.0 / 3}));
    EXPECT_TRUE(imageNamed("Photo").isNull());
    EXPECT_TRUE(imageNamed("Note.png").isNull());
    // The same picture as `Note.png` above. The messages below hold one refusal and one "not
    // found" for the pair, so the failure has to be remembered under the name without its
    // extension.
    EXPECT_TRUE(imageNamed("Note").isNull()) << "refused once, and not read again";
    EXPECT_TRUE(imageNamed("Missing").isNull());
    // A file named Dot does exist, but a name that steps out of a folder must not lead to it.
    EXPECT_TRUE(imageNamed("../Dot").isNull());
    const std::string images = (dir / "Images").string();
    // `ElementsAre` fixes the number and the order of the messages, so a second read of a refused
    // file or a repeated complaint would fail here.
    EXPECT_THAT(console, ::testing::ElementsAre("image refused: " + images + "/Photo@2x.png is not a PNG picture",
                                                "image not found: Photo",
                                                "image refused: " + images + "/Note@2x.png is not a PNG picture",
                                                "image not found: Note", "image not found: Missing",
                                                "image not found: ../Dot"));
    // Undoes the shared settings, then resets the catalog once more so that no image of the
    // deleted folder is served to a later test.
    Console::setSink(nullptr);
    Bundle::setMainBundle(nullptr);
    resetImageCatalog();
    std::filesystem::remove_all(dir);
}

TEST(Renderer, ScreenComposesWindowsByLevel) {
    testing::TestEnvironment env;
    Screen::mainScreen()->reset();  // 375 x 667 at scale 2
    auto alert = Window::make({0, 0, 100, 100});
    alert->setWindowLevel(kWindowLevelAlert);
    alert->setBackgroundColor(kBlue);
    alert->makeKeyAndVisible();
    auto main = Window::make({50, 50, 100, 100});  // shown later, but lower
    main->setBackgroundColor(kRed);
    main->makeKeyAndVisible();
    RenderOptions options;
    // One pixel per point, whatever the screen's own scale, so the coordinates below can be read
    // as points.
    options.scale = 1;
    Image screen = renderScreen(options);
    ASSERT_EQ(screen.size(), (Size{375, 667}));
    // The windows overlap from 50 to 100. Point 120 lies in the lower window only, and point 200
    // in neither, where the render stays transparent.
    EXPECT_EQ(at(screen, 75, 75), 0xFF0000FFu);   // the alert window is in front
    EXPECT_EQ(at(screen, 120, 120), 0xFFFF0000u);
    EXPECT_EQ(at(screen, 200, 200), 0u);
    // Takes the windows off the screen, so that later tests which render the whole screen do not
    // find them.
    alert->setHidden(true);
    main->setHidden(true);
}

// A screenshot of the screen shows the display's black where no window draws (the corners a window
// leaves while it turns with the interface), never a transparent hole that a viewer shows white.
TEST(Screenshots, TheScreensShotIsBlackWhereNoWindowDraws) {
    testing::TestEnvironment env;
    TemporaryAppContainer container;
    Screen::mainScreen()->reset();
    auto main = Window::make({50, 50, 100, 100});
    main->setBackgroundColor(kRed);
    main->makeKeyAndVisible();
    const std::string path = container.container().documentsPath() + "/screen.png";
    std::string error;
    ASSERT_TRUE(Screenshot::writeScreen(path, &error)) << error;
    auto back = graphics::decodePng(readAll(path));
    ASSERT_TRUE(back);
    // The factor 2 is the screen's scale, written out so that the points can be read: (100, 100)
    // is inside the window, (300, 400) outside. The second must be opaque black, where
    // `renderScreen` itself leaves 0.
    EXPECT_EQ(back->pixel(2 * 100, 2 * 100), 0xFFFF0000u);
    EXPECT_EQ(back->pixel(2 * 300, 2 * 400), 0xFF000000u);
    main->setHidden(true);
}

TEST(Screenshots, WriteAtomicallyAndDecodeToTheSamePixels) {
    testing::TestEnvironment env;
    TemporaryAppContainer container;
    auto root = scenes()[0].build(env);
    Image image = renderView(*root, {});
    std::string dir = container.container().documentsPath();
    std::string path = dir + "/shot.png";
    std::string error;
    ASSERT_TRUE(Screenshot::write(path, image, &error)) << error;
    auto back = graphics::decodePng(readAll(path));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *image.bitmap());
    // The shot is the only entry in the folder, so whatever the writer used on the way has been
    // renamed or removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary left
    // A missing folder is not created: the write fails and fills in the error.
    EXPECT_FALSE(Screenshot::write(dir + "/missing/shot.png", image, &error));
    EXPECT_FALSE(error.empty());
    // A null image is refused as well, even though the path is a good one.
    EXPECT_FALSE(Screenshot::write(path, Image(), &error));
}

}  // namespace
}  // namespace platform::ui
