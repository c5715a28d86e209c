// View: a rectangle in the view tree that takes touches, lays out its subviews and owns a layer.
//
// Geometry lives in the view's layer: `frame` is the bounding box of the transformed bounds in the
// superview; `center` is the layer's position; `bounds` its bounds; `transform` its affine transform
// about the centre. Setting a view's bounds size re-applies the autoresizing masks of its subviews
// (when `autoresizesSubviews`) and marks it for layout.
//
// Hit testing (`hitTest`, overridable): a view that is hidden, has alpha below 0.01, ignores user
// interaction or is running an animation that blocks touches answers none, and so does a point
// outside its bounds (`pointInside`) even where a subview sticks out; otherwise its subviews are
// asked front-most first (last in `subviews()`), each with the point converted into it, and the
// first answer wins; when none answers, the view itself is the answer.
//
// Tree hooks run in the platform's order: willMoveToSuperview, willMoveToWindow (when the window
// changes), the move, didMoveToWindow, didMoveToSuperview; for the parent didAddSubview after and
// willRemoveSubview before.
//
// Layout: setNeedsLayout marks; layoutIfNeeded runs layoutSubviews on marked views, top down.
// The default layoutSubviews applies the constraint engine when one is installed
// (`setConstraintLayoutHook`, filled by the layout library), else does nothing.
//
// Gesture recognisers: the view keeps its recognisers in order (`addGestureRecognizer`); the window
// hands every touch frame to the installed touch-frame hook before the views (see Window.h), which is
// where the recognisers of the hit view and its ancestors see each touch first.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/ui/Layer.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Types.h"
#include "platform/ui/ViewAnimation.h"

namespace platform::ui {

class GestureRecognizer;  // defined by the gesture library (platform/ui/gestures)

enum class ContentMode {
    ScaleToFill = 0, ScaleAspectFit = 1, ScaleAspectFill = 2, Redraw = 3, Center = 4, Top = 5,
    Bottom = 6, Left = 7, Right = 8, TopLeft = 9, TopRight = 10, BottomLeft = 11, BottomRight = 12,
};

enum class AutoresizingMask : unsigned {
    None = 0,
    FlexibleLeftMargin = 1,
    FlexibleWidth = 2,
    FlexibleRightMargin = 4,
    FlexibleTopMargin = 8,
    FlexibleHeight = 16,
    FlexibleBottomMargin = 32,
};
QUENDLE_UI_FLAGS(AutoresizingMask)

// The C++ class name of a type without its namespaces ("Button"): dumps and finder messages.
std::string typeName(const std::type_info& type);

// The size a view answers when it has no intrinsic size along an axis.
inline constexpr double kNoIntrinsicMetric = -1;

class View : public Responder {
public:
    static std::shared_ptr<View> make(const Rect& frame = {});
    ~View() override;

    // Builds a view subclass: `View::create<MyView>(args...)` (links the layer back to its view).
    template <class T, class... A>
    static std::shared_ptr<T> create(A&&... args) {
        std::shared_ptr<T> v(new T(std::forward<A>(args)...));
        v->adoptLayer();
        static_cast<View*>(v.get())->didFinishCreation();  // the overrider may be protected
        return v;
    }

    // ---------------------------------------------------------------- geometry
    Rect frame() const;
    void setFrame(const Rect& frame);
    Rect bounds() const;
    void setBounds(const Rect& bounds);
    Point center() const;
    void setCenter(Point center);
    AffineTransform transform() const;
    void setTransform(const AffineTransform& t);

