/*
 * Draws paths, gradients and images into a bitmap through cairo. Graphics state lives in two
 * places: cairo holds the transform, clip, line settings and blend operator, while states_ holds
 * colours, alpha, interpolation and mask, so save() and restore() must move both together. Fills,
 * strokes, gradients and images pass through paint(), which adds the alpha and mask; clear() and
 * clearRect() go straight to cairo. The cairo surface points into pixels_, so that bitmap has to
 * stay in place while cr_ exists. A per-thread stack tracks which context is current and owns
 * those made by beginImageContext().
 */
#include "platform/graphics/Context.h"

#include "platform/graphics/ImageOps.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform::graphics {

struct Context::Mask {
    cairo_pattern_t* pattern = nullptr;
    std::shared_ptr<const Bitmap> pixels;  // keeps the pattern's data alive
    // The pattern is released in the destructor's body, before the members are destroyed, so the
    // bitmap outlasts this reference to it.
    ~Mask() {
        if (pattern) cairo_pattern_destroy(pattern);
    }
};

namespace {

cairo_format_t cairoFormat(PixelFormat f) { return f == PixelFormat::Alpha ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_ARGB32; }

// A cairo surface over a bitmap's pixels; Gray bitmaps are expanded first (kept in `holder`).
cairo_surface_t* surfaceOf(const std::shared_ptr<const Bitmap>& bitmap, std::shared_ptr<const Bitmap>& holder) {
    // The surface uses these pixels without copying them, so the caller must keep `holder` until
    // the surface and any pattern on it are gone. The const_cast below relies on the surface being
    // a source that is not drawn into.
    holder = bitmap;
    if (bitmap->format() == PixelFormat::Gray) holder = std::make_shared<const Bitmap>(bitmap->converted(PixelFormat::Rgba));
    return cairo_image_surface_create_for_data(const_cast<uint8_t*>(holder->data()), cairoFormat(holder->format()),
                                               holder->width(), holder->height(), holder->stride());
}

// Luminance as coverage, for Gray masks.
std::shared_ptr<const Bitmap> coverageOf(const Bitmap& mask) {
    // Rgba and Alpha masks already carry coverage in their alpha, the part that cairo_mask()
    // reads. A Gray bitmap has none, so its bytes are copied into an Alpha bitmap of the same
    // size: grey 128 becomes about half coverage.
    if (mask.format() != PixelFormat::Gray) return std::make_shared<const Bitmap>(mask);
    Bitmap a = *Bitmap::make(mask.width(), mask.height(), PixelFormat::Alpha, PixelLimits{1 << 30, int64_t(1) << 62});
    for (int y = 0; y < mask.height(); ++y) std::copy(mask.row(y), mask.row(y) + mask.width(), a.row(y));
    return std::make_shared<const Bitmap>(std::move(a));
}

cairo_filter_t filterOf(InterpolationQuality q) {
    switch (q) {
    case InterpolationQuality::None: return CAIRO_FILTER_NEAREST;
    case InterpolationQuality::Low: return CAIRO_FILTER_FAST;
    case InterpolationQuality::High: return CAIRO_FILTER_BEST;
    default: return CAIRO_FILTER_GOOD;
    }
}

// The switch has no default case, so a compiler can warn when a mode is added without an operator.
// A value outside the enum ends up as plain OVER.
cairo_operator_t operatorOf(BlendMode m) {
    switch (m) {
    case BlendMode::Normal: return CAIRO_OPERATOR_OVER;
    case BlendMode::Multiply: return CAIRO_OPERATOR_MULTIPLY;
    case BlendMode::Screen: return CAIRO_OPERATOR_SCREEN;
    case BlendMode::Overlay: return CAIRO_OPERATOR_OVERLAY;
    case BlendMode::Darken: return CAIRO_OPERATOR_DARKEN;
    case BlendMode::Lighten: return CAIRO_OPERATOR_LIGHTEN;
    case BlendMode::ColorDodge: return CAIRO_OPERATOR_COLOR_DODGE;
    case BlendMode::ColorBurn: return CAIRO_OPERATOR_COLOR_BURN;
    case BlendMode::SoftLight: return CAIRO_OPERATOR_SOFT_LIGHT;
    case BlendMode::HardLight: return CAIRO_OPERATOR_HARD_LIGHT;
    case BlendMode::Difference: return CAIRO_OPERATOR_DIFFERENCE;
    case BlendMode::Exclusion: return CAIRO_OPERATOR_EXCLUSION;
    case BlendMode::Hue: return CAIRO_OPERATOR_HSL_HUE;
    case BlendMode::Saturation: return CAIRO_OPERATOR_HSL_SATURATION;
    case BlendMode::Color: return CAIRO_OPERATOR_HSL_COLOR;
    case BlendMode::Luminosity: return CAIRO_OPERATOR_HSL_LUMINOSITY;
    case BlendMode::Clear: return CAIRO_OPERATOR_CLEAR;
    case BlendMode::Copy: return CAIRO_OPERATOR_SOURCE;
    case BlendMode::SourceIn: return CAIRO_OPERATOR_IN;
    case BlendMode::SourceOut: return CAIRO_OPERATOR_OUT;
    case BlendMode::SourceAtop: return CAIRO_OPERATOR_ATOP;
    case BlendMode::DestinationOver: return CAIRO_OPERATOR_DEST_OVER;
    case BlendMode::DestinationIn: return CAIRO_OPERATOR_DEST_IN;
    case BlendMode::DestinationOut: return CAIRO_OPERATOR_DEST_OUT;
    case BlendMode::DestinationAtop: return CAIRO_OPERATOR_DEST_ATOP;
    case BlendMode::Xor: return CAIRO_OPERATOR_XOR;
    case BlendMode::PlusLighter: return CAIRO_OPERATOR_ADD;
    }
    return CAIRO_OPERATOR_OVER;
}

// Both sides use x' = a*x + c*y + tx and y' = b*x + d*y + ty, so the six numbers go over in the
// same order; ctm() does the reverse.
cairo_matrix_t matrixOf(const AffineTransform& t) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    return m;
}

