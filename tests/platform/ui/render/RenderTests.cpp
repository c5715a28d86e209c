#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/graphics/Codecs.h"
#include "platform/graphics/Text.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/render/Renderer.h"

namespace platform::ui {
namespace {

using graphics::Bitmap;
using graphics::Context;
using graphics::Image;

// A custom view drawing through the current context.
class DrawingView : public View, public DrawsContent {
public:
    std::function<void(Context&, const Rect&)> draw;
    void drawContent(Context& c, const Rect& bounds) const override {
        ASSERT_EQ(graphics::currentContext(), &c);
        draw(c, bounds);
    }
};

class BlurView : public View, public BlursBackground {
public:
    double blurRadius() const override { return 3; }
    Color blurTint() const override { return Color::rgba(1, 1, 1, 0.3); }
};

std::shared_ptr<View> box(const Rect& frame, std::optional<Color> color) {
    auto v = View::make(frame);
    v->setBackgroundColor(color);
    return v;
}

Image checkerImage() {  // 4 x 2 pixels: red/blue checks
    Bitmap b = *Bitmap::make(4, 2, graphics::PixelFormat::Rgba);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) b.setPixel(x, y, (x + y) % 2 ? 0xFF0000FFu : 0xFFFF0000u);
    return Image(b, 1.0);
}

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

struct Scene {
    const char* name;
    double scale;
    std::function<std::shared_ptr<View>(testing::TestEnvironment&)> build;
};

const Color kRed = Color::rgba(1, 0, 0), kGreen = Color::rgba(0, 0.8, 0), kBlue = Color::rgba(0, 0, 1),
            kWhite = Color::rgba(1, 1, 1), kGrey = Color::rgba(0.2, 0.2, 0.2);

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
             clip->addSubview(box({-10, -10, 60, 25}, kGreen));
             root->addSubview(clip);
             return root;
         }},
        {"group_opacity", 2,
         [](auto&) {
             auto root = box({0, 0, 40, 30}, kWhite);
             auto group = box({0, 0, 40, 30}, std::nullopt);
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
             v->setTransform(AffineTransform::rotation(M_PI / 4));
             root->addSubview(v);
             return root;
         }},
        {"content_modes", 2,
         [](auto&) {
             auto root = box({0, 0, 60, 20}, kWhite);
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
             View::animate(0.2, [&] { alert->setAlpha(0); });
             env.advance(0.1);  // half way through the fade
             return root;
         }},
        {"scale_three", 3,
         [](auto&) {
             auto root = box({0, 0, 20, 20}, kWhite);
             auto v = box({2, 2, 16, 16}, kGreen);  // on whole pixels: the border is one crisp pixel
             v->layer()->setBorderWidth(1.0 / 3);
             v->layer()->setBorderColor(kRed);
             root->addSubview(v);
             return root;
         }},
    };
}

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(RenderGoldens, SmallScenesMatchTheirGoldens) {
    const char* update = std::getenv("QUENDLE_UPDATE_GOLDENS");
    for (const auto& scene : scenes()) {
        SCOPED_TRACE(scene.name);
        testing::TestEnvironment env;
        auto root = scene.build(env);
        RenderOptions options;
        options.scale = scene.scale;
        Image first = renderView(*root, options), second = renderView(*root, options);
        ASSERT_FALSE(first.isNull());
        EXPECT_EQ(*first.bitmap(), *second.bitmap()) << "renders must repeat to the byte";
        // Into a reused frame buffer, drawn twice: the same bytes again.
        auto frame = Context::make(root->bounds().size, scene.scale);
        renderView(*root, *frame);
        renderView(*root, *frame);
        EXPECT_EQ(frame->bitmap(), *first.bitmap());
        std::string path = std::string(RENDER_GOLDENS) + "/" + scene.name + ".png";
        if (update && std::string(update) == "1") {
            ASSERT_TRUE(Screenshot::write(path, first));
            continue;
        }
        auto golden = graphics::decodePng(readAll(path));
        ASSERT_TRUE(golden) << "missing golden " << path << " (QUENDLE_UPDATE_GOLDENS=1 writes it)";
        ASSERT_EQ(golden->width(), first.pixelWidth());
        ASSERT_EQ(golden->height(), first.pixelHeight());
        int worst = 0;
        for (int y = 0; y < golden->height(); ++y)
            for (int x = 0; x < golden->width(); ++x) {
                uint32_t a = golden->pixel(x, y), b = first.bitmap()->pixel(x, y);
                for (int s = 0; s < 32; s += 8) worst = std::max(worst, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
            }
        EXPECT_LE(worst, 3) << "differs from " << path;
    }
}

// Reads a pixel of a rendered image as 0xAARRGGBB premultiplied.
uint32_t at(const Image& image, int x, int y) { return image.bitmap()->pixel(x, y); }

TEST(Renderer, SemanticsBehindTheGoldens) {
    testing::TestEnvironment env;
    RenderOptions options;
    options.scale = 2;
    // Group opacity: the overlap of two half-transparent children equals either alone.
    auto group = scenes()[2].build(env);
    Image g = renderView(*group, options);
    EXPECT_EQ(at(g, 14, 20), at(g, 40, 20));
    EXPECT_EQ(at(g, 40, 20), at(g, 60, 20));
    EXPECT_NE(at(g, 40, 20), 0xFFFFFFFFu);

    // The fade at 0.1 s of 0.2 s shows the alert at half alpha over white.
    auto fade = scenes()[10].build(env);
    uint32_t mid = at(renderView(*fade, options), 40, 30);
    EXPECT_NEAR(double((mid >> 16) & 0xFF), (0.2 * 255 + 255) / 2, 2);
    env.advance(0.2);
    EXPECT_EQ(at(renderView(*fade, options), 40, 30), 0xFFFFFFFFu);

    // Corner clipping: the clipped child does not reach the rounded corner.
    auto clip = scenes()[1].build(env);
    Image c = renderView(*clip, options);
    EXPECT_EQ(at(c, 11, 11), 0xFFFFFFFFu);
    EXPECT_EQ(at(c, 40, 20), 0xFF00CC00u);

    // The border lies inside the bounds: the pixel just outside stays white.
    auto borders = scenes()[0].build(env);
    Image b = renderView(*borders, options);
    EXPECT_EQ(at(b, 9, 30), 0xFFFFFFFFu);
    EXPECT_EQ(at(b, 10, 30), 0xFF0000FFu);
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
    options.scale = 1;
    Image screen = renderScreen(options);
    ASSERT_EQ(screen.size(), (Size{375, 667}));
    EXPECT_EQ(at(screen, 75, 75), 0xFF0000FFu);   // the alert window is in front
    EXPECT_EQ(at(screen, 120, 120), 0xFFFF0000u);
    EXPECT_EQ(at(screen, 200, 200), 0u);
    alert->setHidden(true);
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
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary left
    EXPECT_FALSE(Screenshot::write(dir + "/missing/shot.png", image, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(Screenshot::write(path, Image(), &error));
}

}  // namespace
}  // namespace platform::ui
