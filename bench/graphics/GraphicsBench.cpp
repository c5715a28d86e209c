// A 375x667 screen at scale 2 (750x1334 pixels): a navigation bar with a gradient, twelve list
// cells with Chinese titles, detail texts and separators, an image and a switch.
//   Fill        - one cairo fill of the surface (the unit of the goals below)
//   HandWritten - the same screen drawn with cairo calls in one function
//   Renderer    - the view tree rendered by platform/ui/render
// Goals: the renderer within 25x the fill and 1.5x the hand-written drawing.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <string>

#include "platform/graphics/Context.h"
#include "platform/graphics/Text.h"
#include "platform/ui/View.h"
#include "platform/ui/render/Renderer.h"

namespace {

using namespace platform::graphics;
using platform::ui::View;

// Sizes are in points; kScale turns them into pixels. The twelve rows end at 64 + 12 * 44 = 592,
// which leaves the image and the switch, from about 600 on, clear of the list.
constexpr double kWidth = 375, kHeight = 667, kScale = 2, kBar = 64, kRow = 44;
// Both drawings loop over a literal 12, so the number of titles and those loops have to change
// together.
const char* kTitles[] = {"客厅盒子", "卧室盒子", "网络设置", "遥控器", "固件升级", "关于盒子",
                         "存储空间", "语言", "时间与日期", "帮助与反馈", "隐私政策", "退出登录"};

// 60 pixels are what a 30-point picture covers at scale 2, the size both drawings give it. The
// largest colour value is 59 * 4 = 236, so the casts to uint8_t do not wrap.
Image sampleImage() {
    auto b = *Bitmap::make(60, 60, PixelFormat::Rgba);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) b.setPixel(x, y, premultiply(uint8_t(x * 4), uint8_t(y * 4), 160, 255));
    return Image(b, 2);
}

// Shared by both drawings so that their text is laid out under the same rules. Alignment is left
// alone here; the bar title sets its own.
TextStyle style(double size, Color color) {
    TextStyle s;
    s.font = Font::systemFont(size);
    s.color = color;
    s.numberOfLines = 1;
    s.lineBreak = LineBreakMode::TruncateTail;
    return s;
}

// One hand-written drawing of the screen into a context.
void drawByHand(Context& c, const Image& image) {
    // Shapes go straight to cairo, while text and the image use the platform's own calls, so the
    // comparison with the renderer is about the view tree rather than about text drawing.
    cairo_t* cr = c.native();
    cairo_set_source_rgb(cr, 0x23 / 255.0, 0x21 / 255.0, 0x24 / 255.0);
    // Paints over the whole surface, which also covers the previous frame, since the context is
    // used again for every iteration.
    cairo_paint(cr);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, kBar);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.2, 0.19, 0.21);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.16, 0.15, 0.17);
    cairo_set_source(cr, g);
    cairo_rectangle(cr, 0, 0, kWidth, kBar);
    cairo_fill(cr);
    // The context holds its own reference to its source, so this gives up only the one from
    // creation; without it every frame would leak a pattern.
    cairo_pattern_destroy(g);
    drawText(c, "设备", {0, 30, kWidth, 24}, [] { auto s = style(17, Color::white(1)); s.alignment = TextAlignment::Center; return s; }());
    for (int i = 0; i < 12; ++i) {
        // Row 0 starts at 64 and row 11 at 64 + 11 * 44 = 548.
        double y = kBar + i * kRow;
        drawText(c, kTitles[i], {15, y + 12, 200, 20}, style(16, Color::white(1)));
        drawText(c, "详细信息 " + std::to_string(i + 1), {220, y + 14, 140, 18}, style(13, Color::white(0.6)));
        cairo_set_source_rgba(cr, 0.6, 0.6, 0.6, 0.15);
        // Half a point is one pixel at scale 2. In row 0 the line covers y 107.5 to 108, the last
        // pixel row of the cell.
        cairo_rectangle(cr, 15, y + kRow - 0.5, kWidth - 15, 0.5);
        cairo_fill(cr);
    }
    c.drawImage(image, {157, 600, 30, 30});
    // Drops any current point; otherwise cairo_arc would first draw a line from it to the start of
    // the arc.
    cairo_new_path(cr);
    // With y pointing down, this arc runs from the bottom over the left side to the top, and the
    // next from the top over the right side to the bottom. cairo joins them with the upper edge
    // and close_path adds the lower one, giving a pill from x 300 to 351.
    cairo_arc(cr, 300 + 15.5, 615, 15.5, M_PI / 2, 3 * M_PI / 2);
    cairo_arc(cr, 300 + 51 - 15.5, 615, 15.5, -M_PI / 2, M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.3, 0.85, 0.39);
    cairo_fill(cr);
    // The fill above has cleared the path, so the knob starts afresh. Its radius is 2 points less
    // than the pill's, so it spans x 322 to 349.
    cairo_arc(cr, 300 + 51 - 15.5, 615, 13.5, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
}

// Calls the same drawText() as the hand-written version, with the view's bounds in place of a
// fixed rectangle.
class TextView : public View, public platform::ui::DrawsContent {
public:
    std::string text;
    TextStyle textStyle;
    void drawContent(Context& c, const Rect& bounds) const override { drawText(c, text, bounds, textStyle); }
};

// Uses the colours of the hand-written bar; the gradient runs down the full height of the bounds.
class GradientView : public View, public platform::ui::DrawsContent {
public:
    void drawContent(Context& c, const Rect& bounds) const override {
        c.drawLinearGradient({{Color::rgba(0.2, 0.19, 0.21), Color::rgba(0.16, 0.15, 0.17)}, {}}, {0, 0},
                             {0, bounds.size.height});
    }
};

