// The renderer: turns a view tree into pixels as the user would see it, at the screen's scale and
// at a media time (presentation values of running animations).
//
// Per layer, back to front: the background colour in the bounds (rounded by the corner radius), the
// contents image placed by the view's content mode (cap insets honoured), what the view draws itself
// (DrawsContent, through the current context; it may replace the contents), pixels a view hands in
// (ProvidesPixels), the shape of a shape layer, then the sublayers by z position, clipped to the
// rounded bounds when the layer masks to bounds, and the view's overlay (DrawsContent::drawOverlay);
// the border last, inside the bounds. A layer below full opacity is composed as one group.
// Views that blur what lies beneath (BlursBackground) blur the pixels drawn before them.
//
// Layer contents: Layer::contents() holds a platform::graphics::Image (setLayerContents).
#pragma once

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "platform/graphics/Context.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Layer.h"
#include "platform/ui/View.h"

namespace platform::ui {

// A view that draws its own content (custom drawing, and every control's look) into its bounds.
class DrawsContent {
public:
    virtual ~DrawsContent() = default;
    // The context is also the current context while this runs.
    virtual void drawContent(graphics::Context& context, const Rect& bounds) const = 0;
    // Drawn over the subviews, before the border (a table cell's separator line).
    virtual void drawOverlay(graphics::Context& /*context*/, const Rect& /*bounds*/) const {}
    // True when the view draws what its layer's contents would show itself (an image view's
    // animation frame, a button's background by state): the contents image is then left out.
    virtual bool replacesContents() const { return false; }
};

// A view whose pixels come from elsewhere (a GL view): they fill its bounds.
class ProvidesPixels {
public:
    virtual ~ProvidesPixels() = default;
    virtual graphics::Image currentPixels() const = 0;
};

// A view that shows a blurred copy of what lies beneath it.
class BlursBackground {
public:
    virtual ~BlursBackground() = default;
    virtual double blurRadius() const { return 10; }  // points
    virtual Color blurTint() const { return Color::clear(); }
    virtual double blurSaturation() const { return 1.8; }
};

void setLayerContents(Layer& layer, const graphics::Image& image);
// An image placed in the box as a view's content mode says (a resizable image stretched by its caps
// when it scales to fill).
void drawImage(graphics::Context& context, const graphics::Image& image, const Rect& box, ContentMode mode);
graphics::Image layerContents(const Layer& layer);

struct RenderOptions {
    double scale = 0;  // 0: the main screen's
    double mediaTime = std::numeric_limits<double>::quiet_NaN();  // NaN: now
    bool opaque = false;
};

// The view and its subviews in the view's bounds (its own position and transform left out).
graphics::Image renderView(const View& view, RenderOptions options = {});
// The same into an existing context (a frame buffer drawn again and again): cleared first, the
// view's bounds at the context's origin, at the media time (NaN: now).
void renderView(const View& view, graphics::Context& context,
                double mediaTime = std::numeric_limits<double>::quiet_NaN());
// Every visible window of the application, composed by level, in the screen's bounds.
graphics::Image renderScreen(RenderOptions options = {});
// Draws a layer tree into a context whose user space is the layer's superlayer's.
void drawLayerTree(graphics::Context& context, const Layer& layer, double mediaTime);
// Draws a layer tree with the layer's bounds at the context's origin (its own position and
// transform left out), as renderView does.
void drawLayerInPlace(graphics::Context& context, const Layer& layer, double mediaTime);

// Writes images as PNG files, atomically (a reader sees the old file or the new one, whole).
class Screenshot {
public:
    static bool write(const std::string& path, const graphics::Image& image, std::string* error = nullptr);
    // The screen as the phone shows it, written to the path: renderScreen() on the display's black,
    // which shows where no window draws (around a window that turns with the interface).
    static bool writeScreen(const std::string& path, std::string* error = nullptr);
};

}  // namespace platform::ui