    // ---------------------------------------------------------------- appearance and flags
    double alpha() const;
    void setAlpha(double alpha);
    bool isHidden() const;
    virtual void setHidden(bool hidden);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool on) { opaque_ = on; }
    std::optional<Color> backgroundColor() const;
    void setBackgroundColor(std::optional<Color> color);
    // The tint: the view's own, else its superview's, else the system blue.
    Color tintColor() const;
    void setTintColor(std::optional<Color> color);
    virtual void tintColorDidChange() {}
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool on) { userInteractionEnabled_ = on; }
    bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
    void setMultipleTouchEnabled(bool on) { multipleTouchEnabled_ = on; }
    bool isExclusiveTouch() const { return exclusiveTouch_; }
    void setExclusiveTouch(bool on) { exclusiveTouch_ = on; }
    bool clipsToBounds() const;
    void setClipsToBounds(bool on);
    int64_t tag() const { return tag_; }
    void setTag(int64_t tag) { tag_ = tag; }
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode m) { contentMode_ = m; }
    AutoresizingMask autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(AutoresizingMask m) { autoresizingMask_ = m; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }
    // Whether the autoresizing mask becomes constraints (read by the layout library).
    bool translatesAutoresizingMaskIntoConstraints() const { return translatesMask_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool on) { translatesMask_ = on; }

    const std::shared_ptr<Layer>& layer() const { return layer_; }

    // ---------------------------------------------------------------- accessibility and dumps
    const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(std::string id) { accessibilityIdentifier_ = std::move(id); }
    // The text a user reads off this view (labels, buttons and fields answer their text). Finders
    // match on it. Default: the label set with setAccessibilityLabel.
    virtual std::string accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }
    // A view whose text must not be shown in dumps (passwords): the dump shows bullets.
    bool isSensitive() const { return sensitive_; }
    void setSensitive(bool on) { sensitive_ = on; }
    // The class name shown in dumps and finder messages (the C++ class name without namespaces).
    virtual std::string className() const;
    // The view's own part of a tree dump line after class, identifier and frame: state words and
    // texts ("text=\"Hello\"", "selected", "image=Logo"). Subclasses append to the base's answer.
    virtual std::vector<std::string> dumpAttributes() const;
    std::string description() const override;

    // ---------------------------------------------------------------- tree
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    virtual std::shared_ptr<Window> window() const;
    void addSubview(const std::shared_ptr<View>& view);
    void insertSubview(const std::shared_ptr<View>& view, size_t index);
    void insertSubviewAbove(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling);
    void insertSubviewBelow(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling);
    void removeFromSuperview();
    void bringSubviewToFront(const std::shared_ptr<View>& view);
    void sendSubviewToBack(const std::shared_ptr<View>& view);
    void exchangeSubviewAtIndex(size_t a, size_t b);
    bool isDescendantOfView(const View* view) const;
    // This view or the first descendant (depth first, in subview order) with the tag.
    std::shared_ptr<View> viewWithTag(int64_t tag);

    virtual void willMoveToSuperview(const std::shared_ptr<View>& /*newSuperview*/) {}
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(const std::shared_ptr<Window>& /*newWindow*/) {}
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(const std::shared_ptr<View>& /*subview*/) {}
    virtual void willRemoveSubview(const std::shared_ptr<View>& /*subview*/) {}

    // ---------------------------------------------------------------- layout
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    void layoutIfNeeded();
    virtual void layoutSubviews();
    virtual Size sizeThatFits(Size size) const;
    void sizeToFit();
    virtual Size intrinsicContentSize() const { return {kNoIntrinsicMetric, kNoIntrinsicMetric}; }
    // Tells the layout engine that intrinsicContentSize changed (marks the superview for layout).
    virtual void invalidateIntrinsicContentSize();
    void setNeedsDisplay() { ++displayRequests_; }
    size_t displayRequestCount() const { return displayRequests_; }

    using ConstraintLayoutHook = std::function<void(View& view)>;
    // Installed by the layout library: applies solved constraints to `view`'s subviews during its
    // layoutSubviews. Returns the hook replaced.
    static ConstraintLayoutHook setConstraintLayoutHook(ConstraintLayoutHook hook);
    using SubviewDetachHook = std::function<void(View& parent, View& subview)>;
    // Installed by the layout library: runs as `subview` leaves `parent` (removed, or moved to
    // another superview), so that the views above give up the constraints naming the subview's
    // tree. Returns the hook replaced.
    static SubviewDetachHook setSubviewDetachHook(SubviewDetachHook hook);

    // ---------------------------------------------------------------- conversion
    // `other` null means the window's coordinates (the screen's for a view in no window).
    Point convertPointTo(Point p, const std::shared_ptr<View>& other) const;
    Point convertPointFrom(Point p, const std::shared_ptr<View>& other) const;
    Rect convertRectTo(const Rect& r, const std::shared_ptr<View>& other) const;
    Rect convertRectFrom(const Rect& r, const std::shared_ptr<View>& other) const;

    // ---------------------------------------------------------------- hit testing and touches
    virtual bool pointInside(Point p, const Event* event) const;
    virtual std::shared_ptr<View> hitTest(Point p, const Event* event);
    // Whether touches could reach this view at all (hidden, alpha, interaction, animation).
    bool acceptsTouches() const;

    std::shared_ptr<Responder> nextResponder() const override;
    std::shared_ptr<Window> responderWindow() const override { return window(); }
    // The controller owning this view becomes its next responder (set by the controllers).
    void setOwningResponder(const std::weak_ptr<Responder>& owner) { owner_ = owner; }
    std::shared_ptr<Responder> owningResponder() const { return owner_.lock(); }

    // ---------------------------------------------------------------- gesture recognisers
    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    void removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }
    // Called after a recogniser is added to (true) or removed from (false) a view, so the gesture
    // library can keep the recogniser's view link. Returns the hook replaced.
    using RecognizerAttachHook = std::function<void(View& view, GestureRecognizer& recognizer, bool added)>;
    static RecognizerAttachHook setRecognizerAttachHook(RecognizerAttachHook hook);

    // ---------------------------------------------------------------- animation (ViewAnimation.h)
    static void animate(double duration, double delay, AnimationOptions options, const AnimationBlock& animations,
                        AnimationCompletion completion = nullptr);
    static void animate(double duration, const AnimationBlock& animations,
                        AnimationCompletion completion = nullptr);
    // A spring: damping ratio 0-1 (1: no overshoot), initial velocity in distances per second.
    static void animateWithSpring(double duration, double delay, double dampingRatio, double velocity,
                                  AnimationOptions options, const AnimationBlock& animations,
                                  AnimationCompletion completion = nullptr);
    static void performWithoutAnimation(const AnimationBlock& actions);
    // Whether code is running inside an animation block now.
    static bool areAnimationsEnabledHere();
    // What the user sees: the presentation frame (in the superview) and alpha, now or at a media
    // time (platform::Clock::mediaTime() scale).
    Rect presentationFrame() const;
    Rect presentationFrameAt(double mediaTime) const;
    double presentationAlpha() const;
    double presentationAlphaAt(double mediaTime) const;

    // Public so subclasses can be built through create(); build views with make()/create().
    explicit View(const Rect& frame = {}, std::shared_ptr<Layer> layer = nullptr);
    // One level of conversion: a point in this view to its superview's coordinates (for a window:
    // to the screen's) and back.
    Point toSuperview(Point p) const;
    Point fromSuperview(Point p) const;