class SwitchView : public View, public platform::ui::DrawsContent {
public:
    void drawContent(Context& c, const Rect& b) const override {
        c.setFillColor(Color::rgba(0.3, 0.85, 0.39));
        c.fillPath(Path::roundedRect(b, b.size.height / 2));
        c.setFillColor(Color::white(1));
        // For bounds of 51 by 31 the knob starts at 51 - 31 + 2 = 22 and is 27 wide. With the view
        // placed at x 300 that is 322 to 349, as in drawByHand().
        c.fillEllipse({b.maxX() - b.size.height + 2, 2, b.size.height - 4, b.size.height - 4});
    }
};

// Builds the screen of drawByHand() as views. Positions, colours and texts are repeated rather
// than shared, so a change to one has to be made in the other or the two times stop being
// comparable.
std::shared_ptr<View> buildScreen(const Image& image) {
    auto root = View::make({0, 0, kWidth, kHeight});
    root->setBackgroundColor(Color::rgba(0x23 / 255.0, 0x21 / 255.0, 0x24 / 255.0));
    auto bar = View::create<GradientView>();
    bar->setFrame({0, 0, kWidth, kBar});
    auto title = View::create<TextView>();
    title->setFrame({0, 30, kWidth, 24});
    title->text = "设备";
    title->textStyle = style(17, Color::white(1));
    title->textStyle.alignment = TextAlignment::Center;
    bar->addSubview(title);
    root->addSubview(bar);
    for (int i = 0; i < 12; ++i) {
        // Subviews are placed relative to their cell: the title of row 3 sits at 12 inside a cell
        // at 196, which is the y + 12 = 208 of the hand-written drawing.
        auto cell = View::make({0, kBar + i * kRow, kWidth, kRow});
        auto t = View::create<TextView>();
        t->setFrame({15, 12, 200, 20});
        t->text = kTitles[i];
        t->textStyle = style(16, Color::white(1));
        auto d = View::create<TextView>();
        d->setFrame({220, 14, 140, 18});
        d->text = "详细信息 " + std::to_string(i + 1);
        d->textStyle = style(13, Color::white(0.6));
        // A plain view with a background colour is enough here, so separators do not go through
        // drawContent().
        auto separator = View::make({15, kRow - 0.5, kWidth - 15, 0.5});
        separator->setBackgroundColor(Color::rgba(0.6, 0.6, 0.6, 0.15));
        cell->addSubview(t);
        cell->addSubview(d);
        cell->addSubview(separator);
        root->addSubview(cell);
    }
    auto picture = View::make({157, 600, 30, 30});
    // The picture is handed over as layer contents, so this view needs no drawing class of its
    // own.
    platform::ui::setLayerContents(*picture->layer(), image);
    root->addSubview(picture);
    auto toggle = View::create<SwitchView>();
    // The top edge is the hand-drawn centre line less the radius, 615 - 15.5 = 599.5.
    toggle->setFrame({300, 599.5, 51, 31});
    root->addSubview(toggle);
    return root;
}

// No ratio is computed in this program; the goals are checked by comparing the times that the
// separate benchmarks report.
void Fill(benchmark::State& state) {
    auto c = Context::make({kWidth, kHeight}, kScale);
    for (auto _ : state) {
        cairo_set_source_rgb(c->native(), 0.14, 0.13, 0.14);
        cairo_paint(c->native());
        // Flushing inside the loop makes cairo finish any pending drawing within the measured
        // time; the other benchmarks that draw into a kept context do the same.
        cairo_surface_flush(cairo_get_target(c->native()));
    }
}
BENCHMARK(Fill)->Unit(benchmark::kMillisecond);

void HandWritten(benchmark::State& state) {
    Image image = sampleImage();
    // Made once outside the loop, so allocating the surface is not part of the measured time.
    auto c = Context::make({kWidth, kHeight}, kScale);
    for (auto _ : state) {
        drawByHand(*c, image);
        cairo_surface_flush(cairo_get_target(c->native()));
    }
}
BENCHMARK(HandWritten)->Unit(benchmark::kMillisecond);

// Into one frame buffer drawn again and again, as the fill and the hand-written drawing are.
void Renderer(benchmark::State& state) {
    Image image = sampleImage();
    // The tree is built once and rendered unchanged in every iteration, so building views is not
    // measured.
    auto root = buildScreen(image);
    auto c = Context::make({kWidth, kHeight}, kScale);
    for (auto _ : state) {
        platform::ui::renderView(*root, *c, 0);
        cairo_surface_flush(cairo_get_target(c->native()));
    }
}
BENCHMARK(Renderer)->Unit(benchmark::kMillisecond);

// A new image each time (screenshots): adds a fresh 4 MB bitmap, whose first touch of every page is
// what dominates on a virtual machine.
void RendererNewImage(benchmark::State& state) {
    Image image = sampleImage();
    auto root = buildScreen(image);
    platform::ui::RenderOptions options;
    // There is no context to take the scale from here, so it is passed in the options to get the
    // same 750x1334 pixels.
    options.scale = kScale;
    options.mediaTime = 0;
    // The result is a temporary that is gone at the end of each iteration; DoNotOptimize keeps the
    // compiler from treating it as unused.
    for (auto _ : state) benchmark::DoNotOptimize(platform::ui::renderView(*root, options));
}
BENCHMARK(RendererNewImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
