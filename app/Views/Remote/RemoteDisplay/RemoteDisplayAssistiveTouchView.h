// RemoteDisplayAssistiveTouchView: the mirrored screen's in-game toolbar. A transparent view as large
// as the screen with one floating button and, on demand, a 225 x 225 panel in the middle holding the
// mirroring switch ("投屏") and the volume buttons. A tap on the button opens the panel; 5 s without
// a touch on it (or the owner's tap outside) closes it; 5 s after closing or after a drag the button
// slides onto the nearest edge at half transparency. Until its first touch the button pulses; the
// persisted flag disableGameToolbarTutorial records that the hint has been seen.
//
// While the user works the toolbar it posts RemoteDisplayAssistiveNotification ("AssistiveAciveKey"
// 1, then 0), so the mirror pages keep touches off the box meanwhile. Main thread only; the timed
// steps run on the main run loop (platform::Clock).
#pragma once

#include <cstdint>
#include <memory>

#include "app/Views/Remote/RemoteDisplay/RemoteDisplayNotifications.h"
#include "platform/ui/Animation.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/SmallControls.h"
#include "platform/ui/gestures/PanGestureRecognizer.h"

namespace quendle {

class RemoteDisplayAssistiveTouchView;

class RemoteDisplayAssistiveTouchViewDelegate {
public:
    virtual ~RemoteDisplayAssistiveTouchViewDelegate() = default;
    virtual void remoteDisplayAssistiveTouchViewDidTapAssistiveTouchButton(RemoteDisplayAssistiveTouchView&) {}
    virtual void remoteDisplayAssistiveTouchViewDidChangeRemoteDisplayState(RemoteDisplayAssistiveTouchView&) {}
    virtual void remoteDisplayAssistiveTouchViewDidTurnUpVolume(RemoteDisplayAssistiveTouchView&) {}
    virtual void remoteDisplayAssistiveTouchViewDidTurnDownVolume(RemoteDisplayAssistiveTouchView&) {}
};

// The panel's controls hand their touches on to their superview after handling them, so a touch on
// the panel's switch or buttons also restarts the panel's idle time.
class RemoteDisplayAssistiveTouchSwitch : public platform::ui::Switch {
public:
    static std::shared_ptr<RemoteDisplayAssistiveTouchSwitch> make();
    void touchesBegan(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesEnded(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesCancelled(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    std::string className() const override { return "RemoteDisplayAssistiveTouchSwitch"; }
    RemoteDisplayAssistiveTouchSwitch() : Switch(platform::ui::Rect{}) {}
};

class RemoteDisplayAssistiveTouchButton : public platform::ui::Button {
public:
    static std::shared_ptr<RemoteDisplayAssistiveTouchButton> make();
    void touchesBegan(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesEnded(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesCancelled(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    std::string className() const override { return "RemoteDisplayAssistiveTouchButton"; }
    RemoteDisplayAssistiveTouchButton() : Button(platform::ui::ButtonType::Custom, platform::ui::Rect{}) {}
};

class RemoteDisplayAssistiveTouchView : public platform::ui::View {
public:
    static constexpr uint64_t kClosed = 0;
    static constexpr uint64_t kOpen = 1;
    static constexpr double kAnimationDuration = 0.2;
    static constexpr double kIdleDelay = 5.0;
    static constexpr double kPanelSide = 225;

    static std::shared_ptr<RemoteDisplayAssistiveTouchView> make(const platform::ui::Rect& frame = {});
    ~RemoteDisplayAssistiveTouchView() override;

    std::shared_ptr<RemoteDisplayAssistiveTouchViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<RemoteDisplayAssistiveTouchViewDelegate>& d) { delegate_ = d; }

    bool enableRemoteDisplay() const { return enableRemoteDisplay_; }
    uint64_t state() const { return currentState_; }
    uint64_t currentState() const { return currentState_; }
    uint64_t destinationState() const { return destinationState_; }
    bool animating() const { return animating_; }
    void setState(uint64_t state, bool animated);

    const std::shared_ptr<platform::ui::Button>& assistiveTouchButton() const { return assistiveTouchButton_; }
    const std::shared_ptr<platform::ui::View>& panelView() const { return panelView_; }
    const std::shared_ptr<platform::ui::Switch>& remoteDisplaySwitch() const { return remoteDisplaySwitch_; }
    const std::shared_ptr<platform::ui::Button>& volumeTurnUpButton() const { return volumeTurnUpButton_; }
    const std::shared_ptr<platform::ui::Button>& volumeTurnDownButton() const { return volumeTurnDownButton_; }
    const std::shared_ptr<platform::ui::PanGestureRecognizer>& panGestureRecognizer() const { return pan_; }
    const std::shared_ptr<platform::ui::BasicAnimation>& pulseAnimation() const { return pulseAnimation_; }

    // Steps the controls and timers call; public for the owner and tests.
    void assistiveTouchButtonDown(platform::ui::Control& sender);
    void assistiveTouchButtonAction(platform::ui::Control& sender);
    void changeRemoteDisplayState(platform::ui::Control& sender);
    void turnUpVolume(platform::ui::Control& sender);
    void turnDownVolume(platform::ui::Control& sender);
    void panAction(platform::ui::GestureRecognizer& recognizer);
    void close();
    void dock();
    // The centre the floating button takes when docking from `center` in `bounds`.
    static platform::ui::Point dockedCenter(platform::ui::Point center, const platform::ui::Rect& bounds);
    // The centre a drag to `p` gives a button of `frame` in `bounds` (the frame's centre when it stays).
    static platform::ui::Point draggedCenter(const platform::ui::Rect& frame, platform::ui::Point p,
                                             const platform::ui::Rect& bounds);

    std::shared_ptr<platform::ui::View> hitTest(platform::ui::Point p, const platform::ui::Event* event) override;
    void didMoveToSuperview() override;
    void touchesBegan(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesEnded(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesCancelled(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    std::string className() const override { return "RemoteDisplayAssistiveTouchView"; }
    explicit RemoteDisplayAssistiveTouchView(const platform::ui::Rect& frame) : View(frame) {}

private:
    void setupDefaults();
    void startPulseAnimation();
    void stopPulseAnimation();
    void fadeIn();
    void fadeOut();
    void scheduleIdleTask();
    void unscheduleIdleTask();
    void schedule(const char* step);
    void cancel(const char* step);
    void postActive(bool active);
    void applyEndLook(uint64_t state);
    void finishAnimation(uint64_t state);
    platform::graphics::AffineTransform panelOverButton() const;

    std::weak_ptr<RemoteDisplayAssistiveTouchViewDelegate> delegate_;
    bool enableRemoteDisplay_ = true;
    uint64_t currentState_ = kClosed;
    uint64_t destinationState_ = kClosed;
    bool animating_ = false;

    std::shared_ptr<platform::ui::Button> assistiveTouchButton_;
    std::shared_ptr<platform::ui::View> panelView_;
    std::shared_ptr<platform::ui::View> separatorView_;
    std::shared_ptr<platform::ui::View> remoteDisplaContentView_;
    std::shared_ptr<platform::ui::Label> remoteDisplayLabel_;
    std::shared_ptr<platform::ui::Switch> remoteDisplaySwitch_;
    std::shared_ptr<platform::ui::View> volumeContentView_;
    std::shared_ptr<platform::ui::Button> volumeTurnDownButton_;
    std::shared_ptr<platform::ui::Button> volumeTurnUpButton_;
    std::shared_ptr<platform::ui::ImageView> volumeIndicatorImageView_;
    std::shared_ptr<platform::ui::PanGestureRecognizer> pan_;
    std::shared_ptr<platform::ui::BasicAnimation> pulseAnimation_;
};

}  // namespace quendle