protected:
    void adoptLayer();
    // Called once by create() when the view is fully made (an initialiser's end).
    virtual void didFinishCreation() {}
    // Records an animatable change inside an animation block (no-op outside one).
    void animateChange(const std::string& key, const AnimatableValue& from, const AnimatableValue& to);

private:
    friend class Window;
    void moveToWindow(const std::shared_ptr<Window>& newWindow);
    void willMoveToWindowRecursive(const std::shared_ptr<Window>& newWindow);
    void didMoveToWindowRecursive();
    void resizeSubviews(Size oldSize);
    void applyAutoresizing(Size oldSuperSize, Size newSuperSize);
    void detachSubview(const std::shared_ptr<View>& view);
    void placeLayer(size_t index);

    std::shared_ptr<Layer> layer_;
    std::weak_ptr<View> superview_;
    std::vector<std::shared_ptr<View>> subviews_;
    std::weak_ptr<Responder> owner_;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    std::optional<Color> tintColor_;
    bool opaque_ = true;
    bool userInteractionEnabled_ = true;
    bool multipleTouchEnabled_ = false;
    bool exclusiveTouch_ = false;
    bool autoresizesSubviews_ = true;
    bool translatesMask_ = true;
    bool needsLayout_ = false;
    bool sensitive_ = false;
    int64_t tag_ = 0;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    AutoresizingMask autoresizingMask_ = AutoresizingMask::None;
    std::string accessibilityIdentifier_;
    std::string accessibilityLabel_;
    size_t displayRequests_ = 0;
};

}  // namespace platform::ui
