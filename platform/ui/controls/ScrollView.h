// ScrollView: a view whose bounds origin (the content offset) moves over a larger content.
//
// Dragging: a finger that moves more than 10 points starts a drag (scrollViewWillBeginDragging);
// the content follows the finger, at half speed beyond the edges when `bounces`, else stopped at
// them. On lift the speed of the last 100 ms decides where the content comes to rest: without
// paging it glides on for speed / k points, k = -1000 ln(decelerationRate) (the platform's rate
// per millisecond: 0.998 normal, 0.99 fast), stopped at the edges; with paging it settles on the
// page the finger left it nearest to, one page on in the direction of a quick flick. The delegate
// sees scrollViewWillEndDragging with the speed (points per millisecond) and the target, which it
// may change, then didEndDragging(decelerate), and when the content moves on,
// willBeginDecelerating ... didEndDecelerating.
//
// Motion on the clock: decelerating and animated setContentOffset run on a 60 Hz timer on the main
// queue; each tick places the content from the time elapsed (exponential ease-out for
// deceleration, 0.3 s ease-in-out for animated offsets) and calls scrollViewDidScroll. Nothing
// remains scheduled once the content rests. Touching the content stops a deceleration.
//
// Zooming: when the delegate answers a view for zooming and the maximum zoom scale is above the
// minimum, two fingers pinch. The zooming view keeps its bounds and gets a scale transform, placed
// so that its frame's origin stays at the content's (0,0); the content size is its bounds size
// times the scale. The scale follows the ratio of the fingers' distance to their distance at the
// start; beyond the limits it moves at half the rate (in ratio terms: the square root of the
// overshoot) when `bouncesZoom`, else it stops at them. The content point that was between the
// fingers stays between them, so moving both fingers pans. On lift the scale and the offset go back
// within the limits in kScrollViewAnimationDuration (isZoomBouncing meanwhile); the delegate sees
// willBeginZooming at the start, didZoom at each change, and didEndZooming once all rests.
// Animated zoom changes in code end with didEndZooming too (no willBeginZooming). After a pinch the
// finger left on the glass does nothing until it lifts or another finger joins it to pinch again.
#pragma once

#include <deque>
#include <memory>

#include "platform/ui/Touch.h"
#include "platform/ui/View.h"

namespace platform {
class DispatchTimer;
}

namespace platform::ui {

class ScrollView;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView& /*scrollView*/) {}
    virtual void scrollViewWillBeginDragging(ScrollView& /*scrollView*/) {}
    // `velocity` in points per millisecond; `targetContentOffset` may be changed.
    virtual void scrollViewWillEndDragging(ScrollView& /*scrollView*/, Point /*velocity*/,
                                           Point* /*targetContentOffset*/) {}
    virtual void scrollViewDidEndDragging(ScrollView& /*scrollView*/, bool /*decelerate*/) {}
    virtual void scrollViewWillBeginDecelerating(ScrollView& /*scrollView*/) {}
    virtual void scrollViewDidEndDecelerating(ScrollView& /*scrollView*/) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView& /*scrollView*/) {}
    // Zooming: the view that scales (asked each time it is needed); nullptr means no zoom.
    virtual std::shared_ptr<View> viewForZoomingInScrollView(ScrollView& /*scrollView*/) {
        return nullptr;
    }
    virtual void scrollViewWillBeginZooming(ScrollView& /*scrollView*/, View* /*view*/) {}
    virtual void scrollViewDidZoom(ScrollView& /*scrollView*/) {}
    virtual void scrollViewDidEndZooming(ScrollView& /*scrollView*/, View* /*view*/, double /*scale*/) {}
};

inline constexpr double kScrollViewDecelerationRateNormal = 0.998;
inline constexpr double kScrollViewDecelerationRateFast = 0.99;
// Finger travel before a touch becomes a drag.
inline constexpr double kScrollViewDragThreshold = 10;
inline constexpr double kScrollViewAnimationDuration = 0.3;

