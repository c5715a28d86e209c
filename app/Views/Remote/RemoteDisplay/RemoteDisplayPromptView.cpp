/*
 * Builds two full-screen prompts entirely in code: a dimming layer that fills the view and, above
 * it, a clear container centred on it with the text and buttons. Each static make creates the view
 * and then runs setUpDefaults, which builds the subviews, ties the buttons to member functions and
 * adds all the constraints. A press changes a persisted flag in the shared ApplicationData, calls
 * the owner's handler, or does both. Neither prompt hides or removes itself, so taking it off the
 * screen is left to that handler.
 */
#include "app/Views/Remote/RemoteDisplay/RemoteDisplayPromptView.h"

#include "app/AlertKit/UIView+Layout.h"
#include "app/Libraries/Extensions/UIColor+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIImage+Easy.h"
#include "app/Libraries/Extensions/UIKit+Small.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/ApplicationData.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/layout/ViewLayout.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;
using platform::graphics::Color;
using platform::graphics::Font;
using A = LayoutAttribute;

namespace {

// Autoresizing translation is turned off because the view's frame comes from explicit constraints;
// constraints generated from its empty frame would conflict with them.
std::shared_ptr<View> plainView(Color color) {
    auto v = View::make();
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    v->setBackgroundColor(color);
    return v;
}

// Templated on the label type so that the caller gets back the type it needs: the mirroring prompt
// names Label explicitly to receive a special label as its base type. The key is the Chinese text
// itself, so an untranslated key still reads correctly. A line count of 0 means no limit, so the
// text wraps.
template <class L>
std::shared_ptr<L> whiteLabel(std::shared_ptr<L> label, const char* key, int lines) {
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    label->setText(mainBundleText(key));
    label->setTextColor(Color::whiteColor());
    label->setTextAlignment(TextAlignment::Center);
    label->setFont(Font::systemFont(17));
    label->setNumberOfLines(lines);
    label->setBackgroundColor(Color::clear());
    return label;
}

// Complements the equal and atLeast helpers used below. It takes no offset, so it only keeps one
// edge from passing another.
std::shared_ptr<LayoutConstraint> atMost(const std::shared_ptr<View>& a, A aa, const std::shared_ptr<View>& b, A ba) {
    return makeConstraint(a, aa, LayoutRelation::LessThanOrEqual, b, ba);
}

}  // namespace

// The fill is given as images because a button holds a background image per state but only one
// background colour; that is how the pressed look appears without any touch handling here. No size
// is set, so each prompt decides it with insets or constraints.
std::shared_ptr<Button> makeRemoteDisplayPromptButton() {
    auto b = Button::make(ButtonType::Custom);
    b->setTranslatesAutoresizingMaskIntoConstraints(false);
    b->setBackgroundColor(Color::clear());
    b->setTitle(mainBundleText("我知道了"), ControlState::Normal);
    b->setTitleColor(Color::whiteColor(), ControlState::Normal);
    b->setTitleColor(Color::whiteColor(), ControlState::Highlighted);
    b->titleLabel()->setFont(Font::systemFont(17));
    b->setBackgroundImage(imageFromColor(blackButtonNormalColor()), ControlState::Normal);
    b->setBackgroundImage(imageFromColor(blackButtonHighlightedColor()), ControlState::Highlighted);
    b->layer()->setBorderWidth(1);
    b->layer()->setBorderColor(blackButtonBorderColor());
    b->setAccessibilityIdentifier("RemoteDisplayPromptKnown");
    return b;
}

// ---------------------------------------------------------------- mirroring-mode prompt

std::shared_ptr<RemoteDisplayPromptView> RemoteDisplayPromptView::make(const Rect& frame) {
    // Set-up is a separate step after creation because setUpDefaults calls shared_from_this, which
    // needs a shared_ptr to own the object already and so cannot work in the constructor.
    auto view = View::create<RemoteDisplayPromptView>(frame);
    view->setUpDefaults();
    return view;
}