// Stored pixel space to the upright image of the orientation (continuous coordinates).
AffineTransform uprightTransform(ImageOrientation o, double W, double H) {
    // W and H are the stored size, before any swap of axes. Right, for example, maps (x, y) to (H
    // - y, x): in a 4 by 3 bitmap the stored corner (0, 0) lands at (3, 0), the top right of the 3
    // by 4 upright image.
    switch (o) {
    case ImageOrientation::Up: return {1, 0, 0, 1, 0, 0};
    case ImageOrientation::Down: return {-1, 0, 0, -1, W, H};
    case ImageOrientation::Left: return {0, -1, 1, 0, 0, W};
    case ImageOrientation::Right: return {0, 1, -1, 0, H, 0};
    case ImageOrientation::UpMirrored: return {-1, 0, 0, 1, W, 0};
    case ImageOrientation::DownMirrored: return {1, 0, 0, -1, 0, H};
    case ImageOrientation::LeftMirrored: return {0, 1, 1, 0, 0, 0};
    case ImageOrientation::RightMirrored: return {0, -1, -1, 0, H, W};
    }
    return {};
}

// A pattern of the image's bitmap placed upright in the rectangle (user space).
cairo_pattern_t* imagePattern(const Image& image, const Rect& r, std::shared_ptr<const Bitmap>& holder,
                              const AffineTransform& storedToUser) {
    cairo_surface_t* surface = surfaceOf(image.bitmap(), holder);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
    // The pattern holds its own reference to the surface, so this one can go at once.
    cairo_surface_destroy(surface);
    cairo_matrix_t m = matrixOf(storedToUser);
    // A cairo pattern matrix leads from user space to the pattern's pixels, the opposite direction
    // to storedToUser.
    cairo_matrix_invert(&m);
    cairo_pattern_set_matrix(pattern, &m);
    // Repeating the edge pixels keeps smoothing from blending transparency into the image's
    // border.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    (void)r;
    return pattern;
}

