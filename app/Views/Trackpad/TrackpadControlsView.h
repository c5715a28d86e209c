// TrackpadControlsView: the trackpad's control bar, a transparent overlay over the whole pad. A strip
// along the bottom holds a back button (left) and a menu button (right); the menu button opens two
// entries above itself (settings, tag 0, and process management, tag 1) with a 0.4 s spring and
// closes them in 0.3 s. While the menu is open a tap or a drag anywhere else closes it.
//
// Touch routing: with the menu closed each side container (button and margins) is its button's
// target and everything else of the bar lets touches through to the views behind; with the menu
// open the back button and the strip land on the catcher behind everything, which closes the menu.
//
// One transition runs at a time: requests made during it change only the destination and drop their
// completions; when it ends the bar moves on, animated, to the latest destination, carrying the
// completion of the request that started the chain. `idle` (observable, every assignment
// announced) is true while the menu is closed.
//
// Strip height 15 + H + 43 and side containers 31 + W + 31 wide, W x H the back button's image.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ui/View.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/gestures/PanGestureRecognizer.h"
#include "platform/ui/gestures/TapGestureRecognizer.h"

namespace quendle {

enum TrackpadControlsViewState : uint64_t {
    TrackpadControlsViewStateClosed = 0,
    TrackpadControlsViewStateOpen = 1
};

class TrackpadControlsView;

class TrackpadControlsViewDelegate {
public:
    virtual ~TrackpadControlsViewDelegate() = default;
    virtual void trackpadControlsViewDidTapLeftButton(TrackpadControlsView& view) = 0;
    virtual void trackpadControlsViewDidSelectMenuAtIndex(TrackpadControlsView& view, int64_t index) = 0;
};

class TrackpadControlsView : public platform::ui::View {
public:
    using Completion = std::function<void()>;

    static std::shared_ptr<TrackpadControlsView> make(const platform::ui::Rect& frame = {});
    ~TrackpadControlsView() override;

    std::shared_ptr<TrackpadControlsViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<TrackpadControlsViewDelegate>& d) { delegate_ = d; }

    void setState(uint64_t state, bool animated, Completion completion = nullptr);
    void toggleStateAnimated(bool animated, Completion completion = nullptr);
    void close();
    void leftButtonAction(platform::ui::Control& sender);
    void rightButtonAction(platform::ui::Control& sender);
    void selectMenu(platform::ui::Control& sender);

    std::shared_ptr<platform::ui::View> hitTest(platform::ui::Point p,
                                                const platform::ui::Event* event) override;

    bool idle() const { return idle_; }
    platform::Value valueForKey(std::string_view key) const override;
    bool isAnimating() const { return animating_; }
    uint64_t currentState() const { return currentState_; }
    // Also sets `idle` (true for state 0), announced.
    void setCurrentState(uint64_t state);
    uint64_t destinationState() const { return destinationState_; }

    const std::shared_ptr<platform::ui::View>& backgroundView() const { return backgroundView_; }
    const std::shared_ptr<platform::ui::View>& containerView() const { return containerView_; }
    const std::shared_ptr<platform::ui::View>& leftContainerView() const { return leftContainerView_; }
    const std::shared_ptr<platform::ui::View>& rightContainerView() const { return rightContainerView_; }
    const std::shared_ptr<platform::ui::Button>& leftButton() const { return leftButton_; }
    const std::shared_ptr<platform::ui::Button>& rightButton() const { return rightButton_; }
    const std::shared_ptr<platform::ui::Button>& processManagmentButton() const { return processButton_; }
    const std::shared_ptr<platform::ui::Label>& processManagmentLabel() const { return processLabel_; }
    const std::shared_ptr<platform::ui::Button>& settingsButton() const { return settingsButton_; }
    const std::shared_ptr<platform::ui::Label>& settingsLabel() const { return settingsLabel_; }

    std::string className() const override { return "TrackpadControlsView"; }
    explicit TrackpadControlsView(const platform::ui::Rect& frame) : View(frame) {}

private:
    void build();
    void finish(uint64_t target, Completion completion);
    void setIdle(bool idle) { setAndNotify("idle", idle_, idle); }

    bool idle_ = true;
    bool animating_ = false;
    std::weak_ptr<TrackpadControlsViewDelegate> delegate_;
    uint64_t currentState_ = TrackpadControlsViewStateClosed;
    uint64_t destinationState_ = TrackpadControlsViewStateClosed;
    std::shared_ptr<platform::ui::View> backgroundView_, containerView_, leftContainerView_,
        rightContainerView_;
    std::shared_ptr<platform::ui::Button> leftButton_, rightButton_, processButton_, settingsButton_;
    std::shared_ptr<platform::ui::Label> processLabel_, settingsLabel_;
    std::shared_ptr<platform::ui::TapGestureRecognizer> backgroundTap_;
    std::shared_ptr<platform::ui::PanGestureRecognizer> backgroundPan_;
};

}  // namespace quendle
