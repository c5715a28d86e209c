/*
 * Paints a layer tree into a bitmap context for one media time and writes finished images out as
 * PNG files. The entry points make or clear a context, settle scale and time, and hand the top
 * layer to drawLayer, which calls itself for the sublayers with the same time. Animated geometry,
 * background colour and opacity come from presentation values, with the layer's stored value as
 * the fallback. drawLayer first moves the context into the layer's bounds coordinates, and the
 * image, blur, shape and view drawing it calls all rely on that. Saves, clips and transparency
 * layers nest, so they must be closed in reverse order.
 */
#include "platform/ui/render/Renderer.h"

#include <algorithm>
#include <cmath>

#include "platform/core/Clock.h"
#include "platform/graphics/Codecs.h"
#include "platform/graphics/Effects.h"
#include "platform/storage/FileManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace platform::ui {

using graphics::Context;
using graphics::Image;
using graphics::Path;

// Keeps a shared Image made from the argument, so the layer does not depend on the caller's
// object. A null image clears the contents instead.
void setLayerContents(Layer& layer, const Image& image) {
    if (image.isNull()) {
        layer.setContents(nullptr);
        return;
    }
    layer.setContents(std::make_shared<const Image>(image), image.name());
    layer.setContentsScale(image.scale());
}

// The pointer is cast back without a type check, so contents set other than through
// setLayerContents must also point to a graphics Image.
Image layerContents(const Layer& layer) {
    const auto& c = layer.contents();
    return c ? *std::static_pointer_cast<const Image>(c) : Image();
}

namespace {

// Gives the animated value for the key at time t. No value, or one held as another type than T,
// yields the fallback without an error, so T has to match the type the key is animated with.
template <class T>
T valueAt(const Layer& layer, const char* key, double t, T fallback) {
    auto v = layer.presentationValueAt(key, t);
    if (v && std::holds_alternative<T>(*v)) return std::get<T>(*v);
    return fallback;
}

Path boundsPath(const Rect& r, double radius) { return radius > 0 ? Path::roundedRect(r, radius) : Path::rect(r); }

// Where an image of `size` goes in `box` for a content mode.
Rect placeImage(Size size, const Rect& box, ContentMode mode) {
    double w = size.width, h = size.height;
    switch (mode) {
    case ContentMode::ScaleToFill:
    case ContentMode::Redraw: return box;
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
        if (w <= 0 || h <= 0) return box;
        // Fit takes the smaller ratio, fill the larger. A 200x100 image in a 100x100 box has
        // ratios 0.5 and 1: fit gives 100x50 at y 25, fill gives 200x100 at x -50, and nothing
        // here cuts off the overflow.
        double s = mode == ContentMode::ScaleAspectFit ? std::min(box.width() / w, box.height() / h)
                                                       : std::max(box.width() / w, box.height() / h);
        w *= s, h *= s;
        return {box.midX() - w / 2, box.midY() - h / 2, w, h};
    }
    default: break;
    }
    // The remaining modes keep the image's own size. It starts centred, and an edge named by the
    // mode overrides its axis: Top leaves x centred, TopLeft sets both.
    double x = box.midX() - w / 2, y = box.midY() - h / 2;
    if (mode == ContentMode::Left || mode == ContentMode::TopLeft || mode == ContentMode::BottomLeft) x = box.minX();
    if (mode == ContentMode::Right || mode == ContentMode::TopRight || mode == ContentMode::BottomRight) x = box.maxX() - w;
    if (mode == ContentMode::Top || mode == ContentMode::TopLeft || mode == ContentMode::TopRight) y = box.minY();
    if (mode == ContentMode::Bottom || mode == ContentMode::BottomLeft || mode == ContentMode::BottomRight) y = box.maxY() - h;
    return {x, y, w, h};
}


// A shape layer's path as polylines, for partial strokes.
using Polyline = std::vector<Point>;