AffineTransform storedToRect(const Image& image, const Rect& r) {
    // The rectangle is divided by the upright size, which swaps width and height for quarter
    // turns. A 4 by 3 bitmap turned Right is 3 by 4 upright, so a 30 by 40 rectangle gives a
    // factor of 10 on both axes. The upright step has to come first, because `place` is measured
    // in upright pixels.
    double W = image.pixelWidth(), H = image.pixelHeight();
    bool swap = swapsAxes(image.orientation());
    double uw = swap ? H : W, uh = swap ? W : H;
    AffineTransform upright = uprightTransform(image.orientation(), W, H);
    AffineTransform place{r.size.width / uw, 0, 0, r.size.height / uh, r.origin.x, r.origin.y};
    return upright.concat(place);
}

}  // namespace

std::unique_ptr<Context> Context::make(Size points, double scale, PixelFormat format, bool opaque) {
    if (!std::isfinite(scale) || !(scale > 0) || !std::isfinite(points.width) || !std::isfinite(points.height))
        return nullptr;
    // The small subtraction stops floating-point noise from adding a pixel: 20.0000000001 gives
    // 20, while 20.2 still gives 21. The bounds on the next line keep the later conversion to int
    // in range.
    double w = std::ceil(points.width * scale - 1e-9), h = std::ceil(points.height * scale - 1e-9);
    if (!(w >= 1 && h >= 1) || w > 1e9 || h > 1e9) return nullptr;
    // A Gray context draws into Rgba pixels and is reduced to grey only when bitmap() reads it.
    auto bitmap = Bitmap::make(int(w), int(h), format == PixelFormat::Alpha ? PixelFormat::Alpha : PixelFormat::Rgba);
    if (!bitmap) return nullptr;
    auto context = make(std::move(*bitmap), scale);
    if (!context) return nullptr;
    // These replace what the other make() derived from the bitmap. It would report Rgba for a Gray
    // context, and 10.5 points for a request of 10.1 at scale 2, which needs 21 pixels.
    context->format_ = format;
    context->size_ = points;
    context->opaque_ = opaque;
    // clear() reads opaque_, so the flag has to be set before this call.
    if (opaque) context->clear();
    return context;
}

std::unique_ptr<Context> Context::make(Bitmap bitmap, double scale) {
    // Gray is refused because cairoFormat() would treat its one-byte pixels as 32-bit ones.
    if (bitmap.empty() || bitmap.format() == PixelFormat::Gray || !std::isfinite(scale) || !(scale > 0)) return nullptr;
    std::unique_ptr<Context> c(new Context);
    c->pixels_ = std::move(bitmap);
    c->format_ = c->pixels_.format();
    c->scale_ = scale;
    c->size_ = {c->pixels_.width() / scale, c->pixels_.height() / scale};
    // The bitmap must already be in pixels_, as attach() hands cairo a raw pointer to its data.
    c->attach();
    // cairo reports a bad surface or failed allocation through the status, not a null pointer; the
    // destructor then releases cr_.
    if (cairo_status(c->cr_) != CAIRO_STATUS_SUCCESS) return nullptr;
    return c;
}

// Builds the cairo context over pixels_ and starts again from one base state. The initial scale
// makes one user unit a point, so later transforms add to it.
void Context::attach() {
    if (cr_) cairo_destroy(cr_);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(pixels_.data(), cairoFormat(pixels_.format()),
                                                                   pixels_.width(), pixels_.height(), pixels_.stride());
    cr_ = cairo_create(surface);
    cairo_surface_destroy(surface);
    cairo_scale(cr_, scale_, scale_);
    states_.assign(1, State{});
}

Image Context::finish() {
    if (format_ == PixelFormat::Gray) return makeImage();
    // cairo has to let go of the surface before the pixels move out, since it may still have
    // drawing to write there. With cr_ null afterwards, the destructor has nothing left to
    // destroy, but drawing calls are no longer possible.
    cairo_destroy(cr_);  // flushes
    cr_ = nullptr;
    return Image(std::exchange(pixels_, Bitmap()), scale_);
}

