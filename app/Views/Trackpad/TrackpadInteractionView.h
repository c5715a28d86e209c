// TrackpadInteractionView: the trackpad's touch surface. Four gestures become Android keys, each
// reported to the delegate with an action (0 press, 1 release):
//   - tap: 23, released 0.1 s later; only once the long press, the pan and the pinch have failed;
//   - long press (1.0 s, 10 points): 66 at once, again every 0.15 s and on every move, one release;
//   - pan (one finger): an arrow key (right 22, left 21, up 19, down 20) at every step of 100
//     points (on a 375-point screen; the direction from the velocity), again every 0.15 s while a
//     direction holds; a reversal clears the direction, which is found again a full step from the
//     turning point; a short flick of 20 points presses its key on lifting; one release of the last
//     direction 0.1 s after lifting;
//   - pinch: 168 when it ends closed (scale below 1), 169 otherwise; released 0.1 s later.
// Repeats run on run-loop timers in the common modes, releases on the main queue after 0.1 s, all
// on platform::Clock. A release that is already scheduled still goes out after the view is removed,
// so no key stays down at the box.
//
// Beside the keys: a touch mark under every finger and a direction indicator on the side a single
// finger moves towards; `idle` (observable, every assignment announced) is false from the first
// touch until a touch set ends.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "app/Views/Trackpad/AnimatedImageView.h"
#include "app/Views/Trackpad/TrackpadAnnotationView.h"
#include "platform/ui/View.h"
#include "platform/ui/gestures/LongPressGestureRecognizer.h"
#include "platform/ui/gestures/PanGestureRecognizer.h"
#include "platform/ui/gestures/PinchGestureRecognizer.h"
#include "platform/ui/gestures/TapGestureRecognizer.h"

namespace platform {
class Timer;
}

namespace quendle {

enum TrackpadInteractionViewPanDirection : int64_t {
    TrackpadInteractionViewPanDirectionNone = -1,
    TrackpadInteractionViewPanDirectionRight = 0,
    TrackpadInteractionViewPanDirectionLeft = 1,
    TrackpadInteractionViewPanDirectionUp = 2,
    TrackpadInteractionViewPanDirectionDown = 3,
};

inline constexpr int64_t kTrackpadKeyCenter = 23;
inline constexpr int64_t kTrackpadKeyEnter = 66;
inline constexpr int64_t kTrackpadKeyZoomIn = 168;   // the fingers closed
inline constexpr int64_t kTrackpadKeyZoomOut = 169;  // spread, or back at scale 1
inline constexpr double kTrackpadRepeatInterval = 0.15;
inline constexpr double kTrackpadReleaseDelay = 0.1;

class TrackpadInteractionView;

class TrackpadInteractionViewDelegate {
public:
    virtual ~TrackpadInteractionViewDelegate() = default;
    virtual void trackpadInteractionView(TrackpadInteractionView& view, int64_t keyCode, int64_t action) = 0;
};

class TrackpadInteractionView : public platform::ui::View {
public:
    static std::shared_ptr<TrackpadInteractionView> make(const platform::ui::Rect& frame = {});
    ~TrackpadInteractionView() override;

    std::shared_ptr<TrackpadInteractionViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<TrackpadInteractionViewDelegate>& d) { delegate_ = d; }

    bool idle() const { return idle_; }
    void setIdle(bool idle) { setAndNotify("idle", idle_, idle); }
    platform::Value valueForKey(std::string_view key) const override;
    bool hasChangedDirection() const { return hasChangedDirection_; }
    int64_t currentPanDirection() const { return currentPanDirection_; }
    int64_t currentAnimatingPanDirection() const { return currentAnimatingPanDirection_; }
    platform::ui::Point startingTouchLocation() const { return startingTouchLocation_; }

    const std::shared_ptr<AnimatedImageView>& animatedImageView();
    const std::shared_ptr<platform::ui::TapGestureRecognizer>& tapGestureRecognizer();
    const std::shared_ptr<platform::ui::LongPressGestureRecognizer>& longPressGestureRecognizer();
    const std::shared_ptr<platform::ui::PanGestureRecognizer>& panGestureRecognizer();
    const std::shared_ptr<platform::ui::PinchGestureRecognizer>& pinchGestureRecognizer();
    // The marks still alive.
    std::vector<std::shared_ptr<TrackpadAnnotationView>> annotationViews() const;
    const std::shared_ptr<platform::Timer>& panGestureStateChangedTimer();
    const std::shared_ptr<platform::Timer>& longPresssTimer() const { return longPressTimer_; }
    const std::map<int64_t, bool>& animatedFlags() const { return animatedFlags_; }

    void clearAnnotations();
    void callbackWithCode(int64_t keyCode, int64_t action);
    void callbackWithTrackpadInteractionViewPanDirection(int64_t direction, int64_t action);
    // The step test: -1 until the finger is a full step (T x factor) from the last step's point,
    // then the direction of the pan's velocity (and the point becomes the new reference).
    int64_t effectiveDirectionOfLocation(platform::ui::Point location, double factor);
    void startAnimatingWithTrackpadInteractionViewPanDirection(int64_t direction);
    void stopAnimating();

    void tapAction(platform::ui::GestureRecognizer& recognizer);
    void longPressAction(platform::ui::GestureRecognizer& recognizer);
    void continuousGestureRecognizerAction(platform::ui::GestureRecognizer& recognizer);
    void longPressStateChanged(platform::Timer& timer);
    void panGestureStateChanged(platform::Timer& timer);

    void touchesBegan(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesMoved(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesEnded(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesCancelled(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void willMoveToSuperview(const std::shared_ptr<platform::ui::View>& newSuperview) override;

    std::string className() const override { return "TrackpadInteractionView"; }
    explicit TrackpadInteractionView(const platform::ui::Rect& frame) : View(frame) {}

private:
    void setupDefaults();
    void panAction(platform::ui::PanGestureRecognizer& pan);
    void pinchAction(platform::ui::PinchGestureRecognizer& pinch);
    // Press now, release after the release delay on the main queue.
    void pressAndRelease(int64_t keyCode);
    void releaseLater(int64_t keyCode);
    void touchesFinished(const platform::ui::TouchSet& touches);
    static void invalidate(std::shared_ptr<platform::Timer>& timer);

    bool idle_ = true;
    bool hasChangedDirection_ = false;
    std::weak_ptr<TrackpadInteractionViewDelegate> delegate_;
    std::shared_ptr<AnimatedImageView> animatedImageView_;
    std::shared_ptr<platform::ui::TapGestureRecognizer> tap_;
    std::shared_ptr<platform::ui::LongPressGestureRecognizer> longPress_;
    std::shared_ptr<platform::ui::PanGestureRecognizer> pan_;
    std::shared_ptr<platform::ui::PinchGestureRecognizer> pinch_;
    std::vector<std::weak_ptr<TrackpadAnnotationView>> annotationViews_;
    std::map<int64_t, bool> animatedFlags_;
    std::shared_ptr<platform::Timer> panTimer_;
    std::shared_ptr<platform::Timer> longPressTimer_;
    int64_t currentAnimatingPanDirection_ = TrackpadInteractionViewPanDirectionNone;
    int64_t currentPanDirection_ = TrackpadInteractionViewPanDirectionNone;
    platform::ui::Point startingTouchLocation_, lastPanLocation_, lastEffectivePanLocation_;
};

}  // namespace quendle