class ScrollView : public View {
public:
    static std::shared_ptr<ScrollView> make(const Rect& frame = {});
    ~ScrollView() override;

    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point offset);
    void setContentOffset(Point offset, bool animated);
    Size contentSize() const { return contentSize_; }
    void setContentSize(Size size);
    EdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(EdgeInsets insets);
    EdgeInsets scrollIndicatorInsets() const { return indicatorInsets_; }
    void setScrollIndicatorInsets(EdgeInsets insets) { indicatorInsets_ = insets; }
    // The smallest and largest offsets the content rests at (with the insets).
    Point minimumContentOffset() const;
    Point maximumContentOffset() const;
    // Scrolls the least distance that shows `rect` (content coordinates).
    void scrollRectToVisible(const Rect& rect, bool animated);

    bool bounces() const { return bounces_; }
    void setBounces(bool on) { bounces_ = on; }
    bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
    void setAlwaysBounceVertical(bool on) { alwaysBounceVertical_ = on; }
    bool alwaysBounceHorizontal() const { return alwaysBounceHorizontal_; }
    void setAlwaysBounceHorizontal(bool on) { alwaysBounceHorizontal_ = on; }
    bool isPagingEnabled() const { return paging_; }
    void setPagingEnabled(bool on) { paging_ = on; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool on) { scrollEnabled_ = on; }
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(bool on) { showsHorizontal_ = on; }
    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool on) { showsVertical_ = on; }
    bool scrollsToTop() const { return scrollsToTop_; }
    void setScrollsToTop(bool on) { scrollsToTop_ = on; }
    double decelerationRate() const { return decelerationRate_; }
    void setDecelerationRate(double rate) { decelerationRate_ = rate; }

    // Zoom: the delegate's zooming view keeps its bounds and is scaled about its frame's origin,
    // which stays at the content's (0,0); the content size is its bounds size times the scale.
    // New limits pull the current scale within them.
    double zoomScale() const { return zoomScale_; }
    void setZoomScale(double scale);
    void setZoomScale(double scale, bool animated);
    double minimumZoomScale() const { return minimumZoomScale_; }
    void setMinimumZoomScale(double scale);
    double maximumZoomScale() const { return maximumZoomScale_; }
    void setMaximumZoomScale(double scale);
    // Zooms and scrolls so that `rect` (in the zooming view's coordinates) fills the view.
    void zoomToRect(const Rect& rect, bool animated);
    bool bouncesZoom() const { return bouncesZoom_; }
    void setBouncesZoom(bool on) { bouncesZoom_ = on; }
    bool isZooming() const { return zooming_; }
    bool isZoomBouncing() const { return zoomBouncing_; }

    bool isTracking() const { return tracking_; }
    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return motion_ == Motion::Decelerating; }

    std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<ScrollViewDelegate>& d) { delegate_ = d; }

    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;
    std::vector<std::string> dumpAttributes() const override;

    explicit ScrollView(const Rect& frame = {});  // use make()

protected:
    // A touch that ended without dragging (point in content coordinates). Default: nothing.
    virtual void tapped(Point /*point*/, const Touch& /*touch*/) {}
    // A touch began on the content (before any drag); lists highlight the row under it.
    virtual void touchBeganAt(Point /*point*/) {}
    // A touch began earlier is now a drag, was cancelled, or ended (lists drop the highlight).
    virtual void touchFinished() {}
    // After every offset change (before scrollViewDidScroll). Default: marks the view for layout.
    virtual void contentOffsetDidChange() { setNeedsLayout(); }

private:
    enum class Motion { None, Decelerating, Animating, Zooming };
    bool canScrollHorizontally() const;
    bool canScrollVertically() const;
    Point clampedOffset(Point p) const;
    void startMotion(Motion kind, Point target);
    void startTimer();
    void stopMotion(bool notify);
    void tick();
    Point velocity() const;  // points per second of the content offset
    void endDrag(const Touch& touch);
    // Zoom.
    std::shared_ptr<View> zoomView();
    bool canPinch();
    // Scales the zooming view and sizes the content to it (no offset change, no delegate call).
    void placeZoomView(View& view, double scale);
    // Applies a scale and an offset together, then tells the delegate.
    void applyZoom(double scale, Point offset);
    // The offset that keeps the visible centre on the same content point at `scale`, clamped.
    Point offsetKeepingCentre(const View& view, double scale) const;
    Point maximumContentOffset(Size content) const;
    Point clampedOffset(Point p, Size content) const;
    double clampedZoomScale(double scale) const;
    // Stops any motion; a zoom motion stops where it is.
    void settleBeforeZoom();
    void startZoomMotion(double scale, Point offset, bool bouncing);
    void beginPinch(const TouchPtr& a, const TouchPtr& b);
    void pinchMoved();
    void endPinch();
    // Ends the pinch when one of its fingers lifts; true when `touches` were the pinch's.
    bool pinchTouchesEnded(const TouchSet& touches);
    Point pinchMidpoint() const;  // in the scroll view's frame (0,0 = the visible top-left)

    std::weak_ptr<ScrollViewDelegate> delegate_;
    Size contentSize_;
    EdgeInsets contentInset_, indicatorInsets_;
    bool bounces_ = true;
    bool alwaysBounceVertical_ = false;
    bool alwaysBounceHorizontal_ = false;
    bool paging_ = false;
    bool scrollEnabled_ = true;
    bool showsHorizontal_ = true;
    bool showsVertical_ = true;
    bool scrollsToTop_ = true;
    double decelerationRate_ = kScrollViewDecelerationRateNormal;

    // The finger.
    int64_t touchId_ = -1;
    bool tracking_ = false;
    bool dragging_ = false;
    Point touchStart_;
    struct Sample {
        double time;
        Point offset;
    };
    std::deque<Sample> samples_;

    // Motion on the clock.
    Motion motion_ = Motion::None;
    Point motionFrom_, motionTo_;
    double motionStart_ = 0;
    double motionDuration_ = 0;
    std::shared_ptr<DispatchTimer> timer_;

    // Zoom.
    double zoomScale_ = 1;
    double minimumZoomScale_ = 1;
    double maximumZoomScale_ = 1;
    bool bouncesZoom_ = true;
    bool zooming_ = false;
    bool zoomBouncing_ = false;
    // The pinch: its two fingers, their distance and the scale at the start, and the point of the
    // unscaled zooming view that stays between the fingers.
    TouchPtr pinchA_, pinchB_;
    double pinchStartDistance_ = 0;
    double pinchStartScale_ = 1;
    Point pinchAnchor_;
    // A finger left down after a pinch: ignored until it lifts.
    int64_t idleTouchId_ = -1;
    // A zoom motion on the clock.
    double zoomFrom_ = 1, zoomTo_ = 1;
};

}  // namespace platform::ui