// Cuts each curve into 24 straight steps. A segment holds its end point in points[0] and the
// control points after it, hence the reordered arguments below.
std::vector<Polyline> flatten(const BezierPath& path) {
    std::vector<Polyline> lines;
    Point current, start;
    auto cubic = [&](Point p0, Point c1, Point c2, Point p3) {
        for (int i = 1; i <= 24; ++i) {
            double t = i / 24.0, u = 1 - t;
            lines.back().push_back({u * u * u * p0.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * p3.x,
                                    u * u * u * p0.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * p3.y});
        }
    };
    for (const auto& s : path.segments()) {
        // A path that does not begin with MoveTo starts at the default point; lines.back() needs a
        // polyline to exist.
        if (s.kind != PathSegment::Kind::MoveTo && lines.empty()) lines.push_back({current});
        switch (s.kind) {
        case PathSegment::Kind::MoveTo: lines.push_back({s.points[0]}), start = s.points[0]; break;
        case PathSegment::Kind::LineTo: lines.back().push_back(s.points[0]); break;
        case PathSegment::Kind::QuadCurveTo: {
            Point q = s.points[1], e = s.points[0];
            // The equal cubic has its control points two thirds of the way from each end to q:
            // from 0 to 30 with q at 15, they lie at 10 and 20.
            cubic(current, {current.x + 2.0 / 3 * (q.x - current.x), current.y + 2.0 / 3 * (q.y - current.y)},
                  {e.x + 2.0 / 3 * (q.x - e.x), e.y + 2.0 / 3 * (q.y - e.y)}, e);
            break;
        }
        case PathSegment::Kind::CurveTo: cubic(current, s.points[1], s.points[2], s.points[0]); break;
        case PathSegment::Kind::Close: lines.back().push_back(start); break;
        }
        current = s.kind == PathSegment::Kind::Close ? start : s.points[0];
    }
    return lines;
}

Path toPath(const BezierPath& b) {
    Path p;
    for (const auto& s : b.segments()) {
        switch (s.kind) {
        case PathSegment::Kind::MoveTo: p.moveTo(s.points[0]); break;
        case PathSegment::Kind::LineTo: p.lineTo(s.points[0]); break;
        case PathSegment::Kind::QuadCurveTo: p.quadTo(s.points[1], s.points[0]); break;
        case PathSegment::Kind::CurveTo: p.curveTo(s.points[1], s.points[2], s.points[0]); break;
        case PathSegment::Kind::Close: p.close(); break;
        }
    }
    return p;
}

// The part of the path between two fractions of its length.
Path partialStroke(const BezierPath& b, double from, double to) {
    auto lines = flatten(b);
    double total = 0;
    for (const auto& l : lines)
        for (size_t i = 1; i < l.size(); ++i) total += std::hypot(l[i].x - l[i - 1].x, l[i].y - l[i - 1].y);
    // a and z are the ends as lengths over all subpaths together, run the length before the
    // current piece. With two pieces of 50, from 0.25 and to 0.75, a is 25 and z is 75: the first
    // piece gives 25 to 50, the second continues to 75.
    double a = std::clamp(from, 0.0, 1.0) * total, z = std::clamp(to, 0.0, 1.0) * total, run = 0;
    Path p;
    for (const auto& l : lines) {
        bool open = false;
        for (size_t i = 1; i < l.size(); ++i) {
            double len = std::hypot(l[i].x - l[i - 1].x, l[i].y - l[i - 1].y);
            double s0 = std::max(a, run), s1 = std::min(z, run + len);
            if (len > 0 && s1 > s0) {
                auto at = [&](double s) {
                    double f = (s - run) / len;
                    return Point{l[i - 1].x + f * (l[i].x - l[i - 1].x), l[i - 1].y + f * (l[i].y - l[i - 1].y)};
                };
                if (!open) p.moveTo(at(s0)), open = true;
                p.lineTo(at(s1));
            } else {
                open = false;
            }
            run += len;
        }
    }
    return p;
}

void drawShape(Context& c, const ShapeLayer& shape) {
    if (shape.path().isEmpty()) return;
    Path path = toPath(shape.path());
    if (auto fill = shape.fillColor()) {
        c.setFillColor(*fill);
        c.fillPath(path);
    }
    if (auto stroke = shape.strokeColor(); stroke && shape.lineWidth() > 0 && shape.strokeEnd() > shape.strokeStart()) {
        c.setStrokeColor(*stroke);
        c.setLineWidth(shape.lineWidth());
        // A full stroke uses the real curves; a partial one goes through polylines. The fill above
        // ignores both fractions.
        bool whole = shape.strokeStart() <= 0 && shape.strokeEnd() >= 1;
        c.strokePath(whole ? path : partialStroke(shape.path(), shape.strokeStart(), shape.strokeEnd()));
    }
}