// The log line shows that the prompt was really released after it was dismissed.
RemoteDisplayPromptView::~RemoteDisplayPromptView() { QLogInfoIn("-[RemoteDisplayPromptView dealloc]", "%s", ""); }

void RemoteDisplayPromptView::setUpDefaults() {
    installViewLayout();
    setBackgroundColor(Color::clear());
    // Two views of the same pointer: self keeps the concrete type that the member-function target
    // needs, me is the plain View used in the constraints.
    auto self = std::static_pointer_cast<RemoteDisplayPromptView>(shared_from_this());
    auto me = std::static_pointer_cast<View>(self);
    // The dimming is a view of its own, so its 0.8 alpha does not fade the text and button, which
    // sit in a sibling container.
    backgroundView_ = plainView(colorWithHex(0x000000, 0.8));
    containerView_ = plainView(Color::clear());
    contentLabel_ = whiteLabel<Label>(PreferredMaxLayoutWidthAdjustableLabel::make(),
                                      "当前为辅助投屏模式，适度的延迟不影响任何操控。", 0);
    knownButton_ = makeRemoteDisplayPromptButton();
    // The button has no width or height constraint, so its size is that of the title plus these
    // insets: 64 points on each side and 9 above and below.
    knownButton_->setContentEdgeInsets({9, 64, 9, 64});
    knownButton_->addTarget(self, &RemoteDisplayPromptView::knowIt, ControlEvents::TouchUpInside);
    // Order matters: the background goes in first so that it lies beneath the container.
    addSubview(backgroundView_);
    addSubview(containerView_);
    containerView_->addSubview(contentLabel_);
    containerView_->addSubview(knownButton_);
    const auto& C = containerView_;
    // The container's width follows the view: 375 points across leaves 375 - 86 - 86 = 203 for the
    // text. Its height is not stated but results from the vertical chain 32 + label + 27 + button
    // + 32, that is, the two heights plus 91, and it is centred as a whole. Breaking one link of
    // that chain would leave the height undetermined.
    addConstraints(*this, {
        equal(backgroundView_, A::Left, me, A::Left), equal(backgroundView_, A::Right, me, A::Right),
        equal(backgroundView_, A::Top, me, A::Top), equal(backgroundView_, A::Bottom, me, A::Bottom),
        equal(C, A::Left, me, A::Left, 86), equal(C, A::Right, me, A::Right, -86),
        equal(C, A::CenterY, me, A::CenterY),
        equal(contentLabel_, A::Top, C, A::Top, 32), equal(contentLabel_, A::Left, C, A::Left),
        equal(contentLabel_, A::Right, C, A::Right),
        equal(knownButton_, A::Top, contentLabel_, A::Bottom, 27), equal(knownButton_, A::Bottom, C, A::Bottom, -32),
        equal(knownButton_, A::CenterX, C, A::CenterX),
    });
}

// The flag is stored even when no handler is set; in that case the prompt simply stays where it
// is.
void RemoteDisplayPromptView::knowIt(Control&) {
    auto data = ApplicationData::sharedData();
    data->setRemoteDisplayDoNotPrompt(true);
    data->write();
    if (knowItHandler_) knowItHandler_();
}

// ---------------------------------------------------------------- shake prompt

std::shared_ptr<RemoteDisplayShakingPromptView> RemoteDisplayShakingPromptView::make(const Rect& frame) {
    // As with the other prompt, set-up has to wait until a shared_ptr owns the view.
    auto view = View::create<RemoteDisplayShakingPromptView>(frame);
    view->setUpDefaults();
    return view;
}

RemoteDisplayShakingPromptView::~RemoteDisplayShakingPromptView() {
    QLogInfoIn("-[RemoteDisplayShakingPromptView dealloc]", "%s", "");
}

