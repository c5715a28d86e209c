// Layer: the visual record behind each view (one per view, made by it) and free-standing layers.
//
// Nothing is drawn here; a layer records what a renderer would draw: geometry (bounds, position,
// anchor point, transform), opacity, background, border, corner radius, clipping, contents, shadow
// and its sublayers. A view keeps its geometry in its layer, so a view's frame and its layer's
// frame are the same thing.
//
// Timing: each layer has media timing of its own (beginTime, timeOffset, speed) that maps its
// superlayer's time to its local time:
//     local = (parentTime - beginTime) * speed + timeOffset
// starting from the media clock (platform::Clock::mediaTime()) at the root. Setting speed 0 with
// timeOffset = the current local time pauses every animation of the layer and its sublayers where
// it is. `convertTime` gives a layer's local time for a media time.
//
// Animations are keyed (see Animation.h for their timing and ending rules). `modelValue(key)` is
// what was set; `presentationValue(key)` what is on screen at the media time given.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Object.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Types.h"

namespace platform::ui {

class Layer : public Object {
public:
    static std::shared_ptr<Layer> make();
    ~Layer() override;

    // ---------------------------------------------------------------- geometry
    Rect bounds() const { return bounds_; }
    void setBounds(const Rect& r);
    Point position() const { return position_; }
    void setPosition(Point p);
    Point anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(Point p);
    double zPosition() const { return zPosition_; }
    void setZPosition(double z) { zPosition_ = z; }
    const Transform3D& transform() const { return transform_; }
    void setTransform(const Transform3D& t);
    AffineTransform affineTransform() const { return transform_.affine(); }
    void setAffineTransform(const AffineTransform& t) { setTransform(Transform3D::fromAffine(t)); }
    // The bounding box of the transformed bounds in the superlayer.
    Rect frame() const;
    void setFrame(const Rect& r);

    // ---------------------------------------------------------------- appearance
    double opacity() const { return opacity_; }
    void setOpacity(double o);
    bool isHidden() const { return hidden_; }
    void setHidden(bool h) { hidden_ = h; }
    std::optional<Color> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> c);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w);
    Color borderColor() const { return borderColor_; }
    void setBorderColor(Color c) { borderColor_ = c; }
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r);
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool on) { masksToBounds_ = on; }

    // Contents: an opaque bitmap handle the graphics layer fills (its image type), with a name for
    // dumps ("" when unnamed) and the scale of its pixels.
    const std::shared_ptr<const void>& contents() const { return contents_; }
    void setContents(std::shared_ptr<const void> contents, std::string name = {});
    const std::string& contentsName() const { return contentsName_; }
    double contentsScale() const { return contentsScale_; }
    void setContentsScale(double s) { contentsScale_ = s; }

    // Shadow (recorded for the renderer).
    Color shadowColor() const { return shadowColor_; }
    void setShadowColor(Color c) { shadowColor_ = c; }
    double shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(double o) { shadowOpacity_ = o; }
    Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(Size s) { shadowOffset_ = s; }
    double shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(double r) { shadowRadius_ = r; }

    const std::string& name() const { return name_; }
    void setName(std::string n) { name_ = std::move(n); }

    // ---------------------------------------------------------------- tree
    std::shared_ptr<Layer> superlayer() const { return superlayer_.lock(); }
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    void addSublayer(const std::shared_ptr<Layer>& layer);
    void insertSublayer(const std::shared_ptr<Layer>& layer, size_t index);
    void removeFromSuperlayer();
    // The view whose layer this is (null for free-standing layers).
    std::shared_ptr<View> delegateView() const { return view_.lock(); }
    void setDelegateView(const std::weak_ptr<View>& v) { view_ = v; }

    // ---------------------------------------------------------------- timing
    double beginTime() const { return beginTime_; }
    void setBeginTime(double t);
    double timeOffset() const { return timeOffset_; }
    void setTimeOffset(double t);
    double speed() const { return speed_; }
    void setSpeed(double s);
    // This layer's local time at media time `mediaTime` (default: now).
    double convertTime(double mediaTime) const;
    double localTime() const;
    // local = rate * mediaTime + base, composed through the superlayers.
    std::pair<double, double> timeMapping() const;

    // ---------------------------------------------------------------- animations
    // Adds a copy of `animation` under `key` (empty: unkeyed, never replaced). An animation under
    // the same key is replaced and stops with finished = false. A begin time of 0 becomes the
    // layer's local time now.
    void addAnimation(const std::shared_ptr<Animation>& animation, const std::string& key);
    std::shared_ptr<Animation> animationForKey(const std::string& key) const;
    std::vector<std::string> animationKeys() const;
    void removeAnimationForKey(const std::string& key);
    void removeAllAnimations();
    // Animations still running (not yet at their end) on this layer.
    size_t runningAnimationCount() const;
    // True while a running animation of this layer blocks touches (view animations without
    // allowUserInteraction).
    bool hasInteractionBlockingAnimation() const;

    // Model value of a key path ("position", "bounds", "bounds.size", "opacity", "transform",
    // "backgroundColor", "borderWidth", "cornerRadius", "zPosition", and the shape layer's keys).
    virtual std::optional<AnimatableValue> modelValue(const std::string& key) const;
    virtual bool setModelValue(const std::string& key, const AnimatableValue& value);
    // The value on screen at `mediaTime` (default now): the model value with the layer's
    // animations for that key applied in the order they were added.
    std::optional<AnimatableValue> presentationValue(const std::string& key) const;
    std::optional<AnimatableValue> presentationValueAt(const std::string& key, double mediaTime) const;
    // The presentation frame and opacity (what a user sees) at a media time.
    Rect presentationFrameAt(double mediaTime) const;
    double presentationOpacityAt(double mediaTime) const;

    // Every layer with a running animation, in the process (the test fixture's leak report).
    static size_t runningAnimationsEverywhere();
    // Ends every running animation everywhere at once (fixture tear-down): each stops unfinished.
    static void cancelAllAnimationsEverywhere();

    std::string description() const override;