// Blurs the pixels already drawn under the rectangle and draws them back.
void blurBeneath(Context& c, const Rect& local, const BlursBackground& blur) {
    // No effect (an effect view without one): nothing to redraw.
    if (!(blur.blurRadius() > 0) && blur.blurTint().isClear() && blur.blurSaturation() == 1) return;
    // Whole device pixels, cut to the bitmap, because the row copies below index its memory
    // directly and must stay inside it.
    Rect device = c.ctm().apply(local).integral().intersection({0, 0, double(c.bitmap().width()), double(c.bitmap().height())});
    if (device.isNull() || device.isEmpty()) return;
    graphics::Bitmap all = c.bitmap();
    int x0 = int(device.minX()), y0 = int(device.minY()), w = int(device.width()), h = int(device.height());
    auto crop = graphics::Bitmap::make(w, h, all.format());
    if (!crop) return;
    for (int y = 0; y < h; ++y)
        std::copy(all.row(y0 + y) + x0 * all.bytesPerPixel(), all.row(y0 + y) + (x0 + w) * all.bytesPerPixel(), crop->row(y));
    Image blurred = graphics::blurredImage(Image(std::move(*crop), c.scale()), blur.blurRadius(), blur.blurTint(),
                                           blur.blurSaturation());
    c.save();
    // Cancels the current transform, so the crop lands on the same device pixels it was read from.
    c.concat(c.ctm().inverted());
    c.clip(Path::rect(device));
    c.drawImage(blurred, device);
    c.restore();
}

// With root set, the layer's own position, transform and anchor are left out. A hidden or fully
// transparent layer returns before its sublayers are visited, so its whole subtree disappears.
void drawLayer(Context& c, const Layer& layer, double t, bool root) {
    if (layer.isHidden()) return;
    double opacity = layer.presentationOpacityAt(t);
    if (!(opacity > 0)) return;
    Rect bounds = valueAt<Rect>(layer, "bounds", t, layer.bounds());
    c.save();
    if (!root) {
        Point position = valueAt<Point>(layer, "position", t, layer.position());
        Transform3D transform = valueAt<Transform3D>(layer, "transform", t, layer.transform());
        Point anchor = layer.anchorPoint();
        // This order makes the transform turn about the anchor point. With position (100, 50),
        // anchor (0.5, 0.5), a 40x20 size and no transform, the bounds' corner lands at (80, 40).
        c.translate(position.x, position.y);
        if (!transform.isIdentity()) c.concat(transform.affine());
        c.translate(-anchor.x * bounds.size.width, -anchor.y * bounds.size.height);
    }
    // The bounds origin scrolls the content: at origin y 30, what lies at y 30 shows at the top
    // edge.
    c.translate(-bounds.origin.x, -bounds.origin.y);
    bool group = opacity < 1;
    // Stays open until after the border, so overlapping parts of the subtree fade as one image.
    if (group) c.beginTransparencyLayer();

    double radius = std::max(0.0, valueAt<double>(layer, "cornerRadius", t, layer.cornerRadius()));
    Path shapePath = boundsPath(bounds, radius);
    if (auto bg = layer.backgroundColor()) {
        c.setFillColor(valueAt<Color>(layer, "backgroundColor", t, *bg));
        c.fillPath(shapePath);
    }
    // A save of its own lets the clip be lifted before the border; the matching restore tests the
    // same flag.
    if (layer.masksToBounds()) {
        c.save();
        c.clip(shapePath);
    }
    auto view = layer.delegateView();
    ContentMode mode = view ? view->contentMode() : ContentMode::ScaleToFill;
    auto* drawer = view ? dynamic_cast<const DrawsContent*>(view.get()) : nullptr;
    if (Image contents = layerContents(layer); !contents.isNull() && !(drawer && drawer->replacesContents()))
        drawImage(c, contents, bounds, mode);
    // Makes the context current while the view draws; the save keeps colours, clips and transforms
    // set by the view out of later steps.
    auto drawOwn = [&](auto draw) {
        c.save();
        graphics::pushContext(&c);
        draw();
        graphics::popContext();
        c.restore();
    };
    if (view) {
        // The blur reads the bitmap as it stands, so it must run before the view's own pixels and
        // content, which stay sharp.
        if (auto* blur = dynamic_cast<const BlursBackground*>(view.get())) blurBeneath(c, bounds, *blur);
        if (auto* pixels = dynamic_cast<const ProvidesPixels*>(view.get())) c.drawImage(pixels->currentPixels(), bounds);
        if (drawer) drawOwn([&] { drawer->drawContent(c, bounds); });
    }
    if (auto* shape = dynamic_cast<const ShapeLayer*>(&layer)) {
        c.save();
        drawShape(c, *shape);
        c.restore();
    }
    std::vector<const Layer*> subs;
    for (const auto& s : layer.sublayers()) subs.push_back(s.get());
    // Stable, so sublayers with equal zPosition keep their list order.
    std::stable_sort(subs.begin(), subs.end(), [](const Layer* a, const Layer* b) { return a->zPosition() < b->zPosition(); });
    for (const Layer* s : subs) drawLayer(c, *s, t, false);
    if (drawer) drawOwn([&] { drawer->drawOverlay(c, bounds); });
    if (layer.masksToBounds()) c.restore();

    // The width is limited to the shorter side: 200 on a 100x50 layer gives half 25, which fills
    // it. For width 4 and radius 10, half is 2 and the centre line gets radius 8, keeping the
    // outer edge at 10.
    double border = valueAt<double>(layer, "borderWidth", t, layer.borderWidth());
    if (border > 0) {
        // Inside the bounds: the stroke's centre line runs half a width in.
        double half = std::min(border, std::min(bounds.width(), bounds.height())) / 2;
        c.setStrokeColor(layer.borderColor());
        c.setLineWidth(half * 2);
        c.strokePath(boundsPath(bounds.insetBy(half, half), std::max(0.0, radius - half)));
    }
    if (group) c.endTransparencyLayer(opacity);
    c.restore();
}