void RemoteDisplayShakingPromptView::setUpDefaults() {
    installViewLayout();
    setBackgroundColor(Color::clear());
    auto self = std::static_pointer_cast<RemoteDisplayShakingPromptView>(shared_from_this());
    auto me = std::static_pointer_cast<View>(self);
    backgroundView_ = plainView(colorWithHex(0x000000, 0.8));
    containerView_ = plainView(Color::clear());
    // The image must be loaded before the constraints are built, since its size is read there.
    contentImageView_ = ImageView::make(imageNamed("RemoteDisplayShaking.png"));
    contentImageView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    contentImageView_->setBackgroundColor(Color::clear());
    contentLabel_ = whiteLabel(Label::make(), "想退出游戏时就摇一摇", 1);
    // The check box is a small bordered button whose tick is an image. The Highlighted tick
    // appears while the box itself is pressed; the Normal image, which shows the stored choice, is
    // set by doNotPrompt.
    doNotPromptButton_ = Button::make(ButtonType::Custom);
    doNotPromptButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
    doNotPromptButton_->layer()->setBorderWidth(1);
    doNotPromptButton_->layer()->setBorderColor(blackButtonBorderColor());
    doNotPromptButton_->setBackgroundImage(imageFromColor(blackButtonNormalColor()), ControlState::Normal);
    doNotPromptButton_->setImage(imageNamed("RadioCheckmark.png"), ControlState::Highlighted);
    doNotPromptButton_->setAccessibilityIdentifier("RemoteDisplayDoNotPrompt");
    doNotPromptLabel_ = whiteLabel(Label::make(), "不再提示", 1);
    // Overrides the white, 17-point style from whiteLabel, so the caption ranks below the main
    // text.
    doNotPromptLabel_->setTextColor(detailTextColor());
    doNotPromptLabel_->setFont(Font::systemFont(13));
    // An invisible button laid over the box and its caption, because a 23-point box is a small
    // target for a finger.
    doNotPromptButtonLarge_ = Button::make(ButtonType::Custom);
    doNotPromptButtonLarge_->setTranslatesAutoresizingMaskIntoConstraints(false);
    doNotPromptButtonLarge_->setBackgroundColor(Color::clear());
    doNotPromptButtonLarge_->setSelected(false);
    doNotPromptButtonLarge_->setAccessibilityIdentifier("RemoteDisplayDoNotPromptLarge");
    knownButton_ = makeRemoteDisplayPromptButton();
    // Both buttons lead to the same method, so a press toggles the flag the same way whichever of
    // them receives it.
    doNotPromptButton_->addTarget(self, &RemoteDisplayShakingPromptView::doNotPrompt, ControlEvents::TouchUpInside);
    doNotPromptButtonLarge_->addTarget(self, &RemoteDisplayShakingPromptView::doNotPrompt,
                                       ControlEvents::TouchUpInside);
    knownButton_->addTarget(self, &RemoteDisplayShakingPromptView::knowIt, ControlEvents::TouchUpInside);

    addSubview(backgroundView_);
    addSubview(containerView_);
    // Later subviews lie in front: the large button must follow the box and caption to receive
    // touches over them.
    for (const auto& v : std::initializer_list<std::shared_ptr<View>>{contentImageView_, contentLabel_,
                                                                       doNotPromptButton_, doNotPromptLabel_,
                                                                       doNotPromptButtonLarge_, knownButton_})
        containerView_->addSubview(v);
    const auto& C = containerView_;
    const Size image = contentImageView_->image().size();
    // The container is centred and kept inside the view, and its size comes from its content.
    // Vertically that is image + 17 + text + 21 + 23 + 19 + 37, so image and text heights plus
    // 117. The confirm button spans the container and is at least 194 wide, which makes 194 the
    // container's minimum too. The large tap area runs from the text down to the confirm button,
    // 21 + 23 + 19 = 63 points high, and is 23 + 7 + caption + 30 wide.
    addConstraints(*this, {
        equal(backgroundView_, A::Left, me, A::Left), equal(backgroundView_, A::Right, me, A::Right),
        equal(backgroundView_, A::Top, me, A::Top), equal(backgroundView_, A::Bottom, me, A::Bottom),
        equal(C, A::CenterX, me, A::CenterX), equal(C, A::CenterY, me, A::CenterY),
        atLeast(C, A::Left, me, A::Left), atMost(C, A::Right, me, A::Right),
        atLeast(C, A::Top, me, A::Top), atMost(C, A::Bottom, me, A::Bottom),
        equalToConstant(contentImageView_, A::Width, image.width),
        equalToConstant(contentImageView_, A::Height, image.height),
        equal(contentImageView_, A::Top, C, A::Top), atLeast(contentImageView_, A::Left, C, A::Left),
        atMost(contentImageView_, A::Right, C, A::Right), equal(contentImageView_, A::CenterX, C, A::CenterX),
        equal(contentLabel_, A::Top, contentImageView_, A::Bottom, 17), atLeast(contentLabel_, A::Left, C, A::Left),
        atMost(contentLabel_, A::Right, C, A::Right), equal(contentLabel_, A::CenterX, contentImageView_, A::CenterX),
        equalToConstant(doNotPromptButton_, A::Width, 23), equalToConstant(doNotPromptButton_, A::Height, 23),
        equal(doNotPromptButton_, A::Top, contentLabel_, A::Bottom, 21),
        atLeast(doNotPromptButton_, A::Left, C, A::Left),
        equal(doNotPromptButton_, A::Right, doNotPromptLabel_, A::Left, -7),
        atLeast(doNotPromptLabel_, A::Left, C, A::Left), atMost(doNotPromptLabel_, A::Right, C, A::Right),
        equal(doNotPromptLabel_, A::CenterX, contentLabel_, A::CenterX),
        equal(doNotPromptLabel_, A::CenterY, doNotPromptButton_, A::CenterY),
        equal(doNotPromptButtonLarge_, A::Top, contentLabel_, A::Bottom),
        equal(doNotPromptButtonLarge_, A::Bottom, knownButton_, A::Top),
        equal(doNotPromptButtonLarge_, A::Left, doNotPromptButton_, A::Left),
        equal(doNotPromptButtonLarge_, A::Right, doNotPromptLabel_, A::Right, 30),
        atLeast(knownButton_, A::Width, nullptr, A::NotAnAttribute, 194),
        equalToConstant(knownButton_, A::Height, 37),
        equal(knownButton_, A::Top, doNotPromptButton_, A::Bottom, 19), equal(knownButton_, A::Bottom, C, A::Bottom),
        equal(knownButton_, A::Left, C, A::Left), equal(knownButton_, A::Right, C, A::Right),
        equal(knownButton_, A::CenterX, doNotPromptLabel_, A::CenterX),
    });
}

// Inverts the stored flag, then reads it back to choose the picture: from false, the first press
// stores true and shows the tick, the second stores false and puts in an empty image, which clears
// it.
void RemoteDisplayShakingPromptView::doNotPrompt(Control&) {
    auto data = ApplicationData::sharedData();
    data->setRemoteDisplayShakingDoNotPrompt(!data->remoteDisplayShakingDoNotPrompt());
    data->write();
    doNotPromptButton_->setImage(data->remoteDisplayShakingDoNotPrompt() ? imageNamed("RadioCheckmark.png")
                                                                          : platform::graphics::Image(),
                                 ControlState::Normal);
    // The Highlighted image is a tick whatever the flag says, so that state is dropped to let the
    // Normal image show the actual choice.
    doNotPromptButton_->setHighlighted(false);
}

// Saves nothing, unlike the mirroring prompt: doNotPrompt has already written the choice at each
// toggle, and confirming alone leaves the flag unchanged.
void RemoteDisplayShakingPromptView::knowIt(Control&) {
    if (knowItHandler_) knowItHandler_();
}

}  // namespace quendle