void Context::clear() {
    // Uses cairo's own save and restore, since states_ is not touched. The SOURCE operator
    // replaces pixels outright; with OVER, painting a fully transparent colour would change
    // nothing.
    cairo_save(cr_);
    cairo_reset_clip(cr_);
    cairo_identity_matrix(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr_, 0, 0, 0, opaque_ ? 1 : 0);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

Context::~Context() {
    // Runs before pixels_ is destroyed, so the surface is released while its memory still exists.
    if (cr_) cairo_destroy(cr_);
}

Bitmap Context::bitmap() const {
    // cairo may hold back drawing, so it must be flushed before the pixels are read directly.
    cairo_surface_flush(cairo_get_target(cr_));
    if (format_ != PixelFormat::Gray) return pixels_;
    // Drawn as over black: the premultiplied colour is the grey's source.
    Bitmap g = *Bitmap::make(pixels_.width(), pixels_.height(), PixelFormat::Gray, PixelLimits{1 << 30, int64_t(1) << 62});
    for (int y = 0; y < pixels_.height(); ++y) {
        auto* in = reinterpret_cast<const uint32_t*>(pixels_.row(y));
        for (int x = 0; x < pixels_.width(); ++x) {
            uint32_t p = in[x];
            // The weights add up to 1000 and the 500 rounds to nearest, so white stays 255. Opaque
            // red gives 76; half-transparent red, stored as 128, gives 38.
            g.row(y)[x] = uint8_t((299 * ((p >> 16) & 0xFF) + 587 * ((p >> 8) & 0xFF) + 114 * (p & 0xFF) + 500) / 1000);
        }
    }
    return g;
}

Image Context::makeImage() const { return Image(bitmap(), scale_); }

void Context::save() {
    cairo_save(cr_);
    // The copy shares the mask through its pointer, so a mask set before save() still applies
    // after it.
    states_.push_back(states_.back());
}

// Undoes one save() in both cairo and states_. An extra cairo_restore() would put the cairo
// context into a lasting error state, which the size check prevents.
void Context::restore() {
    if (states_.size() <= 1) return;  // unbalanced: keep the base state
    cairo_restore(cr_);
    states_.pop_back();
}

void Context::translate(double x, double y) { cairo_translate(cr_, x, y); }
void Context::scaleBy(double sx, double sy) { cairo_scale(cr_, sx, sy); }
void Context::rotate(double radians) { cairo_rotate(cr_, radians); }
void Context::concat(const AffineTransform& t) {
    cairo_matrix_t m = matrixOf(t);
    cairo_transform(cr_, &m);
}

// The result includes the context's scale: right after creation at scale 2, point (10, 5) maps to
// pixel (20, 10).
AffineTransform Context::ctm() const {
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    return {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
}

void Context::setFillColor(const Color& c) { states_.back().fill = c; }
void Context::setStrokeColor(const Color& c) { states_.back().stroke = c; }
// Negative widths and NaN both become 0, because std::max keeps its first argument when the
// comparison fails.
void Context::setLineWidth(double w) { cairo_set_line_width(cr_, std::max(0.0, w)); }
void Context::setLineCap(LineCap cap) {
    cairo_set_line_cap(cr_, cap == LineCap::Round ? CAIRO_LINE_CAP_ROUND
                            : cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                     : CAIRO_LINE_CAP_BUTT);
}
void Context::setLineJoin(LineJoin join) {
    cairo_set_line_join(cr_, join == LineJoin::Round ? CAIRO_LINE_JOIN_ROUND
                             : join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                       : CAIRO_LINE_JOIN_MITER);
}
void Context::setLineDash(std::vector<double> lengths, double phase) {
    // An empty list turns dashing off. cairo requires lengths that are not negative and not all
    // zero, and goes into an error state otherwise.
    cairo_set_dash(cr_, lengths.data(), int(lengths.size()), phase);
}
// NaN counts as fully opaque. It is tested first because std::clamp would pass it through.
void Context::setAlpha(double alpha) { states_.back().alpha = std::clamp(std::isnan(alpha) ? 1.0 : alpha, 0.0, 1.0); }
double Context::alpha() const { return states_.back().alpha; }
void Context::setBlendMode(BlendMode mode) { cairo_set_operator(cr_, operatorOf(mode)); }
void Context::setInterpolation(InterpolationQuality q) { states_.back().interpolation = q; }
void Context::setAntialias(bool on) { cairo_set_antialias(cr_, on ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE); }

void Context::setSource(const Color& c) {
    cairo_set_source_rgba(cr_, std::clamp(c.red, 0.0, 1.0), std::clamp(c.green, 0.0, 1.0), std::clamp(c.blue, 0.0, 1.0),
                          std::clamp(c.alpha, 0.0, 1.0));
}

void Context::applyPath(const Path& p) {
    // The current path is not part of cairo's saved state, so leftovers from earlier calls have to
    // be dropped here. Points are transformed as they are added, using the transform of that
    // moment.
    cairo_new_path(cr_);
    for (const auto& e : p.elements()) {
        switch (e.op) {
        case Path::Op::Move: cairo_move_to(cr_, e.points[0].x, e.points[0].y); break;
        case Path::Op::Line: cairo_line_to(cr_, e.points[0].x, e.points[0].y); break;
        case Path::Op::Curve:
            cairo_curve_to(cr_, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x, e.points[2].y);
            break;
        case Path::Op::Close: cairo_close_path(cr_); break;
        }
    }
}

// Runs a drawing operation; with a global alpha below 1 or a mask, it is drawn as a group first and
// composed through them with the current blend mode.
void Context::paint(const std::function<void()>& op) {
    const State& s = states_.back();
    if (s.alpha >= 1 && !s.mask) {
        op();
        return;
    }
    // Nothing would be visible, so the operation is not run at all.
    if (s.alpha <= 0) {
        cairo_new_path(cr_);
        return;
    }
    // The blend mode belongs to the finished group, not to its parts. Inside the group everything
    // is drawn with OVER, so two overlapping shapes at alpha 0.5 look like one half-transparent
    // shape, without a darker overlap.
    cairo_operator_t blend = cairo_get_operator(cr_);
    cairo_push_group(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    op();
    if (s.mask) {
        // The drawing becomes the source for a second group and is painted there through the mask,
        // so that masking is complete before the result meets the pixels below.
        cairo_pattern_t* drawn = cairo_pop_group(cr_);
        cairo_push_group(cr_);
        cairo_set_source(cr_, drawn);
        cairo_save(cr_);
        // The mask's pattern already contains the transform in force when clipToMask() was called.
        // Applying the current one too would transform it twice.
        cairo_identity_matrix(cr_);
        cairo_mask(cr_, s.mask->pattern);
        cairo_restore(cr_);
        cairo_pattern_destroy(drawn);
    }
    cairo_pop_group_to_source(cr_);
    cairo_set_operator(cr_, blend);
    cairo_paint_with_alpha(cr_, s.alpha);
}

void Context::fillRect(const Rect& r) { fillPath(Path::rect(r)); }

void Context::strokeRect(const Rect& r) { strokePath(Path::rect(r)); }

// This does not go through paint(), so the global alpha and a mask have no effect on it, while the
// clip still limits it. Saving and restoring brings back the current blend operator.
void Context::clearRect(const Rect& r) {
    cairo_save(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    applyPath(Path::rect(r));
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void Context::fillPath(const Path& p, bool evenOdd) {
    paint([&] {
        applyPath(p);
        // The source is set inside the operation because paint() may run it within a group and
        // change the source itself afterwards.
        setSource(states_.back().fill);
        cairo_set_fill_rule(cr_, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr_);
    });
}

void Context::strokePath(const Path& p) {
    paint([&] {
        applyPath(p);
        setSource(states_.back().stroke);
        cairo_stroke(cr_);
    });
}

void Context::clip(const Path& p, bool evenOdd) {
    // cairo intersects the path with the present clip, so a clip can only shrink; restore() is the
    // way to widen it again.
    applyPath(p);
    cairo_set_fill_rule(cr_, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr_);
}

void Context::clipToMask(const Rect& r, const Image& mask) {
    if (mask.isNull()) return;
    auto m = std::make_shared<Mask>();
    std::shared_ptr<const Bitmap> holder;
    auto coverage = coverageOf(*mask.bitmap());
    Image coverageImage(coverage, mask.scale(), mask.orientation());
    // The current transform is built into the pattern, which fixes the mask to device pixels: a
    // later translate() or scaleBy() moves the drawing but not the mask.
    m->pattern = imagePattern(coverageImage, r, holder, storedToRect(coverageImage, r).concat(ctm()));
    // Replaces the padding set by imagePattern(), so that coverage is zero outside the rectangle
    // instead of repeating the mask's edge.
    cairo_pattern_set_extend(m->pattern, CAIRO_EXTEND_NONE);
    cairo_pattern_set_filter(m->pattern, filterOf(states_.back().interpolation));
    // The pattern reads these pixels each time paint() uses the mask, so they have to live as long
    // as it does.
    m->pixels = holder;
    states_.back().mask = m;
}

static void addStops(cairo_pattern_t* pattern, const Gradient& g) {
    size_t n = g.colors.size();
    for (size_t i = 0; i < n; ++i) {
        // Colours without a location are spread evenly: three colours fall at 0, 0.5 and 1. A
        // single colour goes to 0, which avoids dividing by zero.
        double at = i < g.locations.size() ? g.locations[i] : (n == 1 ? 0 : double(i) / double(n - 1));
        const Color& c = g.colors[i];
        cairo_pattern_add_color_stop_rgba(pattern, at, c.red, c.green, c.blue, c.alpha);
    }
}

void Context::drawLinearGradient(const Gradient& g, Point a, Point b, bool extendStart, bool extendEnd) {
    cairo_pattern_t* pattern = cairo_pattern_create_linear(a.x, a.y, b.x, b.y);
    addStops(pattern, g);
    cairo_pattern_set_extend(pattern, extendStart || extendEnd ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    paint([&] {
        cairo_set_source(cr_, pattern);
        cairo_paint(cr_);
    });
    cairo_pattern_destroy(pattern);
}

void Context::drawRadialGradient(const Gradient& g, Point c0, double r0, Point c1, double r1) {
    cairo_pattern_t* pattern = cairo_pattern_create_radial(c0.x, c0.y, r0, c1.x, c1.y, r1);
    addStops(pattern, g);
    paint([&] {
        cairo_set_source(cr_, pattern);
        cairo_paint(cr_);
    });
    cairo_pattern_destroy(pattern);
}

void Context::drawImage(const Image& image, const Rect& r) {
    if (image.isNull() || r.isEmpty()) return;
    // `holder` has to outlive the pattern, which is destroyed at the end of this method.
    std::shared_ptr<const Bitmap> holder;
    cairo_pattern_t* pattern = imagePattern(image, r, holder, storedToRect(image, r));
    cairo_pattern_set_filter(pattern, filterOf(states_.back().interpolation));
    paint([&] {
        cairo_set_source(cr_, pattern);
        applyPath(Path::rect(r));
        cairo_fill(cr_);
    });
    cairo_pattern_destroy(pattern);
}

void Context::drawImage(const Image& image, const Image& mask, const Rect& r) {
    // The mask is set on a saved copy of the state, so restore() removes it and later drawing is
    // unaffected. With a null mask, clipToMask() changes nothing.
    save();
    clipToMask(r, mask);
    drawImage(image, r);
    restore();
}

void Context::drawResizableImage(const Image& image, const Rect& r) {
    if (image.isNull() || r.isEmpty()) return;
    EdgeInsets caps = image.capInsets();
    Size is = image.size();
    if (!image.isResizable() || (caps.left == 0 && caps.right == 0 && caps.top == 0 && caps.bottom == 0)) {
        drawImage(image, r);
        return;
    }
    // Caps larger than the target share the space in proportion.
    double fx = std::min(1.0, r.size.width / std::max(caps.left + caps.right, 1e-9));
    double fy = std::min(1.0, r.size.height / std::max(caps.top + caps.bottom, 1e-9));
    // Each of the nine cells draws from its own cropped pixels, so that smoothing never pulls a
    // neighbouring band's colour in. Band edges are rounded to whole source pixels; a band of no
    // pixels (caps that meet) uses the one pixel where they meet.
    double s = image.scale();
    int W = image.pixelWidth(), H = image.pixelHeight();
    int srcX[4] = {0, int(std::lround(caps.left * s)), int(std::lround((is.width - caps.right) * s)), W};
    int srcY[4] = {0, int(std::lround(caps.top * s)), int(std::lround((is.height - caps.bottom) * s)), H};
    double dstX[4] = {r.minX(), r.minX() + caps.left * fx, r.maxX() - caps.right * fx, r.maxX()};
    double dstY[4] = {r.minY(), r.minY() + caps.top * fy, r.maxY() - caps.bottom * fy, r.maxY()};
    Bitmap upright = image.orientation() == ImageOrientation::Up ? *image.bitmap()
                                                                 : uprightBitmap(*image.bitmap(), image.orientation());
    auto band = [](int a, int b, int limit) {
        // With a limit of 40, edges 20 and 20 give the pixel from 20 to 21; edges 40 and 40 give
        // 39 to 40, as no pixel starts at 40.
        a = std::clamp(a, 0, limit), b = std::clamp(b, 0, limit);
        if (b > a) return std::pair{a, b};
        a = std::clamp(a, 0, limit - 1);
        return std::pair{a, a + 1};
    };
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            double dw = dstX[i + 1] - dstX[i], dh = dstY[j + 1] - dstY[j];
            // Scaled-down caps can leave the middle without size, and a zero cap has none either;
            // such cells are skipped.
            if (dw <= 0 || dh <= 0) continue;
            auto [x0, x1] = band(srcX[i], srcX[i + 1], upright.width());
            auto [y0, y1] = band(srcY[j], srcY[j + 1], upright.height());
            auto cell = Bitmap::make(x1 - x0, y1 - y0, upright.format());
            if (!cell) continue;
            for (int y = y0; y < y1; ++y)
                std::copy(upright.row(y) + x0 * upright.bytesPerPixel(), upright.row(y) + x1 * upright.bytesPerPixel(),
                          cell->row(y - y0));
            drawImage(Image(std::move(*cell), s), {dstX[i], dstY[j], dw, dh});
        }
}

void Context::drawNative(const std::function<void(cairo_t*)>& op) {
    paint([&] {
        // Changes that the operation makes to cairo's transform, clip or line settings end here
        // and do not reach later drawing.
        cairo_save(cr_);
        op(cr_);
        cairo_restore(cr_);
    });
}

void Context::beginTransparencyLayer() {
    // The group is opened inside the saved state, so it has to be popped before restore(). A
    // save() made within the layer needs its own restore() before the layer ends, because cairo
    // pops a group only at its own nesting level.
    save();
    cairo_push_group(cr_);
}

void Context::endTransparencyLayer(double alpha) {
    // Popping brings back the state from before the group, so the layer is composed with the blend
    // mode that was set when it began.
    cairo_pop_group_to_source(cr_);
    cairo_paint_with_alpha(cr_, std::clamp(alpha, 0.0, 1.0));
    restore();
}

// ---- current-context stack

namespace {
thread_local std::vector<Context*> contextStack;
thread_local std::vector<std::unique_ptr<Context>> imageContexts;
}  // namespace

Context* currentContext() { return contextStack.empty() ? nullptr : contextStack.back(); }
// Only the pointer is kept, so the context must stay alive until it is popped.
void pushContext(Context* context) { contextStack.push_back(context); }
void popContext() {
    if (!contextStack.empty()) contextStack.pop_back();
}

bool beginImageContext(Size size, bool opaque, double scale) {
    auto context = Context::make(size, scale, PixelFormat::Rgba, opaque);
    if (!context) return false;
    pushContext(context.get());
    imageContexts.push_back(std::move(context));
    return true;
}

Image imageFromCurrentImageContext() {
    // Answers only when the newest image context is also the current one. If another context was
    // pushed on top, the result is a null image.
    if (imageContexts.empty() || currentContext() != imageContexts.back().get()) return {};
    return imageContexts.back()->makeImage();
}

void endImageContext() {
    if (imageContexts.empty() || currentContext() != imageContexts.back().get()) return;
    // The raw pointer leaves the stack before its owner is destroyed, so currentContext() does not
    // return a dead context.
    popContext();
    imageContexts.pop_back();
}

}  // namespace platform::graphics
