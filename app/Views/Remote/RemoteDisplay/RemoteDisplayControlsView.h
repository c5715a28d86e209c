// RemoteDisplayControlsView: the transparent overlay both mirror pages lay over the picture (and over
// the touch layer). It hosts the assistive panel and, until the user has confirmed it once, the
// mirroring-mode prompt; relays the panel's volume buttons to its delegate; and shows the panel's
// display-state switch: in blind-operation mode it covers the picture with a dark background and a
// logo while touches still reach the touch layer below. A centred notice confirms each switch for 3 s.
//
// Touches on no control pass through; with the panel open a tap on the background closes it.
//
// How a page attaches it (both mirror pages):
//     auto controls = RemoteDisplayControlsView::make();
//     controls->setTranslatesAutoresizingMaskIntoConstraints(false);
//     controls->setDelegate(page);                       // volume up / down
//     view->addSubview(controls);                        // above the picture and the touch layer
//     pin its four edges to the page's view;
//     observe RemoteDisplayInteractionViewActiveNotification: controls->setUserInteractionEnabled(!active)
// and skip all of it when ApplicationData::disableGameToolbar() is true.
#pragma once

#include <memory>

#include "app/Views/Remote/RemoteDisplay/RemoteDisplayAssistiveTouchView.h"
#include "app/Views/Remote/RemoteDisplay/RemoteDisplayPromptView.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"

namespace quendle {

class RemoteDisplayControlsView;

class RemoteDisplayControlsViewDelegate {
public:
    virtual ~RemoteDisplayControlsViewDelegate() = default;
    virtual void remoteDisplayControlsViewDidTurnUpVolume(RemoteDisplayControlsView&) {}
    virtual void remoteDisplayControlsViewDidTurnDownVolume(RemoteDisplayControlsView&) {}
};

class RemoteDisplayControlsView : public platform::ui::View, public RemoteDisplayAssistiveTouchViewDelegate {
public:
    static constexpr double kNoticeDuration = 3.0;

    static std::shared_ptr<RemoteDisplayControlsView> make(const platform::ui::Rect& frame = {});
    ~RemoteDisplayControlsView() override;

    std::shared_ptr<RemoteDisplayControlsViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<RemoteDisplayControlsViewDelegate>& d) { delegate_ = d; }

    const std::shared_ptr<platform::ui::ImageView>& backgroundImageView() const { return backgroundImageView_; }
    const std::shared_ptr<RemoteDisplayAssistiveTouchView>& assistiveTouchView() const { return assistiveTouchView_; }
    // None once the prompt has been dismissed, or when it was not needed.
    const std::shared_ptr<RemoteDisplayPromptView>& promptView() const { return promptView_; }
    // None until the first switch.
    const std::shared_ptr<platform::ui::View>& actionPromptContainerView() const { return actionPromptContainerView_; }
    const std::shared_ptr<platform::ui::Label>& actionPromptLabel() const { return actionPromptLabel_; }
    void hideActionPrompt();

    std::shared_ptr<platform::ui::View> hitTest(platform::ui::Point p, const platform::ui::Event* event) override;

    void remoteDisplayAssistiveTouchViewDidChangeRemoteDisplayState(RemoteDisplayAssistiveTouchView& view) override;
    void remoteDisplayAssistiveTouchViewDidTurnUpVolume(RemoteDisplayAssistiveTouchView& view) override;
    void remoteDisplayAssistiveTouchViewDidTurnDownVolume(RemoteDisplayAssistiveTouchView& view) override;

    std::string className() const override { return "RemoteDisplayControlsView"; }
    explicit RemoteDisplayControlsView(const platform::ui::Rect& frame) : View(frame) {}

private:
    void setupDefaults();
    void buildActionPrompt();

    std::weak_ptr<RemoteDisplayControlsViewDelegate> delegate_;
    std::shared_ptr<platform::ui::ImageView> backgroundImageView_;
    std::shared_ptr<RemoteDisplayAssistiveTouchView> assistiveTouchView_;
    std::shared_ptr<RemoteDisplayPromptView> promptView_;
    std::shared_ptr<platform::ui::View> actionPromptContainerView_;
    std::shared_ptr<platform::ui::View> actionPromptBackgroundView_;
    std::shared_ptr<platform::ui::Label> actionPromptLabel_;
};

}  // namespace quendle
