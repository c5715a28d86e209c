/*
 * Stacks a full-size background, the floating toolbar and, unless the user has opted out, a
 * first-use prompt over the mirrored screen. The toolbar reports to this view as its delegate: a
 * change of the mirroring switch repaints the background and shows a short notice, while volume
 * steps are passed on to this view's own delegate. Hit testing depends on the toolbar's state, so
 * touches go through the empty area while the panel is closed, and the background takes them to
 * close the panel otherwise. The notice is built on first use, then shown and hidden through its
 * alpha by a delayed step on the main run loop.
 */
#include "app/Views/Remote/RemoteDisplay/RemoteDisplayControlsView.h"

#include "app/AlertKit/UIView+Layout.h"
#include "app/Libraries/Extensions/UIColor+Easy.h"
#include "app/Libraries/Extensions/UIView+Tap.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Models/Application/ApplicationData.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/layout/ViewLayout.h"

namespace quendle {

using namespace platform::ui;
using platform::graphics::Color;
using A = LayoutAttribute;

namespace {
// Together with the view's pointer, this key identifies the pending hide, so scheduling and
// cancelling must use the same one.
constexpr const char* kHideStep = "hideActionPrompt";

// The constraints are stored on `owner`, so both views must already be in its hierarchy; callers
// add the subview first.
void pinEdges(View& owner, const std::shared_ptr<View>& view, const std::shared_ptr<View>& to) {
    addConstraints(owner, {equal(view, A::Left, to, A::Left), equal(view, A::Right, to, A::Right),
                           equal(view, A::Top, to, A::Top), equal(view, A::Bottom, to, A::Bottom)});
}
}  // namespace

// Setup runs after construction because it calls shared_from_this(), which needs a shared_ptr that
// already owns the view.
std::shared_ptr<RemoteDisplayControlsView> RemoteDisplayControlsView::make(const Rect& frame) {
    auto view = View::create<RemoteDisplayControlsView>(frame);
    view->setupDefaults();
    return view;
}

// The pending hide is registered under this raw pointer, so it is withdrawn before the address
// becomes invalid.
RemoteDisplayControlsView::~RemoteDisplayControlsView() {
    LoggingClient::sharedClient()->print("", "-[RemoteDisplayControlsView dealloc]", 48);
    platform::RunLoop::main()->cancelPerformRequests(this, kHideStep);
}

// The order of the addSubview calls sets the stacking: background at the bottom, toolbar above it,
// prompt on top.
void RemoteDisplayControlsView::setupDefaults() {
    installViewLayout();
    setBackgroundColor(Color::clear());
    auto self = std::static_pointer_cast<RemoteDisplayControlsView>(shared_from_this());
    auto me = std::static_pointer_cast<View>(self);
    // The handlers below are kept by subviews this view owns; a strong capture would form a cycle
    // and keep the view alive.
    std::weak_ptr<RemoteDisplayControlsView> weak = self;

    backgroundImageView_ = ImageView::make();
    backgroundImageView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    backgroundImageView_->setContentMode(ContentMode::Center);
    backgroundImageView_->setBackgroundColor(Color::clear());
    // The tap recognizer added below gets touches only if the image view accepts interaction.
    backgroundImageView_->setUserInteractionEnabled(true);
    backgroundImageView_->setAccessibilityIdentifier("RemoteDisplayControlsBackground");
    addTapGestureRecognizerWithHandler(*backgroundImageView_, [weak](GestureRecognizer&) {
        if (auto s = weak.lock()) s->assistiveTouchView_->setState(RemoteDisplayAssistiveTouchView::kClosed, true);
    });
    assistiveTouchView_ = RemoteDisplayAssistiveTouchView::make();
    assistiveTouchView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    assistiveTouchView_->setUserInteractionEnabled(true);
    assistiveTouchView_->setBackgroundColor(Color::clear());
    assistiveTouchView_->setDelegate(self);
    addSubview(backgroundImageView_);
    addSubview(assistiveTouchView_);
    pinEdges(*this, backgroundImageView_, me);
    pinEdges(*this, assistiveTouchView_, me);

    if (!ApplicationData::sharedData()->remoteDisplayDoNotPrompt()) {
        promptView_ = RemoteDisplayPromptView::make();
        promptView_->setTranslatesAutoresizingMaskIntoConstraints(false);
        promptView_->setBackgroundColor(Color::clear());
        // Clearing the member first makes a repeated call return early, while the local pointer
        // keeps the prompt alive until it has left the hierarchy.
        promptView_->setKnowItHandler([weak] {
            auto s = weak.lock();
            if (!s || !s->promptView_) return;
            auto prompt = s->promptView_;
            s->promptView_.reset();
            prompt->removeFromSuperview();
        });
        addSubview(promptView_);
        pinEdges(*this, promptView_, me);
    }
}

// Only the container's centre is fixed; its size follows from the label plus the insets. A label
// of 200 x 20 gives a box of 260 x 70.
void RemoteDisplayControlsView::buildActionPrompt() {
    auto me = std::static_pointer_cast<View>(shared_from_this());
    actionPromptContainerView_ = View::make();
    actionPromptContainerView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The notice lies above the toolbar once added, so it must let touches through to the controls
    // beneath.
    actionPromptContainerView_->setUserInteractionEnabled(false);
    actionPromptContainerView_->setBackgroundColor(Color::black());
    actionPromptContainerView_->setAccessibilityIdentifier("RemoteDisplayActionPrompt");
    actionPromptBackgroundView_ = View::make();
    actionPromptBackgroundView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    actionPromptBackgroundView_->setBackgroundColor(colorWithHex(0, 0.8));
    actionPromptLabel_ = Label::make();
    actionPromptLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
    actionPromptLabel_->setBackgroundColor(Color::clear());
    actionPromptLabel_->setTextColor(Color::whiteColor());
    actionPromptLabel_->setTextAlignment(TextAlignment::Center);
    actionPromptLabel_->setFont(platform::graphics::Font::systemFont(17));
    actionPromptLabel_->setNumberOfLines(1);
    addSubview(actionPromptContainerView_);
    actionPromptContainerView_->addSubview(actionPromptBackgroundView_);
    actionPromptContainerView_->addSubview(actionPromptLabel_);
    const auto& C = actionPromptContainerView_;
    addConstraints(*this, {equal(C, A::CenterX, me, A::CenterX), equal(C, A::CenterY, me, A::CenterY)});
    pinEdges(*this, actionPromptBackgroundView_, C);
    addConstraints(*this, {equal(actionPromptLabel_, A::Top, C, A::Top, 25),
                           equal(actionPromptLabel_, A::Bottom, C, A::Bottom, -25),
                           equal(actionPromptLabel_, A::Left, C, A::Left, 30),
                           equal(actionPromptLabel_, A::Right, C, A::Right, -30)});
}

// The views stay in place at alpha 0 for the next notice; before the first one is built there is
// nothing to do.
void RemoteDisplayControlsView::hideActionPrompt() {
    if (actionPromptContainerView_) actionPromptContainerView_->setAlpha(0);
}

// A hit on this view itself never counts. A hit on the background counts only when the panel is
// not closed; hits on the toolbar or prompt are returned in either state.
std::shared_ptr<View> RemoteDisplayControlsView::hitTest(Point p, const Event* event) {
    auto hit = View::hitTest(p, event);
    if (hit.get() == this) return nullptr;
    if (assistiveTouchView_->state() != RemoteDisplayAssistiveTouchView::kClosed) return hit;
    if (hit == backgroundImageView_) return nullptr;
    return hit;
}

void RemoteDisplayControlsView::remoteDisplayAssistiveTouchViewDidChangeRemoteDisplayState(
    RemoteDisplayAssistiveTouchView& view) {
    const bool mirror = view.enableRemoteDisplay();
    LoggingClient::sharedClient()->print(
        mirror ? "YES" : "NO", "-[RemoteDisplayControlsView remoteDisplayAssistiveTouchViewDidChangeRemoteDisplayState:]",
        170);
    auto loop = platform::RunLoop::main();
    // Drops the hide left from an earlier switch. Otherwise, a second switch halfway through the
    // first notice would have its own notice hidden after half the time.
    loop->cancelPerformRequests(this, kHideStep);
    if (!actionPromptContainerView_) buildActionPrompt();
    actionPromptContainerView_->setAlpha(1.0);
    // With mirroring on, the background is emptied so that what lies beneath shows; with it off, a
    // dark fill and a centred logo take its place.
    if (mirror) {
        backgroundImageView_->setBackgroundColor(Color::clear());
        backgroundImageView_->setImage({});
        actionPromptLabel_->setText(mainBundleText("已切换至投屏模式"));
    } else {
        backgroundImageView_->setBackgroundColor(colorWithHex(0x262626));
        backgroundImageView_->setImage(imageNamed("RemoteDisplayControlsLogo.png"));
        actionPromptLabel_->setText(mainBundleText("已切换至高手盲操模式"));
    }
    std::weak_ptr<RemoteDisplayControlsView> weak = std::static_pointer_cast<RemoteDisplayControlsView>(shared_from_this());
    // The delayed block holds the view weakly, so waiting for the hide does not prolong its life.
    loop->performAfterDelay(this, kHideStep, kNoticeDuration, [weak] {
        if (auto s = weak.lock()) s->hideActionPrompt();
    });
}

// Passes the step on with this view as sender, so the owner need not know the toolbar; without a
// delegate the step is dropped.
void RemoteDisplayControlsView::remoteDisplayAssistiveTouchViewDidTurnUpVolume(RemoteDisplayAssistiveTouchView&) {
    LoggingClient::sharedClient()->print("", "-[RemoteDisplayControlsView remoteDisplayAssistiveTouchViewDidTurnUpVolume:]",
                                         190);
    if (auto d = delegate_.lock()) d->remoteDisplayControlsViewDidTurnUpVolume(*this);
}

void RemoteDisplayControlsView::remoteDisplayAssistiveTouchViewDidTurnDownVolume(RemoteDisplayAssistiveTouchView&) {
    if (auto d = delegate_.lock()) d->remoteDisplayControlsViewDidTurnDownVolume(*this);
}

}  // namespace quendle