protected:
    Layer();

private:
    friend class AnimationEngine;
    struct Entry {
        std::string key;
        std::shared_ptr<Animation> animation;
        bool ended = false;
    };
    void stopEntry(Entry& e, bool finished);
    void timingChanged();
    static Rect frameFor(const Rect& bounds, Point position, Point anchor, const Transform3D& t);

    Rect bounds_;
    Point position_;
    Point anchorPoint_{0.5, 0.5};
    double zPosition_ = 0;
    Transform3D transform_;
    double opacity_ = 1;
    bool hidden_ = false;
    std::optional<Color> backgroundColor_;
    double borderWidth_ = 0;
    Color borderColor_ = Color::black();
    double cornerRadius_ = 0;
    bool masksToBounds_ = false;
    std::shared_ptr<const void> contents_;
    std::string contentsName_;
    double contentsScale_ = 1;
    Color shadowColor_ = Color::black();
    double shadowOpacity_ = 0;
    Size shadowOffset_{0, -3};
    double shadowRadius_ = 3;
    std::string name_;
    std::weak_ptr<Layer> superlayer_;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    std::weak_ptr<View> view_;
    double beginTime_ = 0, timeOffset_ = 0, speed_ = 1;
    std::vector<Entry> animations_;
};

// A path recorded as segments (what a shape layer fills and strokes).
struct PathSegment {
    enum class Kind { MoveTo, LineTo, QuadCurveTo, CurveTo, Close };
    Kind kind = Kind::MoveTo;
    Point points[3];  // end point first; then control points for curves
    friend bool operator==(const PathSegment& a, const PathSegment& b) {
        return a.kind == b.kind && a.points[0] == b.points[0] && a.points[1] == b.points[1] &&
               a.points[2] == b.points[2];
    }
};

class BezierPath {
public:
    void moveTo(Point p);
    void lineTo(Point p);
    void quadCurveTo(Point end, Point control);
    void curveTo(Point end, Point control1, Point control2);
    void close();
    static BezierPath rect(const Rect& r);
    // Four cubic arcs approximating the ellipse in `r`.
    static BezierPath ellipse(const Rect& r);
    static BezierPath roundedRect(const Rect& r, double radius);
    const std::vector<PathSegment>& segments() const { return segments_; }
    bool isEmpty() const { return segments_.empty(); }
    // The box of every point (control points included).
    Rect boundingBox() const;
    friend bool operator==(const BezierPath&, const BezierPath&) = default;

private:
    std::vector<PathSegment> segments_;
};

class ShapeLayer : public Layer {
public:
    static std::shared_ptr<ShapeLayer> make();

    const BezierPath& path() const { return path_; }
    void setPath(BezierPath p) { path_ = std::move(p); }
    std::optional<Color> fillColor() const { return fillColor_; }
    void setFillColor(std::optional<Color> c) { fillColor_ = c; }
    std::optional<Color> strokeColor() const { return strokeColor_; }
    void setStrokeColor(std::optional<Color> c) { strokeColor_ = c; }
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double w) { lineWidth_ = w; }
    double strokeStart() const { return strokeStart_; }
    void setStrokeStart(double s) { strokeStart_ = s; }
    double strokeEnd() const { return strokeEnd_; }
    void setStrokeEnd(double e) { strokeEnd_ = e; }

    std::optional<AnimatableValue> modelValue(const std::string& key) const override;
    bool setModelValue(const std::string& key, const AnimatableValue& value) override;

protected:
    ShapeLayer() = default;

private:
    BezierPath path_;
    std::optional<Color> fillColor_ = Color::black();
    std::optional<Color> strokeColor_;
    double lineWidth_ = 1;
    double strokeStart_ = 0, strokeEnd_ = 1;
};

}  // namespace platform::ui
