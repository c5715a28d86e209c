// A drawing context over cairo. Coordinates are points with y growing downwards; a bitmap context
// of scale s maps one point to s pixels. Contexts are single-thread objects: create, draw and drop
// one on the same thread; nothing cairo-side is shared between contexts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Path.h"

typedef struct _cairo cairo_t;

namespace platform::graphics {

enum class BlendMode {
    Normal, Multiply, Screen, Overlay, Darken, Lighten, ColorDodge, ColorBurn, SoftLight, HardLight,
    Difference, Exclusion, Hue, Saturation, Color, Luminosity,
    Clear, Copy, SourceIn, SourceOut, SourceAtop, DestinationOver, DestinationIn, DestinationOut,
    DestinationAtop, Xor, PlusLighter,
};

enum class InterpolationQuality { Default, None, Low, Medium, High };
enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };

struct Gradient {
    std::vector<Color> colors;
    std::vector<double> locations;  // 0-1, one per colour; empty spreads the colours evenly
};

class Context {
public:
    // A transparent bitmap context of the size in points at the scale (pixels per point); the
    // pixel size is the size times the scale, rounded up. None for a scale that is not positive and
    // finite, a size of zero pixels or one beyond the limits. A Gray context draws as over black and
    // keeps no alpha; an Alpha context keeps coverage only.
    static std::unique_ptr<Context> make(Size points, double scale, PixelFormat format = PixelFormat::Rgba,
                                         bool opaque = false);
    // Over an existing bitmap (drawn into in place), at the scale.
    static std::unique_ptr<Context> make(Bitmap bitmap, double scale);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    double scale() const { return scale_; }
    Size size() const { return size_; }
    cairo_t* native() { return cr_; }

    // The pixels drawn so far, in the context's format.
    Bitmap bitmap() const;
    // The pixels as an image of the context's scale, orientation up; null when nothing is there.
    Image makeImage() const;
    // The same without copying the pixels, for a context drawn into for the last time: it is spent
    // afterwards (drop it).
    Image finish();
    // Makes every pixel transparent (or black for an opaque context), whatever the clip and state.
    void clear();

    void save();
    void restore();

    void translate(double x, double y);
    void scaleBy(double sx, double sy);
    void rotate(double radians);
    void concat(const AffineTransform& t);
    // Points to device pixels.
    AffineTransform ctm() const;

    void setFillColor(const Color& c);
    void setStrokeColor(const Color& c);
    void setLineWidth(double w);
    void setLineCap(LineCap cap);
    void setLineJoin(LineJoin join);
    void setLineDash(std::vector<double> lengths, double phase = 0);
    void setAlpha(double alpha);
    void setBlendMode(BlendMode mode);
    void setInterpolation(InterpolationQuality q);
    void setAntialias(bool on);
    double alpha() const;

    void fillRect(const Rect& r);
    void strokeRect(const Rect& r);
    // Makes the rectangle transparent whatever the blend mode.
    void clearRect(const Rect& r);
    void fillPath(const Path& p, bool evenOdd = false);
    void strokePath(const Path& p);
    void fillEllipse(const Rect& r) { fillPath(Path::ellipse(r)); }

    // Narrows the clip until the matching restore().
    void clip(const Path& p, bool evenOdd = false);
    void clipRect(const Rect& r) { clip(Path::rect(r)); }
    // Later drawing is weighted by the mask image's coverage stretched over the rectangle (alpha for
    // Rgba and Alpha masks, luminance for Gray masks), until the matching restore().
    void clipToMask(const Rect& r, const Image& mask);

    void drawLinearGradient(const Gradient& g, Point start, Point end, bool extendStart = false,
                            bool extendEnd = false);
    void drawRadialGradient(const Gradient& g, Point startCenter, double startRadius, Point endCenter,
                            double endRadius);

    // The image upright (its orientation applied) stretched into the rectangle, with the current
    // interpolation. Cap insets are not applied here (see drawResizableImage).
    void drawImage(const Image& image, const Rect& r);
    // A resizable image: caps fixed, middle stretched or tiled.
    void drawResizableImage(const Image& image, const Rect& r);
    // The image shown through a mask (alpha or luminance as for clipToMask), both in the rectangle.
    void drawImage(const Image& image, const Image& mask, const Rect& r);

    // Runs cairo drawing of one's own (text, for one) with the context's alpha, mask and blend mode.
    void drawNative(const std::function<void(cairo_t*)>& op);

    // Group drawing: everything drawn between begin and end is composed as one layer with the alpha
    // (group opacity).
    void beginTransparencyLayer();
    void endTransparencyLayer(double alpha = 1.0);

private:
    Context() = default;
    void paint(const std::function<void()>& op);
    void setSource(const Color& c);
    void applyPath(const Path& p);

    struct Mask;
    struct State {
        Color fill = Color::black(), stroke = Color::black();
        double alpha = 1;
        InterpolationQuality interpolation = InterpolationQuality::Default;
        std::shared_ptr<Mask> mask;
    };
    cairo_t* cr_ = nullptr;
    Bitmap pixels_;
    PixelFormat format_ = PixelFormat::Rgba;
    double scale_ = 1;
    Size size_;
    bool opaque_ = false;
    std::vector<State> states_{State{}};
    void attach();
};

// The thread's current-context stack: custom drawing and image contexts draw into the top one.
Context* currentContext();
void pushContext(Context* context);
void popContext();

// An image context on the current-context stack, owned by the stack: begin, draw through
// currentContext(), take the image, end. begin returns false (and pushes nothing) when the context
// cannot be made.
bool beginImageContext(Size size, bool opaque, double scale);
Image imageFromCurrentImageContext();
void endImageContext();

}  // namespace platform::graphics