double scaleOf(const RenderOptions& o) { return o.scale > 0 ? o.scale : Screen::mainScreen()->scale(); }
double timeOf(const RenderOptions& o) { return std::isnan(o.mediaTime) ? Clock::mediaTime() : o.mediaTime; }

}  // namespace

void drawImage(Context& c, const Image& image, const Rect& box, ContentMode mode) {
    if (image.isNull()) return;
    // Cap insets count only when the image is stretched to the box; other modes place it like a
    // plain image.
    if (image.isResizable() && (mode == ContentMode::ScaleToFill || mode == ContentMode::Redraw)) {
        c.drawResizableImage(image, box);
        return;
    }
    c.drawImage(image, placeImage(image.size(), box, mode));
}

void drawLayerTree(Context& context, const Layer& layer, double mediaTime) { drawLayer(context, layer, mediaTime, false); }
void drawLayerInPlace(Context& context, const Layer& layer, double mediaTime) { drawLayer(context, layer, mediaTime, true); }

Image renderView(const View& view, RenderOptions options) {
    auto context = Context::make(view.bounds().size, scaleOf(options), graphics::PixelFormat::Rgba, options.opaque);
    if (!context) return {};
    drawLayer(*context, *view.layer(), timeOf(options), true);
    return context->finish();
}

void renderView(const View& view, Context& context, double mediaTime) {
    context.clear();
    drawLayer(context, *view.layer(), std::isnan(mediaTime) ? Clock::mediaTime() : mediaTime, true);
}

Image renderScreen(RenderOptions options) {
    auto context = Context::make(Screen::mainScreen()->bounds().size, scaleOf(options), graphics::PixelFormat::Rgba,
                                 options.opaque);
    if (!context) return {};
    // Read once before the loop, so that every window shows its animations at the same instant.
    double t = timeOf(options);
    for (const auto& window : Application::shared()->windows()) drawLayer(*context, *window->layer(), t, false);
    return context->finish();
}

// The error text is optional and set only on failure; success leaves it untouched.
bool Screenshot::write(const std::string& path, const Image& image, std::string* error) {
    if (image.isNull()) {
        if (error) *error = "no image";
        return false;
    }
    auto png = graphics::encodePng(*image.bitmap());
    if (png.empty()) {
        if (error) *error = "PNG encoding failed";
        return false;
    }
    Error e;
    if (!writeFileAtomically(path, png, &e)) {
        if (error) *error = e.localizedDescription();
        return false;
    }
    return true;
}

bool Screenshot::writeScreen(const std::string& path, std::string* error) {
    RenderOptions options;
    options.opaque = true;
    return write(path, renderScreen(options), error);
}

}  // namespace platform::ui
